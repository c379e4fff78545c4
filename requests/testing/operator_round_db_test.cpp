// Whole working rounds of operators on the real server, driven with
// capturing sinks: each document kind inserted, locked, updated, changed
// in status and sent, unlocked, read, listed under filters, its history
// read, moved into the archive and back, and deleted. Every reply is
// checked in both of its forms (the package bytes and the JSON value come
// from the same reply object), the other operators' notices in their
// order, an operator with the view right only refused every write, and
// hostile filters refused with nothing changed.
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
#include "requests/archive/archive_move.h"
#include "requests/delete/delete_query.h"
#include "requests/frame/net_module.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/locks/lock_query.h"
#include "requests/reads/read_query.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/testing/document_fixture.h"
#include "requests/testing/operator_round_fixture.h"
#include "requests/update/document_update.h"
#include "tests/support/valid_agreement.h"

using namespace tav::literals;

namespace {

using namespace tav::test;
namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;

// Fills the record through FillValidAgreement as a draft, then overwrites both lists with "RU".
// Put clears the whole field before copying, so nothing of the earlier value remains behind the
// new text.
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
  // The refused insert comes first, while the table is still empty, so a count of 0 proves that
  // nothing was stored. The same payload then serves the accepted insert: the holder keeps its
  // reference until the test ends.
  ExpectDenied(From<CInsertAgrQuery>(viewer_source_, fresh.get()));
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "0");
  const SAnswer added = Oper<CInsertAgrQuery>(fresh.get());
  ASSERT_EQ(added.type(), trs::eAddReply);
  ASSERT_EQ(added.rc(), S_OK);
  const std::string n = added.text();
  // text() stops at the first zero, so this comparison of the raw bytes is what checks that the
  // terminating zero was sent with the number.
  EXPECT_EQ(added.package.bytes, WithZero(n));
  EXPECT_EQ(added.field("m_str"), n);

  // Lock: held by the requester; the other operator's lock and update
  // are refused and change nothing.
  const SAnswer locked = OperText<CLockAgrQuery>(n);
  EXPECT_EQ(locked.type(), trs::eLockReply);
  EXPECT_EQ(locked.rc(), S_OK);
  // A granted lock has nothing to say beyond its result code. The sink records an empty JSON value
  // for a reply without a payload, so both forms must be empty.
  EXPECT_TRUE(locked.package.bytes.empty());
  EXPECT_TRUE(locked.json.isEmpty());
  const SAnswer taken = OtherText<CLockAgrQuery>(n);
  EXPECT_EQ(taken.rc(), kLocked);
  // The other operator's sink is a plain capturing one, so From leaves the JSON form of his
  // answers empty and the package bytes are what can be checked. The text is cp1251 with its
  // terminating zero and names the holder by the user name of his sink.
  EXPECT_EQ(taken.package.bytes, WithZero(Cp("Договор ["_cp) + n + Cp("] заблокирован пользователем 'oper'."_cp)));
  tav::CAgreement stored;
  ASSERT_TRUE(stored.Load(n));
  // The edit starts from the record as stored, which already carries the number given by the
  // insert; a record built anew would lack it.
  tavdata::CAgreementStruct edited = *stored.GetRecord();
  edited.unitsn = 20;
  Payload<tavdata::CAgreementStruct> by_other = Copy(edited);
  EXPECT_EQ(From<CUpdateAgrQuery>(other_source_, by_other.get()).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = '" + n + "';"), "10");

  // Update and status changes: stored, journalled, the signed one sent.
  Payload<tavdata::CAgreementStruct> update = Copy(edited);
  // These are the same bytes that the other operator has just sent in vain. With equal content,
  // the earlier refusal can only come from the lock.
  const SAnswer updated = Oper<CUpdateAgrQuery>(update.get());
  EXPECT_EQ(updated.type(), trs::eUpdateReply);
  EXPECT_EQ(updated.rc(), S_OK);
  EXPECT_TRUE(updated.package.bytes.empty());
  EXPECT_EQ(Sql("SELECT unitsn FROM agr WHERE agrnum = '" + n + "';"), "20");
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_PRESIGN, "checked").rc(), S_OK);
  // Asked while the agreement stands in CONF_PRESIGN. The refusal leaves the status as it was,
  // which the next line needs for its own step to CONF_SIGNED, and it adds no notice to the list
  // checked at the end.
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_OK, "").rc(), E_INVALIDARG) << "not a transition";
  EXPECT_EQ(Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_SIGNED, "").rc(), S_OK);
  // The request asked for CONF_SIGNED, but the row is expected in CONF_SENT: signing goes on to
  // sending within the same request, and the other operators hear of it once, not twice.
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = '" + n + "';"), Num(agr::CONF_SENT));
  // An ASSERT, because the next line reads element 0 and would run past the end of an empty list.
  ASSERT_EQ(net_.posted.size(), 1u) << "handed to the module after the commit";
  EXPECT_EQ(std::string(net_.posted[0]->objNum), n);

  // Unlock: free for anyone again.
  const SAnswer unlocked = OperText<CUnlockAgrQuery>(n);
  EXPECT_EQ(unlocked.type(), trs::eUnlockReply);
  EXPECT_EQ(unlocked.rc(), S_OK);
  // The other operator takes the lock only to show that it is free, and must give it back at once:
  // a lock left here would turn the later requests of "oper" on this number into kLocked.
  EXPECT_EQ(OtherText<CLockAgrQuery>(n).rc(), S_OK);
  EXPECT_EQ(OtherText<CUnlockAgrQuery>(n).rc(), S_OK);
  // A viewer may neither edit nor change the status.
  ExpectDenied(From<CUpdateAgrQuery>(viewer_source_, update.get()));
  // Nobody holds the lock at this point, so the refusal rests on the missing right alone. The
  // query below reads unitsn and status in one string, "20 " and the status, to show both
  // untouched.
  ExpectDenied(Change<CChangeAgrStatusQuery>(viewer_source_, n, agr::CANCEL_PRESIGN, ""));
  EXPECT_EQ(Sql("SELECT unitsn || ' ' || status FROM agr WHERE agrnum = '" + n + "';"), "20 " + Num(agr::CONF_SENT));

  // Read: the stored record; JSON and bytes of one object.
  const SAnswer read = OperText<CReadAgrQuery>(n);
  EXPECT_EQ(read.type(), trs::eAgrReply);
  EXPECT_EQ(read.rc(), S_OK);
  ASSERT_GE(read.package.bytes.size(), sizeof(tavdata::CAgreementStruct));
  // The comparison starts at byte 0 and ends at the first zero, so it also fixes the place of the
  // number at the very start of the record.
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
  // The expected size comes from the event table, not from a fixed number: the reply is the event
  // records laid end to end, so its length must be the count times the record size. Both checks
  // are ASSERTs since rows are read by index below.
  ASSERT_EQ(history.package.bytes.size(), std::stoul(events) * sizeof(tavdata::CEventStruct));
  ASSERT_EQ(history.rows(), std::stoul(events));
  EXPECT_GE(history.rows(), 3u);
  EXPECT_EQ(history.field("event", 0), Num(agr::DRAFT));
  // Row 0 belongs to the insert and row 1 to the first status change. The change of unitsn between
  // them is therefore expected to add no row of its own.
  EXPECT_EQ(history.field("event", 1), Num(agr::CONF_PRESIGN));
  EXPECT_EQ(Sql("SELECT description FROM event WHERE agrnum = '" + n + "' AND event = " + Num(agr::CONF_PRESIGN) + ";"),
            "checked");

  // The centre registers it and it is executed. Into the archive: refused
  // to a viewer and while another operator holds the lock.
  Sql("UPDATE agr SET status = " + Num(agr::AGREEMENT_EXECUTED) + " WHERE agrnum = '" + n + "';");
  // The status was set by SQL, not by a request, so it sends no notice and has no entry in the
  // list at the end of the test.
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
  // The stored unitsn is 20: the filter above with "> 15" finds the row and this one finds none,
  // so the condition is really applied to the archive.
  EXPECT_EQ(OperText<CArchiveAgrsQuery>("unitsn < 15").rows(), 0u);
  // The argument is the table whose row count is compared before and after the filters. It holds
  // one row here, so a filter that deleted anything would show as a change from 1 to 0.
  ExpectHostileRefused<CArchiveAgrsQuery>("agrhistory");
  EXPECT_EQ(OperText<CArchiveReadAgrQuery>(n).field("agrnum"), n);
  // The count was taken before the move, so the events must follow the agreement into the archive,
  // none lost and none added by the move itself.
  EXPECT_EQ(OperText<CArchiveAgrHistoryQuery>(n).rows(), history.rows());

  // Back and into the archive again, then deleted there.
  EXPECT_EQ(OperText<CGetAgreementFromArchiveQuery>(n).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "1");
  // The second move proves that the extraction left nothing in the archive that would stand in the
  // way of the same number.
  EXPECT_EQ(OperText<CPutAgreementToArchiveQuery>(n).rc(), S_OK);
  ExpectDenied(ViewerText<CArchiveDeleteQuery>(n));
  const SAnswer gone = OperText<CArchiveDeleteQuery>(n);
  EXPECT_EQ(gone.type(), trs::eDeleteReply);
  EXPECT_EQ(gone.rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM agrhistory;"), "0");
  // Deleting again finds nothing and is answered with E_ABSENT. It must also stay silent: the list
  // below has one eDeleteArchiveNotify for this number.
  EXPECT_EQ(OperText<CArchiveDeleteQuery>(n).rc(), E_ABSENT);

  // A second draft is deleted where it lives.
  Payload<tavdata::CAgreementStruct> another;
  NewAgreement(*another);
  const std::string second = Oper<CInsertAgrQuery>(another.get()).text();
  // The first number is gone from both tables by now, and still must not be given out a second
  // time.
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
  // The three updates are the change of unitsn, CONF_PRESIGN and CONF_SIGNED. Locks, unlocks,
  // reads, lists and refused requests leave no entry, so a notice added to any of them breaks this
  // comparison. The order matters as much as the content.
  EXPECT_EQ(Notices(third_), expected);
  EXPECT_EQ(Notices(other_), expected);
  EXPECT_TRUE(Notices(oper_).empty());
}

// ---- amendments -----------------------------------------------------------------

TEST_F(OperatorRoundDbTest, AnAmendmentLivesThroughEveryRequestOfItsRound) {
  // Stored by the fixture and not through a request of an operator, so the notices expected at the
  // end begin with the amendment.
  StoreAgreement("P-1", agr::AGREEMENT_REGISTERED);
  Payload<tavdata::CAmendmentStruct> fresh;
  Put(fresh->agrnum, "P-1");
  fresh->agrtype = 1;
  fresh->initiator = 'c';
  fresh->status = amd::OFFER_PRESIGN;
  fresh->unitsn = 10;

  // The parent's lock of another operator refuses the insert.
  EXPECT_EQ(OtherText<CLockAgrQuery>("P-1").rc(), S_OK);
  // The lock is held on the agreement, not on an amendment, which has no number yet. Inserting
  // changes the parent too, so its lock has to stop the insert.
  EXPECT_EQ(Oper<CInsertAmdQuery>(fresh.get()).rc(), kLocked);
  EXPECT_EQ(Sql("SELECT count(*) FROM amendment;"), "0");
  EXPECT_EQ(OtherText<CUnlockAgrQuery>("P-1").rc(), S_OK);
  ExpectDenied(From<CInsertAmdQuery>(viewer_source_, fresh.get()));

  const SAnswer added = Oper<CInsertAmdQuery>(fresh.get());
  ASSERT_EQ(added.type(), trs::eAddAmendmentReply);
  ASSERT_EQ(added.rc(), S_OK);
  const std::string n = added.text();
  // The number begins with the parent's number, "P-1", and ends with the letter put into
  // initiator, 'c'.
  EXPECT_EQ(n, "P-1-1c");
  EXPECT_EQ(added.field("m_str"), n);

  // Update, then the status that sends it.
  tav::CAmendment stored;
  ASSERT_TRUE(stored.Load(n));
  tavdata::CAmendmentStruct edited = *stored.GetRecord();
  edited.unitsn = 30;
  Payload<tavdata::CAmendmentStruct> update = Copy(edited);
  ExpectDenied(From<CUpdateAmdQuery>(viewer_source_, update.get()));
  // No lock was taken by the requester in this round: a free record may be updated without one.
  EXPECT_EQ(Oper<CUpdateAmdQuery>(update.get()).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT unitsn FROM amendment WHERE amdnum = '" + n + "';"), "30");
  EXPECT_EQ(Change<CChangeAmdStatusQuery>(source_, n, amd::OFFER_SENT, "").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT status FROM amendment WHERE amdnum = '" + n + "';"), Num(amd::OFFER_SENT));
  // The agreement keeps the status of its amendment in a_status. This is why a change to the
  // amendment is followed by an update notice for "P-1" as well.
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
  // A row of this list is the full amendment record, while the agreements' and freedocs' lists
  // answer with shorter records of their own.
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CAmendmentStruct));
  EXPECT_EQ(listed.field("amdnum"), n);
  // This request takes a number, not a filter. Pasted into the SQL, the text would match the
  // stored row and give 1; compared as a value it matches nothing and gives 0.
  EXPECT_EQ(OperText<CAmendmentsQuery>("P-1' OR '1'='1").rows(), 0u) << "the number is data";
  const SAnswer history = OperText<CAgrHistoryQuery>("P-1");
  // The amendment's events are read under the agreement's number. The stored parent has none of
  // its own, so row 0 is the insert of the amendment.
  EXPECT_EQ(history.field("event", 0), Num(amd::OFFER_PRESIGN));

  // With its agreement into the archive and back.
  Sql("UPDATE amendment SET status = " + Num(amd::AMENDMENT_REGISTERED) + ";");
  EXPECT_EQ(OperText<CPutAgreementToArchiveQuery>("P-1").rc(), S_OK);
  // The amendment moves together with its agreement, by the one request on "P-1". The others get a
  // single notice for it, with the agreement's number.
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

  // Each of the four steps on the amendment (insert, update, status, delete) gives a pair: its own
  // notice, then the one of its agreement. The archive and the extraction give one each, so the
  // list has 4 * 2 + 2 = 10 entries.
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
  // "AB1" is the participant the base fixture writes into the system table, so the letter is
  // initiated by this side and can be sent from here.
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
  // Put clears the field first, so a shorter text would leave no tail of the old subject in the
  // record.
  Put(edited.subject, "an edited letter");
  Payload<tavdata::CFreedocStruct> by_other = Copy(edited);
  EXPECT_EQ(From<CUpdateFreedocQuery>(other_source_, by_other.get()).rc(), kLocked);
  // No condition on the number is needed while the table holds this one row; a second freedoc
  // stored earlier in the test would break these queries.
  EXPECT_EQ(Sql("SELECT subject FROM freedoc;"), "a letter");
  Payload<tavdata::CFreedocStruct> update = Copy(edited);
  EXPECT_EQ(Oper<CUpdateFreedocQuery>(update.get()).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT subject FROM freedoc;"), "an edited letter");
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>(source_, n, doc::OFFER_PRESIGN, "to sign").rc(), S_OK);
  EXPECT_EQ(Change<CChangeFreedocStatusQuery>(source_, n, doc::OFFER_SENT, "").rc(), S_OK);
  EXPECT_EQ(Sql("SELECT status FROM freedoc;"), Num(doc::OFFER_SENT));
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(OperText<CUnlockFreedocQuery>(n).rc(), S_OK);
  // Runs after the unlock on purpose: with the record free, the answer can only be about the
  // right, not kLocked.
  ExpectDenied(From<CUpdateFreedocQuery>(viewer_source_, update.get()));
  ExpectDenied(Change<CChangeFreedocStatusQuery>(viewer_source_, n, doc::CANCEL_PRESIGN, ""));
  EXPECT_EQ(Sql("SELECT status FROM freedoc;"), Num(doc::OFFER_SENT));

  const SAnswer read = OperText<CReadFreedocQuery>(n);
  EXPECT_EQ(read.type(), trs::eFreedocReply);
  ASSERT_GE(read.package.bytes.size(), 1185u);
  EXPECT_EQ(read.field("docnum"), n);
  EXPECT_EQ(OperText<CReadFreedocQuery>("nothing").rc(), E_ABSENT);

  // A legitimate filter with quoted values and LIKE. Together with the refusals below it shows
  // that quotes alone are no reason to refuse.
  const SAnswer listed = OperText<CFreedocsQuery>("docnum = '" + n + "' AND subject LIKE 'an edited%'");
  EXPECT_EQ(listed.type(), trs::eFreedocsReply);
  ASSERT_EQ(listed.package.bytes.size(), sizeof(tavdata::CFreedocShortStruct));
  EXPECT_EQ(listed.field("docnum"), n);
  // The subject from before the update finds nothing, so the filter works on the current text.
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
  // As with agreements, the events go along with the document, and neither the move nor the status
  // set by SQL adds a row.
  EXPECT_EQ(OperText<CArchiveFreedocHistoryQuery>(n).rows(), history.rows());
  EXPECT_EQ(OperText<CGetFreedocFromArchiveQuery>(n).rc(), S_OK);
  EXPECT_EQ(OperText<CPutFreedocToArchiveQuery>(n).rc(), S_OK);
  ExpectDenied(ViewerText<CArchiveFreedocDeleteQuery>(n));
  EXPECT_EQ(OperText<CArchiveFreedocDeleteQuery>(n).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM freedochistory;"), "0");

  // The first payload can be sent again because the later edits went into copies of the stored
  // record. The new document gets a number of its own, used by the last two notices.
  const std::string second = Oper<CInsertFreedocQuery>(fresh.get()).text();
  ExpectDenied(ViewerText<CDeleteFreedocQuery>(second));
  EXPECT_EQ(OperText<CDeleteFreedocQuery>(second).rc(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM freedoc;"), "0");

  // The three updates are the new subject, OFFER_PRESIGN and OFFER_SENT. The refused update of the
  // other operator and those of the viewer have no entry.
  const std::vector<std::string> expected = {N(trs::eAddFreedocNotify, n),      N(trs::eUpdateFreedocNotify, n),
                                             N(trs::eUpdateFreedocNotify, n),   N(trs::eUpdateFreedocNotify, n),
                                             N(trs::eArchiveFreedocNotify, n),  N(trs::eExtractFreedocNotify, n),
                                             N(trs::eArchiveFreedocNotify, n),  N(trs::eDeleteArchiveFreedocNotify, n),
                                             N(trs::eAddFreedocNotify, second), N(trs::eDeleteFreedocNotify, second)};
  EXPECT_EQ(Notices(third_), expected);
  EXPECT_TRUE(Notices(oper_).empty());
}

}  // namespace
