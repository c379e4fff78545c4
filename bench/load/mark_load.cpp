// What the replication mark costs a writing transaction, measured from
// outside: operators inserting new agreements through the operator protocol
// into a running tavserver of this build and into one of a reference build
// (the build before the mark: its program named by TAV_REFERENCE_TAVSERVER),
// the two side by side on the same PostgreSQL, in turns: a cluster that
// commits to its local disk, and a primary whose commits wait for a
// synchronous standby of its own. For 1, 4, 16 and 32 operators it prints,
// in the ratio form of the benchmarks (speed of ours / speed of the
// reference, both beside it):
//   mark_insert_<setup>_<n>  agreements inserted a second
//   mark_p50_<setup>_<n>     the median insert's answer, as its inverse (the
//                            reference's median over ours), both medians beside
// Each measure is TAV_MARK_SECONDS (5) long, taken TAV_MARK_ROUNDS (5)
// times for each build in turns: the rate is the median round's, the
// answer's median that of every insert, so that a loaded machine's
// passing spells weigh little. With TAV_COMPARE_TAVSERVER naming a third
// build's program (the one before this change), it is measured in the same
// turns and printed against the reference as mark_<...>_compared. Run it
// from a Release build of all; it takes minutes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Load-pass1";
constexpr int kOperators[] = {1, 4, 16, 32};

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::max(1, std::atoi(value)) : fallback;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string PgBin() {
  const std::string found = tavtest::CommandOutput("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1");
  return found.substr(0, found.find('\n'));
}
std::string AsOwner() { return ::geteuid() == 0 ? "runuser -u postgres -- " : ""; }

// A cluster of scripts/pg that commits to its disk, with the two databases
// of the two builds; with a standby: one of its own that the primary's
// commits wait for.
class Cluster {
 public:
  explicit Cluster(bool standby) {
    char tmpl[] = "/tmp/tavmark_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::permissions(dir_, fs::perms(0755));
    ok_ = Shell("TAV_PG_DURABLE=1 " + std::string(TAV_SOURCE_DIR) + "/scripts/pg start '" + dir_ +
                "/p' ours reference compared >/dev/null") == 0;
    std::ifstream in(dir_ + "/p/odbc.ini");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Port=", 0) == 0) port_ = line.substr(5);
    if (ok_ && standby) ok_ = StartStandby();
  }
  ~Cluster() {
    if (!standby_port_.empty()) (void)Shell(AsOwner() + PgBin() + "/pg_ctl -D '" + dir_ + "/s/data' -m immediate -w stop >/dev/null 2>&1");
    (void)Shell(std::string(TAV_SOURCE_DIR) + "/scripts/pg stop '" + dir_ + "/p' >/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  void UseItsSources() const {
    setenv("ODBCSYSINI", (dir_ + "/p").c_str(), 1);
    setenv("ODBCINI", (dir_ + "/p/odbc.ini").c_str(), 1);
  }
  std::string Psql(const std::string& database, const std::string& sql) const {
    const std::string file = dir_ + "/in.sql";
    std::ofstream(file, std::ios::binary) << sql;
    return tavtest::CommandOutput(PgBin() + "/psql -X -q -tA -v ON_ERROR_STOP=1 -h '" + dir_ + "/p' -p " + port_ +
                                  " -U tav -d " + database + " -f '" + file + "' 2>&1");
  }

 private:
  bool StartStandby() {
    const std::string s = dir_ + "/s";
    fs::create_directories(s);
    if (::geteuid() == 0) (void)Shell("chown postgres '" + s + "'");
    if (Shell(AsOwner() + PgBin() + "/pg_basebackup -h '" + dir_ + "/p' -p " + port_ + " -U tav -D '" + s +
              "/data' -R -X stream -c fast >/dev/null 2>&1") != 0)
      return false;
    standby_port_ = std::to_string(tavtest::FreePort());
    std::ofstream(s + "/data/postgresql.conf", std::ios::app)
        << "port = " << standby_port_ << "\nunix_socket_directories = '" << s << "'\ncluster_name = 'db2'\n";
    if (Shell(AsOwner() + PgBin() + "/pg_ctl -D '" + s + "/data' -l '" + s + "/log' -w -t 60 start >/dev/null") != 0)
      return false;
    (void)Psql("postgres", "ALTER SYSTEM SET synchronous_standby_names = 'db2'; SELECT pg_reload_conf();");
    for (int i = 0; i < 600; ++i) {
      if (Psql("postgres", "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'").rfind("1", 0) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir_;
  std::string port_;
  std::string standby_port_;
  bool ok_ = false;
};

std::unique_ptr<trstest::RawClient> Login(uint16_t port, const std::string& user) {
  auto ws = std::make_unique<trstest::RawClient>(port);
  ws->SetReceiveTimeout(60);
  trstest::RawPackage reply;
  if (!Ask(*ws, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(user, kPassword), reply) ||
      reply.header.rc != 0)
    return nullptr;
  return ws;
}

struct Measure {
  std::vector<double> rates;  // each round's inserts a second
  std::vector<double> took;   // each insert's answer, in seconds
};

// n operators inserting for the span into a server of the program given.
bool Run(const std::string& program, const std::string& database, int n, std::chrono::seconds span, Measure& out) {
  tavtest::TavServerProcess server(database);
  server.SetProgram(program);
  if (!server.Start()) {
    std::fprintf(stderr, "%s did not start:\n%s\n", program.c_str(), server.Output().c_str());
    return false;
  }
  std::vector<std::unique_ptr<trstest::RawClient>> clients;
  for (int i = 0; i < n; ++i) {
    clients.push_back(Login(server.Port(), "op" + std::to_string(i + 1)));
    if (!clients.back()) {
      std::fprintf(stderr, "login refused:\n%s\n", server.Log().c_str());
      return false;
    }
  }
  const tavdata::CAgreementStruct draft = tavtest::TavServerProcess::DraftAgreement(kOwnCode);
  const std::string payload(reinterpret_cast<const char*>(&draft), sizeof draft);
  std::mutex mutex;
  std::atomic<bool> failed{false};
  std::vector<std::thread> operators;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    operators.emplace_back([&, i] {
      uint32_t cookie = 10;
      std::vector<double> took;
      while (Clock::now() - start < span) {
        const auto began = Clock::now();
        trstest::RawPackage reply;
        if (!Ask(*clients[size_t(i)], ++cookie, trs::eInsertAgrQuery, payload, reply) || reply.header.rc != 0) {
          failed = true;
          break;
        }
        took.push_back(std::chrono::duration<double>(Clock::now() - began).count());
      }
      std::lock_guard lock(mutex);
      out.took.insert(out.took.end(), took.begin(), took.end());
    });
  const size_t before = out.took.size();
  for (std::thread& t : operators) t.join();
  out.rates.push_back(double(out.took.size() - before) / std::chrono::duration<double>(Clock::now() - start).count());
  if (failed) std::fprintf(stderr, "an insert was refused:\n%s\n", server.Log().c_str());
  return !failed;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const std::string& name, const Measure& ours, const Measure& theirs) {
  const double rate = Median(ours.rates), reference_rate = Median(theirs.rates);
  const double p50 = Median(ours.took), reference_p50 = Median(theirs.took);
  std::printf("ratio mark_insert_%s %.3f ours=%.1f/s reference=%.1f/s\n", name.c_str(),
              reference_rate > 0 ? rate / reference_rate : 0.0, rate, reference_rate);
  std::printf("ratio mark_p50_%s %.3f ours=%.2fms reference=%.2fms\n", name.c_str(),
              p50 > 0 ? reference_p50 / p50 : 0.0, p50 * 1000, reference_p50 * 1000);
  std::fflush(stdout);
}

bool Setup(const std::string& name, bool standby, const std::string& reference, const std::string& compared,
           int rounds, std::chrono::seconds span) {
  Cluster cluster(standby);
  if (!cluster.ok()) {
    std::fprintf(stderr, "the %s cluster did not start\n", name.c_str());
    return false;
  }
  cluster.UseItsSources();
  const std::string hash = tav::security::HashPassword(kPassword);
  for (const char* database : {"ours", "reference", "compared"}) {
    std::string users;
    for (int i = 1; i <= 32; ++i)
      users += "INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
               "pwd_modify_time, login_errors) VALUES (" +
               std::to_string(i) + ", 'op" + std::to_string(i) + "', '" + hash +
               "', 3, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);\n";
    const std::string out = cluster.Psql(database, tavtest::FullSchemaScript(kOwnCode) + "\n" + users);
    if (out.find("ERROR") != std::string::npos) {
      std::fprintf(stderr, "%s\n", out.c_str());
      return false;
    }
  }
  for (const int n : kOperators) {
    Measure ours, theirs, other;
    for (int round = 0; round < rounds; ++round) {
      if (!Run(tavtest::TavServerProcess::Program(), "ours", n, span, ours)) return false;
      if (!Run(reference, "reference", n, span, theirs)) return false;
      if (!compared.empty() && !Run(compared, "compared", n, span, other)) return false;
    }
    Print(name + "_" + std::to_string(n), ours, theirs);
    if (!compared.empty()) Print(name + "_" + std::to_string(n) + "_compared", other, theirs);
  }
  return true;
}

}  // namespace

int main() {
  const char* reference = std::getenv("TAV_REFERENCE_TAVSERVER");
  if (!reference || ::access(reference, X_OK) != 0) {
    std::fprintf(stderr, "TAV_REFERENCE_TAVSERVER names no program: the reference build's tavserver\n");
    return 2;
  }
  const char* compared_env = std::getenv("TAV_COMPARE_TAVSERVER");
  const std::string compared = compared_env && ::access(compared_env, X_OK) == 0 ? compared_env : "";
  const int rounds = EnvInt("TAV_MARK_ROUNDS", 5);
  const std::chrono::seconds span(EnvInt("TAV_MARK_SECONDS", 5));
  if (!Setup("local", false, reference, compared, rounds, span)) return 1;
  if (!Setup("synchronous", true, reference, compared, rounds, span)) return 1;
  return 0;
}
