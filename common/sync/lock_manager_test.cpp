#include "common/sync/lock_manager.h"

#include <gtest/gtest.h>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

// Two of these are different holders because their addresses differ; the name matters only for the
// error text.
struct LockHolderSink : trs::ConnectionSink {
  explicit LockHolderSink(std::string name) : name(std::move(name)) {}
  std::string GetUserName() const override { return name; }
  std::string name;
};

struct Agreement {
  std::string number;
  const std::string& GetAgrNum() const { return number; }
};

// Returns a C string where Agreement returns a std::string, so both kinds of number go through the
// manager's templates.
struct Freedoc {
  const char* number;
  const char* GetDocNum() const { return number; }
};

template <class F>
std::string LockText(F&& f) {
  // Only lock exceptions are caught. Another type, such as a null argument error, leaves the
  // helper and fails the test. The text is copied into the result before the exception object is
  // destroyed.
  try {
    f();
  } catch (const CLockException& e) {
    EXPECT_EQ(e.GetCode(), E_LOCK);
    return e.what();
  }
  return "no exception";
}

class LockManagerTest : public ::testing::Test {
 protected:
  CLockManager manager;
  // The rival operators: in most tests a takes the lock and b runs into it.
  LockHolderSink a{"alice"}, b{"bob"};
  Agreement agr{"A-17"};
  Freedoc doc{"F-3"};
};

TEST_F(LockManagerTest, AgreementLocks) {
  EXPECT_EQ(LockText([&] { manager.CheckAgreementLock(&agr, &b); }), "no exception");
  EXPECT_EQ(LockText([&] { manager.CheckAgreementLock(&agr, nullptr); }), "no exception") << "unlocked: anybody";
  manager.LockAgreement(&agr, &a);
  // The second call neither throws nor replaces the holder, as the next line shows.
  manager.LockAgreement(&agr, &b);
  EXPECT_EQ(manager.GetAgreementLockHolder(&agr), &a) << "a second lock leaves the first holder";
  EXPECT_EQ(LockText([&] { manager.CheckAgreementLock(&agr, &a); }), "no exception");
  EXPECT_EQ(LockText([&] { manager.CheckAgreementLock(&agr, &b); }),
            "Договор [A-17] заблокирован пользователем 'alice'."_cp);
  // A null holder is not the owner, so it is refused, but the quotes stay empty instead of showing
  // alice.
  EXPECT_EQ(LockText([&] { manager.CheckAgreementLock(&agr, nullptr); }),
            "Договор [A-17] заблокирован пользователем ''."_cp);
  manager.UnlockAgreement(&agr);
  EXPECT_EQ(manager.GetAgreementLockHolder(&agr), nullptr);
}

TEST_F(LockManagerTest, FreedocLocks) {
  manager.LockFreedoc(&doc, &a);
  EXPECT_EQ(LockText([&] { manager.CheckFreedocLock(&doc, &b); }),
            "Договор свободного формата [F-3] заблокирован пользователем 'alice'."_cp);
  manager.UnlockFreedoc(&doc);
  EXPECT_EQ(LockText([&] { manager.CheckFreedocLock(&doc, &b); }), "no exception");
}

TEST_F(LockManagerTest, HandbookLocks) {
  const std::string title(HandbookTitle(kBankHandbook));
  EXPECT_EQ(title, "Банков"_cp);
  // Called without a wrapper: an exception from a free slot would fail the test by itself. The
  // same holds for the owner's own check below.
  manager.CheckHandbookLock(kBankHandbook, title, &b);
  manager.LockHandbook(kBankHandbook, &a);
  manager.CheckHandbookLock(kBankHandbook, title, &a);
  EXPECT_EQ(LockText([&] { manager.CheckHandbookLock(kBankHandbook, title, &b); }),
            "Справочник Банков заблокирован пользователем 'alice'."_cp);
  EXPECT_EQ(LockText([&] { manager.CheckHandbookLock(kBankHandbook, title, nullptr); }),
            "Справочник Банков заблокирован пользователем ''."_cp);
  // Unlike an agreement lock, the slot passes to b although a never released it.
  manager.LockHandbook(kBankHandbook, &b);
  EXPECT_EQ(manager.GetHandbookLockHolder(kBankHandbook), &b) << "a handbook lock is overwritten";
  manager.UnlockHandbook(kBankHandbook);
  EXPECT_EQ(manager.GetHandbookLockHolder(kBankHandbook), nullptr);
  // The count, 10, is the first slot number past the end, and -1 below is the last one before the
  // start.
  EXPECT_THROW(manager.LockHandbook(kHandbookSlotCount, &a), eutil::CArgumentOutOfRangeException);
  EXPECT_THROW(manager.CheckHandbookLock(-1, title, &a), eutil::CArgumentOutOfRangeException);
  EXPECT_THROW(HandbookTitle(10), eutil::CArgumentOutOfRangeException);
}

TEST_F(LockManagerTest, ReleaseAllFreesOnlyThatHoldersLocks) {
  // Each kind of lock gets one entry for a and one for b, so a release that goes too far shows up
  // as well as one that misses something.
  Agreement other{"B-1"};
  Freedoc other_doc{"F-9"};
  manager.LockAgreement(&agr, &a);
  manager.LockAgreement(&other, &b);
  manager.LockFreedoc(&doc, &a);
  manager.LockFreedoc(&other_doc, &b);
  manager.LockHandbook(kUserHandbook, &a);
  manager.LockHandbook(kStationHandbook, &b);
  manager.ReleaseAll(&a);
  EXPECT_EQ(manager.GetAgreementLockHolder(&agr), nullptr);
  EXPECT_EQ(manager.GetFreedocLockHolder(&doc), nullptr);
  EXPECT_EQ(manager.GetHandbookLockHolder(kUserHandbook), nullptr);
  EXPECT_EQ(manager.GetAgreementLockHolder(&other), &b);
  EXPECT_EQ(manager.GetFreedocLockHolder(&other_doc), &b);
  EXPECT_EQ(manager.GetHandbookLockHolder(kStationHandbook), &b);
  // Clear removes the locks of b too, whoever holds them.
  manager.Clear();
  EXPECT_EQ(manager.GetAgreementLockHolder(&other), nullptr);
  EXPECT_EQ(manager.GetHandbookLockHolder(kStationHandbook), nullptr);
}

TEST_F(LockManagerTest, NullArgumentsThrow) {
  // The null needs a type, since the manager's templates deduce the object type from the pointer
  // and a bare nullptr gives them nothing to deduce.
  const Agreement* none = nullptr;
  EXPECT_THROW(manager.LockAgreement(none, &a), eutil::CArgumentNullException);
  EXPECT_THROW(manager.LockAgreement(&agr, nullptr), eutil::CArgumentNullException);
  EXPECT_THROW(manager.UnlockAgreement(none), eutil::CArgumentNullException);
  EXPECT_THROW(manager.CheckAgreementLock(none, &a), eutil::CArgumentNullException);
  EXPECT_THROW(manager.GetFreedocLockHolder(static_cast<const Freedoc*>(nullptr)), eutil::CArgumentNullException);
  EXPECT_THROW(manager.LockHandbook(kUserHandbook, nullptr), eutil::CArgumentNullException);
  EXPECT_THROW(NotNullPtr<const LockHolderSink>(nullptr), eutil::CArgumentNullException);
  // Only construction from a null value throws; the default form may hold null.
  EXPECT_EQ(NotNullPtr<const LockHolderSink>().get(), nullptr);
  EXPECT_EQ(NotNullPtr<const LockHolderSink>(&a)->GetUserName(), "alice");
}

TEST(LockExceptionTest, Texts) {
  const LockHolderSink s{"petrov"};
  struct Case {
    // Held by value as the base type, so the subclass part is cut off when a case is built. The
    // text survives because the base class stores it.
    CLockException e;
    std::string text;
  };
  const Case cases[] = {
      {CLockException(), std::string("Объект/справочник заблокирован."_cp)},
      {CLockException(&s), std::string("Объект/справочник заблокирован пользователем - 'petrov'."_cp)},
      {CLockException(nullptr), std::string("Объект/справочник заблокирован."_cp)},
      {CAgreementLockException("7"), std::string("Договор [7] не заблокирован и не может быть изменен."_cp)},
      {CFreedocLockException("8"),
       std::string("Договор свободного формата [8] не заблокирован и не может быть изменен."_cp)},
      {CHandbookLockException(std::string(HandbookTitle(kSchemaHandbook))),
       std::string("Справочник Расчетных схем не заблокирован и не может быть изменен."_cp)},
      {CHandbookLockException("Стран"_cp.data(), &s),
       std::string("Справочник Стран заблокирован пользователем 'petrov'."_cp)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.e.what()), c.text);
    EXPECT_EQ(c.e.GetCode(), E_LOCK);
  }
  try {
    // Thrown as the subclass and caught as the root type by reference, which keeps the whole
    // object: what() still gives the subclass text, and the cast reaches the number.
    throw CAgreementLockException("9", &s);
  } catch (const CTavException& e) {
    EXPECT_EQ(std::string(e.what()), "Договор [9] заблокирован пользователем 'petrov'."_cp);
    EXPECT_EQ(dynamic_cast<const CAgreementLockException&>(e).GetNumber(), "9");
  }
}

}  // namespace
