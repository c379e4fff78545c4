#include "rest/login_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tav::rest::LoginTurns;

// Waits (bounded) until the turns hold that many logins.
bool Holds(const LoginTurns& turns, size_t in) {
  for (int i = 0; i < 400 && turns.InProgress() != in; ++i) std::this_thread::sleep_for(5ms);
  return turns.InProgress() == in;
}

// One check at a time, three logins at most. Another user's crowd behind
// the operator's own address takes its places, but the operator's login
// is the next to be checked, never behind all of the crowd; a stranger at
// another address only ever makes room among its own.
TEST(LoginTurns, AnOperatorBehindTheAddressOfACrowdIsNotQueuedBehindAllOfIt) {
  LoginTurns turns(1, 3);
  ASSERT_TRUE(turns.Enter("127.0.0.1", "other"));  // being checked
  auto second = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.1", "other"); });
  ASSERT_TRUE(Holds(turns, 2));
  auto third = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.1", "other"); });
  ASSERT_TRUE(Holds(turns, 3));
  // Full: the crowd's latest gives way to the operator's name.
  auto admin = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.1", "admin"); });
  ASSERT_EQ(third.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(third.get());
  ASSERT_TRUE(Holds(turns, 3));
  // The crowd's own newcomer finds no room: its name has the most.
  EXPECT_FALSE(turns.Enter("127.0.0.1", "other"));
  turns.Leave("127.0.0.1", "other");
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  auto later = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.1", "other"); });
  ASSERT_TRUE(Holds(turns, 3));
  turns.Leave("127.0.0.1", "other");
  ASSERT_EQ(admin.wait_for(2s), std::future_status::ready) << "the operator's turn comes before the crowd's later login";
  EXPECT_TRUE(admin.get());
  EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
  // A stranger elsewhere claiming the operator's name: no room among the
  // operator's address, which has fewer logins in than its own would.
  turns.Leave("127.0.0.1", "admin");
  ASSERT_EQ(later.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(later.get());
  auto s1 = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.2", "admin"); });
  auto s2 = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.2", "admin"); });
  ASSERT_TRUE(Holds(turns, 3));
  // The operator's address has one in; the stranger's two: the stranger's
  // latest makes room.
  auto own = std::async(std::launch::async, [&] { return turns.Enter("127.0.0.1", "admin"); });
  std::future<bool>* refused = nullptr;
  for (int i = 0; i < 400 && !refused; ++i) {
    if (s1.wait_for(5ms) == std::future_status::ready) refused = &s1;
    else if (s2.wait_for(0ms) == std::future_status::ready) refused = &s2;
  }
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->get());
  turns.Leave("127.0.0.1", "other");
  std::future<bool>& waiting = refused == &s1 ? s2 : s1;
  // Addresses take turns: 127.0.0.2 came first.
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  turns.Leave("127.0.0.2", "admin");
  ASSERT_EQ(own.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(own.get());
  turns.Leave("127.0.0.1", "admin");
  EXPECT_EQ(turns.InProgress(), 0u);
}

}  // namespace

namespace {

// A login whose turn does not come by its deadline leaves the line
// unchecked: it takes no place any more, the logins behind it are checked
// in their turn, and its name and address are forgotten once nothing of
// theirs is in.
TEST(LoginTurns, ALoginWhoseTurnDoesNotComeByItsDeadlineLeavesTheLine) {
  LoginTurns turns(1, 3);
  ASSERT_TRUE(turns.Enter("127.0.0.1", "first"));  // being checked
  auto behind = std::async(std::launch::async, [&] {
    return turns.Enter("127.0.0.2", "second", std::chrono::steady_clock::time_point::max());
  });
  ASSERT_TRUE(Holds(turns, 2));
  const auto late = turns.Enter("127.0.0.3", "third", std::chrono::steady_clock::now() + 100ms);
  EXPECT_EQ(late, LoginTurns::Turn::kLate);
  EXPECT_EQ(turns.InProgress(), 2u) << "it holds no place";
  // The one behind the check is the next; the late one never is.
  turns.Leave("127.0.0.1", "first");
  ASSERT_EQ(behind.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(behind.get(), LoginTurns::Turn::kAdmitted);
  turns.Leave("127.0.0.2", "second");
  EXPECT_EQ(turns.InProgress(), 0u);
  // Its address and name left nothing behind: it is admitted at once.
  EXPECT_EQ(turns.Enter("127.0.0.3", "third", std::chrono::steady_clock::now() + 100ms),
            LoginTurns::Turn::kAdmitted);
  turns.Leave("127.0.0.3", "third");
}

}  // namespace
