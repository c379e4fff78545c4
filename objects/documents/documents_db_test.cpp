// The document objects on the real server: agreements, amendments and
// freedocs created with their numbers, loaded, updated, amended, deleted
// with their journal and stored messages, and moved to and from the
// archive as one unit, with a failure injected at each step of a move.
// Keys with quotes are stored and found as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/signatures/signature_attributes.h"
#include "objects/system/param.h"
#include "tests/support/valid_agreement.h"

namespace tav {
namespace {

using namespace tav::literals;

template <size_t N>
void PutDocumentText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

class DocumentsDbTest : public test::ObjectDbTest {
 protected:
  void SetUp() override {
    test::ObjectDbTest::SetUp();
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
  }
  void TearDown() override {
    // The server log's last lines tell what a failed statement met.
    if (HasFailure()) {
      const auto lines = log_.Lines();
      for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
        std::cerr << text::Cp1251ToUtf8(lines[i]) << "\n";
    }
    test::ObjectDbTest::TearDown();
  }

  // A valid draft of the own participant, numbered as a new agreement is.
  void Draft(CAgreement& a) {
    tavdata::CAgreementStruct* r = a.GetRecord();
    test::FillValidAgreement(*r, agr_status::DRAFT);
    PutDocumentText(r->anotes, "terms of the draft");
    a.StampTimes();
  }
  void Letter(CFreedoc& f, const char* number, int32_t status) {
    f.SetDocNum(number);
    f.SetStatus(status);
    PutDocumentText(f.GetRecord()->partinit, "AB1");
    PutDocumentText(f.GetRecord()->partconf, "CD2");
    f.StampModifyTime();
  }
  // An event of the document, the way a request writes it.
  void Journal(int32_t kind, const std::string& number, int32_t code, const std::string& text,
               const std::string& msg_id = "") {
    CTavEvent ev;
    ev.Create(kind, text);
    ev.SetAgrNum(number);
    ev.SetEvent(static_cast<uint32_t>(code));
    ev.SetUser("operator");
    if (!msg_id.empty()) ev.SetMsgId(msg_id);
    ev.Insert();
  }
  static std::string Quoted(std::string text) {
    for (size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2) text.insert(at, 1, '\'');
    return text;
  }
  void StoredMessage(const std::string& table, int id, const std::string& msg_id, const std::string& agrnum) {
    Sql("INSERT INTO " + table + " (id, msg_id, date, type, subtype, agrnum, incoming, text) VALUES (" +
        std::to_string(id) + ", '" + msg_id + "', '2026-12-01 10:00', 1, 2, '" + Quoted(agrnum) + "', 0, 'body of " +
        msg_id + "');");
  }
  // How many rows the key has in each table, as "a b c ..."; the history
  // tables are read on the archive database.
  std::string Count(const std::vector<std::string>& tables, const std::string& where) {
    std::string sql = "SELECT ''";
    for (const std::string& t : tables) sql += " || ' ' || (SELECT count(*) FROM " + t + " WHERE " + where + ")";
    const bool archive = !tables.empty() && tables[0].find("history") != std::string::npos;
    std::string out = archive ? ArchiveSql(sql + ";") : Sql(sql + ";");
    return out.substr(out.find_first_not_of(' '));
  }
};

// The agreement with its note and memo is read from the database once:
// the extended record carries the bytes of that one read.
TEST_F(DocumentsDbTest, AgreementWithItsNoteIsReadOnce) {
  CAgreement a;
  Draft(a);
  a.NewAgrNum();
  a.Insert();
  Journal(0, "AB1__.0", agr_status::DRAFT, "drafted");
  const size_t before = log_.Lines().size();
  CAgreement c;
  ASSERT_TRUE(c.LoadWithNote("AB1__.0"));
  const auto lines = log_.Lines();
  const std::string agreement_read = std::string("из таблицы Agreement успешно прочитана"_cp);
  int reads = 0;
  for (size_t i = before; i < lines.size(); ++i)
    if (lines[i].find(agreement_read) != std::string::npos) ++reads;
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(c.GetStatus(), agr_status::DRAFT);
  EXPECT_EQ(std::string(c.GetRecord()->anotes), "terms of the draft");
  EXPECT_EQ(std::string(c.GetRecord()->agrnum), "AB1__.0");
  const uint8_t* bytes = static_cast<const uint8_t*>(c.GetBuffer());
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 13901), "drafted");
}

TEST_F(DocumentsDbTest, AgreementIsCreatedLoadedUpdatedAndDeletedWithItsJournal) {
  CAgreement a;
  Draft(a);
  a.Validate(true);
  EXPECT_EQ(a.NewAgrNum(), "AB1__.0") << "the installation's counter starts at 0";
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), "1");
  a.StampTimes();
  a.Insert();
  EXPECT_EQ(Count({"agr", "address", "buyer", "seller", "option", "goods"}, "agrnum = 'AB1__.0'"), "1 1 1 1 1 1");

  CAgreement b;
  ASSERT_TRUE(b.Load("AB1__.0"));
  EXPECT_EQ(std::string(b.GetRecord()->anotes), "terms of the draft");
  EXPECT_TRUE(b.Exists());
  EXPECT_TRUE(b.IsTransitionAllowed(agr_status::CONF_PRESIGN));
  EXPECT_FALSE(b.IsTransitionAllowed(agr_status::CONF_OK));
  b.SetStatus(agr_status::CONF_PRESIGN);
  b.Validate(false);
  b.Update();
  Journal(0, "AB1__.0", agr_status::CONF_PRESIGN, "sent for signing", "MSG1");
  Journal(0, "AB1__.0", agr_status::DRAFT, "drafted");
  StoredMessage("message", 7, "MSG1", "AB1__.0");

  CAgreement c;
  ASSERT_TRUE(c.LoadWithNote("AB1__.0"));
  EXPECT_EQ(c.GetStatus(), agr_status::CONF_PRESIGN);
  EXPECT_EQ(c.GetStatusNote(), "sent for signing");
  EXPECT_EQ(c.GetSize(), 13902u + 16u);
  const uint8_t* bytes = static_cast<const uint8_t*>(c.GetBuffer());
  int32_t length = 0;
  std::memcpy(&length, bytes + 13897, 4);
  EXPECT_EQ(length, 16);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 13901), "sent for signing");
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 13816), "");

  // Deleted with its events and the message one of them names.
  c.Delete();
  EXPECT_EQ(Count({"agr", "goods", "event", "message"}, "agrnum = 'AB1__.0'"), "0 0 0 0");
  EXPECT_FALSE(b.Load("AB1__.0"));
  EXPECT_FALSE(b.Exists());
  const auto lines = log_.Lines();
  bool absent_line = false;
  for (const auto& l : lines)
    if (l.find("Попытка прочитать несуществующую запись ['AB1__.0'] из таблицы Agreement"_cp) != std::string::npos)
      absent_line = true;
  EXPECT_TRUE(absent_line) << "the accessor's own line for the missing agreement";
}

TEST_F(DocumentsDbTest, KeysWithQuotesAreStoredAndFoundAsData) {
  CAgreement a;
  Draft(a);
  a.SetAgrNum("O'Hara.1");
  a.Insert();
  EXPECT_EQ(Sql("SELECT agrnum FROM agr;"), "O'Hara.1");
  Journal(0, "O'Hara.1", agr_status::DRAFT, "quoted");
  CAgreement b;
  ASSERT_TRUE(b.Load("O'Hara.1"));
  EXPECT_FALSE(b.Load("O'Hara.1' OR '1'='1"));
  ASSERT_TRUE(b.LoadWithNote("O'Hara.1"));
  EXPECT_EQ(b.GetStatusNote(), "quoted");

  CAmendment m;
  PutDocumentText(m.GetRecord()->agrnum, "O'Hara.1");
  m.GetRecord()->initiator = 'c';
  m.GetRecord()->status = amd_status::OFFER_PRESIGN;
  m.StampModifyTime();
  EXPECT_EQ(m.NewAmdNum(), "O'Hara.1-1c");
  m.Insert();
  EXPECT_TRUE(m.Exists("O'Hara.1-1c"));
  EXPECT_FALSE(m.Exists("O'Hara.1-1c' OR '1'='1"));

  CFreedoc f;
  Letter(f, "D'1", doc_status::DRAFT);
  f.Insert();
  EXPECT_TRUE(f.Exists("D'1"));
  CFreedoc g;
  ASSERT_TRUE(g.Load("D'1"));
  EXPECT_TRUE(g.ReadShortRow());

  b.Delete();
  EXPECT_EQ(Count({"agr", "event"}, "agrnum = 'O''Hara.1'"), "0 0");
}

TEST_F(DocumentsDbTest, NumbersFromTheCountersAndFromTheTrade) {
  Sql("DELETE FROM system WHERE name IN ('max_agr_num', 'max_doc_num');");
  CAgreement a;
  EXPECT_EQ(a.NewAgrNum(), "AB1__.1") << "an absent counter starts at 1";
  EXPECT_EQ(a.NewAgrNum(), "AB1__.2");
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), "3");

  Sql("INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume, memo) VALUES "
      "(12345, 'B', 'ACT', 'GAZP', 1, 1, 1, 'memo of the trade');");
  CAgreement t;
  Draft(t);
  t.GetRecord()->tradenum = 12345;
  EXPECT_EQ(t.NewAgrNum(), "ZULT.12345");
  t.Insert();
  EXPECT_EQ(t.NewAgrNum(), "ZULT.12345A");
  t.Insert();
  t.GetRecord()->agrtype = 2;
  EXPECT_EQ(t.NewAgrNum(), "LOPW.12345B");
  ASSERT_TRUE(t.LoadWithNote("ZULT.12345"));
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<const uint8_t*>(t.GetBuffer()) + 13816), "memo of the trade");

  CFreedoc f;
  EXPECT_EQ(f.NewDocNum(), "AB1__^1");
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_doc_num';"), "2");
  // The participant code as the server writes it (the object layer keeps
  // the code it read until such a write).
  CParam code;
  code.Set("zul_id", "ABCDEFG");
  code.Update();
  EXPECT_EQ(f.NewDocNum(), "ABCDE^2");
}

TEST_F(DocumentsDbTest, AmendmentIsNumberedAppliedAndFailed) {
  CAgreement a;
  Draft(a);
  a.SetAgrNum("A100");
  a.GetRecord()->status = agr_status::AGREEMENT_REGISTERED;
  a.GetRecord()->a_count = 2;
  a.Insert();

  // Amendment zero keeps the terms in force.
  CAmendment zero;
  zero.InitBaseFromAgreement(a);
  EXPECT_EQ(zero.GetAmdNum(), "A100-0");
  EXPECT_EQ(zero.GetStatus(), amd_status::AMENDMENT_REGISTERED);
  EXPECT_STREQ(zero.GetRecord()->anotes, "terms of the draft");
  PutDocumentText(zero.GetRecord()->anotes, "amended terms");
  zero.GetRecord()->unitsn = 99;
  zero.Insert();

  CAmendment m;
  PutDocumentText(m.GetRecord()->agrnum, "A100");
  m.GetRecord()->initiator = 'c';
  m.SetStatus(amd_status::OFFER_PRESIGN);
  EXPECT_EQ(m.NewAmdNum(), "A100-3c");
  EXPECT_EQ(m.GetAmdTag(), 3);
  m.StampModifyTime();
  m.Insert();
  Journal(0, "A100", amd_status::OFFER_PRESIGN, "amendment offered");
  CAmendment n;
  ASSERT_TRUE(n.LoadWithNote("A100-3c"));
  EXPECT_STREQ(n.GetRecord()->reason, "amendment offered");
  EXPECT_TRUE(n.IsDeletable());
  EXPECT_FALSE(n.SetRejected());
  EXPECT_TRUE(n.IsTransitionAllowed(amd_status::OFFER_SENT));
  n.SetStatus(amd_status::OFFER_SENT);
  EXPECT_TRUE(n.AdvanceOnNotice());
  EXPECT_EQ(n.GetStatus(), amd_status::OFFER_OK);
  EXPECT_TRUE(n.SetDelivered());
  EXPECT_EQ(n.GetStatus(), amd_status::OFFER_DELIVERED);
  n.Update();

  // The amendment in progress, laid over the agreement and then failed.
  CAgreement b;
  ASSERT_TRUE(b.Load("A100"));
  b.RefreshActiveAmendment();
  EXPECT_EQ(b.GetActiveAmdNum(), "A100-3c");
  EXPECT_EQ(b.GetActiveAmdStatus(), amd_status::OFFER_DELIVERED);
  EXPECT_EQ(b.GetActiveAmdFlag(), 1);
  b.Update();
  CAgreement c;
  ASSERT_TRUE(c.LoadWithDraftAmendment("A100"));
  EXPECT_STREQ(c.GetRecord()->anotes, "amended terms");
  const double units = c.GetRecord()->unitsn;
  EXPECT_EQ(units, 99);
  EXPECT_EQ(c.GetStatus(), agr_status::AGREEMENT_REGISTERED);
  EXPECT_STREQ(c.GetRecord()->a_id, "");
  const int32_t active_status = c.GetRecord()->a_status;
  EXPECT_EQ(active_status, 0);

  ASSERT_TRUE(b.FailActiveAmendment());
  EXPECT_EQ(b.GetActiveAmdStatus(), amd_status::AMENDMENT_FAILED);
  EXPECT_EQ(Sql("SELECT status FROM amdagr WHERE amdnum = 'A100-3c';"), std::to_string(amd_status::AMENDMENT_FAILED));
  EXPECT_EQ(Sql("SELECT \"user\" || ' ' || event FROM event WHERE event = " +
                std::to_string(amd_status::AMENDMENT_FAILED) + ";"),
            "tav " + std::to_string(amd_status::AMENDMENT_FAILED));
  EXPECT_FALSE(b.FailActiveAmendment()) << "already failed";
}

TEST_F(DocumentsDbTest, FreedocIsCreatedWithItsAttachmentAndChecked) {
  const std::string body(1000, 'x');
  CData<tavdata::CFreedocStruct> payload;
  ASSERT_EQ(payload.Allocate(static_cast<uint32_t>(sizeof(tavdata::CFreedocStruct) - 1 + body.size())), S_OK);
  auto* r = static_cast<tavdata::CFreedocStruct*>(payload.GetData());
  r->status = doc_status::DRAFT;
  r->attachment_size = static_cast<int32_t>(body.size());
  PutDocumentText(r->subject, "a letter");
  std::memcpy(r->attachment, body.data(), body.size());
  CFreedoc f(&payload);
  Letter(f, "", doc_status::DRAFT);
  f.CheckAttachmentSize();
  f.AssignNewKey();
  EXPECT_EQ(f.GetDocNum(), "AB1__^1");
  f.StampModifyTime();
  f.Insert();
  EXPECT_EQ(Sql("SELECT length(attachment) || ' ' || subject FROM freedoc;"), "1000 a letter");
  CFreedoc g;
  ASSERT_TRUE(g.Load("AB1__^1"));
  EXPECT_EQ(g.GetSize(), sizeof(tavdata::CFreedocStruct) - 1 + body.size());
  EXPECT_TRUE(g.IsDraft());
  EXPECT_TRUE(g.IsTransitionAllowed(doc_status::OFFER_PRESIGN));
  g.SetStatus(doc_status::OFFER_PRESIGN);
  g.Update();
  g.GetRecord()->attachment_size = 250001;
  try {
    g.CheckAttachmentSize();
    ADD_FAILURE() << "a large attachment passed";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
    EXPECT_EQ(std::string(e.what()), "Слишком большой размер вложенного документа."_cp);
  }
  g.GetRecord()->attachment_size = -1;
  EXPECT_THROW(g.CheckAttachmentSize(), CTavException);
  g.Delete();
  EXPECT_FALSE(g.Exists("AB1__^1"));
}

// The move of an agreement: its rows, events, the message an event names,
// its amendment and the signature attributes of both; the archive on a
// database of its own, so a row written to the wrong one shows.
class ArchiveMoveTest : public DocumentsDbTest {
 protected:
  ArchiveMoveTest() { united_ = false; }
  void Prepare() {
    CAgreement a;
    Draft(a);
    a.SetAgrNum("M'1");
    a.GetRecord()->status = agr_status::AGREEMENT_REGISTERED;
    a.Insert();
    Journal(0, "M'1", agr_status::AGREEMENT_REGISTERED, "registered", "MID1");
    Journal(0, "M'1", agr_status::DRAFT, "drafted");
    StoredMessage("message", 11, "MID1", "M'1");
    CAmendment m;
    m.InitBaseFromAgreement(a);
    m.Insert();
    SignatureAttributeSet sig = {{{"date", "Wed, 16 Dec 2026 10:00:00 GMT"}, {"serial", "S1"}}};
    ReplaceSignatureAttributes(kAgreementSignatureKind, "M'1", main_.get(), sig);
    ReplaceSignatureAttributes(kAmendmentSignatureKind, "M'1-0", main_.get(), sig);
  }
  // Into the archive and back, every part with it.
  void ThereAndBack() {
    Prepare();
    const std::string in_main = "1 1 2 1 1 | 0 0 0 0 0";
    ASSERT_EQ(Where(), in_main);
    ASSERT_EQ(Signatures(), "4 0");
    CAgreementArchMover to_archive(true);
    ASSERT_TRUE(to_archive.Move(kAgreementSignatureKind, "M'1"));
    EXPECT_EQ(Where(), "0 0 0 0 0 | 1 1 2 1 1");
    EXPECT_EQ(Signatures(), "0 4");
    EXPECT_EQ(ArchiveSql("SELECT id || ' ' || encode(text, 'escape') FROM messagehistory;"), "11 body of MID1");
    CAgreement archived;
    archived.UseArchiveDb();
    ASSERT_TRUE(archived.LoadWithNote("M'1"));
    EXPECT_EQ(archived.GetStatusNote(), "registered");

    ASSERT_TRUE(MoveAgreementFromArchive("M'1", nullptr));
    EXPECT_EQ(Where(), in_main);
    EXPECT_EQ(Signatures(), "4 0");
    // Back in the main table the message is matched by its msg_id and takes
    // the id the database assigns there.
    EXPECT_EQ(
        Sql("SELECT count(*) || ' ' || string_agg(encode(text, 'escape'), ',') FROM message WHERE msg_id = 'MID1';"),
        "1 body of MID1");
    EXPECT_FALSE(MoveAgreementFromArchive("M'1", nullptr)) << "nothing left in the archive";
  }
  // Where the agreement's parts are: main tables, then archive tables.
  std::string Where() {
    return Count({"agr", "goods", "event", "message", "amdagr"}, "agrnum = 'M''1'") + " | " +
           Count({"agrhistory", "goodshistory", "eventhistory", "messagehistory", "amdagrhistory"}, "agrnum = 'M''1'");
  }
  std::string Signatures() {
    return Sql("SELECT count(*) FROM signatureattribute;") + " " +
           ArchiveSql("SELECT count(*) FROM signatureattributehistory;");
  }
};

// A mover that fails at one step.
template <class Mover>
class FailingAt : public Mover {
 public:
  FailingAt(bool to_archive, CArchMover::Step at) : Mover(to_archive), at_(at) {}
  void Reached(CArchMover::Step step) override {
    if (step == at_) throw CTavException(E_FAIL, "injected");
  }

 private:
  CArchMover::Step at_;
};
using FailingMover = FailingAt<CAgreementArchMover>;

// The steps before the target's commit: a failure there changes nothing.
constexpr CArchMover::Step kStepsBeforeCommit[] = {CArchMover::Step::kLoad,       CArchMover::Step::kInsert,
                                                   CArchMover::Step::kEvent,      CArchMover::Step::kMessage,
                                                   CArchMover::Step::kDependants, CArchMover::Step::kSignatures,
                                                   CArchMover::Step::kDelete,     CArchMover::Step::kCommitTarget};

TEST_F(ArchiveMoveTest, AnAgreementMovesToTheArchiveAndBackAsOneUnit) { ThereAndBack(); }

// An installation with one database for both keeps the history tables
// beside the live ones.
class UnitedArchiveMoveTest : public ArchiveMoveTest {
 protected:
  UnitedArchiveMoveTest() { united_ = true; }
};

TEST_F(UnitedArchiveMoveTest, AnAgreementMovesToTheArchiveAndBackInTheOneDatabase) { ThereAndBack(); }

// The database itself refuses a step: the archive's insert, the archive's
// commit (a deferred check), and on the way back the main database's insert
// and commit. Each move fails and leaves the agreement whole where it was.
TEST_F(ArchiveMoveTest, ADatabaseThatRefusesTheInsertOrTheCommitLosesNothing) {
  Prepare();
  const std::string in_main = Where();
  ASSERT_EQ(Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
                "SELECT 1;"),
            "1");
  ASSERT_EQ(ArchiveSql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION "
                       "'refused'; END$$; SELECT 1;"),
            "1");
  const char* const kRefusals[] = {
      "CREATE TRIGGER refusal BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION refuse();",
      "CREATE CONSTRAINT TRIGGER refusal AFTER INSERT ON %s DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
      "FUNCTION refuse();",
  };
  for (bool to_archive : {true, false}) {
    const std::string table = to_archive ? "agrhistory" : "agr";
    const std::string before = Where();
    for (const char* refusal : kRefusals) {
      std::string sql = refusal;
      sql.replace(sql.find("%s"), 2, table);
      SCOPED_TRACE(sql);
      const auto on_target = [&](const std::string& text) { return to_archive ? ArchiveSql(text) : Sql(text); };
      on_target(sql);
      EXPECT_FALSE(CAgreementArchMover(to_archive).Move(kAgreementSignatureKind, "M'1"));
      EXPECT_EQ(Where(), before);
      EXPECT_EQ(Signatures(), to_archive ? "4 0" : "0 4");
      on_target("DROP TRIGGER refusal ON " + table + ";");
    }
    ASSERT_TRUE(CAgreementArchMover(to_archive).Move(kAgreementSignatureKind, "M'1"));
  }
  EXPECT_EQ(Where(), in_main);
}

TEST_F(ArchiveMoveTest, AFailureAtAnyStepLeavesTheAgreementInOnePlace) {
  using Step = CArchMover::Step;
  Prepare();
  const std::string in_main = Where();
  for (Step step : kStepsBeforeCommit) {
    SCOPED_TRACE(static_cast<int>(step));
    FailingMover mover(true, step);
    EXPECT_FALSE(mover.Move(kAgreementSignatureKind, "M'1"));
    EXPECT_EQ(Where(), in_main) << "rolled back on both databases";
    EXPECT_EQ(Signatures(), "4 0");
  }
  // Between the two commits the agreement is in both; the next move (or the
  // start-up check) keeps the main database's copy.
  FailingMover late(true, Step::kCommitSource);
  EXPECT_FALSE(late.Move(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), "1 1 2 1 1 | 1 1 2 1 1");
  CAgreementArchMover resolver(true);
  EXPECT_TRUE(resolver.ResolveDuplicate(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), in_main);
  EXPECT_EQ(Signatures(), "4 0");
  EXPECT_FALSE(resolver.ResolveDuplicate(kAgreementSignatureKind, "M'1"));
  // And the move itself still works afterwards.
  EXPECT_TRUE(resolver.Move(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), "0 0 0 0 0 | 1 1 2 1 1");
}

// The start-up check finds every document that a stopped move left in both
// databases and keeps its main copy; documents in one database stay, and
// the check writes no line about them. Run over two databases and over one
// database that holds both the live and the history tables.
class StartUpCheckTest : public ArchiveMoveTest, public ::testing::WithParamInterface<bool> {
 protected:
  StartUpCheckTest() { united_ = GetParam(); }
  // The log lines written since the last call that name a document only one database holds.
  std::vector<std::string> LinesOfSingles() {
    const auto lines = log_.Lines();
    std::vector<std::string> out;
    for (size_t i = seen_; i < lines.size(); ++i)
      if (lines[i].find("ONLY") != std::string::npos) out.push_back(text::Cp1251ToUtf8(lines[i]));
    seen_ = lines.size();
    return out;
  }
  size_t seen_ = 0;
};

TEST_P(StartUpCheckTest, KeepsTheMainCopyOfEveryDocumentFoundInBothAndLeavesTheOthersUnread) {
  using Step = CArchMover::Step;
  Prepare();
  const std::string in_main = Where();
  for (const char* number : {"ONLY'M", "ONLY'A", "ONLY'B"}) {
    CAgreement other;
    Draft(other);
    other.SetAgrNum(number);
    other.Insert();
  }
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "ONLY'A"));
  CFreedoc f;
  Letter(f, "F'9", doc_status::FREEDOC_REGISTERED);
  f.Insert();
  Journal(2, "F'9", doc_status::FREEDOC_REGISTERED, "registered");
  auto freedocs = [&] {
    return Count({"freedoc"}, "docnum = 'F''9'") + " " + Count({"event"}, "agrnum = 'F''9'") + " | " +
           Count({"freedochistory"}, "docnum = 'F''9'") + " " + Count({"eventhistory"}, "agrnum = 'F''9'");
  };
  ASSERT_EQ(freedocs(), "1 1 | 0 0");
  (void)LinesOfSingles();
  EXPECT_EQ(ResolveArchiveDuplicates(), 0) << "nothing is in both yet";
  EXPECT_EQ(LinesOfSingles(), std::vector<std::string>{});

  EXPECT_FALSE(FailingAt<CAgreementArchMover>(true, Step::kCommitSource).Move(kAgreementSignatureKind, "M'1"));
  EXPECT_FALSE(FailingAt<CFreedocArchMover>(true, Step::kCommitSource).Move(kFreedocSignatureKind, "F'9"));
  ASSERT_EQ(Where(), "1 1 2 1 1 | 1 1 2 1 1");
  ASSERT_EQ(freedocs(), "1 1 | 1 1");
  // The numbers interleave (M'1 < ONLY'A < ONLY'B < ONLY'M): the merge
  // steps over the archive's and the main's alike.
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "ONLY'B"));

  (void)LinesOfSingles();
  EXPECT_EQ(ResolveArchiveDuplicates(), 2);
  EXPECT_EQ(Where(), in_main);
  EXPECT_EQ(freedocs(), "1 1 | 0 0");
  EXPECT_EQ(Count({"agr"}, "agrnum LIKE 'ONLY%'") + " " + Count({"agrhistory"}, "agrnum LIKE 'ONLY%'"), "1 2")
      << "a document in one database stays there";
  EXPECT_EQ(ArchiveSql("SELECT string_agg(agrnum, ',' ORDER BY agrnum) FROM agrhistory;"), "ONLY'A,ONLY'B");
  EXPECT_EQ(LinesOfSingles(), std::vector<std::string>{}) << "only the duplicates are read";
  EXPECT_EQ(ResolveArchiveDuplicates(), 0);
}

// The archive's numbers are read two at a time: a document left in both is
// found in the first slice, at the end of a full one (the next read starts
// after it) and in the last, short one; numbers the main database holds
// alone, before, among and after the archive's, change nothing.
TEST_P(StartUpCheckTest, FindsADocumentLeftInBothAtTheBeginningTheMiddleOrTheEndOfTheNumbers) {
  struct Case {
    const char* where;
    const char* prefix;  // of the case's own numbers
    int agreement;       // which of its seven agreements is left in both
    int freedoc;         // which of its three freedocs
  };
  const Case cases[] = {{"beginning", "B", 1, 1}, {"middle", "M", 4, 2}, {"end", "E", 7, 3}};
  // The case's numbers in a table, in byte order.
  const auto numbers = [&](const char* table, const char* key, const std::string& prefix, bool archive) {
    const std::string sql = std::string("SELECT string_agg(") + key + ", ',' ORDER BY " + key + ") FROM " + table +
                            " WHERE " + key + " LIKE '" + Quoted(prefix) + "%';";
    return archive ? ArchiveSql(sql) : Sql(sql);
  };
  const auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string p = c.prefix;
    std::vector<std::string> archived_agreements, archived_freedocs;
    for (int i = 1; i <= 7; ++i) {
      const std::string number = p + "'" + std::to_string(i);
      CAgreement a;
      Draft(a);
      a.SetAgrNum(number.c_str());
      a.Insert();
      if (i == c.agreement) {
        ASSERT_FALSE(FailingAt<CAgreementArchMover>(true, CArchMover::Step::kCommitSource)
                         .Move(kAgreementSignatureKind, number));
      } else {
        ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, number));
        archived_agreements.push_back(number);
      }
    }
    for (int i = 1; i <= 3; ++i) {
      const std::string number = p + "F'" + std::to_string(i);
      CFreedoc f;
      Letter(f, number.c_str(), doc_status::FREEDOC_REGISTERED);
      f.Insert();
      if (i == c.freedoc) {
        ASSERT_FALSE(
            FailingAt<CFreedocArchMover>(true, CArchMover::Step::kCommitSource).Move(kFreedocSignatureKind, number));
      } else {
        ASSERT_TRUE(CFreedocArchMover(true).Move(kFreedocSignatureKind, number));
        archived_freedocs.push_back(number);
      }
    }
    const std::string agreement = p + "'" + std::to_string(c.agreement);
    const std::string freedoc = p + "F'" + std::to_string(c.freedoc);
    // The main database's own numbers: "B'0" < "B'1" ... "B'4" < "B'4a" < ... "B'7" < "B'8".
    for (const std::string& number : {p + "'0", p + "'4a", p + "'8"}) {
      CAgreement a;
      Draft(a);
      a.SetAgrNum(number.c_str());
      a.Insert();
    }
    std::vector<std::string> in_main = {p + "'0", p + "'4a", p + "'8", agreement};
    std::sort(in_main.begin(), in_main.end());
    std::vector<std::string> in_archive = archived_agreements;
    in_archive.push_back(agreement);
    std::sort(in_archive.begin(), in_archive.end());
    ASSERT_EQ(numbers("agrhistory", "agrnum", p + "'", true), join(in_archive));
    ASSERT_EQ(numbers("agr", "agrnum", p + "'", false), join(in_main));
    ASSERT_EQ(numbers("freedoc", "docnum", p, false), freedoc);

    EXPECT_EQ(ResolveArchiveDuplicates(2), 2);
    EXPECT_EQ(numbers("agrhistory", "agrnum", p + "'", true), join(archived_agreements));
    EXPECT_EQ(numbers("agr", "agrnum", p + "'", false), join(in_main));
    EXPECT_EQ(numbers("freedochistory", "docnum", p, true), join(archived_freedocs));
    EXPECT_EQ(numbers("freedoc", "docnum", p, false), freedoc);
    EXPECT_EQ(ResolveArchiveDuplicates(2), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Installations, StartUpCheckTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OneDatabase") : std::string("TwoDatabases");
                         });

TEST_F(ArchiveMoveTest, AFreedocMovesWithItsJournalAndSurvivesAFailedMove) {
  CFreedoc f;
  Letter(f, "F'1", doc_status::FREEDOC_REGISTERED);
  f.Insert();
  Journal(2, "F'1", doc_status::FREEDOC_REGISTERED, "registered", "FM1");
  StoredMessage("message", 21, "FM1", "F'1");
  ReplaceSignatureAttributes(kFreedocSignatureKind, "F'1", main_.get(),
                             {{{"date", "Wed, 16 Dec 2026 10:00:00 GMT"}, {"serial", "S1"}}});
  auto where = [&] {
    return Count({"freedoc", "event", "message", "signatureattribute"}, "true") + " | " +
           Count({"freedochistory", "eventhistory", "messagehistory", "signatureattributehistory"}, "true");
  };
  ASSERT_EQ(where(), "1 1 1 2 | 0 0 0 0");
  class Failing : public CFreedocArchMover {
   public:
    Failing() : CFreedocArchMover(true) {}
    void Reached(Step step) override {
      if (step == Step::kCommitTarget) throw CTavException(E_FAIL, "injected");
    }
  } failing;
  EXPECT_FALSE(failing.Move(kFreedocSignatureKind, "F'1"));
  EXPECT_EQ(where(), "1 1 1 2 | 0 0 0 0");
  ASSERT_TRUE(ArchiveFreedoc("F'1", nullptr));
  EXPECT_EQ(where(), "0 0 0 0 | 1 1 1 2");
  CFreedoc archived;
  archived.UseArchiveDb();
  ASSERT_TRUE(archived.LoadWithNote("F'1"));
  EXPECT_STREQ(archived.GetRecord()->reason, "registered");
  ASSERT_TRUE(ExtractFreedocFromArchive("F'1", nullptr));
  EXPECT_EQ(where(), "1 1 1 2 | 0 0 0 0");
}

TEST_F(ArchiveMoveTest, AFailureAtAnyStepOfTheMoveBackLeavesTheAgreementInOnePlace) {
  using Step = CArchMover::Step;
  Prepare();
  const std::string in_main = Where();
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "M'1"));
  const std::string in_archive = Where();
  for (Step step : kStepsBeforeCommit) {
    SCOPED_TRACE(static_cast<int>(step));
    EXPECT_FALSE(FailingMover(false, step).Move(kAgreementSignatureKind, "M'1"));
    EXPECT_EQ(Where(), in_archive);
    EXPECT_EQ(Signatures(), "0 4");
  }
  // Between the commits the main database already holds it; the archive's
  // copy goes at the next move.
  EXPECT_FALSE(FailingMover(false, Step::kCommitSource).Move(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), "1 1 2 1 1 | 1 1 2 1 1");
  EXPECT_FALSE(MoveAgreementFromArchive("M'1", nullptr)) << "resolved: nothing left to move";
  EXPECT_EQ(Where(), in_main);
  EXPECT_EQ(Signatures(), "4 0");
}

TEST_F(ArchiveMoveTest, EventsTakeKeysOfTheTargetAndDroppedConnectionsAreReopenedFirst) {
  Prepare();
  // An archived event of another document holds the key 1 already.
  ArchiveSql("INSERT INTO eventhistory (id, object, event, time, agrnum) VALUES (1, 0, 5, '2026-01-01', 'OLD');");
  for (db::IDatabase* connection : {main_db_, archive_db_}) {
    const long pid = db::test::QueryInt(db::AsDatabase(connection), "SELECT pg_backend_pid()");
    ASSERT_EQ(tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)"), "t");
  }
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), "0 0 0 0 0 | 1 1 2 1 1");
  EXPECT_EQ(ArchiveSql("SELECT count(DISTINCT id) FROM eventhistory;"), "3");
  EXPECT_EQ(
      ArchiveSql("SELECT string_agg(description, ',' ORDER BY description) FROM eventhistory WHERE agrnum = 'M''1';"),
      "drafted,registered");
  ASSERT_TRUE(MoveAgreementFromArchive("M'1", nullptr));
  EXPECT_EQ(Where(), "1 1 2 1 1 | 0 0 0 0 0");
}

TEST_F(ArchiveMoveTest, AMoveInsideTheCallersTransactionLosesNothingWhenTheCallerRollsBack) {
  Prepare();
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "M'1"));
  const std::string in_archive = Where();
  {
    CTransGuard caller(main_.get());
    ASSERT_TRUE(MoveAgreementFromArchive("M'1", nullptr));
    EXPECT_EQ(db::AsDatabase(main_db_)->GetTransactionLevel(), 1) << "the caller's level is left open";
    EXPECT_EQ(caller.Rollback(), S_OK);
  }
  EXPECT_EQ(Where(), in_archive) << "the archive kept its copy";
  EXPECT_EQ(Signatures(), "0 4");
  {
    CTransGuard caller(main_.get());
    ASSERT_TRUE(MoveAgreementFromArchive("M'1", nullptr));
    caller.Commit();
  }
  EXPECT_EQ(Where(), "1 1 2 1 1 | 1 1 2 1 1");
  EXPECT_TRUE(CAgreementArchMover(true).ResolveDuplicate(kAgreementSignatureKind, "M'1"));
  EXPECT_EQ(Where(), "1 1 2 1 1 | 0 0 0 0 0");
  EXPECT_EQ(Signatures(), "4 0");
}

// A move that fails after its first write inside a transaction the caller
// holds cannot take those writes back itself: the caller's commit fails and
// nothing of the half move stays. A failure before any write leaves the
// caller's own work to commit.
TEST_F(ArchiveMoveTest, AMoveThatFailsInsideTheCallersTransactionFailsTheCallersCommit) {
  using Step = CArchMover::Step;
  Prepare();
  const std::string in_main = Where();
  ASSERT_TRUE(CAgreementArchMover(true).Move(kAgreementSignatureKind, "M'1"));
  const std::string in_archive = Where();
  // Out of the archive (the caller's transaction is on the target), then
  // into it (on the source).
  for (bool to_archive : {false, true}) {
    if (to_archive) {
      ASSERT_TRUE(MoveAgreementFromArchive("M'1", nullptr));
    }
    for (Step step : kStepsBeforeCommit) {
      SCOPED_TRACE(std::to_string(to_archive) + " " + std::to_string(static_cast<int>(step)));
      bool committed = true;
      {
        CTransGuard caller(main_.get());
        Journal(0, "CALLER", agr_status::DRAFT, "the caller's own row");
        EXPECT_FALSE(FailingMover(to_archive, step).Move(kAgreementSignatureKind, "M'1"));
        try {
          caller.Commit();
        } catch (const CTavException& e) {
          committed = false;
          EXPECT_EQ(e.GetCode(), E_FAIL);
        }
      }
      EXPECT_EQ(committed, step == Step::kLoad || step == Step::kInsert) << "spoilt only after a write";
      EXPECT_EQ(Count({"event"}, "agrnum = 'CALLER'"), committed ? "1" : "0");
      Sql("DELETE FROM event WHERE agrnum = 'CALLER';");
      EXPECT_EQ(Where(), to_archive ? in_main : in_archive);
      EXPECT_EQ(Signatures(), to_archive ? "4 0" : "0 4");
    }
  }
}

TEST_F(ArchiveMoveTest, AFailureAtAnyStepLeavesTheFreedocInOnePlaceBothWays) {
  using Step = CArchMover::Step;
  CFreedoc f;
  Letter(f, "F'2", doc_status::FREEDOC_REGISTERED);
  f.Insert();
  Journal(2, "F'2", doc_status::FREEDOC_REGISTERED, "registered", "FM2");
  StoredMessage("message", 22, "FM2", "F'2");
  ReplaceSignatureAttributes(kFreedocSignatureKind, "F'2", main_.get(),
                             {{{"date", "Wed, 16 Dec 2026 10:00:00 GMT"}, {"serial", "S1"}}});
  auto where = [&] {
    return Count({"freedoc"}, "docnum = 'F''2'") + " " + Count({"event", "message"}, "agrnum = 'F''2'") + " " +
           Count({"signatureattribute"}, "obj_num = 'F''2'") + " | " + Count({"freedochistory"}, "docnum = 'F''2'") +
           " " + Count({"eventhistory", "messagehistory"}, "agrnum = 'F''2'") + " " +
           Count({"signatureattributehistory"}, "obj_num = 'F''2'");
  };
  const std::string in_main = "1 1 1 2 | 0 0 0 0";
  const std::string in_archive = "0 0 0 0 | 1 1 1 2";
  ASSERT_EQ(where(), in_main);
  for (bool to_archive : {true, false}) {
    for (Step step : kStepsBeforeCommit) {
      SCOPED_TRACE(std::to_string(to_archive) + " " + std::to_string(static_cast<int>(step)));
      EXPECT_FALSE(FailingAt<CFreedocArchMover>(to_archive, step).Move(kFreedocSignatureKind, "F'2"));
      EXPECT_EQ(where(), to_archive ? in_main : in_archive);
    }
    ASSERT_TRUE(CFreedocArchMover(to_archive).Move(kFreedocSignatureKind, "F'2"));
    EXPECT_EQ(where(), to_archive ? in_archive : in_main);
  }
}

}  // namespace
}  // namespace tav
