// Handbook records on the real server: keys drawn in the database (the
// first key of an empty table, keys after stored rows) or assigned by it
// (banks and depositories), every handbook row written, read back by its
// key or code, renamed and deleted, and codes with quotes compared as data.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "objects/base/object_test_support.h"
#include "objects/handbooks/handbook_records.h"

namespace tav {
namespace {

// The fixture adds nothing to its base; the tests seed and query tables directly through Sql while
// the record objects work on the same database, so what one side writes the other checks. Expected
// keys such as 1 for the first draw need each test to begin with empty tables and key sources that
// have not been used.
class HandbookRecordsDbTest : public test::ObjectDbTest {};

TEST_F(HandbookRecordsDbTest, NewKeysStartAtOneAndFollowTheStoredRows) {
  CSchema schema;
  schema.AssignNewKey();
  EXPECT_EQ(schema.GetId(), 1) << "an empty table";
  Sql("INSERT INTO country (id, code, name, modify_time, active) VALUES (41, 'RUS', 'Russia', now(), 1);");
  CCountry country;
  // Row 41 was stored with an explicit key, not through a draw, so the draw has to take the stored
  // rows into account to arrive at 42.
  country.AssignNewKey();
  EXPECT_EQ(country.GetId(), 42);
  CCountry next;
  // Nothing was inserted under 42, so the highest stored key plus one would be 42 again. Getting
  // 43 shows that a draw counts even before its row exists.
  next.AssignNewKey();
  EXPECT_EQ(next.GetId(), 43) << "each draw is a new key";
  std::strcpy(next.GetRecord()->code, "KAZ");
  std::strcpy(next.GetRecord()->name, "Kazakhstan");
  // SYSTEMTIME puts the day of the week before the day of the month: 4, 17 is Thursday the 17th.
  next.GetRecord()->modify_time = SYSTEMTIME{2026, 12, 4, 17, 10, 0, 0, 0};
  next.GetRecord()->active = 1;
  next.Insert();
  // Key 42 was drawn but never inserted, so it stays a gap; keys are unique, not consecutive.
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || code, ',' ORDER BY id) FROM country;"), "41:RUS,43:KAZ");
}

TEST_F(HandbookRecordsDbTest, KeyIsDrawnEvenWithoutARecord) {
  CCurrency currency;
  // With no record there is nowhere to put the key. The call still draws 1 before it throws, which
  // is why the next object gets 2.
  currency.SetData(nullptr);
  EXPECT_THROW(currency.AssignNewKey(), CTavException);
  CCurrency after;
  after.AssignNewKey();
  EXPECT_EQ(after.GetId(), 2) << "the first draw was spent";
}

TEST_F(HandbookRecordsDbTest, SecurityIssuesAreFoundByBothCodesAsData) {
  // Inside an SQL literal a doubled quote stands for one, so the stored code is O'X.
  Sql("INSERT INTO securityissue (id, icode, dcode, issue, descr) VALUES "
      "(7, 'GAZP', 'A', 'RU0007661625', 'shares'), (8, 'O''X', 'B', 'X1', 'quoted');");
  CSecurityIssue sec;
  ASSERT_TRUE(sec.LoadByCodes("GAZP", "A"));
  EXPECT_EQ(sec.GetRecord()->id, 7);
  EXPECT_STREQ(sec.GetRecord()->issue, "RU0007661625");
  EXPECT_FALSE(sec.LoadByCodes("GAZP", "B")) << "both codes must match";
  ASSERT_TRUE(sec.LoadByCodes("O'X", "B"));
  EXPECT_EQ(sec.GetRecord()->id, 8);
  // Spliced into a statement, these quotes would add a condition that is true for any row.
  // Compared as one value, the text equals no stored code.
  EXPECT_FALSE(sec.LoadByCodes("x' OR '1'='1", "B"));
  // The last lookup failed, yet the object still holds a record of full size, so only the returned
  // bool tells whether a row was found.
  EXPECT_EQ(sec.GetSize(), 60u);
}

using tavdata::SetText;

// A fixed modification time (the tables require one).
constexpr SYSTEMTIME kTime{2026, 12, 4, 17, 10, 20, 30, 0};

// Writes row through its object, reads it back into a fresh object with
// read, renames it through an update (the text field at name_offset of
// name_width bytes) and deletes it; read then finds nothing.
template <class T>
void WriteReadRenameDelete(T& row, size_t name_offset, size_t name_width, const std::function<bool(T&)>& read) {
  const std::string what = row.GetTableName();
  row.Insert();
  T stored;
  // ASSERT leaves this helper only, not the test that called it; the caller then goes on with the
  // next handbook, and the row stays in its table.
  ASSERT_TRUE(read(stored)) << what;
  EXPECT_EQ(stored.GetId(), row.GetId()) << what;
  EXPECT_EQ(TextAt(stored.GetRecord(), name_offset, name_width), TextAt(row.GetRecord(), name_offset, name_width))
      << what;
  EXPECT_EQ(stored.GetSize(), sizeof(*row.GetRecord())) << what;
  // The whole field is cleared before the seven bytes go in. Without that, "Second client" would
  // become "renamedclient". The field needs at least eight bytes, so that a zero follows the new
  // text.
  std::memset(reinterpret_cast<char*>(row.GetRecord()) + name_offset, 0, name_width);
  std::memcpy(reinterpret_cast<char*>(row.GetRecord()) + name_offset, "renamed", 7);
  row.Update();
  T renamed;
  ASSERT_TRUE(read(renamed)) << what;
  EXPECT_EQ(TextAt(renamed.GetRecord(), name_offset, name_width), "renamed") << what;
  row.Delete();
  T gone;
  EXPECT_FALSE(read(gone)) << what << " after the delete";
  EXPECT_EQ(gone.GetSize(), sizeof(*row.GetRecord())) << what << ": a fresh record all the same";
}

// Expands to two arguments, the byte offset and the width of a field, which fill name_offset and
// name_width of the helper in one go.
#define TAV_NAME_OF(X, field) offsetof(X, field), sizeof(X::field)

TEST_F(HandbookRecordsDbTest, EveryHandbookRowIsWrittenReadByItsKeyAndDeleted) {
  // The rows the accounts and schemas refer to.
  Sql("INSERT INTO client (id, code, name, modify_time, active) VALUES (1, 'C1', 'client', now(), 1);"
      "INSERT INTO bank (code, name, modify_time, active) VALUES ('B1', 'bank', now(), 1);"
      "INSERT INTO depo (code, name, modify_time, active) VALUES ('D', 'depo', now(), 1);"
      "INSERT INTO bankacc (id, client_id, bank, name) VALUES (1, 1, 1, 'seed');"
      "INSERT INTO depoacc (id, client_id, depo, name) VALUES (1, 1, 1, 'seed');");
  using namespace tavdata;
  {
    CParticipant part;
    part.AssignNewKey();
    SetText(part.GetRecord()->code, "MC0042");
    SetText(part.GetRecord()->name, "Broker");
    part.GetRecord()->modify_time = kTime;
    // The type is named explicitly because a lambda cannot be matched against the std::function
    // parameter to deduce T.
    WriteReadRenameDelete<CParticipant>(part, TAV_NAME_OF(CParticipantStruct, name),
                                        [](CParticipant& o) { return o.LoadByCode("MC0042"); });
    // The participant is deleted by now, so this lookup meets an empty table and must report the
    // miss through its result, not by an exception.
    CParticipant none;
    EXPECT_FALSE(none.LoadByCode("MC0043"));
  }
  {
    CIssue issue;
    issue.AssignNewKey();
    SetText(issue.GetRecord()->zul_id, "ISS7");
    SetText(issue.GetRecord()->name, "Bond");
    issue.GetRecord()->modify_time = kTime;
    WriteReadRenameDelete<CIssue>(issue, TAV_NAME_OF(CIssueStruct, name),
                                  [](CIssue& o) { return o.LoadByZulId("ISS7"); });
  }
  {
    CCountry country;
    country.AssignNewKey();
    SetText(country.GetRecord()->code, "KAZ");
    SetText(country.GetRecord()->name, "Kazakhstan");
    country.GetRecord()->modify_time = kTime;
    WriteReadRenameDelete<CCountry>(country, TAV_NAME_OF(CCountryStruct, name),
                                    [](CCountry& o) { return o.LoadByCode("KAZ"); });
  }
  {
    CCurrency currency;
    currency.AssignNewKey();
    SetText(currency.GetRecord()->code, "KZT");
    SetText(currency.GetRecord()->name, "Tenge");
    currency.GetRecord()->modify_time = kTime;
    WriteReadRenameDelete<CCurrency>(currency, TAV_NAME_OF(CCurrencyStruct, name),
                                     [](CCurrency& o) { return o.LoadByCode("KZT"); });
  }
  {
    CBank bank;
    bank.AssignNewKey();
    SetText(bank.GetRecord()->code, "B2");
    SetText(bank.GetRecord()->name, "Second bank");
    bank.ClearSystem();
    bank.StampModifyTime();
    // The reader captures the bank by reference and asks for its id at each call. It therefore
    // sees the key that Insert stored in the record, not the 0 left by AssignNewKey, and the read
    // after the delete still asks for the same key.
    WriteReadRenameDelete<CBank>(bank, TAV_NAME_OF(CBankStruct, name),
                                 [&](CBank& o) { return o.LoadById(bank.GetId()); });
  }
  {
    CDepo depo;
    depo.AssignNewKey();
    SetText(depo.GetRecord()->code, "E");
    SetText(depo.GetRecord()->name, "Second depo");
    depo.ClearSystem();
    depo.StampModifyTime();
    WriteReadRenameDelete<CDepo>(depo, TAV_NAME_OF(CDepoStruct, name),
                                 [&](CDepo& o) { return o.LoadById(depo.GetId()); });
  }
  {
    CClient client;
    client.AssignNewKey();
    // The seeded client holds key 1, so the draw gives 2 and the reader below can use the literal.
    EXPECT_EQ(client.GetId(), 2);
    SetText(client.GetRecord()->name, "Second client");
    client.StampModifyTime();
    WriteReadRenameDelete<CClient>(client, TAV_NAME_OF(CClientStruct, name), [](CClient& o) { return o.LoadById(2); });
  }
  {
    CClientAgr agr;
    agr.AssignNewKey();
    agr.GetRecord()->client_id = 1;
    SetText(agr.GetRecord()->client_agr, "agreement 1");
    // This record is renamed through its agreement text instead of a name field.
    WriteReadRenameDelete<CClientAgr>(agr, TAV_NAME_OF(CClientAgrStruct, client_agr),
                                      [&](CClientAgr& o) { return o.LoadById(agr.GetId()); });
  }
  {
    CBankAccount acc;
    acc.AssignNewKey();
    EXPECT_EQ(acc.GetId(), 2);
    acc.GetRecord()->client_id = 1;
    acc.GetRecord()->bank = 1;
    // The account is named after its own key, here "2", so the key has to be assigned first.
    acc.SetName(std::to_string(acc.GetId()));
    SetText(acc.GetRecord()->bank_acc, "40702810900000001234");
    WriteReadRenameDelete<CBankAccount>(acc, TAV_NAME_OF(CBankAccountStruct, name),
                                        [](CBankAccount& o) { return o.LoadById(2); });
  }
  {
    CDepoAccount acc;
    acc.AssignNewKey();
    acc.GetRecord()->client_id = 1;
    acc.GetRecord()->depo = 1;
    acc.SetName(std::to_string(acc.GetId()));
    WriteReadRenameDelete<CDepoAccount>(acc, TAV_NAME_OF(CDepoAccountStruct, name),
                                        [&](CDepoAccount& o) { return o.LoadById(acc.GetId()); });
  }
  {
    CSchema schema;
    schema.AssignNewKey();
    SetText(schema.GetRecord()->name, "schema 1");
    schema.GetRecord()->client_id = 1;
    schema.GetRecord()->bank_id = 1;
    schema.GetRecord()->depo_id = 1;
    schema.StampModifyTime();
    WriteReadRenameDelete<CSchema>(schema, TAV_NAME_OF(CSchemaStruct, name),
                                   [&](CSchema& o) { return o.LoadById(schema.GetId()); });
  }
  {
    CStation station;
    station.AssignNewKey();
    SetText(station.GetRecord()->code, "ST01");
    SetText(station.GetRecord()->name, "Station");
    WriteReadRenameDelete<CStation>(station, TAV_NAME_OF(CStationStruct, name),
                                    [&](CStation& o) { return o.LoadById(station.GetId()); });
  }
  // Counts cannot be negative, so the sum is zero only if all three tables are empty. None of them
  // was seeded.
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM part) + (SELECT count(*) FROM station) + (SELECT count(*) FROM schema);"),
            "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM bankacc;"), "1") << "the seed stays";
}

TEST_F(HandbookRecordsDbTest, UsersAreWrittenWhole) {
  CUser user;
  user.AssignNewKey();
  // The copy is taken after the key was drawn and carries it along; SetUserStruct replaces the
  // whole record, so a blank struct would lose the id.
  tavdata::CUserStruct record = *user.GetUserStruct();
  SetText(record.name, "operator1");
  SetText(record.fio, "Ivanov");
  // 0x124 is 256 + 32 + 4 = 292, the number the query below reads back.
  record.perms = 0x124;
  user.SetUserStruct(record);
  user.StampModifyTime();
  user.Insert();
  // user is a reserved word in PostgreSQL and must be quoted. A boolean joined to text reads
  // "true", while one selected on its own, as further down, arrives as "t". A password time that
  // was never stamped is stored as NULL.
  EXPECT_EQ(Sql("SELECT id || ':' || name || ':' || perms || ':' || (pwd_modify_time IS NULL) FROM \"user\";"),
            "1:operator1:292:true");
  user.StampPwdModifyTime();
  user.Update();
  EXPECT_EQ(Sql("SELECT pwd_modify_time IS NOT NULL FROM \"user\" WHERE name = 'operator1';"), "t");
  user.Delete();
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\";"), "0");
}

TEST_F(HandbookRecordsDbTest, BanksAndDepositoriesTakeTheKeyTheDatabaseAssigns) {
  // A row the centre delivered, stored under the table's own identity.
  Sql("INSERT INTO bank (code, name, modify_time, active, system) VALUES ('CB1', 'centre', now(), 1, 1);");
  CBank bank;
  bank.AssignNewKey();
  // No key is drawn for a bank: the id stays 0 until Insert, which stores the row under the
  // table's identity and writes the assigned key back into the record.
  EXPECT_EQ(bank.GetId(), 0);
  SetText(bank.GetRecord()->code, "OP1");
  SetText(bank.GetRecord()->name, "operator's bank");
  // Set first so that ClearSystem has something to clear; the stored row then shows 0.
  bank.GetRecord()->system = 1;
  bank.ClearSystem();
  bank.StampModifyTime();
  bank.Insert();
  EXPECT_EQ(bank.GetId(), 2);
  EXPECT_EQ(Sql("SELECT id || ':' || system FROM bank WHERE code = 'OP1';"), "2:0");
  EXPECT_STREQ(bank.GetRecord()->code, "OP1") << "the rest of the record as it was";
  // The next delivered row takes the next key: one source, no collision.
  Sql("INSERT INTO bank (code, name, modify_time, active, system) VALUES ('CB2', 'centre', now(), 1, 1);");
  // Had the object chosen 2 by itself, the identity would not have moved on, and the next
  // delivered row would have been given 2 as well.
  EXPECT_EQ(Sql("SELECT string_agg(id || code, ',' ORDER BY id) FROM bank;"), "1CB1,2OP1,3CB2");
  CBank stored;
  EXPECT_FALSE(stored.LoadById(4));
  ASSERT_TRUE(stored.LoadById(2));
  EXPECT_STREQ(stored.GetRecord()->name, "operator's bank");

  CDepo depo;
  depo.AssignNewKey();
  SetText(depo.GetRecord()->code, "Q");
  depo.StampModifyTime();
  depo.Insert();
  // Depositories are numbered apart from banks, so the first one gets 1 although three banks
  // exist.
  EXPECT_EQ(depo.GetId(), 1);
  Sql("INSERT INTO depo (code, name, modify_time, active) VALUES ('R', 'centre', now(), 1);");
  EXPECT_EQ(Sql("SELECT string_agg(id || code, ',' ORDER BY id) FROM depo;"), "1Q,2R");
}

TEST_F(HandbookRecordsDbTest, CodesAreComparedAsData) {
  Sql("INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'O''X', 'quoted', now(), 1),"
      " (2, 'RUS', 'Russia', now(), 1);");
  CCountry country;
  ASSERT_TRUE(country.LoadByCode("O'X"));
  EXPECT_EQ(country.GetId(), 1);
  // Quotes are data: the texts are bound and match nothing.
  for (const char* text : {"x' OR '1'='1", "RUS' OR code <> '", "RUS\\", "RUS'"})
    EXPECT_FALSE(country.LoadByCode(text)) << text;
  // A statement separator or a comment mark is refused before any SQL runs.
  for (const char* text : {"RUS' --", "'; DELETE FROM country; --", "/* x */"}) {
    // The exception is caught by hand because its code is checked too. ADD_FAILURE does not leave
    // the loop, so the remaining texts are still tried.
    try {
      country.LoadByCode(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CTavException& e) {
      EXPECT_EQ(e.GetCode(), E_FAIL) << text;
    }
  }
  // Both rows are still there, so the DELETE inside the second text was not carried out.
  EXPECT_EQ(Sql("SELECT count(*) FROM country;"), "2");
}

}  // namespace
}  // namespace tav
