// Lines per second through the asynchronous log and through the server's
// log from 4 threads, their final flush included, against a baseline that
// formats the same lines in the calling threads and writes them with fwrite
// under one mutex, its fflush included. Prints one ratio line per log (our
// speed / the baseline's).
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/log/logger.h"
#include "kxsys/kx_ini.h"
#include "kxsys/kx_log.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchDir() {
  static fs::path dir = fs::temp_directory_path() / ("kxlog_bench_" + std::to_string(getpid()));
  return dir;
}

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 5000;

// Runs body(thread, line) for every line from kThreads threads.
template <typename Body>
void FromThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &body] {
      for (int i = 0; i < kLinesPerThread; ++i) body(t, i);
    });
  for (auto& th : threads) th.join();
}

// Every iteration writes the lines from the threads and ends with the flush
// that puts them all into the file: the time counts until they are there.
void AsyncLog(benchmark::State& state) {
  fs::create_directories(BenchDir());
  const std::string ini = (BenchDir() / "bench.ini").string();
  std::ofstream(ini) << "[bench]\nlogfile=" << (BenchDir() / "async.log").string()
                     << "\nlogasync=1\nlogfileperday=1\ntraceini=NUL\nlogtime=2\n";
  KxIniHandle ini_handle = 0;
  KxLogHandle log = 0;
  KxIniCustOpen(&ini_handle, ini.c_str());
  if (KxLogCustOpenEx(&log, "bench", ini_handle) != 0) {
    state.SkipWithError("cannot open the log");
    KxIniCustClose(ini_handle);
    return;
  }
  for (auto _ : state) {
    FromThreads([log](int, int i) {
      KxLogCustInfoEx(log, "bench", "order %d accepted for %s at %d.%02d", i, "ACC1", 101, 25);
    });
    if (KxLogCustFlush(log) != 0) state.SkipWithError("flush failed");
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
  KxLogCustClose(log);
  KxIniCustClose(ini_handle);
}

// The server's log: the lines written from the threads through a component's
// handle, the iteration ending with the flush that puts them into the file.
void ServerLog(benchmark::State& state) {
  fs::create_directories(BenchDir());
  CLogger logger;
  if (logger.Open(BenchDir().c_str(), "server") != S_OK) {
    state.SkipWithError("cannot open the log");
    return;
  }
  const CLogHandle handle{&logger, kLogSession};
  for (auto _ : state) {
    FromThreads([&handle](int, int i) {
      handle.Info("order %1 accepted for %2 at 101.25", std::to_string(i), "ACC1");
    });
    logger.Flush();
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
  logger.Close();
}

// The same line as the log builds it (time stamp, category, word, text,
// TID), formatted in the calling thread and written with fwrite under one
// mutex; the iteration ends with fflush.
void MutexFwrite(benchmark::State& state) {
  fs::create_directories(BenchDir());
  FILE* file = std::fopen((BenchDir() / "baseline.log").c_str(), "a");
  if (!file) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::mutex mutex;
  for (auto _ : state) {
    FromThreads([&](int, int i) {
      char line[512];
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      tm local{};
      localtime_r(&ts.tv_sec, &local);
      const unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
      const int n =
          std::snprintf(line, sizeof line,
                        "%04d-%02d-%02d %02d:%02d:%02d.%06ld;bench;;order %d accepted for %s at %d.%02d;TID %u\r\n",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, ts.tv_nsec / 1000, i, "ACC1", 101, 25, tid);
      std::lock_guard<std::mutex> lock(mutex);
      std::fwrite(line, 1, static_cast<size_t>(n), file);
    });
    std::fflush(file);
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
  std::fclose(file);
}

BENCHMARK(AsyncLog)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerLog)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MutexFwrite)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("async_log", "AsyncLog", "MutexFwrite");
  reporter.Ratio("server_log", "ServerLog", "MutexFwrite");
  fs::remove_all(BenchDir());
  benchmark::Shutdown();
  return 0;
}
