// Table descriptors of free documents, EDI messages, stored offers, rejected
// messages and the event journal. The last column of each (but the short
// freedoc rows) is long: its value is the payload record's variable tail,
// from the record's last byte on.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "common/records/records.h"
#include "database/schema/descriptor_tools.h"

namespace tav::db {

// The offsets are packed without padding, and each one follows from the column before it. A
// VARCHAR of n takes n + 1 bytes, an int 4, a tinyint 1 and a timestamp 16, whatever its declared
// size of 19. So docnum (16) fills 0 to 16, status starts at 17 and partinit at 21. Changing one
// size shifts all later offsets and the record size.
struct CFreedocDescriptor {
  using Record = tavdata::CFreedocStruct;
  static constexpr const char* kTableName = "Freedoc";
  static constexpr const char* kKeyName = "docnum";
  static constexpr const char* kAltKeyName = "";
  // The attachment starts at 1440, the record's last byte, which gives 1441. The field accept_sign
  // ends at 1184, so bytes 1185 to 1439 belong to no column.
  static constexpr int32_t kRecordSize = 1441;
  // Keep attachment last: the short row is cut from this table by position, as its first 18 of 19
  // entries.
  static constexpr SColumn kColumns[] = {
      {"docnum", kTypeVarchar, 16, 0, "PRIMARY KEY"},
      {"status", kTypeInt, 0, 17, "NOT NULL"},
      {"partinit", kTypeVarchar, 7, 21, "NOT NULL"},
      {"partconf", kTypeVarchar, 7, 29, "NOT NULL"},
      {"twosign", kTypeTinyint, 0, 37, ""},
      {"refdocnum", kTypeVarchar, 32, 38, ""},
      {"subject", kTypeVarchar, 100, 71, ""},
      {"letter", kTypeVarchar, 500, 172, ""},
      {"doctime", kTypeTimestamp, 19, 673, ""},
      {"modify_time", kTypeTimestamp, 19, 689, ""},
      {"cancel_time", kTypeTimestamp, 19, 705, ""},
      {"request", kTypeTinyint, 0, 721, ""},
      {"archtype", kTypeVarchar, 5, 722, ""},
      {"attachment_name", kTypeVarchar, 254, 728, ""},
      {"attachment_size", kTypeInt, 0, 983, ""},
      {"type", kTypeInt, 0, 987, ""},
      {"offer_sign", kTypeVarchar, 96, 991, ""},
      {"accept_sign", kTypeVarchar, 96, 1088, ""},
      {"attachment", kTypeLongBinary, 262144, 1440, ""},
  };
};
static_assert(ValidDescriptor<CFreedocDescriptor>());

// Takes record, key and columns from the base, so a column change there reaches both tables.
// PRIMARY KEY is inherited too: the history table also accepts one row per docnum.
struct CFreedocHistoryDescriptor : CFreedocDescriptor {
  // Hides the base constant and does not override it; code has to name the derived type to get
  // this table.
  static constexpr const char* kTableName = "FreedocHistory";
};

// A freedoc row without its attachment.
inline constexpr std::array<SColumn, 18> kFreedocShortColumns = FirstColumns<18>(CFreedocDescriptor::kColumns);
// Reads the same table as the full descriptor but into a smaller record, so a row can be handled
// without a tail of up to 262144 bytes.
struct CFreedocShortDescriptor {
  using Record = tavdata::CFreedocShortStruct;
  static constexpr const char* kTableName = "Freedoc";
  static constexpr const char* kKeyName = "docnum";
  static constexpr const char* kAltKeyName = "";
  // The end of the last column kept: accept_sign at 1088 plus 97 bytes. It must change together
  // with the 18 above when a column is added.
  static constexpr int32_t kRecordSize = 1185;
  static constexpr const auto& kColumns = kColumnTable<kFreedocShortColumns>;
};
static_assert(ValidDescriptor<CFreedocShortDescriptor>());
// The short layout on the history table; just the table name differs from its base.
struct CFreedocShortHistoryDescriptor : CFreedocShortDescriptor {
  static constexpr const char* kTableName = "FreedocHistory";
};

// Has two ways to find a row: the integer id, which is the primary key, and msg_id, which is
// declared NOT NULL but not UNIQUE, so the database itself does not stop two rows with one msg_id.
struct CMessageDescriptor {
  using Record = tavdata::CMessageStruct;
  static constexpr const char* kTableName = "Message";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "msg_id";
  // The field incoming sits at 62, and byte 63 is where the tail for text begins, hence 64. The 0
  // given as offset of text is not its place in the record.
  static constexpr int32_t kRecordSize = 64;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},        {"msg_id", kTypeVarchar, 16, 4, "NOT NULL"},
      {"date", kTypeTimestamp, 19, 21, "NOT NULL"}, {"type", kTypeInt, 0, 37, "NOT NULL"},
      {"subtype", kTypeInt, 0, 41, "NOT NULL"},     {"agrnum", kTypeVarchar, 16, 45, ""},
      {"incoming", kTypeTinyint, 0, 62, ""},        {"text", kTypeLongBinary, 262144, 0, ""},
  };
};
static_assert(ValidDescriptor<CMessageDescriptor>());

// Shares layout and keys with Message, so a row fits either table without conversion.
struct CMessageHistoryDescriptor : CMessageDescriptor {
  static constexpr const char* kTableName = "MessageHistory";
};

// Stored offers: msg_id is NOT NULL but no primary key.
struct COfferDescriptor {
  using Record = tavdata::COfferStruct;
  static constexpr const char* kTableName = "Offer";
  static constexpr const char* kKeyName = "msg_id";
  static constexpr const char* kAltKeyName = "";
  // The columns leave a gap: obj_num ends at 50 and state is at 55, so bytes 51 to 54 have no
  // column. The tail for body begins at 56.
  static constexpr int32_t kRecordSize = 57;
  static constexpr SColumn kColumns[] = {
      {"msg_id", kTypeVarchar, 16, 0, "NOT NULL"},
      {"date", kTypeTimestamp, 19, 17, "NOT NULL"},
      {"obj_type", kTypeTinyint, 0, 33, "NOT NULL"},
      {"obj_num", kTypeVarchar, 16, 34, "NOT NULL"},
      {"state", kTypeTinyint, 0, 55, ""},
      {"body", kTypeLongBinary, 262144, 0, ""},
  };
};
static_assert(ValidDescriptor<COfferDescriptor>());
// Unlike in Message, msg_id is UNIQUE here, so a second row with the same msg_id is refused. The
// tail is declared as long text, not long binary.
struct CTrashDescriptor {
  using Record = tavdata::CTrashStruct;
  static constexpr const char* kTableName = "Trash";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "msg_id";
  // The field reason takes 255 bytes from 71, up to 325; the tail begins at 326.
  static constexpr int32_t kRecordSize = 327;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},         {"msg_id", kTypeVarchar, 16, 4, "UNIQUE"},
      {"date", kTypeTimestamp, 19, 21, "NOT NULL"},  {"e_mail", kTypeVarchar, 32, 37, "NOT NULL"},
      {"incoming", kTypeTinyint, 0, 70, "NOT NULL"}, {"reason", kTypeVarchar, 254, 71, ""},
      {"text", kTypeLongText, 262144, 0, ""},
  };
};
static_assert(ValidDescriptor<CTrashDescriptor>());

// The tail is long text with a limit of 65536, a quarter of that of the other long columns here.
struct CEventDescriptor {
  using Record = tavdata::CEventStruct;
  static constexpr const char* kTableName = "Event";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The field agrnum ends at 100 and the tail begins at 101, which makes 102.
  static constexpr int32_t kRecordSize = 102;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},        {"object", kTypeInt, 0, 4, ""},
      {"event", kTypeInt, 0, 8, "NOT NULL"},        {"time", kTypeTimestamp, 19, 12, "NOT NULL"},
      {"participant", kTypeVarchar, 7, 28, ""},     {"msg_id", kTypeVarchar, 16, 36, ""},
      {"user", kTypeVarchar, 30, 53, ""},           {"agrnum", kTypeVarchar, 16, 84, ""},
      {"description", kTypeLongText, 65536, 0, ""},
  };
};
static_assert(ValidDescriptor<CEventDescriptor>());

// The same columns under another table name; id is the primary key in each of the two tables
// separately.
struct CEventHistoryDescriptor : CEventDescriptor {
  static constexpr const char* kTableName = "EventHistory";
};

}  // namespace tav::db
