// Read by key and insert-or-update of one Country row: one accessor used
// for the whole run against the same statements prepared once on a plain
// ODBC connection to the same private database (execute, fetch, close).
// The row and the payload are filled before the timings; each side starts
// on a freshly filled table, so the updates of one side leave no dead rows
// for the other.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "database/record/record.h"
#include "database/schema/descriptors.h"
#include "tests/support/private_db.h"

namespace {

using namespace tav::db;

// Owns what both sides share: the database, the accessor's connection, the plain ODBC handles and
// the payload. The constructor creates no table, so each benchmark calls Refill first. There is no
// destructor, so the handles last until Close is called.
struct Setup {
  Setup() {
    name = tavtest::CreateTestDatabase("recbench");
    if (CreateDatabase(&db) != S_OK) std::abort();
    db->SetDSN(tavtest::ConnectionString(name).c_str());
    if (db->Open(db->GetDSN().c_str()) != S_OK) std::abort();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC wants the version set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string conn = tavtest::ConnectionString(name);
    SQLDriverConnect(dbc, nullptr, (SQLCHAR*)conn.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The whole row, as the server would hand it to the accessor.
    tavdata::CCountryStruct row{};
    row.id = 643;
    std::snprintf(row.code, sizeof row.code, "RUS");
    std::snprintf(row.name, sizeof row.name, "Russia");
    // SYSTEMTIME has the day of the week third and the day of the month fourth, so 0, 1, 10 means
    // day 1 at 10 o'clock: the same 2020-01-01 10:00:00 that Refill inserts.
    row.modify_time = SYSTEMTIME{2020, 1, 0, 1, 10, 0, 0, 0};
    row.active = 1;
    if (payload.Allocate(kDefaultRecordSize) != S_OK) std::abort();
    std::memcpy(payload.GetData(), &row, sizeof row);
  }
  // A fresh table holding the one row.
  void Refill() {
    // DROP TABLE needs an exclusive lock, so a transaction left open on the table by either
    // connection would make this call wait.
    tavtest::Psql(name,
                  "DROP TABLE IF EXISTS country; CREATE TABLE country (id integer PRIMARY KEY, code varchar(3) UNIQUE, "
                  "name varchar(64) NOT NULL, modify_time timestamp NOT NULL, active smallint NOT NULL);"
                  "INSERT INTO country VALUES (643, 'RUS', 'Russia', '2020-01-01 10:00:00', 1);");
  }
  // Both connections end before the server does.
  void Close() {
    // The order is fixed by ODBC: disconnect, then free the connection handle, then the
    // environment it was allocated from.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    db->Close();
    db->Release();
  }
  std::string name;
  IDatabase* db = nullptr;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  CData<tavdata::CCountryStruct> payload;
};

// Built on the first call, which needs a running server; main makes that call once the server is
// up.
Setup& S() {
  static Setup s;
  return s;
}

// Buffers bound by address, as result columns in the read and as parameters in the insert and
// update. The text arrays have one byte more than their columns for the terminator: 4 for
// varchar(3), 65 for varchar(64). As input, SQL_NTS in ind marks zero-terminated text; a fetch
// overwrites ind with the real lengths, such as 3 for RUS.
struct RawRow {
  int32_t id = 643;
  char code[4] = "RUS";
  char name[65] = "Russia";
  TIMESTAMP_STRUCT time{2020, 1, 1, 10, 0, 0, 0};
  uint8_t active = 1;
  SQLLEN ind[5] = {4, SQL_NTS, SQL_NTS, 0, 1};
};

// The caller owns the returned statement and must free it.
SQLHSTMT Prepared(const char* sql) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, S().dbc, &st);
  SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  return st;
}

void BM_RawRead(benchmark::State& state) {
  S().Refill();
  RawRow row;
  int32_t key = 643;
  SQLLEN key_ind = 4;
  SQLHSTMT st = Prepared("SELECT \"id\",\"code\",\"name\",\"modify_time\",\"active\" FROM \"country\" WHERE id = ?");
  // The bindings keep addresses and survive SQLCloseCursor, so binding once serves all passes; row
  // and key must outlive the statement's use.
  SQLBindCol(st, 1, SQL_C_SLONG, &row.id, 4, &row.ind[0]);
  SQLBindCol(st, 2, SQL_C_CHAR, row.code, sizeof row.code, &row.ind[1]);
  SQLBindCol(st, 3, SQL_C_CHAR, row.name, sizeof row.name, &row.ind[2]);
  SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, &row.time, sizeof row.time, &row.ind[3]);
  SQLBindCol(st, 5, SQL_C_UTINYINT, &row.active, 1, &row.ind[4]);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 4, &key_ind);
  for (auto _ : state) {
    // The fetch must return exactly SQL_SUCCESS, so both an empty result and a truncated column
    // count as failure.
    if (!SQL_SUCCEEDED(SQLExecute(st)) || SQLFetch(st) != SQL_SUCCESS) state.SkipWithError("raw read found no row");
    // Without this the next SQLExecute would fail with an invalid cursor state. The prepared
    // statement and its bindings stay.
    SQLCloseCursor(st);
    benchmark::DoNotOptimize(row);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  state.SetItemsProcessed(state.iterations());
}

void BM_AccessorRead(benchmark::State& state) {
  S().Refill();
  IRecord* r = S().db->CreateRecord("Country");
  for (auto _ : state) {
    // The table row equals the row in the payload, so reading back into the shared payload leaves
    // the same values for the next pass.
    if (r->SetData(&S().payload) != S_OK || r->Read() != S_OK || r->GetData(&S().payload) != S_OK)
      state.SkipWithError("accessor read failed");
    benchmark::DoNotOptimize(S().payload.GetData());
  }
  r->Release();
  state.SetItemsProcessed(state.iterations());
}

// Refill has already put id 643 in the table, so the insert hits the primary key and the update
// follows: a pass costs a refused insert plus an update.
void BM_RawInsertOrUpdate(benchmark::State& state) {
  S().Refill();
  RawRow row;
  SQLHSTMT insert =
      Prepared("INSERT INTO \"country\" (\"id\",\"code\",\"name\",\"modify_time\",\"active\") VALUES (?,?,?,?,?)");
  SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 4, &row.ind[0]);
  SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, row.code, 4, &row.ind[1]);
  SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, row.name, 65, &row.ind[2]);
  // 19 is the length of a timestamp written as yyyy-mm-dd hh:mm:ss, without a fraction; 16 is the
  // size of TIMESTAMP_STRUCT, six 2-byte fields and a 4-byte one.
  SQLBindParameter(insert, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &row.time, 16,
                   &row.ind[3]);
  SQLBindParameter(insert, 5, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &row.active, 1, &row.ind[4]);
  SQLHSTMT update =
      Prepared("UPDATE \"country\" SET \"code\"=?,\"name\"=?,\"modify_time\"=?,\"active\"=? WHERE id = ?");
  SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, row.code, 4, &row.ind[1]);
  SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, row.name, 65, &row.ind[2]);
  SQLBindParameter(update, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &row.time, 16,
                   &row.ind[3]);
  SQLBindParameter(update, 4, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &row.active, 1, &row.ind[4]);
  // The key is the last marker here but the first in the insert; both statements read the same row
  // buffers.
  SQLBindParameter(update, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 4, &row.ind[0]);
  for (auto _ : state) {
    if (!SQL_SUCCEEDED(SQLExecute(insert))) {
      SQLLEN n = 0;
      // The row count must be 1, so an update that matches no row is an error too.
      if (!SQL_SUCCEEDED(SQLExecute(update)) || !SQL_SUCCEEDED(SQLRowCount(update, &n)) || n != 1)
        state.SkipWithError("raw update failed");
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, insert);
  SQLFreeHandle(SQL_HANDLE_STMT, update);
  state.SetItemsProcessed(state.iterations());
}

void BM_AccessorInsertOrUpdate(benchmark::State& state) {
  S().Refill();
  IRecord* r = S().db->CreateRecord("Country");
  for (auto _ : state) {
    if (r->SetData(&S().payload) != S_OK || r->InsertOrUpdate() != S_OK)
      state.SkipWithError("accessor insert-or-update failed");
  }
  r->Release();
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock time is used because much of a pass is spent waiting for the server, which this
// process's CPU time would leave out.
BENCHMARK(BM_RawRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AccessorRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawInsertOrUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AccessorInsertOrUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  S();  // the database, both connections and the payload, outside the timings
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("record_read_by_key", "BM_AccessorRead", "BM_RawRead");
  reporter.Ratio("record_insert_or_update", "BM_AccessorInsertOrUpdate", "BM_RawInsertOrUpdate");
  // Called here because the static Setup outlives main, while server is destroyed when main
  // returns.
  S().Close();
  benchmark::Shutdown();
  return 0;
}
