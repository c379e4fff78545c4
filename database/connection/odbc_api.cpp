#include "database/connection/odbc_api.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tav::db {
namespace {

// The PostgreSQL driver keeps a few bytes of each connection it opens and
// never frees them (the leak checker's suppressions name it). Under the
// leak checker what a connect allocates is taken as the driver's at once:
// matching the driver's leak against the suppressions at exit would load
// the symbols of every module of the program, a tenth of a second at each
// end of a program that connected.
struct DriverAllocations {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler checker_off;
#endif
};

}  // namespace

OdbcApi& OdbcApi::Default() {
  static OdbcApi api;
  return api;
}

SQLRETURN OdbcApi::AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return ::SQLAllocHandle(type, input, output);
}
SQLRETURN OdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) { return ::SQLFreeHandle(type, handle); }
SQLRETURN OdbcApi::SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return ::SQLSetEnvAttr(env, attr, value, length);
}
SQLRETURN OdbcApi::SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return ::SQLSetConnectAttr(dbc, attr, value, length);
}
SQLRETURN OdbcApi::GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max, SQLINTEGER* length) {
  return ::SQLGetConnectAttr(dbc, attr, value, max, length);
}
SQLRETURN OdbcApi::Connect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* user, SQLSMALLINT user_len,
                           SQLCHAR* password, SQLSMALLINT password_len) {
  [[maybe_unused]] const DriverAllocations driver;
  return ::SQLConnect(dbc, dsn, dsn_len, user, user_len, password, password_len);
}
SQLRETURN OdbcApi::DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out, SQLSMALLINT out_max,
                                 SQLSMALLINT* out_len) {
  [[maybe_unused]] const DriverAllocations driver;
  return ::SQLDriverConnect(dbc, nullptr, in, in_len, out, out_max, out_len, SQL_DRIVER_NOPROMPT);
}
SQLRETURN OdbcApi::Disconnect(SQLHDBC dbc) { return ::SQLDisconnect(dbc); }
SQLRETURN OdbcApi::GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) {
  return ::SQLGetInfo(dbc, info, value, max, length);
}
SQLRETURN OdbcApi::GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) { return ::SQLGetTypeInfo(stmt, type); }
SQLRETURN OdbcApi::EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  return ::SQLEndTran(type, handle, completion);
}
SQLRETURN OdbcApi::GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                              SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) {
  return ::SQLGetDiagRec(type, handle, record, state, native, message, max, length);
}
SQLRETURN OdbcApi::SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return ::SQLSetStmtAttr(stmt, attr, value, length);
}
SQLRETURN OdbcApi::ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return ::SQLExecDirect(stmt, text, length);
}
SQLRETURN OdbcApi::Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) { return ::SQLPrepare(stmt, text, length); }
SQLRETURN OdbcApi::Execute(SQLHSTMT stmt) { return ::SQLExecute(stmt); }
SQLRETURN OdbcApi::Fetch(SQLHSTMT stmt) { return ::SQLFetch(stmt); }
SQLRETURN OdbcApi::FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) { return ::SQLFreeStmt(stmt, option); }
SQLRETURN OdbcApi::CloseCursor(SQLHSTMT stmt) { return ::SQLCloseCursor(stmt); }
SQLRETURN OdbcApi::BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                           SQLLEN* indicator) {
  return ::SQLBindCol(stmt, column, c_type, value, length, indicator);
}
SQLRETURN OdbcApi::BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                 SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                 SQLLEN length, SQLLEN* indicator) {
  return ::SQLBindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
}
SQLRETURN OdbcApi::GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                           SQLLEN* indicator) {
  return ::SQLGetData(stmt, column, c_type, value, length, indicator);
}
SQLRETURN OdbcApi::ParamData(SQLHSTMT stmt, SQLPOINTER* token) { return ::SQLParamData(stmt, token); }
SQLRETURN OdbcApi::PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) { return ::SQLPutData(stmt, data, length); }
SQLRETURN OdbcApi::RowCount(SQLHSTMT stmt, SQLLEN* count) { return ::SQLRowCount(stmt, count); }
SQLRETURN OdbcApi::MoreResults(SQLHSTMT stmt) { return ::SQLMoreResults(stmt); }
SQLRETURN OdbcApi::NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) { return ::SQLNumResultCols(stmt, count); }
SQLRETURN OdbcApi::Cancel(SQLHSTMT stmt) { return ::SQLCancel(stmt); }

}  // namespace tav::db
