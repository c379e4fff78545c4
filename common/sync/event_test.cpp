/*
 * Checks CEvent and CLock with real threads and real time, so the limits leave room for slow
 * scheduling.
 */
#include "common/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/sync/lock.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(CEventTest, WaitTimesOutAfterTwoSeconds) {
  CEvent event;
  const auto start = Clock::now();
  EXPECT_EQ(event.Wait(), CEvent::WaitResult::Timeout);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Ten milliseconds under the two-second timeout, to allow for timer rounding.
  EXPECT_GE(ms, 1990);
  EXPECT_LT(ms, 3000);
}

TEST(CEventTest, SetReleasesAWaiterAndStaysSignalledUntilReset) {
  CEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(event.Set());
  });
  const auto start = Clock::now();
  EXPECT_EQ(event.Wait(), CEvent::WaitResult::Signalled);
  // Well below the two-second timeout, so the release must come from Set after 50 ms.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  setter.join();
  EXPECT_EQ(event.Wait(), CEvent::WaitResult::Signalled) << "manual reset";
  EXPECT_TRUE(event.Reset());
  EXPECT_TRUE(event.Pulse());
  // Nobody waits during the pulse, so it is lost and this call lasts the full two seconds.
  EXPECT_EQ(event.Wait(), CEvent::WaitResult::Timeout) << "a pulse leaves the event non-signalled";
}

TEST(CLockTest, IsReentrantAndExcludesOtherThreads) {
  CLock lock;
  std::atomic<int> counter{0};
  lock.Lock();
  {
    CLockGuard again(&lock);  // the owner may enter again
  }
  // The guard has given back its own entry, so this makes two held entries and takes two Unlock
  // calls before the other thread gets in.
  lock.Lock();
  std::thread other([&] {
    CLockGuard g(&lock);
    ++counter;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(counter.load(), 0) << "the other thread waits while the lock is held";
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(counter.load(), 0) << "still held once";
  lock.Unlock();
  other.join();
  EXPECT_EQ(counter.load(), 1);
}

}  // namespace
