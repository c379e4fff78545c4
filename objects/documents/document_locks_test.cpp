// Operators' edit locks of agreements and freedocs, taken through the
// object base as the requests hold their objects: the first holder keeps
// the lock, another connection's check is refused, and Unlock frees the
// document whoever holds it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/sync/connection_sink.h"
#include "common/sync/lock_exception.h"
#include "common/sync/lock_manager.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"

namespace tav {
namespace {

// One document kind under test. The object from make belongs to the caller, and holder must be
// given an object from the same case's make, since it casts without a check.
struct LockCase {
  const char* kind;
  std::function<CRecObject*(const std::string& number)> make;
  std::function<const trs::ConnectionSink*(CRecObject*)> holder;
};
// GoogleTest finds this by argument-dependent lookup and prints the kind in place of the struct's
// raw bytes.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.kind; }

// Only the number is set and no record is loaded, so the lock checks below rest on the number
// alone.
CRecObject* Agreement(const std::string& number) {
  auto* a = new CAgreement();
  a->SetAgrNum(number);
  return a;
}
CRecObject* Freedoc(const std::string& number) {
  auto* f = new CFreedoc();
  f->SetDocNum(number);
  return f;
}

class DocumentLockTest : public ::testing::TestWithParam<LockCase> {
 protected:
  // The lock manager is a shared instance, and the holders it reports are sinks local to a test
  // body. Clearing on both sides keeps one case's locks out of the next.
  void SetUp() override { CLockManager::Instance().Clear(); }
  void TearDown() override { CLockManager::Instance().Clear(); }
};

TEST_P(DocumentLockTest, UnlockFreesALockHeldByAnotherConnection) {
  const LockCase& c = GetParam();
  trs::ConnectionSink first, second;
  std::unique_ptr<CRecObject> mine(c.make("AB1__.5"));
  std::unique_ptr<CRecObject> neighbour(c.make("AB1__.6"));
  mine->Lock(&first);
  neighbour->Lock(&first);
  // A second Lock on a held document neither throws nor takes over; the refusal shows only in
  // CheckLock.
  mine->Lock(&second);
  EXPECT_EQ(c.holder(mine.get()), &first) << "the first holder keeps the lock";
  EXPECT_NO_THROW(mine->CheckLock(&first));
  EXPECT_THROW(mine->CheckLock(&second), CLockException);
  EXPECT_THROW(mine->CheckLock(nullptr), CLockException);

  // Another request's object of the same document, for the second
  // connection, frees it.
  std::unique_ptr<CRecObject> theirs(c.make("AB1__.5"));
  // Unlock takes no connection, and this object never locked anything: the lock is matched by the
  // number AB1__.5, not by the object's address.
  theirs->Unlock();
  EXPECT_EQ(c.holder(mine.get()), nullptr);
  // With no holder left, a connection passes the check without having taken the lock itself.
  EXPECT_NO_THROW(mine->CheckLock(&second));
  EXPECT_EQ(c.holder(neighbour.get()), &first) << "other documents keep their locks";
  EXPECT_NO_THROW(theirs->Unlock()) << "nothing to free";
  // The null connection is refused by an exception, and the next line confirms that no lock was
  // left behind.
  EXPECT_THROW(mine->Lock(nullptr), eutil::CArgumentNullException);
  EXPECT_EQ(c.holder(mine.get()), nullptr);
}

// Each case pairs a maker with a lookup for the same class, which keeps the static_cast valid. The
// kind also becomes the test name's suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Documents, DocumentLockTest,
                         ::testing::Values(LockCase{"agreement", Agreement,
                                                    [](CRecObject* o) {
                                                      return CLockManager::Instance().GetAgreementLockHolder(
                                                          static_cast<CAgreement*>(o));
                                                    }},
                                           LockCase{"freedoc", Freedoc,
                                                    [](CRecObject* o) {
                                                      return CLockManager::Instance().GetFreedocLockHolder(
                                                          static_cast<CFreedoc*>(o));
                                                    }}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace tav
