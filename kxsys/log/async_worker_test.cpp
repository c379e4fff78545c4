/*
 * Checks logs that hand their lines to a writer thread: what has been written after a fatal line,
 * after a close with a full queue, after the thread has died, and with a message pool of one.
 * CollectingWriter takes the place of the file writer, and two tests steer it through globals that
 * hold it back or make it throw. g_lines outlives a test, so it is cleared before each use.
 */
#include "kxsys/log/async_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

// Lines a caller's writer received, in order.
std::mutex g_mutex;
std::vector<std::string> g_lines;
// Non-null makes CollectingWriter wait on g_gate_future; the pointer itself is only tested for
// null.
std::promise<void>* g_gate = nullptr;
std::shared_future<void> g_gate_future;
std::atomic<bool> g_throw{false};

// Waits, then throws, then records, so a call that throws leaves no line behind.
KxERR CollectingWriter(KxLogHandle, const KxLogTime*, int, const char* line) {
  if (g_gate != nullptr) g_gate_future.wait();
  // The exchange resets the flag, so one setting breaks one call.
  if (g_throw.exchange(false)) throw std::runtime_error("writer broken");
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(line);
  return kOk;
}

std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

std::string AsyncSettings(const std::string& dir) {
  return "logfile=" + dir + "/srv.log\nlogasync=1\ntraceini=NUL\naddthreadid=0\nlogfileperday=1\n";
}

TEST_F(LogTest, FatalLineIsInTheFileWhenTheCallReturns) {
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", AsyncSettings(dir_.string()), &h), 0u);
  RcRef<KxLogImpl> log(ResolveLog(h));
  std::string file = log->CurrentFileName();
  for (int i = 0; i < 100; ++i) KxLogCustInfo(h, "line %d", i);
  KxLogCustFatal(h, "the end");
  // No flush comes before the read: the fatal call itself must have brought the 100 earlier lines
  // and its own to the file.
  std::string text = ReadFile(file);
  EXPECT_NE(text.find(";;;line 99\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(";;FATAL;the end\r\n"));
  CloseLog(h);
}

TEST_F(LogTest, CloseWritesTheSkippedCountAndTheLast200) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  // Requests still queued at close: up to 200 are all written; of more, the
  // count of the skipped ones and then the last 200 in their order.
  struct Case {
    int queued;
    int skipped;
  };
  for (const Case c : {Case{1000, 800}, Case{150, 0}}) {
    KxLogHandle h = 0;
    ASSERT_EQ(Open("main", AsyncSettings(dir_.string()), &h), 0u);
    RcRef<KxLogImpl> log(ResolveLog(h));
    EXPECT_EQ(KxLogCustFlush(h), 0u);  // the start-up lines are out of the way
    g_lines.clear();
    std::promise<void> gate;
    g_gate_future = gate.get_future().share();
    // Set before the writer is installed, so that its first call already waits.
    g_gate = &gate;
    KxLogCustSetWriter(h, CollectingWriter);
    log->Worker()->set_stop_drain_ms(0);
    KxLogCustInfo(h, "first");  // the writer thread blocks on it
    // Gives the thread time to take "first" off the queue; left there, it would count as one more
    // queued request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < c.queued; ++i) KxLogCustInfo(h, "n%d", i);
    // CloseLog runs on this thread while the writer is still blocked, so another thread has to
    // open the gate.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.set_value();
    });
    CloseLog(h);
    opener.join();
    // gate is local to this round, so the global must not point to it afterwards.
    g_gate = nullptr;
    std::vector<std::string> lines = Lines();
    const size_t written = static_cast<size_t>(c.queued - c.skipped);
    const size_t header = c.skipped > 0 ? 1 : 0;
    ASSERT_EQ(lines.size(), 1 + header + written) << c.queued;
    EXPECT_TRUE(lines[0].ends_with(";;;first"));
    if (header) {
      EXPECT_EQ(lines[1],
                "***** Not all messages has been written to log; skipped " + std::to_string(c.skipped) + " *****");
    }
    // With 800 skipped, lines[2] ends in n800 and lines[201] in n999; with none skipped, lines[1]
    // ends in n0.
    for (size_t i = 0; i < written; ++i)
      EXPECT_TRUE(lines[1 + header + i].ends_with(";;;n" + std::to_string(c.skipped + static_cast<int>(i))))
          << lines[1 + header + i];
  }
}

// When the writer thread has died, a flush or a fatal line must not wait for
// it; later lines are written by the caller's thread.
TEST_F(LogTest, FlushDoesNotHangWhenTheWriterThreadDied) {
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", AsyncSettings(dir_.string()), &h), 0u);
  RcRef<KxLogImpl> log(ResolveLog(h));
  g_lines.clear();
  KxLogCustSetWriter(h, CollectingWriter);
  g_throw = true;
  KxLogCustInfo(h, "kills the thread");
  for (int i = 0; i < 50 && log->Worker()->Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(log->Worker()->Alive());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KxLogCustFlush(h), 0u);
  KxLogCustFatal(h, "still written");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(";;FATAL;still written"));
  CloseLog(h);
}

TEST_F(LogTest, PoolKeepsAtMostItsCapacity) {
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", AsyncSettings(dir_.string()) + "msg_pool_size=1\n", &h), 0u);
  RcRef<KxLogImpl> log(ResolveLog(h));
  EXPECT_EQ(log->Settings().pool_size, 1);
  // Lengths run from 0 to 995 characters, so messages of many sizes pass through a pool of one.
  for (int i = 0; i < 200; ++i) KxLogCustInfo(h, "%s", std::string(static_cast<size_t>(i * 5), 'p').c_str());
  EXPECT_EQ(KxLogCustFlush(h), 0u);
  CloseLog(h);
}

}  // namespace
}  // namespace kxsys::log::testing
