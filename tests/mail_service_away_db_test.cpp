// The running tavserver with its network module on while the stand-in mail
// and crypto service (a real process) goes away or stops answering. Left
// down past the module's retries, the service makes the server stop by
// itself: a stop after a fatal error, with an exit code that says so, and
// started again with the service back the server takes in mail again.
// Paused (it takes calls and never answers them), the service costs an
// operator's login a few seconds at most, answered with the refusal of a
// failed certificate load, and the logins go through again once it answers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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
const char* const kCentreTicker = "TAV";
const char* const kCentreMail = "centre@tav.test";
const char* const kPassword = "Oper-pass1";
// The exit code of a stop after a fatal error, as the README names it.
constexpr int kStoppedAfterFatalError = 3;

class MailServiceAway : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("svcaway");
    tavtest::Psql(db_, tavtest::FullSchemaScript(kOwnCode));
    TavServerProcess::AddUser(db_, 1, "oper", tav::security::HashPassword(kPassword), 0x3);
    service_ = std::make_unique<velmixtest::StandIn>();
    ASSERT_TRUE(service_->ok());
    const std::string own = service_->WriteSettings(StandInSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
    centre_ = service_->WriteSettings(StandInSettings(kCentreTicker, kCentreMail, kCentreMail, "c0"), "centre.ini");
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), own);
    // A look for mail every second and three attempts a second apart: the
    // module gives up on a service that stays away within seconds.
    server_->AddCommonSettings(
        "TAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\nSendAttemptsNum=3\r\n"
        "RecvAttemptsNum=3\r\n");
  }

  // One login on a fresh connection: its result code, or -1 without an
  // answer (the connection closed first); seconds: how long it took.
  int64_t Login(double* seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    RawClient ws(server_->Port());
    if (!ws.ok()) return -1;
    ws.SetReceiveTimeout(60);
    if (!ws.Write(RawClient::Request(1, trs::eLoginQuery, TavServerProcess::LoginPayload("oper", kPassword))))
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

  // A notice of the centre about an agreement nobody stores, posted to the
  // own mailbox: the server keeps it in the trash and confirms it.
  std::string PostNotice() {
    std::stringstream in;
    in << std::ifstream(std::string(TAV_SOURCE_DIR) + "/formats/testdata/mt596.mt", std::ios::binary).rdbuf();
    const std::string text = in.str();
    std::vector<char> body(text.begin(), text.end());
    body.push_back('\0');
    tav::Velmixer centre;
    EXPECT_EQ(centre.Init(centre_), 0) << centre.GetLastErrorText();
    std::unique_ptr<tav::MailMessage> m = centre.CreateMessage(kOwnCode, "TAV", "", "notice", false);
    EXPECT_TRUE(m);
    if (!m) return {};
    std::unique_ptr<tav::MailMessage> signer = centre.CreateMessage(kOwnCode, "TAV", "", "sign", false);
    EXPECT_EQ(signer->AttachBuffer("body.txt", body), 0);
    std::unique_ptr<tav::MailStream> signature = signer->GetAttachmentSignature(0);
    std::unique_ptr<tav::MailStream> b =
        centre.CreateStream("body.txt", body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_TRUE(signature && b && m->AttachSignedStream(b.get(), signature.get()));
    EXPECT_EQ(centre.Send(m.get(), false), 0) << centre.GetLastErrorText();
    return centre.GetLastPostedId();
  }

  int StatusAtService(const std::string& id) {
    tav::Velmixer centre;
    if (centre.Init(centre_) != 0) return -1;
    return centre.GetMessageStatus(id);
  }

  std::string db_;
  std::string centre_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<TavServerProcess> server_;
};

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

  // The service back (its settings files kept where the server finds
  // them): the server starts again and takes in and confirms the centre's
  // mail.
  velmixtest::StandIn back;
  ASSERT_TRUE(back.ok());
  const std::string notice = PostNotice();
  ASSERT_FALSE(notice.empty());
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  EXPECT_TRUE(tavtest::WaitFor([&] { return StatusAtService(notice) == 10000; }, std::chrono::seconds(60)))
      << server_->Log();
  EXPECT_EQ(Login(), 0) << server_->Log();
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(MailServiceAway, ALoginWhileTheServiceDoesNotAnswerIsRefusedWithinFiveSeconds) {
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  ASSERT_EQ(Login(), 0) << server_->Log();
  ASSERT_TRUE(service_->Switch("hang", "*", true));
  double seconds = 0;
  EXPECT_EQ(Login(&seconds), static_cast<int64_t>(E_NET_ERROR)) << server_->Log();
  EXPECT_LT(seconds, 5.0);
  // A second login while the first load still waits is answered as well.
  seconds = 0;
  EXPECT_EQ(Login(&seconds), static_cast<int64_t>(E_NET_ERROR)) << server_->Log();
  EXPECT_LT(seconds, 5.0);
  ASSERT_TRUE(service_->Switch("hang", "*", false));
  EXPECT_TRUE(tavtest::WaitFor([&] { return Login() == 0; }, std::chrono::seconds(60))) << server_->Log();
  EXPECT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace
