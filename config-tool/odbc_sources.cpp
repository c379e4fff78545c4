/*
 * Wraps an ODBC environment handle to list data sources and to test a connection string by really
 * connecting with it. The environment is allocated once in the constructor, and both operations
 * check that this worked before they use it. Each connection attempt has its own short-lived
 * handle, and failures come back as text gathered from the driver manager's diagnostic records.
 * The string helpers build the input for such an attempt.
 */
#include "config-tool/odbc_sources.h"

namespace tav::config {
namespace {

// Diagnostic records are numbered from 1 and read until none is left; each becomes "[state] text"
// on a line of its own. The state buffer holds five characters and the closing zero.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  SQLCHAR state[6], text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS;
       ++i) {
    if (!out.empty()) out += "\n";
    out.append("[").append(reinterpret_cast<char*>(state)).append("] ").append(reinterpret_cast<char*>(text));
  }
  return out;
}

}  // namespace

std::string ConnectionPart(const char* key, const std::string& value) {
  // A plain value is passed as it is. Otherwise it is braced and a closing brace inside is
  // doubled: a}b under KEY gives KEY={a}}b};
  if (value.find_first_of(";{}= ") == std::string::npos) return std::string(key) + "=" + value + ";";
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return std::string(key) + "=" + braced + "};";
}

OdbcEnvironment::OdbcEnvironment() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    env_ = SQL_NULL_HENV;
    return;
  }
  // The ODBC version has to be set before a connection handle can be allocated from this
  // environment.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
}

OdbcEnvironment::~OdbcEnvironment() {
  if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

std::vector<std::pair<std::string, std::string>> OdbcEnvironment::DataSources() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!Valid()) return out;
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1], description[512];
  SQLSMALLINT name_length = 0, description_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDataSources(env_, direction, name, sizeof name, &name_length, description, sizeof description,
                                      &description_length))) {
    out.emplace_back(reinterpret_cast<char*>(name), reinterpret_cast<char*>(description));
    direction = SQL_FETCH_NEXT;
  }
  return out;
}

std::string OdbcEnvironment::CompleteConnection(const std::string& connection, std::string* error) const {
  if (error) error->clear();
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Valid() || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc))) {
    if (error) *error = "ODBC";
    return {};
  }
  std::string in = connection;
  std::vector<SQLCHAR> out(4096);
  SQLSMALLINT length = 0;
  // With no prompt allowed, missing details make the call fail instead of opening a dialog.
  const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out.data(),
                                        static_cast<SQLSMALLINT>(out.size()), &length, SQL_DRIVER_NOPROMPT);
  std::string result;
  if (SQL_SUCCEEDED(rc)) {
    // The driver reports the full length even when the text was cut, so the copy is limited to the
    // 4095 characters the buffer can hold beside the closing zero.
    const size_t n = std::min<size_t>(static_cast<size_t>(length), out.size() - 1);
    result.assign(reinterpret_cast<char*>(out.data()), n);
    SQLDisconnect(dbc);
  } else if (error) {
    *error = Diagnostics(SQL_HANDLE_DBC, dbc);
  }
  // Comes after the diagnostics are read, since they belong to this handle.
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return result;
}

std::string MakeConnectionString(const std::string& dsn, const std::string& user, const std::string& password) {
  std::string s = ConnectionPart("DSN", dsn);
  // An empty user or password is left out altogether. For example cfgdsn, tav and p;w#1 give
  // DSN=cfgdsn;UID=tav;PWD={p;w#1};
  if (!user.empty()) s += ConnectionPart("UID", user);
  if (!password.empty()) s += ConnectionPart("PWD", password);
  return s;
}

}  // namespace tav::config
