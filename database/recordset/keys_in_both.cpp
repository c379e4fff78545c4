#include "database/recordset/keys_in_both.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "common/errors/exceptions.h"
#include "database/connection/database.h"
#include "database/connection/odbc_handle.h"
#include "database/recordset/recordset.h"

namespace tav::db {

namespace {

constexpr SQLLEN kKeyBuffer = kMaxKeyLength + 1;
// The rows one fetch takes from the driver.
constexpr SQLULEN kFetchRows = 1000;

std::string Column(const std::string& key) { return "[" + key + "]"; }

std::string Cut(std::string key) {
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The numbers found in both, in the order found, each once: keys that
// differ by trailing blanks alone are one number.
class Found {
 public:
  void Add(const std::string& key) {
    std::string number = Cut(key);
    if (taken_.insert(number).second) list_.push_back(std::move(number));
  }
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
  std::unordered_set<std::string> taken_;
};

// One statement on a connection held under its lock.
class KeySelect {
 public:
  KeySelect(IDatabase* db, const char* table) : db_(db), conn_(AsDatabase(db)), table_(table) {
    if (!conn_) ThrowResult(E_POINTER);
    db_->Lock();
  }
  ~KeySelect() {
    if (stmt_) {
      conn_->Api().CloseCursor(stmt_.get());
      stmt_.Free();
    }
    db_->Unlock();
  }
  KeySelect(const KeySelect&) = delete;
  KeySelect& operator=(const KeySelect&) = delete;

  std::vector<std::string> Run(const std::string& select, const std::vector<std::string>& values) {
    if (conn_->IsConnectionDead() && !conn_->CheckConnection()) ThrowResult(E_DB_NO_CONNECTION);
    OdbcApi& api = conn_->Api();
    if (!SQL_SUCCEEDED(stmt_.Allocate(api, conn_->GetConnectionHandle()))) Fail();
    SQLHSTMT st = stmt_.get();
    std::vector<SQLLEN> value_lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].size() > static_cast<size_t>(kMaxKeyLength)) ThrowResult(E_INVALIDARG);
      value_lengths[i] = static_cast<SQLLEN>(values[i].size());
      if (!SQL_SUCCEEDED(api.BindParameter(st, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                           SQL_VARCHAR, kMaxKeyLength, 0, const_cast<char*>(values[i].data()),
                                           value_lengths[i], &value_lengths[i])))
        Fail();
    }
    auto keys = std::make_unique<char[]>(kFetchRows * kKeyBuffer);
    auto lengths = std::make_unique<SQLLEN[]>(kFetchRows);
    SQLULEN fetched = 0;
    const bool bound =
        SQL_SUCCEEDED(api.SetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kFetchRows), 0)) &&
        SQL_SUCCEEDED(api.SetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) &&
        SQL_SUCCEEDED(api.BindCol(st, 1, SQL_C_CHAR, keys.get(), kKeyBuffer, lengths.get()));
    if (!bound) Fail();
    std::string text = AdaptSqlFor(conn_->GetDialect(), select);
    if (!SQL_SUCCEEDED(api.ExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) Fail();
    std::vector<std::string> out;
    for (;;) {
      fetched = 0;
      const SQLRETURN rc = api.Fetch(st);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail();
      for (SQLULEN row = 0; row < fetched; ++row) {
        const SQLLEN length = lengths[row];
        // A key is never NULL; one longer than a key's room is no key.
        if (length == SQL_NULL_DATA || length == SQL_NO_TOTAL || length < 0 || length >= kKeyBuffer) Fail();
        out.emplace_back(keys.get() + row * kKeyBuffer, static_cast<size_t>(length));
      }
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() {
    if (stmt_) conn_->CollectErrors(stmt_.get());
    const bool lost = conn_->IsConnectionDead();
    if (ILogger* log = conn_->GetLogger())
      log->Write1(kLogError, kLogDatabase, recordset_texts::kSelectFailed.data(), table_);
    ThrowResult(lost ? E_DB_NO_CONNECTION : E_FAIL);
  }

  IDatabase* db_;
  CDatabase* conn_;
  const char* table_;
  StatementHandle stmt_;
};

// One table's keys in the order of their bytes (the order of the key's
// index on a database of the "C" collation), a slice at a time from where
// the merge asks.
class KeyCursor {
 public:
  KeyCursor(IDatabase* db, const char* table, const char* key, int32_t rows)
      : db_(db),
        table_(table),
        rows_(rows),
        first_(KeySliceSql(AsDatabase(db)->GetDialect(), table, key, rows, KeyStart::kFirst)),
        after_(KeySliceSql(AsDatabase(db)->GetDialect(), table, key, rows, KeyStart::kAfter)),
        from_(KeySliceSql(AsDatabase(db)->GetDialect(), table, key, rows, KeyStart::kFrom)) {}

  // At the first key; false when the table holds none.
  bool First() { return Read(first_, {}); }
  // At the next key; false after the last.
  bool Next() {
    if (++at_ < slice_.size()) return true;
    // The next slice after the last key as stored, its blanks with it.
    return more_ && Read(after_, {slice_.back()});
  }
  // At the first key from target on; false when there is none. Keys the
  // slice holds are stepped over in it, the others by one read.
  bool SkipTo(const std::string& target) {
    const auto found = std::lower_bound(slice_.begin() + static_cast<std::ptrdiff_t>(at_), slice_.end(), target);
    if (found != slice_.end()) {
      at_ = static_cast<size_t>(found - slice_.begin());
      return true;
    }
    return more_ && Read(from_, {target});
  }
  const std::string& Current() const { return slice_[at_]; }

 private:
  bool Read(const std::string& text, const std::vector<std::string>& values) {
    slice_ = SelectKeys(db_, text, values, table_);
    at_ = 0;
    more_ = slice_.size() >= static_cast<size_t>(rows_);
    return !slice_.empty();
  }

  IDatabase* db_;
  const char* table_;
  int32_t rows_;
  std::string first_, after_, from_;
  std::vector<std::string> slice_;
  size_t at_ = 0;
  bool more_ = true;  // the table may hold keys after the slice
};

}  // namespace

std::string KeySliceSql(Dialect dialect, const std::string& table, const std::string& key, int32_t rows,
                        KeyStart start) {
  std::string text = "SELECT TOP " + std::to_string(rows) + " " + Column(key) + " FROM [" + table + "]";
  if (start == KeyStart::kAfter) text += " WHERE " + Column(key) + " > ?";
  if (start == KeyStart::kFrom) text += " WHERE " + Column(key) + " >= ?";
  return text + KeyOrderBy(dialect, Column(key));
}

std::string KeysAmongSql(const std::string& table, const std::string& key, int32_t count) {
  std::string text = "SELECT " + Column(key) + " FROM [" + table + "] WHERE " + Column(key) + " IN (";
  for (int32_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text + ")";
}

std::string AnyKeySql(const std::string& table, const std::string& key) {
  return "SELECT TOP 1 " + Column(key) + " FROM [" + table + "]";
}

std::vector<std::string> SelectKeys(IDatabase* db, const std::string& select, const std::vector<std::string>& values,
                                    const char* table) {
  return KeySelect(db, table).Run(select, values);
}

std::vector<std::string> KeysInBothMerged(IDatabase* live, const char* live_table, IDatabase* history,
                                          const char* history_table, const char* key, int32_t slice_rows) {
  if (!AsDatabase(live) || !AsDatabase(history)) ThrowResult(E_DB_NO_CONNECTION);
  const int32_t rows = std::max<int32_t>(1, slice_rows);
  Found both;
  KeyCursor archived(history, history_table, key, rows);
  KeyCursor held(live, live_table, key, rows);
  // Nothing to compare: an empty history table, or no live key from the
  // history's first on.
  if (!archived.First() || !held.SkipTo(archived.Current())) return both.Take();
  for (;;) {
    const int order = held.Current().compare(archived.Current());
    if (order == 0) {
      both.Add(archived.Current());
      if (!held.Next() || !archived.Next()) break;
    } else if (order < 0 ? !held.SkipTo(archived.Current()) : !archived.SkipTo(held.Current())) {
      break;
    }
  }
  return both.Take();
}

std::vector<std::string> KeysInBothLookedUp(IDatabase* live, const char* live_table, IDatabase* history,
                                            const char* history_table, const char* key, int32_t slice_rows) {
  CDatabase* history_conn = AsDatabase(history);
  if (!AsDatabase(live) || !history_conn) ThrowResult(E_DB_NO_CONNECTION);
  const int32_t rows = std::max<int32_t>(1, slice_rows);
  Found both;
  std::vector<std::string> slice = SelectKeys(
      history, KeySliceSql(history_conn->GetDialect(), history_table, key, rows, KeyStart::kFirst), {}, history_table);
  // Nothing to compare: an empty history table, or an empty live one.
  if (slice.empty() || SelectKeys(live, AnyKeySql(live_table, key), {}, live_table).empty()) return both.Take();
  const std::string next = KeySliceSql(history_conn->GetDialect(), history_table, key, rows, KeyStart::kAfter);
  for (;;) {
    std::unordered_set<std::string> held;
    for (const std::string& found :
         SelectKeys(live, KeysAmongSql(live_table, key, static_cast<int32_t>(slice.size())), slice, live_table))
      held.insert(Cut(found));
    // A key the live database compares as equal but that differs in its
    // bytes (another case, on a server whose collation ignores it) is not
    // the same document's.
    for (const std::string& archived : slice)
      if (held.count(Cut(archived))) both.Add(archived);
    if (slice.size() < static_cast<size_t>(rows)) break;
    // The next slice after the last key as stored, its blanks with it.
    slice = SelectKeys(history, next, {slice.back()}, history_table);
    if (slice.empty()) break;
  }
  return both.Take();
}

std::vector<std::string> KeysInBoth(IDatabase* live, const char* live_table, IDatabase* history,
                                    const char* history_table, const char* key, int32_t slice_rows) {
  CDatabase* live_conn = AsDatabase(live);
  CDatabase* history_conn = AsDatabase(history);
  if (!live_conn || !history_conn) ThrowResult(E_DB_NO_CONNECTION);
  if (live_conn->GetDialect() == Dialect::kPostgreSql && history_conn->GetDialect() == Dialect::kPostgreSql)
    return KeysInBothMerged(live, live_table, history, history_table, key, slice_rows);
  return KeysInBothLookedUp(live, live_table, history, history_table, key, slice_rows);
}

}  // namespace tav::db
