// What the benchmarks share around their runs: a private PostgreSQL server
// for those that need one, and the reporter that prints every comparison
// against a reference measured in the same run in one form.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavbench {

// Starts a private server with scripts/pg in a temporary directory, unless
// TAV_PG_DIR names the directory of a running one (scripts/pg start DIR);
// the server it started is stopped and its directory removed at the end.
class PrivateServer {
 public:
  PrivateServer() {
    const char* env = std::getenv("TAV_PG_DIR");
    if (env && *env) {
      ok_ = true;
      return;
    }
    char tmpl[] = "/tmp/tavbench_XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::fprintf(stderr, "cannot make a directory for the private server\n");
      return;
    }
    dir_ = tmpl;
    if (Shell(std::string(TAV_SOURCE_DIR) + "/scripts/pg start '" + dir_ + "' tav tav_arch >/dev/null") != 0) {
      std::fprintf(stderr, "cannot start the private server in %s\n", dir_.c_str());
      return;
    }
    setenv("TAV_PG_DIR", dir_.c_str(), 1);
    ok_ = true;
  }
  ~PrivateServer() {
    if (dir_.empty()) return;
    if (ok_) Shell(std::string(TAV_SOURCE_DIR) + "/scripts/pg stop '" + dir_ + "' >/dev/null");
    Shell("rm -rf '" + dir_ + "'");
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool ok() const { return ok_; }

 private:
  static int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

  std::string dir_;
  bool ok_ = false;
};

// benchmark::Initialize with flags that hold unless the command line gives
// others (for example repetitions run interleaved, so that a noisy machine
// or the order of the runs does not decide a ratio of medians).
inline void InitializeWithDefaults(int argc, char** argv, std::vector<std::string> defaults) {
  static std::vector<std::string> kept;
  static std::vector<char*> args;
  kept = std::move(defaults);
  args.assign(argv, argv + argc);
  for (size_t i = 0; i < kept.size(); ++i) args.insert(args.begin() + 1 + long(i), kept[i].data());
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

// Keeps each run's speed and prints every comparison as one line:
//   ratio <name> <value> ours=<n>/s reference=<n>/s
// where value = our speed / the reference's speed (above 1: ours is faster).
// A speed is items (or bytes) per second of wall-clock time when the
// benchmark counts them (SetItemsProcessed, SetBytesProcessed), otherwise
// iterations per second of wall-clock time; a run is found by its full name ("BM_X/iterations:3") or by its
// function name ("BM_X").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Without colours, so that every ratio line starts with "ratio".
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.real_accumulated_time <= 0) continue;
      // With --benchmark_repetitions the median of the repetitions counts.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const double speed = Speed(r);
      std::string name = r.benchmark_name();
      if (median) name.resize(name.size() - r.aggregate_name.size() - 1);  // the "_median" suffix
      if (median || !medians_.count(name)) {
        speeds_[name] = speed;
        speeds_[r.run_name.function_name] = speed;
      }
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints the comparison of run `ours` against run `reference` under `name`.
  void Ratio(const std::string& name, const std::string& ours, const std::string& reference) {
    const auto a = speeds_.find(ours), b = speeds_.find(reference);
    if (a == speeds_.end() || b == speeds_.end() || b->second <= 0) {
      if (a == speeds_.end() && b == speeds_.end()) return;  // neither ran (a filter)
      std::printf("ratio %s missing ours=%s reference=%s\n", Token(name).c_str(), ours.c_str(), reference.c_str());
      return;
    }
    std::printf("ratio %s %.3f ours=%.0f/s reference=%.0f/s\n", Token(name).c_str(), a->second / b->second, a->second,
                b->second);
    std::fflush(stdout);
  }
  // The same, named after our run without its "BM_" prefix and its arguments.
  void Ratio(const std::string& ours, const std::string& reference) { Ratio(ShortName(ours), ours, reference); }

 private:
  // Items (or iterations) per second of wall-clock time. The library divides
  // its rate counters by the time the benchmark is measured in (real time
  // with UseRealTime, CPU time otherwise); that is undone here so that a
  // benchmark waiting on a server is not credited with its idle time.
  static double Speed(const Run& r) {
    auto items = r.counters.find("items_per_second");
    if (items == r.counters.end()) items = r.counters.find("bytes_per_second");
    if (items == r.counters.end()) return static_cast<double>(r.iterations) / r.real_accumulated_time;
    const double measured = r.run_name.time_type.empty() ? r.cpu_accumulated_time : r.real_accumulated_time;
    return items->second.value * measured / r.real_accumulated_time;
  }
  static std::string ShortName(std::string s) {
    if (s.rfind("BM_", 0) == 0) s.erase(0, 3);
    const auto slash = s.find('/');
    if (slash != std::string::npos) s.erase(slash);
    return s;
  }
  static std::string Token(std::string s) {
    for (char& c : s)
      if (c == ' ' || c == '\t') c = '_';
    return s;
  }

  std::map<std::string, double> speeds_;
  std::set<std::string> medians_;
};

}  // namespace tavbench
