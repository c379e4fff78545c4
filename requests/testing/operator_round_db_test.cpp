// Whole working rounds of operators on the real server, driven with
// capturing sinks: each document kind inserted, locked, updated, changed
// in status and sent, unlocked, read, listed under filters, its history
// read, moved into the archive and back, and deleted; each editable
// handbook and the user list locked, written, listed and released, and its
// rows deleted. Every reply is checked in both of its forms (the package
// bytes and the JSON value come from the same reply object), the other
// operators' notices in their order, an operator with the view right only
// refused every write, and hostile filters refused with nothing changed.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/handbooks/handbook_records.h"
#include "requests/archive/archive_move.h"
#include "requests/delete/delete_query.h"
#include "requests/frame/net_module.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/locks/lock_query.h"
#include "requests/reads/read_query.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/testing/document_fixture.h"
#include "requests/update/document_update.h"
#include "requests/update/handbook_update.h"
#include "requests/update/user_update.h"
#include "tests/support/valid_agreement.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;
using tav::test::Payload;
using tav::test::Put;
namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;

// A requester's sink that keeps, beside each package, the JSON form of the
// same reply (taken from the payload the sink is handed, before the reply
// is gone).
class CBothFormsSink : public tav::test::CCapturingSink {
 public:
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override {
    json.push_back(payload ? payload->ToJson() : Poco::Dynamic::Var());
    tav::test::CCapturingSink::SendReply(header, payload, release);
  }
  std::vector<Poco::Dynamic::Var> json;
};

struct SAnswer {
  CapturedPackage package;
  Poco::Dynamic::Var json;
  ResultCode rc() const { return package.header.rc; }
  uint32_t type() const { return package.header.type; }
  // The text of a string reply (without its zero).
  std::string text() const { return package.bytes.empty() ? std::string() : std::string(package.bytes.c_str()); }
  // Rows of a list reply in its JSON form.
  size_t rows() const {
    if (json.isEmpty()) return 0;
    return json.extract<Poco::JSON::Array::Ptr>()->size();
  }
  // A field of a record reply's JSON object, or of a list reply's row.
  std::string field(const std::string& name, size_t row = 0) const {
    if (json.isEmpty()) {
      ADD_FAILURE() << "no JSON form to read " << name << " from";
      return std::string();
    }
    Poco::JSON::Object::Ptr object;
    if (json.type() == typeid(Poco::JSON::Array::Ptr))
      object = json.extract<Poco::JSON::Array::Ptr>()->getObject(static_cast<unsigned>(row));
    else
      object = json.extract<Poco::JSON::Object::Ptr>();
    EXPECT_TRUE(object && object->has(name)) << name;
    return object && object->has(name) ? object->get(name).toString() : std::string();
  }
};

constexpr ResultCode kLocked = 0x80010002;
const char* const kHostileFilters[] = {"x' OR '1'='1", "0=0; DROP TABLE agr", "0=0 UNION SELECT * FROM \"user\""};

class OperatorRoundDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    CConnectionPool::Instance()->RemoveSink(&sink_);
    oper_.SetUserName("oper");
    CConnectionPool::Instance()->AddSink(&oper_);
    source_.sink = &oper_;
    Rights(kAll);
    viewer_.SetUserName("viewer");
    viewer_source_.sink = &viewer_;
    SetRequestNet(&net_);
    IComposerNet::SetInstance(&composer_);
    // Freedoc senders are known users (their signature text is needed).
    tav::CUser user;
    Put(user.GetRecord()->name, "oper");
    Put(user.GetRecord()->fio, "Operator O.");
    user.AssignNewKey();
    user.StampModifyTime();
    user.Insert();
  }
  void TearDown() override {
    IComposerNet::SetInstance(nullptr);
    SetRequestNet(nullptr);
    CConnectionPool::Instance()->RemoveSink(&oper_);
    DocumentRequestDbTest::TearDown();
  }

  // Runs a request from the source; its one reply, in both forms.
  template <class Query>
  SAnswer From(CSignalSource& source, IData* payload) {
    auto* sink = static_cast<tav::test::CCapturingSink*>(source.sink);
    auto* both = dynamic_cast<CBothFormsSink*>(sink);
    const size_t before = sink->sent.size();
    {
      Query query(&source, 5, payload);
      query.Execute();
    }
    SAnswer answer;
    int replies = 0;
    for (size_t i = before; i < sink->sent.size(); ++i) {
      if ((sink->sent[i].header.type >> 24) != 6) continue;
      ++replies;
      answer.package = sink->sent[i];
      if (both) answer.json = both->json[i];
    }
    EXPECT_EQ(replies, 1) << "one reply";
    EXPECT_EQ(answer.package.header.cookie, 5u);
    return answer;
  }
  template <class Query>
  SAnswer Oper(IData* payload = nullptr) {
    return From<Query>(source_, payload);
  }
  template <class Query>
  SAnswer OperText(const std::string& text) {
    return Oper<Query>(Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer OperId(int32_t id) {
    Payload<tavdata::CLongStruct> payload(sizeof id);
    std::memcpy(payload.get()->GetData(), &id, sizeof id);
    return Oper<Query>(payload.get());
  }
  template <class Query>
  SAnswer OtherText(const std::string& text) {
    return From<Query>(other_source_, Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer ViewerText(const std::string& text) {
    return From<Query>(viewer_source_, Payload<tavdata::CObjnumStruct>::Text(text).get());
  }
  template <class Query>
  SAnswer Change(CSignalSource& source, const std::string& number, int32_t status, const std::string& note) {
    Payload<tavdata::CChangeStatusStruct> payload;
    Put(payload->objnum, number.c_str());
    payload->status = status;
    Put(payload->descr, note.c_str());
    return From<Query>(source, payload.get());
  }
  // A payload of the record's bytes.
  template <class Record>
  static Payload<Record> Copy(const Record& record) {
    Payload<Record> payload;
    std::memcpy(payload.get()->GetData(), &record, sizeof record);
    return payload;
  }

  // The notices a sink received (class 7), as "code:text" in order.
  static std::vector<std::string> Notices(const tav::test::CCapturingSink& sink) {
    std::vector<std::string> out;
    for (const CapturedPackage& p : sink.sent) {
      if ((p.header.type >> 24) != 7) continue;
      char code[16];
      std::snprintf(code, sizeof code, "%08X", p.header.type);
      out.push_back(std::string(code) + ":" + std::string(p.bytes.c_str()));
    }
    return out;
  }
  static std::string N(uint32_t code, const std::string& number) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", code);
    return std::string(text) + ":" + number;
  }
  static std::string Num(int32_t value) { return std::to_string(value); }

  // Every write a viewer tries is refused.
  void ExpectDenied(const SAnswer& answer) {
    EXPECT_EQ(answer.rc(), E_ACCESSDENIED);
    ASSERT_FALSE(answer.package.bytes.empty()) << "the refusal's text";
    // The JSON form carries the same text, in UTF-8.
    EXPECT_EQ(answer.field("m_str"), tav::text::Cp1251ToUtf8(answer.text()));
  }
  // Hostile filters are refused by the list and change nothing.
  template <class Query>
  void ExpectHostileRefused(const std::string& table) {
    const std::string before = Sql("SELECT count(*) FROM " + table + ";");
    for (const char* filter : kHostileFilters) {
      SCOPED_TRACE(filter);
      const SAnswer refused = OperText<Query>(filter);
      EXPECT_EQ(refused.rc(), E_FAIL);
      EXPECT_EQ(refused.package.bytes.size(), 1u) << "an empty text";
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM " + table + ";"), before);
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename IN ('agr', 'user');"), "2");
  }

  CBothFormsSink oper_;
  CBothFormsSink viewer_;
  CSignalSource viewer_source_;
  tav::test::CRecordingNet net_;
  tav::test::CComposerNetStandIn composer_{net_};
};

void NewAgreement(tavdata::CAgreementStruct& r) {
  tav::test::FillValidAgreement(r, agr::DRAFT);
  Put(r.bclist, "RU");
  Put(r.sclist, "RU");
}

// ---- agreements -----------------------------------------------------------------

TEST_F(OperatorRoundDbTest, AnAgreementLivesThroughEveryRequestOfItsRound) {
  // Insert: numbered, answered with the number in both forms.
  Payload<tavdata::CAgreementStruct> fresh;
  NewAgreement(*fresh);
  ExpectDenied(From<CInsertAgrQuery>(viewer_source_, fresh.get()));
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "0");
  const SAnswer added = Oper<CInsertAgrQuery>(fresh.get());
  ASSERT_EQ(added.type(), trs::eAddReply);
  ASSERT_EQ(added.rc(), S_OK);
  const std::string n = added.text();
  EXPECT_EQ(added.package.bytes, WithZero(n));
  EXPECT_EQ(added.field("m_str"), n);

  // Lock: held by the requester; the other operator's lock and update
  // are refused and change nothing.
  const SAnswer locked = OperText<CLockAgrQuery>(n);
  EXPECT_EQ(locked.type(), trs::eLockReply);
  EXPECT_EQ(locked.rc(), S_OK);
  EXPECT_TRUE(locked.package.bytes.empty());
  EXPECT_TRUE(locked.json.isEmpty());
  const SAnswer taken = OtherText<CLockAgrQuery>(n);
  EXPECT_EQ(taken.rc(), kLocked);
  EXPECT_EQ(taken.package.bytes, WithZero(Cp("Договор ["_cp) + n + Cp("] заблокирован пользователем 'oper'."_cp)));
  tav::CAgreement stored;
  ASSERT_TRUE(stored.Load(n));
  tavdata::CAgreementStruct edited = *stored.GetRecord();
  edited.unitsn = 20;
  Payload<tavdata::CAgreementStruct> by_other = Copy(edited);
  EXPECT_EQ(From<CUpdateAgrQuery>(other_source_, by_other.get()).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = '" + n + "';"), "10");

  // Update and status changes: stored, journalled, the signed one sent.
  Payload<tavdata::CAgreementStruct> update = Copy(edited);
  const SAnswer updated = Oper<CUpdateAgrQuery>(update.get());
  EXPECT_EQ(updated.type(), trs::eUpdateReply);
  EXPECT_EQ(updated.rc(), S_OK);
  EXPECT_TRUE(updated.package.bytes.empty());
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = '" + n + "';"), "20");
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_PRESIGN, "checked").rc(), S_OK);
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_OK, "").rc(), E_INVALIDARG) << "not a transition";
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_SIGNED, "").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = '" + n + "';"), Num(agr::CONF_SENT));
  ASSERT_EQ(net_.posted.size(), 1u) << "handed to the module after the commit";
  EXPECT_EQ(std::string(net_.posted[0]->objNum), n);

  // Unlock: free for anyone again.
  const SAnswer unlocked = OperText<CUnlockAgrQuery>(n);
  EXPECT_EQ(unlocked.type(), trs::eUnlockReply);
  EXPECT_EQ(unlocked.rc(), S_OK);
  EXPECT_EQ(OtherText<CLockAgrQuery>(n).rc(), S_OK);
  EXPECT_EQ(OtherText<CUnlockAgrQuery>(n).rc(), S_OK);
  // A viewer may neither edit nor change the status.
  ExpectDenied(From<CUpdateAgrQuery>(viewer_source_, update.get()));
  ExpectDenied(Change<CChangeAgrStatusQuery>(viewer_source_, n, agr::CANCEL_PRESIGN, ""));
  EXPECT_EQ(Sql("SELECT unitsn || ' ' || status FROM agr WHERE agrnum = '" + n + "';"), "20 " + Num(agr::CONF_SENT));

  // Read: the stored record; JSON and bytes of one object.
  const SAnswer read = OperText<CReadAgrQuery>(n);
  EXPECT_EQ(read.type(), trs::eAgrReply);
  EXPECT_EQ(read.rc(), S_OK);
  ASSERT_GE(read.package.bytes.size(), sizeof(tavdata::CAgreementStruct));
  EXPECT_STREQ(read.package.bytes.data(), n.c_str());
  EXPECT_EQ(read.field("agrnum"), n);
  EXPECT_EQ(read.field("unitsn"), "20");
  const SAnswer absent = OperText<CReadAgrQuery>("AB1__.999");
  EXPECT_EQ(absent.rc(), E_ABSENT);
  EXPECT_EQ(absent.package.bytes, WithZero("E_ABSENT object is absent"_cp));

  // History: the journal of the round, oldest first.
  const SAnswer history = OperText<CAgrHistoryQuery>(n);
  EXPECT_EQ(history.type(), trs::eAgrHistoryReply);
  const std::string events = Sql("SELECT count(*) FROM event WHERE agrnum = '" + n + "';");
  ASSERT_EQ(history.package.bytes.size(), std::stoul(events) * sizeof(tavdata::CEventStruct));
  ASSERT_EQ(history.rows(), std::stoul(events));
  EXPECT_GE(history.rows(), 3u);
  EXPECT_EQ(history.field("event", 0), Num(agr::DRAFT));
  EXPECT_EQ(history.field("event", 1), Num(agr::CONF_PRESIGN));
  EXPECT_EQ(Sql("SELECT description FROM event WHERE agrnum = '" + n + "' AND event = " + Num(agr::CONF_PRESIGN) + ";"),
            "checked");

  // The centre registers it and it is executed. Into the archive: refused
  // to a viewer and while another operator holds the lock.
  Sql("UPDATE agr SET status = " + Num(agr::AGREEMENT_EXECUTED) + " WHERE agrnum = '" + n + "';");
  ExpectDenied(ViewerText<CPutAgreementToArchiveQuery>(n));
  EXPECT_EQ(OtherText<CLockAgrQuery>(n).rc(), S_OK);
  EXPECT_EQ(OperText<CPutAgreementToArchiveQuery>(n).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "1");
  EXPECT_EQ(OtherText<CUnlockAgrQuery>(n).rc(), S_OK);
  const SAnswer archived = OperText<CPutAgreementToArchiveQuery>(n);
  EXPECT_EQ(archived.type(), trs::eArchiveReply);
  EXPECT_EQ(archived.rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM agrhistory WHERE agrnum = '" + n + "';"), "1");

  // The archive's list under filters, its read and its history.
  const SAnswer listed = OperText<CArchiveAgrsQuery>("agrnum = '" + n + "' AND unitsn > 15");
  EXPECT_EQ(listed.type(), trs::eAgrsReply);
  EXPECT_EQ(listed.rc(), S_OK);
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CAgrListRecStruct));
  ASSERT_EQ(listed.rows(), 1u);
  EXPECT_EQ(listed.field("agrnum"), n);
  EXPECT_EQ(OperText<CArchiveAgrsQuery>("unitsn < 15").rows(), 0u);
  ExpectHostileRefused<CArchiveAgrsQuery>("agrhistory");
  EXPECT_EQ(OperText<CArchiveReadAgrQuery>(n).field("agrnum"), n);
  EXPECT_EQ(OperText<CArchiveAgrHistoryQuery>(n).rows(), history.rows());

  // Back and into the archive again, then deleted there.
  EXPECT_EQ(OperText<CGetAgreementFromArchiveQuery>(n).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "1");
  EXPECT_EQ(OperText<CPutAgreementToArchiveQuery>(n).rc(), S_OK);
  ExpectDenied(ViewerText<CArchiveDeleteQuery>(n));
  const SAnswer gone = OperText<CArchiveDeleteQuery>(n);
  EXPECT_EQ(gone.type(), trs::eDeleteReply);
  EXPECT_EQ(gone.rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agrhistory;"), "0");
  EXPECT_EQ(OperText<CArchiveDeleteQuery>(n).rc(), E_ABSENT);

  // A second draft is deleted where it lives.
  Payload<tavdata::CAgreementStruct> another;
  NewAgreement(*another);
  const std::string second = Oper<CInsertAgrQuery>(another.get()).text();
  ASSERT_NE(second, n);
  ExpectDenied(ViewerText<CDeleteAgrQuery>(second));
  EXPECT_EQ(OperText<CDeleteAgrQuery>(second).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "0");

  // The other operators heard of every step in order; the requester of
  // none of his own.
  const std::vector<std::string> expected = {
      N(trs::eAddAgreementNotify, n),        N(trs::eUpdateAgreementNotify, n),  N(trs::eUpdateAgreementNotify, n),
      N(trs::eUpdateAgreementNotify, n),     N(trs::eArchiveAgreementNotify, n), N(trs::eExtractAgreementNotify, n),
      N(trs::eArchiveAgreementNotify, n),    N(trs::eDeleteArchiveNotify, n),    N(trs::eAddAgreementNotify, second),
      N(trs::eDeleteAgreementNotify, second)};
  EXPECT_EQ(Notices(third_), expected);
  EXPECT_EQ(Notices(other_), expected);
  EXPECT_TRUE(Notices(oper_).empty());
}

// ---- amendments -----------------------------------------------------------------

TEST_F(OperatorRoundDbTest, AnAmendmentLivesThroughEveryRequestOfItsRound) {
  StoreAgreement("P-1", agr::AGREEMENT_REGISTERED);
  Payload<tavdata::CAmendmentStruct> fresh;
  Put(fresh->agrnum, "P-1");
  fresh->agrtype = 1;
  fresh->initiator = 'c';
  fresh->status = amd::OFFER_PRESIGN;
  fresh->unitsn = 10;

  // The parent's lock of another operator refuses the insert.
  EXPECT_EQ(OtherText<CLockAgrQuery>("P-1").rc(), S_OK);
  EXPECT_EQ(Oper<CInsertAmdQuery>(fresh.get()).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT count(*) FROM amendment;"), "0");
  EXPECT_EQ(OtherText<CUnlockAgrQuery>("P-1").rc(), S_OK);
  ExpectDenied(From<CInsertAmdQuery>(viewer_source_, fresh.get()));

  const SAnswer added = Oper<CInsertAmdQuery>(fresh.get());
  ASSERT_EQ(added.type(), trs::eAddAmendmentReply);
  ASSERT_EQ(added.rc(), S_OK);
  const std::string n = added.text();
  EXPECT_EQ(n, "P-1-1c");
  EXPECT_EQ(added.field("m_str"), n);

  // Update, then the status that sends it.
  tav::CAmendment stored;
  ASSERT_TRUE(stored.Load(n));
  tavdata::CAmendmentStruct edited = *stored.GetRecord();
  edited.unitsn = 30;
  Payload<tavdata::CAmendmentStruct> update = Copy(edited);
  ExpectDenied(From<CUpdateAmdQuery>(viewer_source_, update.get()));
  EXPECT_EQ(Oper<CUpdateAmdQuery>(update.get()).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT unitsn FROM amendment WHERE amdnum = '" + n + "';"), "30");
  EXPECT_EQ(Change<CChangeAmdStatusQuery>(source_, n, amd::OFFER_SENT, "").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT status FROM amendment WHERE amdnum = '" + n + "';"), Num(amd::OFFER_SENT));
  EXPECT_EQ(Sql("SELECT a_status FROM agr WHERE agrnum = 'P-1';"), Num(amd::OFFER_SENT));
  ASSERT_EQ(net_.posted.size(), 1u);

  // Read, list of the agreement's amendments, the agreement's history.
  const SAnswer read = OperText<CReadAmdQuery>(n);
  EXPECT_EQ(read.type(), trs::eAmendmentReply);
  ASSERT_GE(read.package.bytes.size(), sizeof(tavdata::CAmendmentStruct));
  EXPECT_EQ(read.field("amdnum"), n);
  EXPECT_EQ(OperText<CReadAmdQuery>("P-1-9c").rc(), E_ABSENT);
  const SAnswer listed = OperText<CAmendmentsQuery>("P-1");
  EXPECT_EQ(listed.type(), trs::eAmendmentsReply);
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CAmendmentStruct));
  EXPECT_EQ(listed.field("amdnum"), n);
  EXPECT_EQ(OperText<CAmendmentsQuery>("P-1' OR '1'='1").rows(), 0u) << "the number is data";
  const SAnswer history = OperText<CAgrHistoryQuery>("P-1");
  EXPECT_EQ(history.field("event", 0), Num(amd::OFFER_PRESIGN));

  // With its agreement into the archive and back.
  Sql("UPDATE amendment SET status = " + Num(amd::AMENDMENT_REGISTERED) + ";");
  EXPECT_EQ(OperText<CPutAgreementToArchiveQuery>("P-1").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM amendment;"), "0");
  EXPECT_EQ(OperText<CArchiveAmendmentsQuery>("P-1").rows(), 1u);
  EXPECT_EQ(OperText<CArchiveReadAmdQuery>(n).field("amdnum"), n);
  EXPECT_EQ(OperText<CGetAgreementFromArchiveQuery>("P-1").rc(), S_OK);
  EXPECT_EQ(OperText<CAmendmentsQuery>("P-1").rows(), 1u);

  // Deleted in a status that allows it; the agreement refreshed with it.
  ExpectDenied(ViewerText<CDeleteAmdQuery>(n));
  Sql("UPDATE amendment SET status = " + Num(amd::AMENDMENT_FAILED) + ";");
  const SAnswer gone = OperText<CDeleteAmdQuery>(n);
  EXPECT_EQ(gone.type(), trs::eDeleteReply);
  EXPECT_EQ(gone.rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM amendment;"), "0");

  const std::vector<std::string> expected = {
      N(trs::eAddAmendmentNotify, n),         N(trs::eUpdateAgreementNotify, "P-1"),
      N(trs::eUpdateAmendmentNotify, n),      N(trs::eUpdateAgreementNotify, "P-1"),
      N(trs::eUpdateAmendmentNotify, n),      N(trs::eUpdateAgreementNotify, "P-1"),
      N(trs::eArchiveAgreementNotify, "P-1"), N(trs::eExtractAgreementNotify, "P-1"),
      N(trs::eDeleteAmendmentNotify, n),      N(trs::eUpdateAgreementNotify, "P-1")};
  EXPECT_EQ(Notices(third_), expected);
}

// ---- freedocs -------------------------------------------------------------------

TEST_F(OperatorRoundDbTest, AFreedocLivesThroughEveryRequestOfItsRound) {
  Payload<tavdata::CFreedocStruct> fresh;
  fresh->status = doc::DRAFT;
  Put(fresh->partinit, "AB1");
  Put(fresh->partconf, "CD2");
  Put(fresh->subject, "a letter");
  ExpectDenied(From<CInsertFreedocQuery>(viewer_source_, fresh.get()));
  const SAnswer added = Oper<CInsertFreedocQuery>(fresh.get());
  ASSERT_EQ(added.type(), trs::eAddFreedocReply);
  ASSERT_EQ(added.rc(), S_OK);
  const std::string n = added.text();
  EXPECT_EQ(added.field("m_str"), n);

  EXPECT_EQ(OperText<CLockFreedocQuery>(n).rc(), S_OK);
  EXPECT_EQ(OtherText<CLockFreedocQuery>(n).rc(), kLocked);
  tav::CFreedoc stored;
  ASSERT_TRUE(stored.Load(n));
  tavdata::CFreedocStruct edited = *stored.GetRecord();
  Put(edited.subject, "an edited letter");
  Payload<tavdata::CFreedocStruct> by_other = Copy(edited);
  EXPECT_EQ(From<CUpdateFreedocQuery>(other_source_, by_other.get()).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT subject FROM freedoc;"), "a letter");
  Payload<tavdata::CFreedocStruct> update = Copy(edited);
  EXPECT_EQ(Oper<CUpdateFreedocQuery>(update.get()).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT subject FROM freedoc;"), "an edited letter");
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>(source_, n, doc::OFFER_PRESIGN, "to sign").rc(), S_OK);
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>(source_, n, doc::OFFER_SENT, "").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT status FROM freedoc;"), Num(doc::OFFER_SENT));
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(OperText<CUnlockFreedocQuery>(n).rc(), S_OK);
  ExpectDenied(From<CUpdateFreedocQuery>(viewer_source_, update.get()));
  ExpectDenied(Change<CChangeFreedocStatusQuery>(viewer_source_, n, doc::CANCEL_PRESIGN, ""));
  EXPECT_EQ(Sql("SELECT status FROM freedoc;"), Num(doc::OFFER_SENT));

  const SAnswer read = OperText<CReadFreedocQuery>(n);
  EXPECT_EQ(read.type(), trs::eFreedocReply);
  ASSERT_GE(read.package.bytes.size(), 1185u);
  EXPECT_EQ(read.field("docnum"), n);
  EXPECT_EQ(OperText<CReadFreedocQuery>("nothing").rc(), E_ABSENT);

  const SAnswer listed = OperText<CFreedocsQuery>("docnum = '" + n + "' AND subject LIKE 'an edited%'");
  EXPECT_EQ(listed.type(), trs::eFreedocsReply);
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CFreedocShortStruct));
  EXPECT_EQ(listed.field("docnum"), n);
  EXPECT_EQ(OperText<CFreedocsQuery>("subject = 'a letter'").rows(), 0u);
  ExpectHostileRefused<CFreedocsQuery>("freedoc");

  const SAnswer history = OperText<CFreedocHistoryQuery>(n);
  EXPECT_EQ(history.type(), trs::eFreedocHistoryReply);
  EXPECT_EQ(history.rows(), std::stoul(Sql("SELECT count(*) FROM event WHERE agrnum = '" + n + "';")));
  EXPECT_EQ(history.field("event", 0), Num(doc::DRAFT));

  // Registered by the centre, then into the archive, listed and deleted there.
  Sql("UPDATE freedoc SET status = " + Num(doc::FREEDOC_REGISTERED) + ";");
  ExpectDenied(ViewerText<CPutFreedocToArchiveQuery>(n));
  EXPECT_EQ(OperText<CPutFreedocToArchiveQuery>(n).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM freedoc;"), "0");
  EXPECT_EQ(OperText<CArchiveFreedocsQuery>("docnum = '" + n + "'").rows(), 1u);
  EXPECT_EQ(OperText<CArchiveReadFreedocQuery>(n).field("docnum"), n);
  EXPECT_EQ(OperText<CArchiveFreedocHistoryQuery>(n).rows(), history.rows());
  EXPECT_EQ(OperText<CGetFreedocFromArchiveQuery>(n).rc(), S_OK);
  EXPECT_EQ(OperText<CPutFreedocToArchiveQuery>(n).rc(), S_OK);
  ExpectDenied(ViewerText<CArchiveFreedocDeleteQuery>(n));
  EXPECT_EQ(OperText<CArchiveFreedocDeleteQuery>(n).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM freedochistory;"), "0");

  const std::string second = Oper<CInsertFreedocQuery>(fresh.get()).text();
  ExpectDenied(ViewerText<CDeleteFreedocQuery>(second));
  EXPECT_EQ(OperText<CDeleteFreedocQuery>(second).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM freedoc;"), "0");

  const std::vector<std::string> expected = {N(trs::eAddFreedocNotify, n),      N(trs::eUpdateFreedocNotify, n),
                                             N(trs::eUpdateFreedocNotify, n),   N(trs::eUpdateFreedocNotify, n),
                                             N(trs::eArchiveFreedocNotify, n),  N(trs::eExtractFreedocNotify, n),
                                             N(trs::eArchiveFreedocNotify, n),  N(trs::eDeleteArchiveFreedocNotify, n),
                                             N(trs::eAddFreedocNotify, second), N(trs::eDeleteFreedocNotify, second)};
  EXPECT_EQ(Notices(third_), expected);
  EXPECT_TRUE(Notices(oper_).empty());
}

// ---- handbooks ------------------------------------------------------------------

class HandbookRoundDbTest : public OperatorRoundDbTest {
 public:
  template <class Query>
  SAnswer Plain() {
    return Oper<Query>(nullptr);
  }
  template <class Query, class Record>
  SAnswer Insert(CSignalSource& source, const Record& record) {
    Payload<Record> payload = Copy(record);
    return From<Query>(source, payload.get());
  }
  // The stored row by id, edited, as the update's payload.
  template <class Query, class Object>
  SAnswer Edit(int32_t id, const std::function<void(typename Query::Record&)>& edit) {
    Object row;
    EXPECT_TRUE(row.LoadById(id));
    typename Query::Record record = *row.GetRecord();
    edit(record);
    Payload<typename Query::Record> payload = Copy(record);
    return Oper<Query>(payload.get());
  }
  // The row the loader reads, edited, as the update's payload from the source.
  template <class Query, class Object>
  SAnswer EditAs(CSignalSource& source, const std::function<bool(Object&)>& load,
                 const std::function<void(typename Query::Record&)>& edit) {
    Object row;
    EXPECT_TRUE(load(row));
    typename Query::Record record = *row.GetRecord();
    edit(record);
    Payload<typename Query::Record> payload = Copy(record);
    return From<Query>(source, payload.get());
  }
  template <class Query>
  SAnswer List(const std::string& filter) {
    return OperText<Query>(filter);
  }
  template <class Query>
  SAnswer Remove(int32_t id) {
    return OperId<Query>(id);
  }
};

struct SHandbookRound {
  const char* what;
  std::string table;
  std::string id_of;  // the new row's id
  std::function<SAnswer(HandbookRoundDbTest&)> lock;
  std::function<SAnswer(HandbookRoundDbTest&, CSignalSource&)> insert;
  // The lock request refuses the other operators' inserts (schemas have a
  // lock slot of their own that no lock request takes).
  bool lock_guards_insert;
  std::function<SAnswer(HandbookRoundDbTest&, int32_t)> update;
  std::function<SAnswer(HandbookRoundDbTest&, const std::string&)> list;
  std::string filter;  // selects the new row, "%d" its id
  size_t row_size;
  std::function<SAnswer(HandbookRoundDbTest&)> unlock;
  std::vector<uint32_t> notices;
  std::function<SAnswer(HandbookRoundDbTest&, int32_t)> remove;
};

template <class R>
void Rename(R& r) {
  Put(r.name, "renamed");
}

TEST_F(HandbookRoundDbTest, EachEditableHandbookIsLockedWrittenListedReleasedAndCleared) {
  Sql("INSERT INTO client (id, code, name, modify_time, active) VALUES (5, 'C5', 'client five', now(), 1);"
      "INSERT INTO bank (id, code, name, modify_time, active, system) VALUES (50, 'B1', 'bank', now(), 1, 1);"
      "INSERT INTO depo (id, code, name, modify_time, active, system) VALUES (60, 'D', 'depo', now(), 1, 1);"
      "INSERT INTO bankacc (id, client_id, bank, name, bank_acc) VALUES (1, 5, 50, '1', '40702000');"
      "INSERT INTO depoacc (id, client_id, depo, name, depo_acc) VALUES (1, 5, 60, '1', 'HS0000');");
  using T = HandbookRoundDbTest;
  tavdata::CBankStruct bank{};
  Put(bank.code, "B2");
  Put(bank.name, "bank two");
  tavdata::CDepoStruct depo{};
  Put(depo.code, "E");
  Put(depo.name, "depo two");
  tavdata::CClientStruct client{};
  client.id = 6;
  Put(client.code, "C6");
  Put(client.name, "client six");
  tavdata::CClientAgrStruct clientagr{};
  clientagr.id = 7;
  clientagr.client_id = 5;
  Put(clientagr.client_agr, "agreement of five");
  tavdata::CBankAccountStruct bankacc{};
  bankacc.id = 812;
  bankacc.client_id = 5;
  bankacc.bank = 50;
  Put(bankacc.bank_acc, "40702810");
  tavdata::CDepoAccountStruct depoacc{};
  depoacc.id = 913;
  depoacc.client_id = 5;
  depoacc.depo = 60;
  Put(depoacc.depo_acc, "HS0001");
  tavdata::CSchemaStruct schema{};
  Put(schema.name, "scheme");
  schema.client_id = 5;
  schema.bank_id = 1;
  schema.depo_id = 1;

  const std::vector<SHandbookRound> rounds = {
      {"banks",
       "bank",
       "SELECT id FROM bank WHERE code = 'B2'",
       [](T& t) { return t.Plain<CLockBanksQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertBankQuery>(s, bank); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateBankQuery, tav::CBank>(id, Rename<tavdata::CBankStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadBanksQuery>(f); },
       "id = %d AND name = 'renamed'",
       sizeof(tavdata::CBankStruct),
       [](T& t) { return t.Plain<CUnlockBanksQuery>(); },
       {trs::eUpdateBankNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteBankQuery>(id); }},
      {"depositories",
       "depo",
       "SELECT id FROM depo WHERE code = 'E'",
       [](T& t) { return t.Plain<CLockDeposQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertDepoQuery>(s, depo); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateDepoQuery, tav::CDepo>(id, Rename<tavdata::CDepoStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadDeposQuery>(f); },
       "id = %d AND name LIKE 'ren%%'",
       sizeof(tavdata::CDepoStruct),
       [](T& t) { return t.Plain<CUnlockDeposQuery>(); },
       {trs::eUpdateDepoNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteDepoQuery>(id); }},
      {"clients",
       "client",
       "SELECT id FROM client WHERE code = 'C6'",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertClientQuery>(s, client); },
       true,
       [](T& t, int32_t id) { return t.Edit<CUpdateClientQuery, tav::CClient>(id, Rename<tavdata::CClientStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadClientsQuery>(f); },
       "id IN (%d) AND name = 'renamed'",
       sizeof(tavdata::CClientStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateClientNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteClientQuery>(id); }},
      {"client agreements",
       "clientagr",
       "SELECT id FROM clientagr WHERE id = 7",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertClientAgrQuery>(s, clientagr); },
       false,
       [](T& t, int32_t id) {
         return t.Edit<CUpdateClientAgrQuery, tav::CClientAgr>(
             id, [](tavdata::CClientAgrStruct& r) { Put(r.client_agr, "renamed"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadClientAgrQuery>(f); },
       "id = %d AND client_agr = 'renamed'",
       sizeof(tavdata::CClientAgrStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateClientAgrNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteClientAgrQuery>(id); }},
      {"bank accounts",
       "bankacc",
       "SELECT id FROM bankacc WHERE id = 812",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertBankAccQuery>(s, bankacc); },
       false,
       [](T& t, int32_t id) {
         return t.Edit<CUpdateBankAccQuery, tav::CBankAccount>(
             id, [](tavdata::CBankAccountStruct& r) { Put(r.bank_acc, "40702999"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadBankAccQuery>(f); },
       "id = %d AND bank_acc = '40702999'",
       sizeof(tavdata::CBankAccountStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateBankAccNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteBankAccQuery>(id); }},
      {"depository accounts",
       "depoacc",
       "SELECT id FROM depoacc WHERE id = 913",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertDepoAccQuery>(s, depoacc); },
       false,
       [](T& t, int32_t id) {
         return t.Edit<CUpdateDepoAccQuery, tav::CDepoAccount>(
             id, [](tavdata::CDepoAccountStruct& r) { Put(r.depo_acc, "HS0002"); });
       },
       [](T& t, const std::string& f) { return t.List<CReadDepoAccQuery>(f); },
       "id = %d AND depo_acc = 'HS0002'",
       sizeof(tavdata::CDepoAccountStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateDepoAccNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteDepoAccQuery>(id); }},
      {"schemas",
       "schema",
       "SELECT id FROM schema WHERE name = 'scheme'",
       [](T& t) { return t.Plain<CLockClientsQuery>(); },
       [&](T& t, CSignalSource& s) { return t.Insert<CInsertSchemaQuery>(s, schema); },
       false,
       [](T& t, int32_t id) { return t.Edit<CUpdateSchemaQuery, tav::CSchema>(id, Rename<tavdata::CSchemaStruct>); },
       [](T& t, const std::string& f) { return t.List<CReadSchemaQuery>(f); },
       "id = %d AND name = 'renamed'",
       sizeof(tavdata::CSchemaStruct),
       [](T& t) { return t.Plain<CUnlockClientsQuery>(); },
       {trs::eUpdateSchemaNotify},
       [](T& t, int32_t id) { return t.Remove<CDeleteSchemaQuery>(id); }},
  };
  for (const SHandbookRound& r : rounds) {
    SCOPED_TRACE(r.what);
    other_.sent.clear();
    third_.sent.clear();
    const std::string count = "SELECT count(*) FROM " + r.table + ";";
    const std::string before = Sql(count);
    ExpectDenied(r.insert(*this, viewer_source_));

    // Locked by the requester; the lock clears the flags of its group.
    const SAnswer locked = r.lock(*this);
    EXPECT_EQ(locked.type(), trs::eLockReply);
    EXPECT_EQ(locked.rc(), S_OK);
    if (r.lock_guards_insert) {
      const SAnswer refused = r.insert(*this, other_source_);
      EXPECT_EQ(refused.rc(), kLocked);
      EXPECT_NE(refused.package.bytes.find("'oper'"), std::string::npos);
    }
    EXPECT_EQ(Sql(count), before) << "nothing written yet";

    const SAnswer inserted = r.insert(*this, source_);
    EXPECT_EQ(inserted.type(), trs::eUpdateReply);
    ASSERT_EQ(inserted.rc(), S_OK) << inserted.text();
    EXPECT_TRUE(inserted.package.bytes.empty());
    const int32_t id = std::stoi(Sql(r.id_of + ";"));
    const SAnswer updated = r.update(*this, id);
    EXPECT_EQ(updated.type(), trs::eUpdateReply);
    EXPECT_EQ(updated.rc(), S_OK) << updated.text();

    char filter[128];
    std::snprintf(filter, sizeof filter, r.filter.c_str(), id);
    const SAnswer listed = r.list(*this, filter);
    EXPECT_EQ(listed.rc(), S_OK);
    EXPECT_EQ(listed.package.bytes.size(), r.row_size);
    EXPECT_EQ(listed.rows(), 1u);
    if (listed.rows() == 1u) {
      EXPECT_EQ(listed.field("id"), std::to_string(id));
    }
    for (const char* hostile : kHostileFilters) EXPECT_EQ(r.list(*this, hostile).rc(), E_FAIL) << hostile;
    EXPECT_TRUE(Notices(other_).empty()) << "nothing announced while the lock is held";

    // Released: the others hear of this handbook only; the requester not.
    const SAnswer unlocked = r.unlock(*this);
    EXPECT_EQ(unlocked.type(), trs::eUnlockReply);
    EXPECT_EQ(unlocked.rc(), S_OK);
    std::vector<std::string> expected;
    for (uint32_t code : r.notices) expected.push_back(N(code, ""));
    EXPECT_EQ(Notices(other_), expected);
    EXPECT_EQ(Notices(third_), expected);
    EXPECT_TRUE(Notices(oper_).empty());

    // Deleted by its id; an id that matches no row fails and deletes nothing.
    const SAnswer removed = r.remove(*this, id);
    EXPECT_EQ(removed.type(), trs::eDeleteReply);
    EXPECT_EQ(removed.rc(), S_OK);
    EXPECT_EQ(Sql(count), before);
    const SAnswer unknown = r.remove(*this, 99999);
    EXPECT_EQ(unknown.type(), trs::eDeleteReply);
    EXPECT_EQ(unknown.rc(), E_FAIL);
    EXPECT_EQ(Sql(count), before);
  }
}

// The handbooks the centre fills: operators only lock, update, list and
// release them; each release tells the others of its handbook.
TEST_F(HandbookRoundDbTest, EachHandbookOfTheCentreIsLockedUpdatedListedAndReleased) {
  Sql("INSERT INTO part (id, code, name, modify_time, active) VALUES (1, 'P1', 'old', '2020-01-01', 1);"
      "INSERT INTO issue (id, zul_id, name, type, modify_time, active) VALUES (1, 'I1', 'old', 1, '2020-01-01', 6);"
      "INSERT INTO currency (id, code, name, modify_time, active) VALUES (1, 'USD', 'old', '2020-01-01', 1);"
      "INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'US', 'old', '2020-01-01', 1);"
      "INSERT INTO station (id, code, name, active) VALUES (1, 'ST1', 'old', 1);");
  using T = HandbookRoundDbTest;
  struct SRound {
    const char* what;
    std::function<SAnswer(T&)> lock;
    std::function<SAnswer(T&, CSignalSource&)> update;
    std::function<SAnswer(T&, const std::string&)> list;
    std::string filter;  // the updated row only
    size_t row_size;
    std::function<SAnswer(T&)> unlock;
    uint32_t notice;
  };
  const std::vector<SRound> rounds = {
      {"participants", [](T& t) { return t.Plain<CLockPartsQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdatePartQuery, tav::CParticipant>(
             s, [](tav::CParticipant& o) { return o.LoadByCode("P1"); },
             [](tavdata::CParticipantStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadPartsQuery>(f); }, "code = 'P1' AND active = 0",
       sizeof(tavdata::CParticipantStruct), [](T& t) { return t.Plain<CUnlockPartsQuery>(); }, trs::eUpdatePartNotify},
      {"issues", [](T& t) { return t.Plain<CLockIssuesQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateIssueQuery, tav::CIssue>(
             s, [](tav::CIssue& o) { return o.LoadByZulId("I1"); }, [](tavdata::CIssueStruct& r) { r.active = 1; });
       },
       [](T& t, const std::string& f) { return t.List<CReadIssuesQuery>(f); }, "zul_id = 'I1' AND active = 7",
       sizeof(tavdata::CIssueStruct), [](T& t) { return t.Plain<CUnlockIssuesQuery>(); }, trs::eUpdateIssueNotify},
      {"currencies", [](T& t) { return t.Plain<CLockCurrenciesQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateCurrencyQuery, tav::CCurrency>(
             s, [](tav::CCurrency& o) { return o.LoadByCode("USD"); },
             [](tavdata::CCurrencyStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadCurrenciesQuery>(f); }, "code = 'USD' AND active = 0",
       sizeof(tavdata::CCurrencyStruct), [](T& t) { return t.Plain<CUnlockCurrenciesQuery>(); },
       trs::eUpdateCurrencyNotify},
      {"countries", [](T& t) { return t.Plain<CLockCountriesQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateCountryQuery, tav::CCountry>(
             s, [](tav::CCountry& o) { return o.LoadByCode("US"); }, [](tavdata::CCountryStruct& r) { r.active = 0; });
       },
       [](T& t, const std::string& f) { return t.List<CReadCountriesQuery>(f); }, "code = 'US' AND active = 0",
       sizeof(tavdata::CCountryStruct), [](T& t) { return t.Plain<CUnlockCountriesQuery>(); },
       trs::eUpdateCountryNotify},
      {"stations", [](T& t) { return t.Plain<CLockStationsQuery>(); },
       [](T& t, CSignalSource& s) {
         return t.EditAs<CUpdateStationQuery, tav::CStation>(
             s, [](tav::CStation& o) { return o.LoadById(1); }, Rename<tavdata::CStationStruct>);
       },
       [](T& t, const std::string& f) { return t.List<CReadStationsQuery>(f); }, "code = 'ST1' AND name = 'renamed'",
       sizeof(tavdata::CStationStruct), [](T& t) { return t.Plain<CUnlockStationsQuery>(); },
       trs::eUpdateStationNotify},
  };
  for (const SRound& r : rounds) {
    SCOPED_TRACE(r.what);
    other_.sent.clear();
    third_.sent.clear();
    ExpectDenied(r.update(*this, viewer_source_));
    EXPECT_EQ(r.list(*this, r.filter).rows(), 0u);
    EXPECT_EQ(r.lock(*this).rc(), S_OK);
    EXPECT_EQ(r.update(*this, other_source_).rc(), kLocked);
    EXPECT_EQ(r.list(*this, r.filter).rows(), 0u) << "the other's update changed nothing";
    const SAnswer updated = r.update(*this, source_);
    EXPECT_EQ(updated.type(), trs::eUpdateReply);
    EXPECT_EQ(updated.rc(), S_OK) << updated.text();
    const SAnswer listed = r.list(*this, r.filter);
    EXPECT_EQ(listed.rc(), S_OK);
    EXPECT_EQ(listed.package.bytes.size(), r.row_size);
    EXPECT_EQ(listed.rows(), 1u);
    for (const char* hostile : kHostileFilters) EXPECT_EQ(r.list(*this, hostile).rc(), E_FAIL) << hostile;
    EXPECT_TRUE(Notices(other_).empty());
    EXPECT_EQ(r.unlock(*this).rc(), S_OK);
    const std::vector<std::string> expected = {N(r.notice, "")};
    EXPECT_EQ(Notices(other_), expected);
    EXPECT_EQ(Notices(third_), expected);
    EXPECT_TRUE(Notices(oper_).empty());
  }
}

TEST_F(HandbookRoundDbTest, TheUserListIsLockedWrittenListedAndReleasedByAnAdministratorOnly) {
  Payload<tavdata::CUserStruct> fresh;
  Put(fresh->name, "newbie");
  Put(fresh->fio, "New N.");
  Put(fresh->password, "Pa55word!");
  fresh->perms = static_cast<int32_t>(TAVConnectionSink::kViewRight);
  ExpectDenied(From<CLockUsersQuery>(viewer_source_, nullptr));
  ExpectDenied(From<CInsertUserQuery>(viewer_source_, fresh.get()));
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE name = 'newbie';"), "0");

  EXPECT_EQ(Plain<CLockUsersQuery>().rc(), S_OK);
  EXPECT_EQ(From<CInsertUserQuery>(other_source_, fresh.get()).rc(), kLocked);
  const SAnswer inserted = Oper<CInsertUserQuery>(fresh.get());
  ASSERT_EQ(inserted.rc(), S_OK) << inserted.text();
  const std::string stored_hash = Sql("SELECT password FROM \"user\" WHERE name = 'newbie';");
  EXPECT_NE(stored_hash, "Pa55word!");
  EXPECT_FALSE(stored_hash.empty());

  // An update with an empty password keeps the stored one.
  Payload<tavdata::CUserStruct> edit;
  std::memcpy(edit.get()->GetData(), fresh.get()->GetData(), sizeof(tavdata::CUserStruct));
  Put(edit->password, "");
  Put(edit->fio, "Renamed N.");
  const SAnswer updated = Oper<CUpdateUserQuery>(edit.get());
  EXPECT_EQ(updated.rc(), S_OK) << updated.text();
  EXPECT_EQ(Sql("SELECT fio || '|' || password FROM \"user\" WHERE name = 'newbie';"), "Renamed N.|" + stored_hash);

  const SAnswer listed = OperText<CUsersQuery>("name = 'newbie'");
  EXPECT_EQ(listed.type(), trs::eUsersReply);
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CUserStruct));
  EXPECT_EQ(listed.field("name"), "newbie");
  EXPECT_EQ(listed.package.bytes.find(stored_hash), std::string::npos) << "no password in a list";
  EXPECT_EQ(From<CUsersQuery>(viewer_source_, nullptr).rc(), E_ACCESSDENIED);

  EXPECT_EQ(Plain<CUnlockUsersQuery>().rc(), S_OK);
  EXPECT_TRUE(Notices(other_).empty()) << "the user list announces nothing";
  const int32_t id = std::stoi(Sql("SELECT id FROM \"user\" WHERE name = 'newbie';"));
  {
    Payload<tavdata::CLongStruct> payload(sizeof id);
    std::memcpy(payload.get()->GetData(), &id, sizeof id);
    ExpectDenied(From<CDeleteUserQuery>(viewer_source_, payload.get()));
  }
  EXPECT_EQ(OperId<CDeleteUserQuery>(id).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE name = 'newbie';"), "0");
}

}  // namespace
