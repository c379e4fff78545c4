// Requests to the centre on the real server with a stand-in of the network
// module: the five-minute rule of the handbook requests, the trade register
// that is never refused, the request time written only with a queued
// command (also on a fresh database without the parameter's row), the
// issues period, and the rights.
#include <gtest/gtest.h>

#include <cstring>

#include "common/text/cp1251.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "platform/clock.h"
#include "requests/centre/server_query.h"
#include "requests/frame/net_module.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

SYSTEMTIME At(int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 10;
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  return t;
}

bool Zero(const SYSTEMTIME& t) {
  const SYSTEMTIME zero{};
  return std::memcmp(&t, &zero, sizeof(t)) == 0;
}

class ServerQueryDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    SetRequestNet(&net_);
    TAVConnectionSink::SetUserDirectory(&users_);
    users_.Add("hb", TAVConnectionSink::kHandbookEditRight);
    users_.Add("viewer", TAVConnectionSink::kViewRight);
    sink_.SetUserName("hb");
    source_.sink = &sink_;
  }
  void TearDown() override {
    TAVConnectionSink::SetUserDirectory(nullptr);
    SetRequestNet(nullptr);
    tav::test::ObjectDbTest::TearDown();
  }
  template <class Query>
  tav::test::CapturedPackage Ask() {
    Query query(&source_, ++cookie_);
    query.Execute();
    EXPECT_FALSE(sink_.sent.empty());
    return sink_.sent.empty() ? tav::test::CapturedPackage{} : sink_.sent.back();
  }
  std::string Param(const std::string& name) {
    return Sql("SELECT coalesce((SELECT value || '|' || coalesce(\"desc\", '') FROM system WHERE name = '" + name +
               "'), '-');");
  }
  bool LogHas(const std::string& text) {
    for (const std::string& t : instance_log_.Texts())
      if (t == text) return true;
    return false;
  }

  platform::ManualClock clock_{At(12, 0, 0)};
  platform::ScopedClock use_clock_{clock_};
  tav::test::InstanceLogCapture instance_log_;
  tav::test::CRecordingNet net_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_;
  CSignalSource source_;
  uint32_t cookie_ = 0;
};

TEST_F(ServerQueryDbTest, AHandbookMayBeAskedForOnceInFiveMinutes) {
  EXPECT_EQ(Param("last_bank_date"), "-") << "a fresh database has no row";
  tav::test::CapturedPackage reply = Ask<CTavBanksQuery>();
  EXPECT_EQ(reply.header.type, trs::eSentReply);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Param("last_bank_date"), "20260310120000|") << "made by the first request";
  EXPECT_TRUE(Zero(net_.last_period.from)) << "an operator's request has no From";
  EXPECT_EQ(net_.last_period.to.wHour, 12);
  EXPECT_TRUE(LogHas(std::string("Пользователь hb запрашивает обновление справочника банков."_cp)));
  EXPECT_TRUE(LogHas(std::string("Запрос на обновление справочника банков переправлен на сервер."_cp)));

  clock_.Set(At(12, 5, 0));
  reply = Ask<CTavBanksQuery>();
  EXPECT_EQ(reply.header.type, trs::eUpdateReply);
  EXPECT_EQ(reply.header.rc, E_FAIL);
  EXPECT_EQ(reply.bytes,
            std::string("Запрос на сервер ТАВ отклонён. Запросы можно посылать не чаще, чем раз в 5 минут."_cp) + '\0');
  EXPECT_EQ(Param("last_bank_date"), "20260310120000|") << "a refusal writes nothing";
  EXPECT_TRUE(LogHas(std::string("Запрос на обновление справочника банков не удалось переправить на сервер."_cp)));

  clock_.Set(At(12, 5, 1));
  EXPECT_EQ(Ask<CTavBanksQuery>().header.rc, S_OK);
  EXPECT_EQ(Param("last_bank_date"), "20260310120501|");
  EXPECT_EQ(net_.posted.size(), 2u);

  // A command the module does not take after the commit: the request is
  // kept (time and row written, the row waiting for the next start) and
  // the operator told it was sent; the failed post is logged.
  clock_.Set(At(12, 20, 0));
  net_.post_result = E_NET_ERROR;
  reply = Ask<CTavBanksQuery>();
  EXPECT_EQ(reply.header.type, trs::eSentReply);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Param("last_bank_date"), "20260310122000|");
  EXPECT_EQ(Sql("SELECT count(*) || ':' || min(incoming) FROM message WHERE type = 598 AND subtype = 620;"), "3:2")
      << "every request has its row, written before the post";
  EXPECT_TRUE(LogHas(
      std::string(
          "Сообщение для сервера ТАВ сохранено, но не передано модулю Net (запрос class CTavBanksQuery). RC: "_cp) +
      std::to_string(E_NET_ERROR)));
  net_.post_result = S_OK;
  // And without a module nothing is sent and nothing is claimed.
  clock_.Set(At(12, 30, 0));
  SetRequestNet(nullptr);
  EXPECT_EQ(Ask<CTavBanksQuery>().header.rc, E_NET_ERROR);
  EXPECT_EQ(Param("last_bank_date"), "20260310122000|");
}

// The request goes to the module only after its transaction committed: a
// commit that fails sends nothing and keeps neither the time nor the row.
TEST_F(ServerQueryDbTest, NothingIsSentUnlessTheRequestCommitted) {
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  Sql("CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON message DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
      "FUNCTION refuse();");
  const tav::test::CapturedPackage reply = Ask<CTavCurrenciesQuery>();
  EXPECT_NE(reply.header.rc, S_OK);
  EXPECT_TRUE(net_.posted.empty()) << "the commit failed: nothing sent";
  EXPECT_EQ(Param("last_currency_date"), "-");
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
  Sql("DROP TRIGGER fault ON message;");
  EXPECT_EQ(Ask<CTavCurrenciesQuery>().header.rc, S_OK);
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(net_.posted[0]->saved, 1) << "its row is written: the module does not store it again";
  EXPECT_EQ(Sql("SELECT incoming FROM message WHERE msg_id = '" + std::string(net_.posted[0]->msgId) + "';"), "2");
}

TEST_F(ServerQueryDbTest, TheTradeRegisterIsNeverRefusedAndSendsTheOperatorsPeriod) {
  CData<tavdata::CRollQueryStruct> payload;
  ASSERT_EQ(payload.Allocate(kDefaultRecordSize), S_OK);
  auto* period = static_cast<tavdata::CRollQueryStruct*>(payload.GetData());
  period->from = At(9, 0, 0);
  period->to = At(10, 0, 0);
  for (int i = 0; i < 2; ++i) {
    CTavTradesQuery query(&source_, 70 + i, &payload);
    query.Execute();
    EXPECT_EQ(sink_.sent.back().header.rc, S_OK) << i;
  }
  EXPECT_EQ(net_.last_period.from.wHour, 9);
  EXPECT_EQ(net_.last_period.to.wHour, 10);
  EXPECT_EQ(net_.calls, (std::vector<std::string>{"RequestTrades", "PostCommand ", "RequestTrades", "PostCommand "}));

  period->from = At(11, 0, 0);
  EXPECT_THROW(CTavTradesQuery(&source_, 72, &payload), eutil::CArgumentException) << "From after To";
  EXPECT_THROW(CTavTradesQuery(&source_, 73, nullptr), eutil::CArgumentNullException);
}

TEST_F(ServerQueryDbTest, IssuesAreAskedFromTheStoredTillTimeToAnHourAhead) {
  EXPECT_EQ(Ask<CTavIssuesQuery>().header.rc, S_OK);
  EXPECT_TRUE(Zero(net_.last_period.from)) << "no till time stored";
  EXPECT_EQ(net_.last_period.to.wHour, 13);

  clock_.Set(At(12, 10, 0));
  Sql("INSERT INTO system (name, value) VALUES ('issues_updated_till', '20260310083000');");
  EXPECT_EQ(Ask<CTavIssuesQuery>().header.rc, S_OK);
  EXPECT_EQ(net_.last_period.from.wHour, 8);
  EXPECT_EQ(net_.last_period.from.wMinute, 30);
  EXPECT_EQ(net_.last_period.to.wHour, 13);
  EXPECT_EQ(net_.last_period.to.wMinute, 10);

  // A till time in the future does not block the handbook for good.
  clock_.Set(At(12, 20, 0));
  Sql("UPDATE system SET value = '20270101000000' WHERE name = 'issues_updated_till';");
  EXPECT_EQ(Ask<CTavIssuesQuery>().header.rc, S_OK);
  EXPECT_TRUE(Zero(net_.last_period.from));
}

TEST_F(ServerQueryDbTest, HandbookRequestsNeedTheHandbookRightAndTheServersOwnAreOnlyLogged) {
  sink_.SetUserName("viewer");
  const tav::test::CapturedPackage refused = Ask<CTavParticipantsQuery>();
  EXPECT_EQ(refused.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(refused.bytes, std::string(CTavException(E_ACCESSDENIED).what()) + '\0');
  EXPECT_TRUE(net_.calls.empty());

  CTavCountriesQuery own("20260310110000");
  own.Execute();
  EXPECT_EQ(net_.last_period.from.wHour, 11) << "the server's own From";
  EXPECT_EQ(Param("last_country_date"), "20260310120000|");
  EXPECT_TRUE(LogHas(std::string("Пользователь [system] запрашивает обновление справочника стран."_cp)));
  CTavCountriesQuery again("");
  again.Execute();
  EXPECT_TRUE(LogHas(std::string("Запрос на обновление справочника стран не удалось переправить на сервер."_cp)))
      << "the start-up request too keeps the five minutes";
}

// The stations handbook is asked for like the others, but the centre's
// answer is never applied to the table: no update time is recorded for it,
// before the answer or after a second request.
TEST_F(ServerQueryDbTest, TheStationsRequestGoesOutWithoutRecordingAnUpdateTime) {
  for (int i = 0; i < 2; ++i) {
    const tav::test::CapturedPackage reply = Ask<CTavStationsQuery>();
    EXPECT_EQ(reply.header.type, trs::eSentReply);
    EXPECT_EQ(reply.header.rc, S_OK);
    clock_.Set(At(12, 1, 0));
  }
  EXPECT_EQ(net_.posted.size(), 2u) << "never refused by the interval";
  EXPECT_EQ(net_.calls.front(), "RequestStations");
  EXPECT_EQ(Param("last_station_date"), "-");
}

}  // namespace
