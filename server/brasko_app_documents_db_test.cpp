// The application's handlers of the centre's documents on the real
// server: the journal and unrecognised-message reads, the agreement list
// and the operators' execution mark, the centre's confirmations, execution
// marks and freedoc cancellations (what applies nowhere kept in the
// trash), and an archived agreement's mark as one archive transaction.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "net/message_context.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/messages/trash.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "objects/system/param.h"
#include "platform/clock.h"
#include "requests/frame/net_module.h"
#include "requests/frame/replies.h"
#include "requests/frame/slices.h"
#include "server/brasko_app.h"
#include "server/brasko_app_db_fixture.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/message_types.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

using tav::test::AppDbTest;
using tav::test::CCapturingSink;

namespace centre {

// A payload of the given bytes (the main loop's reference is the caller's).
IData* Bytes(const void* data, size_t size) {
  auto* d = new CData<uint8_t>();
  EXPECT_EQ(d->Allocate(static_cast<uint32_t>(size)), S_OK);
  std::memcpy(d->GetData(), data, size);
  return d;
}
IData* Text(const std::string& text) { return Bytes(text.c_str(), text.size() + 1); }

// The application's net object as the composers see it: every message gets
// an id and a body.
class CComposerStandIn : public IComposerNet {
 public:
  void ComposeAgreementMessage(ComposeResultPtr& r, const tavdata::CAgreementStruct& a, const std::string&) override {
    Fill(r, 598, a.agrnum);
  }
  void ComposeAmendmentMessage(ComposeResultPtr&, const tavdata::CAmendmentStruct&, const std::string&) override {}
  void ComposeFreedocMessage(ComposeResultPtr&, const tavdata::CFreedocStruct&, const std::string&) override {}
  void ComposeOfferRefusal(ComposeResultPtr& r, int32_t refusal, const std::string& number, const std::string& msg_id,
                           const std::string& reason) override {
    refusals.push_back(std::to_string(refusal) + " " + msg_id);
    reasons.push_back(reason);
    Fill(r, 596, number.c_str());
  }
  // The refusals composed: each one's status and the id it answers, and
  // the reason each one gives the centre.
  std::vector<std::string> refusals;
  std::vector<std::string> reasons;
  ResultCode RequestAgreement(const std::string&, ComposeResultPtr&) override { return E_NOTIMPL; }
  ResultCode RequestFreedoc(const std::string&, ComposeResultPtr&) override { return E_NOTIMPL; }
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    Fill(r, 594, a.agrnum);
    return S_OK;
  }
  // The outbox posts through the installed module, never here.
  ResultCode PostCommand(const ComposeResultPtr&) override { return E_FAIL; }

 private:
  void Fill(ComposeResultPtr& r, uint32_t type, const char* number) {
    r->type = type;
    std::snprintf(r->msgId, sizeof r->msgId, "OUT%04d", ++count_);
    std::strncpy(r->objNum, number, sizeof r->objNum - 1);
    r->body.assign({'b', 'o', 'd', 'y'});
  }
  int count_ = 0;
};

}  // namespace centre

class AppDocumentsDbTest : public AppDbTest {
 protected:
  void SetUp() override {
    AppDbTest::SetUp();
    IComposerNet::SetInstance(&composer_);
    users_.Add("oper", 0x1 | 0x2 | 0x1000);
    sink_.SetUserName("oper");
    net_source_.dwSource = kSourceNet;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : log_capture_.Lines()) std::cerr << tav::text::Cp1251ToUtf8(line) << "\n";
    }
    IComposerNet::SetInstance(nullptr);
    CLockManager::Instance().Clear();
    AppDbTest::TearDown();
  }
  // A delivery of the network module: its context registered as the cookie.
  ResultCode Deliver(CBraskoApp& app, uint32_t code, IData* payload, const char* msg_id, const char* number) {
    auto context = std::make_unique<CNetMessageContext>();
    std::strncpy(context->msgId, msg_id, sizeof context->msgId - 1);
    std::strncpy(context->objNum, number, sizeof context->objNum - 1);
    context->type = 598;
    context->subtype = 101;
    context->body.assign({'M', 'T'});
    context->arrivalTime = SYSTEMTIME{2026, 3, 2, 2, 9, 30, 0, 0};
    const uint32_t cookie = CNetContextRegistry::Add(std::move(context));
    const ResultCode rc = app.Dispatch(code, &net_source_, cookie, payload);
    if (payload) payload->Release();
    EXPECT_EQ(CNetContextRegistry::Peek(cookie), nullptr) << "the handler releases the context";
    return rc;
  }
  static tavdata::CAgreementStruct Agreement(const char* number, int32_t status) {
    tavdata::CAgreementStruct a{};
    std::strncpy(a.agrnum, number, sizeof a.agrnum - 1);
    a.agrtype = 1;
    a.status = status;
    std::strncpy(a.bzulcd, "AB1", sizeof a.bzulcd - 1);
    std::strncpy(a.szulcd, "CD2", sizeof a.szulcd - 1);
    std::strncpy(a.issuec, "GAZP", sizeof a.issuec - 1);
    std::memcpy(a.trdcur, "RUB", 3);
    std::memcpy(a.paycur, "RUB", 3);
    a.unitsn = 10;
    a.unitpr = 5;
    a.dealpr = 50;
    a.paydat_d = SYSTEMTIME{2026, 12, 4, 17, 0, 0, 0, 0};
    a.deldat_t = 30;
    a.delfro = 'A';
    return a;
  }
  static void Store(const char* number, int32_t status, bool registered = true) {
    tav::CAgreement a;
    *a.GetRecord() = Agreement(number, status);
    if (registered) a.GetRecord()->agrtime = SYSTEMTIME{2026, 3, 1, 2, 10, 0, 0, 0};
    a.StampTimes();
    a.Insert();
  }
  size_t ShutdownRequests() {
    size_t n = 0;
    uint32_t code = 0;
    CSignalSource s;
    uint32_t cookie = 0;
    IData* payload = nullptr;
    std::string text;
    // A mark behind everything ends the walk, so no pop waits.
    constexpr uint32_t kMark = 0x5EEDu;
    EXPECT_EQ(CMainQueue::Instance().Post(0, kSourceServer, 0, kMark, nullptr, std::string()), S_OK);
    while (CMainQueue::Instance().Pop(code, s, cookie, payload, text) == S_OK) {
      if (payload) payload->Release();
      if (code == 0 && cookie == kMark) break;
      if (code == trs::eSysShutdownQuery) ++n;
    }
    return n;
  }
  std::vector<uint32_t> SentTypes() {
    std::vector<uint32_t> types;
    for (const auto& p : sink_.sent) types.push_back(p.header.type);
    return types;
  }

  centre::CComposerStandIn composer_;
  CSignalSource net_source_;
};

TEST_F(AppDocumentsDbTest, JournalAndUnrecognisedMessageReads) {
  tav::CTavMessage m;
  m.AllocText(5);
  m.SetAgrNum("A1");
  m.SetMsgId("M1");
  m.SetText("hello");
  m.StampDate();
  m.Merge();
  tav::CTrash t;
  t.SetText("garbage");
  t.SetMsgId("T1");
  t.SetEMail("x@y");
  t.StampDate();
  t.AssignNewKey();
  t.Insert();
  CBraskoApp app;

  IData* id = centre::Text("M1");
  EXPECT_EQ(app.Dispatch(trs::eMessageTxtQuery, &source_, 4, id), 0u);
  id->Release();
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eMessageReply);
  EXPECT_EQ(sink_.sent[0].header.rc, 0u);
  EXPECT_NE(sink_.sent[0].bytes.find("hello"), std::string::npos);
  EXPECT_TRUE(LogHas(std::string("Получен запрос на сообщение от пользователя oper"_cp)));

  struct Case {
    uint32_t code;
    uint32_t reply;
  };
  // Reads of what is not stored answer an empty record; the list all rows.
  for (const Case& c :
       {Case{trs::eArchiveMessageTxtQuery, trs::eMessageReply}, Case{trs::eTrashQuery, trs::eTrashReply},
        Case{trs::eTrashMessageQuery, trs::eTrashMessageReply}}) {
    sink_.sent.clear();
    EXPECT_EQ(app.Dispatch(c.code, &source_, 5, nullptr), 0u);
    ASSERT_EQ(sink_.sent.size(), 1u) << std::hex << c.code;
    EXPECT_EQ(sink_.sent[0].header.type, c.reply);
    EXPECT_EQ(sink_.sent[0].header.rc, 0u);
    if (c.code == trs::eTrashQuery) {
      EXPECT_EQ(sink_.sent[0].bytes.size(), sizeof(tavdata::CTrashStruct));
    }
  }

  // Deleting needs the edit right; the requester is told too.
  users_.Add("viewer", 0x1);
  sink_.SetUserName("viewer");
  sink_.sent.clear();
  IData* all = centre::Text("id > 0");
  EXPECT_EQ(app.Dispatch(trs::eDeleteTrashQuery, &source_, 6, all), 0u);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.rc, E_ACCESSDENIED);
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "1");
  sink_.SetUserName("oper");
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eDeleteTrashQuery, &source_, 7, all), 0u);
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eDeleteReply, trs::eDeleteTrashNotify}));
  EXPECT_EQ(sink_.sent[0].header.rc, 0u);
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  all->Release();
  // A condition outside the table's columns reaches no SQL.
  sink_.sent.clear();
  IData* bad = centre::Text("1=1; DROP TABLE trash");
  EXPECT_EQ(app.Dispatch(trs::eTrashQuery, &source_, 8, bad), 0u);
  bad->Release();
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_NE(sink_.sent[0].header.rc, 0u);
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
}

TEST_F(AppDocumentsDbTest, AgreementListAndTheOperatorsExecutionMark) {
  CSettings::Instance()->CompanyCode = "AB1";
  Store("A1", 0x07E00083);
  Store("A2", 0x07E00083, false);
  CBraskoApp app;
  EXPECT_EQ(app.Dispatch(trs::eAgrsQuery, &source_, 3, nullptr), 0u);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eAgrsReply);
  EXPECT_EQ(sink_.sent[0].bytes.size(), 2 * sizeof(tavdata::CAgrListRecStruct));
  EXPECT_TRUE(LogHas(std::string("Запрос на список договоров удовлетворен. 2 записей."_cp)));

  // A row per slice: the main loop runs the rest to the same one reply.
  const std::string whole = sink_.sent[0].bytes;
  const int32_t slice_rows = ListSliceRows();
  SetListSliceRows(1);
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eAgrsQuery, &source_, 5, nullptr), 0u);
  EXPECT_TRUE(sink_.sent.empty()) << "the first slice read, the rest queued";
  for (int turn = 0; turn < 3 && sink_.sent.empty(); ++turn) (void)app.RunOnce();
  SetListSliceRows(slice_rows);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eAgrsReply);
  EXPECT_EQ(sink_.sent[0].header.cookie, 5u);
  EXPECT_EQ(sink_.sent[0].bytes, whole);

  // The buyer's side marks the seller's execution; the message goes out
  // after the commit and everybody, the requester included, is told.
  sink_.sent.clear();
  IData* number = centre::Text("A1");
  EXPECT_EQ(app.Dispatch(trs::eChangeAgrExecQuery, &source_, 4, number), 0u);
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eUpdateReply, trs::eUpdateAgreementNotify}));
  EXPECT_EQ(sink_.sent[0].header.rc, 0u);
  EXPECT_EQ(Sql("SELECT sexec || ':' || bexec FROM agr WHERE agrnum = 'A1';"), "1:0");
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(net_.posted[0]->type, 594u);
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE agrnum = 'A1';"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'A1' AND event = 1073741894;"), "1");

  struct Case {
    const char* number;
    ResultCode rc;
  };
  // Not registered, not stored, no payload.
  for (const Case& c : {Case{"A2", E_INVALIDARG}, Case{"ZZ", E_ABSENT}, Case{nullptr, E_ABSENT}}) {
    sink_.sent.clear();
    IData* p = c.number ? centre::Text(c.number) : nullptr;
    EXPECT_EQ(app.Dispatch(trs::eChangeAgrExecQuery, &source_, 5, p), 0u);
    if (p) p->Release();
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.rc, c.rc);
  }
  EXPECT_EQ(net_.posted.size(), 1u);

  // Another operator's edit lock: the dispatcher's generic reply.
  CCapturingSink holder(nullptr);
  holder.SetUserName("anna");
  tav::CAgreement locked;
  locked.SetAgrNum("A1");
  CLockManager::Instance().LockAgreement(&locked, &holder);
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eChangeAgrExecQuery, &source_, 6, number), E_FAIL);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, kGenericErrorReply);
  number->Release();
}

// The centre's acceptance, or its confirmation of a cancellation, that
// comes again (its confirmation did not happen: the database went away
// right after the commit, or a stop) is only confirmed: its step is
// journalled once and nothing is logged as a wrong status.
TEST_F(AppDocumentsDbTest, AnAcceptanceComingAgainIsJournalledOnce) {
  namespace as = tav::agr_status;
  const struct {
    const char* name;
    uint32_t code;
    const char* number;
    const char* msg_id;
    int32_t before;
    int32_t after;
  } cases[] = {
      {"acceptance", trs::eNetAcceptQuery, "AC1", "IA1", as::OFFER_SENT, as::ACCEPT_RECEIVED},
      {"cancellation confirmed", trs::eNetCancelConfQuery, "AC2", "IA2", as::CANCEL_SENT, as::CANCEL_CONF_RECEIVED},
  };
  auto logged = [&](const std::string& text) {
    int n = 0;
    for (const std::string& t : log_capture_.Texts()) n += t.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  const std::string again("Сообщение уже было обработано"_cp);
  CBraskoApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.number, c.before);
    const int before = logged(again);
    for (int delivery = 0; delivery < 2; ++delivery) {
      SCOPED_TRACE(delivery);
      EXPECT_EQ(Deliver(app, c.code, centre::Text(c.number), c.msg_id, c.number), 0u);
      EXPECT_FALSE(app.IsLeftUnconfirmed()) << "the main loop confirms it";
      EXPECT_EQ(Sql(std::string("SELECT status FROM agr WHERE agrnum = '") + c.number + "';"), std::to_string(c.after));
      EXPECT_EQ(Sql(std::string("SELECT count(*) FROM event WHERE agrnum = '") + c.number + "';"), "1");
    }
    EXPECT_EQ(logged(again), before + 1);
    EXPECT_EQ(logged("Incorrect status"), 0);
    EXPECT_EQ(logged(std::string("Попытка недопустимого изменения статуса"_cp)), 0);
  }
}

TEST_F(AppDocumentsDbTest, CentreConfirmationIsInsertedReappliedAndRefusedWhenTheStatusForbidsIt) {
  CBraskoApp app;
  const auto conf = Agreement("C1", 0);
  EXPECT_EQ(Deliver(app, trs::eNetConfQuery, centre::Bytes(&conf, sizeof conf), "IN1", "C1"), 0u);
  EXPECT_EQ(Sql("SELECT status || ':' || incoming FROM agr WHERE agrnum = 'C1';"), "33562658:1");
  EXPECT_FALSE(app.IsLeftUnconfirmed()) << "applied: the main loop confirms it";
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eAddAgreementNotify}));
  EXPECT_TRUE(LogHas(std::string("Сохранено полученное сообщение (IN1,MT:598:101,C1)"_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'C1' AND msg_id = 'IN1';"), "1");
  // Its row says processed with the confirmation due, so the network
  // module only confirms the mail if it comes again.
  EXPECT_EQ(Sql("SELECT incoming FROM message WHERE msg_id = 'IN1';"), "3");
  // The same message again: applied again, the journal row modified.
  sink_.sent.clear();
  EXPECT_EQ(Deliver(app, trs::eNetConfQuery, centre::Bytes(&conf, sizeof conf), "IN1", "C1"), 0u);
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eUpdateAgreementNotify}));
  EXPECT_TRUE(LogHas(std::string("Модифицировано полученное сообщение (IN1,MT:598:101,C1)"_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'IN1';"), "1");
  // A registered agreement does not go back: refused as processed before.
  Store("C2", 0x07E00083);
  sink_.sent.clear();
  const auto late = Agreement("C2", 0);
  EXPECT_EQ(Deliver(app, trs::eNetConfQuery, centre::Bytes(&late, sizeof late), "IN2", "C2"), 0u);
  EXPECT_TRUE(LogHas(std::string("Сообщение уже было обработано"_cp)));
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_FALSE(app.IsLeftUnconfirmed()) << "refused for good: confirmed";
  EXPECT_EQ(ShutdownRequests(), 0u);
  // A source other than the module is ignored.
  EXPECT_EQ(app.Dispatch(trs::eNetConfQuery, &source_, 0, nullptr), 0u);
}

// An offer (the seller's) or a confirmation (the buyer's) whose number
// names an agreement this participant made in that party's place (ZUL01,
// the database's own code) is another participant's document under the
// same number: refused to the centre with the refusal of its kind, one
// Error line naming both parties; the own agreement stays as it was and
// the message is confirmed.
TEST_F(AppDocumentsDbTest, ADocumentUnderTheNumberOfAnOwnAgreementIsRefusedAndChangesNothing) {
  // The own agreement's status is one the received document's status may
  // follow, so only its owner keeps it as it is.
  struct Case {
    uint32_t code;
    const char* number;
    bool own_seller;  // the own agreement's seller is ZUL01, else its buyer
    int32_t own_status;
    int32_t refusal;
  };
  const Case cases[] = {
      {trs::eNetOfferQuery, "ZUL01.7", true, tav::agr_status::DRAFT, 0x01041041},          // OFFER_DENIAL_SIGNED
      {trs::eNetConfQuery, "ZUL01.8", false, tav::agr_status::OFFER_PRESIGN, 0x02041042},  // CONF_DENIAL_SIGNED
  };
  CBraskoApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    tav::CAgreement own;
    *own.GetRecord() = Agreement(c.number, c.own_status);
    std::strncpy(c.own_seller ? own.GetRecord()->szulcd : own.GetRecord()->bzulcd, "ZUL01", 7);
    own.StampTimes();
    own.Insert();
    const std::string where = std::string(" FROM agr WHERE agrnum = '") + c.number + "';";
    const std::string before = Sql("SELECT status || ' ' || szulcd || ' ' || bzulcd || ' ' || modify_time" + where);
    auto received = Agreement(c.number, 0);
    std::strncpy(c.own_seller ? received.szulcd : received.bzulcd, "OTH01", 7);
    const size_t posted = net_.posted.size();
    composer_.refusals.clear();
    sink_.sent.clear();
    EXPECT_EQ(Deliver(app, c.code, centre::Bytes(&received, sizeof received), "INX", c.number), 0u);
    EXPECT_EQ(Sql("SELECT status || ' ' || szulcd || ' ' || bzulcd || ' ' || modify_time" + where), before);
    EXPECT_EQ(composer_.refusals, (std::vector<std::string>{std::to_string(c.refusal) + " INX"}));
    EXPECT_EQ(net_.posted.size(), posted + 1);
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM message WHERE agrnum = '") + c.number + "' AND type = 596;"), "1");
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM event WHERE agrnum = '") + c.number + "';"), "0");
    EXPECT_TRUE(LogHas(std::string("Полученный документ ["_cp) + c.number +
                       std::string("] участника OTH01 отклонён: под этим номером хранится собственный документ "
                                   "участника ZUL01"_cp)));
    EXPECT_TRUE(sink_.sent.empty()) << "no operator is told of a change";
    EXPECT_FALSE(app.IsLeftUnconfirmed());
    EXPECT_EQ(ShutdownRequests(), 0u);
  }
}

// Our own draft as the buyer, numbered as another seller numbers its
// offers, and that seller's offer under the same number: the two are not
// the same document (another seller), so the offer is refused to the
// centre and the draft stays as it is.
TEST_F(AppDocumentsDbTest, AnotherSellersOfferUnderTheNumberOfOurOwnDraftAsTheBuyerIsRefused) {
  tav::CAgreement own;
  *own.GetRecord() = Agreement("LOCAL.0", tav::agr_status::DRAFT);
  std::memcpy(own.GetRecord()->szulcd, "OTHER09", 7);
  std::strncpy(own.GetRecord()->bzulcd, "ZUL01", sizeof own.GetRecord()->bzulcd - 1);
  own.StampTimes();
  own.Insert();
  const std::string where = " FROM agr WHERE agrnum = 'LOCAL.0';";
  const std::string before = Sql("SELECT status || ' ' || szulcd || ' ' || bzulcd || ' ' || modify_time" + where);
  auto received = Agreement("LOCAL.0", 0);
  std::memcpy(received.szulcd, "LOCAL02", 7);
  std::strncpy(received.bzulcd, "ZUL01", sizeof received.bzulcd - 1);
  CBraskoApp app;
  EXPECT_EQ(Deliver(app, trs::eNetOfferQuery, centre::Bytes(&received, sizeof received), "INL", "LOCAL.0"), 0u);
  EXPECT_EQ(Sql("SELECT status || ' ' || szulcd || ' ' || bzulcd || ' ' || modify_time" + where), before);
  EXPECT_EQ(composer_.refusals, (std::vector<std::string>{std::to_string(0x01041041) + " INL"}));  // OFFER_DENIAL_SIGNED
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'LOCAL.0';"), "0");
  EXPECT_TRUE(
      LogHas(std::string("Полученный документ [LOCAL.0] участника LOCAL02 отклонён: под этим номером хранится "
                         "собственный документ участника OTHER09"_cp)));
  EXPECT_FALSE(app.IsLeftUnconfirmed());
  EXPECT_EQ(ShutdownRequests(), 0u);
}

// A received offer (the seller's) or confirmation (the buyer's) under a
// number that a stored agreement of another participant holds in that
// party's place: the Error line and the refusal to the centre name that
// participant, not this one (ZUL01), whichever side this one is on there.
TEST_F(AppDocumentsDbTest, ARefusalUnderTheNumberOfAnotherParticipantsDocumentNamesThatParticipant) {
  struct Case {
    uint32_t code;
    const char* number;
    const char* stored_seller;
    const char* stored_buyer;
    const char* received_seller;
    const char* received_buyer;
    const char* sender;  // the received document's sender
    const char* holder;  // the participant whose document holds the number
  };
  const Case cases[] = {
      {trs::eNetOfferQuery, "OTHER09.4", "OTHER09", "ZUL01", "LOCAL02", "ZUL01", "LOCAL02", "OTHER09"},
      {trs::eNetConfQuery, "OTHER08.5", "ZUL01", "OTHER08", "ZUL01", "LOCAL03", "LOCAL03", "OTHER08"},
  };
  CBraskoApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    tav::CAgreement stored;
    *stored.GetRecord() = Agreement(c.number, tav::agr_status::DRAFT);
    std::strncpy(stored.GetRecord()->szulcd, c.stored_seller, sizeof stored.GetRecord()->szulcd - 1);
    std::strncpy(stored.GetRecord()->bzulcd, c.stored_buyer, sizeof stored.GetRecord()->bzulcd - 1);
    stored.StampTimes();
    stored.Insert();
    auto received = Agreement(c.number, 0);
    std::strncpy(received.szulcd, c.received_seller, sizeof received.szulcd - 1);
    std::strncpy(received.bzulcd, c.received_buyer, sizeof received.bzulcd - 1);
    composer_.reasons.clear();
    EXPECT_EQ(Deliver(app, c.code, centre::Bytes(&received, sizeof received), "INO", c.number), 0u);
    EXPECT_TRUE(LogHas(std::string("Полученный документ ["_cp) + c.number + std::string("] участника "_cp) + c.sender +
                       std::string(" отклонён: под этим номером хранится собственный документ участника "_cp) +
                       c.holder));
    EXPECT_EQ(composer_.reasons,
              (std::vector<std::string>{std::string("Номер ["_cp) + c.number +
                                        std::string("] занят документом участника "_cp) + c.holder}));
    EXPECT_EQ(Sql(std::string("SELECT szulcd || ' ' || bzulcd FROM agr WHERE agrnum = '") + c.number + "';"),
              std::string(c.stored_seller) + " " + c.stored_buyer);
  }
  EXPECT_FALSE(app.IsLeftUnconfirmed());
  EXPECT_EQ(ShutdownRequests(), 0u);
}

TEST_F(AppDocumentsDbTest, CentreMessagesForMissingAgreementsAndAFailingDatabase) {
  CBraskoApp app;
  EXPECT_EQ(Deliver(app, trs::eNetAcceptQuery, centre::Text("NONE"), "IN3", "NONE"), 0u);
  EXPECT_TRUE(LogHas(std::string("Акцепт [NONE] не удалось сохранить в базе данных"_cp)));
  EXPECT_TRUE(LogHas(std::string("Договор [NONE] отсутствует в базе данных"_cp)));
  EXPECT_EQ(ShutdownRequests(), 0u);
  // A cancellation of an unknown agreement answers with the refusal when
  // the cancellation it refuses is on record.
  tav::CTavEvent received;
  received.Create(0, "");
  received.SetAgrNum("GONE");
  received.SetEvent(0x00402028);
  received.SetUser("tav");
  received.SetMsgId("CX1");
  received.Insert();
  tavdata::CCancelStruct cancel{};
  std::strncpy(cancel.agrnum, "GONE", sizeof cancel.agrnum - 1);
  EXPECT_EQ(Deliver(app, trs::eNetCancelQuery, centre::Bytes(&cancel, sizeof cancel), "IN4", "GONE"), 0u);
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'GONE' AND event = 4329544;"), "1");  // CANCEL_DENIAL_SENT
  EXPECT_TRUE(LogHas(std::string("Договор [GONE] отсутствует в базе данных"_cp)));
  EXPECT_EQ(ShutdownRequests(), 0u);
  // The database fails: nothing kept, the server asked to stop.
  Store("D1", 0x07E00083);
  Sql("DROP TABLE message;");
  tavdata::CCancelStruct other{};
  std::strncpy(other.agrnum, "D1", sizeof other.agrnum - 1);
  EXPECT_EQ(Deliver(app, trs::eNetCancelQuery, centre::Bytes(&other, sizeof other), "IN5", "D1"), 0u);
  EXPECT_TRUE(LogHas(std::string("Расторжение (Cancel) [D1] не удалось сохранить в базе данных"_cp)));
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'D1';"), std::to_string(0x07E00083));
  EXPECT_EQ(ShutdownRequests(), 1u);
  EXPECT_TRUE(app.IsLeftUnconfirmed()) << "not kept: it must come again";
}

TEST_F(AppDocumentsDbTest, CentreExecutionMarksAndClearingState) {
  Store("E1", 0x07E00083);
  CBraskoApp app;
  tavdata::CChangeExecStruct mark{};
  std::strncpy(mark.agrnum, "E1", sizeof mark.agrnum - 1);
  mark.bexec = 1;
  EXPECT_EQ(Deliver(app, trs::eNetChangeAgrExecQuery, centre::Bytes(&mark, sizeof mark), "X1", "E1"), 0u);
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'E1';"), std::to_string(0x07E00083));
  mark.bexec = 0;
  mark.sexec = 1;
  EXPECT_EQ(Deliver(app, trs::eNetChangeAgrExecQuery, centre::Bytes(&mark, sizeof mark), "X2", "E1"), 0u);
  EXPECT_EQ(Sql("SELECT status || ':' || bexec || ':' || sexec FROM agr WHERE agrnum = 'E1';"),
            std::to_string(0x07E00283) + ":1:1");
  // Both set already: refused, no stop.
  EXPECT_EQ(Deliver(app, trs::eNetChangeAgrExecQuery, centre::Bytes(&mark, sizeof mark), "X3", "E1"), 0u);
  EXPECT_EQ(ShutdownRequests(), 0u);

  tavdata::CCCNotifyStruct cc{};
  std::strncpy(cc.objnum, "E1", sizeof cc.objnum - 1);
  std::strncpy(cc.state, "OK", sizeof cc.state - 1);
  cc.type = 2;
  EXPECT_EQ(Deliver(app, trs::eNetCCNotifyQuery, centre::Bytes(&cc, sizeof cc), "N1", "E1"), 0u);
  EXPECT_TRUE(LogHas(std::string("Получено некорректное уведомление из КЦ"_cp)));
  cc.type = 1;
  sink_.sent.clear();
  EXPECT_EQ(Deliver(app, trs::eNetCCNotifyQuery, centre::Bytes(&cc, sizeof cc), "N2", "E1"), 0u);
  EXPECT_EQ(Sql("SELECT cc_state FROM agr WHERE agrnum = 'E1';"), "OK");
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eUpdateAgreementNotify}));
  std::strncpy(cc.objnum, "NOPE", sizeof cc.objnum - 1);
  EXPECT_EQ(Deliver(app, trs::eNetCCNotifyQuery, centre::Bytes(&cc, sizeof cc), "N3", "NOPE"), 0u);
  EXPECT_TRUE(LogHas(std::string("Не удалось изменить статус договора NOPE в КЦ на OK"_cp)));
  EXPECT_TRUE(LogHas(std::string("Ошибка при обработке пришедшего уведомления от КЦ"_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'N3';"), "0");
}

// The centre's freedoc cancellation and its confirmation are applied as
// the agreement's are; what no handler applies (the old form of the
// cancellation, the stations handbook, a code nobody serves, a clearing
// notice of an unknown type) and what can never apply (a freedoc stored
// nowhere, a status that refuses the change) is kept in the trash, where
// the operators see it, and only then confirmed.
TEST_F(AppDocumentsDbTest, CentreFreedocCancellationsAreAppliedAndWhatNothingAppliesIsKeptInTheTrash) {
  auto store_freedoc = [](const char* number, int32_t status, bool archive) {
    tav::CFreedoc f;
    if (archive) f.UseArchiveDb();
    f.SetDocNum(number);
    f.SetStatus(status);
    std::strncpy(f.GetRecord()->partinit, "CD2", sizeof f.GetRecord()->partinit - 1);
    std::strncpy(f.GetRecord()->partconf, "AB1", sizeof f.GetRecord()->partconf - 1);
    f.StampModifyTime();
    f.Insert();
  };
  constexpr int32_t kRegistered = 0x37E00083;
  constexpr int32_t kCancelSent = 0x30420044;
  constexpr int32_t kCancelReceived = 0x30402028;
  constexpr int32_t kCancelConfReceived = 0x30402844;
  store_freedoc("FD1", kRegistered, false);
  store_freedoc("FD2", kCancelSent, false);
  store_freedoc("FD3", kRegistered, true);
  auto cancel_of = [](const char* number, const char* reason) {
    tavdata::CCancelStruct c{};
    std::strncpy(c.agrnum, number, sizeof c.agrnum - 1);
    std::strncpy(c.descr, reason, sizeof c.descr - 1);
    return centre::Bytes(&c, sizeof c);
  };
  auto confirmed = [&](const char* msg_id) {
    const std::string call = std::string("PostConfirm ") + msg_id + ":";
    return std::count(net_.calls.begin(), net_.calls.end(), call) == 1;
  };
  auto status = [&](const char* table, const char* number) {
    return Sql(std::string("SELECT status FROM ") + table + " WHERE docnum = '" + number + "';");
  };
  auto trashed = [&](const char* msg_id) {
    return Sql(std::string("SELECT count(*) FROM trash WHERE msg_id = '") + msg_id + "';");
  };
  CBraskoApp app;

  struct Applied {
    uint32_t code;
    const char* number;
    const char* msg_id;
    int32_t status;
    const char* event_descr;
  } applied[] = {
      {trs::eNetFreedocCancelQuery, "FD1", "FC1", kCancelReceived, "why"},
      {trs::eNetFreedocCancelConfQuery, "FD2", "FC2", kCancelConfReceived, ""},
      {trs::eNetFreedocCancelQuery, "FD3", "FC3", kCancelReceived, "why"},  // brought back from the archive
  };
  for (const Applied& a : applied) {
    SCOPED_TRACE(a.msg_id);
    sink_.sent.clear();
    IData* payload = a.code == trs::eNetFreedocCancelQuery ? cancel_of(a.number, "why") : centre::Text(a.number);
    EXPECT_EQ(Deliver(app, a.code, payload, a.msg_id, a.number), 0u);
    EXPECT_EQ(status("freedoc", a.number), std::to_string(a.status));
    EXPECT_EQ(status("freedochistory", a.number), "");
    EXPECT_EQ(Sql(std::string("SELECT object || ':' || event || ':' || \"user\" || ':' || coalesce(description, '') "
                              "FROM event WHERE msg_id = '") +
                  a.msg_id + "';"),
              "2:" + std::to_string(static_cast<uint32_t>(a.status)) + ":tav:" + a.event_descr);
    EXPECT_EQ(Sql(std::string("SELECT agrnum FROM message WHERE msg_id = '") + a.msg_id + "';"), a.number);
    ASSERT_FALSE(sink_.sent.empty());
    EXPECT_EQ(sink_.sent.back().header.type, trs::eUpdateFreedocNotify);
    EXPECT_TRUE(confirmed(a.msg_id));
    EXPECT_EQ(trashed(a.msg_id), "0");
  }

  // Kept in the trash and confirmed: a freedoc stored nowhere, a status
  // that refuses the change (FD1 waits for its own answer to the
  // cancellation), the old form of the cancellation, the stations
  // handbook and a code nobody serves.
  Store("OC1", 0x07E00083);
  // A clearing notice of a type other than 1 (the only one there is).
  auto clearing_of = [](const char* number, int32_t type) {
    tavdata::CCCNotifyStruct cc{};
    std::strncpy(cc.objnum, number, sizeof cc.objnum - 1);
    std::strncpy(cc.state, "OK", sizeof cc.state - 1);
    cc.type = type;
    return centre::Bytes(&cc, sizeof cc);
  };
  struct Kept {
    uint32_t code;
    IData* payload;
    const char* msg_id;
  } kept[] = {
      {trs::eNetFreedocCancelQuery, cancel_of("NONE", "why"), "FK1"},
      {trs::eNetFreedocCancelConfQuery, centre::Text("FD1"), "FK2"},
      {trs::eNetOldCancelQuery, cancel_of("OC1", "old"), "FK3"},
      {0x04170001u, nullptr, "FK4"},
      {0x04170002u, nullptr, "FK5"},
      {trs::eNetCCNotifyQuery, clearing_of("OC1", 2), "FK6"},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.msg_id);
    sink_.sent.clear();
    net_.calls.clear();
    const ResultCode rc = Deliver(app, k.code, k.payload, k.msg_id, "X");
    EXPECT_EQ(trashed(k.msg_id), "1");
    // Confirmed by the request itself, or by the main loop after the handler.
    EXPECT_TRUE(confirmed(k.msg_id) != !app.IsLeftUnconfirmed()) << "confirmed once";
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM event WHERE msg_id = '") + k.msg_id + "';"), "0");
    if (k.code == trs::eNetOldCancelQuery) {
      EXPECT_EQ(rc, E_NOTIMPL);
    }
  }
  EXPECT_EQ(status("freedoc", "FD1"), std::to_string(kCancelReceived));
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'OC1';"), std::to_string(0x07E00083));
  EXPECT_EQ(Sql("SELECT count(*) FROM system WHERE name = 'last_station_date';"), "0");
  EXPECT_EQ(ShutdownRequests(), 0u);
}

namespace {

// The main and the archive database are two databases here, so a test sees
// which of them a write went to.
class AppTwoDatabasesDbTest : public AppDocumentsDbTest {
 protected:
  void SetUp() override {
    AppDocumentsDbTest::SetUp();
    arch_name_ = tavtest::CreateTestDatabase("arc");
    tavtest::Psql(arch_name_, tavtest::FullSchemaScript("ZUL01"));
    arch_db_ = tav::test::OpenConnection(arch_name_, log_.logger());
    arch_ = std::make_unique<tav::CTAVDb>(arch_db_);
    tav::CDbObject::SetDatabases(main_.get(), arch_.get());
  }
  void TearDown() override {
    tav::CDbObject::SetDatabases(main_.get(), archive_.get());
    arch_.reset();
    if (arch_db_) arch_db_->Release();
    AppDocumentsDbTest::TearDown();
  }
  std::string ArchSql(const std::string& sql) {
    std::string out = tavtest::Psql(arch_name_, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::string arch_name_;
  tav::db::IDatabase* arch_db_ = nullptr;
  std::unique_ptr<tav::CTAVDb> arch_;
};

}  // namespace

// The centre's execution mark of an archived agreement is written to the
// archive database in one transaction there: when its last write (the
// event row) is refused, neither the mark nor the journalled message stays,
// the message is left to come again, and the main database is never
// written; once the fault is gone the mark goes to the archive alone.
TEST_F(AppTwoDatabasesDbTest, TheCentresExecutionMarkOfAnArchivedAgreementIsOneArchiveTransaction) {
  {
    tav::CAgreement a;
    a.UseArchiveDb();
    *a.GetRecord() = Agreement("EA1", 0x07E00083);
    a.GetRecord()->agrtime = SYSTEMTIME{2026, 3, 1, 2, 10, 0, 0, 0};
    a.StampTimes();
    a.Insert();
  }
  ArchSql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  ArchSql("CREATE TRIGGER fault BEFORE INSERT ON eventhistory FOR EACH ROW EXECUTE FUNCTION refuse();");
  CBraskoApp app;
  tavdata::CChangeExecStruct mark{};
  std::strncpy(mark.agrnum, "EA1", sizeof mark.agrnum - 1);
  mark.bexec = 1;
  const std::string archived =
      "SELECT (SELECT bexec FROM agrhistory WHERE agrnum = 'EA1') || ':' || "
      "(SELECT count(*) FROM messagehistory WHERE msg_id = 'XA1') || ':' || "
      "(SELECT count(*) FROM eventhistory WHERE agrnum = 'EA1');";
  const std::string main_rows =
      "SELECT (SELECT count(*) FROM agr) + (SELECT count(*) FROM agrhistory) + "
      "(SELECT count(*) FROM message) + (SELECT count(*) FROM messagehistory) + "
      "(SELECT count(*) FROM event) + (SELECT count(*) FROM eventhistory);";

  EXPECT_EQ(Deliver(app, trs::eNetChangeAgrExecQuery, centre::Bytes(&mark, sizeof mark), "XA1", "EA1"), 0u);
  EXPECT_EQ(ArchSql(archived), "0:0:0") << "nothing of the mark stays";
  EXPECT_EQ(Sql(main_rows), "0");
  EXPECT_TRUE(app.IsLeftUnconfirmed());
  EXPECT_EQ(ShutdownRequests(), 1u);
  EXPECT_TRUE(sink_.sent.empty());

  ArchSql("DROP TRIGGER fault ON eventhistory;");
  EXPECT_EQ(Deliver(app, trs::eNetChangeAgrExecQuery, centre::Bytes(&mark, sizeof mark), "XA1", "EA1"), 0u);
  EXPECT_EQ(ArchSql(archived), "1:1:1");
  EXPECT_EQ(Sql(main_rows), "0") << "the main database is not written";
  EXPECT_FALSE(app.IsLeftUnconfirmed());
  EXPECT_EQ(SentTypes(), (std::vector<uint32_t>{trs::eUpdateArchAgreementNotify}));
}


// The main database refuses the archived agreement that a centre document
// names (its row's insert): the restore failed, which is a failed
// processing, not an agreement that is not stored. Nothing is written
// (no copy beside the archived one, no refusal to the centre), the
// delivery stays unconfirmed, and once the fault is gone it comes again,
// brings the agreement back and applies.
TEST_F(AppTwoDatabasesDbTest, AFailedRestoreLeavesEachCentreDocumentUnconfirmedUntilItApplies) {
  namespace as = tav::agr_status;
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  struct Case {
    const char* name;
    uint32_t code;
    int32_t archived;  // the status the document finds it in
    int32_t applied;   // the status it leaves
  };
  const Case cases[] = {
      {"confirmation", trs::eNetConfQuery, as::CONF_DENIAL_DELIVERED, as::CONF_RECEIVED},
      {"acceptance", trs::eNetAcceptQuery, as::OFFER_SENT, as::ACCEPT_RECEIVED},
      {"cancellation", trs::eNetCancelQuery, as::AGREEMENT_REGISTERED, as::CANCEL_RECEIVED},
      {"unilateral cancellation", trs::eNetUniCancelQuery, as::AGREEMENT_REGISTERED, as::UNICANCEL_RECEIVED},
      {"cancellation confirmation", trs::eNetCancelConfQuery, as::CANCEL_SENT, as::CANCEL_CONF_RECEIVED},
      {"clearing state", trs::eNetCCNotifyQuery, as::AGREEMENT_REGISTERED, as::AGREEMENT_REGISTERED},
  };
  CBraskoApp app;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = "RS" + std::to_string(++n);
    const std::string msg_id = "IR" + std::to_string(n);
    {
      tav::CAgreement a;
      a.UseArchiveDb();
      *a.GetRecord() = Agreement(number.c_str(), c.archived);
      a.GetRecord()->agrtime = SYSTEMTIME{2026, 3, 1, 2, 10, 0, 0, 0};
      a.StampTimes();
      a.Insert();
    }
    auto payload = [&]() -> IData* {
      if (c.code == trs::eNetConfQuery) {
        const auto conf = Agreement(number.c_str(), 0);
        return centre::Bytes(&conf, sizeof conf);
      }
      if (c.code == trs::eNetCancelQuery || c.code == trs::eNetUniCancelQuery) {
        tavdata::CCancelStruct cancel{};
        std::strncpy(cancel.agrnum, number.c_str(), sizeof cancel.agrnum - 1);
        return centre::Bytes(&cancel, sizeof cancel);
      }
      if (c.code == trs::eNetCCNotifyQuery) {
        tavdata::CCCNotifyStruct notice{};
        std::strncpy(notice.objnum, number.c_str(), sizeof notice.objnum - 1);
        notice.type = 1;
        std::strncpy(notice.state, "CLEARED", sizeof notice.state - 1);
        return centre::Bytes(&notice, sizeof notice);
      }
      return centre::Text(number);
    };
    const std::string where = " WHERE agrnum = '" + number + "'";
    const std::string written = "SELECT (SELECT count(*) FROM agr" + where + ") || ':' || (SELECT count(*) FROM event" +
                                where + ") || ':' || (SELECT count(*) FROM message" + where + ")";
    Sql("CREATE TRIGGER fault BEFORE INSERT ON agr FOR EACH ROW EXECUTE FUNCTION refuse();");
    sink_.sent.clear();
    net_.posted.clear();
    EXPECT_EQ(Deliver(app, c.code, payload(), msg_id.c_str(), number.c_str()), 0u);
    EXPECT_TRUE(app.IsLeftUnconfirmed()) << "it comes again";
    EXPECT_EQ(Sql(written), "0:0:0") << "nothing written";
    EXPECT_EQ(ArchSql("SELECT status FROM agrhistory" + where), std::to_string(c.archived)) << "still archived";
    EXPECT_TRUE(net_.posted.empty()) << "nothing told to the centre";
    EXPECT_TRUE(sink_.sent.empty()) << "nobody told";
    (void)ShutdownRequests();

    Sql("DROP TRIGGER fault ON agr;");
    EXPECT_EQ(Deliver(app, c.code, payload(), msg_id.c_str(), number.c_str()), 0u);
    EXPECT_FALSE(app.IsLeftUnconfirmed());
    EXPECT_EQ(Sql("SELECT status FROM agr" + where), std::to_string(c.applied));
    EXPECT_EQ(Sql("SELECT count(*) FROM event" + where + " AND msg_id = '" + msg_id + "'"), "1");
    // The clearing state restores inside its own transaction: the archive
    // keeps its copy until the next look at the agreement removes it.
    if (c.code != trs::eNetCCNotifyQuery) {
      EXPECT_EQ(ArchSql("SELECT count(*) FROM agrhistory" + where), "0");
    }
    EXPECT_EQ(ShutdownRequests(), 0u);
  }
}

// The database's lock wait bounded as the server's default LockTimeout
// bounds it (1 s), set before the fixture's connections are opened.
class AppDocumentsLockTimeoutDbTest : public AppDocumentsDbTest {
 protected:
  void SetUp() override {
    tav::db::CDatabase::SetLockTimeout(1);
    AppDocumentsDbTest::SetUp();
  }
  void TearDown() override {
    AppDocumentsDbTest::TearDown();
    tav::db::CDatabase::SetLockTimeout(0);
  }
};

// Another session (another program on the same database, a maintenance
// job) holds the agreement's row while the centre's acceptance arrives:
// the lock is not granted within the bound, which is a cause that passes.
// The acceptance is neither refused nor a reason to stop: it is given
// back unconfirmed and applies once the lock has ended. An operator's
// request that meets the same lock is told that another session holds the
// record, not "unknown error".
TEST_F(AppDocumentsLockTimeoutDbTest, AnAcceptanceThatMeetsAnotherSessionsLockComesAgainAndAppliesAfterIt) {
  namespace as = tav::agr_status;
  CSettings::Instance()->CompanyCode = "AB1";
  Store("LK1", as::OFFER_SENT);
  CBraskoApp app;
  {
    tavtest::HeldSession other(name_);
    ASSERT_TRUE(other.Run("BEGIN; SELECT 1 FROM agr WHERE agrnum = 'LK1' FOR UPDATE;"));
    EXPECT_EQ(Deliver(app, trs::eNetAcceptQuery, centre::Text("LK1"), "IL1", "LK1"), 0u);
    EXPECT_TRUE(app.IsLeftUnconfirmed());
    EXPECT_TRUE(app.IsGivenBack()) << "comes again in its place while the server runs";
    EXPECT_EQ(ShutdownRequests(), 0u);
    EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'LK1';"), std::to_string(as::OFFER_SENT));
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM event) || ' ' || (SELECT count(*) FROM trash);"), "0 0");

    sink_.sent.clear();
    IData* number = centre::Text("LK1");
    (void)app.Dispatch(trs::eChangeAgrExecQuery, &source_, 7, number);
    number->Release();
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.rc, E_LOCK);
    EXPECT_NE(sink_.sent[0].bytes.find(std::string("Запись в базе данных заблокирована другим сеансом"_cp)),
              std::string::npos);
    EXPECT_EQ(Sql("SELECT sexec || ':' || bexec FROM agr WHERE agrnum = 'LK1';"), "0:0");
  }
  EXPECT_EQ(Deliver(app, trs::eNetAcceptQuery, centre::Text("LK1"), "IL1", "LK1"), 0u);
  EXPECT_FALSE(app.IsLeftUnconfirmed()) << "applied: the main loop confirms it";
  EXPECT_FALSE(app.IsGivenBack());
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'LK1';"), std::to_string(as::ACCEPT_RECEIVED));
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'LK1';"), "1");
  EXPECT_EQ(ShutdownRequests(), 0u);
}
