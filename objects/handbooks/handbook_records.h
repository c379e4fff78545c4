// The handbook rows as record objects: one CRec class per handbook table
// (banks, bank accounts, clients, client agreements, countries, currencies,
// depositories, depository accounts, issues, participants, settlement
// schemas, security issues), each bound to the main database. Every such
// record carries its integer key [id] in its first four bytes.
//
// AssignNewKey draws the table's next id in the database (NextId) and
// writes it into the held record; the change tests compare the fields a
// delivery from the centre may change; the account checks refuse numbers
// with white space. Operations that need the record throw E_FAIL without
// one. One thread at a time, like every business object.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/base/rec_object.h"

namespace tav {

// A handbook record object over record X in table "Table" of the main
// database. The key drawn by AssignNewKey goes into the id at offset 0.
template <class X>
class CHandbookRec : public CRec<X> {
 public:
  // Draws the next id of the table and stores it in the held record; the
  // id is drawn even when no record is held (E_FAIL is thrown after).
  void AssignNewKey() override {
    const int32_t id = this->NextId();
    this->GetRecord()->id = id;
  }
  // The held record's id (E_FAIL without a record).
  int32_t GetId() { return this->GetRecord()->id; }
};

class CBank : public CHandbookRec<tavdata::CBankStruct> {
 public:
  std::string GetTableName() override { return "Bank"; }
};

class CBankAccount : public CHandbookRec<tavdata::CBankAccountStruct> {
 public:
  std::string GetTableName() override { return "BankAcc"; }
  // True when bank_acc holds no white-space byte; an empty number is valid.
  bool IsAccountValid();
};

class CClient : public CHandbookRec<tavdata::CClientStruct> {
 public:
  std::string GetTableName() override { return "Client"; }
};

class CClientAgr : public CHandbookRec<tavdata::CClientAgrStruct> {
 public:
  std::string GetTableName() override { return "ClientAgr"; }
};

class CCountry : public CHandbookRec<tavdata::CCountryStruct> {
 public:
  std::string GetTableName() override { return "Country"; }
  // True when code or name differ from other's.
  bool Differs(const tavdata::CCountryStruct& other);
};

class CCurrency : public CHandbookRec<tavdata::CCurrencyStruct> {
 public:
  std::string GetTableName() override { return "Currency"; }
};

class CDepo : public CHandbookRec<tavdata::CDepoStruct> {
 public:
  std::string GetTableName() override { return "Depo"; }
};

class CDepoAccount : public CHandbookRec<tavdata::CDepoAccountStruct> {
 public:
  std::string GetTableName() override { return "DepoAcc"; }
  // True when depo_acc holds no white-space byte; an empty number is valid.
  bool IsAccountValid();
};

class CIssue : public CHandbookRec<tavdata::CIssueStruct> {
 public:
  std::string GetTableName() override { return "Issue"; }
  // True when type, issue_type, name, isin, reg_number, nominal (a value
  // that is not a number never equals), nom_currency or volume differ.
  bool Differs(const tavdata::CIssueStruct& other);
};

class CParticipant : public CHandbookRec<tavdata::CParticipantStruct> {
 public:
  std::string GetTableName() override { return "Part"; }
  // True when any descriptive field differs; of reg_dat only the date
  // (year, month, day) counts.
  bool Differs(const tavdata::CParticipantStruct& other);
};

class CSchema : public CHandbookRec<tavdata::CSchemaStruct> {
 public:
  std::string GetTableName() override { return "Schema"; }
};

class CSecurityIssue : public CHandbookRec<tavdata::CSecurityIssueStruct> {
 public:
  std::string GetTableName() override { return "SecurityIssue"; }
  // A default record in place of the held one, carrying id.
  void NewDataWithId(int32_t id);
  // Reads the row with these codes (compared as data) into a fresh record;
  // false when there is none.
  bool LoadByCodes(const std::string& icode, const std::string& dcode);
};

}  // namespace tav
