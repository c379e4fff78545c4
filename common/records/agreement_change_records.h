// Agreement status and change records: the status row, an operator's
// status change, a change of the execution states, a cancellation from the
// centre and a stored offer with its message body as a tail.
#pragma once

#include "common/records/record_fields.h"

namespace tavdata {

// Largest offer body (column Offer.body), in bytes.
inline constexpr uint32_t kMaxOfferBody = 262144;

// The status columns of one agreement (not a prefix of the agreement record).
// clang-format off
#define TAV_FIELDS_CAgrStatusStruct(F) \
  F(0,  agrnum,      TEXT,   17) \
  F(17, status,      STATUS, 4) \
  F(21, time,        TIME,   16) \
  F(37, modify_time, TIME,   16)
TAV_DEFINE_RECORD(CAgrStatusStruct, 53, TAV_FIELDS_CAgrStatusStruct)
// clang-format on

// An operator's request to move a document to another status.
// clang-format off
#define TAV_FIELDS_CChangeStatusStruct(F) \
  F(0,  objnum, TEXT,   21) \
  F(21, status, STATUS, 4) \
  F(25, descr,  TEXT,   255)
TAV_DEFINE_RECORD(CChangeStatusStruct, 280, TAV_FIELDS_CChangeStatusStruct)
// clang-format on

// A change of the two execution states of an agreement.
// clang-format off
#define TAV_FIELDS_CChangeExecStruct(F) \
  F(0,  agrnum, TEXT, 17) \
  F(17, bexec,  U8,   1) \
  F(18, sexec,  U8,   1)
TAV_DEFINE_RECORD(CChangeExecStruct, 19, TAV_FIELDS_CChangeExecStruct)
// clang-format on

// A cancellation of a document received from the centre.
// clang-format off
#define TAV_FIELDS_CCancelStruct(F) \
  F(0,  src_mt,   I32,  4) \
  F(4,  src_date, TIME, 16) \
  F(20, agrnum,   TEXT, 17) \
  F(37, descr,    TEXT, 255)
TAV_DEFINE_RECORD(CCancelStruct, 292, TAV_FIELDS_CCancelStruct)
// clang-format on

// An offer kept for sending to the centre, its message body as a binary tail;
// table Offer.
// clang-format off
#define TAV_FIELDS_COfferStruct(F) \
  F(0,  msg_id,   TEXT,    17) \
  F(17, date,     TIME,    16) \
  F(33, obj_type, U8,      1) \
  F(34, obj_num,  TEXT,    21) \
  F(55, state,    U8,      1) \
  F(56, body,     TAILBIN, 1)
TAV_DEFINE_RECORD_WITH_TAIL(COfferStruct, 57, TAV_FIELDS_COfferStruct, kMaxOfferBody)
// clang-format on

}  // namespace tavdata
