// The document update and status-change requests on the real server,
// driven with capturing sinks: every sending status of the three kinds
// through its message to the centre into its stored status, the journal
// and the message row it leaves, the notices of the other operators in
// their order, the rights, and the refusals (short payload, a lock of
// another operator, an unknown number, a refused transition) that change
// nothing. A failed commit hands nothing to the network module.
//
// The network module is the recording stand-in; the application's net
// object, which picks the module's operation by the document's status,
// is stood in for by CComposerNetStandIn below.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "net/net.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/handbooks/handbook_records.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/frame/net_module.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/update/document_update.h"
#include "tests/support/valid_agreement.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;
namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;

namespace {

using tav::test::CapturedPackage;
using tav::test::CCapturingSink;
using tav::test::CComposerNetStandIn;

// The whole field is zeroed first and at most N - 1 characters are copied, so the last byte stays
// a terminator and longer text is cut silently. The zero tail also matters because Wrap copies
// records byte for byte into payloads. N is deduced from the array, so a plain pointer does not
// compile here.
template <size_t N>
void PutDocText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

// Reads a fixed field back as a string. strnlen stops at N, so a field filled to its last byte
// without a terminator is still read within its bounds.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

// The requester is sink_ and the second operator is other_; both are registered in the connection
// pool, so replies and notices are told apart by which sink captured them. Composing and posting
// both end in net_, whose calls list therefore shows their order. Rows are put in place by the
// Store helpers without passing through a request, so whatever appears in the journal or message
// table afterwards comes from the request under test or from an explicitly inserted event.
class DocumentUpdateDbTest : public tav::test::ObjectDbTest {
 protected:
  // The base SetUp comes first because Sql needs its database. The fixture then fills process-wide
  // pointers (user directory, request net, composer, connection pool) with the addresses of its
  // own members; TearDown has to take each of them back.
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    // The same code AB1 is the initiating party in StoreFreedoc and the company code handed to
    // CNet in the test that uses the real composer.
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
    TAVConnectionSink::SetUserDirectory(&users_);
    // The users differ by right so that a refusal can be pinned to one missing right: op has both,
    // editor and signer have one each, viewer has neither. The fk user has no sign right, but
    // carries the two flags that the certificate check of a type 1 freedoc depends on.
    users_.Add("op", TAVConnectionSink::kEditRight | TAVConnectionSink::kSignRight);
    users_.Add("editor", TAVConnectionSink::kEditRight);
    users_.Add("signer", TAVConnectionSink::kSignRight);
    users_.Add("viewer", TAVConnectionSink::kViewRight);
    tavdata::CUserStruct& fk = users_.Add("fk", TAVConnectionSink::kEditRight);
    fk.ready = 1;
    fk.can_sign_fk = 1;
    sink_.SetUserName("op");
    other_.SetUserName("editor");
    CConnectionPool::Instance()->AddSink(&sink_);
    CConnectionPool::Instance()->AddSink(&other_);
    source_.sink = &sink_;
    // Two separate hooks: queries post finished messages through the request net and have them
    // built through the composer. Replacing the composer alone, as one test below does, still
    // leaves the posted messages recorded in net_.
    SetRequestNet(&net_);
    IComposerNet::SetInstance(&composer_);
    AddUser("op");
  }
  // A user row (freedoc senders must be known users).
  static void AddUser(const std::string& name) {
    // The directory in users_ grants rights by name but creates no database row. A user who sends
    // a freedoc needs both, the directory entry and this row.
    tav::CUser user;
    PutDocText(user.GetRecord()->name, name);
    PutDocText(user.GetRecord()->fio, name);
    user.AssignNewKey();
    user.StampModifyTime();
    user.Insert();
  }
  // The captured log is printed on failure alone, converted from CP1251 so that the Russian lines
  // are readable in UTF-8 output.
  void TearDown() override {
    if (HasFailure())
      for (const std::string& line : log_capture_.Lines()) std::cerr << tav::text::Cp1251ToUtf8(line) << "\n";
    // The fixture's members die after TearDown, so the global pointers to them are cleared here;
    // otherwise the next test could reach a destroyed sink, net or directory.
    IComposerNet::SetInstance(nullptr);
    SetRequestNet(nullptr);
    CConnectionPool::Instance()->RemoveSink(&sink_);
    CConnectionPool::Instance()->RemoveSink(&other_);
    // Locks and the profile outlive a single test. A lock left behind names a sink that is about
    // to be destroyed, and the certificate set in the freedoc edit test would still be there for
    // the next one.
    CLockManager::Instance().Clear();
    TAVConnectionSink::SetUserDirectory(nullptr);
    tav::Profile::Destroy();
    tav::test::ObjectDbTest::TearDown();
  }

  // A valid agreement of the own participant in the given status.
  static void Fill(tav::CAgreement& a, const std::string& number, int32_t status) {
    // Only fills the record and does not insert it, so the same helper builds both the stored row
    // and the payload an operator sends. The valid agreement has unitsn 10; tests that edit it to
    // 12 or 77 rely on that difference to tell an applied update from a refused one.
    tavdata::CAgreementStruct* r = a.GetRecord();
    PutDocText(r->agrnum, number);
    tav::test::FillValidAgreement(*r, status);
    PutDocText(r->bclist, "RU");
    PutDocText(r->sclist, "RU");
    a.StampTimes();
  }
  // Inserts directly, past the requests: no journal row, no message and no notice arise, so Events
  // starts as "" and Messages as "0:" for the number.
  void StoreAgreement(const std::string& number, int32_t status) {
    tav::CAgreement a;
    Fill(a, number, status);
    a.Insert();
  }
  // A registered agreement with one amendment in the status; its number.
  std::string StoreAmendment(const std::string& agrnum, int32_t status) {
    // The parent agreement is needed because amendment requests write the amendment's status into
    // its a_status. The amendment gets a number of its own from NewAmdNum, so callers must use the
    // returned value for AmdStatus and the requests, and agrnum for the agreement.
    StoreAgreement(agrnum, agr::AGREEMENT_REGISTERED);
    tav::CAmendment m;
    PutDocText(m.GetRecord()->agrnum, agrnum);
    m.GetRecord()->initiator = 'c';
    m.SetStatus(status);
    const std::string number = m.NewAmdNum();
    m.StampModifyTime();
    m.Insert();
    return number;
  }
  // The subject "a letter" is the unedited value that the waiting test expects to find after a
  // refusal. The type matters to the rights alone: 0 takes the ordinary sign right, 1 the
  // certificate check.
  void StoreFreedoc(const std::string& number, int32_t status, int32_t type = 0) {
    tav::CFreedoc f;
    f.SetDocNum(number);
    f.SetStatus(status);
    PutDocText(f.GetRecord()->partinit, "AB1");
    PutDocText(f.GetRecord()->partconf, "CD2");
    PutDocText(f.GetRecord()->subject, "a letter");
    f.GetRecord()->type = type;
    f.StampModifyTime();
    f.Insert();
  }

  // A journal row of the number: the event with the message id it came with.
  static void Journal(const std::string& number, int32_t event, const std::string& msg_id) {
    // An empty msg_id is a legal argument and is used on purpose: an event that exists without its
    // id gives E_FAIL, while a missing event gives E_ABSENT.
    tav::CTavEvent e;
    e.Create(0, "");
    e.SetAgrNum(number);
    e.SetEvent(static_cast<uint32_t>(event));
    e.SetUser("tav");
    e.SetMsgId(msg_id);
    e.Insert();
  }

  // Runs a request built from the payload; the requester's last package.
  template <class Query>
  CapturedPackage Run(IData* payload, uint32_t cookie = 7) {
    // The sink collects packages over the whole test, so the reply is found by the count taken
    // before Execute. With three packages already captured the reply is sent[3]; back() could be a
    // notice that followed it.
    const size_t before = sink_.sent.size();
    // Construction and execution can fail differently: a null or short payload makes the
    // constructor throw, whereas refusals found by Execute come back as a reply package with a
    // code. Tests of bad payloads therefore construct the query themselves and do not use Run.
    Query query(&source_, cookie, payload);
    query.Execute();
    // The reply is the first package; notices to every operator may follow.
    EXPECT_GT(sink_.sent.size(), before);
    // An EXPECT does not stop the function, so the size is checked again; an empty package is
    // returned when nothing was sent, and the index stays in range.
    return sink_.sent.size() > before ? sink_.sent[before] : CapturedPackage{};
  }
  template <class Query>
  CapturedPackage Change(const std::string& number, int32_t status, const std::string& note = "", uint32_t cookie = 7) {
    // The number means an agreement, an amendment or a freedoc depending on Query; the payload
    // layout is the same for the three. The payload is a local, which is enough because Run
    // executes the query before it returns.
    CData<tavdata::CChangeStatusStruct> payload;
    EXPECT_EQ(payload.Allocate(sizeof(tavdata::CChangeStatusStruct)), S_OK);
    auto* r = static_cast<tavdata::CChangeStatusStruct*>(payload.GetData());
    PutDocText(r->objnum, number);
    r->status = status;
    PutDocText(r->descr, note);
    return Run<Query>(&payload, cookie);
  }
  // A payload of the record's bytes (and size bytes in all).
  template <class Record>
  static void Wrap(CData<Record>& payload, const void* record, uint32_t size = sizeof(Record)) {
    // Copying the smaller of the two sizes lets a caller build a payload one byte short of its
    // record without writing past the buffer. With a size above the record's, the extra bytes are
    // left as Allocate made them.
    EXPECT_EQ(payload.Allocate(size), S_OK);
    std::memcpy(payload.GetData(), record, std::min<uint32_t>(size, sizeof(Record)));
  }

  std::string Q(const std::string& sql) { return Sql(sql); }
  // The three status readers return the column as text, which is why expected values are wrapped
  // in Num before comparison.
  std::string AgrStatus(const std::string& n) { return Q("SELECT status FROM agr WHERE agrnum = '" + n + "';"); }
  std::string AmdStatus(const std::string& n) { return Q("SELECT status FROM amdagr WHERE amdnum = '" + n + "';"); }
  std::string DocStatus(const std::string& n) { return Q("SELECT status FROM freedoc WHERE docnum = '" + n + "';"); }
  // The journal of a number: "event/user" in id order.
  std::string Events(const std::string& n) {
    // The word user is reserved in PostgreSQL and has to be quoted. string_agg over no rows gives
    // NULL, which arrives here as "", so an empty string means that nothing was journalled. Two
    // events read like "<signed>/op <sent>/tav".
    return Q("SELECT string_agg(event || '/' || \"user\", ' ' ORDER BY id) FROM event WHERE agrnum = '" + n + "';");
  }
  std::string Messages(const std::string& n) {
    // Gives the row count and then type/incoming, so one queued agreement message reads "1:598/2"
    // and no message reads "0:". min compares text, so the second part describes the row reliably
    // only when the count is 1.
    return Q("SELECT count(*) || ':' || coalesce(min(type || '/' || incoming), '') FROM message WHERE agrnum = '" + n +
             "';");
  }
  // Compares the entire text of a log entry in CP1251 bytes, not a part of it; a changed full stop
  // or bracket in the message makes the check fail.
  bool LogHas(const std::string& text) {
    for (const std::string& t : log_capture_.Texts())
      if (t == text) return true;
    return false;
  }
  // Turns a CP1251 literal, which is a view, into a string, so that a '\0' can be appended: the
  // text replies carry their terminator in the package bytes.
  static std::string S(std::string_view cp) { return std::string(cp); }
  static std::string Num(int32_t status) { return std::to_string(status); }

  tav::test::InstanceLogCapture log_capture_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CSignalSource source_;
  tav::test::CRecordingNet net_;
  // Holds a reference to net_, so it must stay declared after it: members are built in declaration
  // order and destroyed in reverse.
  CComposerNetStandIn composer_{net_};
};

// Selects the table, the request class and the journal rules to check, since the three kinds
// journal a sending differently.
enum class Kind { kAgreement, kAmendment, kFreedoc };

// For agreements the requested status is a signed one and the stored one its sent counterpart, for
// example CONF_SIGNED and CONF_SENT. For amendments and freedocs the operator asks for the sent
// status itself, so the two are equal.
struct SSendRow {
  Kind kind;
  int32_t from;
  int32_t to;
  // The operation name as the recording net writes it into its calls list; it must match exactly.
  const char* call;
  int32_t stored;
};

// The status an operator asks for, the message it sends and the status
// that is stored.
const SSendRow kSendRows[] = {
    {Kind::kAgreement, agr::CONF_PRESIGN, agr::CONF_SIGNED, "SendAgreementData", agr::CONF_SENT},
    {Kind::kAgreement, agr::OFFER_PRESIGN, agr::OFFER_SIGNED, "SendOffer", agr::OFFER_SENT},
    {Kind::kAgreement, agr::ACCEPT_PRESIGN, agr::ACCEPT_SIGNED, "SendStoredOffer", agr::ACCEPT_SENT},
    {Kind::kAgreement, agr::CONF_RECEIVED, agr::CONF_DENIAL_SIGNED, "SendConfirmationRefusal", agr::CONF_DENIAL_SENT},
    {Kind::kAgreement, agr::OFFER_RECEIVED, agr::OFFER_DENIAL_SIGNED, "SendOfferRefusal", agr::OFFER_DENIAL_SENT},
    {Kind::kAgreement, agr::CANCEL_PRESIGN, agr::CANCEL_SIGNED, "SendCancel", agr::CANCEL_SENT},
    {Kind::kAgreement, agr::CANCEL_RECEIVED, agr::CANCEL_CONF_SIGNED, "SendStoredCancel", agr::CANCEL_CONF_SENT},
    {Kind::kAgreement, agr::CANCEL_RECEIVED, agr::CANCEL_DENIAL_SIGNED, "SendCancelRefusal", agr::CANCEL_DENIAL_SENT},
    {Kind::kAgreement, agr::AGREEMENT_REGISTERED, agr::UNICANCEL_SIGNED, "SendCancelRequest1", agr::UNICANCEL_SENT},
    {Kind::kAmendment, amd::OFFER_PRESIGN, amd::OFFER_SENT, "SendAmendmentOffer", amd::OFFER_SENT},
    {Kind::kAmendment, amd::ACCEPT_PRESIGN, amd::ACCEPT_SENT, "SendStoredAmendment", amd::ACCEPT_SENT},
    {Kind::kAmendment, amd::OFFER_RECEIVED, amd::OFFER_DENIAL_SENT, "SendAmendmentRefusal", amd::OFFER_DENIAL_SENT},
    {Kind::kFreedoc, doc::OFFER_PRESIGN, doc::OFFER_SENT, "SendFreedoc", doc::OFFER_SENT},
    {Kind::kFreedoc, doc::ACCEPT_PRESIGN, doc::ACCEPT_SENT, "SendStoredFreedoc", doc::ACCEPT_SENT},
    {Kind::kFreedoc, doc::OFFER_RECEIVED, doc::OFFER_DENIAL_SENT, "SendFreedocRefusal", doc::OFFER_DENIAL_SENT},
    {Kind::kFreedoc, doc::CANCEL_PRESIGN, doc::CANCEL_SENT, "SendFreedocCancel", doc::CANCEL_SENT},
    {Kind::kFreedoc, doc::CANCEL_RECEIVED, doc::CANCEL_CONF_SENT, "SendStoredFreedocCancel", doc::CANCEL_CONF_SENT},
    {Kind::kFreedoc, doc::CANCEL_RECEIVED, doc::CANCEL_DENIAL_SENT, "SendFreedocCancelRefusal",
     doc::CANCEL_DENIAL_SENT},
};

// Runs each row of kSendRows as a status change by op, who has both rights, so only the choice of
// message and the resulting status are in question. A new status that sends something belongs in
// the table, together with the journal rule of its kind.
TEST_F(DocumentUpdateDbTest, EachSendingStatusGoesThroughItsMessageIntoItsStoredStatus) {
  int n = 0;
  for (const SSendRow& row : kSendRows) {
    SCOPED_TRACE(row.call);
    // The rows share one database, so each gets its own number: S1, S2 and so on.
    const std::string base = "S" + std::to_string(++n);
    // Both lists are emptied for each row because the check further down compares the complete
    // call list, not just its tail.
    net_.calls.clear();
    net_.posted.clear();
    std::string number = base;
    CapturedPackage reply;
    if (row.kind == Kind::kAgreement) {
      StoreAgreement(number, row.from);
      reply = Change<CChangeAgrStatusQuery>(number, row.to, "why");
      EXPECT_EQ(AgrStatus(number), Num(row.stored));
      // The signed stage is journalled by the request, the sent one by the composer.
      EXPECT_EQ(Events(number), Num(row.to) + "/op " + Num(row.stored) + "/tav");
    } else if (row.kind == Kind::kAmendment) {
      // From here number is the amendment's and base its agreement's. The two journals are checked
      // separately, because the request and the composer write under different numbers.
      number = StoreAmendment(base, row.from);
      reply = Change<CChangeAmdStatusQuery>(number, row.to, "why");
      EXPECT_EQ(AmdStatus(number), Num(row.stored));
      // The agreement row mirrors the status of its amendment in a_status.
      EXPECT_EQ(Q("SELECT a_status FROM agr WHERE agrnum = '" + base + "';"), Num(row.to));
      EXPECT_EQ(Events(number), Num(row.to) + "/op");
      EXPECT_EQ(Events(base), Num(row.stored) + "/tav") << "the composer journals under the agreement";
    } else {
      StoreFreedoc(number, row.from);
      reply = Change<CChangeFreedocStatusQuery>(number, row.to, "why");
      EXPECT_EQ(DocStatus(number), Num(row.stored));
      EXPECT_EQ(Events(number), Num(row.stored) + "/tav") << "a sent freedoc is journalled by its composer only";
    }
    EXPECT_EQ(reply.header.type, trs::eUpdateReply);
    EXPECT_EQ(reply.header.rc, S_OK);
    EXPECT_EQ(reply.bytes, "");
    // Composed and journalled inside the transaction, queued after it.
    EXPECT_EQ(net_.calls, (std::vector<std::string>{row.call, "PostCommand " + number}));
    // ASSERT and not EXPECT, because the next lines index the first element.
    ASSERT_EQ(net_.posted.size(), 1u);
    EXPECT_EQ(net_.posted[0]->saved, 1) << "its Message row is written";
    // The row waits there as queued until the module has sent it.
    EXPECT_EQ(Q("SELECT count(*) FROM message WHERE msg_id = '" + Field(net_.posted[0]->msgId) + "' AND incoming = 2;"),
              "1");
  }
}

// Follows one whole-record update through its visible effects: the stored edit, both journal
// stages, the message row, the released lock, the notice, the log and the notify row. The payload
// holds the signed status while the row ends in the sent one.
TEST_F(DocumentUpdateDbTest, ASignedAgreementUpdateIsStoredSentAndTheOthersAreTold) {
  StoreAgreement("A-1", agr::CONF_PRESIGN);
  tav::CAgreement edited;
  Fill(edited, "A-1", agr::CONF_SIGNED);
  edited.GetRecord()->unitsn = 77;
  CData<tavdata::CAgreementStruct> payload;
  Wrap(payload, edited.GetRecord());
  // The requester holds the lock himself, which does not hinder his update. Locking beforehand is
  // what gives the later check for no holder its meaning.
  CLockManager::Instance().LockAgreement(&edited, &sink_);

  const CapturedPackage reply = Run<CUpdateAgrQuery>(&payload, 41);
  // The cookie 41 given to the query comes back in the reply, which lets a client match replies to
  // its requests.
  EXPECT_EQ(reply.header.cookie, 41u);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(AgrStatus("A-1"), Num(agr::CONF_SENT));
  EXPECT_EQ(Q("SELECT unitsn FROM agr WHERE agrnum = 'A-1';"), "77");
  EXPECT_EQ(Events("A-1"), Num(agr::CONF_SIGNED) + "/op " + Num(agr::CONF_SENT) + "/tav");
  EXPECT_EQ(Messages("A-1"), "1:598/2");
  EXPECT_EQ(CLockManager::Instance().GetAgreementLockHolder(&edited), nullptr) << "released after the commit";
  ASSERT_EQ(other_.sent.size(), 1u);
  EXPECT_EQ(other_.sent[0].header.type, trs::eUpdateAgreementNotify);
  // Four bytes are compared, the three characters and the terminator, so a longer number that
  // merely begins with A-1 would not pass.
  EXPECT_EQ(other_.sent[0].bytes.substr(0, 4), std::string("A-1", 4));
  EXPECT_EQ(sink_.sent.size(), 1u) << "the requester gets the reply, not the notice";
  EXPECT_TRUE(LogHas(S("Получен запрос на редактирование договора A-1 от пользователя op."_cp)));
  // The log names the status finally stored, CONF_SENT, not the CONF_SIGNED that the operator
  // sent.
  EXPECT_TRUE(LogHas(S("Договор A-1 обновлен [CONF_SENT]."_cp)));
  EXPECT_EQ(Q("SELECT count(*) FROM notify WHERE signal = " + Num(trs::eUpdateAgrQuery) + ";"), "1");
}

// Covers updates for the three kinds: an agreement whose status stays, an amendment whose status
// changes without a message, and a freedoc whose new status sends it.
TEST_F(DocumentUpdateDbTest, EditsWithoutSendingWriteEachKindAndJournalOnlyAChangedStatus) {
  // An agreement edited in its status: no event, no message.
  StoreAgreement("E-1", agr::DRAFT);
  tav::CAgreement a;
  Fill(a, "E-1", agr::DRAFT);
  a.GetRecord()->unitsn = 12;
  CData<tavdata::CAgreementStruct> ap;
  Wrap(ap, a.GetRecord());
  EXPECT_EQ(Run<CUpdateAgrQuery>(&ap).header.rc, S_OK);
  EXPECT_EQ(Q("SELECT unitsn FROM agr WHERE agrnum = 'E-1';"), "12");
  EXPECT_EQ(Events("E-1"), "");

  // An amendment moved back to its draft stage: its agreement follows.
  const std::string m = StoreAmendment("E-2", amd::ACCEPT_PRESIGN);
  tav::CAmendment stored;
  // The payload starts from the stored row, so the status is the sole difference and the single
  // event expected below can come from nothing else.
  ASSERT_TRUE(stored.Load(m));
  stored.SetStatus(amd::OFFER_RECEIVED);
  CData<tavdata::CAmendmentStruct> mp;
  Wrap(mp, stored.GetRecord());
  EXPECT_EQ(Run<CUpdateAmdQuery>(&mp).header.rc, S_OK) << sink_.sent.back().bytes;
  EXPECT_EQ(AmdStatus(m), Num(amd::OFFER_RECEIVED));
  // The a_status of the agreement must move backwards with the amendment as well, not just when
  // something is sent.
  EXPECT_EQ(Q("SELECT a_status FROM agr WHERE agrnum = 'E-2';"), Num(amd::OFFER_RECEIVED));
  EXPECT_EQ(Events(m), Num(amd::OFFER_RECEIVED) + "/op");

  // A freedoc sent by its update carries the sender's signature text.
  Sql("UPDATE \"user\" SET snils = '12345678901' WHERE name = 'op';");
  // The certificate is tied to op by the personal number, which is the same one just written into
  // his user row. Its last argument is the text expected later in offer_sign; the payload itself
  // does not set it.
  tav::Profile::Instance()->SetCertificate(false, "12345678901", true, false, 0, "SIGN-OF-OP");
  StoreFreedoc("F-1", doc::OFFER_PRESIGN);
  tav::CFreedoc f;
  ASSERT_TRUE(f.Load("F-1"));
  f.SetStatus(doc::OFFER_SENT);
  PutDocText(f.GetRecord()->subject, "edited");
  CData<tavdata::CFreedocStruct> fp;
  Wrap(fp, f.GetRecord());
  EXPECT_EQ(Run<CUpdateFreedocQuery>(&fp).header.rc, S_OK) << sink_.sent.back().bytes;
  // One query shows that the edit, the new status and the signature text were stored together.
  EXPECT_EQ(Q("SELECT status || ' ' || subject || ' ' || offer_sign FROM freedoc WHERE docnum = 'F-1';"),
            Num(doc::OFFER_SENT) + " edited SIGN-OF-OP");
  EXPECT_EQ(Messages("F-1"), "1:700/2");
}

// Three changes are made with no clearing in between, so the lists below hold the packages of the
// whole test. The amendment produces two notices, its own and its agreement's; the freedoc and the
// agreement produce one each, which makes four for other_.
TEST_F(DocumentUpdateDbTest, NoticesReachTheOtherOperatorsInTheirOrder) {
  const std::string m = StoreAmendment("N-1", amd::OFFER_PRESIGN);
  StoreFreedoc("N-2", doc::DRAFT);
  StoreAgreement("N-3", agr::DRAFT);
  EXPECT_EQ(Change<CChangeAmdStatusQuery>(m, amd::OFFER_SENT, "", 51).header.rc, S_OK);
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>("N-2", doc::OFFER_PRESIGN, "", 52).header.rc, S_OK);
  EXPECT_EQ(Change<CChangeAgrStatusQuery>("N-3", agr::CONF_PRESIGN, "", 53).header.rc, S_OK);

  std::vector<uint32_t> others;
  // The header types are enough to check number and order at once; the contents of the first two
  // are checked separately.
  for (const CapturedPackage& p : other_.sent) others.push_back(p.header.type);
  EXPECT_EQ(others, (std::vector<uint32_t>{trs::eUpdateAmendmentNotify, trs::eUpdateAgreementNotify,
                                           trs::eUpdateFreedocNotify, trs::eUpdateAgreementNotify}));
  // The appended zero proves that the number ends there, so a notice with a longer number is not
  // mistaken for this one.
  EXPECT_EQ(other_.sent[0].bytes.substr(0, m.size() + 1), m + '\0');
  // Five bytes are compared: N-1, its terminator and one more zero byte.
  EXPECT_EQ(other_.sent[1].bytes.substr(0, 5), std::string("N-1", 4) + '\0');
  // The amendment's agreement notice goes to the requester too, after his reply.
  std::vector<uint32_t> own;
  // The requester's list has four entries for three requests, as the extra agreement notice sits
  // between the first and second reply. This is why Run takes the first new package as the reply.
  for (const CapturedPackage& p : sink_.sent) own.push_back(p.header.type);
  EXPECT_EQ(own, (std::vector<uint32_t>{trs::eUpdateReply, trs::eUpdateAgreementNotify, trs::eUpdateReply,
                                        trs::eUpdateReply}));
  // A change that sends nothing is journalled once, by the operator; no second event under tav
  // follows.
  EXPECT_EQ(Events("N-3"), Num(agr::CONF_PRESIGN) + "/op");
  EXPECT_TRUE(LogHas(S("Статус договора N-3 обновлен на CONF_PRESIGN."_cp)));
}

// One attempt by one user on a fresh document. The user must be a name that SetUp put into the
// directory, and rc is the code expected in the reply.
struct SRightsRow {
  const char* user;
  Kind kind;
  bool whole_update;  // the update request, else the status change
  int32_t from;
  int32_t to;
  int32_t type;  // freedocs
  ResultCode rc;
};

// Rows are grouped so that neighbours differ in one thing. The last group shows that the
// certificate check replaces the sign right and does not add to it: op with both rights is refused
// for type 1, fk without the sign right is accepted, and the same fk is refused for type 0.
const SRightsRow kRightsRows[] = {
    // A sending update needs the sign right besides the edit right.
    {"editor", Kind::kAgreement, true, agr::CONF_PRESIGN, agr::CONF_SIGNED, 0, E_ACCESSDENIED},
    {"signer", Kind::kAgreement, true, agr::CONF_PRESIGN, agr::CONF_SIGNED, 0, E_ACCESSDENIED},
    {"op", Kind::kAgreement, true, agr::CONF_PRESIGN, agr::CONF_SIGNED, 0, S_OK},
    // A sending status change needs the sign right alone.
    {"signer", Kind::kAgreement, false, agr::CONF_PRESIGN, agr::CONF_SIGNED, 0, S_OK},
    {"editor", Kind::kAgreement, false, agr::CONF_PRESIGN, agr::CONF_SIGNED, 0, E_ACCESSDENIED},
    // From a *_PRESIGN status either right will do; otherwise the edit right.
    {"signer", Kind::kAgreement, false, agr::CONF_PRESIGN, agr::DRAFT, 0, S_OK},
    {"editor", Kind::kAgreement, false, agr::CONF_PRESIGN, agr::DRAFT, 0, S_OK},
    {"signer", Kind::kAgreement, false, agr::DRAFT, agr::CONF_PRESIGN, 0, E_ACCESSDENIED},
    {"viewer", Kind::kAgreement, false, agr::DRAFT, agr::CONF_PRESIGN, 0, E_ACCESSDENIED},
    {"editor", Kind::kAmendment, false, amd::OFFER_PRESIGN, amd::OFFER_SENT, 0, E_ACCESSDENIED},
    {"signer", Kind::kAmendment, false, amd::OFFER_PRESIGN, amd::OFFER_SENT, 0, S_OK},
    {"editor", Kind::kAmendment, true, amd::OFFER_PRESIGN, amd::OFFER_SENT, 0, E_ACCESSDENIED},
    // A deposit agreement freedoc is sent under the certificate check.
    {"op", Kind::kFreedoc, false, doc::OFFER_PRESIGN, doc::OFFER_SENT, 1, E_ACCESSDENIED},
    {"fk", Kind::kFreedoc, false, doc::OFFER_PRESIGN, doc::OFFER_SENT, 1, S_OK},
    {"fk", Kind::kFreedoc, false, doc::OFFER_PRESIGN, doc::OFFER_SENT, 0, E_ACCESSDENIED},
    {"editor", Kind::kFreedoc, false, doc::DRAFT, doc::OFFER_PRESIGN, 0, S_OK},
};

// Each row is tried on its own document. For a refusal the test also checks that status and
// journal are as before; the message table is counted once at the end, over all rows.
TEST_F(DocumentUpdateDbTest, RightsDecideAndARefusalChangesNothing) {
  // The freedoc senders are known users (their signature text is needed).
  for (const char* name : {"fk", "signer"}) AddUser(name);
  int n = 0;
  for (const SRightsRow& row : kRightsRows) {
    const std::string number = "R" + std::to_string(++n);
    SCOPED_TRACE(number + " " + row.user);
    // The same sink takes another name for each row, and the rights follow the name through the
    // user directory.
    sink_.SetUserName(row.user);
    CapturedPackage reply;
    std::string stored;
    // Amendments are numbered by NewAmdNum, so this is replaced in their branch; for the other two
    // kinds it remains the row number.
    std::string number_of_row = number;
    if (row.kind == Kind::kAgreement) {
      StoreAgreement(number, row.from);
      if (row.whole_update) {
        tav::CAgreement a;
        // The payload equals the stored agreement except for the status, so a refusal cannot be
        // due to some other edited field.
        Fill(a, number, row.to);
        CData<tavdata::CAgreementStruct> p;
        Wrap(p, a.GetRecord());
        reply = Run<CUpdateAgrQuery>(&p);
      } else {
        reply = Change<CChangeAgrStatusQuery>(number, row.to);
      }
      stored = AgrStatus(number);
    } else if (row.kind == Kind::kAmendment) {
      number_of_row = StoreAmendment(number, row.from);
      if (row.whole_update) {
        tav::CAmendment m;
        ASSERT_TRUE(m.Load(number_of_row));
        m.SetStatus(row.to);
        CData<tavdata::CAmendmentStruct> p;
        Wrap(p, m.GetRecord());
        reply = Run<CUpdateAmdQuery>(&p);
      } else {
        reply = Change<CChangeAmdStatusQuery>(number_of_row, row.to);
      }
      stored = AmdStatus(number_of_row);
    } else {
      StoreFreedoc(number, row.from, row.type);
      reply = Change<CChangeFreedocStatusQuery>(number, row.to);
      stored = DocStatus(number);
    }
    EXPECT_EQ(reply.header.rc, row.rc);
    // The checks below describe a refusal. What a permitted change stores is covered by the
    // sending test and by the message count at the end.
    if (row.rc == S_OK) continue;
    EXPECT_EQ(reply.bytes, S("E_ACCESSDENIED доступ запрещён"_cp) + '\0');
    EXPECT_EQ(stored, Num(row.from));
    EXPECT_EQ(Events(number_of_row), "");
  }
  // Four accepted rows send something: op's agreement update, signer's agreement change, signer's
  // amendment and fk's type 1 freedoc. The other accepted rows only move between statuses that
  // send nothing, so a fifth message would mean that a refused row got through.
  EXPECT_EQ(Q("SELECT count(*) FROM message;"), "4") << "one message per permitted sending";
}

// Gathers refusals of different kinds in one database, so the empty tables at the end speak for
// all of them at once. Setup must therefore not journal anything here.
TEST_F(DocumentUpdateDbTest, BadInputGetsItsCodeAndChangesNothing) {
  // Payloads too short for their record.
  tav::CAgreement a;
  Fill(a, "B-1", agr::DRAFT);
  CData<tavdata::CAgreementStruct> short_agreement;
  // One byte less than the record is the nearest size that has to be refused.
  Wrap(short_agreement, a.GetRecord(), sizeof(tavdata::CAgreementStruct) - 1);
  EXPECT_THROW(CUpdateAgrQuery(&source_, 1, &short_agreement), eutil::CArgumentNullException);
  EXPECT_THROW(CUpdateAgrQuery(&source_, 1, nullptr), eutil::CArgumentNullException);
  CData<tavdata::CChangeStatusStruct> short_change;
  ASSERT_EQ(short_change.Allocate(sizeof(tavdata::CChangeStatusStruct) - 1), S_OK);
  EXPECT_THROW(CChangeAgrStatusQuery(&source_, 1, &short_change), eutil::CArgumentNullException);
  EXPECT_THROW(CChangeFreedocStatusQuery(&source_, 1, &short_change), eutil::CArgumentNullException);
  // A try block is used here because the text of the exception is checked too, which EXPECT_THROW
  // does not offer.
  try {
    CChangeAmdStatusQuery refused(&source_, 1, &short_change);
    ADD_FAILURE() << "a short payload was taken";
  } catch (const eutil::CArgumentNullException& e) {
    EXPECT_NE(std::string(e.what()).find("Not initialized IData"), std::string::npos) << e.what();
  }
  // The constructors threw, so no reply package was sent either; the error reaches the caller as
  // an exception alone.
  EXPECT_TRUE(sink_.sent.empty());

  // Unknown numbers: E_ABSENT before any right is looked at.
  sink_.SetUserName("viewer");
  // The three requests run while the list is built, before the loop body starts. The viewer has
  // neither the edit nor the sign right, so a rights check made first would show up as
  // E_ACCESSDENIED.
  for (const CapturedPackage& reply :
       {Change<CChangeAgrStatusQuery>("NONE", agr::DRAFT), Change<CChangeAmdStatusQuery>("NONE-1c", amd::OFFER_SENT),
        Change<CChangeFreedocStatusQuery>("NONE", doc::DRAFT)}) {
    EXPECT_EQ(reply.header.rc, E_ABSENT);
    EXPECT_EQ(reply.header.type, trs::eUpdateReply);
  }
  // Back to the user with both rights; otherwise the lock and transition cases below could be
  // refused for the wrong reason.
  sink_.SetUserName("op");

  // A lock held by another operator.
  StoreAgreement("B-2", agr::CONF_PRESIGN);
  StoreFreedoc("B-3", doc::DRAFT);
  tav::CAgreement locked;
  // Only the number is filled in. The lock taken with this object still blocks a request that has
  // its own agreement object, so the number is what identifies the locked document.
  locked.SetAgrNum("B-2");
  CLockManager::Instance().LockAgreement(&locked, &other_);
  // The transition itself would be allowed, as CONF_PRESIGN to CONF_SIGNED succeeds in the tests
  // above; the lock is the sole obstacle.
  const CapturedPackage lock_refused = Change<CChangeAgrStatusQuery>("B-2", agr::CONF_SIGNED);
  EXPECT_EQ(lock_refused.header.rc, E_LOCK);
  EXPECT_EQ(lock_refused.bytes, S("Договор [B-2] заблокирован пользователем 'editor'."_cp) + '\0');
  EXPECT_EQ(AgrStatus("B-2"), Num(agr::CONF_PRESIGN));
  EXPECT_EQ(CLockManager::Instance().GetAgreementLockHolder(&locked), &other_) << "the lock stays";
  EXPECT_TRUE(LogHas(S("Изменить статус договора B-2 не удалось."_cp)));
  tav::CFreedoc locked_doc;
  locked_doc.SetDocNum("B-3");
  CLockManager::Instance().LockFreedoc(&locked_doc, &other_);
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>("B-3", doc::OFFER_PRESIGN).header.rc, E_LOCK);
  EXPECT_EQ(DocStatus("B-3"), Num(doc::DRAFT));

  // Refused transitions: the agreement's text names both statuses.
  StoreAgreement("B-4", agr::DRAFT);
  // The same sentence goes to the operator and into the log, with the status names in brackets.
  const CapturedPackage refused = Change<CChangeAgrStatusQuery>("B-4", agr::CONF_OK);
  EXPECT_EQ(refused.header.rc, E_INVALIDARG);
  const std::string sentence = S("Попытка недопустимого изменения статуса договора (из [DRAFT] в [CONF_OK])."_cp);
  EXPECT_EQ(refused.bytes, sentence + '\0');
  EXPECT_TRUE(LogHas(sentence));
  const std::string m = StoreAmendment("B-5", amd::OFFER_PRESIGN);
  const CapturedPackage amd_refused = Change<CChangeAmdStatusQuery>(m, amd::ACCEPT_SENT);
  EXPECT_EQ(amd_refused.header.rc, E_INVALIDARG);
  // The amendment differs from the agreement here: the reply holds just the general text of the
  // code, while the sentence with both status names goes to the log.
  EXPECT_EQ(amd_refused.bytes, std::string(CTavException(E_INVALIDARG).what()) + '\0') << "no text of its own";
  EXPECT_TRUE(
      LogHas(S("Попытка недопустимого изменения статуса допсоглашения (из [OFFER_PRESIGN] в [ACCEPT_SENT])."_cp)));
  EXPECT_EQ(AmdStatus(m), Num(amd::OFFER_PRESIGN));

  // Counts over the whole tables, not by number, so a row written under an unexpected number would
  // be noticed as well.
  EXPECT_EQ(Q("SELECT count(*) FROM event;"), "0");
  EXPECT_EQ(Q("SELECT count(*) FROM message;"), "0");
  EXPECT_TRUE(net_.calls.empty());
  EXPECT_TRUE(other_.sent.empty());
}

// The stored flag request decides: at 1 the update is refused as a whole, at 0 the edit is taken
// but the server's own fields keep their stored values. Each kind is tried with both, as K1 to K6,
// and the payload claims flag 0 throughout, so a server that believed the payload would fail the
// cases with 1.
TEST_F(DocumentUpdateDbTest, AnUpdateKeepsTheServersFieldsAndWaitsForTheCentresAnswer) {
  const std::string awaiting = S("Договор не может быть отредактирован т.к. ожидается ответ от сервера"_cp) + '\0';
  struct Case {
    Kind kind;
    int request;  // the stored flag
  };
  int n = 0;
  for (const Case c : {Case{Kind::kAgreement, 1}, Case{Kind::kAgreement, 0}, Case{Kind::kAmendment, 1},
                       Case{Kind::kAmendment, 0}, Case{Kind::kFreedoc, 1}, Case{Kind::kFreedoc, 0}}) {
    const std::string number = "K" + std::to_string(++n);
    SCOPED_TRACE(number);
    const std::string flag = std::to_string(c.request);
    CapturedPackage reply;
    std::string row;
    std::string expected;
    if (c.kind == Kind::kAgreement) {
      StoreAgreement(number, agr::DRAFT);
      // Set by SQL after the insert so that the stored values surely differ from those in the
      // payload; equal values would not show whose were kept.
      Q("UPDATE agr SET request = " + flag + ", a_status = 123, bexec = 1 WHERE agrnum = '" + number + "';");
      // The operator's payload: request 0, a_status 999, bexec 0, and an edit.
      tav::CAgreement a;
      Fill(a, number, agr::DRAFT);
      a.GetRecord()->request = 0;
      a.GetRecord()->a_status = 999;
      a.GetRecord()->bexec = 0;
      a.GetRecord()->unitsn = 12;
      CData<tavdata::CAgreementStruct> p;
      Wrap(p, a.GetRecord());
      reply = Run<CUpdateAgrQuery>(&p);
      row = Q("SELECT request || '/' || a_status || '/' || bexec || '/' || unitsn FROM agr WHERE agrnum = '" + number +
              "';");
      // K1 gives "1/123/1/10", where nothing changed, and K2 gives "0/123/1/12", where the edit is
      // stored but a_status and bexec are still the server's.
      expected = flag + "/123/1/" + (c.request ? "10" : "12");
    } else if (c.kind == Kind::kAmendment) {
      // The other agreement really exists, so the amendment staying with its own one is a matter
      // of the kept field and not of a failed lookup.
      StoreAgreement(number + "X", agr::AGREEMENT_REGISTERED);
      const std::string m = StoreAmendment(number, amd::OFFER_RECEIVED);
      Q("UPDATE amdagr SET request = " + flag + ", incoming = 1 WHERE amdnum = '" + m + "';");
      // The payload names another agreement, clears the flags and edits.
      tav::CAmendment edited;
      ASSERT_TRUE(edited.Load(m));
      PutDocText(edited.GetRecord()->agrnum, number + "X");
      edited.GetRecord()->request = 0;
      edited.GetRecord()->incoming = 0;
      edited.GetRecord()->unitsn = 12;
      CData<tavdata::CAmendmentStruct> p;
      Wrap(p, edited.GetRecord());
      reply = Run<CUpdateAmdQuery>(&p);
      row =
          Q("SELECT agrnum || '/' || request || '/' || incoming || '/' || coalesce(unitsn, 0) FROM amdagr WHERE "
            "amdnum = '" +
            m + "';");
      // The stored amendment has no unitsn, hence the 0 from coalesce: K3 gives "K3/1/1/0" and K4
      // gives "K4/0/1/12".
      expected = number + "/" + flag + "/1/" + (c.request ? "0" : "12");
    } else {
      StoreFreedoc(number, doc::OFFER_RECEIVED);
      Q("UPDATE freedoc SET request = " + flag + ", offer_sign = 'SENDER', doctime = '2026-03-04 05:06:07' WHERE "
        "docnum = '" +
        number + "';");
      // The payload clears the flag, forges the signature and the
      // registration time, and edits.
      tav::CFreedoc edited;
      ASSERT_TRUE(edited.Load(number));
      edited.GetRecord()->request = 0;
      edited.SetOfferSign("FORGED");
      // SYSTEMTIME has the day of the week in third place, so this is Wednesday, 1 January 2020,
      // 10:00, not the third of January.
      edited.GetRecord()->doctime = SYSTEMTIME{2020, 1, 3, 1, 10, 0, 0, 0};
      PutDocText(edited.GetRecord()->subject, "edited");
      CData<tavdata::CFreedocStruct> p;
      Wrap(p, edited.GetRecord());
      reply = Run<CUpdateFreedocQuery>(&p);
      row = Q("SELECT request || '/' || offer_sign || '/' || doctime || '/' || subject FROM freedoc WHERE docnum = '" +
              number + "';");
      // K5 gives "1/SENDER/2026-03-04 05:06:07/a letter" and K6 the same with 0 and "edited".
      // Signature and time are the stored ones in both.
      expected = flag + "/SENDER/2026-03-04 05:06:07/" + (c.request ? "a letter" : "edited");
    }
    // The refusal has the same wording for the three kinds, although it speaks of an agreement.
    if (c.request) {
      EXPECT_EQ(reply.header.rc, E_FAIL);
      EXPECT_EQ(reply.bytes, awaiting);
    } else {
      EXPECT_EQ(reply.header.rc, S_OK) << reply.bytes;
    }
    EXPECT_EQ(row, expected);
  }
}

// There are two texts in play: the description of the earlier presign event is what the composer
// receives as the reason, and the note sent with the signing change goes into the journal of that
// step.
TEST_F(DocumentUpdateDbTest, ACancellationCarriesTheReasonOfItsPresignStep) {
  StoreAgreement("C-1", agr::CANCEL_PRESIGN);
  // Built by hand because the Journal helper writes an empty description, and the description is
  // what this test is about.
  tav::CTavEvent presign;
  presign.Create(0, "the buyer withdrew");
  presign.SetAgrNum("C-1");
  presign.SetEvent(static_cast<uint32_t>(agr::CANCEL_PRESIGN));
  presign.SetUser("op");
  presign.Insert();
  EXPECT_EQ(Change<CChangeAgrStatusQuery>("C-1", agr::CANCEL_SIGNED, "typed now").header.rc, S_OK);
  EXPECT_EQ(composer_.reasons, (std::vector<std::string>{"the buyer withdrew"}));
  EXPECT_EQ(Q("SELECT description FROM event WHERE event = " + Num(agr::CANCEL_SIGNED) + ";"), "typed now");
}

// With the application's own net object composing: a refusal, a request
// to cancel or a cancellation answers a message of the centre, which must
// be on record in the journal with its id. Without it nothing is sent and
// nothing written, and the operator gets the code (no event: E_ABSENT;
// an event without its id: E_FAIL and the fatal database line).
TEST_F(DocumentUpdateDbTest, AMessageAnsweringNoRecordedMessageIsNotSent) {
  // A process-wide instance, configured here and released at the end of the test.
  CNet& net = CNet::Instance();
  net.SetCompanyCode("AB1");
  // A list of pointers to member functions, so that the eight setters can be called with the same
  // one-letter text.
  for (auto set : {&CNet::SetAgrPreamble, &CNet::SetCancelPreamble, &CNet::SetSuretyPreamble,
                   &CNet::SetBuyerSuretyText, &CNet::SetSellerSuretyText, &CNet::SetAmdPreamble,
                   &CNet::SetGoodsPreamble, &CNet::SetAmdGoodsPreamble})
    (net.*set)("P");
  // Init is expected to return false, but it is given the database and the logger of log_, where
  // the fatal lines are counted later.
  ASSERT_FALSE(CNet::Instance().Init(main_db_, log_.logger(), nullptr)) << "no mail settings: the module stays down";
  // Only the composing moves to the real object. Posting still goes through the request net set in
  // SetUp, so net_.posted continues to show what would have been sent.
  IComposerNet::SetInstance(&CNet::Instance());
  // One event to put into the journal before the request; an empty msgId stands for an event
  // recorded without its message.
  struct Journalled {
    int32_t event;
    const char* msgId;
  };
  struct Case {
    int32_t from;
    int32_t to;
    std::vector<Journalled> journal;
    ResultCode rc;
  };
  const char* const kId = "2026031012000001";
  // For a refusal or a request to cancel the pattern is: no event, E_ABSENT; the right event with
  // an empty id, E_FAIL; the right event with its id, S_OK. An event of another status does not
  // count, as the third row shows. A cancellation needs two events, its own presign step and the
  // received document, so either one alone gives E_ABSENT.
  const std::vector<Case> cases = {
      {agr::CONF_RECEIVED, agr::CONF_DENIAL_SIGNED, {}, E_ABSENT},
      {agr::CONF_RECEIVED, agr::CONF_DENIAL_SIGNED, {{agr::CONF_RECEIVED, ""}}, E_FAIL},
      {agr::CONF_RECEIVED, agr::CONF_DENIAL_SIGNED, {{agr::OFFER_RECEIVED, kId}}, E_ABSENT},
      {agr::CONF_RECEIVED, agr::CONF_DENIAL_SIGNED, {{agr::CONF_RECEIVED, kId}}, S_OK},
      {agr::OFFER_RECEIVED, agr::OFFER_DENIAL_SIGNED, {}, E_ABSENT},
      {agr::OFFER_RECEIVED, agr::OFFER_DENIAL_SIGNED, {{agr::OFFER_RECEIVED, ""}}, E_FAIL},
      {agr::OFFER_RECEIVED, agr::OFFER_DENIAL_SIGNED, {{agr::OFFER_RECEIVED, kId}}, S_OK},
      {agr::CANCEL_RECEIVED, agr::CANCEL_DENIAL_SIGNED, {}, E_ABSENT},
      {agr::CANCEL_RECEIVED, agr::CANCEL_DENIAL_SIGNED, {{agr::CANCEL_RECEIVED, ""}}, E_FAIL},
      {agr::CANCEL_RECEIVED, agr::CANCEL_DENIAL_SIGNED, {{agr::CANCEL_RECEIVED, kId}}, S_OK},
      {agr::AGREEMENT_REGISTERED, agr::UNICANCEL_SIGNED, {}, E_ABSENT},
      {agr::AGREEMENT_REGISTERED, agr::UNICANCEL_SIGNED, {{agr::AGREEMENT_REGISTERED, ""}}, E_FAIL},
      {agr::AGREEMENT_REGISTERED, agr::UNICANCEL_SIGNED, {{agr::AGREEMENT_REGISTERED, kId}}, S_OK},
      {agr::CANCEL_PRESIGN, agr::CANCEL_SIGNED, {{agr::CANCEL_PRESIGN, ""}}, E_ABSENT},
      {agr::CANCEL_PRESIGN, agr::CANCEL_SIGNED, {{agr::ACCEPT_RECEIVED, kId}}, E_ABSENT},
      {agr::CANCEL_PRESIGN, agr::CANCEL_SIGNED, {{agr::OFFER_RECEIVED, ""}, {agr::CANCEL_PRESIGN, ""}}, E_FAIL},
  };
  // With both events on record the cancellation is sent: the agreement is
  // stored sent, the journal holds the operator's signing step and the
  // sent document under the id of the outgoing message, which is the
  // cancellation (MT598/103) the network module was given.
  {
    // A registered agreement: the parties and the time of its registration.
    tav::CAgreement registered;
    Fill(registered, "R-C", agr::CANCEL_PRESIGN);
    tavdata::CAgreementStruct* r = registered.GetRecord();
    PutDocText(r->bparnm_c, "AB1");
    PutDocText(r->sparnm_c, "CD2");
    PutDocText(r->bclinm_c, "CL1");
    PutDocText(r->sclinm_c, "CL2");
    // The third value is the day of the week, so the registration time is Tuesday, 10 March 2026,
    // 12:00.
    r->agrtime = SYSTEMTIME{2026, 3, 2, 10, 12, 0, 0, 0};
    registered.Insert();
    // The order of insertion is the order by id in the journal compared below. The received
    // document has the id to be answered; the operator's presign step has none.
    for (const int32_t event : {agr::ACCEPT_RECEIVED, agr::CANCEL_PRESIGN})
      Journal("R-C", event, event == agr::ACCEPT_RECEIVED ? kId : "");
    net_.posted.clear();
    EXPECT_EQ(Change<CChangeAgrStatusQuery>("R-C", agr::CANCEL_SIGNED, "why").header.rc, S_OK);
    EXPECT_EQ(AgrStatus("R-C"), Num(agr::CANCEL_SENT));
    ASSERT_EQ(net_.posted.size(), 1u);
    const std::string id = Field(net_.posted[0]->msgId);
    EXPECT_FALSE(id.empty());
    // The outgoing message gets an id of its own; the id of the message it answers must not be
    // reused for it.
    EXPECT_NE(id, kId);
    EXPECT_EQ(Q("SELECT msg_id || ' ' || type || '/' || subtype FROM message WHERE agrnum = 'R-C';"),
              id + " 598/103");
    // The coalesce calls are needed because || with a NULL gives NULL, and string_agg would then
    // drop the event from the list without a trace.
    EXPECT_EQ(Q("SELECT string_agg(event || '/' || \"user\" || '/' || coalesce(msg_id, '') || '/' || "
                "coalesce(description, ''), ' ' ORDER BY id) FROM event WHERE agrnum = 'R-C';"),
              Num(agr::ACCEPT_RECEIVED) + "/tav/" + kId + "/ " + Num(agr::CANCEL_PRESIGN) + "/tav// " +
                  Num(agr::CANCEL_SIGNED) + "/op//why " + Num(agr::CANCEL_SENT) + "/tav/" + id + "/");
  }
  const std::string fatal = S("Фатальная ошибка. Не удалось найти запись в БД. Возможно БД повреждена."_cp);
  // Counts over the log of the whole test, so callers compare the number before and after their
  // request. The search is for a part of the line, as a log line holds more than the message.
  auto fatals = [&] {
    int count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(fatal) != std::string::npos;
    return count;
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string number = "R-" + std::to_string(++n);
    SCOPED_TRACE(number + " to " + Num(c.to));
    StoreAgreement(number, c.from);
    for (const Journalled& j : c.journal) Journal(number, j.event, j.msgId);
    // The journal already has the seeded rows, so "nothing written" means equal to this snapshot,
    // not empty. The operator's signing event must be gone too after a refusal.
    const std::string journal = Events(number);
    net_.posted.clear();
    const int fatalsBefore = fatals();
    const CapturedPackage reply = Change<CChangeAgrStatusQuery>(number, c.to, "why");
    EXPECT_EQ(reply.header.rc, c.rc);
    if (c.rc == S_OK) {
      EXPECT_EQ(net_.posted.size(), 1u);
      // An EXPECT does not stop the loop, so an empty posted list yields an empty body here and
      // not an access past the end.
      const std::string body = net_.posted.empty() ? std::string()
                                                   : std::string(net_.posted[0]->body.begin(), net_.posted[0]->body.end());
      if (c.to != agr::CANCEL_SIGNED) {
        EXPECT_NE(body.find(kId), std::string::npos) << "names the message it answers";
      }
      // Only the count is compared; the type and direction of the row are left open.
      EXPECT_EQ(Messages(number).substr(0, 2), "1:");
      continue;
    }
    EXPECT_TRUE(net_.posted.empty());
    EXPECT_EQ(AgrStatus(number), Num(c.from));
    EXPECT_EQ(Events(number), journal);
    EXPECT_EQ(Messages(number), "0:");
    EXPECT_EQ(fatals() > fatalsBefore, c.rc == E_FAIL) << "the fatal line goes with E_FAIL only";
  }
  // So are the refusals of an amendment (its received offer journalled
  // under its agreement) and of a free document's offer or cancellation.
  struct DocumentCase {
    Kind kind;
    int32_t from;
    int32_t to;
    const char* msgId;  // of the received event; none without it
    ResultCode rc;
  };
  const std::vector<DocumentCase> documents = {
      {Kind::kAmendment, amd::OFFER_RECEIVED, amd::OFFER_DENIAL_SENT, nullptr, E_ABSENT},
      {Kind::kAmendment, amd::OFFER_RECEIVED, amd::OFFER_DENIAL_SENT, "", E_FAIL},
      {Kind::kAmendment, amd::OFFER_RECEIVED, amd::OFFER_DENIAL_SENT, kId, S_OK},
      {Kind::kFreedoc, doc::OFFER_RECEIVED, doc::OFFER_DENIAL_SENT, nullptr, E_ABSENT},
      {Kind::kFreedoc, doc::OFFER_RECEIVED, doc::OFFER_DENIAL_SENT, "", E_FAIL},
      {Kind::kFreedoc, doc::OFFER_RECEIVED, doc::OFFER_DENIAL_SENT, kId, S_OK},
      {Kind::kFreedoc, doc::CANCEL_RECEIVED, doc::CANCEL_DENIAL_SENT, nullptr, E_ABSENT},
      {Kind::kFreedoc, doc::CANCEL_RECEIVED, doc::CANCEL_DENIAL_SENT, "", E_FAIL},
      {Kind::kFreedoc, doc::CANCEL_RECEIVED, doc::CANCEL_DENIAL_SENT, kId, S_OK},
  };
  for (const DocumentCase& c : documents) {
    // The counter runs on from the sixteen cases above, so the first document is Q-17; the
    // different prefix keeps the numbers apart anyway.
    const std::string base = "Q-" + std::to_string(++n);
    const bool amendment = c.kind == Kind::kAmendment;
    const std::string number = amendment ? StoreAmendment(base, c.from) : base;
    if (!amendment) StoreFreedoc(number, c.from);
    SCOPED_TRACE(number + " to " + Num(c.to));
    // base is the agreement for an amendment and the document itself for a freedoc, which is where
    // the composer looks for the received event.
    if (c.msgId) Journal(base, c.from, c.msgId);
    // Both journals go into the snapshot because an amendment's request writes under its own
    // number and the composer under the agreement's. For a freedoc the two halves are the same.
    const std::string journal = Events(base) + "|" + Events(number);
    net_.posted.clear();
    const int fatalsBefore = fatals();
    const CapturedPackage reply = amendment ? Change<CChangeAmdStatusQuery>(number, c.to, "why")
                                            : Change<CChangeFreedocStatusQuery>(number, c.to, "why");
    EXPECT_EQ(reply.header.rc, c.rc);
    if (c.rc == S_OK) {
      ASSERT_EQ(net_.posted.size(), 1u);
      const std::string body(net_.posted[0]->body.begin(), net_.posted[0]->body.end());
      EXPECT_NE(body.find(kId), std::string::npos) << "names the message it answers";
      continue;
    }
    EXPECT_TRUE(net_.posted.empty());
    EXPECT_EQ(amendment ? AmdStatus(number) : DocStatus(number), Num(c.from));
    EXPECT_EQ(Events(base) + "|" + Events(number), journal);
    EXPECT_EQ(Messages(number), "0:");
    EXPECT_EQ(fatals() > fatalsBefore, c.rc == E_FAIL) << "the fatal line goes with E_FAIL only";
  }
  // The composer pointer is moved off the instance before that is freed, so it does not dangle in
  // between.
  IComposerNet::SetInstance(&composer_);
  CNet::FreeInstance();
}

// Three failures at growing depth: the message cannot be built, the parent agreement is missing,
// and the commit itself is refused. In each the row keeps its former status, and no message
// reaches the posting step.
TEST_F(DocumentUpdateDbTest, AFailureInsideTheTransactionOrAtItsCommitSendsNothing) {
  // The module refuses to build the message: everything is rolled back.
  StoreAgreement("T-1", agr::CONF_PRESIGN);
  tav::CAgreement lock;
  lock.SetAgrNum("T-1");
  // The requester's own lock lets the request through. After a success it would be released, as
  // the A-1 update shows; after a failure he keeps it and can try again.
  CLockManager::Instance().LockAgreement(&lock, &sink_);
  // The failure is raised while composing, that is after the request has begun its transaction.
  net_.compose_result = E_NET_ERROR;
  const CapturedPackage refused = Change<CChangeAgrStatusQuery>("T-1", agr::CONF_SIGNED);
  EXPECT_EQ(refused.header.rc, E_NET_ERROR);
  EXPECT_EQ(refused.bytes, std::string(tav::GetResultCodeName(E_NET_ERROR)) + '\0');
  EXPECT_EQ(AgrStatus("T-1"), Num(agr::CONF_PRESIGN));
  EXPECT_EQ(CLockManager::Instance().GetAgreementLockHolder(&lock), &sink_) << "the lock stays after a failure";
  // Composing works again from here, so the next two failures have their own causes.
  net_.compose_result = S_OK;

  // The amendment's agreement is gone: "Отсутствует исходный договор.".
  const std::string m = StoreAmendment("T-2", amd::OFFER_PRESIGN);
  Sql("DELETE FROM agr WHERE agrnum = 'T-2';");
  const CapturedPackage orphan = Change<CChangeAmdStatusQuery>(m, amd::OFFER_SENT);
  EXPECT_EQ(orphan.header.rc, E_FAIL);
  EXPECT_EQ(orphan.bytes, S("Отсутствует исходный договор."_cp) + '\0');
  EXPECT_EQ(AmdStatus(m), Num(amd::OFFER_PRESIGN));

  // A commit the server refuses (a deferred check fails at the commit).
  Sql("CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$;"
      "CREATE CONSTRAINT TRIGGER refuse_message AFTER INSERT ON message DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION refuse_commit();");
  // The deferred trigger lets the insert into message succeed and raises its error at COMMIT. By
  // then the message is composed and the signing is journalled, so this case shows that posting
  // waits for the commit's result and not merely for the last statement.
  StoreAgreement("T-3", agr::CONF_PRESIGN);
  const CapturedPackage failed = Change<CChangeAgrStatusQuery>("T-3", agr::CONF_SIGNED);
  // The exact code is left open; what counts is that the operator is not told of a success.
  EXPECT_NE(failed.header.rc, S_OK);
  EXPECT_EQ(AgrStatus("T-3"), Num(agr::CONF_PRESIGN));
  EXPECT_EQ(Q("SELECT count(*) FROM message;"), "0");
  EXPECT_EQ(Q("SELECT count(*) FROM event;"), "0");
  EXPECT_TRUE(net_.posted.empty());
  // The composing calls may well be in the list; rfind with position 0 is a test for the prefix,
  // and no entry may begin with PostCommand.
  for (const std::string& call : net_.calls) EXPECT_EQ(call.rfind("PostCommand", 0), std::string::npos) << call;
  EXPECT_TRUE(other_.sent.empty());
}

// The database refuses the signature's write for itself (a read-only
// moment, a full disk): the operator is answered with the database's own
// words, not a code's name.
TEST_F(DocumentUpdateDbTest, ASignatureTheDatabaseRefusesForItselfIsAnsweredWithItsText) {
  // Each pair is an SQLSTATE with the server text to raise under it. 25006 is PostgreSQL's code
  // for a write in a read-only transaction and 53100 the one for a full disk.
  const struct {
    const char* sqlstate;
    const char* said;
  } cases[] = {
      {"25006", "cannot execute UPDATE in a read-only transaction"},
      {"53100", "could not extend file base/1/2: No space left on device"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlstate);
    const std::string number = "R-" + std::to_string(++n);
    StoreAgreement(number.c_str(), agr::CONF_PRESIGN);
    // The function is replaced on the second round, since it remains in the database; the trigger
    // is dropped after each request, so a plain CREATE works. It fires on UPDATE alone, so the
    // insert made by StoreAgreement is not affected.
    Sql(std::string("CREATE OR REPLACE FUNCTION refuse_self() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE "
                    "EXCEPTION '") +
        c.said + "' USING ERRCODE = '" + c.sqlstate +
        "'; END$$;"
        "CREATE TRIGGER refuse_self BEFORE UPDATE ON agr FOR EACH ROW EXECUTE FUNCTION refuse_self();");
    tav::CAgreement lock;
    lock.SetAgrNum(number);
    CLockManager::Instance().LockAgreement(&lock, &sink_);
    const CapturedPackage refused = Change<CChangeAgrStatusQuery>(number, agr::CONF_SIGNED);
    // Removed before the checks, so that the next round can create it under the same name.
    Sql("DROP TRIGGER refuse_self ON agr;");
    EXPECT_TRUE(Failed(refused.header.rc));
    // A search and not an equality, as the database's message may have other text around it. The
    // severity prefix shows that the words come from the server.
    EXPECT_NE(refused.bytes.find(std::string("ERROR: ") + c.said), std::string::npos) << refused.bytes;
    EXPECT_EQ(AgrStatus(number), Num(agr::CONF_PRESIGN));
    EXPECT_TRUE(net_.posted.empty());
  }
}

}  // namespace
