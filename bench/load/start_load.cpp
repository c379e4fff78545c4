// The load driver of the start over a large main database: tavserver
// (network module off) started again and again over the same agreements,
// copied with COPY from one the server itself wrote through the operator
// protocol, first 1,000 and then as many as asked (1,000,000 unless the
// first argument says otherwise), with what their offers left (per
// agreement two messages, handled, and a stored offer) and eight messages
// still to be handled, which every start reads and restores, with an empty
// archive: in a database of its own, and in the main database (one
// database for both). It prints in
// the ratio form of the benchmarks (speed of ours / speed of the reference,
// both beside it; a start's speed is one over its seconds, from the
// program's start to "TavServer started."):
//   start_up_two_databases  the median start at the full size against the
//                           median start at 1,000, the archive apart
//   start_up_one_database   the same, one database for both
// A ratio of 0.5 or more: the start at the full size takes at most twice
// the start at 1,000. The second argument: the starts of each median (7).
// Starts its own PostgreSQL server (or uses TAV_PG_DIR). Run it from a
// Release build; the copies take minutes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/load/agreement_copies.h"
#include "common/security/password_hash.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"

namespace {

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Load-pass1";
constexpr int64_t kSmall = 1000;

// The server's archive in the database of that data source.
void ArchiveOn(tavtest::TavServerProcess& server, const std::string& main_dsn, const std::string& archive_dsn) {
  const std::filesystem::path file = std::filesystem::path(server.Dir()) / "TavServer.ini";
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  std::string ini = text.str();
  const std::string line = "Archive DSN=" + main_dsn + "\r\n";
  ini.replace(ini.find(line), line.size(), "Archive DSN=" + archive_dsn + "\r\n");
  std::ofstream(file, std::ios::binary) << ini;
}

// The median seconds of `starts` starts of a server of its own, the
// archive apart and in the main database by turns, so that what else the
// machine does falls on both alike.
struct Medians {
  double apart;
  double one;
};
Medians MedianStarts(const std::string& db, const std::string& main_dsn, const std::string& archive_dsn, int starts) {
  // What the copies left to write goes first.
  tavtest::Psql(db, "CHECKPOINT;");
  std::vector<double> apart, one;
  for (int i = 0; i < starts; ++i) {
    for (const bool separate : {true, false}) {
      tavtest::TavServerProcess server(main_dsn);
      if (separate) ArchiveOn(server, main_dsn, archive_dsn);
      (separate ? apart : one).push_back(tavload::StartUp(server));
    }
  }
  for (auto* v : {&apart, &one}) std::sort(v->begin(), v->end());
  return {apart[apart.size() / 2], one[one.size() / 2]};
}

// "<n> messages, <p> to be handled, <o> offers" of the main database.
std::string Count(const std::string& db) {
  std::string text = tavtest::Psql(db,
                                   "SELECT count(*) || ' messages, ' || count(*) FILTER (WHERE incoming > 1) || "
                                   "' to be handled, ' || (SELECT count(*) FROM offer) || ' offers' FROM message;");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t size = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int starts = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  tavbench::PrivateServer pg;
  if (!pg.ok()) return 1;
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("startload");
  const std::string archive_db = tavtest::CreateTestDatabase("startarch");
  tavtest::Psql(db, tavtest::FullSchemaScript(kOwnCode));
  tavtest::Psql(archive_db, tavtest::FullSchemaScript(kOwnCode));
  tavtest::TavServerProcess::AddUser(db, 1, "op1", tav::security::HashPassword(kPassword), 0x3);
  const std::string main_dsn = tavtest::ConnectionString(db);
  const std::string archive_dsn = tavtest::ConnectionString(archive_db);

  std::string number;
  {
    tavtest::TavServerProcess server(main_dsn);
    ArchiveOn(server, main_dsn, archive_dsn);
    number = tavload::InsertedAgreement(server, kOwnCode, "op1", kPassword);
  }
  if (number.empty() || !tavload::GrowAgreements(db, number, 1, kSmall - 1) ||
      !tavload::GrowMessages(db, 1, kSmall - 1) || !tavload::PendingMessages(db))
    return 1;
  const std::string small_messages = Count(db);
  const Medians small = MedianStarts(db, main_dsn, archive_dsn, starts);
  std::fprintf(stderr, "growing to %lld agreements...\n", static_cast<long long>(size));
  if (!tavload::GrowAgreements(db, number, kSmall, size - 1) || !tavload::GrowMessages(db, kSmall, size - 1)) return 1;
  const std::string big_messages = Count(db);
  const Medians big = MedianStarts(db, main_dsn, archive_dsn, starts);
  std::printf("median start of %d: %lld agreements (%s) %.3f s apart, %.3f s in one database; %lld agreements (%s) "
              "%.3f s, %.3f s\n",
              starts, static_cast<long long>(kSmall), small_messages.c_str(), small.apart, small.one,
              static_cast<long long>(size), big_messages.c_str(), big.apart, big.one);
  tavload::Ratio("start_up_two_databases", 1 / big.apart, 1 / small.apart);
  tavload::Ratio("start_up_one_database", 1 / big.one, 1 / small.one);
  return 0;
}
