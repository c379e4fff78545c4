// A delivery of 10,000 bank rows, half of them new and half already stored,
// merged through the bank merge accessor (the rows sent as parameter sets of
// multi-row upserts, the stored rows and the insert-or-update note of each
// read back into a record vector, all in one transaction), against a raw
// ODBC loop of the same upserts (one prepared single-row upsert per row,
// its output read, one transaction, on a connection without the
// statement-level savepoints) and against PostgreSQL's COPY of the rows into
// a staging table through libpq followed by one INSERT ... ON CONFLICT, the
// practical limit. Prints one ratio line per comparison.
//
// Run: build/<dir>/bench/database/merge_bench
// It starts a private PostgreSQL server with scripts/pg in a temporary
// directory and stops it at the end; with TAV_PG_DIR set to the directory
// of a running one (scripts/pg start DIR) it uses that server instead.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/compound/merge.h"
#include "database/connection/database.h"
#include "tests/support/private_db.h"

namespace {

using namespace tav::db;
using tavdata::CBankStruct;

constexpr int kRows = 10000;

std::string g_database;
CDatabase* g_db = nullptr;
PGconn* g_pq = nullptr;
SQLHENV g_env = SQL_NULL_HENV;
SQLHDBC g_raw = SQL_NULL_HDBC;
CDataVector<CBankStruct>* g_input = nullptr;

void Exec(const char* sql) {
  PGresult* r = PQexec(g_pq, sql);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "failed: %s: %s\n", sql, PQerrorMessage(g_pq));
  PQclear(r);
}

// The table as the installer creates it, with every even bank stored.
void Prepare() {
  Exec("TRUNCATE bank RESTART IDENTITY");
  Exec(
      "INSERT INTO bank (code, name, ru_bic, swift_bic, cor_acc, modify_time, active, system) SELECT 'C' || g, "
      "'Old bank ' || g, '04' || g, NULL, '30101810' || g, timestamp '2024-01-01 10:20:30', 1, 0 FROM "
      "generate_series(2, 10000, 2) g");
}

CBankStruct MakeBank(int i) {
  CBankStruct b{};
  std::snprintf(b.code, sizeof b.code, "C%d", i);
  std::snprintf(b.name, sizeof b.name, "Bank number %d", i);
  std::snprintf(b.ru_bic, sizeof b.ru_bic, "04%d", i);
  std::snprintf(b.cor_acc, sizeof b.cor_acc, "30101810%d", i);
  b.modify_time = SYSTEMTIME{2024, 5, 0, static_cast<uint16_t>(1 + i % 28), 10, 20, 30, 0};
  b.active = static_cast<uint8_t>(i % 2);
  b.system = 1;
  return b;
}

// Inserted rows as counted from the notes; each run must see 5,000.
void CheckHalfInserted(benchmark::State& state, int inserted, int rows) {
  if (rows != kRows || inserted != kRows / 2) state.SkipWithError("wrong output");
}

void BM_MergeHandbook(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    auto* result = new CDataVector<CBankStruct>();
    IMerge* merge = g_db->CreateMerge("Bank");
    const ResultCode rc = merge->Merge(g_input, result);
    int inserted = 0;
    for (MergeAction a : merge->GetActions()) inserted += a == MergeAction::kInserted;
    merge->Release();
    if (rc != S_OK) state.SkipWithError("merge failed");
    CheckHalfInserted(state, inserted, static_cast<int>(result->Count()));
    result->Release();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr const char* kUpsert =
    "INSERT INTO bank AS target (code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system) VALUES "
    "(?,?,?,?,?,?,?,?) ON CONFLICT (code) DO UPDATE SET name=EXCLUDED.name,ru_bic=EXCLUDED.ru_bic,"
    "swift_bic=EXCLUDED.swift_bic,cor_acc=EXCLUDED.cor_acc,modify_time=EXCLUDED.modify_time,"
    "system=EXCLUDED.system RETURNING target.id,target.code,target.name,target.ru_bic,target.swift_bic,"
    "target.cor_acc,target.modify_time,target.active,target.system,CASE WHEN target.xmax = 0 THEN 1 ELSE 2 END";

// One prepared upsert per row, its output bound and fetched into a vector.
void BM_UpsertRawOdbc(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    SQLSetConnectAttr(g_raw, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, g_raw, &st);
    SQLPrepare(st, (SQLCHAR*)kUpsert, SQL_NTS);
    CBankStruct in{}, out{};
    TIMESTAMP_STRUCT ts{}, ts_out{};
    SQLLEN ind[9] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NULL_DATA, SQL_NTS, 0, 0, 0, 0};
    SQLLEN out_ind[10];
    SQLINTEGER action = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, in.code, sizeof in.code, &ind[0]);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, in.name, sizeof in.name, &ind[1]);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, in.ru_bic, sizeof in.ru_bic, &ind[2]);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, in.swift_bic, sizeof in.swift_bic,
                     &ind[3]);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 80, 0, in.cor_acc, sizeof in.cor_acc, &ind[4]);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, &ind[5]);
    SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &in.active, 0, &ind[6]);
    SQLBindParameter(st, 8, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &in.system, 0, &ind[7]);
    SQLBindCol(st, 1, SQL_C_SLONG, &out.id, 0, &out_ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, out.code, sizeof out.code, &out_ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, out.name, sizeof out.name, &out_ind[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, out.ru_bic, sizeof out.ru_bic, &out_ind[3]);
    SQLBindCol(st, 5, SQL_C_CHAR, out.swift_bic, sizeof out.swift_bic, &out_ind[4]);
    SQLBindCol(st, 6, SQL_C_CHAR, out.cor_acc, sizeof out.cor_acc, &out_ind[5]);
    SQLBindCol(st, 7, SQL_C_TYPE_TIMESTAMP, &ts_out, 0, &out_ind[6]);
    SQLBindCol(st, 8, SQL_C_UTINYINT, &out.active, 0, &out_ind[7]);
    SQLBindCol(st, 9, SQL_C_UTINYINT, &out.system, 0, &out_ind[8]);
    SQLBindCol(st, 10, SQL_C_SLONG, &action, 0, &out_ind[9]);
    std::vector<CBankStruct> rows;
    rows.reserve(kRows);
    const CBankStruct* src = static_cast<const CBankStruct*>(g_input->GetData());
    int inserted = 0;
    bool ok = true;
    for (int i = 0; i < kRows && ok; ++i) {
      in = src[i];
      const SYSTEMTIME& t = in.modify_time;
      ts = TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.wYear), t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0};
      ok = SQL_SUCCEEDED(SQLExecute(st)) && SQLFetch(st) == SQL_SUCCESS;
      out.modify_time = SYSTEMTIME{static_cast<uint16_t>(ts_out.year),
                                   ts_out.month,
                                   0,
                                   ts_out.day,
                                   ts_out.hour,
                                   ts_out.minute,
                                   ts_out.second,
                                   0};
      rows.push_back(out);
      inserted += action == 1;
      SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, g_raw, SQL_COMMIT);
    SQLSetConnectAttr(g_raw, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    if (!ok) state.SkipWithError("upsert failed");
    CheckHalfInserted(state, inserted, static_cast<int>(rows.size()));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// COPY ... FROM STDIN into a staging table, then one upsert of all rows with
// its output read back, in one transaction.
void BM_UpsertCopy(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    Exec("BEGIN");
    Exec(
        "CREATE TEMP TABLE IF NOT EXISTS bank_staging (code varchar(7), name varchar(254), ru_bic varchar(10), "
        "swift_bic varchar(10), cor_acc varchar(80), modify_time timestamp without time zone, active smallint, "
        "system smallint) ON COMMIT DELETE ROWS");
    PGresult* r = PQexec(g_pq, "COPY bank_staging FROM STDIN");
    if (PQresultStatus(r) != PGRES_COPY_IN) state.SkipWithError("copy in refused");
    PQclear(r);
    const CBankStruct* src = static_cast<const CBankStruct*>(g_input->GetData());
    std::string chunk;
    char line[512];
    for (int i = 0; i < kRows; ++i) {
      const CBankStruct& b = src[i];
      const SYSTEMTIME& t = b.modify_time;
      int n = std::snprintf(line, sizeof line, "%s\t%s\t%s\t\\N\t%s\t%04u-%02u-%02u %02u:%02u:%02u\t%u\t%u\n", b.code,
                            b.name, b.ru_bic, b.cor_acc, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                            b.active, b.system);
      chunk.append(line, static_cast<size_t>(n));
      if (chunk.size() > 65536) {
        PQputCopyData(g_pq, chunk.data(), static_cast<int>(chunk.size()));
        chunk.clear();
      }
    }
    PQputCopyData(g_pq, chunk.data(), static_cast<int>(chunk.size()));
    PQputCopyEnd(g_pq, nullptr);
    r = PQgetResult(g_pq);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError("copy in failed");
    PQclear(r);
    r = PQexec(g_pq,
               "INSERT INTO bank AS target (code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system) SELECT * "
               "FROM bank_staging ON CONFLICT (code) DO UPDATE SET name=EXCLUDED.name,ru_bic=EXCLUDED.ru_bic,"
               "swift_bic=EXCLUDED.swift_bic,cor_acc=EXCLUDED.cor_acc,modify_time=EXCLUDED.modify_time,"
               "system=EXCLUDED.system RETURNING target.id,target.code,target.name,target.ru_bic,target.swift_bic,"
               "target.cor_acc,target.modify_time,target.active,target.system,"
               "CASE WHEN target.xmax = 0 THEN 1 ELSE 2 END");
    int inserted = 0;
    const int rows = PQntuples(r);
    for (int i = 0; i < rows; ++i) inserted += PQgetvalue(r, i, 9)[0] == '1';
    if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError("upsert failed");
    PQclear(r);
    Exec("COMMIT");
    CheckHalfInserted(state, inserted, rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_MergeHandbook)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpsertRawOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpsertCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  const tavtest::PrivateDbInfo& info = tavtest::PrivateDb();
  g_database = tavtest::CreateTestDatabase("mergebench");
  tavtest::Psql(g_database,
                "CREATE TABLE bank (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, code varchar(7) UNIQUE, "
                "name varchar(254), ru_bic varchar(10), swift_bic varchar(10), cor_acc varchar(80), modify_time "
                "timestamp without time zone NOT NULL, active smallint NOT NULL, system smallint)");
  const std::string pq = "host='" + info.dir + "' port=" + info.port + " user=tav dbname='" + g_database + "'";
  g_pq = PQconnectdb(pq.c_str());
  IDatabase* db = nullptr;
  if (CreateDatabase(&db) != S_OK) return 1;
  g_db = AsDatabase(db);
  g_db->SetDSN(tavtest::ConnectionString(g_database).c_str());
  int rc = 0;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &g_raw);
  // Protocol 7.4-1: an error rolls back the whole transaction, so the driver
  // sets no savepoint around each statement.
  const std::string raw = tavtest::ConnectionString(g_database) + "Protocol=7.4-1;";
  const bool raw_ok = SQL_SUCCEEDED(
      SQLDriverConnect(g_raw, nullptr, (SQLCHAR*)raw.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  if (!raw_ok || PQstatus(g_pq) != CONNECTION_OK || g_db->Open("") != S_OK) {
    std::fprintf(stderr, "cannot open the benchmark database\n");
    rc = 1;
  } else {
    g_input = new CDataVector<CBankStruct>();
    for (int i = 1; i <= kRows; ++i) {
      CBankStruct b = MakeBank(i);
      g_input->WriteAll(&b);
    }
    tavbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratio("merge_vs_raw_odbc", "BM_MergeHandbook", "BM_UpsertRawOdbc");
    reporter.Ratio("merge_vs_copy_upsert", "BM_MergeHandbook", "BM_UpsertCopy");
    g_input->Release();
  }
  g_db->Close();
  g_db->Release();
  SQLDisconnect(g_raw);
  SQLFreeHandle(SQL_HANDLE_DBC, g_raw);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  PQfinish(g_pq);
  return rc;
}
