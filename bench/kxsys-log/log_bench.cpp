// Lines per second through the asynchronous log from 4 threads, against a
// baseline that formats the same lines in the calling threads and writes
// them with fwrite under one mutex. Prints the ratio.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "kxsys/kx_ini.h"
#include "kxsys/kx_log.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchDir() {
  static fs::path dir = fs::temp_directory_path() / ("kxlog_bench_" + std::to_string(getpid()));
  return dir;
}

KxLogHandle g_log = 0;
KxIniHandle g_ini = 0;

void AsyncLog(benchmark::State& state) {
  if (state.thread_index() == 0) {
    fs::create_directories(BenchDir());
    std::string ini = (BenchDir() / "bench.ini").string();
    std::ofstream(ini) << "[bench]\nlogfile=" << (BenchDir() / "async.log").string()
                       << "\nlogasync=1\nlogfileperday=1\ntraceini=NUL\nlogtime=2\n";
    KxIniCustOpen(&g_ini, ini.c_str());
    KxLogCustOpenEx(&g_log, "bench", g_ini);
  }
  int i = 0;
  for (auto _ : state) KxLogCustInfoEx(g_log, "bench", "order %d accepted for %s at %d.%02d", i++, "ACC1", 101, 25);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    KxLogCustFlush(g_log);
    KxLogCustClose(g_log);
    KxIniCustClose(g_ini);
  }
}

std::mutex g_mutex;
FILE* g_file = nullptr;

// The same line as the log builds it: time stamp, category, word, text, TID.
void MutexFwrite(benchmark::State& state) {
  if (state.thread_index() == 0) {
    fs::create_directories(BenchDir());
    g_file = std::fopen((BenchDir() / "baseline.log").c_str(), "a");
  }
  int i = 0;
  unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
  for (auto _ : state) {
    char line[512];
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    int n = std::snprintf(line, sizeof line,
                          "%04d-%02d-%02d %02d:%02d:%02d.%06ld;bench;;order %d accepted for %s at %d.%02d;TID %u\r\n",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, ts.tv_nsec / 1000, i++, "ACC1", 101, 25, tid);
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fwrite(line, 1, static_cast<size_t>(n), g_file);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    std::fclose(g_file);
    g_file = nullptr;
  }
}

BENCHMARK(AsyncLog)->Threads(4)->UseRealTime();
BENCHMARK(MutexFwrite)->Threads(4)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double async = reporter.rates["AsyncLog"];
  double baseline = reporter.rates["MutexFwrite"];
  if (async > 0 && baseline > 0)
    std::printf("async log %.0f lines/s, mutex+fwrite %.0f lines/s, ratio %.2f\n", async, baseline,
                async / baseline);
  fs::remove_all(BenchDir());
  benchmark::Shutdown();
  return 0;
}
