// Journal, message and other stored records: journal events, e-mail
// messages to and from the centre, rejected incoming messages (each with a
// text tail), signature attributes and revision-log rows.
#pragma once

#include "common/records/record_fields.h"

namespace tavdata {

// Largest tails, as their long columns hold them, in bytes.
inline constexpr uint32_t kMaxEventDescription = 65536;  // Event.description
inline constexpr uint32_t kMaxMessageText = 262144;      // Message.text
inline constexpr uint32_t kMaxTrashText = 262144;        // Trash.text

// One journal event, its description as a text tail; table Event.
// clang-format off
#define TAV_FIELDS_CEventStruct(F) \
  F(0,   id,          I32,      4) \
  F(4,   object,      I32,      4) \
  F(8,   event,       I32U,     4) \
  F(12,  time,        TIME,     16) \
  F(28,  participant, TEXT,     8) \
  F(36,  msg_id,      TEXT,     17) \
  F(53,  user,        TEXT,     31) \
  F(84,  agrnum,      TEXT,     17) \
  F(101, description, TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CEventStruct, 102, TAV_FIELDS_CEventStruct, kMaxEventDescription)
// clang-format on

// One e-mail message to or from the centre, its text as a tail; table Message.
// clang-format off
#define TAV_FIELDS_CMessageStruct(F) \
  F(0,  id,       I32,      4) \
  F(4,  msg_id,   TEXT,     17) \
  F(21, date,     TIME,     16) \
  F(37, type,     I32,      4) \
  F(41, subtype,  I32,      4) \
  F(45, agrnum,   TEXT,     17) \
  F(62, incoming, U8,       1) \
  F(63, text,     TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CMessageStruct, 64, TAV_FIELDS_CMessageStruct, kMaxMessageText)
// clang-format on

// One incoming message that could not be processed, its text as a tail;
// table Trash.
// clang-format off
#define TAV_FIELDS_CTrashStruct(F) \
  F(0,   id,       I32,      4) \
  F(4,   msg_id,   TEXT,     17) \
  F(21,  date,     TIME,     16) \
  F(37,  e_mail,   TEXT,     33) \
  F(70,  incoming, U8,       1) \
  F(71,  reason,   TEXT,     255) \
  F(326, text,     TAILTEXT, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CTrashStruct, 327, TAV_FIELDS_CTrashStruct, kMaxTrashText)
// clang-format on

// One attribute of one signature of a document; table SignatureAttribute.
// clang-format off
#define TAV_FIELDS_CSignatureAttributeStruct(F) \
  F(0,   obj_type,  U8,   1) \
  F(1,   obj_num,   TEXT, 21) \
  F(22,  signature, I32,  4) \
  F(26,  attribute, TEXT, 256) \
  F(282, value,     TEXT, 2048)
TAV_DEFINE_RECORD(CSignatureAttributeStruct, 2330, TAV_FIELDS_CSignatureAttributeStruct)
// clang-format on

// One row of the revision log; table Notify.
// clang-format off
#define TAV_FIELDS_CRevisionStruct(F) \
  F(0,   signal,   I32,  4) \
  F(4,   lifenum,  I32,  4) \
  F(8,   desc,     TEXT, 255) \
  F(263, revision, I32,  4)
TAV_DEFINE_RECORD(CRevisionStruct, 267, TAV_FIELDS_CRevisionStruct)
// clang-format on

}  // namespace tavdata
