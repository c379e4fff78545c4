// The ODBC calls of the data-access layer, behind one seam.
//
// Every call that the connection and its statements make into the driver
// manager goes through an OdbcApi. The default object forwards each call to
// unixODBC unchanged; a test derives from it and overrides the few calls
// whose results it must shape (warnings with several records, long
// messages, a failing end of transaction) while the rest still reach the
// real server. An OdbcApi has no state of its own; the default one is safe
// on any thread, and a connection uses its OdbcApi only under its lock.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace tav::db {

class OdbcApi {
 public:
  virtual ~OdbcApi() = default;

  // The process-wide object that forwards to the driver manager.
  static OdbcApi& Default();

  virtual SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
  virtual SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle);
  virtual SQLRETURN SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length);
  virtual SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length);
  virtual SQLRETURN GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max, SQLINTEGER* length);
  virtual SQLRETURN Connect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* user, SQLSMALLINT user_len,
                            SQLCHAR* password, SQLSMALLINT password_len);
  virtual SQLRETURN DriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out, SQLSMALLINT out_max,
                                  SQLSMALLINT* out_len);
  virtual SQLRETURN Disconnect(SQLHDBC dbc);
  virtual SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length);
  virtual SQLRETURN GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type);
  virtual SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion);
  virtual SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                               SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length);
  virtual SQLRETURN SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length);
  virtual SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
  virtual SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
  virtual SQLRETURN Execute(SQLHSTMT stmt);
  virtual SQLRETURN Fetch(SQLHSTMT stmt);
  virtual SQLRETURN FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option);
  virtual SQLRETURN CloseCursor(SQLHSTMT stmt);
  virtual SQLRETURN BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                            SQLLEN* indicator);
  virtual SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                  SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                  SQLLEN length, SQLLEN* indicator);
  virtual SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                            SQLLEN* indicator);
  virtual SQLRETURN ParamData(SQLHSTMT stmt, SQLPOINTER* token);
  virtual SQLRETURN PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length);
  virtual SQLRETURN RowCount(SQLHSTMT stmt, SQLLEN* count);
  virtual SQLRETURN MoreResults(SQLHSTMT stmt);
  virtual SQLRETURN NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count);
  // From another thread than the statement's own: ends its execution.
  virtual SQLRETURN Cancel(SQLHSTMT stmt);
};

// An OdbcApi that passes every call to another one: the base of the
// layers that watch or note some calls of a connection and let the rest
// through unchanged (each overrides only the calls it looks at and calls
// this class's own for the call itself).
class ForwardingOdbcApi : public OdbcApi {
 public:
  explicit ForwardingOdbcApi(OdbcApi& inner) : inner_(inner) {}

  OdbcApi& Inner() const { return inner_; }

  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override;
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override;
  SQLRETURN SetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max, SQLINTEGER* length) override;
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
  SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                          SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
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
};

}  // namespace tav::db
