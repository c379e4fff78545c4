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

class WriteNotingOdbcApi final : public OdbcApi {
 public:
  explicit WriteNotingOdbcApi(OdbcApi& inner) : inner_(inner) {}

  // Whether a statement that may write ran since the last Take; cleared.
  bool Take() { return wrote_.exchange(false); }
  // The statements of a connection that is closed are gone.
  void Forget();
  // Whether a statement's text may write.
  static bool MayWrite(const char* text, SQLINTEGER length);

  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override;
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override;
  SQLRETURN SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max,
                           SQLINTEGER* length) override;
  SQLRETURN Connect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* user, SQLSMALLINT user_len,
                    SQLCHAR* password, SQLSMALLINT password_len) override;
  SQLRETURN DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out, SQLSMALLINT out_max,
                          SQLSMALLINT* out_len) override;
  SQLRETURN Disconnect(SQLHDBC dbc) override;
  SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) override;
  SQLRETURN GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) override;
  SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) override;
  SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state, SQLINTEGER* native,
                       SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) override;
  SQLRETURN SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Execute(SQLHSTMT stmt) override;
  SQLRETURN Fetch(SQLHSTMT stmt) override;
  SQLRETURN FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) override;
  SQLRETURN CloseCursor(SQLHSTMT stmt) override;
  SQLRETURN BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                    SQLLEN* indicator) override;
  SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                          SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
                          SQLLEN* indicator) override;
  SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                    SQLLEN* indicator) override;
  SQLRETURN ParamData(SQLHSTMT stmt, SQLPOINTER* token) override;
  SQLRETURN PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) override;
  SQLRETURN RowCount(SQLHSTMT stmt, SQLLEN* count) override;
  SQLRETURN MoreResults(SQLHSTMT stmt) override;
  SQLRETURN NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) override;
  SQLRETURN Cancel(SQLHSTMT stmt) override;

 private:
  OdbcApi& inner_;
  std::atomic<bool> wrote_{false};
  // The prepared statements that may write, by handle.
  std::mutex mutex_;
  std::map<SQLHSTMT, bool> prepared_;
};

}  // namespace tav::db
