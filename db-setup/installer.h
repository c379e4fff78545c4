// Installer: everything one run of TavDbSetup needs on the database side.
//
// It holds a copy of the options, the ODBC environment, one connection per
// database (the main or full database, and the archive database in split
// mode), the completed connection strings, the transcript file and the
// column bindings of the result set being read. It completes and connects
// the data sources, probes, erases, installs and upgrades the databases
// (install_procedure.cpp) and runs SQL script files batch by batch
// (script_runner.cpp). Every examined ODBC call that fails writes its
// diagnostic records and raises ODBCException. Single-threaded: one
// Installer per run, used on the main thread only.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "db-setup/db_version.h"
#include "db-setup/options.h"
#include "db-setup/sql_dialect.h"

namespace tav::dbsetup {

// One result column bound for reading.
struct ColumnBinding {
  std::string name;          // at most 63 bytes
  int16_t width = 6;         // display width, at least 6
  std::vector<char> buffer;  // the value as text
  SQLLEN indicator = 0;      // length of the value or SQL_NULL_DATA
  bool isChar = false;       // SQL_CHAR, SQL_VARCHAR or SQL_LONGVARCHAR
};

// A whole result set in memory; "<NULL>" stands for a NULL value.
struct ResultTable {
  std::vector<ColumnBinding> columns;
  std::vector<std::vector<std::string>> rows;
};

// Largest value buffer of a bound column. Longer values are cut (the
// driver's truncation notice is hidden), so a long-text column does not ask
// for a buffer of its full declared size.
inline constexpr SQLLEN kMaxColumnBuffer = 65536;

class Installer {
 public:
  // Raises TavDbSetupException(kExitNoEnvironment) when the ODBC
  // environment cannot be allocated.
  explicit Installer(const InstallerOptions& options);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Connection and diagnostics.
  int PromptConnection(const std::string& text, bool archive);
  int Connect();
  void HandleDiagnostics(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code, bool skip);

  // Install and upgrade procedures.
  int Install();
  int Upgrade();
  bool IsDatabaseEmpty(SQLHDBC connection);
  DbVersion ReadDbVersion(const std::string& kind, SQLHDBC connection);
  int EraseDatabase(SQLHDBC connection);

  // Script runner.
  int RunScript(SQLHDBC connection, std::istream& script);
  void ExecuteBatch(SQLHSTMT statement, const std::string& text);
  std::string SubstituteMacros(const std::string& line) const;
  void DisplayResults(SQLHSTMT statement, SQLSMALLINT count);
  void AllocateBindings(SQLHSTMT statement, SQLSMALLINT count);
  void DisplayTitles(SQLHSTMT statement);
  ResultTable FetchAll(SQLHSTMT statement, SQLSMALLINT count);
  void CloseCursor(SQLHSTMT statement);

  // Scripts are opened relative to this folder ("." = the current directory).
  void SetScriptDirectory(const std::string& dir) { scriptDir_ = dir; }

  const std::string& MainConnectionString() const { return mainConnectionString_; }
  const std::string& ArchConnectionString() const { return archConnectionString_; }
  SQLHDBC ConnectionOf(const std::string& kind) const { return kind == "arch" ? archConnection_ : mainConnection_; }
  Dialect DialectOf(SQLHDBC connection) const;
  const std::vector<std::string>& Kinds() const { return kinds_; }

  // Flushes and closes the transcript: 0, or kExitTranscript (with a
  // message) when any of it could not be written.
  int CloseTranscript();

 private:
  class Transaction;
  // Flushes the transcript and remembers a failed write.
  void FlushTranscript();
  // Opens --out without truncating it first; refuses a file that is one of
  // the scripts of the script folder.
  int OpenTranscript();
  // Raises TavDbSetupException(kExitBadScript) unless the kind's version
  // rows read expected after its script ran.
  void CheckInstalledVersion(const std::string& kind, SQLHDBC connection, const DbVersion& expected,
                             const std::string& file);
  std::string ScriptPath(const std::string& name) const;
  // Runs the script file of the script folder; a file that cannot be opened
  // raises TavDbSetupException(missing_code).
  int RunScriptFile(SQLHDBC connection, const std::string& file, int missing_code);
  // Checks a call of a probe: SQL_NO_DATA counts as failure, informational
  // records are hidden.
  void CheckProbe(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code);
  // Reads one result set fully with FetchAll.
  ResultTable Query(SQLHDBC connection, const std::string& sql);
  // On PostgreSQL: connects the kind to the database its creation script
  // created, where the SQL Server script switches with USE.
  void SwitchToCreatedDatabase(const std::string& kind);
  void ConnectOne(SQLHDBC connection, const std::string& text);

  InstallerOptions options_;
  std::string mainConnectionString_;
  std::string archConnectionString_;
  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC mainConnection_ = SQL_NULL_HDBC;
  SQLHDBC archConnection_ = SQL_NULL_HDBC;
  const std::vector<std::string>& kinds_;
  FILE* transcript_ = nullptr;
  bool transcriptFailed_ = false;
  int transcriptErrno_ = 0;
  dev_t transcriptDevice_ = 0;  // identity of the transcript file
  ino_t transcriptInode_ = 0;
  std::vector<ColumnBinding> bindings_;

  Dialect mainDialect_ = Dialect::kSqlServer;
  Dialect archDialect_ = Dialect::kSqlServer;
  std::string scriptDir_ = ".";
  Dialect scriptDialect_ = Dialect::kSqlServer;  // of the script being run
};

// The same as Installer::HandleDiagnostics for the time before the
// transcript exists: records go to standard error only.
void ReportOdbcDiagnostics(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code, bool skip);

// Connection string helpers. A value holding ; { } = or outer blanks is put
// in braces (a "}" in it doubled), so it cannot add or change other keys;
// the user name (UID) goes through ConnectionUserPart.
std::string ConnectionStringPart(const std::string& key, const std::string& value);
// "UID=<value>;" unbraced, as the driver reads a user name; a name holding
// ";" or beginning with "{" raises TavDbSetupException(kExitWrongParameters).
std::string ConnectionUserPart(const std::string& value);
// The string with every part of key (compared case-insensitively) removed
// and key=value appended.
std::string ReplaceConnectionKey(const std::string& text, const std::string& key, const std::string& value);

// The script's batches in order: lines up to a line that reads GO (any
// case, blanks around it) form a batch, with $(NAME) macros of defines
// replaced in one pass; the separator is not part of a batch, and an empty
// batch between two separators is passed on too. execute may throw, which
// ends the reading.
void ForEachBatch(std::istream& script, const std::map<std::string, std::string>& defines,
                  const std::function<void(const std::string&)>& execute);
std::string SubstituteMacros(const std::string& line, const std::map<std::string, std::string>& defines);

// Reads a line from standard input, without its line end; without echo
// when it is a terminal. false at the end of the input.
bool ReadInputLine(std::string& line, bool hidden);

// Trim: leading and trailing white space (C locale isspace) removed.
std::string Trim(const std::string& text);

}  // namespace tav::dbsetup
