// The insert requests on the real server: each document kind, each of the
// seven handbooks and a user inserted by a request with its reply, its
// journal event, its notices to the other operators in order and its log
// lines; refusals (rights, status, a lock of another operator, a missing
// parent, a payload of the wrong size, a failure inside the transaction)
// each with its code and text and nothing written.
#include <gtest/gtest.h>

#include <functional>

#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/insert/insert_query.h"
#include "requests/locks/lock_query.h"
#include "requests/testing/operator_fixture.h"
#include "tests/support/valid_agreement.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;
using tav::test::Payload;
using tav::test::Put;

// Used in the case tables wherever a status refusal is expected. A refusal for missing rights
// carries E_ACCESSDENIED instead, so the code alone tells which check stopped a request.
constexpr ResultCode kInvalidArg = E_INVALIDARG;

// The helpers either build a payload for a request or store a row directly. The tests then compare
// the captured replies, notices and log lines with what Sql reads back. The operator behind sink_
// and source_ makes most requests, while other_ and third_ stand for the operators who should get
// the notices.
class InsertDbTest : public tav::test::OperatorDbTest {
 protected:
  // A valid new agreement of the own participant.
  static void Draft(tavdata::CAgreementStruct& r, int32_t status = tav::agr_status::DRAFT) {
    tav::test::FillValidAgreement(r, status);
  }
  // A registered agreement stored directly, with its amendment fields.
  void StoreRegistered(const char* number, int32_t a_status, uint8_t a_flag, int32_t a_count) {
    // Writes the row through the business object and not through a request, so no number is drawn,
    // no event is journalled and nobody is notified. Tests can therefore place a row under a
    // number the counter has not reached yet.
    tav::CAgreement a;
    Draft(*a.GetRecord(), tav::agr_status::AGREEMENT_REGISTERED);
    Put(a.GetRecord()->agrnum, number);
    a.GetRecord()->a_status = a_status;
    a.GetRecord()->a_flag = a_flag;
    a.GetRecord()->a_count = a_count;
    a.StampTimes();
    a.Insert();
  }
  // Leaves the amendment's own number empty, because the insert forms it from the parent's number,
  // the parent's count and the initiator. With parent AB1__.5, count 0 and initiator 'c' the
  // result is AB1__.5-1c.
  Payload<tavdata::CAmendmentStruct> NewAmendment(const char* agrnum, int32_t status) {
    Payload<tavdata::CAmendmentStruct> m;
    Put(m->agrnum, agrnum);
    m->agrtype = 1;
    m->initiator = 'c';
    m->status = status;
    return m;
  }
  Payload<tavdata::CFreedocStruct> NewFreedoc(int32_t status, uint32_t attachment = 0) {
    // The record already contains the first attachment byte, so only attachment - 1 bytes are
    // added: 250000 gives the record plus 249999. Zero needs its own branch, since subtracting 1
    // from an unsigned 0 would wrap to a huge size.
    Payload<tavdata::CFreedocStruct> f(sizeof(tavdata::CFreedocStruct) + (attachment ? attachment - 1 : 0));
    f->status = status;
    Put(f->partinit, "AB1");
    Put(f->partconf, "CD2");
    Put(f->subject, "a letter");
    // The claimed size is a field separate from the bytes really sent. A test can change one
    // without the other, and the freedoc test does so.
    f->attachment_size = attachment;
    return f;
  }
  std::string Count(const std::string& table, const std::string& where = "true") {
    // The table name is quoted because user is a reserved word in PostgreSQL; without the quotes
    // it would not name the table. The where text is pasted in as SQL, and the result comes back
    // as text, so callers compare it with "1" and not with 1.
    return Sql("SELECT count(*) FROM \"" + table + "\" WHERE " + where + ";");
  }
};

TEST_F(InsertDbTest, AnAgreementIsNumberedStoredJournalledAndAnnounced) {
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  // Drops the lines logged during the setup, so that NewLogTexts below can be compared with the
  // exact lines of this one request.
  SkipLog();
  const CapturedPackage reply = Run<CInsertAgrQuery>(source_, 71, p.get());
  // The type of a successful agreement insert. A failed one answers with another type, 0x06000006,
  // unlike amendments and freedocs, which use one type for both outcomes.
  EXPECT_EQ(reply.header.type, 0x06010003u);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(reply.header.cookie, 71u);
  EXPECT_EQ(reply.bytes, WithZero("AB1__.0"));
  // The same number, 34603041, is expected as the row's status here and as the event code in the
  // journal below, since the event takes its code from the document's status.
  EXPECT_EQ(Count("agr", "agrnum = 'AB1__.0' AND status = 34603041 AND create_time IS NOT NULL"), "1");
  EXPECT_EQ(Sql("SELECT object || ' ' || event || ' ' || \"user\" || ' ' || coalesce(description, '') FROM event "
                "WHERE agrnum = 'AB1__.0';"),
            "0 34603041 editor");
  // The counter holds the next number to give out, not the last one given: after number 0 was
  // drawn it reads 1, and the second insert below gets AB1__.1.
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), "1");
  EXPECT_EQ(sink_.sent.size(), 1u) << "the requester gets the reply only";
  for (auto* s : {&other_, &third_}) {
    ASSERT_EQ(s->sent.size(), 1u);
    EXPECT_EQ(s->sent[0].header.type, trs::eAddAgreementNotify);
    // The notice starts with the document number and its closing zero, 7 + 1 = 8 bytes. Only this
    // start is compared; the rest of the record follows it.
    EXPECT_EQ(s->sent[0].bytes.substr(0, 8), WithZero("AB1__.0"));
  }
  const std::vector<std::string> expected = {Cp("Получен запрос на создание договора от пользователя editor."_cp),
                                             Cp("Создан новый договор [AB1__.0][DRAFT]."_cp)};
  EXPECT_EQ(NewLogTexts(), expected);
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = 16842758;"), "1") << "the revision of the request";

  // The next one takes the next number.
  Payload<tavdata::CAgreementStruct> q;
  // DRAFT is not the only status a new agreement may have: OFFER_PRESIGN passes the status check
  // as well.
  Draft(*q, tav::agr_status::OFFER_PRESIGN);
  EXPECT_EQ(Run<CInsertAgrQuery>(source_, 72, q.get()).bytes, WithZero("AB1__.1"));
}

TEST_F(InsertDbTest, RefusedAgreementsAnswerTheirCodeAndTextAndWriteNothing) {
  struct Case {
    const char* name;
    int32_t status;
    const char* user;
    ResultCode rc;
    std::string text;
    // Stays "0" in every case here, because the rights and the status are checked before a number
    // is drawn. A refusal at those steps skips no number, unlike a failure inside the transaction.
    const char* counter;  // max_agr_num afterwards
  };
  const Case cases[] = {
      {"offer draft", tav::agr_status::OFFER_DRAFT, "editor", kInvalidArg,
       Cp("Неверное значение статуса нового договора."_cp), "0"},
      {"conf sent", tav::agr_status::CONF_SENT, "editor", kInvalidArg,
       Cp("Неверное значение статуса нового договора."_cp), "0"},
      {"no edit right", tav::agr_status::DRAFT, "viewer", E_ACCESSDENIED,
       Cp("Не достаточно прав для редактирования договоров."_cp), "0"},
  };
  // Gives the counter a known start, so the comparison after each case shows whether that case
  // drew a number.
  Sql("UPDATE system SET value = '0' WHERE name = 'max_agr_num';");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rights are those of the sink's current user, so changing the name is enough to turn the
    // same connection into one without the edit right.
    sink_.SetUserName(c.user);
    Payload<tavdata::CAgreementStruct> p;
    Draft(*p, c.status);
    SkipLog();
    const CapturedPackage reply = Run<CInsertAgrQuery>(source_, 5, p.get());
    EXPECT_EQ(reply.header.type, 0x06000006u) << "an agreement insert fails with eUpdateReply";
    EXPECT_EQ(reply.header.rc, c.rc);
    EXPECT_EQ(reply.bytes, WithZero(c.text));
    const std::vector<std::string> log = NewLogTexts();
    ASSERT_FALSE(log.empty());
    // Only the last line is compared, because a status refusal also writes its own error line
    // between the receipt and this result line.
    EXPECT_EQ(log.back(),
              Cp("Создать новый договор не удалось. RC: "_cp) + std::to_string(c.rc) + Cp(", Ошибка: "_cp) + c.text);
    EXPECT_EQ(Count("agr"), "0");
    EXPECT_EQ(Count("event"), "0");
    EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), c.counter);
  }
  EXPECT_TRUE(other_.sent.empty());
}

// The trigger fires when the row is written, after the number has been drawn, so this failure
// reaches a later step than the refusals for rights or status.
TEST_F(InsertDbTest, AFailureInsideTheTransactionLeavesNeitherRowNorEventButSkipsTheNumber) {
  // The database refuses every new agreement row (a number already taken
  // no longer does: the drawing passes over it).
  Sql("CREATE FUNCTION refuse_agr() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
      "CREATE TRIGGER refuse_agr BEFORE INSERT ON agr FOR EACH ROW EXECUTE FUNCTION refuse_agr();");
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  const CapturedPackage refused = Run<CInsertAgrQuery>(source_, 8, p.get());
  EXPECT_EQ(refused.header.type, 0x06000006u);
  EXPECT_TRUE(Failed(refused.header.rc)) << "the row is refused by the database";
  // An empty text still travels with its closing zero, so the reply has one byte. A successful
  // handbook or user insert differs: its reply has no bytes at all.
  EXPECT_EQ(refused.bytes, std::string(1, '\0')) << "a bare code: an empty text";
  EXPECT_EQ(Count("agr"), "0");
  EXPECT_EQ(Count("event"), "0");
  EXPECT_TRUE(other_.sent.empty());
  // Without this the second insert would be refused as well, and the skipped number could not be
  // seen.
  Sql("DROP TRIGGER refuse_agr ON agr;");

  Payload<tavdata::CAgreementStruct> q;
  Draft(*q);
  // The first request moved the counter from 0 to 1 outside the transaction, and the rollback did
  // not move it back. The second request therefore draws 1.
  EXPECT_EQ(Run<CInsertAgrQuery>(source_, 9, q.get()).bytes, WithZero("AB1__.1")) << "number 0 stays taken";
}

// A full disk (or any want of space or resources) refuses the new row: the
// operator is answered with the database's own words; a refusal of the
// data itself keeps its bare code (above).
TEST_F(InsertDbTest, AnInsertTheDatabaseRefusesForWantOfSpaceIsAnsweredWithItsText) {
  // The error code decides the answer. 53100 is PostgreSQL's disk_full, in the class for
  // insufficient resources, and its message is passed on. A plain RAISE EXCEPTION, as in the
  // previous test, has the general code P0001 and is answered with an empty text.
  Sql("CREATE FUNCTION disk_full() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION "
      "'could not extend file base/1/2: No space left on device' USING ERRCODE = '53100'; END$$;"
      "CREATE TRIGGER disk_full BEFORE INSERT ON agr FOR EACH ROW EXECUTE FUNCTION disk_full();");
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  const CapturedPackage refused = Run<CInsertAgrQuery>(source_, 8, p.get());
  EXPECT_TRUE(Failed(refused.header.rc));
  // The zero is appended as a separate character, because a std::string built from a literal ends
  // at the first zero and would lose it.
  EXPECT_EQ(refused.bytes, std::string("ERROR: could not extend file base/1/2: No space left on device") + '\0');
  EXPECT_EQ(Count("agr"), "0");
  EXPECT_TRUE(other_.sent.empty());
}

// The numbers a received document took, in the main or the archive
// database, are passed over: the insert gets the next free one.
TEST_F(InsertDbTest, TheNumberDrawnPassesOverNumbersHeldInEitherDatabase) {
  // Stored directly, so the counter still stands at 0. The drawing then meets 0 in the main
  // database and 1 in the archive, and settles on 2.
  StoreRegistered("AB1__.0", 0, 0, 0);
  tav::CAgreement archived;
  // Has to come before Insert, which writes to the database selected at that moment; otherwise the
  // row would land in the main database and the archive would not be tested.
  archived.UseArchiveDb();
  Draft(*archived.GetRecord(), tav::agr_status::AGREEMENT_REGISTERED);
  Put(archived.GetRecord()->agrnum, "AB1__.1");
  archived.StampTimes();
  archived.Insert();
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  const CapturedPackage added = Run<CInsertAgrQuery>(source_, 8, p.get());
  EXPECT_EQ(added.header.rc, S_OK);
  EXPECT_EQ(added.bytes, WithZero("AB1__.2"));
  EXPECT_EQ(Count("agr", "agrnum = 'AB1__.2'"), "1");
  EXPECT_EQ(Count("agr", "agrnum = 'AB1__.1'"), "0") << "the number 1 is held in the archive only";
}

// A notice that fails once the row is committed: the row is stored, so
// the operator is told of the success and the failure goes to the log.
class CFailingNoticeInsert : public CInsertAgrQuery {
 public:
  using CInsertAgrQuery::CInsertAgrQuery;
  // Replaces just the last step, so everything up to and including the commit runs as in a real
  // agreement insert. The text "pool gone" has to turn up in the log and must not reach the
  // operator's reply.
  void NotifyOthers() override { throw CTavException(E_FAIL, std::string("pool gone")); }
};

TEST_F(InsertDbTest, AFailureAfterTheCommitStillAnswersSuccessForTheStoredRow) {
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  SkipLog();
  const CapturedPackage reply = Run<CFailingNoticeInsert>(source_, 12, p.get());
  EXPECT_EQ(reply.header.type, 0x06010003u);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(reply.bytes, WithZero("AB1__.0"));
  EXPECT_EQ(Count("agr"), "1");
  EXPECT_EQ(Count("event"), "1");
  const std::vector<std::string> expected = {
      Cp("Получен запрос на создание договора от пользователя editor."_cp),
      Cp("Создан новый договор [AB1__.0][DRAFT]."_cp),
      Cp("Запрос class CFailingNoticeInsert выполнен, но разослать уведомления не удалось: "
         "pool gone"_cp)};
  // The order matters too: the success line is written before the notices are tried, so the
  // failure of a notice follows it and does not replace it.
  EXPECT_EQ(NewLogTexts(), expected);
}

// Covers an agreement made from a trade. Its number comes from the trade and not from the counter:
// ZULT.77 first, then ZULT.77Z, and when both are taken the request is refused.
TEST_F(InsertDbTest, AnAgreementWhoseNumberCannotBeFormedIsRefusedBeforeTheTransaction) {
  // Every suffix of the trade's agreement numbers is taken.
  Sql("INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume) VALUES (77, 'B', 'NEW', 'GAZP', 1, "
      "1, 1);");
  for (const char* n : {"ZULT.77", "ZULT.77Z"}) {
    StoreRegistered(n, 0, 0, 0);
    // StoreRegistered has no parameter for the trade, so the link is added afterwards. It makes
    // both rows agreements of trade 77.
    Sql(std::string("UPDATE agr SET tradenum = 77 WHERE agrnum = '") + n + "';");
  }
  Payload<tavdata::CAgreementStruct> p;
  Draft(*p);
  // A trade number in the payload is what switches the numbering from the counter to the trade's
  // own numbers.
  p->tradenum = 77;
  SkipLog();
  const CapturedPackage reply = Run<CInsertAgrQuery>(source_, 3, p.get());
  EXPECT_EQ(reply.header.rc, E_FAIL);
  EXPECT_EQ(reply.bytes, WithZero("Неверное значение кода компании в ЗУЛ."_cp));
  const std::vector<std::string> log = NewLogTexts();
  ASSERT_GE(log.size(), 2u);
  // The refusal is logged on its own directly after the receipt at index 0, and the usual result
  // line comes later. The size check above keeps this index valid.
  EXPECT_EQ(log[1], Cp("Неверное значение кода компании в ЗУЛ."_cp));
  EXPECT_EQ(Count("agr"), "2");
}

TEST_F(InsertDbTest, PayloadsOfTheWrongSizeAreRefusedBeforeTheRequestExists) {
  SkipLog();
  // One byte below and one above 13816. The size must match exactly, so a longer payload is
  // refused just like a shorter one.
  for (const uint32_t size : {13815u, 13817u}) {
    Payload<tavdata::CAgreementStruct> p(size);
    EXPECT_THROW(CInsertAgrQuery(&source_, 1, p.get()), eutil::CArgumentNullException) << size;
  }
  EXPECT_THROW(CInsertAgrQuery(&source_, 1, nullptr), eutil::CArgumentNullException);
  try {
    // Caught by hand because the message is checked as well, which EXPECT_THROW cannot do. The
    // line after it is reached only if the constructor accepts the payload.
    CInsertBankQuery(&source_, 1, Payload<tavdata::CBankStruct>(387).get());
    ADD_FAILURE() << "a short bank was taken";
  } catch (const eutil::CArgumentNullException& e) {
    EXPECT_NE(std::string(e.what()).find("Not initialized IData"), std::string::npos);
  }
  // 1184 is one byte below the shortest freedoc record, and 0 is an empty payload. No longer size
  // is tried here, since a freedoc may carry its attachment behind the record.
  for (const uint32_t size : {1184u, 0u}) {
    Payload<tavdata::CFreedocStruct> p(size);
    EXPECT_THROW(CInsertFreedocQuery(&source_, 1, p.get()), eutil::CArgumentNullException) << size;
  }
  EXPECT_THROW(CInsertUserQuery(&source_, 1, Payload<tavdata::CUserStruct>(1116).get()), eutil::CArgumentNullException);
  EXPECT_TRUE(NewLogTexts().empty()) << "no line of the request";
  // The exception leaves the constructor, so there is no object whose Execute could answer.
  // Whoever creates the request has to handle the exception.
  EXPECT_TRUE(sink_.sent.empty());

  // The short freedoc record alone is a whole request.
  Payload<tavdata::CFreedocShortStruct> shortdoc;
  shortdoc->status = tav::doc_status::DRAFT;
  Put(shortdoc->partinit, "AB1");
  Put(shortdoc->partconf, "CD2");
  const CapturedPackage reply = Run<CInsertFreedocQuery>(source_, 4, shortdoc.get());
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Count("freedoc"), "1");
}

TEST_F(InsertDbTest, AnAmendmentUpdatesItsParentReleasesItsLockAndTellsEveryoneInOrder) {
  StoreRegistered("AB1__.5", 0, 0, 0);
  // The requester locks the parent first, as an operator editing it would. The insert must accept
  // the requester's own lock and release it at the end.
  CLockAgrQuery(&source_, 1, Payload<tavdata::CObjnumStruct>::Text("AB1__.5").get()).Execute();
  // Removes what the lock request sent, so that the indexes below count only the messages of the
  // insert.
  sink_.sent.clear();
  Payload<tavdata::CAmendmentStruct> m = NewAmendment("AB1__.5", tav::amd_status::OFFER_PRESIGN);
  SkipLog();
  (void)Run<CInsertAmdQuery>(source_, 81, m.get());
  // An ASSERT and not an EXPECT, because the next lines index the vector and would read past its
  // end if a message were absent.
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_EQ(sink_.sent[0].header.type, 0x061D0002u);
  EXPECT_EQ(sink_.sent[0].header.rc, S_OK);
  EXPECT_EQ(sink_.sent[0].bytes, WithZero("AB1__.5-1c"));
  EXPECT_EQ(sink_.sent[1].header.type, trs::eUpdateAgreementNotify) << "the requester too, after its reply";
  for (auto* s : {&other_, &third_}) {
    ASSERT_EQ(s->sent.size(), 2u);
    // The new amendment is announced before the changed parent, and the order is checked by index.
    // The requester gets only the second notice, as its reply already named the amendment.
    EXPECT_EQ(s->sent[0].header.type, trs::eAddAmendmentNotify);
    EXPECT_EQ(s->sent[0].bytes.substr(0, 11), WithZero("AB1__.5-1c"));
    EXPECT_EQ(s->sent[1].header.type, trs::eUpdateAgreementNotify);
    EXPECT_EQ(s->sent[1].bytes.substr(0, 8), WithZero("AB1__.5"));
  }
  // The parent had flag 0 and count 0. The first amendment makes them 1 and 1, and the parent also
  // takes over the amendment's number and its status, 285736994.
  EXPECT_EQ(Sql("SELECT a_flag || ' ' || a_id || ' ' || a_status || ' ' || a_count FROM agr WHERE agrnum = "
                "'AB1__.5';"),
            "1 AB1__.5-1c 285736994 1");
  EXPECT_EQ(Count("amendment", "amdnum = 'AB1__.5-1c' AND create_time IS NOT NULL"), "1");
  // The event is filed under the parent's number with object kind 0, so looking in the journal for
  // AB1__.5-1c would not find it.
  EXPECT_EQ(Sql("SELECT object || ' ' || event || ' ' || \"user\" FROM event WHERE agrnum = 'AB1__.5';"),
            "0 285736994 editor");
  tav::CAgreement parent;
  parent.SetAgrNum("AB1__.5");
  // The lock is looked up by agreement number, so a fresh object with nothing but the number set
  // is enough to ask for the holder.
  EXPECT_EQ(CLockManager::Instance().GetAgreementLockHolder(&parent), nullptr) << "the parent is unlocked";
  const std::vector<std::string> expected = {
      Cp("Получен запрос на создание допсоглашения к договору [AB1__.5]  от пользователя editor."_cp),
      Cp("Создано новое допсоглашение [AB1__.5-1c]."_cp)};
  EXPECT_EQ(NewLogTexts(), expected);
}

TEST_F(InsertDbTest, AnAmendmentAfterARejectedOneMarksTheParentsFlagTwo) {
  // The earlier amendment was rejected and so is no longer in progress, which lets a new one
  // start. The count goes from 1 to 2, giving the suffix -2c, and the flag goes from 1 to 2.
  StoreRegistered("AB1__.6", tav::amd_status::OFFER_REJECTED, 1, 1);
  Payload<tavdata::CAmendmentStruct> m = NewAmendment("AB1__.6", tav::amd_status::OFFER_PRESIGN);
  (void)Run<CInsertAmdQuery>(source_, 2, m.get());
  ASSERT_FALSE(sink_.sent.empty());
  EXPECT_EQ(sink_.sent[0].bytes, WithZero("AB1__.6-2c"));
  EXPECT_EQ(Sql("SELECT a_flag || ' ' || a_count FROM agr WHERE agrnum = 'AB1__.6';"), "2 2");
}

TEST_F(InsertDbTest, RefusedAmendmentsChangeNothing) {
  StoreRegistered("AB1__.7", 0, 0, 0);
  // Its amendment has been sent and is not finished, so it blocks a second one. AB1__.7 has no
  // amendment and is blocked by the lock alone.
  StoreRegistered("AB1__.8", tav::amd_status::OFFER_SENT, 1, 1);
  tav::CAgreement locked;
  locked.SetAgrNum("AB1__.7");
  locked.Lock(&other_);
  struct Case {
    const char* agrnum;
    int32_t status;
    ResultCode rc;
    std::string text;
  };
  // The last case names the locked AB1__.7 again but with a wrong status, and the status text is
  // expected. This pins the order: the status is checked before the lock.
  const Case cases[] = {
      {"AB1__.7", tav::amd_status::OFFER_PRESIGN, E_LOCK,
       Cp("Договор [AB1__.7] заблокирован пользователем 'other'."_cp)},
      {"AB1__.8", tav::amd_status::OFFER_PRESIGN, E_FAIL,
       Cp("     Другое допсоглашение находится в процессе заключения.\nОдновременное заключение нескольких "
          "допсоглашений не допустимо."_cp)},
      {"AB1__.9", tav::amd_status::OFFER_PRESIGN, E_FAIL, Cp("Отсутствует исходный договор."_cp)},
      {"AB1__.7", tav::amd_status::OFFER_SENT, kInvalidArg, Cp("Неверное значение статуса нового допсоглашения."_cp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Payload<tavdata::CAmendmentStruct> m = NewAmendment(c.agrnum, c.status);
    SkipLog();
    const CapturedPackage reply = Run<CInsertAmdQuery>(source_, 6, m.get());
    // Success and failure share this type for amendments, so the result code is what tells whether
    // the bytes hold a number or an error text.
    EXPECT_EQ(reply.header.type, 0x061D0002u);
    EXPECT_EQ(reply.header.rc, c.rc);
    EXPECT_EQ(reply.bytes, WithZero(c.text));
    EXPECT_EQ(NewLogTexts().back(), Cp("Создать новое допсоглашение не удалось."_cp));
  }
  EXPECT_EQ(Count("amendment"), "0");
  EXPECT_EQ(Count("event"), "0");
  // The counts are joined in the order of the numbers: 0 for AB1__.7 and 1 for AB1__.8, the values
  // they were stored with.
  EXPECT_EQ(Sql("SELECT string_agg(a_count::text, ' ' ORDER BY agrnum) FROM agr;"), "0 1");
  // Releasing the parent's lock belongs to the steps after the commit. A refused insert never gets
  // there, so it cannot take away the lock of another operator.
  EXPECT_EQ(CLockManager::Instance().GetAgreementLockHolder(&locked), &other_) << "the other's lock stays";
  EXPECT_TRUE(other_.sent.empty());
}

TEST_F(InsertDbTest, AFreedocIsNumberedJournalledAndAnnouncedAndItsAttachmentIsCapped) {
  // 250000 bytes is the largest attachment accepted; the cases below show that 250001 is refused.
  Payload<tavdata::CFreedocStruct> f = NewFreedoc(tav::doc_status::DRAFT, 250000);
  SkipLog();
  const CapturedPackage reply = Run<CInsertFreedocQuery>(source_, 91, f.get());
  EXPECT_EQ(reply.header.type, 0x061E0003u);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(reply.bytes, WithZero("AB1__^1"));
  // Counts what the database really holds, so an attachment cut off on the way would be noticed
  // even though the insert succeeded.
  EXPECT_EQ(Sql("SELECT length(attachment) FROM freedoc WHERE docnum = 'AB1__^1';"), "250000");
  EXPECT_EQ(Sql("SELECT object || ' ' || event || ' ' || \"user\" FROM event WHERE agrnum = 'AB1__^1';"),
            "2 823132193 editor");
  ASSERT_EQ(other_.sent.size(), 1u);
  EXPECT_EQ(other_.sent[0].header.type, trs::eAddFreedocNotify);
  const std::vector<std::string> log = NewLogTexts();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], Cp("Получен запрос на создание договора свободного формата от пользователя editor."_cp));
  EXPECT_EQ(log[1], Cp("Создан новый договор свободного формата [AB1__^1][DRAFT]."_cp));

  // Too large, as the record claims or as received; not a draft; no right.
  struct Case {
    Payload<tavdata::CFreedocStruct> doc;
    const char* user;
    ResultCode rc;
    std::string text;
  };
  Case cases[] = {
      {NewFreedoc(tav::doc_status::DRAFT, 250001), "editor", E_FAIL,
       Cp("Слишком большой размер вложенного документа."_cp)},
      {NewFreedoc(tav::doc_status::DRAFT, 250001), "editor", E_FAIL,
       Cp("Слишком большой размер вложенного документа."_cp)},
      {NewFreedoc(tav::doc_status::OFFER_SENT), "editor", kInvalidArg,
       Cp("Неверное значение статуса нового поручения."_cp)},
      {NewFreedoc(tav::doc_status::DRAFT), "viewer", E_ACCESSDENIED,
       Cp("Недостаточно прав для редактирования договоров свободного формата."_cp)},
  };
  // The record now claims 10 bytes while 250001 were sent. It is still refused, so the limit
  // applies to the received bytes as well and a small claim does not get round it.
  cases[1].doc->attachment_size = 10;
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    sink_.SetUserName(c.user);
    const CapturedPackage refused = Run<CInsertFreedocQuery>(source_, 92, c.doc.get());
    EXPECT_EQ(refused.header.type, 0x061E0003u);
    EXPECT_EQ(refused.header.rc, c.rc);
    EXPECT_EQ(refused.bytes, WithZero(c.text));
  }
  // The one row, event and notice come from the successful insert at the start of the test; the
  // four refusals add nothing.
  EXPECT_EQ(Count("freedoc"), "1");
  EXPECT_EQ(Count("event"), "1");
  EXPECT_EQ(other_.sent.size(), 1u);
}

// Each handbook: inserted under the handbook edit right, its flag set and
// nobody told yet; refused without the right or while another operator
// holds the handbook's lock.
TEST_F(InsertDbTest, EachHandbookRowIsInsertedAndMarksItsHandbook) {
  // The rows the accounts and schemas refer to.
  Sql("INSERT INTO client (id, code, name, modify_time, active) VALUES (5, 'C5', 'client five', now(), 1);");
  Sql("INSERT INTO bank (code, name, modify_time, active, system) VALUES ('B1', 'bank one', now(), 1, 1);");
  Sql("INSERT INTO depo (code, name, modify_time, active, system) VALUES ('D', 'depo one', now(), 1, 1);");
  // The database assigns these ids, so they are read back and not assumed. The accounts below
  // refer to them.
  const std::string bank_id = Sql("SELECT id FROM bank;");
  const std::string depo_id = Sql("SELECT id FROM depo;");

  Payload<tavdata::CBankStruct> bank;
  Put(bank->code, "B2");
  Put(bank->name, "bank two");
  // Set to 1 on purpose: the stored row must have 0, which shows that the insert overwrites the
  // field and does not keep what the client sent. The depository below does the same.
  bank->system = 1;
  Payload<tavdata::CDepoStruct> depo;
  Put(depo->code, "E");
  Put(depo->name, "depo two");
  depo->system = 1;
  Payload<tavdata::CClientStruct> client;
  client->id = 6;
  Put(client->code, "C6");
  Put(client->name, "client six");
  Payload<tavdata::CClientAgrStruct> clientagr;
  clientagr->id = 7;
  clientagr->client_id = 5;
  Put(clientagr->client_agr, "agreement of five");
  Payload<tavdata::CBankAccountStruct> bankacc;
  bankacc->id = 812;
  bankacc->client_id = 5;
  bankacc->bank = std::stoi(bank_id);
  // The stored name must be the account's id as text, '812', whatever the payload says here.
  Put(bankacc->name, "to be replaced");
  Put(bankacc->bank_acc, "40702810");
  Payload<tavdata::CDepoAccountStruct> depoacc;
  depoacc->id = 913;
  depoacc->client_id = 5;
  depoacc->depo = std::stoi(depo_id);
  Put(depoacc->depo_acc, "HS0001");
  Payload<tavdata::CSchemaStruct> schema;
  Put(schema->name, "scheme");
  schema->client_id = 5;
  // The schema refers to accounts that exist only once their own cases have run, so the schema
  // case has to stay after both account cases.
  schema->bank_id = 812;  // the accounts inserted before it
  schema->depo_id = 913;

  struct Case {
    const char* name;
    // The request is wrapped in a function because the loop runs each one twice, first without the
    // right and then with it. The lambdas hold the payloads by reference, so those must outlive
    // the table.
    std::function<CapturedPackage()> run;
    Handbook handbook;
    std::string check;  // a query answering "1" for the stored row
    std::string received;
    std::string satisfied;
  };
  const Case cases[] = {
      {"bank", [&] { return Run<CInsertBankQuery>(source_, 11, bank.get()); }, Handbook::kBanks,
       "SELECT count(*) FROM bank WHERE code = 'B2' AND system = 0 AND modify_time IS NOT NULL AND id <> " + bank_id,
       Cp("Получен запрос на добавление банка от пользователя editor."_cp), Cp("Добавлен новый банк."_cp)},
      {"depo", [&] { return Run<CInsertDepoQuery>(source_, 12, depo.get()); }, Handbook::kDepos,
       "SELECT count(*) FROM depo WHERE code = 'E' AND system = 0 AND modify_time IS NOT NULL",
       Cp("Получен запрос на добавление депозитария от пользователя editor."_cp), Cp("Добавлен новый депозитарий."_cp)},
      {"client", [&] { return Run<CInsertClientQuery>(source_, 13, client.get()); }, Handbook::kClients,
       "SELECT count(*) FROM client WHERE id = 6 AND modify_time IS NOT NULL",
       Cp("Получен запрос на добавление клиента от пользователя editor."_cp), Cp("Добавлен новый клиент."_cp)},
      {"client agreement", [&] { return Run<CInsertClientAgrQuery>(source_, 14, clientagr.get()); },
       Handbook::kClientAgrs, "SELECT count(*) FROM clientagr WHERE id = 7 AND client_id = 5",
       Cp("Получен запрос на добавление клиентского договора от пользователя editor."_cp),
       Cp("Добавлен новый клиентский договор."_cp)},
      {"bank account", [&] { return Run<CInsertBankAccQuery>(source_, 15, bankacc.get()); }, Handbook::kBankAccounts,
       "SELECT count(*) FROM bankacc WHERE id = 812 AND name = '812'",
       Cp("Получен запрос на добавление банковского счета от пользователя editor."_cp),
       Cp("Добавлен новый банковский счет."_cp)},
      {"depository account", [&] { return Run<CInsertDepoAccQuery>(source_, 16, depoacc.get()); },
       Handbook::kDepoAccounts, "SELECT count(*) FROM depoacc WHERE id = 913 AND name = '913'",
       Cp("Получен запрос на добавление депозитарного счета от пользователя editor."_cp),
       Cp("Добавлен новый депозитарный счет."_cp)},
      {"schema", [&] { return Run<CInsertSchemaQuery>(source_, 17, schema.get()); }, Handbook::kSchemas,
       "SELECT count(*) FROM schema WHERE name = 'scheme' AND id > 0 AND modify_time IS NOT NULL",
       Cp("Получен запрос на создание расчетной схемы от пользователя editor."_cp),
       Cp("Добавлена новая расчетная схема."_cp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are shared by all requests and keep their value, so they are cleared for each
    // case; otherwise a flag could be left over from the case before.
    HandbookModifiedFlags::ClearAll();
    // Without the right: refused, nothing stored, the flag stays clear.
    sink_.SetUserName("viewer");
    CapturedPackage refused = c.run();
    EXPECT_EQ(refused.header.type, 0x06000006u);
    EXPECT_EQ(refused.header.rc, E_ACCESSDENIED);
    EXPECT_EQ(refused.bytes, WithZero("Не достаточно прав для редактирования справочников."_cp));
    EXPECT_FALSE(HandbookModifiedFlags::IsSet(c.handbook));
    // The same query must answer 0 before the permitted insert and 1 after it, so the row can come
    // only from the second run.
    EXPECT_EQ(Sql(c.check + ";"), "0");

    sink_.SetUserName("editor");
    SkipLog();
    const CapturedPackage reply = c.run();
    EXPECT_EQ(reply.header.type, 0x06000006u);
    EXPECT_EQ(reply.header.rc, S_OK);
    // Success carries no text, not even a closing zero, while a refusal carries at least that one
    // byte.
    EXPECT_TRUE(reply.bytes.empty());
    EXPECT_EQ(Sql(c.check + ";"), "1");
    EXPECT_TRUE(HandbookModifiedFlags::IsSet(c.handbook));
    const std::vector<std::string> expected = {c.received, c.satisfied};
    EXPECT_EQ(NewLogTexts(), expected);
  }
  EXPECT_TRUE(other_.sent.empty()) << "handbook changes are announced at unlock";
}

TEST_F(InsertDbTest, AHandbookLockedByAnotherOperatorRefusesItsInserts) {
  // The lock covers the whole handbook of banks and not one row, so it also stops the insert of a
  // bank that does not exist yet.
  CLockBanksQuery(&other_source_, 1).Execute();
  Payload<tavdata::CBankStruct> bank;
  Put(bank->code, "B9");
  SkipLog();
  const CapturedPackage reply = Run<CInsertBankQuery>(source_, 21, bank.get());
  EXPECT_EQ(reply.header.rc, E_LOCK);
  EXPECT_EQ(reply.bytes, WithZero("Справочник Банков заблокирован пользователем 'other'."_cp));
  EXPECT_EQ(NewLogTexts().back(), Cp("Добавить новый банк не удалось."_cp));
  EXPECT_EQ(Count("bank"), "0");
  EXPECT_FALSE(HandbookModifiedFlags::IsSet(Handbook::kBanks));

  // The holder itself inserts.
  bank->code[1] = '8';
  // The lock check compares the holder with the sink of the request. The same insert therefore
  // passes when it comes through the connection that holds the lock.
  EXPECT_EQ(Run<CInsertBankQuery>(other_source_, 22, bank.get()).header.rc, S_OK);
  EXPECT_EQ(Count("bank"), "1");
}

TEST_F(InsertDbTest, AUserIsStoredWithTheStoredFormOfItsPasswordOnly) {
  sink_.SetUserName("admin");
  Payload<tavdata::CUserStruct> user;
  user->id = 40;
  Put(user->name, "newbie");
  Put(user->password, "s3cret-Word");
  // A history sent by the client must not be stored; the check on passwords below expects it to be
  // empty.
  Put(user->passwords, "s3cret-Word");
  Put(user->fio, "New Operator");
  user->perms = static_cast<int32_t>(TAVConnectionSink::kViewRight);
  SkipLog();
  const CapturedPackage reply = Run<CInsertUserQuery>(source_, 31, user.get());
  EXPECT_EQ(reply.header.type, 0x06000006u);
  EXPECT_EQ(reply.header.rc, S_OK);
  const std::string stored = Sql("SELECT password FROM \"user\" WHERE name = 'newbie';");
  EXPECT_TRUE(tav::security::IsPasswordHash(stored)) << stored;
  // The stored form cannot be compared with the password as text, so it is checked with the
  // function made for that.
  EXPECT_TRUE(tav::security::VerifyPassword("s3cret-Word", stored));
  EXPECT_EQ(Count("user", "name = 'newbie' AND coalesce(passwords, '') = '' AND pwd_modify_time IS NOT NULL"), "1");
  const std::vector<std::string> expected = {
      Cp("Получен запрос на добавление пользователя от администратора admin."_cp),
      Cp("Добавлен пользователь newbie."_cp)};
  EXPECT_EQ(NewLogTexts(), expected);

  // An empty password stays empty.
  Payload<tavdata::CUserStruct> blank;
  blank->id = 41;
  Put(blank->name, "blank");
  Put(blank->fio, "Blank");
  EXPECT_EQ(Run<CInsertUserQuery>(source_, 32, blank.get()).header.rc, S_OK);
  // An empty password is stored as empty and not as the hash of an empty text. This holds while no
  // minimum length is set; the next test shows that a minimum refuses it.
  EXPECT_EQ(Count("user", "name = 'blank' AND coalesce(password, '') = ''"), "1");

  // Not an administrator: the bare code, an empty text.
  sink_.SetUserName("editor");
  Payload<tavdata::CUserStruct> refused;
  refused->id = 42;
  Put(refused->name, "intruder");
  Put(refused->fio, "X");
  SkipLog();
  const CapturedPackage denied = Run<CInsertUserQuery>(source_, 33, refused.get());
  EXPECT_EQ(denied.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(denied.bytes, std::string(1, '\0'));
  EXPECT_EQ(NewLogTexts().back(), Cp("Добавить пользователя intruder не удалось."_cp));
  EXPECT_EQ(Count("user", "name = 'intruder'"), "0");

  // The user list locked by another administrator.
  users_.Add("root", TAVConnectionSink::kAdminRight);
  other_.SetUserName("root");
  CLockUsersQuery(&other_source_, 1).Execute();
  sink_.SetUserName("admin");
  // The payload of the refused request is used again. That request ended at the rights check,
  // before PrepareRecord could change the record.
  const CapturedPackage locked = Run<CInsertUserQuery>(source_, 34, refused.get());
  EXPECT_EQ(locked.header.rc, E_LOCK);
  EXPECT_EQ(Count("user", "name = 'intruder'"), "0");
  // Looks through every captured line of the test, the refusals included, for a piece of the
  // password. Neither a success nor a failure may write it to the log.
  for (const std::string& line : log_capture_.Texts()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(InsertDbTest, ANewUsersPasswordShorterThanThePolicysMinimumIsRefused) {
  sink_.SetUserName("admin");
  // The settings are one shared object, so the minimum stays in force until it is put back to 0 at
  // the end. Left at 6, it would make later inserts with an empty password fail.
  CSettings::Instance()->MinPasswordLength = 6;
  struct Case {
    const char* name;
    const char* password;
    ResultCode rc;
  };
  int id = 60;
  // The lengths are 0, 5 and 6 against a minimum of 6, so the limit itself is accepted and
  // anything below it refused, including the empty password.
  for (const Case& c : {Case{"nopass", "", E_INVALIDARG}, Case{"short", "five5", E_INVALIDARG},
                        Case{"enough", "six666", S_OK}}) {
    SCOPED_TRACE(c.name);
    Payload<tavdata::CUserStruct> user;
    user->id = ++id;
    Put(user->name, c.name);
    Put(user->password, c.password);
    Put(user->fio, c.name);
    SkipLog();
    const CapturedPackage reply = Run<CInsertUserQuery>(source_, 35, user.get());
    EXPECT_EQ(reply.header.rc, c.rc);
    EXPECT_EQ(Count("user", std::string("name = '") + c.name + "'"), c.rc == S_OK ? "1" : "0");
    if (c.rc != S_OK) {
      // Unlike the refusal for missing rights, which is a bare code, this one tells the
      // administrator the required length.
      EXPECT_EQ(reply.bytes, Cp("Длина пароля должна быть не меньше 6."_cp) + '\0');
      EXPECT_EQ(NewLogTexts().back(), Cp("Добавить пользователя "_cp) + c.name + Cp(" не удалось."_cp));
    }
  }
  CSettings::Instance()->MinPasswordLength = 0;
  for (const std::string& line : log_capture_.Texts()) EXPECT_EQ(line.find("five5"), std::string::npos) << line;
}

}  // namespace
