// Operator workstations against the real tavserver over TCP on the real
// database: two workstations log in and are served side by side; the first
// inserts, locks, updates and releases an agreement while the second
// receives the notices in order; bad packages (short, oversized, of a
// foreign class, garbage, half a package) each get their answer or a close,
// and the server keeps serving the others. The REST API of the same server
// with curl. A read-only moment of the database that locks nobody out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "tests/support/curl_call.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

using tavtest::TavServerProcess;
using trstest::RawClient;

// A package read, its header fields unpacked.
struct RawPackage {
  uint32_t cookie = 0;
  uint32_t type = 0;
  ResultCode rc = 0;
  std::string payload;
};

bool Read(RawClient& ws, RawPackage& out) {
  trstest::RawPackage p;
  if (!ws.Read(p)) return false;
  out = RawPackage{p.header.cookie, p.header.type, p.header.rc, p.payload};
  return true;
}

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Oper-pass1";
// Seconds without a reply that only a hung server reaches.
constexpr int kReplyBound = 60;

class OperatorSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("ops");
    tavtest::Psql(db_, tavtest::FullSchemaScript(kOwnCode));
    const std::string hash = tav::security::HashPassword(kPassword);
    TavServerProcess::AddUser(db_, 1, "first", hash, 0x3);
    TavServerProcess::AddUser(db_, 2, "second", hash, 0x3);
    // Views, edits and keeps the handbooks.
    TavServerProcess::AddUser(db_, 3, "keeper", hash, 0x23);
    for (int i = 0; i < LoadUsers(); ++i) TavServerProcess::AddUser(db_, 100 + i, LoadUser(i), hash, 0x3);
    server_ =
        std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), MailSettings(), RestKeys(), Sections());
    ASSERT_TRUE(server_->Start()) << "status " << server_->StartStatus() << "\n" << server_->Output() << server_->Log();
  }

  // The mail settings of the network module; none keeps it off.
  virtual std::string MailSettings() { return ""; }
  // More keys of the REST section and more sections of the settings file.
  virtual std::string RestKeys() { return ""; }
  virtual std::string Sections() { return ""; }
  // How many more users "load0", "load1", ... a test needs.
  virtual int LoadUsers() { return 0; }
  static std::string LoadUser(int i) { return "load" + std::to_string(i); }

  // Sends a request and reads up to its reply; the notices read on the way
  // are kept in `notices`.
  static RawPackage Ask(RawClient& ws, uint32_t cookie, uint32_t type, const std::string& payload,
                        std::vector<RawPackage>* notices = nullptr) {
    EXPECT_TRUE(ws.Write(RawClient::Request(cookie, type, payload)));
    RawPackage p;
    while (Read(ws, p)) {
      if ((p.type >> 24) == trs::scReply && p.cookie == cookie) return p;
      if (notices) notices->push_back(p);
    }
    ADD_FAILURE() << "no reply to " << std::hex << type;
    return {};
  }
  static std::string Text(const std::string& text) { return text + '\0'; }
  // The value of a stored parameter as a workstation reads it.
  static std::string Param(RawClient& ws, uint32_t cookie, const char* name,
                           std::vector<RawPackage>* notices = nullptr) {
    const RawPackage reply = Ask(ws, cookie, trs::eGetParamQuery, Text(name), notices);
    EXPECT_EQ(reply.rc, 0u) << name;
    EXPECT_EQ(reply.type, trs::eGetParamReply) << name;
    if (reply.payload.size() != sizeof(tavdata::CParamStruct)) return "<" + std::to_string(reply.payload.size()) + ">";
    tavdata::CParamStruct param;
    std::memcpy(static_cast<void*>(&param), reply.payload.data(), sizeof param);
    return param.value;
  }
  // Whether the server's dispatch table routes the request: an empty one is
  // answered (with a refusal) before the parameter read that follows it.
  static bool Routes(RawClient& ws, uint32_t type) {
    EXPECT_TRUE(ws.Write(RawClient::Request(90, type)));
    EXPECT_TRUE(ws.Write(RawClient::Request(91, trs::eGetParamQuery, Text("zul_id"))));
    bool answered = false;
    RawPackage p;
    while (Read(ws, p)) {
      // An answer of any form counts: a refusal may carry the request's type.
      if (p.cookie == 90) answered = true;
      if (p.cookie != 91 || (p.type >> 24) != trs::scReply) continue;
      if (!answered) std::printf("this tavserver does not route request %08X: its part is not checked\n", type);
      return answered;
    }
    ADD_FAILURE() << "no reply to the parameter read";
    return false;
  }
  static std::string Record(const tavdata::CAgreementStruct& a) {
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  static tavdata::CAgreementStruct Draft() { return TavServerProcess::DraftAgreement(kOwnCode); }
  void Login(RawClient& ws, const char* user) {
    ASSERT_TRUE(ws.ok());
    ws.SetReceiveTimeout(kReplyBound);
    const RawPackage reply = Ask(ws, 1, trs::eLoginQuery, TavServerProcess::LoginPayload(user, kPassword));
    ASSERT_EQ(reply.rc, 0u) << user << server_->Log();
    ASSERT_EQ(reply.type, trs::eLoginReply);
  }

  std::string db_;
  std::unique_ptr<TavServerProcess> server_;
};

TEST_F(OperatorSessions, TwoWorkstationsAreServedSideBySide) {
  RawClient first(server_->Port());
  RawClient second(server_->Port());
  Login(first, "first");
  Login(second, "second");
  // Requests of both in flight at once, each answered on its own connection.
  ASSERT_TRUE(first.Write(RawClient::Request(40, trs::eGetParamQuery, Text("zul_id"))));
  ASSERT_TRUE(second.Write(RawClient::Request(50, trs::eGetParamQuery, Text("zul_id"))));
  EXPECT_EQ(Param(second, 51, "zul_id"), kOwnCode);
  EXPECT_EQ(Param(first, 41, "zul_id"), kOwnCode);
  // A logout is answered, then the server closes that connection; the
  // second goes on.
  const RawPackage out = Ask(first, 42, trs::eLogoutQuery, "");
  EXPECT_EQ(out.rc, 0u);
  EXPECT_EQ(out.type, trs::eLogoutReply);
  RawPackage after;
  EXPECT_FALSE(Read(first, after));
  EXPECT_EQ(Param(second, 52, "zul_id"), kOwnCode);
}

// A filter the parser refuses keeps its refusal's code; the refusal's text
// and the log line say what is wrong with it, for every list and delete
// that takes an operator's filter.
TEST_F(OperatorSessions, ARefusedFilterSaysWhatIsWrong) {
  RawClient ws(server_->Port());
  Login(ws, "first");
  struct Case {
    uint32_t type;
    std::string filter;
    std::string why;
  };
  const Case cases[] = {
      {trs::eAgrsQuery, "status = BOGUS", "'BOGUS' is not a value for status (a number, or a text in quotes)"},
      {trs::eAgrsQuery, "nosuchcol = 1", "unknown column 'nosuchcol'"},
      {trs::eAgrsQuery, "status =", "the value for status is missing"},
      {trs::eReadBanksQuery, "nosuchcol = 1", "unknown column 'nosuchcol'"},
      {trs::eTrashQuery, "nosuchcol = 1", "unknown column 'nosuchcol'"},
      {trs::eDeleteTrashQuery, "nosuchcol = 1", "unknown column 'nosuchcol'"},
  };
  uint32_t cookie = 10;
  for (const Case& c : cases) {
    const RawPackage reply = Ask(ws, ++cookie, c.type, Text(c.filter));
    const std::string text = "Filter '" + c.filter + "' refused: " + c.why;
    EXPECT_EQ(reply.rc, 0x80004005u) << c.filter;
    EXPECT_EQ(reply.payload.substr(0, reply.payload.find('\0')), text) << std::hex << c.type;
    EXPECT_NE(server_->Log().find(text), std::string::npos) << text;
  }
}

// The update and the read take part as soon as the program routes them.
TEST_F(OperatorSessions, OneEditsAnAgreementAndTheOtherIsToldInOrder) {
  RawClient first(server_->Port());
  RawClient second(server_->Port());
  Login(first, "first");
  Login(second, "second");
  const bool updates = Routes(first, trs::eUpdateAgrQuery);
  const bool reads = Routes(second, trs::eReadAgrQuery);

  const RawPackage added = Ask(first, 10, trs::eInsertAgrQuery, Record(Draft()));
  ASSERT_EQ(added.rc, 0u) << server_->Log();
  ASSERT_EQ(added.type, trs::eAddReply);
  const std::string number = added.payload.c_str();
  ASSERT_FALSE(number.empty());

  EXPECT_EQ(Ask(first, 11, trs::eLockAgrQuery, Text(number)).rc, 0u) << server_->Log();
  // Locked by the first: the second may not take it. The notices the
  // second reads on the way are kept.
  std::vector<RawPackage> notices;
  EXPECT_NE(Ask(second, 20, trs::eLockAgrQuery, Text(number), &notices).rc, 0u);
  std::vector<uint32_t> expected = {trs::eAddAgreementNotify};
  if (updates) {
    tavdata::CAgreementStruct changed = Draft();
    std::strncpy(changed.agrnum, number.c_str(), sizeof changed.agrnum - 1);
    changed.unitsn = 20;
    const RawPackage updated = Ask(first, 12, trs::eUpdateAgrQuery, Record(changed));
    EXPECT_EQ(updated.rc, 0u) << updated.payload << server_->Log();
    EXPECT_EQ(updated.type, trs::eUpdateReply);
    expected.push_back(trs::eUpdateAgreementNotify);
  }
  EXPECT_EQ(Ask(first, 13, trs::eReleaseAgrQuery, Text(number)).rc, 0u);
  // Released, the second takes it.
  EXPECT_EQ(Ask(second, 21, trs::eLockAgrQuery, Text(number), &notices).rc, 0u) << server_->Log();

  if (reads) {
    const RawPackage read = Ask(second, 22, trs::eReadAgrQuery, Text(number), &notices);
    ASSERT_EQ(read.rc, 0u) << server_->Log();
    // The record, and its variable tail when it has one.
    ASSERT_GE(read.payload.size(), sizeof(tavdata::CAgreementStruct));
    tavdata::CAgreementStruct stored;
    std::memcpy(static_cast<void*>(&stored), read.payload.data(), sizeof stored);
    const double units = stored.unitsn;  // a packed field
    EXPECT_EQ(units, updates ? 20 : 10);
  }
  // The notices the second got on the way, in order, each naming the number.
  std::vector<uint32_t> agreement_notices;
  for (const RawPackage& n : notices) {
    if (n.type != trs::eAddAgreementNotify && n.type != trs::eUpdateAgreementNotify) continue;
    EXPECT_EQ(n.cookie, 0u);
    ASSERT_EQ(n.payload.size(), sizeof(tavdata::CObjnumNotifyStruct));
    EXPECT_EQ(std::string(n.payload.c_str()), number);
    agreement_notices.push_back(n.type);
  }
  EXPECT_EQ(agreement_notices, expected);
}

TEST_F(OperatorSessions, BadPackagesGetTheirAnswerOrACloseAndOthersAreServed) {
  RawClient good(server_->Port());
  Login(good, "first");
  struct Case {
    const char* what;
    std::string bytes;
    bool closes;        // the server closes the connection
    uint32_t refusal;   // the cookie of a request the bytes end with, refused as sent before the login
    bool gone = false;  // the workstation goes away right after the bytes
  };
  std::string oversized = RawClient::Request(5, trs::eLogoutQuery);
  const uint32_t huge = 0x7FFFFFF0u;
  std::memcpy(oversized.data() + 4, &huge, 4);
  const Case cases[] = {
      {"short", std::string("\x01\x02\x03", 3), false, 0},
      {"half a package", RawClient::Request(6, trs::eLogoutQuery, "abcd").substr(0, 24), false, 0},
      {"half a package and a disconnect", RawClient::Request(9, trs::eGetParamQuery, Text("zul_id")).substr(0, 25),
       false, 0, true},
      {"oversized", oversized, true, 0},
      {"garbage", std::string(64, '\xff'), true, 0},
      // The refusal of the request behind it shows the package was taken.
      {"a foreign class",
       RawClient::Request(7, trs::eAddAgreementNotify) + RawClient::Request(8, trs::eGetParamQuery, Text("zul_id")),
       false, 8},
  };
  for (const Case& c : cases) {
    RawClient bad(server_->Port());
    ASSERT_TRUE(bad.ok()) << c.what;
    bad.SetReceiveTimeout(kReplyBound);
    ASSERT_TRUE(bad.Write(c.bytes)) << c.what;
    if (c.gone) bad.Close();
    if (c.closes) {
      RawPackage p;
      EXPECT_FALSE(Read(bad, p)) << c.what << ": the server closes";
    }
    if (c.refusal != 0) {
      RawPackage p;
      ASSERT_TRUE(Read(bad, p)) << c.what;
      EXPECT_EQ(p.cookie, c.refusal) << c.what;
      EXPECT_EQ(p.rc, 0x80070005u) << c.what;
    }
    // The others are still served, a request at a time.
    EXPECT_EQ(Param(good, 30, "zul_id"), kOwnCode) << c.what;
  }
  // A request before the login is refused with its cookie (the refusal
  // carries the request's own type).
  RawClient early(server_->Port());
  early.SetReceiveTimeout(kReplyBound);
  ASSERT_TRUE(early.Write(RawClient::Request(44, trs::eGetParamQuery, Text("zul_id"))));
  RawPackage refused;
  ASSERT_TRUE(Read(early, refused));
  EXPECT_EQ(refused.cookie, 44u);
  EXPECT_EQ(refused.type, trs::eGetParamQuery);
  EXPECT_EQ(refused.rc, 0x80070005u);
  EXPECT_TRUE(refused.payload.empty());
  EXPECT_TRUE(server_->Running());
  // Stopped, the program has written its whole log.
  server_->Stop();
  const std::string log = server_->Log();
  EXPECT_NE(log.find("получено недопустимое сообщение [117506049]"), std::string::npos) << log;
  // The oversized package and the garbage were closed with a line each.
  EXPECT_NE(log.find("получен пакет длиной 2147483632 байт, больше допустимого; соединение закрыто"), std::string::npos)
      << log;
  EXPECT_NE(log.find("получен пакет длиной 4294967295 байт, больше допустимого; соединение закрыто"), std::string::npos)
      << log;
}

// Another client holds the agreements' table (a maintenance job, a stuck
// transaction): the insert that meets the lock fails with the database's
// answer within the lock's time-out (one second by default) and leaves no
// row, and another operator's login is answered meanwhile.
TEST_F(OperatorSessions, ALockedTableFailsTheRequestThatMeetsItAndServesTheOthers) {
  using Clock = std::chrono::steady_clock;
  RawClient first(server_->Port());
  Login(first, "first");
  {
    tavtest::HeldSession maintenance(db_);
    ASSERT_TRUE(maintenance.Run("BEGIN; LOCK TABLE agr IN ACCESS EXCLUSIVE MODE;"));
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(first.Write(RawClient::Request(10, trs::eInsertAgrQuery, Record(Draft()))));
    RawClient second(server_->Port());
    Login(second, "second");
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2)) << "the other operator's login waited for the lock";
    RawPackage reply;
    while (Read(first, reply) && reply.cookie != 10) {
    }
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "the insert waited beyond the lock's time-out";
    EXPECT_EQ(reply.cookie, 10u);
    EXPECT_NE(reply.rc, 0u) << server_->Log();
  }
  // Released: nothing of the failed insert stayed, the database's answer
  // is in the log, and the next insert is served on the same connection.
  EXPECT_EQ(tavtest::Psql(db_, "SELECT count(*) FROM agr;"), "0");
  EXPECT_NE(server_->Log().find("[55P03]"), std::string::npos) << server_->Log();
  const RawPackage added = Ask(first, 11, trs::eInsertAgrQuery, Record(Draft()));
  EXPECT_EQ(added.rc, 0u) << added.payload << server_->Log();
  EXPECT_EQ(tavtest::Psql(db_, "SELECT count(*) FROM agr;"), "1");
}

// 64 workstations with 100 requests each in flight (the transport's own
// tests send 1,000 each to the pool), every 25th an insert that the others
// are told of; one more connection never reads. Every reply
// arrives once, in order, with its own cookie and outcome, and in the end
// every workstation has been told of every insert but its own.
class LoadedOperatorSessions : public OperatorSessions {
 protected:
  static constexpr int kWorkstations = 64;
  int LoadUsers() override { return kWorkstations; }
};

TEST_F(LoadedOperatorSessions, EveryReplyOnceWithItsCookieWhileOneNeverReads) {
  constexpr uint32_t kRequests = 100;
  constexpr uint32_t kInsertEvery = 25;
  constexpr uint32_t kFirst = 100;
  // Connected first, a small receive buffer, and never read.
  RawClient holder(server_->Port(), 4096);
  ASSERT_TRUE(holder.ok());

  struct Result {
    std::vector<uint32_t> cookies;  // of the replies, in arrival order
    size_t failures = 0;            // replies of a wrong type or with a failure code
    size_t notices = 0;             // eAddAgreementNotify, each with a number
    std::string error;
  };
  std::vector<std::unique_ptr<RawClient>> stations;
  for (int i = 0; i < kWorkstations; ++i) {
    stations.push_back(std::make_unique<RawClient>(server_->Port()));
    Login(*stations.back(), LoadUser(i).c_str());
  }
  const std::string draft = Record(Draft());
  const std::string param = Text("zul_id");
  auto is_insert = [&](uint32_t cookie) { return (cookie - kFirst + 1) % kInsertEvery == 0; };
  // A notice (cookie 0: every request here has its own) is counted when it
  // tells of an agreement, and skipped: false.
  auto take = [](Result& r, const RawPackage& p) {
    if (p.cookie != 0) return true;
    if (p.type == trs::eAddAgreementNotify && p.cookie == 0 && !std::string(p.payload.c_str()).empty()) ++r.notices;
    return false;
  };
  std::vector<Result> results(kWorkstations);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkstations; ++i) {
    threads.emplace_back([&, i] {
      RawClient& ws = *stations[size_t(i)];
      Result& r = results[size_t(i)];
      std::string requests;
      for (uint32_t c = kFirst; c < kFirst + kRequests; ++c)
        requests += is_insert(c) ? RawClient::Request(c, trs::eInsertAgrQuery, draft)
                                 : RawClient::Request(c, trs::eGetParamQuery, param);
      if (!ws.Write(requests)) {
        r.error = "write failed";
        return;
      }
      RawPackage p;
      while (r.cookies.size() < kRequests) {
        if (!Read(ws, p)) {
          r.error = "connection ended after " + std::to_string(r.cookies.size()) + " replies";
          return;
        }
        if (!take(r, p)) continue;
        r.cookies.push_back(p.cookie);
        const uint32_t want = is_insert(p.cookie) ? trs::eAddReply : trs::eGetParamReply;
        if (p.rc != 0 || p.type != want) ++r.failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<uint32_t> expected;
  for (uint32_t c = kFirst; c < kFirst + kRequests; ++c) expected.push_back(c);
  const size_t inserts = kRequests / kInsertEvery;
  for (int i = 0; i < kWorkstations; ++i) {
    Result& r = results[size_t(i)];
    EXPECT_EQ(r.error, "") << "workstation " << i;
    EXPECT_EQ(r.cookies, expected) << "workstation " << i << ": each reply once, in order";
    EXPECT_EQ(r.failures, 0u) << "workstation " << i << server_->Log();
    // Every insert was told before the reply that follows it on the same
    // connection: one more request collects the notices still on the way.
    RawPackage p;
    ASSERT_TRUE(stations[size_t(i)]->Write(RawClient::Request(7, trs::eGetParamQuery, param)));
    while (Read(*stations[size_t(i)], p) && !take(r, p)) {
    }
    EXPECT_EQ(p.cookie, 7u) << i << " type " << std::hex << p.type;
    EXPECT_EQ(r.notices, inserts * (kWorkstations - 1)) << "workstation " << i;
  }
  EXPECT_TRUE(server_->Running());
}

// The REST API of the same server with curl. A REST login makes the network
// module sign with the user's certificate, so the module runs, against the
// stand-in mail and crypto service.
class RestOperatorSessions : public OperatorSessions {
 protected:
  std::string MailSettings() override {
    service_ = std::make_unique<velmixtest::StandIn>();
    if (!service_->ok()) return "";
    return service_->WriteSettings(
        std::string("[self]\nticker=") + kOwnCode + "\nservice=TAV\nemail=\n[recvParam]\nurl=imap://standin/" +
        kOwnCode + "\nmailbox=" + kOwnCode + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" +
        kOwnCode + ",O=Member,SNILS=12345678901\nticker=" + kOwnCode + "\nready=1\nsignTreasury=ST\nkey=k0\n");
  }
  void TearDown() override {
    server_.reset();
    service_.reset();
  }
  static std::string Run(const std::string& command) { return tavtest::CommandOutput(command); }
  std::string Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(server_->HttpPort()) + path;
  }
  // curl printing the body, a blank and the status.
  std::string Curl(const std::string& options, const std::string& path) const {
    return Run("curl -s -k -w ' %{http_code}' " + options + " '" + Url(path) + "'");
  }
  // One call with its head, body and status apart.
  using Answer = tavtest::CurlAnswer;
  Answer Call(const std::string& method, const std::string& path, const std::string& options,
              const std::string& body = "", const std::string& type = "application/json") const {
    return tavtest::CurlCall(server_->Dir(), method, Url(path), options, body, type);
  }
  static std::string Status(const std::string& out) { return out.size() < 3 ? out : out.substr(out.size() - 3); }
  std::string Login() const { return "-u first:" + std::string(kPassword); }
  // A draft agreement of the own participant as REST takes it.
  static std::string DraftJson() {
    return std::string(R"({"agrtype":1,"status":"asDraft","issuec":"GAZP","unitsn":10,"unitpr":5,)") +
           R"("dealpr":50,"trdcur":"RUB","paycur":"RUB","bzulcd":")" + kOwnCode +
           R"(","szulcd":"CD2","paydat_d":"20261217 00:00:00","deldat_t":30,"delfro":"A"})";
  }

  std::unique_ptr<velmixtest::StandIn> service_;
  std::string scheme_ = "http";
};

TEST_F(RestOperatorSessions, BasicLoginOpensASessionAndRequestsRunOnTheMainThread) {
  const std::string jar = server_->Dir() + "/cookies.txt";
  const std::string read = Curl(Login() + " -c " + jar, "/sys/parameter/zul_id");
  EXPECT_EQ(Status(read), "200") << read << server_->Log();
  EXPECT_NE(read.find(R"("value":"ZUL01")"), std::string::npos) << read;
  // The session cookie alone is enough for the next call.
  const std::string again = Curl("-b " + jar, "/sys/parameter/zul_id");
  EXPECT_EQ(Status(again), "200") << again;
  EXPECT_NE(again.find(R"("value":"ZUL01")"), std::string::npos) << again;
  // Without credentials, or with a wrong password, nothing runs.
  EXPECT_EQ(Status(Curl("", "/sys/parameter/zul_id")), "401");
  EXPECT_EQ(Status(Curl("-u first:wrong", "/sys/parameter/zul_id")), "401");
  EXPECT_TRUE(server_->Running());
  // Plain HTTP on every address is warned about at the start.
  server_->Stop();
  EXPECT_NE(server_->Log().find("REST API serves plain HTTP on every address, port " +
                                std::to_string(server_->HttpPort()) + ": credentials travel unencrypted"),
            std::string::npos)
      << server_->Log();
}

// Every route of the table against the running server: the handbooks, their
// refreshes, the parameters, an agreement's whole life and the status
// handlers. The update and the list take part as soon as the program
// routes them.
TEST_F(RestOperatorSessions, EveryRouteAnswersWithItsStatus) {
  RawClient probe(server_->Port());
  OperatorSessions::Login(probe, "second");
  const bool updates = Routes(probe, trs::eUpdateAgrQuery);
  const bool lists = Routes(probe, trs::eAgrsQuery);
  const std::string first = Login();
  const std::string keeper = "-u keeper:" + std::string(kPassword);

  // Every handbook of the table is read as a JSON array.
  for (const char* name : {"parts", "issues", "securityissues", "countries", "currencies", "banks", "depos", "clients",
                           "clientagr", "bankacc", "depoacc", "schema"}) {
    const Answer a = Call("GET", std::string("/dicts/") + name, first);
    EXPECT_EQ(a.status, 200) << name << "\n" << a.body << server_->Log();
    EXPECT_EQ(a.body.substr(0, 1), "[") << name << "\n" << a.body;
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos) << name << a.head;
  }
  const std::string body = DraftJson();
  const Answer created = Call("POST", "/docs/agreement", first, body);
  ASSERT_EQ(created.status, 200) << created.body << server_->Log();
  const std::string prefix = R"({"m_str":")";
  ASSERT_EQ(created.body.rfind(prefix, 0), 0u) << created.body;
  const std::string n = created.body.substr(prefix.size(), created.body.find('"', prefix.size()) - prefix.size());
  ASSERT_FALSE(n.empty());

  struct Case {
    const char* method;
    std::string path;
    std::string user;
    std::string body;
    int status;
    std::string in_body;  // a part of the body; "" an empty body
    std::string in_head = "";
    bool when = true;  // false: the program does not route the request yet
  };
  const std::string changed = std::string(R"({"agrnum":"OTHER","agrtype":1,"status":"asDraft","issuec":"GAZP",)") +
                              R"("unitsn":20,"unitpr":5,"dealpr":100,"trdcur":"RUB","paycur":"RUB","bzulcd":")" +
                              kOwnCode +
                              R"(","szulcd":"CD2","paydat_d":"20261217 00:00:00","deldat_t":30,"delfro":"A"})";
  const std::string too_long(21, '7');
  const Case cases[] = {
      // handbooks
      {"GET", "//dicts//parts/", first, "", 200, "["},
      {"GET", "/dicts/Parts", first, "", 400, ""},
      {"GET", "/dicts/banks?id=12", first, "", 200, "[]"},
      {"GET", "/dicts/banks?id=12abc", first, "", 400, ""},
      {"GET", "/dicts/issues?isin=AB-1", first, "", 400, ""},
      {"GET", "/dicts/issues?isin=RU000A0JX0J2", first, "", 200, "[]"},
      {"PUT", "/dicts/banks", first, "", 400, ""},
      {"HEAD", "/dicts/parts", first, "", 400, ""},
      {"OPTIONS", "/dicts/banks", first, "", 200, "", "Allow: GET, OPTIONS\r\n"},
      // refreshes from the centre and the parameters
      {"POST", "/dicts/banks/refresh", first, "", 400, R"({"m_str":")"},
      {"POST", "/dicts/banks/refresh", keeper, "", 200, ""},
      {"POST", "/dicts/banks/refresh", keeper, "", 400, "не чаще, чем раз в 5 минут"},
      {"POST", "/dicts/clients/refresh", keeper, "", 400, ""},
      {"GET", "/dicts/clients/refresh", keeper, "", 400, ""},
      {"PUT", "/dicts/parts/refresh", keeper, "", 404, ""},
      {"GET", "/dicts/banks/refresh", first, "", 200, R"("name":"last_bank_date")"},
      {"GET", "/sys/parameter/last_bank_date", first, "", 200, R"("name":"last_bank_date")"},
      {"GET", "/sys/parameter/zul_id", first, "", 200, R"("value":"ZUL01")"},
      {"GET", "/sys/parameter/zul_id/extra", first, "", 200, R"("value":"ZUL01")"},
      {"GET", "/sys/parameter", first, "", 404, ""},
      {"OPTIONS", "/sys/parameter/zul_id", first, "", 200, "", "Allow: GET, OPTIONS\r\n"},
      // an agreement
      {"GET", "/docs/agreement/" + n, first, "", 200, R"("agrnum":")" + n + '"'},
      {"GET", "/docs/agreement/NOSUCH", first, "", 404, R"({"m_str":")"},
      {"GET", "/docs/agreement/" + too_long, first, "", 400, R"({"m_str":"agreement number too long"})",
       "HTTP/1.1 400 agreement number too long\r\n"},
      {"POST", "/docs/agreement", first, "<a/>", 400, "unexpected byte '<'"},
      {"POST", "/docs/agreement", first, "{not json", 400, "JSON Exception"},
      {"POST", "/docs/agreement", first, "[1,2]", 400, R"({"m_str":"Bad cast exception: not a JSON object"})",
       "HTTP/1.1 400 Bad cast exception: not a JSON object\r\n"},
      {"POST", "/docs/agreement", first, "[1]", 400, R"({"m_str":"Bad cast exception: not a JSON object"})",
       "HTTP/1.1 400 Bad cast exception: not a JSON object\r\n"},
      {"PUT", "/docs/agreement/" + n, first, changed, 200, "", "", updates},
      {"GET", "/docs/agreement/" + n, first, "", 200, R"("unitsn":20)", "", updates},
      {"PUT", "/docs/agreement/" + n, first, "{not json", 400, "JSON Exception"},
      {"GET", "/docs/agreements?agrnum=" + n, first, "", 200, R"("agrnum":")" + n + '"', "", lists},
      {"GET", "/docs/agreements/" + n + "?agrnum=x", first, "", 200, R"("agrnum":")" + n + '"', "", lists},
      {"GET", "/docs/agreements?agrnum=x%27%20OR%20%271%27=%271", first, "", 200, "[]", "", lists},
      {"GET", "/docs/agreements?status=asDraft", first, "", 200, "[", "", lists},
      {"GET", "/docs/agreements?date=2021-02-30T00:00:00", first, "", 400, "Invalid date in parameter date"},
      {"GET", "/docs/agreements?status=asNoSuch", first, "", 400, "Unknown status name in parameter status"},
      {"GET", "/%", first, "", 400, ""},
      {"OPTIONS", "/docs/agreements", first, "", 200, "", "Allow: GET, OPTIONS\r\n"},
      {"GET", "/docs/agreement/" + n + "/signatures", first, "", 200, "["},
      {"GET", "/docs/agreement/" + too_long + "/signatures", first, "", 400, "object number too long"},
      {"POST", "/docs/agreement/" + n + "/signatures", first, "", 404, ""},
      {"OPTIONS", "/docs/agreement/" + n, first, "", 200, "", "Allow: GET, POST, PUT, DELETE, OPTIONS\r\n"},
      {"POST", "/docs/agreement/17", first, "", 404, ""},
      {"GET", "/docs/agreement", first, "", 404, ""},
      {"GET", "/", first, "", 404, ""},
      {"GET", "/docs", first, "", 404, ""},
      {"HEAD", "/nothing", first, "", 404, ""},
      {"PATCH", "/docs/agreement/" + n, first, "", 400, ""},
      // without credentials, whatever the path
      {"GET", "/docs/agreement/" + n, "", "", 401, "", "WWW-Authenticate: Basic realm=\"TAV client REST API\""},
      {"GET", "/nothing", "-u first:wrong", "", 401, "", "WWW-Authenticate: Basic realm=\"TAV client REST API\""},
      // bodies no agreement comes from, answered at once; a NUL names nothing
      {"PUT", "/docs/agreement/" + n, first, "[1]", 400, ""},
      {"PUT", "/docs/agreement/" + n, first, R"({"unitsn":1e400})", 400, "Not a valid floating-point number"},
      {"POST", "/docs/agreement", first, R"({"unitsn":1e400})", 400, "Not a valid floating-point number"},
      {"GET", "/docs/agreement/" + n + "%00x", first, "", 400, R"({"m_str":"NUL byte in the request URI"})"},
      {"GET", "/docs/agreements?agrnum=" + n + "%00x", first, "", 400, "NUL byte"},
      // what the table of docs/rest.md says
      {"GET", "/sys/parameter/nosuch", first, "", 200, ""},
      {"GET", "/docs/agreements?date=yesterday", first, "", 400, R"({"m_str":"Invalid date in parameter date"})"},
      {"GET", "/docs/agreements?date=2021-03-01", first, "", 200, "[", "", lists},
      {"GET", "/docs/agreements?date=2021-03-01T00:00:00", first, "", 200, "[", "", lists},
      {"GET", "/docs/agreements?date=2021-03-01T00:00:00%2B03:00", first, "", 200, "[", "", lists},
      {"DELETE", "/docs/agreement/" + n, first, "", 200, ""},
      {"DELETE", "/docs/agreement/" + n, first, "", 404, R"({"m_str":")"},
      {"GET", "/docs/agreement/" + n, first, "", 404, R"({"m_str":")"},
  };
  for (const Case& c : cases) {
    if (!c.when) continue;
    const Answer a = Call(c.method, c.path, c.user, c.body);
    const std::string what = std::string(c.method) + " " + c.path + " " + c.user.substr(0, c.user.find(':'));
    EXPECT_EQ(a.status, c.status) << what << "\n" << a.head << a.body;
    if (c.in_body.empty()) {
      EXPECT_EQ(a.body, "") << what;
    } else {
      EXPECT_NE(a.body.find(c.in_body), std::string::npos) << what << "\n" << a.body;
    }
    if (!c.in_head.empty()) {
      EXPECT_NE(a.head.find(c.in_head), std::string::npos) << what << "\n" << a.head;
    }
    // No answer names a type of the program's code.
    EXPECT_EQ((a.head + a.body).find("N4Poco"), std::string::npos) << what << "\n" << a.head << a.body;
  }
  EXPECT_TRUE(server_->Running());
}

// An idle time of 0 minutes: a session lives only to the request that
// opened it, so the cookie alone no longer lets a request through.
class RestIdleSessions : public RestOperatorSessions {
 protected:
  std::string RestKeys() override { return "IdleTimeout=0\r\n"; }
};

TEST_F(RestIdleSessions, EveryRequestNeedsCredentials) {
  const std::string jar = " -c " + server_->Dir() + "/jar -b " + server_->Dir() + "/jar";
  const Answer login = Call("GET", "/sys/parameter/zul_id", Login() + jar);
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_NE(login.head.find("Set-Cookie: TAVRestAPISession="), std::string::npos) << login.head;
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", jar).status, 401);
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", Login() + jar).status, 200);
}

// HTTPS when the settings hold an "openSSL.server" section: TLS 1.2 served,
// TLS 1.1 refused, the session cookie marked Secure.
class RestHttpsSessions : public RestOperatorSessions {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavtls_XXXXXX";
    tls_dir_ = ::mkdtemp(tmpl);
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + tls_dir_ +
                           "/key.pem -out " + tls_dir_ + "/cert.pem >/dev/null 2>&1")
                              .c_str()),
              0);
    scheme_ = "https";
    RestOperatorSessions::SetUp();
  }
  void TearDown() override {
    RestOperatorSessions::TearDown();
    std::system(("rm -rf " + tls_dir_).c_str());
  }
  std::string Sections() override {
    return "[openSSL.server]\r\nprivateKeyFile=" + tls_dir_ + "/key.pem\r\ncertificateFile=" + tls_dir_ +
           "/cert.pem\r\nverificationMode=none\r\n";
  }
  std::string tls_dir_;
};

TEST_F(RestHttpsSessions, TlsTwelveIsServedElevenRefused) {
  const std::string connect =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(server_->HttpPort()) + " -cipher 'DEFAULT:@SECLEVEL=0' ";
  const std::string tls12 = Run(connect + "-tls1_2 </dev/null 2>&1; echo exit=$?");
  EXPECT_NE(tls12.find("Protocol  : TLSv1.2"), std::string::npos) << tls12;
  EXPECT_NE(tls12.find("exit=0"), std::string::npos) << tls12;
  const std::string tls11 = Run(connect + "-tls1_1 </dev/null 2>&1; echo exit=$?");
  EXPECT_NE(tls11.find("alert protocol version"), std::string::npos) << tls11;
  EXPECT_EQ(tls11.find("exit=0"), std::string::npos) << tls11;

  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", "").status, 401);
  const Answer login = Call("GET", "/sys/parameter/zul_id", Login());
  EXPECT_EQ(login.status, 200) << login.body << server_->Log();
  EXPECT_NE(login.body.find(R"("value":"ZUL01")"), std::string::npos) << login.body;
  EXPECT_NE(login.head.find("; secure"), std::string::npos) << login.head;
  EXPECT_NE(login.head.find("; HttpOnly"), std::string::npos) << login.head;
  server_->Stop();
  EXPECT_EQ(server_->Log().find("REST API serves plain HTTP"), std::string::npos);
}

// The read and the list take part as soon as the program routes them.
TEST_F(RestOperatorSessions, AgreementsAreCreatedReadAndListed) {
  RawClient probe(server_->Port());
  OperatorSessions::Login(probe, "second");
  const bool reads = Routes(probe, trs::eReadAgrQuery);
  const bool lists = Routes(probe, trs::eAgrsQuery);
  const std::string body = DraftJson();
  // The workstation is told of the agreement the REST call made.
  std::vector<RawPackage> notices;
  const std::string created =
      Curl(Login() + " -X POST -H 'Content-Type: application/json' --data-binary '" + body + "'", "/docs/agreement");
  ASSERT_EQ(Status(created), "200") << created << server_->Log();
  const std::string prefix = R"({"m_str":")";
  ASSERT_EQ(created.rfind(prefix, 0), 0u) << created;
  const std::string number = created.substr(prefix.size(), created.find('"', prefix.size()) - prefix.size());
  ASSERT_FALSE(number.empty()) << created;
  EXPECT_EQ(Param(probe, 60, "zul_id", &notices), kOwnCode);
  std::vector<std::string> added;
  for (const RawPackage& n : notices)
    if (n.type == trs::eAddAgreementNotify) added.push_back(n.payload.c_str());
  EXPECT_EQ(added, std::vector<std::string>{number});
  // A body that is no agreement runs nothing.
  EXPECT_EQ(Status(Curl(Login() + " -X POST --data-binary '[1,2]'", "/docs/agreement")), "400");
  if (reads) {
    const std::string read = Curl(Login(), "/docs/agreement/" + number);
    EXPECT_EQ(Status(read), "200") << read;
    EXPECT_NE(read.find(R"("agrnum":")" + number + '"'), std::string::npos) << read;
    EXPECT_EQ(Status(Curl(Login(), "/docs/agreement/NOSUCH")), "404");
  }
  if (lists) {
    const std::string list = Curl(Login(), "/docs/agreements?agrnum=" + number);
    EXPECT_EQ(Status(list), "200") << list;
    EXPECT_EQ(list.front(), '[') << list;
    EXPECT_NE(list.find(number), std::string::npos) << list;
  }
}

// What a new document's payload says of the fields the server or the centre
// set (the execution marks, the amendment counter, the centre's states and
// times, the signatures, the awaited-answer flag) is not stored: REST and the
// operator protocol alike start them at zero, empty or unset, and the server
// stamps its own times.
TEST_F(RestOperatorSessions, ANewDocumentStartsTheServersFieldsAtTheirInitialValues) {
  const std::string forged_json =
      R"("bexec":1,"sexec":1,"incoming":1,"a_count":5,"a_id":"X-1","a_flag":1,"request":1,)"
      R"("msg_id":"FORGEDMSGID","offer_sign":"FORGED SIGNER","accept_sign":"FORGED","cc_state":"EXECUTED",)"
      R"("agrtime":"20250101 10:00:00","cancel_time":"20250102 10:00:00","create_time":"20200101 00:00:00",)"
      R"("cc_status":"DONE","cc_status_time":"20250103 10:00:00","cc_dealpr":3.5,)";
  const std::string body = "{" + forged_json +
                           R"("agrtype":1,"status":"asDraft","issuec":"GAZP","unitsn":10,"unitpr":5,)"
                           R"("dealpr":50,"trdcur":"RUB","paycur":"RUB","bzulcd":")" +
                           kOwnCode + R"(","szulcd":"CD2","paydat_d":"20261217 00:00:00","deldat_t":30,"delfro":"A"})";
  const std::string created =
      Curl(Login() + " -X POST -H 'Content-Type: application/json' --data-binary '" + body + "'", "/docs/agreement");
  ASSERT_EQ(Status(created), "200") << created << server_->Log();
  const std::string prefix = R"({"m_str":")";
  ASSERT_EQ(created.rfind(prefix, 0), 0u) << created;
  const std::string by_rest = created.substr(prefix.size(), created.find('"', prefix.size()) - prefix.size());

  RawClient ws(server_->Port());
  OperatorSessions::Login(ws, "second");
  tavdata::CAgreementStruct a = Draft();
  a.bexec = a.sexec = a.incoming = a.a_flag = a.request = 1;
  a.a_count = 5;
  a.a_status = 0x17E00083;
  std::strcpy(a.a_id, "X-1");
  std::strcpy(a.msg_id, "FORGEDMSGID");
  std::strcpy(a.offer_sign, "FORGED SIGNER");
  std::strcpy(a.accept_sign, "FORGED");
  std::strcpy(a.cc_state, "EXECUTED");
  std::strcpy(a.cc_status, "DONE");
  a.agrtime = a.cancel_time = a.cc_status_time = SYSTEMTIME{2025, 1, 3, 1, 10, 0, 0, 0};
  a.create_time = SYSTEMTIME{2020, 1, 3, 1, 0, 0, 0, 0};
  a.cc_dealpr = 3.5;
  const RawPackage added = Ask(ws, 10, trs::eInsertAgrQuery, Record(a));
  ASSERT_EQ(added.rc, 0u) << added.payload << server_->Log();
  const std::string by_tcp = added.payload.c_str();

  const std::string agreement_fields =
      "SELECT concat_ws('/', bexec, sexec, incoming, a_status, coalesce(a_id, ''), a_flag, a_count, request, "
      "coalesce(msg_id, ''), coalesce(offer_sign, ''), coalesce(accept_sign, ''), coalesce(cc_state, ''), "
      "coalesce(agrtime::text, ''), coalesce(cancel_time::text, ''), create_time > '2021-01-01', "
      "coalesce(cc_status, ''), coalesce(cc_status_time::text, ''), coalesce(cc_dealpr, 0)) "
      "FROM agr JOIN \"option\" USING (agrnum) WHERE agrnum = '";
  const std::string initial = "0/0/0/0//0/0/0///////t///0";
  EXPECT_EQ(tavtest::Psql(db_, agreement_fields + by_rest + "';"), initial);
  EXPECT_EQ(tavtest::Psql(db_, agreement_fields + by_tcp + "';"), initial);

  // An amendment of the agreement: its tag follows the agreement's own
  // counter, which counts from zero.
  tavdata::CAmendmentStruct m{};
  std::strcpy(m.agrnum, by_tcp.c_str());
  m.agrtype = 1;
  m.initiator = 'B';
  m.status = 0x11080022;  // OFFER_PRESIGN
  m.amdtag = 77;
  m.incoming = m.request = 1;
  std::strcpy(m.msg_id, "FORGEDMSGID");
  std::strcpy(m.offer_sign, "FORGED SIGNER");
  std::strcpy(m.accept_sign, "FORGED");
  m.create_time = SYSTEMTIME{2020, 1, 3, 1, 0, 0, 0, 0};
  const RawPackage amended =
      Ask(ws, 11, trs::eInsertAmdQuery, std::string(reinterpret_cast<const char*>(&m), sizeof m));
  ASSERT_EQ(amended.rc, 0u) << amended.payload << server_->Log();
  EXPECT_EQ(tavtest::Psql(db_,
                          "SELECT concat_ws('/', amdnum, agrnum, amdtag, incoming, request, coalesce(msg_id, ''), "
                          "coalesce(offer_sign, ''), coalesce(accept_sign, ''), create_time > '2021-01-01') "
                          "FROM amdagr WHERE amdnum = '" +
                              std::string(amended.payload.c_str()) + "';"),
            by_tcp + "-1B/" + by_tcp + "/1/0/0////t");
  EXPECT_EQ(tavtest::Psql(db_, "SELECT a_count FROM agr WHERE agrnum = '" + by_tcp + "';"), "1");

  tavdata::CFreedocStruct f{};
  f.status = 0x31100021;  // DRAFT
  std::strcpy(f.partinit, kOwnCode);
  std::strcpy(f.partconf, "CD2");
  std::strcpy(f.subject, "a letter");
  f.doctime = f.cancel_time = SYSTEMTIME{2025, 1, 3, 1, 10, 0, 0, 0};
  f.request = 1;
  std::strcpy(f.offer_sign, "FORGED SIGNER");
  std::strcpy(f.accept_sign, "FORGED");
  const RawPackage lettered =
      Ask(ws, 12, trs::eInsertFreedocQuery, std::string(reinterpret_cast<const char*>(&f), sizeof f));
  ASSERT_EQ(lettered.rc, 0u) << lettered.payload << server_->Log();
  EXPECT_EQ(
      tavtest::Psql(db_,
                    "SELECT concat_ws('/', subject, coalesce(doctime::text, ''), coalesce(cancel_time::text, ''), "
                    "request, coalesce(offer_sign, ''), coalesce(accept_sign, '')) FROM freedoc WHERE docnum = '" +
                        std::string(lettered.payload.c_str()) + "';"),
      "a letter///0//");
}

// A read-only moment as a switch-over makes it: the database set to take no
// writes and its sessions ended while operators keep asking (so the server
// opens new sessions meanwhile), then writable again, with no mail coming.
// During the moment a login with the right password is never taken for a
// wrong one (REST answers 503, the operator port E_FAIL) and an insert is
// refused with the database's words. Half a minute after, nothing having
// happened meanwhile, a new workstation logs in and lists, one logged in
// since before inserts, and REST reads and creates with its Basic login
// (each as a user of its own: one session per user).
TEST_F(RestOperatorSessions, AReadOnlyMomentLocksNoOperatorOutOnceTheDatabaseTakesWrites) {
  using Clock = std::chrono::steady_clock;
  RawClient since_before(server_->Port());
  OperatorSessions::Login(since_before, "second");
  const std::string alter = "ALTER DATABASE \"" + db_ + "\" ";
  tavtest::Psql("postgres", alter + "SET default_transaction_read_only = on");
  tavtest::Psql("postgres",
                "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + db_ + "'");
  std::map<int, int> rest;  // the answers to the right password, by status
  uint32_t cookie = 10;
  for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
    ++rest[Call("GET", "/sys/parameter/zul_id", Login()).status];
    RawClient ws(server_->Port());
    ws.SetReceiveTimeout(kReplyBound);
    EXPECT_EQ(Ask(ws, 1, trs::eLoginQuery, TavServerProcess::LoginPayload("keeper", kPassword)).rc, 0x80004005u);
    const RawPackage refused = Ask(since_before, ++cookie, trs::eInsertAgrQuery, Record(Draft()));
    EXPECT_EQ(refused.rc, 0x80004005u);
    EXPECT_NE(refused.payload.find("in a read-only transaction"), std::string::npos) << refused.payload;
  }
  tavtest::Psql("postgres", alter + "RESET default_transaction_read_only");
  EXPECT_EQ(rest.count(401), 0u) << ::testing::PrintToString(rest);
  EXPECT_GT(rest[503], 0) << ::testing::PrintToString(rest);

  std::this_thread::sleep_for(std::chrono::seconds(30));
  RawClient after(server_->Port());
  OperatorSessions::Login(after, "keeper");
  EXPECT_EQ(Ask(after, 2, trs::eAgrsQuery, Text("status = 0")).rc, 0u);
  const RawPackage inserted = Ask(since_before, ++cookie, trs::eInsertAgrQuery, Record(Draft()));
  EXPECT_EQ(inserted.rc, 0u) << inserted.payload;
  const Answer read = Call("GET", "/sys/parameter/zul_id", Login());
  EXPECT_EQ(read.status, 200) << read.body;
  const Answer created = Call("POST", "/docs/agreement", Login(), DraftJson());
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(server_->Running());
}

// REST with four pollers of their own.
class ReadOnlyMomentNames : public RestOperatorSessions {
 protected:
  int LoadUsers() override { return 4; }
};

// Whether the server's log holds the text within a few seconds (lines
// below Error reach the file a quarter of a second after they are made).
bool LogShows(const TavServerProcess& server, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (server.Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The lines of the log that hold the text.
size_t LinesWith(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, log.find('\n', at)))
    ++n;
  return n;
}

// A read-only moment (the database set to take no writes, its sessions
// ended) while four REST pollers log in with Basic credentials again and
// again: REST and the operator port answer a name no user has exactly as
// a user's name with a wrong password; the right password gets neither
// 200 nor 401 (nor the operator port's success) until the moment ends,
// and 200 after. Every 503 says when to come back and why and opens no
// session. The log takes a bounded number of lines for the moment however
// many requests it refused, and its end with the count.
TEST_F(ReadOnlyMomentNames, AReadOnlyMomentAnswersANameNoUserHasAsAUsersName) {
  using Clock = std::chrono::steady_clock;
  const std::string alter = "ALTER DATABASE \"" + db_ + "\" ";
  tavtest::Psql("postgres", alter + "SET default_transaction_read_only = on");
  tavtest::Psql("postgres",
                "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + db_ + "'");
  const size_t before = server_->Log().size();
  std::atomic<bool> stop{false};
  std::atomic<int> polled{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 4; ++i)
    pollers.emplace_back([&, i] {
      while (!stop) {
        const std::string out = Curl("-u " + LoadUser(i) + ":" + kPassword, "/sys/parameter/zul_id");
        EXPECT_EQ(Status(out), "503") << out;
        ++polled;
      }
    });
  const std::string nobody = "-u nobody-at-all:wrong", wrong = "-u first:wrong";
  int rounds = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until; ++rounds) {
    const Answer of_nobody = Call("GET", "/sys/parameter/zul_id", nobody);
    const Answer of_user = Call("GET", "/sys/parameter/zul_id", wrong);
    const Answer right = Call("GET", "/sys/parameter/zul_id", Login());
    EXPECT_EQ(of_nobody.status, 503) << of_nobody.head << of_nobody.body;
    EXPECT_EQ(of_nobody.body, of_user.body);
    EXPECT_EQ(right.body, of_user.body);
    for (const Answer* a : {&of_nobody, &of_user, &right}) {
      EXPECT_EQ(a->status, 503) << a->head << a->body;
      EXPECT_NE(a->head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << a->head;
      EXPECT_EQ(a->head.find("Set-Cookie"), std::string::npos) << a->head;
      EXPECT_NE(a->body.find("The database refuses writes now (read-only)"), std::string::npos) << a->body;
    }
    RawPackage answers[3];
    const char* const names[] = {"nobody-at-all", "first", "second"};
    const char* const passwords[] = {"wrong", "wrong", kPassword};
    for (int k = 0; k < 3; ++k) {
      RawClient ws(server_->Port());
      ws.SetReceiveTimeout(kReplyBound);
      answers[k] = Ask(ws, 1, trs::eLoginQuery, TavServerProcess::LoginPayload(names[k], passwords[k]));
    }
    EXPECT_EQ(answers[0].rc, answers[1].rc) << answers[0].payload << " / " << answers[1].payload;
    EXPECT_EQ(answers[0].payload, answers[1].payload);
    EXPECT_EQ(answers[2].rc, answers[1].rc);
    EXPECT_NE(answers[2].rc, 0u);
    EXPECT_NE(answers[1].rc, 0x80010001u) << "a wrong password is not known during the moment";
    if (HasFailure()) break;
  }
  stop = true;
  for (std::thread& t : pollers) t.join();
  const std::string moment = server_->Log().substr(before);
  tavtest::Psql("postgres", alter + "RESET default_transaction_read_only");
  const int requests = polled + 3 * rounds;
  // Its Errors and Warnings (the logins' Info lines, the reads of their
  // users' rows, are those of any login).
  const size_t lines = LinesWith(moment, " Error   ") + LinesWith(moment, " Warning ");
  std::printf("the moment: %d REST requests and %d operator logins refused, %zu Error and Warning lines\n",
              requests, 3 * rounds, lines);
  EXPECT_GT(requests, 100);
  // The users' table's refusal once and the 503 once (a line a minute,
  // the rest counted), whatever the number of requests; the operator
  // port's three logins a round as an address's lines are (a line each).
  EXPECT_EQ(LinesWith(moment, "Logins cannot write the users' table"), 1u) << moment;
  EXPECT_EQ(LinesWith(moment, "REST answers 503 Service Unavailable: The database refuses writes now (read-only)"),
            1u)
      << moment;
  EXPECT_LE(lines, 40u) << moment;

  // Once the database takes writes, the right password gets in, and the
  // refusals are known ones again: 401 for both names, the same code.
  int status = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && status != 200;) {
    status = Call("GET", "/sys/parameter/zul_id", Login()).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", nobody).status, 401);
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", wrong).status, 401);
  RawClient unknown(server_->Port()), known(server_->Port());
  EXPECT_EQ(Ask(unknown, 1, trs::eLoginQuery, TavServerProcess::LoginPayload("nobody-at-all", "wrong")).rc,
            0x80010001u);
  EXPECT_EQ(Ask(known, 1, trs::eLoginQuery, TavServerProcess::LoginPayload("first", "wrong")).rc, 0x80010001u);
  EXPECT_TRUE(LogShows(*server_, "Logins write the users' table again: "));
  EXPECT_TRUE(server_->Running());
}

// No space for the users' rows (their updates refused with 53100, as a
// full disk refuses them): once a user's login met it, a name no user has
// (whose write of no row needs no space) gets the same answer as a user's
// name with a wrong password, on both doors, until a login's write
// succeeds again; then both are known refusals.
TEST_F(ReadOnlyMomentNames, ANoSpaceMomentAnswersANameNoUserHasAsAUsersName) {
  tavtest::Psql(db_,
                "CREATE FUNCTION full_disk() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION USING ERRCODE = '53100', "
                "MESSAGE = 'could not extend file: No space left on device'; END $$ LANGUAGE plpgsql;"
                "CREATE TRIGGER full_disk BEFORE UPDATE ON \"user\" FOR EACH ROW EXECUTE FUNCTION full_disk();");
  const std::string nobody = "-u nobody-at-all:wrong", wrong = "-u first:wrong";
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", wrong).status, 503);
  for (int i = 0; i < 3; ++i) {
    const Answer of_nobody = Call("GET", "/sys/parameter/zul_id", nobody);
    const Answer of_user = Call("GET", "/sys/parameter/zul_id", wrong);
    EXPECT_EQ(of_nobody.status, 503) << of_nobody.body;
    EXPECT_EQ(of_user.status, 503) << of_user.body;
    EXPECT_EQ(of_nobody.body, of_user.body);
    EXPECT_NE(of_user.body.find("The database refuses writes now (no space)"), std::string::npos) << of_user.body;
    RawClient unknown(server_->Port()), known(server_->Port());
    const RawPackage a = Ask(unknown, 1, trs::eLoginQuery, TavServerProcess::LoginPayload("nobody-at-all", "wrong"));
    const RawPackage b = Ask(known, 1, trs::eLoginQuery, TavServerProcess::LoginPayload("first", "wrong"));
    EXPECT_EQ(a.rc, b.rc);
    EXPECT_NE(b.rc, 0x80010001u);
    EXPECT_EQ(a.payload, b.payload);
  }
  tavtest::Psql(db_, "DROP TRIGGER full_disk ON \"user\";");
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", Login()).status, 200);
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", nobody).status, 401);
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", wrong).status, 401);
  EXPECT_TRUE(LogShows(*server_, "Logins write the users' table again: "));
}

}  // namespace
