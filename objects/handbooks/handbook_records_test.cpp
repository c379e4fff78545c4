// The change tests and account checks of the handbook records, on records
// held in memory: which fields count as a change and which do not, and
// which account numbers are refused.
#include "objects/handbooks/handbook_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "common/errors/exceptions.h"

namespace tav {
namespace {

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

TEST(HandbookRecords, CountriesDifferByCodeAndNameOnly) {
  CCountry country;
  Put(country.GetRecord()->code, "RUS");
  Put(country.GetRecord()->name, "Russia");
  tavdata::CCountryStruct other = *country.GetRecord();
  other.active = 1;
  other.modify_time.wHour = 5;
  other.id = 77;
  EXPECT_FALSE(country.Differs(other));
  Put(other.name, "Russia ");
  EXPECT_TRUE(country.Differs(other));
  other = *country.GetRecord();
  Put(other.code, "RUB");
  EXPECT_TRUE(country.Differs(other));
}

TEST(HandbookRecords, IssuesDifferByEachListedField) {
  CIssue issue;
  tavdata::CIssueStruct& own = *issue.GetRecord();
  own.type = 1;
  own.issue_type = 2;
  Put(own.name, "Bond");
  Put(own.isin, "RU000A0JX0J2");
  Put(own.reg_number, "4-01-00001-A");
  own.nominal = 1000.0;
  Put(own.nom_currency, "RUB");
  own.volume = 5000;
  const tavdata::CIssueStruct base = own;

  tavdata::CIssueStruct same = base;
  same.active = 0x71;
  same.zul_id[0] = 'Z';
  EXPECT_FALSE(issue.Differs(same));

  const std::function<void(tavdata::CIssueStruct&)> changes[] = {
      [](tavdata::CIssueStruct& r) { r.type = 9; },
      [](tavdata::CIssueStruct& r) { r.issue_type = 9; },
      [](tavdata::CIssueStruct& r) { Put(r.name, "Share"); },
      [](tavdata::CIssueStruct& r) { Put(r.isin, "RU000A0JX0J3"); },
      [](tavdata::CIssueStruct& r) { Put(r.reg_number, "x"); },
      [](tavdata::CIssueStruct& r) { r.nominal = 1000.5; },
      [](tavdata::CIssueStruct& r) { Put(r.nom_currency, "USD"); },
      [](tavdata::CIssueStruct& r) { r.volume = 5001; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    tavdata::CIssueStruct other = base;
    changes[i](other);
    EXPECT_TRUE(issue.Differs(other)) << "change " << i;
  }
  // A nominal that is not a number never equals, not even itself.
  own.nominal = std::nan("");
  tavdata::CIssueStruct nan_too = *issue.GetRecord();
  EXPECT_TRUE(issue.Differs(nan_too));
}

TEST(HandbookRecords, ParticipantsCompareTheDateOfRegistrationOnly) {
  CParticipant part;
  tavdata::CParticipantStruct& own = *part.GetRecord();
  Put(own.code, "MC01");
  Put(own.okpo, "12345678");
  own.reg_dat.wYear = 2020;
  own.reg_dat.wMonth = 3;
  own.reg_dat.wDay = 14;
  own.reg_dat.wDayOfWeek = 6;
  own.reg_dat.wHour = 10;

  tavdata::CParticipantStruct other = own;
  other.reg_dat.wHour = 23;
  other.reg_dat.wMinute = 59;
  other.reg_dat.wDayOfWeek = 0;
  other.active = 0;
  EXPECT_FALSE(part.Differs(other));
  other.reg_dat.wDay = 15;
  EXPECT_TRUE(part.Differs(other));
  other = own;
  Put(other.okpo, "12345679");
  EXPECT_TRUE(part.Differs(other)) << "the last compared field";
  other = own;
  Put(other.fax, "+7 495");
  EXPECT_TRUE(part.Differs(other));
}

TEST(HandbookRecords, AccountNumbersWithWhiteSpaceAreInvalid) {
  struct Case {
    const char* number;
    bool valid;
  } cases[] = {
      {"", true},
      {"40702810900000001234", true},
      {"ABC123xyz", true},
      {"4070 2810", false},
      {"4070\t2810", false},
      {"4070\n", false},
      {"\v1", false},
      {"1\f", false},
      {"12\r", false},
  };
  for (const Case& c : cases) {
    CBankAccount bank;
    Put(bank.GetRecord()->bank_acc, c.number);
    EXPECT_EQ(bank.IsAccountValid(), c.valid) << "bank account [" << c.number << "]";
    CDepoAccount depo;
    Put(depo.GetRecord()->depo_acc, c.number);
    EXPECT_EQ(depo.IsAccountValid(), c.valid) << "depository account [" << c.number << "]";
  }
  // Only the number up to its end counts, and a full-width number is read
  // within its field.
  CBankAccount full;
  std::memset(full.GetRecord()->bank_acc, '7', sizeof full.GetRecord()->bank_acc);
  EXPECT_TRUE(full.IsAccountValid());
}

TEST(HandbookRecords, OperationsWithoutARecordThrowFail) {
  CCountry country;
  country.SetData(nullptr);
  tavdata::CCountryStruct other{};
  try {
    country.Differs(other);
    FAIL() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  CSecurityIssue sec;
  sec.NewDataWithId(42);
  EXPECT_EQ(sec.GetRecord()->id, 42);
  EXPECT_EQ(sec.GetRecord()->icode[0], '\0');
}

TEST(HandbookRecords, EachHandbookNamesItsTable) {
  EXPECT_EQ(CBank().GetTableName(), "Bank");
  EXPECT_EQ(CBankAccount().GetTableName(), "BankAcc");
  EXPECT_EQ(CClient().GetTableName(), "Client");
  EXPECT_EQ(CClientAgr().GetTableName(), "ClientAgr");
  EXPECT_EQ(CCountry().GetTableName(), "Country");
  EXPECT_EQ(CCurrency().GetTableName(), "Currency");
  EXPECT_EQ(CDepo().GetTableName(), "Depo");
  EXPECT_EQ(CDepoAccount().GetTableName(), "DepoAcc");
  EXPECT_EQ(CIssue().GetTableName(), "Issue");
  EXPECT_EQ(CParticipant().GetTableName(), "Part");
  EXPECT_EQ(CSchema().GetTableName(), "Schema");
  EXPECT_EQ(CSecurityIssue().GetTableName(), "SecurityIssue");
  EXPECT_EQ(CParticipant().GetSize(), 1270u);
  EXPECT_EQ(CSecurityIssue().GetSize(), 60u);
}

}  // namespace
}  // namespace tav
