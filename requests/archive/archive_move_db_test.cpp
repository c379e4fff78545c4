// The archive moves of operators on the real server: an agreement put into
// the archive and got back with the other operators told, refused while
// another operator holds its lock or without the archive right, and every
// request answering E_ABSENT for a number that is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/archive/archive_move.h"
#include "requests/testing/document_fixture.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

// Owns its number, and offers only the getter an agreement lock asks for; the freedoc test defines
// its own type with GetDocNum.
struct SLockable {
  std::string number;
  const char* GetAgrNum() const { return number.c_str(); }
};

// The archive on a database of its own, so a row written to the wrong one
// shows.
class ArchiveMoveDbTest : public tav::test::ObjectDbTest {
 protected:
  ArchiveMoveDbTest() { united_ = false; }
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
    TAVConnectionSink::SetUserDirectory(&users_);
    users_.Add("arch", TAVConnectionSink::kArchiveRight);
    users_.Add("plain", TAVConnectionSink::kEditRight);
    // sink_ is the requester and holds the archive right. other_ is the bystander with the edit
    // right only: it receives the notices and serves as the holder of foreign locks. Both have to
    // be in the pool for a broadcast to tell them apart.
    sink_.SetUserName("arch");
    other_.SetUserName("plain");
    CConnectionPool::Instance()->AddSink(&sink_);
    CConnectionPool::Instance()->AddSink(&other_);
    source_.sink = &sink_;
  }
  // The pool, the lock manager and the user directory outlive the fixture and hold on to its
  // members. They are cleared here, before those members are destroyed, so that the next test
  // meets no stale sink, lock or directory.
  void TearDown() override {
    CConnectionPool::Instance()->RemoveSink(&sink_);
    CConnectionPool::Instance()->RemoveSink(&other_);
    CLockManager::Instance().Clear();
    TAVConnectionSink::SetUserDirectory(nullptr);
    tav::test::ObjectDbTest::TearDown();
  }
  void StoreAgreement(const char* number) { tav::test::StoreAgreement(number, tav::agr_status::AGREEMENT_REGISTERED); }
  // Runs the request with a number payload; returns the reply.
  template <class Query>
  tav::test::CapturedPackage Run(const std::string& number, uint32_t cookie) {
    // The extra byte holds the terminating zero that the query reads up to. An empty number
    // therefore still makes a payload of one byte.
    CData<tavdata::CObjnumStruct> payload;
    EXPECT_EQ(payload.Allocate(static_cast<uint32_t>(number.size() + 1)), S_OK);
    std::memcpy(payload.GetData(), number.c_str(), number.size() + 1);
    Query query(&source_, cookie, &payload);
    query.Execute();
    EXPECT_FALSE(sink_.sent.empty());
    // The ASSERT macros need a function returning void, so an empty package stands in when nothing
    // was sent and the caller's checks fail on it. Otherwise the last package is taken, because
    // sent keeps growing over several runs in one test.
    return sink_.sent.empty() ? tav::test::CapturedPackage{} : sink_.sent.back();
  }
  // The document's rows in the main table and in the archive's, as "m a".
  std::string Where(const std::string& table, const std::string& key, const std::string& number) {
    // The text goes into the SQL unescaped, which is enough for the fixed numbers used here.
    const std::string where = " WHERE " + key + " = '" + number + "';";
    // The archive table has the main table's name plus "history": agr is paired with agrhistory.
    // "1 0" means the document is only in the main database and "0 1" only in the archive; "1 1"
    // would be a copy not removed from its origin.
    return Sql("SELECT count(*) FROM " + table + where) + " " +
           ArchiveSql("SELECT count(*) FROM " + table + "history" + where);
  }
  std::string Where(const char* number) { return Where("agr", "agrnum", number); }
  bool LogHas(const std::string& text) {
    // Compares whole lines, so the expected text must have its parameters already filled in.
    for (const std::string& t : instance_log_.Texts())
      if (t == text) return true;
    return false;
  }

  tav::test::InstanceLogCapture instance_log_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CSignalSource source_;
};

TEST_F(ArchiveMoveDbTest, AnAgreementGoesToTheArchiveAndBackAndTheOthersAreTold) {
  StoreAgreement("A-1");
  const tav::test::CapturedPackage put = Run<CPutAgreementToArchiveQuery>("A-1", 31);
  EXPECT_EQ(put.header.type, trs::eArchiveReply);
  EXPECT_EQ(put.header.rc, S_OK);
  // The cookie comes back unchanged, which lets a client match the reply to its request.
  EXPECT_EQ(put.header.cookie, 31u);
  EXPECT_EQ(Where("A-1"), "0 1");
  ASSERT_EQ(other_.sent.size(), 1u);
  EXPECT_EQ(other_.sent[0].header.type, trs::eArchiveAgreementNotify);
  // The length of 4 takes in the terminating zero: the notice carries the number in the same form
  // as the request does.
  EXPECT_EQ(other_.sent[0].bytes, std::string("A-1", 4));
  EXPECT_EQ(sink_.sent.size(), 1u) << "the requester gets the reply, not the notice";
  EXPECT_TRUE(LogHas(std::string("Получен запрос от пользователя arch на размещение договора A-1 в архиве."_cp)));
  EXPECT_TRUE(LogHas(std::string("Запрос на размещение договора в архиве удовлетворен."_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = 16842763;"), "1");

  // Getting it back ignores edit locks.
  CLockManager::Instance().LockAgreement(std::make_unique<SLockable>(SLockable{"A-1"}).get(), &other_);
  // other_ holds the lock at this point, and the move still succeeds because the get request
  // checks none.
  const tav::test::CapturedPackage get = Run<CGetAgreementFromArchiveQuery>("A-1", 32);
  EXPECT_EQ(get.header.rc, S_OK);
  EXPECT_EQ(Where("A-1"), "1 0");
  // The count is cumulative: the first notice came from the put, the second from the get.
  ASSERT_EQ(other_.sent.size(), 2u);
  EXPECT_EQ(other_.sent[1].header.type, trs::eExtractAgreementNotify);
}

TEST_F(ArchiveMoveDbTest, AFreedocGoesToTheArchiveAndBackPastAnotherOperatorsLockOnlyOnTheWayBack) {
  tav::test::StoreFreedoc("F-1", tav::doc_status::FREEDOC_REGISTERED);
  // Queries both databases anew at each call, so every check sees the state at that moment.
  const auto where = [&] { return Where("freedoc", "docnum", "F-1"); };
  struct SFreedocLock {
    std::string number;
    const char* GetDocNum() const { return number.c_str(); }
  } locked{"F-1"};
  CLockManager::Instance().LockFreedoc(&locked, &other_);
  // The lock belongs to other_ while sink_ asks, so BeforeMove throws. The refusal arrives as an
  // eUpdateReply, unlike the eArchiveReply of a success.
  const tav::test::CapturedPackage refused = Run<CPutFreedocToArchiveQuery>("F-1", 51);
  EXPECT_EQ(refused.header.type, trs::eUpdateReply);
  EXPECT_EQ(refused.header.rc, E_LOCK);
  EXPECT_EQ(where(), "1 0");

  CLockManager::Instance().Clear();
  const tav::test::CapturedPackage put = Run<CPutFreedocToArchiveQuery>("F-1", 52);
  EXPECT_EQ(put.header.type, trs::eArchiveReply);
  EXPECT_EQ(put.header.rc, S_OK);
  EXPECT_EQ(where(), "0 1");
  EXPECT_TRUE(LogHas(std::string("Запрос на размещение договора свободного формата в архиве удовлетворен."_cp)));

  // The same lock is taken again, so the only difference from the refused put is the direction of
  // the move.
  CLockManager::Instance().LockFreedoc(&locked, &other_);
  const tav::test::CapturedPackage get = Run<CGetFreedocFromArchiveQuery>("F-1", 53);
  EXPECT_EQ(get.header.rc, S_OK);
  EXPECT_EQ(where(), "1 0");
  // Two notices for three requests: the refused put told nobody.
  ASSERT_EQ(other_.sent.size(), 2u);
  EXPECT_EQ(other_.sent[0].header.type, trs::eArchiveFreedocNotify);
  EXPECT_EQ(other_.sent[1].header.type, trs::eExtractFreedocNotify);
  EXPECT_EQ(other_.sent[1].bytes, std::string("F-1", 4));
}

TEST_F(ArchiveMoveDbTest, ALockOfAnotherOperatorOrAMissingRightRefusesThePut) {
  StoreAgreement("A-2");
  SLockable locked{"A-2"};
  CLockManager::Instance().LockAgreement(&locked, &other_);
  const tav::test::CapturedPackage refused = Run<CPutAgreementToArchiveQuery>("A-2", 41);
  EXPECT_EQ(refused.header.type, trs::eUpdateReply);
  EXPECT_EQ(refused.header.rc, E_LOCK);
  // The text names the lock's holder, not the requester, and travels with its terminating zero.
  EXPECT_EQ(refused.bytes, std::string("Договор [A-2] заблокирован пользователем 'plain'."_cp) + '\0');
  EXPECT_EQ(Where("A-2"), "1 0");
  EXPECT_TRUE(LogHas(std::string("Запрос на размещение договора в архиве не удовлетворен."_cp)));

  // With the lock gone, the missing right is the only thing left that can refuse the second put.
  CLockManager::Instance().Clear();
  // The requester takes on the name of a user with the edit right only, which shows that this
  // right does not cover archive moves.
  sink_.SetUserName("plain");
  const tav::test::CapturedPackage denied = Run<CPutAgreementToArchiveQuery>("A-2", 42);
  EXPECT_EQ(denied.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(denied.bytes, std::string(1, '\0')) << "a missing right is answered with the empty text";
  EXPECT_EQ(Where("A-2"), "1 0");
  // Covers both refusals above, as nothing clears the list in between.
  EXPECT_TRUE(other_.sent.empty());
}

TEST_F(ArchiveMoveDbTest, EveryMoveAnswersAbsentForANumberThatIsNotThere) {
  struct Case {
    // Run is a template with a different query type in each case; the wrapper gives all four one
    // type for the table. The request runs when the loop calls it, not when the table is built.
    std::function<tav::test::CapturedPackage()> run;
    std::string absent_line;
  };
  // The first case sends an empty number, so nothing replaces the placeholder in its log line and
  // two spaces remain between the words. The others use numbers that no test step has stored.
  const Case cases[] = {
      {[&] { return Run<CPutAgreementToArchiveQuery>("", 1); }, std::string("Договор  отсутствует в БД."_cp)},
      {[&] { return Run<CGetAgreementFromArchiveQuery>("N-9", 2); }, std::string("Договор N-9 отсутствует в БД."_cp)},
      {[&] { return Run<CPutFreedocToArchiveQuery>("F-9", 3); },
       std::string("Договор свободного формата F-9 отсутствует в БД."_cp)},
      {[&] { return Run<CGetFreedocFromArchiveQuery>("F-9", 4); },
       std::string("Договор свободного формата F-9 отсутствует в БД."_cp)},
  };
  for (const Case& c : cases) {
    const tav::test::CapturedPackage reply = c.run();
    EXPECT_EQ(reply.header.type, trs::eUpdateReply);
    EXPECT_EQ(reply.header.rc, E_ABSENT);
    EXPECT_EQ(reply.bytes, std::string("Ошибка при перемещении в/из архива, возможно, документ не найден"_cp) + '\0');
    // The log holds CP1251 text, so the line is converted to UTF-8 to be readable in the test's
    // output.
    EXPECT_TRUE(LogHas(c.absent_line)) << tav::text::Cp1251ToUtf8(c.absent_line);
  }
  // A move that found no document must not announce one, whichever of the four requests it was.
  EXPECT_TRUE(other_.sent.empty());
}

}  // namespace
