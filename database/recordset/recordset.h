// CRecordset<D>: the multi-row accessor of the table that descriptor D
// describes. A caller creates it by name on a connection
// (IDatabase::CreateRecordset), sets a WHERE text, an ORDER BY text with its
// direction and a second FROM table, then walks a cursor (Select, Fetch,
// IsEof, GetData, Close), reads every row into a record vector (SelectAll),
// inserts a vector in one statement over a parameter array (InsertAll),
// deletes by the condition (DeleteWhere), counts (Count) or finds the
// highest id (GetMaxId); Release ends it.
//
// Caller texts never reach SQL as written: the WHERE text goes through the
// filter parser (its values become bound parameters), the ORDER BY text is
// checked against D's columns, the second table must be a plain name; a
// refused setting fails the operation before anything is executed. An
// empty condition deletes nothing.
//
// Ownership and threads: the creator owns the recordset and uses it on one
// thread; the setters and every operation that executes SQL hold the
// connection lock (re-entrant), the getters, Fetch, IsEof, GetData and the
// diagnostics take none. Release frees a statement that is still open.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/payload/payload_instances.h"
#include "common/text/cp1251.h"
#include "database/connection/accessor_holder.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/recordset/list_slice.h"
#include "database/record/record.h"
#include "database/sql/filter.h"

namespace tav::db {

// Only Select throws; every other operation answers its code. Every
// operation that runs SQL answers E_DB_NO_CONNECTION when the connection is
// gone and E_FAIL for a refused setting or any other failure of the server.
class IRecordset {
 public:
  virtual std::string GetTableName() = 0;
  virtual std::string GetJoinTable() = 0;
  virtual void SetJoinTable(const char* table) = 0;
  virtual std::string GetWhere() = 0;
  virtual void SetWhere(const char* where) = 0;
  virtual std::string GetOrderBy() = 0;
  virtual void SetOrderBy(const char* order_by) = 0;
  virtual bool GetDescending() = 0;
  virtual void SetDescending(bool descending) = 0;
  virtual void Release() = 0;
  // Opens the cursor: S_OK or E_FAIL; throws a CTavException
  // carrying E_DB_NO_CONNECTION or E_FAIL when no statement can be allocated.
  [[nodiscard]] virtual ResultCode Select() = 0;
  // S_OK (also at the end: IsEof then says so); E_FAIL for a failed or
  // truncated row.
  [[nodiscard]] virtual ResultCode Fetch() = 0;
  virtual void Close() = 0;
  virtual bool IsEof() = 0;
  // S_OK; S_DB_NO_DATA after the last row; E_POINTER; E_FAIL for a payload
  // shorter than the record.
  [[nodiscard]] virtual ResultCode GetData(IData* data) = 0;
  // Every selected row into the record vector: S_OK; E_POINTER;
  // E_OUTOFMEMORY; E_FAIL; the vector's own failure code.
  [[nodiscard]] virtual ResultCode SelectAll(IData* data) = 0;
  // Every record of the vector, all or none: S_OK (also for no record);
  // E_POINTER; E_OUTOFMEMORY; E_FAIL.
  [[nodiscard]] virtual ResultCode InsertAll(IData* data) = 0;
  // S_OK; E_FAIL also for an empty condition (nothing is deleted).
  [[nodiscard]] virtual ResultCode DeleteWhere() = 0;
  // S_OK with the count; E_POINTER; E_FAIL with -1.
  [[nodiscard]] virtual ResultCode Count(int32_t* out) = 0;
  // S_OK with the highest id; S_DB_NO_DATA with 0 when no row is selected,
  // so that highest + 1 is always the next free identifier; E_POINTER;
  // E_FAIL with -1 (also for a table without an id column).
  [[nodiscard]] virtual ResultCode GetMaxId(int32_t* out) = 0;
  virtual const char* GetNextSqlState() = 0;
  virtual const char* GetNextErrorText() = 0;
  virtual int32_t GetNextNativeError() = 0;
  // The next slice of the selection: up to `rows` rows whose key lies above
  // the slice's last key (from the first row on a new slice), in key order,
  // appended to the record vector; the slice then holds the last key read
  // and is done when fewer rows came. A selection that is not in key order
  // (an ORDER BY of other columns) or a table without a text or integer key
  // is read whole by the first slice. Codes as SelectAll's.
  [[nodiscard]] virtual ResultCode SelectSlice(IData* data, ListSlice* slice, int32_t rows) = 0;

 protected:
  ~IRecordset() = default;
};

// The recordset's Fetch answers a result code, the statement's own a bool:
// this step implements the interface's one through FetchRow.
class CRecordsetFetch : public IRecordset {
 public:
  [[nodiscard]] ResultCode Fetch() final { return FetchRow(); }

 protected:
  ~CRecordsetFetch() = default;
  [[nodiscard]] virtual ResultCode FetchRow() = 0;
};

namespace recordset_texts {
using namespace tav::literals;
inline constexpr std::string_view kOpened = "Открыт %1 Recordset"_cp;
inline constexpr std::string_view kClosed = "Закрыт %1 Recordset"_cp;
inline constexpr std::string_view kOpenFailed = "Не удалось открыть %1 Recordset"_cp;
inline constexpr std::string_view kSelectFailed = "Не удалось выполнить Select из таблицы %1"_cp;
inline constexpr std::string_view kFetchFailed = "Не удалось получить данные (Fetch) из таблицы %1"_cp;
inline constexpr std::string_view kDeleted = "%1 записей из таблицы %2 успешно удалено"_cp;
inline constexpr std::string_view kDeleteFailed = "Не удалось удалить записи из таблицы %1"_cp;
inline constexpr std::string_view kInserted = "%1 записи добавлено в таблицу %2"_cp;
inline constexpr std::string_view kInsertFailed = "Не удалось добавить записи в таблицу %1"_cp;
}  // namespace recordset_texts

// Rows of a block read by SelectAll.
inline constexpr int32_t kSelectAllBlockRows = 100;

// A second FROM table is a plain name: letters, digits, '_'.
bool IsPlainTableName(std::string_view name);
// True when a collected SQLSTATE says data were truncated (01004).
bool HasTruncation(const CHandle& handle);
// True when a text column of the row came longer than its buffer.
bool RowTextTruncated(const SColumn* columns, int32_t count, const SQLLEN* indicators);

using record_detail::DbLock;

// The payload record type a descriptor names (D::Record), if it names one.
struct NoRecord {
  char byte;
};
template <class D>
struct RecordOf {
  using Type = NoRecord;
};
template <class D>
requires requires { typename D::Record; }
struct RecordOf<D> {
  using Type = typename D::Record;
};

// PostgreSQL's driver reads the rows of one SELECT through a cursor, a few
// thousand at a time, instead of holding the whole result beside the
// vector; the connection's own setting comes back afterwards.
class DriverCursor {
 public:
  explicit DriverCursor(CDatabase* db) : db_(db) {
    if (db_->GetDialect() != Dialect::kPostgreSql) return;
    OdbcApi& api = db_->Api();
    SQLHDBC dbc = db_->GetConnectionHandle();
    if (!SQL_SUCCEEDED(api.GetConnectAttr(dbc, kUseDeclareFetch, &old_use_, 0, nullptr)) ||
        !SQL_SUCCEEDED(api.GetConnectAttr(dbc, kFetchRows, &old_rows_, 0, nullptr)))
      return;
    set_ = SQL_SUCCEEDED(api.SetConnectAttr(dbc, kUseDeclareFetch, reinterpret_cast<SQLPOINTER>(1), 0)) &&
           SQL_SUCCEEDED(api.SetConnectAttr(dbc, kFetchRows, reinterpret_cast<SQLPOINTER>(kCursorRows), 0));
    restore_ = true;
  }
  ~DriverCursor() {
    if (!restore_) return;
    OdbcApi& api = db_->Api();
    SQLHDBC dbc = db_->GetConnectionHandle();
    api.SetConnectAttr(dbc, kUseDeclareFetch, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(old_use_)), 0);
    api.SetConnectAttr(dbc, kFetchRows, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(old_rows_)), 0);
  }
  DriverCursor(const DriverCursor&) = delete;
  DriverCursor& operator=(const DriverCursor&) = delete;

 private:
  // The driver's own connection attributes (its UseDeclareFetch and Fetch options).
  static constexpr SQLINTEGER kUseDeclareFetch = 65539;
  static constexpr SQLINTEGER kFetchRows = 65541;
  static constexpr intptr_t kCursorRows = 10000;
  CDatabase* db_;
  SQLINTEGER old_use_ = 0;
  SQLINTEGER old_rows_ = 0;
  bool set_ = false;
  bool restore_ = false;
};

// Releases a recordset (when there is one) on every way out of a scope.
using CRecordsetHolder = CAccessorHolder<IRecordset>;

template <class D>
class CRecordset : public CRecordsetFetch, public CStatement<D> {
  using Base = CStatement<D>;
  using Layout = RowLayout<D>;

 public:
  explicit CRecordset(IDatabase* db) : Base(db) {
    // Every member has a row of its own from the start, the components of
    // the compound rows too.
    this->row_ptr_ = this->row_;
  }
  ~CRecordset() override = default;

  void Destroy(unsigned flags) override {
    if (flags & 1)
      delete this;
    else
      this->~CRecordset();
  }

  // IRecordset
  std::string GetTableName() override { return D::kTableName; }
  std::string GetJoinTable() override { return join_; }
  void SetJoinTable(const char* table) override {
    DbLock lock(this->db_);
    join_ = table ? table : "";
  }
  std::string GetWhere() override { return this->where_; }
  void SetWhere(const char* where) override {
    DbLock lock(this->db_);
    CStatementBase::SetWhere(where ? where : "");
  }
  std::string GetOrderBy() override { return this->order_by_; }
  void SetOrderBy(const char* order_by) override {
    DbLock lock(this->db_);
    this->order_by_ = order_by ? order_by : "";
  }
  bool GetDescending() override { return this->descending_; }
  void SetDescending(bool descending) override {
    DbLock lock(this->db_);
    this->descending_ = descending;
  }

  void Release() override {
    // A cursor left open is given back to the connection, not leaked.
    if (this->stmt_.get()) {
      DbLock lock(this->db_);
      this->FreeStatement();
    }
    Destroy(1);
  }

  ResultCode Select() override {
    DbLock lock(this->db_);
    if (!SettingsAccepted()) {
      Log(kLogError, recordset_texts::kSelectFailed);
      return E_FAIL;
    }
    GiveBackStatement();
    if (const ResultCode code = Allocate(); Failed(code)) ThrowResult(code);
    if (!ExecuteSelect(0)) {
      Log(kLogError, recordset_texts::kSelectFailed);
      return E_FAIL;
    }
    Log(kLogInfo, recordset_texts::kOpened);
    return S_OK;
  }

  void Close() override {
    DbLock lock(this->db_);
    this->FreeStatement();
    Log(kLogInfo, recordset_texts::kClosed);
  }

  bool IsEof() override { return this->eof_; }

  ResultCode GetData(IData* data) override {
    if (data && !this->eof_) this->ClearNullColumns(0);
    return this->StoreRow(data);
  }

  ResultCode SelectAll(IData* data) override { return ReadRows(data, false); }

  ResultCode SelectSlice(IData* data, ListSlice* slice, int32_t rows) override {
    if (!data || !slice) return E_POINTER;
    if (slice->done) return S_OK;
    DbLock lock(this->db_);
    std::string order;
    const bool keyed = kSliceKey >= 0 && rows > 0 &&
                       (this->order_by_.empty() ||
                        (this->ParseOrder(order) && !this->descending_ && order == "[" + std::string(D::kKeyName) + "]"));
    if (!keyed) {
      slice->started = true;
      slice->done = true;
      return ReadRows(data, true);
    }
    slice_ = slice;
    slice_rows_ = rows;
    slice_read_ = 0;
    const ResultCode code = ReadRows(data, true);
    slice_ = nullptr;
    slice_rows_ = 0;
    if (Failed(code)) return code;
    slice->started = true;
    if (slice_read_ < rows) slice->done = true;
    return code;
  }
  ResultCode InsertAll(IData* data) override {
    if (!data) return E_POINTER;
    const uint32_t n = data->GetSize() / static_cast<uint32_t>(Layout::kRecordSize);
    if (n == 0) return S_OK;
    DbLock lock(this->db_);
    GiveBackStatement();
    this->row_ptr_ = nullptr;
    CDatabase* conn = AsDatabase(this->db_);
    const bool nested = conn->GetTransactionLevel() > 0;
    std::unique_ptr<uint8_t[]> rows;
    bool open = false;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          // The rows are stored all together or not at all: a refused begin is a failure.
          if (this->db_->BeginTrans() != S_OK) return E_FAIL;
          open = true;
          const uint32_t chunk = std::min<uint32_t>(n, kBulkInsertRows);
          rows.reset(new (std::nothrow) uint8_t[size_t(chunk) * Layout::kRowStride]);
          if (!rows) return E_OUTOFMEMORY;
          this->row_ptr_ = rows.get();
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          // PostgreSQL plans the multi-row INSERT once for all its executions
          // (until the transaction ends) instead of once for each.
          if (conn->GetDialect() == Dialect::kPostgreSql) {
            static const char kGenericPlan[] = "SET LOCAL plan_cache_mode = force_generic_plan";
            conn->Api().ExecDirect(this->stmt_.get(), (SQLCHAR*)kGenericPlan, SQL_NTS);
            conn->Api().FreeStmt(this->stmt_.get(), SQL_CLOSE);
          }
          // Each statement inserts up to `chunk` rows with one multi-row
          // INSERT, prepared once and executed for every full chunk; the
          // last, shorter chunk gets a statement of its own length.
          const auto* source = static_cast<const uint8_t*>(data->GetData());
          uint32_t prepared = 0;
          for (uint32_t done = 0; done < n;) {
            const uint32_t count = std::min(chunk, n - done);
            for (uint32_t i = 0; i < count; ++i) {
              const int32_t row = static_cast<int32_t>(i);
              std::memcpy(this->RowAt(row), source + size_t(done + i) * Layout::kRecordSize, Layout::kRecordSize);
              this->PrepareIndicators(row);
              PrepareLongIndicator(row);
              this->PackTimestamps(row);
            }
            if (count != prepared) {
              if (!PrepareRowsInsert(count)) return E_FAIL;
              prepared = count;
            }
            if (!ExecutePrepared(static_cast<SQLLEN>(count))) return E_FAIL;
            done += count;
          }
          open = false;
          if (this->db_->CommitTrans() != S_OK) return E_FAIL;
          if (ILogger* log = conn->GetLogger())
            log->Write2(kLogInfo, kLogDatabase, recordset_texts::kInserted.data(), std::to_string(n).c_str(),
                        D::kTableName);
          return S_OK;
        },
        [&](ResultCode code) {
          if (Failed(code)) {
            if (open) (void)this->db_->Rollback();
            // Inside a caller's transaction the rows stored before the failing one
            // would survive its commit: that transaction can only roll back now.
            if (nested) conn->MarkTransactionLost(false);
            Log(kLogInfo, recordset_texts::kInsertFailed);
          }
          this->row_ptr_ = this->row_;
        });
  }

  ResultCode DeleteWhere() override {
    DbLock lock(this->db_);
    GiveBackStatement();
    BuildDelete();
    if (this->sql_.empty()) {
      // No condition, or a refused one: nothing is deleted, nothing executed.
      Log(kLogError, recordset_texts::kDeleteFailed);
      return E_FAIL;
    }
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          Log(kLogInfo, recordset_texts::kOpened);
          this->sql_ = this->AdaptSql(this->sql_);
          if (!BindFilter() || !this->Execute()) {
            Log(kLogError, recordset_texts::kDeleteFailed);
            return E_FAIL;
          }
          SQLLEN count = 0;
          AsDatabase(this->db_)->Api().RowCount(this->stmt_.get(), &count);
          if (ILogger* log = AsDatabase(this->db_)->GetLogger())
            log->Write2(kLogInfo, kLogDatabase, recordset_texts::kDeleted.data(), std::to_string(count).c_str(),
                        D::kTableName);
          return S_OK;
        },
        [](ResultCode) {});
  }

  ResultCode Count(int32_t* out) override { return Scalar(out, "SELECT COUNT(*)"); }
  ResultCode GetMaxId(int32_t* out) override { return Scalar(out, "SELECT MAX(id)"); }

  const char* GetNextSqlState() override { return CHandle::GetNextSqlState(); }
  const char* GetNextErrorText() override { return CHandle::GetNextErrorText(); }
  int32_t GetNextNativeError() override { return CHandle::GetNextNativeError(); }

  // The statement builders; each replaces the SQL text. A refused setting
  // leaves it empty.
  virtual void BuildSelect() {
    std::string& sql = this->sql_;
    sql = "SELECT " + this->BuildTableColumnList(D::kTableName, ",") + " FROM " + Quoted(D::kTableName);
    if (!join_.empty()) {
      if (!IsPlainTableName(join_)) return sql.clear();
      sql += ", " + Quoted(join_);
    }
    std::string condition;
    if (!Condition(condition)) return sql.clear();
    if constexpr (kSliceKey >= 0) {
      if (slice_) {
        // The slice: the rows after the last key, in key order, so many at most.
        const SColumn& key = D::kColumns[kSliceKey];
        const std::string column = Quoted(D::kTableName) + "." + Quoted(key.name);
        sql.insert(6, " TOP " + std::to_string(slice_rows_));
        if (slice_->started) {
          filter_.values.push_back(FilterValue{slice_->last_key, key.type == kTypeVarchar ? SQLSMALLINT(SQL_VARCHAR)
                                                                                          : SQLSMALLINT(SQL_INTEGER),
                                               static_cast<SQLULEN>(key.type == kTypeVarchar ? key.size : 0)});
          condition = condition.empty() ? column + " > ?" : "(" + condition + ") AND " + column + " > ?";
        }
        if (!condition.empty()) sql += " WHERE " + condition;
        // A key is never NULL: the order its index gives, so that no slice
        // sorts every remaining row.
        sql += KeyOrderBy(AsDatabase(this->db_)->GetDialect(), column);
        return;
      }
    }
    if (!condition.empty()) sql += " WHERE " + condition;
    if (!this->order_by_.empty()) {
      std::string order;
      if (!this->ParseOrder(order)) return sql.clear();
      sql += " ORDER BY " + order;
      if (this->descending_) sql += " DESC";
    }
  }

  virtual void BuildDelete() {
    std::string& sql = this->sql_;
    std::string condition;
    if (this->where_.empty() || !Condition(condition)) return sql.clear();
    sql = "DELETE FROM " + Quoted(D::kTableName) + " " + " WHERE " + condition;
  }

  virtual void BuildInsert() { BuildRowsInsert(1); }

  // "INSERT INTO [T] ([a],[b]) VALUES (?,?),(?,?),..." for `rows` rows.
  void BuildRowsInsert(uint32_t rows) {
    std::string& sql = this->sql_;
    std::string values = "(";
    for (int32_t i = 0; i < Layout::kColumnCount; ++i) values += i ? ",?" : "?";
    values += ")";
    sql = "INSERT INTO " + Quoted(D::kTableName) + " (" + this->BuildColumnList("", ",", 0, 0) + ") VALUES ";
    sql.reserve(sql.size() + size_t(rows) * (values.size() + 1));
    for (uint32_t r = 0; r < rows; ++r) {
      if (r) sql += ',';
      sql += values;
    }
  }

  // The rows in use (row 0: the current row).
  uint8_t* CurrentRow() { return this->row_ptr_; }

 protected:
  ResultCode FetchRow() override {
    this->ClearRow();
    SQLRETURN rc = AsDatabase(this->db_)->Api().Fetch(this->stmt_.get());
    if (rc == SQL_NO_DATA) {
      this->eof_ = true;
      return S_OK;
    }
    bool ok = this->CheckResult(rc);
    if (!ok) this->NoteFailure();
    // A row that arrives cut short is no good row.
    if (ok && rc == SQL_SUCCESS_WITH_INFO && HasTruncation(*this)) ok = false;
    if (ok && RowTextTruncated(D::kColumns, Layout::kColumnCount, this->GetIndicators(0))) ok = false;
    if (!ok) {
      Log(kLogError, recordset_texts::kFetchFailed);
      return E_FAIL;
    }
    this->UnpackTimestamps(0);
    return S_OK;
  }

  // Block fetch set-up (rows > 0), binding, building and executing the
  // SELECT. With row texts (slots of text_width bytes, one per row of the
  // array) a PostgreSQL server sends each row as one text, which
  // UnpackRowText reads; row_text_ says whether it does.
  bool ExecuteSelect(int32_t rows, uint8_t* texts = nullptr, int32_t text_width = 0) {
    if (rows > 0 && !this->SetRowArraySize(rows)) return false;
    BuildSelect();
    if (this->sql_.empty()) return false;
    row_text_ = texts && rows > 0 && this->SelectRowText(D::kTableName);
    if (row_text_ ? !this->BindRowText(texts, text_width) : !this->BindColumns()) return false;
    this->sql_ = this->AdaptSql(this->sql_);
    if (!BindFilter()) return false;
    SQLRETURN rc = AsDatabase(this->db_)->Api().ExecDirect(this->stmt_.get(),
                                                           reinterpret_cast<SQLCHAR*>(this->sql_.data()), SQL_NTS);
    if (!this->CheckResult(rc)) {
      this->NoteFailure();
      return false;
    }
    this->eof_ = false;
    return true;
  }

 protected:
  // Allocates the statement; a failure is logged and answered as its code
  // (E_DB_NO_CONNECTION when the connection is gone, E_FAIL otherwise).
  [[nodiscard]] ResultCode Allocate() {
    if (this->AllocOperationStatement()) return S_OK;
    Log(kLogError, recordset_texts::kOpenFailed);
    return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
  }

  void Log(uint32_t level, std::string_view format) { this->LogDatabase(level, format.data(), D::kTableName); }

  std::string Quoted(const std::string& name) const {
    CDatabase* conn = AsDatabase(this->db_);
    return std::string(1, conn->OpenQuote()) + name + conn->CloseQuote();
  }

  // The selected rows into data (emptied first unless append), through the
  // driver's cursor a block at a time (a slice in one answer); a vector
  // grows as the rows come.
  ResultCode ReadRows(IData* data, bool append) {
    if (!data) return E_POINTER;
    DbLock lock(this->db_);
    if (!SettingsAccepted()) {
      Log(kLogError, recordset_texts::kSelectFailed);
      return E_FAIL;
    }
    GiveBackStatement();
    const bool began = this->db_->BeginTrans() == S_OK;
    std::unique_ptr<uint8_t[]> block, texts;
    RecordVector* vector = AsRecordVector(data);
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          Log(kLogInfo, recordset_texts::kOpened);
          if (!append) (void)data->Free();
          // Zeroed once, so the unbound long column never reads as NULL.
          block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kSelectAllBlockRows) * Layout::kRowStride]());
          if (!block) return E_OUTOFMEMORY;
          this->row_ptr_ = block.get();
          const int32_t text_width =
              AsDatabase(this->db_)->GetDialect() == Dialect::kPostgreSql && this->RowTextPays() ? this->RowTextWidth()
                                                                                                 : 0;
          if (text_width > 0) {
            texts.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kSelectAllBlockRows) * size_t(text_width)]);
            if (!texts) return E_OUTOFMEMORY;
          }
          // A slice's own TOP bounds what the driver holds of it: its rows
          // come in one answer, without the cursor's round trips.
          std::optional<DriverCursor> cursor;
          if (!slice_) cursor.emplace(AsDatabase(this->db_));
          if (!ExecuteSelect(kSelectAllBlockRows, texts.get(), text_width)) {
            Log(kLogError, recordset_texts::kSelectFailed);
            return E_FAIL;
          }
          while (!this->eof_) {
            // Rows copied as bytes must hold nothing of the rows before them.
            if (vector) std::memset(block.get(), 0, static_cast<size_t>(this->rows_fetched_) * Layout::kRowStride);
            ResultCode r = FetchRow();
            if (Failed(r)) return r;
            if (this->eof_) break;
            for (SQLULEN i = 0; i < this->rows_fetched_; ++i) {
              const int32_t row = static_cast<int32_t>(i);
              const SQLUSMALLINT status = this->row_status_[i];
              if (status == SQL_ROW_ERROR || (row_text_ && !this->UnpackRowText(row, texts.get(), text_width)) ||
                  RowTextTruncated(D::kColumns, Layout::kColumnCount, this->GetIndicators(row))) {
                Log(kLogError, recordset_texts::kFetchFailed);
                return E_FAIL;
              }
              CleanRow(row, vector != nullptr);
              if (!vector) {
                r = data->WriteAll(this->RowAt(row));
                if (Failed(r)) return r;
              }
            }
            if (vector) {
              r = vector->AppendRows(this->RowAt(0), static_cast<uint32_t>(this->rows_fetched_), Layout::kRowStride);
              if (Failed(r)) return r;
            }
            if (slice_) {
              slice_read_ += static_cast<int32_t>(this->rows_fetched_);
              slice_->last_key = KeyText(static_cast<int32_t>(this->rows_fetched_) - 1);
            }
          }
          // The driver's cursor ends before the transaction that holds it.
          AsDatabase(this->db_)->Api().CloseCursor(this->stmt_.get());
          return S_OK;
        },
        [&](ResultCode code) {
          // The read's own transaction ends as the read did; its end decides nothing more.
          if (began) (void)(Failed(code) ? this->db_->Rollback() : this->db_->CommitTrans());
          this->row_ptr_ = this->row_;
          Log(kLogInfo, recordset_texts::kClosed);
        });
  }

  // An operation that allocates the statement first gives back one still open.
  void GiveBackStatement() {
    if (this->stmt_.get()) this->FreeStatement();
  }

  // The condition of the WHERE text (empty for none), with its values kept
  // in filter_ for binding; false when the text is refused.
  bool Condition(std::string& out) {
    filter_ = SqlFilter{};
    out.clear();
    if (this->where_.empty()) return true;
    if (!this->ParseWhere(filter_)) return false;
    out = filter_.sql;
    return true;
  }

  // Whether the current settings give a statement at all.
  bool SettingsAccepted() {
    std::string unused;
    if (!join_.empty() && !IsPlainTableName(join_)) return false;
    if (!this->order_by_.empty() && !this->ParseOrder(unused)) return false;
    return Condition(unused);
  }

  bool BindFilter() { return filter_.values.empty() || this->BindFilterValues(1, filter_); }

  // NULL columns zeroed, dates converted, texts trimmed: the row as callers get it.
  void CleanRow(int32_t row, bool zero_blanks) {
    this->ClearNullColumns(row);
    this->UnpackTimestamps(row);
    this->TrimTextColumns(row, zero_blanks);
  }

  // The payload as the record vector of D's record type, when it is one.
  using RecordVector = CDataVector<typename RecordOf<D>::Type>;
  static RecordVector* AsRecordVector(IData* data) {
    using R = typename RecordOf<D>::Type;
    if constexpr (!std::is_same_v<R, NoRecord> && sizeof(R) == size_t(Layout::kRecordSize))
      return dynamic_cast<RecordVector*>(data);
    return nullptr;
  }

  // Rows per statement of the bulk insert: up to a thousand, fewer for a
  // wide table, so that a statement binds at most 6,000 values (the client
  // library refuses a parameter description of more than 30,000 bytes).
  static constexpr uint32_t kBulkInsertRows =
      static_cast<uint32_t>(std::clamp<int32_t>(6000 / Layout::kColumnCount, 1, 1000));

  // Prepares the INSERT of `rows` rows and binds every value of it to the
  // rows in use: row r's columns are parameters r * columns + 1, ...
  bool PrepareRowsInsert(uint32_t rows) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    api.FreeStmt(this->stmt_.get(), SQL_RESET_PARAMS);
    BuildRowsInsert(rows);
    this->sql_ = this->AdaptSql(this->sql_);
    if (!this->CheckResult(api.Prepare(this->stmt_.get(), reinterpret_cast<SQLCHAR*>(this->sql_.data()), SQL_NTS))) {
      this->NoteFailure();
      return false;
    }
    // The last row first: the driver grows its parameter list to the
    // highest number bound so far, copying it each time.
    for (uint32_t r = rows; r-- > 0;) {
      const auto first = static_cast<SQLUSMALLINT>(r * static_cast<uint32_t>(Layout::kColumnCount) + 1);
      if (!this->BindRowParameters(static_cast<int32_t>(r), first) || !BindLongColumn(static_cast<int32_t>(r), first))
        return false;
    }
    return true;
  }

  // Executes the prepared statement, which must store exactly `rows` rows.
  bool ExecutePrepared(SQLLEN rows) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    if (!this->CheckResult(api.Execute(this->stmt_.get()))) {
      this->NoteFailure();
      return false;
    }
    SQLLEN stored = -1;
    return SQL_SUCCEEDED(api.RowCount(this->stmt_.get(), &stored)) && stored == rows;
  }

  static constexpr int32_t LongColumn() {
    return IsLongType(D::kColumns[Layout::kColumnCount - 1].type) ? Layout::kColumnCount - 1 : -1;
  }

  // The long value of a stored record begins at its last byte; within a row
  // of a record vector that byte is all the record carries of it.
  void PrepareLongIndicator(int32_t row) {
    constexpr int32_t kLong = LongColumn();
    if constexpr (kLong >= 0) {
      const uint8_t first = this->RowAt(row)[Layout::kRecordSize - 1];
      SQLLEN v = first == 0 ? SQL_NULL_DATA : 1;
      std::memcpy(this->GetIndicators(row) + kLong, &v, sizeof v);
    }
  }

  // Binds the long column of row `row` (its parameters starting at first)
  // to the row's own value instead of the single long-data buffer of the
  // statement.
  bool BindLongColumn(int32_t row, SQLUSMALLINT first) {
    constexpr int32_t kLong = LongColumn();
    if constexpr (kLong >= 0) {
      const bool text = D::kColumns[kLong].type == kTypeLongText;
      SQLRETURN rc = AsDatabase(this->db_)->Api().BindParameter(
          this->stmt_.get(), static_cast<SQLUSMALLINT>(first + kLong), SQL_PARAM_INPUT,
          text ? SQL_C_CHAR : SQL_C_BINARY, text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
          static_cast<SQLULEN>(D::kColumns[kLong].size), 0, this->RowAt(row) + Layout::kRecordSize - 1, 1,
          this->GetIndicators(row) + kLong);
      return this->CheckResult(rc);
    }
    (void)row;
    (void)first;
    return true;
  }

  // COUNT(*) or MAX(id) of the selected rows into *out.
  [[nodiscard]] ResultCode Scalar(int32_t* out, const char* head) {
    if (!out) return E_POINTER;
    DbLock lock(this->db_);
    GiveBackStatement();
    const bool max_id = std::string_view(head).find("MAX") != std::string_view::npos;
    std::string text = std::string(head) + " FROM [" + D::kTableName + "]";
    std::string condition;
    bool accepted = Condition(condition);
    if (!join_.empty()) {
      accepted = accepted && IsPlainTableName(join_);
      text += ", [" + join_ + "]";
    }
    if (!condition.empty()) text += " WHERE " + condition;
    // A table without an id column has no highest id; asking the server
    // would only fail (and lose an open transaction).
    if (max_id && !this->Columns().Find("id")) accepted = false;
    if (!accepted) {
      *out = -1;
      return E_FAIL;
    }
    int32_t value = -1;
    SQLLEN indicator = 0;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          OdbcApi& api = AsDatabase(this->db_)->Api();
          text = this->AdaptSql(text);
          bool ok =
              this->CheckResult(api.BindCol(this->stmt_.get(), 1, SQL_C_SLONG, &value, 0, &indicator)) && BindFilter();
          if (ok) {
            ok = this->CheckResult(api.ExecDirect(this->stmt_.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS));
            if (!ok) this->NoteFailure();
          }
          if (ok) ok = this->CheckResult(api.Fetch(this->stmt_.get()));
          if (!ok) {
            *out = -1;
            return E_FAIL;
          }
          if (indicator == SQL_NULL_DATA) {
            *out = 0;
            return S_DB_NO_DATA;
          }
          *out = value;
          return S_OK;
        },
        [](ResultCode) {});
  }

  // The key column a slice follows: the descriptor's key when it is a text
  // or an integer column, otherwise -1.
  static constexpr int32_t FindSliceKey() {
    for (int32_t i = 0; i < Layout::kColumnCount; ++i) {
      if (std::string_view(D::kColumns[i].name) != std::string_view(D::kKeyName)) continue;
      const int32_t type = D::kColumns[i].type;
      return type == kTypeVarchar || type == kTypeInt || type == kTypeAutoInt ? i : -1;
    }
    return -1;
  }
  static constexpr int32_t kSliceKey = FindSliceKey();

  // The key of a row of the block, as the slice's condition binds it.
  std::string KeyText(int32_t row) {
    if constexpr (kSliceKey >= 0) {
      const void* field = this->GetColumnData(row, kSliceKey);
      if (D::kColumns[kSliceKey].type == kTypeVarchar) {
        const char* text = static_cast<const char*>(field);
        return std::string(text, strnlen(text, static_cast<size_t>(D::kColumns[kSliceKey].size) + 1));
      }
      int32_t value = 0;
      std::memcpy(&value, field, sizeof value);
      return std::to_string(value);
    }
    (void)row;
    return std::string();
  }

  std::string join_;
  SqlFilter filter_;
  ListSlice* slice_ = nullptr;  // the slice being read, if any
  int32_t slice_rows_ = 0;
  int32_t slice_read_ = 0;
  bool row_text_ = false;  // the executed SELECT sends each row as one text
};

}  // namespace tav::db
