// Operator workstations against the real tavserver over TCP on the real
// database: two workstations log in and are served side by side; the first
// inserts, locks, updates and releases an agreement while the second
// receives the notices in order; bad packages (short, oversized, of a
// foreign class, garbage, half a package) each get their answer or a close,
// and the server keeps serving the others. The REST API of the same server
// with curl.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/records/records.h"
#include "common/security/password_hash.h"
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
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), MailSettings());
    ASSERT_TRUE(server_->Start()) << "status " << server_->StartStatus() << "\n" << server_->Output() << server_->Log();
  }

  // The mail settings of the network module; none keeps it off.
  virtual std::string MailSettings() { return ""; }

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
    ASSERT_EQ(read.payload.size(), sizeof(tavdata::CAgreementStruct));
    tavdata::CAgreementStruct stored;
    std::memcpy(static_cast<void*>(&stored), read.payload.data(), sizeof stored);
    EXPECT_EQ(stored.unitsn, updates ? 20 : 10);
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
    bool closes;       // the server closes the connection
    uint32_t refusal;  // the cookie of a request the bytes end with, refused as sent before the login
  };
  std::string oversized = RawClient::Request(5, trs::eLogoutQuery);
  const uint32_t huge = 0x7FFFFFF0u;
  std::memcpy(oversized.data() + 4, &huge, 4);
  const Case cases[] = {
      {"short", std::string("\x01\x02\x03", 3), false, 0},
      {"half a package", RawClient::Request(6, trs::eLogoutQuery, "abcd").substr(0, 24), false, 0},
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
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }
  // curl printing the body, a blank and the status.
  std::string Curl(const std::string& options, const std::string& path) const {
    return Run("curl -s -w ' %{http_code}' " + options + " http://127.0.0.1:" + std::to_string(server_->HttpPort()) +
               path);
  }
  static std::string Status(const std::string& out) { return out.size() < 3 ? out : out.substr(out.size() - 3); }
  std::string Login() const { return "-u first:" + std::string(kPassword); }

  std::unique_ptr<velmixtest::StandIn> service_;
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
}

// The read and the list take part as soon as the program routes them.
TEST_F(RestOperatorSessions, AgreementsAreCreatedReadAndListed) {
  RawClient probe(server_->Port());
  OperatorSessions::Login(probe, "second");
  const bool reads = Routes(probe, trs::eReadAgrQuery);
  const bool lists = Routes(probe, trs::eAgrsQuery);
  const std::string body = std::string(R"({"agrtype":1,"status":"asDraft","issuec":"GAZP","unitsn":10,"unitpr":5,)") +
                           R"("dealpr":50,"trdcur":"RUB","paycur":"RUB","bzulcd":")" + kOwnCode +
                           R"(","szulcd":"CD2","paydat_d":"20261217 00:00:00","deldat_t":30,"delfro":"A"})";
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

}  // namespace
