// CRecord<D>: the single-row accessor of one table descriptor D.
//
// An accessor is created by record name through CDatabase::CreateRecord,
// held by its user as an IRecord and ended with Release. It carries one
// current row (the table's payload record, loaded with SetData and copied
// out with GetData), a filter (WHERE text), an order and a direction. Each
// operation that runs SQL takes the database lock, takes its statement,
// executes one text, writes one line to the server log and gives the lock
// back. The statements stay prepared on the connection from one operation
// to the next: the read, insert and update by key in their own slots, the
// filtered reads and counts kept by their SQL text (a filter's values are
// bound, so one text serves every value); a reopened connection prepares
// them again.
//
// Values never travel inside the SQL text: the key of the current row and
// the values of a filter are bound as "?" parameters. A WHERE text reaches
// SQL only through the filter parser and an ORDER BY text only through the
// order check; a refused text fails the operation.
//
// Threads: an accessor serves one thread at a time; the database lock
// serialises it against every other statement of its database.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/statement.h"
#include "database/sql/filter.h"

namespace tav::db {

// The interface of a single-row accessor, in slot order. Only Exists
// throws; every other operation answers its code.
class IRecord {
 public:
  virtual std::string GetTableName() = 0;
  virtual std::string GetKeyText() = 0;
  virtual std::string GetWhere() = 0;
  virtual void SetWhere(const char* text) = 0;
  virtual std::string GetOrderBy() = 0;
  virtual void SetOrderBy(const char* text) = 0;
  virtual bool GetDescending() = 0;
  virtual void SetDescending(bool descending) = 0;
  virtual void Release() = 0;
  // S_OK; E_POINTER for no payload; E_FAIL for a payload shorter than the
  // record (or no row); E_OUTOFMEMORY when the long value cannot be kept.
  [[nodiscard]] virtual ResultCode SetData(IData* data) = 0;
  // S_OK; S_DB_NO_DATA after a read that found nothing; E_POINTER; E_FAIL
  // for a payload shorter than the record; the payload's own failure code
  // when it cannot be resized.
  [[nodiscard]] virtual ResultCode GetData(IData* data) = 0;
  // Whether the table (the rows the filter selects) has a row. Throws a
  // CTavException carrying the code on failure: E_DB_NO_CONNECTION without a connection, E_FAIL
  // for a refused filter or a failed count.
  virtual bool Exists() = 0;
  // S_OK; S_DB_RECORD_IS_ABSENT when no row matches; E_DB_NO_CONNECTION;
  // E_FAIL for any other failure (a refused filter or order among them).
  [[nodiscard]] virtual ResultCode Read() = 0;
  // S_OK; E_DB_NO_CONNECTION; E_FAIL (a duplicate key among them).
  [[nodiscard]] virtual ResultCode Insert() = 0;
  // S_OK; E_DB_NO_CONNECTION; E_FAIL, also when no row has the key.
  [[nodiscard]] virtual ResultCode Update() = 0;
  // S_OK after an insert or, on a duplicate key, an update;
  // E_DB_NO_CONNECTION; E_FAIL.
  [[nodiscard]] virtual ResultCode InsertOrUpdate() = 0;
  // S_OK; E_DB_NO_CONNECTION; E_FAIL, also when nothing was deleted.
  [[nodiscard]] virtual ResultCode Delete() = 0;
  virtual const char* GetNextSqlState() = 0;
  virtual const char* GetNextErrorText() = 0;
  virtual int32_t GetNextNativeError() = 0;

 protected:
  ~IRecord() = default;
};

namespace record_detail {

// The accessor's log lines (category Database).
struct Texts {
  static const char* const kReadOk;
  static const char* const kReadAbsent;
  static const char* const kReadFailed;
  static const char* const kOpenFailed;
  static const char* const kInserted;
  static const char* const kInsertFailed;
  static const char* const kUpdated;
  static const char* const kUpdateFailed;
  static const char* const kInsertOrUpdateFailed;
  static const char* const kDeleted;
  static const char* const kDeleteFailed;
  static const char* const kDbmsRecord;
};

// The key of a row as it appears in messages: a text key in single quotes
// with inner quotes doubled, an integer key in decimal.
std::string QuoteKeyText(std::string_view key);

// The database lock for the length of one operation.
using DbLock = OperationLock;

// True for a constraint violation (class "23": "23000" on SQL Server,
// "23505" and its siblings on PostgreSQL).
inline bool IsConstraintState(const std::string& state) { return state.size() == 5 && state.compare(0, 2, "23") == 0; }

}  // namespace record_detail

template <class D>
class CRecord : public IRecord, public CStatement<D> {
  using Base = CStatement<D>;
  using Layout = typename Base::Layout;
  using T = record_detail::Texts;

 public:
  static constexpr int32_t kRecordSize = Layout::kRecordSize;
  static constexpr int32_t kColumnCount = Layout::kColumnCount;
  static constexpr bool kHasLong = IsLongType(D::kColumns[kColumnCount - 1].type);
  static constexpr bool kLongText = D::kColumns[kColumnCount - 1].type == kTypeLongText;
  static constexpr bool kTextKey = D::kColumns[0].type == kTypeVarchar;

  explicit CRecord(IDatabase* db) : Base(db) { this->skip_first_column_ = false; }
  ~CRecord() override {
    this->skip_first_column_ = false;
    for (auto& kept : kept_) this->DropPrepared(kept);
    for (auto& kept : by_text_) this->DropPrepared(kept);
  }

  // --- IRecord ---------------------------------------------------------

  std::string GetTableName() override { return D::kTableName; }

  // Cuts the trailing blanks of a text key in the row itself.
  std::string GetKeyText() override {
    if (!HasRow()) return kTextKey ? "''" : "0";
    if constexpr (kTextKey) {
      return record_detail::QuoteKeyText(TrimKey());
    } else {
      int32_t v;
      std::memcpy(&v, this->GetColumnData(0, 0), sizeof v);
      return std::to_string(v);
    }
  }

  std::string GetWhere() override { return this->where_; }
  void SetWhere(const char* text) override {
    record_detail::DbLock lock(this->db_);
    CStatementBase::SetWhere(text ? text : "");
  }
  std::string GetOrderBy() override { return this->order_by_; }
  void SetOrderBy(const char* text) override {
    record_detail::DbLock lock(this->db_);
    this->order_by_ = text ? text : "";
  }
  bool GetDescending() override { return this->descending_; }
  void SetDescending(bool descending) override {
    record_detail::DbLock lock(this->db_);
    this->descending_ = descending;
  }

  void Release() override { delete this; }

  // Loads the payload into the current row. A payload shorter than the
  // record is refused: half of it would be the previous row.
  ResultCode SetData(IData* data) override {
    if (!data) return E_POINTER;
    if (!HasRow() || data->GetSize() < static_cast<uint32_t>(kRecordSize) || !data->GetData()) return E_FAIL;
    const uint8_t* bytes = static_cast<const uint8_t*>(data->GetData());
    std::memcpy(this->Record(), bytes, kRecordSize);
    if constexpr (kHasLong) {
      // The long value starts at the record's last byte and runs to the
      // payload's end; a text ends at its terminating zero, and a single
      // zero byte is no value at all.
      const uint8_t* tail = bytes + (kRecordSize - 1);
      size_t length = data->GetSize() - static_cast<size_t>(kRecordSize - 1);
      if constexpr (kLongText)
        length = strnlen(reinterpret_cast<const char*>(tail), length);
      else if (length == 1 && tail[0] == 0)
        length = 0;
      if (!this->SetLongData(tail, static_cast<int32_t>(length))) return E_OUTOFMEMORY;
    }
    PrepareRowIndicators();
    this->PackTimestamps(0);
    return S_OK;
  }

  // Copies the current row into the payload, the long value from the
  // record's last byte on; without a long value the field is cleared.
  ResultCode GetData(IData* data) override {
    if (const ResultCode target = this->CheckRowTarget(data); target != S_OK) return target;
    if (!HasRow()) return E_FAIL;
    return this->StoreSizedRow(data, true);
  }

  bool Exists() override {
    int32_t count = -1;
    const ResultCode code = RunOperation(
        *this,
        [&]() -> ResultCode {
          count = SelectCount();
          if (count != -1) return S_OK;
          return statement_missing_ && this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
        },
        [](ResultCode) {});
    if (Failed(code)) ThrowResult(code);
    return count > 0;
  }

  ResultCode Read() override {
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          if (!HasRow()) return E_FAIL;
          key = GetKeyText();
          if (this->where_.empty()) return ReadByKey();
          return ReadByFilter();
        },
        [&](ResultCode rc) {
          const std::string& argument = this->where_.empty() ? key : this->where_;
          if (Failed(rc))
            LogLine(kLogError, T::kReadFailed, argument, GetTableName());
          else if (rc == S_OK)
            LogLine(kLogInfo, T::kReadOk, argument, GetTableName());
          else if (GetTableName() != "Message")
            LogLine(kLogWarning, T::kReadAbsent, argument, GetTableName());
        });
  }

  ResultCode Insert() override {
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          key = GetKeyText();
          if (!HasRow()) return E_FAIL;
          return InsertRow();
        },
        [&](ResultCode rc) {
          LogLine(Failed(rc) ? kLogError : kLogInfo, Failed(rc) ? T::kInsertFailed : T::kInserted, key, GetTableName());
        });
  }

  ResultCode Update() override {
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          this->skip_first_column_ = true;
          key = GetKeyText();
          if (!HasRow()) return E_FAIL;
          return UpdateRow();
        },
        [&](ResultCode rc) {
          LogLine(Failed(rc) ? kLogError : kLogInfo, Failed(rc) ? T::kUpdateFailed : T::kUpdated, key, GetTableName());
          this->skip_first_column_ = false;
        });
  }

  ResultCode InsertOrUpdate() override {
    std::string key;
    const char* done = T::kInserted;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          done = T::kInserted;
          key = GetKeyText();
          if (!HasRow()) return E_FAIL;
          ResultCode inserted;
          {
            // The refusal of a duplicate key is expected: its diagnostics are
            // collected but not logged. Only this accessor's lines are kept
            // out; the logger's masks stay as they are for every thread.
            QuietDiagnostics quiet(*this);
            inserted = InsertRow();
          }
          if (inserted == S_OK || inserted == E_DB_NO_CONNECTION || statement_missing_) return inserted;
          if (!this->states_.empty() && record_detail::IsConstraintState(this->states_.front())) {
            done = T::kUpdated;
            return UpdateRow();
          }
          for (size_t i = 0; i < this->states_.size(); ++i)
            LogDbms(kLogError, T::kDbmsRecord, this->states_[i], this->messages_[i]);
          return E_FAIL;
        },
        [&](ResultCode rc) {
          if (Failed(rc))
            LogLine(kLogError, T::kInsertOrUpdateFailed, key, GetTableName());
          else
            LogLine(kLogInfo, done, key, GetTableName());
          this->skip_first_column_ = false;
        });
  }

  ResultCode Delete() override {
    std::string key;
    return RunOperation(
        *this,
        [&]() -> ResultCode {
          key = GetKeyText();
          if (!HasRow() && this->where_.empty()) return E_FAIL;
          if (const ResultCode rc = Allocate(); Failed(rc)) return rc;
          BuildDelete();
          if (this->sql_.empty() || !BindConditionValues(1)) return E_FAIL;
          this->sql_ = this->AdaptSql(this->sql_);
          if (!this->Execute()) return E_FAIL;
          // A DELETE that removed nothing did not do what it was asked.
          return RowsAffected() == 0 ? E_FAIL : S_OK;
        },
        [&](ResultCode rc) {
          if (!Failed(rc)) return LogLine(kLogInfo, T::kDeleted, key, GetTableName());
          this->CollectDiagnostics();
          if (ILogger* log = Logger())
            log->Write3(kLogError, kLogDatabase, T::kDeleteFailed, key.c_str(), GetTableName().c_str(),
                        this->sql_.c_str());
        });
  }

  const char* GetNextSqlState() override { return CHandle::GetNextSqlState(); }
  const char* GetNextErrorText() override { return CHandle::GetNextErrorText(); }
  int32_t GetNextNativeError() override { return CHandle::GetNextNativeError(); }

  // --- the accessor's own SQL texts ------------------------------------

  // "SELECT cols FROM [T] WHERE key = ?" by key; with a filter
  // "SELECT TOP 1 cols FROM [T] WHERE <condition> [ORDER BY o [DESC]]".
  // Empty when the filter or the order is refused.
  virtual void BuildSelect() {
    this->sql_ = "SELECT ";
    if (!this->where_.empty()) this->sql_ += "TOP 1 ";
    this->sql_ += this->BuildColumnList("", ",", 0, 0);
    this->sql_ += " FROM " + QuotedTable() + " WHERE ";
    if (!AppendCondition() || this->where_.empty()) return;
    if (!this->order_by_.empty()) {
      std::string order;
      if (!this->ParseOrder(order)) {
        this->sql_.clear();
        return;
      }
      this->sql_ += " ORDER BY " + order;
      if (this->descending_) this->sql_ += " DESC";
    }
  }

  // "INSERT INTO [T] ([a],[b]) VALUES (?,?)".
  virtual void BuildInsert() {
    this->sql_ = "INSERT INTO " + QuotedTable() + " (";
    this->sql_ += this->BuildColumnList("", ",", 0, 0);
    this->sql_ += ") VALUES (";
    for (int32_t i = 0; i < kColumnCount; ++i) this->sql_ += i ? ",?" : "?";
    this->sql_ += ")";
  }

  // "UPDATE [T] SET [b]=?,[c]=? WHERE key = ?" (the key bound last).
  virtual void BuildUpdate() {
    this->sql_ = "UPDATE " + QuotedTable() + " SET ";
    this->sql_ += this->BuildColumnList("=?", ",", 1, 0);
    this->sql_ += " WHERE ";
    this->sql_ += D::kKeyName;
    this->sql_ += " = ?";
    if (kTextKey && HasRow()) TrimKey();
  }

  // "DELETE FROM [T] WHERE key = ?" by key, or with the filter's
  // condition; empty when the filter is refused.
  virtual void BuildDelete() {
    this->sql_ = "DELETE FROM " + QuotedTable() + " WHERE ";
    AppendCondition();
  }

  // --- execution of the write texts ------------------------------------

  // Builds, adapts and executes the INSERT with the parameters bound; a
  // long value goes to the driver in pieces of at most 4096 bytes.
  bool ExecuteInsert() {
    BuildInsert();
    this->sql_ = this->AdaptSql(this->sql_);
    return this->Execute();
  }

  // The same for the UPDATE; an UPDATE that met no row is a failure.
  bool ExecuteUpdate() {
    BuildUpdate();
    this->sql_ = this->AdaptSql(this->sql_);
    if (!this->Execute()) return false;
    return RowsAffected() != 0;
  }

  // The row count of the table (of the rows the filter selects), or -1,
  // on the statement kept for its text. Runs under the lock held by Exists.
  int32_t SelectCount() {
    count_ = -1;
    count_indicator_ = 0;
    std::string text = "SELECT COUNT(*) FROM [" + GetTableName() + "]";
    if (!this->where_.empty()) {
      if (!this->ParseWhere(filter_)) return -1;
      text += " WHERE " + filter_.sql;
    }
    text = this->AdaptSql(text);
    auto& slot = TextSlot(text);
    bool fresh = false;
    statement_missing_ = false;
    if (!this->TakePrepared(slot, fresh)) {
      statement_missing_ = true;
      LogLine(kLogError, T::kOpenFailed, GetTableName());
      return -1;
    }
    KeepAtEnd keep{*this, slot, !fresh};
    this->sql_ = text;
    OdbcApi& api = AsDatabase(this->db_)->Api();
    if (fresh) {
      if (!this->CheckResult(api.BindCol(this->stmt_.get(), 1, SQL_C_SLONG, &count_, 0, &count_indicator_)) ||
          !this->PrepareText())
        return -1;
      keep.prepared = true;
    }
    if (!this->where_.empty() && !this->BindFilterValues(1, filter_)) return -1;
    if (!this->ExecutePrepared()) return -1;
    if (!this->CheckResult(api.Fetch(this->stmt_.get()))) return -1;
    return count_;
  }

  // The diagnostics of a refused insert, written by the accessor itself.
  void LogDbms(uint32_t level, const char* format, const std::string& a1, const std::string& a2) {
    if (ILogger* log = Logger()) log->Write2(level, kLogDbms, format, a1.c_str(), a2.c_str());
  }

  void CollectDiagnostics() override {
    if (!quiet_) {
      CStatementBase::CollectDiagnostics();
      return;
    }
    this->ClearLists();
    this->ReadDiagRecords(AsDatabase(this->db_)->Api(), SQL_HANDLE_STMT, this->stmt_.get(), nullptr);
  }

 protected:
  class QuietDiagnostics {
   public:
    explicit QuietDiagnostics(CRecord& r) : r_(r) { r_.quiet_ = true; }
    ~QuietDiagnostics() { r_.quiet_ = false; }

   private:
    CRecord& r_;
  };

  bool HasRow() { return this->GetRow() != nullptr; }

  // The statements kept prepared between operations: the read by key, the
  // insert and the update by key.
  enum Kept { kKeptRead, kKeptInsert, kKeptUpdate, kKeptCount };
  typename CStatementBase::PreparedStatement kept_[kKeptCount];

  using KeepAtEnd = CStatementBase::KeepAtEnd;

  // The text just built, adapted and prepared on the fresh statement of
  // the step, which is then kept prepared when the step ends.
  bool PrepareKept(KeepAtEnd& keep) {
    this->sql_ = this->AdaptSql(this->sql_);
    if (!this->PrepareText()) return false;
    keep.prepared = true;
    return true;
  }

  // The kept statement of slot k, or a new one; false (with the code in
  // *code) when none can be had.
  bool Take(Kept k, bool& fresh, ResultCode* code) {
    statement_missing_ = false;
    if (this->TakePrepared(kept_[k], fresh)) return true;
    statement_missing_ = true;
    *code = this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
    return false;
  }

  // SELECT by key: S_OK, S_DB_RECORD_IS_ABSENT or a failure.
  ResultCode ReadByKey() {
    bool fresh = false;
    ResultCode code = E_FAIL;
    if (!Take(kKeptRead, fresh, &code)) return code;
    KeepAtEnd keep{*this, kept_[kKeptRead], !fresh};
    if (fresh) {
      if (!this->BindColumns()) return E_FAIL;
      BuildSelect();
      if (this->sql_.empty() || !BindConditionValues(1) || !PrepareKept(keep)) return E_FAIL;
    } else if (kTextKey) {
      TrimKey();
    }
    if (!this->ExecutePrepared()) return E_FAIL;
    this->eof_ = false;
    if (!this->Fetch() || !this->ReadLongColumn()) return E_FAIL;
    return this->eof_ ? S_DB_RECORD_IS_ABSENT : S_OK;
  }

  // SELECT TOP 1 by the filter, on the statement kept for its text: the
  // filter's values bound anew on each run.
  ResultCode ReadByFilter() {
    BuildSelect();
    if (this->sql_.empty()) return E_FAIL;
    const std::string text = this->AdaptSql(this->sql_);
    auto& slot = TextSlot(text);
    bool fresh = false;
    ResultCode code = E_FAIL;
    statement_missing_ = false;
    if (!this->TakePrepared(slot, fresh)) {
      statement_missing_ = true;
      return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
    }
    KeepAtEnd keep{*this, slot, !fresh};
    this->sql_ = text;
    if (fresh) {
      if (!this->BindColumns() || !this->PrepareText()) return code;
      keep.prepared = true;
    }
    if (!BindConditionValues(1)) return E_FAIL;
    if (!this->ExecutePrepared()) return E_FAIL;
    this->eof_ = false;
    if (!this->Fetch() || !this->ReadLongColumn()) return E_FAIL;
    return this->eof_ ? S_DB_RECORD_IS_ABSENT : S_OK;
  }

  // The statements kept by their text, few: a text not kept takes the next
  // slot in turn, whose statement is freed first.
  static constexpr size_t kTextSlots = 8;
  typename CStatementBase::PreparedStatement by_text_[kTextSlots];
  size_t next_text_slot_ = 0;

  typename CStatementBase::PreparedStatement& TextSlot(const std::string& text) {
    for (auto& kept : by_text_)
      if (kept.handle && kept.sql == text) return kept;
    auto& kept = by_text_[next_text_slot_++ % kTextSlots];
    this->DropPrepared(kept);
    kept.sql.clear();
    return kept;
  }

  // Whether the insert text leaves the key out (the database assigns it):
  // its markers then start at column 1.
  virtual bool InsertSkipsKey() { return false; }
  // After the insert ran: what the statement hands back (nothing here).
  virtual bool AfterInsert() { return true; }

  // INSERT of the current row, every column bound (but the key, when the
  // database assigns it).
  ResultCode InsertRow() {
    this->skip_first_column_ = InsertSkipsKey();
    bool fresh = false;
    ResultCode code = E_FAIL;
    if (!Take(kKeptInsert, fresh, &code)) return code;
    KeepAtEnd keep{*this, kept_[kKeptInsert], !fresh};
    if (fresh) {
      if (!this->BindParameters()) return E_FAIL;
      BuildInsert();
      if (!PrepareKept(keep)) return E_FAIL;
    }
    return this->ExecutePrepared() && AfterInsert() ? S_OK : E_FAIL;
  }

  // UPDATE of the current row by its key; an UPDATE that met no row fails.
  ResultCode UpdateRow() {
    this->skip_first_column_ = true;
    bool fresh = false;
    ResultCode code = E_FAIL;
    if (!Take(kKeptUpdate, fresh, &code)) return code;
    KeepAtEnd keep{*this, kept_[kKeptUpdate], !fresh};
    if (fresh) {
      if (!BindUpdateParameters()) return E_FAIL;
      BuildUpdate();
      if (!PrepareKept(keep)) return E_FAIL;
    } else if (kTextKey) {
      TrimKey();
    }
    if (!this->ExecutePrepared()) return E_FAIL;
    return RowsAffected() != 0 ? S_OK : E_FAIL;
  }

  // Allocates the operation's statement: E_DB_NO_CONNECTION when the
  // connection is gone, E_FAIL for any other refusal.
  [[nodiscard]] ResultCode Allocate() {
    if (this->AllocOperationStatement()) return S_OK;
    return this->connection_lost_ ? E_DB_NO_CONNECTION : E_FAIL;
  }

  // The indicators of the current row's columns. A component of a joined
  // row sees a window of the row's indicators whose first slot belongs to
  // the previous component; its key's indicator is the row's first.
  void PrepareRowIndicators() {
    SQLLEN* window = this->GetIndicators(0);
    SQLLEN kept;
    std::memcpy(&kept, window, sizeof kept);
    this->PrepareIndicators(0);
    if (this->FirstColumnIndex() == 0) return;
    std::memcpy(this->GetRowIndicators(0), window, sizeof kept);
    std::memcpy(window, &kept, sizeof kept);
  }
  ILogger* Logger() { return AsDatabase(this->db_)->GetLogger(); }

  void LogLine(uint32_t level, const char* format, const std::string& a1) {
    if (ILogger* log = Logger()) log->Write1(level, kLogDatabase, format, a1.c_str());
  }
  void LogLine(uint32_t level, const char* format, const std::string& a1, const std::string& a2) {
    if (ILogger* log = Logger()) log->Write2(level, kLogDatabase, format, a1.c_str(), a2.c_str());
  }

  std::string QuotedTable() {
    CDatabase* db = AsDatabase(this->db_);
    return std::string(1, db->OpenQuote()) + D::kTableName + db->CloseQuote();
  }

  // The text key of the row without its trailing blanks, the field kept
  // terminated inside its own bytes.
  std::string_view TrimKey() {
    char* field = static_cast<char*>(this->GetColumnData(0, 0));
    size_t length = strnlen(field, static_cast<size_t>(D::kColumns[0].size));
    while (length > 0 && field[length - 1] == ' ') --length;
    field[length] = 0;
    return std::string_view(field, length);
  }

  // The condition of the SELECT and DELETE texts: the key, or the parsed
  // filter. A refused filter empties the whole text and answers false.
  bool AppendCondition() {
    if (this->where_.empty()) {
      if (kTextKey && HasRow()) TrimKey();
      this->sql_ += D::kKeyName;
      this->sql_ += " = ?";
      return true;
    }
    return this->AppendWhere(filter_);
  }

  // The key of the row as parameter number.
  bool BindKey(SQLUSMALLINT number) {
    OdbcApi& api = AsDatabase(this->db_)->Api();
    const SColumn& k = D::kColumns[0];
    if constexpr (kTextKey) {
      key_indicator_ = SQL_NTS;
      return this->CheckResult(api.BindParameter(this->stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                                 static_cast<SQLULEN>(k.size), 0, this->GetColumnData(0, 0), k.size + 1,
                                                 &key_indicator_));
    } else {
      key_indicator_ = sizeof(int32_t);
      return this->CheckResult(api.BindParameter(this->stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                 0, 0, this->GetColumnData(0, 0), sizeof(int32_t), &key_indicator_));
    }
  }

  // The values of the SELECT or DELETE condition: the key, or the filter's.
  bool BindConditionValues(SQLUSMALLINT first) {
    if (this->where_.empty()) return BindKey(first);
    return this->BindFilterValues(first, filter_);
  }

  // Columns 1..N-1 as parameters 1..N-1, the key as parameter N.
  bool BindUpdateParameters() {
    this->skip_first_column_ = true;
    return this->BindParameters() && BindKey(static_cast<SQLUSMALLINT>(kColumnCount));
  }

  SQLLEN RowsAffected() {
    SQLLEN n = -1;
    if (!SQL_SUCCEEDED(AsDatabase(this->db_)->Api().RowCount(this->stmt_.get(), &n))) return -1;
    return n;
  }

  SqlFilter filter_;
  bool statement_missing_ = false;
  SQLLEN key_indicator_ = 0;
  int32_t count_ = -1;
  SQLLEN count_indicator_ = 0;
  bool quiet_ = false;
};

}  // namespace tav::db
