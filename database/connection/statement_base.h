// CStatementBase: the table-independent part of every database accessor.
//
// It holds at most one ODBC statement handle at a time (allocated at the
// start of an operation, after a connection check that reopens a lost
// connection outside a transaction, and freed at its end), the statement's
// SQL text and the caller's WHERE and ORDER BY texts, the binding of a row
// buffer by the descriptor's type codes, the long value of the current row,
// the SQL text building blocks and the accessors' log lines in category
// Database. CStatement<D> adds the row buffer of one descriptor.
// A statement object is used by one thread at a time, under its
// connection's lock; it has no lock of its own.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/errors/retry.h"
#include "database/connection/column.h"
#include "database/connection/handle.h"
#include "database/connection/odbc_handle.h"
#include "database/sql/filter.h"

namespace tav::db {

class IDatabase;
class CDatabase;

class CStatementBase : public CHandle {
 public:
  explicit CStatementBase(IDatabase* db);
  virtual ~CStatementBase();

  // Slot order of the statement's operations.
  void CollectDiagnostics() override;
  virtual void UnpackTimestamps(int32_t row);
  virtual void PackTimestamps(int32_t row);
  virtual void Destroy(unsigned flags);
  virtual int32_t GetRowSize() = 0;
  virtual int32_t GetColumnCount() = 0;
  virtual const SColumn* GetColumns() = 0;
  virtual SQLLEN* GetRowIndicators(int32_t row) = 0;
  virtual SQLLEN* GetIndicators(int32_t row) = 0;
  virtual TIMESTAMP_STRUCT* GetTimestamps(int32_t row) = 0;
  virtual void* GetColumnData(int32_t row, int32_t column) = 0;
  // Row-wise block fetch of up to `rows` rows per fetch into the rows in use
  // (which must hold that many): stride, rowset size, status array and
  // rows-fetched counter.
  virtual bool SetRowArraySize(int32_t rows);
  virtual bool SetParamArraySize(int32_t rows);
  virtual bool BindColumns();
  virtual bool BindParameters();
  // The columns of row `row` as parameters first, first + 1, ... (the
  // first column left out when it is skipped).
  bool BindRowParameters(int32_t row, SQLUSMALLINT first);
  // Columns first_column .. end_column - 1 of row `row` as parameters
  // first, first + 1, ...
  bool BindParameterRange(int32_t row, int32_t first_column, int32_t end_column, SQLUSMALLINT first);
  // A block read on PostgreSQL may take each row as one text, the server's
  // text form of the row (see row_text.h): the driver then handles one
  // field per row instead of one per column. RowTextWidth: the bytes of a
  // row's text slot (its length indicator, then room for the longest text
  // the columns can give), 0 when a column cannot be read so (a long one).
  int32_t RowTextWidth();
  // Whether the row text is the cheaper read of these columns. It costs the
  // server a row value's text per row (about twice its CPU for a read) and
  // us the text's parse, and spares the driver its work per field: it pays
  // for many columns only. Measured on whole-table reads of 100,000 rows,
  // the driver's block fetch of bound columns was the faster for 9, 13 and
  // 16 columns (banks, clients, users), the row text for 23 and 33 (trades,
  // the agreement list).
  bool RowTextPays();
  static constexpr int32_t kRowTextMinColumns = 20;
  // On PostgreSQL, the SQL text's select list (the table's columns, as
  // BuildTableColumnList gives them) becomes that one row value; false (the
  // text unchanged) on another server or for a text without that list.
  bool SelectRowText(const std::string& table);
  // Binds the row text to slots of `width` bytes at `texts`, one per row of
  // the row array (after SetRowArraySize).
  bool BindRowText(uint8_t* texts, int32_t width);
  // The text of slot `row` (after a fetch) into row `row` of the rows in
  // use, as the driver leaves bound columns: values, indicators, timestamp
  // slots; false for a text cut short or not of the columns' shape, and for
  // a text longer than its field (as the driver's truncation).
  bool UnpackRowText(int32_t row, const uint8_t* texts, int32_t width);
  virtual void ClearRow() = 0;
  // Allocates the statement after asking the server whether the connection
  // still lives (one round trip), reopening a lost one outside a
  // transaction; inside one the transaction is lost instead.
  virtual bool AllocStatement();
  // The same for an accessor operation, without the round trip: only what
  // the driver already knows of the connection counts. A connection that
  // went away unnoticed fails the operation's first statement; RunOperation
  // then runs the operation once more outside a transaction.
  bool AllocOperationStatement();

  // What a statement's bindings point at: the rows in use and their window.
  struct Binding {
    const void* rows = nullptr;
    int32_t first_column = 0;
    int32_t first_timestamp = 0;
    bool skip_first_column = false;
    bool operator==(const Binding&) const = default;
  };
  // A statement kept prepared, with its values bound, from one operation to
  // the next on the same connection.
  struct PreparedStatement {
    StatementHandle handle;
    uint32_t generation = 0;
    Binding binding;
    std::string sql;
  };
  // The operation's statement: the kept one when it was prepared on this
  // connection with the same bindings (fresh = false; its text comes back
  // as the SQL text), otherwise a new one (fresh = true) to be bound and
  // prepared. The connection is judged as by AllocOperationStatement.
  bool TakePrepared(PreparedStatement& kept, bool& fresh);
  // Prepares the SQL text on the statement.
  bool PrepareText();
  // Executes the prepared statement: the long value sent as for Execute,
  // the result checked, a failure noted.
  bool ExecutePrepared();
  // At the end of an operation: the statement goes back to kept, its
  // cursor closed, when it was prepared and its connection lives; it is
  // freed otherwise.
  void KeepPrepared(PreparedStatement& kept, bool prepared);
  // Gives the operation's statement back to its slot at the end of a step.
  struct KeepAtEnd {
    CStatementBase& statement;
    PreparedStatement& kept;
    bool prepared;
    ~KeepAtEnd() { statement.KeepPrepared(kept, prepared); }
  };
  // Frees the kept statement; one of a connection since closed went with
  // it and is only forgotten.
  void DropPrepared(PreparedStatement& kept);
  virtual SQLRETURN FreeStatement();
  virtual bool Fetch();
  virtual bool ReadLongColumn();
  virtual bool IsEof();
  // Size of the payload record at the start of each row.
  virtual int32_t GetRecordSize() = 0;

  void EnsureConnection();
  void EnsureConnection(bool ask_server);
  void LogDatabase(uint32_t level, const char* format, const char* argument);

  // Row preparation and cleaning (row index into the rows in use).
  void PrepareIndicators(int32_t row);
  void ClearNullColumns(int32_t row);
  // Cuts the trailing blanks of the text columns; with zero_blanks the cut
  // blanks become zeroes, so that the field reads as a record's copy of it.
  void TrimTextColumns(int32_t row, bool zero_blanks = false);

  // SQL text building blocks.
  std::string BuildPrefixedColumnList(const std::string& suffix, const std::string& separator,
                                      const std::string& prefix, int32_t first, int32_t count);
  std::string BuildColumnList(const std::string& suffix, const std::string& separator, int32_t first, int32_t count);
  std::string BuildTableColumnList(const std::string& table, const std::string& separator);
  std::string BuildColumnPairList(const std::string& left, const std::string& right, const std::string& op,
                                  const std::string& separator, int32_t first, int32_t count);
  std::string BuildOutputColumnList(const std::string& prefix, const std::string& separator);
  // The final pass of every text: the connection's dialect.
  std::string AdaptSql(const std::string& text);

  // Replaces the SQL text with AdaptSql(text).
  void SetSql(const std::string& text) { sql_ = AdaptSql(text); }
  const std::string& GetSql() const { return sql_; }

  // Executes the SQL text: SQLExecDirect, the long value sent as data at
  // execution when the driver asks for it, then the result check. A failure
  // that loses the open transaction marks it lost; a failure that shows the
  // connection gone (IsConnectionLostState, or the driver's dead flag)
  // sets the connection-lost flag and marks the connection gone.
  bool Execute();
  // The last Execute or ExecutePrepared was answered SQL_NO_DATA: the
  // statement has no result to fetch.
  bool ExecutedWithoutResult() const { return no_result_; }
  // Binds the values of a parsed filter as parameters first, first + 1, ...
  // The filter must stay unchanged until the statement is executed.
  bool BindFilterValues(SQLUSMALLINT first, const SqlFilter& filter);

  // The caller's WHERE and ORDER BY texts.
  void SetWhere(const std::string& text);
  const std::string& GetWhere() const { return where_; }
  int32_t GetWhereMode() const { return where_mode_; }
  void SetOrderBy(const std::string& text, bool descending) {
    order_by_ = text;
    descending_ = descending;
  }
  const std::string& GetOrderBy() const { return order_by_; }
  bool IsDescending() const { return descending_; }

  SQLHSTMT GetStatementHandle() const { return stmt_.get(); }
  bool IsConnectionLost() const { return connection_lost_; }
  // The last failure was the first sign that the connection had gone.
  bool IsConnectionDropped() const { return connection_dropped_; }
  // Whether an operation that failed so may run once more: the connection
  // went away unnoticed and no transaction depends on it.
  bool MayRunAgain() const;
  void SetSkipFirstColumn(bool skip) { skip_first_column_ = skip; }
  void SetEof(bool eof) { eof_ = eof; }
  void SetWindow(int32_t first_column, int32_t first_timestamp) {
    first_column_ = first_column;
    first_timestamp_ = first_timestamp;
  }
  int32_t FirstColumnIndex() const { return first_column_; }
  int32_t FirstTimestampIndex() const { return first_timestamp_; }
  const uint8_t* GetLongData() const { return long_data_; }
  int32_t GetLongLength() const { return long_length_; }
  // Replaces the long value (copied); null or 0 bytes leaves none.
  bool SetLongData(const void* data, int32_t length);
  SQLULEN RowsFetched() const { return rows_fetched_; }
  SQLULEN ParamsProcessed() const { return params_processed_; }
  const SQLUSMALLINT* RowStatus() const { return row_status_; }
  const SQLUSMALLINT* ParamStatus() const { return param_status_; }
  IDatabase* GetDatabase() const { return db_; }

 protected:
  void ReleaseLongData();
  // After a failed call of the statement: what it means for the connection
  // and the open transaction.
  void NoteFailure();

  bool skip_first_column_ = false;
  SQLULEN cursor_type_ = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN concurrency_ = SQL_CONCUR_READ_ONLY;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  StatementHandle stmt_;
  std::string sql_;
  bool eof_ = false;
  IDatabase* db_;
  uint8_t* long_data_ = nullptr;
  int32_t long_length_ = 0;
  SQLULEN rows_fetched_ = 0;
  SQLULEN params_processed_ = 0;
  SQLUSMALLINT* row_status_ = nullptr;
  SQLUSMALLINT* param_status_ = nullptr;
  std::string where_;
  int32_t where_mode_ = 0;
  std::string order_by_;
  bool descending_ = false;
  int32_t first_column_ = 0;
  int32_t first_timestamp_ = 0;
  bool connection_lost_ = false;
  bool connection_dropped_ = false;
  bool no_result_ = false;

 private:
  bool AllocStatementChecked(bool ask_server);
  bool PrepareConnection(bool ask_server);
  bool AllocateHandle();
  SQLRETURN SendLongData(SQLRETURN rc);
  Binding CurrentBinding() const;
  // The rows in use, as CStatement<D> holds them.
  virtual const void* RowAddress() const { return nullptr; }
  CDatabase* conn() const;
  std::string Quoted(const char* name, bool use_connection_quotes) const;
  std::vector<SQLLEN> filter_indicators_;
  // The row text's binding: each column's text room, and where escaped
  // fields are unescaped.
  std::vector<SQLLEN> text_room_;
  std::vector<char> text_scratch_;
};

// The connection lock for the length of one operation (re-entrant).
class OperationLock {
 public:
  explicit OperationLock(IDatabase* db);
  ~OperationLock();
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

 private:
  IDatabase* db_;
};

// One accessor operation in progress on the connection (taken under its
// lock): the outermost one outside a transaction first opens again a
// session that refuses writes (CDatabase::EnterOperation).
class OperationScope {
 public:
  explicit OperationScope(IDatabase* db);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  IDatabase* db_;
};

// Where an accessor's interface says an operation throws, the code leaves it
// through ::ThrowResult, as a CTavException carrying the code.
using ::ThrowResult;

// The connection's transaction level, and the rollback of every level
// above the given one (each level holds the connection's lock).
int TransactionLevelOf(IDatabase* db);
void RollBackAbove(IDatabase* db, int level);

// The shape of every accessor operation: the connection lock for its whole
// length, its scope (an outermost one first replaces a session that
// refuses writes), the statement the body allocates given back on every way out
// (a thrown exception too), and the operation's log line written by
// report(code) once the body has answered, before the statement is freed.
// The body answers a ResultCode and throws none of its own; should it throw
// all the same (memory), a transaction it began is rolled back, so neither
// the transaction nor its hold of the lock outlives the operation.
template <class Body, class Report>
[[nodiscard]] ResultCode RunOperation(CStatementBase& statement, Body&& body, Report&& report) {
  OperationLock lock(statement.GetDatabase());
  const OperationScope scope(statement.GetDatabase());
  struct Unwind {
    IDatabase* db;
    int level;
    int pending;
    ~Unwind() {
      if (std::uncaught_exceptions() > pending) RollBackAbove(db, level);
    }
  } unwind{statement.GetDatabase(), TransactionLevelOf(statement.GetDatabase()), std::uncaught_exceptions()};
  struct GiveBack {
    CStatementBase& statement;
    ~GiveBack() { statement.FreeStatement(); }
  } give_back{statement};
  const tav::retry::CMetMark before;
  ResultCode code = body();
  if (Failed(code) && statement.MayRunAgain()) {
    // The connection had gone unnoticed: the next allocation reopens it.
    statement.FreeStatement();
    code = body();
    // The reopening mended it: the lost connection is no cause of what
    // may fail later in the same work (which would else be given back
    // again and again for a failure no retry mends).
    if (Succeeded(code)) before.Restore();
  }
  // Inside a transaction (or when the reopening failed) the loss is
  // reported as such.
  if (Failed(code) && (statement.IsConnectionDropped() || statement.IsConnectionLost())) code = E_DB_NO_CONNECTION;
  report(code);
  return code;
}

}  // namespace tav::db
