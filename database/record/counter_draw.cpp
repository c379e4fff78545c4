/*
 * Draws a number by running one upsert that changes a parameter row and returns the result. The
 * public functions choose a pair of SQL patterns and a parameter name; Draw checks the arguments,
 * fills in the pattern for the connection's dialect and, under the operation lock, finds or
 * creates the kept statement for that text. Run binds and prepares only when the handle is fresh,
 * then executes and fetches one integer. Table and key names become part of the SQL text, so they
 * must pass the plain-name check before Fill.
 */
#include "database/record/counter_draw.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/recordset/recordset.h"
#include "database/schema/descriptors.h"

namespace tav::db {
namespace {

constexpr size_t kMaxName = 30;

// The PostgreSQL and SQL Server texts of the two draws; %P is the
// parameter table, %T the counted table, %K its integer key column. The one
// marker is the name.
const char* const kCounterPg =
    "INSERT INTO [%P] ([name],[value]) VALUES (?,'2') ON CONFLICT ([name]) DO UPDATE SET [value] = "
    "CAST(CASE WHEN [%P].[value] = '' THEN 2 ELSE CAST([%P].[value] AS integer) + 1 END AS varchar(254)) "
    "RETURNING CAST([value] AS integer) - 1";
// The row holds the next number and the statement answers one less: a stored '5' becomes '6' and 5
// is returned, while an empty or missing value becomes '2' and 1 is returned. HOLDLOCK keeps the
// key range locked, so two draws cannot both find the name missing and insert it.
const char* const kCounterMs =
    "MERGE [%P] WITH (HOLDLOCK) AS t USING (SELECT ? AS [name]) AS s ON t.[name] = s.[name] "
    "WHEN MATCHED THEN UPDATE SET [value] = "
    "CAST(CASE WHEN t.[value] = '' THEN 2 ELSE CAST(t.[value] AS int) + 1 END AS varchar(254)) "
    "WHEN NOT MATCHED THEN INSERT ([name],[value]) VALUES (s.[name],'2') "
    "OUTPUT CAST(inserted.[value] AS int) - 1;";
// Here the row holds the last number drawn, so it is returned without subtraction. With a highest
// key of 40 and no row, 41 is stored and answered; with '43' stored the next is 44; if other rows
// have reached 50, it is 51. COALESCE makes an empty table start at 1.
const char* const kNextIdPg =
    "INSERT INTO [%P] ([name],[value]) SELECT ?, CAST(COALESCE(MAX([%K]),0) + 1 AS varchar(254)) FROM [%T] "
    "ON CONFLICT ([name]) DO UPDATE SET [value] = CAST(GREATEST(CAST([%P].[value] AS integer), "
    "(SELECT COALESCE(MAX([%K]),0) FROM [%T])) + 1 AS varchar(254)) RETURNING CAST([value] AS integer)";
const char* const kNextIdMs =
    "MERGE [%P] WITH (HOLDLOCK) AS t USING (SELECT ? AS [name], (SELECT COALESCE(MAX([%K]),0) FROM [%T]) AS [top]) "
    "AS s ON t.[name] = s.[name] "
    "WHEN MATCHED THEN UPDATE SET [value] = CAST((CASE WHEN CAST(t.[value] AS int) > s.[top] "
    "THEN CAST(t.[value] AS int) ELSE s.[top] END) + 1 AS varchar(254)) "
    "WHEN NOT MATCHED THEN INSERT ([name],[value]) VALUES (s.[name], CAST(s.[top] + 1 AS varchar(254))) "
    "OUTPUT CAST(inserted.[value] AS int);";

std::string Fill(const char* pattern, const std::string& param_table, const std::string& table,
                 const std::string& key) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 'P') {
      out += param_table;
      ++p;
    } else if (p[0] == '%' && p[1] == 'T') {
      out += table;
      ++p;
    } else if (p[0] == '%' && p[1] == 'K') {
      out += key;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// One statement over the parameter table: the name bound, one integer
// column read back. Kept by its connection for each text, so the statement
// stays prepared from one draw to the next.
class CCounterDraw : public CStatement<CParamDescriptor>, public CDatabase::KeptStatement {
 public:
  CCounterDraw(IDatabase* db, std::string text) : CStatement<CParamDescriptor>(db), text_(std::move(text)) {}
  // kept_ belongs to this class and is gone once the base destructor runs, so it is dropped here.
  ~CCounterDraw() override { this->DropPrepared(kept_); }

  ResultCode Run(const std::string& name, int32_t* out) {
    std::memset(name_, 0, sizeof name_);
    // Draw has limited the name to kMaxName bytes, so a zero byte remains as the terminator that
    // SQL_NTS relies on.
    std::memcpy(name_, name.data(), name.size());
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          bool fresh = false;
          if (!this->TakePrepared(kept_, fresh)) return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
          KeepAtEnd keep{*this, kept_, !fresh};
          OdbcApi& api = AsDatabase(this->db_)->Api();
          name_indicator_ = SQL_NTS;
          // The bindings point at this object's own members, so a later draw only refills name_
          // and executes; the object must keep its address while the statement is kept.
          if (fresh) {
            this->SetSql(text_);
            if (!this->CheckResult(api.BindParameter(this->stmt_.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                                     kMaxName, 0, name_, sizeof name_, &name_indicator_)) ||
                !this->CheckResult(
                    api.BindCol(this->stmt_.get(), 1, SQL_C_SLONG, &value_, sizeof value_, &value_indicator_)) ||
                !this->PrepareText())
              return E_FAIL;
            keep.prepared = true;
          }
          value_ = 0;
          value_indicator_ = 0;
          if (!this->ExecutePrepared()) return E_FAIL;
          const SQLRETURN rc = api.Fetch(this->stmt_.get());
          // Without these checks a missing row or a NULL would pass off the zero set above as a
          // drawn number.
          if (rc == SQL_NO_DATA || !this->CheckResult(rc) || value_indicator_ == SQL_NULL_DATA) return E_FAIL;
          *out = value_;
          return S_OK;
        },
        [](ResultCode) {});
  }

 private:
  const std::string text_;
  PreparedStatement kept_;
  char name_[kMaxName + 1] = {};
  SQLLEN name_indicator_ = 0;
  int32_t value_ = 0;
  SQLLEN value_indicator_ = 0;
};

ResultCode Draw(IDatabase* db, const char* pg, const char* ms, const char* param_table, const char* table,
                const char* key, const std::string& name, int32_t* out) {
  if (!db || !out) return E_POINTER;
  if (!param_table || !IsPlainTableName(param_table) || !table || !IsPlainTableName(table)) return E_FAIL;
  if (!key || !IsPlainTableName(key)) return E_FAIL;
  if (name.empty() || name.size() > kMaxName) return E_FAIL;
  CDatabase* database = AsDatabase(db);
  const bool postgres = database->GetDialect() == Dialect::kPostgreSql;
  std::string text = Fill(postgres ? pg : ms, param_table, table, key);
  OperationLock lock(db);
  // The full text is part of the key, so each table gets its own statement. The static_cast below
  // relies on this prefix being used for CCounterDraw alone.
  const std::string slot = "counter draw: " + text;
  auto* draw = static_cast<CCounterDraw*>(database->FindKeptStatement(slot));
  if (!draw) draw = static_cast<CCounterDraw*>(database->KeepStatement(slot, std::make_unique<CCounterDraw>(db, text)));
  return draw->Run(name, out);
}

}  // namespace

ResultCode DrawCounter(IDatabase* db, const char* param_table, const char* name, int32_t* drawn) {
  // The counter patterns contain no %T or %K; param_table and "id" fill those places only to
  // satisfy Draw's checks.
  return Draw(db, kCounterPg, kCounterMs, param_table, param_table, "id", name ? name : "", drawn);
}

ResultCode DrawNextId(IDatabase* db, const char* param_table, const char* table, int32_t* id) {
  return DrawNextKey(db, param_table, table, "id", id);
}

ResultCode DrawNextKey(IDatabase* db, const char* param_table, const char* table, const char* key, int32_t* id) {
  // The prefix counts toward the 30-byte name limit, so a 28-byte table name makes 31 and is
  // refused.
  return Draw(db, kNextIdPg, kNextIdMs, param_table, table ? table : "", key, std::string("id:") + (table ? table : ""),
              id);
}

}  // namespace tav::db
