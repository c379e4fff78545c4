// The handbook and record lists: all rows of one handbook or record table
// that meet a condition, held back to back in one record vector. The list
// requests load them with the request's condition and hand them to their
// reply; the start-up check loads the users; the trash handlers read the
// trash. Each list names its table and, for participants, issues and
// countries, the column its rows come sorted by (ascending); the others
// come in the database's order.
//
// A condition is a WHERE text over the table's columns; it reaches SQL
// only through the filter parser, which binds every value as a parameter
// and refuses anything else, so a hostile text fails the operation instead
// of changing the statement. DeleteRows deletes nothing for an empty
// condition (the refusal is thrown as E_FAIL). User rows carry the stored
// password hashes: whoever sends them to an operator empties those fields.
//
// Threads: the main thread only, one list at a time; the database object
// serialises the statements.
#pragma once

#include <string>

#include "common/records/records.h"
#include "objects/lists/data_lists.h"

namespace tav {

class CTradeList : public CLst<tavdata::CTradeStruct> {
 public:
  std::string GetTableName() override { return "Trade"; }
};

class CParticipantList : public CLst<tavdata::CParticipantStruct> {
 public:
  std::string GetTableName() override { return "Part"; }
  std::string GetOrderBy() override { return "code"; }
};

class CIssueList : public CLst<tavdata::CIssueStruct> {
 public:
  std::string GetTableName() override { return "Issue"; }
  std::string GetOrderBy() override { return "zul_id"; }
};

class CSecurityIssueList : public CLst<tavdata::CSecurityIssueStruct> {
 public:
  std::string GetTableName() override { return "SecurityIssue"; }
};

class CBankList : public CLst<tavdata::CBankStruct> {
 public:
  std::string GetTableName() override { return "Bank"; }
};

class CClientList : public CLst<tavdata::CClientStruct> {
 public:
  std::string GetTableName() override { return "Client"; }
};

class CCountryList : public CLst<tavdata::CCountryStruct> {
 public:
  std::string GetTableName() override { return "Country"; }
  std::string GetOrderBy() override { return "code"; }
};

class CCurrencyList : public CLst<tavdata::CCurrencyStruct> {
 public:
  std::string GetTableName() override { return "Currency"; }
};

class CDepoList : public CLst<tavdata::CDepoStruct> {
 public:
  std::string GetTableName() override { return "Depo"; }
};

class CClientAgrList : public CLst<tavdata::CClientAgrStruct> {
 public:
  std::string GetTableName() override { return "ClientAgr"; }
};

class CBankAccountList : public CLst<tavdata::CBankAccountStruct> {
 public:
  std::string GetTableName() override { return "BankAcc"; }
};

class CDepoAccountList : public CLst<tavdata::CDepoAccountStruct> {
 public:
  std::string GetTableName() override { return "DepoAcc"; }
};

class CSchemaList : public CLst<tavdata::CSchemaStruct> {
 public:
  std::string GetTableName() override { return "Schema"; }
};

class CTrashList : public CLst<tavdata::CTrashStruct> {
 public:
  std::string GetTableName() override { return "Trash"; }
};

class CUserList : public CLst<tavdata::CUserStruct> {
 public:
  std::string GetTableName() override { return "User"; }
};

class CStationList : public CLst<tavdata::CStationStruct> {
 public:
  std::string GetTableName() override { return "Station"; }
};

}  // namespace tav
