// CKeyStream: the values of the first column of one SELECT, a text key of
// at most kMaxKeyLength bytes, read a block at a time through the driver's
// cursor, so that a walk over a million keys holds one block and never the
// whole result. The SELECT is a fixed text of the caller's own (no caller
// values), in the SQL Server form; it is adapted to the connection's
// dialect. The stream runs inside a read transaction of its own on the
// connection and holds the connection's lock from construction to
// destruction; nothing else may use the connection meanwhile.
// One thread; failures are thrown as a CTavException (E_DB_NO_CONNECTION
// when the connection is gone, E_FAIL otherwise).
#pragma once

#include <memory>
#include <string>

#include "database/connection/database.h"
#include "database/connection/odbc_handle.h"

namespace tav::db {

class DriverCursor;

class CKeyStream {
 public:
  static constexpr int32_t kMaxKeyLength = 64;
  static constexpr int32_t kBlockRows = 1000;

  // table names the table read in the log line of a failure.
  CKeyStream(IDatabase* db, const std::string& select, const char* table);
  ~CKeyStream();
  CKeyStream(const CKeyStream&) = delete;
  CKeyStream& operator=(const CKeyStream&) = delete;

  // The next key into *key (trailing blanks cut); false after the last.
  bool Next(std::string* key);

 private:
  [[noreturn]] void Fail();
  void Finish();
  bool FetchBlock();

  IDatabase* db_;
  CDatabase* conn_;
  const char* table_;
  bool locked_ = false;
  bool began_ = false;
  std::unique_ptr<DriverCursor> cursor_;
  StatementHandle stmt_;
  std::unique_ptr<char[]> keys_;
  std::unique_ptr<SQLLEN[]> lengths_;
  SQLULEN fetched_ = 0;
  SQLULEN next_ = 0;
  bool eof_ = false;
};

}  // namespace tav::db
