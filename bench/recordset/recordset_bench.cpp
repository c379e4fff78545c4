// 100,000 bank rows read into a record vector by the recordset's read-all
// (the vector sized from a count, blocks of rows through the driver's
// cursor inside a transaction, rows cleaned and appended as bytes) and
// inserted by its bulk insert (multi-row INSERTs prepared once, all in one
// transaction), each against a raw ODBC loop and against PostgreSQL's COPY
// of the same rows through libpq, the practical limit. The read is also
// compared with the driver's own block fetch, whose ratio to COPY is
// printed too: the most any read through the driver can reach. The per-row insert
// reference runs on a connection of its own without the statement-level
// savepoints, as one all-or-nothing transaction. Prints one ratio line per
// comparison and the read-all's peak memory over the vector's size.
//
// Run: build/<dir>/bench/recordset/recordset_bench
// It starts a private PostgreSQL server with scripts/pg in a temporary
// directory and stops it at the end; with TAV_PG_DIR set to the directory
// of a running one (scripts/pg start DIR) it uses that server instead.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/connection/database.h"
#include "database/recordset/recordset.h"
#include "database/schema/table.h"
#include "tests/support/private_db.h"

namespace {

using namespace tav::db;
using tavdata::CBankStruct;

constexpr int kRows = 100000;

std::string g_database;
CDatabase* g_db = nullptr;
PGconn* g_pq = nullptr;
SQLHENV g_env = SQL_NULL_HENV;
SQLHDBC g_raw = SQL_NULL_HDBC;  // the per-row insert reference's connection
double g_peak_over_vector = 0;

// Resident memory of the process in kB: now, or its peak since the last reset.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Exec(const char* sql) {
  PGresult* r = PQexec(g_pq, sql);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "failed: %s: %s\n", sql, PQerrorMessage(g_pq));
  PQclear(r);
}

void FillTable() {
  Exec("TRUNCATE bank");
  Exec(
      "INSERT INTO bank (id, code, name, ru_bic, swift_bic, cor_acc, modify_time, active, system) SELECT g, "
      "'C' || g, 'Bank number ' || g, '04' || g, NULL, '30101810' || g, timestamp '2024-05-01 10:20:30' + "
      "(g % 28) * interval '1 day', g % 2, 0 FROM generate_series(1, 100000) g");
}

CBankStruct MakeBank(int i) {
  CBankStruct b{};
  b.id = i;
  std::snprintf(b.code, sizeof b.code, "C%d", i);
  std::snprintf(b.name, sizeof b.name, "Bank number %d", i);
  std::snprintf(b.ru_bic, sizeof b.ru_bic, "04%d", i);
  std::snprintf(b.cor_acc, sizeof b.cor_acc, "30101810%d", i);
  b.modify_time = SYSTEMTIME{2024, 5, 0, static_cast<uint16_t>(1 + i % 28), 10, 20, 30, 0};
  b.active = static_cast<uint8_t>(i % 2);
  return b;
}

void BM_ReadAllRecordset(benchmark::State& state) {
  FillTable();
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    auto* rows = new CDataVector<CBankStruct>();
    IRecordset* rs = g_db->CreateRecordset("Bank");
    ResultCode r = rs->SelectAll(rows);
    rs->Release();
    if (r != S_OK || rows->Count() != kRows) state.SkipWithError("read-all failed");
    benchmark::DoNotOptimize(rows->GetData());
    const double peak = double(StatusKb("VmHWM:") - before) * 1024.0 / (double(kRows) * sizeof(CBankStruct));
    if (peak > g_peak_over_vector) g_peak_over_vector = peak;
    rows->Release();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The plain loop: bound columns, one row per fetch, copied into a vector.
void BM_ReadAllRawOdbc(benchmark::State& state) {
  FillTable();
  SQLHDBC dbc = g_db->GetConnectionHandle();
  for (auto _ : state) {
    std::vector<CBankStruct> rows;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CBankStruct b{};
    TIMESTAMP_STRUCT ts{};
    SQLLEN ind[9];
    SQLBindCol(st, 1, SQL_C_SLONG, &b.id, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, b.code, sizeof b.code, &ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, b.name, sizeof b.name, &ind[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, b.ru_bic, sizeof b.ru_bic, &ind[3]);
    SQLBindCol(st, 5, SQL_C_CHAR, b.swift_bic, sizeof b.swift_bic, &ind[4]);
    SQLBindCol(st, 6, SQL_C_CHAR, b.cor_acc, sizeof b.cor_acc, &ind[5]);
    SQLBindCol(st, 7, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[6]);
    SQLBindCol(st, 8, SQL_C_UTINYINT, &b.active, 0, &ind[7]);
    SQLBindCol(st, 9, SQL_C_UTINYINT, &b.system, 0, &ind[8]);
    SQLExecDirect(st, (SQLCHAR*)"SELECT id,code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system FROM bank",
                  SQL_NTS);
    for (;;) {
      b = CBankStruct{};
      if (SQLFetch(st) != SQL_SUCCESS) break;
      b.modify_time = SYSTEMTIME{static_cast<uint16_t>(ts.year),
                                 ts.month,
                                 0,
                                 ts.day,
                                 ts.hour,
                                 ts.minute,
                                 ts.second,
                                 static_cast<uint16_t>(ts.fraction / 1000000)};
      rows.push_back(b);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (rows.size() != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The driver at its fastest: blocks of 1,000 rows bound row-wise straight
// into the records (the date beside them), NULL texts cleared, copied into
// a vector reserved for every row. Its speed over COPY's is the ceiling of
// any read through the driver.
void BM_ReadAllRawOdbcBlock(benchmark::State& state) {
  FillTable();
  SQLHDBC dbc = g_db->GetConnectionHandle();
  constexpr SQLULEN kBlock = 1000;
  struct Row {
    CBankStruct b;
    TIMESTAMP_STRUCT ts;
    SQLLEN ind[9];
  };
  std::vector<Row> block(kBlock);
  for (auto _ : state) {
    std::vector<CBankStruct> rows;
    rows.reserve(kRows);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    Row& r = block[0];
    SQLBindCol(st, 1, SQL_C_SLONG, &r.b.id, 0, &r.ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, r.b.code, sizeof r.b.code, &r.ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, r.b.name, sizeof r.b.name, &r.ind[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, r.b.ru_bic, sizeof r.b.ru_bic, &r.ind[3]);
    SQLBindCol(st, 5, SQL_C_CHAR, r.b.swift_bic, sizeof r.b.swift_bic, &r.ind[4]);
    SQLBindCol(st, 6, SQL_C_CHAR, r.b.cor_acc, sizeof r.b.cor_acc, &r.ind[5]);
    SQLBindCol(st, 7, SQL_C_TYPE_TIMESTAMP, &r.ts, 0, &r.ind[6]);
    SQLBindCol(st, 8, SQL_C_UTINYINT, &r.b.active, 0, &r.ind[7]);
    SQLBindCol(st, 9, SQL_C_UTINYINT, &r.b.system, 0, &r.ind[8]);
    SQLExecDirect(st, (SQLCHAR*)"SELECT id,code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system FROM bank",
                  SQL_NTS);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      for (SQLULEN i = 0; i < fetched; ++i) {
        Row& row = block[i];
        if (row.ind[4] == SQL_NULL_DATA) std::memset(row.b.swift_bic, 0, sizeof row.b.swift_bic);
        const TIMESTAMP_STRUCT& ts = row.ts;
        row.b.modify_time = SYSTEMTIME{static_cast<uint16_t>(ts.year),
                                       ts.month,
                                       0,
                                       ts.day,
                                       ts.hour,
                                       ts.minute,
                                       ts.second,
                                       static_cast<uint16_t>(ts.fraction / 1000000)};
        rows.push_back(row.b);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (rows.size() != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// COPY ... TO STDOUT: the rows as the server sends them at its fastest.
void BM_ReadAllCopy(benchmark::State& state) {
  FillTable();
  for (auto _ : state) {
    PGresult* r = PQexec(g_pq, "COPY bank (id,code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system) TO STDOUT");
    if (PQresultStatus(r) != PGRES_COPY_OUT) state.SkipWithError("copy out refused");
    PQclear(r);
    int n = 0;
    char* line = nullptr;
    while (PQgetCopyData(g_pq, &line, 0) > 0) {
      ++n;
      PQfreemem(line);
    }
    PQclear(PQgetResult(g_pq));
    if (n != kRows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

CDataVector<CBankStruct>* g_input = nullptr;

void BM_InsertAllRecordset(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Exec("TRUNCATE bank");
    state.ResumeTiming();
    IRecordset* rs = g_db->CreateRecordset("Bank");
    ResultCode r = rs->InsertAll(g_input);
    if (r != S_OK) {
      const char* text = rs->GetNextErrorText();
      std::fprintf(stderr, "bulk insert failed: %s\n", text ? text : "");
      state.SkipWithError("bulk insert failed");
    }
    rs->Release();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The plain loop: one prepared INSERT executed per row in one transaction.
void BM_InsertRawOdbc(benchmark::State& state) {
  SQLHDBC dbc = g_raw;
  for (auto _ : state) {
    state.PauseTiming();
    Exec("TRUNCATE bank");
    state.ResumeTiming();
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLPrepare(st,
               (SQLCHAR*)"INSERT INTO bank (id,code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system) "
                         "VALUES (?,?,?,?,?,?,?,?,?)",
               SQL_NTS);
    CBankStruct b{};
    TIMESTAMP_STRUCT ts{};
    SQLLEN ind[9] = {0, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NULL_DATA, SQL_NTS, 0, 0, 0};
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.id, 0, &ind[0]);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, b.code, 0, &ind[1]);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, b.name, 0, &ind[2]);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b.ru_bic, 0, &ind[3]);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b.swift_bic, 0, &ind[4]);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 80, 0, b.cor_acc, 0, &ind[5]);
    SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, &ind[6]);
    SQLBindParameter(st, 8, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &b.active, 0, &ind[7]);
    SQLBindParameter(st, 9, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &b.system, 0, &ind[8]);
    bool ok = true;
    const CBankStruct* src = static_cast<const CBankStruct*>(g_input->GetData());
    for (int i = 0; i < kRows && ok; ++i) {
      b = src[i];
      ts = TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(b.modify_time.wYear),
                            b.modify_time.wMonth,
                            b.modify_time.wDay,
                            b.modify_time.wHour,
                            b.modify_time.wMinute,
                            b.modify_time.wSecond,
                            0};
      ok = SQL_SUCCEEDED(SQLExecute(st));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    if (!ok) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// COPY ... FROM STDIN with the same rows written as text.
void BM_InsertCopy(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Exec("TRUNCATE bank");
    state.ResumeTiming();
    PGresult* r =
        PQexec(g_pq, "COPY bank (id,code,name,ru_bic,swift_bic,cor_acc,modify_time,active,system) FROM STDIN");
    if (PQresultStatus(r) != PGRES_COPY_IN) state.SkipWithError("copy in refused");
    PQclear(r);
    const CBankStruct* src = static_cast<const CBankStruct*>(g_input->GetData());
    std::string chunk;
    char line[512];
    for (int i = 0; i < kRows; ++i) {
      const CBankStruct& b = src[i];
      const SYSTEMTIME& t = b.modify_time;
      int n = std::snprintf(line, sizeof line, "%d\t%s\t%s\t%s\t\\N\t%s\t%04u-%02u-%02u %02u:%02u:%02u\t%u\t%u\n", b.id,
                            b.code, b.name, b.ru_bic, b.cor_acc, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                            t.wSecond, b.active, b.system);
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
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ReadAllRecordset)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAllRawOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAllRawOdbcBlock)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAllCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertAllRecordset)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  const tavtest::PrivateDbInfo& info = tavtest::PrivateDb();
  g_database = tavtest::CreateTestDatabase("rsbench");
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
    ITable* table = g_db->CreateTable("Bank");
    if (table->CreateTable() != S_OK) std::fprintf(stderr, "cannot create the bank table\n");
    table->Release();
    g_input = new CDataVector<CBankStruct>();
    for (int i = 1; i <= kRows; ++i) {
      CBankStruct b = MakeBank(i);
      g_input->WriteAll(&b);
    }
    tavbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratio("read_all_vs_raw_odbc", "BM_ReadAllRecordset", "BM_ReadAllRawOdbc");
    reporter.Ratio("read_all_vs_raw_odbc_block", "BM_ReadAllRecordset", "BM_ReadAllRawOdbcBlock");
    reporter.Ratio("read_all_vs_copy_to", "BM_ReadAllRecordset", "BM_ReadAllCopy");
    // Not ours: how near the driver itself comes to COPY, the ceiling of the line above.
    reporter.Ratio("raw_odbc_block_vs_copy_to", "BM_ReadAllRawOdbcBlock", "BM_ReadAllCopy");
    reporter.Ratio("bulk_insert_vs_raw_odbc", "BM_InsertAllRecordset", "BM_InsertRawOdbc");
    reporter.Ratio("bulk_insert_vs_copy_from", "BM_InsertAllRecordset", "BM_InsertCopy");
    std::printf("memory read_all_peak_over_vector %.2f\n", g_peak_over_vector);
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
