// The handbook merge lists: the rows of one handbook delivered by the
// centre (the input, adopted with SetData) merged into its table with one
// statement; afterwards GetResult holds every inserted or updated row as
// the table stores it and GetResultCount their number. A delivered row
// whose key is stored updates that row (the columns the handbook lets the
// centre change), any other row is inserted:
//
//   class                    table           key      a matched row takes
//   CBankMergeList           "Bank"          code     name, ru_bic, swift_bic, cor_acc, modify_time, system
//   CCountryMergeList        "Country"       code     name, modify_time
//   CCurrencyMergeList       "Currency"      code     name, code_n, modify_time
//   CIssueMergeList          "Issue"         zul_id   type .. properties, modify_time, active bits 1-3 and 7
//   CPartMergeList           "Part"          code     name .. okpo, modify_time
//   CSecurityIssueMergeList  "SecurityIssue" icode    dcode, issue, descr
//   CDepoMergeList           "Depo"          code     name, account, modify_time, system
//   CTradeMergeList          "Trade"         tr_num   every other column
//
// A stored row keeps its local active flag (issues: bit 0). The statements
// are the database's merge accessors; a failure is thrown as their code and
// the caller's transaction is left to roll back. Main thread only.
#pragma once

#include <string>

#include "common/records/records.h"
#include "objects/lists/data_lists.h"

namespace tav {

class CBankMergeList : public CMergeList<tavdata::CBankStruct> {
 public:
  ~CBankMergeList() override = default;
  std::string GetTableName() override { return "Bank"; }
};

class CCountryMergeList : public CMergeList<tavdata::CCountryStruct> {
 public:
  ~CCountryMergeList() override = default;
  std::string GetTableName() override { return "Country"; }
};

class CCurrencyMergeList : public CMergeList<tavdata::CCurrencyStruct> {
 public:
  ~CCurrencyMergeList() override = default;
  std::string GetTableName() override { return "Currency"; }
};

class CIssueMergeList : public CMergeList<tavdata::CIssueStruct> {
 public:
  ~CIssueMergeList() override = default;
  std::string GetTableName() override { return "Issue"; }
};

class CPartMergeList : public CMergeList<tavdata::CParticipantStruct> {
 public:
  ~CPartMergeList() override = default;
  std::string GetTableName() override { return "Part"; }
};

class CSecurityIssueMergeList : public CMergeList<tavdata::CSecurityIssueStruct> {
 public:
  ~CSecurityIssueMergeList() override = default;
  std::string GetTableName() override { return "SecurityIssue"; }
};

class CDepoMergeList : public CMergeList<tavdata::CDepoStruct> {
 public:
  ~CDepoMergeList() override = default;
  std::string GetTableName() override { return "Depo"; }
};

class CTradeMergeList : public CMergeList<tavdata::CTradeStruct> {
 public:
  ~CTradeMergeList() override = default;
  std::string GetTableName() override { return "Trade"; }
};

}  // namespace tav
