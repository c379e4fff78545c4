// Table descriptors of users, the parameter tables of the main and archive
// databases, the revision log and the current-revision relation.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "common/records/records.h"
#include "database/schema/descriptor_tools.h"

namespace tav::db {

// Operator accounts. The record fields of password and passwords hold 44 and
// 440 characters, fewer than the columns; a longer value arrives truncated.
struct CUserDescriptor {
  using Record = tavdata::CUserStruct;
  static constexpr const char* kTableName = "User";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 1115;
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"name", kTypeVarchar, 30, 4, "UNIQUE"},
      {"password", kTypeVarchar, 64, 35, ""},
      {"perms", kTypeInt, 0, 80, "NOT NULL"},
      {"snils", kTypeVarchar, 12, 84, ""},
      {"e_mail", kTypeVarchar, 254, 97, ""},
      {"fio", kTypeVarchar, 127, 352, "NOT NULL"},
      {"phone", kTypeVarchar, 32, 480, ""},
      {"modify_time", kTypeTimestamp, 19, 513, "NOT NULL"},
      {"is_frozen", kTypeTinyint, 0, 529, "NOT NULL"},
      {"old_perms", kTypeInt, 0, 530, ""},
      {"passwords", kTypeVarchar, 640, 534, ""},
      {"pwd_modify_time", kTypeTimestamp, 19, 975, ""},
      {"need_to_change_pwd", kTypeTinyint, 0, 991, ""},
      {"last_login_time", kTypeTimestamp, 19, 992, ""},
      {"login_errors", kTypeInt, 0, 1008, ""},
  };
};
static_assert(ValidDescriptor<CUserDescriptor>());
// Named parameters of the main database, table System.
struct CParamDescriptor {
  using Record = tavdata::CParamStruct;
  static constexpr const char* kTableName = "System";
  static constexpr const char* kKeyName = "name";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 337;
  static constexpr SColumn kColumns[] = {
      {"name", kTypeVarchar, 30, 0, "PRIMARY KEY"},
      {"value", kTypeVarchar, 254, 31, "NOT NULL"},
      {"desc", kTypeVarchar, 50, 286, ""},
  };
};
static_assert(ValidDescriptor<CParamDescriptor>());
// Named parameters of the archive database, table ArchSystem.
struct CArchParamDescriptor : CParamDescriptor {
  static constexpr const char* kTableName = "ArchSystem";
};
// The revision log, table Notify.
struct CRevisionDescriptor {
  using Record = tavdata::CRevisionStruct;
  static constexpr const char* kTableName = "Notify";
  static constexpr const char* kKeyName = "signal";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 267;
  static constexpr SColumn kColumns[] = {
      {"signal", kTypeInt, 0, 0, "PRIMARY KEY"},
      {"lifenum", kTypeInt, 0, 4, "NOT NULL"},
      {"desc", kTypeVarchar, 254, 8, "NULL"},
      {"revision", kTypeInt, 0, 263, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CRevisionDescriptor>());
// The one-row relation CurrentRevision that the database provides; no key.
struct CCurrentRevisionDescriptor {
  using Record = tavdata::CCurrentRevisionStruct;
  static constexpr const char* kTableName = "CurrentRevision";
  static constexpr const char* kKeyName = "";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 12;
  static constexpr SColumn kColumns[] = {
      {"revision", kTypeInt, 0, 0, ""},
      {"maximum_value", kTypeInt, 0, 4, ""},
      {"lifenum", kTypeInt, 0, 8, ""},
  };
};
static_assert(ValidDescriptor<CCurrentRevisionDescriptor>());

}  // namespace tav::db
