// Notifications of the centre on the real server: each info type routed to
// its handler, the document's status moved by the handler's rule in one
// transaction with the journalled message and the event row, the
// operators told and the message confirmed only after the commit; a
// document that is not stored is logged, trashed and confirmed without
// stopping the server; any other failure leaves nothing, confirms
// nothing, trashes the message and asks the server to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/queue/main_queue.h"
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "net/testing/recording_net.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/messages/tav_message.h"
#include "requests/deliveries/net_notify_query.h"
#include "requests/frame/net_module.h"
#include "requests/testing/document_fixture.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;
using tav::test::Put;

// The status that the case table expects for an agreement given a type 4 notice while CONF_SENT,
// and for one the centre reports damaged (type 28). The expected log text of type 28 has empty
// brackets where other rows show a status name.
constexpr int32_t kAgrFailed = 0x07E00080;

// Runs real CNetNotifyQuery objects against the test database, with a recording object standing in
// for the network module. Tests judge a run by four traces: the rows in the tables, the calls in
// net_, the packets in other_ and the log texts.
class NetNotifyQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  // The main queue is one instance for the whole process, so it is emptied here. A stop request
  // left by an earlier test would otherwise be read by ShutdownQueued as this test's own.
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    SetRequestNet(&net_);
    net_source_.dwSource = kSourceNet;
    CSettings::Instance()->SetCompanyCode("AB1");
    CMainQueue::Instance().Clear();
  }
  // The network module pointer is withdrawn while net_ still lives. net_ is a member of the
  // fixture and dies with it, so a pointer left registered would dangle for the next test.
  void TearDown() override {
    CMainQueue::Instance().Clear();
    SetRequestNet(nullptr);
    DocumentRequestDbTest::TearDown();
  }

  // The constructor makes braces such as Run({20, "A-1"}) a complete notice. It also means the
  // type is no aggregate, so the other fields are set by name after construction.
  struct Notice {
    Notice(int32_t type = 0, std::string number = {}) : info_type(type), objnum(std::move(number)) {}
    int32_t info_type = 0;
    std::string objnum;
    int32_t src_mt = 598;
    // The message the notice answers. The default shows up in the expected log texts, and the
    // rejected request test stores its request under this same id so that the notice finds it.
    std::string src_id = "OUT1";
    std::string descr;
    SYSTEMTIME date{};
    // Goes into the message context as relatedId, not into the record. The info types 1 to 3 find
    // their document through it, as their notices here carry no number.
    std::string related;
  };

  // Builds the 333-byte record and the message around it, executes one query and returns its
  // outcome. The payload is declared before the query and so outlives it. The log is not reset
  // here: a test that wants only this run's lines calls SkipLog first.
  CNetNotifyQuery::Outcome Run(const Notice& n) {
    tav::test::Payload<tavdata::CNotifyStruct> payload;
    payload->src_mt = n.src_mt;
    Put(payload->src_id, n.src_id.c_str());
    payload->info_type = n.info_type;
    Put(payload->objnum, n.objnum.c_str());
    payload->date = n.date;
    Put(payload->descr, n.descr.c_str());
    auto context = std::make_unique<SInMsg>();
    // The id comes from the fixture, so a test that needs to tell its runs apart in the trash
    // changes msg_id_ before calling.
    Put(context->msgId, msg_id_.c_str());
    Put(context->relatedId, n.related.c_str());
    Put(context->objNum, n.objnum.c_str());
    context->mailMsgId = "mail1";
    context->type = 598;
    context->subtype = 3;
    const std::string body = "{1:F01 notice}";
    context->body.assign(body.begin(), body.end());
    context->arrivalTime = SYSTEMTIME{2026, 12, 4, 17, 9, 0, 0, 0};
    // Both recordings are emptied just before the query, so after a return they hold this run's
    // calls and packets alone. Tests that run several notices rely on this when they compare whole
    // lists.
    net_.calls.clear();
    other_.sent.clear();
    CNetNotifyQuery query(&net_source_, std::move(context), payload.get());
    query.Execute();
    return query.GetOutcome();
  }

  // Looks for the exact text, for example "PostConfirm N1:mail1", made of the ids Run put into the
  // context. A message given back with PostAgain or PostAgainInOrder does not count as confirmed.
  bool Confirmed() const {
    return std::find(net_.calls.begin(), net_.calls.end(), "PostConfirm " + msg_id_ + ":mail1") != net_.calls.end();
  }
  // Keeps the order of sending, so comparing with a list checks the order of the notices as well
  // as their presence.
  std::vector<uint32_t> NoticeCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& p : other_.sent) codes.push_back(p.header.type);
    return codes;
  }
  // Whether the server asked itself to stop (read without waiting); the
  // queue is emptied.
  bool ShutdownQueued() {
    std::ostringstream dump;
    CMainQueue::Instance().Dump(dump, "q");
    // Emptying the queue after the dump makes each call answer only for what was queued since the
    // last one. Loops depend on this to prove a stop request per case.
    CMainQueue::Instance().Clear();
    // Items are dumped in hex, by priority: the lowest, 0, for the stop.
    std::ostringstream wanted;
    wanted << "priority = 0 : " << std::hex << "[";
    const std::string text = dump.str();
    std::ostringstream item;
    // The space after the source closes the number: without it a source of 1 would also match one
    // that merely begins with 1.
    item << std::hex << " dwType=" << trs::eSysShutdownQuery << " dwSource=" << kSourceServer << " ";
    const size_t at = text.find(wanted.str());
    // The item is searched for only from the priority 0 group onwards, so a stop request queued
    // with a higher priority is not accepted. If the group is absent the answer is false.
    return at != std::string::npos && text.find(item.str(), at) != std::string::npos;
  }
  // Returns the status as the text the database prints, to be compared with Num.
  std::string Status(const char* table, const char* key, const std::string& number) {
    return Sql(std::string("SELECT status FROM ") + table + " WHERE " + key + " = '" + number + "';");
  }
  // Joins the event rows of one number, oldest first, as object:event:user:msg_id. string_agg
  // gives null over no rows; coalesce turns that into an empty text, which is what the cases
  // without an event compare with. Rows of earlier runs on the same number are included, so a test
  // needs a fresh number for an exact match.
  std::string Events(const std::string& number) {
    return Sql(
        "SELECT coalesce(string_agg(object || ':' || event || ':' || \"user\" || ':' || msg_id, ' ' ORDER BY "
        "id), '') FROM event WHERE agrnum = '" +
        number + "';");
  }

  tav::test::CRecordingNet net_;
  CSignalSource net_source_;
  // Ev has N1 written into its text, so a test that uses Ev has to leave this at its default.
  std::string msg_id_ = "N1";
};

std::string Num(int32_t v) { return std::to_string(v); }
// The event code is printed unsigned, while Num prints statuses signed; a code with the top bit
// set would otherwise come out negative. Example: Ev(0, kAgrFailed) gives "0:132120704:tav:N1".
std::string Ev(int32_t kind, int32_t code) {
  return Num(kind) + ":" + std::to_string(static_cast<uint32_t>(code)) + ":tav:N1";
}

// Status before, notification, status after, the event, the notices, the
// log line and the confirmation: one row per routing case.
TEST_F(NetNotifyQueryDbTest, EachRoutingCaseMovesTheDocumentByItsRule) {
  // Chooses the table and key to read, how the test document is stored and which object kind its
  // event row carries.
  enum Doc { kAgr, kFreedoc, kAmd };
  struct Case {
    Doc doc;
    int32_t info_type;
    int32_t before;
    int32_t after;
    int32_t event;  // 0: no event row
    // The full list in sending order: a missing, extra or swapped notice fails the case.
    std::vector<uint32_t> notices;
    std::string_view log;  // "" : not checked; %N is the document number
  };
  const std::vector<uint32_t> kAgrNotice{trs::eUpdateAgreementNotify};
  const std::vector<uint32_t> kDocNotice{trs::eUpdateFreedocNotify};
  // A change to an amendment is told twice, first for the amendment itself and then for the
  // agreement it belongs to.
  const std::vector<uint32_t> kAmdNotice{trs::eUpdateAmendmentNotify, trs::eUpdateAgreementNotify};
  // Three patterns are worth knowing. Where a delivery report does not fit the current status, the
  // status stays and there is no event row, yet the change notice is still sent. Type 6 on
  // CANCEL_SENT, and type 45 for freedocs, keep the status but write the registration as the
  // event. Types 10 to 12 never move the status and write codes of their own. Type 20 moves
  // CONF_SENT to CONF_OK, but moves CONF_OK on to CONF_DELIVERED.
  const Case cases[] = {
      {kAgr, 20, agr::CONF_SENT, agr::CONF_OK, agr::CONF_OK, kAgrNotice, "Договор %N принят сервером [CONF_OK]."_cp},
      {kAgr, 20, agr::CONF_OK, agr::CONF_DELIVERED, agr::CONF_DELIVERED, kAgrNotice, ""},
      {kAgr, 20, agr::ACCEPT_OK, agr::ACCEPT_OK, 0, kAgrNotice,
       "Уведомление о доставке [OK] договора %N [ACCEPT_OK] на сервер не может быть обработано (недопустимое изменение статуса)."_cp},
      {kAgr, 20, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_REGISTERED, 0, kAgrNotice, ""},
      {kAgr, 21, agr::CONF_SENT, agr::CONF_REJECTED, agr::CONF_REJECTED, kAgrNotice,
       "Договор %N отвергнут сервером [CONF_REJECTED]."_cp},
      {kAgr, 21, agr::DRAFT, agr::DRAFT, 0, kAgrNotice, ""},
      {kAgr, 22, agr::CONF_SENT, agr::CONF_DELIVERED, agr::CONF_DELIVERED, kAgrNotice,
       "Договор %N доставлен контрагенту [CONF_DELIVERED]."_cp},
      {kAgr, 22, agr::CANCEL_REGISTERED, agr::CANCEL_REGISTERED, 0, kAgrNotice, ""},
      {kAgr, 4, agr::CONF_DELIVERED, agr::CONF_DENIAL_RECEIVED, agr::CONF_DENIAL_RECEIVED, kAgrNotice,
       "Получен отказ на подтверждение %N [CONF_DENIAL_RECEIVED]."_cp},
      {kAgr, 4, agr::CONF_SENT, kAgrFailed, agr::CONF_DENIAL_RECEIVED, kAgrNotice,
       "Internal Error: Incorrect status of the agreement %N."},
      {kAgr, 5, agr::OFFER_DELIVERED, agr::OFFER_DENIAL_RECEIVED, agr::OFFER_DENIAL_RECEIVED, kAgrNotice,
       "Получен отказ на оферту %N [OFFER_DENIAL_RECEIVED]."_cp},
      {kAgr, 6, agr::OFFER_DELIVERED, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_REGISTERED, kAgrNotice,
       "Договор %N зарегистрирован [AGREEMENT_REGISTERED]."_cp},
      {kAgr, 6, agr::CANCEL_SENT, agr::CANCEL_SENT, agr::AGREEMENT_REGISTERED, kAgrNotice,
       "Договор %N зарегистрирован [CANCEL_SENT]."_cp},
      {kAgr, 7, agr::CANCEL_SENT, agr::CANCEL_CONF_RECEIVED, agr::CANCEL_CONF_RECEIVED, kAgrNotice, ""},
      {kAgr, 8, agr::CANCEL_OK, agr::CANCEL_DENIAL_RECEIVED, agr::CANCEL_DENIAL_RECEIVED, kAgrNotice, ""},
      {kAgr, 9, agr::CANCEL_OK, agr::CANCEL_REGISTERED, agr::CANCEL_REGISTERED, kAgrNotice,
       "Договор %N расторгнут [CANCEL_REGISTERED]."_cp},
      {kAgr, 32, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_EXECUTED, agr::AGREEMENT_EXECUTED, kAgrNotice,
       "Договор %N помечен сервером как исполненный"_cp},
      {kAgr, 33, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_TERMINATED, agr::AGREEMENT_TERMINATED, kAgrNotice, ""},
      {kAgr, 28, agr::AGREEMENT_REGISTERED, kAgrFailed, kAgrFailed, kAgrNotice,
       "Договор %N поврежден [] и далее не может быть обработан."_cp},
      {kAgr, 30, agr::CONF_SENT, agr::DRAFT, agr::DRAFT, kAgrNotice, "Договор %N [DRAFT] отсутствует на сервере."_cp},
      {kAgr, 10, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_REGISTERED, 0x40000041, kAgrNotice,
       "Статус договора %N в КЦ изменился на SETTLEMENT_WAIT."_cp},
      {kAgr, 11, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_REGISTERED, 0x40000042, kAgrNotice,
       "Статус договора %N в КЦ изменился на SETTLEMENT_ERROR."_cp},
      {kAgr, 12, agr::AGREEMENT_REGISTERED, agr::AGREEMENT_REGISTERED, 0x40000043, kAgrNotice,
       "Статус договора %N в КЦ изменился на SETTLEMENT_DONE."_cp},
      {kFreedoc, 41, doc::OFFER_SENT, doc::OFFER_OK, doc::OFFER_OK, kDocNotice,
       "Договор свободного формата %N принят сервером [OFFER_OK]."_cp},
      {kFreedoc, 41, doc::FREEDOC_REGISTERED, doc::FREEDOC_REGISTERED, 0, kDocNotice,
       "Уведомление о доставке [OK] договора свободного формата %N [FREEDOC_REGISTERED] на сервер не может быть обработано (недопустимое изменение статуса)."_cp},
      {kFreedoc, 42, doc::OFFER_SENT, doc::OFFER_REJECTED, doc::OFFER_REJECTED, kDocNotice, ""},
      {kFreedoc, 43, doc::OFFER_OK, doc::OFFER_DELIVERED, doc::OFFER_DELIVERED, kDocNotice,
       "Договор свободного формата %N доставлен контрагенту [OFFER_DELIVERED]."_cp},
      {kFreedoc, 44, doc::OFFER_OK, doc::OFFER_DENIAL_RECEIVED, doc::OFFER_DENIAL_RECEIVED, kDocNotice,
       "Получен отказ на договор свободного формата %N [OFFER_DENIAL_RECEIVED]."_cp},
      {kFreedoc, 45, doc::OFFER_DELIVERED, doc::FREEDOC_REGISTERED, doc::FREEDOC_REGISTERED, kDocNotice, ""},
      {kFreedoc, 45, doc::CANCEL_SENT, doc::CANCEL_SENT, doc::FREEDOC_REGISTERED, kDocNotice,
       "Договор свободного формата %N зарегистрирован []."_cp},
      {kFreedoc, 46, doc::CANCEL_OK, doc::CANCEL_CONF_RECEIVED, doc::CANCEL_CONF_RECEIVED, kDocNotice,
       "Получено подтверждение на расторжение договора свободного формата %N []."_cp},
      {kFreedoc, 47, doc::CANCEL_OK, doc::CANCEL_DENIAL_RECEIVED, doc::CANCEL_DENIAL_RECEIVED, kDocNotice,
       "Получен отказ на расторжение договора свободного формата %N []."_cp},
      {kFreedoc, 48, doc::CANCEL_OK, doc::CANCEL_REGISTERED, doc::CANCEL_REGISTERED, kDocNotice,
       "Договор свободного формата %N расторгнут []."_cp},
      {kFreedoc, 49, doc::OFFER_SENT, doc::FREEDOC_FAILED, doc::FREEDOC_FAILED, kDocNotice,
       "Договор свободного формата %N поврежден [FREEDOC_FAILED] и далее не может быть обработан."_cp},
      {kAmd, 34, amd::OFFER_SENT, amd::OFFER_OK, amd::OFFER_OK, kAmdNotice,
       "Допсоглашение %N принято сервером [OFFER_OK]."_cp},
      {kAmd, 34, amd::OFFER_DENIAL_OK, amd::OFFER_DENIAL_OK, 0, kAmdNotice, ""},
      {kAmd, 35, amd::OFFER_SENT, amd::OFFER_REJECTED, amd::OFFER_REJECTED, kAmdNotice, ""},
      {kAmd, 36, amd::OFFER_DENIAL_OK, amd::OFFER_DENIAL_DELIVERED, amd::OFFER_DENIAL_DELIVERED, kAmdNotice,
       "Допсоглашение %N доставлено контрагенту [OFFER_DENIAL_DELIVERED]."_cp},
      {kAmd, 37, amd::OFFER_OK, amd::OFFER_DENIAL_RECEIVED, amd::OFFER_DENIAL_RECEIVED, kAmdNotice,
       "Получен отказ на оферту по допсоглашению %N [OFFER_DENIAL_RECEIVED]."_cp},
      {kAmd, 38, amd::OFFER_DELIVERED, amd::AMENDMENT_REGISTERED, amd::AMENDMENT_REGISTERED, kAmdNotice,
       "Допсоглашение %N зарегистрировано [AMENDMENT_REGISTERED]."_cp},
      {kAmd, 38, amd::OFFER_RECEIVED, amd::AMENDMENT_FAILED, amd::AMENDMENT_FAILED, kAmdNotice,
       "Internal Error: Incorrect status of the amendment %N."},
      {kAmd, 39, amd::OFFER_OK, amd::AMENDMENT_FAILED, amd::AMENDMENT_FAILED, kAmdNotice,
       "Допсоглашение %N [AMENDMENT_FAILED] не может быть зарегистрировано, возможно из-за того, что договор был исполнен."_cp},
  };
  int i = 0;
  for (const Case& c : cases) {
    ++i;
    // The counter gives each case its own document, G1 for the first, so the events read later
    // belong to that case alone.
    const std::string agreement = "G" + std::to_string(i);
    std::string number;
    switch (c.doc) {
      case kAgr:
        number = agreement;
        StoreAgreement(number.c_str(), c.before);
        break;
      case kFreedoc:
        number = "D" + std::to_string(i);
        StoreFreedoc(number.c_str(), c.before);
        break;
      case kAmd:
        number = agreement + "-1c";
        // The parent agreement is stored first and as registered, since both the event row and the
        // second notice of an amendment case concern it.
        StoreAgreement(agreement.c_str(), agr::AGREEMENT_REGISTERED);
        StoreAmendment(agreement.c_str(), number.c_str(), c.before);
        break;
    }
    SCOPED_TRACE("info type " + std::to_string(c.info_type) + " on " + number);
    SkipLog();
    // The outcome is kApplied even where the status does not move: a report that does not fit is
    // still fully processed, journalled and confirmed.
    EXPECT_EQ(Run({c.info_type, number}), CNetNotifyQuery::Outcome::kApplied);
    const std::string after = c.doc == kAgr       ? Status("agr", "agrnum", number)
                              : c.doc == kFreedoc ? Status("freedoc", "docnum", number)
                                                  : Status("amdagr", "amdnum", number);
    EXPECT_EQ(after, Num(c.after));
    // Amendment events go under the agreement's number, but for a damaged one.
    const std::string event_key = c.doc == kAmd && c.info_type != 39 ? agreement : number;
    // Freedoc events carry object kind 2. Amendment events carry 0, the same as agreements.
    const int32_t kind = c.doc == kFreedoc ? 2 : 0;
    // The comparison is with the whole joined text, so a second event row would fail it too.
    EXPECT_EQ(Events(event_key), c.event ? Ev(kind, c.event) : "");
    EXPECT_EQ(NoticeCodes(), c.notices);
    EXPECT_TRUE(Confirmed());
    // The journal row is kept under the number in the notice. For an amendment that is its own
    // number, such as G38-1c, although its event row usually goes under the agreement.
    EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'N1' AND agrnum = '" + number + "';"), "1");
    if (!c.log.empty()) {
      std::string line(c.log);
      // Each log text given in the table contains %N. A new row without it would make find return
      // npos, and replace would then throw out_of_range.
      line.replace(line.find("%N"), 2, number);
      const auto texts = NewLogTexts();
      EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << tav::text::Cp1251ToUtf8(line);
    }
    // All cases run under the message id N1, so the journal row goes before the next case uses the
    // id again.
    Sql("DELETE FROM message;");
  }
  // Checked once for the whole table: neither the misfit reports nor the cases that end in a
  // failed status may reach the trash or ask for a stop. The queue was not emptied during the
  // loop, so a request from any case would still be seen.
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  EXPECT_FALSE(ShutdownQueued());
}

TEST_F(NetNotifyQueryDbTest, OlderInfoTypesTakeTheirNumberFromTheAnsweredMessage) {
  StoreAgreement("A-9", agr::CONF_SENT);
  {
    tav::CTavMessage sent;
    // The answered message is put into the archive database, so the run passes only if the look-up
    // reaches there as well.
    sent.UseArchiveDb();
    sent.AllocText(4);
    sent.SetMsgId("OUT7");
    sent.SetAgrNum("A-9");
    sent.SetType(598);
    sent.SetText("body");
    sent.StampDate();
    sent.AssignNewKey();
    sent.Insert();
  }
  Notice n;
  // The notice has no document number. Type 2 becomes 21, relatedId OUT7 leads to the stored
  // message and that message gives A-9, whose status then moves from CONF_SENT to CONF_REJECTED.
  n.info_type = 2;
  n.related = "OUT7";
  EXPECT_EQ(Run(n), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Status("agr", "agrnum", "A-9"), Num(agr::CONF_REJECTED)) << "routed as 21";
  n.info_type = 1;
  // No message has this id, so the number stays empty and the notice is handled as one without a
  // document: logged under its source id and still applied. The text says MESSAGE OK, where type
  // 20 sent without a number gives MESSAGE AGR OK.
  n.related = "NOPE";
  SkipLog();
  EXPECT_EQ(Run(n), CNetNotifyQuery::Outcome::kApplied);
  const auto texts = NewLogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("Сообщение OUT1 принято сервером. Ответ MESSAGE OK"_cp)),
            texts.end());
}

// The look-up of the answered message fails (its table cannot be read):
// that is no answered message missing, so the rejection does not apply
// to no document. It is not confirmed and the agreement stays as it was;
// when the notice comes again after the fault it applies to the agreement.
TEST_F(NetNotifyQueryDbTest, ARejectionWhoseAnsweredMessageCannotBeReadComesAgain) {
  StoreAgreement("A-8", agr::CONF_SENT);
  {
    // Stored without UseArchiveDb, unlike in the test above, so it lies in the table that is about
    // to be renamed.
    tav::CTavMessage sent;
    sent.AllocText(4);
    sent.SetMsgId("OUT8");
    sent.SetAgrNum("A-8");
    sent.SetType(598);
    sent.SetText("body");
    sent.StampDate();
    sent.AssignNewKey();
    sent.Insert();
  }
  // With the table gone by name a query on it raises an error, where an empty table would just
  // return no row. The query has to tell the two apart: the first is a failure, the second a
  // notice without a document.
  Sql("ALTER TABLE message RENAME TO message_away;");
  Notice n;
  n.info_type = 2;
  n.related = "OUT8";
  // Only a false success is ruled out; which of the other outcomes is reported is left open.
  EXPECT_NE(Run(n), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_FALSE(Confirmed()) << "the notice comes again";
  EXPECT_EQ(Status("agr", "agrnum", "A-8"), Num(agr::CONF_SENT));
  (void)ShutdownQueued();
  Sql("ALTER TABLE message_away RENAME TO message;");
  // The same notice is sent again unchanged, as the network module would do with an unconfirmed
  // message.
  EXPECT_EQ(Run(n), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Status("agr", "agrnum", "A-8"), Num(agr::CONF_REJECTED));
  EXPECT_TRUE(Confirmed());
}

TEST_F(NetNotifyQueryDbTest, NotificationsWithoutADocumentAreOnlyLogged) {
  // The types 20 to 22 belong to agreements but have no number here, so they fall back to plain
  // message texts. Type 40 is unrecognised even though it carries a number: the type alone
  // decides.
  struct Case {
    int32_t info_type;
    std::string objnum;
    std::string_view log;
  } cases[] = {
      {20, "", "Сообщение OUT1 принято сервером. Ответ MESSAGE AGR OK"_cp},
      {21, "", "Сообщение OUT1 отвергнуто сервером, ответ MESSAGE AGR REJECTED, детальная причина [why]."_cp},
      {22, "", "Получено уведомление 'MESSAGE типа MESSAGE AGR DELIVERED DELIVERED' от сервера."_cp},
      {13, "", "Получено уведомление 'MESSAGE FAILED' от сервера."_cp},
      {40, "X-1", "Получено нераспознанное уведомление от сервера."_cp},
      {77, "", "Получено нераспознанное уведомление от сервера."_cp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info_type);
    SkipLog();
    Notice n{c.info_type, c.objnum};
    // The description does two jobs: type 21 quotes it as the reason in its log text, and a
    // description that is not empty is what makes the common notice go out.
    n.descr = "why";
    EXPECT_EQ(Run(n), CNetNotifyQuery::Outcome::kApplied);
    const auto texts = NewLogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(c.log)), texts.end()) << tav::text::Cp1251ToUtf8(c.log);
    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(other_.sent.size(), 1u);
    EXPECT_EQ(other_.sent[0].header.type, trs::eCommonNotify);
    EXPECT_TRUE(Confirmed());
  }
  // The counterpart of the loop: the same type 77 with an empty description sends no packet.
  Notice quiet{77, ""};
  Run(quiet);
  EXPECT_TRUE(other_.sent.empty()) << "no text, no common notice";
}

TEST_F(NetNotifyQueryDbTest, AnAbsentDocumentIsLoggedTrashedAndConfirmedWithoutShutdown) {
  // The number is given but stored nowhere, which is different from an empty number: that one
  // would count as applied.
  EXPECT_EQ(Run({20, "NONE-1"}), CNetNotifyQuery::Outcome::kAbsent);
  EXPECT_NE(std::find(log_capture_.Texts().begin(), log_capture_.Texts().end(),
                      std::string("Получено уведомление по отсутствующему в БД договору [NONE-1]."_cp)),
            log_capture_.Texts().end());
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0") << "the journal row went with the rollback";
  // The trash row survives although the journal row was rolled back, so it has to be written
  // outside the transaction that failed.
  EXPECT_EQ(Sql("SELECT msg_id FROM trash;"), "N1");
  EXPECT_TRUE(Confirmed());
  EXPECT_TRUE(other_.sent.empty());
  EXPECT_FALSE(ShutdownQueued());
}

// A notice about a document that an operator holds locked is not applied
// under the operator and stops nothing: it is logged, nothing of it is
// kept (no journal row, no trash) and it goes back to the network module
// unconfirmed. When it comes again after the lock is gone it is applied
// and confirmed, once.
TEST_F(NetNotifyQueryDbTest, ANoticeForALockedDocumentWaitsForTheLockAndIsThenAppliedOnce) {
  struct Case {
    int32_t info_type;
    const char* number;
    const char* table;
    const char* key;
    int32_t before;
    int32_t after;
  };
  // Each status before is one from which the notice would normally apply, so only the lock can
  // hold it back. The types lead to a delivery report, a registration, a final status and a
  // freedoc, since the lock has to be respected on each of these paths.
  const Case cases[] = {
      {20, "L-1", "agr", "agrnum", agr::CONF_SENT, agr::CONF_OK},
      {6, "L-2", "agr", "agrnum", agr::ACCEPT_SENT, agr::AGREEMENT_REGISTERED},
      {32, "L-3", "agr", "agrnum", agr::AGREEMENT_REGISTERED, agr::AGREEMENT_EXECUTED},
      {41, "L-4", "freedoc", "docnum", doc::OFFER_SENT, doc::OFFER_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const bool freedoc = std::string(c.table) == "freedoc";
    // These objects only name the document to the lock manager. They are declared outside the
    // branches because the same object is used again to unlock.
    tav::CAgreement agreement;
    agreement.SetAgrNum(c.number);
    tav::CFreedoc document;
    document.SetDocNum(c.number);
    if (freedoc) {
      StoreFreedoc(c.number, c.before);
      // The lock is held for sink_, which plays the operator, and not by the query itself.
      CLockManager::Instance().LockFreedoc(&document, &sink_);
    } else {
      StoreAgreement(c.number, c.before);
      CLockManager::Instance().LockAgreement(&agreement, &sink_);
    }
    SkipLog();
    EXPECT_EQ(Run({c.info_type, c.number}), CNetNotifyQuery::Outcome::kLocked);
    EXPECT_EQ(Status(c.table, c.key, c.number), Num(c.before));
    EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
    EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
    // The whole list is compared, so the notice is given back exactly once and nothing is
    // confirmed beside it.
    EXPECT_EQ(net_.calls, std::vector<std::string>{"PostAgain " + msg_id_ + ":mail1"});
    EXPECT_FALSE(ShutdownQueued());
    EXPECT_TRUE(other_.sent.empty());
    const auto texts = NewLogTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(std::string("Уведомление по документу ["_cp) + c.number + "]") == 0;
    }));
    // The operator lets go; the notice comes again.
    if (freedoc)
      CLockManager::Instance().UnlockFreedoc(&document);
    else
      CLockManager::Instance().UnlockAgreement(&agreement);
    EXPECT_EQ(Run({c.info_type, c.number}), CNetNotifyQuery::Outcome::kApplied);
    EXPECT_EQ(Status(c.table, c.key, c.number), Num(c.after));
    // Run emptied the calls of the locked attempt, so this counts the second run alone: one
    // confirmation, and below it no further return.
    EXPECT_EQ(std::count(net_.calls.begin(), net_.calls.end(), "PostConfirm " + msg_id_ + ":mail1"), 1);
    EXPECT_EQ(std::count_if(net_.calls.begin(), net_.calls.end(),
                            [](const std::string& call) { return call.rfind("PostAgain", 0) == 0; }),
              0);
    EXPECT_FALSE(ShutdownQueued());
    // The applied notice has left a journal row, and the next case expects the table to be empty
    // after its locked run.
    Sql("DELETE FROM message;");
  }
}

TEST_F(NetNotifyQueryDbTest, ARejectedRequestOfTheParticipantIsOnlyLoggedAndRemoved) {
  {
    tav::CTavMessage request;
    request.AllocText(4);
    // Equal to the default source id of a Notice, which is how the rejection finds the request it
    // answers.
    request.SetMsgId("OUT1");
    request.SetAgrNum("Q-1");
    // The type and subtype mark the stored message as a request. No agreement Q-1 exists, so if
    // the rejection were handled as one about an agreement the outcome would be kAbsent.
    request.SetType(596);
    request.SetSubtype(25);
    request.SetText("body");
    request.StampDate();
    request.AssignNewKey();
    request.Insert();
  }
  Notice n{21, "Q-1"};
  n.descr = "unknown";
  EXPECT_EQ(Run(n), CNetNotifyQuery::Outcome::kApplied) << "no agreement needed";
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'OUT1';"), "0");
  EXPECT_TRUE(other_.sent.empty());
  EXPECT_NE(std::find(log_capture_.Texts().begin(), log_capture_.Texts().end(),
                      std::string("Запрос догвора Q-1 отвергнут сервером [unknown]."_cp)),
            log_capture_.Texts().end());
}

TEST_F(NetNotifyQueryDbTest, ARegisteredAmendmentIsAppliedARefusedOneChangesNoTerm) {
  StoreAgreement("R-1", agr::AGREEMENT_REGISTERED);
  StoreAmendment("R-1", "R-1-1c", amd::OFFER_DELIVERED);
  // Gives each amendment its own number of units, 99 here and 77 below, so that the agreement's
  // value shows which one was applied. The agreement itself starts with 10.
  Sql("UPDATE amdagr SET unitsn = 99 WHERE amdnum = 'R-1-1c';");
  StoreAmendment("R-1", "R-1-2c", amd::OFFER_RECEIVED);
  Sql("UPDATE amdagr SET unitsn = 77 WHERE amdnum = 'R-1-2c';");
  // The amendment that cannot be registered goes first. From OFFER_RECEIVED it ends as failed,
  // which still counts as an applied notice, and the checks below show that it touches neither the
  // terms nor the saved copy.
  EXPECT_EQ(Run({38, "R-1-2c"}), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = 'R-1';"), "10") << "refused: the terms stay";
  EXPECT_EQ(Sql("SELECT count(*) FROM amdagr WHERE amdnum = 'R-1-0';"), "0");
  EXPECT_EQ(Run({38, "R-1-1c"}), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = 'R-1';"), "99");
  // Registering the first amendment moves the agreement from 10 to 99 units. The old terms are
  // kept as an amendment numbered R-1-0, already registered, so the row reads 10 and that status.
  EXPECT_EQ(Sql("SELECT unitsn || ' ' || status FROM amdagr WHERE amdnum = 'R-1-0';"),
            "10 " + Num(amd::AMENDMENT_REGISTERED))
      << "the terms before the first registered amendment are kept once";
}

TEST_F(NetNotifyQueryDbTest, AnArchivedAgreementComesBackOrStaysByInfoType) {
  // The last argument stores the agreement in the archive instead of the main database.
  StoreAgreement("H-1", agr::CONF_SENT, true);
  StoreAgreement("H-2", agr::AGREEMENT_REGISTERED, true);
  EXPECT_EQ(Run({20, "H-1"}), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Status("agr", "agrnum", "H-1"), Num(agr::CONF_OK));
  EXPECT_EQ(Sql("SELECT count(*) FROM agrhistory WHERE agrnum = 'H-1';"), "0");
  // The operators hear first that the agreement was taken out of the archive and then that it
  // changed; the other way round the update would concern an agreement not yet announced.
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eExtractAgreementNotify, trs::eUpdateAgreementNotify}));
  EXPECT_EQ(Run({32, "H-2"}), CNetNotifyQuery::Outcome::kApplied);
  // Type 32 leaves the agreement in the archive. Its new status, event row and journal row all go
  // to the history tables, and only the notice for archived agreements is sent.
  EXPECT_EQ(Sql("SELECT status FROM agrhistory WHERE agrnum = 'H-2';"), Num(agr::AGREEMENT_EXECUTED));
  EXPECT_EQ(Sql("SELECT count(*) FROM eventhistory WHERE agrnum = 'H-2';"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM messagehistory WHERE agrnum = 'H-2';"), "1");
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateArchAgreementNotify}));
}

// A database failure inside the transaction (raised by a write, or only by
// the commit): nothing stays, nobody is told, nothing is confirmed, the
// message is in the trash and the server is asked to stop.
TEST_F(NetNotifyQueryDbTest, AFailureBeforeOrAtCommitLeavesNothingAndStopsTheServer) {
  // A plain RAISE EXCEPTION carries the general SQLSTATE P0001, which the query treats as a
  // lasting failure. The full disk test raises 53100 instead and expects another outcome.
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  struct Case {
    const char* name;
    // The last trigger is deferred until commit: every write succeeds and only the commit fails.
    // This proves that notices and the confirmation wait for the commit's result, not just for the
    // last write.
    const char* trigger;
  } cases[] = {
      {"journal", "CREATE TRIGGER fault BEFORE INSERT ON message FOR EACH ROW EXECUTE FUNCTION refuse();"},
      {"document", "CREATE TRIGGER fault BEFORE UPDATE ON agr FOR EACH ROW EXECUTE FUNCTION refuse();"},
      {"event", "CREATE TRIGGER fault BEFORE INSERT ON event FOR EACH ROW EXECUTE FUNCTION refuse();"},
      {"commit",
       "CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON event DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
       "FUNCTION refuse();"},
  };
  // One agreement serves all the cases. That works only because each failure must leave it at
  // CONF_SENT, the status the next case starts from.
  StoreAgreement("F-1", agr::CONF_SENT);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate id for each case lets the newest trash row be recognised as this run's own.
    msg_id_ = "F" + std::to_string(++n);
    const std::string table = std::string(c.name) == "document"  ? "agr"
                              : std::string(c.name) == "journal" ? "message"
                                                                 : "event";
    Sql(c.trigger);
    EXPECT_EQ(Run({20, "F-1"}), CNetNotifyQuery::Outcome::kFailed);
    EXPECT_EQ(Status("agr", "agrnum", "F-1"), Num(agr::CONF_SENT));
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM message) || ' ' || (SELECT count(*) FROM event);"), "0 0");
    EXPECT_TRUE(other_.sent.empty());
    EXPECT_TRUE(net_.calls.empty()) << "nothing confirmed";
    EXPECT_EQ(Sql("SELECT msg_id FROM trash ORDER BY id DESC LIMIT 1;"), msg_id_);
    // Reading the request also empties the queue, so each case has to produce its own.
    EXPECT_TRUE(ShutdownQueued());
    Sql("DROP TRIGGER fault ON " + table + ";");
  }
}

// The database disk is full (a trigger refuses as a full disk does, with
// SQLSTATE 53100) when a notice comes: its journal row fails, and so would
// its trash row. A cause that passes is no refusal and no reason to stop:
// nothing is kept (no trash row), the notice is given back in its place,
// and once the disk has room it comes again and applies, confirmed once.
TEST_F(NetNotifyQueryDbTest, ANoticeThatMeetsAFullDiskComesAgainInItsPlaceAndAppliesOnceThereIsRoom) {
  Sql("CREATE FUNCTION disk_full() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'could not extend "
      "file: No space left on device' USING ERRCODE = '53100'; END $$;");
  Sql("CREATE TRIGGER full_journal BEFORE INSERT ON message FOR EACH ROW EXECUTE FUNCTION disk_full();");
  // The trash refuses too, as on a real full disk. A query that tried to record the message there
  // would meet a second error while handling the first.
  Sql("CREATE TRIGGER full_trash BEFORE INSERT ON trash FOR EACH ROW EXECUTE FUNCTION disk_full();");
  StoreAgreement("S-1", agr::CONF_SENT);
  // The second round shows that a repeated attempt behaves like the first and leaves nothing
  // behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Run({20, "S-1"}), CNetNotifyQuery::Outcome::kPassing);
    EXPECT_EQ(Status("agr", "agrnum", "S-1"), Num(agr::CONF_SENT));
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM message) || ' ' || (SELECT count(*) FROM event) || ' ' || "
                  "(SELECT count(*) FROM trash);"),
              "0 0 0");
    // PostAgainInOrder keeps the notice in its place, unlike the PostAgain used for a locked
    // document, which hands it again later.
    EXPECT_EQ(net_.calls, std::vector<std::string>{"PostAgainInOrder " + msg_id_ + ":mail1"});
    EXPECT_TRUE(other_.sent.empty());
    EXPECT_FALSE(ShutdownQueued());
  }
  Sql("DROP TRIGGER full_journal ON message; DROP TRIGGER full_trash ON trash;");
  EXPECT_EQ(Run({20, "S-1"}), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Status("agr", "agrnum", "S-1"), Num(agr::CONF_OK));
  EXPECT_EQ(net_.calls, std::vector<std::string>{"PostConfirm " + msg_id_ + ":mail1"});
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  EXPECT_FALSE(ShutdownQueued());
}

// The database refuses to take the document back from the archive (the
// main database its row or its commit, or the archive the removal of its
// own): the notice is a failed processing, not one about a document that
// is not stored. Nothing is confirmed, the document stays in the archive
// as it was, and when the notice comes again after the fault is gone it
// applies.
TEST_F(NetNotifyQueryDbTest, AFailedRestoreFromTheArchiveLeavesTheNoticeUnconfirmed) {
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  // The restored row refused, its removal from the archive refused, or the
  // main database's commit of it refused.
  static constexpr const char* kInsert = "TRIGGER fault BEFORE INSERT";
  // Taking a document back means inserting it into the main database and deleting it from the
  // archive. This one refuses the second half, after the insert has already succeeded.
  static constexpr const char* kDelete = "TRIGGER fault BEFORE DELETE";
  // PostgreSQL allows a constraint trigger only as an AFTER row trigger; deferred below, it fires
  // at the commit.
  static constexpr const char* kAtCommit = "CONSTRAINT TRIGGER fault AFTER INSERT";
  struct Case {
    const char* name;
    int32_t info_type;
    // For the amendment this is agr, not amdagr: its agreement comes back from the archive with
    // it, so refusing the agreement's row has to stop the amendment too.
    const char* table;  // its trigger refuses the move
    const char* when;   // the trigger's event
    std::string before;
    std::string after;  // once the fault is gone
  } cases[] = {
      {"agreement", 20, "agr", kInsert, Num(agr::CONF_SENT), Num(agr::CONF_OK)},
      {"agreement, commit", 20, "agr", kAtCommit, Num(agr::CONF_SENT), Num(agr::CONF_OK)},
      {"agreement, archive", 20, "agrhistory", kDelete, Num(agr::CONF_SENT), Num(agr::CONF_OK)},
      {"freedoc", 41, "freedoc", kInsert, Num(doc::OFFER_SENT), Num(doc::OFFER_OK)},
      {"clearing", 10, "agr", kInsert, Num(agr::AGREEMENT_REGISTERED), Num(agr::AGREEMENT_REGISTERED)},
      {"amendment", 34, "agr", kInsert, Num(amd::OFFER_SENT), Num(amd::OFFER_OK)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg_id_ = "RF" + std::to_string(++n);
    const std::string agreement = "RA-" + std::to_string(n);
    std::string number = agreement;
    std::string live = "agr";
    std::string key = "agrnum";
    if (c.info_type == 41) {
      number = "RD-" + std::to_string(n);
      live = "freedoc";
      key = "docnum";
      StoreFreedoc(number.c_str(), doc::OFFER_SENT, 0, true);
    } else if (c.info_type == 34) {
      number = agreement + "-1c";
      live = "amdagr";
      key = "amdnum";
      // The agreement and its amendment are both put into the archive, as the restore brings them
      // back together.
      StoreAgreement(agreement.c_str(), agr::AGREEMENT_REGISTERED, true);
      StoreAmendment(agreement.c_str(), number.c_str(), amd::OFFER_SENT, true);
    } else {
      StoreAgreement(agreement.c_str(), c.info_type == 10 ? agr::AGREEMENT_REGISTERED : agr::CONF_SENT, true);
    }
    const std::string table(c.table);
    // The comparison with kAtCommit is between pointers, not texts. It works because the commit
    // row holds that very constant; a row with its own copy of the text might lose the deferral.
    Sql("CREATE " + std::string(c.when) + " ON " + table +
        (c.when == kAtCommit ? " DEFERRABLE INITIALLY DEFERRED" : "") + " FOR EACH ROW EXECUTE FUNCTION refuse();");
    auto status_in = [&](const std::string& where) {
      return Sql("SELECT status FROM " + where + " WHERE " + key + " = '" + number + "';");
    };
    const std::string archive = live + "history";

    EXPECT_EQ(Run({c.info_type, number}), CNetNotifyQuery::Outcome::kFailed);
    EXPECT_TRUE(net_.calls.empty()) << "nothing confirmed: the notice comes again";
    EXPECT_EQ(status_in(archive), c.before) << "still in the archive as it was";
    // No half-finished move may remain. Where the archive refuses the removal, the row already
    // inserted into the main database has to be rolled back.
    EXPECT_EQ(status_in(live), "");
    EXPECT_TRUE(other_.sent.empty());
    EXPECT_TRUE(ShutdownQueued());

    Sql("DROP TRIGGER fault ON " + table + ";");
    EXPECT_EQ(Run({c.info_type, number}), CNetNotifyQuery::Outcome::kApplied);
    EXPECT_EQ(status_in(live), c.after);
    // The document was moved, not copied: once restored it must not be found in both places.
    EXPECT_EQ(status_in(archive), "");
    EXPECT_TRUE(Confirmed());
  }
}

// The database goes away while the document is taken back from the
// archive (its session ends in the middle): an outage, not a failed
// notice. Nothing is confirmed, nothing goes to the trash and the server
// does not stop; the notice applies when it comes again.
TEST_F(NetNotifyQueryDbTest, ARestoreThatMeetsTheDatabaseGoneLeavesTheNoticeForLater) {
  // The trigger ends its own database session, so the client loses the connection in the middle of
  // the insert instead of receiving an ordinary error.
  Sql("CREATE FUNCTION vanish() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
      "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$;");
  // It sits on the main table only. Storing the agreement in the archive on the next line does not
  // fire it; the restore does.
  Sql("CREATE TRIGGER fault BEFORE INSERT ON agr FOR EACH ROW EXECUTE FUNCTION vanish();");
  StoreAgreement("RG-1", agr::CONF_SENT, true);
  msg_id_ = "RG1";
  EXPECT_EQ(Run({20, "RG-1"}), CNetNotifyQuery::Outcome::kDatabaseAway);
  // Not even PostAgain is called, unlike for a lock or a full disk.
  EXPECT_TRUE(net_.calls.empty()) << "nothing confirmed: the notice comes again";
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  EXPECT_EQ(Status("agrhistory", "agrnum", "RG-1"), Num(agr::CONF_SENT));
  EXPECT_FALSE(ShutdownQueued());
  Sql("DROP TRIGGER fault ON agr;");
  EXPECT_EQ(Run({20, "RG-1"}), CNetNotifyQuery::Outcome::kApplied);
  EXPECT_EQ(Status("agr", "agrnum", "RG-1"), Num(agr::CONF_OK));
  EXPECT_TRUE(Confirmed());
}

TEST_F(NetNotifyQueryDbTest, TheCentresTextsAreLoggedAsData) {
  Notice n{21, ""};
  // With an empty document number the run only writes a log line. The line breaks must come out as
  // the visible text \x0D\x0A, so that the centre cannot start a new log line, and %1 and %2 must
  // stay as they are instead of being filled in as placeholders.
  n.src_id = "S\r\n%1";
  n.descr = "line\nbreak %2";
  Run(n);
  const auto texts = log_capture_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      std::string("Сообщение S\\x0D\\x0A%1 отвергнуто сервером, ответ MESSAGE AGR REJECTED, "
                                  "детальная причина [line\\x0Abreak %2]."_cp)),
            texts.end());
}

TEST_F(NetNotifyQueryDbTest, APayloadOfTheWrongSizeIsRefusedBeforeAnythingRuns) {
  // One byte short of the 333 the record has. The context is null in both calls, so the payload is
  // refused without a message being needed.
  tav::test::Payload<tavdata::CNotifyStruct> shorter(332);
  EXPECT_THROW(CNetNotifyQuery(&net_source_, nullptr, shorter.get()), eutil::CArgumentException);
  EXPECT_THROW(CNetNotifyQuery(&net_source_, nullptr, nullptr), eutil::CArgumentNullException);
}

}  // namespace
