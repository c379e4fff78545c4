// Load tests only: a real tavserver under attack from loopback, watched from
// outside. One object per test:
//
//   tavload::LoadTarget target;               // database, operator, server
//   ASSERT_TRUE(target.Start()) << target.Why();
//   const tavload::Report r = target.Attack(std::chrono::seconds(3), [&](const std::atomic<bool>& stop) {
//     ... open sockets to target.Port() / target.HttpPort(), keep at it until stop ...
//   });                                       // the attack has closed its sockets when it returns
//   target.ExpectBounds(r);                   // the conditions every attack must meet
//
// Attack runs the attack on a thread of its own (after `open`, when given,
// has run to its end and the server has accepted what it opened: the
// connections an attack holds, since the operator is to get in while they
// are open, not while a thousand wait to be accepted) and meanwhile, every
// kProbeEvery, a normal operator logs in on a fresh connection and reads a
// parameter (and, when probe_rest is set, a REST client reads the same
// parameter with Basic credentials); it samples the server's resident
// memory, threads, open descriptors and log size from /proc and the log
// folder: before (idle), the peak during the attack, and after the attack
// returned, once threads and descriptors settle (or kSettleBound passed).
//
// ExpectBounds checks: every probe answered within kAnswerBound (beyond what
// the slowest of three probes of its kind took before the attack, which a machine
// loaded by others may make more than nothing), the peak
// resident memory at most kRssBound above idle, threads and descriptors
// back to at most their idle count (+kSlack) afterwards, the log grown by
// less than kLogBound, and the server still running.
//
// The test process's descriptor limit is raised to its hard limit (the
// server inherits it), so an attack may hold a thousand sockets. In a build
// with the address sanitizer the server keeps at most 8 MB of freed memory
// in quarantine (the sanitizer's default of 256 MB would be counted as the
// server's own).
//
// Threads: the object from the test's thread; the attack function on its
// own thread, with only Port/HttpPort/User/Password of the object.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"

namespace tavload {

// What the server holds at one moment.
struct Sample {
  int64_t rss_kb = 0;
  int64_t threads = 0;
  int64_t fds = 0;
  int64_t log_bytes = 0;
};

struct Report {
  Sample idle;
  Sample peak;                // the largest of each figure while the attack ran
  Sample after;               // once the attack returned and threads and descriptors settled
  double idle_operator = 0;   // seconds of the slowest of three logins and reads before the attack
  double worst_operator = 0;  // seconds of the slowest login and read (a failure counts as 1e9)
  double idle_rest = 0;       // the same for REST's, 0 when not probed
  double worst_rest = 0;      // the same for REST, 0 when not probed
  int probes = 0;
};

class LoadTarget {
 public:
  static constexpr auto kProbeEvery = std::chrono::milliseconds(250);
  static constexpr double kAnswerBound = 1.0;            // seconds
  static constexpr int64_t kRssBound = 300 * 1024;       // kB above idle
  static constexpr int64_t kLogBound = 4 * 1024 * 1024;  // bytes
  static constexpr int64_t kSlack = 2;                   // threads or descriptors
  static constexpr auto kSettleBound = std::chrono::seconds(10);

  // common: more lines (each ended by CRLF) of the [Common] section;
  // rest_keys: more lines of the "REST API" section.
  explicit LoadTarget(const std::string& common = "", const std::string& rest_keys = "")
      : common_(common), rest_keys_(rest_keys) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=8";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  // Makes the database with two operators (view rights: User for the
  // probes, Other for attacks that need an account) and starts the server.
  bool Start() {
    if (!tavtest::TavServerProcess::Exists()) {
      why_ = "tavserver is not built";
      return false;
    }
    tavtest::PrivateDb();
    db_ = tavtest::CreateSchemaDatabase("load", "ZUL01");
    const std::string hash = tav::security::HashPassword(password_);
    tavtest::TavServerProcess::AddUser(db_, 1, user_, hash, 0x1);
    tavtest::TavServerProcess::AddUser(db_, 2, other_, hash, 0x1);
    server_ = std::make_unique<tavtest::TavServerProcess>(tavtest::ConnectionString(db_), "", rest_keys_);
    if (!common_.empty()) server_->AddCommonSettings(common_);
    if (log_prefill_ > 0) PrefillLog();
    if (!server_->Start()) {
      why_ = "the server did not start\n" + server_->Output() + server_->Log();
      return false;
    }
    return true;
  }
  const std::string& Why() const { return why_; }
  // Before Start: today's log file starts with this many bytes of lines
  // (as a day's log that has already taken them).
  void SetLogPrefill(size_t bytes) { log_prefill_ = bytes; }
  const std::string& Db() const { return db_; }

  uint16_t Port() const { return server_->Port(); }
  uint16_t HttpPort() const { return server_->HttpPort(); }
  const std::string& User() const { return user_; }
  const std::string& Other() const { return other_; }
  const std::string& Password() const { return password_; }
  tavtest::TavServerProcess& Server() { return *server_; }
  // The participant's database (for rows an attack needs).
  const std::string& Database() const { return db_; }

  // The figures of the moment, from /proc and the log folder.
  Sample Measure() const {
    Sample s;
    const std::string proc = "/proc/" + std::to_string(server_->Pid());
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atoll(line.c_str() + 6);
      if (line.rfind("Threads:", 0) == 0) s.threads = std::atoll(line.c_str() + 8);
    }
    s.fds = CountEntries(proc + "/fd");
    std::error_code ec;
    for (const auto& folder : {std::filesystem::path(server_->Dir()), std::filesystem::path(server_->Dir()) / "log"})
      for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".log") s.log_bytes += int64_t(e.file_size(ec));
    return s;
  }

  // A normal operator: connects, logs in and reads a parameter. Seconds
  // taken, or a negative number when any step failed or took more than bound.
  double OperatorLoginAndRead(int bound_seconds = 5) const {
    const auto start = std::chrono::steady_clock::now();
    trstest::RawClient ws(Port());
    if (!ws.ok()) return -1;
    ws.SetReceiveTimeout(bound_seconds);
    if (!Ask(ws, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(user_, password_))) return -1;
    if (!Ask(ws, 2, trs::eGetParamQuery, std::string("zul_id") + '\0')) return -1;
    return Seconds(start);
  }

  // A REST client reading the same parameter with Basic credentials:
  // seconds taken, or negative when it did not answer 200 within bound.
  double RestRead(int bound_seconds = 5) const {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = tavtest::CommandOutput(
        "curl -s -o /dev/null -w '%{http_code}' --max-time " + std::to_string(bound_seconds) + " -u " + user_ + ":" +
        password_ + " http://127.0.0.1:" + std::to_string(HttpPort()) + "/sys/parameter/zul_id");
    return out == "200" ? Seconds(start) : -1;
  }

  // Runs the attack for about `length` (it is told to stop then, and must
  // close what it opened before it returns) while probing and sampling.
  Report Attack(std::chrono::milliseconds length, const std::function<void(const std::atomic<bool>& stop)>& attack,
                bool probe_rest = false, const std::function<void()>& open = nullptr) {
    Report r;
    r.idle = Measure();
    r.peak = r.idle;
    for (int i = 0; i < 3; ++i) Note(OperatorLoginAndRead(), r.idle_operator);
    if (probe_rest)
      for (int i = 0; i < 3; ++i) Note(RestRead(), r.idle_rest);
    if (open) {
      open();
      WaitAccepted(std::chrono::seconds(10));
      Peak(r.peak, Measure());
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread attacker([&] {
      attack(stop);
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + length;
    while (!done && std::chrono::steady_clock::now() < end) {
      const auto next = std::chrono::steady_clock::now() + kProbeEvery;
      Note(OperatorLoginAndRead(), r.worst_operator);
      if (probe_rest) Note(RestRead(), r.worst_rest);
      ++r.probes;
      Peak(r.peak, Measure());
      std::this_thread::sleep_until(next);
    }
    stop = true;
    while (!done) {
      Peak(r.peak, Measure());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    attacker.join();
    Peak(r.peak, Measure());
    const auto until = std::chrono::steady_clock::now() + kSettleBound;
    do {
      r.after = Measure();
      if (r.after.threads <= r.idle.threads + kSlack && r.after.fds <= r.idle.fds + kSlack) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    // The server still serves once the attack is over.
    Note(OperatorLoginAndRead(), r.worst_operator);
    return r;
  }

  void ExpectBounds(const Report& r) const {
    std::printf(
        "idle: rss %lld kB, %lld threads, %lld fds; peak: rss %lld kB, %lld threads, %lld fds; after: %lld "
        "threads, %lld fds; log +%lld bytes; %d probes, worst operator %.3f s (idle %.3f s), worst REST %.3f s (idle "
        "%.3f s) (%s)\n",
        (long long)r.idle.rss_kb, (long long)r.idle.threads, (long long)r.idle.fds, (long long)r.peak.rss_kb,
        (long long)r.peak.threads, (long long)r.peak.fds, (long long)r.after.threads, (long long)r.after.fds,
        (long long)(r.after.log_bytes - r.idle.log_bytes), r.probes, r.worst_operator, r.idle_operator, r.worst_rest, r.idle_rest,
        server_->Dir().c_str());
    EXPECT_GT(r.probes, 0);
    EXPECT_LT(r.worst_operator, kAnswerBound + r.idle_operator) << "an operator waited for the login and read";
    EXPECT_LT(r.worst_rest, kAnswerBound + r.idle_rest) << "a REST client waited";
    EXPECT_LT(r.peak.rss_kb - r.idle.rss_kb, kRssBound) << "resident memory grew";
    EXPECT_LE(r.after.threads, r.idle.threads + kSlack) << "threads left behind";
    EXPECT_LE(r.after.fds, r.idle.fds + kSlack) << "descriptors left behind";
    EXPECT_LT(r.after.log_bytes - r.idle.log_bytes, kLogBound) << "the log grew";
    EXPECT_TRUE(server_->Running());
  }

  // A login package of this operator with the wrong password.
  std::string WrongLogin(uint32_t cookie) const {
    return trstest::RawClient::Request(cookie, trs::eLoginQuery,
                                       tavtest::TavServerProcess::LoginPayload(user_, "not-the-password"));
  }

  // Sends a request and reads up to its reply, which must carry rc 0.
  static bool Ask(trstest::RawClient& ws, uint32_t cookie, uint32_t type, const std::string& payload) {
    if (!ws.Write(trstest::RawClient::Request(cookie, type, payload))) return false;
    trstest::RawPackage p;
    while (ws.Read(p))
      if ((p.header.type >> 24) == trs::scReply && p.header.cookie == cookie) return p.header.rc == 0;
    return false;
  }

 private:
  static double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  static void Note(double seconds, double& worst) { worst = std::max(worst, seconds < 0 ? 1e9 : seconds); }
  static void Peak(Sample& peak, const Sample& s) {
    peak.rss_kb = std::max(peak.rss_kb, s.rss_kb);
    peak.threads = std::max(peak.threads, s.threads);
    peak.fds = std::max(peak.fds, s.fds);
    peak.log_bytes = std::max(peak.log_bytes, s.log_bytes);
  }
  // Waits until the operator port's listener has no connection waiting to
  // be accepted (its accept queue in /proc/net/tcp), at most bound.
  void WaitAccepted(std::chrono::seconds bound) const {
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", unsigned(Port()));
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      long waiting = 0;
      for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
          std::istringstream fields(line);
          std::string slot, local, remote, state, queues;
          fields >> slot >> local >> remote >> state >> queues;
          // A listener: state 0A; its receive queue counts what waits to be accepted.
          if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0)
            waiting += std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16);
        }
      }
      if (waiting == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static int64_t CountEntries(const std::string& folder) {
    int64_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
      closedir(d);
    }
    return n;
  }
  void PrefillLog() const {
    const std::filesystem::path folder = std::filesystem::path(server_->Dir()) / "log";
    std::filesystem::create_directories(folder);
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "tav%Y.%m.%d.log", &local);
    std::ofstream out(folder / name, std::ios::binary);
    const std::string line = "2000/01/01 00:00:00 Info    Common    " + std::string(60, 'x') + "\r\n";
    for (size_t written = 0; written < log_prefill_; written += line.size()) out << line;
  }

  std::string common_;
  std::string rest_keys_;
  size_t log_prefill_ = 0;
  std::string db_;
  std::string user_ = "oper";
  std::string other_ = "other";
  std::string password_ = "Oper-pass1";
  std::string why_;
  std::unique_ptr<tavtest::TavServerProcess> server_;
};

// The fixture of an attack test: a target started before each test (the
// test skipped where tavserver is not built).
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = std::make_unique<LoadTarget>();
    if (!tavtest::TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    ASSERT_TRUE(target_->Start()) << target_->Why();
  }
  std::unique_ptr<LoadTarget> target_;
};

}  // namespace tavload
