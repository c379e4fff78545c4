// Shared pieces of the connection and statement tests (header only, tests
// only): a real server log in a temporary directory read back line by
// line, an OdbcApi that counts and shapes chosen calls while forwarding the
// rest to the driver manager (and one that counts the statement handles),
// a fixture of a database of its own opened through such a seam, two small
// descriptors covering every column type, and the column values and
// comparisons the accessor tests write and check records with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/recordset/recordset.h"
#include "database/schema/descriptor_tools.h"
#include "database/schema/table.h"
#include "platform/system_time.h"
#include "tests/support/private_db.h"

namespace tav::db::test {

// A server log of its own in a fresh directory.
class TempLog {
 public:
  TempLog() {
    char tmpl[] = "/tmp/tavdblog_XXXXXX";
    dir_ = mkdtemp(tmpl);
    EXPECT_EQ(logger_.Open(dir_.c_str(), "tav"), S_OK);
  }
  ~TempLog() {
    logger_.Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  CLogger* logger() { return &logger_; }
  // The lines written so far, without date, time and CR LF.
  std::vector<std::string> Lines() {
    logger_.Flush();
    std::ifstream in(logger_.GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }
  // Lines that start with the given level and category words.
  std::vector<std::string> Texts(const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
    return out;
  }

 private:
  std::string dir_;
  CLogger logger_;
};

inline const std::string kInfoDb = "Info    Database  ";
inline const std::string kErrorDb = "Error   Database  ";
inline const std::string kWarnDbms = "Warning DBMS      ";
inline const std::string kErrorDbms = "Error   DBMS      ";

// Forwards to unixODBC; counts transaction calls and lets a test replace
// the results of EndTran, ExecDirect and the diagnostics of a statement.
class ShapingApi : public OdbcApi {
 public:
  struct Record {
    std::string state;
    SQLINTEGER native;
    std::string message;
  };

  SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) override {
    ++end_tran_calls;
    last_completion = completion;
    SQLRETURN rc = OdbcApi::EndTran(type, h, completion);
    return fail_end_tran ? SQL_ERROR : rc;
  }
  SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override {
    if (attr == SQL_ATTR_AUTOCOMMIT) {
      if (reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_OFF)
        ++autocommit_off;
      else
        ++autocommit_on;
      if (fail_autocommit_off && reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_OFF) return SQL_ERROR;
    }
    return OdbcApi::SetConnectAttr(dbc, attr, value, length);
  }
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    executed.push_back(reinterpret_cast<const char*>(text));
    SQLRETURN rc = OdbcApi::ExecDirect(stmt, text, length);
    if (exec_result) {
      rc = *exec_result;
      shaped_handle = stmt;
    }
    return rc;
  }
  // Prepared statements are kept by their handle and counted when they run.
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    prepared_texts[stmt] = reinterpret_cast<const char*>(text);
    return OdbcApi::Prepare(stmt, text, length);
  }
  SQLRETURN Execute(SQLHSTMT stmt) override {
    const auto it = prepared_texts.find(stmt);
    executed_prepared.push_back(it != prepared_texts.end() ? it->second : std::string());
    return OdbcApi::Execute(stmt);
  }
  SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n, SQLCHAR* state, SQLINTEGER* native,
                       SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) override {
    const std::vector<Record>& list = type == SQL_HANDLE_DBC ? connection_records : records;
    if (!list.empty() && (h == shaped_handle || type == SQL_HANDLE_DBC)) {
      if (n > static_cast<SQLSMALLINT>(list.size())) return SQL_NO_DATA;
      const Record& r = list[static_cast<size_t>(n - 1)];
      std::snprintf(reinterpret_cast<char*>(state), 6, "%s", r.state.c_str());
      *native = r.native;
      std::snprintf(reinterpret_cast<char*>(message), static_cast<size_t>(max), "%s", r.message.c_str());
      *length = static_cast<SQLSMALLINT>(r.message.size());
      return r.message.size() >= static_cast<size_t>(max) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    return OdbcApi::GetDiagRec(type, h, n, state, native, message, max, length);
  }

  std::atomic<int> end_tran_calls{0};
  SQLSMALLINT last_completion = -1;
  int autocommit_off = 0;
  int autocommit_on = 0;
  bool fail_end_tran = false;
  bool fail_autocommit_off = false;
  const SQLRETURN* exec_result = nullptr;
  SQLHANDLE shaped_handle = nullptr;
  std::vector<Record> records;             // of the shaped statement
  std::vector<Record> connection_records;  // of the connection handle
  std::vector<std::string> executed;
  std::map<SQLHSTMT, std::string> prepared_texts;
  std::vector<std::string> executed_prepared;
};

// A connection opened on a database of the private server.
struct Connection {
  // role: what the replication guard keeps the database as ("main",
  // "archive"), as the server's connections are; none: by its identity.
  explicit Connection(const std::string& database, OdbcApi* api = nullptr, ILogger* logger = nullptr,
                      const char* role = nullptr) {
    tavtest::PrivateDb();
    IDatabase* db = nullptr;
    EXPECT_EQ(CreateDatabase(&db, api), S_OK);
    this->db = AsDatabase(db);
    if (logger) this->db->SetLogger(logger);
    if (role) this->db->SetGuardRole(role);
    this->db->SetDSN(tavtest::ConnectionString(database).c_str());
    open_result = this->db->Open("");
  }
  ~Connection() {
    db->Close();
    db->Release();
  }
  CDatabase* operator->() { return db; }
  CDatabase* db;
  ResultCode open_result;
};

// Counts the statement handles allocated and freed on the connection and
// keeps every executed text.
class CountingApi : public ShapingApi {
 public:
  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override {
    SQLRETURN rc = OdbcApi::AllocHandle(type, input, output);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc)) ++open;
    return rc;
  }
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override {
    SQLRETURN rc = OdbcApi::FreeHandle(type, handle);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc)) --open;
    return rc;
  }
  int open = 0;
};

// A database of its own (its name starting with `prefix`), a real log file
// and the ODBC seam Api.
template <class Api>
class OwnDatabaseTest : public ::testing::Test {
 protected:
  explicit OwnDatabaseTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    tavtest::PrivateDb();
    name_ = tavtest::CreateTestDatabase(prefix_);
    conn_ = std::make_unique<Connection>(name_, &api_, log_.logger());
    ASSERT_EQ(conn_->open_result, S_OK);
    db_ = conn_->db;
  }

  void MakeTable(const char* name) {
    ITable* t = db_->CreateTable(name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_EQ(t->CreateTable(), S_OK) << t->GetSql();
    t->Release();
  }
  std::string Psql(const std::string& sql) { return tavtest::Psql(name_, sql); }

  TempLog log_;
  Api api_;
  std::unique_ptr<Connection> conn_;
  IDatabase* db_ = nullptr;
  std::string name_;

 private:
  const char* prefix_;
};

// Owns a recordset for a scope.
struct Rs : CRecordsetHolder {
  Rs(IDatabase* db, const char* name) : CRecordsetHolder(db->CreateRecordset(name)), p(get()) {}
  IRecordset* p;
};

// Writes a value of every column but the key into the record, all distinct
// for another seed: text with a Cyrillic letter, numbers, a date-time.
template <class D>
void FillColumns(uint8_t* record, int seed) {
  const auto& cols = D::kColumns;
  for (size_t i = 1; i < std::size(cols); ++i) {
    const SColumn& c = cols[i];
    uint8_t* f = record + c.offset;
    switch (c.type) {
      case kTypeVarchar: {
        const int32_t room = FieldBufferLength(cols, i, D::kRecordSize) - 1;
        const int32_t n = std::min<int32_t>(room, 1 + static_cast<int32_t>((i + seed) % 9));
        std::memset(f, 0, static_cast<size_t>(room) + 1);
        for (int32_t k = 0; k < n; ++k)
          f[k] = static_cast<uint8_t>(k == 0 ? 0xC0 + (i + seed) % 32 : 'a' + (k + seed) % 26);
        break;
      }
      case kTypeInt: {
        const int32_t v = static_cast<int32_t>(i * 1000 + seed);
        std::memcpy(f, &v, 4);
        break;
      }
      case kTypeDouble: {
        const double v = static_cast<double>(i) + seed / 4.0;
        std::memcpy(f, &v, 8);
        break;
      }
      case kTypeTimestamp: {
        SYSTEMTIME st{};
        st.wYear = static_cast<uint16_t>(2020 + seed);
        st.wMonth = static_cast<uint16_t>(1 + i % 12);
        st.wDay = static_cast<uint16_t>(1 + seed % 28);
        st.wHour = static_cast<uint16_t>(i % 24);
        st.wMinute = 30;
        st.wSecond = static_cast<uint16_t>(seed % 60);
        std::memcpy(f, &st, sizeof st);
        break;
      }
      case kTypeTinyint:
        *f = static_cast<uint8_t>(1 + (i + seed) % 100);
        break;
      default:
        break;
    }
  }
}

// How SameColumns compares a text column: its whole buffer, or only up to
// its terminating zero.
enum class TextCompare { kBuffer, kString };

// Column by column from column `from`, the day of the week left out (it is
// the reader's to compute; the date is what counts).
template <class D>
::testing::AssertionResult SameColumns(const uint8_t* a, const uint8_t* b, int32_t from = 0,
                                       TextCompare text = TextCompare::kBuffer) {
  const auto& cols = D::kColumns;
  for (size_t i = static_cast<size_t>(from); i < std::size(cols); ++i) {
    size_t n = static_cast<size_t>(FieldBufferLength(cols, i, D::kRecordSize));
    if (cols[i].type == kTypeTimestamp) {
      SYSTEMTIME x, y;
      std::memcpy(&x, a + cols[i].offset, sizeof x);
      std::memcpy(&y, b + cols[i].offset, sizeof y);
      x.wDayOfWeek = y.wDayOfWeek = 0;
      if (std::memcmp(&x, &y, sizeof x) != 0) return ::testing::AssertionFailure() << "column " << cols[i].name;
      continue;
    }
    if (cols[i].type == kTypeVarchar && text == TextCompare::kString) {
      if (std::string(reinterpret_cast<const char*>(a + cols[i].offset)) !=
          std::string(reinterpret_cast<const char*>(b + cols[i].offset)))
        return ::testing::AssertionFailure() << "column " << cols[i].name;
      continue;
    }
    if (std::memcmp(a + cols[i].offset, b + cols[i].offset, n) != 0)
      return ::testing::AssertionFailure() << "column " << cols[i].name;
  }
  return ::testing::AssertionSuccess();
}

// Every column type but long binary, and the long text tail.
#pragma pack(push, 1)
struct SRowRecord {
  int32_t id;
  char name[21];
  double amount;
  SYSTEMTIME time;
  uint8_t flag;
  char body[1];  // long text tail
};
struct SBlobRecord {
  int32_t id;
  char data[1];  // long binary tail
};
#pragma pack(pop)
static_assert(sizeof(SRowRecord) == 51 && offsetof(SRowRecord, flag) == 49);

struct CRowDescriptor {
  static constexpr const char* kTableName = "RowTest";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"}, {"name", kTypeVarchar, 20, 4, ""}, {"amount", kTypeDouble, 0, 25, ""},
      {"time", kTypeTimestamp, 19, 33, ""},  {"flag", kTypeTinyint, 0, 49, ""}, {"body", kTypeLongText, 65536, 0, ""},
  };
  static constexpr int32_t kRecordSize = sizeof(SRowRecord);
};

struct CBlobDescriptor {
  static constexpr const char* kTableName = "BlobTest";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  static constexpr SColumn kColumns[] = {{"id", kTypeInt, 0, 0, "PRIMARY KEY"},
                                         {"data", kTypeLongBinary, 262144, 0, ""}};
  static constexpr int32_t kRecordSize = sizeof(SBlobRecord);
};

inline const char* kRowTableDdl =
    "CREATE TABLE rowtest (id integer PRIMARY KEY, name varchar(20), amount double precision,"
    " time timestamp without time zone, flag smallint, body text);"
    "CREATE TABLE blobtest (id integer PRIMARY KEY, data bytea);";

// Runs one statement text through a statement of D: allocate, execute, free.
template <class D>
bool RunSql(CDatabase* db, const std::string& sql, bool* connection_lost = nullptr) {
  CStatement<D> st(db);
  OperationLock lock(db);
  bool ok = st.AllocStatement();
  if (ok) {
    st.SetSql(sql);
    ok = st.Execute();
  }
  if (connection_lost) *connection_lost = st.IsConnectionLost();
  st.FreeStatement();
  return ok;
}

// A statement text's single integer result (-1 on failure), with the
// values of a filter bound first when one is given.
inline long QueryInt(CDatabase* db, const std::string& sql, const SqlFilter* filter = nullptr) {
  CStatement<CRowDescriptor> st(db);
  long v = -1;
  OperationLock lock(db);
  if (st.AllocStatement() && (!filter || st.BindFilterValues(1, *filter))) {
    st.SetSql(sql);
    SQLINTEGER x = 0;
    SQLLEN ind = 0;
    if (st.Execute() && SQLBindCol(st.GetStatementHandle(), 1, SQL_C_SLONG, &x, 0, &ind) == SQL_SUCCESS &&
        SQLFetch(st.GetStatementHandle()) == SQL_SUCCESS)
      v = x;
  }
  st.FreeStatement();
  return v;
}

}  // namespace tav::db::test
