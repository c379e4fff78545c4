/*
 * Checks how timed, auto-reset, manual-reset and multi-event waits behave, then re-entry of the
 * critical section and the calendar arithmetic of the clock. The 20 ms sleeps give the waiting
 * side time to block before the signal comes. Helper threads capture locals by reference, so they
 * are joined before those locals go away.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/critical_section.h"

namespace {

using namespace std::chrono;
using platform::Event;

TEST(Event, TimedWaitTimesOutWhenNotSet) {
  Event e;
  auto t0 = steady_clock::now();
  EXPECT_FALSE(e.Wait(50));
  // Asks for 45 ms rather than the full 50, leaving room for timer rounding.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(45));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaitThenResets) {
  Event e(Event::Mode::Auto, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetStaysSetForAllWaiters) {
  Event e(Event::Mode::Manual);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (e.Wait(5000)) ++woke;
    });
  std::this_thread::sleep_for(milliseconds(20));
  e.Set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, SetFromAnotherThreadWakesTimedWait) {
  Event e;
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(20));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(5000));
  t.join();
}

TEST(Event, WaitAnyReportsTheSignalledIndexOrTimeout) {
  Event a, b(Event::Mode::Manual), c;
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 30), -1);
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(20));
    c.Set();
  });
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 5000), 2);
  t.join();
  EXPECT_FALSE(c.IsSet());  // auto-reset consumed
  b.Set();
  a.Set();
  // Both are set, b first, yet the lower index is reported. That wait resets a, so the next one
  // gets as far as b at index 1.
  EXPECT_EQ(Event::WaitAny({&a, &b}, 0), 0);
  EXPECT_EQ(Event::WaitAny({&a, &b}, 0), 1);
  EXPECT_TRUE(b.IsSet());  // manual-reset stays
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  platform::CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  // Starts as true so that the false expected below can only come from the thread; cs is still
  // held once after the inner Leave.
  bool other = true;
  std::thread t([&] { other = cs.TryEnter(); });
  t.join();
  EXPECT_FALSE(other);
  cs.Leave();
}

TEST(Clock, EpochConversionRoundTripsAndNamesTheWeekday) {
  SYSTEMTIME t{2024, 2, 0, 29, 23, 59, 59, 999};
  SYSTEMTIME back = platform::FromEpochMilliseconds(platform::ToEpochMilliseconds(t));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // Thursday
  EXPECT_EQ(back.wMilliseconds, 999);
  platform::ManualClock clock(t);
  platform::ScopedClock use(clock);
  // One step past 23:59:59.999 on 29 February has to carry through every field into 1 March.
  clock.Advance(1);
  SYSTEMTIME next = platform::Clock::Get().LocalTime();
  EXPECT_EQ(next.wMonth, 3);
  EXPECT_EQ(next.wDay, 1);
  EXPECT_EQ(next.wHour, 0);
}

}  // namespace
