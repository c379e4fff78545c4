// Access to the private PostgreSQL server that the test run starts
// (scripts/pg, CTest fixture "pg"). Tests call PrivateDb() before their first
// ODBC call: it points unixODBC at the run's odbc.ini and names the DSNs.
// Psql() runs statements through libpq on a connection of its own and
// answers as `psql -X -q -tA -v ON_ERROR_STOP=1` would: an independent path
// to check what was stored, without a client process per call. Main-thread
// use in tests only.
#pragma once

#include <fstream>
#include <sstream>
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

// A session of its own on a database of the private server that keeps
// what it began (an open transaction and its locks) until it is destroyed,
// which rolls it back: another client holding a table, a row.
class HeldSession {
 public:
  explicit HeldSession(const std::string& database);
  ~HeldSession();
  HeldSession(const HeldSession&) = delete;
  HeldSession& operator=(const HeldSession&) = delete;
  // Runs the statements; false when one fails.
  bool Run(const std::string& sql);

 private:
  void* connection_;  // the libpq connection
};

// What the shell command writes to its standard output (empty when it
// cannot be started).
std::string CommandOutput(const std::string& command);

// The shell command's exit code (-1 when it cannot be started or did not
// end by itself) and its standard output.
struct CommandResult {
  int code = -1;
  std::string out;
};
CommandResult RunCommand(const std::string& command);

// Creates an empty database of its own for a test (dropping any old one).
void RecreateDatabase(const std::string& name);

// A fresh empty database whose name starts with prefix and is unique to this
// process, so tests running side by side never share one. Returns its name.
std::string CreateTestDatabase(const std::string& prefix);

// A fresh database like CreateTestDatabase's, holding the one-database
// schema for that participant code: a copy of a template database that
// the first caller builds from the script once per code and script text
// (under a file lock, so tests running side by side build it once). Far
// cheaper than running the script for every test.
std::string CreateSchemaDatabase(const std::string& prefix, const std::string& zul_id);

// ODBC connection string for a database of the private server: the settings
// of the "tav" DSN with the database replaced ("DSN=tav;Database=<name>;").
std::string ConnectionString(const std::string& database);

#ifdef TAV_SOURCE_DIR
// The installer's one-database schema script as psql runs it: batches end
// with ";" instead of "GO" and the participant code is filled in.
inline std::string FullSchemaScript(const std::string& zul_id) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/db-setup/scripts/create_full_3.15.sql", std::ios::binary);
  std::stringstream script;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "GO") line = ";";
    for (size_t at; (at = line.find("$(zul_id)")) != std::string::npos;) line.replace(at, 9, zul_id);
    script << line << "\n";
  }
  return script.str();
}
#endif

}  // namespace tavtest
