// Table descriptors of the handbooks (reference lists); record offsets are a
// wire format shared with the operator protocol.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "database/schema/column.h"


struct CTradeDescriptor : RowLayout<240, 23, 4> {
  static constexpr char kTableName[] = "Trade";
  static constexpr char kKeyName[] = "tr_num";
  static constexpr char kAltKeyName[] = "tr_num";
  static constexpr int32_t kColumnCount = 23;
  static constexpr std::array<CColumn, 23> kColumns = {{
      {"tr_num", kInt, 0, 0, "PRIMARY KEY"},
      {"type", kVarchar, 1, 4, "NOT NULL"},
      {"status", kVarchar, 3, 6, "NOT NULL"},
      {"issue_name", kVarchar, 7, 10, "NOT NULL"},
      {"price", kDouble, 0, 18, "NOT NULL"},
      {"size", kDouble, 0, 26, "NOT NULL"},
      {"volume", kDouble, 0, 34, "NOT NULL"},
      {"trade_moment", kTimestamp, 19, 42, ""},
      {"affirm_moment", kTimestamp, 19, 58, ""},
      {"price_currency", kVarchar, 3, 74, ""},
      {"payment_currency", kVarchar, 3, 78, ""},
      {"clear", kInt, 0, 82, ""},
      {"dcc", kVarchar, 3, 86, ""},
      {"delivery_date", kTimestamp, 19, 90, ""},
      {"payment_date", kTimestamp, 19, 106, ""},
      {"init_name", kVarchar, 7, 122, ""},
      {"init_action", kVarchar, 1, 130, ""},
      {"conf_name", kVarchar, 7, 132, ""},
      {"conf_action", kVarchar, 1, 140, ""},
      {"memo", kVarchar, 80, 142, ""},
      {"pair", kVarchar, 7, 223, ""},
      {"nkd1", kDouble, 0, 231, ""},
      {"processed", kTinyint, 0, 239, ""},
  }};
};
static_assert(ValidDescriptor<CTradeDescriptor>());

struct CIssueDescriptor : RowLayout<602, 13, 1> {
  static constexpr char kTableName[] = "Issue";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "zul_id";
  static constexpr int32_t kColumnCount = 13;
  static constexpr std::array<CColumn, 13> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"zul_id", kVarchar, 7, 4, "UNIQUE"},
      {"type", kTinyint, 0, 12, "NOT NULL"},
      {"issue_type", kTinyint, 0, 13, ""},
      {"name", kVarchar, 254, 14, ""},
      {"isin", kVarchar, 12, 269, ""},
      {"reg_number", kVarchar, 31, 282, ""},
      {"nominal", kDouble, 0, 314, ""},
      {"nom_currency", kVarchar, 3, 322, ""},
      {"volume", kInt, 0, 326, ""},
      {"properties", kVarchar, 254, 330, ""},
      {"modify_time", kTimestamp, 19, 585, "NOT NULL"},
      {"active", kTinyint, 0, 601, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CIssueDescriptor>());

struct CSecurityIssueDescriptor : RowLayout<60, 5, 1> {
  static constexpr char kTableName[] = "SecurityIssue";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "icode";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"icode", kVarchar, 7, 4, "NOT NULL"},
      {"dcode", kVarchar, 1, 12, "NOT NULL"},
      {"issue", kVarchar, 12, 14, "NOT NULL"},
      {"descr", kVarchar, 32, 27, ""},
  }};
};
static_assert(ValidDescriptor<CSecurityIssueDescriptor>());

struct CPartDescriptor : RowLayout<1270, 20, 2> {
  static constexpr char kTableName[] = "Part";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "code";
  static constexpr int32_t kColumnCount = 20;
  static constexpr std::array<CColumn, 20> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 7, 4, "UNIQUE"},
      {"name", kVarchar, 254, 12, ""},
      {"e_mail", kVarchar, 32, 267, ""},
      {"reg_num", kVarchar, 32, 300, ""},
      {"reg_dat", kTimestamp, 19, 333, ""},
      {"reg_auth", kVarchar, 127, 349, ""},
      {"prop_form", kVarchar, 16, 477, ""},
      {"fio", kVarchar, 127, 494, ""},
      {"position", kVarchar, 127, 622, ""},
      {"city", kVarchar, 30, 750, ""},
      {"address", kVarchar, 127, 781, ""},
      {"legal_address", kVarchar, 127, 909, ""},
      {"phone", kVarchar, 32, 1037, ""},
      {"fax", kVarchar, 32, 1070, ""},
      {"inn", kVarchar, 12, 1103, ""},
      {"okonh", kVarchar, 127, 1116, ""},
      {"okpo", kVarchar, 8, 1244, ""},
      {"modify_time", kTimestamp, 19, 1253, "NOT NULL"},
      {"active", kTinyint, 0, 1269, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CPartDescriptor>());

struct CClientDescriptor : RowLayout<635, 13, 1> {
  static constexpr char kTableName[] = "Client";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 13;
  static constexpr std::array<CColumn, 13> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 7, 4, ""},
      {"name", kVarchar, 254, 12, ""},
      {"prop_form", kVarchar, 20, 267, ""},
      {"address", kVarchar, 127, 288, ""},
      {"legal_address", kVarchar, 127, 416, ""},
      {"phone", kVarchar, 32, 544, ""},
      {"fax", kVarchar, 32, 577, ""},
      {"modify_time", kTimestamp, 19, 610, "NOT NULL"},
      {"part_of", kVarchar, 1, 626, ""},
      {"whose", kVarchar, 1, 628, ""},
      {"active", kTinyint, 0, 630, "NOT NULL"},
      {"def_schema", kInt, 0, 631, ""},
  }};
};
static_assert(ValidDescriptor<CClientDescriptor>());

struct CClientAgrDescriptor : RowLayout<267, 4, 1> {
  static constexpr char kTableName[] = "ClientAgr";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 4;
  static constexpr std::array<CColumn, 4> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kInt, 0, 4, ""},
      {"client_type", kInt, 0, 8, ""},
      {"client_agr", kVarchar, 254, 12, ""},
  }};
};
static_assert(ValidDescriptor<CClientAgrDescriptor>());

struct CBankAccDescriptor : RowLayout<725, 10, 1> {
  static constexpr char kTableName[] = "BankAcc";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 10;
  static constexpr std::array<CColumn, 10> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kInt, 0, 4, "REFERENCES Client (id)"},
      {"bank", kInt, 0, 8, "REFERENCES Bank (id)"},
      {"name", kVarchar, 64, 12, "UNIQUE"},
      {"bank_acc", kVarchar, 80, 77, ""},
      {"bank_cor_acc", kVarchar, 32, 158, ""},
      {"bank_owner", kVarchar, 254, 191, ""},
      {"bank_info", kVarchar, 254, 446, ""},
      {"bic", kVarchar, 10, 701, ""},
      {"inn", kVarchar, 12, 712, ""},
  }};
};
static_assert(ValidDescriptor<CBankAccDescriptor>());

struct CDepoAccDescriptor : RowLayout<994, 13, 2> {
  static constexpr char kTableName[] = "DepoAcc";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 13;
  static constexpr std::array<CColumn, 13> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"client_id", kInt, 0, 4, "REFERENCES Client (id)"},
      {"depo", kInt, 0, 8, "REFERENCES Depo (id)"},
      {"name", kVarchar, 64, 12, "UNIQUE"},
      {"depo_acc", kVarchar, 80, 77, ""},
      {"depo_acc_type", kInt, 0, 158, ""},
      {"depo_agr_num", kVarchar, 80, 162, ""},
      {"depo_agr_date", kTimestamp, 19, 243, ""},
      {"depo_agr_auth", kVarchar, 254, 259, ""},
      {"depo_owner", kVarchar, 254, 514, ""},
      {"reg_num", kVarchar, 80, 769, ""},
      {"reg_dat", kTimestamp, 19, 850, ""},
      {"reg_auth", kVarchar, 127, 866, ""},
  }};
};
static_assert(ValidDescriptor<CDepoAccDescriptor>());

struct CBankDescriptor : RowLayout<388, 9, 1> {
  static constexpr char kTableName[] = "Bank";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "code";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 7, 4, ""},
      {"name", kVarchar, 254, 12, ""},
      {"ru_bic", kVarchar, 10, 267, ""},
      {"swift_bic", kVarchar, 10, 278, ""},
      {"cor_acc", kVarchar, 80, 289, ""},
      {"modify_time", kTimestamp, 19, 370, "NOT NULL"},
      {"active", kTinyint, 0, 386, "NOT NULL"},
      {"system", kTinyint, 0, 387, ""},
  }};
};
static_assert(ValidDescriptor<CBankDescriptor>());

struct CDepoDescriptor : RowLayout<300, 7, 1> {
  static constexpr char kTableName[] = "Depo";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "code";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 1, 4, ""},
      {"name", kVarchar, 254, 6, ""},
      {"account", kVarchar, 20, 261, ""},
      {"modify_time", kTimestamp, 19, 282, "NOT NULL"},
      {"active", kTinyint, 0, 298, "NOT NULL"},
      {"system", kTinyint, 0, 299, ""},
  }};
};
static_assert(ValidDescriptor<CDepoDescriptor>());

struct CCurrencyDescriptor : RowLayout<159, 6, 1> {
  static constexpr char kTableName[] = "Currency";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "code";
  static constexpr int32_t kColumnCount = 6;
  static constexpr std::array<CColumn, 6> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 3, 4, "UNIQUE"},
      {"name", kVarchar, 127, 8, "NOT NULL"},
      {"code_n", kVarchar, 5, 136, ""},
      {"modify_time", kTimestamp, 19, 142, "NOT NULL"},
      {"active", kTinyint, 0, 158, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CCurrencyDescriptor>());

struct CCountryDescriptor : RowLayout<90, 5, 1> {
  static constexpr char kTableName[] = "Country";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "code";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 3, 4, "UNIQUE"},
      {"name", kVarchar, 64, 8, "NOT NULL"},
      {"modify_time", kTimestamp, 19, 73, "NOT NULL"},
      {"active", kTinyint, 0, 89, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CCountryDescriptor>());

struct CStationDescriptor : RowLayout<267, 4, 1> {
  static constexpr char kTableName[] = "Station";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 4;
  static constexpr std::array<CColumn, 4> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"code", kVarchar, 6, 4, "UNIQUE"},
      {"name", kVarchar, 254, 11, ""},
      {"active", kTinyint, 0, 266, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CStationDescriptor>());

struct CSchemaDescriptor : RowLayout<109, 8, 1> {
  static constexpr char kTableName[] = "Schema";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 8;
  static constexpr std::array<CColumn, 8> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"name", kVarchar, 64, 4, "NOT NULL"},
      {"client_id", kInt, 0, 69, "REFERENCES Client (id)"},
      {"bank_id", kInt, 0, 73, "REFERENCES BankAcc (id)"},
      {"depo_id", kInt, 0, 77, "REFERENCES DepoAcc (id)"},
      {"modify_time", kTimestamp, 19, 81, "NOT NULL"},
      {"pair", kVarchar, 7, 97, ""},
      {"country", kVarchar, 3, 105, ""},
  }};
};
static_assert(ValidDescriptor<CSchemaDescriptor>());
