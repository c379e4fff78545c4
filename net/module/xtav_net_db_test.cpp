// The network module against the stand-in mail and crypto service (a real
// process) and a real database: started and stopped through its states, a
// message composed, posted once and marked sent; documents and notices of
// the centre delivered with their signatures checked, refused and trashed
// when a signature is wrong or missing, confirmed only after the
// application took them; the service down or hanging during a send, and a
// restart that sends what was pending exactly once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/text/cp1251.h"
#include "mail/velmixer.h"
#include "net/message_context.h"
#include "net/module/xtav_net.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"
#include "objects/users/profile.h"
#include "velmix/api/stand_in.h"

using namespace tav::literals;
using velmixtest::StandIn;

namespace {

std::string Ini(const std::string& ticker, const std::string& mailbox, const std::string& key) {
  return "[self]\nticker=" + ticker + "\nservice=TAV\nemail=\n[recvParam]\nurl=imap://standin/" + ticker +
         "\nmailbox=" + mailbox + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + ticker +
         ",O=Member,SNILS=12345678901\nticker=" + ticker + "\nready=1\nsignTreasury=ST\nkey=" + key + "\n";
}

const char kCentreMail[] = "centre@tav.example";

std::vector<char> ReadFile(const std::string& name) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/formats/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  std::vector<char> out(s.begin(), s.end());
  out.push_back('\0');
  return out;
}

std::vector<char> ReadStream(tav::MailStream& s) {
  std::vector<char> out(s.Length());
  s.Seek(0, 0);
  out.resize(s.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The application's side as the module sees it: every call recorded.
class CapturingSink : public ITAVNetSink {
 public:
  struct Delivery {
    std::string what;
    CNetMessageContext ctx;
    std::string detail;
  };

  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(m_);
    return got_;
  }
  std::vector<std::pair<int32_t, int32_t>> States() {
    std::lock_guard<std::mutex> lock(m_);
    return states_;
  }
  bool HasState(int32_t s) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& p : states_)
      if (p.first == s) return true;
    return false;
  }

  void OnFatalError(ResultCode, const std::string& text) override { Add("OnFatalError", {}, text); }
  // Per record: volume/active.
  void OnIssuesPart(const Ctx& c, const tavdata::CIssueStruct* r) override {
    std::string d;
    for (uint32_t i = 0; r && i < c.recordCount; ++i)
      d += std::to_string(r[i].volume) + "/" + std::to_string(+r[i].active) + ";";
    Add("OnIssuesPart", c, d);
  }
  void OnSecurityIssuesPart(const Ctx& c, const tavdata::CSecurityIssueStruct*) override {
    Add("OnSecurityIssuesPart", c);
  }
  void OnParticipantsPart(const Ctx& c, const tavdata::CParticipantStruct*) override { Add("OnParticipantsPart", c); }
  void OnCountriesPart(const Ctx& c, const tavdata::CCountryStruct*) override { Add("OnCountriesPart", c); }
  void OnCurrenciesPart(const Ctx& c, const tavdata::CCurrencyStruct*) override { Add("OnCurrenciesPart", c); }
  void OnDeposPart(const Ctx& c, const tavdata::CDepoStruct*) override { Add("OnDeposPart", c); }
  void OnBanksPart(const Ctx& c, const tavdata::CBankStruct*) override { Add("OnBanksPart", c); }
  // Per record: tr_num/status.
  void OnTradeListPart(const Ctx& c, const tavdata::CTradeStruct* r) override {
    std::string d;
    for (uint32_t i = 0; r && i < c.recordCount; ++i) d += std::to_string(r[i].tr_num) + "/" + r[i].status + ";";
    Add("OnTradeListPart", c, d);
  }
  void OnStationsPart(const Ctx& c, const tavdata::CStationStruct*) override { Add("OnStationsPart", c); }
  void OnNetAgreement(const Ctx& c, const tavdata::CAgreementStruct& a) override { Add("OnNetAgreement", c, a.agrnum); }
  void OnNetConf(const Ctx& c, const tavdata::CAgreementStruct& a) override { Add("OnNetConf", c, a.agrnum); }
  void OnNetOffer(const Ctx& c, const tavdata::CAgreementStruct& a) override { Add("OnNetOffer", c, a.agrnum); }
  void OnNetAccept(const Ctx& c, const tavdata::CObjnumStruct& n) override { Add("OnNetAccept", c, n.objnum); }
  void OnNetChangeAgrExec(const Ctx& c, const tavdata::CChangeExecStruct& e) override {
    Add("OnNetChangeAgrExec", c,
        std::string(e.agrnum) + "|" + std::to_string(+e.bexec) + "|" + std::to_string(+e.sexec));
  }
  void OnNetUniCancel(const Ctx& c, const tavdata::CCancelStruct& x) override { Add("OnNetUniCancel", c, x.agrnum); }
  void OnNetOldCancel(const Ctx& c, const tavdata::CCancelStruct& x) override { Add("OnNetOldCancel", c, x.agrnum); }
  void OnNetCancel(const Ctx& c, const tavdata::CCancelStruct& x) override {
    Add("OnNetCancel", c, std::string(x.agrnum) + "|" + x.descr);
  }
  void OnNetCancelConf(const Ctx& c, const tavdata::CObjnumStruct& n) override { Add("OnNetCancelConf", c, n.objnum); }
  void OnNetAmdOffer(const Ctx& c, const tavdata::CAmendmentStruct& a) override { Add("OnNetAmdOffer", c, a.amdnum); }
  void OnNetAmdAccept(const Ctx& c, const tavdata::CAmendmentStruct& a) override { Add("OnNetAmdAccept", c, a.amdnum); }
  void OnNetFreedoc(const Ctx& c, const tavdata::CFreedocStruct& d) override {
    Add("OnNetFreedoc", c, FreedocDetail(d));
  }
  void OnNetFreedocOffer(const Ctx& c, const tavdata::CFreedocStruct& d) override {
    Add("OnNetFreedocOffer", c, FreedocDetail(d));
  }
  void OnNetFreedocAccept(const Ctx& c, const tavdata::CObjnumStruct& n) override {
    Add("OnNetFreedocAccept", c, n.objnum);
  }
  // docnum|src_mt|src_date|descr.
  void OnNetFreedocCancel(const Ctx& c, const tavdata::CCancelStruct& x) override {
    Add("OnNetFreedocCancel", c,
        std::string(x.agrnum) + "|" + std::to_string(x.src_mt) + "|" + DateOf(x.src_date) + "|" + x.descr);
  }
  void OnNetFreedocCancelConf(const Ctx& c, const tavdata::CObjnumStruct& n) override {
    Add("OnNetFreedocCancelConf", c, n.objnum);
  }
  void OnNetCCNotify(const Ctx& c, const CCCNotifyInfo& n) override { Add("OnNetCCNotify", c, n.objnum); }
  void OnNetNotify(const Ctx& c, const CNotifyInfo& n) override {
    Add("OnNetNotify", c, std::to_string(n.info_type) + "|" + n.objnum + "|" + n.descr);
  }
  void OnNetTrash(const Ctx& c, const std::string& reason) override { Add("OnNetTrash", c, reason); }
  void OnSentSignAttrs(int32_t cls, uint32_t type, const std::string& num,
                       const std::vector<CSignatureAttrs>& s) override {
    Add("OnSentSignAttrs", {},
        std::to_string(cls) + "|" + std::to_string(type) + "|" + num + "|" + std::to_string(s.size()) + "|" +
            (s.empty() ? "" : s[0].at("ticker")));
  }
  void OnStateChange(int32_t state, int32_t old) override {
    std::lock_guard<std::mutex> lock(m_);
    states_.emplace_back(state, old);
  }
  void OnConnectChange(int32_t, int32_t) override {}
  void OnLoadedCerts(const std::string&) override {}
  void OnDeliveryReport(const std::string&) override {}
  void OnTick() override { ticks_++; }

  std::atomic<int> ticks_{0};

 private:
  static std::string DateOf(const SYSTEMTIME& t) {
    char s[40];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return s;
  }
  // docnum|partinit|partconf|twosign|refdocnum|subject|letter|doctime|type|
  // status in hex|archtype|attachment_name|attachment_size|the attached
  // bytes in hex, which follow the record's 1440 fixed bytes.
  static std::string FreedocDetail(const tavdata::CFreedocStruct& d) {
    char status[16];
    std::snprintf(status, sizeof status, "%X", static_cast<unsigned>(d.status));
    std::string out = std::string(d.docnum) + "|" + d.partinit + "|" + d.partconf + "|" + std::to_string(+d.twosign) +
                      "|" + d.refdocnum + "|" + d.subject + "|" + d.letter + "|" + DateOf(d.doctime) + "|" +
                      std::to_string(d.type) + "|" + status + "|" + d.archtype + "|" + d.attachment_name + "|" +
                      std::to_string(d.attachment_size) + "|";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d) + 1440;
    for (uint32_t i = 0; i < static_cast<uint32_t>(d.attachment_size); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      out += hex;
    }
    return out;
  }
  void Add(const std::string& what, const Ctx& c, const std::string& detail = {}) {
    std::lock_guard<std::mutex> lock(m_);
    got_.push_back({what, c, detail});
  }
  std::mutex m_;
  std::vector<Delivery> got_;
  std::vector<std::pair<int32_t, int32_t>> states_;
};

class NetModuleDbTest : public tav::test::ObjectDbTest {
 public:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    StartService();
    config_.centreEmail = kCentreMail;
    config_.centreTicker = "CENTR1";
    config_.companyCode = "BUY01";
    config_.agrPreamble = config_.cancelPreamble = config_.suretyPreamble = "P";
    config_.buyerSuretyText = config_.sellerSuretyText = config_.amdPreamble = "P";
    config_.goodsPreamble = config_.goodsAmdPreamble = "P";
    config_.sendAttempts = 2;
    config_.recvAttempts = 0;  // clamped: the larger one counts
    config_.sendInterval = 1;
    config_.recvInterval = 1;
    config_.pollPeriod = 1;
  }
  void TearDown() override {
    if (XTAVNet* net = XTAVNet::Existing()) {
      (void)net->Stop();
      (void)net->Release();
      (void)net->Destroy();
    }
    service_.reset();
    tav::test::ObjectDbTest::TearDown();
  }

  void StartService(std::vector<std::string> extra = {}) {
    service_.reset();
    service_ = std::make_unique<StandIn>(extra);
    ASSERT_TRUE(service_->ok());
    self_ = service_->WriteSettings(Ini("BUY01", "BUY01", "b0"), "self.ini");
    centre_ = service_->WriteSettings(Ini("CENTR1", kCentreMail, "c0"), "centre.ini");
    seller_ = service_->WriteSettings(Ini("SELL01", "SELL01", "s0"), "seller.ini");
    stranger_ = service_->WriteSettings(Ini("PEER09", "PEER09", "p0"), "stranger.ini");
    lookalike_ = service_->WriteSettings(Ini("CENTR1X", "CENTR1X", "x0"), "lookalike.ini");
    config_.mailIni = self_;
  }

  XTAVNet* StartModule() {
    XTAVNet* net = XTAVNet::Instance();
    EXPECT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), S_OK);
    EXPECT_EQ(net->Start(0), S_OK);
    net->StartThreads();
    return net;
  }

  // A signature of the body by the signer of the settings file.
  std::vector<char> Signature(const std::string& ini, const std::vector<char>& body) {
    tav::Velmixer v;
    EXPECT_EQ(v.Init(ini), 0);
    std::unique_ptr<tav::MailMessage> m = v.CreateMessage("X", "TAV", "", "sign", false);
    EXPECT_EQ(m->AttachBuffer("body.txt", body), 0);
    std::unique_ptr<tav::MailStream> s = m->GetAttachmentSignature(0);
    return s ? ReadStream(*s) : std::vector<char>();
  }

  // The centre's mail to the participant, the body signed by each signer
  // in turn; the posted message's id at the service.
  std::string PostFromCentre(const std::vector<char>& body, const std::vector<std::string>& signers) {
    std::vector<char> signatures;
    for (const std::string& ini : signers) {
      const std::vector<char> s = Signature(ini, body);
      signatures.insert(signatures.end(), s.begin(), s.end());
    }
    return PostSigned(body, signatures);
  }
  // The same with the signature data as given.
  std::string PostSigned(const std::vector<char>& body, const std::vector<char>& signatures) {
    tav::Velmixer centre;
    EXPECT_EQ(centre.Init(centre_), 0);
    std::unique_ptr<tav::MailMessage> m = centre.CreateMessage("BUY01", "TAV", "", "from the centre", false);
    std::unique_ptr<tav::MailStream> b =
        centre.CreateStream("body.txt", body.data(), static_cast<uint32_t>(body.size()));
    std::unique_ptr<tav::MailStream> s =
        centre.CreateStream("body.sign", signatures.data(), static_cast<uint32_t>(signatures.size()));
    EXPECT_TRUE(m->AttachSignedStream(b.get(), s.get()));
    EXPECT_EQ(centre.Send(m.get(), false), 0) << centre.GetLastErrorText();
    return centre.GetLastPostedId();
  }

  int StatusAtService(const std::string& postedId) {
    tav::Velmixer centre;
    EXPECT_EQ(centre.Init(centre_), 0);
    return centre.GetMessageStatus(postedId);
  }

  // Every mail waiting in the centre's mailbox, taken out.
  std::vector<std::unique_ptr<tav::MailMessage>> CentreMailbox(tav::Velmixer& centre) {
    std::vector<std::unique_ptr<tav::MailMessage>> out;
    while (auto m = centre.NextIncoming()) out.push_back(std::move(m));
    return out;
  }

  std::string Incoming(const std::string& msgId) {
    return Sql("SELECT incoming FROM message WHERE msg_id = '" + msgId + "'");
  }

  int CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& l : log_.Lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

  std::unique_ptr<StandIn> service_;
  std::string self_, centre_, seller_, stranger_, lookalike_;
  CNetConfig config_;
  CapturingSink sink_;
};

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

struct ReceiveCase {
  const char* name;
  const char* file;  // the body's file, or null for `text`
  std::vector<std::string NetModuleDbTest::*> signers;
  const char* delivery;  // what reaches the sink; "OnNetTrash" for a refusal
  const char* detail;    // the start of its detail; "{mail}" stands for the mail's id at the service
  std::vector<std::pair<std::string, std::string>> edits = {};  // replacements in the body's text
  std::vector<char> text = {};
};

// A free-format document as the centre passes it on: the TAVDoc written
// out by hand in windows-1251 with CR LF line ends (the root on line 2, the
// fields from line 5, one a line, then the attachment element), its NUL,
// then the attached file's bytes. The message id ends in the type's last
// two digits.
struct TavDocField {
  const char* name;
  const char* type;
  const char* value;
};
std::vector<char> TavDocMail(const char* type, const std::vector<TavDocField>& fields,
                             const std::string& attachmentElement = {}, const std::string& attachment = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<TAVDoc msg_id=\"20210305090707" +
                    std::string(type).substr(1) + "\" msg_related_id=\"\" type=\"" + type +
                    "\" subtype=\"0\">\r\n\t<Version Major=\"1\" Minor=\"0\"/>\r\n\t<fields>\r\n";
  for (const TavDocField& f : fields)
    xml += std::string("\t\t<field name=\"") + f.name + "\" type=\"" + f.type + "\">" + f.value + "</field>\r\n";
  xml += "\t</fields>\r\n" + attachmentElement + "</TAVDoc>\r\n";
  std::string s = tav::text::Utf8ToCp1251(xml);
  s.push_back('\0');
  s += attachment;
  return std::vector<char>(s.begin(), s.end());
}

// The seller's document offered to the participant, its attachment on
// line 17, whose bytes hold a NUL, CR LF and the document's own closing tag.
const std::vector<char>& FreedocOffer() {
  static const std::vector<char> body =
      TavDocMail("700",
                 {{"DocNum", "string", "FD2021000007"},
                  {"PartInit", "string", "SELL01"},
                  {"PartConf", "string", "BUY01"},
                  {"Subject", "string", "Акт сверки &amp; расчётов"},
                  {"Letter", "string", "Направляем акт сверки за март"},
                  {"RefDocNum", "string", "FD2021000001"},
                  {"TwoSign", "boolean", "True"},
                  {"Status", "string", "Offer Sent"},
                  {"Type", "string", "3"},
                  {"DocTime", "datetime", "2021/3/5 9:7:3"},
                  {"SCPart", "string", "SELL01"}},
                 "\t<Attachment filename=\"акт сверки.zip\" size=\"17\" archtype=\"zip\"/>\r\n",
                 std::string("PK\x03\x04\0\xff\r\n</TAVDoc>", 17));
  return body;
}

// The centre's own free-format document: no attachment, no reference, no
// second signature asked for.
const std::vector<char>& FreedocOfCentre() {
  static const std::vector<char> body = TavDocMail("701", {{"DocNum", "string", "FD2021000008"},
                                                           {"PartInit", "string", "SELL01"},
                                                           {"PartConf", "string", "BUY01"},
                                                           {"Subject", "string", "Уведомление"},
                                                           {"Letter", "string", "Документ зарегистрирован"},
                                                           {"Status", "string", "Free doc Registered"},
                                                           {"Type", "string", "1"},
                                                           {"DocTime", "datetime", "2021/12/31 23:59:58"},
                                                           {"SCPart", "string", "CENTR1"}});
  return body;
}

// The seller's cancellation of its document.
const std::vector<char>& FreedocCancel() {
  static const std::vector<char> body = TavDocMail("702", {{"DocNum", "string", "FD2021000007"},
                                                           {"PartInit", "string", "SELL01"},
                                                           {"PartConf", "string", "BUY01"},
                                                           {"Subject", "string", "Акт сверки"},
                                                           {"Letter", "string", "Отзываем акт"},
                                                           {"Type", "string", "0"},
                                                           {"Reason", "string", "Ошибка в реквизитах"},
                                                           {"RGDate", "datetime", "2021/3/9 10:0:0"}});
  return body;
}

class NetReceiveDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

// The offer's parties: the seller SELL01, the buyer the participant itself.
const std::vector<std::pair<std::string, std::string>> kOfferParties = {
    {"|BZULCD|BUY02\n", "|BZULCD|BUY01\n|SZULCD|SELL01\n"}};

const std::vector<ReceiveCase>& ReceiveCases() {
  static const std::vector<ReceiveCase> cases = {
      {"state from the centre", "mt598_107.mt", {&NetModuleDbTest::centre_}, "OnNetAgreement", "AGR2021000001"},
      {"state signed by a stranger",
       "mt598_107.mt",
       {&NetModuleDbTest::stranger_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"state signed by a ticker that begins with the centre's",
       "mt598_107.mt",
       {&NetModuleDbTest::lookalike_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"cancellation offered by the seller",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetCancel",
       "AGR2021000001|"},
      {"cancellation countersigned by a stranger",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::stranger_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"cancellation without the centre's signature",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_},
       "OnNetTrash",
       "неправильное кол-во подписей в сообщении num_sign=[1]"},
      {"notice from the centre", "mt596.mt", {&NetModuleDbTest::centre_}, "OnNetNotify", "6|AGR2021000001|"},
      {"notice signed by the seller",
       "mt596.mt",
       {&NetModuleDbTest::seller_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"agreement data", "mt598_101.mt", {&NetModuleDbTest::centre_}, "OnNetConf", "AGR2021000001"},
      {"offer signed by the seller and the centre",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetOffer",
       "GDS2021000002",
       kOfferParties},
      {"offer accepted: seller, centre, buyer, centre",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetAccept",
       "GDS2021000002",
       kOfferParties},
      {"offer with three signatures",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_},
       "OnNetTrash",
       "неправильное кол-во подписей в сообщении num_sign=[3]",
       kOfferParties},
      {"offer signed by the buyer instead of the seller",
       "mt598_102.mt",
       {&NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "Не корректная подпись в сообщении",
       kOfferParties},
      {"accept whose second signature is not the centre's",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::stranger_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "Не корректная подпись в сообщении",
       kOfferParties},
      {"cancellation by the centre, negotiated",
       "mt592.mt",
       {&NetModuleDbTest::centre_},
       "OnNetOldCancel",
       "AGR2021000001"},
      {"cancellation by the centre, unilateral",
       "mt592.mt",
       {&NetModuleDbTest::centre_},
       "OnNetUniCancel",
       "AGR2021000001",
       {{"|TYPE|NEG", "|TYPE|UNI"}}},
      // PROC (1) delivers 2, EXEC (2) delivers 1, nothing 0.
      {"execution marks", "mt594.mt", {&NetModuleDbTest::centre_}, "OnNetChangeAgrExec", "AGR2021000001|0|1"},
      {"execution marks, the buyer's in progress",
       "mt594.mt",
       {&NetModuleDbTest::centre_},
       "OnNetChangeAgrExec",
       "AGR2021000001|2|1",
       {{"|BEXEC|\n", "|BEXEC|PROC\n"}}},
      // Issues of type 13 leave active 0; type 16 sets 2 for a state, else 1.
      {"issues", "mt598_630_13.mt", {&NetModuleDbTest::centre_}, "OnIssuesPart", "500000/0;0/0;"},
      {"issues with their state",
       "mt598_630_13.mt",
       {&NetModuleDbTest::centre_},
       "OnIssuesPart",
       "2147483647/2;0/1;",
       {{"|DICTID|13", "|DICTID|16"},
        {"|500000,|SHS|", "|2147483647,|SHS|"},
        {"\n|REC|GOODS", "|5\n|REC|GOODS"},
        {"||\n-", "|||0\n-"}}},
      // A trade of status 2 is "COM", any other has no status text.
      {"trades", "mt598_830_18.mt", {&NetModuleDbTest::centre_}, "OnTradeListPart", "1003/COM;"},
      {"trades not complete",
       "mt598_830_18.mt",
       {&NetModuleDbTest::centre_},
       "OnTradeListPart",
       "1003/;",
       {{"|1003|S|2|", "|1003|S|3|"}}},
      // Free-format documents. The offer's state "Offer Sent" of the other
      // party is OFFER_RECEIVED of a freedoc; the centre's "Free doc
      // Registered" is FREEDOC_REGISTERED.
      {"free-format document offered by the seller",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetFreedocOffer",
       "FD2021000007|SELL01|BUY01|1|FD2021000001|Акт сверки & расчётов|Направляем акт сверки за март|"
       "2021-03-05 09:07:03|3|31002022|zip|акт сверки.zip|17|504b030400ff0d0a3c2f544156446f633e",
       {},
       FreedocOffer()},
      {"free-format document accepted: seller, centre, buyer, centre",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetFreedocAccept",
       "FD2021000007",
       {},
       FreedocOffer()},
      {"free-format document of the centre",
       nullptr,
       {&NetModuleDbTest::centre_},
       "OnNetFreedoc",
       "FD2021000008|SELL01|BUY01|0||Уведомление|Документ зарегистрирован|2021-12-31 23:59:58|1|37E00083|||0|",
       {},
       FreedocOfCentre()},
      {"free-format document cancelled by the seller",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetFreedocCancel",
       "FD2021000007|598|2021-03-09 10:00:00|Ошибка в реквизитах",
       {},
       FreedocCancel()},
      {"free-format document under another root",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе заголовка сообщения [msg_id:{mail}, line:2, descr:Общая ошибка сервера]",
       {{"<TAVDoc ", "<FreeDoc "}, {"</TAVDoc>\r\n", "</FreeDoc>\r\n"}},
       FreedocOffer()},
      {"free-format document whose attachment has no file name",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе сообщения MTFreeDoc(offer), objnum=[FD2021000007], [line:17,descr:Ошибка в имени файла]",
       {{" filename=\"", " name=\""}},
       FreedocOffer()},
      {"free-format document whose attachment is longer than the mail",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе сообщения MTFreeDoc(offer), objnum=[FD2021000007], [line:",
       {{" size=\"17\"", " size=\"250000\""}},
       FreedocOffer()},
  };
  return cases;
}

TEST_P(NetReceiveDbTest, CheckedDeliveredAndConfirmedAfterTheApplication) {
  const ReceiveCase& c = ReceiveCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  std::vector<std::string> signers;
  for (auto member : c.signers) signers.push_back(this->*member);
  std::vector<char> body = c.file ? ReadFile(c.file) : c.text;
  for (const auto& [from, to] : c.edits) {
    std::string text(body.begin(), body.end());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    body.assign(text.begin(), text.end());
  }
  const std::string posted = PostFromCentre(body, signers);
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  // Nothing more arrives for it while it is not confirmed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, c.delivery);
  std::string detail = tav::text::Utf8ToCp1251(c.detail);
  if (const size_t at = detail.find("{mail}"); at != std::string::npos) detail.replace(at, 6, posted);
  EXPECT_EQ(got[0].detail.rfind(detail, 0), 0u) << got[0].detail;
  EXPECT_EQ(got[0].ctx.body, body);
  EXPECT_EQ(got[0].ctx.signatures.size(), signers.size());
  EXPECT_EQ(got[0].ctx.mailMsgId, posted);
  // Not confirmed until the application took it.
  EXPECT_EQ(StatusAtService(posted), 4);  // delivered to the mailbox
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  // A second confirmation of the same mail is not sent again.
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StatusAtService(posted), 10000);
  // Offers and cancellations keep their signatures in an Offer row, of
  // object type 1 for an agreement and 4 for a free-format document.
  const std::string delivery = c.delivery;
  const std::string number = got[0].detail.substr(0, got[0].detail.find('|'));
  std::string offer;
  if (delivery == "OnNetCancel" || delivery == "OnNetOffer") offer = "1:" + number;
  if (delivery == "OnNetFreedocCancel" || delivery == "OnNetFreedocOffer") offer = "4:" + number;
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), offer.empty() ? "0" : "1");
  EXPECT_EQ(Sql("SELECT coalesce(string_agg(obj_type || ':' || obj_num, ','), '') FROM offer"), offer);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetReceiveDbTest, ::testing::Range(0, static_cast<int>(ReceiveCases().size())));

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
  char dir[] = "/tmp/tavreport_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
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
  std::filesystem::remove_all(dir);
}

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
  tavdata::CAgreementStruct agreement{};
  std::strcpy(agreement.agrnum, "AGR2021000009");
  std::strcpy(agreement.szulcd, "BUY01");
  std::strcpy(agreement.bzulcd, "SELL01");
  ASSERT_EQ(net->SendAgreementData(agreement, offer), S_OK);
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

// A message the application had processed (its row written under the
// header's id, confirmation due) whose confirmation a stop cut off comes
// again: it is confirmed, not delivered a second time. A row confirmed
// long ago under the same id (the offer an acceptance carries) lets the
// new mail through.
class NetProcessedDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

TEST_P(NetProcessedDbTest, MessageComingAgainIsOnlyConfirmed) {
  const int incoming = GetParam();
  const bool delivered = incoming == 1;
  Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming) VALUES ('2021030509070320', "
      "'2026-01-01 00:00:00', 598, 107, 'AGR2021000001', " +
      std::to_string(incoming) + ")");
  const std::string posted = PostFromCentre(ReadFile("mt598_107.mt"), {centre_});
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  if (delivered) {
    ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
    EXPECT_EQ(net->PostConfirm(ConfirmationText(sink_.Deliveries()[0].ctx)), S_OK);
  }
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(sink_.Deliveries().size(), delivered ? 1u : 0u);
  EXPECT_EQ(CountLines("Сообщение уже было обработано по сведениям из БД"_cp.data()), delivered ? 0 : 1);
  EXPECT_EQ(Incoming("2021030509070320"), "1");
}

INSTANTIATE_TEST_SUITE_P(States, NetProcessedDbTest, ::testing::Values(3, 1));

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

// A Message row as a restart finds it.
void StoreMessage(tav::db::IDatabase* db, const std::string& msgId, int32_t type, int32_t subtype,
                  const std::string& number, uint8_t incoming, const std::vector<char>& text) {
  tav::CMsg row(db);
  row.AllocateText(static_cast<uint32_t>(text.size()));
  tavdata::CMessageStruct* r = row.GetRecord();
  std::strcpy(r->msg_id, msgId.c_str());
  std::strcpy(r->agrnum, number.c_str());
  r->type = type;
  r->subtype = subtype;
  r->incoming = incoming;
  r->date = eutil::CSystemTime::Now().Get();
  std::memcpy(r->text, text.data(), text.size());
  row.Insert();
}

TEST_F(NetModuleDbTest, RestartSendsPendingRowsOnceAndStoredDocumentsWithTheirSignatures) {
  // The cancellation received from the seller through the centre, its
  // signatures kept in its Offer row; the agreement's acceptance of it
  // (the stored document sent again) and a request were pending.
  const std::vector<char> cancel = ReadFile("mt598_103.mt");
  std::vector<char> signatures = Signature(seller_, cancel);
  const std::vector<char> centreSig = Signature(centre_, cancel);
  signatures.insert(signatures.end(), centreSig.begin(), centreSig.end());
  StoreMessage(main_db_, "ORIG000000000001", 598, 103, "AGR2021000001", 1, cancel);
  {
    tav::COffer offer(main_db_);
    offer.AllocBody(static_cast<uint32_t>(signatures.size()));
    tavdata::COfferStruct* o = offer.GetRecord();
    std::strcpy(o->msg_id, "ORIG000000000001");
    std::strcpy(o->obj_num, "AGR2021000001");
    o->obj_type = 1;
    o->date = eutil::CSystemTime::Now().Get();
    std::memcpy(o->body, signatures.data(), signatures.size());
    offer.Insert();
  }
  StoreMessage(main_db_, "PEND000000000001", 598, 103, "AGR2021000001", 2, cancel);
  const std::vector<char> request = ReadFile("mt596.mt");
  StoreMessage(main_db_, "PEND000000000002", 596, 0, "AGR2021000001", 2, request);
  StoreMessage(main_db_, "DONE000000000003", 596, 0, "AGR2021000001", 3, request);  // to be confirmed only

  XTAVNet* net = StartModule();
  ASSERT_EQ(net->GetState(), eNSStarted);
  EXPECT_TRUE(WaitUntil([&] { return Incoming("PEND000000000001") == "0" && Incoming("PEND000000000002") == "0"; }));
  EXPECT_EQ(Incoming("DONE000000000003"), "3");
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
