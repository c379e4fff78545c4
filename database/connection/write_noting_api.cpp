#include "database/connection/write_noting_api.h"

#include <cctype>
#include <cstring>
#include <string>

namespace tav::db {

bool WriteNotingOdbcApi::MayWrite(const char* text, SQLINTEGER length) {
  if (text == nullptr) return false;
  const size_t n = length == SQL_NTS ? std::strlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
  size_t at = 0;
  while (at < n && (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '(')) ++at;
  std::string word;
  while (at < n && std::isalpha(static_cast<unsigned char>(text[at])) && word.size() < 8)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
  return word != "SELECT" && word != "SHOW" && word != "SET" && word != "VALUES";
}

void WriteNotingOdbcApi::Forget() {
  std::lock_guard lock(mutex_);
  prepared_.clear();
}

SQLRETURN WriteNotingOdbcApi::ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  if (MayWrite(reinterpret_cast<const char*>(text), length)) wrote_ = true;
  return inner_.ExecDirect(stmt, text, length);
}
SQLRETURN WriteNotingOdbcApi::Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  {
    std::lock_guard lock(mutex_);
    prepared_[stmt] = MayWrite(reinterpret_cast<const char*>(text), length);
  }
  return inner_.Prepare(stmt, text, length);
}
SQLRETURN WriteNotingOdbcApi::Execute(SQLHSTMT stmt) {
  {
    std::lock_guard lock(mutex_);
    const auto it = prepared_.find(stmt);
    // A statement prepared elsewhere is judged as one that may write.
    if (it == prepared_.end() || it->second) wrote_ = true;
  }
  return inner_.Execute(stmt);
}
SQLRETURN WriteNotingOdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (type == SQL_HANDLE_STMT) {
    std::lock_guard lock(mutex_);
    prepared_.erase(handle);
  }
  return inner_.FreeHandle(type, handle);
}

SQLRETURN WriteNotingOdbcApi::AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return inner_.AllocHandle(type, input, output);
}
SQLRETURN WriteNotingOdbcApi::SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetEnvAttr(env, attr, value, length);
}
SQLRETURN WriteNotingOdbcApi::SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetConnectAttr(dbc, attr, value, length);
}
SQLRETURN WriteNotingOdbcApi::GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max,
                                             SQLINTEGER* length) {
  return inner_.GetConnectAttr(dbc, attr, value, max, length);
}
SQLRETURN WriteNotingOdbcApi::Connect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* user,
                                      SQLSMALLINT user_len, SQLCHAR* password, SQLSMALLINT password_len) {
  return inner_.Connect(dbc, dsn, dsn_len, user, user_len, password, password_len);
}
SQLRETURN WriteNotingOdbcApi::DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                            SQLSMALLINT out_max, SQLSMALLINT* out_len) {
  return inner_.DriverConnect(dbc, in, in_len, out, out_max, out_len);
}
SQLRETURN WriteNotingOdbcApi::Disconnect(SQLHDBC dbc) { return inner_.Disconnect(dbc); }
SQLRETURN WriteNotingOdbcApi::GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max,
                                      SQLSMALLINT* length) {
  return inner_.GetInfo(dbc, info, value, max, length);
}
SQLRETURN WriteNotingOdbcApi::GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) { return inner_.GetTypeInfo(stmt, type); }
SQLRETURN WriteNotingOdbcApi::EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  return inner_.EndTran(type, handle, completion);
}
SQLRETURN WriteNotingOdbcApi::GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                         SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max,
                                         SQLSMALLINT* length) {
  return inner_.GetDiagRec(type, handle, record, state, native, message, max, length);
}
SQLRETURN WriteNotingOdbcApi::SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return inner_.SetStmtAttr(stmt, attr, value, length);
}
SQLRETURN WriteNotingOdbcApi::Fetch(SQLHSTMT stmt) { return inner_.Fetch(stmt); }
SQLRETURN WriteNotingOdbcApi::FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) { return inner_.FreeStmt(stmt, option); }
SQLRETURN WriteNotingOdbcApi::CloseCursor(SQLHSTMT stmt) { return inner_.CloseCursor(stmt); }
SQLRETURN WriteNotingOdbcApi::BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                      SQLLEN length, SQLLEN* indicator) {
  return inner_.BindCol(stmt, column, c_type, value, length, indicator);
}
SQLRETURN WriteNotingOdbcApi::BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                            SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                            SQLLEN length, SQLLEN* indicator) {
  return inner_.BindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
}
SQLRETURN WriteNotingOdbcApi::GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                      SQLLEN length, SQLLEN* indicator) {
  return inner_.GetData(stmt, column, c_type, value, length, indicator);
}
SQLRETURN WriteNotingOdbcApi::ParamData(SQLHSTMT stmt, SQLPOINTER* token) { return inner_.ParamData(stmt, token); }
SQLRETURN WriteNotingOdbcApi::PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
  return inner_.PutData(stmt, data, length);
}
SQLRETURN WriteNotingOdbcApi::RowCount(SQLHSTMT stmt, SQLLEN* count) { return inner_.RowCount(stmt, count); }
SQLRETURN WriteNotingOdbcApi::MoreResults(SQLHSTMT stmt) { return inner_.MoreResults(stmt); }
SQLRETURN WriteNotingOdbcApi::NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  return inner_.NumResultCols(stmt, count);
}
SQLRETURN WriteNotingOdbcApi::Cancel(SQLHSTMT stmt) { return inner_.Cancel(stmt); }

}  // namespace tav::db
