// CRecordOutput<D>: the single-row accessor whose writes hand back the rows
// the database actually wrote.
//
// An accessor is created by name through CDatabase::CreateRecordOutput, held
// by its user as an IRecordOutput for one operation and ended with Release.
// Its insert, update, delete and merge each run one statement that returns
// the written rows (values the database assigned included: identity keys,
// sequence values, defaults) and append them to the caller's vector; a merge
// also appends one action per row (1 inserted, 2 updated) to a vector of
// tavdata::CLongStruct. On SQL Server the texts carry OUTPUT clauses; on
// PostgreSQL the builders write the same statements with RETURNING, and a
// merge becomes INSERT ... ON CONFLICT ... DO UPDATE, told apart by xmax.
//
// Values never travel inside the SQL text: the key of the current row, the
// values of a WHERE text (through the filter parser) and the row's columns
// are bound as "?" parameters, exactly one per marker of the text.
//
// The rows handed back are row 0 as the fetch left it: timestamps are not
// converted back into the record and a column that comes back NULL keeps
// the value the caller loaded (never the previous returned row's). A fetch
// that fails fails the operation; the rows appended before stay in the
// vector. Writes answer 100 (the end of data that ended their fetch loop),
// reads S_OK or S_DB_RECORD_IS_ABSENT; every failure is logged in category
// Database with the key and the table.
//
// Threads: an accessor serves one thread at a time; each operation holds its
// database's lock from its first step to its last.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/records/records.h"
#include "database/compound/text_dialect.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/record/record.h"
#include "database/schema/descriptor_tools.h"
#include "database/sql/dialect.h"
#include "database/sql/filter.h"

namespace tav::db {

// The interface of a record-output accessor, in slot order. Only Exists
// throws (a CTavException carrying the code); every other operation answers
// its code.
class IRecordOutput {
 public:
  // S_OK; E_POINTER for no payload; E_OUTOFMEMORY when the long value
  // cannot be kept.
  [[nodiscard]] virtual ResultCode SetData(IData* data) = 0;
  // S_OK; S_DB_NO_DATA after a read that found nothing; E_POINTER; E_FAIL
  // for a payload shorter than the record.
  [[nodiscard]] virtual ResultCode GetData(IData* data) = 0;
  // S_OK; S_DB_RECORD_IS_ABSENT; E_POINTER; E_DB_NO_CONNECTION; E_FAIL.
  // The row is taken with GetData afterwards.
  [[nodiscard]] virtual ResultCode Read(IData* data) = 0;
  // 100 (SQL_NO_DATA) on success; E_POINTER; E_DB_NO_CONNECTION; E_FAIL.
  [[nodiscard]] virtual ResultCode Insert(IData* rows) = 0;
  [[nodiscard]] virtual ResultCode UpdateOutput(IData* new_rows, IData* old_rows) = 0;
  [[nodiscard]] virtual ResultCode Update(IData* rows) = 0;
  [[nodiscard]] virtual ResultCode Delete(IData* rows) = 0;
  [[nodiscard]] virtual ResultCode Merge(IData* rows, IData* actions) = 0;
  // Whether the table (the rows the WHERE text selects) has a row.
  virtual bool Exists() = 0;
  virtual void Release() = 0;
  virtual void SetWhere(const char* text) = 0;
  virtual std::string GetWhere() = 0;
  virtual std::string GetTableName() = 0;
  virtual std::string GetKeyText() = 0;

 protected:
  ~IRecordOutput() = default;
};

namespace record_output_detail {

// The merge lines (category Database); the others are the record's.
struct Texts {
  static const char* const kMerged;
  static const char* const kMergeFailed;
};

// The "CASE ... AS output" column of a merge.
inline constexpr const char* kSqlServerAction = ", CASE WHEN $action = 'INSERT' THEN 1 ELSE 2 END AS output;";
inline constexpr const char* kPostgreSqlAction = ", CASE WHEN xmax = 0 THEN 1 ELSE 2 END AS output";

// The columns a write text has markers for: first .. end - 1 in order, then
// the key of the current row when key_last is set.
struct Markers {
  int32_t first;
  int32_t end;
  bool key_last;
};

// Reserves room for n rows; a vector that cannot grow answers a failure.
inline ResultCode Reserve(IData* rows, uint32_t n) {
  try {
    return rows->Allocate(n);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

inline ResultCode Append(IData* rows, const void* record) {
  try {
    return rows->WriteAll(record);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace record_output_detail

template <class D>
class CRecordOutput : public IRecordOutput, public CStatement<D>, public TextDialectChoice {
  using Base = CStatement<D>;
  using Layout = typename Base::Layout;
  using T = record_detail::Texts;
  using M = record_output_detail::Texts;

 public:
  using Markers = record_output_detail::Markers;
  static constexpr int32_t kRecordSize = Layout::kRecordSize;
  static constexpr int32_t kColumnCount = Layout::kColumnCount;
  static constexpr bool kHasLong = IsLongType(D::kColumns[kColumnCount - 1].type);
  static constexpr bool kLongText = D::kColumns[kColumnCount - 1].type == kTypeLongText;
  static_assert(D::kColumns[0].type == kTypeInt, "a record-output table has an integer key");
  static_assert(!Layout::kSharedRow, "a record-output row is its own");

  explicit CRecordOutput(IDatabase* db) : Base(db) {}
  ~CRecordOutput() override = default;

  // --- IRecordOutput ---------------------------------------------------

  // Copies at most one record of the payload into the row (the rest of the
  // record zero) and keeps its tail as the long value: a long text up to its
  // first zero byte (a lone zero byte is no text), long binary data every
  // byte behind the record's last-but-one byte. No tail: NULL.
  ResultCode SetData(IData* data) override {
    if (!data) return E_POINTER;
    const uint8_t* bytes = static_cast<const uint8_t*>(data->GetData());
    const size_t size = bytes ? data->GetSize() : 0;
    std::memset(this->Record(), 0, kRecordSize);
    if (size) std::memcpy(this->Record(), bytes, std::min<size_t>(size, kRecordSize));
    if constexpr (kHasLong) {
      size_t length = size > static_cast<size_t>(kRecordSize - 1) ? size - (kRecordSize - 1) : 0;
      const uint8_t* tail = bytes ? bytes + (kRecordSize - 1) : nullptr;
      if constexpr (kLongText)
        if (length) length = strnlen(reinterpret_cast<const char*>(tail), length);
      if (!this->SetLongData(tail, static_cast<int32_t>(length))) return E_OUTOFMEMORY;
    }
    this->PrepareIndicators(0);
    this->PackTimestamps(0);
    return S_OK;
  }

  // The row into the payload; a payload with a long column ends where the
  // long value ends (one zero byte when there is none), so that no byte of
  // an earlier value stays behind it.
  ResultCode GetData(IData* data) override {
    if (const ResultCode target = this->CheckRowTarget(data); target != S_OK) return target;
    return this->StoreSizedRow(data, false);
  }

  ResultCode Read(IData* data) override {
    if (!data) return E_POINTER;
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          key = GetKeyText();
          if (const ResultCode rc = Allocate(); Failed(rc)) return rc;
          if (!this->BindColumns()) return E_FAIL;
          BuildSelect();
          if (this->sql_.empty() || !BindConditionValues(1)) return E_FAIL;
          this->sql_ = this->AdaptSql(this->sql_);
          if (!this->Execute()) return E_FAIL;
          this->eof_ = false;
          if (!this->Fetch() || !this->ReadLongColumn()) return E_FAIL;
          return this->eof_ ? S_DB_RECORD_IS_ABSENT : S_OK;
        },
        [&](ResultCode rc) {
          const std::string& name = this->where_.empty() ? key : this->where_;
          if (Failed(rc))
            LogLine(kLogError, T::kReadFailed, name);
          else if (rc == S_OK)
            LogLine(kLogInfo, T::kReadOk, name);
          else if (GetTableName() != "Message")
            LogLine(kLogWarning, T::kReadAbsent, name);
        });
  }

  ResultCode Insert(IData* rows) override { return Write(kInsert, rows, nullptr, nullptr); }
  // Not offered by the template.
  ResultCode UpdateOutput(IData*, IData*) override { return E_FAIL; }
  ResultCode Update(IData* rows) override { return Write(kUpdate, rows, nullptr, nullptr); }
  ResultCode Delete(IData* rows) override { return Write(kDelete, rows, nullptr, nullptr); }
  ResultCode Merge(IData* rows, IData* actions) override { return Write(kMerge, rows, actions, nullptr); }

  bool Exists() override {
    int32_t count = -1;
    const ResultCode code = RunOperation(
        *this,
        [&]() -> ResultCode {
          if (!this->AllocOperationStatement()) {
            if (ILogger* log = Logger()) log->Write1(kLogError, kLogDatabase, T::kOpenFailed, GetTableName().c_str());
            return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
          }
          count = SelectCount();
          return count == -1 ? E_FAIL : S_OK;
        },
        [](ResultCode) {});
    if (Failed(code)) ThrowResult(code);
    return count > 0;
  }

  void Release() override { delete this; }

  void SetWhere(const char* text) override {
    OperationLock lock(this->db_);
    CStatementBase::SetWhere(text ? text : "");
  }
  std::string GetWhere() override { return this->where_; }
  std::string GetTableName() override { return D::kTableName; }
  std::string GetKeyText() override { return std::to_string(Key()); }

  // --- the accessor's SQL texts ----------------------------------------

  bool ForPostgreSql() const { return TextDialectOf(this->db_) == Dialect::kPostgreSql; }

  // "SELECT [a],[b] FROM [T] WHERE <condition>"; empty for a refused WHERE text.
  virtual void BuildSelect() {
    this->sql_ = "SELECT " + this->BuildColumnList("", ",", 0, 0) + " FROM " + QuotedTable() + " WHERE ";
    AppendCondition();
  }

  // SQL Server: "INSERT INTO [T] ([a],[b])  OUTPUT INSERTED.[a],INSERTED.[b] VALUES (?,?)";
  // PostgreSQL: "INSERT INTO [T] ([a],[b]) VALUES (?,?) RETURNING [a],[b]".
  virtual void BuildInsert() {
    const Markers m = InsertMarkers();
    this->sql_ = "INSERT INTO " + QuotedTable() + " (" + ColumnRange(m) + ") ";
    if (!ForPostgreSql()) this->sql_ += " OUTPUT " + this->BuildOutputColumnList("INSERTED.", ",");
    this->sql_ += (ForPostgreSql() ? "VALUES (" : " VALUES (") + Placeholders(m.end - m.first, ",") + ")";
    if (ForPostgreSql()) this->sql_ += " RETURNING " + AllColumns();
  }

  // SQL Server: "UPDATE [T] SET [b]=? OUTPUT INSERTED.[a],INSERTED.[b] WHERE a = ?";
  // PostgreSQL: "UPDATE [T] SET [b]=? WHERE a = ? RETURNING [a],[b]". The
  // update always addresses the key of the current row.
  virtual void BuildUpdate() {
    this->sql_ = "UPDATE " + QuotedTable() + " SET " + this->BuildColumnList("=?", ",", 1, 0);
    if (!ForPostgreSql()) this->sql_ += " OUTPUT " + this->BuildOutputColumnList("INSERTED.", ",");
    this->sql_ += std::string(" WHERE ") + D::kKeyName + " = ?";
    if (ForPostgreSql()) this->sql_ += " RETURNING " + AllColumns();
  }

  // SQL Server: "DELETE FROM [T] OUTPUT DELETED.[a],DELETED.[b] WHERE <condition>";
  // PostgreSQL: "DELETE FROM [T] WHERE <condition> RETURNING [a],[b]".
  // Empty for a refused WHERE text.
  virtual void BuildDelete() {
    this->sql_ = "DELETE FROM " + QuotedTable();
    if (!ForPostgreSql()) this->sql_ += " OUTPUT " + this->BuildOutputColumnList("DELETED.", ",");
    this->sql_ += " WHERE ";
    if (!AppendCondition()) return;
    if (ForPostgreSql()) this->sql_ += " RETURNING " + AllColumns();
  }

  // SQL Server: the MERGE of every column matched on the key, with the
  // action as the last output column; PostgreSQL: INSERT ... ON CONFLICT
  // (key) DO UPDATE of every other column, RETURNING the row and the action.
  virtual void BuildMerge() {
    const std::string key = BracketedName(D::kKeyName);
    if (ForPostgreSql()) {
      this->sql_ = "INSERT INTO " + QuotedTable() + " (" + AllColumns() + ") VALUES (" +
                   Placeholders(kColumnCount, ",") + ") ON CONFLICT (" + key + ") DO UPDATE SET " + ExcludedList(1) +
                   " RETURNING " + AllColumns() + record_output_detail::kPostgreSqlAction;
      return;
    }
    this->sql_ = "MERGE INTO " + QuotedTable() + " AS t1 " + "USING (SELECT " +
                 this->BuildOutputColumnList("? AS ", ",") + ") AS t2 " + "ON [t1]." + key + " = [t2]." + key +
                 " WHEN MATCHED THEN UPDATE SET " + this->BuildColumnPairList("t1", "t2", "=", ",", 0, 0) +
                 " WHEN NOT MATCHED THEN INSERT (" + AllColumns() + ") VALUES (" +
                 this->BuildOutputColumnList("t2.", ",") + ") " + "OUTPUT " +
                 this->BuildOutputColumnList("INSERTED.", ",") + record_output_detail::kSqlServerAction;
  }

 protected:
  enum Op { kInsert, kUpdate, kDelete, kMerge };

  // The markers of each write text; a class that writes other texts says
  // which columns its markers stand for.
  virtual Markers InsertMarkers() { return {0, kColumnCount, false}; }
  virtual Markers UpdateMarkers() { return {1, kColumnCount, true}; }
  virtual Markers MergeMarkers() { return {0, kColumnCount, false}; }

  // One write: the text built, its markers bound, executed, and every row it
  // hands back appended to rows (with its action to actions for a merge, and
  // its old values to old_rows for an update that returns them).
  ResultCode Write(Op op, IData* rows, IData* actions, IData* old_rows) {
    if (!rows || (op == kMerge && !actions)) return E_POINTER;
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (op != kMerge) key = GetKeyText();
          if (const ResultCode rc = Allocate(); Failed(rc)) return rc;
          switch (op) {
            case kInsert:
              BuildInsert();
              break;
            case kUpdate:
              BuildUpdate();
              break;
            case kDelete:
              BuildDelete();
              break;
            case kMerge:
              BuildMerge();
              break;
          }
          if (this->sql_.empty()) return E_FAIL;
          bool bound = false;
          switch (op) {
            case kInsert:
              bound = BindMarkers(InsertMarkers());
              break;
            case kUpdate:
              bound = BindMarkers(UpdateMarkers());
              break;
            case kMerge:
              bound = BindMarkers(MergeMarkers());
              break;
            case kDelete:
              bound = BindConditionValues(1);
              break;
          }
          if (!bound) return E_FAIL;
          this->sql_ = this->AdaptSql(this->sql_);
          if (!this->Execute()) return E_FAIL;
          return FetchOutput(rows, op == kMerge ? actions : nullptr, old_rows);
        },
        [&](ResultCode rc) {
          if (op == kMerge) key = GetKeyText();
          ReportWrite(op, rc, key);
        });
  }

  // The rows of the executed statement: 100 after the last, E_FAIL when a
  // fetch fails (the rows appended before it stay).
  ResultCode FetchOutput(IData* rows, IData* actions, IData* old_rows) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    SQLHSTMT st = this->stmt_.get();
    // A statement that answered SQL_NO_DATA met no row and has no result.
    SQLSMALLINT result_columns = 0;
    if (!this->ExecutedWithoutResult() && !this->CheckResult(api.NumResultCols(st, &result_columns))) return E_FAIL;
    if (!this->BindColumns()) return E_FAIL;
    int32_t action = 0;
    SQLLEN action_indicator = 0;
    if (actions && !this->CheckResult(api.BindCol(st, static_cast<SQLUSMALLINT>(kColumnCount + 1), SQL_C_SLONG, &action,
                                                  0, &action_indicator)))
      return E_FAIL;
    std::vector<uint8_t> old_row;
    if (old_rows) {
      old_row.assign(static_cast<size_t>(Layout::kRowStride), 0);
      if (!BindOldColumns(old_row.data())) return E_FAIL;
    }
    const uint32_t room = old_rows ? 1u : 10u;
    for (IData* v : {rows, actions, old_rows}) {
      if (!v) continue;
      if (const ResultCode rc = v->Free(); Failed(rc)) return rc;
      if (const ResultCode rc = record_output_detail::Reserve(v, room); Failed(rc)) return rc;
    }
    if (result_columns == 0) return SQL_NO_DATA;
    // What the caller loaded: a column that comes back NULL keeps it.
    const std::vector<uint8_t> loaded(this->Record(), this->Record() + kRecordSize);
    for (;;) {
      const SQLRETURN rc = api.Fetch(st);
      if (rc == SQL_NO_DATA) break;
      if (!this->CheckResult(rc)) {
        this->NoteFailure();
        return E_FAIL;
      }
      KeepLoadedWhereNull(loaded.data());
      if (const ResultCode a = record_output_detail::Append(rows, this->Record()); Failed(a)) return a;
      if (actions) {
        tavdata::CLongStruct value{};
        value.m_long = action;
        if (const ResultCode a = record_output_detail::Append(actions, &value); Failed(a)) return a;
      }
      if (old_rows)
        if (const ResultCode a = record_output_detail::Append(old_rows, old_row.data()); Failed(a)) return a;
    }
    return SQL_NO_DATA;
  }

  // Result columns N+1 .. 2N (the old values of an update) into buf, a row
  // of the table's layout: texts, integers and tinyints; other types are not
  // bound.
  bool BindOldColumns(uint8_t* buf) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    old_indicators_.assign(static_cast<size_t>(kColumnCount), 0);
    for (int32_t i = 0; i < kColumnCount; ++i) {
      const SColumn& c = D::kColumns[i];
      SQLSMALLINT type = 0;
      SQLLEN length = 0;
      switch (c.type) {
        case kTypeVarchar:
          type = SQL_C_CHAR;
          length = FieldBufferLength(D::kColumns, static_cast<size_t>(i), kRecordSize);
          break;
        case kTypeInt:
          type = SQL_C_SLONG;
          break;
        case kTypeTinyint:
          type = SQL_C_UTINYINT;
          break;
        default:
          continue;
      }
      if (!this->CheckResult(api.BindCol(this->stmt_.get(), static_cast<SQLUSMALLINT>(kColumnCount + 1 + i), type,
                                         buf + c.offset, length, &old_indicators_[static_cast<size_t>(i)])))
        return false;
    }
    return true;
  }

  // After a fetch: each fixed column that came back NULL gets the caller's
  // value again.
  void KeepLoadedWhereNull(const uint8_t* loaded) {
    SQLLEN* ind = this->GetIndicators(0);
    for (int32_t i = 0; i < kColumnCount; ++i) {
      const SColumn& c = D::kColumns[i];
      if (IsLongType(c.type) || c.type == kTypeTimestamp) continue;
      SQLLEN v;
      std::memcpy(&v, ind + i, sizeof v);
      if (v != SQL_NULL_DATA) continue;
      const int32_t width = FieldBufferLength(D::kColumns, static_cast<size_t>(i), kRecordSize);
      std::memcpy(this->Record() + c.offset, loaded + c.offset, static_cast<size_t>(width));
    }
  }

  void ReportWrite(Op op, ResultCode rc, const std::string& key) {
    const bool failed = Failed(rc);
    switch (op) {
      case kInsert:
        return LogLine(failed ? kLogError : kLogInfo, failed ? T::kInsertFailed : T::kInserted, key);
      case kUpdate:
        return LogLine(failed ? kLogError : kLogInfo, failed ? T::kUpdateFailed : T::kUpdated, key);
      case kMerge:
        return LogLine(failed ? kLogError : kLogInfo, failed ? M::kMergeFailed : M::kMerged, key);
      case kDelete:
        if (!failed) return LogLine(kLogInfo, T::kDeleted, key);
        if (ILogger* log = Logger())
          log->Write3(kLogError, kLogDatabase, T::kDeleteFailed, key.c_str(), GetTableName().c_str(),
                      this->sql_.c_str());
        return;
    }
  }

  // Binds the markers: the columns of m, then the key when m asks for it.
  bool BindMarkers(const Markers& m) {
    if (!this->BindParameterRange(0, m.first, m.end, 1)) return false;
    return !m.key_last || BindKey(static_cast<SQLUSMALLINT>(m.end - m.first + 1));
  }

  // The key of the current row as parameter `number`.
  bool BindKey(SQLUSMALLINT number) {
    key_indicator_ = sizeof(int32_t);
    return this->CheckResult(
        AsDatabase(this->db_)->Api().BindParameter(this->stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                   0, 0, this->GetColumnData(0, 0), sizeof(int32_t), &key_indicator_));
  }

  // The values of the SELECT or DELETE condition: the key, or the filter's.
  bool BindConditionValues(SQLUSMALLINT first) {
    if (this->where_.empty()) return BindKey(first);
    return this->BindFilterValues(first, filter_);
  }

  // The condition of the SELECT and DELETE texts: "key = ?", or the parsed
  // WHERE text. A refused text empties the whole text and answers false.
  bool AppendCondition() {
    if (this->where_.empty()) {
      this->sql_ += std::string(D::kKeyName) + " = ?";
      return true;
    }
    return this->AppendWhere(filter_);
  }

  // The row count of the table (of the rows the WHERE text selects), or -1.
  int32_t SelectCount() {
    count_ = -1;
    count_indicator_ = 0;
    OdbcApi& api = AsDatabase(this->db_)->Api();
    if (!this->CheckResult(api.BindCol(this->stmt_.get(), 1, SQL_C_SLONG, &count_, 0, &count_indicator_))) return -1;
    std::string text = "SELECT COUNT(*) FROM [" + GetTableName() + "]";
    if (!this->where_.empty()) {
      if (!this->ParseWhere(filter_)) return -1;
      text += " WHERE " + filter_.sql;
      if (!this->BindFilterValues(1, filter_)) return -1;
    }
    this->sql_ = this->AdaptSql(text);
    if (!this->Execute()) return -1;
    if (!this->CheckResult(api.Fetch(this->stmt_.get()))) return -1;
    return count_indicator_ == SQL_NULL_DATA ? -1 : count_;
  }

  [[nodiscard]] ResultCode Allocate() {
    if (this->AllocOperationStatement()) return S_OK;
    return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
  }

  int32_t Key() {
    int32_t v;
    std::memcpy(&v, this->GetColumnData(0, 0), sizeof v);
    return v;
  }

  ILogger* Logger() { return AsDatabase(this->db_)->GetLogger(); }
  void LogLine(uint32_t level, const char* format, const std::string& a1) {
    if (ILogger* log = Logger()) log->Write2(level, kLogDatabase, format, a1.c_str(), GetTableName().c_str());
  }

  std::string QuotedTable() {
    CDatabase* db = AsDatabase(this->db_);
    return std::string(1, db->OpenQuote()) + D::kTableName + db->CloseQuote();
  }
  static std::string BracketedName(const char* name) {
    return name[0] == '[' ? std::string(name) : std::string("[").append(name).append("]");
  }
  std::string AllColumns() { return this->BuildColumnList("", ",", 0, 0); }
  std::string ColumnRange(const Markers& m) { return this->BuildColumnList("", ",", m.first, m.end - m.first); }
  static std::string Placeholders(int32_t n, const char* separator) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
      if (i) out += separator;
      out += "?";
    }
    return out;
  }
  // "[b]=EXCLUDED.[b],..." from column first on.
  std::string ExcludedList(int32_t first) {
    std::string out;
    for (int32_t i = first; i < kColumnCount; ++i) {
      if (i > first) out += ",";
      const std::string name = BracketedName(D::kColumns[i].name);
      out += name + "=EXCLUDED." + name;
    }
    return out;
  }

  SqlFilter filter_;
  SQLLEN key_indicator_ = 0;
  int32_t count_ = -1;
  SQLLEN count_indicator_ = 0;
  std::vector<SQLLEN> old_indicators_;
};

}  // namespace tav::db
