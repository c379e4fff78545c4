/*
 * Carries a record, described by a table of columns, between its buffer and the database through
 * an ODBC statement handle. A run starts by checking the connection and allocating or taking back
 * a handle, goes on to binding the record's fields, and then executes or fetches. Timestamps pass
 * through separate slots beside the record, so they are packed before sending and unpacked after
 * reading, and long columns travel in pieces through a buffer the object owns. Failures end in
 * NoteFailure, which reads the collected SQL states and decides whether the connection or the open
 * transaction is lost; the next preparation acts on that. The Build functions produce the column
 * lists from which SQL text is put together.
 */
#include "database/connection/statement_base.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/errors/retry.h"
#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/row_text.h"
#include "database/sql/dialect.h"
#include "platform/system_time.h"

using namespace tav::literals;

namespace tav::db {
namespace {

// Size in bytes of one piece of long data, both when sending in SendLongData and when reading in
// ReadLongColumn.
constexpr SQLLEN kPiece = 4096;

// Indicators are copied bytewise here and in WriteIndicator, so the pointer need not be aligned
// for SQLLEN.
SQLLEN ReadIndicator(const SQLLEN* p) {
  SQLLEN v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteIndicator(SQLLEN* p, SQLLEN v) { std::memcpy(p, &v, sizeof v); }

// Buffer of a text column: size + 1, never beyond the column's field (the
// next field of the record, or the record's end).
SQLLEN TextBufferLength(const SColumn* cols, int32_t count, int32_t i, int32_t record_size) {
  // With a field at offset 4, size 20 and the next field at offset 14, the wanted length is 21 but
  // only 10 is returned, so the driver cannot write into the neighbour. Columns may be listed in
  // any order, as the nearest higher offset is searched for.
  int32_t start = cols[i].offset;
  int32_t end = record_size;
  for (int32_t k = 0; k < count; ++k) {
    // Long columns are bound to no field of the record, so their offsets do not limit a neighbour.
    if (k == i || IsLongType(cols[k].type)) continue;
    if (cols[k].offset > start && cols[k].offset < end) end = cols[k].offset;
  }
  SQLLEN want = cols[i].size + 1;
  return end - start < want && end > start ? end - start : want;
}

struct BindTypes {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
};

// Pairs the C type of the buffer with the SQL type of the parameter. An unknown column type gives
// two zeros, which BindParameterRange takes as a sign to pass no address.
BindTypes TypesOf(int32_t type) {
  switch (type) {
    case kTypeVarchar:
      return {SQL_C_CHAR, SQL_VARCHAR};
    case kTypeInt:
    case kTypeAutoInt:
      return {SQL_C_SLONG, SQL_INTEGER};
    case kTypeDouble:
      return {SQL_C_DOUBLE, SQL_DOUBLE};
    case kTypeTimestamp:
      return {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP};
    case kTypeTinyint:
      return {SQL_C_UTINYINT, SQL_TINYINT};
    case kTypeLongText:
      return {SQL_C_CHAR, SQL_LONGVARCHAR};
    case kTypeLongBinary:
      return {SQL_C_BINARY, SQL_LONGVARBINARY};
    default:
      return {0, 0};
  }
}

}  // namespace

// The lock is held for the lifetime of the object, so an early return from the caller's block
// releases it as well.
OperationLock::OperationLock(IDatabase* db) : db_(db) { db_->Lock(); }
OperationLock::~OperationLock() { db_->Unlock(); }

// Enters an operation on the connection and leaves it at the end of the block; the two calls stay
// paired on each way out.
OperationScope::OperationScope(IDatabase* db) : db_(db) { AsDatabase(db_)->EnterOperation(); }
OperationScope::~OperationScope() { AsDatabase(db_)->LeaveOperation(); }

int TransactionLevelOf(IDatabase* db) { return AsDatabase(db)->GetTransactionLevel(); }

// Rolls back until the transaction level is no higher than the given one. The level is read again
// after each Rollback instead of being counted down here, and the result of Rollback does not
// affect the loop.
void RollBackAbove(IDatabase* db, int level) {
  CDatabase* connection = AsDatabase(db);
  while (connection->GetTransactionLevel() > level) (void)connection->Rollback();
}

// The connection handle is only a first copy; PrepareConnection reads it again, since a
// reconnection may replace it.
CStatementBase::CStatementBase(IDatabase* db) : db_(db) { dbc_ = db_->GetConnectionHandle(); }

// The long data and both status arrays belong to this object and are freed here.
CStatementBase::~CStatementBase() {
  ReleaseLongData();
  delete[] param_status_;
  delete[] row_status_;
}

// Bit 0 of the flags chooses between destroying the object and freeing its memory, and running the
// destructor alone, which leaves the storage to the caller.
void CStatementBase::Destroy(unsigned flags) {
  if (flags & 1)
    delete this;
  else
    this->~CStatementBase();
}

CDatabase* CStatementBase::conn() const { return AsDatabase(db_); }

// The lists are emptied first, so that states_ describes the latest failure alone. NoteFailure
// draws its conclusions from them and has to run after the diagnostics are collected.
void CStatementBase::CollectDiagnostics() {
  ClearLists();
  ReadDiagRecords(conn()->Api(), SQL_HANDLE_STMT, stmt_.get(), conn()->GetLogger());
}

void CStatementBase::LogDatabase(uint32_t level, const char* format, const char* argument) {
  if (ILogger* log = conn()->GetLogger()) log->Write1(level, kLogDatabase, format, argument);
}

// Makes a usable connection if that is allowed. With ask_server the check goes through
// CheckConnection; without it the answer of IsConnectionDead is enough. A connection already
// marked as gone is not asked at all. The lock is held over both check and reopening, and the
// local guard releases it on each return.
void CStatementBase::EnsureConnection(bool ask_server) {
  db_->Lock();
  struct Unlock {
    IDatabase* db;
    ~Unlock() { db->Unlock(); }
  } unlock{db_};
  if (!conn()->IsGone() && (ask_server ? db_->CheckConnection() : !conn()->IsConnectionDead())) return;
  if (conn()->GetTransactionLevel() > 0) {
    // Reopening now would continue the transaction's work in autocommit
    // on a new connection; the transaction is lost instead.
    conn()->MarkTransactionLost(true);
    return;
  }
  (void)conn()->Reconnect();  // a failed opening shows in the allocation that follows
}

void CStatementBase::EnsureConnection() { EnsureConnection(true); }

bool CStatementBase::AllocStatement() { return AllocStatementChecked(true); }

// Differs from AllocStatement only in that the connection is not checked through CheckConnection
// first.
bool CStatementBase::AllocOperationStatement() { return AllocStatementChecked(false); }

bool CStatementBase::AllocStatementChecked(bool ask_server) {
  return PrepareConnection(ask_server) && AllocateHandle();
}

// The order matters: EnsureConnection may reconnect or mark the transaction lost, so the handle
// and the lost mark are read after it. The flags of the previous failure are cleared in between,
// or MayRunAgain would answer for an old run.
bool CStatementBase::PrepareConnection(bool ask_server) {
  EnsureConnection(ask_server);
  connection_lost_ = false;
  connection_dropped_ = false;
  dbc_ = db_->GetConnectionHandle();
  // While the transaction is marked lost, each statement is refused here, so later work of that
  // transaction cannot slip through on its own. connection_lost_ tells the caller whether the
  // connection was the cause.
  if (conn()->IsTransactionLost()) {
    error_ = true;
    ClearLists();
    connection_lost_ = conn()->IsTransactionConnectionLost();
    LogDatabase(kLogError, "Транзакция потеряна, оператор не выполняется"_cp.data(), "");
    return false;
  }
  return true;
}

// Identifies the memory and the column choice a prepared handle was bound to. ODBC keeps the bound
// addresses in the handle, so a handle may be used again only while these values are equal.
CStatementBase::Binding CStatementBase::CurrentBinding() const {
  return Binding{RowAddress(), first_column_, first_timestamp_, skip_first_column_};
}

// Moves a kept handle into stmt_ when it belongs to the present connection and the present
// binding; otherwise allocates a new one. On success fresh tells the caller whether the text must
// still be prepared and the parameters bound. If the connection cannot be prepared, fresh is left
// untouched.
bool CStatementBase::TakePrepared(PreparedStatement& kept, bool& fresh) {
  if (!PrepareConnection(false)) return false;
  const Binding binding = CurrentBinding();
  if (kept.handle) {
    // The generation is compared only after PrepareConnection, which may have reconnected.
    if (kept.generation == conn()->Generation() && kept.binding == binding) {
      stmt_ = std::move(kept.handle);
      // The SQL text comes back with its handle, so sql_ again names what stmt_ will execute.
      sql_ = kept.sql;
      fresh = false;
      return true;
    }
    // A disconnection freed the statements of the connection it ended.
    DropPrepared(kept);
  }
  // The generation and binding are recorded now, while the handle itself goes into stmt_. It
  // returns to the kept entry through KeepPrepared, which also fills in the text cleared here.
  fresh = true;
  kept.generation = conn()->Generation();
  kept.binding = binding;
  kept.sql.clear();
  return AllocateHandle();
}

void CStatementBase::DropPrepared(PreparedStatement& kept) {
  if (!kept.handle) return;
  // A handle of an earlier generation no longer exists for the driver, so it is abandoned without
  // a call; freeing it would pass a stale handle. One of the present generation is freed in the
  // usual way.
  if (kept.generation != conn()->Generation())
    kept.handle.Abandon();
  else
    kept.handle.Free();
}

bool CStatementBase::PrepareText() {
  OdbcApi& api = conn()->Api();
  if (CheckResult(api.Prepare(stmt_.get(), (SQLCHAR*)sql_.c_str(), SQL_NTS))) return true;
  NoteFailure();
  return false;
}

// Counterpart of TakePrepared, called when the run is over. A handle whose preparation failed or
// whose connection was lost is freed and not kept.
void CStatementBase::KeepPrepared(PreparedStatement& kept, bool prepared) {
  if (!stmt_) return;
  if (!prepared || connection_lost_) {
    FreeStatement();
    return;
  }
  // SQL_CLOSE ends the cursor but leaves the prepared statement and its bindings in place, which
  // is what makes the next run cheap. It also succeeds when no cursor is open.
  conn()->Api().FreeStmt(stmt_.get(), SQL_CLOSE);
  kept.sql = sql_;
  kept.handle = std::move(stmt_);
}

// Runs the text prepared in stmt_ and judges the result as Execute does: no matching row counts as
// success and sets no_result_.
bool CStatementBase::ExecutePrepared() {
  SQLRETURN rc = SendLongData(conn()->Api().Execute(stmt_.get()));
  no_result_ = rc == SQL_NO_DATA;
  if (rc == SQL_NO_DATA) return true;
  if (CheckResult(rc)) return true;
  NoteFailure();
  return false;
}

// Allocates the handle on dbc_ and sets its attributes before any text is prepared or executed,
// since ODBC refuses a change of cursor type or concurrency afterwards.
bool CStatementBase::AllocateHandle() {
  OdbcApi& api = conn()->Api();
  SQLRETURN rc = stmt_.Allocate(api, dbc_);
  if (!SQL_SUCCEEDED(rc)) {
    error_ = true;
    ClearLists();
    // There is no statement handle to ask after a failed allocation, so the diagnostics are read
    // from the connection handle.
    ReadDiagRecords(api, SQL_HANDLE_DBC, dbc_, conn()->GetLogger());
    // State 08003 means the connection is not open. Together with a null connection handle it
    // marks the connection as lost.
    if (!dbc_ || (!states_.empty() && states_.back() == "08003")) connection_lost_ = true;
    return false;
  }
  return CheckResult(
             api.SetStmtAttr(stmt_.get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor_type_), 0)) &&
         CheckResult(
             api.SetStmtAttr(stmt_.get(), SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency_), 0)) &&
         CheckResult(api.SetStmtAttr(stmt_.get(), SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_OFF), 0));
}

// A statement may be repeated only when the connection dropped outside a transaction. Inside one,
// repeating it on a new connection would leave out the transaction's earlier statements.
bool CStatementBase::MayRunAgain() const { return connection_dropped_ && conn()->GetTransactionLevel() <= 0; }

SQLRETURN CStatementBase::FreeStatement() {
  if (!stmt_.get()) return SQL_INVALID_HANDLE;
  // The result is ignored, because ODBC reports an error when there is no open cursor to close.
  conn()->Api().CloseCursor(stmt_.get());
  return stmt_.Free();
}

namespace {

// Whether a failure with these states may be the driver's own account of
// a connection that went away: no state at all, or the general error.
bool MayHideALostConnection(const std::vector<std::string>& states) {
  return states.empty() || std::find(states.begin(), states.end(), "HY000") != states.end();
}

}  // namespace

// Turns the states of a failed call into marks on this statement and on the connection.
// PrepareConnection reads those marks before the next statement.
void CStatementBase::NoteFailure() {
  bool lost_connection = false;
  // A failure without any state says nothing about what the server did, so an open transaction is
  // treated as lost.
  bool loses = states_.empty();
  for (const std::string& s : states_) {
    if (IsConnectionLostState(s)) lost_connection = true;
    if (SqlStateLosesTransaction(s)) loses = true;
    if (s == kReadOnlySqlState) conn()->MarkReadOnlySession();
  }
  // A connection that went away unnoticed shows first in a statement's
  // failure, by its code or by what the driver knows afterwards (the
  // server's own code need not be one of a lost connection).
  if (!lost_connection && conn()->IsConnectionDead()) lost_connection = true;
  // The driver can tell of a connection the server closed only by its
  // general code (when it goes while a statement's parameters are being
  // prepared) and still call the connection alive. Outside a transaction
  // the server is asked; inside one the failure loses the transaction.
  if (!lost_connection && conn()->GetTransactionLevel() <= 0 && MayHideALostConnection(states_) &&
      !conn()->CheckConnection())
    lost_connection = true;
  if (lost_connection) {
    tav::retry::NoteMet(tav::retry::Cause::kConnection);
    loses = true;
    connection_lost_ = true;
    connection_dropped_ = true;
    // Dead from now on, whatever the driver says: the next operation
    // outside a transaction reopens it.
    conn()->MarkConnectionGone();
  }
  // The mark makes PrepareConnection refuse further statements of this transaction. Outside a
  // transaction there is nothing to mark.
  if (loses && conn()->GetTransactionLevel() > 0) conn()->MarkTransactionLost(lost_connection);
}

bool CStatementBase::Execute() {
  SQLRETURN rc = SendLongData(conn()->Api().ExecDirect(stmt_.get(), (SQLCHAR*)sql_.c_str(), SQL_NTS));
  // A searched UPDATE or DELETE that met no row is not a failure.
  no_result_ = rc == SQL_NO_DATA;
  if (rc == SQL_NO_DATA) return true;
  if (CheckResult(rc)) return true;
  NoteFailure();
  return false;
}

// Completes an execution that asked for parameter data. ParamData names the next waiting
// parameter, or returns the result of the whole execution once none is left; that result is what
// the caller gets. The token is not looked at, so each waiting parameter receives the same
// long_data_.
SQLRETURN CStatementBase::SendLongData(SQLRETURN rc) {
  OdbcApi& api = conn()->Api();
  if (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = api.ParamData(stmt_.get(), &token);
    while (rc == SQL_NEED_DATA) {
      SQLLEN sent = 0;
      // A value of 10000 bytes goes out as 4096, 4096 and 1808. The test stands at the end so that
      // PutData is called at least once, even for a length of zero.
      do {
        SQLLEN n = std::min<SQLLEN>(kPiece, long_length_ - sent);
        rc = api.PutData(stmt_.get(), long_data_ ? long_data_ + sent : nullptr, n);
        if (!SQL_SUCCEEDED(rc)) break;
        sent += n;
      } while (sent < long_length_);
      if (!SQL_SUCCEEDED(rc)) break;
      rc = api.ParamData(stmt_.get(), &token);
    }
  }
  return rc;
}

// Reads the next row into the record. The end of the data is also a success, so a caller has to
// look at IsEof before using the row.
bool CStatementBase::Fetch() {
  ClearRow();
  SQLRETURN rc = conn()->Api().Fetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    eof_ = true;
    return true;
  }
  if (!CheckResult(rc)) {
    NoteFailure();
    return false;
  }
  // The driver has filled the timestamp slots only; this carries them into the record's own
  // fields.
  UnpackTimestamps(0);
  return true;
}

bool CStatementBase::IsEof() { return eof_; }

void CStatementBase::ReleaseLongData() {
  delete[] long_data_;
  long_data_ = nullptr;
  long_length_ = 0;
}

// Takes a copy, so the caller keeps its buffer. The old data is freed first, hence data must not
// point into it. Null or empty input leaves no long data and still returns true; PrepareIndicators
// then sends NULL for the column.
bool CStatementBase::SetLongData(const void* data, int32_t length) {
  ReleaseLongData();
  if (!data || length <= 0) return true;
  long_data_ = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (!long_data_) return false;
  std::memcpy(long_data_, data, static_cast<size_t>(length));
  long_length_ = length;
  return true;
}

// Binds row 0 of the record to the result set. Addresses stay in the handle, so the buffers must
// not move while rows are fetched.
bool CStatementBase::BindColumns() {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  SQLLEN* ind = GetIndicators(0);
  TIMESTAMP_STRUCT* ts = GetTimestamps(0);
  OdbcApi& api = conn()->Api();
  int32_t slot = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SColumn& c = cols[i];
    // Long columns stay unbound and are read by ReadLongColumn. The column number is taken from i,
    // so skipping one does not shift the others.
    if (IsLongType(c.type)) continue;
    BindTypes t = TypesOf(c.type);
    SQLPOINTER address = nullptr;
    SQLLEN length = 0;
    switch (c.type) {
      case kTypeVarchar:
        address = GetColumnData(0, i);
        length = TextBufferLength(cols, n, i, GetRecordSize());
        break;
      case kTypeTimestamp:
        // Each timestamp takes the next slot, not its record field, because the record holds a
        // SYSTEMTIME and the driver writes a TIMESTAMP_STRUCT.
        address = ts + slot++;
        length = c.size;
        break;
      case kTypeInt:
      case kTypeAutoInt:
      case kTypeDouble:
      case kTypeTinyint:
        address = GetColumnData(0, i);
        length = c.size;
        break;
      default:
        break;
    }
    if (!CheckResult(api.BindCol(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), t.c_type, address, length, ind + i)))
      return false;
  }
  return true;
}

// Gives the bytes of one row's slot in the text buffer, or 0 when rows cannot be read as text: a
// column has a type not handled here, such as a long one, or the slot would exceed 65536 bytes.
int32_t CStatementBase::RowTextWidth() {
  const SColumn* cols = GetColumns();
  const int32_t n = GetColumnCount();
  // The parentheses, the commas, and each value at its longest: a text
  // quoted with every byte escaped, numbers and times as the server writes
  // them; then room to spare for a column the server holds wider.
  int64_t width = 2 + n;
  for (int32_t i = 0; i < n; ++i) {
    switch (cols[i].type) {
      case kTypeVarchar:
        width += 2 * static_cast<int64_t>(cols[i].size) + 2;
        break;
      case kTypeInt:
      case kTypeAutoInt:
      case kTypeTinyint:
        width += 12;
        break;
      case kTypeDouble:
        width += 32;
        break;
      case kTypeTimestamp:
        width += 40;
        break;
      default:
        return 0;
    }
  }
  // For an integer and a text of size 10 the sum is 4 + 12 + 22 = 38. With 256 spare bytes and an
  // 8-byte indicator it is 302, rounded up to 304; the multiple of 8 keeps the indicator of each
  // following slot aligned like the first.
  width += 256 + static_cast<int64_t>(sizeof(SQLLEN));
  width = (width + 7) / 8 * 8;
  return width > 65536 ? 0 : static_cast<int32_t>(width);
}

bool CStatementBase::RowTextPays() { return GetColumnCount() >= kRowTextMinColumns; }

// Rewrites the SELECT so that PostgreSQL returns the whole row as one text value, which
// UnpackRowText takes apart. sql_ changes only when true is returned.
bool CStatementBase::SelectRowText(const std::string& table) {
  if (conn()->GetDialect() != Dialect::kPostgreSql) return false;
  const std::string list = BuildTableColumnList(table, ",");
  const size_t at = sql_.find(list);
  // The list must be found near the start, between SELECT and FROM, exactly as
  // BuildTableColumnList writes it. Other forms of the query are left to ordinary column binding.
  // The test for npos has to come before the last comparison, which computes a position from at.
  if (sql_.compare(0, 7, "SELECT ") != 0 || at == std::string::npos || at > 32 ||
      sql_.compare(at + list.size(), 6, " FROM ") != 0)
    return false;
  sql_.replace(at, list.size(), "CAST(ROW(" + list + ") AS text)");
  return true;
}

bool CStatementBase::BindRowText(uint8_t* texts, int32_t width) {
  const SColumn* cols = GetColumns();
  const int32_t n = GetColumnCount();
  // Room for each text field, terminator included, worked out once here and used for each row by
  // UnpackRowText.
  text_room_.assign(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i)
    if (cols[i].type == kTypeVarchar) text_room_[static_cast<size_t>(i)] = TextBufferLength(cols, n, i, GetRecordSize());
  text_scratch_.resize(static_cast<size_t>(width));
  OdbcApi& api = conn()->Api();
  // Each slot of width bytes starts with the length indicator, followed by the text. Binding as
  // binary adds no terminator. The stride set here replaces the one from SetRowArraySize, so
  // calling that function afterwards would undo it.
  return CheckResult(api.SetStmtAttr(stmt_.get(), SQL_ATTR_ROW_BIND_TYPE,
                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(width)), 0)) &&
         CheckResult(api.BindCol(stmt_.get(), 1, SQL_C_BINARY, texts + sizeof(SQLLEN),
                                 width - static_cast<SQLLEN>(sizeof(SQLLEN)), reinterpret_cast<SQLLEN*>(texts)));
}

// Fills the record, indicators and timestamp slots of one row from its text, leaving them much as
// bound columns would. BindRowText must have run before, as it sizes text_room_ and text_scratch_.
// When false is returned, earlier columns of the row may already be written.
bool CStatementBase::UnpackRowText(int32_t row, const uint8_t* texts, int32_t width) {
  const uint8_t* slot_text = texts + static_cast<ptrdiff_t>(row) * width;
  const SQLLEN length = ReadIndicator(reinterpret_cast<const SQLLEN*>(slot_text));
  // A negative length stands for NULL or an unknown total, and a length above the slot's room
  // means the text was cut. Neither can be parsed as a whole row.
  if (length < 0 || length > width - static_cast<SQLLEN>(sizeof(SQLLEN))) return false;
  const SColumn* cols = GetColumns();
  const int32_t n = GetColumnCount();
  SQLLEN* ind = GetIndicators(row);
  uint8_t* slot = reinterpret_cast<uint8_t*>(GetTimestamps(row));
  // The row's record: each column at its offset.
  uint8_t* record = static_cast<uint8_t*>(GetColumnData(row, 0)) - cols[0].offset;
  RowTextReader reader(std::string_view(reinterpret_cast<const char*>(slot_text + sizeof(SQLLEN)),
                                        static_cast<size_t>(length)),
                       text_scratch_.data());
  for (int32_t i = 0; i < n; ++i) {
    const SColumn& c = cols[i];
    std::string_view value;
    bool is_null = false;
    if (!reader.Next(value, is_null)) return false;
    if (is_null) {
      // As the driver: the indicator alone; the value's bytes stay.
      WriteIndicator(ind + i, SQL_NULL_DATA);
      // The slot is passed over even for NULL, or the following timestamp would land in the wrong
      // place.
      if (c.type == kTypeTimestamp) slot += sizeof(TIMESTAMP_STRUCT);
      continue;
    }
    uint8_t* data = record + c.offset;
    SQLLEN got = 0;
    switch (c.type) {
      case kTypeVarchar: {
        // A text longer than the record's field (the column may be wider)
        // is refused, as the driver's truncation of a bound column is.
        const size_t room = static_cast<size_t>(text_room_[static_cast<size_t>(i)]);
        if (value.size() >= room) return false;
        std::memcpy(data, value.data(), value.size());
        data[value.size()] = 0;
        got = static_cast<SQLLEN>(value.size());
        break;
      }
      case kTypeInt:
      case kTypeAutoInt: {
        const int32_t v = IntegerFromText(value);
        std::memcpy(data, &v, sizeof v);
        got = sizeof v;
        break;
      }
      case kTypeDouble: {
        const double v = DoubleFromText(value);
        std::memcpy(data, &v, sizeof v);
        got = sizeof v;
        break;
      }
      case kTypeTinyint:
        *data = TinyintFromText(value);
        got = 1;
        break;
      case kTypeTimestamp: {
        // The value goes to the slot and not to the record; UnpackTimestamps does the rest, as for
        // a bound column.
        const TIMESTAMP_STRUCT ts = TimestampFromText(value);
        std::memcpy(slot, &ts, sizeof ts);
        slot += sizeof ts;
        got = sizeof ts;
        break;
      }
      default:
        return false;
    }
    WriteIndicator(ind + i, got);
  }
  // Values left over mean that the text does not match the column table, so the row is refused.
  return reader.AtEnd();
}

bool CStatementBase::BindParameters() { return BindRowParameters(0, 1); }

bool CStatementBase::BindRowParameters(int32_t row, SQLUSMALLINT first) {
  return BindParameterRange(row, skip_first_column_ ? 1 : 0, GetColumnCount(), first);
}

// Binds the columns from first_column up to, but not including, end_column. Parameter numbers run
// on from first: with first_column 1 and first 1, column 1 is parameter 1 and column 2 is
// parameter 2.
bool CStatementBase::BindParameterRange(int32_t row, int32_t first_column, int32_t end_column, SQLUSMALLINT first) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  SQLLEN* row_ind = GetRowIndicators(row);
  SQLLEN* ind = GetIndicators(row);
  TIMESTAMP_STRUCT* ts = GetTimestamps(row);
  OdbcApi& api = conn()->Api();
  int32_t s = first_column;
  int32_t slot = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SColumn& c = cols[i];
    SQLPOINTER address = nullptr;
    // Slots are counted before the range is tested, because PackTimestamps fills one for each
    // timestamp column of the row. If columns 0 and 2 are timestamps and binding starts at column
    // 1, column 2 must still use slot 1.
    if (c.type == kTypeTimestamp) address = ts + slot++;
    if (i < s || i >= end_column) continue;
    BindTypes t = TypesOf(c.type);
    // A long column has no address in the record. ODBC hands this value back through ParamData as
    // the token of the waiting parameter, so the column index is passed instead.
    if (IsLongType(c.type))
      address = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(i));
    else if (c.type != kTypeTimestamp && t.c_type != 0)
      address = GetColumnData(row, i);
    SQLRETURN rc =
        api.BindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(first + i - s), SQL_PARAM_INPUT, t.c_type, t.sql_type,
                          static_cast<SQLULEN>(c.size), 0, address, c.size, i == 0 ? row_ind : ind + i);
    if (!CheckResult(rc)) return false;
  }
  return true;
}

// Binds the filter's values as text, numbered from first. The driver keeps only the addresses, so
// the filter and filter_indicators_ must stay unchanged until the statement has been executed.
bool CStatementBase::BindFilterValues(SQLUSMALLINT first, const SqlFilter& filter) {
  // The indicators get their full size before an address is taken; growing the vector inside the
  // loop could move those already bound.
  filter_indicators_.assign(filter.values.size(), 0);
  OdbcApi& api = conn()->Api();
  for (size_t k = 0; k < filter.values.size(); ++k) {
    const FilterValue& v = filter.values[k];
    filter_indicators_[k] = static_cast<SQLLEN>(v.text.size());
    SQLRETURN rc = api.BindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(first + k), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     v.sql_type, v.size, 0, const_cast<char*>(v.text.data()),
                                     static_cast<SQLLEN>(v.text.size()), &filter_indicators_[k]);
    if (!CheckResult(rc)) return false;
  }
  return true;
}

// Prepares execution with an array of parameter rows laid out one after another, GetRowSize bytes
// apart. The driver writes a status for each row into param_status_, which must therefore live
// through the execution.
bool CStatementBase::SetParamArraySize(int32_t rows) {
  delete[] param_status_;
  param_status_ = new SQLUSMALLINT[static_cast<size_t>(rows > 0 ? rows : 1)];
  OdbcApi& api = conn()->Api();
  api.SetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_BIND_TYPE,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(GetRowSize())), 0);
  api.SetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0);
  api.SetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, param_status_, 0);
  return api.SetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &params_processed_, 0) == SQL_SUCCESS;
}

// Sets up fetching of several rows at once, with GetRowSize as the distance between them. A count
// of zero or less is taken as one row.
bool CStatementBase::SetRowArraySize(int32_t rows) {
  delete[] row_status_;
  size_t n = static_cast<size_t>(rows > 0 ? rows : 1);
  row_status_ = new SQLUSMALLINT[n]();
  OdbcApi& api = conn()->Api();
  bool ok = SQL_SUCCEEDED(api.SetStmtAttr(stmt_.get(), SQL_ATTR_ROW_BIND_TYPE,
                                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(GetRowSize())), 0));
  // The call stands before ok, so the remaining attributes are set even after one has failed, and
  // the result still reports the failure.
  ok = SQL_SUCCEEDED(api.SetStmtAttr(stmt_.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0)) && ok;
  ok = SQL_SUCCEEDED(api.SetStmtAttr(stmt_.get(), SQL_ATTR_ROW_STATUS_PTR, row_status_, 0)) && ok;
  ok = SQL_SUCCEEDED(api.SetStmtAttr(stmt_.get(), SQL_ATTR_ROWS_FETCHED_PTR, &rows_fetched_, 0)) && ok;
  return ok;
}

// Copies the record's timestamps into the slots that BindParameterRange binds. Slots follow each
// other in column order and are counted for timestamp columns only, so both functions must count
// alike.
void CStatementBase::PackTimestamps(int32_t row) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  uint8_t* slot = reinterpret_cast<uint8_t*>(GetTimestamps(row));
  for (int32_t i = 0; i < n; ++i) {
    if (cols[i].type != kTypeTimestamp) continue;
    SYSTEMTIME st;
    std::memcpy(&st, GetColumnData(row, i), sizeof st);
    TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(st.wYear);
    ts.month = st.wMonth;
    ts.day = st.wDay;
    ts.hour = st.wHour;
    ts.minute = st.wMinute;
    ts.second = st.wSecond;
    // The fraction is sent as zero; the milliseconds of the record are not passed on.
    ts.fraction = 0;
    std::memcpy(slot, &ts, sizeof ts);
    slot += sizeof ts;
  }
}

// The way back from PackTimestamps, from slot to record. memcpy is used on both sides, so neither
// address has to be aligned.
void CStatementBase::UnpackTimestamps(int32_t row) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  const uint8_t* slot = reinterpret_cast<const uint8_t*>(GetTimestamps(row));
  for (int32_t i = 0; i < n; ++i) {
    if (cols[i].type != kTypeTimestamp) continue;
    TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, slot, sizeof ts);
    slot += sizeof ts;
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(ts.year);
    st.wMonth = ts.month;
    st.wDayOfWeek = 0;
    st.wDay = ts.day;
    st.wHour = ts.hour;
    st.wMinute = ts.minute;
    st.wSecond = ts.second;
    // ODBC counts the fraction in nanoseconds: 123000000 becomes 123 milliseconds, and smaller
    // parts are cut off.
    st.wMilliseconds = static_cast<uint16_t>(ts.fraction / 1000000u);
    std::memcpy(GetColumnData(row, i), &st, sizeof st);
  }
}

// Decides for each field whether it is sent as a value or as NULL. It reads the record and
// long_data_, so both must be filled before the call. Numbers are not turned into NULL; a zero is
// sent as zero.
void CStatementBase::PrepareIndicators(int32_t row) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  SQLLEN* ind = GetIndicators(row);
  for (int32_t i = 0; i < n; ++i) {
    SQLLEN v = SQL_NTS;
    switch (cols[i].type) {
      case kTypeVarchar:
        // An empty text is stored as NULL.
        if (*static_cast<const char*>(GetColumnData(row, i)) == 0) v = SQL_NULL_DATA;
        break;
      case kTypeTimestamp: {
        // wYear is the first member of SYSTEMTIME, so copying two bytes is enough. A year of 0
        // marks an unset time.
        uint16_t year;
        std::memcpy(&year, GetColumnData(row, i), sizeof year);
        if (year == 0) v = SQL_NULL_DATA;
        break;
      }
      case kTypeLongText:
      case kTypeLongBinary:
        // The macro encodes the length as a negative number, -(length) - 100, so 500 bytes give
        // -600. This makes the execution return SQL_NEED_DATA, which SendLongData answers.
        v = long_data_ ? SQL_LEN_DATA_AT_EXEC(long_length_) : SQL_NULL_DATA;
        break;
      default:
        break;
    }
    WriteIndicator(ind + i, v);
  }
}

// For a NULL the driver sets the indicator alone and leaves old bytes in the field, so they are
// zeroed here. Timestamps are cleared in their slots, not in the record; this has to run before
// UnpackTimestamps for the zeros to arrive there.
void CStatementBase::ClearNullColumns(int32_t row) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  SQLLEN* ind = GetIndicators(row);
  uint8_t* slot = reinterpret_cast<uint8_t*>(GetTimestamps(row));
  for (int32_t i = 0; i < n; ++i) {
    bool is_null = ReadIndicator(ind + i) == SQL_NULL_DATA;
    switch (cols[i].type) {
      case kTypeVarchar:
      case kTypeTinyint:
        if (is_null) *static_cast<uint8_t*>(GetColumnData(row, i)) = 0;
        break;
      case kTypeInt:
      case kTypeAutoInt:
        if (is_null) std::memset(GetColumnData(row, i), 0, sizeof(int32_t));
        break;
      case kTypeDouble:
        if (is_null) std::memset(GetColumnData(row, i), 0, sizeof(double));
        break;
      case kTypeTimestamp:
        if (is_null) std::memset(slot, 0, sizeof(TIMESTAMP_STRUCT));
        slot += sizeof(TIMESTAMP_STRUCT);
        break;
      default:
        break;
    }
  }
}

// Removes trailing blanks. For "ab" with three blanks in a field of size 5, full is 5 and len is
// 2: zero_blanks clears bytes 2 to 4, otherwise only byte 2 becomes the terminator.
void CStatementBase::TrimTextColumns(int32_t row, bool zero_blanks) {
  const SColumn* cols = GetColumns();
  int32_t n = GetColumnCount();
  for (int32_t i = 0; i < n; ++i) {
    if (cols[i].type != kTypeVarchar) continue;
    char* text = static_cast<char*>(GetColumnData(row, i));
    const size_t full = strnlen(text, static_cast<size_t>(cols[i].size) + 1);
    size_t len = full;
    while (len > 0 && text[len - 1] == ' ') --len;
    // A field of size + 1 bytes that has neither a terminator nor a trailing blank leaves no place
    // for the zero, so it stays as it is.
    if (len > static_cast<size_t>(cols[i].size)) continue;
    if (zero_blanks && full > len)
      std::memset(text + len, 0, full - len);
    else
      text[len] = 0;
  }
}

// Reads the current row's long column into long_data_. Only the last column is looked at, so a
// long column has to stand there, and the table must have at least one column. After the end of
// the data, or without such a column, nothing is changed.
bool CStatementBase::ReadLongColumn() {
  int32_t n = GetColumnCount();
  const SColumn& last = GetColumns()[n - 1];
  if (!IsLongType(last.type) || eof_) return true;
  OdbcApi& api = conn()->Api();
  SQLLEN* ind = GetIndicators(0) + (n - 1);
  const bool text = last.type == kTypeLongText;
  std::vector<std::unique_ptr<uint8_t[]>> pieces;
  std::vector<SQLLEN> lengths;
  SQLLEN total = 0;
  SQLLEN last_len = 0;
  for (;;) {
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPiece]);
    if (!piece) {
      if (ILogger* log = conn()->GetLogger()) log->Write(kLogError, kLogDatabase, "Out of memory");
      ReleaseLongData();
      return false;
    }
    // Long text is read as characters: the PostgreSQL driver drops the last
    // byte of a continued text read as binary. Each piece then carries at
    // most 4095 bytes and its terminator.
    SQLRETURN rc = api.GetData(stmt_.get(), static_cast<SQLUSMALLINT>(n), text ? SQL_C_CHAR : SQL_C_BINARY, piece.get(),
                               kPiece, ind);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      SQLLEN got = ReadIndicator(ind);
      if (got == SQL_NULL_DATA) {
        ReleaseLongData();
        return true;
      }
      SQLLEN room = text ? kPiece - 1 : kPiece;
      // The indicator gives what was left before this call, not what was delivered. A text of
      // 10000 bytes reports 10000, 5905 and 1810, of which 4095, 4095 and 1810 are taken. An
      // unknown total also means a full piece.
      last_len = (got == SQL_NO_TOTAL || got > room) ? room : got;
      total += last_len;
      pieces.push_back(std::move(piece));
      lengths.push_back(last_len);
      if (rc == SQL_SUCCESS) break;  // the driver says this was the last piece
      continue;
    }
    if (rc == SQL_NO_DATA) break;
    // The diagnostics must be collected before NoteFailure, which reads the states.
    error_ = true;
    CollectDiagnostics();
    NoteFailure();
    ReleaseLongData();
    return false;
  }
  ReleaseLongData();
  // Text gets a terminator, and long_length_ counts it: 10000 characters give 10001. An empty text
  // thus still has a buffer of one byte, while empty binary data leaves long_data_ null.
  SQLLEN size = text ? total + 1 : total;
  if (size == 0) return true;
  long_data_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!long_data_) {
    if (ILogger* log = conn()->GetLogger()) log->Write(kLogError, kLogDatabase, "Out of memory");
    return false;
  }
  long_length_ = static_cast<int32_t>(size);
  SQLLEN at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    SQLLEN len = lengths[k];
    std::memcpy(long_data_ + at, pieces[k].get(), static_cast<size_t>(len));
    at += len;
  }
  if (text) long_data_[total] = 0;
  return true;
}

void CStatementBase::SetWhere(const std::string& text) {
  where_ = text;
  // An empty condition leaves where_mode_ as it was.
  if (!text.empty()) where_mode_ = ClassifyWhereText(text);
}

std::string CStatementBase::AdaptSql(const std::string& text) { return AdaptSqlFor(conn()->GetDialect(), text); }

// A name that already starts with a bracket is returned unchanged, even when the connection's
// quotes are asked for.
std::string CStatementBase::Quoted(const char* name, bool use_connection_quotes) const {
  if (name[0] == '[') return name;
  if (use_connection_quotes) return std::string(1, conn()->OpenQuote()) + name + conn()->CloseQuote();
  return std::string("[") + name + "]";
}

namespace {
// The range first..end of the builders.
int32_t RangeEnd(int32_t first, int32_t count, int32_t columns) {
  // A count of zero or less means up to the last column. Otherwise first 2 with count 3 ends
  // before column 5, and the end is held at the number of columns. The sum is made in 64 bits so
  // that large arguments cannot overflow.
  if (count <= 0) return columns;
  int64_t end = static_cast<int64_t>(first) + count;
  return end > columns ? columns : static_cast<int32_t>(end);
}
}  // namespace

// Puts prefix and suffix around each bracketed name of the range. For columns a and b, the suffix
// "=?" and a comma as separator give [a]=?,[b]=?. An empty range gives an empty string.
std::string CStatementBase::BuildPrefixedColumnList(const std::string& suffix, const std::string& separator,
                                                    const std::string& prefix, int32_t first, int32_t count) {
  const SColumn* cols = GetColumns();
  int32_t end = RangeEnd(first, count, GetColumnCount());
  std::string out;
  int32_t start = first < 0 ? 0 : first;
  for (int32_t i = start; i < end; ++i) {
    if (i > start) out += separator;
    out += prefix + Quoted(cols[i].name, false) + suffix;
  }
  return out;
}

std::string CStatementBase::BuildColumnList(const std::string& suffix, const std::string& separator, int32_t first,
                                            int32_t count) {
  return BuildPrefixedColumnList(suffix, separator, "", first, count);
}

// Names each column with its table, in the connection's own quotes. SelectRowText searches sql_
// for this exact text with a comma as separator, so a query meant for it has to be built with the
// same form.
std::string CStatementBase::BuildTableColumnList(const std::string& table, const std::string& separator) {
  const SColumn* cols = GetColumns();
  std::string t = std::string(1, conn()->OpenQuote()) + table + conn()->CloseQuote();
  std::string out;
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    if (i) out += separator;
    out += t + "." + Quoted(cols[i].name, true);
  }
  return out;
}

// Pairs each column of the range with itself in two tables. With double quotes, tables s and t and
// "=" as op, column id gives "s"."id"="t"."id"; the separator, such as " AND ", stands only
// between pairs.
std::string CStatementBase::BuildColumnPairList(const std::string& left, const std::string& right,
                                                const std::string& op, const std::string& separator, int32_t first,
                                                int32_t count) {
  const SColumn* cols = GetColumns();
  std::string l = std::string(1, conn()->OpenQuote()) + left + conn()->CloseQuote() + ".";
  std::string r = std::string(1, conn()->OpenQuote()) + right + conn()->CloseQuote() + ".";
  int32_t end = RangeEnd(first, count, GetColumnCount());
  std::string out;
  int32_t start = first < 0 ? 0 : first;
  for (int32_t i = start; i < end; ++i) {
    if (i > start) out += separator;
    std::string name = Quoted(cols[i].name, true);
    out += l + name + op + r + name;
  }
  return out;
}

// Lists all columns in brackets behind the prefix as it stands, so a dot has to be part of it:
// "INSERTED." and column id give INSERTED.[id].
std::string CStatementBase::BuildOutputColumnList(const std::string& prefix, const std::string& separator) {
  const SColumn* cols = GetColumns();
  std::string out;
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    if (i) out += separator;
    out += prefix + "[" + cols[i].name + "]";
  }
  return out;
}

}  // namespace tav::db
