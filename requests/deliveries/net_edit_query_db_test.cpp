// Documents from the centre on the real server: agreements and freedocs
// inserted or updated in one transaction with their journal row, event row
// and signature attributes, announced to every operator and confirmed to
// the network module only after the commit; a database failure before or
// at the commit leaves nothing behind, tells nobody, confirms nothing and
// puts the message in the trash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/text/cp1251.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/freedoc.h"
#include "objects/documents/freedoc_status.h"
#include "requests/deliveries/net_edit_query.h"
#include "requests/frame/net_module.h"
#include "tests/support/valid_agreement.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

// The array's size is deduced from the argument, so a plain pointer does not compile here.
// Clearing the field and copying at most N - 1 characters leaves a closing zero; longer text is
// cut without an error.
template <size_t N>
void PutEditText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// The tests find the stored row by this number, so the helper that fills the rest of the record
// must leave agrnum as it was set here.
void FillAgreement(tavdata::CAgreementStruct& r, const char* number, int32_t status) {
  PutEditText(r.agrnum, number);
  tav::test::FillValidAgreement(r, status);
}

// Runs deliveries against the real database while the operator's connection, the network module
// and the log are replaced by recorders. A test builds a query, calls Execute, then compares the
// rows with what the recorders hold.
class NetEditQueryDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
    // The pool and the request net are given the addresses of fixture members, so both
    // registrations have to be withdrawn before the fixture dies.
    CConnectionPool::Instance()->AddSink(&operator_);
    SetRequestNet(&net_);
    source_.dwSource = kSourceNet;
  }
  // Undoes SetUp in reverse: the recorders are unhooked while they still exist, and the base class
  // closes last.
  void TearDown() override {
    SetRequestNet(nullptr);
    CConnectionPool::Instance()->RemoveSink(&operator_);
    tav::test::ObjectDbTest::TearDown();
  }
  // Builds the message around a document. Its objNum is set apart from the number inside the
  // payload, which lets a test leave one empty and keep the other.
  std::unique_ptr<SInMsg> Context(const char* number, int32_t msg_class = 1) {
    auto c = std::make_unique<SInMsg>();
    PutEditText(c->msgId, msg_id_);
    PutEditText(c->objNum, number);
    c->mailMsgId = "mail1";
    c->type = 598;
    c->subtype = 101;
    c->msgClass = msg_class;
    const std::string body = "{1:F01 body}";
    c->body.assign(body.begin(), body.end());
    // SYSTEMTIME puts the day of the week between month and day, so 4 means Thursday and 17 is the
    // day of the month.
    c->arrivalTime = SYSTEMTIME{2026, 12, 4, 17, 9, 0, 0, 0};
    c->signatures.push_back({{"serial", "0A"}, {"date", "17.12.2026 09:00:00"}});
    return c;
  }
  // Puts the row in place through the object itself, not through a delivery, so it adds no event,
  // journal row or notice to the counts the tests make. The values 7 and stored-sign differ from
  // those DeliverAgreement sends, which shows whose fields survive an update.
  void StoreAgreement(const char* number, int32_t status, uint8_t request) {
    tav::CAgreement a;
    FillAgreement(*a.GetRecord(), number, status);
    a.GetRecord()->request = request;
    a.GetRecord()->seller_id = 7;
    PutEditText(a.GetRecord()->offer_sign, "stored-sign");
    a.StampTimes();
    a.Insert();
  }
  // Returns a query that has not run yet; the caller calls Execute. The payload may end with this
  // function because the query keeps its own copy of the record.
  CNetAgreementQuery DeliverAgreement(const char* number, int32_t status, int32_t msg_class = 1) {
    CData<tavdata::CAgreementStruct> payload;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a query cannot do.
    EXPECT_EQ(payload.Allocate(sizeof(tavdata::CAgreementStruct)), S_OK);
    FillAgreement(*static_cast<tavdata::CAgreementStruct*>(payload.GetData()), number, status);
    static_cast<tavdata::CAgreementStruct*>(payload.GetData())->seller_id = 99;
    PutEditText(static_cast<tavdata::CAgreementStruct*>(payload.GetData())->offer_sign, "centre-sign");
    return CNetAgreementQuery(&source_, Context(number, msg_class), &payload);
  }
  // Compares whole log lines, so an expected text has to match to the last character.
  bool LogHas(const std::string& text) {
    const auto texts = log_capture_.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // Looks for the message id M1, the fixture's default. A test that changes msg_id_ has to inspect
  // net_.calls itself.
  bool Confirmed() {
    return std::find(net_.calls.begin(), net_.calls.end(), "PostConfirm M1:mail1") != net_.calls.end();
  }
  std::string Notices() {
    std::string out;
    for (const auto& p : operator_.sent) out += std::to_string(p.header.type) + ":" + p.bytes.c_str() + " ";
    return out;
  }

  tav::test::InstanceLogCapture log_capture_;
  tav::test::CCapturingSink operator_;
  tav::test::CRecordingNet net_;
  CSignalSource source_;
  // Context reads this while it builds a message, so a new id must be set before the delivery is
  // built.
  const char* msg_id_ = "M1";
};

TEST_F(NetEditQueryDbTest, ANewAgreementIsInsertedJournalledAnnouncedAndConfirmed) {
  CNetAgreementQuery query = DeliverAgreement("A-1", tav::agr_status::AGREEMENT_REGISTERED);
  query.Execute();
  EXPECT_TRUE(query.IsCommitted());
  // A new document counts as requested, which lets it be written; the stored row then shows the
  // flag already cleared to 0.
  EXPECT_EQ(Sql("SELECT request || ' ' || status FROM agr WHERE agrnum = 'A-1';"),
            "0 " + std::to_string(tav::agr_status::AGREEMENT_REGISTERED));
  EXPECT_EQ(Sql("SELECT msg_id || ' ' || incoming || ' ' || type || ' ' || subtype FROM message WHERE agrnum = "
                "'A-1';"),
            "M1 3 598 101");  // processed, its confirmation due
  // The event takes the document's status as its event number. The object kind is 0 here, while
  // the signature rows below use obj_type 1 for the same agreement: the two tables number kinds
  // differently.
  EXPECT_EQ(Sql("SELECT object || ' ' || event || ' ' || \"user\" || ' ' || msg_id FROM event WHERE agrnum = 'A-1';"),
            "0 " + std::to_string(tav::agr_status::AGREEMENT_REGISTERED) + " tav M1");
  EXPECT_NE(Sql("SELECT count(*) FROM signatureattribute WHERE obj_type = 1 AND obj_num = 'A-1';"), "0");
  ASSERT_EQ(operator_.sent.size(), 1u);
  EXPECT_EQ(operator_.sent[0].header.type, trs::eAddAgreementNotify);
  EXPECT_TRUE(Confirmed());
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  EXPECT_TRUE(LogHas(std::string("Получено обновление договора [A-1]."_cp)));
  EXPECT_TRUE(LogHas(std::string("Получено сообщение (M1,MT:598:101,A-1) от сервера."_cp)));
  EXPECT_TRUE(LogHas(std::string("Договор [A-1] сохранен в базе данных."_cp)));
}

TEST_F(NetEditQueryDbTest, AStoredAgreementIsWrittenOnlyWhileRequestedAndKeepsItsOwnFields) {
  StoreAgreement("A-0", tav::agr_status::AGREEMENT_REGISTERED, 0);
  StoreAgreement("A-R", tav::agr_status::AGREEMENT_REGISTERED, 1);
  // With the request flag at 0 the agreement row is left alone, yet the rest of the transaction
  // goes through: the event and the journal row are written and the log reports success.
  CNetAgreementQuery unrequested = DeliverAgreement("A-0", tav::agr_status::OFFER_RECEIVED);
  unrequested.Execute();
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = 'A-0';"), std::to_string(tav::agr_status::AGREEMENT_REGISTERED))
      << "not asked for: the stored row stays";
  EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = 'A-0';"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE agrnum = 'A-0';"), "1");
  EXPECT_TRUE(LogHas(std::string("Договор [A-0] сохранен в базе данных."_cp)));

  CNetAgreementQuery requested = DeliverAgreement("A-R", tav::agr_status::OFFER_RECEIVED);
  requested.Execute();
  // The status comes from the delivery and the flag drops from 1 to 0, while seller_id stays 7,
  // not 99, and the signature stays stored-sign, not centre-sign.
  EXPECT_EQ(Sql("SELECT status || ' ' || request || ' ' || seller_id || ' ' || offer_sign FROM agr WHERE agrnum = "
                "'A-R';"),
            std::to_string(tav::agr_status::OFFER_RECEIVED) + " 0 7 stored-sign");
  EXPECT_TRUE(LogHas(std::string("Для договора [A-R] [OFFER_RECEIVED] отсутствует Оферта."_cp)));
  // Both deliveries are announced as updates, the unrequested one too: the notice depends on a
  // stored row being found, not on its being rewritten.
  ASSERT_EQ(operator_.sent.size(), 2u);
  EXPECT_EQ(operator_.sent[0].header.type, trs::eUpdateAgreementNotify);
  EXPECT_EQ(operator_.sent[1].header.type, trs::eUpdateAgreementNotify);
}

TEST_F(NetEditQueryDbTest, AnArchivedAgreementComesBackBeforeTheUpdate) {
  StoreAgreement("A-H", tav::agr_status::AGREEMENT_REGISTERED, 1);
  {
    tav::CAgreementArchMover mover(true);
    ASSERT_TRUE(mover.Move(tav::kAgreementSignatureKind, "A-H"));
  }
  // Drops whatever was announced so far, so that the count below covers the delivery alone.
  operator_.sent.clear();
  CNetAgreementQuery query = DeliverAgreement("A-H", tav::agr_status::OFFER_RECEIVED);
  query.Execute();
  // One row in agr and none in agrhistory: the agreement was moved back, not copied, and then
  // updated in place.
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM agr WHERE agrnum = 'A-H') || ' ' || (SELECT count(*) FROM agrhistory "
                "WHERE agrnum = 'A-H');"),
            "1 0");
  // The return from the archive is announced ahead of the update, so an operator hears of the
  // document before hearing of its change.
  ASSERT_EQ(operator_.sent.size(), 2u);
  EXPECT_EQ(operator_.sent[0].header.type, trs::eExtractAgreementNotify);
  EXPECT_EQ(operator_.sent[1].header.type, trs::eUpdateAgreementNotify);
}

TEST_F(NetEditQueryDbTest, AFreedocIsInsertedThenUpdatedOnlyWhenRequested) {
  auto deliver = [&](int32_t status) {
    CData<tavdata::CFreedocStruct> payload;
    EXPECT_EQ(payload.Allocate(sizeof(tavdata::CFreedocStruct)), S_OK);
    auto* r = static_cast<tavdata::CFreedocStruct*>(payload.GetData());
    PutEditText(r->docnum, "D-1");
    r->status = status;
    PutEditText(r->partinit, "CD2");
    PutEditText(r->partconf, "AB1");
    CNetFreedocQuery query(&source_, Context("D-1", 2), &payload);
    query.Execute();
    return query.IsCommitted();
  };
  EXPECT_TRUE(deliver(tav::doc_status::OFFER_RECEIVED));
  EXPECT_EQ(Sql("SELECT request || ' ' || status FROM freedoc WHERE docnum = 'D-1';"),
            "0 " + std::to_string(tav::doc_status::OFFER_RECEIVED));
  EXPECT_TRUE(LogHas(std::string("Для договора свободного формата [D-1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp)));
  EXPECT_TRUE(deliver(tav::doc_status::FREEDOC_REGISTERED));
  EXPECT_EQ(Sql("SELECT status FROM freedoc WHERE docnum = 'D-1';"), std::to_string(tav::doc_status::OFFER_RECEIVED))
      << "request cleared by the first delivery";
  // The second event carries the status that was delivered, although the row kept the earlier one.
  // Events record what arrived, not what the table holds.
  EXPECT_EQ(Sql("SELECT string_agg(object || ':' || event, ' ' ORDER BY id) FROM event WHERE agrnum = 'D-1';"),
            "2:" + std::to_string(tav::doc_status::OFFER_RECEIVED) +
                " 2:" + std::to_string(tav::doc_status::FREEDOC_REGISTERED));
  ASSERT_EQ(operator_.sent.size(), 2u);
  EXPECT_EQ(operator_.sent[0].header.type, trs::eAddFreedocNotify);
  EXPECT_EQ(operator_.sent[1].header.type, trs::eUpdateFreedocNotify);
  // One confirmation for each delivery, including the second, which changed no document.
  EXPECT_EQ(net_.calls.size(), 2u);
}

TEST_F(NetEditQueryDbTest, WithoutNumberOrIdNothingIsJournalledAndTheDocumentStillArrives) {
  CData<tavdata::CAgreementStruct> payload;
  ASSERT_EQ(payload.Allocate(sizeof(tavdata::CAgreementStruct)), S_OK);
  FillAgreement(*static_cast<tavdata::CAgreementStruct*>(payload.GetData()), "A-2",
                tav::agr_status::AGREEMENT_REGISTERED);
  // The message has no number while the payload still says A-2. The journal goes by the message,
  // the agreement row by the payload.
  auto context = Context("");
  CNetAgreementQuery query(&source_, std::move(context), &payload);
  query.Execute();
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM agr) || ' ' || (SELECT count(*) FROM message) || ' ' || (SELECT "
                "count(*) FROM signatureattribute);"),
            "1 0 0");
}

// A database failure inside the transaction: raised by the event insert
// itself, or only by the commit (a deferred constraint trigger).
TEST_F(NetEditQueryDbTest, AFailureBeforeOrAtCommitLeavesNothingAndTheMessageInTheTrash) {
  // One function serves both triggers below; what differs is when it fires, at the insert itself
  // or, deferred, when the transaction commits.
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  struct Case {
    const char* name;
    const char* msg_id;
    const char* trigger;
  } cases[] = {
      {"before commit", "F1", "CREATE TRIGGER fault BEFORE INSERT ON event FOR EACH ROW EXECUTE FUNCTION refuse();"},
      {"at commit", "F2",
       "CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON event DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
       "FUNCTION refuse();"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(c.trigger);
    net_.calls.clear();
    operator_.sent.clear();
    // Set before DeliverAgreement, which reads it; F1 and F2 tell the two trash rows apart.
    msg_id_ = c.msg_id;
    CNetAgreementQuery query = DeliverAgreement("A-F", tav::agr_status::AGREEMENT_REGISTERED);
    query.Execute();
    EXPECT_FALSE(query.IsCommitted());
    // The second case reuses the number A-F and is again an insert, which holds because the first
    // case left no row behind.
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM agr) || ' ' || (SELECT count(*) FROM message) || ' ' || (SELECT "
                  "count(*) FROM event) || ' ' || (SELECT count(*) FROM signatureattribute);"),
              "0 0 0 0");
    EXPECT_TRUE(operator_.sent.empty()) << Notices();
    EXPECT_TRUE(net_.calls.empty()) << "nothing confirmed";
    // The trash row outlives the rollback, so it cannot belong to the failed transaction. The
    // newest id picks this case's row.
    EXPECT_EQ(Sql("SELECT msg_id || ' ' || incoming || ' ' || text FROM trash ORDER BY id DESC LIMIT 1;"),
              std::string(c.msg_id) + " 1 {1:F01 body}");
    EXPECT_TRUE(LogHas(std::string("Договор [A-F] не удалось сохранить в базе данных."_cp)));
    // Without this the first trigger would also fire in the second case, and the commit would
    // never be reached.
    Sql("DROP TRIGGER fault ON event;");
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "2");
}

TEST_F(NetEditQueryDbTest, TheCentresTextsAreLoggedAsData) {
  // The line break must come out as the visible characters \x0D\x0A, or a number could start a log
  // line of its own. Its %1 must stay as text and not be filled in as a placeholder.
  CNetAgreementQuery query = DeliverAgreement("A\r\n%1", tav::agr_status::AGREEMENT_REGISTERED);
  query.Execute();
  EXPECT_TRUE(LogHas(std::string("Получено обновление договора [A\\x0D\\x0A%1]."_cp)));
}

// The archive refuses to give the agreement up (its copy cannot be
// removed there): the delivery fails and comes again; it is never written
// as a new agreement beside the archived one.
TEST_F(NetEditQueryDbTest, AnAgreementTheArchiveCannotGiveUpIsNotDeliveredBesideIt) {
  {
    tav::CAgreement archived;
    // Chosen before the insert, so the row goes to agrhistory and agr stays empty.
    archived.UseArchiveDb();
    FillAgreement(*archived.GetRecord(), "H-1", tav::agr_status::AGREEMENT_REGISTERED);
    archived.StampTimes();
    archived.Insert();
  }
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  // Refuses just the removal from the archive; reading the archived agreement still works.
  Sql("CREATE TRIGGER fault BEFORE DELETE ON agrhistory FOR EACH ROW EXECUTE FUNCTION refuse();");
  CNetAgreementQuery query = DeliverAgreement("H-1", tav::agr_status::AGREEMENT_REGISTERED);
  query.Execute();
  EXPECT_FALSE(query.IsCommitted());
  EXPECT_FALSE(Confirmed());
  // 0:1 means the agreement still lies in the archive alone: no copy of it and no freshly inserted
  // row stayed in agr.
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM agr) || ':' || (SELECT count(*) FROM agrhistory);"), "0:1");
  Sql("DROP TRIGGER fault ON agrhistory;");
  // The same delivery, repeated once the archive lets go, ends at 1:0, so the earlier failure left
  // nothing that blocks a retry.
  CNetAgreementQuery again = DeliverAgreement("H-1", tav::agr_status::AGREEMENT_REGISTERED);
  again.Execute();
  EXPECT_TRUE(again.IsCommitted());
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM agr) || ':' || (SELECT count(*) FROM agrhistory);"), "1:0");
}

}  // namespace
