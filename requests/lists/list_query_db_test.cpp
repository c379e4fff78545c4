// The list requests on the real server, driven with a capturing sink: every
// handbook and record list with its reply code and row size, operators'
// filters (a condition, a bare key, none) and hostile ones refused without
// changing anything, the amendment lists and histories by a bound number,
// the FK kinds of freedocs left out by the statement for an operator without
// the right, the users without passwords, and the locked documents in
// number order with their holders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/queue/main_queue.h"

#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/frame/slices.h"
#include "requests/lists/list_query.h"
#include "requests/testing/document_fixture.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;

// Each test starts with the view right alone. A later Rights call replaces the whole set, so a
// test that needs another right names every right it wants.
class ListQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    Rights(TAVConnectionSink::kViewRight);
  }
  // The three rows differ where the filters look: row 3 is the one that is inactive, a system row,
  // and has an apostrophe in its name, which SQL writes doubled.
  void Banks() {
    Sql("INSERT INTO bank (id, code, name, modify_time, active, system) VALUES "
        "(1, 'B1', 'First', '2026-12-01', 1, 0), (2, 'B2', 'Second', '2026-12-01', 1, 0), "
        "(3, 'B3', 'O''Brien', '2026-12-01', 0, 1);");
  }
  // The ids of the bank rows of a reply, as "1 2 ...".
  static std::string Ids(const CapturedPackage& reply, size_t row_size) {
    std::string out;
    // Only whole rows are read: a tail shorter than row_size is ignored and an empty reply gives
    // an empty string. A refused reply holds text rather than rows, so check its code before
    // trusting the ids.
    for (size_t at = 0; at + row_size <= reply.bytes.size(); at += row_size) {
      int32_t id = 0;
      // The id is the first four bytes of a row. It is copied out because a position in a byte
      // string need not be aligned for an int32_t.
      std::memcpy(&id, reply.bytes.data() + at, sizeof id);
      out += (out.empty() ? "" : " ") + std::to_string(id);
    }
    return out;
  }
};

// Each table gets exactly one row, so the size of a reply is the size of one row. A null payload
// stands for a request without a filter.
TEST_F(ListQueryDbTest, EveryHandbookAndRecordListAnswersItsRowsUnderItsCode) {
  Sql("INSERT INTO part (id, code, modify_time, active) VALUES (1, 'AB1', '2026-12-01', 1);"
      "INSERT INTO issue (id, zul_id, type, modify_time, active) VALUES (1, 'GAZP', 1, '2026-12-01', 1);"
      "INSERT INTO securityissue (id, icode, dcode, issue) VALUES (1, 'GAZP', 'A', 'RU0007661625');"
      "INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'RU', 'Russia', '2026-12-01', 1);"
      "INSERT INTO currency (id, code, name, modify_time, active) VALUES (1, 'RUB', 'Rouble', '2026-12-01', 1);"
      "INSERT INTO bank (id, modify_time, active) VALUES (1, '2026-12-01', 1);"
      "INSERT INTO station (id, active) VALUES (1, 1);"
      "INSERT INTO depo (id, modify_time, active) VALUES (1, '2026-12-01', 1);"
      "INSERT INTO client (id, modify_time, active) VALUES (1, '2026-12-01', 1);"
      "INSERT INTO clientagr (id) VALUES (1);"
      "INSERT INTO bankacc (id) VALUES (1);"
      "INSERT INTO depoacc (id) VALUES (1);"
      "INSERT INTO schema (id, name, modify_time) VALUES (1, 'S', '2026-12-01');"
      "INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume) VALUES (1, 'B', 'ACT', 'GAZP', 1, 1, "
      "1);"
      "INSERT INTO message (id, msg_id, date, type, subtype) VALUES (1, 'M1', '2026-12-01', 598, 1);");
  // The final true files the agreement in the archive, and it is the one row the archived list at
  // the end of the table finds.
  StoreAgreement("R-1", tav::agr_status::AGREEMENT_EXECUTED, true);
  // Every list is its own query class, so the call is wrapped in a std::function to let one table
  // and one loop drive them all.
  struct Case {
    const char* what;
    std::function<CapturedPackage()> run;
    uint32_t reply;
    size_t row_size;
  };
  // The row sizes are written as numbers and not as sizeof, so a field added to a row struct or a
  // change in its packing fails here instead of passing unnoticed to the clients that read these
  // bytes.
  const Case cases[] = {
      {"parts", [&] { return Ask<CReadPartsQuery>(nullptr); }, trs::ePartsReply, 1270},
      {"issues", [&] { return Ask<CReadIssuesQuery>(nullptr); }, trs::eIssuesReply, 602},
      {"security issues", [&] { return Ask<CReadSecurityIssuesQuery>(nullptr); }, trs::eSecurityIssuesReply, 60},
      {"countries", [&] { return Ask<CReadCountriesQuery>(nullptr); }, trs::eCountriesReply, 90},
      {"currencies", [&] { return Ask<CReadCurrenciesQuery>(nullptr); }, trs::eCurrenciesReply, 159},
      {"banks", [&] { return Ask<CReadBanksQuery>(nullptr); }, trs::eBanksReply, 388},
      {"stations", [&] { return Ask<CReadStationsQuery>(nullptr); }, trs::eStationsReply, 267},
      {"depositories", [&] { return Ask<CReadDeposQuery>(nullptr); }, trs::eDeposReply, 300},
      {"clients", [&] { return Ask<CReadClientsQuery>(nullptr); }, trs::eClientsReply, 635},
      {"client agreements", [&] { return Ask<CReadClientAgrQuery>(nullptr); }, trs::eClientAgrReply, 267},
      {"bank accounts", [&] { return Ask<CReadBankAccQuery>(nullptr); }, trs::eBankAccReply, 725},
      {"depository accounts", [&] { return Ask<CReadDepoAccQuery>(nullptr); }, trs::eDepoAccReply, 994},
      {"schemas", [&] { return Ask<CReadSchemaQuery>(nullptr); }, trs::eSchemasReply, 109},
      {"trades", [&] { return Ask<CTradesQuery>(nullptr); }, trs::eTradesReply, 240},
      {"messages", [&] { return Ask<CMessagesQuery>(nullptr); }, trs::eMessagesReply, 64},
      {"archived agreements", [&] { return Ask<CArchiveAgrsQuery>(nullptr); }, trs::eAgrsReply, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedPackage reply = c.run();
    EXPECT_EQ(reply.header.type, c.reply);
    EXPECT_EQ(reply.header.rc, S_OK);
    EXPECT_EQ(reply.bytes.size(), c.row_size) << "one row";
  }
  EXPECT_TRUE(LogHas("Получен запрос на справочник Банков от пользователя oper."_cp));
  EXPECT_TRUE(LogHas("Запрос на справочник Банков удовлетворен."_cp));
  EXPECT_TRUE(LogHas("Получен запрос на список архивных договоров от пользователя oper."_cp));
}

// The expected ids are compared as one string, so the order of the rows counts as well as the
// selection.
TEST_F(ListQueryDbTest, AFilterSelectsByItsConditionOrByTheKey) {
  Banks();
  struct Case {
    std::string filter;
    std::string ids;
  };
  // A bare 2 is taken as the key and finds bank 2, whose code is B2. In the sixth case the id list
  // picks 1 and 3, and NOT system = 1 then drops 3. A condition that matches nothing is still a
  // success, with an empty reply.
  const Case cases[] = {
      {"", "1 2 3"},
      {"active = 1", "1 2"},
      {"code = 'B2' OR name LIKE 'O%'", "2 3"},
      {"name = 'O''Brien'", "3"},
      {"2", "2"},
      {"id IN (1, 3) AND NOT system = 1", "1"},
      {"code = 'nothing'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const CapturedPackage reply = AskText<CReadBanksQuery>(c.filter);
    EXPECT_EQ(reply.header.rc, S_OK);
    EXPECT_EQ(Ids(reply, sizeof(tavdata::CBankStruct)), c.ids);
  }
}

// A list in slices: each turn of the main thread reads one slice and queues
// the request again behind what came meanwhile; its one reply holds the rows
// the whole list holds. The slices of a connection that closed are dropped.
TEST_F(ListQueryDbTest, AListInSlicesAnswersTheWholeListBetweenOtherRequests) {
  // Rows 2 and 6 are inactive, so the filter active = 1 leaves five rows, 1 3 4 5 7, with gaps
  // inside the list and not just at its end.
  Sql("INSERT INTO bank (id, code, name, modify_time, active, system) VALUES "
      "(1, 'B1', 'First', '2026-12-01', 1, 0), (2, 'B2', 'Second', '2026-12-01', 0, 0), "
      "(3, 'B3', 'O''Brien', '2026-12-01', 1, 1), (4, 'B4', 'Fourth', '2026-12-01', 1, 0), "
      "(5, 'B5', 'Fifth', '2026-12-01', 1, 0), (6, 'B6', 'Sixth', '2026-12-01', 0, 0), "
      "(7, 'B7', 'Seventh', '2026-12-01', 1, 0);");
  // The plain list is read before slicing is set up and serves as the byte-for-byte reference for
  // the sliced reply.
  const CapturedPackage whole = AskText<CReadBanksQuery>("active = 1");
  ASSERT_EQ(Ids(whole, sizeof(tavdata::CBankStruct)), "1 3 4 5 7");
  // With five matching rows and slices of two, the rows come as 1 3, then 4 5, then 7.
  SetListSliceRows(2);
  CMainQueue& queue = CMainQueue::Instance();
  constexpr uint32_t kOther = 0x7777;
  // Runs the first slice at once and leaves the next one in the main queue. The filter wrapper
  // ends with this call, while later slices are still to come, so they must not lean on it.
  auto start = [&](uint32_t cookie) {
    using tav::test::Payload;
    Payload<tavdata::CObjnumStruct> filter = Payload<tavdata::CObjnumStruct>::Text("active = 1");
    RunSliced(std::make_unique<CListSlices>(std::make_unique<CReadBanksQuery>(&source_, cookie, filter.get())),
              &source_, trs::eReadBanksQuery, cookie);
  };
  // Gathers the out-parameters of one Pop. The payload is a raw pointer, and the loop below
  // releases it by hand.
  struct Entry {
    uint32_t code = 0;
    CMainQueueSource source;
    uint32_t cookie = 0;
    IData* payload = nullptr;
    std::string text;
  };
  // Uses EXPECT_EQ because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  auto pop = [&] {
    Entry e;
    EXPECT_EQ(queue.Pop(e.code, e.source, e.cookie, e.payload, e.text), S_OK);
    return e;
  };

  // The reply is recognised by the count of sent packages growing past this number.
  const size_t before = sink_.sent.size();
  start(78);
  // Starts at 1 because start has already read the first slice.
  int turns = 1;
  // Traced: start reads 1 3 and queues the rest. The first pass posts kOther behind it, resumes 4
  // 5, which queues itself behind kOther, and then pops kOther. The second pass resumes 7, the
  // reply goes out, and the loop breaks with turns at 3.
  while (sink_.sent.size() == before) {
    // Stops the test if the list keeps queueing itself and never replies.
    ASSERT_LE(turns, 5);
    // Posted while a slice is waiting, so the slice is popped first and its continuation has to
    // line up behind this entry.
    ASSERT_EQ(queue.Post(3, kSourceServer, kOther, 0, nullptr, std::string()), S_OK);
    Entry next = pop();
    ASSERT_EQ(next.code, trs::eReadBanksQuery);
    EXPECT_EQ(next.cookie, 78u);
    EXPECT_EQ(next.source.sink, &sink_);
    EXPECT_TRUE(ResumeSliced(&next.source, next.payload));
    // The payload that Pop handed out is released only after the turn that uses it.
    next.payload->Release();
    ++turns;
    // Leaves before the second pop, so the last kOther is still queued and is taken out by the
    // check after the loop.
    if (sink_.sent.size() != before) break;
    EXPECT_EQ(pop().code, kOther) << "what came meanwhile goes first";
  }
  EXPECT_EQ(turns, 3) << "slices of 2, 2 and 1 rows";
  ASSERT_EQ(sink_.sent.size(), before + 1);
  EXPECT_EQ(sink_.sent.back().header.type, trs::eBanksReply);
  EXPECT_EQ(sink_.sent.back().header.cookie, 78u);
  // Equal bytes prove that no row is lost, repeated or reordered where two slices meet.
  EXPECT_EQ(sink_.sent.back().bytes, whole.bytes);
  // Empties the queue, so the next part begins with nothing but its own slice in it.
  EXPECT_EQ(pop().code, kOther);

  // The connection closes between two slices: the rest is dropped unrun,
  // the queued slice with the close.
  start(79);
  sink_.OnClose(0);
  // The slice was queued before the close, so it would come out here first if it were still there.
  Entry disconnect = pop();
  EXPECT_EQ(disconnect.code, trs::eSysDisconnectQuery) << "the queued slice went with the close";
  EXPECT_FALSE(queue.Backlog());
  EXPECT_EQ(sink_.sent.size(), before + 1) << "no reply for a closed connection";
}

TEST_F(ListQueryDbTest, HostileFiltersAreRefusedAndChangeNothing) {
  Banks();
  // The hash covers the text of every row in id order, so an added, deleted or altered bank
  // changes this string.
  const std::string before = Sql("SELECT count(*), md5(string_agg(bank::text, ',' ORDER BY id)) FROM bank;");
  // Catches a dropped or added table, which the hash of one table's rows would not show.
  const std::string tables = Sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public';");
  // The kinds of text covered are a quote meant to close a literal, a comparison of two literals,
  // a second statement, both comment forms, UNION, a subquery, a column name that must not be
  // accepted, and a function call.
  const char* filters[] = {
      "x' OR '1'='1",
      "code = 'x' OR '1'='1'",
      "1; DROP TABLE bank",
      "id = 1; DELETE FROM bank",
      "id = 1 -- and the rest",
      "id = 1 /* comment */",
      "id = 1 UNION SELECT * FROM \"user\"",
      "code IN (SELECT name FROM \"user\")",
      "password = 'x'",
      "id = 1 OR pg_sleep(1) IS NULL",
  };
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    const CapturedPackage reply = AskText<CReadBanksQuery>(filter);
    EXPECT_EQ(reply.header.type, trs::eBanksReply);
    EXPECT_EQ(reply.header.rc, E_FAIL);
    // The text says which filter was refused and why.
    const std::string said = "Filter '" + std::string(filter) + "' refused: ";
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the
    // reply begins with the text, npos that it does not.
    EXPECT_EQ(reply.bytes.rfind(said, 0), 0u) << reply.bytes;
    // The extra 1 allows for the closing zero, so at least one character of a reason must follow
    // the prefix.
    EXPECT_GT(reply.bytes.size(), said.size() + 1) << reply.bytes;
  }
  // Compared once after all the filters, so a difference shows that one of them changed data but
  // not which.
  EXPECT_EQ(Sql("SELECT count(*), md5(string_agg(bank::text, ',' ORDER BY id)) FROM bank;"), before);
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public';"), tables);
  EXPECT_TRUE(LogHas("Запрос на справочник Банков не удовлетворен."_cp));
}

// The number A'1 carries an apostrophe on purpose: pasted into a statement as it stands it would
// break the quoting, while as a bound value it is plain text.
TEST_F(ListQueryDbTest, AmendmentsAndHistoriesAreSelectedByTheBoundNumber) {
  // Three amendments belong to A'1, two current in different statuses and one archived, so the
  // current list must give 2 rows and the archived list 1. B-1 must not show up in either.
  StoreAmendment("A'1", "A'1-1c", tav::amd_status::OFFER_PRESIGN);
  StoreAmendment("A'1", "A'1-2c", tav::amd_status::AMENDMENT_FAILED);
  StoreAmendment("B-1", "B-1-1c", tav::amd_status::OFFER_PRESIGN);
  StoreAmendment("A'1", "A'1-3c", tav::amd_status::OFFER_PRESIGN, true);
  Journal(0, "A'1", tav::agr_status::DRAFT, "first");
  Journal(0, "A'1", tav::agr_status::CONF_PRESIGN, "second");
  // A journal row stored under the hostile text itself. The history of A'1 must still have 2 rows,
  // as numbers are matched whole.
  Journal(2, "A'1' OR '1'='1", tav::agr_status::DRAFT, "other");
  Journal(2, "D-1", tav::doc_status::DRAFT, "archived", true);

  const CapturedPackage amendments = AskText<CAmendmentsQuery>("A'1");
  EXPECT_EQ(amendments.header.type, trs::eAmendmentsReply);
  ASSERT_EQ(amendments.bytes.size(), 2u * sizeof(tavdata::CAmendmentStruct));
  EXPECT_TRUE(LogHas("Получен запрос на список допсоглашений к договору [A'1] от пользователя oper."_cp));
  EXPECT_TRUE(LogHas("Запрос на список допсоглашений к договору [A'1] удовлетворен."_cp));
  EXPECT_EQ(AskText<CArchiveAmendmentsQuery>("A'1").bytes.size(), sizeof(tavdata::CAmendmentStruct));
  // No amendment has this text as its number. Were it spliced into the statement, the OR would be
  // true for every row and the reply would not be empty.
  EXPECT_EQ(AskText<CAmendmentsQuery>("A'1' OR '1'='1").bytes.size(), 0u) << "the number is data";
  // A request without a payload is answered as a success; how many rows it brings is not checked.
  EXPECT_EQ(Ask<CAmendmentsQuery>(nullptr).header.rc, S_OK);

  const CapturedPackage history = AskText<CAgrHistoryQuery>("A'1");
  EXPECT_EQ(history.header.type, trs::eAgrHistoryReply);
  ASSERT_EQ(history.bytes.size(), 2u * 102u);
  const CapturedPackage freedoc = AskText<CFreedocHistoryQuery>("A'1");
  EXPECT_EQ(freedoc.header.type, trs::eFreedocHistoryReply);
  EXPECT_EQ(freedoc.bytes, history.bytes) << "the same rows under the freedoc code";
  EXPECT_TRUE(LogHas("Получен запрос на историю договора свободного форматаA'1 от пользователя oper."_cp));
  EXPECT_EQ(AskText<CArchiveFreedocHistoryQuery>("D-1").bytes.size(), 102u);
  EXPECT_EQ(AskText<CArchiveAgrHistoryQuery>("none").bytes.size(), 0u);
}

// Kinds 1 and 2 each need a right of their own, while 0 and 3 go to anyone with the view right.
// One document of each kind makes the effect of each right visible.
TEST_F(ListQueryDbTest, FreedocsOfAKindTheOperatorMayNotSeeAreLeftOut) {
  StoreFreedoc("F0", tav::doc_status::DRAFT, 0);
  StoreFreedoc("F1", tav::doc_status::DRAFT, 1);
  StoreFreedoc("F2", tav::doc_status::DRAFT, 2);
  StoreFreedoc("F3", tav::doc_status::DRAFT, 3);
  // Steps over whole rows of 1185 bytes and takes the zero-terminated number at the start of each,
  // adding a space after it: rows F0 and F3 give "F0 F3 ".
  const auto numbers = [](const CapturedPackage& reply) {
    std::string out;
    for (size_t at = 0; at + 1185 <= reply.bytes.size(); at += 1185) out += std::string(reply.bytes.data() + at) + " ";
    return out;
  };
  struct Case {
    uint32_t rights;
    std::string filter;
    std::string numbers;
  };
  const uint32_t view = TAVConnectionSink::kViewRight;
  const uint32_t both = view | TAVConnectionSink::kFkAgreementViewRight | TAVConnectionSink::kFkStatementViewRight;
  // The case with three OR terms shows why the operator's filter needs its own parentheses. AND
  // binds tighter than OR, so without them the restriction would apply to type = 3 alone and F1
  // and F2 would come through. Asking for F1 by key without the right gives an empty success, not
  // an error.
  const Case cases[] = {
      {view, "", "F0 F3 "},
      {view | TAVConnectionSink::kFkAgreementViewRight, "", "F0 F1 F3 "},
      {view | TAVConnectionSink::kFkStatementViewRight, "type = 2", "F2 "},
      {view, "type = 2", ""},
      {view, "type = 1 OR type = 2 OR type = 3", "F3 "},
      {view, "F1", ""},
      {view, "'F3'", "F3 "},
      {both, "F2", "F2 "},
      {both, "", "F0 F1 F2 F3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Rights(c.rights);
    const CapturedPackage reply = AskText<CFreedocsQuery>(c.filter);
    EXPECT_EQ(reply.header.type, trs::eFreedocsReply);
    EXPECT_EQ(reply.header.rc, S_OK);
    EXPECT_EQ(numbers(reply), c.numbers);
  }
  // The last case left both extra rights set, under which no restriction is added, so they are
  // taken away again.
  Rights(view);
  EXPECT_EQ(AskText<CFreedocsQuery>("x') OR (1=1").header.rc, E_FAIL) << "still refused when restricted";
  // Parentheses that close early cannot lift the restriction off a row.
  for (const char* escape : {"docnum = 'F1') OR (docnum = 'F3'", "type = 1) OR (0=0", "docnum = 'F1' --"}) {
    SCOPED_TRACE(escape);
    const CapturedPackage reply = AskText<CFreedocsQuery>(escape);
    EXPECT_EQ(reply.header.rc, E_FAIL);
    // The reply holds the refusal text, which is far shorter than a 1185-byte row, so no number is
    // read from it.
    EXPECT_EQ(numbers(reply), "");
  }
  // The first flag is the right to kind 1 and the second the right to kind 2; a false flag adds
  // its kind to the NOT IN list. NULL is let through by name, because NULL NOT IN (1) is not true
  // in SQL and such rows would vanish.
  EXPECT_EQ(RestrictFreedocFilter("type = 2", false, true), "(type = 2) AND ([type] IS NULL OR [type] NOT IN (1))");
  // A bare number becomes a comparison with docnum, with its quote doubled.
  EXPECT_EQ(RestrictFreedocFilter("D'1", true, false), "docnum = 'D''1' AND ([type] IS NULL OR [type] NOT IN (2))");
  // With both rights the filter comes back untouched, without even the parentheses.
  EXPECT_EQ(RestrictFreedocFilter("a=1", true, true), "a=1");
}

// The stored row has both a current password and a list of old ones, so a leak of either would
// have something to show.
TEST_F(ListQueryDbTest, UsersGoWithoutPasswordsAndOnlyToAnAdministrator) {
  Sql("INSERT INTO \"user\" (id, name, password, perms, fio, modify_time, is_frozen, passwords) VALUES "
      "(1, 'anna', 'pbkdf2$secret', 1, 'Anna A.', '2026-12-01', 0, 'old1;old2');");
  // The fixture's view right is not enough for this list.
  const CapturedPackage refused = Ask<CUsersQuery>(nullptr);
  EXPECT_EQ(refused.header.type, trs::eUsersReply);
  EXPECT_EQ(refused.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(refused.bytes, WithZero("E_ACCESSDENIED доступ запрещён"_cp));
  EXPECT_TRUE(LogHas("Пользователь oper не имеет прав администратора"_cp));
  EXPECT_TRUE(LogHas("Запрос на список пользователей не удовлетворен."_cp));

  Rights(TAVConnectionSink::kAdminRight);
  const CapturedPackage users = Ask<CUsersQuery>(nullptr);
  EXPECT_EQ(users.header.rc, S_OK);
  ASSERT_EQ(users.bytes.size(), 1115u);
  // The name follows the 4-byte id.
  EXPECT_STREQ(users.bytes.data() + 4, "anna");
  // The two zeroed ranges are the password fields: present in the row so that later offsets hold,
  // but blank although the table has values for both.
  EXPECT_EQ(users.bytes.substr(35, 45), std::string(45, '\0'));
  EXPECT_EQ(users.bytes.substr(534, 441), std::string(441, '\0'));
  // Looks through the whole row, in case the password turned up at some other offset.
  EXPECT_EQ(users.bytes.find("secret"), std::string::npos);
  EXPECT_TRUE(LogHas("Получен запрос на список пользователей от администратора oper."_cp));
}

TEST_F(ListQueryDbTest, LockedDocumentsComeInNumberOrderWithTheirHolders) {
  Sql("INSERT INTO \"user\" (id, name, perms, fio, modify_time, is_frozen) VALUES "
      "(1, 'oper', 256, 'Oper O.', '2026-12-01', 0), (2, 'other', 1, 'Other X.', '2026-12-01', 0);");
  // The user table has no row for this name, which makes a lock whose holder cannot be looked up.
  tav::test::CCapturingSink ghost;
  ghost.SetUserName("ghost");
  // Offers both accessors so that one type serves for agreements and freedocs. It has no base
  // class: the lock calls take it for its accessor alone.
  struct SNumbered {
    std::string number;
    const char* GetAgrNum() const { return number.c_str(); }
    const char* GetDocNum() const { return number.c_str(); }
  };
  CLockManager& locks = CLockManager::Instance();
  const SNumbered b{"B-2"}, a{"A-1"}, c{"C-3"}, f{"F-1"};
  // Locked in the order B, A, C, so a reply in number order cannot be mere insertion order.
  locks.LockAgreement(&b, &other_);
  locks.LockAgreement(&a, &sink_);
  locks.LockAgreement(&c, &ghost);
  locks.LockFreedoc(&f, &other_);

  const CapturedPackage refused = Ask<CLockedAgrsQuery>();
  EXPECT_EQ(refused.header.rc, E_ACCESSDENIED);
  Rights(TAVConnectionSink::kAdminRight);
  const CapturedPackage agreements = Ask<CLockedAgrsQuery>();
  EXPECT_EQ(agreements.header.type, trs::eALockedReply);
  EXPECT_EQ(agreements.header.rc, S_OK);
  ASSERT_EQ(agreements.bytes.size(), 3u * 176u);
  // Reads the zero-terminated text at an offset in a 176-byte row: the number at 0, the user name
  // at 17, the full name at 48. The user name of row 1 therefore starts at byte 193.
  const auto row = [&](const CapturedPackage& p, int i, int offset) {
    return std::string(p.bytes.data() + i * 176 + offset);
  };
  EXPECT_EQ(row(agreements, 0, 0) + "/" + row(agreements, 0, 17) + "/" + row(agreements, 0, 48), "A-1/oper/Oper O.");
  EXPECT_EQ(row(agreements, 1, 0) + "/" + row(agreements, 1, 17) + "/" + row(agreements, 1, 48), "B-2/other/Other X.");
  // The lock of the unknown holder is still listed, with both name fields empty.
  EXPECT_EQ(row(agreements, 2, 0) + "/" + row(agreements, 2, 17) + "/" + row(agreements, 2, 48), "C-3//");
  EXPECT_TRUE(LogHas("Получен запрос на список заблокированных договоров от пользователя oper."_cp));

  const CapturedPackage freedocs = Ask<CLockedFreedocsQuery>();
  EXPECT_EQ(freedocs.header.type, trs::eFLockedReply);
  // One row although three agreements are locked as well: the two kinds of lock are listed apart.
  ASSERT_EQ(freedocs.bytes.size(), 176u);
  EXPECT_EQ(row(freedocs, 0, 0), "F-1");
  // The lock manager is a single shared instance and these locks were taken for local objects, so
  // they are cleared before the test ends. The empty list that follows is a success without bytes.
  locks.Clear();
  const CapturedPackage none = Ask<CLockedFreedocsQuery>();
  EXPECT_EQ(none.header.rc, S_OK);
  EXPECT_EQ(none.bytes.size(), 0u);
}

}  // namespace
