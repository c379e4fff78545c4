// Whole working rounds of operators on the real server over the handbooks:
// each editable handbook and the user list locked, written, listed and
// released, and its rows deleted; each handbook of the centre locked,
// updated, listed and released. Every reply is checked in both of its
// forms, the other operators' notices in their order, an operator with the
// view right only refused every write, and hostile filters refused with
// nothing changed.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects/handbooks/handbook_records.h"
#include "requests/delete/delete_query.h"
#include "requests/frame/net_module.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/locks/lock_query.h"
#include "requests/reads/read_query.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/testing/document_fixture.h"
#include "requests/testing/operator_round_fixture.h"
#include "requests/update/handbook_update.h"
#include "requests/update/user_update.h"

namespace {

using namespace tav::test;

// Drives handbook requests through scripted rounds: table entries hold the lambdas that choose the
// request classes, and the loop bodies hold the sequence and the checks. The class's templates
// turn a record, an id or a filter into a payload and send it, so an entry needs to name only the
// query and the edit. The database, the locks and the captured notices are shared by the rounds of
// one test, so each round empties the notices of other_ and third_ first and releases its lock
// before the next begins. The user list has its own test, written out step by step.
class HandbookRoundDbTest : public OperatorRoundDbTest {
 public:
  template <class Query>
  SAnswer Plain() {
    // Lock and unlock requests carry no payload, hence the null pointer.
    return Oper<Query>(nullptr);
  }
  template <class Query, class Record>
  SAnswer Insert(CSignalSource& source, const Record& record) {
    // The payload is a local, so it lives until From has returned its answer.
    Payload<Record> payload = Copy(record);
    return From<Query>(source, payload.get());
  }
  // The stored row by id, edited, as the update's payload.
  template <class Query, class Object>
  SAnswer Edit(int32_t id, const std::function<void(typename Query::Record&)>& edit) {
    // The record starts from the stored row, so fields the edit leaves alone go back with their
    // stored values. A failed load is only recorded, because a function returning a value cannot
    // use ASSERT; the request is then still sent.
    Object row;
    EXPECT_TRUE(row.LoadById(id));
    typename Query::Record record = *row.GetRecord();
    edit(record);
    Payload<typename Query::Record> payload = Copy(record);
    return Oper<Query>(payload.get());
  }
  // The row the loader reads, edited, as the update's payload from the source.
  template <class Query, class Object>
  SAnswer EditAs(CSignalSource& source, const std::function<bool(Object&)>& load,
                 const std::function<void(typename Query::Record&)>& edit) {
    // The row is read here directly and not by a request, so a refused sender still submits a
    // well-formed update. It is read afresh on each call, which lets a round send the same edit
    // from several sources in turn.
    Object row;
    EXPECT_TRUE(load(row));
    typename Query::Record record = *row.GetRecord();
    edit(record);
    Payload<typename Query::Record> payload = Copy(record);
    return From<Query>(source, payload.get());
  }
  template <class Query>
  SAnswer List(const std::string& filter) {
    // The filter goes out unaltered, which the hostile filters depend on.
    return OperText<Query>(filter);
  }
  template <class Query>
  SAnswer Remove(int32_t id) {
    return OperId<Query>(id);
  }
};

// Entries are initialised by position, so a member added or moved here must be added or moved in
// every entry of the table below.
struct SHandbookRound {
  const char* what;
  std::string table;
  // Written without a closing semicolon, which the loop appends. It must yield a single number,
  // since the result goes straight to std::stoi.
  std::string id_of;  // the new row's id
  std::function<SAnswer(HandbookRoundDbTest&)> lock;
  std::function<SAnswer(HandbookRoundDbTest&, CSignalSource&)> insert;
  // The lock request refuses the other operators' inserts (schemas have a
  // lock slot of their own that no lock request takes).
  bool lock_guards_insert;
  std::function<SAnswer(HandbookRoundDbTest&, int32_t)> update;
  std::function<SAnswer(HandbookRoundDbTest&, const std::string&)> list;
  // This is a printf format: it takes exactly one %d, and a literal percent sign is doubled. With
  // id 61, "id = %d AND name LIKE 'ren%%'" becomes "id = 61 AND name LIKE 'ren%'".
  std::string filter;  // selects the new row, "%d" its id
  size_t row_size;
  std::function<SAnswer(HandbookRoundDbTest&)> unlock;
  // Compared as a whole list, so the order, an extra notice and a repeated one all matter.
  std::vector<uint32_t> notices;
  std::function<SAnswer(HandbookRoundDbTest&, int32_t)> remove;
};

// Fits only records with a character array called name; the agreement and account entries edit
// another field with their own lambda.
template <class R>
void Rename(R& r) {
  Put(r.name, "renamed");
}

TEST_F(HandbookRoundDbTest, EachEditableHandbookIsLockedWrittenListedReleasedAndCleared) {
  // These rows are what the new records refer to: client 5, bank 50, depository 60, and account 1
  // of each kind. They stay through all rounds, so the counts compared below start from them and
  // not from zero.
  Sql("INSERT INTO client (id, code, name, modify_time, active) VALUES (5, 'C5', 'client five', now(), 1);"
      "INSERT INTO bank (id, code, name, modify_time, active, system) VALUES (50, 'B1', 'bank', now(), 1, 1);"
      "INSERT INTO depo (id, code, name, modify_time, active, system) VALUES (60, 'D', 'depo', now(), 1, 1);"
      "INSERT INTO bankacc (id, client_id, bank, name, bank_acc) VALUES (1, 5, 50, '1', '40702000');"
      "INSERT INTO depoacc (id, client_id, depo, name, depo_acc) VALUES (1, 5, 60, '1', 'HS0000');");
  using T = HandbookRoundDbTest;
  // The braces zero the whole record, so fields not set below are sent as zero or empty. The
  // insert lambdas capture these records by reference, so they must stay in scope until the loop
  // ends.
  tavdata::CBankStruct bank{};
  Put(bank.code, "B2");
  Put(bank.name, "bank two");
  tavdata::CDepoStruct depo{};
  Put(depo.code, "E");
  Put(depo.name, "depo two");
  tavdata::CClientStruct client{};
  client.id = 6;
  Put(client.code, "C6");
  Put(client.name, "client six");
  tavdata::CClientAgrStruct clientagr{};
  clientagr.id = 7;
  clientagr.client_id = 5;
  Put(clientagr.client_agr, "agreement of five");
  tavdata::CBankAccountStruct bankacc{};
  bankacc.id = 812;
  bankacc.client_id = 5;
  bankacc.bank = 50;
  Put(bankacc.bank_acc, "40702810");
  tavdata::CDepoAccountStruct depoacc{};
  depoacc.id = 913;
  depoacc.client_id = 5;
  depoacc.depo = 60;
  Put(depoacc.depo_acc, "HS0001");
  tavdata::CSchemaStruct schema{};
  Put(schema.name, "scheme");
  schema.client_id = 5;
  // These are the ids of the seeded bankacc and depoacc rows, both 1, and not those of the bank
  // (50) or the depository (60).
  schema.bank_id = 1;
  schema.depo_id = 1;

  // Agreements, both kinds of accounts and schemas have no lock request of their own here: their
  // entries take and release the clients' lock. They set lock_guards_insert to false, so the other
  // operator's insert is not tried for them. Each still expects only its own notice on release, so
  // nothing left over from the round before may show up in it.
  const std::vector<SHandbookRound> rounds = {
      {"banks",
       "bank",
       "SELECT id FROM bank WHERE code = 'B2'",
       [](T& t) { return t.Plain<CLockBanksQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertBankQuery>(s, bank); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateBankQuery, tav::CBank>(id, Rename<tavdata::CBankStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadBanksQuery>(f); },
       "id = %d AND name = 'renamed'",
       sizeof(tavdata::CBankStruct),
       [](T& t) { return t.Plain<CUnlockBanksQuery>(); },
       {trs::eUpdateBankNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteBankQuery>(id); }},
      {"depositories",
       "depo",
       "SELECT id FROM depo WHERE code = 'E'",
       [](T& t) { return t.Plain<CLockDeposQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertDepoQuery>(s, depo); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateDepoQuery, tav::CDepo>(id, Rename<tavdata::CDepoStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadDeposQuery>(f); },
       "id = %d AND name LIKE 'ren%%'",
       sizeof(tavdata::CDepoStruct),
       [](T& t) { return t.Plain<CUnlockDeposQuery>(); },
       {trs::eUpdateDepoNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteDepoQuery>(id); }},
      {"clients",
       "client",
       "SELECT id FROM client WHERE code = 'C6'",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertClientQuery>(s, client); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateClientQuery, tav::CClient>(id, Rename<tavdata::CClientStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadClientsQuery>(f); },
       "id IN (%d) AND name = 'renamed'",
       sizeof(tavdata::CClientStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateClientNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteClientQuery>(id); }},
      {"client agreements",
       "clientagr",
       "SELECT id FROM clientagr WHERE id = 7",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertClientAgrQuery>(s, clientagr); },
       false,
       [](T& t, int32_t id) {
         // The edited field is also the one the filter tests, so the list finds the row only if
         // the update was stored.
         return t.Edit<CUpdateClientAgrQuery, tav::CClientAgr>(
             id, [](tavdata::CClientAgrStruct& r) { Put(r.client_agr, "renamed"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadClientAgrQuery>(f); },
       "id = %d AND client_agr = 'renamed'",
       sizeof(tavdata::CClientAgrStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateClientAgrNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteClientAgrQuery>(id); }},
      {"bank accounts",
       "bankacc",
       "SELECT id FROM bankacc WHERE id = 812",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertBankAccQuery>(s, bankacc); },
       false,
       [](T& t, int32_t id) {
         // The account goes in as 40702810 and is changed to 40702999; the filter asks for the
         // second value, which the insert alone would not satisfy.
         return t.Edit<CUpdateBankAccQuery, tav::CBankAccount>(
             id, [](tavdata::CBankAccountStruct& r) { Put(r.bank_acc, "40702999"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadBankAccQuery>(f); },
       "id = %d AND bank_acc = '40702999'",
       sizeof(tavdata::CBankAccountStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateBankAccNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteBankAccQuery>(id); }},
      {"depository accounts",
       "depoacc",
       "SELECT id FROM depoacc WHERE id = 913",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertDepoAccQuery>(s, depoacc); },
       false,
       [](T& t, int32_t id) {
         return t.Edit<CUpdateDepoAccQuery, tav::CDepoAccount>(
             id, [](tavdata::CDepoAccountStruct& r) { Put(r.depo_acc, "HS0002"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadDepoAccQuery>(f); },
       "id = %d AND depo_acc = 'HS0002'",
       sizeof(tavdata::CDepoAccountStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateDepoAccNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteDepoAccQuery>(id); }},
      {"schemas",
       "schema",
       "SELECT id FROM schema WHERE name = 'scheme'",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertSchemaQuery>(s, schema); },
       false,
       [](T& t, int32_t id) { return t.Edit<CUpdateSchemaQuery, tav::CSchema>(id, Rename<tavdata::CSchemaStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadSchemaQuery>(f); },
       "id = %d AND name = 'renamed'",
       sizeof(tavdata::CSchemaStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateSchemaNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteSchemaQuery>(id); }},
  };
  for (const SHandbookRound& r : rounds) {
    SCOPED_TRACE(r.what);
    // Without this, notices from the previous round's release would be counted in this one.
    other_.sent.clear();
    third_.sent.clear();
    const std::string count = "SELECT count(*) FROM " + r.table + ";";
    // Taken before the first refused insert, so the later comparisons cover that attempt too. Both
    // sides are the text psql returns, so they are compared as strings.
    const std::string before = Sql(count);
    // Tried before anyone holds the lock, so the refusal comes from the missing right and not from
    // a lock.
    ExpectDenied(r.insert(*this, viewer_source_));

    // Locked by the requester; the lock clears the flags of its group.
    const SAnswer locked = r.lock(*this);
    EXPECT_EQ(locked.type(), trs::eLockReply);
    EXPECT_EQ(locked.rc(), S_OK);
    if (r.lock_guards_insert) {
      const SAnswer refused = r.insert(*this, other_source_);
      EXPECT_EQ(refused.rc(), kLocked);
      // The refusal has to name the holder of the lock, in single quotes.
      EXPECT_NE(refused.package.bytes.find("'oper'"), std::string::npos);
    }
    // Covers both refused inserts, the viewer's and, where it was tried, the other operator's.
    EXPECT_EQ(Sql(count), before) << "nothing written yet";

    const SAnswer inserted = r.insert(*this, source_);
    EXPECT_EQ(inserted.type(), trs::eUpdateReply);
    // A failed insert ends the whole test here, because the id lookup below would find no row and
    // std::stoi throws on empty text.
    ASSERT_EQ(inserted.rc(), S_OK) << inserted.text();
    EXPECT_TRUE(inserted.package.bytes.empty());
    // The insert's answer carries no bytes, so the new id has to be looked up in the table.
    const int32_t id = std::stoi(Sql(r.id_of + ";"));
    const SAnswer updated = r.update(*this, id);
    EXPECT_EQ(updated.type(), trs::eUpdateReply);
    EXPECT_EQ(updated.rc(), S_OK) << updated.text();

    char filter[128];
    // The id is filled in only now because it is known only after the insert. A filter longer than
    // 127 characters would be cut.
    std::snprintf(filter, sizeof filter, r.filter.c_str(), id);
    const SAnswer listed = r.list(*this, filter);
    EXPECT_EQ(listed.rc(), S_OK);
    // The package is the bare records with nothing around them: one row is exactly one struct, and
    // a second row would double the size.
    EXPECT_EQ(listed.package.bytes.size(), r.row_size);
    EXPECT_EQ(listed.rows(), 1u);
    // The checks above let the test go on after a failure, so the field is read only when there is
    // a row to read it from.
    if (listed.rows() == 1u) {
      EXPECT_EQ(listed.field("id"), std::to_string(id));
    }
    for (const char* hostile : kHostileFilters) EXPECT_EQ(r.list(*this, hostile).rc(), E_FAIL) << hostile;
    // Has to come before the unlock, after which a notice sent too early could not be told from
    // the proper one.
    EXPECT_TRUE(Notices(other_).empty()) << "nothing announced while the lock is held";

    // Released: the others hear of this handbook only; the requester not.
    const SAnswer unlocked = r.unlock(*this);
    EXPECT_EQ(unlocked.type(), trs::eUnlockReply);
    EXPECT_EQ(unlocked.rc(), S_OK);
    // Two writes were made under the lock, the insert and the update, yet the release is expected
    // to announce the handbook once.
    std::vector<std::string> expected;
    for (uint32_t code : r.notices) expected.push_back(N(code, ""));
    EXPECT_EQ(Notices(other_), expected);
    EXPECT_EQ(Notices(third_), expected);
    EXPECT_TRUE(Notices(oper_).empty());

    // Deleted by its id; an id that matches no row fails and deletes nothing.
    const SAnswer removed = r.remove(*this, id);
    EXPECT_EQ(removed.type(), trs::eDeleteReply);
    EXPECT_EQ(removed.rc(), S_OK);
    // The table is back to its seeded rows; had a hostile filter removed one of them, the count
    // would now be lower.
    EXPECT_EQ(Sql(count), before);
    // An id well above the ones this test sets, the highest of which is 913.
    const SAnswer unknown = r.remove(*this, 99999);
    EXPECT_EQ(unknown.type(), trs::eDeleteReply);
    EXPECT_EQ(unknown.rc(), E_FAIL);
    EXPECT_EQ(Sql(count), before);
  }
}

// The handbooks the centre fills: operators only lock, update, list and
// release them; each release tells the others of its handbook.
TEST_F(HandbookRoundDbTest, EachHandbookOfTheCentreIsLockedUpdatedListedAndReleased) {
  // Each row is seeded so that its round's filter does not match it yet: active is 1 where the
  // round looks for 0, and the name is 'old' where it looks for 'renamed'.
  Sql("INSERT INTO part (id, code, name, modify_time, active) VALUES (1, 'P1', 'old', '2020-01-01', 1);"
      "INSERT INTO issue (id, zul_id, name, type, modify_time, active) VALUES (1, 'I1', 'old', 1, '2020-01-01', 6);"
      "INSERT INTO currency (id, code, name, modify_time, active) VALUES (1, 'USD', 'old', '2020-01-01', 1);"
      "INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'US', 'old', '2020-01-01', 1);"
      "INSERT INTO station (id, code, name, active) VALUES (1, 'ST1', 'old', 1);");
  using T = HandbookRoundDbTest;
  struct SRound {
    const char* what;
    std::function<SAnswer(T&)> lock;
    // Takes the source because each round sends the same update three times: from the viewer, the
    // other operator and the requester.
    std::function<SAnswer(T&, CSignalSource&)> update;
    std::function<SAnswer(T&, const std::string&)> list;
    // Used as it stands and not as a format, so a percent sign would not be doubled here.
    std::string filter;  // the updated row only
    size_t row_size;
    std::function<SAnswer(T&)> unlock;
    uint32_t notice;
  };
  const std::vector<SRound> rounds = {
      {"participants", [](T& t) { return t.Plain<CLockPartsQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdatePartQuery, tav::CParticipant>(
             s, [](tav::CParticipant& o) { return o.LoadByCode("P1"); },
             [](tavdata::CParticipantStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadPartsQuery>(f); }, "code = 'P1' AND active = 0",
       sizeof(tavdata::CParticipantStruct), [](T& t) { return t.Plain<CUnlockPartsQuery>(); }, trs::eUpdatePartNotify},
      {"issues", [](T& t) { return t.Plain<CLockIssuesQuery>(); },
       [](T& t, CSignalSource& s) {
         // The record sent holds 1 in active, but the filter expects 7: the stored 6 (binary 110)
         // is to be kept and joined with the 1 (001), giving 111. A plain overwrite would leave 1
         // and the list would come back empty.
         return t.EditAs<CUpdateIssueQuery, tav::CIssue>(
             s, [](tav::CIssue& o) { return o.LoadByZulId("I1"); }, [](tavdata::CIssueStruct& r) { r.active = 1; });
       },
       [](T& t, const std::string& f) { return t.List<CReadIssuesQuery>(f); }, "zul_id = 'I1' AND active = 7",
       sizeof(tavdata::CIssueStruct), [](T& t) { return t.Plain<CUnlockIssuesQuery>(); }, trs::eUpdateIssueNotify},
      {"currencies", [](T& t) { return t.Plain<CLockCurrenciesQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateCurrencyQuery, tav::CCurrency>(
             s, [](tav::CCurrency& o) { return o.LoadByCode("USD"); },
             [](tavdata::CCurrencyStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadCurrenciesQuery>(f); }, "code = 'USD' AND active = 0",
       sizeof(tavdata::CCurrencyStruct), [](T& t) { return t.Plain<CUnlockCurrenciesQuery>(); },
       trs::eUpdateCurrencyNotify},
      {"countries", [](T& t) { return t.Plain<CLockCountriesQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateCountryQuery, tav::CCountry>(
             s, [](tav::CCountry& o) { return o.LoadByCode("US"); }, [](tavdata::CCountryStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadCountriesQuery>(f); }, "code = 'US' AND active = 0",
       sizeof(tavdata::CCountryStruct), [](T& t) { return t.Plain<CUnlockCountriesQuery>(); },
       trs::eUpdateCountryNotify},
      {"stations", [](T& t) { return t.Plain<CLockStationsQuery>(); },
       [](T& t, CSignalSource& s) {
         // The station is found by its id and renamed, where the other rounds change active, so
         // its filter tests the name.
         return t.EditAs<CUpdateStationQuery, tav::CStation>(
             s, [](tav::CStation& o) { return o.LoadById(1); }, Rename<tavdata::CStationStruct>);
       },
       [](T& t, const std::string& f) { return t.List<CReadStationsQuery>(f); }, "code = 'ST1' AND name = 'renamed'",
       sizeof(tavdata::CStationStruct), [](T& t) { return t.Plain<CUnlockStationsQuery>(); },
       trs::eUpdateStationNotify},
  };
  for (const SRound& r : rounds) {
    SCOPED_TRACE(r.what);
    other_.sent.clear();
    third_.sent.clear();
    ExpectDenied(r.update(*this, viewer_source_));
    // Shows that the viewer's update changed nothing, and also that the filter does not match the
    // seeded row, so the single row found later can only come from the requester's update.
    EXPECT_EQ(r.list(*this, r.filter).rows(), 0u);
    EXPECT_EQ(r.lock(*this).rc(), S_OK);
    EXPECT_EQ(r.update(*this, other_source_).rc(), kLocked);
    EXPECT_EQ(r.list(*this, r.filter).rows(), 0u) << "the other's update changed nothing";
    const SAnswer updated = r.update(*this, source_);
    EXPECT_EQ(updated.type(), trs::eUpdateReply);
    EXPECT_EQ(updated.rc(), S_OK) << updated.text();
    const SAnswer listed = r.list(*this, r.filter);
    EXPECT_EQ(listed.rc(), S_OK);
    EXPECT_EQ(listed.package.bytes.size(), r.row_size);
    EXPECT_EQ(listed.rows(), 1u);
    for (const char* hostile : kHostileFilters) EXPECT_EQ(r.list(*this, hostile).rc(), E_FAIL) << hostile;
    // Checked while the lock is still held; the notice is due only at the release below.
    EXPECT_TRUE(Notices(other_).empty());
    EXPECT_EQ(r.unlock(*this).rc(), S_OK);
    const std::vector<std::string> expected = {N(r.notice, "")};
    EXPECT_EQ(Notices(other_), expected);
    EXPECT_EQ(Notices(third_), expected);
    EXPECT_TRUE(Notices(oper_).empty());
  }
}

TEST_F(HandbookRoundDbTest, TheUserListIsLockedWrittenListedAndReleasedByAnAdministratorOnly) {
  // One payload serves the viewer, the other operator and the requester, so their different
  // answers come from who asks and not from what is sent.
  Payload<tavdata::CUserStruct> fresh;
  Put(fresh->name, "newbie");
  Put(fresh->fio, "New N.");
  Put(fresh->password, "Pa55word!");
  fresh->perms = static_cast<int32_t>(TAVConnectionSink::kViewRight);
  ExpectDenied(From<CLockUsersQuery>(viewer_source_, nullptr));
  ExpectDenied(From<CInsertUserQuery>(viewer_source_, fresh.get()));
  // The table name is quoted because user is a reserved word in PostgreSQL and unquoted means the
  // current role.
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE name = 'newbie';"), "0");

  EXPECT_EQ(Plain<CLockUsersQuery>().rc(), S_OK);
  EXPECT_EQ(From<CInsertUserQuery>(other_source_, fresh.get()).rc(), kLocked);
  const SAnswer inserted = Oper<CInsertUserQuery>(fresh.get());
  ASSERT_EQ(inserted.rc(), S_OK) << inserted.text();
  const std::string stored_hash = Sql("SELECT password FROM \"user\" WHERE name = 'newbie';");
  // Both checks are needed: an empty value would also differ from the password, and searching the
  // list for an empty text further down would find it at once.
  EXPECT_NE(stored_hash, "Pa55word!");
  EXPECT_FALSE(stored_hash.empty());

  // An update with an empty password keeps the stored one.
  Payload<tavdata::CUserStruct> edit;
  // Copies the whole flat record, so the name and the rights stay the same and only the two fields
  // below differ.
  std::memcpy(edit.get()->GetData(), fresh.get()->GetData(), sizeof(tavdata::CUserStruct));
  Put(edit->password, "");
  Put(edit->fio, "Renamed N.");
  const SAnswer updated = Oper<CUpdateUserQuery>(edit.get());
  EXPECT_EQ(updated.rc(), S_OK) << updated.text();
  // Reads both columns in one query. The expected text is the new fio, a bar and the hash stored
  // by the insert, so a password hashed anew or blanked fails here.
  EXPECT_EQ(Sql("SELECT fio || '|' || password FROM \"user\" WHERE name = 'newbie';"), "Renamed N.|" + stored_hash);

  const SAnswer listed = OperText<CUsersQuery>("name = 'newbie'");
  EXPECT_EQ(listed.type(), trs::eUsersReply);
  // Stops the test unless exactly one record came back, as the next checks read that row.
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CUserStruct));
  EXPECT_EQ(listed.field("name"), "newbie");
  EXPECT_EQ(listed.package.bytes.find(stored_hash), std::string::npos) << "no password in a list";
  // The view right does not extend to the user list: even reading it is refused.
  EXPECT_EQ(From<CUsersQuery>(viewer_source_, nullptr).rc(), E_ACCESSDENIED);

  EXPECT_EQ(Plain<CUnlockUsersQuery>().rc(), S_OK);
  EXPECT_TRUE(Notices(other_).empty()) << "the user list announces nothing";
  const int32_t id = std::stoi(Sql("SELECT id FROM \"user\" WHERE name = 'newbie';"));
  {
    // Built by hand because OperId sends as the requester, and this delete has to come from the
    // viewer.
    Payload<tavdata::CLongStruct> payload(sizeof id);
    std::memcpy(payload.get()->GetData(), &id, sizeof id);
    ExpectDenied(From<CDeleteUserQuery>(viewer_source_, payload.get()));
  }
  EXPECT_EQ(OperId<CDeleteUserQuery>(id).rc(), S_OK);
  // The earlier count of 0 came before the insert; this one shows that the row it added is gone
  // again.
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE name = 'newbie';"), "0");
}

}  // namespace
