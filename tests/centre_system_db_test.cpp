// The whole system end to end: two participants, each a real tavserver over
// its own database with the network module on, one stand-in mail and
// crypto service and the stand-in centre. The seller's operator creates and
// signs a document over TCP, the centre countersigns it and forwards it to
// the buyer, whose operator accepts it; both servers reach the concluding
// status with the journal events, the stored messages and the notices of
// the centre. Handbooks requested from the centre come in several parts and
// are merged. What is stored is read with psql, what the operators are told
// through their workstations.
//
// A step whose delivery the running tavserver does not route yet is named
// on standard output, and what depends on it is not checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "server/brasko_app.h"
#include "tests/support/centre_process.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

using tavtest::TavServerProcess;
using trstest::RawClient;
namespace as = tav::agr_status;
namespace ms = tav::amd_status;
namespace ds = tav::doc_status;

const char* const kSeller = "SELL01";
const char* const kBuyer = "BUY01";
const char* const kPassword = "Oper-pass1";
// Seconds that only a hung peer reaches.
constexpr int kBound = 90;

struct Package {
  uint32_t cookie = 0;
  uint32_t type = 0;
  ResultCode rc = 0;
  std::string payload;
};

// Whether the program's dispatch table runs a handler for the code.
bool Routed(uint32_t code) {
  for (const DispatchEntry& e : DispatchTable())
    if (e.code == code && e.form != HandlerForm::kNone) return true;
  return false;
}

// Whether every code is routed; the missing ones are named.
bool RoutedAll(const char* step, std::initializer_list<uint32_t> codes) {
  bool all = true;
  for (uint32_t code : codes)
    if (!Routed(code)) {
      std::printf("this tavserver does not route %08X: the step \"%s\" is not checked\n", code, step);
      all = false;
    }
  return all;
}

// Polls until the predicate holds or the bound passes.
bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBound);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One participant: its database, its server and its operator's workstation.
struct Participant {
  std::string code;
  std::string db;
  std::unique_ptr<TavServerProcess> server;
  std::unique_ptr<RawClient> ws;
  std::vector<Package> notices;
  uint32_t cookie = 100;

  std::string Sql(const std::string& query) const {
    return Trim(tavtest::Psql(db, "\\pset tuples_only on\n\\pset format unaligned\n" + query));
  }
  // The document's status, or empty when it is not stored.
  std::string Status(const char* table, const char* key, const std::string& number) const {
    return Sql(std::string("SELECT status FROM ") + table + " WHERE " + key + " = '" + number + "';");
  }
  bool Reaches(const char* table, const char* key, const std::string& number, int32_t status) const {
    const std::string want = std::to_string(status);
    return WaitUntil([&] { return Status(table, key, number) == want; });
  }

  Package Ask(uint32_t type, const std::string& payload) {
    const uint32_t c = ++cookie;
    EXPECT_TRUE(ws->Write(RawClient::Request(c, type, payload)));
    trstest::RawPackage p;
    while (ws->Read(p)) {
      Package got{p.header.cookie, p.header.type, p.header.rc, p.payload};
      if ((got.type >> 24) == trs::scReply && got.cookie == c) return got;
      notices.push_back(got);
    }
    ADD_FAILURE() << code << ": no reply to " << std::hex << type;
    return {};
  }
  // Reads the notices the server sent meanwhile (a parameter read as the
  // marker that everything before it was read).
  void ReadNotices() { (void)Ask(trs::eGetParamQuery, std::string("zul_id") + '\0'); }
  // Whether a notice of the type naming the number arrived.
  bool Told(uint32_t type, const std::string& number) {
    ReadNotices();
    for (const Package& n : notices)
      if (n.type == type && std::string(n.payload.c_str()) == number) return true;
    return false;
  }

  // Moves a document through the statuses under the operator's lock, as
  // a workstation does.
  void ChangeStatus(uint32_t lock, uint32_t change, uint32_t release, const std::string& number,
                    std::initializer_list<int32_t> statuses, const char* note = "") {
    if (lock) {
      ASSERT_EQ(Ask(lock, number + '\0').rc, 0u) << code << " lock " << number << server->Log();
    }
    for (int32_t status : statuses) {
      tavdata::CChangeStatusStruct s{};
      std::strncpy(s.objnum, number.c_str(), sizeof s.objnum - 1);
      s.status = status;
      std::strncpy(s.descr, note, sizeof s.descr - 1);
      const Package reply = Ask(change, std::string(reinterpret_cast<const char*>(&s), sizeof s));
      EXPECT_EQ(reply.rc, 0u) << code << " status " << std::hex << status << " of " << number << ": " << reply.payload
                              << server->Log();
    }
    if (release) (void)Ask(release, number + '\0');
  }
};

class CentreSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    ASSERT_TRUE(service_.ok()) << "the stand-in mail service did not start";
    centre_ =
        std::make_unique<tavtest::CentreProcess>(velmixtest::Python(), std::vector<std::string>{"--part-size", "2"});
    ASSERT_TRUE(centre_->ok()) << "the stand-in centre did not start";
    // Both servers start side by side.
    Prepare(seller_, codes_[0]);
    Prepare(buyer_, codes_[1]);
    for (Participant* p : {&seller_, &buyer_}) ASSERT_TRUE(p->server->Launch());
    for (Participant* p : {&seller_, &buyer_}) Connect(*p);
  }
  void TearDown() override {
    // Both servers stop side by side.
    for (Participant* p : {&seller_, &buyer_}) {
      p->ws.reset();
      if (p->server) p->server->Terminate();
    }
    for (Participant* p : {&seller_, &buyer_}) p->server.reset();
    centre_.reset();
  }

  // The participant's database and settings, its server not started yet.
  void Prepare(Participant& p, const char* code) {
    p.code = code;
    p.db = tavtest::CreateSchemaDatabase(std::string("e2e") + code, code);
    // Every signature row written, also one replaced later, leaves a line.
    tavtest::Psql(p.db,
                  "CREATE TABLE written_signature (obj_type smallint, obj_num varchar(20));"
                  "CREATE FUNCTION note_signature() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                  "INSERT INTO written_signature VALUES (NEW.obj_type, NEW.obj_num); RETURN NEW; END$$;"
                  "CREATE TRIGGER note_signature AFTER INSERT ON signatureattribute FOR EACH ROW "
                  "EXECUTE FUNCTION note_signature();");
    TavServerProcess::AddUser(p.db, 1, "oper", tav::security::HashPassword(kPassword),
                              0x2B);  // view, edit, sign, handbooks
    const std::string settings = service_.WriteSettings(
        std::string("[self]\nticker=") + code +
            "\nservice=TAV\nemail=\ncountersign=1\n[recvParam]\nurl=imap://standin/" + code + "\nmailbox=" + code +
            "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + code +
            ",O=Member,SNILS=12345678901\nticker=" + code + "\nready=1\nsignTreasury=ST\nkey=k" + code + "\n",
        (std::string(code) + ".ini").c_str());
    p.server = std::make_unique<TavServerProcess>(tavtest::ConnectionString(p.db), settings);
    // The network module looks for mail and retries every second, not every
    // five or ten: each hop through the centre costs a second at most. It
    // gives up after ten tries, so an outage of a few seconds stays inside
    // the limit on a slow machine too.
    p.server->AddCommonSettings(
        "TAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\nSendAttemptsNum=10\r\n"
        "RecvAttemptsNum=10\r\n");
  }
  // Waits for the launched server and logs its operator in.
  void Connect(Participant& p) {
    ASSERT_TRUE(p.server->WaitStarted()) << p.server->Output() << p.server->Log();
    p.ws = std::make_unique<RawClient>(p.server->Port());
    ASSERT_TRUE(p.ws->ok());
    p.ws->SetReceiveTimeout(kBound);
    const Package login = p.Ask(trs::eLoginQuery, TavServerProcess::LoginPayload("oper", kPassword));
    ASSERT_EQ(login.rc, 0u) << p.code << p.server->Log();
  }

  // An offer of the seller to the buyer, inserted by the seller's operator
  // ready to be signed: its number.
  std::string InsertAgreement() {
    const tavdata::CAgreementStruct a = OfferTerms();
    const Package added = seller_.Ask(trs::eInsertAgrQuery, std::string(reinterpret_cast<const char*>(&a), sizeof a));
    EXPECT_EQ(added.rc, 0u) << added.payload << seller_.server->Log();
    return added.payload.c_str();
  }

  // The terms of the seller's offer.
  static tavdata::CAgreementStruct OfferTerms() { return tavtest::CentreOfferTerms(kSeller, kBuyer); }

  // Counts the occurrences of a text.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
  // The signatures of a stored offer row: how many, and whether the
  // signers' tickers come in the given order.
  std::string OfferSigners(const Participant& p, int type, const std::string& number) const {
    const std::string body = p.Sql("SELECT encode(body, 'escape') FROM offer WHERE obj_type = " + std::to_string(type) +
                                   " AND obj_num = '" + number + "';");
    std::string signers;
    for (size_t at = body.find("\"ticker\": \""); at != std::string::npos; at = body.find("\"ticker\": \"", at + 1)) {
      const size_t from = at + 11;
      signers += (signers.empty() ? "" : ",") + body.substr(from, body.find('"', from) - from);
    }
    return signers;
  }

  // The seller offers an agreement, the centre countersigns and forwards it:
  // the document message the network modules exchange. Its number, empty
  // when it could not be offered.
  std::string OfferedAgreement() {
    const std::string number = InsertAgreement();
    if (number.empty()) return "";
    seller_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                         {as::OFFER_SIGNED});
    EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_102 " + number + " offered"); }))
        << seller_.server->Log();
    // The seller's message went out once and is marked sent; the buyer's
    // module checked the signers and kept the countersigned offer.
    EXPECT_TRUE(WaitUntil([&] {
      return seller_.Sql("SELECT incoming FROM message WHERE agrnum = '" + number +
                         "' AND type = 598 AND subtype = 102;") == "0";
    })) << seller_.server->Log();
    EXPECT_TRUE(WaitUntil([&] { return OfferSigners(buyer_, 1, number) == "SELL01,TAV"; }))
        << OfferSigners(buyer_, 1, number) << buyer_.server->Log();
    EXPECT_TRUE(WaitUntil([&] {
      return buyer_.server->Log().find("сообщение 598_102 [") != std::string::npos &&
             buyer_.server->Log().find("[objnum: '" + number + "'] 2 подписей") != std::string::npos;
    })) << buyer_.server->Log();
    // The seller was told twice: taken by the centre, delivered.
    EXPECT_TRUE(WaitUntil([&] { return Count(seller_.server->Log(), "сообщение 596_0 [") >= 2; }))
        << seller_.server->Log();
    // The signatures of the sent offer were stored once, with its row
    // marked sent; the operators were sent them afterwards.
    EXPECT_TRUE(WaitUntil([&] {
      return seller_.server->Log().find("SentSignAttrs: Signatures for document " + number) != std::string::npos;
    })) << seller_.server->Log();
    const std::string where = " WHERE obj_type = 1 AND obj_num = '" + number + "';";
    EXPECT_NE(seller_.Sql("SELECT count(*) FROM signatureattribute" + where), "0");
    EXPECT_EQ(seller_.Sql("SELECT count(*) FROM written_signature" + where),
              seller_.Sql("SELECT count(*) FROM signatureattribute" + where));
    return number;
  }

  // The offer stored by the buyer and accepted by its operator; the
  // centre sends the document with all four signatures to the seller. Its
  // number, empty when a step could not be run.
  std::string AcceptedAgreement() {
    const std::string number = OfferedAgreement();
    if (number.empty()) return "";
    if (!buyer_.Reaches("agr", "agrnum", number, as::OFFER_RECEIVED)) {
      ADD_FAILURE() << "the buyer did not store the offer" << buyer_.server->Log();
      return "";
    }
    EXPECT_TRUE(buyer_.Told(trs::eAddAgreementNotify, number));
    buyer_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                        {as::ACCEPT_PRESIGN, as::ACCEPT_SIGNED});
    EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_102 " + number + " registered"); }))
        << buyer_.server->Log();
    EXPECT_TRUE(WaitUntil([&] {
      return seller_.server->Log().find("[objnum: '" + number + "'] 4 подписей") != std::string::npos;
    })) << seller_.server->Log();
    return number;
  }

  // Each mail to the centre was posted once, and every mail at the service,
  // to the centre and from it, was confirmed once by its reader.
  void ExpectEveryMailPostedAndConfirmedOnce() {
    // Each mail to the centre was posted once (by its sender and the name of
    // its body: the two servers draw their message ids apart, so both may
    // draw the same one).
    std::map<std::string, int> toCentre;
    for (const std::string& line : service_.Posted()) {
      std::istringstream in(line);
      std::string id, box, name, status, sender;
      in >> id >> box >> name >> status >> sender;
      if (box != seller_.code && box != buyer_.code) ++toCentre[sender + " " + name];
    }
    EXPECT_FALSE(toCentre.empty());
    // A mail posted twice is shown with the log lines of its sender that
    // name its message id.
    auto linesNaming = [&](const std::string& id) {
      std::string out;
      for (Participant* p : {&seller_, &buyer_}) {
        std::istringstream log(p->server->Log());
        for (std::string line; std::getline(log, line);)
          if (line.find(id) != std::string::npos) out += p->code + ": " + line + "\n";
      }
      return out;
    };
    for (const auto& [name, count] : toCentre)
      EXPECT_EQ(count, 1) << name << "\n" << (count == 1 ? "" : linesNaming(name.substr(name.find(' ') + 1, 16)));
    // Every mail at the service, to the centre and from it, was confirmed by
    // its reader, and once: the confirmations that reached the service.
    std::vector<std::string> ids;
    std::map<std::string, std::string> postedLine;
    for (const std::string& line : service_.Posted()) {
      ids.push_back(line.substr(0, line.find(' ')));
      postedLine[ids.back()] = line;
    }
    std::map<std::string, int> confirmed;
    auto allConfirmed = [&] {
      confirmed = service_.Confirmations();
      for (const std::string& id : ids)
        if (confirmed.count(id) == 0) return false;
      return true;
    };
    // A mail left unconfirmed is shown with its mailbox and the log of the
    // participant that reads it.
    auto readerLog = [&](const std::string& id) {
      std::istringstream in(postedLine[id]);
      std::string mid, box;
      in >> mid >> box;
      if (box == seller_.code) return seller_.server->Log();
      if (box == buyer_.code) return buyer_.server->Log();
      return std::string("(read by the centre)");
    };
    EXPECT_TRUE(WaitUntil(allConfirmed));
    for (const std::string& id : ids)
      EXPECT_EQ(confirmed[id], 1) << postedLine[id] << "\n" << (confirmed[id] == 1 ? "" : readerLog(id));
  }

  // The participants' codes.
  const char* codes_[2] = {kSeller, kBuyer};
  velmixtest::StandIn service_;
  std::unique_ptr<tavtest::CentreProcess> centre_;
  Participant seller_;
  Participant buyer_;
};

TEST_F(CentreSystem, AnAgreementIsOfferedAcceptedAndRegisteredOnBothSides) {
  if (!RoutedAll("an operator signs an agreement", {trs::eChangeAgrStatusQuery})) GTEST_SKIP() << "see above";
  // Each stage as far as the program routes the deliveries it needs.
  if (!RoutedAll("the buyer stores and accepts the offer", {trs::eNetOfferQuery})) {
    EXPECT_FALSE(OfferedAgreement().empty());
    return;
  }
  if (!RoutedAll("both sides register the agreement", {trs::eNetAcceptQuery, trs::eNetNotifyQuery})) {
    EXPECT_FALSE(AcceptedAgreement().empty());
    return;
  }
  const std::string number = AcceptedAgreement();
  ASSERT_FALSE(number.empty());
  EXPECT_TRUE(seller_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << seller_.server->Log();
  EXPECT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << buyer_.server->Log();
  for (Participant* p : {&seller_, &buyer_}) {
    // The journal holds the registration, the message table the document
    // and the centre's notices; nothing went to the trash.
    EXPECT_NE(p->Sql("SELECT count(*) FROM event WHERE agrnum = '" + number +
                     "' AND event = " + std::to_string(as::AGREEMENT_REGISTERED) + ";"),
              "0")
        << p->code;
    EXPECT_NE(p->Sql("SELECT count(*) FROM message WHERE agrnum = '" + number + "' AND type = 596;"), "0") << p->code;
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
    EXPECT_TRUE(p->Told(trs::eUpdateAgreementNotify, number)) << p->code;
    // Nothing came that the participant could not take.
    EXPECT_EQ(p->server->Log().find(" Error   "), std::string::npos) << p->code << p->server->Log();
  }
}

// The mail service goes away for a few seconds at each step of the
// agreement's road: before the seller's signed offer is sent, while the
// buyer collects its mail, while the buyer posts its acceptance, and
// between the seller reading the centre's answers and confirming them.
// Each time the modules and the centre meet the dead service they wait for
// it; no document is refused, none is sent twice, each mail is confirmed
// once, and both sides register the agreement as without an outage.
TEST_F(CentreSystem, AnAgreementIsRegisteredThroughMailServiceOutages) {
  if (!RoutedAll("both sides register the agreement",
                 {trs::eChangeAgrStatusQuery, trs::eNetOfferQuery, trs::eNetAcceptQuery, trs::eNetNotifyQuery}))
    GTEST_SKIP() << "see above";
  const std::string exception = "VelmixException in net module";
  auto down = [&](std::initializer_list<const char*> methods, bool on) {
    for (const char* method : methods) ASSERT_TRUE(service_.Switch("down", method, on)) << method;
  };
  // Waits until the participant's module met the dead service (it tries
  // again after a second, a few times).
  auto met = [&](Participant& p, int before) {
    EXPECT_TRUE(WaitUntil([&] { return Count(p.server->Log(), exception) > before; })) << p.code << p.server->Log();
  };
  // Away until the participant's module met the dead service.
  auto outage = [&](Participant& p, std::initializer_list<const char*> methods, const std::function<void()>& during) {
    const int before = Count(p.server->Log(), exception);
    down(methods, true);
    during();
    met(p, before);
    down(methods, false);
  };
  const std::string number = InsertAgreement();
  ASSERT_FALSE(number.empty());
  // Before the send.
  outage(seller_, {"*"}, [&] {
    seller_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                         {as::OFFER_SIGNED});
  });
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_102 " + number + " offered"); }))
      << seller_.server->Log();
  // During a receive.
  outage(buyer_, {"VelmixCollect"}, [] {});
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::OFFER_RECEIVED)) << buyer_.server->Log();
  // At the send: the buyer's acceptance meets the service away while it is
  // posted. During a confirmation: the service stays away for
  // confirmations after the acceptance went out, so the seller reads the
  // centre's registration and cannot confirm it (nor can the centre the
  // acceptance, nor the buyer what it reads).
  const int buyerBefore = Count(buyer_.server->Log(), exception);
  const int sellerBefore = Count(seller_.server->Log(), exception);
  down({"ConfirmMessage", "PostMessageTo"}, true);
  buyer_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                      {as::ACCEPT_PRESIGN, as::ACCEPT_SIGNED});
  met(buyer_, buyerBefore);
  down({"PostMessageTo"}, false);
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_102 " + number + " registered"); }))
      << buyer_.server->Log();
  met(seller_, sellerBefore);
  EXPECT_NE(seller_.server->Log().find("в момент подтверждения, что сообщение обработано"), std::string::npos)
      << seller_.server->Log();
  down({"ConfirmMessage"}, false);
  for (Participant* p : {&seller_, &buyer_}) {
    EXPECT_TRUE(p->Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << p->code << p->server->Log();
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
    // Nothing waits to be sent, and each own document went out once.
    EXPECT_TRUE(WaitUntil([&] { return p->Sql("SELECT count(*) FROM message WHERE incoming = 2;") == "0"; }))
        << p->code;
    EXPECT_EQ(Count(p->server->Log(), "Модуль Net отключён"), 0) << p->code;
  }
  // The centre handled the offer and the acceptance once each.
  std::map<std::string, int> handled;
  for (const std::string& line : centre_->Journal()) ++handled[line];
  EXPECT_EQ(handled["598_102 " + number + " offered"], 1);
  EXPECT_EQ(handled["598_102 " + number + " registered"], 1);
  ExpectEveryMailPostedAndConfirmedOnce();
  EXPECT_NE(seller_.Status("agr", "agrnum", number), std::to_string(as::OFFER_REJECTED));
}

TEST_F(CentreSystem, AnAmendmentOfARegisteredAgreementIsAgreedAndRegisteredOnBothSides) {
  if (!RoutedAll("both sides register the amendment",
                 {trs::eNetAcceptQuery, trs::eNetNotifyQuery, trs::eNetAmdOfferQuery, trs::eNetAmdAcceptQuery}))
    GTEST_SKIP() << "see above";
  const std::string number = AcceptedAgreement();
  ASSERT_FALSE(number.empty());
  ASSERT_TRUE(seller_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << seller_.server->Log();
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << buyer_.server->Log();
  // The seller's operator proposes a new price under the agreement's lock.
  tav::CAgreement agreement;
  *agreement.GetRecord() = OfferTerms();
  std::snprintf(agreement.GetRecord()->agrnum, sizeof agreement.GetRecord()->agrnum, "%s", number.c_str());
  tav::CAmendment amendment;
  amendment.InitBaseFromAgreement(agreement);
  tavdata::CAmendmentStruct m = *amendment.GetRecord();
  m.amdnum[0] = '\0';
  m.initiator = 'S';
  m.status = ms::OFFER_PRESIGN;
  m.unitpr += 1;
  ASSERT_EQ(seller_.Ask(trs::eLockAgrQuery, number + '\0').rc, 0u) << seller_.server->Log();
  const Package added = seller_.Ask(trs::eInsertAmdQuery, std::string(reinterpret_cast<const char*>(&m), sizeof m));
  ASSERT_EQ(added.rc, 0u) << added.payload << seller_.server->Log();
  const std::string amdnum = added.payload.c_str();
  ASSERT_FALSE(amdnum.empty());
  seller_.ChangeStatus(0, trs::eChangeAmdStatusQuery, trs::eReleaseAgrQuery, amdnum, {ms::OFFER_SENT});
  (void)seller_.Ask(trs::eReleaseAgrQuery, number + '\0');
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_108 " + amdnum + " offered"); }))
      << seller_.server->Log();
  ASSERT_TRUE(buyer_.Reaches("amdagr", "amdnum", amdnum, ms::OFFER_RECEIVED)) << buyer_.server->Log();
  ASSERT_EQ(buyer_.Ask(trs::eLockAgrQuery, number + '\0').rc, 0u) << buyer_.server->Log();
  buyer_.ChangeStatus(0, trs::eChangeAmdStatusQuery, 0, amdnum, {ms::ACCEPT_PRESIGN, ms::ACCEPT_SENT});
  (void)buyer_.Ask(trs::eReleaseAgrQuery, number + '\0');
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_108 " + amdnum + " registered"); }))
      << buyer_.server->Log();
  for (Participant* p : {&seller_, &buyer_}) {
    EXPECT_TRUE(p->Reaches("amdagr", "amdnum", amdnum, ms::AMENDMENT_REGISTERED)) << p->code << p->server->Log();
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
  }
}

TEST_F(CentreSystem, ARegisteredAgreementIsCancelledByBothSides) {
  if (!RoutedAll("both sides cancel the agreement",
                 {trs::eNetAcceptQuery, trs::eNetNotifyQuery, trs::eNetCancelQuery, trs::eNetCancelConfQuery}))
    GTEST_SKIP() << "see above";
  const std::string number = AcceptedAgreement();
  ASSERT_FALSE(number.empty());
  ASSERT_TRUE(seller_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << seller_.server->Log();
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << buyer_.server->Log();
  // The seller asks to cancel; the buyer receives the request and confirms it.
  seller_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                       {as::CANCEL_PRESIGN, as::CANCEL_SIGNED}, "by agreement");
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_103 " + number + " offered"); }))
      << seller_.server->Log();
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::CANCEL_RECEIVED)) << buyer_.server->Log();
  buyer_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                      {as::CANCEL_CONF_SIGNED});
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_103 " + number + " cancelled"); }))
      << buyer_.server->Log();
  for (Participant* p : {&seller_, &buyer_}) {
    EXPECT_TRUE(p->Reaches("agr", "agrnum", number, as::CANCEL_REGISTERED)) << p->code << p->server->Log();
    EXPECT_NE(p->Sql("SELECT count(*) FROM event WHERE agrnum = '" + number +
                     "' AND event = " + std::to_string(as::CANCEL_REGISTERED) + ";"),
              "0")
        << p->code;
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
  }
}

TEST_F(CentreSystem, AFreedocIsOfferedAcceptedAndRegisteredOnBothSides) {
  if (!RoutedAll("the buyer stores and accepts the freedoc", {trs::eNetFreedocOfferQuery, trs::eNetNotifyQuery}))
    GTEST_SKIP() << "see above";
  // The seller's operator writes a letter to the buyer and sends it signed.
  tavdata::CFreedocStruct f{};
  f.status = ds::DRAFT;
  std::snprintf(f.partinit, sizeof f.partinit, "%s", kSeller);
  std::snprintf(f.partconf, sizeof f.partconf, "%s", kBuyer);
  f.twosign = 1;
  std::snprintf(f.subject, sizeof f.subject, "%s", "a letter");
  std::snprintf(f.letter, sizeof f.letter, "%s", "the terms as agreed");
  const Package added = seller_.Ask(trs::eInsertFreedocQuery, std::string(reinterpret_cast<const char*>(&f), sizeof f));
  ASSERT_EQ(added.rc, 0u) << added.payload << seller_.server->Log();
  const std::string number = added.payload.c_str();
  ASSERT_FALSE(number.empty());
  seller_.ChangeStatus(trs::eLockFreedocQuery, trs::eChangeFreedocStatusQuery, trs::eReleaseFreedocQuery, number,
                       {ds::OFFER_PRESIGN, ds::OFFER_SENT});
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("700 " + number + " offered"); })) << seller_.server->Log();
  // Taken by the centre and delivered: the seller is told both.
  EXPECT_TRUE(seller_.Reaches("freedoc", "docnum", number, ds::OFFER_DELIVERED)) << seller_.server->Log();
  ASSERT_TRUE(buyer_.Reaches("freedoc", "docnum", number, ds::OFFER_RECEIVED)) << buyer_.server->Log();
  EXPECT_TRUE(buyer_.Told(trs::eAddFreedocNotify, number));
  buyer_.ChangeStatus(trs::eLockFreedocQuery, trs::eChangeFreedocStatusQuery, trs::eReleaseFreedocQuery, number,
                      {ds::ACCEPT_PRESIGN, ds::ACCEPT_SENT});
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("700 " + number + " registered"); })) << buyer_.server->Log();
  for (Participant* p : {&seller_, &buyer_}) {
    EXPECT_TRUE(p->Reaches("freedoc", "docnum", number, ds::FREEDOC_REGISTERED)) << p->code << p->server->Log();
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
    EXPECT_TRUE(p->Told(trs::eUpdateFreedocNotify, number)) << p->code;
  }
}

TEST_F(CentreSystem, HandbooksRequestedFromTheCentreArriveInPartsAndAreMerged) {
  const std::string period(32, '\0');
  const Package asked = seller_.Ask(trs::eTavCountriesQuery, period);
  EXPECT_EQ(asked.rc, 0u) << seller_.server->Log();
  // Five countries in parts of two: three parts, sent last first.
  EXPECT_TRUE(WaitUntil([&] { return centre_->Journalled("598_620 4 3 parts"); })) << seller_.server->Log();
  EXPECT_TRUE(WaitUntil([&] { return Count(seller_.server->Log(), "сообщение 598_630 [") == 3; }))
      << seller_.server->Log();
  // The two parts that came before the last waited in the part cache and
  // were joined with it: no part file is left behind.
  EXPECT_TRUE(WaitUntil([&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(seller_.server->Dir() + "/cache", ec))
      if (e.path().extension() == ".msg") return false;
    return !ec;
  })) << seller_.server->Log();
  if (!RoutedAll("countries merged from the centre", {trs::eNetCountriesQuery})) return;
  EXPECT_TRUE(WaitUntil([&] { return seller_.Sql("SELECT count(*) FROM country;") == "5"; })) << seller_.server->Log();
  EXPECT_EQ(seller_.Sql("SELECT code FROM country ORDER BY code;"), "ARM\nBLR\nKAZ\nKGZ\nRUS");
  EXPECT_EQ(seller_.Sql("SELECT count(*) FROM trash;"), "0") << seller_.Sql("SELECT reason FROM trash;");
}

// Every handbook an operator can ask of the centre (the workstation's
// `handbook NAME refresh`) comes back with the stand-in centre's records and
// is merged: the records are those the centre serves by default.
TEST_F(CentreSystem, EveryHandbookAnOperatorAsksOfTheCentreArrivesAndIsMerged) {
  const struct {
    uint32_t query;
    const char* journal;
    const char* table;
    const char* key;
    const char* keys;
  } handbooks[] = {
      {trs::eTavParticipantsQuery, "598_620 1 1 parts", "part", "code", "LOC01\nLOC02"},
      {trs::eTavIssuesQuery, "598_620 13 1 parts", "issue", "isin", "RU0007661625\nRU0009029540"},
      {trs::eTavSecurityIssuesQuery, "598_620 10 1 parts", "securityissue", "icode", "GAZP\nSBER"},
      {trs::eTavCurrenciesQuery, "598_620 7 2 parts", "currency", "code", "EUR\nRUB\nUSD"},
      {trs::eTavBanksQuery, "598_620 9 1 parts", "bank", "code", "BNK01\nBNK02"},
      {trs::eTavDeposQuery, "598_620 8 1 parts", "depo", "code", "1\n2"},
  };
  for (const auto& h : handbooks) {
    SCOPED_TRACE(h.table);
    EXPECT_EQ(seller_.Ask(h.query, "").rc, 0u) << seller_.server->Log();
  }
  for (const auto& h : handbooks) {
    SCOPED_TRACE(h.table);
    ASSERT_TRUE(WaitUntil([&] { return centre_->Journalled(h.journal); })) << seller_.server->Log();
    const std::string keys = std::string("SELECT ") + h.key + " FROM " + h.table + " ORDER BY " + h.key + ";";
    ASSERT_TRUE(WaitUntil([&] { return seller_.Sql(keys) == h.keys; }))
        << seller_.Sql(keys) << "\n" << seller_.server->Log();
  }
  EXPECT_EQ(seller_.Sql("SELECT count(*) FROM trash;"), "0") << seller_.Sql("SELECT reason FROM trash;");
}

// Two participants whose codes share the first five letters, which make
// the prefix of an agreement's number: both draw the same numbers.
class CentreSystemTwinCodes : public CentreSystem {
 protected:
  CentreSystemTwinCodes() {
    codes_[0] = "TWIN01";
    codes_[1] = "TWIN02";
  }
};

// For agreements and free documents alike: the second participant's offer
// takes the first number on both sides, and the first participant's next
// own number passes over it. Then both offer under one number at once:
// each keeps its own document as it made it, refuses the other's offer
// with one Error line and a refusal through the centre, and inserts again.
// Every mail, the refused offers too, is posted and confirmed once.
TEST_F(CentreSystemTwinCodes, AnOfferUnderTheNumberOfAnOwnDocumentIsRefusedAndReplacesNothing) {
  if (!RoutedAll("offers under one number",
                 {trs::eChangeAgrStatusQuery, trs::eNetOfferQuery, trs::eNetFreedocOfferQuery, trs::eNetNotifyQuery}))
    GTEST_SKIP() << "see above";
  Participant& a = seller_;
  Participant& b = buyer_;
  // One kind of document: its new document from one participant to the
  // other (a mark to tell it by: the price, the subject) and its number,
  // its offer, its table, the status of a received offer, the refusal's
  // notice type and the columns that show whose document a row is.
  struct Kind {
    const char* name;
    std::function<std::string(Participant&, Participant&, int)> insert;
    std::function<void(Participant&, const std::string&)> offer;
    const char* table;
    const char* key;
    int32_t received;
    int refusal;
    const char* owner;
  };
  auto ask_insert = [](Participant& from, uint32_t code, const std::string& record) {
    const Package added = from.Ask(code, record);
    EXPECT_EQ(added.rc, 0u) << from.code << " " << added.payload << from.server->Log();
    return std::string(added.payload.c_str());
  };
  const Kind kinds[] = {
      {"agreement",
       [&](Participant& from, Participant& to, int mark) {
         tavdata::CAgreementStruct terms = tavtest::CentreOfferTerms(from.code.c_str(), to.code.c_str());
         terms.unitpr = mark;
         terms.dealpr = mark * terms.unitsn;
         return ask_insert(from, trs::eInsertAgrQuery,
                           std::string(reinterpret_cast<const char*>(&terms), sizeof terms));
       },
       [](Participant& p, const std::string& number) {
         p.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                        {as::OFFER_SIGNED});
       },
       "agr", "agrnum", as::OFFER_RECEIVED, 5, "szulcd || ' ' || bzulcd || ' ' || unitpr"},
      {"freedoc",
       [&](Participant& from, Participant& to, int mark) {
         tavdata::CFreedocStruct f{};
         f.status = ds::DRAFT;
         std::snprintf(f.partinit, sizeof f.partinit, "%s", from.code.c_str());
         std::snprintf(f.partconf, sizeof f.partconf, "%s", to.code.c_str());
         f.twosign = 1;
         std::snprintf(f.subject, sizeof f.subject, "%d", mark);
         std::snprintf(f.letter, sizeof f.letter, "%s", "the terms");
         return ask_insert(from, trs::eInsertFreedocQuery, std::string(reinterpret_cast<const char*>(&f), sizeof f));
       },
       [](Participant& p, const std::string& number) {
         p.ChangeStatus(trs::eLockFreedocQuery, trs::eChangeFreedocStatusQuery, trs::eReleaseFreedocQuery, number,
                        {ds::OFFER_PRESIGN, ds::OFFER_SENT});
       },
       "freedoc", "docnum", ds::OFFER_RECEIVED, 44, "partinit || ' ' || partconf || ' ' || subject"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string first = kind.insert(b, a, 5);
    ASSERT_EQ(first.rfind("TWIN0", 0), 0u) << first;
    kind.offer(b, first);
    ASSERT_TRUE(a.Reaches(kind.table, kind.key, first, kind.received)) << a.server->Log();
    const std::string number = kind.insert(a, b, 6);
    EXPECT_NE(number, first) << "the number the received offer holds is passed over";
    ASSERT_EQ(kind.insert(b, a, 7), number);
    kind.offer(a, number);
    kind.offer(b, number);
    const std::string refused = "596_" + std::to_string(kind.refusal) + " " + number + " refused";
    EXPECT_TRUE(WaitUntil([&] {
      int n = 0;
      for (const std::string& line : centre_->Journal()) n += line == refused;
      return n == 2;
    })) << a.server->Log()
        << b.server->Log();
    struct Side {
      Participant& self;
      Participant& other;
      int mark;
    };
    for (const Side& side : {Side{a, b, 6}, Side{b, a, 7}}) {
      Participant& p = side.self;
      const std::string where = std::string(" FROM ") + kind.table + " WHERE " + kind.key + " = '" + number + "'";
      EXPECT_EQ(p.Sql(std::string("SELECT ") + kind.owner + where + ";"),
                p.code + " " + side.other.code + " " + std::to_string(side.mark))
          << p.server->Log();
      EXPECT_EQ(p.Sql("SELECT count(*) FROM event WHERE agrnum = '" + number +
                      "' AND event = " + std::to_string(kind.received) + ";"),
                "0");
      // The refusal went out once, answering the other's offer.
      EXPECT_TRUE(WaitUntil([&] {
        return p.Sql("SELECT count(*) FROM message WHERE agrnum = '" + number + "' AND type = 596 AND incoming = 0;") ==
               "1";
      })) << p.server->Log();
      EXPECT_EQ(
          Count(p.server->Log(), "Полученный документ [" + number + "] участника " + side.other.code +
                                     " отклонён: под этим номером хранится собственный документ участника " + p.code),
          1)
          << p.server->Log();
    }
    // The next insert on each side draws a number nobody holds.
    for (const Side& side : {Side{a, b, 8}, Side{b, a, 9}}) {
      const std::string next = kind.insert(side.self, side.other, side.mark);
      EXPECT_FALSE(next.empty());
      EXPECT_NE(next, number);
    }
  }
  ExpectEveryMailPostedAndConfirmedOnce();
}

// The participants wait three seconds for an answer of the mail service;
// a late answer comes after five.
class CentreSystemLateService : public CentreSystem {
 protected:
  static constexpr int kLate = 5;
  void SetUp() override {
    setenv("XMLRPCREPLYTIMEOUT", "3", 1);
    CentreSystem::SetUp();
  }
  void TearDown() override {
    CentreSystem::TearDown();
    unsetenv("XMLRPCREPLYTIMEOUT");
  }
};

// The mail service fails one call after another of the making of each
// document a participant sends (the offer, its acceptance, the request to
// cancel and its confirmation: new documents attached and signed, stored
// ones attached with their signatures): the call's connection closes
// unanswered, or its answer comes after the participant stopped waiting.
// Each failure is the service's and is retried; nothing is told as refused,
// both sides register the agreement and its cancellation, each mail
// reaches the centre once and is confirmed once.
TEST_F(CentreSystemLateService, AnAgreementIsRegisteredAndCancelledThroughFailingCallsOfEachSend) {
  if (!RoutedAll("both sides cancel the agreement", {trs::eNetOfferQuery, trs::eNetAcceptQuery, trs::eNetNotifyQuery,
                                                     trs::eNetCancelQuery, trs::eNetCancelConfQuery}))
    GTEST_SKIP() << "see above";
  struct Fault {
    const char* kind;
    const char* method;
  };
  // The next calls of those methods by the participant fail, one each.
  auto failing = [&](Participant& p, std::initializer_list<Fault> faults) {
    for (const Fault& f : faults)
      ASSERT_TRUE(service_.FailNext(f.kind, f.method, kLate, "/" + p.code + ".ini")) << f.method;
  };
  const std::string number = InsertAgreement();
  ASSERT_FALSE(number.empty());
  failing(seller_, {{"down", "VelmixMessageCtor"},
                    {"late", "VelmixStreamWrite"},
                    {"down", "GetVelmixMessageAttachmentSignatureAttr"},
                    {"down", "PostMessageTo"}});
  seller_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                       {as::OFFER_SIGNED});
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::OFFER_RECEIVED)) << seller_.server->Log();
  failing(buyer_, {{"late", "VelmixStreamBufferCtor"},
                   {"down", "Execute"},
                   {"late", "VelmixAttachSignedStreamToMessage"},
                   {"down", "GetNumOfVelmixMessageAttachmentSignatures"}});
  buyer_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                      {as::ACCEPT_PRESIGN, as::ACCEPT_SIGNED});
  for (Participant* p : {&seller_, &buyer_})
    ASSERT_TRUE(p->Reaches("agr", "agrnum", number, as::AGREEMENT_REGISTERED)) << p->code << p->server->Log();
  failing(seller_, {{"late", "SetVelmixMessageCustomHeader"},
                    {"down", "VelmixStreamBufferCtor"},
                    {"down", "VelmixAttachStreamToMessage"},
                    {"late", "GetVelmixMessageAttachmentSignatureAttr"}});
  seller_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                       {as::CANCEL_PRESIGN, as::CANCEL_SIGNED}, "by agreement");
  ASSERT_TRUE(buyer_.Reaches("agr", "agrnum", number, as::CANCEL_RECEIVED)) << seller_.server->Log();
  failing(buyer_, {{"late", "VelmixMessageCtor"},
                   {"down", "SetVelmixMessageCustomHeader"},
                   {"down", "VelmixAttachSignedStreamToMessage"},
                   {"late", "GetVelmixMessageAttachmentSignatureAttr"}});
  buyer_.ChangeStatus(trs::eLockAgrQuery, trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery, number,
                      {as::CANCEL_CONF_SIGNED});
  for (Participant* p : {&seller_, &buyer_}) {
    EXPECT_TRUE(p->Reaches("agr", "agrnum", number, as::CANCEL_REGISTERED)) << p->code << p->server->Log();
    EXPECT_EQ(p->Sql("SELECT count(*) FROM trash;"), "0") << p->code << p->Sql("SELECT reason FROM trash;");
    EXPECT_TRUE(WaitUntil([&] { return p->Sql("SELECT count(*) FROM message WHERE incoming = 2;") == "0"; }))
        << p->code;
    const std::string log = p->server->Log();
    EXPECT_GE(Count(log, "VelmixException in net module"), 4) << p->code << " met the failures";
    // Nothing told as refused, nothing given up.
    EXPECT_EQ(Count(log, "не удалось скопировать сообщение вместе с подписями"), 0) << p->code;
    EXPECT_EQ(Count(log, "не удалось создать сообщение"), 0) << p->code;
    EXPECT_EQ(Count(log, "given up"), 0) << p->code;
  }
  std::map<std::string, int> handled;
  for (const std::string& line : centre_->Journal()) ++handled[line];
  for (const char* step :
       {"598_102 %s offered", "598_102 %s registered", "598_103 %s offered", "598_103 %s cancelled"}) {
    char line[96];
    std::snprintf(line, sizeof line, step, number.c_str());
    EXPECT_EQ(handled[line], 1) << line;
  }
  ExpectEveryMailPostedAndConfirmedOnce();
}

}  // namespace
