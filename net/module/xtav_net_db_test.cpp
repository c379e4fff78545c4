// The network module against the stand-in mail and crypto service and a
// real database: started and stopped through its states, a message
// composed, posted once and marked sent; mail refused, hostile or diverted
// by the skip counter; a post whose row cannot be written, and a restart
// that sends what was pending exactly once, also when the start could not
// read it at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "net/module/net_module_db_fixture.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"
#include "objects/users/profile.h"
#include "tests/support/private_db.h"
#include "tests/support/scratch_dir.h"

using namespace tav::literals;
using namespace net_module_test;

namespace {

TEST_F(NetModuleDbTest, StartsSendsOnceMarksSentAndStops) {
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), S_OK);
  EXPECT_EQ(net->GetState(), eNSInited);
  ASSERT_EQ(net->Start(0), S_OK);
  EXPECT_EQ(net->GetState(), eNSStarted);
  net->StartThreads();

  auto request = std::make_shared<CComposeResult>();
  ASSERT_EQ(net->RequestAgreement("AGR2021000001", request), S_OK);
  const std::string id(request->msgId);
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(request->type, 596u);
  ASSERT_FALSE(request->body.empty());
  EXPECT_EQ(request->body.back(), '\0');
  auto offerData = std::make_shared<CComposeResult>();
  tavdata::CAgreementStruct agreement{};
  std::strcpy(agreement.agrnum, "AGR2021000009");
  std::strcpy(agreement.szulcd, "BUY01");
  std::strcpy(agreement.bzulcd, "SELL01");
  ASSERT_EQ(net->SendAgreementData(agreement, offerData), S_OK);
  offerData->objType = 1;

  ASSERT_EQ(net->PostCommand(request), S_OK);
  ASSERT_EQ(net->PostCommand(offerData), S_OK);
  const std::string docId(offerData->msgId);
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0" && Incoming(docId) == "0"; }));

  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0]->ReadBody(), request->body);
  EXPECT_EQ(mails[0]->GetSignerTicker(0), "BUY01");
  EXPECT_EQ(mails[1]->ReadBody(), offerData->body);
  // The document's signatures reach the application once.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& d : sink_.Deliveries())
      if (d.what == "OnSentSignAttrs") return true;
    return false;
  }));
  int attrs = 0;
  for (const auto& d : sink_.Deliveries())
    if (d.what == "OnSentSignAttrs") {
      ++attrs;
      EXPECT_EQ(d.detail, "1|1|AGR2021000009|1|BUY01");
    }
  EXPECT_EQ(attrs, 1);
  EXPECT_EQ(CountLines("сообщение 596_0 ["_cp.data()), 1);
  EXPECT_EQ(CountLines("Документное сообщение 598_101 ["_cp.data()), 1);

  EXPECT_EQ(net->Stop(), S_OK);
  EXPECT_EQ(net->GetState(), eNSStopped);
  EXPECT_EQ(net->Stop(), E_NET_INVALID_CALL_SEQ);
  EXPECT_EQ(net->Release(), S_OK);
  EXPECT_EQ(net->GetState(), eNSDone);
  EXPECT_EQ(net->Destroy(), S_OK);
  EXPECT_EQ(XTAVNet::Existing(), nullptr);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{eNSInited, eNSDone},
                                                             {eNSStarting, eNSInited},
                                                             {eNSStarted, eNSStarting},
                                                             {eNSStopping, eNSStarted},
                                                             {eNSStopped, eNSStopping}};
  EXPECT_EQ(sink_.States(), expected);
  EXPECT_EQ(CountLines("change TAVNnet state from [eNSStopped] to [eNSDone]"), 1);
  // Nothing more went out.
  EXPECT_TRUE(CentreMailbox(centre).empty());
}

// Refusals that need signature data or rows of their own: a notice whose
// signature data names no signer, and an amendment of an agreement whose
// list row has no party codes (an empty expected code names nobody,
// whoever signed); the amendment is refused at the service with its reason.
TEST_F(NetModuleDbTest, UnreadableSignaturesAndEmptyPartyCodesAreRefused) {
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, bzulcd, szulcd) VALUES ('AGR2021000001', 1, 0, "
      "'2026-01-01 00:00:00', '', '')");
  const std::string noSigner = PostSigned(ReadFile("mt596.mt"), std::vector<char>{'n', 'o', 'n', 'e'});
  const std::string noParties = PostFromCentre(ReadFile("mt598_108.mt"), {seller_, centre_});
  ASSERT_FALSE(noSigner.empty());
  ASSERT_FALSE(noParties.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 2u);
  const std::vector<std::string> expected = {std::string("Не удалось получить подпись под сообщением [msg_id: '"_cp),
                                             std::string("Не корректная подпись в сообщении [msg_id: '"_cp) +
                                                 "', docnum: 'AMD2021000001', index: '0', " +
                                                 "expected ticker: '', actual ticker: 'SELL01']"};
  EXPECT_EQ(got[0].what, "OnNetTrash");
  EXPECT_EQ(got[0].detail.rfind(expected[0], 0), 0u) << got[0].detail;
  EXPECT_EQ(got[1].what, "OnNetTrash");
  EXPECT_EQ(got[1].detail.rfind(expected[1].substr(0, expected[1].find('\'')), 0), 0u) << got[1].detail;
  EXPECT_NE(got[1].detail.find(expected[1].substr(expected[1].find("', docnum"))), std::string::npos) << got[1].detail;
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(noSigner) == 10000; }));
  EXPECT_EQ(StatusAtService(noParties), 11000);
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), "0");
}

// An amendment the module refuses is confirmed to the service as refused,
// with the reason as the confirmation's text: the amended agreement
// unknown, a signer who is not the initiator, a wrong number of signatures.
TEST_F(NetModuleDbTest, RefusedAmendmentsAreConfirmedWithTheirReason) {
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, bzulcd, szulcd) VALUES ('AGR2021000001', 1, 0, "
      "'2026-01-01 00:00:00', 'BUY01', 'SELL01')");
  std::vector<char> unknown = ReadFile("mt598_108.mt");
  std::string text(unknown.begin(), unknown.end());
  text.replace(text.find("|AGRNUM|AGR2021000001"), 21, "|AGRNUM|AGR2021000009");
  unknown.assign(text.begin(), text.end());
  const struct {
    std::vector<char> body;
    std::vector<std::string> signers;
    const char* reason;
  } cases[] = {
      {unknown, {seller_, centre_}, "Initial agreement is absent"},
      {ReadFile("mt598_108.mt"), {stranger_, centre_}, "Wrong sign"},
      {ReadFile("mt598_108.mt"), {seller_, centre_, centre_}, "Wrong signs number"},
  };
  std::vector<std::string> posted;
  for (const auto& c : cases) posted.push_back(PostFromCentre(c.body, c.signers));
  StartModule();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].reason);
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted[i]) == 11000; }));
  }
  // The service was asked once to refuse a mail with each text (the mail
  // goes by its handle).
  for (const auto& c : cases) {
    int asked = 0;
    for (int n = 1; n <= service_->RequestCount(); ++n) {
      std::ifstream in(service_->RequestFile(n), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string request = ss.str();
      asked += request.find("Confirm") != std::string::npos &&
               request.find(">" + std::string(c.reason) + "<") != std::string::npos;
    }
    EXPECT_GE(asked, 1) << c.reason;
  }
  for (const auto& d : sink_.Deliveries()) {
    EXPECT_NE(d.what, "OnNetAmdOffer");
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), "0");
}

// Mail anyone can send: every one is handed to the trash with its reason,
// none is a fatal error of the module, and a notice of the centre that
// comes after them is still delivered.
TEST_F(NetModuleDbTest, HostileMailIsTrashedAndTheModuleServesOn) {
  auto bytes = [](const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
  };
  // A country list part claiming a million records in about a megabyte.
  std::string list = ":MT:598\n:20:1\n:12:630\n:77E:\n|DICTID|4\n|REFMSG|1\n|MSGNUM|1\n|MTOTAL|1\n|RECNUM|1000000\n";
  while (list.size() < 1000000) list += "|REC|A|B\n";
  list += "-\n";
  const std::vector<char> xml = bytes(
      "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<TAVDoc msg_id=\"1\" type=\"700\" type=\"701\">"
      "<fields/></TAVDoc>\r\n");
  const struct {
    const char* name;
    std::vector<char> body;
    std::vector<std::string> signers;
    std::string reason;  // the start of the trash reason
  } cases[] = {
      {"empty body", {}, {}, "Ошибка при приеме сообщения. Не удается получить тело сообщения. [msg_id: "},
      {"long custom field name",
       bytes(":MT:598\n:20:1\n:12:101\n:77E:\n|" + std::string(70000, 'A') + "|1\n-\n"),
       {stranger_},
       "ошибка при разборе заголовка сообщения [msg_id:"},
      {"NUL first", std::vector<char>(64, '\0'), {stranger_}, "ошибка при разборе заголовка сообщения [msg_id:"},
      {"XML refused", xml, {stranger_}, "ошибка при разборе заголовка сообщения [msg_id:"},
      {"list of a stranger", bytes(list), {stranger_}, "Не корректная подпись в сообщении"},
      {"list of the centre",
       bytes(list),
       {centre_},
       "ошибка при разборе сообщения MT598_630_04, [line:0,descr:RECNUM]"},
  };
  std::vector<std::string> posted;
  for (const auto& c : cases) {
    posted.push_back(c.signers.empty() ? PostSigned(c.body, {'x'}) : PostFromCentre(c.body, c.signers));
    ASSERT_FALSE(posted.back().empty()) << c.name;
  }
  const std::string notice = PostFromCentre(ReadFile("mt596.mt"), {centre_});
  StartModule();
  const size_t n = std::size(cases);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= n + 1; })) << sink_.Deliveries().size();
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i].what, "OnNetTrash");
    EXPECT_EQ(got[i].ctx.mailMsgId, posted[i]);
    EXPECT_EQ(got[i].detail.rfind(std::string(tav::text::Utf8ToCp1251(cases[i].reason)), 0), 0u) << got[i].detail;
  }
  EXPECT_EQ(got[n].what, "OnNetNotify");
  EXPECT_EQ(got[n].ctx.mailMsgId, notice);
  for (const auto& d : got) EXPECT_NE(d.what, "OnFatalError") << d.detail;
}

// The message the skip counter diverts is written to a report readable by
// the server's own user only, whatever the process's file mode mask.
TEST_F(NetModuleDbTest, SkippedMessageReportIsTheOwnersOnly) {
  const tavtest::ScratchDir scratch("tavreport");
  const std::string dir = scratch.path().string();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((std::string(dir) + "/log").c_str(), 0755), 0);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const mode_t mask = umask(0);
  const std::vector<char> body = ReadFile("mt596.mt");
  const std::string posted = PostFromCentre(body, {centre_});
  config_.skipCount = 1;
  StartModule();
  std::filesystem::path report;
  const bool written = WaitUntil([&] {
    for (const auto& e : std::filesystem::directory_iterator(std::string(dir) + "/log"))
      if (e.path().extension() == ".rpt" && e.file_size() > 0) report = e.path();
    return !report.empty() && StatusAtService(posted) == 10000;
  });
  umask(mask);
  std::filesystem::current_path(before);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(report, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind(std::string(105, '=') + "\n", 0), 0u);
  EXPECT_NE(text.find(std::string(body.data())), std::string::npos);
  EXPECT_TRUE(sink_.Deliveries().empty());
}

// The message the skip counter diverts is confirmed only once its report
// was written whole: with no report folder, or with the report's disk
// full, the mail stays unconfirmed at the service (it comes again after a
// restart), no half report stays behind, nothing is delivered in its
// place, and the log says so.
TEST_F(NetModuleDbTest, ASkippedMessageWhoseReportCannotBeWrittenStaysUnconfirmed) {
  struct Case {
    const char* name;
    bool fullDisk;
    const char* logged;
  } cases[] = {
      {"no report folder", false, "Can't open report file log/"},
      {"report folder on a full disk", true, "Can't write report file log/"},
  };
  const std::filesystem::path before = std::filesystem::current_path();
  // This thread's own mount namespace and current folder, which the
  // module's threads started below take over.
  const bool ownMounts =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tavtest::ScratchDir scratch("tavreport");
    const std::string dir = scratch.path().string();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/log";
    if (c.fullDisk) {
      if (!ownMounts) {
        std::printf("%s: skipped, no mount namespace of our own (needs root)\n", c.name);
        continue;
      }
      ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
      ASSERT_EQ(::mount("tmpfs", log.c_str(), "tmpfs", 0, "size=16k"), 0);
      std::ofstream filler(log + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
    }
    std::filesystem::current_path(dir);
    StartService();
    const std::string posted = PostFromCentre(ReadFile("mt596.mt"), {centre_});
    ASSERT_FALSE(posted.empty());
    config_.skipCount = 1;
    XTAVNet* net = StartModule();
    EXPECT_TRUE(WaitUntil([&] { return CountLines(c.logged) == 1; })) << LogText();
    EXPECT_EQ(CountLines("The message stays unconfirmed [msg_id: " + posted + "]"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(StatusAtService(posted), 10000);
    EXPECT_TRUE(sink_.Deliveries().empty());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(log, ec)) EXPECT_NE(e.path().extension(), ".rpt");
    (void)net->Stop();
    (void)net->Release();
    (void)net->Destroy();
    std::filesystem::current_path(before);
    if (c.fullDisk) {
      EXPECT_EQ(::umount2(log.c_str(), MNT_DETACH), 0);
    }
  }
}

// A message whose row cannot be written is refused to the caller and not
// queued: sent without its row, a stop would lose it.
TEST_F(NetModuleDbTest, PostWhoseRowCannotBeWrittenIsRefused) {
  XTAVNet* net = StartModule();
  auto request = std::make_shared<CComposeResult>();
  ASSERT_EQ(net->RequestFreedoc("DOC2021000001", request), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0; }));
  const size_t queued = net->QueuedCommands();
  Sql("ALTER TABLE message RENAME TO message_away");
  EXPECT_EQ(net->PostCommand(request), E_NET_ERROR);
  EXPECT_EQ(request->saved, 0);
  EXPECT_LE(net->QueuedCommands(), queued + 1);  // at most a tick of the poller
  Sql("ALTER TABLE message_away RENAME TO message");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  EXPECT_TRUE(CentreMailbox(centre).empty());
}

TEST_F(NetModuleDbTest, RestartSendsPendingRowsOnceAndStoredDocumentsWithTheirSignatures) {
  // The cancellation received from the seller through the centre, its
  // signatures kept in its Offer row; the agreement's acceptance of it
  // (the stored document sent again) and a request were pending.
  const std::vector<char> cancel = StoreReceivedCancel();
  StoreMessage(main_db_, "PEND000000000001", 598, 103, "AGR2021000001", 2, cancel);
  const std::vector<char> request = ReadFile("mt596.mt");
  StoreMessage(main_db_, "PEND000000000002", 596, 0, "AGR2021000001", 2, request);
  // Processed, its confirmation due: never sent; its mail is not at the
  // service, so the row is marked confirmed once the mailbox was found empty.
  StoreMessage(main_db_, "DONE000000000003", 596, 0, "AGR2021000001", 3, request);

  XTAVNet* net = StartModule();
  ASSERT_EQ(net->GetState(), eNSStarted);
  EXPECT_TRUE(WaitUntil([&] { return Incoming("PEND000000000001") == "0" && Incoming("PEND000000000002") == "0"; }));
  EXPECT_TRUE(WaitUntil([&] { return Incoming("DONE000000000003") == "1"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0]->ReadBody(), cancel);
  ASSERT_EQ(mails[0]->GetBodySignatureCount(), 2);
  EXPECT_EQ(mails[0]->GetSignerTicker(0), "SELL01");
  EXPECT_EQ(mails[0]->GetSignerTicker(1), "CENTR1");
  EXPECT_EQ(mails[1]->ReadBody(), request);
  EXPECT_EQ(mails[1]->GetSignerTicker(0), "BUY01");

  // The participant's crypto profile reached the certificate registry.
  const std::optional<tav::Profile::CertEntry> cert = tav::Profile::Instance()->FindCertificate("12345678901");
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->ready, 1);
  EXPECT_EQ(cert->can_sign_fk, 1);
  EXPECT_EQ(cert->engine, 0);
}

// Pending rows of messages that go with an Offer row, none stored: the own
// first cancellation (no other message of the document holds its text)
// goes out as it is, signed by the service; a stored document sent again
// (its text that of the message it came with) has lost its signatures and
// is not sent: its row is cleared and the loss logged.
TEST_F(NetModuleDbTest, PendingRowsWithoutTheirOfferRow) {
  const std::vector<char> cancel = ReadFile("mt598_103.mt");
  StoreMessage(main_db_, "PEND000000000011", 598, 103, "AGR2021000011", 2, cancel);
  StoreMessage(main_db_, "ORIG000000000012", 598, 103, "AGR2021000012", 1, cancel);
  StoreMessage(main_db_, "PEND000000000012", 598, 103, "AGR2021000012", 2, cancel);
  XTAVNet* net = StartModule();
  ASSERT_EQ(net->GetState(), eNSStarted);
  EXPECT_TRUE(WaitUntil([&] { return Incoming("PEND000000000011") == "0"; }));
  EXPECT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0; }));
  EXPECT_EQ(Incoming("PEND000000000012"), "0") << "cleared";
  EXPECT_EQ(Incoming("ORIG000000000012"), "1");
  EXPECT_EQ(CountLines("can not find offer in the Database"), 1);
  EXPECT_EQ(CountLines("error during command queue initialization"), 1);
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), cancel);
  ASSERT_EQ(mails[0]->GetBodySignatureCount(), 1);
  EXPECT_EQ(mails[0]->GetSignerTicker(0), "BUY01");
}

// A statement waits for a lock a bounded time (1 s), as the server's
// default bounds it; set before the fixture's connections are opened.
class NetLockTimeoutDbTest : public NetModuleDbTest {
 public:
  void SetUp() override {
    tav::db::CDatabase::SetLockTimeout(1);
    NetModuleDbTest::SetUp();
  }
  void TearDown() override {
    NetModuleDbTest::TearDown();
    tav::db::CDatabase::SetLockTimeout(0);
  }
};

// A pending own cancellation whose restoring at the start met the Offer
// table locked by another session (a lock not granted passes) is neither
// given up nor left for the next start: it is sent once the lock is gone,
// while the module runs, and once.
TEST_F(NetLockTimeoutDbTest, APendingSendTheStartCouldNotReadForALockIsSentOnceTheLockIsGone) {
  const std::vector<char> cancel = ReadFile("mt598_103.mt");
  StoreMessage(main_db_, "PEND000000000031", 598, 103, "AGR2021000031", 2, cancel);
  XTAVNet* net = nullptr;
  {
    tavtest::HeldSession maintenance(name_);
    ASSERT_TRUE(maintenance.Run("BEGIN; LOCK TABLE offer IN ACCESS EXCLUSIVE MODE;"));
    net = StartModule();
    ASSERT_EQ(net->GetState(), eNSStarted);
  }
  EXPECT_EQ(CountLines("error during command queue initialization"), 0) << LogText();
  EXPECT_TRUE(WaitUntil([&] { return Incoming("PEND000000000031") == "0"; })) << LogText();
  EXPECT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), cancel);
}

TEST_F(NetModuleDbTest, InitRefusesAMissingMailSettingsPath) {
  config_.mailIni.clear();
  XTAVNet* net = XTAVNet::Instance();
  EXPECT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), E_NET_ERROR);
  EXPECT_EQ(net->GetState(), eNSDone);
  const std::vector<std::string> lines = log_.Texts("Info    Net       ");
  const std::vector<std::string> expected = {std::string("инициализация модуля NET..."_cp),
                                             std::string("Не задан путь к ini-файлу для модуля Net"_cp),
                                             std::string("ошибка инициализации модуля NET"_cp)};
  EXPECT_EQ(lines, expected);
}

}  // namespace
