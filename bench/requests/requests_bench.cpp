// 10,000 new agreements inserted through the operator's insert request
// (CInsertAgrQuery: receipt, rights, status and validation, the number drawn
// in the database, the six agreement rows and the journal event in one
// transaction, the revision entry, the reply through a sink, two log
// lines), against a raw ODBC loop that sends the same statements the
// request sends, in the same order, with the same values: the participant
// code read twice, the counter drawn, the connection check, the six
// inserts, the participant code and the event key, the event, the commit,
// the revision entry (one statement; the first registrations of a code read,
// count and write step by step). Both on one connection setting
// (statement-level savepoints as the server runs).
//
// Reads by number through CReadAgrQuery (the rights check against the
// user's row, the agreement with its status note, the revision entry, the
// reply) against a raw loop of the statements a read needs (the user row,
// the agreement with its note, the revision entry) and against the single prepared
// SELECT of the agreement; and the same reads with 100 and with 100,000
// events in the journal. Beside each ratio the statements the request sent
// per request, counted at the driver seam.
//
// Run: build/<dir>/bench/requests/requests_bench
// It starts a private PostgreSQL server with scripts/pg in a temporary
// directory and stops it at the end; with TAV_PG_DIR set to the directory
// of a running one (scripts/pg start DIR) it uses that server instead.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/requests/operator_session.h"
#include "common/log/logger.h"
#include "common/records/records.h"
#include "database/connection/database.h"
#include "database/schema/agreement_descriptors.h"
#include "database/schema/document_descriptors.h"
#include "database/connection/odbc_api.h"
#include "database/schema/system_descriptors.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement_status.h"
#include "objects/users/profile.h"
#include "requests/insert/insert_query.h"
#include "requests/reads/read_query.h"
#include "tests/support/private_db.h"

namespace {

using tav::db::SColumn;

// The counts of a run, divided by TAV_BENCH_DIVISOR when it is set: a
// loaded machine measures the same comparisons on fewer requests.
int Scaled(int count) {
  const char* divisor = std::getenv("TAV_BENCH_DIVISOR");
  const int d = divisor ? std::atoi(divisor) : 1;
  return d > 1 ? std::max(1, count / d) : count;
}

const int kAgreements = Scaled(10000);

std::string g_database;
SQLHENV g_env = SQL_NULL_HENV;
SQLHDBC g_raw = SQL_NULL_HDBC;

using tavbench::CountingSink;
using tavbench::Operator;
using tavbench::ProfileUsers;

// Counts what the main connection sends to the driver: statements run
// (SQLExecute, SQLExecDirect), texts prepared, statements freed (each a
// DEALLOCATE of a prepared one) and transaction ends.
class CountingApi : public tav::db::OdbcApi {
 public:
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++executed;
    return OdbcApi::ExecDirect(stmt, text, length);
  }
  SQLRETURN Execute(SQLHSTMT stmt) override {
    ++executed;
    return OdbcApi::Execute(stmt);
  }
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++prepared;
    return OdbcApi::Prepare(stmt, text, length);
  }
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override {
    if (type == SQL_HANDLE_STMT) ++freed;
    return OdbcApi::FreeHandle(type, handle);
  }
  SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) override {
    ++ended;
    return OdbcApi::EndTran(type, handle, completion);
  }
  long executed = 0, prepared = 0, freed = 0, ended = 0;
};
CountingApi g_counting;

// What the counted connection sent per request between two snapshots.
struct Counts {
  long executed, prepared, freed, ended;
  static Counts Now() { return {g_counting.executed, g_counting.prepared, g_counting.freed, g_counting.ended}; }
};
std::map<std::string, std::string> g_statement_lines;
void NoteStatements(const std::string& name, const Counts& from, long requests, const char* reference) {
  const Counts to = Counts::Now();
  const double n = static_cast<double>(requests > 0 ? requests : 1);
  char line[320];
  std::snprintf(line, sizeof line,
                "statements %s %.2f/request (prepared %.3f, freed %.3f, transaction ends %.2f) reference %s\n",
                name.c_str(), static_cast<double>(to.executed - from.executed) / n,
                static_cast<double>(to.prepared - from.prepared) / n, static_cast<double>(to.freed - from.freed) / n,
                static_cast<double>(to.ended - from.ended) / n, reference);
  g_statement_lines[name] = line;
}

void Psql(const std::string& sql) { tavtest::Psql(g_database, sql); }

void Prepare() {
  Psql(
      "TRUNCATE agr, address, buyer, seller, option, goods, event, notify; UPDATE system SET value = '0' WHERE name "
      "= 'max_agr_num'; DELETE FROM system WHERE name = 'id:Event';");
}

void Draft(tavdata::CAgreementStruct& r) {
  r.agrtype = 1;
  r.status = tav::agr_status::DRAFT;
  std::snprintf(r.issuec, sizeof r.issuec, "GAZP");
  r.unitsn = 10;
  r.unitpr = 5;
  r.dealpr = 50;
  std::snprintf(r.trdcur, sizeof r.trdcur, "RUB");
  std::snprintf(r.paycur, sizeof r.paycur, "RUB");
  std::snprintf(r.bzulcd, sizeof r.bzulcd, "AB1");
  std::snprintf(r.szulcd, sizeof r.szulcd, "CD2");
  r.paydat_d = SYSTEMTIME{2026, 12, 4, 17, 0, 0, 0, 0};
  r.deldat_t = 30;
  r.delfro = 'A';
}

void BM_InsertAgreementRequest(benchmark::State& state) {
  Operator op;
  CountingSink& sink = op.sink;
  CSignalSource& source = op.source;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    sink.ok = 0;
    state.ResumeTiming();
    const Counts from = Counts::Now();
    for (int i = 0; i < kAgreements; ++i) {
      // The payload as the connection hands it over.
      auto* payload = new CData<tavdata::CAgreementStruct>();
      if (payload->Allocate(sizeof(tavdata::CAgreementStruct)) != S_OK) break;
      Draft(*static_cast<tavdata::CAgreementStruct*>(payload->GetData()));
      {
        CInsertAgrQuery query(&source, static_cast<uint32_t>(i), payload);
        query.Execute();
      }
      payload->Release();
    }
    NoteStatements("agreement_insert_request", from, kAgreements, "16/request and a commit");
    if (sink.ok != kAgreements) state.SkipWithError("an insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kAgreements);
}

// ---- the raw loop ---------------------------------------------------------------

bool Ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA; }

// A failed statement's first diagnostic on stderr, so a run that stops
// says why.
bool Checked(SQLRETURN rc, SQLHSTMT st, const char* what) {
  if (Ok(rc)) return true;
  SQLCHAR state[6] = {};
  SQLCHAR text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &length);
  std::fprintf(stderr, "%s failed: %s %s\n", what, reinterpret_cast<const char*>(state),
               reinterpret_cast<const char*>(text));
  return false;
}

// One prepared statement whose parameters are bound to a record's fields
// by a descriptor's column table, as the statement layer binds them:
// empty texts and zero times go as NULL, the long column as NULL.
class RawInsert {
 public:
  RawInsert(const char* table, const SColumn* columns, size_t count, void* record)
      : columns_(columns, columns + count), record_(static_cast<uint8_t*>(record)), ind_(count), ts_(count) {
    std::string sql = std::string("INSERT INTO \"") + table + "\" (";
    std::string marks;
    for (size_t i = 0; i < count; ++i) {
      sql += (i ? ",\"" : "\"") + std::string(columns[i].name) + "\"";
      marks += i ? ",?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    SQLAllocHandle(SQL_HANDLE_STMT, g_raw, &st_);
    ok_ = Ok(SQLPrepare(st_, (SQLCHAR*)sql.c_str(), SQL_NTS));
    for (size_t i = 0; i < count && ok_; ++i) {
      const SColumn& c = columns_[i];
      const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      uint8_t* field = record_ + c.offset;
      SQLRETURN rc = SQL_SUCCESS;
      switch (c.type) {
        case tav::db::kTypeVarchar:
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(c.size), 0,
                                field, c.size + 1, &ind_[i]);
          break;
        case tav::db::kTypeInt:
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, field, 0, &ind_[i]);
          break;
        case tav::db::kTypeDouble:
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, field, 0, &ind_[i]);
          break;
        case tav::db::kTypeTinyint:
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_SMALLINT, 0, 0, field, 0, &ind_[i]);
          break;
        case tav::db::kTypeTimestamp:
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts_[i], 0,
                                &ind_[i]);
          break;
        default:  // the long column
          rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 65536, 0, nullptr, 0, &ind_[i]);
          break;
      }
      ok_ = Ok(rc);
    }
  }
  ~RawInsert() { SQLFreeHandle(SQL_HANDLE_STMT, st_); }
  RawInsert(const RawInsert&) = delete;
  RawInsert& operator=(const RawInsert&) = delete;

  bool Execute() {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const SColumn& c = columns_[i];
      const uint8_t* field = record_ + c.offset;
      switch (c.type) {
        case tav::db::kTypeVarchar:
          ind_[i] = field[0] ? SQL_NTS : SQL_NULL_DATA;
          break;
        case tav::db::kTypeTimestamp: {
          SYSTEMTIME t;
          std::memcpy(&t, field, sizeof t);
          ts_[i] =
              TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.wYear), t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0};
          ind_[i] = t.wYear ? 0 : SQL_NULL_DATA;
          break;
        }
        case tav::db::kTypeInt:
        case tav::db::kTypeDouble:
        case tav::db::kTypeTinyint:
          ind_[i] = 0;
          break;
        default:
          ind_[i] = SQL_NULL_DATA;
          break;
      }
    }
    return ok_ && Ok(SQLExecute(st_));
  }

 private:
  SQLHSTMT st_ = SQL_NULL_HSTMT;
  bool ok_ = false;
  std::vector<SColumn> columns_;
  uint8_t* record_;
  std::vector<SQLLEN> ind_;
  std::vector<TIMESTAMP_STRUCT> ts_;
};

// A prepared statement with text parameters and one integer or text
// result column, as the parameter, counter and revision statements run.
class RawStatement {
 public:
  RawStatement() = default;
  ~RawStatement() {
    if (st_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st_);
  }
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void BindText(SQLUSMALLINT n, char* text, SQLLEN* ind) {
    ok_ = ok_ && Ok(SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, text, 255, ind));
  }
  void BindInt(SQLUSMALLINT n, int32_t* value, SQLLEN* ind) {
    ok_ = ok_ && Ok(SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, ind));
  }

 protected:
  void Prepare(const std::string& sql) {
    SQLAllocHandle(SQL_HANDLE_STMT, g_raw, &st_);
    ok_ = Ok(SQLPrepare(st_, (SQLCHAR*)sql.c_str(), SQL_NTS));
  }

  SQLHSTMT st_ = SQL_NULL_HSTMT;
  bool ok_ = false;
};

class RawQuery : public RawStatement {
 public:
  explicit RawQuery(const char* sql) { Prepare(sql); }
  // Runs it and reads one column (the first unless told) of its first row
  // as text.
  bool Run(std::string* out = nullptr, SQLUSMALLINT column = 1) {
    if (!ok_ || !Ok(SQLExecute(st_))) return false;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st_, &columns);
    bool fetched = true;
    if (columns > 0) {
      const SQLRETURN rc = SQLFetch(st_);
      fetched = Ok(rc);
      if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        char value[256] = {};
        SQLLEN len = 0;
        SQLGetData(st_, column, SQL_C_CHAR, value, sizeof value, &len);
        if (out) *out = value;
      }
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    return fetched;
  }
};

// The revision entry of a request's code, as CRevision registers it: one
// statement that reads the current revision and writes the code's row when
// it exists; otherwise the current revision read, the code's row counted,
// then added or updated.
class RawRevision {
 public:
  explicit RawRevision(uint32_t code) : signal_(static_cast<int32_t>(code)) {
    entry_.BindInt(1, &signal_, &int_ind_);
    entry_.BindText(2, desc_, &null_ind_);
    count_.BindInt(1, &signal_, &int_ind_);
    add_.BindInt(1, &signal_, &int_ind_);
    add_.BindInt(2, &lifenum_, &int_ind_);
    add_.BindText(3, desc_, &null_ind_);
    update_.BindInt(1, &lifenum_, &int_ind_);
    update_.BindText(2, desc_, &null_ind_);
    update_.BindInt(3, &signal_, &int_ind_);
  }
  bool Register() {
    std::string drawn;
    if (!entry_.Run(&drawn, 5)) return false;
    if (!drawn.empty()) return true;
    std::string rows;
    return revision_.Run() && count_.Run(&rows) && (rows == "0" ? add_.Run() : update_.Run());
  }

 private:
  int32_t signal_;
  int32_t lifenum_ = 0;
  char desc_[255] = {};
  SQLLEN int_ind_ = 0, null_ind_ = SQL_NULL_DATA;
  RawQuery entry_{
      "WITH c AS (SELECT \"revision\",\"maximum_value\",\"lifenum\" FROM \"currentrevision\"), o AS (SELECT "
      "\"signal\",\"lifenum\",\"revision\" FROM \"notify\" WHERE \"signal\" = ? FOR UPDATE), u AS (UPDATE \"notify\" SET "
      "\"lifenum\" = c.\"lifenum\",\"desc\" = ?,\"revision\" = nextval('revisionsequence') FROM c, o WHERE "
      "\"notify\".\"signal\" = o.\"signal\" AND c.\"revision\" >= 1000 AND c.\"revision\" <= c.\"maximum_value\" - 1000 "
      "RETURNING \"notify\".\"revision\") SELECT c.\"revision\", c.\"lifenum\", o.\"lifenum\", o.\"revision\", "
      "u.\"revision\" FROM c LEFT JOIN o ON 1 = 1 LEFT JOIN u ON 1 = 1"};
  RawQuery revision_{"SELECT \"revision\",\"maximum_value\",\"lifenum\" FROM \"currentrevision\" WHERE 0=0 LIMIT 1"};
  RawQuery count_{"SELECT COUNT(*) FROM \"notify\" WHERE \"signal\"=?"};
  RawQuery add_{
      "INSERT INTO \"notify\" (\"signal\",\"lifenum\",\"desc\") VALUES (?, ?, ?) RETURNING "
      "\"signal\",\"lifenum\",\"desc\",\"revision\""};
  RawQuery update_{
      "UPDATE \"notify\" SET \"lifenum\"=?,\"desc\"=?,\"revision\"=nextval('revisionsequence') FROM (SELECT "
      "\"signal\",\"lifenum\",\"desc\",\"revision\" FROM \"notify\" WHERE signal = ? FOR UPDATE) AS o WHERE "
      "\"notify\".\"signal\" = o.\"signal\" RETURNING \"notify\".\"signal\",\"notify\".\"lifenum\",\"notify\".\"desc\","
      "\"notify\".\"revision\",o.\"signal\",o.\"lifenum\",o.\"desc\",o.\"revision\""};
};

// The raw loop of the inserts: true when every agreement was stored.
bool InsertAllRaw() {
  namespace db = tav::db;
  tavdata::CAgreementStruct agreement{};
  tavdata::CEventStruct event{};
  RawInsert agr("agr", db::CAgrDescriptor::kColumns, std::size(db::CAgrDescriptor::kColumns), &agreement);
  RawInsert address("address", db::CAddressDescriptor::kColumns, std::size(db::CAddressDescriptor::kColumns),
                    &agreement);
  RawInsert buyer("buyer", db::CBuyerDescriptor::kColumns, std::size(db::CBuyerDescriptor::kColumns), &agreement);
  RawInsert seller("seller", db::CSellerDescriptor::kColumns, std::size(db::CSellerDescriptor::kColumns), &agreement);
  RawInsert option("option", db::COptionDescriptor::kColumns, std::size(db::COptionDescriptor::kColumns), &agreement);
  RawInsert goods("goods", db::CGoodsDescriptor::kColumns, std::size(db::CGoodsDescriptor::kColumns), &agreement);
  RawInsert journal("event", db::CEventDescriptor::kColumns, std::size(db::CEventDescriptor::kColumns), &event);
  char name[255] = {};
  SQLLEN name_ind = SQL_NTS;
  RawQuery param("SELECT \"name\",\"value\",\"desc\" FROM \"system\" WHERE name = ?");
  param.BindText(1, name, &name_ind);
  RawQuery counter(
      "INSERT INTO \"system\" (\"name\",\"value\") VALUES (?,'2') ON CONFLICT (\"name\") DO UPDATE SET \"value\" = "
      "CAST(CASE WHEN \"system\".\"value\" = '' THEN 2 ELSE CAST(\"system\".\"value\" AS integer) + 1 END AS "
      "varchar(254)) RETURNING CAST(\"value\" AS integer) - 1");
  counter.BindText(1, name, &name_ind);
  RawQuery check("SELECT 'checking connection'");
  RawQuery event_key(
      "INSERT INTO \"system\" (\"name\",\"value\") SELECT ?, CAST(COALESCE(MAX(\"id\"),0) + 1 AS varchar(254)) FROM "
      "\"event\" ON CONFLICT (\"name\") DO UPDATE SET \"value\" = CAST(GREATEST(CAST(\"system\".\"value\" AS "
      "integer), (SELECT COALESCE(MAX(\"id\"),0) FROM \"event\")) + 1 AS varchar(254)) RETURNING CAST(\"value\" AS "
      "integer)");
  event_key.BindText(1, name, &name_ind);
  RawRevision revision(trs::eInsertAgrQuery);

  auto read_param = [&](const char* which, std::string* value) {
    std::snprintf(name, sizeof name, "%s", which);
    return param.Run(value, 2);  // the value column
  };
  bool ok = true;
  for (int i = 0; i < kAgreements && ok; ++i) {
    agreement = tavdata::CAgreementStruct{};
    Draft(agreement);
    std::string code, number, key;
    ok = read_param("zul_id", &code) && read_param("zul_id", &code);
    std::snprintf(name, sizeof name, "max_agr_num");
    ok = ok && counter.Run(&number);
    std::snprintf(agreement.agrnum, sizeof agreement.agrnum, "%s__.%s", code.c_str(), number.c_str());
    const SYSTEMTIME now = eutil::CSystemTime::Now().Get();
    agreement.time = agreement.modify_time = agreement.create_time = now;
    ok = ok && check.Run();
    SQLSetConnectAttr(g_raw, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    ok = ok && agr.Execute() && address.Execute() && buyer.Execute() && seller.Execute() && option.Execute() &&
         goods.Execute();
    ok = ok && read_param("zul_id", &code);
    std::snprintf(name, sizeof name, "id:Event");
    ok = ok && event_key.Run(&key);
    event = tavdata::CEventStruct{};
    event.id = std::atoi(key.c_str());
    event.event = static_cast<uint32_t>(agreement.status);
    event.time = now;
    std::snprintf(event.participant, sizeof event.participant, "%s", code.c_str());
    std::snprintf(event.user, sizeof event.user, "bench");
    std::snprintf(event.agrnum, sizeof event.agrnum, "%s", agreement.agrnum);
    ok = ok && journal.Execute();
    ok = ok && Ok(SQLEndTran(SQL_HANDLE_DBC, g_raw, SQL_COMMIT));
    SQLSetConnectAttr(g_raw, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    ok = ok && revision.Register();
  }
  return ok;
}

void BM_InsertAgreementRawOdbc(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    if (!InsertAllRaw()) state.SkipWithError("a raw insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kAgreements);
}

// ---- reads by number ------------------------------------------------------------

const int kReads = Scaled(100000);

// The agreements the reads ask for, each with its journal event.
void EnsureAgreements(benchmark::State& state) {
  if (tavtest::Psql(g_database, "SELECT count(*) = " + std::to_string(kAgreements) + " FROM agr;").find('t') !=
      std::string::npos)
    return;
  Prepare();
  if (!InsertAllRaw()) state.SkipWithError("the agreements to read were not stored");
}

// The numbers of agreements 0 .. count - 1.
std::vector<std::string> Numbers(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("AB1__." + std::to_string(i));
  return out;
}

// Reads through the request objects, their statements counted under
// `counted` (none when empty); false when one failed.
bool ReadThroughRequests(Operator& op, int reads, int spread, const std::string& counted) {
  const Counts from = Counts::Now();
  const bool ok = tavbench::ReadThroughRequests(op, Numbers(spread), reads);
  if (!counted.empty())
    NoteStatements(counted, from, reads, "3/request (user row, agreement with its note, revision entry)");
  return ok;
}

void BM_ReadAgreementRequest(benchmark::State& state) {
  Operator op;
  for (auto _ : state) {
    state.PauseTiming();
    EnsureAgreements(state);
    state.ResumeTiming();
    if (!ReadThroughRequests(op, kReads, kAgreements, "agreement_read_request")) state.SkipWithError("a read failed");
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

// One prepared SELECT whose result columns are bound to a record's fields
// by descriptors' column tables (the key column once), each row fetched
// into the record as the statement layer fetches it; a long column, or the
// text of `tail` after the columns, comes last and is read after the row.
class RawSelect : public RawStatement {
 public:
  RawSelect(const char* from, const std::vector<std::pair<const SColumn*, size_t>>& tables, void* record,
            const char* rest, const char* tail = nullptr)
      : record_(static_cast<uint8_t*>(record)) {
    std::string list;
    for (const auto& [columns, count] : tables)
      for (size_t i = 0; i < count; ++i) {
        if (!columns_.empty() && i == 0) continue;  // the key again
        list += (columns_.empty() && !has_long_ ? "\"" : ",\"") + std::string(columns[i].name) + "\"";
        if (tav::db::IsLongType(columns[i].type))
          has_long_ = true;
        else
          columns_.push_back(columns[i]);
      }
    if (tail) {
      list += std::string(",") + tail;
      has_long_ = true;
    }
    const std::string sql = "SELECT " + list + " FROM \"" + from + "\" WHERE " + rest;
    ind_.resize(columns_.size());
    ts_.resize(columns_.size());
    Prepare(sql);
    for (size_t i = 0; i < columns_.size() && ok_; ++i) {
      const SColumn& c = columns_[i];
      const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      uint8_t* field = record_ + c.offset;
      switch (c.type) {
        case tav::db::kTypeVarchar:
          ok_ = Ok(SQLBindCol(st_, n, SQL_C_CHAR, field, c.size + 1, &ind_[i]));
          break;
        case tav::db::kTypeInt:
          ok_ = Ok(SQLBindCol(st_, n, SQL_C_SLONG, field, 0, &ind_[i]));
          break;
        case tav::db::kTypeDouble:
          ok_ = Ok(SQLBindCol(st_, n, SQL_C_DOUBLE, field, 0, &ind_[i]));
          break;
        case tav::db::kTypeTinyint:
          ok_ = Ok(SQLBindCol(st_, n, SQL_C_UTINYINT, field, 0, &ind_[i]));
          break;
        default:
          ok_ = Ok(SQLBindCol(st_, n, SQL_C_TYPE_TIMESTAMP, &ts_[i], 0, &ind_[i]));
          break;
      }
    }
  }
  // Runs it and fetches the first row into the record (its long column
  // into tail); true when there is one.
  bool Fetch(std::string* tail = nullptr) {
    if (!ok_) std::fprintf(stderr, "a select could not be prepared or bound\n");
    if (!ok_ || !Checked(SQLExecute(st_), st_, "a select")) return false;
    const SQLRETURN rc = SQLFetch(st_);
    const bool found = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    if (found) Unpack();
    if (found && has_long_) {
      char text[4096] = {};
      SQLLEN len = 0;
      SQLGetData(st_, static_cast<SQLUSMALLINT>(columns_.size() + 1), SQL_C_CHAR, text, sizeof text, &len);
      if (tail) *tail = len > 0 ? text : "";
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    return found;
  }

 private:
  // NULL columns as the statement layer leaves them: zero values, empty
  // texts, zero times.
  void Unpack() {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const SColumn& c = columns_[i];
      uint8_t* field = record_ + c.offset;
      const bool null = ind_[i] == SQL_NULL_DATA;
      if (c.type == tav::db::kTypeTimestamp) {
        const TIMESTAMP_STRUCT& t = ts_[i];
        const SYSTEMTIME st =
            null ? SYSTEMTIME{}
                 : SYSTEMTIME{static_cast<uint16_t>(t.year), t.month, 0, t.day, t.hour, t.minute, t.second, 0};
        std::memcpy(field, &st, sizeof st);
      } else if (null) {
        const size_t width = c.type == tav::db::kTypeDouble ? 8 : c.type == tav::db::kTypeInt ? 4 : 1;
        std::memset(field, 0, width);
      }
    }
  }

  bool has_long_ = false;
  std::vector<SColumn> columns_;
  uint8_t* record_;
  std::vector<SQLLEN> ind_;
  std::vector<TIMESTAMP_STRUCT> ts_;
};

// The same reads as the statements a read needs: the user's row for the
// rights check, the agreement by its number with the note of its status
// (the latest journal event of that status) beside it, the record and note
// copied as the reply's package copies them, and the revision entry.
void BM_ReadAgreementRawOdbc(benchmark::State& state) {
  namespace db = tav::db;
  tavdata::CAgreementStruct agreement{};
  tavdata::CUserStruct user{};
  RawSelect user_row("user", {{db::CUserDescriptor::kColumns, std::size(db::CUserDescriptor::kColumns)}}, &user,
                     "name = ? LIMIT 1");
  char login[31] = "bench";
  SQLLEN login_ind = SQL_NTS;
  user_row.BindText(1, login, &login_ind);
  const std::vector<std::pair<const SColumn*, size_t>> agreement_tables = {
      {db::CAgrDescriptor::kColumns, std::size(db::CAgrDescriptor::kColumns)},
      {db::CAddressDescriptor::kColumns, std::size(db::CAddressDescriptor::kColumns)},
      {db::CBuyerDescriptor::kColumns, std::size(db::CBuyerDescriptor::kColumns)},
      {db::CSellerDescriptor::kColumns, std::size(db::CSellerDescriptor::kColumns)},
      {db::COptionDescriptor::kColumns, std::size(db::COptionDescriptor::kColumns)},
      {db::CGoodsDescriptor::kColumns, std::size(db::CGoodsDescriptor::kColumns)}};
  RawSelect read("agreement", agreement_tables, &agreement, "agrnum = ?",
                 "(SELECT COALESCE(n.\"description\",'') FROM \"event\" n WHERE n.\"agrnum\" = \"agreement\".\"agrnum\" "
                 "AND n.\"event\" = \"agreement\".\"status\" ORDER BY n.\"time\" DESC NULLS LAST LIMIT 1)");
  char number[255] = {};
  SQLLEN text_ind = SQL_NTS;
  read.BindText(1, number, &text_ind);
  RawRevision revision(trs::eReadAgrQuery);
  std::vector<char> package;
  for (auto _ : state) {
    state.PauseTiming();
    EnsureAgreements(state);
    state.ResumeTiming();
    bool ok = true;
    for (int i = 0; i < kReads && ok; ++i) {
      std::snprintf(number, sizeof number, "AB1__.%d", i % kAgreements);
      agreement = tavdata::CAgreementStruct{};
      ok = user_row.Fetch() && (user.perms & 1) != 0;
      std::string text;  // an agreement without a note has none to send
      ok = ok && read.Fetch(&text);
      package.assign(reinterpret_cast<const char*>(&agreement), reinterpret_cast<const char*>(&agreement + 1));
      package.insert(package.end(), text.c_str(), text.c_str() + text.size() + 1);
      ok = ok && revision.Register();
    }
    if (!ok) state.SkipWithError("a raw read failed");
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

// The floor: the one prepared SELECT of the agreement by its number, every
// column fetched into the record.
void BM_ReadAgreementSelect(benchmark::State& state) {
  namespace db = tav::db;
  tavdata::CAgreementStruct agreement{};
  RawSelect read("agreement",
                 {{db::CAgrDescriptor::kColumns, std::size(db::CAgrDescriptor::kColumns)},
                  {db::CAddressDescriptor::kColumns, std::size(db::CAddressDescriptor::kColumns)},
                  {db::CBuyerDescriptor::kColumns, std::size(db::CBuyerDescriptor::kColumns)},
                  {db::CSellerDescriptor::kColumns, std::size(db::CSellerDescriptor::kColumns)},
                  {db::COptionDescriptor::kColumns, std::size(db::COptionDescriptor::kColumns)},
                  {db::CGoodsDescriptor::kColumns, std::size(db::CGoodsDescriptor::kColumns)}},
                 &agreement, "agrnum = ?");
  char number[255] = {};
  SQLLEN text_ind = SQL_NTS;
  read.BindText(1, number, &text_ind);
  for (auto _ : state) {
    state.PauseTiming();
    EnsureAgreements(state);
    state.ResumeTiming();
    bool ok = true;
    for (int i = 0; i < kReads && ok; ++i) {
      std::snprintf(number, sizeof number, "AB1__.%d", i % kAgreements);
      ok = read.Fetch();
    }
    if (!ok) state.SkipWithError("a raw select failed");
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

// ---- the journal's length ---------------------------------------------------------

constexpr int kJournalAgreements = 100;
const int kJournalReads = Scaled(20000);

// The journal holds the events of the 10,000 agreements; their first
// kJournalAgreements keep theirs and the rest of the journal becomes
// `events` in all, the added ones of other documents in the same statuses.
void ShapeJournal(int events) {
  Psql("DELETE FROM event WHERE id >= 1000000 OR agrnum IN (SELECT 'AB1__.' || g FROM generate_series(" +
       std::to_string(kJournalAgreements) + ", " + std::to_string(kAgreements - 1) + ") g);");
  Psql("INSERT INTO event (id, object, event, time, participant, \"user\", agrnum, description) SELECT 1000000 + g, "
       "0, " + std::to_string(tav::agr_status::DRAFT) + ", now() - g * interval '1 second', 'AB1', 'bench', "
       "'FILL.' || (g % 5000), 'filler' FROM generate_series(1, " + std::to_string(events - kJournalAgreements) +
       ") g;");
  // Every table a read touches starts each run vacuumed and analysed: the
  // agreements stored again for this run and the revision row updated by
  // the runs before are not left to the background vacuum of the server,
  // which would run during one run and not the other.
  Psql("VACUUM ANALYZE event, agr, address, buyer, seller, option, goods, notify;");
}

void BM_ReadAgreementJournal(benchmark::State& state) {
  Operator op;
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    EnsureAgreements(state);
    ShapeJournal(events);
    // The first reads of a new journal are not the ones measured.
    ReadThroughRequests(op, 200, kJournalAgreements, "");
    state.ResumeTiming();
    if (!ReadThroughRequests(op, kJournalReads, kJournalAgreements,
                             "agreement_read_journal_" + std::to_string(events)))
      state.SkipWithError("a read failed");
    state.PauseTiming();
    // The agreements the other reads need come back with their events.
    Psql("TRUNCATE agr, address, buyer, seller, option, goods, event;");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJournalReads);
}

BENCHMARK(BM_InsertAgreementRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_InsertAgreementRawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadAgreementRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadAgreementRawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadAgreementSelect)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadAgreementJournal)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  g_database = tavtest::CreateTestDatabase("reqbench");
  tavtest::Psql(g_database, tavtest::FullSchemaScript("ZUL01"));
  Psql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
  // The operator every request comes from, with every right.
  Psql("INSERT INTO \"user\" (id, name, perms, fio, modify_time, is_frozen, need_to_change_pwd) VALUES (4242, 'bench', "
       "2147483647, 'Bench', now(), 0, 0);");

  // The server's log, in a directory of its own.
  char log_dir[] = "/tmp/reqbench_log_XXXXXX";
  if (!mkdtemp(log_dir)) return 1;
  if (CLogger::Instance()->Open((std::string(log_dir) + "/").c_str(), "tav") != S_OK) return 1;

  int rc = 0;
  tav::db::IDatabase* main_db = nullptr;
  tav::db::IDatabase* arch_db = nullptr;
  for (tav::db::IDatabase** db : {&main_db, &arch_db}) {
    // The main connection's statements are counted at the driver seam.
    if (tav::db::CreateDatabase(db, db == &main_db ? &g_counting : nullptr) != S_OK) return 1;
    (*db)->SetDSN(tavtest::ConnectionString(g_database).c_str());
    if ((*db)->Open((*db)->GetDSN().c_str()) != S_OK) rc = 1;
  }
  auto main_tav = std::make_unique<tav::CTAVDb>(main_db);
  auto arch_tav = std::make_unique<tav::CTAVDb>(arch_db);
  tav::CDbObject::SetDatabases(main_tav.get(), arch_tav.get());
  ProfileUsers users;
  TAVConnectionSink::SetUserDirectory(&users);

  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env);
  SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, g_env, &g_raw);
  // The same connection settings as the server's (statement-level
  // savepoints), so both sides do the same work in the database.
  const std::string raw = tavtest::ConnectionString(g_database);
  if (!SQL_SUCCEEDED(
          SQLDriverConnect(g_raw, nullptr, (SQLCHAR*)raw.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
    rc = 1;
  if (rc == 0) {
    tavbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratio("agreement_insert_request_vs_raw_odbc", "BM_InsertAgreementRequest", "BM_InsertAgreementRawOdbc");
    reporter.Ratio("agreement_read_request_vs_raw_odbc", "BM_ReadAgreementRequest", "BM_ReadAgreementRawOdbc");
    reporter.Ratio("agreement_read_request_vs_single_select", "BM_ReadAgreementRequest", "BM_ReadAgreementSelect");
    reporter.Ratio("agreement_read_at_100000_events_vs_100", "BM_ReadAgreementJournal/100000/iterations:1/real_time",
                   "BM_ReadAgreementJournal/100/iterations:1/real_time");
    for (const auto& [name, line] : g_statement_lines) std::fputs(line.c_str(), stdout);
  } else {
    std::fprintf(stderr, "cannot open the benchmark database\n");
  }
  SQLDisconnect(g_raw);
  SQLFreeHandle(SQL_HANDLE_DBC, g_raw);
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  TAVConnectionSink::SetUserDirectory(nullptr);
  tav::Profile::Destroy();
  tav::CDbObject::SetDatabases(nullptr, nullptr);
  arch_tav.reset();
  main_tav.reset();
  arch_db->Release();
  main_db->Release();
  CLogger::Instance()->Close();
  if (std::system((std::string("rm -rf '") + log_dir + "'").c_str()) != 0) rc = 1;
  return rc;
}
