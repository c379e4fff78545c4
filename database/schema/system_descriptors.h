// Table descriptors of users, the parameter tables of the main and archive
// databases, the revision log and the current-revision relation.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "database/schema/column.h"


// Operator accounts. The record fields of password and passwords hold 44 and
// 440 characters, fewer than the columns; a longer value arrives truncated.
struct CUserDescriptor : RowLayout<1115, 16, 3> {
  static constexpr char kTableName[] = "User";
  static constexpr char kKeyName[] = "id";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 16;
  static constexpr std::array<CColumn, 16> kColumns = {{
      {"id", kInt, 0, 0, "PRIMARY KEY"},
      {"name", kVarchar, 30, 4, "UNIQUE"},
      {"password", kVarchar, 64, 35, ""},
      {"perms", kInt, 0, 80, "NOT NULL"},
      {"snils", kVarchar, 12, 84, ""},
      {"e_mail", kVarchar, 254, 97, ""},
      {"fio", kVarchar, 127, 352, "NOT NULL"},
      {"phone", kVarchar, 32, 480, ""},
      {"modify_time", kTimestamp, 19, 513, "NOT NULL"},
      {"is_frozen", kTinyint, 0, 529, "NOT NULL"},
      {"old_perms", kInt, 0, 530, ""},
      {"passwords", kVarchar, 640, 534, ""},
      {"pwd_modify_time", kTimestamp, 19, 975, ""},
      {"need_to_change_pwd", kTinyint, 0, 991, ""},
      {"last_login_time", kTimestamp, 19, 992, ""},
      {"login_errors", kInt, 0, 1008, ""},
  }};
};
static_assert(ValidDescriptor<CUserDescriptor>());

// Named parameters of the main database, table System.
struct CParamDescriptor : RowLayout<337, 3, 1> {
  static constexpr char kTableName[] = "System";
  static constexpr char kKeyName[] = "name";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 3;
  static constexpr std::array<CColumn, 3> kColumns = {{
      {"name", kVarchar, 30, 0, "PRIMARY KEY"},
      {"value", kVarchar, 254, 31, "NOT NULL"},
      {"desc", kVarchar, 50, 286, ""},
  }};
};
static_assert(ValidDescriptor<CParamDescriptor>());

// Named parameters of the archive database, table ArchSystem.
struct CArchParamDescriptor : RowLayout<337, 3, 1> {
  static constexpr char kTableName[] = "ArchSystem";
  static constexpr char kKeyName[] = "name";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 3;
  static constexpr std::array<CColumn, 3> kColumns = CParamDescriptor::kColumns;
};
static_assert(ValidDescriptor<CArchParamDescriptor>());

// The revision log, table Notify.
struct CRevisionDescriptor : RowLayout<267, 4, 1> {
  static constexpr char kTableName[] = "Notify";
  static constexpr char kKeyName[] = "signal";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 4;
  static constexpr std::array<CColumn, 4> kColumns = {{
      {"signal", kInt, 0, 0, "PRIMARY KEY"},
      {"lifenum", kInt, 0, 4, "NOT NULL"},
      {"desc", kVarchar, 254, 8, "NULL"},
      {"revision", kInt, 0, 263, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CRevisionDescriptor>());

// The one-row relation CurrentRevision that the database provides; no key.
struct CCurrentRevisionDescriptor : RowLayout<12, 3, 1> {
  static constexpr char kTableName[] = "CurrentRevision";
  static constexpr char kKeyName[] = "";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 3;
  static constexpr std::array<CColumn, 3> kColumns = {{
      {"revision", kInt, 0, 0, ""},
      {"maximum_value", kInt, 0, 4, ""},
      {"lifenum", kInt, 0, 8, ""},
  }};
};
static_assert(ValidDescriptor<CCurrentRevisionDescriptor>());
