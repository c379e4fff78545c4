/*
 * Stores the attributes of a document's signatures as one database row per attribute, and turns
 * those rows into name-to-value maps and back. A write puts the signatures in signing order,
 * deletes the document's rows and inserts the new ones inside one transaction level, so a
 * signature's stored number is merely its position in that order. A replace takes the given set as
 * it is, while a merge first reads the stored set and adds the signatures it lacks. The SQL runs
 * through a small statement wrapper that holds the connection's lock and turns driver failures
 * into exceptions. Sorting and merging need a serial and a date in the signatures they handle and
 * throw without them.
 */
#include "objects/signatures/signature_attributes.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/errors/exceptions.h"
#include "database/connection/database.h"
#include "database/connection/handle.h"
#include "database/connection/odbc_handle.h"
#include "database/connection/statement_base.h"
#include "database/sql/dialect.h"
#include "objects/base/tav_db.h"
#include "objects/lists/data_object.h"

namespace tav {

const char* SignatureAttributeTable(bool archive) {
  return archive ? "SignatureAttributeHistory" : "SignatureAttribute";
}

// Values under these names are rewritten by ReadSignatureAttributeRows. The array bound must equal
// the number of names, because a spare slot would be a null pointer that IsDateAttribute hands to
// strcmp.
const char* const CertificateDateAttributes[6] = {
    "date", "key_not_before", "key_not_after", "cert_not_before", "cert_not_after", "crl_date"};

namespace {

using db::AsDatabase;
using db::CDatabase;

// The attribute a sort or a merge needs; its absence fails as a map lookup does.
const std::string& Required(const SignatureAttributes& signature, const char* name) {
  auto it = signature.find(name);
  if (it == signature.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

// The archive is recognised by comparing pointers with the registered archive database, so another
// wrapper around the same connection gets the current table. A null database also gets the current
// table; StoreOf refuses null before it asks.
const char* TableOf(CTAVDb* database) {
  return SignatureAttributeTable(database && database == CDbObject::GetArchiveDb());
}

// A connection and the table of it the rows live in.
struct Store {
  db::IDatabase* database;
  const char* table;
};

Store StoreOf(CTAVDb* database) {
  if (!database || !database->GetDatabase()) ThrowResult(E_FAIL);
  return {database->GetDatabase(), TableOf(database)};
}

// One level of the connection's transaction around a replace or a merge:
// rolled back unless committed, so a failure half way leaves the stored
// rows as they were (inside a caller's transaction the caller decides).
class Transaction {
 public:
  // Exactly one of tav_ and db_ is set, and a null tav_ sends the later calls to db_. If the begin
  // fails, the constructor throws and the destructor does not run, so no level is rolled back that
  // was never opened.
  explicit Transaction(CTAVDb* database) : tav_(database) { ThrowIfFailed(tav_->BeginTransaction()); }
  explicit Transaction(db::IDatabase* database) : db_(database) {
    if (!db_) ThrowResult(E_FAIL);
    ThrowIfFailed(db_->BeginTrans());
  }
  ~Transaction() {
    if (open_) (void)(tav_ ? tav_->Rollback() : db_->Rollback());
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // The flag is cleared before the commit is tried, so a commit that fails throws without the
  // destructor adding a rollback of its own, which could hit a caller's outer level.
  void Commit() {
    open_ = false;
    ThrowIfFailed(tav_ ? tav_->Commit() : db_->CommitTrans());
  }

 private:
  CTAVDb* tav_ = nullptr;
  db::IDatabase* db_ = nullptr;
  bool open_ = true;
};

// One statement on the database's connection, under its lock for its whole
// life: allocated, bound, executed and freed on every path. The lock is a
// member taken before the handle, so a constructor that fails (no
// statement on a connection that cannot be reopened) still releases it.
class Statement {
 public:
  // The lock is already held when the connection is tested and reopened. Inside a transaction it
  // is not reopened, since a new connection would not carry the work done so far. The result of
  // Reconnect is not looked at: the allocation that follows decides whether the statement can run.
  explicit Statement(db::IDatabase* database) : db_(Connection(database)), hold_(db_) {
    // A connection known gone is reopened first, outside a transaction.
    if (db_->GetTransactionLevel() <= 0 && db_->IsGone()) (void)db_->Reconnect();
    if (!SQL_SUCCEEDED(stmt_.Allocate(db_->Api(), db_->GetConnectionHandle()))) Fail(false);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // ODBC keeps the addresses and reads the values only at execution, so both arguments must
  // outlive Execute; nts_ is a member for the same reason. obj_num must point to a terminated
  // buffer of 21 bytes, 20 characters and the zero.
  void BindDocument(int16_t* obj_type, char* obj_num) {
    BindParameter(1, SQL_C_SSHORT, SQL_SMALLINT, 0, obj_type, 0, nullptr);
    BindParameter(2, SQL_C_CHAR, SQL_VARCHAR, 20, obj_num, 21, &nts_);
  }
  void BindParameter(SQLUSMALLINT n, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size, void* value, SQLLEN length,
                     SQLLEN* indicator) {
    if (!SQL_SUCCEEDED(db_->Api().BindParameter(stmt_.get(), n, SQL_PARAM_INPUT, c_type, sql_type, size, 0, value,
                                                length, indicator)))
      Fail(false);
  }
  void BindColumn(SQLUSMALLINT n, SQLSMALLINT c_type, void* value, SQLLEN length, SQLLEN* indicator) {
    if (!SQL_SUCCEEDED(db_->Api().BindCol(stmt_.get(), n, c_type, value, length, indicator))) Fail(true);
  }
  // SQL_NO_DATA counts as success because ODBC reports it for a DELETE that matched no row, which
  // is the normal case for a document without stored signatures. With collect set, a failure also
  // leaves its driver messages with the database object.
  void Execute(const std::string& text, bool collect) {
    const std::string sql = db::AdaptSqlFor(db_->GetDialect(), text);
    SQLRETURN rc = db_->Api().ExecDirect(stmt_.get(), (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) Fail(collect);
  }
  // False at the end of the rows.
  bool Fetch() {
    SQLRETURN rc = db_->Api().Fetch(stmt_.get());
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) Fail(true);
    return true;
  }

 private:
  // A failed statement inside a transaction that the driver cannot keep
  // (a statement it could not parse, a lost connection) loses the
  // transaction, as every accessor's failure does.
  [[noreturn]] void Fail(bool collect) {
    // Without a handle or a diagnostic record there is no SQLSTATE to judge by, so the worst is
    // assumed and an open transaction counts as lost.
    bool loses = true;
    bool lost_connection = false;
    if (stmt_) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[SQL_MAX_MESSAGE_LENGTH];
      SQLSMALLINT length = 0;
      if (SQL_SUCCEEDED(
              db_->Api().GetDiagRec(SQL_HANDLE_STMT, stmt_.get(), 1, state, &native, text, sizeof text, &length))) {
        const std::string s(reinterpret_cast<char*>(state));
        loses = db::SqlStateLosesTransaction(s);
        lost_connection = db::IsConnectionLostState(s);
      }
      if (collect) db_->CollectErrors(stmt_.get());
    }
    // A lost connection is marked first, which lets a later Statement outside a transaction reopen
    // it. The caller can tell this case from other failures by E_DB_NO_CONNECTION.
    if (lost_connection) db_->MarkConnectionGone();
    if (loses && db_->GetTransactionLevel() > 0) db_->MarkTransactionLost(lost_connection);
    ThrowResult(lost_connection ? E_DB_NO_CONNECTION : E_FAIL);
  }

  static CDatabase* Connection(db::IDatabase* database) {
    if (!database) ThrowResult(E_FAIL);
    return AsDatabase(database);
  }

  // In this order: the handle is freed before the lock is released.
  CDatabase* db_;
  // Members are built in declaration order and destroyed in reverse. Moving this below stmt_ would
  // allocate the handle before the lock is taken and free it after the lock is gone.
  db::OperationLock hold_;
  db::StatementHandle stmt_;
  SQLLEN nts_ = SQL_NTS;
};

// The stored rows of a document, in key order, as the read binds them.
template <class Visit>
void ReadRows(int32_t obj_type, const std::string& obj_num, const Store& store, Visit&& visit) {
  // The statement lives until the last row was visited, so visit runs with the connection's lock
  // held and the cursor open.
  Statement st(store.database);
  int16_t type = static_cast<int16_t>(obj_type);
  char num[21] = {};
  std::strncpy(num, obj_num.c_str(), 20);
  st.BindDocument(&type, num);
  // The columns are bound to the fields of this one object, and each Fetch overwrites it. A
  // visitor that wants to keep a row must copy it.
  tavdata::CSignatureAttributeStruct row;
  SQLLEN lengths[5] = {};
  st.BindColumn(1, SQL_C_UTINYINT, &row.obj_type, 0, &lengths[0]);
  st.BindColumn(2, SQL_C_CHAR, row.obj_num, sizeof row.obj_num, &lengths[1]);
  st.BindColumn(3, SQL_C_SLONG, &row.signature, 0, &lengths[2]);
  st.BindColumn(4, SQL_C_CHAR, row.attribute, sizeof row.attribute, &lengths[3]);
  st.BindColumn(5, SQL_C_CHAR, row.value, sizeof row.value, &lengths[4]);
  st.Execute(std::string("SELECT [obj_type], [obj_num], [signature], [attribute], [value] FROM [") + store.table +
                 "] WHERE [obj_type] = ? and [obj_num] = ? ORDER BY [obj_type], [obj_num], [signature], [attribute]",
             true);
  for (;;) {
    // The assignment clears the fields but keeps their addresses, so the bindings stay valid. It
    // is needed because the driver leaves a bound buffer alone when the column is NULL, and the
    // previous row's value would show through.
    row = tavdata::CSignatureAttributeStruct();
    if (!st.Fetch()) break;
    // A NULL column reads as empty; a longer value keeps what fits.
    auto cut = [](char* field, size_t width, SQLLEN length) {
      // The length is that of the whole column value, even when it did not fit. In a field of 21
      // bytes a length of 7 puts the zero at index 7, while a length of 30, or an unknown length,
      // which is negative, puts it at index 20.
      if (length == SQL_NULL_DATA)
        field[0] = 0;
      else if (length >= 0 && static_cast<size_t>(length) < width)
        field[length] = 0;
      else
        field[width - 1] = 0;
    };
    cut(row.obj_num, sizeof row.obj_num, lengths[1]);
    cut(row.attribute, sizeof row.attribute, lengths[3]);
    cut(row.value, sizeof row.value, lengths[4]);
    if (lengths[2] == SQL_NULL_DATA) row.signature = 0;
    visit(row);
  }
}

bool IsDateAttribute(const char* name) {
  for (const char* d : CertificateDateAttributes)
    if (std::strcmp(name, d) == 0) return true;
  return false;
}

// Parses with RFC 1123 first, then any common format; false for neither.
bool TryParse(const std::string& text, Poco::DateTime& when, int& tzd) {
  // The parser with a given format reads text that does not fit it as
  // year 0 instead of refusing it; that counts as not read.
  try {
    // A leftover zone from this attempt must not reach the second one, hence the reset of tzd
    // below. When both attempts fail, the caller must not use the contents of when.
    when = Poco::DateTimeParser::parse(Poco::DateTimeFormat::RFC1123_FORMAT, text, tzd);
    if (when.year() > 0) return true;
  } catch (const Poco::Exception&) {
  }
  tzd = 0;
  try {
    when = Poco::DateTimeParser::parse(text, tzd);
    return true;
  } catch (const Poco::Exception&) {
  }
  return false;
}

void DeleteRows(int32_t obj_type, const std::string& obj_num, const Store& store) {
  Statement st(store.database);
  int16_t type = static_cast<int16_t>(obj_type);
  // The buffer is zeroed and one byte longer than the copy, so the number stays terminated.
  // Reading, deleting and inserting cut it to 20 characters in the same way and therefore address
  // the same rows.
  char num[21] = {};
  std::strncpy(num, obj_num.c_str(), 20);
  st.BindDocument(&type, num);
  st.Execute(std::string("DELETE FROM [") + store.table + "] WHERE [obj_type] = ? and [obj_num] = ?", false);
}

void InsertRow(const Store& store, const SignatureAttributeRow& row) {
  Statement st(store.database);
  int16_t type = static_cast<int16_t>(row.obj_type);
  char num[21] = {};
  std::strncpy(num, row.obj_num.c_str(), 20);
  int32_t signature = row.signature;
  // Names are kept up to 255 characters and values up to 2047; anything longer is cut without an
  // error. The spare zero byte is what the SQL_NTS indicators rely on to find the end.
  char attribute[256] = {};
  std::strncpy(attribute, row.attribute.c_str(), 255);
  char value[2048] = {};
  std::strncpy(value, row.value.c_str(), 2047);
  SQLLEN nts[2] = {SQL_NTS, SQL_NTS};
  st.BindDocument(&type, num);
  st.BindParameter(3, SQL_C_SLONG, SQL_INTEGER, 0, &signature, 0, nullptr);
  st.BindParameter(4, SQL_C_CHAR, SQL_VARCHAR, 255, attribute, sizeof attribute, &nts[0]);
  st.BindParameter(5, SQL_C_CHAR, SQL_VARCHAR, 2048, value, sizeof value, &nts[1]);
  st.Execute(std::string("INSERT INTO [") + store.table +
                 "] ( [obj_type],[obj_num],[signature],[attribute],[value] ) VALUES (?,?,?,?,?)",
             false);
}

SignatureAttributeSet ReadSet(int32_t obj_type, const std::string& obj_num, const Store& store) {
  SignatureAttributeSet out;
  // The flag is needed because the first signature is normally numbered 0, which equals the
  // initial value of last and would otherwise open no map.
  bool first = true;
  int32_t last = 0;
  ReadRows(obj_type, obj_num, store, [&](const tavdata::CSignatureAttributeStruct& row) {
    // A change of number opens a new map, which works only because the query orders by signature.
    // Numbers 0, 0, 2 give two maps; the numbers themselves are not kept. Dates stay as stored,
    // and Merged compares them in that form.
    if (first || row.signature != last) out.emplace_back();
    first = false;
    last = row.signature;
    out.back()[row.attribute] = row.value;
  });
  return out;
}

// The stored rows of the document replaced by the signatures, which are
// already in signing order.
void WriteSet(int32_t obj_type, const std::string& obj_num, const Store& store,
              const SignatureAttributeSet& sorted) {
  DeleteRows(obj_type, obj_num, store);
  for (const SignatureAttributeRow& row : SignatureMapsToRows(obj_type, obj_num, sorted)) InsertRow(store, row);
}

// The stored signatures and those of the new ones not held yet (same
// serial and date); throws before anything is written when a signature
// lacks what the comparison needs.
SignatureAttributeSet Merged(SignatureAttributeSet held, const SignatureAttributeSet& signatures) {
  // New signatures are compared with the growing set, so one given twice is added once: held A
  // with new B and B gives A and B. Serial and date are compared as text, so the same instant
  // written in another format counts as a different signature.
  for (const SignatureAttributes& s : signatures) {
    const std::string& serial = Required(s, "serial");
    const std::string& date = Required(s, "date");
    bool known = false;
    for (const SignatureAttributes& h : held)
      if (Required(h, "serial") == serial && Required(h, "date") == date) {
        known = true;
        break;
      }
    if (!known) held.push_back(s);
  }
  SortBySigningOrder(held);
  return held;
}

// Works for both kinds of database, as Transaction has a constructor for each; database and store
// must name the same connection. The listing is written only after the commit succeeded, so it
// never shows a set that was rolled back here.
template <class Db>
void ReplaceIn(int32_t obj_type, const std::string& obj_num, Db* database, const Store& store,
               const SignatureAttributeSet& signatures, std::ostream* out) {
  // Checked and sorted first: a set that cannot be ordered leaves the
  // stored rows untouched.
  SignatureAttributeSet sorted = signatures;
  SortBySigningOrder(sorted);
  Transaction transaction(database);
  WriteSet(obj_type, obj_num, store, sorted);
  transaction.Commit();
  if (out) FormatSignatureAttributes(*out, obj_type, obj_num, sorted);
}

// The stored set is read inside the transaction that rewrites it. An attribute missing from a
// stored or a new signature throws before the delete, and the rollback then ends the level. All
// signatures are renumbered: a new one dated before the held ones becomes number 0.
template <class Db>
void MergeIn(int32_t obj_type, const std::string& obj_num, Db* database, const Store& store,
             const SignatureAttributeSet& signatures, std::ostream* out) {
  Transaction transaction(database);
  const SignatureAttributeSet held = Merged(ReadSet(obj_type, obj_num, store), signatures);
  WriteSet(obj_type, obj_num, store, held);
  transaction.Commit();
  if (out) FormatSignatureAttributes(*out, obj_type, obj_num, held);
}

}  // namespace

void DeleteSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database) {
  DeleteRows(obj_type, obj_num, StoreOf(database));
}

void InsertSignatureAttributes(CTAVDb* database, const SignatureAttributeRow& row) {
  InsertRow(StoreOf(database), row);
}

SignatureAttributeSet ReadSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database) {
  return ReadSet(obj_type, obj_num, StoreOf(database));
}

// The caller receives the only reference and must release it. Unlike ReadSignatureAttributes, this
// gives the rows singly and with their dates in one common format.
CDataVector<tavdata::CSignatureAttributeStruct>* ReadSignatureAttributeRows(int32_t obj_type,
                                                                            const std::string& obj_num,
                                                                            CTAVDb* database) {
  auto* out = new CDataVector<tavdata::CSignatureAttributeStruct>();
  try {
    ReadRows(obj_type, obj_num, StoreOf(database), [&](tavdata::CSignatureAttributeStruct row) {
      // An empty date stays empty; reformatting it would put the current time in its place. The
      // field is cleared first so that no tail of a longer old text remains, and the copy leaves
      // room for the final zero.
      if (row.value[0] != 0 && IsDateAttribute(row.attribute)) {
        const std::string v = ReformatSignatureDate(row.value);
        std::memset(row.value, 0, sizeof row.value);
        std::memcpy(row.value, v.data(), std::min(v.size(), sizeof row.value - 1));
      }
      (void)out->WriteAll(&row);
    });
  } catch (...) {
    // The lookup of the store is inside the try block as well, so a missing database does not leak
    // the vector either.
    out->Release();
    throw;
  }
  return out;
}

// Orders by instant, then by serial as text, where "10" comes before "9". The argument changes
// only in the final swap, so a signature without a date or serial throws and leaves the set as it
// was.
void SortBySigningOrder(SignatureAttributeSet& signatures) {
  struct Key {
    const SignatureAttributes* signature;
    Poco::Timestamp when;
  };
  // Every signature's date and serial, one by one: a set of one is checked
  // as well, and a signature the later merges could not compare is never
  // stored.
  std::vector<Key> keys;
  keys.reserve(signatures.size());
  for (const SignatureAttributes& s : signatures) {
    (void)Required(s, "serial");
    // Each date is parsed once, before sorting. An unreadable date stands for the current time,
    // and parsing it anew in the comparisons would give a key that changes while std::sort runs.
    keys.push_back({&s, ParseSignatureDate(Required(s, "date")).timestamp()});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.when != b.when) return a.when < b.when;
    return Required(*a.signature, "serial") < Required(*b.signature, "serial");
  });
  // The keys point into the caller's set, so the signatures are copied out in order before the
  // swap replaces it.
  SignatureAttributeSet sorted;
  sorted.reserve(keys.size());
  for (const Key& k : keys) sorted.push_back(*k.signature);
  signatures.swap(sorted);
}

void ReplaceSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database,
                                const SignatureAttributeSet& signatures, std::ostream* out) {
  const Store store = StoreOf(database);
  ReplaceIn(obj_type, obj_num, database, store, signatures, out);
}

void MergeSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database,
                              const SignatureAttributeSet& signatures, std::ostream* out) {
  const Store store = StoreOf(database);
  MergeIn(obj_type, obj_num, database, store, signatures, out);
}

// A bare connection does not tell whether it is the archive, so this overload and the merge below
// work on the current table.
void ReplaceSignatureAttributes(int32_t obj_type, const std::string& obj_num, db::IDatabase* database,
                                const SignatureAttributeSet& signatures, std::ostream* out) {
  ReplaceIn(obj_type, obj_num, database, Store{database, SignatureAttributeTable(false)}, signatures, out);
}

void MergeSignatureAttributes(int32_t obj_type, const std::string& obj_num, db::IDatabase* database,
                              const SignatureAttributeSet& signatures, std::ostream* out) {
  MergeIn(obj_type, obj_num, database, Store{database, SignatureAttributeTable(false)}, signatures, out);
}

void FormatSignatureAttributes(std::ostream& out, int32_t obj_type, const std::string& obj_num,
                               const SignatureAttributeSet& signatures) {
  out << "Signatures for document " << obj_num << " of type " << obj_type << "\n";
  out << "\t\tsignature | date | ticker | serial | dn\n";
  // The printed number is the position in the set. Missing attributes print as empty, so a set
  // that could not be sorted can still be listed.
  for (size_t i = 0; i < signatures.size(); ++i) {
    const SignatureAttributes& s = signatures[i];
    out << "\t\t" << i << " | " << GetSignatureAttribute(s, "date") << " | " << GetSignatureAttribute(s, "ticker")
        << " | " << GetSignatureAttribute(s, "serial") << " | " << GetSignatureAttribute(s, "dn") << "\n";
  }
}

void FormatSignatureAttributeRows(std::ostream& out, int32_t obj_type, const std::string& obj_num,
                                  const tavdata::CSignatureAttributeStruct* rows, int32_t count) {
  FormatSignatureAttributes(out, obj_type, obj_num, SignatureRowsToMaps(rows, count));
}

// The position in the set becomes the signature number, so callers that store the rows sort first.
// A signature without attributes yields no row and leaves a gap in the numbers.
std::vector<SignatureAttributeRow> SignatureMapsToRows(int32_t obj_type, const std::string& obj_num,
                                                       const SignatureAttributeSet& signatures) {
  std::vector<SignatureAttributeRow> rows;
  for (size_t i = 0; i < signatures.size(); ++i)
    for (const auto& [name, value] : signatures[i])
      rows.push_back({obj_type, obj_num, static_cast<int32_t>(i), name, value});
  return rows;
}

// Rows of one signature must be adjacent, as the ordered read delivers them; numbers 0, 1, 0 would
// give three maps. Null rows or a count of 0 give an empty set, and strnlen keeps a field without
// a final zero from being read past its end.
SignatureAttributeSet SignatureRowsToMaps(const tavdata::CSignatureAttributeStruct* rows, int32_t count) {
  SignatureAttributeSet out;
  for (int32_t i = 0; i < count && rows; ++i) {
    if (i == 0 || rows[i].signature != rows[i - 1].signature) out.emplace_back();
    out.back()[std::string(rows[i].attribute, ::strnlen(rows[i].attribute, sizeof rows[i].attribute))] =
        std::string(rows[i].value, ::strnlen(rows[i].value, sizeof rows[i].value));
  }
  return out;
}

std::string GetSignatureAttribute(const SignatureAttributes& signature, const std::string& name) {
  auto it = signature.find(name);
  return it == signature.end() ? std::string() : it->second;
}

// Gives the instant in UTC, so dates from different zones compare correctly: 10:00 at +02:00
// becomes 08:00. Text that cannot be read gives the current time, not an error.
Poco::DateTime ParseSignatureDate(const std::string& text) {
  Poco::DateTime when;
  int tzd = 0;
  if (!TryParse(text, when, tzd)) return Poco::DateTime();
  when.makeUTC(tzd);
  return when;
}

std::string ReformatSignatureDate(const std::string& text) {
  Poco::DateTime when;
  int tzd = 0;
  if (!TryParse(text, when, tzd)) {
    // The current time, in the local zone.
    Poco::LocalDateTime now;
    return Poco::DateTimeFormatter::format(now, "%Y-%m-%dT%H:%M:%s%z");
  }
  // The clock time and zone of the text are kept, not converted: "Wed, 01 May 2024 10:00:00 +0200"
  // becomes "2024-05-01T10:00:00.000000+02:00".
  return Poco::DateTimeFormatter::format(when, "%Y-%m-%dT%H:%M:%s%z", tzd);
}

// The same order as SortBySigningOrder for two readable dates, but both are parsed on every call.
// It throws when a date is missing, and for a missing serial only when the instants are equal.
bool SignatureDateLess(const SignatureAttributes& a, const SignatureAttributes& b) {
  const Poco::Timestamp ta = ParseSignatureDate(Required(a, "date")).timestamp();
  const Poco::Timestamp tb = ParseSignatureDate(Required(b, "date")).timestamp();
  if (ta != tb) return ta < tb;
  return Required(a, "serial") < Required(b, "serial");
}

}  // namespace tav
