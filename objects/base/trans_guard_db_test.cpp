// The transaction guard on the real server: a connection the server
// dropped is reopened before a transaction begins, never inside one; a
// scope left by an exception rolls its level back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/base/trans_guard.h"
#include "objects/journal/event.h"

namespace tav {
namespace {

using namespace tav::literals;

// Runs the guard against a live server and can end the main connection's session from outside, so
// that tests see a real loss instead of a simulated one.
class TransGuardDbTest : public test::ObjectDbTest {
 protected:
  db::CDatabase* Main() { return db::AsDatabase(main_db_); }
  long BackendPid() { return db::test::QueryInt(Main(), "SELECT pg_backend_pid()"); }
  // The server ends the main connection's session, as a restart would.
  void DropMainConnection() {
    // The process number is read over the connection about to be ended; the termination goes
    // through a separate psql session, with a wait of up to 10000 milliseconds.
    const long pid = BackendPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)"), "t")
        << "the session ended before the call returned";
  }
  void WriteEvent(const std::string& number) {
    CTavEvent ev;
    ev.Create(0, "journal line");
    ev.SetAgrNum(number);
    ev.SetEvent(1);
    ev.SetUser("operator");
    ev.Insert();
  }
  // Sorted and joined into one string, so a test compares all stored events at once; coalesce
  // turns an empty table into "" instead of null.
  std::string Events() { return Sql("SELECT coalesce(string_agg(agrnum, ',' ORDER BY agrnum), '') FROM event;"); }
  template <class F>
  static ResultCode CodeOf(F&& f) {
    // Only CTavException becomes a code; any other exception passes through and fails the test.
    try {
      f();
    } catch (const CTavException& e) {
      return e.GetCode();
    }
    return S_OK;
  }
  long Count(std::string_view text) {
    const auto lines = log_.Texts(db::test::kInfoDb);
    return std::count(lines.begin(), lines.end(), text);
  }
};

TEST_F(TransGuardDbTest, ADroppedConnectionIsReopenedBeforeTheTransactionBegins) {
  const long before = BackendPid();
  DropMainConnection();
  // Taken after the drop and before the begin, so a change can come only from the guard's
  // constructor.
  const uint32_t generation = Main()->Generation();
  {
    CTransGuard tx(main_.get());
    EXPECT_NE(Main()->Generation(), generation) << "reopened by the begin, before any statement";
    EXPECT_EQ(Main()->GetTransactionLevel(), 1);
    WriteEvent("A1");
    tx.Commit();
    EXPECT_FALSE(tx.IsOpen());
  }
  EXPECT_EQ(Events(), "A1");
  EXPECT_NE(BackendPid(), before);
  EXPECT_EQ(Count("База данных успешно закрыта"_cp), 1);
  // A live connection is kept as it is.
  const uint32_t kept = Main()->Generation();
  // This guard writes nothing and is left open, so its destructor rolls the empty level back.
  CTransGuard again(main_.get());
  EXPECT_EQ(Main()->Generation(), kept);
}

TEST_F(TransGuardDbTest, InsideATransactionALostConnectionFailsItAndNothingIsStored) {
  {
    CTransGuard outer(main_.get());
    WriteEvent("B1");
    DropMainConnection();
    const uint32_t generation = Main()->Generation();
    // The inner constructor throws, so no inner guard exists and no destructor runs for it; only
    // the outer level remains to be ended.
    EXPECT_EQ(CodeOf([&] { CTransGuard inner(main_.get()); }), E_DB_NO_CONNECTION);
    EXPECT_EQ(Main()->Generation(), generation) << "never reopened inside the transaction";
    EXPECT_EQ(Main()->GetTransactionLevel(), 1) << "the refused begin opened no level";
    EXPECT_TRUE(Main()->IsTransactionLost());
    EXPECT_NE(CodeOf([&] { WriteEvent("B2"); }), S_OK);
    // The failed commit still ends the level: the count falls to 0 and the guard's destructor has
    // nothing left to roll back.
    EXPECT_EQ(CodeOf([&] { outer.Commit(); }), E_DB_NO_CONNECTION) << "the commit reports the lost connection";
    EXPECT_EQ(Main()->GetTransactionLevel(), 0);
  }
  // B1 was written before the drop but never committed, so it is gone along with B2.
  EXPECT_EQ(Events(), "");
  // The next transaction begins on a reopened connection.
  CTransGuard tx(main_.get());
  WriteEvent("B3");
  tx.Commit();
  EXPECT_EQ(Events(), "B3");
}

TEST_F(TransGuardDbTest, AScopeLeftByAnExceptionRollsBackAndAFailedReopeningRefusesTheBegin) {
  EXPECT_EQ(CodeOf([&] {
              CTransGuard tx(main_.get());
              WriteEvent("C1");
              // Leaves the scope with the level open; the destructor rolls C1 back while the
              // original code travels on to the caller.
              ThrowResult(E_INVALIDARG);
            }),
            E_INVALIDARG);
  EXPECT_EQ(Main()->GetTransactionLevel(), 0);
  EXPECT_EQ(Events(), "");

  const std::string dsn = Main()->GetDSN();
  // The source is replaced before the drop, so that the reopening attempted by the next begin has
  // to fail.
  Main()->SetDSN("DSN=no_such_source;");
  DropMainConnection();
  EXPECT_EQ(CodeOf([&] { CTransGuard tx(main_.get()); }), E_DB_NO_CONNECTION);
  // The refusal came before BeginTrans, so no level was opened.
  EXPECT_EQ(Main()->GetTransactionLevel(), 0);
  EXPECT_FALSE(Main()->IsOpen());
  // With the working source back, the next begin can reopen the connection, which shows that a
  // refused begin does no lasting harm.
  Main()->SetDSN(dsn.c_str());
  CTransGuard tx(main_.get());
  WriteEvent("C2");
  tx.Commit();
  EXPECT_EQ(Events(), "C2");
}

}  // namespace
}  // namespace tav
