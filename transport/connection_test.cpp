#include "transport/connection.h"

#include <fcntl.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/queue/main_queue.h"
#include "json/record_mapping.h"
#include "transport/json_connection.h"
#include "transport/json_package.h"
#include "transport/message_types.h"
#include "transport/server.h"
#include "transport/testing/raw_client.h"
#include "transport/workstation_stand_in.h"

namespace {

using trs::DataHeader;
using trstest::PackageLine;
using trstest::Workstation;

// Waits are bounded only so that a broken build fails instead of hanging:
// on a loaded two-core machine the stand-in's interpreter alone can take
// longer than twenty seconds to start.
constexpr auto kPatience = std::chrono::seconds(120);

struct Got {
  uint32_t cookie;
  uint32_t type;
  std::string bytes;
  ResultCode rc = 0;
};

// A sink that records what its connection tells it.
class CaptureSink : public trs::ConnectionSink {
 public:
  void Attach(trs::Connection* c) override { connection = c; }
  void Detach(trs::Connection*) override {
    std::lock_guard lock(m_);
    ++detaches;
  }
  void OnPackage(const DataHeader* h, IData* p) override {
    Got g{h->cookie, h->type, {}, h->rc};
    if (p) {
      g.bytes.assign(static_cast<const char*>(p->GetData()), p->GetSize());
      p->Release();
    }
    std::lock_guard lock(m_);
    packages.push_back(g);
    cv_.notify_all();
  }
  void OnClose(ResultCode code) override {
    std::lock_guard lock(m_);
    closes.push_back(code);
    cv_.notify_all();
  }
  bool AdmitPackage(const DataHeader&, uint32_t) override { return admit; }
  bool Waiting() const override { return waiting; }
  bool Answered() const override { return answered; }
  bool Proven() const override { return proven; }
  bool WaitPackages(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kPatience, [&] { return packages.size() >= n; });
  }
  bool WaitClosed() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kPatience, [&] { return !closes.empty(); });
  }
  std::vector<Got> Packages() {
    std::lock_guard lock(m_);
    return packages;
  }
  std::vector<ResultCode> Closes() {
    std::lock_guard lock(m_);
    return closes;
  }
  int Detaches() {
    std::lock_guard lock(m_);
    return detaches;
  }

  trs::Connection* connection = nullptr;
  bool admit = true;  // what the size rule answers for every package
  // What the session says of itself when strangers make room.
  std::atomic<bool> waiting{false}, answered{false}, proven{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Got> packages;
  std::vector<ResultCode> closes;
  int detaches = 0;
};

class CaptureBuilder : public trs::BinaryConnectionBuilder {
 public:
  trs::Connection* CreateConnection(trs::ConnectionOwner* owner, platform::SocketHandle s,
                                    trs::ConnectionSink* sink) override {
    int on = 0;
    socklen_t length = sizeof on;
    const bool read = ::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0;
    {
      std::lock_guard lock(m_);
      no_delay.push_back(read && on != 0);
    }
    trs::Connection* c = json ? new trs::JSONServerConnection(owner, s, sink)
                              : BinaryConnectionBuilder::CreateConnection(owner, s, sink);
    if (send_queue_limit) c->SetSendQueueLimit(send_queue_limit);
    std::lock_guard lock(m_);
    cv_.notify_all();
    return c;
  }
  trs::ConnectionSink* CreateSink(trs::ConnectionOwner*) override {
    std::lock_guard lock(m_);
    sinks_.push_back(std::make_unique<CaptureSink>());
    sinks_.back()->admit = admit;
    cv_.notify_all();
    return sinks_.back().get();
  }
  // The n-th sink made (from 0), once its connection exists.
  CaptureSink* Sink(size_t n) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kPatience, [&] { return sinks_.size() > n && sinks_[n]->connection; })) return nullptr;
    return sinks_[n].get();
  }

  size_t SinkCount() {
    std::lock_guard lock(m_);
    return sinks_.size();
  }

  uint64_t send_queue_limit = 0;
  bool json = false;  // JSON connections instead of binary ones
  bool admit = true;  // of the sinks made from then on
  std::vector<bool> no_delay;  // of each accepted socket: TCP_NODELAY set

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<CaptureSink>> sinks_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.Listen(0, &builder), S_OK);
    port = server.BoundPort(0);
    ASSERT_NE(port, 0);
  }
  void TearDown() override { server.Stop(); }

  // Declared first: the sinks outlive the connections.
  CaptureBuilder builder;
  trs::Server server;
  uint16_t port = 0;
};

std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

IData* NewPayload(const std::string& bytes) {
  auto* p = new trs::GeneralData();
  EXPECT_EQ(p->Allocate(uint32_t(bytes.size())), S_OK);
  EXPECT_EQ(p->Write(bytes.data(), uint32_t(bytes.size())), S_OK);
  return p;
}

TEST_F(ConnectionTest, PipelinedRequestsArriveInOrderAndRepliesCarryTheirCookies) {
  Workstation ws(port, {"send", "0x12345678", "0x01000001", "4142", "send", "2", "0x01010007", "send", "3",
                        "0x03000001", "00", "recv", "3", "close"});
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->WaitPackages(3));
  const std::vector<Got> got = sink->Packages();
  EXPECT_EQ(got[0].cookie, 0x12345678u);
  EXPECT_EQ(got[0].type, trs::eLoginQuery);
  EXPECT_EQ(got[0].bytes, "AB");
  EXPECT_EQ(got[1].type, trs::eUpdateAgrQuery);
  EXPECT_EQ(got[1].bytes, "");
  EXPECT_EQ(got[2].bytes, std::string(1, '\0'));

  // Replies in the order made; the large one goes out whole.
  const std::string large = Payload(10000);
  trs::Connection* c = sink->connection;
  EXPECT_EQ(c->SendData(DataHeader(0x12345678u, trs::eLoginReply, 0, 0), NewPayload("ok"), true), S_OK);
  EXPECT_EQ(c->SendData(DataHeader(0, trs::eUpdateAgreementNotify, 0, 0), nullptr, true), S_OK);
  EXPECT_EQ(c->SendData(DataHeader(3, trs::eUpdateReply, 0, E_LOCK), NewPayload(large), true), S_OK);

  EXPECT_EQ(ws.Line(), "connected");
  EXPECT_EQ(ws.Line(), PackageLine(1, 0x12345678u, trs::eLoginReply, 0, "ok"));
  EXPECT_EQ(ws.Line(), PackageLine(2, 0, trs::eUpdateAgreementNotify, 0, ""));
  EXPECT_EQ(ws.Line(), PackageLine(3, 3, trs::eUpdateReply, E_LOCK, large));
  EXPECT_EQ(ws.Wait(), 0);

  // The close is told once; the connection waits for its release.
  ASSERT_TRUE(sink->WaitClosed());
  EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{0});
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_EQ(server.ClosedConnectionCount(), 1u);
  // A closed connection refuses at once.
  EXPECT_EQ(c->SendData(DataHeader(4, trs::eUpdateReply, 0, 0), NewPayload("late"), true), E_Q_ERROR_NOTCONN);
  EXPECT_TRUE(server.ReleaseConnection(c));
  EXPECT_EQ(sink->Detaches(), 1);
  EXPECT_EQ(server.ClosedConnectionCount(), 0u);
}

// Accepted sockets send at once: a reply never waits for the
// workstation's delayed acknowledgement of the one before.
TEST_F(ConnectionTest, AcceptedSocketsSendWithoutDelay) {
  Workstation ws(port, {"close"});
  ASSERT_NE(builder.Sink(0), nullptr);
  EXPECT_EQ(builder.no_delay, std::vector<bool>{true});
  EXPECT_EQ(ws.Wait(), 0);
}

TEST_F(ConnectionTest, BadInputGetsItsAnswerAndTheServerServesOthers) {
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::vector<uint32_t> cookies;  // delivered, in order
    ResultCode close;
    bool server_closes;  // the stand-in sees the server close
  };
  const std::string garbage(128, 'f');
  const Case cases[] = {
      {"short package, then disconnect", {"raw", "0102030405", "close"}, {}, 0, false},
      {"half a package, then disconnect", {"sized", "100", "1", "0x01000001", "0102", "close"}, {}, 0, false},
      {"request and disconnect at once", {"send", "7", "0x01000002", "close"}, {7}, 0, false},
      {"oversized", {"sized", "0x7fffffff", "1", "0x01000001", "drain"}, {}, E_Q_ERROR_MSGSIZE, true},
      {"garbage", {"send", "5", "0x01000002", "raw", garbage, "drain"}, {5}, E_Q_ERROR_MSGSIZE, true},
      // The class is the sink's to judge: the frame is delivered and the
      // connection goes on.
      {"unknown class",
       {"send", "1", "0x07000001", "send", "2", "0x7f000000", "send", "3", "0x01000001", "close"},
       {1, 2, 3},
       0,
       false},
  };
  // A workstation that stays connected through all of them.
  Workstation steady(port, {"wait", "recv", "1", "close"});
  CaptureSink* steady_sink = builder.Sink(0);
  ASSERT_NE(steady_sink, nullptr);
  EXPECT_EQ(steady.Line(), "connected");
  EXPECT_EQ(steady.Line(), "ready");

  size_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation ws(port, c.actions);
    CaptureSink* sink = builder.Sink(n++);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->WaitClosed());
    std::vector<uint32_t> cookies;
    for (const Got& g : sink->Packages()) cookies.push_back(g.cookie);
    EXPECT_EQ(cookies, c.cookies);
    EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{c.close});
    const std::vector<std::string> out = ws.Rest();
    EXPECT_EQ(!out.empty() && out.back() == "closed", c.server_closes);
    EXPECT_TRUE(server.ReleaseConnection(sink->connection));
  }

  EXPECT_EQ(steady_sink->connection->SendData(DataHeader(9, trs::eLoginReply, 0, 0), nullptr, true), S_OK);
  steady.Go();
  EXPECT_EQ(steady.Line(), PackageLine(1, 9, trs::eLoginReply, 0, ""));
  EXPECT_EQ(steady.Wait(), 0);
}

TEST_F(ConnectionTest, StopWritesTheQueuedRepliesBeforeItCloses) {
  Workstation ws(port, {"wait", "drain"});
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(ws.Line(), "connected");
  EXPECT_EQ(ws.Line(), "ready");
  for (uint32_t cookie = 1; cookie <= 3; ++cookie)
    EXPECT_EQ(sink->connection->SendData(DataHeader(cookie, trs::eUpdateReply, 0, 0), nullptr, true), S_OK);
  server.Stop();
  EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{0});
  EXPECT_EQ(sink->Detaches(), 1);
  EXPECT_EQ(server.ConnectionCount(), 0u);
  ws.Go();
  EXPECT_EQ(ws.Rest(), (std::vector<std::string>{PackageLine(1, 1, trs::eUpdateReply, 0, ""),
                                                 PackageLine(2, 2, trs::eUpdateReply, 0, ""),
                                                 PackageLine(3, 3, trs::eUpdateReply, 0, ""), "closed"}));
}

TEST_F(ConnectionTest, APeerThatDoesNotReadNeitherBlocksSendsNorHoldsTheStop) {
  Workstation ws(port, {"hold"});
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(ws.Line(), "connected");
  const std::string mib = Payload(1 << 20);
  // Far more than the socket buffers take: the rest waits in the queue.
  for (uint32_t i = 0; i < 40; ++i)
    ASSERT_EQ(sink->connection->SendData(DataHeader(i, trs::eAgrsReply, 0, 0), NewPayload(mib), true), S_OK);
  server.Stop();
  EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{0});
  EXPECT_EQ(sink->Detaches(), 1);
}

// A reply is written at once by the thread that sends it when nothing waits
// before it; what the socket does not take is written by the connection's
// thread, and the replies sent meanwhile wait behind it. While requests wait
// for the main thread, every reply is the connection thread's to write.
class ConnectionSendTest : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionSendTest, AReplyTheSocketTakesOnlyInPartIsFinishedInItsPlace) {
  const bool backlog = GetParam();
  CMainQueue& queue = CMainQueue::Instance();
  if (backlog) {
    ASSERT_EQ(queue.Post(2, 1, 1, 0, nullptr, ""), S_OK);
  }
  struct Emptied {
    ~Emptied() { CMainQueue::Instance().Clear(); }
  } emptied;
  ASSERT_EQ(queue.Backlog(), backlog);
  trstest::RawClient ws(port, 4096);
  ASSERT_TRUE(ws.ok());
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  // A request delivered: the connection's thread runs.
  ASSERT_TRUE(ws.Write(trstest::RawClient::Request(7, trs::eLoginQuery)));
  ASSERT_TRUE(sink->WaitPackages(1));
  // Beyond the largest send buffer the system gives a socket (4 MiB).
  const std::string large = Payload(16 << 20);
  trs::Connection* c = sink->connection;
  ASSERT_EQ(c->SendData(DataHeader(1, trs::eAgrsReply, 0, 0), NewPayload(large), true), S_OK);
  ASSERT_EQ(c->SendData(DataHeader(2, trs::eUpdateReply, 0, 0), NewPayload("second"), true), S_OK);
  ASSERT_EQ(c->SendData(DataHeader(3, trs::eUpdateReply, 0, E_LOCK), nullptr, true), S_OK);
  ws.SetReceiveTimeout(30);
  trstest::RawPackage got;
  ASSERT_TRUE(ws.Read(got));
  EXPECT_EQ(uint32_t(got.header.cookie), 1u);
  EXPECT_TRUE(got.payload == large);
  ASSERT_TRUE(ws.Read(got));
  EXPECT_EQ(uint32_t(got.header.cookie), 2u);
  EXPECT_EQ(got.payload, "second");
  ASSERT_TRUE(ws.Read(got));
  EXPECT_EQ(uint32_t(got.header.cookie), 3u);
  EXPECT_EQ(ResultCode(got.header.rc), E_LOCK);
}

INSTANTIATE_TEST_SUITE_P(MainQueue, ConnectionSendTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithBacklog" : "Idle"; });

TEST_F(ConnectionTest, NoticesBeyondTheLimitCloseThePeerThatDoesNotRead) {
  builder.send_queue_limit = 4u << 20;
  Workstation ws(port, {"hold"});
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  const std::string mib = Payload(1 << 20);
  ResultCode rc = S_OK;
  for (uint32_t i = 0; i < 200 && rc == S_OK; ++i)
    rc = sink->connection->SendData(DataHeader(0, trs::eCommonNotify, 0, 0), NewPayload(mib), true, true);
  EXPECT_EQ(rc, E_Q_ERROR_NOBUFS);
  ASSERT_TRUE(sink->WaitClosed());
  EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{E_Q_ERROR_NOBUFS});
  EXPECT_TRUE(server.ReleaseConnection(sink->connection));
}

// A reply the operator asked for is never the reason its connection goes:
// one four times the limit is queued whole behind notices and before more,
// and arrives whole and in order.
TEST_F(ConnectionTest, AReplyOverTheLimitArrivesWholeWhileNoticesCome) {
  builder.send_queue_limit = 4u << 20;
  trstest::RawClient ws(port, 4096);
  ASSERT_TRUE(ws.ok());
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(ws.Write(trstest::RawClient::Request(7, trs::eLoginQuery)));
  ASSERT_TRUE(sink->WaitPackages(1));
  trs::Connection* c = sink->connection;
  const std::string large = Payload(16 << 20);
  const std::string notice = Payload(100);
  for (uint32_t i = 0; i < 100; ++i)
    ASSERT_EQ(c->SendData(DataHeader(0, trs::eCommonNotify, 0, 0), NewPayload(notice), true, true), S_OK);
  ASSERT_EQ(c->SendData(DataHeader(7, trs::eAgrsReply, 0, 0), NewPayload(large), true), S_OK);
  for (uint32_t i = 0; i < 100; ++i)
    ASSERT_EQ(c->SendData(DataHeader(0, trs::eCommonNotify, 0, 0), NewPayload(notice), true, true), S_OK);
  ws.SetReceiveTimeout(30);
  trstest::RawPackage got;
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(ws.Read(got)) << i;
    if (i == 100) {
      EXPECT_EQ(uint32_t(got.header.cookie), 7u);
      EXPECT_TRUE(got.payload == large);
    } else {
      EXPECT_EQ(uint32_t(got.header.type), trs::eCommonNotify) << i;
      EXPECT_EQ(got.payload, notice);
    }
  }
  EXPECT_TRUE(sink->Closes().empty());
}

// Connections that have not logged in: beyond the cap the oldest is closed
// to make room, and the others at the login deadline.
TEST_F(ConnectionTest, StrangersAreClosedBeyondTheCapAndAtTheDeadline) {
  server.SetStrangerLimit(2);
  server.SetLoginDeadline(500);
  trstest::RawClient first(port), second(port);
  ASSERT_NE(builder.Sink(1), nullptr);
  trstest::RawClient third(port);
  ASSERT_NE(builder.Sink(2), nullptr);
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(builder.Sink(i)->WaitClosed()) << i;
  EXPECT_EQ(builder.Sink(0)->Closes(), std::vector<ResultCode>{E_Q_ERROR_CONNABORTED}) << "the oldest made room";
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(builder.Sink(i)->Closes(), std::vector<ResultCode>{E_Q_ERROR_TIMEDOUT});
}

// Beyond the cap strangers make room in their order: a refused login that
// only waits for its close, then the idle ones (the oldest first), never a
// login being checked nor a connection from an address whose login proved
// right; when only those are left, a newcomer is closed as it is accepted,
// before it has a sink.
TEST_F(ConnectionTest, StrangersMakeRoomInTheOrderOfWhatTheyCost) {
  server.SetStrangerLimit(3);
  trstest::RawClient checked(port);
  ASSERT_NE(builder.Sink(0), nullptr);
  builder.Sink(0)->waiting = true;
  trstest::RawClient operator_(port);
  ASSERT_NE(builder.Sink(1), nullptr);
  builder.Sink(1)->proven = true;
  trstest::RawClient refused(port);
  ASSERT_NE(builder.Sink(2), nullptr);
  builder.Sink(2)->answered = true;
  // Each newcomer closes one; the n-th sink is the one expected.
  std::vector<std::unique_ptr<trstest::RawClient>> newcomers;
  for (size_t expected : {2u, 3u, 4u}) {
    newcomers.push_back(std::make_unique<trstest::RawClient>(port));
    ASSERT_NE(builder.Sink(newcomers.size() + 2), nullptr);
    ASSERT_TRUE(builder.Sink(expected)->WaitClosed()) << expected;
    EXPECT_EQ(builder.Sink(expected)->Closes(), std::vector<ResultCode>{E_Q_ERROR_CONNABORTED});
  }
  // Left: the check, the operator and the last newcomer, whose login is
  // now being checked too. The next newcomer goes without a sink.
  builder.Sink(5)->waiting = true;
  trstest::RawClient shed(port);
  shed.SetReceiveTimeout(5);
  trstest::RawPackage p;
  EXPECT_FALSE(shed.Read(p)) << "closed at once";
  EXPECT_EQ(builder.SinkCount(), 6u);
  for (size_t kept : {0u, 1u, 5u}) EXPECT_TRUE(builder.Sink(kept)->Closes().empty()) << kept;
}

TEST_F(ConnectionTest, ListeningOnAPortThatIsHeldFails) {
  trs::Server other;
  CaptureBuilder other_builder;
  EXPECT_EQ(other.Listen(port, &other_builder), E_Q_ERROR_ADDRINUSE);
  EXPECT_EQ(other.BoundPort(port), 0);
}

TEST_F(ConnectionTest, AcceptSurvivesRunningOutOfDescriptors) {
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = std::min<rlim_t>(old_limit.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const platform::SocketHandle client = platform::CreateTcpSocket();
  ASSERT_NE(client, platform::kInvalidSocket);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  EXPECT_EQ(errno, EMFILE);
  // The handshake completes in the kernel; the accept fails for lack of a descriptor.
  ASSERT_TRUE(platform::ConnectLoopback(client, port));
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);
  // Descriptors are back: the waiting connection is accepted.
  CaptureSink* sink = builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  platform::CloseSocket(client);
  ASSERT_TRUE(sink->WaitClosed());
}

TEST(MapSocketError, MapsTheListedErrorsAndNothingElse) {
  struct Case {
    int error;
    ResultCode code;
  };
  const Case cases[] = {
      {ECONNRESET, E_Q_ERROR_CONNRESET},
      {EPIPE, E_Q_ERROR_CONNRESET},
      {EAGAIN, E_Q_ERROR_WOULDBLOCK},
      {EADDRINUSE, E_Q_ERROR_ADDRINUSE},
      {EAFNOSUPPORT, E_Q_ERROR_NOSUPPORT},
      {EMFILE, E_Q_ERROR_MFILE},
      {ETIMEDOUT, E_Q_ERROR_TIMEDOUT},
      {0, 0},
      {ENOENT, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(trs::MapSocketError(c.error), c.code) << c.error;
}

// The result code a JSON package carries reads back as the writer wrote it
// (unsigned), and its signed form gives the same code.
TEST_F(ConnectionTest, JsonResultCodesReadWithTheWritersSignedness) {
  CaptureBuilder json_builder;
  json_builder.json = true;
  trs::Server json_server;
  ASSERT_EQ(json_server.Listen(0, &json_builder), S_OK);
  const std::pair<const char*, ResultCode> cases[] = {
      {"2147811380", E_Q_ERROR_JSONFORMAT},
      {"-2147155916", E_Q_ERROR_JSONFORMAT},
      {"0", 0},
      {"4294967296", 0},
      {"\"x\"", 0},
      {"4294967295", 0xFFFFFFFFu},
  };
  trstest::RawClient ws(json_server.BoundPort(0));
  ASSERT_TRUE(ws.ok());
  for (const auto& [rc, code] : cases)
    ASSERT_TRUE(ws.Write(std::string(R"({"packageHeader":{"pkg_id":1},"dataHeader":{"cookie":5,"rc":)") + rc +
                         R"(,"type":"eLogoutQuery"}})" + std::string(1, '\0')));
  CaptureSink* sink = json_builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->WaitPackages(std::size(cases)));
  const std::vector<Got> got = sink->Packages();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i].rc, cases[i].second) << cases[i].first;
    EXPECT_EQ(got[i].type, trs::eLogoutQuery);
  }
  ws.Close();
  ASSERT_TRUE(sink->WaitClosed());
  json_server.Stop();
}

// A JSON session's large list goes out as its rows, whose text the
// connection's thread makes: the text the main thread makes of the same
// rows, in order with the packages sent before and after it.
TEST_F(ConnectionTest, AJsonSessionsLargeListIsTheTextOfItsRowsInOrder) {
  tav::json::InstallRecordJson();
  CaptureBuilder json_builder;
  json_builder.json = true;
  trs::Server json_server;
  ASSERT_EQ(json_server.Listen(0, &json_builder), S_OK);
  trstest::RawClient ws(json_server.BoundPort(0));
  ASSERT_TRUE(ws.ok());
  CaptureSink* sink = json_builder.Sink(0);
  ASSERT_NE(sink, nullptr);
  auto* rows = new CDataVector<tavdata::CCountryStruct>();
  for (int i = 0; i < 1000; ++i) {
    tavdata::CCountryStruct c{};
    c.id = i;
    std::snprintf(c.name, sizeof c.name, "\xD1\xF2\xF0\xE0\xED\xE0 \"%d\"", i);
    ASSERT_EQ(rows->WriteAll(&c), S_OK);
  }
  ASSERT_GE(rows->GetSize(), trs::kSharedPayloadBytes);
  const DataHeader list(7, trs::eClientsReply, 0, 0);
  // What the main thread makes of rows it shares, as the second package.
  trs::JSONPackage expected(2, true);
  expected.SetDataHeader(list);
  expected.WriteData(rows);
  trs::Connection* c = sink->connection;
  EXPECT_EQ(c->SendData(DataHeader(6, trs::eUpdateReply, 0, 0), nullptr, true), S_OK);
  EXPECT_EQ(c->SendData(list, rows, true), S_OK);
  EXPECT_EQ(c->SendData(DataHeader(8, trs::eUpdateReply, 0, 0), nullptr, true), S_OK);
  std::string before, text, after;
  ASSERT_TRUE(ws.ReadText(before));
  ASSERT_TRUE(ws.ReadText(text));
  ASSERT_TRUE(ws.ReadText(after));
  EXPECT_NE(before.find(R"("cookie":6)"), std::string::npos) << before;
  EXPECT_NE(after.find(R"("cookie":8)"), std::string::npos) << after;
  const std::string made(reinterpret_cast<const char*>(expected.Data()), expected.Size());
  EXPECT_TRUE(text + '\0' == made) << text.size() << " bytes against " << made.size();
  const auto root = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(root->getArray("data")->size(), 1000u);
  EXPECT_EQ(root->getArray("data")->getObject(999)->getValue<std::string>("name"), "Страна \"999\"");
  ws.Close();
  ASSERT_TRUE(sink->WaitClosed());
  json_server.Stop();
}

}  // namespace

// A stranger on a JSON connection holds no more than a login's text, and a
// package its code's size rule refuses is never delivered: either closes
// the connection.
TEST_F(ConnectionTest, JsonStrangersAreHeldToALoginsSizeAndToTheSizeRule) {
  CaptureBuilder json_builder;
  json_builder.json = true;
  trs::Server json_server;
  ASSERT_EQ(json_server.Listen(0, &json_builder), S_OK);
  const std::string logout = std::string(R"({"packageHeader":{"pkg_id":1},"dataHeader":{"cookie":5,"type":"eLogoutQuery"}})") +
                             std::string(1, '\0');
  {
    trstest::RawClient ws(json_server.BoundPort(0));
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.Write(logout));
    ws.Write(std::string(65 * 1024, ' '));
    CaptureSink* sink = json_builder.Sink(0);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->WaitClosed());
    EXPECT_EQ(sink->Packages().size(), 1u) << "the text before the long one is delivered";
    EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{E_Q_ERROR_MSGSIZE});
  }
  json_builder.admit = false;
  {
    trstest::RawClient ws(json_server.BoundPort(0));
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.Write(logout + logout));
    CaptureSink* sink = json_builder.Sink(1);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->WaitClosed());
    EXPECT_TRUE(sink->Packages().empty());
    EXPECT_EQ(sink->Closes(), std::vector<ResultCode>{E_Q_ERROR_MSGSIZE});
  }
  json_server.Stop();
}
