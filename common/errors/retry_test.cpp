// Which failures a retry mends, by the causes the delivery rules name, and
// the notes a thread keeps of what it met.
#include "common/errors/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

using tav::retry::Cause;

TEST(Retry, SqlStatesAndErrnosByTheirCause) {
  const struct {
    const char* state;
    Cause cause;
  } states[] = {
      {"08001", Cause::kConnection}, {"08006", Cause::kConnection}, {"08S01", Cause::kConnection},
      {"57P01", Cause::kConnection}, {"57P02", Cause::kConnection}, {"57P03", Cause::kConnection},
      {"53100", Cause::kResources},  {"53200", Cause::kResources},  {"53300", Cause::kResources},
      {"55P03", Cause::kLock},       {"40001", Cause::kConflict},   {"40P01", Cause::kConflict},
      {"57014", Cause::kNone},       {"55000", Cause::kNone},       {"40002", Cause::kNone},
      {"22001", Cause::kNone},       {"23505", Cause::kNone},       {"42P01", Cause::kNone},
      {"P0001", Cause::kNone},       {"HY000", Cause::kNone},       {"IM002", Cause::kNone},
      {"08", Cause::kNone},          {"", Cause::kNone},
  };
  for (const auto& c : states) EXPECT_EQ(tav::retry::OfSqlState(c.state), c.cause) << c.state;
  EXPECT_EQ(tav::retry::OfErrno(ENOSPC), Cause::kResources);
  EXPECT_EQ(tav::retry::OfErrno(EDQUOT), Cause::kResources);
  for (int e : {0, EACCES, EPERM, EROFS, ENOTDIR, EISDIR, ENAMETOOLONG, EIO})
    EXPECT_EQ(tav::retry::OfErrno(e), Cause::kNone) << e;
  EXPECT_EQ(tav::retry::OfMailCall(false), Cause::kMailService);
  EXPECT_EQ(tav::retry::OfMailCall(true), Cause::kNone);
}

TEST(Retry, NotesAreTheThreadsOwnAndAScopeJudgesAlone) {
  tav::retry::ForgetMet();
  tav::retry::NoteMet(Cause::kNone);
  EXPECT_FALSE(tav::retry::Met());
  tav::retry::NoteMet(Cause::kLock);
  EXPECT_TRUE(tav::retry::Met());
  EXPECT_TRUE(tav::retry::MetLock());
  bool other = true;
  std::thread([&] { other = tav::retry::Met(); }).join();
  EXPECT_FALSE(other);
  {
    tav::retry::CMetScope scope;
    EXPECT_FALSE(tav::retry::Met());
    tav::retry::NoteMet(Cause::kResources);
    EXPECT_TRUE(tav::retry::Met());
    EXPECT_FALSE(tav::retry::MetLock());
  }
  EXPECT_TRUE(tav::retry::MetLock()) << "the outer notes come back";
  tav::retry::ForgetMet();
  EXPECT_FALSE(tav::retry::Met());
}

}  // namespace
