// The load driver of a large installation: a running tavserver (network
// module off) over one database whose agreements are copied, with COPY,
// from agreements the server itself wrote through the operator protocol,
// first to 1,000 and then to the size asked (1,000,000 unless the first
// argument says otherwise), with as many clients in the handbook. It prints
// in the ratio form of the benchmarks (speed of ours / speed of the
// reference, both beside it):
//   start_up        start-up at the full size against start-up at 1,000
//                   (each the median of three)
//   agreement_list  the operator's list of every agreement against psql
//                   writing the same SELECT to /dev/null
//   read_during_list  the slowest read of another operator while the list
//                   is made, against the median read of an idle server;
//                   read_during_rest_list and read_during_rest_handbook the
//                   same while a REST client gets the list of every
//                   agreement and the handbook of every client
//   handbook_list_memory, rest_list_memory, rest_handbook_memory  the
//                   server's peak memory growth while it made the reply
//                   against the reply's bytes (as for speeds, the reference
//                   over ours: above 1, the reply cost less than its own
//                   size); what it still held after a REST reply is printed
//                   beside
// Starts its own PostgreSQL server (or uses TAV_PG_DIR). Run it from a
// Release build; it takes minutes.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/load/agreement_copies.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "database/schema/agreement_descriptors.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"

namespace {

using tavload::Clock;
using tavload::Ratio;
using tavload::Seconds;

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Load-pass1";
constexpr int64_t kSmall = 1000;

// Memory in the same form: the less, the faster, so the ratio is the
// reference's bytes over ours.
void MemoryRatio(const char* name, double ours, double reference) {
  std::printf("ratio %s %.3f ours=%.0fB reference=%.0fB\n", name, ours > 0 ? reference / ours : 0.0, ours, reference);
  std::fflush(stdout);
}

std::unique_ptr<trstest::RawClient> Login(uint16_t port, const std::string& user) {
  return tavload::Login(port, user, kPassword);
}

std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

bool GrowClients(const std::string& db, int64_t first, int64_t last) {
  return tavload::CopyRows(db, {"client"}, "id", "1", "g", first, last);
}

// The median of three starts, once what the copies left to write went
// first: two of servers of their own, then of `server`, which keeps running.
double SettledStart(const std::string& db, tavtest::TavServerProcess& server) {
  tavtest::Psql(db, "CHECKPOINT;");
  std::vector<double> seconds;
  for (int i = 0; i < 2; ++i) {
    tavtest::TavServerProcess other(tavtest::ConnectionString(db));
    seconds.push_back(tavload::StartUp(other));
  }
  seconds.push_back(tavload::StartUp(server));
  std::sort(seconds.begin(), seconds.end());
  return seconds[1];
}

long PeakKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The CPU seconds (user and system) a process has spent so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::vector<std::string> fields;
  size_t at = end + 2;
  while (at < text.size() && fields.size() < 13) {
    const size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0;
  return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// Reads of one agreement by number, one after another: their latencies.
std::vector<double> Reads(trstest::RawClient& ws, const std::string& number, const std::atomic<bool>* until_set,
                          int count) {
  std::vector<double> out;
  for (int i = 0; until_set ? !until_set->load() : i < count; ++i) {
    trstest::RawPackage reply;
    const auto begin = Clock::now();
    if (!Ask(ws, uint32_t(1000 + i), trs::eReadAgrQuery, Text(number), reply) || reply.header.rc != 0) break;
    out.push_back(Seconds(begin));
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One REST list fetched by curl while another operator reads one agreement
// again and again: the server's peak memory growth and the slowest read
// against the idle median, and what the server still held a moment after.
void RestListUnderReads(pid_t pid, uint16_t http_port, const std::string& path, const char* name,
                        trstest::RawClient& reader, const std::string& number, double idle) {
  const long before = PeakKb(pid, "VmRSS:");
  ResetPeak(pid);
  std::atomic<bool> done{false};
  std::string answer;
  std::thread client([&] {
    answer = tavtest::CommandOutput("curl -s -m 600 -o /dev/null -w '%{http_code} %{size_download} %{time_total}s' -u rest:" +
                                    std::string(kPassword) + " 'http://127.0.0.1:" + std::to_string(http_port) + path +
                                    "'");
    done = true;
  });
  const std::vector<double> during = Reads(reader, number, &done, 0);
  client.join();
  const double grown = double(PeakKb(pid, "VmHWM:") - before) * 1024;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double held = double(PeakKb(pid, "VmRSS:") - before) * 1024;
  const double bytes = std::atof(answer.c_str() + std::min<size_t>(answer.size(), 4));
  std::printf("REST %s: %s; held after %.0f MB; reads during it: %zu, median %.1f ms, slowest %.1f ms\n", path.c_str(),
              answer.c_str(), held / 1e6, during.size(), Median(during) * 1e3, Slowest(during) * 1e3);
  MemoryRatio((std::string("rest_") + name + "_memory").c_str(), grown, bytes);
  const double slowest = Slowest(during);
  Ratio((std::string("read_during_rest_") + name).c_str(), slowest > 0 ? 1 / slowest : 0, idle > 0 ? 1 / idle : 0);
}

// The agreement list's SELECT as the server sends it, for psql.
std::string ListSelect() {
  std::string columns;
  for (const auto& c : tav::db::kAgrListColumns) columns += (columns.empty() ? "" : ",") + std::string("\"") + c.name + "\"";
  return "SELECT " + columns + " FROM \"agr\"";
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t size = argc > 1 ? std::atoll(argv[1]) : 1000000;
  tavbench::PrivateServer pg;
  if (!pg.ok()) return 1;
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("million");
  tavtest::Psql(db, tavtest::FullSchemaScript(kOwnCode));
  const std::string hash = tav::security::HashPassword(kPassword);
  tavtest::TavServerProcess::AddUser(db, 1, "op1", hash, 0x3);
  tavtest::TavServerProcess::AddUser(db, 2, "op2", hash, 0x3);
  // The REST client logs in apart: one session per user.
  tavtest::TavServerProcess::AddUser(db, 3, "rest", hash, 0x3);
  tavtest::Psql(db, "INSERT INTO client (id, code, name, modify_time, active) VALUES (1, 'C1', 'Client', now(), 1);");

  // The rows the server writes itself.
  std::string number;
  {
    tavtest::TavServerProcess server(tavtest::ConnectionString(db));
    number = tavload::InsertedAgreement(server, kOwnCode, "op1", kPassword);
    if (number.empty()) return 1;
  }

  if (!tavload::GrowAgreements(db, number, 1, kSmall - 1) || !GrowClients(db, 2, kSmall)) return 1;
  double small_start = 0;
  {
    tavtest::TavServerProcess small(tavtest::ConnectionString(db));
    small_start = SettledStart(db, small);
  }
  std::fprintf(stderr, "growing to %lld agreements and clients...\n", static_cast<long long>(size));
  if (!tavload::GrowAgreements(db, number, kSmall, size - 1) || !GrowClients(db, kSmall + 1, size)) return 1;
  tavtest::TavServerProcess server(tavtest::ConnectionString(db));
  const double big_start = SettledStart(db, server);
  Ratio("start_up", 1 / big_start, 1 / small_start);

  auto op1 = Login(server.Port(), "op1");
  auto op2 = Login(server.Port(), "op2");
  if (!op1 || !op2) {
    std::fprintf(stderr, "login refused:\n%s\n", server.Log().c_str());
    return 1;
  }

  // The list, and psql's same SELECT (TAV_LOAD_LISTS times, for comparisons
  // on a noisy machine), with the server's CPU time for the list.
  const char* lists_env = std::getenv("TAV_LOAD_LISTS");
  const int lists = std::max(1, lists_env ? std::atoi(lists_env) : 1);
  for (int pass = 0; pass < lists; ++pass) {
    trstest::RawPackage reply;
    const double cpu_before = CpuSeconds(server.Pid());
    const auto begin = Clock::now();
    if (!Ask(*op1, 10, trs::eAgrsQuery, Text(""), reply) || reply.header.rc != 0) {
      std::fprintf(stderr, "the list failed (rc %08X)\n", reply.header.rc);
      return 1;
    }
    const double list = Seconds(begin);
    const double cpu = CpuSeconds(server.Pid()) - cpu_before;
    const double rows = double(reply.payload.size() / sizeof(tavdata::CAgrListRecStruct));
    const auto psql_begin = Clock::now();
    const std::string command = tavload::PsqlCommand(db) + " -At -c '" + ListSelect() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return 1;
    const double psql = Seconds(psql_begin);
    std::printf("agreement list: %.0f rows in %.2f s, server CPU %.2f s; psql %.2f s\n", rows, list, cpu, psql);
    Ratio("agreement_list", rows / list, rows / psql, "rows/s");
  }

  // A read while the list is made, against reads of an idle server.
  const double idle = Median(Reads(*op2, number, nullptr, 200));
  {
    std::atomic<bool> listed{false};
    std::thread lister([&] {
      trstest::RawPackage reply;
      (void)Ask(*op1, 11, trs::eAgrsQuery, Text(""), reply);
      listed = true;
    });
    const std::vector<double> during = Reads(*op2, number, &listed, 0);
    lister.join();
    const double slowest = Slowest(during);
    std::printf("reads during the list: %zu, median %.1f ms, slowest %.1f ms; idle median %.2f ms\n", during.size(),
                Median(during) * 1e3, slowest * 1e3, idle * 1e3);
    Ratio("read_during_list", slowest > 0 ? 1 / slowest : 0, idle > 0 ? 1 / idle : 0);
  }

  // Memory: the handbook list over the operator protocol, then the REST lists.
  const pid_t pid = server.Pid();
  {
    const long before = PeakKb(pid, "VmRSS:");
    ResetPeak(pid);
    trstest::RawPackage reply;
    if (Ask(*op1, 12, trs::eReadClientsQuery, Text(""), reply) && reply.header.rc == 0) {
      const double grown = double(PeakKb(pid, "VmHWM:") - before) * 1024;
      MemoryRatio("handbook_list_memory", grown, double(reply.payload.size()));
    } else {
      std::printf("handbook list failed (rc %08X)\n", reply.header.rc);
    }
  }
  RestListUnderReads(pid, server.HttpPort(), "/docs/agreements", "list", *op2, number, idle);
  RestListUnderReads(pid, server.HttpPort(), "/dicts/clients", "handbook", *op2, number, idle);
  return 0;
}
