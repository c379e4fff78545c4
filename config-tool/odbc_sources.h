// The ODBC side of the data-source rows: an ODBC 3 environment, the data
// sources the driver manager knows, and the connection that completes a
// connection string (the driver manager has no dialogs here, so the user
// picks a source from the list and gives user and password on the screen).
// User-interface thread only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

namespace tav::config {

class OdbcEnvironment {
 public:
  OdbcEnvironment();
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;
  bool Valid() const { return env_ != SQL_NULL_HENV; }
  SQLHENV Handle() const { return env_; }

  // (name, description) of every data source, user and system ones.
  std::vector<std::pair<std::string, std::string>> DataSources() const;
  // Connects with the connection string and returns the completed string
  // the driver reports; "" with the diagnostics in error when it fails.
  std::string CompleteConnection(const std::string& connection, std::string* error) const;

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

// The connection string of a data source with user and password; values
// that need it are put in braces.
// "KEY=value;", the value in braces when it needs them.
std::string ConnectionPart(const char* key, const std::string& value);
std::string MakeConnectionString(const std::string& dsn, const std::string& user, const std::string& password);

}  // namespace tav::config
