// Operator sessions served by the pool on a loopback port: workstation
// stand-ins as real processes, and this test as the main thread that takes
// the queued requests, answers through the sinks and deletes a sink once
// its disconnect is handled (which frees a connection that closed by
// itself).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/main_queue.h"
#include "common/text/cp1251.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"
#include "transport/testing/raw_client.h"
#include "transport/testing/sink_test_support.h"
#include "transport/workstation_stand_in.h"

using namespace tav::literals;

namespace {

using trstest::PackageLine;
using trstest::Workstation;

class FakeReply : public trs::Reply {
 public:
  FakeReply(uint32_t cookie, uint32_t code) : cookie_(cookie), code_(code) {}
  uint32_t GetReplyCookie() const override { return cookie_; }
  uint32_t GetReplyCode() const override { return code_; }
  void SetReplyResult(ResultCode code) override { rc_ = code; }
  ResultCode GetReplyResult() const override { return rc_; }
  IData* GetReplyPayload() override { return nullptr; }

 private:
  uint32_t cookie_, code_;
  ResultCode rc_ = 0;
};

// A reply with a payload of its own.
class BigReply : public FakeReply {
 public:
  BigReply(uint32_t cookie, uint32_t code, uint32_t size) : FakeReply(cookie, code) {
    (void)payload_.Allocate(size);
  }
  IData* GetReplyPayload() override { return &payload_; }

 private:
  CData<uint8_t> payload_;
};

struct Entry {
  uint32_t type = 0;
  uint32_t cookie = 0;
  TAVConnectionSink* sink = nullptr;
};

class PoolSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVConnectionSink::SetUserDirectory(&users_);
    users_.Add("op", TAVConnectionSink::kViewRight | TAVConnectionSink::kEditRight);
    users_.Add("admin", TAVConnectionSink::kAdminRight);
    ASSERT_EQ(pool_.Listen(0), S_OK);
    port_ = pool_.BoundPort(0);
  }
  void TearDown() override {
    pool_.Stop();
    HandleWhatIsQueued();
    EXPECT_EQ(pool_.SinkCount(), 0u);
    TAVConnectionSink::SetUserDirectory(nullptr);
  }
  // After a stop: the disconnects of the sessions it closed.
  void HandleWhatIsQueued() {
    for (;;) {
      std::ostringstream rest;
      CMainQueue::Instance().Dump(rest, "");
      if (rest.str().empty()) break;
      Handle(Next());
    }
  }

  // The next queued entry, as the main thread takes it.
  Entry Next() {
    Entry e;
    CMainQueueSource source;
    IData* payload = nullptr;
    std::string text;
    // Bounded only so that a hang fails: the stand-in's interpreter can take
    // longer than twenty seconds to start on a loaded two-core machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      if (CMainQueue::Instance().Pop(e.type, source, e.cookie, payload, text) == S_OK) {
        if (payload) payload->Release();
        e.sink = static_cast<TAVConnectionSink*>(source.sink);
        return e;
      }
    }
    ADD_FAILURE() << "nothing queued";
    return e;
  }
  // What the application would do: a login names the session's user (the
  // user name rides in the cookie's parity here), other requests are
  // answered, a disconnect deletes the sink.
  void Handle(const Entry& e) {
    if (e.sink == nullptr) return;
    if (e.type == trs::eSysDisconnectQuery) {
      disconnects_.push_back(e.cookie);
      delete e.sink;
      return;
    }
    if (e.type == trs::eLoginQuery) e.sink->SetUserName(e.cookie % 2 ? "admin" : "op");
    e.sink->ReplyOk(new FakeReply(e.cookie, e.type == trs::eLoginQuery ? trs::eLoginReply : trs::eUpdateReply));
  }
  // Handles entries up to and including the n-th disconnect.
  std::vector<Entry> ServeUntilDisconnects(size_t n) {
    std::vector<Entry> handled;
    while (disconnects_.size() < n) {
      const Entry e = Next();
      if (e.sink == nullptr) break;
      handled.push_back(e);
      Handle(e);
    }
    return handled;
  }

  tav::test::InstanceLogCapture log_;
  tav::test::CFakeUserDirectory users_;
  CConnectionPool pool_;
  uint16_t port_ = 0;
  std::vector<uint32_t> disconnects_;
};

TEST_F(PoolSessionTest, OnlyLoginsBeforeALoginAndAdministratorRequestsOnlyFromAdministrators) {
  const std::string denied = "80070005";
  {
    // An update before the login and an administrator request of an
    // operator are answered with access denied; a notice code is ignored.
    Workstation ws(
        port_, {"send", "1", "0x01010007", "send", "2", "0x01000001", "00",   "recv", "2",    "send", "5", "0x07000001",
                "send", "4", "0x03150001", "send", "3", "0x01010007", "recv", "2",    "close"});
    const std::vector<Entry> handled = ServeUntilDisconnects(1);
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].type, trs::eLoginQuery);
    EXPECT_EQ(handled[1].type, 0x01010007u);
    EXPECT_EQ(handled[1].cookie, 3u);
    EXPECT_EQ(handled[2].type, trs::eSysDisconnectQuery);
    const std::vector<std::string> expected = {
        "connected",
        PackageLine(1, 1, 0x01010007u, E_ACCESSDENIED, ""),
        PackageLine(2, 2, trs::eLoginReply, 0, ""),
        PackageLine(3, 4, 0x03150001u, E_ACCESSDENIED, ""),
        PackageLine(4, 3, trs::eUpdateReply, 0, ""),
    };
    EXPECT_EQ(ws.Rest(), expected);
  }
  {
    Workstation ws(port_,
                   {"send", "7", "0x01000001", "00", "recv", "1", "send", "9", "0x03150001", "recv", "1", "close"});
    const std::vector<Entry> handled = ServeUntilDisconnects(2);
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[1].type, 0x03150001u) << "queued for the administrator";
    EXPECT_EQ(ws.Rest().back(), PackageLine(2, 9, trs::eUpdateReply, 0, ""));
  }
  // Both connections closed by themselves and were freed with their sinks.
  EXPECT_EQ(pool_.ConnectionCount(), 0u);
  EXPECT_EQ(pool_.ClosedConnectionCount(), 0u);
  EXPECT_EQ(pool_.SinkCount(), 0u);

  const std::vector<std::string> texts = log_.Texts();
  for (const std::string& line :
       {std::string("Запрос [16842759] до входа в систему отклонён"_cp), std::string("Login packet received."),
        std::string("От пользователя op получено недопустимое сообщение [117440513]"_cp),
        std::string("Пользователь op не имеет прав администратора"_cp)})
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
}

TEST_F(PoolSessionTest, BadPackagesCloseOrAreIgnoredAndOthersAreStillServed) {
  struct Case {
    const char* what;
    std::vector<std::string> actions;
    std::vector<std::string> output;
    uint32_t disconnect;
  };
  const Case cases[] = {
      {"a code of a foreign class is ignored",
       {"send", "7", "0x08000001", "send", "8", "0x01000001", "00", "recv", "1", "close"},
       {"connected", PackageLine(1, 8, trs::eLoginReply, 0, "")},
       0},
      {"an oversized package",
       {"sized", "0xFFFFFFF0", "1", "0x01000001", "drain"},
       {"connected", "closed"},
       E_Q_ERROR_MSGSIZE},
      {"garbage",
       {"raw", "ffffffffffffffffffffffffffffffffffffffffffffffffffff", "drain"},
       {"connected", "closed"},
       E_Q_ERROR_MSGSIZE},
      {"half a package, then the peer goes", {"raw", "0000000004000000010000", "close"}, {"connected"}, 0},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    Workstation ws(port_, c.actions);
    ServeUntilDisconnects(++n);
    EXPECT_EQ(ws.Rest(), c.output) << c.what;
    EXPECT_EQ(disconnects_.back(), c.disconnect) << c.what;
  }
  Workstation good(port_, {"send", "2", "0x01000001", "00", "recv", "1", "close"});
  ServeUntilDisconnects(++n);
  EXPECT_EQ(good.Rest(), (std::vector<std::string>{"connected", PackageLine(1, 2, trs::eLoginReply, 0, "")}));
  EXPECT_EQ(pool_.ConnectionCount(), 0u);
  EXPECT_EQ(pool_.ClosedConnectionCount(), 0u);
}

TEST_F(PoolSessionTest, ManyBusyWorkstationsGetEveryReplyOnceWhileOneNeverReads) {
  constexpr int kClients = 64;
  constexpr uint32_t kRequests = 1000;
  constexpr uint32_t kNoticeEvery = 32;
  const std::string notice(500, 'n');

  // Connected first and never reading, with a small receive buffer.
  trstest::RawClient holder(port_, 4096);
  ASSERT_TRUE(holder.ok());

  struct Result {
    std::vector<uint32_t> cookies;  // of the replies, in arrival order
    size_t notices = 0;
    bool intact = true;  // every notice carried the broadcast text
    bool logged_in = false;
  };
  std::vector<Result> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Result& r = results[size_t(i)];
      trstest::RawClient ws(port_);
      trstest::RawPackage p;
      if (!ws.Write(trstest::RawClient::Request(2, trs::eLoginQuery, std::string(1, '\0')))) return;
      while (ws.Read(p)) {
        if (p.header.type == trs::eLoginReply && p.header.cookie == 2) {
          r.logged_in = true;
          break;
        }
      }
      if (!r.logged_in) return;
      std::string requests;
      for (uint32_t c = 3; c < 3 + kRequests; ++c) requests += trstest::RawClient::Request(c, 0x01010007u);
      if (!ws.Write(requests)) return;
      while (r.cookies.size() < kRequests && ws.Read(p)) {
        if (p.header.type == trs::eCommonNotify) {
          ++r.notices;
          r.intact = r.intact && p.payload == notice + '\0' && p.header.cookie == 0;
        } else {
          r.cookies.push_back(p.header.cookie);
        }
      }
    });
  }

  // The main thread: replies to each request on its own connection and
  // broadcasts a notice now and then.
  uint32_t replies = 0, broadcasts = 0;
  while (disconnects_.size() < size_t(kClients)) {
    const Entry e = Next();
    if (e.sink == nullptr) break;
    Handle(e);
    if (e.type == 0x01010007u && ++replies % kNoticeEvery == 0) {
      ASSERT_EQ(pool_.BroadcastCommonNotify(nullptr, notice), S_OK);
      ++broadcasts;
    }
  }
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(replies, kClients * kRequests);
  std::vector<uint32_t> expected;
  for (uint32_t c = 3; c < 3 + kRequests; ++c) expected.push_back(c);
  for (int i = 0; i < kClients; ++i) {
    const Result& r = results[size_t(i)];
    EXPECT_TRUE(r.logged_in) << i;
    EXPECT_EQ(r.cookies, expected) << "workstation " << i << ": each reply once, in order";
    EXPECT_TRUE(r.intact) << i;
    EXPECT_GT(r.notices, 0u) << i;
    EXPECT_LE(r.notices, broadcasts) << i;
  }
  // The holder is still connected and listed; the stop does not wait for it forever.
  EXPECT_EQ(pool_.SinkCount(), 1u);
}

// A session that does not read costs its send bound and one reply: past
// the bound its requests already queued wait in the main queue, and once it
// reads they are answered, every one in order.
TEST_F(PoolSessionTest, ASessionThatDoesNotReadHasItsQueuedRequestsWaitUntilItReads) {
  constexpr uint32_t kRequests = 400;
  constexpr uint32_t kReplyBytes = 64 << 10;  // 400 of them: 25 MB, six times the bound
  trstest::RawClient ws(port_, 4096);
  ASSERT_TRUE(ws.Write(trstest::RawClient::Request(2, trs::eLoginQuery, std::string(1, '\0'))));
  Handle(Next());
  trstest::RawPackage p;
  ASSERT_TRUE(ws.Read(p));
  ASSERT_EQ(p.header.type, trs::eLoginReply);
  std::string requests;
  for (uint32_t c = 3; c < 3 + kRequests; ++c) requests += trstest::RawClient::Request(c, 0x01010007u);
  ASSERT_TRUE(ws.Write(requests));

  // The main thread answers until nothing more comes within the queue's wait.
  uint32_t served = 0;
  for (;;) {
    Entry e;
    CMainQueueSource source;
    IData* payload = nullptr;
    std::string text;
    if (CMainQueue::Instance().Pop(e.type, source, e.cookie, payload, text) != S_OK) break;
    if (payload) payload->Release();
    auto* sink = static_cast<TAVConnectionSink*>(source.sink);
    ASSERT_EQ(e.type, 0x01010007u);
    sink->ReplyOk(new BigReply(e.cookie, trs::eUpdateReply, kReplyBytes));
    ++served;
  }
  // The bound (4 MB) and what the sockets' buffers took.
  EXPECT_LT(served, kRequests / 2) << "requests of a peer that does not read were still served";

  std::vector<uint32_t> cookies;
  std::thread reader([&] {
    trstest::RawPackage r;
    while (cookies.size() < kRequests && ws.Read(r)) cookies.push_back(r.header.cookie);
  });
  for (; served < kRequests; ++served) {
    const Entry e = Next();
    ASSERT_EQ(e.type, 0x01010007u);
    e.sink->ReplyOk(new BigReply(e.cookie, trs::eUpdateReply, kReplyBytes));
  }
  reader.join();
  std::vector<uint32_t> expected;
  for (uint32_t c = 3; c < 3 + kRequests; ++c) expected.push_back(c);
  EXPECT_EQ(cookies, expected);
}

TEST_F(PoolSessionTest, JsonWorkstationsAreQueuedAndAnsweredLikeBinaryOnes) {
  CConnectionPool json_pool;
  ASSERT_EQ(json_pool.Listen(0, json_pool.GetJsonBuilder()), S_OK);
  {
    trstest::RawClient ws(json_pool.BoundPort(0));
    std::string text;
    const std::string nul(1, '\0');
    ASSERT_TRUE(ws.Write(R"({"packageHeader":{"pkg_id":1},"dataHeader":{"cookie":6,"type":"eLoginQuery"}})" + nul));
    Entry login = Next();
    EXPECT_EQ(login.type, trs::eLoginQuery);
    EXPECT_EQ(login.cookie, 6u);
    Handle(login);
    ASSERT_TRUE(ws.ReadText(text));
    EXPECT_EQ(text,
              R"({"packageHeader":{"pkg_id":1},"dataHeader":{"cookie":6,"rc":0,"subtype":0,"type":"eLoginReply"}})");

    // Two texts in one write that do not read as packages: each is answered
    // at once, with its own cookie where it has one.
    ASSERT_TRUE(ws.Write("{}" + nul + R"({"packageHeader":{},"dataHeader":{"cookie":9,"type":"eLoginQuery"}})" + nul));
    ASSERT_TRUE(ws.ReadText(text));
    EXPECT_EQ(
        text,
        R"({"packageHeader":{"pkg_id":2},"dataHeader":{"cookie":0,"rc":2147811380,"subtype":0,"type":"eLoginQuery"}})");
    ASSERT_TRUE(ws.ReadText(text));
    EXPECT_EQ(
        text,
        R"({"packageHeader":{"pkg_id":3},"dataHeader":{"cookie":9,"rc":2147811380,"subtype":0,"type":"eLoginQuery"}})");

    // A text written in three pieces, its type a number and its rc signed.
    ASSERT_TRUE(ws.Write(R"({"packageHeader":{"pkg_id":4},)"));
    ASSERT_TRUE(ws.Write(R"("dataHeader":{"cookie":10,"rc":-2147155916,)"));
    ASSERT_TRUE(ws.Write(R"("type":16842759}})" + nul));
    Entry update = Next();
    EXPECT_EQ(update.type, 0x01010007u);
    EXPECT_EQ(update.cookie, 10u);
    Handle(update);
    ASSERT_TRUE(ws.ReadText(text));
    EXPECT_EQ(text,
              R"({"packageHeader":{"pkg_id":4},"dataHeader":{"cookie":10,"rc":0,"subtype":0,"type":"eUpdateReply"}})");
  }
  ServeUntilDisconnects(1);
  EXPECT_EQ(json_pool.ConnectionCount(), 0u);
  EXPECT_EQ(json_pool.ClosedConnectionCount(), 0u);
  json_pool.Stop();
}

}  // namespace
