/*
 * Opens a SELECT inside a locked read transaction and hands out its first column one key at a
 * time. The constructor does all the setup, Next serves keys from the current block, and
 * FetchBlock refills the block once next_ has caught up with fetched_. Finish undoes the setup,
 * both from the destructor and when the constructor fails halfway.
 */
#include "database/recordset/key_stream.h"

#include "common/errors/exceptions.h"
#include "database/recordset/recordset.h"
#include "database/sql/dialect.h"

namespace tav::db {

namespace {
// 64 bytes of key and one for the terminating zero the driver writes: 65 per row, 65,000 per
// block.
constexpr SQLLEN kKeyBuffer = CKeyStream::kMaxKeyLength + 1;
}  // namespace

CKeyStream::CKeyStream(IDatabase* db, const std::string& select, const char* table)
    : db_(db), conn_(AsDatabase(db)), table_(table) {
  if (!conn_) ThrowResult(E_POINTER);
  db_->Lock();
  locked_ = true;
  // The destructor does not run for an object whose constructor throws, so the catch must release
  // the lock and the transaction itself.
  try {
    if (conn_->IsConnectionDead() && !conn_->CheckConnection()) ThrowResult(E_DB_NO_CONNECTION);
    began_ = db_->BeginTrans() == S_OK;
    cursor_ = std::make_unique<DriverCursor>(conn_);
    OdbcApi& api = conn_->Api();
    if (!SQL_SUCCEEDED(stmt_.Allocate(api, conn_->GetConnectionHandle()))) Fail();
    keys_.reset(new char[static_cast<size_t>(kBlockRows) * kKeyBuffer]);
    lengths_.reset(new SQLLEN[kBlockRows]);
    SQLHSTMT st = stmt_.get();
    // The driver keeps the addresses of fetched_ and of both arrays and writes to them on each
    // fetch, so the object must stay where it is.
    const bool set =
        SQL_SUCCEEDED(api.SetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlockRows), 0)) &&
        SQL_SUCCEEDED(api.SetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0)) &&
        SQL_SUCCEEDED(api.BindCol(st, 1, SQL_C_CHAR, keys_.get(), kKeyBuffer, lengths_.get()));
    if (!set) Fail();
    std::string text = AdaptSqlFor(conn_->GetDialect(), select);
    if (!SQL_SUCCEEDED(api.ExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) Fail();
  } catch (...) {
    Finish();
    throw;
  }
}

CKeyStream::~CKeyStream() { Finish(); }

void CKeyStream::Finish() {
  // locked_ makes a second call do nothing and keeps Unlock paired with Lock.
  if (!locked_) return;
  if (stmt_) {
    conn_->Api().CloseCursor(stmt_.get());
    stmt_.Free();
  }
  // The driver's cursor ends before the read's transaction.
  if (began_) (void)db_->CommitTrans();
  began_ = false;
  cursor_.reset();
  locked_ = false;
  db_->Unlock();
}

void CKeyStream::Fail() {
  // The diagnostics belong to the statement handle, so they are read before Finish frees it.
  if (stmt_) conn_->CollectErrors(stmt_.get());
  const bool lost = conn_->IsConnectionDead();
  if (ILogger* log = conn_->GetLogger())
    log->Write1(kLogError, kLogDatabase, recordset_texts::kSelectFailed.data(), table_);
  ThrowResult(lost ? E_DB_NO_CONNECTION : E_FAIL);
}

bool CKeyStream::FetchBlock() {
  next_ = 0;
  fetched_ = 0;
  const SQLRETURN rc = conn_->Api().Fetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    eof_ = true;
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) Fail();
  return fetched_ > 0;
}

bool CKeyStream::Next(std::string* key) {
  if (eof_) return false;
  // Both counters start at 0, so the first call fetches. With 2,500 keys the calls 1, 1001 and
  // 2001 fetch a block, and call 2501 finds the end.
  if (next_ >= fetched_ && !FetchBlock()) return false;
  const SQLLEN length = lengths_[next_];
  const char* text = keys_.get() + next_ * kKeyBuffer;
  ++next_;
  // A NULL comes back as an empty key with true, so an empty key does not mean the end.
  if (length == SQL_NULL_DATA) {
    key->clear();
    return true;
  }
  // A cut value still counts as a successful fetch, but its length shows it: 64 fits, 65 or more
  // fails rather than returning a shortened key.
  if (length == SQL_NO_TOTAL || length >= kKeyBuffer) Fail();
  size_t n = static_cast<size_t>(length);
  while (n > 0 && text[n - 1] == ' ') --n;
  key->assign(text, n);
  return true;
}

}  // namespace tav::db
