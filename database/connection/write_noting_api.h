// WriteNotingOdbcApi: the driver calls of one connection, forwarded to the
// OdbcApi underneath, noting whether a statement that may write was run
// since the owner last asked (Take): a connection asks the database for
// its transaction's id before a commit only when the transaction may have
// written something.
//
// A statement reads when its text's first word is SELECT, SHOW, SET or
// VALUES; every other text (INSERT, UPDATE, DELETE, MERGE, WITH, DDL, a
// call) may write. A prepared statement is judged by the text it was
// prepared with, whenever it runs.
//
// Owned by its connection (CDatabase), whose calls all go through it;
// the note may be set and taken from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "database/connection/odbc_api.h"

namespace tav::db {

class WriteNotingOdbcApi final : public ForwardingOdbcApi {
 public:
  explicit WriteNotingOdbcApi(OdbcApi& inner) : ForwardingOdbcApi(inner) {}

  // Whether a statement that may write ran since the last Take; cleared.
  bool Take() { return wrote_.exchange(false); }
  // The statements of a connection that is closed are gone.
  void Forget();
  // Whether a statement's text may write.
  static bool MayWrite(const char* text, SQLINTEGER length);

  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override;
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Execute(SQLHSTMT stmt) override;

 private:
  std::atomic<bool> wrote_{false};
  // The prepared statements that may write, by handle.
  std::mutex mutex_;
  std::map<SQLHSTMT, bool> prepared_;
};

}  // namespace tav::db
