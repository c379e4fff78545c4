// Handbook merges: a whole delivery of handbook rows from the centre written
// into its table at once. A delivered row whose unique key is stored updates
// that row, every other row is inserted, and the rows as stored afterwards
// (with the identifiers the database gave new rows) come back to the caller,
// each with the note whether it was inserted or updated.
//
// IMerge is the interface, CMerge<D> the accessor over the descriptor D;
// CBankMerge, CIssueMerge, CSecurityIssueMerge, CDepoMerge and CTradeMerge
// send and update their own columns (MergeShape). On SQL Server the text is
// one MERGE ... OUTPUT executed once per parameter row. On PostgreSQL it is
// INSERT ... ON CONFLICT ... DO UPDATE ... RETURNING over a multi-row VALUES
// list, executed once per set of rows with the sets as one parameter array;
// the stored row's xmax (0 for a row the statement inserted) tells inserts
// from updates. A delivery that names one key twice is sent one row per set,
// so that each row meets the state its predecessors left, as on SQL Server.
//
// The merge runs in a transaction of its own (nested in the caller's when
// one is open): it stores the whole delivery or nothing; a failure inside a
// caller's transaction leaves that transaction able only to roll back.
// Every failure is a negative code with the failure line logged: a refused
// statement, a failed read of the output and an output that does not hold
// one row per delivered row alike.
//
// An accessor is created by CDatabase::CreateMerge, used by one thread at a
// time and released by its caller; Merge holds the connection's lock for
// its whole length.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/schema/descriptors.h"

namespace tav::db {

namespace merge_texts {
using namespace tav::literals;
inline constexpr std::string_view kMerged = "Записи в таблице %1 успешно соединены"_cp;
inline constexpr std::string_view kMergeFailed = "Не удалось соединить записи в таблице %1"_cp;
}  // namespace merge_texts

// What the merge did with one delivered row.
enum class MergeAction : uint8_t { kUnknown = 0, kInserted = 1, kUpdated = 2 };

class IMerge {
 public:
  virtual void Release() = 0;
  // The first record of data to the accessor's own row: S_OK, or a negative code.
  [[nodiscard]] virtual ResultCode SetData(IData* data) = 0;
  // The accessor's own row to data.
  [[nodiscard]] virtual ResultCode GetData(IData* data) = 0;
  // Merges every whole record of input; result receives the stored rows.
  // S_OK, or a negative code (then result holds no rows of this merge).
  [[nodiscard]] virtual ResultCode Merge(IData* input, IData* result) = 0;
  // After a successful Merge: one entry per result row, in result order.
  // kUnknown where the server's text does not report it (SQL Server merges
  // other than issues).
  virtual const std::vector<MergeAction>& GetActions() const = 0;

 protected:
  ~IMerge() = default;
};

// The columns a merge sends with each row and those a matched row takes
// from the delivery, with the pieces of the texts that differ by handbook.
struct MergeShape {
  int32_t first_sent;                 // 1: the database assigns column 0; 0: it is sent
  std::vector<int32_t> updated;       // columns a matched row takes, in text order
  const char* server_update_extra;    // SQL Server: after the update pairs
  const char* postgres_update_extra;  // PostgreSQL: after the update pairs
  const char* server_tail;            // SQL Server: after the output list
  bool server_action_column;          // SQL Server output ends with the action column
};

namespace merge_detail {

// The column of D named by its match key.
template <class D>
constexpr int32_t MatchColumn() {
  constexpr int32_t n = RowLayout<D>::kColumnCount;
  for (int32_t i = 0; i < n; ++i)
    if (std::string_view(D::kColumns[i].name) == std::string_view(D::kAltKeyName)) return i;
  return -1;
}

// Columns first..last.
inline std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> out;
  for (int32_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// The template's shape: the key left to the database, columns 2 to n - 2
// updated (column 1 is the unique key, the last one is active).
template <class D>
MergeShape TemplateShape() {
  return MergeShape{1, Range(2, RowLayout<D>::kColumnCount - 2), "", "", ";", false};
}

}  // namespace merge_detail

template <class D>
class CMerge : public IMerge, public CStatement<D> {
  using Base = CStatement<D>;
  using Layout = typename Base::Layout;
  static constexpr int32_t kMatch = merge_detail::MatchColumn<D>();
  static_assert(kMatch >= 0, "a merged table names its match column");

 public:
  explicit CMerge(IDatabase* db) : Base(db) {}
  ~CMerge() override = default;

  // IMerge
  void Release() override { this->Destroy(1); }
  ResultCode SetData(IData* data) override { return this->LoadRow(data); }
  ResultCode GetData(IData* data) override { return this->StoreRow(data); }
  ResultCode Merge(IData* input, IData* result) override { return MergeRows(input, result); }
  const std::vector<MergeAction>& GetActions() const override { return actions_; }

  // Writes the SQL Server text into the statement's SQL text.
  virtual void BuildMerge() { this->sql_ = ServerText(Shape()); }
  // Writes the PostgreSQL text of a set of `rows` rows.
  virtual void BuildUpsert(int32_t rows) { this->sql_ = PostgresText(Shape(), rows); }
  virtual const MergeShape& Shape() const {
    static const MergeShape shape = merge_detail::TemplateShape<D>();
    return shape;
  }

  // Builds the text of the connection's dialect for sets of `rows` rows and
  // executes it over the parameter sets already bound.
  bool ExecuteMerge(int32_t rows) {
    if (Postgres())
      BuildUpsert(rows);
    else
      BuildMerge();
    this->sql_ = this->AdaptSql(this->sql_);
    return this->Execute();
  }

  std::string GetTableName() const { return D::kTableName; }

  // How many rows the PostgreSQL text carries per set.
  static constexpr int32_t kRowsPerSet = std::clamp<int32_t>(6000 / Layout::kColumnCount, 1, 250);

 protected:
  bool Postgres() const { return AsDatabase(this->db_)->GetDialect() == Dialect::kPostgreSql; }

  // The SQL Server text of a shape.
  std::string ServerText(const MergeShape& s) {
    const int32_t n = Layout::kColumnCount;
    const int32_t sent = n - s.first_sent;
    const std::string columns = this->BuildColumnList("", ",", s.first_sent, sent);
    const std::string key = Bracketed(D::kAltKeyName);
    std::string sql = "MERGE INTO " + Quoted(D::kTableName) + " WITH (HOLDLOCK, NOWAIT) AS Target ";
    sql += " USING (VALUES (" + Markers(sent) + ")) AS Source (";
    sql += columns + ") ";
    sql += " ON [Target]." + key + " = [Source]." + key;
    sql += " WHEN MATCHED THEN UPDATE SET ";
    for (size_t i = 0; i < s.updated.size(); ++i) {
      if (i) sql += ",";
      sql += this->BuildColumnPairList("Target", "Source", "=", ",", s.updated[i], 1);
    }
    sql += s.server_update_extra;
    sql += " WHEN NOT MATCHED THEN INSERT (" + columns + ") VALUES (" +
           this->BuildPrefixedColumnList("", ",", "[Source].", s.first_sent, sent) + ") ";
    sql += "OUTPUT " + this->BuildOutputColumnList("INSERTED.", ",") + s.server_tail;
    return sql;
  }

  // The PostgreSQL text of a shape for a set of `rows` rows; it goes
  // through the dialect's rewrite like every text.
  std::string PostgresText(const MergeShape& s, int32_t rows) {
    const int32_t n = Layout::kColumnCount;
    const int32_t sent = n - s.first_sent;
    std::string sql = "INSERT INTO " + Quoted(D::kTableName) + " AS [Target] (" +
                      this->BuildColumnList("", ",", s.first_sent, sent) + ") VALUES ";
    const std::string row = "(" + Markers(sent) + ")";
    sql.reserve(sql.size() + static_cast<size_t>(rows) * (row.size() + 1) + 512);
    for (int32_t r = 0; r < rows; ++r) {
      if (r) sql += ",";
      sql += row;
    }
    sql += " ON CONFLICT (" + Bracketed(D::kAltKeyName) + ") DO UPDATE SET ";
    for (size_t i = 0; i < s.updated.size(); ++i) {
      if (i) sql += ",";
      const std::string c = Bracketed(D::kColumns[s.updated[i]].name);
      sql += c + "=EXCLUDED." + c;
    }
    sql += s.postgres_update_extra;
    sql += " RETURNING " + this->BuildPrefixedColumnList("", ",", "[Target].", 0, n);
    sql += ",CASE WHEN [Target].xmax = 0 THEN 1 ELSE 2 END";
    return sql;
  }

  // The merge of every whole record of input (both must be given).
  ResultCode MergeRows(IData* input, IData* result) {
    if (!input || !result) return E_POINTER;
    OperationLock lock(this->db_);
    CDatabase* conn = AsDatabase(this->db_);
    const bool nested = conn->GetTransactionLevel() > 0;
    const MergeShape& shape = Shape();
    const int32_t k = static_cast<int32_t>(input->GetSize() / static_cast<uint32_t>(Layout::kRecordSize));
    std::unique_ptr<uint8_t[]> rows;
    bool open = false;
    actions_.clear();
    const ResultCode code = RunOperation(
        *this,
        [&]() -> ResultCode {
          actions_.clear();
          open = false;
          this->row_ptr_ = this->row_;
          if (Failed(result->Free())) return E_FAIL;
          if (k == 0) return S_OK;
          // The rows are stored all together or not at all.
          if (this->db_->BeginTrans() != S_OK) return E_FAIL;
          open = true;
          ResultCode rc = Run(input, result, k, shape, rows);
          if (Failed(rc)) {
            (void)result->Free();
            actions_.clear();
            return rc;
          }
          open = false;
          if (this->db_->CommitTrans() != S_OK) {
            (void)result->Free();
            actions_.clear();
            return E_FAIL;
          }
          return S_OK;
        },
        [&](ResultCode rc) {
          if (Failed(rc)) {
            if (open) (void)this->db_->Rollback();
            open = false;
            // Rows stored before the failure would survive the caller's
            // commit: its transaction can only roll back now.
            if (nested) conn->MarkTransactionLost(false);
          }
          this->row_ptr_ = this->row_;
          rows_ = nullptr;
          this->skip_first_column_ = false;
          this->LogDatabase(Failed(rc) ? kLogError : kLogInfo,
                            (Failed(rc) ? merge_texts::kMergeFailed : merge_texts::kMerged).data(), D::kTableName);
        });
    return code;
  }

 private:
  // One run of the merge on an allocated connection: the rows prepared,
  // the statements executed, the output read.
  ResultCode Run(IData* input, IData* result, int32_t k, const MergeShape& shape, std::unique_ptr<uint8_t[]>& rows) {
    if (!this->AllocOperationStatement()) return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
    rows.reset(new (std::nothrow) uint8_t[static_cast<size_t>(k) * Layout::kRowStride]);
    if (!rows) return E_OUTOFMEMORY;
    rows_ = rows.get();
    this->row_ptr_ = rows_;
    const auto* source = static_cast<const uint8_t*>(input->GetData());
    for (int32_t i = 0; i < k; ++i) {
      std::memset(this->RowAt(i), 0, Layout::kRowStride);
      std::memcpy(this->RowAt(i), source + static_cast<size_t>(i) * Layout::kRecordSize, Layout::kRecordSize);
      this->PrepareIndicators(i);
      this->PackTimestamps(i);
    }
    if (Failed(result->Allocate(static_cast<uint32_t>(k)))) return E_OUTOFMEMORY;
    this->skip_first_column_ = shape.first_sent == 1;
    // SQL Server runs its MERGE once per parameter row; PostgreSQL takes
    // sets of rows, one row per set when a key comes twice.
    const int32_t per_set = Postgres() && !RepeatsKey(source, k) ? std::min(k, kRowsPerSet) : 1;
    const int32_t sets = k / per_set;
    const bool action_column = Postgres() || shape.server_action_column;
    ResultCode rc = ExecuteSets(0, per_set, sets, result, action_column);
    if (Failed(rc)) return rc;
    const int32_t rest = k - sets * per_set;
    if (rest > 0) {
      this->FreeStatement();
      if (!this->AllocOperationStatement()) return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
      rc = ExecuteSets(sets * per_set, rest, 1, result, action_column);
    }
    return rc;
  }

  // Binds `sets` sets of `per_set` rows from row `first` on, executes the
  // text and reads one output row per delivered row.
  ResultCode ExecuteSets(int32_t first, int32_t per_set, int32_t sets, IData* result, bool action_column) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    SQLHSTMT stmt = this->stmt_.get();
    this->row_ptr_ = rows_ + static_cast<ptrdiff_t>(first) * Layout::kRowStride;
    param_status_.assign(static_cast<size_t>(sets), 0);
    const auto stride = static_cast<SQLULEN>(per_set) * static_cast<SQLULEN>(Layout::kRowStride);
    if (!SQL_SUCCEEDED(api.SetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(stride), 0)) ||
        !SQL_SUCCEEDED(api.SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE,
                                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(sets)), 0)) ||
        !SQL_SUCCEEDED(api.SetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, param_status_.data(), 0)) ||
        !SQL_SUCCEEDED(api.SetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &this->params_processed_, 0)))
      return E_FAIL;
    // Exactly the markers of the text: the sent columns of each row of a set.
    // The last row first: the driver grows its parameter list to the
    // highest number bound so far, copying it each time, so that binding
    // upwards would cost the square of the markers.
    const int32_t sent = Layout::kColumnCount - (this->skip_first_column_ ? 1 : 0);
    for (int32_t r = per_set; r-- > 0;)
      if (!this->BindRowParameters(r, static_cast<SQLUSMALLINT>(r * sent + 1))) return E_FAIL;
    this->ClearLists();
    if (!ExecuteMerge(per_set)) return E_FAIL;
    // A statement the server refused as a whole may still come back as a
    // success with its diagnostics: it stored nothing, so it failed.
    const std::vector<std::string>& states = this->SqlStates();
    if (!states.empty() && states.front().rfind("42", 0) == 0) return E_FAIL;
    // The output lands in the accessor's own row, one row per fetch.
    this->row_ptr_ = this->row_;
    if (!this->BindColumns()) return E_FAIL;
    if (action_column && !this->CheckResult(api.BindCol(stmt, static_cast<SQLUSMALLINT>(Layout::kColumnCount + 1),
                                                        SQL_C_SLONG, &action_, sizeof action_, &action_indicator_)))
      return E_FAIL;
    const int64_t want = static_cast<int64_t>(per_set) * sets;
    int64_t read = 0;
    for (;;) {
      action_ = 0;
      SQLRETURN rc = api.Fetch(stmt);
      if (SQL_SUCCEEDED(rc)) {
        if (rc == SQL_SUCCESS_WITH_INFO) this->CheckResult(rc);
        this->ClearNullColumns(0);
        this->UnpackTimestamps(0);
        this->TrimTextColumns(0);
        if (Failed(result->WriteAll(this->row_))) return E_OUTOFMEMORY;
        actions_.push_back(action_column && action_indicator_ != SQL_NULL_DATA && (action_ == 1 || action_ == 2)
                               ? static_cast<MergeAction>(action_)
                               : MergeAction::kUnknown);
        ++read;
        continue;
      }
      if (rc != SQL_NO_DATA) {
        this->CheckResult(rc);
        this->NoteFailure();
        return E_FAIL;
      }
      rc = api.MoreResults(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        this->CheckResult(rc);
        this->NoteFailure();
        return E_FAIL;
      }
    }
    // Every delivered row comes back as stored; fewer rows mean rows lost.
    return read == want ? S_OK : E_FAIL;
  }

  // Whether some key of the delivery comes twice (a key left empty is
  // NULL and never matches).
  static bool RepeatsKey(const uint8_t* source, int32_t k) {
    const SColumn& c = D::kColumns[kMatch];
    std::unordered_set<std::string_view> seen;
    seen.reserve(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) {
      const char* field =
          reinterpret_cast<const char*>(source + static_cast<size_t>(i) * Layout::kRecordSize + c.offset);
      std::string_view key;
      if (c.type == kTypeVarchar) {
        key = std::string_view(field, strnlen(field, static_cast<size_t>(c.size) + 1));
        if (key.empty()) continue;
      } else {
        key = std::string_view(field, sizeof(int32_t));
      }
      if (!seen.insert(key).second) return true;
    }
    return false;
  }

  static std::string Markers(int32_t count) {
    std::string out;
    for (int32_t i = 0; i < count; ++i) out += i ? ",?" : "?";
    return out;
  }
  static std::string Bracketed(const char* name) { return name[0] == '[' ? name : std::string("[") + name + "]"; }
  std::string Quoted(const char* name) const {
    CDatabase* conn = AsDatabase(this->db_);
    return std::string(1, conn->OpenQuote()) + name + conn->CloseQuote();
  }

  uint8_t* rows_ = nullptr;  // the delivery's rows during a merge
  std::vector<MergeAction> actions_;
  std::vector<SQLUSMALLINT> param_status_;
  SQLINTEGER action_ = 0;
  SQLLEN action_indicator_ = 0;
};

// Banks and depositories keep their active flag and take system from the
// delivery; issues combine the stored and the delivered active bits; security
// issues take every column after the key; trades send their number.
class CBankMerge : public CMerge<CBankDescriptor> {
 public:
  using CMerge::CMerge;
  void BuildMerge() override { this->sql_ = ServerText(Shape()); }
  const MergeShape& Shape() const override;
};

class CIssueMerge : public CMerge<CIssueDescriptor> {
 public:
  using CMerge::CMerge;
  void BuildMerge() override { this->sql_ = ServerText(Shape()); }
  const MergeShape& Shape() const override;
};

class CSecurityIssueMerge : public CMerge<CSecurityIssueDescriptor> {
 public:
  using CMerge::CMerge;
  void BuildMerge() override { this->sql_ = ServerText(Shape()); }
  const MergeShape& Shape() const override;
};

class CDepoMerge : public CMerge<CDepoDescriptor> {
 public:
  using CMerge::CMerge;
  void BuildMerge() override { this->sql_ = ServerText(Shape()); }
  const MergeShape& Shape() const override;
};

class CTradeMerge : public CMerge<CTradeDescriptor> {
 public:
  using CMerge::CMerge;
  // E_POINTER without input or result, before anything else; otherwise the
  // merge of every trade under its delivered number.
  ResultCode Merge(IData* input, IData* result) override;
  void BuildMerge() override { this->sql_ = ServerText(Shape()); }
  const MergeShape& Shape() const override;
};

}  // namespace tav::db
