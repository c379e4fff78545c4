// What the database benchmarks share around their runs: a private
// PostgreSQL server of their own, and the time of every run kept to print
// the ratios against the references measured in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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

// Keeps each run's time per iteration; Ratio prints a / b once both ran.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Ratio(const std::string& a, const std::string& b) {
    if (times_.count(a) && times_.count(b) && times_[b] > 0)
      std::printf("%s / %s = %.3f\n", a.c_str(), b.c_str(), times_[a] / times_[b]);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace tavbench
