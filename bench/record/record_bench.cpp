// Read by key and insert-or-update of one Country row: the accessor
// against the same statements run through a plain ODBC loop (allocate,
// bind, execute, fetch, free) on the same private database.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/record/record.h"
#include "database/schema/descriptors.h"
#include "bench/bench_support.h"
#include "tests/support/private_db.h"

namespace {

using namespace tav::db;

struct Setup {
  Setup() {
    name = tavtest::CreateTestDatabase("recbench");
    tavtest::Psql(name,
                  "CREATE TABLE country (id integer PRIMARY KEY, code varchar(3) UNIQUE, name varchar(64) NOT NULL, "
                  "modify_time timestamp NOT NULL, active smallint NOT NULL);"
                  "INSERT INTO country VALUES (643, 'RUS', 'Russia', '2020-01-01 10:00:00', 1);");
    CreateDatabase(&db);
    db->SetDSN(tavtest::ConnectionString(name).c_str());
    db->Open(db->GetDSN().c_str());
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string conn = tavtest::ConnectionString(name);
    SQLDriverConnect(dbc, nullptr, (SQLCHAR*)conn.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    (void)payload.Allocate(kDefaultRecordSize);
    int32_t id = 643;
    std::memcpy(payload.GetData(), &id, sizeof id);
  }
  // Both connections end before the server does.
  void Close() {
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

Setup& S() {
  static Setup s;
  return s;
}

struct RawRow {
  int32_t id = 643;
  char code[4] = "RUS";
  char name[65] = "Russia";
  TIMESTAMP_STRUCT time{2020, 1, 1, 10, 0, 0, 0};
  uint8_t active = 1;
  SQLLEN ind[5] = {4, SQL_NTS, SQL_NTS, 0, 1};
};

void RawRead(benchmark::State& state) {
  RawRow row;
  for (auto _ : state) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, S().dbc, &st);
    SQLBindCol(st, 1, SQL_C_SLONG, &row.id, 4, &row.ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, row.code, sizeof row.code, &row.ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, row.name, sizeof row.name, &row.ind[2]);
    SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, &row.time, sizeof row.time, &row.ind[3]);
    SQLBindCol(st, 5, SQL_C_UTINYINT, &row.active, 1, &row.ind[4]);
    int32_t key = 643;
    SQLLEN key_ind = 4;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 4, &key_ind);
    SQLExecDirect(st, (SQLCHAR*)"SELECT \"id\",\"code\",\"name\",\"modify_time\",\"active\" FROM \"country\" WHERE id = ?",
                  SQL_NTS);
    if (SQLFetch(st) != SQL_SUCCESS) state.SkipWithError("raw read found no row");
    SQLCloseCursor(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

void AccessorRead(benchmark::State& state) {
  for (auto _ : state) {
    IRecord* r = S().db->CreateRecord("Country");
    r->SetData(&S().payload);
    if (r->Read() != S_OK || r->GetData(&S().payload) != S_OK) state.SkipWithError("accessor read failed");
    r->Release();
  }
}

void RawInsertOrUpdate(benchmark::State& state) {
  RawRow row;
  for (auto _ : state) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, S().dbc, &st);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 4, &row.ind[0]);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, row.code, 4, &row.ind[1]);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, row.name, 65, &row.ind[2]);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &row.time, 16,
                     &row.ind[3]);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &row.active, 1, &row.ind[4]);
    SQLRETURN rc = SQLExecDirect(
        st, (SQLCHAR*)"INSERT INTO \"country\" (\"id\",\"code\",\"name\",\"modify_time\",\"active\") VALUES (?,?,?,?,?)",
        SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, row.code, 4, &row.ind[1]);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, row.name, 65, &row.ind[2]);
      SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &row.time, 16,
                       &row.ind[3]);
      SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &row.active, 1, &row.ind[4]);
      SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.id, 4, &row.ind[0]);
      rc = SQLExecDirect(st,
                         (SQLCHAR*)"UPDATE \"country\" SET \"code\"=?,\"name\"=?,\"modify_time\"=?,\"active\"=? WHERE "
                                   "id = ?",
                         SQL_NTS);
      if (!SQL_SUCCEEDED(rc)) state.SkipWithError("raw update failed");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

void AccessorInsertOrUpdate(benchmark::State& state) {
  for (auto _ : state) {
    IRecord* r = S().db->CreateRecord("Country");
    r->SetData(&S().payload);
    if (r->InsertOrUpdate() != S_OK) state.SkipWithError("accessor insert-or-update failed");
    r->Release();
  }
}

BENCHMARK(RawRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(AccessorRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawInsertOrUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(AccessorInsertOrUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  S();  // the database and both connections, outside the timings
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("AccessorRead", "RawRead");
  reporter.Ratio("AccessorInsertOrUpdate", "RawInsertOrUpdate");
  S().Close();
  benchmark::Shutdown();
  return 0;
}
