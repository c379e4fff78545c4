// 100,000 rows of a small table fetched and inserted through the typed
// statement (row buffer, bindings by type code, row copy into a payload,
// one parameter array for the insert) and through a plain ODBC loop over
// the same table in the same run; prints the ratio typed / raw.
//
// Run: build/<dir>/bench/database/database_bench
// It starts a private PostgreSQL server with scripts/pg in a temporary
// directory and stops it at the end; with TAV_PG_DIR set to the directory
// of a running one (scripts/pg start DIR) it uses that server instead.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/payload/data.h"
#include "database/connection/database.h"
#include "database/connection/statement.h"
#include "platform/system_time.h"
#include "tests/support/private_db.h"

namespace {

using namespace tav::db;

// Tied to the literal 99999 in FillTable: generate_series includes both ends, so 0 to 99999 gives
// these 100000 rows. The fetch benchmarks fail on any other count.
constexpr int kRows = 100000;

#pragma pack(push, 1)
// Packed, so the offsets follow from the field sizes alone: id 0, name 4, amount 25, time 33, flag
// 49, total 50 bytes. Without the packing the compiler would align amount and time and the numbers
// in kColumns would no longer fit. name holds 20 characters and a terminator.
struct SBenchRecord {
  int32_t id;
  char name[21];
  double amount;
  SYSTEMTIME time;
  uint8_t flag;
};
#pragma pack(pop)

struct CBenchDescriptor {
  static constexpr const char* kTableName = "BenchRow";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The fourth number of an entry is the field's byte offset in SBenchRecord; change both
  // together. The order of the entries has to suit the five placeholders of the typed insert.
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"}, {"name", kTypeVarchar, 20, 4, ""}, {"amount", kTypeDouble, 0, 25, ""},
      {"time", kTypeTimestamp, 19, 33, ""},  {"flag", kTypeTinyint, 0, 49, ""},
  };
  static constexpr int32_t kRecordSize = sizeof(SBenchRecord);
};

std::string g_database;
// Set by main before the benchmarks run and released there after them; the functions below only
// borrow it.
CDatabase* g_db = nullptr;

// Runs one setup statement on its own handle. A failure is printed with the SQL text and the
// caller carries on, as nothing is returned.
void Exec(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) std::fprintf(stderr, "failed: %s\n", sql);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// Depends only on i, so both inserts write identical rows. For i = 250: name "row 250", amount
// 62.5, day 1 + 250 % 28 = 27, flag 50. FillTable computes the same values in SQL.
SBenchRecord MakeRecord(int i) {
  SBenchRecord r{};
  r.id = i;
  std::snprintf(r.name, sizeof r.name, "row %d", i);
  r.amount = i * 0.25;
  // The third value is the day of the week, which SYSTEMTIME keeps between month and day. Days
  // stay in 1 to 28.
  r.time = SYSTEMTIME{2024, 5, 0, static_cast<uint16_t>(1 + i % 28), 10, 20, 30, 0};
  r.flag = static_cast<uint8_t>(i % 200);
  return r;
}

// The inserts use the ids from 0 again in every iteration, so rows left behind would collide with
// the primary key.
void Truncate() { Exec(g_db->GetConnectionHandle(), "TRUNCATE benchrow"); }

// The server generates the rows itself in a single statement, and the fetch benchmarks call this
// before their timed loop, so filling is not measured.
void FillTable() {
  Truncate();
  Exec(g_db->GetConnectionHandle(),
       "INSERT INTO benchrow SELECT g, 'row ' || g, g * 0.25, timestamp '2024-05-01 10:20:30' + (g % 28) * "
       "interval '1 day', g % 200 FROM generate_series(0, 99999) g");
}

void BM_FetchTyped(benchmark::State& state) {
  FillTable();
  auto* payload = new CData<SBenchRecord>();
  payload->Allocate(kDefaultRecordSize);
  for (auto _ : state) {
    // Built anew in each iteration, so allocating, binding and executing count in the time, as
    // they do in the raw loop.
    CStatement<CBenchDescriptor> st(g_db);
    // Declared after the statement, so it is released before the statement is destroyed.
    OperationLock lock(g_db);
    st.AllocStatement();
    st.BindColumns();
    st.SetSql("SELECT " + st.BuildColumnList("", ",", 0, 0) + " FROM [BenchRow]");
    st.Execute();
    // Cleared before the loop, whose condition stops at the first row for which the end flag is
    // set.
    st.SetEof(false);
    int n = 0;
    while (st.Fetch() && !st.IsEof()) {
      // SkipWithError marks the run as failed but does not leave the loop; the same payload
      // receives row after row.
      if (st.StoreRow(payload) != S_OK) state.SkipWithError("row copy failed");
      ++n;
    }
    st.FreeStatement();
    // The fetch loop ends alike on an error and at the end of the data; the count tells the two
    // apart.
    if (n != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(payload->GetData());
  }
  payload->Release();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_FetchRaw(benchmark::State& state) {
  FillTable();
  SQLHDBC dbc = g_db->GetConnectionHandle();
  SBenchRecord out{};
  for (auto _ : state) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    // SQLFetch writes into these variables through the addresses bound below, so they have to live
    // until the handle is freed.
    SQLINTEGER id = 0;
    char name[21];
    double amount = 0;
    TIMESTAMP_STRUCT ts{};
    SQLCHAR flag = 0;
    SQLLEN ind[5];
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
    SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[3]);
    SQLBindCol(st, 5, SQL_C_UTINYINT, &flag, 0, &ind[4]);
    SQLExecDirect(st, (SQLCHAR*)"SELECT id,name,amount,time,flag FROM benchrow", SQL_NTS);
    int n = 0;
    // Only a plain SQL_SUCCESS continues. A row fetched with a warning, such as a cut-off text,
    // ends the loop and shows up as a wrong count.
    while (SQLFetch(st) == SQL_SUCCESS) {
      out.id = id;
      std::memcpy(out.name, name, sizeof name);
      out.amount = amount;
      // The day of the week is set to 0, and the fraction of a second is dropped.
      out.time = SYSTEMTIME{static_cast<uint16_t>(ts.year), ts.month, 0, ts.day, ts.hour, ts.minute, ts.second, 0};
      out.flag = flag;
      ++n;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (n != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(&out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertTyped(benchmark::State& state) {
  for (auto _ : state) {
    // Emptying the table is kept out of the time. Building the rows and the commit stay in, here
    // and in the raw insert.
    state.PauseTiming();
    Truncate();
    state.ResumeTiming();
    CStatement<CBenchDescriptor> st(g_db);
    // The stride is the statement's own row size, not sizeof(SBenchRecord). The casts make the
    // product a size_t, beyond the range of int.
    std::vector<uint8_t> rows(static_cast<size_t>(kRows) * static_cast<size_t>(st.GetRowSize()));
    st.SetRow(rows.data());
    for (int i = 0; i < kRows; ++i) {
      SBenchRecord r = MakeRecord(i);
      // One copy fills all columns, which works because the first column has offset 0 and the
      // record is packed like the column table.
      std::memcpy(st.GetColumnData(i, 0), &r, sizeof r);
      st.PrepareIndicators(i);
      st.PackTimestamps(i);
    }
    g_db->BeginTrans();
    st.AllocStatement();
    // One Execute covers the whole array of kRows rows, where the raw loop makes one call per row.
    st.SetParamArraySize(kRows);
    st.BindParameters();
    st.SetSql("INSERT INTO [BenchRow] (" + st.BuildColumnList("", ",", 0, 0) + ") VALUES (?,?,?,?,?)");
    bool ok = st.Execute();
    st.FreeStatement();
    g_db->CommitTrans();
    // rows is declared after st and so destroyed first; going back to the inline row keeps the
    // statement from pointing at freed memory.
    st.SetRow(st.InlineRow());
    // A successful Execute is not enough: the count of processed parameter sets must also reach
    // kRows.
    if (!ok || st.ParamsProcessed() != static_cast<SQLULEN>(kRows)) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertRaw(benchmark::State& state) {
  SQLHDBC dbc = g_db->GetConnectionHandle();
  for (auto _ : state) {
    state.PauseTiming();
    Truncate();
    state.ResumeTiming();
    // Puts all rows into one transaction, like BeginTrans and CommitTrans in the typed insert.
    // With autocommit on, each row would pay for its own commit.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLPrepare(st, (SQLCHAR*)"INSERT INTO benchrow (id,name,amount,time,flag) VALUES (?,?,?,?,?)", SQL_NTS);
    SQLINTEGER id = 0;
    char name[21];
    double amount = 0;
    TIMESTAMP_STRUCT ts{};
    SQLCHAR flag = 0;
    // SQL_NTS makes the driver take the length of name from its terminator; the 0 entries mark the
    // fixed-size values as not null.
    SQLLEN ind[5] = {0, SQL_NTS, 0, 0, 0};
    // Parameters are bound once by address, and SQLExecute reads the variables at that moment, so
    // the loop only has to assign new values.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &ind[0]);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, 20, &ind[1]);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, &ind[2]);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 19, &ind[3]);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &flag, 0, &ind[4]);
    bool ok = true;
    for (int i = 0; i < kRows && ok; ++i) {
      SBenchRecord r = MakeRecord(i);
      id = r.id;
      std::memcpy(name, r.name, sizeof name);
      amount = r.amount;
      ts = TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(r.time.wYear),
                            r.time.wMonth,
                            r.time.wDay,
                            r.time.wHour,
                            r.time.wMinute,
                            r.time.wSecond,
                            0};
      flag = r.flag;
      ok = SQL_SUCCEEDED(SQLExecute(st));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    // The connection is shared with the other benchmarks, so its usual mode is restored even after
    // a failed insert.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    if (!ok) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The fixed iteration count becomes part of the benchmark's name, and main looks up
// "BM_FetchTyped/iterations:3". Change the numbers in both places.
BENCHMARK(BM_FetchTyped)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertTyped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Declared first, so it is destroyed last, after the connection has been closed at the end of
  // main.
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  g_database = tavtest::CreateTestDatabase("bench");
  tavtest::Psql(g_database,
                "CREATE TABLE benchrow (id integer PRIMARY KEY, name varchar(20), amount double precision,"
                " time timestamp without time zone, flag smallint)");
  IDatabase* db = nullptr;
  if (CreateDatabase(&db) != S_OK) return 1;
  g_db = AsDatabase(db);
  g_db->SetDSN(tavtest::ConnectionString(g_database).c_str());
  int rc = 0;
  // A failed open only sets the exit code, so Close and Release below run on both paths.
  if (g_db->Open("") != S_OK) {
    std::fprintf(stderr, "cannot open the benchmark database\n");
    rc = 1;
  } else {
    tavbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratio("BM_FetchTyped/iterations:3", "BM_FetchRaw/iterations:3");
    reporter.Ratio("BM_InsertTyped/iterations:1", "BM_InsertRaw/iterations:1");
  }
  g_db->Close();
  g_db->Release();
  return rc;
}
