// Free-document records: the short record (everything but the reason and
// the attachment) for lists and status rows, and the whole document, whose
// first 1185 bytes are the short record, then the reason text and the
// attachment as a binary tail. Both map to table Freedoc; reason is stored
// nowhere.
#pragma once

#include "common/records/record_fields.h"

namespace tavdata {

// Largest attachment (column Freedoc.attachment), in bytes.
inline constexpr uint32_t kMaxFreedocAttachment = 262144;

// A free document without reason and attachment: list rows and status rows.
// clang-format off
#define TAV_FIELDS_CFreedocShortStruct(F) \
  F(0,    docnum,          TEXT,    17) \
  F(17,   status,          STATUS,  4) \
  F(21,   partinit,        TEXT,    8) \
  F(29,   partconf,        TEXT,    8) \
  F(37,   twosign,         BOOL,    1) \
  F(38,   refdocnum,       TEXT,    33) \
  F(71,   subject,         TEXT,    101) \
  F(172,  letter,          TEXT,    501) \
  F(673,  doctime,         TIME,    16) \
  F(689,  modify_time,     TIME,    16) \
  F(705,  cancel_time,     TIME,    16) \
  F(721,  request,         U8,      1) \
  F(722,  archtype,        TEXT,    6) \
  F(728,  attachment_name, TEXT,    255) \
  F(983,  attachment_size, I32U,    4) \
  F(987,  type,            DOCTYPE, 4) \
  F(991,  offer_sign,      TEXT,    97) \
  F(1088, accept_sign,     TEXT,    97)
TAV_DEFINE_RECORD(CFreedocShortStruct, 1185, TAV_FIELDS_CFreedocShortStruct)
// clang-format on

// A whole free document: the short record's fields at the same offsets, then the
// reason text and the attachment bytes as a binary tail.
// clang-format off
#define TAV_FIELDS_CFreedocStruct(F) \
  TAV_FIELDS_CFreedocShortStruct(F) \
  F(1185, reason,     TEXT,    255) \
  F(1440, attachment, TAILBIN, 1)
TAV_DEFINE_RECORD_WITH_TAIL(CFreedocStruct, 1441, TAV_FIELDS_CFreedocStruct, kMaxFreedocAttachment)
// clang-format on

}  // namespace tavdata
