// The fixture of the network module's database tests: a real database, the
// stand-in mail and crypto service (a real process) with the settings files
// of the participant, the centre, a seller, a stranger and a ticker that
// begins with the centre's, and a sink that records every call the module
// makes to the application. Owned by each test; the test's main thread
// drives it, the module's threads call the sink (its records are guarded).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/time/date_time.h"
#include "mail/velmixer.h"
#include "net/message_context.h"
#include "net/module/xtav_net.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"
#include "velmix/api/stand_in.h"

namespace net_module_test {

using velmixtest::StandIn;

inline std::string Ini(const std::string& ticker, const std::string& mailbox, const std::string& key) {
  return "[self]\nticker=" + ticker + "\nservice=TAV\nemail=\n[recvParam]\nurl=imap://standin/" + ticker +
         "\nmailbox=" + mailbox + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + ticker +
         ",O=Member,SNILS=12345678901\nticker=" + ticker + "\nready=1\nsignTreasury=ST\nkey=" + key + "\n";
}

inline const char kCentreMail[] = "centre@tav.example";

inline std::vector<char> ReadFile(const std::string& name) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/formats/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  std::vector<char> out(s.begin(), s.end());
  out.push_back('\0');
  return out;
}

// The sample offer of the seller (SELL01 unless told) to this participant
// (BUY01) under another agreement number and message reference (the ":20:"
// field).
inline std::vector<char> SellersOffer(const std::string& number, const std::string& reference,
                                      const std::string& seller = "SELL01") {
  std::vector<char> body = ReadFile("mt598_102.mt");
  std::string text(body.begin(), body.end());
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"|BZULCD|BUY02\n", "|BZULCD|BUY01\n|SZULCD|" + seller + "\n"},
                                                        {"|AGRNUM|GDS2021000002", "|AGRNUM|" + number},
                                                        {":20:2021030509070318", ":20:" + reference}})
    text.replace(text.find(from), from.size(), to);
  return std::vector<char>(text.begin(), text.end());
}

inline std::vector<char> ReadStream(tav::MailStream& s) {
  std::vector<char> out(s.Length());
  s.Seek(0, 0);
  out.resize(s.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

inline bool WaitUntil(const std::function<bool()>& done) {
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
    std::chrono::steady_clock::time_point at;  // when the module made it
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
    got_.push_back({what, c, detail, std::chrono::steady_clock::now()});
  }
  std::mutex m_;
  std::vector<Delivery> got_;
  std::vector<std::pair<int32_t, int32_t>> states_;
};

// The application's side as the tests and the load driver play it: every
// delivery confirmed as it comes (the trash kept, the documents applied),
// each once.
class ConfirmingApplication {
 public:
  ConfirmingApplication(CapturingSink& sink, XTAVNet*& net) : sink_(sink), net_(net), thread_([this] { Run(); }) {}
  ~ConfirmingApplication() {
    stop_ = true;
    thread_.join();
  }
  ConfirmingApplication(const ConfirmingApplication&) = delete;
  ConfirmingApplication& operator=(const ConfirmingApplication&) = delete;

 private:
  void Run() {
    size_t done = 0;
    while (!stop_) {
      const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
      for (; done < got.size(); ++done)
        if (net_) (void)net_->PostConfirm(ConfirmationText(got[done].ctx));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  CapturingSink& sink_;
  XTAVNet*& net_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How often each document was delivered, by what and its number.
inline std::map<std::string, int> DeliveredCounts(CapturingSink& sink) {
  std::map<std::string, int> out;
  for (const CapturingSink::Delivery& d : sink.Deliveries())
    if (d.what != "OnNetTrash") ++out[d.what + " " + d.detail.substr(0, d.detail.find('|'))];
  return out;
}

// A Message row as a restart finds it.
inline void StoreMessage(tav::db::IDatabase* db, const std::string& msgId, int32_t type, int32_t subtype,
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

// The Offer row of a received agreement document: the signatures it came
// with, under the id of its Message row.
inline void StoreOffer(tav::db::IDatabase* db, const std::string& msgId, const std::string& number,
                       const std::vector<char>& signatures) {
  tav::COffer offer(db);
  offer.AllocBody(static_cast<uint32_t>(signatures.size()));
  tavdata::COfferStruct* o = offer.GetRecord();
  std::strcpy(o->msg_id, msgId.c_str());
  std::strcpy(o->obj_num, number.c_str());
  o->obj_type = 1;
  o->date = eutil::CSystemTime::Now().Get();
  std::memcpy(o->body, signatures.data(), signatures.size());
  offer.Insert();
}

// The centre's mails to the participant, each body signed by a party and
// then by the centre, through sessions of both kept open: a mail costs a
// few calls of the service rather than three sessions (for the tests and
// the load driver that post hundreds).
class SignedPoster {
 public:
  SignedPoster(const std::string& partyIni, const std::string& centreIni) {
    EXPECT_EQ(party_.Init(partyIni), 0);
    EXPECT_EQ(centre_.Init(centreIni), 0);
  }
  // False when the service refused a step.
  bool Post(const std::vector<char>& body) {
    std::vector<char> signatures = Sign(party_, body);
    const std::vector<char> second = Sign(centre_, body);
    signatures.insert(signatures.end(), second.begin(), second.end());
    std::unique_ptr<tav::MailMessage> m = centre_.CreateMessage("BUY01", "TAV", "", "from the centre", false);
    std::unique_ptr<tav::MailStream> b =
        centre_.CreateStream("body.txt", body.data(), static_cast<uint32_t>(body.size()));
    std::unique_ptr<tav::MailStream> s =
        centre_.CreateStream("body.sign", signatures.data(), static_cast<uint32_t>(signatures.size()));
    return m && b && s && m->AttachSignedStream(b.get(), s.get()) && centre_.Send(m.get(), false) == 0;
  }

 private:
  static std::vector<char> Sign(tav::Velmixer& v, const std::vector<char>& body) {
    std::unique_ptr<tav::MailMessage> m = v.CreateMessage("X", "TAV", "", "sign", false);
    if (!m || m->AttachBuffer("body.txt", body) != 0) return {};
    std::unique_ptr<tav::MailStream> s = m->GetAttachmentSignature(0);
    return s ? ReadStream(*s) : std::vector<char>();
  }
  tav::Velmixer party_, centre_;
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

  // An agreement between the participant (the seller's side code) and the
  // seller, as the application hands it over to be sent.
  static tavdata::CAgreementStruct AgreementToSend(const char* number) {
    tavdata::CAgreementStruct agreement{};
    std::strcpy(agreement.agrnum, number);
    std::strcpy(agreement.szulcd, "BUY01");
    std::strcpy(agreement.bzulcd, "SELL01");
    return agreement;
  }

  // The cancellation of AGR2021000001 received from the seller through the
  // centre: its Message row ORIG000000000001 and its Offer row with both
  // signatures, as a stored document to be sent again; its body.
  std::vector<char> StoreReceivedCancel() {
    const std::vector<char> cancel = ReadFile("mt598_103.mt");
    std::vector<char> signatures = Signature(seller_, cancel);
    const std::vector<char> centreSig = Signature(centre_, cancel);
    signatures.insert(signatures.end(), centreSig.begin(), centreSig.end());
    StoreMessage(main_db_, "ORIG000000000001", 598, 103, "AGR2021000001", 1, cancel);
    StoreOffer(main_db_, "ORIG000000000001", "AGR2021000001", signatures);
    return cancel;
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

  // A mail of the sender (its context open) to the participant with no
  // signature attached: the service signs it as its sender's alone.
  static void PostWithoutSignature(tav::Velmixer& sender, const std::vector<char>& body, const char* subject) {
    std::unique_ptr<tav::MailMessage> m = sender.CreateMessage("BUY01", "TAV", "", subject, false);
    std::unique_ptr<tav::MailStream> b = sender.CreateStream("body.txt", body.data(), static_cast<uint32_t>(body.size()));
    std::unique_ptr<tav::MailStream> none = sender.CreateStream("body.sign", "", 0);
    ASSERT_TRUE(m->AttachSignedStream(b.get(), none.get()));
    ASSERT_EQ(sender.Send(m.get(), false), 0) << sender.GetLastErrorText();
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

  // How many calls of that method the service was asked so far, by its
  // record of every request.
  int ServiceCalls(const std::string& method) {
    const std::string name = "<methodName>" + method + "</methodName>";
    int calls = 0;
    for (int n = 1, count = service_->RequestCount(); n <= count; ++n) {
      std::ifstream in(service_->RequestFile(n), std::ios::binary);
      std::string head(512, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<size_t>(in.gcount()));
      calls += head.find(name) != std::string::npos;
    }
    return calls;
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

  // The buyer's database refuses an Offer row while `when` holds (a
  // PL/pgSQL condition over NEW and the test's own tables), by `refusal`
  // (the statements that raise it), as a trigger; each refusal is counted
  // (OfferRowTries). False when the trigger could not be made.
  bool RefuseOfferRows(const std::string& when, const std::string& refusal) {
    return Sql("CREATE SEQUENCE tries; "
               "CREATE FUNCTION refuse_offer() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " +
               when + " THEN PERFORM nextval('tries'); " + refusal +
               " END IF; RETURN NEW; END $$; "
               "CREATE TRIGGER offer_refused BEFORE INSERT ON offer FOR EACH ROW EXECUTE FUNCTION refuse_offer();")
               .find("ERROR") == std::string::npos;
  }

  // A crowd of n received offers that wait for lasting causes of their own
  // (their Offer rows refused by a statement time-out at every try), then
  // the honest offer whose Offer row meets a held row's 55P03 while the
  // table cause says so (UPDATE cause SET on_now = false ends it); the
  // honest offer's tries are counted by the sequence honest.
  void PostACrowdAndAnHonestOffer(int n, const std::string& honest) {
    ASSERT_EQ(Sql("CREATE TABLE crowd (num varchar(20) PRIMARY KEY); "
                  "INSERT INTO crowd SELECT 'GDS2021' || lpad((1000 + g)::text, 6, '0') FROM generate_series(0, " +
                  std::to_string(n - 1) +
                  ") g; CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true); CREATE SEQUENCE honest;"),
              "");
    ASSERT_TRUE(RefuseOfferRows(
        "NEW.obj_num IN (SELECT num FROM crowd) OR (NEW.obj_num = '" + honest + "' AND (SELECT on_now FROM cause))",
        "IF NEW.obj_num = '" + honest + "' THEN PERFORM nextval('honest'); " +
            Raising("55P03", "canceling statement due to lock timeout") +
            " ELSE RAISE EXCEPTION 'canceling statement due to statement timeout' USING ERRCODE = '57014'; END IF;"));
    SignedPoster poster(seller_, centre_);
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(poster.Post(SellersOffer("GDS2021" + std::to_string(1001000 + i).substr(1),
                                           "2021030512" + std::to_string(1000000 + i).substr(1))));
    ASSERT_TRUE(poster.Post(SellersOffer(honest, "2021030513000000")));
  }
  static std::string Raising(const std::string& sqlstate, const std::string& text) {
    return "RAISE EXCEPTION '" + text + "' USING ERRCODE = '" + sqlstate + "';";
  }
  int OfferRowTries() {
    return std::atoi(Sql("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM tries").c_str());
  }

  // The mail service's ids of the mails handed to the application so far,
  // in their order.
  std::vector<std::string> DeliveredMailIds() {
    std::vector<std::string> ids;
    for (const CapturingSink::Delivery& d : sink_.Deliveries()) ids.push_back(d.ctx.mailMsgId);
    return ids;
  }

  // The module's log so far, for a failure's message.
  std::string LogText() {
    std::string out;
    for (const std::string& l : log_.Lines()) out += l + "\n";
    return out;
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

}  // namespace net_module_test
