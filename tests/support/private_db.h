// Access to the private PostgreSQL server that the test run starts
// (scripts/pg, CTest fixture "pg"). Tests call PrivateDb() before their first
// ODBC call: it points unixODBC at the run's odbc.ini and names the DSNs.
// Psql() runs a statement through the psql client, an independent path to
// check what was stored. Main-thread use in tests only.
#pragma once

#include <string>

namespace tavtest {

struct PrivateDbInfo {
  std::string dir;       // cluster directory (also the socket directory)
  std::string main_dsn;  // "tav"
  std::string arch_dsn;  // "tav_arch"
  std::string port;
};

const PrivateDbInfo& PrivateDb();

// Runs sql through psql on the database; returns its unaligned, tuples-only
// output (rows separated by '\n', columns by '|'), without the last newline.
// Fails the current test when psql exits non-zero.
std::string Psql(const std::string& database, const std::string& sql);

// Creates an empty database of its own for a test (dropping any old one).
void RecreateDatabase(const std::string& name);

// A fresh empty database whose name starts with prefix and is unique to this
// process, so tests running side by side never share one. Returns its name.
std::string CreateTestDatabase(const std::string& prefix);

// ODBC connection string for a database of the private server: the settings
// of the "tav" DSN with the database replaced ("DSN=tav;Database=<name>;").
std::string ConnectionString(const std::string& database);

}  // namespace tavtest
