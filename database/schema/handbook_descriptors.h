// Table descriptors of the handbooks (reference lists); the record offsets are a
// wire format shared with the operator protocol.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "common/records/records.h"
#include "database/schema/descriptor_tools.h"

namespace tav::db {

// Primary and alternate key are the same column, so a lookup by either one ends at tr_num. Since
// the offsets are a wire format, a column cannot be moved or resized here without changing what
// the other side reads.
struct CTradeDescriptor {
  using Record = tavdata::CTradeStruct;
  static constexpr const char* kTableName = "Trade";
  static constexpr const char* kKeyName = "tr_num";
  static constexpr const char* kAltKeyName = "tr_num";
  // A double takes 8 bytes: nkd1 fills 231 to 238, processed is the single byte 239, and the total
  // is 240. The doubles start at offsets such as 18 and 26, which are not multiples of 8, so the
  // record has to be packed.
  static constexpr int32_t kRecordSize = 240;
  static constexpr SColumn kColumns[] = {
      {"tr_num", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"type", kTypeVarchar, 1, 4, "NOT NULL"},
      {"status", kTypeVarchar, 3, 6, "NOT NULL"},
      {"issue_name", kTypeVarchar, 7, 10, "NOT NULL"},
      {"price", kTypeDouble, 0, 18, "NOT NULL"},
      {"size", kTypeDouble, 0, 26, "NOT NULL"},
      {"volume", kTypeDouble, 0, 34, "NOT NULL"},
      {"trade_moment", kTypeTimestamp, 19, 42, ""},
      {"affirm_moment", kTypeTimestamp, 19, 58, ""},
      {"price_currency", kTypeVarchar, 3, 74, ""},
      {"payment_currency", kTypeVarchar, 3, 78, ""},
      {"clear", kTypeInt, 0, 82, ""},
      {"dcc", kTypeVarchar, 3, 86, ""},
      {"delivery_date", kTypeTimestamp, 19, 90, ""},
      {"payment_date", kTypeTimestamp, 19, 106, ""},
      {"init_name", kTypeVarchar, 7, 122, ""},
      {"init_action", kTypeVarchar, 1, 130, ""},
      {"conf_name", kTypeVarchar, 7, 132, ""},
      {"conf_action", kTypeVarchar, 1, 140, ""},
      {"memo", kTypeVarchar, 80, 142, ""},
      {"pair", kTypeVarchar, 7, 223, ""},
      {"nkd1", kTypeDouble, 0, 231, ""},
      {"processed", kTypeTinyint, 0, 239, ""},
  };
};
static_assert(ValidDescriptor<CTradeDescriptor>());

// The database assigns rows by id, while zul_id is the alternate key and UNIQUE, so it also leads
// to at most one row. The column volume is an int here but a double in Trade; the two cannot be
// copied byte for byte.
struct CIssueDescriptor {
  using Record = tavdata::CIssueStruct;
  static constexpr const char* kTableName = "Issue";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "zul_id";
  // Ends with active, one byte at 601. The two 254-character columns, name and properties, take
  // 255 bytes each and make up most of the record.
  static constexpr int32_t kRecordSize = 602;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},        {"zul_id", kTypeVarchar, 7, 4, "UNIQUE"},
      {"type", kTypeTinyint, 0, 12, "NOT NULL"},    {"issue_type", kTypeTinyint, 0, 13, ""},
      {"name", kTypeVarchar, 254, 14, ""},          {"isin", kTypeVarchar, 12, 269, ""},
      {"reg_number", kTypeVarchar, 31, 282, ""},    {"nominal", kTypeDouble, 0, 314, ""},
      {"nom_currency", kTypeVarchar, 3, 322, ""},   {"volume", kTypeInt, 0, 326, ""},
      {"properties", kTypeVarchar, 254, 330, ""},   {"modify_time", kTypeTimestamp, 19, 585, "NOT NULL"},
      {"active", kTypeTinyint, 0, 601, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CIssueDescriptor>());

// The alternate key icode is both NOT NULL and UNIQUE, so each row has one and no two rows share
// it. In Issue the alternate key is declared UNIQUE alone.
struct CSecurityIssueDescriptor {
  using Record = tavdata::CSecurityIssueStruct;
  static constexpr const char* kTableName = "SecurityIssue";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "icode";
  // The field descr starts at 27 and takes 33 bytes, 32 characters and the terminator, which gives
  // 60.
  static constexpr int32_t kRecordSize = 60;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},      {"icode", kTypeVarchar, 7, 4, "NOT NULL UNIQUE"},
      {"dcode", kTypeVarchar, 1, 12, "NOT NULL"}, {"issue", kTypeVarchar, 12, 14, "NOT NULL"},
      {"descr", kTypeVarchar, 32, 27, ""},
  };
};
static_assert(ValidDescriptor<CSecurityIssueDescriptor>());

// The record type is named CParticipantStruct although the table is Part; the link between them is
// this descriptor, not the name. Rows are found by id or by the unique code.
struct CPartDescriptor {
  using Record = tavdata::CParticipantStruct;
  static constexpr const char* kTableName = "Part";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "code";
  // The largest handbook record. A changed width near the top, say of name at 12, moves the 17
  // columns behind it, and this total with them.
  static constexpr int32_t kRecordSize = 1270;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 7, 4, "UNIQUE"},
      {"name", kTypeVarchar, 254, 12, ""},
      {"e_mail", kTypeVarchar, 32, 267, ""},
      {"reg_num", kTypeVarchar, 32, 300, ""},
      {"reg_dat", kTypeTimestamp, 19, 333, ""},
      {"reg_auth", kTypeVarchar, 127, 349, ""},
      {"prop_form", kTypeVarchar, 16, 477, ""},
      {"fio", kTypeVarchar, 127, 494, ""},
      {"position", kTypeVarchar, 127, 622, ""},
      {"city", kTypeVarchar, 30, 750, ""},
      {"address", kTypeVarchar, 127, 781, ""},
      {"legal_address", kTypeVarchar, 127, 909, ""},
      {"phone", kTypeVarchar, 32, 1037, ""},
      {"fax", kTypeVarchar, 32, 1070, ""},
      {"inn", kTypeVarchar, 12, 1103, ""},
      {"okonh", kTypeVarchar, 127, 1116, ""},
      {"okpo", kTypeVarchar, 8, 1244, ""},
      {"modify_time", kTypeTimestamp, 19, 1253, "NOT NULL"},
      {"active", kTypeTinyint, 0, 1269, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CPartDescriptor>());

// Client rows are the target of foreign keys in BankAcc, DepoAcc and Schema. Where the database
// enforces them, a client cannot be deleted while such a row still points to it, and this table
// has to exist before those three.
struct CClientDescriptor {
  using Record = tavdata::CClientStruct;
  static constexpr const char* kTableName = "Client";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The last column is def_schema, an int at 631, so the record ends at 635. The flag active
  // before it is a single byte at 630, which leaves def_schema unaligned. The column prop_form
  // holds 20 characters here against 16 in Part, so a value copied from here to there may not fit.
  static constexpr int32_t kRecordSize = 635;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 7, 4, ""},
      {"name", kTypeVarchar, 254, 12, ""},
      {"prop_form", kTypeVarchar, 20, 267, ""},
      {"address", kTypeVarchar, 127, 288, ""},
      {"legal_address", kTypeVarchar, 127, 416, ""},
      {"phone", kTypeVarchar, 32, 544, ""},
      {"fax", kTypeVarchar, 32, 577, ""},
      {"modify_time", kTypeTimestamp, 19, 610, "NOT NULL"},
      {"part_of", kTypeVarchar, 1, 626, ""},
      {"whose", kTypeVarchar, 1, 628, ""},
      {"active", kTypeTinyint, 0, 630, "NOT NULL"},
      {"def_schema", kTypeInt, 0, 631, ""},
  };
};
static_assert(ValidDescriptor<CClientDescriptor>());

// A small table that ties a text of up to 254 characters to a client_id and a client_type.
struct CClientAgrDescriptor {
  using Record = tavdata::CClientAgrStruct;
  static constexpr const char* kTableName = "ClientAgr";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // Three ints take 12 bytes and client_agr takes 255, together 267.
  static constexpr int32_t kRecordSize = 267;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kTypeInt, 0, 4, ""},
      {"client_type", kTypeInt, 0, 8, ""},
      {"client_agr", kTypeVarchar, 254, 12, ""},
  };
};
static_assert(ValidDescriptor<CClientAgrDescriptor>());

// Depends on Client and Bank: both tables must exist before this one is created, and a row needs
// its client and bank stored first, unless the reference is NULL. Dropping goes the other way
// round, this table before those two.
struct CBankAccDescriptor {
  using Record = tavdata::CBankAccountStruct;
  static constexpr const char* kTableName = "BankAcc";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The field inn takes 13 bytes from 712, so the record ends at 725.
  static constexpr int32_t kRecordSize = 725;
  // The column bank holds the id of a Bank row, not its code; the account text itself is in
  // bank_acc. The column name is UNIQUE over the whole table and not per client, so two clients
  // cannot use the same account name.
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kTypeInt, 0, 4, "REFERENCES Client (id)"},
      {"bank", kTypeInt, 0, 8, "REFERENCES Bank (id)"},
      {"name", kTypeVarchar, 64, 12, "UNIQUE"},
      {"bank_acc", kTypeVarchar, 80, 77, ""},
      {"bank_cor_acc", kTypeVarchar, 32, 158, ""},
      {"bank_owner", kTypeVarchar, 254, 191, ""},
      {"bank_info", kTypeVarchar, 254, 446, ""},
      {"bic", kTypeVarchar, 10, 701, ""},
      {"inn", kTypeVarchar, 12, 712, ""},
  };
};
static_assert(ValidDescriptor<CBankAccDescriptor>());

// The counterpart of BankAcc for Depo: its first four columns have the same types and offsets,
// with depo in the place of bank. It needs Client and Depo to exist first. From depo_acc_type at
// 158 on the layouts differ, so one record cannot stand in for the other.
struct CDepoAccDescriptor {
  using Record = tavdata::CDepoAccountStruct;
  static constexpr const char* kTableName = "DepoAcc";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The field reg_auth takes 128 bytes from 866, which gives 994.
  static constexpr int32_t kRecordSize = 994;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kTypeInt, 0, 4, "REFERENCES Client (id)"},
      {"depo", kTypeInt, 0, 8, "REFERENCES Depo (id)"},
      {"name", kTypeVarchar, 64, 12, "UNIQUE"},
      {"depo_acc", kTypeVarchar, 80, 77, ""},
      {"depo_acc_type", kTypeInt, 0, 158, ""},
      {"depo_agr_num", kTypeVarchar, 80, 162, ""},
      {"depo_agr_date", kTypeTimestamp, 19, 243, ""},
      {"depo_agr_auth", kTypeVarchar, 254, 259, ""},
      {"depo_owner", kTypeVarchar, 254, 514, ""},
      {"reg_num", kTypeVarchar, 80, 769, ""},
      {"reg_dat", kTypeTimestamp, 19, 850, ""},
      {"reg_auth", kTypeVarchar, 127, 866, ""},
  };
};
static_assert(ValidDescriptor<CDepoAccDescriptor>());

// Rows are referred to by id from BankAcc, so id must stay stable; code is the alternate key and
// UNIQUE.
struct CBankDescriptor {
  using Record = tavdata::CBankStruct;
  static constexpr const char* kTableName = "Bank";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "code";
  // Ends with two single-byte flags, active at 386 and system at 387.
  static constexpr int32_t kRecordSize = 388;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 7, 4, "UNIQUE"},
      {"name", kTypeVarchar, 254, 12, ""},
      {"ru_bic", kTypeVarchar, 10, 267, ""},
      {"swift_bic", kTypeVarchar, 10, 278, ""},
      {"cor_acc", kTypeVarchar, 80, 289, ""},
      {"modify_time", kTypeTimestamp, 19, 370, "NOT NULL"},
      {"active", kTypeTinyint, 0, 386, "NOT NULL"},
      {"system", kTypeTinyint, 0, 387, ""},
  };
};
static_assert(ValidDescriptor<CBankDescriptor>());

// Referred to by id from DepoAcc. The unique code is a single character, which limits how many
// rows can have different codes.
struct CDepoDescriptor {
  using Record = tavdata::CDepoStruct;
  static constexpr const char* kTableName = "Depo";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "code";
  // Since code takes just 2 bytes here, name starts at 6 and not at 12 as in Bank. The two flags
  // at 298 and 299 close the record.
  static constexpr int32_t kRecordSize = 300;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 1, 4, "UNIQUE"},
      {"name", kTypeVarchar, 254, 6, ""},
      {"account", kTypeVarchar, 20, 261, ""},
      {"modify_time", kTypeTimestamp, 19, 282, "NOT NULL"},
      {"active", kTypeTinyint, 0, 298, "NOT NULL"},
      {"system", kTypeTinyint, 0, 299, ""},
  };
};
static_assert(ValidDescriptor<CDepoDescriptor>());

// The three-character code is the alternate key. Trade and Issue also hold currencies as
// three-character text, not as the id of this table.
struct CCurrencyDescriptor {
  using Record = tavdata::CCurrencyStruct;
  static constexpr const char* kTableName = "Currency";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "code";
  // The timestamp modify_time fills 142 to 157, active is byte 158, and the total is 159.
  static constexpr int32_t kRecordSize = 159;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 3, 4, "UNIQUE"},
      {"name", kTypeVarchar, 127, 8, "NOT NULL"},
      {"code_n", kTypeVarchar, 5, 136, ""},
      {"modify_time", kTypeTimestamp, 19, 142, "NOT NULL"},
      {"active", kTypeTinyint, 0, 158, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CCurrencyDescriptor>());

// Has the same first columns as Currency, but name is 64 characters instead of 127, so the offsets
// part after name: modify_time is at 73 here.
struct CCountryDescriptor {
  using Record = tavdata::CCountryStruct;
  static constexpr const char* kTableName = "Country";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "code";
  static constexpr int32_t kRecordSize = 90;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},       {"code", kTypeVarchar, 3, 4, "UNIQUE"},
      {"name", kTypeVarchar, 64, 8, "NOT NULL"},   {"modify_time", kTypeTimestamp, 19, 73, "NOT NULL"},
      {"active", kTypeTinyint, 0, 89, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CCountryDescriptor>());

// Has no modify_time, unlike Bank, Depo, Currency and Country, so code that handles handbooks
// alike cannot count on that column.
struct CStationDescriptor {
  using Record = tavdata::CStationStruct;
  static constexpr const char* kTableName = "Station";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The field name takes 255 bytes from 11, and active is the last byte, 266. That equals the size
  // of a ClientAgr record, so the size alone does not tell the two apart.
  static constexpr int32_t kRecordSize = 267;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"code", kTypeVarchar, 6, 4, "UNIQUE"},
      {"name", kTypeVarchar, 254, 11, ""},
      {"active", kTypeTinyint, 0, 266, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CStationDescriptor>());

// Joins one client, one bank account and one depo account under a name. It stands at the end of
// the reference chain: Client, Bank and Depo come first, then BankAcc and DepoAcc, then this
// table; dropping runs in reverse.
struct CSchemaDescriptor {
  using Record = tavdata::CSchemaStruct;
  static constexpr const char* kTableName = "Schema";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 109;
  // Despite their names, bank_id and depo_id point to BankAcc and DepoAcc, not to Bank and Depo.
  // Storing the id of a bank here would fail the constraint or select a wrong account.
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"name", kTypeVarchar, 64, 4, "NOT NULL"},
      {"client_id", kTypeInt, 0, 69, "REFERENCES Client (id)"},
      {"bank_id", kTypeInt, 0, 73, "REFERENCES BankAcc (id)"},
      {"depo_id", kTypeInt, 0, 77, "REFERENCES DepoAcc (id)"},
      {"modify_time", kTypeTimestamp, 19, 81, "NOT NULL"},
      {"pair", kTypeVarchar, 7, 97, ""},
      {"country", kTypeVarchar, 3, 105, ""},
  };
};
static_assert(ValidDescriptor<CSchemaDescriptor>());

}  // namespace tav::db
