// Which failures a retry mends, by the causes the delivery rules name, and
// the notes a thread keeps of what it met.
#include "common/errors/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using tav::retry::Cause;

// Each SQLSTATE with the cause the delivery rules give it and why: a
// failure that passes is retried, any other takes its refusal at once.
TEST(Retry, SqlStatesAndErrnosByTheirCause) {
  // Rows sharing a class show that the first matching entry decides: 53100 falls through to the
  // two-character "53", while 53400 stops earlier at its own entry and gets kNone. 25001 and 57000
  // match nothing, since only single states of their classes are listed. "08" would match the
  // class entry by prefix, so only the length check turns it away.
  const struct {
    const char* state;
    Cause cause;
    const char* reason;
  } states[] = {
      {"08001", Cause::kConnection, "no connection could be made: the database comes back"},
      {"08006", Cause::kConnection, "the connection failed: a reopening mends it"},
      {"08S01", Cause::kConnection, "the link failed (driver's code): a reopening mends it"},
      {"57P01", Cause::kConnection, "administrator's shutdown: the server comes back"},
      {"57P02", Cause::kConnection, "crash shutdown: the server comes back"},
      {"57P03", Cause::kConnection, "cannot connect now: the server is starting"},
      {"53100", Cause::kResources, "disk full: space is freed"},
      {"53200", Cause::kResources, "out of memory: memory is freed"},
      {"53300", Cause::kResources, "too many connections: others close"},
      {"53000", Cause::kResources, "insufficient resources: they are freed"},
      {"53400", Cause::kNone, "configuration limit exceeded: the same statement meets the same limit each time"},
      {"55P03", Cause::kLock, "lock not available: its holder ends its transaction"},
      {"40001", Cause::kConflict, "serialization failure: the other transaction is gone at the next try"},
      {"40P01", Cause::kConflict, "deadlock: the other transaction is gone at the next try"},
      {"57014", Cause::kCancelled, "statement cancelled or timed out: the next try runs it whole"},
      {"25006", Cause::kReadOnly, "read-only transaction: the database takes writes again after the moment"},
      {"25001", Cause::kNone, "active transaction: a fault of the work, not of the moment"},
      {"57000", Cause::kNone, "operator intervention other than a cancel or a shutdown"},
      {"55000", Cause::kNone, "object not in prerequisite state: stays so"},
      {"40002", Cause::kNone, "integrity constraint at commit: the same rows are refused again"},
      {"22001", Cause::kNone, "string too long: the same value is too long again"},
      {"23505", Cause::kNone, "duplicate key: the same key is refused again"},
      {"42P01", Cause::kNone, "table missing: no retry creates it"},
      {"P0001", Cause::kNone, "raised by a trigger or a function: its rule refuses again"},
      {"HY000", Cause::kNone, "the driver's general error: nothing says it passes"},
      {"IM002", Cause::kNone, "data source not found: an administrator's matter"},
      {"08", Cause::kNone, "not a state: too short"},
      {"", Cause::kNone, "no state"},
  };
  // A failed EXPECT_EQ doesn't end the loop, so the state and reason streamed here tell which row
  // broke.
  for (const auto& c : states) EXPECT_EQ(tav::retry::OfSqlState(c.state), c.cause) << c.state << ": " << c.reason;
  EXPECT_EQ(tav::retry::OfErrno(ENOSPC), Cause::kResources);
  EXPECT_EQ(tav::retry::OfErrno(EDQUOT), Cause::kResources);
  // 0 stands for no error. EROFS gets kNone although SQLSTATE 25006 gets kReadOnly: a read-only
  // file system isn't taken for a passing moment.
  for (int e : {0, EACCES, EPERM, EROFS, ENOTDIR, EISDIR, ENAMETOOLONG, EIO})
    EXPECT_EQ(tav::retry::OfErrno(e), Cause::kNone) << e;
  // The argument says whether the service answered, not whether the call succeeded.
  EXPECT_EQ(tav::retry::OfMailCall(false), Cause::kMailService);
  EXPECT_EQ(tav::retry::OfMailCall(true), Cause::kNone);
}

TEST(Retry, NotesAreTheThreadsOwnAndAScopeJudgesAlone) {
  // The notes outlive a test that runs on the same thread, so this one starts by clearing them.
  tav::retry::ForgetMet();
  // kNone is 0 and its bit would be 1, enough to make Met() true if NoteMet didn't skip it.
  tav::retry::NoteMet(Cause::kNone);
  EXPECT_FALSE(tav::retry::Met());
  tav::retry::NoteMet(Cause::kLock);
  EXPECT_TRUE(tav::retry::Met());
  EXPECT_TRUE(tav::retry::MetLock());
  // Starts true, so the false below can only come from the new thread; join() makes its write
  // visible before the read.
  bool other = true;
  std::thread([&] { other = tav::retry::Met(); }).join();
  EXPECT_FALSE(other);
  {
    // The constructor sets aside the outer mask (kLock is 3, so 1 << 3 = 8) and zeroes the
    // thread's notes.
    tav::retry::CMetScope scope;
    EXPECT_FALSE(tav::retry::Met());
    tav::retry::NoteMet(Cause::kResources);
    EXPECT_TRUE(tav::retry::Met());
    EXPECT_FALSE(tav::retry::MetLock());
  }
  // The destructor ORs the masks: 4 from kResources inside and 8 from outside give 12, so the
  // lock's bit is set again.
  EXPECT_TRUE(tav::retry::MetLock()) << "the outer notes come back";
  tav::retry::ForgetMet();
  EXPECT_FALSE(tav::retry::Met());
}

}  // namespace
