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

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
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
  // Opens the cursor: S_OK or E_FAIL; throws the ResultCode
  // (E_DB_NO_CONNECTION or E_FAIL) when no statement can be allocated.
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

// Releases a recordset (when there is one) on every way out of a scope.
class CRecordsetHolder {
 public:
  explicit CRecordsetHolder(IRecordset* rs) : rs_(rs) {}
  ~CRecordsetHolder() {
    if (rs_) rs_->Release();
  }
  CRecordsetHolder(const CRecordsetHolder&) = delete;
  CRecordsetHolder& operator=(const CRecordsetHolder&) = delete;
  IRecordset* get() const { return rs_; }
  IRecordset* operator->() const { return rs_; }

 private:
  IRecordset* rs_;
};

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
    if (flags & 1) delete this;
    else this->~CRecordset();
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

  ResultCode SelectAll(IData* data) override {
    if (!data) return E_POINTER;
    DbLock lock(this->db_);
    if (!SettingsAccepted()) {
      Log(kLogError, recordset_texts::kSelectFailed);
      return E_FAIL;
    }
    GiveBackStatement();
    const bool began = this->db_->BeginTrans() == S_OK;
    std::unique_ptr<uint8_t[]> block;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          Log(kLogInfo, recordset_texts::kOpened);
          data->Free();
          // Zeroed once, so the unbound long column never reads as NULL.
          block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kSelectAllBlockRows) * Layout::kRowStride]());
          if (!block) return E_OUTOFMEMORY;
          this->row_ptr_ = block.get();
          if (!ExecuteSelect(kSelectAllBlockRows)) {
            Log(kLogError, recordset_texts::kSelectFailed);
            return E_FAIL;
          }
          while (!this->eof_) {
            ResultCode r = FetchRow();
            if (Failed(r)) return r;
            if (this->eof_) break;
            for (SQLULEN i = 0; i < this->rows_fetched_; ++i) {
              const int32_t row = static_cast<int32_t>(i);
              const SQLUSMALLINT status = this->row_status_[i];
              if (status == SQL_ROW_ERROR ||
                  RowTextTruncated(D::kColumns, Layout::kColumnCount, this->GetIndicators(row))) {
                Log(kLogError, recordset_texts::kFetchFailed);
                return E_FAIL;
              }
              CleanRow(row);
              r = data->WriteAll(this->RowAt(row));
              if (Failed(r)) return r;
            }
          }
          return S_OK;
        },
        [&](ResultCode code) {
          // The read's own transaction ends as the read did; its end decides nothing more.
          if (began) (void)(Failed(code) ? this->db_->Rollback() : this->db_->CommitTrans());
          this->row_ptr_ = this->row_;
          Log(kLogInfo, recordset_texts::kClosed);
        });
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
          const uint64_t bytes = uint64_t(n) * static_cast<uint64_t>(Layout::kRowStride);
          if (bytes > 0xFFFFFFFFu) return E_OUTOFMEMORY;
          rows.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
          if (!rows) return E_OUTOFMEMORY;
          this->row_ptr_ = rows.get();
          if (const ResultCode code = Allocate(); Failed(code)) return code;
          const auto* source = static_cast<const uint8_t*>(data->GetData());
          for (uint32_t i = 0; i < n; ++i) {
            const int32_t row = static_cast<int32_t>(i);
            std::memcpy(this->RowAt(row), source + size_t(i) * Layout::kRecordSize, Layout::kRecordSize);
            this->PrepareIndicators(row);
            PrepareLongIndicator(row);
            this->PackTimestamps(row);
          }
          if (!this->SetParamArraySize(static_cast<int32_t>(n))) return E_FAIL;
          if (!this->BindParameters() || !BindLongColumn()) return E_FAIL;
          BuildInsert();
          this->sql_ = this->AdaptSql(this->sql_);
          OdbcApi& api = conn->Api();
          SQLRETURN rc = api.ExecDirect(this->stmt_.get(), reinterpret_cast<SQLCHAR*>(this->sql_.data()), SQL_NTS);
          if (!this->CheckResult(rc)) {
            this->NoteFailure();
            return E_FAIL;
          }
          // Every parameter set must have been stored, not only the statement accepted.
          if (this->params_processed_ != n) return E_FAIL;
          for (uint32_t i = 0; i < n; ++i)
            if (this->param_status_[i] != SQL_PARAM_SUCCESS && this->param_status_[i] != SQL_PARAM_SUCCESS_WITH_INFO)
              return E_FAIL;
          open = false;
          if (this->db_->CommitTrans() != S_OK) return E_FAIL;
          if (ILogger* log = conn->GetLogger())
            log->Write2(kLogInfo, kLogDatabase, recordset_texts::kInserted.data(),
                        std::to_string(this->params_processed_).c_str(), D::kTableName);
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

  virtual void BuildInsert() {
    std::string& sql = this->sql_;
    sql = "INSERT INTO " + Quoted(D::kTableName) + " (" + this->BuildColumnList("", ",", 0, 0) + ") VALUES (";
    for (int32_t i = 0; i < Layout::kColumnCount; ++i) sql += i ? ",?" : "?";
    sql += ")";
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

  // Block fetch set-up (rows > 0), binding, building and executing the SELECT.
  bool ExecuteSelect(int32_t rows) {
    if (rows > 0 && !this->SetRowArraySize(rows)) return false;
    if (!this->BindColumns()) return false;
    BuildSelect();
    if (this->sql_.empty()) return false;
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
    if (this->AllocStatement()) return S_OK;
    Log(kLogError, recordset_texts::kOpenFailed);
    return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
  }

  void Log(uint32_t level, std::string_view format) { this->LogDatabase(level, format.data(), D::kTableName); }

  std::string Quoted(const std::string& name) const {
    CDatabase* conn = AsDatabase(this->db_);
    return std::string(1, conn->OpenQuote()) + name + conn->CloseQuote();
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
  void CleanRow(int32_t row) {
    this->ClearNullColumns(row);
    this->UnpackTimestamps(row);
    this->TrimTextColumns(row);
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

  // Binds the long column to each row's own value instead of the single
  // long-data buffer of the statement.
  bool BindLongColumn() {
    constexpr int32_t kLong = LongColumn();
    if constexpr (kLong >= 0) {
      const bool text = D::kColumns[kLong].type == kTypeLongText;
      SQLRETURN rc = AsDatabase(this->db_)->Api().BindParameter(
          this->stmt_.get(), static_cast<SQLUSMALLINT>(kLong + 1), SQL_PARAM_INPUT, text ? SQL_C_CHAR : SQL_C_BINARY,
          text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY, static_cast<SQLULEN>(D::kColumns[kLong].size), 0,
          this->RowAt(0) + Layout::kRecordSize - 1, 1, this->GetIndicators(0) + kLong);
      return this->CheckResult(rc);
    }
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

  std::string join_;
  SqlFilter filter_;
};

}  // namespace tav::db
