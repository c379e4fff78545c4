// CHandle: the diagnostics part of the connection and of every statement.
//
// Every ODBC return code passes CheckResult. On a warning or an error the
// object reads all diagnostic records of its handle into three parallel
// lists (SQLSTATE, native code, message of at most 511 characters) and
// writes one line "    [state](native) message" per record in category
// DBMS, at level Error after an error and Warning otherwise. The lists stay
// readable through three iterators sharing one cursor until the next
// collection. A CHandle is used by the thread that holds its connection's
// lock; it takes no lock of its own.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

class ILogger;

namespace tav::db {

class OdbcApi;

class CHandle {
 public:
  CHandle() = default;
  virtual ~CHandle();
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  // Reads all diagnostic records of the object's own ODBC handle.
  virtual void CollectDiagnostics() = 0;

  // True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
  bool CheckResult(SQLRETURN rc);

  const char* GetNextSqlState();
  const char* GetNextErrorText();
  int32_t GetNextNativeError();

  bool HasError() const { return error_; }
  // Whether the last connection that failed was refused because its
  // database does not exist: the server's words for it, in any of the
  // languages it is translated into (the driver gives no SQLSTATE then).
  bool DatabaseMissing() const { return database_missing_; }
  const std::vector<std::string>& SqlStates() const { return states_; }
  const std::vector<int32_t>& NativeErrors() const { return natives_; }
  const std::vector<std::string>& Messages() const { return messages_; }
  // The same messages in UTF-8, every letter kept: a text the server sent
  // in UTF-8 while the connection was made as it came (its cp1251 form in
  // Messages() has '?' for a letter cp1251 lacks), any other converted
  // from cp1251. For what a person reads on a terminal.
  const std::vector<std::string>& Utf8Messages() const { return utf8_messages_; }

 protected:
  void ClearLists();
  // Appends the records of (type, handle) and logs them; the cursor goes to 0.
  void ReadDiagRecords(OdbcApi& api, SQLSMALLINT type, SQLHANDLE handle, ILogger* logger);

  bool error_ = false;
  // While a connection is being made: the server's texts come as it sends
  // them before any client encoding is set (UTF-8 on a UTF-8 cluster), and
  // a text in UTF-8 is kept (and logged) in cp1251, as every other text.
  bool connecting_ = false;
  bool database_missing_ = false;
  uint32_t cursor_ = 0;
  std::vector<std::string> states_;
  std::vector<int32_t> natives_;
  std::vector<std::string> messages_;
  std::vector<std::string> utf8_messages_;
};

// What a failed statement means for the transaction it ran in. Constraint
// and data errors roll back only the statement (the driver wraps each
// statement in a savepoint); a statement the server could not parse, a
// lost connection or a failure of any unknown class loses the whole
// transaction.
bool SqlStateLosesTransaction(const std::string& sqlstate);
// Whether a failure means the connection is gone: class 08, and the
// server's own codes for going away (shut down by its administrator,
// crashed, not accepting connections yet).
bool IsConnectionLostState(const std::string& sqlstate);
// A write refused by a read-only database (a standby, a read-only
// transaction).
inline constexpr const char* kReadOnlySqlState = "25006";

}  // namespace tav::db
