// The delete requests on the real server, driven with a capturing sink: the
// statuses each document kind may be deleted in as a table, the deletion
// with its events and messages and the notices, the archive deletions
// inside a transaction of the archive database, an amendment whose
// agreement is gone rolled back, every handbook row, system rows, trades,
// users, and rights and locks refused with nothing changed.
#include <gtest/gtest.h>

#include <functional>

#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/delete/delete_query.h"
#include "requests/testing/document_fixture.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;
namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;

// Kept apart from the handbook and administrator bits, which SetUp adds. Rights sets the whole
// mask, so a later call with fewer bits takes the others away.
constexpr uint32_t kDocumentRights =
    TAVConnectionSink::kViewRight | TAVConnectionSink::kEditRight | TAVConnectionSink::kArchiveRight;

// Runs requests for the operator behind sink_ while other_ plays a second connected operator, who
// receives the notices and holds the foreign locks. The helpers turn row counts and notices into
// short strings, so that one comparison covers several tables or packages.
class DeleteQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    // Every right the requests ask for is granted by default, so a refusal in a test comes from
    // the status, the lock or the data unless the test narrows the mask itself.
    Rights(kDocumentRights | TAVConnectionSink::kHandbookEditRight | TAVConnectionSink::kAdminRight);
  }
  // Returns the count as text, and callers join several with +: "11" means one row in each of two
  // tables, not eleven. The condition is pasted in as it stands; "true" counts the whole table.
  std::string Count(const std::string& table, const std::string& where) {
    return Sql("SELECT count(*) FROM " + table + " WHERE " + where + ";");
  }
  // Lists everything sent to the sink so far as "code:text" separated by spaces. A package of type
  // 0x07010003 with the bytes N1 and a zero becomes "07010003:N1". The sink is not emptied, so
  // later comparisons in a test repeat the earlier notices.
  std::string Notices(const tav::test::CCapturingSink& sink) {
    std::string out;
    for (const auto& p : sink.sent) {
      // Eight hex digits and the terminator need nine characters.
      char code[16];
      std::snprintf(code, sizeof code, "%08X", p.header.type);
      // Going through c_str() cuts the payload at its first zero byte, so the terminator and any
      // fields after the text stay out of the comparison.
      out += std::string(out.empty() ? "" : " ") + code + ":" + std::string(p.bytes.c_str());
    }
    return out;
  }
};

// Each row of the table stores one document, asks for its deletion and states the expected code
// and text. Accepted and refused statuses stand side by side for every document kind, so a change
// to one of the status lists shows up as a named case.
TEST_F(DeleteQueryDbTest, EachDocumentKindIsDeletedOnlyInItsStatuses) {
  // WithZero adds the terminator that is part of the reply's bytes; without it the comparisons
  // would differ by one byte.
  const std::string denied = WithZero("E_ACCESSDENIED доступ запрещён"_cp);
  const std::string not_draft =
      WithZero("Недопустимо удаление договора, находящегося в статусе отличном от DRAFT или OFFER_NEW."_cp);
  const std::string not_final = WithZero("Договор не исполнен или по нему есть незавершенное допсоглашение."_cp);
  const std::string freedoc_not_final = WithZero("Договора свободного формата находится в не терминальном статусе."_cp);
  struct Case {
    const char* what;
    // A deferred call, not a row stored up front: the loop counts whole tables, so a case must
    // start with nothing but its own row.
    std::function<void()> store;
    std::function<CapturedPackage()> run;
    std::string table;  // where the row must go, or stay
    ResultCode rc;
    // Compared for refusals. A success is checked against empty bytes directly.
    std::string text;
  };
  const Case cases[] = {
      {"draft agreement", [&] { StoreAgreement("N1", agr::DRAFT); }, [&] { return AskText<CDeleteAgrQuery>("N1"); },
       "agr", S_OK, ""},
      {"new offer", [&] { StoreAgreement("N2", agr::OFFER_NEW); }, [&] { return AskText<CDeleteAgrQuery>("N2"); },
       "agr", S_OK, ""},
      {"presigned agreement", [&] { StoreAgreement("N3", agr::CONF_PRESIGN); },
       [&] { return AskText<CDeleteAgrQuery>("N3"); }, "agr", E_FAIL, not_draft},
      {"sent agreement", [&] { StoreAgreement("N4", agr::CONF_SENT); }, [&] { return AskText<CDeleteAgrQuery>("N4"); },
       "agr", E_FAIL, not_draft},
      {"unknown agreement", [] {}, [&] { return AskText<CDeleteAgrQuery>("N5"); }, "agr", E_ABSENT,
       WithZero("E_ABSENT")},
      {"executed archived agreement", [&] { StoreAgreement("H1", agr::AGREEMENT_EXECUTED, true); },
       [&] { return AskText<CArchiveDeleteQuery>("H1"); }, "agrhistory", S_OK, ""},
      {"registered, both marks",
       [&] {
         // A registered status alone is not enough in the archive, so both execution marks are set
         // by SQL. The amendment status is left as stored, and the case passes because it reads as
         // one of the closed values.
         StoreAgreement("H2", agr::AGREEMENT_REGISTERED, true);
         Sql("UPDATE agrhistory SET bexec = 1, sexec = 1 WHERE agrnum = 'H2';");
       },
       [&] { return AskText<CArchiveDeleteQuery>("H2"); }, "agrhistory", S_OK, ""},
      {"registered, buyer's mark only",
       [&] {
         // The seller's mark is missing, which alone must keep the agreement, whatever its
         // amendment status.
         StoreAgreement("H3", agr::AGREEMENT_REGISTERED, true);
         Sql("UPDATE agrhistory SET bexec = 1 WHERE agrnum = 'H3';");
       },
       [&] { return AskText<CArchiveDeleteQuery>("H3"); }, "agrhistory", E_FAIL, not_final},
      {"registered, amendment open",
       [&] {
         // Both marks are set here, so the refusal can come from nothing but the open amendment
         // status.
         StoreAgreement("H4", agr::AGREEMENT_REGISTERED, true);
         Sql("UPDATE agrhistory SET bexec = 1, sexec = 1, a_status = " + std::to_string(amd::OFFER_SENT) +
             " WHERE agrnum = 'H4';");
       },
       [&] { return AskText<CArchiveDeleteQuery>("H4"); }, "agrhistory", E_FAIL, not_final},
      {"archived, not final", [&] { StoreAgreement("H5", agr::CONF_SENT, true); },
       [&] { return AskText<CArchiveDeleteQuery>("H5"); }, "agrhistory", E_FAIL, not_final},
      {"archive: unknown", [] {}, [&] { return AskText<CArchiveDeleteQuery>("N1"); }, "agrhistory", E_ABSENT,
       WithZero("E_ABSENT object is absent"_cp)},
      {"failed amendment",
       [&] {
         // The agreement has to exist: the deletion updates it, and would be rolled back with
         // E_FAIL if it were missing.
         StoreAgreement("P1", agr::AGREEMENT_REGISTERED);
         StoreAmendment("P1", "P1-1c", amd::AMENDMENT_FAILED);
       },
       [&] { return AskText<CDeleteAmdQuery>("P1-1c"); }, "amendment", S_OK, ""},
      {"sent amendment",
       [&] {
         // The agreement is present here too, so the refusal is due to the amendment's status and
         // not to a missing agreement.
         StoreAgreement("P2", agr::AGREEMENT_REGISTERED);
         StoreAmendment("P2", "P2-1c", amd::OFFER_SENT);
       },
       [&] { return AskText<CDeleteAmdQuery>("P2-1c"); }, "amendment", E_ACCESSDENIED, denied},
      {"unknown amendment", [] {}, [&] { return AskText<CDeleteAmdQuery>("P9-1c"); }, "amendment", E_ABSENT,
       WithZero("E_ABSENT object is absent"_cp)},
      {"draft freedoc", [&] { StoreFreedoc("F1", doc::DRAFT); }, [&] { return AskText<CDeleteFreedocQuery>("F1"); },
       "freedoc", S_OK, ""},
      {"failed freedoc", [&] { StoreFreedoc("F2", doc::FREEDOC_FAILED); },
       [&] { return AskText<CDeleteFreedocQuery>("F2"); }, "freedoc", S_OK, ""},
      {"sent freedoc", [&] { StoreFreedoc("F3", doc::OFFER_SENT); }, [&] { return AskText<CDeleteFreedocQuery>("F3"); },
       "freedoc", E_ACCESSDENIED, denied},
      {"registered archived freedoc", [&] { StoreFreedoc("G1", doc::FREEDOC_REGISTERED, 0, true); },
       [&] { return AskText<CArchiveFreedocDeleteQuery>("G1"); }, "freedochistory", S_OK, ""},
      {"draft archived freedoc", [&] { StoreFreedoc("G2", doc::DRAFT, 0, true); },
       [&] { return AskText<CArchiveFreedocDeleteQuery>("G2"); }, "freedochistory", E_FAIL, freedoc_not_final},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.what);
    c.store();
    const CapturedPackage reply = c.run();
    // Success and refusal arrive under the same package type; the result code in the header tells
    // them apart.
    EXPECT_EQ(reply.header.type, trs::eDeleteReply);
    EXPECT_EQ(reply.header.rc, c.rc);
    if (c.rc == S_OK) {
      EXPECT_EQ(reply.bytes, "");
      // Counting the whole table works because every case leaves it empty.
      EXPECT_EQ(Sql("SELECT count(*) FROM " + c.table + ";"), "0");
    } else {
      EXPECT_EQ(reply.bytes, c.text);
      // A refused document must still be there, hence 1. For E_ABSENT nothing was stored, hence 0.
      EXPECT_EQ(Sql("SELECT count(*) FROM " + c.table + ";"), c.rc == E_ABSENT ? "0" : "1") << "nothing deleted";
      // The surviving row is removed by hand, or the count of the next case on this table would be
      // one too high.
      Sql("DELETE FROM " + c.table + ";");
    }
    // Amendment cases check the amendment table but also leave their agreement behind, so the
    // agreement tables are cleared after every case.
    Sql("DELETE FROM agr; DELETE FROM agrhistory;");
  }
}

// Follows one successful deletion through everything it touches: the agreement, its event, its
// message, the notice, the notify row and the log.
TEST_F(DeleteQueryDbTest, AnAgreementGoesWithItsEventsAndMessagesAndTheOthersAreTold) {
  StoreAgreement("N1", agr::DRAFT);
  // The event carries the message id M1 and the message row below has the same one, so the
  // agreement, the event and the message form one connected set.
  tav::CTavEvent event;
  event.Create(0, "made");
  event.SetAgrNum("N1");
  event.SetEvent(agr::DRAFT);
  event.SetMsgId("M1");
  event.Insert();
  Sql("INSERT INTO message (id, msg_id, date, type, subtype, agrnum) VALUES (1, 'M1', '2026-12-01', 598, 1, 'N1');");
  const CapturedPackage reply = AskText<CDeleteAgrQuery>("N1");
  EXPECT_EQ(reply.header.rc, S_OK);
  // Three counts in a row: agreement, event and message, each expected to be 0.
  EXPECT_EQ(Count("agr", "agrnum = 'N1'") + Count("event", "agrnum = 'N1'") + Count("message", "msg_id = 'M1'"), "000");
  EXPECT_EQ(Notices(other_), "07010003:N1");
  // The broadcast was given the requester's sink and left it out, so the reply is the single
  // package here.
  EXPECT_EQ(sink_.sent.size(), 1u) << "the requester gets the reply only";
  // The deletion also leaves one row in the notify table, under the request's own code.
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = " + std::to_string(trs::eDeleteAgrQuery) + ";"), "1");
  EXPECT_TRUE(LogHas("Получен запрос от пользователя oper на удаление договора N1."_cp));
  EXPECT_TRUE(LogHas("Договор успешно удален."_cp));
}

// The first half checks that archive deletions succeed and are announced with codes of their own.
// The second makes a deletion fail halfway and looks at what is left, which shows that the
// transaction was opened on the database being written.
TEST_F(DeleteQueryDbTest, AnArchiveDeletionRunsInATransactionOfTheArchiveDatabase) {
  StoreAgreement("H1", agr::AGREEMENT_EXECUTED, true);
  StoreFreedoc("G1", doc::FREEDOC_REGISTERED, 0, true);
  EXPECT_EQ(AskText<CArchiveDeleteQuery>("H1").header.rc, S_OK);
  EXPECT_EQ(AskText<CArchiveFreedocDeleteQuery>("G1").header.rc, S_OK);
  EXPECT_EQ(Count("agrhistory", "agrnum = 'H1'") + Count("freedochistory", "docnum = 'G1'"), "00");
  // Both notices went to the same sink, in the order of the two requests.
  EXPECT_EQ(Notices(other_), "07010007:H1 071E0007:G1");
  EXPECT_TRUE(LogHas("Договор успешно удален из архива."_cp));
  EXPECT_TRUE(LogHas("Договор свободного формата успешно удалено из архива."_cp));

  // The agreement's row refuses to go after its events went: the archive
  // transaction brings the events back.
  StoreAgreement("H2", agr::AGREEMENT_EXECUTED, true);
  // An archived event is what the rollback has to restore; without it the test could not tell a
  // rollback from a deletion that did nothing.
  Journal(0, "H2", agr::AGREEMENT_EXECUTED, "executed", true);
  // In PostgreSQL an exception raised in a BEFORE DELETE trigger fails the statement. The row
  // therefore stays whatever the request does, and the interesting part is what becomes of the
  // event.
  Sql("CREATE FUNCTION keep_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'kept'; END $$;"
      "CREATE TRIGGER keep_h2 BEFORE DELETE ON agrhistory FOR EACH ROW EXECUTE FUNCTION keep_row();");
  const CapturedPackage failed = AskText<CArchiveDeleteQuery>("H2");
  EXPECT_NE(failed.header.rc, S_OK);
  // Agreement and event are both still there. Had the transaction been on the main database, the
  // event's deletion would have stood and this would read "10".
  EXPECT_EQ(Count("agrhistory", "agrnum = 'H2'") + Count("eventhistory", "agrnum = 'H2'"), "11");
  // The string is the same as before the failed request because the sink keeps its earlier
  // packages; a notice for H2 would have been appended.
  EXPECT_EQ(Notices(other_), "07010007:H1 071E0007:G1") << "no notice after a failure";
}

// An amendment's deletion reaches into a second row, its agreement. The test covers both outcomes:
// the agreement brought up to date, and the amendment restored when there is no agreement to
// update.
TEST_F(DeleteQueryDbTest, AnAmendmentUpdatesItsAgreementOrIsRolledBackWithoutIt) {
  StoreAgreement("P1", agr::AGREEMENT_REGISTERED);
  // The agreement is made to point at the amendment, so the refresh has something to clear.
  Sql("UPDATE agr SET a_status = " + std::to_string(amd::OFFER_REJECTED) + ", a_id = 'P1-1c' WHERE agrnum = 'P1';");
  StoreAmendment("P1", "P1-1c", amd::OFFER_REJECTED);
  const CapturedPackage reply = AskText<CDeleteAmdQuery>("P1-1c");
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Count("amendment", "amdnum = 'P1-1c'"), "0");
  // coalesce treats NULL and empty alike, so "/0" means that no amendment id and no amendment
  // status remain, in either form.
  EXPECT_EQ(Sql("SELECT coalesce(a_id, '') || '/' || coalesce(a_status, 0) FROM agr WHERE agrnum = 'P1';"), "/0");
  // The notice about the amendment comes first, then the one about its agreement, as NotifyOthers
  // sends them.
  EXPECT_EQ(Notices(other_), "071D0003:P1-1c 07010002:P1");
  // Index 0 is the reply, sent before the notices. Index 1 is the agreement notice, which is
  // broadcast with a null sink and so includes the requester.
  ASSERT_EQ(sink_.sent.size(), 2u) << "the agreement notice reaches the requester too";
  EXPECT_EQ(sink_.sent[1].header.type, trs::eUpdateAgreementNotify);

  // The agreement removed meanwhile: the amendment comes back.
  StoreAmendment("P2", "P2-1c", amd::OFFER_PRESIGN);
  const CapturedPackage orphan = AskText<CDeleteAmdQuery>("P2-1c");
  EXPECT_EQ(orphan.header.rc, E_FAIL);
  // This text is thrown after the amendment was deleted, so together with the count below it
  // proves a rollback and not an early refusal.
  EXPECT_EQ(orphan.bytes, WithZero("Отсутствует исходный договор."_cp));
  EXPECT_EQ(Count("amendment", "amdnum = 'P2-1c'"), "1");
  EXPECT_EQ(Notices(other_), "071D0003:P1-1c 07010002:P1") << "no notice after a failure";
  EXPECT_TRUE(LogHas("Не удалось удалить допсоглашение."_cp));
}

// Checks the two refusals that come before the status rules, and their order: first foreign locks
// with full rights, then missing rights with the same locks still held.
TEST_F(DeleteQueryDbTest, RightsAndLocksRefuseBeforeAnythingIsDeleted) {
  StoreAgreement("N1", agr::DRAFT);
  StoreFreedoc("F1", doc::DRAFT);
  Sql("INSERT INTO bank (id, modify_time, active, system) VALUES (5, '2026-12-01', 1, 0);");
  // The lock manager is handed an object that it asks for its number. One small type with both
  // getters serves agreements and freedocs, and saves loading the documents.
  struct SNumbered {
    std::string number;
    const char* GetAgrNum() const { return number.c_str(); }
    const char* GetDocNum() const { return number.c_str(); }
  };
  const SNumbered n1{"N1"}, f1{"F1"};
  // The locks belong to other_, so the requests sent through sink_ run into somebody else's lock.
  CLockManager::Instance().LockAgreement(&n1, &other_);
  CLockManager::Instance().LockFreedoc(&f1, &other_);
  CLockManager::Instance().LockHandbook(kBankHandbook, &other_);

  const CapturedPackage agreement = AskText<CDeleteAgrQuery>("N1");
  EXPECT_EQ(agreement.header.rc, E_LOCK);
  EXPECT_EQ(agreement.bytes, WithZero("Договор [N1] заблокирован пользователем 'other'."_cp));
  EXPECT_EQ(AskText<CDeleteFreedocQuery>("F1").header.rc, E_LOCK);
  EXPECT_EQ(AskId<CDeleteBankQuery>(5).header.rc, E_LOCK);

  // The locks stay in place. The refusals below expect E_ACCESSDENIED and not E_LOCK, which shows
  // that the right is checked before the lock.
  Rights(TAVConnectionSink::kViewRight);
  const struct {
    std::function<CapturedPackage()> run;
    std::string text;
  } refusals[] = {
      {[&] { return AskText<CDeleteAgrQuery>("N1"); }, WithZero("E_ACCESSDENIED доступ запрещён"_cp)},
      {[&] { return AskText<CArchiveDeleteQuery>("N1"); }, WithZero("E_ACCESSDENIED доступ запрещён"_cp)},
      {[&] { return AskText<CDeleteFreedocQuery>("F1"); }, WithZero("E_ACCESSDENIED доступ запрещён"_cp)},
      {[&] { return AskId<CDeleteBankQuery>(5); }, WithZero("Не достаточно прав для редактирования справочников."_cp)},
      {[&] { return AskText<CDeleteTradesQuery>("tr_num=1"); },
       WithZero("Не достаточно прав для редактирования справочников."_cp)},
      {[&] { return AskId<CDeleteUserQuery>(1); }, std::string(1, '\0')},
  };
  // N1 is not in the archive and trade 1 is not stored, yet neither request is answered with
  // E_ABSENT: the right is refused before anything is looked up.
  for (const auto& r : refusals) {
    const CapturedPackage reply = r.run();
    EXPECT_EQ(reply.header.type, trs::eDeleteReply);
    EXPECT_EQ(reply.header.rc, E_ACCESSDENIED);
    // For the user request the expected text is a single zero byte, an empty text with its
    // terminator, because that refusal carries a code without words.
    EXPECT_EQ(reply.bytes, r.text);
  }
  // One agreement, one freedoc and one bank: all three rows survived the whole series.
  EXPECT_EQ(Count("agr", "true") + Count("freedoc", "true") + Count("bank", "true"), "111");
  EXPECT_TRUE(other_.sent.empty());
  EXPECT_TRUE(LogHas("Пользователь oper не имеет права на редактирование"_cp));
  EXPECT_FALSE(LogHas("Пользователь oper не имеет права на просмотр"_cp));
  // The exception comes from the constructor, so no request object exists and no reply can be
  // expected.
  EXPECT_THROW(CDeleteUserQuery(&source_, 1, nullptr), eutil::CArgumentNullException);
}

// Runs the same check over seven handbooks, then two refusals particular to some of them: the
// clients' lock and system rows.
TEST_F(DeleteQueryDbTest, EveryHandbookRowIsDeletedByItsIdAndMarksItsHandbook) {
  // Two rows in each table: 1 is deleted, and 2 shows that the deletion is confined to its id. In
  // bank and depo row 2 is also the system row needed at the end.
  Sql("INSERT INTO bank (id, modify_time, active, system) VALUES (1, '2026-12-01', 1, 0), (2, '2026-12-01', 1, 1);"
      "INSERT INTO depo (id, modify_time, active, system) VALUES (1, '2026-12-01', 1, 0), (2, '2026-12-01', 1, 1);"
      "INSERT INTO client (id, modify_time, active) VALUES (1, '2026-12-01', 1), (2, '2026-12-01', 1);"
      "INSERT INTO clientagr (id) VALUES (1), (2);"
      "INSERT INTO bankacc (id) VALUES (1), (2);"
      "INSERT INTO depoacc (id) VALUES (1), (2);"
      "INSERT INTO schema (id, name, modify_time) VALUES (1, 'S', '2026-12-01'), (2, 'T', '2026-12-01');");
  struct Case {
    const char* table;
    std::function<CapturedPackage()> run;
    Handbook flag;
    std::string satisfied;
  };
  const Case cases[] = {
      {"bank", [&] { return AskId<CDeleteBankQuery>(1); }, Handbook::kBanks,
       std::string("Информация о банке удалена."_cp)},
      {"depo", [&] { return AskId<CDeleteDepoQuery>(1); }, Handbook::kDepos,
       std::string("Информация о депозитарии удалена."_cp)},
      {"client", [&] { return AskId<CDeleteClientQuery>(1); }, Handbook::kClients,
       std::string("Информация о клиенте удалена."_cp)},
      {"clientagr", [&] { return AskId<CDeleteClientAgrQuery>(1); }, Handbook::kClientAgrs,
       std::string("Информация о клиентском договоре удалена."_cp)},
      {"bankacc", [&] { return AskId<CDeleteBankAccQuery>(1); }, Handbook::kBankAccounts,
       std::string("Информация о банковском счете удалена."_cp)},
      {"depoacc", [&] { return AskId<CDeleteDepoAccQuery>(1); }, Handbook::kDepoAccounts,
       std::string("Информация о депозитарном счете удалена."_cp)},
      {"schema", [&] { return AskId<CDeleteSchemaQuery>(1); }, Handbook::kSchemas,
       std::string("Расчетная схема удалена."_cp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const CapturedPackage reply = c.run();
    EXPECT_EQ(reply.header.type, trs::eDeleteReply);
    EXPECT_EQ(reply.header.rc, S_OK);
    // The remaining ids as text; "2" says both that row 1 went and that row 2 stayed.
    EXPECT_EQ(Sql(std::string("SELECT string_agg(id::text, ' ') FROM ") + c.table + ";"), "2");
    EXPECT_TRUE(HandbookModifiedFlags::IsSet(c.flag));
    EXPECT_TRUE(LogHas(c.satisfied));
  }
  EXPECT_TRUE(other_.sent.empty()) << "handbooks are announced by their unlock";
  // The schema text has its placeholder as %2, so this line shows that the user name is supplied
  // in the second place too.
  EXPECT_TRUE(LogHas("Получен запрос на удаление расчетной схемы от пользователя oper."_cp));

  // The rows edited under the clients' lock are deleted under it too.
  Sql("INSERT INTO client (id, modify_time, active) VALUES (3, '2026-12-01', 1);");
  CLockManager::Instance().LockHandbook(kClientHandbook, &other_);
  // One text for all four tables: the clients' lock is what refuses, also for client agreements
  // and both kinds of accounts.
  const std::string locked = WithZero("Справочник Клиентов заблокирован пользователем 'other'."_cp);
  // The pair type is spelled out because each lambda has a type of its own, and a braced list in a
  // range-for needs a single element type.
  for (const auto& [table, run] : {std::pair<const char*, std::function<CapturedPackage()>>(
                                       "clientagr", [&] { return AskId<CDeleteClientAgrQuery>(2); }),
                                   std::pair<const char*, std::function<CapturedPackage()>>(
                                       "bankacc", [&] { return AskId<CDeleteBankAccQuery>(2); }),
                                   std::pair<const char*, std::function<CapturedPackage()>>(
                                       "depoacc", [&] { return AskId<CDeleteDepoAccQuery>(2); }),
                                   std::pair<const char*, std::function<CapturedPackage()>>(
                                       "client", [&] { return AskId<CDeleteClientQuery>(3); })}) {
    SCOPED_TRACE(table);
    const CapturedPackage refused = run();
    EXPECT_EQ(refused.header.rc, E_LOCK);
    EXPECT_EQ(refused.bytes, locked);
  }
  // Row 2 of the three dependent tables and client 3, one each, are still stored.
  EXPECT_EQ(Count("clientagr", "true") + Count("bankacc", "true") + Count("depoacc", "true") +
                Count("client", "id = 3"),
            "1111");
  CLockManager::Instance().UnlockHandbook(kClientHandbook);

  // System rows stay.
  for (const auto& run : {std::function<CapturedPackage()>([&] { return AskId<CDeleteBankQuery>(2); }),
                          std::function<CapturedPackage()>([&] { return AskId<CDeleteDepoQuery>(2); })}) {
    const CapturedPackage refused = run();
    EXPECT_EQ(refused.header.rc, E_LOCK);
    // E_LOCK is the code for system rows as well as for foreign locks, so the text is what
    // identifies the reason.
    EXPECT_EQ(refused.bytes, WithZero("Попытка удалить системную запись."_cp));
  }
  EXPECT_EQ(Count("bank", "id = 2") + Count("depo", "id = 2"), "11");
}

// Covers the four things a trade request's text can lead to: a stored number, no item at all, an
// unknown number and a number too large for the type.
TEST_F(DeleteQueryDbTest, ATradeIsDeletedByTheFirstItemOnlyWhenItExists) {
  Sql("INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume) VALUES "
      "(12, 'B', 'ACT', 'GAZP', 1, 1, 1), (13, 'B', 'ACT', 'GAZP', 1, 1, 1);");
  // The text names two trades, and the remaining 13 below shows that the search stops at the
  // first.
  EXPECT_EQ(AskText<CDeleteTradesQuery>("a tr_num=12 and tr_num=13").header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT string_agg(tr_num::text, ' ') FROM trade;"), "13");
  // A text without an item is answered with success and leaves the table alone, unlike an unknown
  // number.
  EXPECT_EQ(AskText<CDeleteTradesQuery>("no item here").header.rc, S_OK);
  const CapturedPackage absent = AskText<CDeleteTradesQuery>("tr_num=14");
  EXPECT_EQ(absent.header.rc, E_ABSENT);
  EXPECT_EQ(Sql("SELECT string_agg(tr_num::text, ' ') FROM trade;"), "13") << "nothing else deleted";
  EXPECT_TRUE(LogHas("Получен запрос на удаление сделкок от пользователя oper."_cp));
  EXPECT_TRUE(LogHas("Сделки успешно удалены."_cp));
  EXPECT_TRUE(LogHas("Не удалось удалить сделки."_cp));
  // The digits match the pattern but exceed 2147483647, so std::stoi throws. The exception is no
  // CTavException and passes through the catch in Execute to the caller.
  EXPECT_THROW(AskText<CDeleteTradesQuery>("tr_num=99999999999"), std::out_of_range);
}

TEST_F(DeleteQueryDbTest, AUserIsDeletedByAnAdministratorOnly) {
  // user is a reserved word in PostgreSQL, so the table name needs the quotes.
  Sql("INSERT INTO \"user\" (id, name, perms, fio, modify_time, is_frozen) VALUES "
      "(7, 'gone', 1, 'Gone G.', '2026-12-01', 0), (8, 'kept', 1, 'Kept K.', '2026-12-01', 0);");
  const CapturedPackage reply = AskId<CDeleteUserQuery>(7);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT string_agg(name, ' ') FROM \"user\";"), "kept");
  EXPECT_TRUE(LogHas("Получен запрос на удаление информации о пользователе от администратора oper."_cp));
  // The log has the name and not the id 7, which shows that the row was read before it was
  // deleted.
  EXPECT_TRUE(LogHas("Информация о пользователе gone удалена."_cp));
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = " + std::to_string(0x03150006) + ";"), "1");

  CLockManager::Instance().LockHandbook(kUserHandbook, &other_);
  // The administrator right is still held here, so the refusal comes from the users handbook's
  // lock alone.
  EXPECT_EQ(AskId<CDeleteUserQuery>(8).header.rc, E_LOCK);
  EXPECT_EQ(Sql("SELECT string_agg(name, ' ') FROM \"user\";"), "kept");
}

}  // namespace
