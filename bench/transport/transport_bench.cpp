// Reads of agreements by number over TCP from 32 workstations and from one
// against a running tavserver (login, then eReadAgrQuery and its eAgrReply,
// one request in flight per connection). The references: the same reads
// run directly through the request objects on this process's thread,
// against the same database, as the server's main thread runs them (what
// the transport adds is the difference); and the raw ODBC read of the same
// rows: one prepared SELECT of the agreement view by number on one
// connection, every column fetched, the floor of a server that reads on its
// one main thread.
//
// Starts its own PostgreSQL server (or uses TAV_PG_DIR) and its own
// tavserver over a database of its own; without a built tavserver it says
// so and measures nothing.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/requests/operator_session.h"
#include "common/log/logger.h"
#include "database/connection/database.h"
#include "objects/base/tav_db.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"

namespace {

constexpr int kConnections = 32;
constexpr int kAgreements = 64;
constexpr int kReadsPerConnection = 100;
const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Bench-pass1";

std::string g_database;
std::unique_ptr<tavtest::TavServerProcess> g_server;
std::vector<std::string> g_numbers;  // of the agreements stored

bool Login(trstest::RawClient& ws, const std::string& user) {
  ws.SetReceiveTimeout(60);  // only a hung server reaches it
  trstest::RawPackage reply;
  return Ask(ws, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload(user, kPassword), reply) &&
         reply.header.rc == 0;
}

// A draft of the own participant that the insert request accepts.
std::string DraftAgreement() {
  const tavdata::CAgreementStruct a = tavtest::TavServerProcess::DraftAgreement(kOwnCode);
  return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}

bool SetUp() {
  static tavbench::PrivateServer pg;
  if (!pg.ok()) return false;
  tavtest::PrivateDb();
  g_database = tavtest::CreateTestDatabase("tcpbench");
  tavtest::Psql(g_database, tavtest::FullSchemaScript(kOwnCode));
  // A database in use: its revisions are past the first thousand, where a
  // registration takes its one statement (a new database's first ones take
  // the locked way, several statements each).
  tavtest::Psql(g_database, "SELECT setval('revisionsequence', 100000);");
  const std::string hash = tav::security::HashPassword(kPassword);
  for (int i = 0; i < kConnections; ++i)
    tavtest::TavServerProcess::AddUser(g_database, i + 1, "op" + std::to_string(i + 1), hash, 0x3);
  g_server = std::make_unique<tavtest::TavServerProcess>(tavtest::ConnectionString(g_database));
  if (!g_server->Start()) {
    std::fprintf(stderr, "tavserver did not start:\n%s\n%s\n", g_server->Output().c_str(), g_server->Log().c_str());
    return false;
  }
  trstest::RawClient ws(g_server->Port());
  if (!Login(ws, "op1")) {
    std::fprintf(stderr, "login refused:\n%s\n", g_server->Log().c_str());
    return false;
  }
  const std::string draft = DraftAgreement();
  for (int i = 0; i < kAgreements; ++i) {
    trstest::RawPackage reply;
    if (!Ask(ws, uint32_t(100 + i), trs::eInsertAgrQuery, draft, reply) || reply.header.rc != 0) {
      std::fprintf(stderr, "insert refused (rc %08X):\n%s\n", reply.header.rc, g_server->Log().c_str());
      return false;
    }
    g_numbers.emplace_back(reply.payload.c_str());
  }
  return true;
}

// Reads from state.range(0) workstations at once, kReadsPerConnection *
// kConnections in all.
void BM_TcpReadAgreement(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const int per_connection = kReadsPerConnection * kConnections / connections;
  std::vector<std::unique_ptr<trstest::RawClient>> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<trstest::RawClient>(g_server->Port()));
    if (!Login(*clients.back(), "op" + std::to_string(i + 1))) {
      state.SkipWithError("login refused");
      return;
    }
  }
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        trstest::RawPackage reply;
        for (int r = 0; r < per_connection; ++r) {
          const std::string& number = g_numbers[size_t(c * 7 + r) % g_numbers.size()];
          if (!Ask(*clients[size_t(c)], uint32_t(1000 + r), trs::eReadAgrQuery, number + '\0', reply) ||
              // The record, and its variable tail when it has one.
              reply.header.rc != 0 || reply.payload.size() < sizeof(tavdata::CAgreementStruct)) {
            failed = true;
            return;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    if (failed) {
      state.SkipWithError("a read failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * connections * per_connection);
}

// The same reads through the request objects in this process, on one
// thread, against the same database, as user op1.
void BM_DirectReadAgreement(benchmark::State& state) {
  char log_dir[] = "/tmp/tcpbench_log_XXXXXX";
  if (!mkdtemp(log_dir) || CLogger::Instance()->Open((std::string(log_dir) + "/").c_str(), "tav") != S_OK) {
    state.SkipWithError("no log");
    return;
  }
  tav::db::IDatabase* dbs[2] = {nullptr, nullptr};
  for (tav::db::IDatabase*& db : dbs) {
    if (tav::db::CreateDatabase(&db) != S_OK) return state.SkipWithError("no database object");
    db->SetDSN(tavtest::ConnectionString(g_database).c_str());
    if (db->Open(db->GetDSN().c_str()) != S_OK) return state.SkipWithError("cannot connect");
  }
  {
    tav::CTAVDb main(dbs[0]), archive(dbs[1]);
    tav::CDbObject::SetDatabases(&main, &archive);
    tavbench::ProfileUsers users;
    TAVConnectionSink::SetUserDirectory(&users);
    tavbench::Operator op("op1");
    for (auto _ : state)
      if (!tavbench::ReadThroughRequests(op, g_numbers, kConnections * kReadsPerConnection))
        state.SkipWithError("a read failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kConnections * kReadsPerConnection);
    TAVConnectionSink::SetUserDirectory(nullptr);
    tav::Profile::Destroy();
    tav::CDbObject::SetDatabases(nullptr, nullptr);
  }
  for (tav::db::IDatabase* db : dbs) db->Release();
  CLogger::Instance()->Close();
  (void)std::system((std::string("rm -rf '") + log_dir + "'").c_str());
}

void BM_RawOdbcReadAgreement(benchmark::State& state) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string dsn = tavtest::ConnectionString(g_database);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(dsn.data()), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError("cannot connect");
    return;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT * FROM agreement WHERE agrnum = ?")), SQL_NTS);
  char key[32] = {};
  SQLLEN key_length = SQL_NTS;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, key, sizeof key, &key_length);
  SQLSMALLINT columns = 0;
  char value[4096];
  int64_t reads = 0;
  for (auto _ : state) {
    for (int r = 0; r < kConnections * kReadsPerConnection; ++r) {
      std::strncpy(key, g_numbers[size_t(r) % g_numbers.size()].c_str(), sizeof key - 1);
      if (!SQL_SUCCEEDED(SQLExecute(stmt)) || !SQL_SUCCEEDED(SQLFetch(stmt))) {
        state.SkipWithError("read failed");
        return;
      }
      if (columns == 0) SQLNumResultCols(stmt, &columns);
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLLEN got = 0;
        SQLGetData(stmt, SQLUSMALLINT(c), SQL_C_CHAR, value, sizeof value, &got);
      }
      SQLCloseCursor(stmt);
      ++reads;
    }
  }
  state.SetItemsProcessed(reads);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

BENCHMARK(BM_TcpReadAgreement)->Arg(kConnections)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DirectReadAgreement)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawOdbcReadAgreement)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The reads wait on the database and the other threads: one run alone
  // moves by a fifth on a shared machine, and the order of the runs counts.
  // Many short runs in a shuffled order put each side's median into the
  // same stretch of time.
  tavbench::InitializeWithDefaults(argc, argv,
                                   {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"});
  if (!tavtest::TavServerProcess::Exists()) {
    std::printf("tavserver is not built (%s): nothing measured\n", tavtest::TavServerProcess::Program().c_str());
    return 0;
  }
  if (!SetUp()) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string tcp32 = "BM_TcpReadAgreement/" + std::to_string(kConnections) + "/iterations:1/real_time";
  const std::string tcp1 = "BM_TcpReadAgreement/1/iterations:1/real_time";
  reporter.Ratio("tcp_read_agreement_32_workstations_vs_direct", tcp32, "BM_DirectReadAgreement");
  reporter.Ratio("tcp_read_agreement_1_workstation_vs_direct", tcp1, "BM_DirectReadAgreement");
  reporter.Ratio("tcp_read_agreement_32_workstations_vs_raw_odbc", tcp32, "BM_RawOdbcReadAgreement");
  g_server.reset();
  benchmark::Shutdown();
  return 0;
}
