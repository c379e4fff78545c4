// Benchmarks of the base services against plain references measured in the
// same run: the main queue (one poster thread, one consumer) against a
// std::mutex + std::deque queue with a condition variable, and the server
// log against fwrite of the same line bytes to an unbuffered stream. Prints
// one ratio line per pair (our speed / the reference's) at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "common/log/logger.h"
#include "common/queue/main_queue.h"

namespace {

constexpr int kBatch = 20000;

// Each iteration starts a poster thread and drains the queue in the benchmark's own thread, so the
// cost of starting and joining the thread is included, as in the reference.
void BM_MainQueue(benchmark::State& state) {
  CMainQueue queue;
  for (auto _ : state) {
    std::thread poster([&queue] {
      for (int i = 0; i < kBatch; ++i)
        queue.Post(static_cast<uint32_t>(i % 7), 1, static_cast<uint32_t>(i), 0, nullptr, std::string());
    });
    uint32_t type, user_data;
    CMainQueueSource source;
    IData* payload;
    std::string text;
    // Only pops that return S_OK are counted; any other result simply leads to another try.
    for (int received = 0; received < kBatch;)
      if (queue.Pop(type, source, user_data, payload, text) == S_OK) ++received;
    // By now all items of the batch have been received, so the next iteration starts with an empty
    // queue.
    poster.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The reference: the same item through a mutex, a deque and a condition variable.
struct PlainQueue {
  // Carries the same five values that CMainQueue's Pop hands out, so both queues move items of
  // similar content.
  struct Item {
    uint32_t type;
    int32_t source;
    uint32_t user_data;
    IData* payload;
    std::string text;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> items;

  void Post(Item item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    // Called after the lock is released, so the woken consumer does not run straight into a held
    // mutex.
    cv.notify_one();
  }
  bool Pop(Item& out) {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and items posted before the wait began. After two
    // seconds without an item the result is false and out is untouched.
    if (!cv.wait_for(lock, std::chrono::milliseconds(2000), [this] { return !items.empty(); })) return false;
    out = std::move(items.front());
    items.pop_front();
    return true;
  }
};

void BM_MutexDequeQueue(benchmark::State& state) {
  PlainQueue queue;
  for (auto _ : state) {
    std::thread poster([&queue] {
      for (int i = 0; i < kBatch; ++i) queue.Post({static_cast<uint32_t>(i), 1, 0, nullptr, std::string()});
    });
    PlainQueue::Item item;
    for (int received = 0; received < kBatch;)
      if (queue.Pop(item)) ++received;
    poster.join();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

std::string TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place. If no directory can be
  // made, /tmp itself is used.
  char tmpl[] = "/tmp/tav_bench_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

const char kText[] = "Request 0x01010006 from user operator1: agreement A-2024-000017 updated";

void BM_ServerLog(benchmark::State& state) {
  const std::string dir = TempDir();
  CLogger logger;
  if (logger.Open(dir.c_str(), "tav") != S_OK) {
    state.SkipWithError("cannot open the log");
    return;
  }
  for (auto _ : state) (void)logger.Write(kLogInfo, kLogDatabase, kText);
  state.SetItemsProcessed(state.iterations());
  // Asked for while the log is still open, then used to delete the file; rmdir works only on an
  // empty directory, so the file goes first.
  const std::string path = logger.GetFilePath();
  logger.Close();
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

void BM_Fwrite(benchmark::State& state) {
  const std::string dir = TempDir();
  const std::string path = dir + "/plain.log";
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    state.SkipWithError("cannot open the file");
    return;
  }
  // Without a buffer each fwrite reaches the file at once. setvbuf has to come before the first
  // write to the stream.
  std::setvbuf(f, nullptr, _IONBF, 0);
  // Prefix and line end are fixed and joined once before the loop, so the reference pays for
  // writing only, not for formatting.
  const std::string line = std::string("2024/05/23 09:05:07 Info    Database  ") + kText + "\r\n";
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
  state.SetItemsProcessed(state.iterations());
  std::fclose(f);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_MainQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexDequeQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerLog)->UseRealTime();
BENCHMARK(BM_Fwrite)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown option ends the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("main_queue", "BM_MainQueue", "BM_MutexDequeQueue");
  reporter.Ratio("server_log", "BM_ServerLog", "BM_Fwrite");
  benchmark::Shutdown();
  return 0;
}
