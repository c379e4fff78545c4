/*
 * Tests the main queue through its public calls, mostly posting and popping on one thread so that
 * the serving order is exact. Small message codes tell the items apart, and the order in which
 * they come back shows priority, turns, holds and withdrawals. The fixture gives each test a fresh
 * queue and drains it afterwards, but the count of destroyed payloads is shared by the whole
 * process, so a test that reads it resets it first. Further threads appear where a sleeping
 * consumer has to be woken or several posters compete.
 */
#include "common/queue/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Atomic because a payload can be destroyed on whichever thread drops its last reference.
std::atomic<int> g_released{0};
// Counts destructions, not Release calls: a payload with a reference still out adds nothing, so a
// leaked reference shows as a count that is too low.
struct Payload : CData<uint8_t> {
  ~Payload() override { g_released.fetch_add(1); }
};

// The payload here carries the reference Pop handed over. Nothing releases it automatically, so a
// test that pops a payload has to call Release itself.
struct Popped {
  ResultCode rc;
  uint32_t type = 0;
  CMainQueueSource source;
  uint32_t user_data = 0;
  IData* payload = nullptr;
  std::string text;
};

// An empty queue dumps nothing (and tells so without a two-second wait).
bool IsEmpty(const CMainQueue& q) {
  // Held items count as queued here too: Dump still prints them although Pop would pass them by.
  std::ostringstream out;
  q.Dump(out, "q");
  return out.str().empty();
}

// Blocks for up to two seconds when nothing can be served, so a missing item ends in S_Q_TIMEOUT
// rather than a hang.
Popped PopOne(CMainQueue& q) {
  Popped p{};
  p.rc = q.Pop(p.type, p.source, p.user_data, p.payload, p.text);
  return p;
}

class MainQueueTest : public ::testing::Test {
 protected:
  // The queue's destructor frees no queued items, so whatever a test leaves behind, for instance
  // after a failed ASSERT, has to be drained here.
  void TearDown() override { queue.Clear(); }
  CMainQueue queue;
};

TEST_F(MainQueueTest, HighestPriorityFirstAndFifoWithinOne) {
  const uint32_t priorities[] = {3, 6, 3, 0};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(queue.Post(priorities[i], 1, 100 + i, i, nullptr, ""), S_OK);
  // Types 100 to 103 were posted at priorities 3, 6, 3, 0. So 101 (priority 6) comes first, then
  // 100 and 102 in posting order (both 3), then 103.
  const uint32_t expected[] = {101, 100, 102, 103};
  for (uint32_t type : expected) {
    const Popped p = PopOne(queue);
    ASSERT_EQ(p.rc, S_OK);
    EXPECT_EQ(p.type, type);
  }
}

TEST_F(MainQueueTest, WrongPriorityAndNullItemAreRefused) {
  for (int32_t priority : {7, -1, 1000}) {
    auto* payload = new Payload();
    try {
      queue.Post(static_cast<uint32_t>(priority), 0, 1, 0, payload, "text");
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The text shows the priority as a signed number: -1 goes in as 4294967295 but must read
      // "-1" in the message.
      EXPECT_EQ(std::string(e.what()), "E_Q_WRONG_PRIORITY : " + std::to_string(priority));
      EXPECT_EQ(dynamic_cast<const CWrongPriorityError&>(e).GetCode(), E_Q_WRONG_PRIORITY);
    }
    // Release returning 0 means this was the last reference: the refused post neither took one nor
    // added one. The call also frees the payload.
    EXPECT_EQ(payload->Release(), 0) << "the caller still holds its reference";
  }
  // An item on the stack will do only because both calls throw before taking it. Push would
  // otherwise own it as a heap item.
  CMainQueueItem item;
  EXPECT_THROW(queue.Push(7, &item), CWrongPriorityError);
  EXPECT_THROW(queue.PushCopy(9, item), CWrongPriorityError);
  EXPECT_EQ(queue.Push(3, nullptr), E_Q_WRONG_POINTER);
  EXPECT_TRUE(IsEmpty(queue)) << "nothing was queued";
}

TEST_F(MainQueueTest, PopTimesOutAfterTwoSecondsAndAPushWakesItAtOnce) {
  auto start = SteadyClock::now();
  EXPECT_EQ(PopOne(queue).rc, S_Q_TIMEOUT);
  const auto waited = SteadyClock::now() - start;
  // Ten milliseconds under the nominal two seconds, which leaves room for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  std::thread poster([this] {
    // Far longer than the 100 microseconds Pop spins, so the consumer is normally asleep by the
    // time of the post and has to be woken by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Post(6, 1, 0x3000001, 0, nullptr, "");
  });
  start = SteadyClock::now();
  const Popped p = PopOne(queue);
  EXPECT_EQ(p.rc, S_OK);
  EXPECT_EQ(p.type, 0x3000001u);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1000));
  poster.join();
}

TEST_F(MainQueueTest, ItemsCarryTheirFieldsToTheConsumer) {
  g_released = 0;
  auto* payload = new Payload();
  // Made-up addresses: the queue may carry and compare them but must not dereference them. Code
  // that looked inside a connection or sink would crash these tests.
  auto* cnt = reinterpret_cast<trs::Connection*>(0x1000);
  auto* sink = reinterpret_cast<trs::ConnectionSink*>(0x2000);
  queue.PostFromConnection(3, cnt, sink, 0x1010006, 77, payload, "ids");
  Popped p = PopOne(queue);
  ASSERT_EQ(p.rc, S_OK);
  EXPECT_EQ(p.source.cnt, cnt);
  EXPECT_EQ(p.source.sink, sink);
  EXPECT_EQ(p.source.dwSource, 0);
  EXPECT_EQ(p.user_data, 77u);
  EXPECT_EQ(p.payload, payload);
  EXPECT_EQ(p.text, "ids");
  EXPECT_EQ(g_released.load(), 0) << "Pop hands the reference over";

  queue.PostNotification(0x4000010, 5, nullptr, "m1 m2");
  p = PopOne(queue);
  EXPECT_EQ(p.source.dwSource, -1);
  EXPECT_EQ(p.source.sink, nullptr);
  EXPECT_EQ(p.text, "m1 m2");

  // Initialised by position, so a field added to CMainQueueItem before msg_ids would shift these
  // values. The payload is the one popped above: its single reference goes back in with the copy
  // and comes out again, hence one Release at the end.
  CMainQueueItem item{0x1010001, cnt, sink, 0, 9, 0, payload, nullptr, "copy"};
  ASSERT_EQ(queue.PushCopy(3, item), S_OK);
  p = PopOne(queue);
  EXPECT_EQ(p.type, 0x1010001u);
  EXPECT_EQ(p.payload, payload);
  EXPECT_EQ(p.text, "copy");
  payload->Release();
}

TEST_F(MainQueueTest, ClearReleasesEveryPayloadOnce) {
  g_released = 0;
  // Ten items over seven priorities: 0, 1 and 2 get two each, 3 to 6 one each, so Clear has to
  // walk every priority.
  for (int i = 0; i < 10; ++i) queue.Post(static_cast<uint32_t>(i % 7), 1, 1, 0, new Payload(), "t");
  queue.Post(2, 1, 1, 0, nullptr, "no payload");
  queue.Clear();
  EXPECT_EQ(g_released.load(), 10);
  EXPECT_TRUE(IsEmpty(queue));
}

// Backlog: items wait beyond the one being served, whether still posted or
// already taken over by the consumer; emptied by serving, Clear or MoveTo.
TEST_F(MainQueueTest, BacklogCountsTheItemsStillToServe) {
  EXPECT_FALSE(queue.Backlog());
  for (uint32_t i = 0; i < 3; ++i) queue.Post(2, 1, 10 + i, 0, nullptr, "");
  EXPECT_TRUE(queue.Backlog());
  EXPECT_EQ(PopOne(queue).type, 10u);  // the other two taken over with it
  EXPECT_TRUE(queue.Backlog());
  EXPECT_EQ(PopOne(queue).type, 11u);
  EXPECT_TRUE(queue.Backlog());
  EXPECT_EQ(PopOne(queue).type, 12u);
  // Item 12 is still in the consumer's hand, as no further Pop has finished it, yet it is not
  // backlog.
  EXPECT_FALSE(queue.Backlog());

  queue.Post(2, 1, 20, 0, nullptr, "");
  queue.Post(2, 1, 21, 0, nullptr, "");
  // This Pop also takes 21 over into the consumer's own lists, so Clear has to empty those and not
  // just the newly posted chains. The MoveTo case below is set up the same way.
  EXPECT_EQ(PopOne(queue).type, 20u);
  queue.Clear();
  EXPECT_FALSE(queue.Backlog());

  CMainQueue other;
  queue.Post(2, 1, 30, 0, nullptr, "");
  queue.Post(2, 1, 31, 0, nullptr, "");
  EXPECT_EQ(PopOne(queue).type, 30u);
  queue.MoveTo(other);
  EXPECT_FALSE(queue.Backlog());
  EXPECT_TRUE(other.Backlog());
  // A local queue has no TearDown, and its destructor would not free 31.
  other.Clear();
}

TEST_F(MainQueueTest, MoveToKeepsPrioritiesAndOrder) {
  CMainQueue other;
  queue.Post(1, 1, 11, 0, nullptr, "");
  queue.Post(5, 1, 51, 0, nullptr, "");
  queue.Post(1, 1, 12, 0, nullptr, "");
  other.Post(5, 1, 50, 0, nullptr, "");
  queue.MoveTo(other);
  EXPECT_TRUE(IsEmpty(queue));
  // 50 was already in the target, so 51 lines up behind it at priority 5. Then 11 and 12 follow at
  // priority 1 in their old order.
  for (uint32_t type : {50u, 51u, 11u, 12u}) EXPECT_EQ(PopOne(other).type, type);
}

TEST_F(MainQueueTest, Dump) {
  std::ostringstream empty;
  queue.Dump(empty, "main");
  EXPECT_EQ(empty.str(), "");

  // Items the test allocates, so their addresses are known; the queue owns them once pushed.
  auto* payload = new Payload();
  auto* first = new CMainQueueItem{0x4000010, nullptr, nullptr, -1, 26, 1, payload, nullptr, "ids"};
  auto* second = new CMainQueueItem{0x3000001, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, ""};
  auto* third = new CMainQueueItem{0x5000003, nullptr, nullptr, 1, 255, 0, nullptr, nullptr, "m"};
  ASSERT_EQ(queue.Push(4, first), S_OK);
  ASSERT_EQ(queue.Push(4, second), S_OK);
  ASSERT_EQ(queue.Push(0, third), S_OK);
  // Formats addresses through the same stream operator as the dump, so the expected text does not
  // depend on the library's pointer format.
  auto ptr = [](const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
  };
  std::ostringstream out;
  out << 12;  // the stream is left in decimal
  queue.Dump(out, "main");
  // If Dump left the stream in hexadecimal, this would print "c" instead of "12".
  out << 12;
  // Priority 4 then 0, items in order, numbers in hexadecimal, one line.
  EXPECT_EQ(out.str(), "12 main CMainQueue {\tpriority = 4 : [" + ptr(first) +
                           "]{ dwType=4000010 dwSource=ffffffff cnt=0 sink=0 dwUserData=1a hasInMsg=1 pData=" +
                           ptr(payload) + " pNext=" + ptr(second) + " msg_ids=ids}[" + ptr(second) +
                           "]{ dwType=3000001 dwSource=1 cnt=0 sink=0 dwUserData=0 hasInMsg=0 pData=0 pNext=0"
                           " msg_ids=}\tpriority = 0 : [" +
                           ptr(third) +
                           "]{ dwType=5000003 dwSource=1 cnt=0 sink=0 dwUserData=ff hasInMsg=0 pData=0 pNext=0"
                           " msg_ids=m}}\n12");

  std::ostringstream one;
  CMainQueueItem item{0x10, nullptr, nullptr, 1, 2, 1, nullptr, nullptr, "x"};
  // Called alone, it keeps the number base of the stream: 0x10 prints as 16 here, while Dump
  // prints in hexadecimal.
  CMainQueue::DumpQueueItem(one, item);
  EXPECT_EQ(one.str(), "[" + ptr(&item) +
                           "]{ dwType=16 dwSource=1 cnt=0 sink=0 dwUserData=2 hasInMsg=1 pData=0 pNext=0 msg_ids=x}");
}

// Distinct made-up addresses used as source keys: 1 gives 0x100, 2 gives 0x200. Zero would give
// null, which means no sink.
trs::ConnectionSink* Sink(uintptr_t n) { return reinterpret_cast<trs::ConnectionSink*>(n * 0x100); }

// Within a priority every waiting source is served once before any is
// served twice, each in its own order; a higher priority still comes first,
// and the items without a sink count as one source.
TEST_F(MainQueueTest, SourcesTakeTurnsWithinAPriority) {
  struct Post {
    uint32_t priority;
    uintptr_t sink;  // 0: none
    uint32_t type;
  };
  const Post posts[] = {{3, 1, 11}, {3, 1, 12}, {3, 1, 13}, {3, 2, 21}, {3, 2, 22},
                        {3, 0, 91}, {3, 3, 31}, {3, 0, 92}, {5, 1, 14}};
  for (const Post& p : posts) {
    if (p.sink)
      queue.PostFromConnection(p.priority, nullptr, Sink(p.sink), p.type, 0, nullptr, "");
    else
      queue.Post(p.priority, 1, p.type, 0, nullptr, "");
  }
  // 14 leads with priority 5. At priority 3 the sources turn in order of arrival (sink 1, sink 2,
  // none, sink 3): 11, 21, 91, 31, then 12, 22, 92, and 13 is left for the third round.
  for (uint32_t type : {14u, 11u, 21u, 91u, 31u, 12u, 22u, 92u, 13u}) EXPECT_EQ(PopOne(queue).type, type);

  // A source that arrives while another's backlog is being served is next,
  // not behind that backlog.
  for (uint32_t i = 0; i < 100; ++i) queue.PostFromConnection(3, nullptr, Sink(1), 1000 + i, 0, nullptr, "");
  EXPECT_EQ(PopOne(queue).type, 1000u);
  // Posted between two Pops on purpose. The source just served moves to the end only before the
  // next take, so sink 2 queues behind it first and is then in front. Moving it straight after
  // serving would let 1001 go first.
  queue.PostFromConnection(3, nullptr, Sink(2), 2000, 0, nullptr, "");
  EXPECT_EQ(PopOne(queue).type, 2000u);
  for (uint32_t i = 1; i < 100; ++i) EXPECT_EQ(PopOne(queue).type, 1000u + i);
}

// A source's last item drops what that source still had queued, releasing
// each payload once, and refuses what it posts afterwards until the last
// item is served; the other sources keep theirs. The shares count what is
// queued and the item the consumer handles, until its next Pop.
TEST_F(MainQueueTest, LastItemDropsTheSourcesItemsAndSharesCountWhatIsHeld) {
  g_released = 0;
  CQueueShare share;
  auto* payload = new Payload();
  ASSERT_EQ(payload->Allocate(10), S_OK);
  queue.PostFromConnection(3, nullptr, Sink(1), 11, 0, payload, "", &share);
  queue.PostFromConnection(3, nullptr, Sink(1), 12, 0, new Payload(), "", &share);
  queue.PostFromConnection(4, nullptr, Sink(1), 13, 0, new Payload(), "");
  queue.PostFromConnection(3, nullptr, Sink(2), 21, 0, nullptr, "");
  EXPECT_EQ(share.items.load(), 2);
  // 2 * 96 + 10 = 202 bytes: the second payload has nothing allocated, and 13 was posted without a
  // share.
  EXPECT_EQ(share.bytes.load(), 2 * CQueueShare::kItemBytes + 10);
  Popped first = PopOne(queue);
  EXPECT_EQ(first.type, 13u) << "the higher priority first";
  first.payload->Release();
  // Drops the count for 13's payload, so the check after PostLast sees 12's alone.
  g_released = 0;
  EXPECT_EQ(PopOne(queue).type, 11u);
  EXPECT_EQ(share.items.load(), 2) << "the item in hand still counts";

  // Now 11 is in hand and 12 and 21 wait. Priority 1 puts the last item behind 21, which leaves a
  // stretch in which sink 1 is closed and its posts are refused.
  ASSERT_EQ(queue.PostLast(1, Sink(1), 0x5000007, 4), S_OK);
  EXPECT_EQ(g_released.load(), 1) << "12 dropped; 11 is the consumer's";
  EXPECT_EQ(share.items.load(), 1) << "the one in hand still counts";
  auto* late = new Payload();
  EXPECT_EQ(queue.PostFromConnection(5, nullptr, Sink(1), 14, 0, late, ""), E_Q_ERROR_NOTCONN);
  EXPECT_EQ(late->Release(), 0) << "the caller kept its reference";
  // This Pop also finishes 11, which is what brings the share down to zero.
  EXPECT_EQ(PopOne(queue).type, 21u);
  EXPECT_EQ(share.items.load(), 0);
  EXPECT_EQ(share.bytes.load(), 0);
  // Taking the last item reopens the source at once, without waiting for the Pop after it.
  const Popped last = PopOne(queue);
  EXPECT_EQ(last.type, 0x5000007u);
  EXPECT_EQ(last.source.sink, Sink(1));
  EXPECT_EQ(last.user_data, 4u);
  EXPECT_TRUE(IsEmpty(queue));
  // Served: the address may be a new source's.
  EXPECT_EQ(queue.PostFromConnection(3, nullptr, Sink(1), 15, 0, nullptr, ""), S_OK);
  EXPECT_EQ(PopOne(queue).type, 15u);
  // The reference that came out with item 11, kept through the local pointer.
  payload->Release();
}

TEST_F(MainQueueTest, AHeldSourceWaitsWhileOthersAreServedAndComesBackInItsOrder) {
  g_released = 0;
  CQueueShare held, other;
  for (uint32_t i = 0; i < 3; ++i) queue.PostFromConnection(3, nullptr, Sink(1), 10 + i, 0, nullptr, "", &held);
  queue.PostFromConnection(1, nullptr, Sink(1), 19, 0, nullptr, "", &held);
  queue.PostFromConnection(3, nullptr, Sink(2), 20, 0, nullptr, "", &other);
  // Takes over everything posted so far, so the hold below meets items already in the consumer's
  // lists as well as ones posted later.
  EXPECT_EQ(PopOne(queue).type, 10u);
  CMainQueue::Hold(held, CQueueShare::kHoldUnsent);
  // The reasons are separate bits, so held is now 1 | 2 = 3, and the source stays held until both
  // are cleared.
  CMainQueue::Hold(held, CQueueShare::kHoldLogin);
  queue.PostFromConnection(3, nullptr, Sink(1), 13, 0, nullptr, "", &held);
  queue.PostFromConnection(3, nullptr, Sink(2), 21, 0, nullptr, "", &other);
  // Whatever the priority, nothing of the held source; the other's in turn.
  EXPECT_EQ(PopOne(queue).type, 20u);
  EXPECT_EQ(PopOne(queue).type, 21u);
  const auto start = SteadyClock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Leaves held at 1: the source is still held, and nothing may be served until the second
    // release.
    queue.Unhold(held, CQueueShare::kHoldLogin);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.Unhold(held, CQueueShare::kHoldUnsent);
  });
  // The last reason released wakes the waiting consumer.
  const Popped next = PopOne(queue);
  release.join();
  EXPECT_EQ(next.type, 11u);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1500)) << "not the two-second time-out";
  // 13, posted during the hold, stays behind 12, and 19 comes last because its priority is 1.
  for (uint32_t type : {12u, 13u, 19u}) EXPECT_EQ(PopOne(queue).type, type);
  EXPECT_TRUE(IsEmpty(queue));

  // Held items are dropped by the source's last item and released by Clear.
  CMainQueue::Hold(held, CQueueShare::kHoldUnsent);
  CMainQueue::Hold(other, CQueueShare::kHoldUnsent);
  queue.PostFromConnection(3, nullptr, Sink(1), 14, 0, new Payload(), "", &held);
  queue.PostFromConnection(3, nullptr, Sink(2), 22, 0, new Payload(), "", &other);
  queue.PostFromConnection(2, nullptr, Sink(3), 30, 0, nullptr, "");
  // To reach priority 2 the consumer passes both held sources at priority 3 and parks them, so
  // PostLast and Clear below must find parked items.
  EXPECT_EQ(PopOne(queue).type, 30u);
  EXPECT_FALSE(IsEmpty(queue)) << "the held items are still queued";
  ASSERT_EQ(queue.PostLast(1, Sink(1), 0x5000007, 0), S_OK);
  EXPECT_EQ(g_released.load(), 1);
  EXPECT_EQ(PopOne(queue).type, 0x5000007u) << "the last item is never held";
  queue.Clear();
  EXPECT_EQ(g_released.load(), 2);
  EXPECT_EQ(held.items.load() + other.items.load(), 0);
}

// A held source's items, parked by the consumer on its way past them, can
// be withdrawn too; the queue stays whole for what comes after.
TEST_F(MainQueueTest, WithdrawReachesTheItemsOfAHeldSource) {
  g_released = 0;
  CQueueShare held;
  queue.PostFromConnection(3, nullptr, Sink(1), 11, 0, new Payload(), "", &held);
  queue.PostFromConnection(3, nullptr, Sink(1), 12, 0, nullptr, "", &held);
  queue.PostFromConnection(3, nullptr, Sink(2), 21, 0, nullptr, "");
  CMainQueue::Hold(held, CQueueShare::kHoldUnsent);
  // Makes the consumer pass sink 1 and park its items before the withdrawal.
  EXPECT_EQ(PopOne(queue).type, 21u);
  EXPECT_TRUE(queue.Withdraw(Sink(1), &held));
  // Two items were withdrawn, but 12 had no payload.
  EXPECT_EQ(g_released.load(), 1);
  EXPECT_EQ(held.items.load(), 0);
  EXPECT_TRUE(IsEmpty(queue));
  // The parked source has no items left by now, so releasing it must bring nothing back. The posts
  // that follow show that the source takes turns normally again.
  queue.Unhold(held, CQueueShare::kHoldUnsent);
  queue.PostFromConnection(3, nullptr, Sink(1), 13, 0, nullptr, "", &held);
  queue.PostFromConnection(3, nullptr, Sink(2), 22, 0, nullptr, "");
  EXPECT_EQ(PopOne(queue).type, 13u);
  EXPECT_EQ(PopOne(queue).type, 22u);
  EXPECT_TRUE(IsEmpty(queue));
}

// Withdrawing takes out only the source's items counted in the share,
// unrun and released once, and the rest keep their order and turns; an item
// the consumer has taken is no longer there to withdraw.
TEST_F(MainQueueTest, WithdrawTakesOutTheSourcesCountedItemsOnly) {
  g_released = 0;
  CQueueShare mine, other;
  auto* payload = new Payload();
  ASSERT_EQ(payload->Allocate(10), S_OK);
  queue.PostFromConnection(3, nullptr, Sink(1), 11, 0, payload, "", &mine);
  queue.PostFromConnection(3, nullptr, Sink(1), 12, 0, nullptr, "");
  queue.PostFromConnection(3, nullptr, Sink(2), 21, 0, nullptr, "", &mine);
  queue.PostFromConnection(4, nullptr, Sink(1), 13, 0, new Payload(), "", &mine);
  queue.PostFromConnection(3, nullptr, Sink(1), 14, 0, nullptr, "", &other);
  EXPECT_FALSE(queue.Withdraw(Sink(3), &mine)) << "a source with nothing queued";
  // No Pop has run yet, so the items are still as posted and Withdraw has to reach them there. It
  // takes 11 and 13, at two priorities, and leaves 12 (no share) and 14 (another share).
  EXPECT_TRUE(queue.Withdraw(Sink(1), &mine));
  EXPECT_EQ(g_released.load(), 2);
  EXPECT_EQ(mine.items.load(), 1) << "Sink(2)'s item is still queued";
  EXPECT_EQ(mine.bytes.load(), CQueueShare::kItemBytes);
  EXPECT_FALSE(queue.Withdraw(Sink(1), &mine));
  // Sink 1 keeps its place at the front although its first item is gone: 12, then 21 from sink 2,
  // then 14.
  for (uint32_t type : {12u, 21u, 14u}) EXPECT_EQ(PopOne(queue).type, type);
  EXPECT_FALSE(queue.Withdraw(Sink(1), &other)) << "taken by the consumer";
  EXPECT_TRUE(IsEmpty(queue));
  EXPECT_EQ(queue.PostFromConnection(5, nullptr, Sink(1), 15, 0, nullptr, "", &mine), S_OK);
  EXPECT_EQ(PopOne(queue).type, 15u);
}

// Items posted in one turn take turns as one source, whatever their sinks,
// come to the consumer with their own sinks, and are withdrawn by the turn.
TEST_F(MainQueueTest, ItemsPostedInOneTurnTakeTurnsAsOneSource) {
  CQueueShare a, b, c;
  // Its address alone serves as the source key; the value plays no part.
  int turn = 0;
  queue.PostInTurn(3, nullptr, Sink(1), 11, nullptr, &a, &turn);
  queue.PostInTurn(3, nullptr, Sink(2), 21, nullptr, &b, &turn);
  queue.PostInTurn(3, nullptr, Sink(3), 31, nullptr, &c, &turn);
  queue.PostFromConnection(3, nullptr, Sink(9), 91, 0, nullptr, "");
  queue.PostFromConnection(3, nullptr, Sink(8), 81, 0, nullptr, "");
  // The turn replaces the sink as an item's source, so looking under the sink finds nothing.
  EXPECT_FALSE(queue.Withdraw(Sink(2), &b)) << "not its sink's own source";
  EXPECT_TRUE(queue.Withdraw(&turn, &b));
  const Popped first = PopOne(queue);
  EXPECT_EQ(first.type, 11u);
  EXPECT_EQ(first.source.sink, Sink(1));
  // With 21 gone the turn holds 11 and 31. After 11 it goes behind sinks 9 and 8, so 31 comes
  // last; as separate sources, sink 3 would have gone before them.
  for (uint32_t type : {91u, 81u, 31u}) EXPECT_EQ(PopOne(queue).type, type);
  EXPECT_TRUE(IsEmpty(queue));
}

TEST_F(MainQueueTest, ManyPostersOneConsumer) {
  constexpr int kPosters = 3, kItems = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([this, t] {
      // Each poster keeps to one priority and numbers its items upwards. Order is promised within
      // one source and priority, so the consumer can check each poster's sequence but not how the
      // posters mix.
      for (int i = 0; i < kItems; ++i)
        queue.Post(static_cast<uint32_t>(t), t, static_cast<uint32_t>(i), 0, new Payload(), "");
    });
  // Starts at -1 so that each poster's first type, 0, passes the greater-than check.
  int last[kPosters] = {-1, -1, -1};
  int received = 0;
  // Resetting while the posters already run loses nothing: they only create payloads, and the
  // first Release comes in the loop below.
  g_released = 0;
  while (received < kPosters * kItems) {
    Popped p = PopOne(queue);
    ASSERT_EQ(p.rc, S_OK);
    const int from = p.source.dwSource;
    EXPECT_GT(static_cast<int>(p.type), last[from]) << "first in, first out per poster";
    last[from] = static_cast<int>(p.type);
    p.payload->Release();
    ++received;
  }
  for (auto& th : posters) th.join();
  EXPECT_EQ(g_released.load(), kPosters * kItems);
}

}  // namespace
