#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using platform::NamedEvent;
using namespace std::chrono_literals;

std::string UniqueName(const char* what) { return std::string("tavtest-") + what + "-" + std::to_string(::getpid()); }

TEST(NamedEvent, ASetWithoutAWaiterFailsAndLeavesNothingPending) {
  const std::string name = UniqueName("none");
  std::string error;
  EXPECT_FALSE(NamedEvent::SetExisting(name, &error));
  EXPECT_NE(error.find("no server started with -E" + name), std::string::npos) << error;

  // A server of the name that is gone leaves no set for the next one.
  { NamedEvent gone(name); }
  EXPECT_FALSE(NamedEvent::SetExisting(name, &error));
  NamedEvent next(name);
  auto wait = std::async(std::launch::async, [&] { return next.Wait(); });
  EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
  next.Interrupt();
  EXPECT_FALSE(wait.get());

  for (const char* bad : {"", "a/b"}) EXPECT_FALSE(NamedEvent::SetExisting(bad, &error)) << bad;
  EXPECT_THROW(NamedEvent("a/b"), std::runtime_error);
}

TEST(NamedEvent, IsForTheOwnUserOnlyAndGoesWithItsLastHolder) {
  const std::string name = UniqueName("mode");
  const std::string path = NamedEvent::PathOf(name);
  {
    NamedEvent first(name);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    {
      NamedEvent second(name);
    }
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "removed while a holder remains";
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(NamedEvent, OwnWakeStaysInTheProcessAndASetWakesOneHolder) {
  const std::string name = UniqueName("pair");
  NamedEvent a(name), b(name);
  auto wait_a = std::async(std::launch::async, [&] { return a.Wait(); });
  auto wait_b = std::async(std::launch::async, [&] { return b.Wait(); });

  a.Interrupt();
  EXPECT_FALSE(wait_a.get());
  EXPECT_EQ(wait_b.wait_for(200ms), std::future_status::timeout) << "the other holder woke";

  std::string error;
  ASSERT_TRUE(NamedEvent::SetExisting(name, &error)) << error;
  // a no longer waits (reads nothing), so the set reaches b.
  ASSERT_EQ(wait_b.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(wait_b.get());
}

}  // namespace
