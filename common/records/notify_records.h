// Notification, status and small records: notifications from the centre and
// to the operators, single values, a period, the revision counters, system
// parameters and the lists of locked objects. Their bytes are wire formats.
#pragma once

#include "common/payload/record_json.h"
#include "common/records/record_fields.h"

namespace tavdata {

// Largest tail of the records that are never stored (failure reasons,
// single texts and byte blocks, parameter values), in bytes beyond the fixed part.
inline constexpr uint32_t kMaxTransientTail = 1u << 20;

// A notification received from the centre: eNetNotifyQuery.
// clang-format off
#define TAV_FIELDS_CNotifyStruct(F) \
  F(0,  src_mt,    I32,  4) \
  F(4,  src_date,  TIME, 16) \
  F(20, src_id,    TEXT, 17) \
  F(37, info_type, I32,  4) \
  F(41, objnum,    TEXT, 21) \
  F(62, date,      TIME, 16) \
  F(78, descr,     TEXT, 255)
TAV_DEFINE_RECORD(CNotifyStruct, 333, TAV_FIELDS_CNotifyStruct)
// clang-format on

// A clearing notification on an agreement: eNetCCNotifyQuery.
// clang-format off
#define TAV_FIELDS_CCCNotifyStruct(F) \
  F(0,   objnum,      TEXT, 17) \
  F(17,  type,        I32,  4) \
  F(21,  state,       TEXT, 33) \
  F(54,  status,      TEXT, 161) \
  F(215, status_time, TIME, 16) \
  F(231, dealpr,      DBL,  8)
TAV_DEFINE_RECORD(CCCNotifyStruct, 239, TAV_FIELDS_CCCNotifyStruct)
// clang-format on

// A document changed, broadcast to the operators (add/update notices).
// clang-format off
#define TAV_FIELDS_CObjnumNotifyStruct(F) \
  F(0,  agrnum, TEXT, 21) \
  F(21, time,   TIME, 16)
TAV_DEFINE_RECORD(CObjnumNotifyStruct, 37, TAV_FIELDS_CObjnumNotifyStruct)
// clang-format on

// A notice about a row identified by its number.
// clang-format off
#define TAV_FIELDS_CIdNotifyStruct(F) \
  F(0, id,   I32,  4) \
  F(4, time, TIME, 16)
TAV_DEFINE_RECORD(CIdNotifyStruct, 20, TAV_FIELDS_CIdNotifyStruct)
// clang-format on

// A failure report with its text as a tail: eNetFatalError.
// clang-format off
#define TAV_FIELDS_CFailedStruct(F) \
  F(0, m_code,   U32,      4) \
  F(4, m_reason, TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CFailedStruct, 5, TAV_FIELDS_CFailedStruct, kMaxTransientTail)
// clang-format on

// One document number.
// clang-format off
#define TAV_FIELDS_CObjnumStruct(F) \
  F(0, objnum, TEXT, 21)
TAV_DEFINE_RECORD(CObjnumStruct, 21, TAV_FIELDS_CObjnumStruct)
// clang-format on

// One number; also the element of integer lists.
// clang-format off
#define TAV_FIELDS_CLongStruct(F) \
  F(0, m_long, I32, 4)
TAV_DEFINE_RECORD(CLongStruct, 4, TAV_FIELDS_CLongStruct)
// clang-format on

}  // namespace tavdata

// The plain wrapper CData<CLongStruct> carries a message code: its JSON form
// is {"m_long": the code's name} (empty when the code has no name) and it is
// not read from JSON. RData<CLongStruct> uses the record's own conversion.
template <>
struct tav::payload::CDataJson<tavdata::CLongStruct> {
  static constexpr bool kReadsJson = false;
  static Poco::Dynamic::Var ToJson(const tavdata::CLongStruct& record) {
    return MessageCodeJson(static_cast<uint32_t>(record.m_long));
  }
};

namespace tavdata {

// One text as a tail: n + 1 bytes for n characters.
// clang-format off
#define TAV_FIELDS_CStringStruct(F) \
  F(0, m_str, TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CStringStruct, 1, TAV_FIELDS_CStringStruct, kMaxTransientTail)
// clang-format on

// A block of bytes as a tail.
// clang-format off
#define TAV_FIELDS_CBinaryStruct(F) \
  F(0, m_bin, TAILBIN, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CBinaryStruct, 1, TAV_FIELDS_CBinaryStruct, kMaxTransientTail)
// clang-format on

// A period: eTavTradesQuery.
// clang-format off
#define TAV_FIELDS_CRollQueryStruct(F) \
  F(0,  from, TIME, 16) \
  F(16, to,   TIME, 16)
TAV_DEFINE_RECORD(CRollQueryStruct, 32, TAV_FIELDS_CRollQueryStruct)
// clang-format on

// The revision counters of the database (logical record CurrentRevision).
// clang-format off
#define TAV_FIELDS_CCurrentRevisionStruct(F) \
  F(0, revision,      I32, 4) \
  F(4, maximum_value, I32, 4) \
  F(8, lifenum,       I32, 4)
TAV_DEFINE_RECORD(CCurrentRevisionStruct, 12, TAV_FIELDS_CCurrentRevisionStruct)
// clang-format on

// One system parameter, a row of table System (ArchSystem on the archive).
// clang-format off
#define TAV_FIELDS_CParamStruct(F) \
  F(0,   name,  TEXT, 31) \
  F(31,  value, TEXT, 255) \
  F(286, desc,  TEXT, 51)
TAV_DEFINE_RECORD(CParamStruct, 337, TAV_FIELDS_CParamStruct)
// clang-format on

// A name with a value of any length as a tail.
// clang-format off
#define TAV_FIELDS_CParamTrsStruct(F) \
  F(0,  name,  TEXT,     31) \
  F(31, value, TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CParamTrsStruct, 32, TAV_FIELDS_CParamTrsStruct, kMaxTransientTail)
// clang-format on

// A locked agreement or free document.
// clang-format off
#define TAV_FIELDS_CALockedStruct(F) \
  F(0,  agrnum, TEXT, 17) \
  F(17, name,   TEXT, 31) \
  F(48, fio,    TEXT, 128)
TAV_DEFINE_RECORD(CALockedStruct, 176, TAV_FIELDS_CALockedStruct)
// clang-format on

// A locked handbook; handbook numbers: 0 participants, 1 security issues,
// 2 clients, 3 currencies, 4 countries, 5 banks, 6 depositories, 7 users.
// clang-format off
#define TAV_FIELDS_CHLockedStruct(F) \
  F(0,  handbook, I32,  4) \
  F(4,  name,     TEXT, 31) \
  F(35, fio,      TEXT, 128)
TAV_DEFINE_RECORD(CHLockedStruct, 163, TAV_FIELDS_CHLockedStruct)
// clang-format on

// A locked object identified by a row number and a title; the layout of
// both CTLockedStruct and CSLockedStruct.
// clang-format off
#define TAV_FIELDS_CObjectLock(F) \
  F(0,  id,    I32,  4) \
  F(4,  title, TEXT, 41) \
  F(45, name,  TEXT, 31) \
  F(76, fio,   TEXT, 128)
TAV_DEFINE_RECORD(CTLockedStruct, 204, TAV_FIELDS_CObjectLock)
// clang-format on
TAV_DEFINE_RECORD(CSLockedStruct, 204, TAV_FIELDS_CObjectLock)

}  // namespace tavdata
