/*
 * Carries each ODBC call of the data-access layer down to the driver manager, at the end of a
 * chain of objects. OdbcApi ends the chain by calling the global function of the same purpose;
 * ForwardingOdbcApi hands the call to the next object through inner_, whose virtual dispatch picks
 * that object's own version. Arguments, buffers and return codes pass through as they are, so
 * warnings, SQL_NO_DATA and errors are left to the caller to tell apart. Only the two connecting
 * calls do more: they hold a leak-checker guard while the driver connects.
 */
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
  // Switches leak tracking off for this thread's allocations from construction to destruction. In
  // a build without the macro the struct is empty and the guard does nothing.
  __lsan::ScopedDisabler checker_off;
#endif
};

}  // namespace

// The static is built on the first call, and the language makes that safe when several threads
// arrive at once. Code that runs during program exit must not outlive it: an object whose
// constructor already called Default() is destroyed before it.
OdbcApi& OdbcApi::Default() {
  static OdbcApi api;
  return api;
}

// The input is the parent handle: null for an environment, the environment for a connection, the
// connection for a statement. After a failure the diagnostics are read from the parent, as there
// is no new handle to ask.
SQLRETURN OdbcApi::AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return ::SQLAllocHandle(type, input, output);
}
SQLRETURN OdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) { return ::SQLFreeHandle(type, handle); }
// An integer attribute travels in the pointer argument itself, not in memory it points to, so
// value must not be dereferenced on the way. The same holds for the connection and statement
// attributes below.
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
  // The guard needs a name: an unnamed temporary would end at its own semicolon, before the
  // connect. As a local it is destroyed only after the return value has been computed, so it
  // covers the whole call.
  [[maybe_unused]] const DriverAllocations driver;
  return ::SQLConnect(dbc, dsn, dsn_len, user, user_len, password, password_len);
}
SQLRETURN OdbcApi::DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out, SQLSMALLINT out_max,
                                 SQLSMALLINT* out_len) {
  [[maybe_unused]] const DriverAllocations driver;
  // No window and no prompting: a connection text that lacks something makes the call fail instead
  // of opening a dialog.
  return ::SQLDriverConnect(dbc, nullptr, in, in_len, out, out_max, out_len, SQL_DRIVER_NOPROMPT);
}
SQLRETURN OdbcApi::Disconnect(SQLHDBC dbc) { return ::SQLDisconnect(dbc); }
SQLRETURN OdbcApi::GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) {
  return ::SQLGetInfo(dbc, info, value, max, length);
}
SQLRETURN OdbcApi::GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) { return ::SQLGetTypeInfo(stmt, type); }
// The type says whether handle is one connection or an environment; with an environment the commit
// or rollback goes to all its connections.
SQLRETURN OdbcApi::EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  return ::SQLEndTran(type, handle, completion);
}
// Records count from 1, and SQL_NO_DATA ends the list. They must be read before another call on
// the same handle, which discards them.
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
// The addresses are kept, not used at once: each later Fetch writes through them, so value and
// indicator must stay alive until the column is unbound or bound anew.
SQLRETURN OdbcApi::BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                           SQLLEN* indicator) {
  return ::SQLBindCol(stmt, column, c_type, value, length, indicator);
}
// With an input parameter the value is read when the statement executes, not here, so the buffer
// must still be valid then.
SQLRETURN OdbcApi::BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                 SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                 SQLLEN length, SQLLEN* indicator) {
  return ::SQLBindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
}
// Long text comes in parts over repeated calls: 10 characters read as SQL_C_CHAR into 5 bytes give
// 4, 4 and 2, each with a closing zero, the first two with SQL_SUCCESS_WITH_INFO; a further call
// gives SQL_NO_DATA.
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

// Each virtual call of OdbcApi needs its forward here. Without one the inherited body would go
// straight to the driver manager, and the layers behind inner_ would never see the call.
SQLRETURN ForwardingOdbcApi::AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return inner_.AllocHandle(type, input, output);
}
SQLRETURN ForwardingOdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) { return inner_.FreeHandle(type, handle); }
SQLRETURN ForwardingOdbcApi::SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetEnvAttr(env, attr, value, length);
}
SQLRETURN ForwardingOdbcApi::SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetConnectAttr(dbc, attr, value, length);
}
SQLRETURN ForwardingOdbcApi::GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max,
                                            SQLINTEGER* length) {
  return inner_.GetConnectAttr(dbc, attr, value, max, length);
}
// Takes no leak guard of its own; the one in OdbcApi::Connect applies when the chain reaches it.
SQLRETURN ForwardingOdbcApi::Connect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* user,
                                     SQLSMALLINT user_len, SQLCHAR* password, SQLSMALLINT password_len) {
  return inner_.Connect(dbc, dsn, dsn_len, user, user_len, password, password_len);
}
SQLRETURN ForwardingOdbcApi::DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                           SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  return inner_.DriverConnect(dbc, in, in_len, out, out_max, out_len);
}
SQLRETURN ForwardingOdbcApi::Disconnect(SQLHDBC dbc) { return inner_.Disconnect(dbc); }
SQLRETURN ForwardingOdbcApi::GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max,
                                     SQLSMALLINT* length) {
  return inner_.GetInfo(dbc, info, value, max, length);
}
SQLRETURN ForwardingOdbcApi::GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) { return inner_.GetTypeInfo(stmt, type); }
SQLRETURN ForwardingOdbcApi::EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  return inner_.EndTran(type, handle, completion);
}
// A layer that makes an extra call on a handle between a failure and this one loses the records
// its caller is about to read.
SQLRETURN ForwardingOdbcApi::GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) {
  return inner_.GetDiagRec(type, handle, record, state, native, message, max, length);
}
SQLRETURN ForwardingOdbcApi::SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetStmtAttr(stmt, attr, value, length);
}
// Statement text passes here and through Prepare; Execute carries only the handle. A layer that
// watches the text has to override both.
SQLRETURN ForwardingOdbcApi::ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return inner_.ExecDirect(stmt, text, length);
}
SQLRETURN ForwardingOdbcApi::Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return inner_.Prepare(stmt, text, length);
}
SQLRETURN ForwardingOdbcApi::Execute(SQLHSTMT stmt) { return inner_.Execute(stmt); }
SQLRETURN ForwardingOdbcApi::Fetch(SQLHSTMT stmt) { return inner_.Fetch(stmt); }
SQLRETURN ForwardingOdbcApi::FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) { return inner_.FreeStmt(stmt, option); }
SQLRETURN ForwardingOdbcApi::CloseCursor(SQLHSTMT stmt) { return inner_.CloseCursor(stmt); }
// The caller's own addresses reach the driver, so fetched values land in them without passing
// through a layer again.
SQLRETURN ForwardingOdbcApi::BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                     SQLLEN length, SQLLEN* indicator) {
  return inner_.BindCol(stmt, column, c_type, value, length, indicator);
}
SQLRETURN ForwardingOdbcApi::BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                           SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                           SQLLEN length, SQLLEN* indicator) {
  return inner_.BindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
}
SQLRETURN ForwardingOdbcApi::GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                     SQLLEN length, SQLLEN* indicator) {
  return inner_.GetData(stmt, column, c_type, value, length, indicator);
}
SQLRETURN ForwardingOdbcApi::ParamData(SQLHSTMT stmt, SQLPOINTER* token) { return inner_.ParamData(stmt, token); }
SQLRETURN ForwardingOdbcApi::PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
  return inner_.PutData(stmt, data, length);
}
SQLRETURN ForwardingOdbcApi::RowCount(SQLHSTMT stmt, SQLLEN* count) { return inner_.RowCount(stmt, count); }
SQLRETURN ForwardingOdbcApi::MoreResults(SQLHSTMT stmt) { return inner_.MoreResults(stmt); }
SQLRETURN ForwardingOdbcApi::NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  return inner_.NumResultCols(stmt, count);
}
// May run while another thread is inside Execute on the same object. It reads only inner_, which
// is fixed at construction, so it needs no lock; an override that waited for the executing call
// could not end it.
SQLRETURN ForwardingOdbcApi::Cancel(SQLHSTMT stmt) { return inner_.Cancel(stmt); }

}  // namespace tav::db
