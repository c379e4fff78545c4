// The network module when the mail service fails: down or hanging during
// a send or when a mail is made, failing the collection of mail, and a
// processed message whose confirmation a stop cut off. Nothing is lost and
// each message goes out or is delivered once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "database/connection/odbc_api.h"
#include "net/cache/message_part_cache.h"
#include "net/handbook/handbook_part_handler.h"
#include "net/module/net_module_db_fixture.h"
#include "net/net.h"
#include "objects/signatures/signature_attributes.h"

using namespace tav::literals;
using namespace net_module_test;

namespace {

struct SendFault {
  const char* name;
  std::vector<std::string> serviceArgs;
  bool stopService;
  const char* logText;
};

class NetSendFaultDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

const std::vector<SendFault>& SendFaults() {
  static const std::vector<SendFault> faults = {
      {"service down", {}, true, "VelmixException in net module"},
      {"service hanging", {"--hang", "PostMessageTo"}, false, "net: command 0 given up after 2 attempts"},
      // A mail whose body cannot be attached is not posted and not marked sent.
      {"body not attached",
       {"--fault", "VelmixAttachStreamToMessage"},
       false,
       "net: command 0 given up after 2 attempts"},
  };
  return faults;
}

TEST_P(NetSendFaultDbTest, NothingLostAndSentOnceAfterRestart) {
  const SendFault& f = SendFaults()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(f.name);
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  StartService(f.serviceArgs);
  XTAVNet* net = StartModule();
  ASSERT_EQ(net->GetState(), eNSStarted);
  auto request = std::make_shared<CComposeResult>();
  ASSERT_EQ(net->RequestFreedoc("DOC2021000001", request), S_OK);
  const std::string id(request->msgId);
  if (f.stopService) service_->Stop();
  ASSERT_EQ(net->PostCommand(request), S_OK);
  EXPECT_EQ(Incoming(id), "2");
  if (f.stopService) {
    // Two failed restarts (the larger attempt limit), with a pause between,
    // and the module gives up. Whether the send or one of the poller's
    // receives meets the dead service first is up to the scheduler: the send
    // fails at most the limit's number of times and its row keeps waiting.
    EXPECT_TRUE(WaitUntil([&] { return sink_.HasState(eNSError); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(CountLines("[cmd: 0]"), 2);
    EXPECT_GE(CountLines("do_start failed"), 2);
  } else {
    EXPECT_TRUE(WaitUntil([&] { return CountLines(f.logText) == 1; }));
    EXPECT_EQ(CountLines("VelmixException in net module"), 2);
    EXPECT_EQ(net->GetState(), eNSStarted);
  }
  EXPECT_EQ(Incoming(id), "2");
  EXPECT_EQ(net->Stop(), S_OK);
  EXPECT_EQ(net->Release(), S_OK);
  EXPECT_EQ(net->Destroy(), S_OK);
  unsetenv("XMLRPCREPLYTIMEOUT");

  // The server starts again with a working service: the message goes out once.
  StartService();
  net = StartModule();
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), request->body);
}

INSTANTIATE_TEST_SUITE_P(Faults, NetSendFaultDbTest, ::testing::Range(0, 3));

// The service goes away after the last collection and before a document
// is made into a mail: a mail failure like a failed post, not a refusal by
// the centre. The module restores the connection by itself when the
// service is back, the document goes out once, its row is marked sent and
// the signatures of the sent body are stored with it.
TEST_F(NetModuleDbTest, ServiceDownWhenTheMailIsMadeDelaysTheDocument) {
  config_.pollPeriod = 60;  // no collection of the poller's in between
  config_.sendAttempts = 3;
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0 && CountLines("do_start") == 1; }));
  auto offer = std::make_shared<CComposeResult>();
  ASSERT_EQ(net->SendAgreementData(AgreementToSend("AGR2021000009"), offer), S_OK);
  offer->objType = 1;
  const std::string id(offer->msgId);
  ASSERT_TRUE(service_->Switch("down", "*", true));
  ASSERT_EQ(net->PostCommand(offer), S_OK);
  // Back once the module met the dead service and began to restore.
  EXPECT_TRUE(WaitUntil([&] { return CountLines("core mail init failed") >= 1; }));
  ASSERT_TRUE(service_->Switch("down", "*", false));
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0"; }));
  EXPECT_EQ(Sql("SELECT count(DISTINCT signature) || ':' || string_agg(value, '' ORDER BY signature) FILTER (WHERE "
                "attribute = 'ticker') FROM signatureattribute WHERE obj_type = 1 AND obj_num = 'AGR2021000009'"),
            "1:BUY01")
      << "stored with the row marked sent";
  for (const auto& d : sink_.Deliveries()) EXPECT_NE(d.what, "OnNetNotify") << d.detail;
  EXPECT_EQ(net->GetState(), eNSStarted);
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), offer->body);
  EXPECT_EQ(CountLines("net: command 0 given up"), 0);
}

// One call of the making of a document's mail fails: its connection
// closed unanswered, or answered past the reply time-out. The stored
// cancellation goes out with the signatures it came with (two streams
// attached together), the new agreement with its body attached and signed
// by the service. Each failure is the mail service's, retried after the
// connection is restored, never told to the application as a refusal: the
// document reaches the centre once, whole and named, its row is marked
// sent and its signatures are stored with it.
struct ComposeFault {
  bool stored;
  const char* kind;
  const char* method;
};

void PrintTo(const ComposeFault& f, std::ostream* out) {
  *out << (f.stored ? "stored " : "new ") << f.kind << " " << f.method;
}

class NetComposeFaultDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<ComposeFault> {};

TEST_P(NetComposeFaultDbTest, TheDocumentGoesOutOnceAfterTheServiceAnswersAgain) {
  const ComposeFault& f = GetParam();
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  config_.pollPeriod = 60;  // no collection of the poller's in between
  config_.sendAttempts = 4;
  const std::vector<char> cancel = StoreReceivedCancel();
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0 && CountLines("do_start") == 1; }));
  auto document = std::make_shared<CComposeResult>();
  ASSERT_EQ(f.stored ? net->SendStoredCancel("AGR2021000001", document)
                     : net->SendAgreementData(AgreementToSend("AGR2021000001"), document),
            S_OK);
  document->objType = 1;
  const std::string id(document->msgId);
  ASSERT_TRUE(service_->FailNext(f.kind, f.method, 3));
  ASSERT_EQ(net->PostCommand(document), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0"; })) << LogText();
  EXPECT_GE(CountLines("VelmixException in net module"), 1) << "the failure was met";
  for (const auto& d : sink_.Deliveries()) EXPECT_NE(d.what, "OnNetNotify") << d.detail;
  EXPECT_EQ(CountLines("net: command 0 given up"), 0);
  // Merged for the stored document: the stand-in's profiles carry neither
  // serial nor date, so the second signature counts as the first.
  const std::string signers = f.stored ? "SELL01" : "BUY01";
  EXPECT_EQ(Sql("SELECT string_agg(value, ',' ORDER BY signature) FROM signatureattribute WHERE obj_type = 1 AND "
                "obj_num = 'AGR2021000001' AND attribute = 'ticker'"),
            signers)
      << "stored with the row marked sent";
  std::vector<std::string> toCentre;
  for (const std::string& line : service_->Posted())
    if (line.find(kCentreMail) != std::string::npos) toCentre.push_back(line);
  ASSERT_EQ(toCentre.size(), 1u);
  EXPECT_NE(toCentre[0].find(" " + id + "tav.txt "), std::string::npos) << toCentre[0];
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), f.stored ? cancel : document->body);
  EXPECT_EQ(mails[0]->GetBodySignatureCount(), f.stored ? 2 : 1);
  unsetenv("XMLRPCREPLYTIMEOUT");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NetComposeFaultDbTest,
    ::testing::Values(ComposeFault{true, "down", "VelmixAddressCtor"}, ComposeFault{true, "down", "VelmixMessageCtor"},
                      ComposeFault{true, "down", "SetVelmixMessageCustomHeader"},
                      ComposeFault{true, "late", "SetVelmixMessageCustomHeader"},
                      ComposeFault{true, "down", "VelmixStreamBufferCtor"},
                      ComposeFault{true, "late", "VelmixStreamBufferCtor"}, ComposeFault{true, "down", "Execute"},
                      ComposeFault{true, "down", "VelmixAttachSignedStreamToMessage"},
                      ComposeFault{true, "late", "VelmixAttachSignedStreamToMessage"},
                      ComposeFault{true, "down", "GetNumOfVelmixMessageAttachmentSignatures"},
                      ComposeFault{true, "late", "GetVelmixMessageAttachmentSignatureAttr"},
                      ComposeFault{true, "down", "PostMessageTo"}, ComposeFault{false, "down", "VelmixStreamWrite"},
                      ComposeFault{false, "late", "VelmixStreamWrite"},
                      ComposeFault{false, "late", "VelmixAttachStreamToMessage"}),
    [](const ::testing::TestParamInfo<ComposeFault>& info) {
      return std::string(info.param.stored ? "Stored" : "New") + (info.param.kind[0] == 'd' ? "Down" : "Late") +
             info.param.method;
    });

// The service fails the collection of mail while the centre's message
// waits: each receive is given up after the attempt limit, the module
// stays up, and once the service answers again the message arrives once
// and is confirmed.
class NetReceiveFaultDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NetReceiveFaultDbTest, NothingLostAndDeliveredOnceWhenTheServiceAnswersAgain) {
  const std::string kind = GetParam();
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  const std::vector<char> body = ReadFile("mt598_107.mt");
  const std::string posted = PostFromCentre(body, {centre_});
  ASSERT_FALSE(posted.empty());
  ASSERT_TRUE(service_->Switch(kind, "VelmixCollect", true));
  XTAVNet* net = StartModule();
  EXPECT_TRUE(WaitUntil([&] { return CountLines("net: command 2 given up after 2 attempts") >= 1; }));
  EXPECT_GE(CountLines("VelmixException in net module"), 2);
  // The poller has queued the next receive meanwhile: it fails too and the
  // module reconnects again, passing through stopping and starting. The
  // module stays up: it comes back to started and never reaches the error.
  EXPECT_TRUE(WaitUntil([&] { return net->GetState() == eNSStarted; }));
  EXPECT_FALSE(sink_.HasState(eNSError));
  EXPECT_TRUE(sink_.Deliveries().empty());
  EXPECT_EQ(StatusAtService(posted), 4);  // still waiting in the mailbox
  ASSERT_TRUE(service_->Switch(kind, "VelmixCollect", false));
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, "OnNetAgreement");
  EXPECT_EQ(got[0].ctx.mailMsgId, posted);
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  unsetenv("XMLRPCREPLYTIMEOUT");
}

INSTANTIATE_TEST_SUITE_P(Faults, NetReceiveFaultDbTest, ::testing::Values("down", "hang"));

// A read of a collected mail that does not reach the service (its body
// saved into a stream, the stream's length and bytes, the count of its
// signatures, a signature's attributes, which also name its signer, its
// sender, the signature packet an offer is kept with) is an outage, not a
// bad mail: nothing is delivered meanwhile, nothing goes to the trash or is
// refused, the mail stays unconfirmed, and once the service answers again
// it is handed out in the restored session, delivered once with every
// signature attribute, and confirmed.
// An offer and an amendment offer are kept with the signature packet as
// it was posted.
struct ReadFault {
  const char* kind;
  const char* method;
  const char* document = "mt598_107.mt";
  std::vector<std::string NetModuleDbTest::*> signers = {&NetModuleDbTest::centre_};
  const char* delivered = "OnNetAgreement";
  const char* number = "AGR2021000001";
  // Text replaced in the document before it is posted.
  std::vector<std::pair<std::string, std::string>> edits = {};
  // The Offer row's kind the signature packet is kept as (0: none).
  int offerKind = 0;
};

void PrintTo(const ReadFault& f, std::ostream* out) { *out << f.kind << " " << f.method << " " << f.document; }

class NetReadFaultDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(NetReadFaultDbTest, AReadThatMissesTheServiceIsAnOutage) {
  const ReadFault& f = GetParam();
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  // The amended agreement's parties, as its list row names them.
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, bzulcd, szulcd) VALUES ('AGR2021000001', 1, 0, "
      "'2026-01-01 00:00:00', 'BUY01', 'SELL01')");
  std::vector<char> body = ReadFile(f.document);
  std::string text(body.begin(), body.end());
  for (const auto& [from, to] : f.edits) text.replace(text.find(from), from.size(), to);
  body.assign(text.begin(), text.end());
  std::vector<char> signatures;
  for (std::string NetModuleDbTest::*signer : f.signers) {
    const std::vector<char> one = Signature(this->*signer, body);
    signatures.insert(signatures.end(), one.begin(), one.end());
  }
  const std::string posted = PostSigned(body, signatures);
  ASSERT_FALSE(posted.empty());
  ASSERT_TRUE(service_->Switch(f.kind, f.method, true));
  XTAVNet* net = StartModule();
  EXPECT_TRUE(
      WaitUntil([&] { return CountLines("VelmixException in net module") >= 2 || !sink_.Deliveries().empty(); }));
  EXPECT_TRUE(sink_.Deliveries().empty()) << "delivered while a read missed the service";
  ASSERT_TRUE(service_->Switch(f.kind, f.method, false));
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); })) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u) << got.back().what << " " << got.back().detail;
  ASSERT_EQ(got[0].what, f.delivered) << got[0].detail;
  EXPECT_EQ(got[0].detail, f.number);
  EXPECT_EQ(got[0].ctx.mailMsgId, posted);
  ASSERT_EQ(got[0].ctx.signatures.size(), f.signers.size());
  EXPECT_EQ(got[0].ctx.signatures.back().at("ticker"), "CENTR1");
  EXPECT_FALSE(got[0].ctx.signatures[0].at("dn").empty());
  if (f.offerKind != 0) {
    tav::COffer offer(main_db_);
    ASSERT_TRUE(offer.LoadByObject(static_cast<uint8_t>(f.offerKind), f.number));
    EXPECT_EQ(offer.GetBody(), std::string(signatures.begin(), signatures.end()));
  }
  // Nothing was refused at the service meanwhile.
  EXPECT_LT(StatusAtService(posted), 10000);
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  EXPECT_EQ(service_->Confirmations()[posted], 1);
  unsetenv("XMLRPCREPLYTIMEOUT");
}

const std::vector<std::pair<std::string, std::string>> kOfferOfTheSeller = {
    {"|BZULCD|BUY02\n", "|BZULCD|BUY01\n|SZULCD|SELL01\n"}};

INSTANTIATE_TEST_SUITE_P(Calls, NetReadFaultDbTest,
                         ::testing::Values(ReadFault{"down", "GetVelmixMessageAttachmentSignatureAttr"},
                                           ReadFault{"down", "GetNumOfVelmixMessageAttachmentSignatures"},
                                           ReadFault{"down", "GetNumOfVelmixMessageAttachments"},
                                           ReadFault{"down", "SaveVelmixMessageAttachment"},
                                           ReadFault{"down", "VelmixStreamRead"},
                                           ReadFault{"down", "VelmixStreamLength"},
                                           ReadFault{"down", "GetVelmixMessageSender"},
                                           ReadFault{"down",
                                                     "SaveVelmixMessageAttachmentSignature",
                                                     "mt598_102.mt",
                                                     {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
                                                     "OnNetOffer",
                                                     "GDS2021000002",
                                                     kOfferOfTheSeller,
                                                     1},
                                           ReadFault{"down",
                                                     "SaveVelmixMessageAttachmentSignature",
                                                     "mt598_108.mt",
                                                     {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
                                                     "OnNetAmdOffer",
                                                     "AMD2021000001",
                                                     {},
                                                     3}),
                         [](const ::testing::TestParamInfo<ReadFault>& info) {
                           std::string name =
                               std::string(info.param.kind[0] == 'd' ? "Down" : "Hang") + info.param.method;
                           if (info.param.offerKind != 0)
                             name += info.param.offerKind == 1 ? "Offer" : "AmendmentOffer";
                           return name;
                         });

// The buyer's database runs out of space while offers arrive: the
// database refuses to store each Offer row as a full disk does (its own
// error, raised in the database by a trigger while the test says the disk
// is full). Each offer stays unconfirmed and is tried again while the
// module runs; with the space back every offer is delivered, once, with its
// signature packet kept. (They are about three agreements: each waits
// alone, so the first tried once the space is back goes first.)
TEST_F(NetModuleDbTest, OffersWhoseRowsADiskFullRefusedAreDeliveredOnceItHasRoom) {
  ASSERT_EQ(Sql("CREATE TABLE disk_full (full_now boolean); INSERT INTO disk_full VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("(SELECT full_now FROM disk_full)",
                              Raising("disk_full", "could not extend file \"base/16384/16385\": No space left on device")));
  const std::vector<std::string> numbers = {"GDS2021000011", "GDS2021000012", "GDS2021000013"};
  std::vector<std::string> posted;
  std::vector<std::string> packets;
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::vector<char> body = SellersOffer(numbers[i], "20210305090703" + std::to_string(20 + i));
    std::vector<char> signatures = Signature(seller_, body);
    const std::vector<char> centre = Signature(centre_, body);
    signatures.insert(signatures.end(), centre.begin(), centre.end());
    packets.emplace_back(signatures.begin(), signatures.end());
    posted.push_back(PostSigned(body, signatures));
    ASSERT_FALSE(posted.back().empty());
  }
  XTAVNet* net = StartModule();
  const std::string refused(std::string("не удалось сохранить оферту, agrnum=["_cp));
  // Tried again while the disk stays full, nothing delivered; the log
  // tells the refusal (its repeats are only counted).
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= 6 && net->FailedTries() >= 6; })) << LogText();
  EXPECT_GE(CountLines(refused), 1);
  EXPECT_TRUE(sink_.Deliveries().empty());
  ASSERT_EQ(Sql("UPDATE disk_full SET full_now = false RETURNING full_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= numbers.size(); })) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), numbers.size());
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.detail < b.detail; });
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(numbers[i]);
    EXPECT_EQ(got[i].what, "OnNetOffer");
    EXPECT_EQ(got[i].detail, numbers[i]);
    EXPECT_EQ(got[i].ctx.mailMsgId, posted[i]);
    tav::COffer offer(main_db_);
    ASSERT_TRUE(offer.LoadByObject(1, numbers[i]));
    EXPECT_EQ(offer.GetBody(), packets[i]);
    EXPECT_LT(StatusAtService(posted[i]), 10000);
    EXPECT_EQ(net->PostConfirm(ConfirmationText(got[i].ctx)), S_OK);
  }
  EXPECT_EQ(net->GetState(), eNSStarted);
  for (const std::string& id : posted) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; }));
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), "3");
}

// An amendment offer whose number is one character longer than an Offer
// row's number takes (the tenth amendment of an agreement numbered with 13
// characters) can never be kept, however often it is tried: it is refused
// to the centre at once, and the ordinary offer behind it is delivered,
// not held behind it.
TEST_F(NetModuleDbTest, AnAmendmentWhoseOfferRowCanNeverBeStoredIsRefusedAndTheOfferBehindItDelivered) {
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, bzulcd, szulcd) VALUES ('AGR2021000001', 1, 0, "
      "'2026-01-01 00:00:00', 'BUY01', 'SELL01')");
  const std::string amendmentNumber = "AGR2021000001-010";
  ASSERT_EQ(amendmentNumber.size(), 17u);
  auto post = [&](const char* file, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::vector<char> body = ReadFile(file);
    std::string text(body.begin(), body.end());
    for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
    body.assign(text.begin(), text.end());
    std::vector<char> signatures = Signature(seller_, body);
    const std::vector<char> centre = Signature(centre_, body);
    signatures.insert(signatures.end(), centre.begin(), centre.end());
    return PostSigned(body, signatures);
  };
  const std::string amendment = post("mt598_108.mt", {{"|AMDNUM|AMD2021000001", "|AMDNUM|" + amendmentNumber}});
  const std::string offer = post("mt598_102.mt", kOfferOfTheSeller);
  ASSERT_FALSE(amendment.empty());
  ASSERT_FALSE(offer.empty());
  (void)StartModule();
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); })) << LogText();
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(amendment) == 11000; })) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u) << got.back().what;
  EXPECT_EQ(got[0].what, "OnNetOffer");
  EXPECT_EQ(got[0].detail, "GDS2021000002");
  EXPECT_EQ(got[0].ctx.mailMsgId, offer);
  EXPECT_EQ(CountLines(std::string("не удалось сохранить допсоглашение, amdnum=["_cp)), 1) << LogText();
  EXPECT_EQ(Sql("SELECT count(*) FROM offer WHERE obj_type = 3"), "0");
}

// A handbook in three parts arrives while the disk of the part cache is
// full (the cache on a small file system of its own, filled up): no part
// is kept and nothing is merged, and the parts are tried again while the
// server runs. Once the disk has room they are stored and the handbook is
// merged, every record once, without a restart and without a second
// request. The real net object takes the deliveries, as in the server;
// the test runs the main loop's part: every entry's text confirmed.
TEST_F(NetModuleDbTest, AHandbookWhosePartsAFullCacheRefusedIsMergedOnceTheDiskHasRoom) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("tavcachefull_" + name_);
  std::filesystem::create_directories(home / "cache");
  const std::filesystem::path cwd = std::filesystem::current_path();
  // This thread's own mount namespace and current folder; the module's
  // threads, started below, take them over.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", (home / "cache").c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  ASSERT_EQ(::chdir(home.c_str()), 0);
  {
    std::ofstream filler("cache/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
  }
  ASSERT_EQ(CLogger::Instance()->Open(home.c_str(), "tav"), S_OK);
  CMessagePartCache::Instance();
  // Outlives the net object, which posts into it until it is freed.
  CMainQueue queue;
  struct Restore {
    std::filesystem::path home, cwd;
    CMainQueue& queue;
    ~Restore() {
      CNet::FreeInstance();
      queue.Clear();
      CMessagePartCache::Destroy();
      CLogger::Instance()->Close();
      (void)::umount2((home / "cache").c_str(), MNT_DETACH);
      std::error_code ec;
      std::filesystem::current_path(cwd, ec);
      std::filesystem::remove_all(home, ec);
    }
  } restore{home, cwd, queue};
  auto cacheLog = [] {
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    int n = 0;
    for (size_t at = text.find("[cache] Can not write part 3 of"); at != std::string::npos;
         at = text.find("[cache] Can not write part 3 of", at + 1))
      ++n;
    return n;
  };

  // Countries in three parts of two, sent last first.
  const char* const records[3][2] = {{"ARM", "BLR"}, {"KAZ", "KGZ"}, {"RUS", "UZB"}};
  std::vector<std::string> posted;
  for (int part = 3; part >= 1; --part) {
    std::string body = ":MT:598\n:20:20210305090800" + std::to_string(10 + part) +
                       "\n:12:630\n:77E:\n|DICTID|4\n|DATETO|\n|REFMSG|2021030508000005\n|MSGNUM|" +
                       std::to_string(part) + "\n|MTOTAL|3\n|RECNUM|2\n";
    for (const char* code : records[part - 1]) body += std::string("|REC|") + code + "|" + code + "\n";
    body += "-";
    posted.push_back(PostFromCentre(std::vector<char>(body.begin(), body.end() + 1), {centre_}));
    ASSERT_FALSE(posted.back().empty());
  }

  CNet& net = CNet::Instance();
  tav::SNetConfig& c = net.Config();
  c.m_mailIni = config_.mailIni;
  c.m_centreEmail = config_.centreEmail;
  c.m_centreTicker = config_.centreTicker;
  c.m_companyCode = config_.companyCode;
  c.m_sendAttempts = config_.sendAttempts;
  c.m_sendInterval = config_.sendInterval;
  c.m_recvInterval = config_.recvInterval;
  c.m_notifyTimeout = config_.pollPeriod;
  c.m_agrPreamble = c.m_cancelPreamble = c.m_suretyPreamble = c.m_buyerSuretyText = c.m_sellerSuretyText =
      c.m_amdPreamble = c.m_goodsPreamble = c.m_amdGoodsPreamble = "P";
  ASSERT_TRUE(net.Init(main_db_, log_.logger(), &queue)) << LogText();
  net.StartThreads();
  // The main loop's part: each entry taken, its mail confirmed.
  std::mutex m;
  std::map<std::string, int> merged;
  int trashed = 0;
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      uint32_t type = 0, cookie = 0;
      CMainQueueSource source;
      IData* payload = nullptr;
      std::string text;
      if (queue.Pop(type, source, cookie, payload, text) != S_OK) continue;
      (void)CNetContextRegistry::Take(cookie);
      {
        std::lock_guard<std::mutex> lock(m);
        if (type == netcode::eNetTrashQuery) ++trashed;
        if (type == netcode::eNetCountriesQuery && payload) {
          const auto* r = static_cast<const tavdata::CCountryStruct*>(payload->GetData());
          for (size_t i = 0; i < payload->GetSize() / sizeof(tavdata::CCountryStruct); ++i) ++merged[r[i].code];
        }
      }
      if (payload) payload->Release();
      if (!text.empty()) (void)net.Module()->PostConfirm(text);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& loop;
    ~Join() {
      stop = true;
      loop.join();
    }
  } join{stop, loop};
  auto mergedNow = [&] {
    std::lock_guard<std::mutex> lock(m);
    return merged;
  };
  // Refused by the disk again and again while it stays full (the log tells
  // the refusal once, its repeats are counted).
  auto* module = dynamic_cast<XTAVNet*>(net.Module());
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return cacheLog() >= 1 && module->FailedTries() >= 3; })) << LogText();
  EXPECT_TRUE(mergedNow().empty());
  ASSERT_EQ(std::remove("cache/filler"), 0);
  ASSERT_TRUE(WaitUntil([&] { return mergedNow().size() == 6; })) << LogText();
  for (const std::string& id : posted) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
  const std::map<std::string, int> once = {{"ARM", 1}, {"BLR", 1}, {"KAZ", 1}, {"KGZ", 1}, {"RUS", 1}, {"UZB", 1}};
  EXPECT_EQ(mergedNow(), once);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(trashed, 0);
  }
  EXPECT_EQ(net.Module()->GetState(), eNSStarted);
  // No part file is left behind.
  for (const auto& e : std::filesystem::directory_iterator("cache")) EXPECT_NE(e.path().extension(), ".msg");
}

// The driver seam of the module's connection: the first run of the chosen
// statement reopens the connection and fails. So it is when the
// application's thread reopened the database between this thread's
// statement that met an outage and the module's look at the connection,
// which then finds it up.
class ReopeningApi : public tav::db::OdbcApi {
 public:
  // Whether a statement (its text in lower case) is the one to fail.
  using Target = std::function<bool(const std::string&)>;
  explicit ReopeningApi(Target target) : isTarget_(std::move(target)) {}
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    std::string sql(reinterpret_cast<const char*>(text));
    for (char& c : sql) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (isTarget_(sql)) target_ = stmt;
    return OdbcApi::Prepare(stmt, text, length);
  }
  SQLRETURN Execute(SQLHSTMT stmt) override {
    if (db_ != nullptr && stmt == target_ && skip_.fetch_sub(1) <= 0 && !done_.exchange(true)) {
      (void)tav::db::AsDatabase(db_)->Reconnect();
      return SQL_ERROR;
    }
    return OdbcApi::Execute(stmt);
  }
  tav::db::IDatabase* db_ = nullptr;
  std::atomic<bool> done_{false};
  // Runs of the target let through before the one that fails.
  std::atomic<int> skip_{0};

 private:
  Target isTarget_;
  std::atomic<SQLHSTMT> target_{nullptr};
};

// The test's database through the seam, with the module started on it.
class NetReopenDbTest : public NetModuleDbTest {
 public:
  void TearDown() override {
    if (XTAVNet* net = XTAVNet::Existing()) {
      (void)net->Stop();
      (void)net->Release();
      (void)net->Destroy();
    }
    if (db_) db_->Release();
    NetModuleDbTest::TearDown();
  }
  XTAVNet* StartOn(ReopeningApi::Target target) {
    api_ = std::make_unique<ReopeningApi>(std::move(target));
    EXPECT_EQ(tav::db::CreateDatabase(&db_, api_.get()), S_OK);
    db_->SetDSN(tavtest::ConnectionString(name_).c_str());
    EXPECT_EQ(db_->Open(db_->GetDSN().c_str()), S_OK);
    EXPECT_EQ(db_->SetLogger(log_.logger()), S_OK);
    api_->db_ = db_;
    XTAVNet* net = XTAVNet::Instance();
    EXPECT_EQ(net->Init(db_, log_.logger(), &sink_, config_), S_OK);
    EXPECT_EQ(net->Start(0), S_OK);
    net->StartThreads();
    return net;
  }
  std::unique_ptr<ReopeningApi> api_;
  tav::db::IDatabase* db_ = nullptr;
};

TEST_F(NetReopenDbTest, AMailWhoseReadMetAReopenedDatabaseWaitsAndIsDeliveredOnce) {
  const std::string posted = PostFromCentre(ReadFile("mt598_107.mt"), {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartOn([](const std::string& sql) {
    const size_t where = sql.find(" where ");
    return sql.rfind("select", 0) == 0 && sql.find("message") < where && where != std::string::npos &&
           sql.find("msg_id", where) != std::string::npos;
  });
  EXPECT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(api_->done_);
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].what, "OnNetAgreement") << got[0].detail;
  EXPECT_EQ(net->GetState(), eNSStarted);
  EXPECT_EQ(CountLines("Обработка сообщения отложена до восстановления соединения с базой данных"_cp.data()), 1);
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
}

// The statement that stores a received offer's Offer row meets the
// database reopened by the application's thread (it fails, and the
// connection it ran on is found up again): the database was away, so the
// offer waits for it as any mail does, and is delivered once with its
// signature packet kept.
TEST_F(NetReopenDbTest, AnOfferRowThatMetAReopenedDatabaseWaitsForItAndIsDeliveredOnce) {
  std::vector<char> body = ReadFile("mt598_102.mt");
  std::string text(body.begin(), body.end());
  text.replace(text.find("|BZULCD|BUY02\n"), 14, "|BZULCD|BUY01\n|SZULCD|SELL01\n");
  body.assign(text.begin(), text.end());
  const std::string posted = PostFromCentre(body, {seller_, centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartOn([](const std::string& sql) { return sql.rfind("insert into \"offer\"", 0) == 0; });
  EXPECT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); })) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(api_->done_);
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].what, "OnNetOffer") << got[0].detail;
  EXPECT_EQ(CountLines("Обработка сообщения отложена до восстановления соединения с базой данных"_cp.data()), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), "1");
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
}

// The service took a confirmation, but the row's mark met the database
// reopened: the mark is written once the mailbox is found empty again, for
// the mail does not come again.
TEST_F(NetReopenDbTest, AConfirmationMarkThatMetAReopenedDatabaseIsWrittenLater) {
  const std::vector<char> body = ReadFile("mt598_107.mt");
  const std::string posted = PostFromCentre(body, {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartOn([](const std::string& sql) {
    return sql.rfind("update", 0) == 0 && sql.find("message") < sql.find(" set ") &&
           sql.find("incoming") != std::string::npos;
  });
  api_->skip_ = 1;  // the mark that queues the confirmation goes through
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  const CNetMessageContext ctx = sink_.Deliveries()[0].ctx;
  const std::string id(ctx.msgId);
  // As the application's processing wrote it.
  StoreMessage(db_, id, 598, 107, "AGR2021000001", 3, body);
  EXPECT_EQ(net->PostConfirm(ConfirmationText(ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  EXPECT_TRUE(WaitUntil([&] { return api_->done_.load(); }));
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "1"; })) << Incoming(id);
  EXPECT_EQ(service_->Confirmations()[posted], 1);
  EXPECT_EQ(sink_.Deliveries().size(), 1u);
}

// The "sent" mark of a posted request met the database reopened: the mark
// is written once the database is back, and the request is not posted
// again, neither then nor at the next start.
TEST_F(NetReopenDbTest, ASentMarkThatMetAReopenedDatabaseIsWrittenWithoutASecondPost) {
  XTAVNet* net = StartOn(
      [](const std::string& sql) { return sql.rfind("update", 0) == 0 && sql.find("message") < sql.find(" set "); });
  auto request = std::make_shared<CComposeResult>();
  ASSERT_EQ(net->RequestFreedoc("DOC2021000001", request), S_OK);
  const std::string id(request->msgId);
  ASSERT_EQ(net->PostCommand(request), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0"; }));
  EXPECT_TRUE(api_->done_);
  EXPECT_EQ(net->Stop(), S_OK);
  EXPECT_EQ(net->Release(), S_OK);
  EXPECT_EQ(net->Destroy(), S_OK);
  net = StartModule();
  EXPECT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0 && CountLines("do_start") == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tav::Velmixer centre;
  ASSERT_EQ(centre.Init(centre_), 0);
  std::vector<std::unique_ptr<tav::MailMessage>> mails = CentreMailbox(centre);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]->ReadBody(), request->body);
}

// A stored document read while the database is away: the outage is told as
// such (the operator's send waits for the database), not as a document
// that cannot be read.
TEST_F(NetModuleDbTest, AStoredDocumentReadWithTheDatabaseAwayIsAnOutage) {
  const std::vector<char> cancel = StoreReceivedCancel();
  config_.pollPeriod = 60;
  XTAVNet* net = StartModule();
  std::vector<char> text, signature;
  ASSERT_EQ(net->LoadStoredOffer(1, "AGR2021000001", text, signature), S_OK);
  EXPECT_EQ(text, cancel);
  EXPECT_EQ(net->LoadStoredOffer(1, "AGR2021000002", text, signature), E_NET_ERROR);
  // No new session is let in, and the module's own one ends.
  struct Closed {
    std::string name;
    explicit Closed(std::string n) : name(std::move(n)) {
      tavtest::Psql("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
      tavtest::Psql("postgres",
                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
    }
    ~Closed() { tavtest::Psql("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"); }
  } closed(name_);
  EXPECT_EQ(net->LoadStoredOffer(1, "AGR2021000001", text, signature), E_DB_NO_CONNECTION);
  EXPECT_TRUE(text.empty() && signature.empty());
}

// The driver seam of the module's connection: while `fail_` is set no
// statement can be allocated, as on a connection the server dropped that
// cannot be opened again.
class NoStatementApi : public tav::db::OdbcApi {
 public:
  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override {
    if (type == SQL_HANDLE_STMT && fail_) return SQL_ERROR;
    return OdbcApi::AllocHandle(type, input, output);
  }
  std::atomic<bool> fail_{false};
};

// A store of signatures whose statement fails at its start during an
// outage leaves the connection's lock free: the module's thread marks the
// document it sends afterwards.
TEST_F(NetModuleDbTest, AStatementFailingAtItsStartLeavesTheModuleSending) {
  NoStatementApi api;
  tav::db::IDatabase* db = nullptr;
  ASSERT_EQ(tav::db::CreateDatabase(&db, &api), S_OK);
  db->SetDSN(tavtest::ConnectionString(name_).c_str());
  ASSERT_EQ(db->Open(db->GetDSN().c_str()), S_OK);
  ASSERT_EQ(db->SetLogger(log_.logger()), S_OK);
  api.fail_ = true;
  for (const bool merge : {false, true}) {
    const tav::SignatureAttributeSet set = {{{"date", "2026-01-01 10:00:00"}, {"serial", "1"}, {"ticker", "BUY01"}}};
    if (merge)
      EXPECT_THROW(tav::MergeSignatureAttributes(1, "AGR2021000009", db, set), CTavException);
    else
      EXPECT_THROW(tav::ReplaceSignatureAttributes(1, "AGR2021000009", db, set), CTavException);
  }
  EXPECT_EQ(tav::db::AsDatabase(db)->GetTransactionLevel(), 0);
  api.fail_ = false;
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(db, log_.logger(), &sink_, config_), S_OK);
  ASSERT_EQ(net->Start(0), S_OK);
  net->StartThreads();
  auto offer = std::make_shared<CComposeResult>();
  tavdata::CAgreementStruct agreement{};
  std::strcpy(agreement.agrnum, "AGR2021000009");
  std::strcpy(agreement.szulcd, "BUY01");
  std::strcpy(agreement.bzulcd, "SELL01");
  ASSERT_EQ(net->SendAgreementData(agreement, offer), S_OK);
  offer->objType = 1;
  const std::string id(offer->msgId);
  ASSERT_EQ(net->PostCommand(offer), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return Incoming(id) == "0"; }));
  EXPECT_EQ(net->Stop(), S_OK);
  EXPECT_EQ(net->Release(), S_OK);
  EXPECT_EQ(net->Destroy(), S_OK);
  db->Release();
}

// The service will not take confirmations for longer than the attempts
// last: the confirmation is given up, tried again at the poller's ticks,
// and reaches the service once when it answers again.
TEST_F(NetModuleDbTest, AConfirmationGivenUpReachesTheServiceWhenItAnswersAgain) {
  const std::string posted = PostFromCentre(ReadFile("mt598_107.mt"), {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  ASSERT_TRUE(service_->Switch("down", "ConfirmMessage", true));
  EXPECT_EQ(net->PostConfirm(ConfirmationText(sink_.Deliveries()[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return CountLines("net: command 1 given up after 2 attempts") >= 2; }))
      << "given up, and given up again at a tick";
  EXPECT_EQ(StatusAtService(posted), 4);
  ASSERT_TRUE(service_->Switch("down", "ConfirmMessage", false));
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(service_->Confirmations()[posted], 1);
  EXPECT_EQ(sink_.Deliveries().size(), 1u);
}

// The service took a confirmation but its answer came too late: the
// confirmation made again after the connection was restored finds it
// confirmed and is not made a second time.
TEST_F(NetModuleDbTest, AConfirmationWhoseAnswerWasLostIsNotMadeTwice) {
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  const std::vector<char> body = ReadFile("mt598_107.mt");
  const std::string posted = PostFromCentre(body, {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  const CNetMessageContext ctx = sink_.Deliveries()[0].ctx;
  StoreMessage(main_db_, ctx.msgId, 598, 107, "AGR2021000001", 3, body);
  ASSERT_TRUE(service_->FailNext("late", "ConfirmMessage", 3));
  EXPECT_EQ(net->PostConfirm(ConfirmationText(ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return CountLines("VelmixException in net module") >= 1; }));
  EXPECT_TRUE(WaitUntil([&] { return Incoming(ctx.msgId) == "1"; }));
  EXPECT_EQ(StatusAtService(posted), 10000);
  EXPECT_EQ(service_->Confirmations()[posted], 1);
  unsetenv("XMLRPCREPLYTIMEOUT");
}

// A message the application had processed (its row written under the
// header's id, confirmation due) whose confirmation a stop cut off comes
// again: it is confirmed, not delivered a second time. So is a message
// applied and confirmed already whose sender posted it again (the same id
// and the same text). A row confirmed long ago under the same id with
// another text (the offer an acceptance carries) lets the new mail through.
struct ProcessedCase {
  const char* name;
  int incoming;
  bool sameText;
  bool delivered;
};

class NetProcessedDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<ProcessedCase> {};

TEST_P(NetProcessedDbTest, MessageComingAgainIsOnlyConfirmed) {
  const ProcessedCase c = GetParam();
  const std::vector<char> body = ReadFile("mt598_107.mt");
  std::string hex = "NULL";
  if (c.sameText) {
    hex = "decode('";
    for (char b : body) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
      hex += two;
    }
    hex += "', 'hex')";
  }
  Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) VALUES ('2021030509070320', "
      "'2026-01-01 00:00:00', 598, 107, 'AGR2021000001', " +
      std::to_string(c.incoming) + ", " + hex + ")");
  const std::string posted = PostFromCentre(body, {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  if (c.delivered) {
    ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
    EXPECT_EQ(net->PostConfirm(ConfirmationText(sink_.Deliveries()[0].ctx)), S_OK);
  }
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(sink_.Deliveries().size(), c.delivered ? 1u : 0u);
  EXPECT_EQ(CountLines("Сообщение уже было обработано по сведениям из БД"_cp.data()), c.delivered ? 0 : 1);
  EXPECT_EQ(Incoming("2021030509070320"), "1");
}

INSTANTIATE_TEST_SUITE_P(States, NetProcessedDbTest,
                         ::testing::Values(ProcessedCase{"AwaitingConfirmation", 3, false, false},
                                           ProcessedCase{"ConfirmedWithAnotherText", 1, false, true},
                                           ProcessedCase{"ConfirmedWithTheSameText", 1, true, false}),
                         [](const ::testing::TestParamInfo<ProcessedCase>& info) { return info.param.name; });

// A kill between the service's confirmation and the mark of the row leaves
// the row processed with its confirmation due while the service has the
// mail no more: once the first collection after the restart finds the
// mailbox empty, the row is marked confirmed. A row whose mail the service
// still holds is confirmed when the mail comes again (above).
TEST_F(NetModuleDbTest, ARowLeftAwaitingItsConfirmationIsFinishedAfterARestart) {
  Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming) VALUES ('2021030509070321', "
      "'2026-01-01 00:00:00', 598, 107, 'AGR2021000001', 3)");
  StartModule();
  EXPECT_TRUE(WaitUntil([&] { return Incoming("2021030509070321") == "1"; }));
  // The line follows the mark: wait for it rather than read the log the
  // moment the row changed.
  EXPECT_TRUE(WaitUntil([&] {
    return CountLines(
               "Сообщение обработано до перезапуска, а почтовая служба его уже не хранит: подтверждение "
               "отмечено в БД [msg_id: 2021030509070321]"_cp.data()) >= 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CountLines("Сообщение обработано до перезапуска, а почтовая служба его уже не хранит: подтверждение "
                       "отмечено в БД [msg_id: 2021030509070321]"_cp.data()),
            1);
}

// The service restarts on its port while the module is idle (its poll a
// minute away): the module's session is gone. A call of the application
// that meets the dead session is told the service cannot be reached, and
// the module opens its session again at once, long before the next poll.
TEST_F(NetModuleDbTest, ACallThatMeetsADeadSessionHasItOpenedAgainAtOnce) {
  config_.pollPeriod = 60;
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0 && CountLines("do_start") == 1; }));
  EXPECT_EQ(net->LoadCertificates(-1), S_OK);
  service_->Kill();
  StandIn again({"--port", std::to_string(service_->port())});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(net->LoadCertificates(-1), E_N_MAIL_NOTINITED);
  // Served again once the module has started again (a call may meet the
  // moment of its restart).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((CountLines("модуль NET запущен успешно"_cp.data()) < 2 || net->LoadCertificates(-1) != S_OK) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountLines("модуль NET запущен успешно"_cp.data()), 2);
  EXPECT_EQ(net->LoadCertificates(-1), S_OK);
}

}  // namespace

// A mail given back in order (its processing met the database away) keeps
// the service's order: a mail handed over after it is behind it until it
// was handed over again, and given back the same way it comes again after
// it. A mail given back for another reason (a document under an operator's
// lock) holds nothing back.
TEST_F(NetModuleDbTest, AMailGivenBackInOrderComesAgainBeforeTheMailsBehindIt) {
  const std::vector<char> body = ReadFile("mt598_107.mt");
  const std::string first = PostFromCentre(body, {centre_});
  const std::string second = PostFromCentre(body, {centre_});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 2; }));
  ASSERT_EQ(DeliveredMailIds(), (std::vector<std::string>{first, second}));
  const std::string a = ConfirmationText(sink_.Deliveries()[0].ctx);
  const std::string b = ConfirmationText(sink_.Deliveries()[1].ctx);
  EXPECT_FALSE(net->IsBehindGivenBack(b));

  EXPECT_EQ(net->PostAgain(a), S_OK);
  EXPECT_FALSE(net->IsBehindGivenBack(b));
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 3; }));
  EXPECT_EQ(DeliveredMailIds()[2], first);

  EXPECT_EQ(net->PostAgainInOrder(a), S_OK);
  // Behind it at once (unless it was handed over again already), so the
  // application's next delivery is held back with it.
  EXPECT_TRUE(net->IsBehindGivenBack(b) || DeliveredMailIds().size() > 3);
  EXPECT_FALSE(net->IsBehindGivenBack(a));
  EXPECT_EQ(net->PostAgainInOrder(b), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 5; }));
  EXPECT_EQ(DeliveredMailIds(), (std::vector<std::string>{first, second, first, first, second}));
  EXPECT_FALSE(net->IsBehindGivenBack(b));

  EXPECT_EQ(net->PostConfirm(a), S_OK);
  EXPECT_EQ(net->PostConfirm(b), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(first) == 10000 && StatusAtService(second) == 10000; }));
  EXPECT_EQ(service_->Confirmations()[first], 1);
  EXPECT_EQ(service_->Confirmations()[second], 1);
}

namespace {

// A mail the application gives back behind many mails handed over after it
// and not answered yet, and gives back again and again (its cause has not
// passed yet): it stays the module's and comes again each time, until it
// is confirmed. Together more than 64 hand-overs of other mails and of its
// own.
struct GivenBackCase {
  const char* name;
  int others;     // mails handed over after it, unanswered
  int givebacks;  // times it is given back
};

class NetGivenBackDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<GivenBackCase> {};

TEST_P(NetGivenBackDbTest, AGivenBackMailComesAgainUntilConfirmed) {
  const GivenBackCase& c = GetParam();
  const std::vector<char> body = ReadFile("mt598_107.mt");
  const std::vector<char> signature = Signature(centre_, body);
  std::vector<std::string> posted;
  for (int i = 0; i <= c.others; ++i) {
    posted.push_back(PostSigned(body, signature));
    ASSERT_FALSE(posted.back().empty());
  }
  XTAVNet* net = StartModule();
  auto deliveriesOf = [&](const std::string& id) {
    int n = 0;
    for (const CapturingSink::Delivery& d : sink_.Deliveries()) n += d.ctx.mailMsgId == id;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= posted.size(); })) << LogText();
  const std::string first = ConfirmationText(sink_.Deliveries()[0].ctx);
  ASSERT_EQ(sink_.Deliveries()[0].ctx.mailMsgId, posted[0]);
  for (int i = 1; i <= c.givebacks; ++i) {
    ASSERT_EQ(net->PostAgain(first), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return deliveriesOf(posted[0]) > i; })) << "give-back " << i << "\n" << LogText();
  }
  for (const CapturingSink::Delivery& d : sink_.Deliveries())
    EXPECT_EQ(net->PostConfirm(ConfirmationText(d.ctx)), S_OK);
  for (const std::string& id : posted) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
  EXPECT_EQ(service_->Confirmations()[posted[0]], 1);
  EXPECT_EQ(sink_.Deliveries().size(), posted.size() + static_cast<size_t>(c.givebacks));
}

INSTANTIATE_TEST_SUITE_P(Cases, NetGivenBackDbTest,
                         ::testing::Values(GivenBackCase{"behind_others", 64, 1},
                                           GivenBackCase{"again_behind_others", 60, 5}),
                         [](const ::testing::TestParamInfo<GivenBackCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The Offer row of an offer refused by the database with a SQLSTATE: a
// failure that passes (raised once) holds the offer, which is delivered
// with the next try; a failure no retry mends (raised at every try) is
// logged only, the offer neither delivered nor trashed, and its mail is
// refused at the service. Either way the offer behind it is delivered.
struct OfferRowCase {
  const char* name;
  const char* sqlstate;
  bool passes;
};

class NetOfferRowDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<OfferRowCase> {};

TEST_P(NetOfferRowDbTest, ARefusedOfferRowTakesThePathOfItsCause) {
  const OfferRowCase& c = GetParam();
  ASSERT_EQ(Sql("CREATE SEQUENCE offer_tries;"), "");
  ASSERT_TRUE(RefuseOfferRows(std::string("NEW.obj_num = 'GDS2021000021' AND (") +
                                  (c.passes ? "nextval('offer_tries') = 1" : "true") + ")",
                              Raising(c.sqlstate, "refused")));
  const std::vector<std::string> numbers = {"GDS2021000021", "GDS2021000022"};
  std::vector<std::string> posted;
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::vector<char> body = SellersOffer(numbers[i], "20210305090703" + std::to_string(40 + i));
    posted.push_back(PostFromCentre(body, {seller_, centre_}));
    ASSERT_FALSE(posted.back().empty());
  }
  XTAVNet* net = StartModule();
  const size_t expected = c.passes ? 2 : 1;
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= expected; })) << LogText();
  if (!c.passes) {
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted[0]) == 11000; })) << LogText();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), expected) << LogText();
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t n = c.passes ? i : 1;
    EXPECT_EQ(got[i].what, "OnNetOffer");
    EXPECT_EQ(got[i].detail, numbers[n]);
    EXPECT_EQ(got[i].ctx.mailMsgId, posted[n]);
    EXPECT_EQ(net->PostConfirm(ConfirmationText(got[i].ctx)), S_OK);
  }
  EXPECT_EQ(CountLines(std::string("не удалось сохранить оферту, agrnum=[GDS2021000021]"_cp)), 1) << LogText();
  EXPECT_EQ(CountLines(std::string("У сообщения отсутствуют подписи"_cp)), 0) << LogText();
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), c.passes ? "2" : "1");
  for (size_t n = c.passes ? 0 : 1; n < posted.size(); ++n)
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted[n]) == 10000; })) << posted[n];
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(States, NetOfferRowDbTest,
                         ::testing::Values(OfferRowCase{"cancelled", "57014", true},
                                           OfferRowCase{"read_only", "25006", true},
                                           OfferRowCase{"trigger_rule", "P0001", false},
                                           OfferRowCase{"limit_exceeded", "53400", false},
                                           OfferRowCase{"table_missing", "42P01", false}),
                         [](const ::testing::TestParamInfo<OfferRowCase>& i) { return std::string(i.param.name); });

}  // namespace

// A read-only moment as a switch-over makes it: the database set to take no
// writes and its sessions ended while offers come, then writable again
// without ending the sessions opened meanwhile. Every offer is delivered
// once it takes writes again, without a restart, none trashed.
TEST_F(NetModuleDbTest, OffersThatMeetAReadOnlyMomentAreDeliveredOnceItIsWritable) {
  auto offer = [&](int i) {
    return PostFromCentre(
        SellersOffer("GDS20210000" + std::to_string(30 + i), "20210305090703" + std::to_string(50 + i)),
        {seller_, centre_});
  };
  std::vector<std::string> posted = {offer(0)};
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() == 1; })) << LogText();
  ASSERT_EQ(Sql("ALTER DATABASE \"" + name_ + "\" SET default_transaction_read_only = on").find("ERROR"),
            std::string::npos);
  Sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + name_ +
      "' AND pid <> pg_backend_pid()");
  for (int i = 1; i <= 3; ++i) posted.push_back(offer(i));
  const std::string refused(std::string("не удалось сохранить оферту, agrnum=[GDS2021000031]"_cp));
  ASSERT_TRUE(WaitUntil([&] { return CountLines(refused) >= 1 && net->FailedTries() >= 2; })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(sink_.Deliveries().size(), 1u);
  ASSERT_EQ(SqlOn("postgres", "ALTER DATABASE \"" + name_ + "\" RESET default_transaction_read_only").find("ERROR"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= posted.size(); })) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), posted.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].what, "OnNetOffer");
    EXPECT_EQ(got[i].ctx.mailMsgId, posted[i]);
    EXPECT_EQ(net->PostConfirm(ConfirmationText(got[i].ctx)), S_OK);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), "4");
  for (const std::string& id : posted) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
  EXPECT_EQ(net->GetState(), eNSStarted);
}
