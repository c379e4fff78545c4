#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// A thread narrowed to one processor (as a taskset narrows the process)
// may run on one, whatever the machine has.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t was;
  CPU_ZERO(&was);
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(platform::UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&was)));
  int first = 0;
  while (!CPU_ISSET(first, &was)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableProcessors(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace
