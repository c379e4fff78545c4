// Table descriptors of free documents, EDI messages, stored offers, rejected
// messages and the event journal. The last column of each (but the short
// freedoc rows) is long: its value is the payload record's variable tail.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "database/schema/column.h"


struct CFreedocDescriptor : RowLayout<1441, 19, 3> {
  static constexpr char kTableName[] = "Freedoc";
  static constexpr char kKeyName[] = "docnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 19;
  static constexpr std::array<CColumn, 19> kColumns = {{
      {"docnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"status", kInt, 0, 17, "NOT NULL"},
      {"partinit", kVarchar, 7, 21, "NOT NULL"},
      {"partconf", kVarchar, 7, 29, "NOT NULL"},
      {"twosign", kTinyint, 0, 37, ""},
      {"refdocnum", kVarchar, 32, 38, ""},
      {"subject", kVarchar, 100, 71, ""},
      {"letter", kVarchar, 500, 172, ""},
      {"doctime", kTimestamp, 19, 673, ""},
      {"modify_time", kTimestamp, 19, 689, ""},
      {"cancel_time", kTimestamp, 19, 705, ""},
      {"request", kTinyint, 0, 721, ""},
      {"archtype", kVarchar, 5, 722, ""},
      {"attachment_name", kVarchar, 254, 728, ""},
      {"attachment_size", kInt, 0, 983, ""},
      {"type", kInt, 0, 987, ""},
      {"offer_sign", kVarchar, 96, 991, ""},
      {"accept_sign", kVarchar, 96, 1088, ""},
      {"attachment", kLongBinary, 262144, 1440, ""},
  }};
};
static_assert(ValidDescriptor<CFreedocDescriptor>());

struct CFreedocHistoryDescriptor : RowLayout<1441, 19, 3> {
  static constexpr char kTableName[] = "FreedocHistory";
  static constexpr char kKeyName[] = "docnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 19;
  static constexpr std::array<CColumn, 19> kColumns = CFreedocDescriptor::kColumns;
};
static_assert(ValidDescriptor<CFreedocHistoryDescriptor>());

// A freedoc row without its attachment.
struct CFreedocShortDescriptor : RowLayout<1185, 18, 3> {
  static constexpr char kTableName[] = "Freedoc";
  static constexpr char kKeyName[] = "docnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 18;
  static constexpr std::array<CColumn, 18> kColumns = FirstColumns<18>(CFreedocDescriptor::kColumns);
};
static_assert(ValidDescriptor<CFreedocShortDescriptor>());

struct CFreedocShortHistoryDescriptor : RowLayout<1185, 18, 3> {
  static constexpr char kTableName[] = "FreedocHistory";
  static constexpr char kKeyName[] = "docnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 18;
  static constexpr std::array<CColumn, 18> kColumns = CFreedocShortDescriptor::kColumns;
};
static_assert(ValidDescriptor<CFreedocShortHistoryDescriptor>());

struct CMessageDescriptor : RowLayout<64, 8, 1> {
  static constexpr char kTableName[] = "Message";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "msg_id";
  static constexpr int32_t kColumnCount = 8;
  static constexpr std::array<CColumn, 8> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"msg_id", kVarchar, 16, 4, "NOT NULL"},
      {"date", kTimestamp, 19, 21, "NOT NULL"},
      {"type", kInt, 0, 37, "NOT NULL"},
      {"subtype", kInt, 0, 41, "NOT NULL"},
      {"agrnum", kVarchar, 16, 45, ""},
      {"incoming", kTinyint, 0, 62, ""},
      {"text", kLongBinary, 262144, 0, ""},
  }};
};
static_assert(ValidDescriptor<CMessageDescriptor>());

struct CMessageHistoryDescriptor : RowLayout<64, 8, 1> {
  static constexpr char kTableName[] = "MessageHistory";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "msg_id";
  static constexpr int32_t kColumnCount = 8;
  static constexpr std::array<CColumn, 8> kColumns = CMessageDescriptor::kColumns;
};
static_assert(ValidDescriptor<CMessageHistoryDescriptor>());

// Stored offers; msg_id is NOT NULL but no primary key.
struct COfferDescriptor : RowLayout<57, 6, 1> {
  static constexpr char kTableName[] = "Offer";
  static constexpr char kKeyName[] = "msg_id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 6;
  static constexpr std::array<CColumn, 6> kColumns = {{
      {"msg_id", kVarchar, 16, 0, "NOT NULL"},
      {"date", kTimestamp, 19, 17, "NOT NULL"},
      {"obj_type", kTinyint, 0, 33, "NOT NULL"},
      {"obj_num", kVarchar, 16, 34, "NOT NULL"},
      {"state", kTinyint, 0, 55, ""},
      {"body", kLongBinary, 262144, 0, ""},
  }};
};
static_assert(ValidDescriptor<COfferDescriptor>());

struct CTrashDescriptor : RowLayout<327, 7, 1> {
  static constexpr char kTableName[] = "Trash";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "msg_id";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"msg_id", kVarchar, 16, 4, "UNIQUE"},
      {"date", kTimestamp, 19, 21, "NOT NULL"},
      {"e_mail", kVarchar, 32, 37, "NOT NULL"},
      {"incoming", kTinyint, 0, 70, "NOT NULL"},
      {"reason", kVarchar, 254, 71, ""},
      {"text", kLongText, 262144, 0, ""},
  }};
};
static_assert(ValidDescriptor<CTrashDescriptor>());

struct CEventDescriptor : RowLayout<102, 9, 1> {
  static constexpr char kTableName[] = "Event";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"object", kInt, 0, 4, ""},
      {"event", kInt, 0, 8, "NOT NULL"},
      {"time", kTimestamp, 19, 12, "NOT NULL"},
      {"participant", kVarchar, 7, 28, ""},
      {"msg_id", kVarchar, 16, 36, ""},
      {"user", kVarchar, 30, 53, ""},
      {"agrnum", kVarchar, 16, 84, ""},
      {"description", kLongText, 65536, 0, ""},
  }};
};
static_assert(ValidDescriptor<CEventDescriptor>());

struct CEventHistoryDescriptor : RowLayout<102, 9, 1> {
  static constexpr char kTableName[] = "EventHistory";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = CEventDescriptor::kColumns;
};
static_assert(ValidDescriptor<CEventHistoryDescriptor>());
