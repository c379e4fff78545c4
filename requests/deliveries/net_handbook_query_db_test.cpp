// Handbook deliveries of the centre on the real server: every handbook and
// the trade register merged in one transaction with the update time of its
// parameter row, announced to every operator and confirmed after the
// commit; a failed merge or parameter write leaves both as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/connection/database.h"
#include "net/testing/recording_net.h"
#include "requests/deliveries/net_handbook_query.h"
#include "requests/frame/net_module.h"
#include "requests/testing/document_fixture.h"
#include "tests/support/private_db.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

using tav::test::Put;

// Runs real query objects against the database and records both ways out: net_ keeps the calls
// made for the message, and other_ from the base fixture keeps the packets sent to a connected
// client.
class NetHandbookQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    SetRequestNet(&net_);
    net_source_.dwSource = kSourceNet;
  }
  void TearDown() override {
    // The request net is set globally, so it is taken away before net_ is destroyed with the
    // fixture.
    SetRequestNet(nullptr);
    DocumentRequestDbTest::TearDown();
  }
  // The identifiers show up in the recorded calls as "H1:mail1". The two times differ in every
  // part that matters, so a test can tell which one was stored: time2 is 17 December 2026,
  // 9:30:15.
  std::unique_ptr<SInMsg> Context() {
    auto c = std::make_unique<SInMsg>();
    Put(c->msgId, "H1");
    c->mailMsgId = "mail1";
    c->time1 = SYSTEMTIME{2026, 11, 0, 1, 8, 0, 0, 0};
    c->time2 = SYSTEMTIME{2026, 12, 4, 17, 9, 30, 15, 0};
    const std::string body = "{1:F01 handbook}";
    c->body.assign(body.begin(), body.end());
    return c;
  }
  // Sends the rows through one whole Execute and returns whether the transaction was committed,
  // which says nothing about the message itself; tests look at net_.calls for that. The payload is
  // exactly rows.size() * sizeof(Row) bytes, from which the query works out its row count.
  template <class Query, class Row>
  bool Deliver(std::vector<Row> rows) {
    tav::test::Payload<Row> payload(static_cast<uint32_t>(rows.size() * sizeof(Row)));
    std::memcpy(payload.get()->GetData(), rows.data(), rows.size() * sizeof(Row));
    // Both records are emptied first, so after a call they hold the traces of that delivery alone.
    net_.calls.clear();
    other_.sent.clear();
    Query query(&net_source_, Context(), payload.get());
    query.Execute();
    return query.IsCommitted();
  }
  // Keeps the codes in sending order, duplicates included, so comparing the whole vector also
  // catches a notice sent twice.
  std::vector<uint32_t> NoticeCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& p : other_.sent) codes.push_back(p.header.type);
    return codes;
  }
  // Only looks for the confirmation among the calls. The failure tests compare the complete list
  // instead, which also rules out extra calls.
  bool Confirmed() const {
    return std::find(net_.calls.begin(), net_.calls.end(), "PostConfirm H1:mail1") != net_.calls.end();
  }

  tav::test::CRecordingNet net_;
  CSignalSource net_source_;
};

// The other fields stay zero, so a 1 in active or system, or a fresh modify_time, found later in
// the table was put there by the query's stamping.
tavdata::CBankStruct Bank(const char* code, const char* name) {
  tavdata::CBankStruct b{};
  Put(b.code, code);
  Put(b.name, name);
  return b;
}

TEST_F(NetHandbookQueryDbTest, BanksAreMergedStampedTimedAndAnnounced) {
  // Without the parameter row SaveUpdateDate has to take its insert branch; the second delivery
  // below then takes the update branch.
  Sql("DELETE FROM system WHERE name = 'last_bank_date';");
  ASSERT_TRUE(Deliver<CNetBanksQuery>(std::vector{Bank("B1", "One"), Bank("B2", "Two"), Bank("B3", "Three")}));
  // The underscore in LIKE matches exactly one character, so the pattern covers B1, B2 and B3.
  EXPECT_EQ(Sql("SELECT string_agg(code || ':' || active || ':' || system, ' ' ORDER BY code) FROM bank WHERE code "
                "LIKE 'B_';"),
            "B1:1:1 B2:1:1 B3:1:1");
  EXPECT_EQ(Sql("SELECT count(*) FROM bank WHERE code LIKE 'B_' AND modify_time > now() - interval '1 hour';"), "3");
  EXPECT_EQ(Sql("SELECT length(value) || ':' || coalesce(\"desc\", '') FROM system WHERE name = "
                "'last_bank_date';"),
            "14:")
      << "inserted on a fresh database with an empty description";
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateBankNotify}));
  EXPECT_TRUE(Confirmed());
  EXPECT_TRUE(LogHas("Получено обновление справочника банков."_cp));
  EXPECT_TRUE(LogHas("Обновление справочника банков успешно внесено в базу данных."_cp));

  // Marks the description so that the second delivery can show that an update writes the value
  // without resetting the rest of the row.
  Sql("UPDATE system SET \"desc\" = 'kept' WHERE name = 'last_bank_date';");
  // The delivered row is stamped active = 1 again, so a 0 that survives shows that the merge does
  // not take this flag over for a row already stored.
  Sql("UPDATE bank SET active = 0 WHERE code = 'B1';");
  ASSERT_TRUE(Deliver<CNetBanksQuery>(std::vector{Bank("B1", "Renamed")}));
  EXPECT_EQ(Sql("SELECT name || ':' || active FROM bank WHERE code = 'B1';"), "Renamed:0")
      << "a stored row keeps its own active flag";
  EXPECT_EQ(Sql("SELECT \"desc\" FROM system WHERE name = 'last_bank_date';"), "kept");
}

TEST_F(NetHandbookQueryDbTest, IssuesStoreTheMessagesSecondTimeAndAreLoggedRowByRow) {
  tavdata::CIssueStruct a{}, b{};
  Put(a.zul_id, "I1");
  Put(b.zul_id, "I2");
  ASSERT_TRUE(Deliver<CNetIssuesQuery>(std::vector{a, b}));
  // This is time2 of Context() as 14 digits. The present time or time1 would give another value.
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'issues_updated_till';"), "20261217093015");
  // Two rows with one distinct time show that the clock was read once for the list; two separate
  // readings could differ.
  EXPECT_EQ(Sql("SELECT count(DISTINCT modify_time) FROM issue WHERE zul_id IN ('I1', 'I2');"), "1");
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateIssueNotify}));
  const auto texts = log_capture_.Texts();
  // Calling rfind with position 0 can match only at the start of the text, which makes it a prefix
  // test.
  auto report = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind(std::string("Cправочник ценных бумаг с сервера ТАВ c "_cp), 0) == 0;
  });
  ASSERT_NE(report, texts.end());
  // One log line: the header, then each issue's JSON text, the line feeds
  // between them written as blanks.
  EXPECT_NE(report->find(std::string(" по "_cp) + "17.12.2026 9:30:15. {"), std::string::npos) << *report;
  // The second search starts where the first issue was found, so it also checks that the rows are
  // logged in delivery order.
  const size_t first = report->find("\"I1\"");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(report->find("\"I2\"", first), std::string::npos);
}

// The deliveries run while the array is being initialised, from top to bottom, so all six have
// finished before the loop examines the first table.
TEST_F(NetHandbookQueryDbTest, EveryOtherHandbookGoesToItsTableParameterAndNotice) {
  tavdata::CCountryStruct country{};
  Put(country.code, "ZZ");
  Put(country.name, "Zland");
  tavdata::CCurrencyStruct currency{};
  Put(currency.code, "ZZZ");
  Put(currency.name, "Zed");
  tavdata::CParticipantStruct part{};
  Put(part.code, "PP1");
  tavdata::CSecurityIssueStruct sec{};
  Put(sec.icode, "SI1");
  Put(sec.dcode, "D");
  Put(sec.issue, "RU000A");
  tavdata::CDepoStruct depo{};
  Put(depo.code, "Q");
  tavdata::CTradeStruct trade{};
  trade.tr_num = 4711;
  Put(trade.type, "B");
  Put(trade.status, "OK");
  Put(trade.issue_name, "GAZP");
  struct Case {
    const char* table;
    const char* where;
    const char* param;
    uint32_t notice;
    bool committed;
  } cases[] = {
      {"country", "code = 'ZZ'", "last_country_date", trs::eUpdateCountryNotify,
       Deliver<CNetCountriesQuery>(std::vector{country})},
      {"currency", "code = 'ZZZ'", "last_currency_date", trs::eUpdateCurrencyNotify,
       Deliver<CNetCurrenciesQuery>(std::vector{currency})},
      {"part", "code = 'PP1'", "last_part_date", trs::eUpdatePartNotify,
       Deliver<CNetParticipantsQuery>(std::vector{part})},
      {"securityissue", "icode = 'SI1'", "last_sec_issue_date", trs::eUpdateSecurityIssueNotify,
       Deliver<CNetSecurityIssuesQuery>(std::vector{sec})},
      {"depo", "code = 'Q'", "last_depo_date", trs::eUpdateDepoNotify, Deliver<CNetDeposQuery>(std::vector{depo})},
      {"trade", "tr_num = 4711", "last_trade_date", trs::eUpdateTradesNotify,
       Deliver<CNetTradeListQuery>(std::vector{trade})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_TRUE(c.committed);
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM ") + c.table + " WHERE " + c.where + ";"), "1");
    // Fourteen characters is the length of the stored time; its exact value depends on the clock
    // and is not compared.
    EXPECT_EQ(Sql(std::string("SELECT length(value) FROM system WHERE name = '") + c.param + "';"), "14");
  }
  // Each Deliver call empties the record, so only the trade delivery, the last in the array, is
  // left to see.
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateTradesNotify})) << "the last delivery's notice";
}

// A failure of the merge or of the parameter write (before the commit), or
// of the commit itself.
TEST_F(NetHandbookQueryDbTest, AFailedDeliveryLeavesTableAndTimeAndIsTrashed) {
  Sql("DELETE FROM system WHERE name = 'last_country_date';");
  // A known old time makes the parameter write an update, which the second trigger needs in order
  // to fire, and gives the rollback a value to be compared with.
  Sql("INSERT INTO system (name, value, \"desc\") VALUES ('last_country_date', '20200101000000', '');");
  // Raised without an ERRCODE, so the server reports its general code for raised exceptions. That
  // is not one of the codes treated as passing, and the list therefore ends in the trash.
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  // The triggers fail at three successive points: inside Merge, inside SaveUpdateDate when the
  // country row is already written, and at COMMIT, to which the deferred constraint trigger is
  // postponed. The same checks have to hold after each of them.
  struct Case {
    const char* name;
    const char* table;
    const char* trigger;
  } cases[] = {
      {"merge", "country", "CREATE TRIGGER fault BEFORE INSERT ON country FOR EACH ROW EXECUTE FUNCTION refuse();"},
      {"parameter", "system",
       "CREATE TRIGGER fault BEFORE UPDATE ON system FOR EACH ROW WHEN (NEW.name = 'last_country_date') "
       "EXECUTE FUNCTION refuse();"},
      {"commit", "country",
       "CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON country DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
       "FUNCTION refuse();"},
  };
  tavdata::CCountryStruct country{};
  Put(country.code, "QQ");
  Put(country.name, "Q");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(c.trigger);
    EXPECT_FALSE(Deliver<CNetCountriesQuery>(std::vector{country}));
    EXPECT_EQ(Sql("SELECT count(*) FROM country WHERE code = 'QQ';"), "0");
    EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'last_country_date';"), "20200101000000");
    // The notice belongs to the step after the commit, which none of the cases reaches.
    EXPECT_TRUE(other_.sent.empty());
    // Refused for its content: kept in the trash, then confirmed.
    EXPECT_EQ(net_.calls, std::vector<std::string>{"PostConfirm H1:mail1"});
    EXPECT_TRUE(LogHas("Не удалось внести в базу данных обновление справочника стран."_cp));
    EXPECT_EQ(Sql("SELECT count(*) FROM trash WHERE msg_id = 'H1';"), "1");
    // Every case delivers the same message H1, so the trash is emptied to let the next case count
    // exactly one row again.
    Sql("DELETE FROM trash;");
    Sql(std::string("DROP TRIGGER fault ON ") + c.table + ";");
  }
}

// A merge that meets a cause that passes (a row another session holds past
// the lock time-out, a statement time-out, no space, a read-only moment, a
// serialization failure) is neither confirmed nor trashed: the list is
// given back in its place, to be merged once the cause has passed, and the
// log says so. Once the cause is gone the same list is merged and
// confirmed.
class NetHandbookLockDbTest : public NetHandbookQueryDbTest {
 protected:
  // The lock time-out of the connections the fixture opens.
  void SetUp() override {
    // Must come before the base SetUp, since connections already open would not pick up the
    // setting.
    tav::db::CDatabase::SetLockTimeout(1);
    NetHandbookQueryDbTest::SetUp();
  }
  void TearDown() override {
    NetHandbookQueryDbTest::TearDown();
    // The setting is static and would otherwise carry over into the tests that follow in this
    // process.
    tav::db::CDatabase::SetLockTimeout(0);
  }
};

TEST_F(NetHandbookLockDbTest, AMergeThatMeetsACauseThatPassesIsGivenBackUnconfirmed) {
  // The row exists beforehand, so the merge has to update it. That makes it wait for the lock held
  // below and later fires the BEFORE UPDATE trigger.
  Sql("INSERT INTO country (code, name, modify_time, active) VALUES ('C05', 'Old', now(), 1);");
  tavdata::CCountryStruct country{};
  Put(country.code, "C05");
  Put(country.name, "New");
  const std::string givenBack = std::string(
      "Обработка сообщения H1 отложена: причина отказа устранима, сообщение будет обработано повторно"_cp);
  {
    SCOPED_TRACE("55P03");
    // A second session keeps the row locked in an open transaction. It lives only as long as this
    // block, so the deliveries further down no longer meet the lock.
    tavtest::HeldSession other(name_);
    ASSERT_TRUE(other.Run("BEGIN; SELECT code FROM country WHERE code = 'C05' FOR UPDATE;"));
    EXPECT_FALSE(Deliver<CNetCountriesQuery>(std::vector{country}));
    // The whole list is compared: the message is given back in order and no confirmation goes out
    // beside it.
    EXPECT_EQ(net_.calls, std::vector<std::string>{"PostAgainInOrder H1:mail1"});
    EXPECT_TRUE(LogHas(givenBack));
  }
  // In order: a cancelled statement, a full disk, a read-only transaction, a serialization failure
  // and a deadlock. The trigger raises each code itself, so the real conditions need not be
  // produced.
  for (const char* sqlstate : {"57014", "53100", "25006", "40001", "40P01"}) {
    SCOPED_TRACE(sqlstate);
    Sql(std::string("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
                    "EXCEPTION 'refused' USING ERRCODE = '") +
        sqlstate + "'; END $$;");
    Sql("CREATE TRIGGER fault BEFORE UPDATE ON country FOR EACH ROW EXECUTE FUNCTION refuse();");
    EXPECT_FALSE(Deliver<CNetCountriesQuery>(std::vector{country}));
    EXPECT_EQ(net_.calls, std::vector<std::string>{"PostAgainInOrder H1:mail1"});
    // Frees the trigger name for the next round and, after the last one, clears the way for the
    // delivery that must succeed.
    Sql("DROP TRIGGER fault ON country;");
  }
  EXPECT_EQ(Sql("SELECT name FROM country WHERE code = 'C05';"), "Old");
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  // The same row that was turned away six times now goes through, so nothing left behind by the
  // earlier attempts blocks it.
  EXPECT_TRUE(Deliver<CNetCountriesQuery>(std::vector{country}));
  EXPECT_EQ(net_.calls, std::vector<std::string>{"PostConfirm H1:mail1"});
  EXPECT_EQ(Sql("SELECT name FROM country WHERE code = 'C05';"), "New");
}

}  // namespace
