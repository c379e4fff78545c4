// Hostile mail delivered to the running tavserver with its network module
// on, through the stand-in mail and crypto service (a real process): mail
// from a stranger that is empty, unreadable or built to exhaust the server,
// and mail signed by the centre whose counts claim more than any list
// holds. Each is kept in the trash (a part the cache refuses too) and
// confirmed at the service, while the same server process
// keeps serving its operator and its memory stays bounded. And the same
// server while the service goes away or stops answering: left down past
// the module's retries, the service makes the server stop by itself with
// the exit code of a stop after a fatal error, and started again with the
// service back the server takes in mail again; paused (it takes calls and
// never answers them), it costs an operator's login a few seconds at most,
// answered with the refusal of a failed certificate load, while a service
// that answers each call late lets the logins through.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/security/password_hash.h"
#include "mail/velmixer.h"
#include "tests/support/private_db.h"
#include "tests/support/stand_in_mail.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

using tavtest::StandInSettings;
using tavtest::TavServerProcess;
using trstest::RawClient;

const char* const kOwnCode = "ZUL01";
// The centre as TavServerProcess's settings name it.
const char* const kCentreTicker = "TAV";
const char* const kCentreMail = "centre@tav.test";
const char* const kPassword = "Oper-pass1";

std::vector<char> Bytes(const std::string& text) {
  std::vector<char> v(text.begin(), text.end());
  v.push_back('\0');
  return v;
}

// A country list part of the centre's form claiming `records` records in
// `parts` parts, filled with record lines up to about `size` bytes.
std::string ListPart(const std::string& id, uint32_t records, uint32_t parts, size_t size) {
  std::string text = ":MT:598\n:20:" + id + "\n:12:630\n:77E:\n|DICTID|4\n|REFMSG|" + id + "\n|MSGNUM|1\n|MTOTAL|" +
                     std::to_string(parts) + "\n|RECNUM|" + std::to_string(records) + "\n";
  do text += "|REC|A|B\n";
  while (text.size() < size);
  return text + "-\n";
}

// The centre's trade report answer of the test data as part 1 of `parts`,
// with its first record.
std::string TradePart(const std::string& id, uint32_t parts) {
  std::stringstream in;
  in << std::ifstream(std::string(TAV_SOURCE_DIR) + "/formats/testdata/mt598_830_4.mt", std::ios::binary).rdbuf();
  std::string text = in.str();
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace(":20:2021030509090006", ":20:" + id);
  replace("|MTOTAL|1\n", "|MTOTAL|" + std::to_string(parts) + "\n");
  replace("|RECNUM|2\n", "|RECNUM|1\n");
  const size_t second = text.find("|REC|1002");
  if (second != std::string::npos) text.erase(second, text.find('\n', second) + 1 - second);
  return text;
}

// The peak resident memory of the process whose working folder is dir, in
// kilobytes; 0 when no such process is found.
long PeakMemoryOf(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path want = std::filesystem::canonical(dir, ec);
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path() / "cwd", ec2) != want) continue;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

class HostileMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("hostile");
    tavtest::Psql(db_, tavtest::FullSchemaScript(kOwnCode));
    TavServerProcess::AddUser(db_, 1, "oper", tav::security::HashPassword(kPassword), 0x3);
    service_ = std::make_unique<velmixtest::StandIn>();
    ASSERT_TRUE(service_->ok());
    const std::string own = service_->WriteSettings(StandInSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
    centre_ = service_->WriteSettings(StandInSettings(kCentreTicker, kCentreMail, kCentreMail, "c0"), "centre.ini");
    stranger_ = service_->WriteSettings(StandInSettings("STR09", "", "STR09", "s9"), "stranger.ini");
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), own);
    const std::string ini = server_->Dir() + "/TavServer.ini";
    std::stringstream text;
    text << std::ifstream(ini, std::ios::binary).rdbuf();
    std::string s = text.str();
    s.replace(s.find("[Common]\r\n"), 10,
              "[Common]\r\nTAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\n");
    std::ofstream(ini, std::ios::binary) << s;
  }

  std::string Sql(const std::string& sql) {
    return tavtest::TrimEnd(tavtest::Psql(db_, "\\pset tuples_only on\n\\pset format unaligned\n" + sql));
  }

  // Posts the body to the own mailbox as the sender of the settings, its
  // attachment signed by that sender (or with signature data that names no
  // one when the body is empty); the mail's id at the service.
  std::string Post(const std::string& settings, const std::vector<char>& body) {
    tav::Velmixer sender;
    EXPECT_EQ(sender.Init(settings), 0) << sender.GetLastErrorText();
    std::unique_ptr<tav::MailMessage> m = sender.CreateMessage(kOwnCode, "TAV", "", "hostile", false);
    EXPECT_TRUE(m);
    if (!m) return {};
    if (body.empty()) {
      const char mark = 'x';
      std::unique_ptr<tav::MailStream> b = sender.CreateStream("body.txt", "", 0);
      std::unique_ptr<tav::MailStream> s = sender.CreateStream("body.sign", &mark, 1);
      EXPECT_TRUE(b && s && m->AttachSignedStream(b.get(), s.get()));
    } else {
      EXPECT_EQ(m->AttachBuffer("body.txt", body), 0);
    }
    EXPECT_EQ(sender.Send(m.get(), false), 0) << sender.GetLastErrorText();
    return sender.GetLastPostedId();
  }

  // The status of every posted mail at the service, by its id.
  std::map<std::string, std::string> Statuses() {
    std::map<std::string, std::string> out;
    for (const std::string& line : service_->Posted()) {
      std::istringstream in(line);
      std::string id, box, name, state;
      in >> id >> box >> name >> state;
      out[id] = state;
    }
    return out;
  }

  std::string db_;
  std::string centre_, stranger_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<TavServerProcess> server_;
};

TEST_F(HostileMail, IsTrashedAndConfirmedWhileTheServerServesOn) {
  const std::string longName(70000, 'A');
  const struct {
    const char* name;
    bool fromCentre;
    std::vector<char> body;
    bool trashed;  // kept in the trash
  } mails[] = {
      {"empty body", false, {}, true},
      {"custom field name of 70,000 letters", false,
       Bytes(":MT:598\n:20:2026121700000001\n:12:101\n:77E:\n|" + longName + "|1\n-\n"), true},
      {"NUL bytes first", false, std::vector<char>(64, '\0'), true},
      {"XML with a repeated attribute", false,
       Bytes("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<TAVDoc msg_id=\"2026121700000002\" "
             "type=\"701\" type=\"700\"><fields/></TAVDoc>\r\n"),
       true},
      {"TAVDoc Type of 25 digits", false,
       Bytes("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<TAVDoc msg_id=\"2026121700000003\" "
             "msg_related_id=\"\" type=\"701\" subtype=\"0\"><fields>"
             "<field name=\"DocNum\" type=\"string\">FD1</field>"
             "<field name=\"PartInit\" type=\"string\">TAV</field>"
             "<field name=\"PartConf\" type=\"string\">ZUL01</field>"
             "<field name=\"Subject\" type=\"string\">s</field><field name=\"Letter\" type=\"string\">l</field>"
             "<field name=\"Type\" type=\"string\">1234567890123456789012345</field></fields></TAVDoc>\r\n"),
       true},
      {"a stranger's list of a million records", false, Bytes(ListPart("2026121700000004", 1000000, 1, 1000000)), true},
      {"the centre's list of a million records", true, Bytes(ListPart("2026121700000005", 1000000, 1, 1000000)), true},
      {"the centre's part 1 of 2,147,483,647", true, Bytes(TradePart("2026121700000006", 2147483647)), true},
  };
  std::vector<std::string> ids;
  for (const auto& m : mails) {
    ids.push_back(Post(m.fromCentre ? centre_ : stranger_, m.body));
    ASSERT_FALSE(ids.back().empty()) << m.name;
  }
  ASSERT_TRUE(server_->Start()) << "status " << server_->StartStatus() << "\n" << server_->Output() << server_->Log();

  const bool confirmed = tavtest::WaitFor(
      [&] {
        const std::map<std::string, std::string> status = Statuses();
        for (const std::string& id : ids)
          if (status.count(id) == 0 || status.at(id) != "10000") return false;
        return true;
      },
      std::chrono::seconds(180));
  const std::map<std::string, std::string> status = Statuses();
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(status.count(ids[i]) ? status.at(ids[i]) : "<none>", "10000") << mails[i].name;
  ASSERT_TRUE(confirmed) << server_->Output() << server_->Log();
  ASSERT_TRUE(server_->Running()) << server_->Output() << server_->Log();

  size_t trashed = 0;
  for (const auto& m : mails) trashed += m.trashed;
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), std::to_string(trashed)) << server_->Log();
  // The stranger's mail is kept under "-" (its settings give no address).
  EXPECT_EQ(Sql("SELECT count(*) FROM trash WHERE e_mail = '-';"), "6");
  EXPECT_EQ(Sql("SELECT count(*) FROM trash WHERE e_mail = '" + std::string(kCentreMail) + "';"), "2");
  EXPECT_EQ(server_->Log().find("Фатальная ошибка в модуле Net"), std::string::npos) << server_->Log();

  // The same process serves its operator.
  RawClient ws(server_->Port());
  ASSERT_TRUE(ws.ok());
  ws.SetReceiveTimeout(60);
  ASSERT_TRUE(ws.Write(RawClient::Request(1, trs::eLoginQuery, TavServerProcess::LoginPayload("oper", kPassword))));
  trstest::RawPackage reply;
  bool answered = false;
  while (!answered && ws.Read(reply)) {
    const uint32_t cookie = reply.header.cookie, type = reply.header.type;
    answered = cookie == 1 && (type >> 24) == trs::scReply;
  }
  ASSERT_TRUE(answered);
  const ResultCode rc = reply.header.rc;
  EXPECT_EQ(rc, 0u) << server_->Log();
  // Nothing claimed was allocated: the peak stays far below what a
  // million records or two billion part slots would take.
  const long peak = PeakMemoryOf(server_->Dir());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1024L * 1024) << "peak resident memory in kB";
  EXPECT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0);
}

// The network module gives up on a service that stays away within seconds:
// a look for mail every second and three attempts a second apart.
class MailServiceAway : public HostileMail {
 protected:
  void SetUp() override {
    HostileMail::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->AddCommonSettings("SendAttemptsNum=3\r\nRecvAttemptsNum=3\r\n");
    // A user with the certificate of the service's profile: a login of his
    // reads the certificate list from the service.
    TavServerProcess::AddUser(db_, 2, "signer", tav::security::HashPassword(kPassword), 0x3 | 0x8);
    tavtest::Psql(db_, "UPDATE \"user\" SET snils = '12345678901' WHERE id = 2;");
  }

  // One login on a fresh connection: its result code, or -1 without an
  // answer (the connection closed first); seconds: how long it took.
  int64_t Login(double* seconds = nullptr, const std::string& user = "oper") {
    const auto start = std::chrono::steady_clock::now();
    RawClient ws(server_->Port());
    if (!ws.ok()) return -1;
    ws.SetReceiveTimeout(60);
    if (!ws.Write(RawClient::Request(1, trs::eLoginQuery, TavServerProcess::LoginPayload(user, kPassword))))
      return -1;
    trstest::RawPackage reply;
    while (ws.Read(reply)) {
      const uint32_t cookie = reply.header.cookie, type = reply.header.type;
      if (cookie == 1 && (type >> 24) == trs::scReply) {
        if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ResultCode rc = reply.header.rc;
        return rc;
      }
    }
    return -1;
  }

  // A mail's state at whichever service runs now.
  int StatusAtService(const std::string& id) {
    tav::Velmixer centre;
    if (centre.Init(centre_) != 0) return -1;
    return centre.GetMessageStatus(id);
  }
};

// The exit code of a stop after a fatal error, as docs/log.md names it.
constexpr int kStoppedAfterFatalError = 3;

TEST_F(MailServiceAway, LeftDownPastTheRetriesTheServerStopsWithTheFatalExitCodeAndStartsAgainWithIt) {
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  ASSERT_EQ(Login(), 0) << server_->Log();
  service_->Stop();
  // The module gives up and the server stops by itself, well within the
  // bound of a stop.
  const int status = server_->WaitEnd();
  ASSERT_TRUE(WIFEXITED(status)) << status << server_->Log();
  EXPECT_EQ(WEXITSTATUS(status), kStoppedAfterFatalError) << server_->Output() << server_->Log();
  EXPECT_NE(server_->Log().find("Фатальная ошибка в модуле Net"), std::string::npos) << server_->Log();

  // The service back (the settings files stay where the server finds
  // them): the server starts again and takes in and confirms the centre's
  // notice about an agreement nobody stores.
  velmixtest::StandIn back;
  ASSERT_TRUE(back.ok());
  std::stringstream notice;
  notice << std::ifstream(std::string(TAV_SOURCE_DIR) + "/formats/testdata/mt596.mt", std::ios::binary).rdbuf();
  const std::string id = Post(centre_, Bytes(notice.str()));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  EXPECT_TRUE(tavtest::WaitFor([&] { return StatusAtService(id) == 10000; }, std::chrono::seconds(60)))
      << server_->Log();
  EXPECT_EQ(Login(), 0) << server_->Log();
  EXPECT_EQ(server_->Stop(), 0);
}

// A loaded service that answers every call late, however late within a
// call's bound, lets every login through: a certificate user's login reads
// the certificate list from the service, waiting for each of its calls
// (two, and three for each certificate profile, on the mailer the polls
// share, which take one turn there), not for the whole load at once; an
// operator without a certificate asks the service nothing and gets in
// within a few seconds even when each call is answered 2 s late.
TEST_F(MailServiceAway, LoginsGoThroughAServiceThatAnswersEachCallLate) {
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  ASSERT_EQ(Login(), 0) << server_->Log();
  // Late by 1 s, a second login follows the first (a load the first left
  // behind would refuse it at once).
  struct Case {
    double late;
    const char* user;
    int logins;
    double bound;  // seconds a login may take
  };
  for (const Case& c : {Case{1.0, "signer", 2, 60}, Case{2.0, "signer", 1, 60}, Case{2.0, "oper", 5, 5}}) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.late));
    ASSERT_TRUE(service_->Delay(c.late));
    for (int i = 0; i < c.logins; ++i) {
      double seconds = 0;
      EXPECT_EQ(Login(&seconds, c.user), 0) << server_->Log();
      EXPECT_LT(seconds, c.bound);
      std::printf("a login of %s with each answer %.1f s late took %.1f s\n", c.user, c.late, seconds);
    }
  }
  ASSERT_TRUE(service_->Delay(0));
  EXPECT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0);
}

// A certificate user's login while the service does not answer is refused
// within a few seconds; an operator without a certificate still gets in.
TEST_F(MailServiceAway, ALoginWhileTheServiceDoesNotAnswerIsRefusedWithinFiveSeconds) {
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  ASSERT_EQ(Login(), 0) << server_->Log();
  ASSERT_TRUE(service_->Switch("hang", "*", true));
  double seconds = 0;
  EXPECT_EQ(Login(&seconds, "signer"), static_cast<int64_t>(E_NET_ERROR)) << server_->Log();
  EXPECT_LT(seconds, 5.0);
  // A second login while the first load still waits is answered as well.
  seconds = 0;
  EXPECT_EQ(Login(&seconds, "signer"), static_cast<int64_t>(E_NET_ERROR)) << server_->Log();
  EXPECT_LT(seconds, 5.0);
  // An operator without a certificate needs nothing of the service.
  EXPECT_EQ(Login(), 0) << server_->Log();
  ASSERT_TRUE(service_->Switch("hang", "*", false));
  EXPECT_TRUE(tavtest::WaitFor([&] { return Login(nullptr, "signer") == 0; }, std::chrono::seconds(60)))
      << server_->Log();
  EXPECT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace
