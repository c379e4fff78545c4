// The install and upgrade procedures of the Installer and the three probes
// of a database: emptiness, installed version and erase.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "database/connection/odbc_api.h"
#include "database/connection/odbc_handle.h"
#include "database/sql/dialect.h"
#include "db-setup/errors.h"
#include "db-setup/installer.h"

namespace tav::dbsetup {
namespace {

// The name carries no version: db_full.sql serves every target version.
std::string CreationScriptName(const std::string& kind) { return "db_" + kind + ".sql"; }
// For "full" and 3.15 this is create_full_3.15.sql.
std::string InstallScriptName(const std::string& kind, const DbVersion& v) {
  return "create_" + kind + "_" + v.ToString() + ".sql";
}
// Upgrade passes neighbouring versions, so each file covers one step, as in
// upgrade_main_3.15_to_4.0.sql.
std::string UpgradeScriptName(const std::string& kind, const DbVersion& from, const DbVersion& to) {
  return "upgrade_" + kind + "_" + from.ToString() + "_to_" + to.ToString() + ".sql";
}
// What an installed version gains without a new version (indexes): run on
// a database that already holds that version, when the file is there.
std::string UpdateScriptName(const std::string& kind, const DbVersion& v) {
  return "update_" + kind + "_" + v.ToString() + ".sql";
}

// Install checks that this macro is defined and SwitchToCreatedDatabase reads it, so both must
// take the name from here. Any kind other than main and arch counts as full.
const char* DatabaseMacroOf(const std::string& kind) {
  if (kind == "main") return kDatabaseMacroMain;
  if (kind == "arch") return kDatabaseMacroArch;
  return kDatabaseMacroFull;
}

// A statement handle that is freed when the probe ends, on every path.
using Statement = db::StatementHandle;

}  // namespace

// On PostgreSQL DDL is transactional: an erase with the install that
// follows it, or one upgrade step, runs as one transaction, so a run that
// fails or is killed leaves the database as it was. Elsewhere (and for the
// creation script, which makes a database) every batch commits on its own.
class Installer::Transaction {
 public:
  // On other dialects active_ stays false, and the commit and the destructor then do nothing.
  Transaction(Installer& installer, SQLHDBC connection)
      : installer_(installer),
        connection_(connection),
        active_(installer.DialectOf(connection) == Dialect::kPostgreSql) {
    if (!active_) return;
    SQLRETURN rc = SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
    if (rc != SQL_SUCCESS) installer_.HandleDiagnostics(connection_, SQL_HANDLE_DBC, rc, true);
  }
  // Undoes the work unless Commit succeeded, so an exception or an early return needs no handling
  // of its own. The rollback must come before autocommit is restored, because ODBC commits an open
  // transaction when autocommit is switched on.
  ~Transaction() {
    if (!active_) return;
    SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
    RestoreAutocommit();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    if (!active_) return;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT);
    if (rc != SQL_SUCCESS) installer_.HandleDiagnostics(connection_, SQL_HANDLE_DBC, rc, true);
    // Cleared only after the commit went through: if HandleDiagnostics throws above, the
    // destructor still rolls back.
    active_ = false;
    RestoreAutocommit();
  }

 private:
  void RestoreAutocommit() {
    SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
  }

  Installer& installer_;
  // Borrowed, not freed here; it must stay the same open handle for the life of the transaction.
  SQLHDBC connection_;
  bool active_;
};

// Callers run this before they commit, so on PostgreSQL a script that left the wrong version is
// rolled back by the exception. A version of 0.0 is reported as "none".
void Installer::CheckInstalledVersion(const std::string& kind, SQLHDBC connection, const DbVersion& expected,
                                      const std::string& file) {
  const DbVersion v = ReadDbVersion(kind, connection);
  if (v == expected) return;
  throw TavDbSetupException(kExitBadScript, "The script " + file + " did not leave the version rows of version " +
                                                expected.ToString() + " (the database holds " +
                                                (v.IsSet() ? v.ToString() : std::string("none")) + ")");
}

std::string Installer::ScriptPath(const std::string& name) const {
  return scriptDir_.empty() || scriptDir_ == "." ? name : scriptDir_ + "/" + name;
}

// missing_code lets each caller give its own exit code for a script that cannot be opened. A
// nonzero result from RunScript goes back to the caller, which ends the run with it.
int Installer::RunScriptFile(SQLHDBC connection, const std::string& file, int missing_code) {
  const std::string path = ScriptPath(file);
  // A folder opens as a stream that reads nothing: only a file is a script.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw TavDbSetupException(missing_code, "Can't open script file " + file);
  // Device and inode are compared instead of names, so a link or another spelling of the path to
  // the transcript is recognised too.
  if (transcript_ && st.st_dev == transcriptDevice_ && st.st_ino == transcriptInode_)
    throw TavDbSetupException(kExitTranscript, "The output file is the script file " + file);
  std::ifstream script(path, std::ios::binary);
  if (!script) throw TavDbSetupException(missing_code, "Can't open script file " + file);
  // The driver takes a statement text up to its first NUL byte: a script
  // holding one would run cut short.
  char chunk[65536];
  // The last, partial read fails but still has a count, and the second condition lets it be
  // searched: 70000 bytes come as 65536 and then 4464.
  while (script.read(chunk, sizeof chunk) || script.gcount() > 0)
    if (std::memchr(chunk, '\0', static_cast<size_t>(script.gcount())))
      throw TavDbSetupException(kExitBadScript, "The script file " + file + " holds a NUL byte");
  // Reading to the end left the stream in a failed state, in which seekg would not move; without
  // both calls RunScript would find nothing to read.
  script.clear();
  script.seekg(0);
  return RunScript(connection, script);
}

void Installer::CheckProbe(SQLHANDLE handle, SQLSMALLINT type, SQLRETURN code) {
  // SQL_SUCCESS_WITH_INFO is also passed on, not only failures.
  if (code != SQL_SUCCESS) HandleDiagnostics(handle, type, code, true);
}

// Runs one query on a statement of its own and returns the whole result. A failing call goes
// through CheckProbe.
ResultTable Installer::Query(SQLHDBC connection, const std::string& sql) {
  Statement st;
  CheckProbe(connection, SQL_HANDLE_DBC, st.Allocate(db::OdbcApi::Default(), connection));
  // SQLExecDirect takes a non-const text, so it gets a copy.
  std::string text = sql;
  CheckProbe(st.get(), SQL_HANDLE_STMT, SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS));
  SQLSMALLINT count = 0;
  CheckProbe(st.get(), SQL_HANDLE_STMT, SQLNumResultCols(st.get(), &count));
  ResultTable result;
  // A statement without result columns leaves the table empty of columns as well as rows, which
  // IsDatabaseEmpty tells apart from a query that found nothing.
  if (count >= 1) result = FetchAll(st.get(), count);
  CloseCursor(st.get());
  return result;
}

bool Installer::IsDatabaseEmpty(SQLHDBC connection) {
  ResultTable t = Query(connection, EmptinessQuery(DialectOf(connection)));
  // A result without columns cannot tell: the database counts as not empty.
  return !t.columns.empty() && t.rows.empty();
}

// Returns 0.0 when no version can be found, which callers test with IsSet or compare as the lowest
// version.
DbVersion Installer::ReadDbVersion(const std::string& kind, SQLHDBC connection) {
  ResultTable t;
  try {
    const std::string probe = VersionTableQuery(DialectOf(connection), kind);
    // Asks first whether the version table exists, so a first install does not provoke and report
    // a driver error. A dialect without such a probe goes straight to the version query.
    if (!probe.empty() && Query(connection, probe).rows.empty()) return {};
    t = Query(connection, VersionQuery(DialectOf(connection), kind));
  } catch (const std::exception&) {
    // No version table: no version. The records were written already.
    return {};
  }
  DbVersion v;
  // Rows are read by position: major from the first, minor from the second, the value in the
  // second column. Any other number of rows means no version.
  if (t.rows.size() == 2 && t.columns.size() >= 2) {
    // Outside the try block on purpose of effect: a value that is not a number throws to the
    // caller and is not taken for an absent version.
    v.major = ToUInt32(t.rows[0][1]);
    v.minor = ToUInt32(t.rows[1][1]);
  }
  return v;
}

// Returns 0 or a nonzero ODBC code and lets no exception out; the failure is printed here, and
// Install then raises its own error. It does not commit, so on PostgreSQL the drops belong to the
// caller's transaction.
int Installer::EraseDatabase(SQLHDBC connection) {
  const Dialect dialect = DialectOf(connection);
  Statement st;
  SQLRETURN last = SQL_SUCCESS;
  auto check = [&](SQLHANDLE h, SQLSMALLINT type, SQLRETURN rc) {
    // Stored before the check, which may throw, so the code is still known after the catch.
    last = rc;
    CheckProbe(h, type, rc);
  };
  try {
    check(connection, SQL_HANDLE_DBC, st.Allocate(db::OdbcApi::Default(), connection));
    std::string list = EraseListQuery(dialect);
    check(st.get(), SQL_HANDLE_STMT, SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(list.data()), SQL_NTS));
    SQLSMALLINT count = 0;
    check(st.get(), SQL_HANDLE_STMT, SQLNumResultCols(st.get(), &count));
    // The list is read in full and its cursor closed before the first drop, because the same
    // statement handle runs the drops.
    ResultTable objects = FetchAll(st.get(), count);
    CloseCursor(st.get());
    for (const auto& row : objects.rows) {
      if (row.size() < 3) continue;
      std::string drop = DropStatement(dialect, Trim(row[0]), row[1], row[2]);
      // An empty text means there is nothing to run for this object.
      if (drop.empty()) continue;
      check(st.get(), SQL_HANDLE_STMT, SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(drop.data()), SQL_NTS));
      check(st.get(), SQL_HANDLE_STMT, SQLFreeStmt(st.get(), SQL_CLOSE));
    }
    return 0;
  } catch (const std::exception& e) {
    PrintErrorLine(e);
  } catch (...) {
    std::fprintf(stderr, "Unknown error happened.\n");
  }
  // When the exception came from something other than a checked call, last may still be
  // SQL_SUCCESS; SQL_ERROR keeps the result nonzero.
  return last != SQL_SUCCESS ? last : SQL_ERROR;
}

// Replaces the connection of this kind by one to the database just created, so that the install
// script runs there. On other dialects the connection stays as it is.
void Installer::SwitchToCreatedDatabase(const std::string& kind) {
  SQLHDBC& connection = kind == "arch" ? archConnection_ : mainConnection_;
  if (DialectOf(connection) != Dialect::kPostgreSql) return;
  const std::string& base = kind == "arch" ? archConnectionString_ : mainConnectionString_;
  // at() relies on the check at the start of Install; an undefined name would throw
  // std::out_of_range.
  const std::string& name = options_.defines.at(DatabaseMacroOf(kind));
  SQLHDBC created = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, environment_, &created);
  if (rc != SQL_SUCCESS) HandleDiagnostics(environment_, SQL_HANDLE_ENV, rc, false);
  // ODBC frees a connection handle only once it is disconnected. The new handle is allocated
  // beforehand, so a throw there leaves the old connection in place.
  SQLDisconnect(connection);
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
  connection = created;
  ConnectOne(connection, ReplaceConnectionKey(base, "Database", name));
}

// Handles the kinds in order, each in its own transaction: optional creation, probes, optional
// erase, then the install, an update or an upgrade. Returns 0, or the first nonzero result of a
// script. On PostgreSQL a kind already committed stays installed when a later one fails.
int Installer::Install() {
  const DbVersion& target = options_.version;
  // On PostgreSQL a creation script cannot switch its connection to the new
  // database, so the installer connects to it by the name the command line
  // gives: check that every kind has one before anything runs.
  if (options_.create) {
    for (const std::string& kind : kinds_) {
      if (DialectOf(ConnectionOf(kind)) == Dialect::kPostgreSql && !options_.defines.count(DatabaseMacroOf(kind)))
        throw TavDbSetupException(kExitNoDatabaseName, std::string("The name of the database to create is not "
                                                                   "defined: -D ") +
                                                           DatabaseMacroOf(kind) + "=<name>");
    }
  }
  for (const std::string& kind : kinds_) {
    bool runInstall = true;
    if (options_.create) {
      const std::string file = CreationScriptName(kind);
      std::fprintf(stderr, "Executing db creation script of version %u.%u, %s ...\n", target.major, target.minor,
                   file.c_str());
      // Runs before the Transaction below exists, because PostgreSQL refuses CREATE DATABASE
      // inside a transaction.
      if (int r = RunScriptFile(ConnectionOf(kind), file, kExitNoDbScript)) return r;
      SwitchToCreatedDatabase(kind);
    }
    // Must follow SwitchToCreatedDatabase, which frees the old handle; a transaction opened
    // earlier would hold a dead one.
    Transaction transaction(*this, ConnectionOf(kind));
    if (!options_.create) {
      SQLHDBC connection = ConnectionOf(kind);
      const bool empty = IsDatabaseEmpty(connection);
      std::fprintf(stderr, "The target database is %s\n", empty ? "empty" : "not empty");
      const DbVersion v = ReadDbVersion(kind, connection);
      if (v.IsSet())
        std::fprintf(stderr, "The target database already contains TAV version %u.%u\n", v.major, v.minor);
      else
        std::fprintf(stderr, "The target database doesn't contain TAV tables.\n");
      // Objects without a TAV version belong to something else, so they stop the run unless an
      // option allows adding to them or erasing them.
      if (!empty && !v.IsSet() && !options_.initNonEmptyDb && !options_.forceEraseDb)
        throw TavDbSetupException(kExitNotEmpty,
                                  "Cannot create database because the database " + kind + " is not empty\n");
      // Applies whatever version was found. runInstall stays true, so the install script follows
      // in the same transaction.
      if (options_.forceEraseDb) {
        if (EraseDatabase(connection) != 0)
          throw TavDbSetupException(kExitBadTarget, "Cannot clear database '" + kind +
                                                        "'\n Clear database manually and restart TAV installation.");
      } else if (!empty && v.IsSet()) {
        // An existing version is never overwritten by the install script; the branches below
        // update, upgrade, refuse or leave it.
        runInstall = false;
        struct stat st {};
        const std::string update = UpdateScriptName(kind, target);
        if (v == target && ::stat(ScriptPath(update).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          std::fprintf(stderr, "TAV DB version %u.%u has been already installed.\n", v.major, v.minor);
          std::fprintf(stderr, "Executing update script of version %u.%u, %s ...\n", v.major, v.minor,
                       update.c_str());
          if (int r = RunScriptFile(connection, update, kExitNoUpgradeScript)) return r;
          CheckInstalledVersion(kind, connection, target, update);
          transaction.Commit();
        } else if (v == target) {
          std::fprintf(stderr, "TAV DB version %u.%u has been already installed. Nothing to do.\n", v.major, v.minor);
        } else if (!(v < target)) {
          throw TavDbSetupException(kExitNewerDatabase,
                                    "Existing database `" + kind + "` is of highter version " + v.ToString() +
                                        " then the version of software being installed " + target.ToString());
        } else if (kind != "arch") {
          std::fprintf(stderr, "TAV DB version %u.%u is going to be upgraded to version %u.%u.\n", v.major, v.minor,
                       target.major, target.minor);
          // Ends this transaction first, since Upgrade opens one for each step on the same
          // connection. Upgrade goes through all kinds itself, so the loop here is not resumed.
          transaction.Commit();
          return Upgrade();
        } else {
          // Reached when the archive is older but no earlier kind started an upgrade. It is only
          // reported, and the run goes on.
          std::fprintf(stderr,
                       "TAV has two DB configuration and versions of main and archive DBs are different. TAV %s DB "
                       "version is %u.%u.\n",
                       kind.c_str(), v.major, v.minor);
        }
      }
    }
    // If nothing was committed above, the transaction holds only probes and its rollback loses
    // nothing.
    if (!runInstall) continue;
    const std::string file = InstallScriptName(kind, target);
    std::fprintf(stderr, "Executing install script of version %u.%u, %s ...\n", target.major, target.minor,
                 file.c_str());
    if (int r = RunScriptFile(ConnectionOf(kind), file, kExitNoInstallScript)) return r;
    // The version rows are the last thing a script writes: without them the
    // install did not finish, and nothing of it is kept where it can be undone.
    CheckInstalledVersion(kind, ConnectionOf(kind), target, file);
    transaction.Commit();
  }
  return 0;
}

// Brings each kind to the target one version at a time. A database without a version starts from
// 0.0 and so asks for the script to 0.1; one at or above the target is left alone.
int Installer::Upgrade() {
  const DbVersion& target = options_.version;
  for (const std::string& kind : kinds_) {
    SQLHDBC connection = ConnectionOf(kind);
    DbVersion cur = ReadDbVersion(kind, connection);
    while (cur < target) {
      const DbVersion prev = cur;
      cur = cur.Next();
      const std::string file = UpgradeScriptName(kind, prev, cur);
      std::fprintf(stderr, "Executing upgrade script to version %u.%u, %s ...\n", cur.major, cur.minor, file.c_str());
      // One transaction for each step: if 4.0 to 4.1 fails after 3.15 to 4.0, a PostgreSQL
      // database stays at 4.0 and the next run continues from there.
      Transaction transaction(*this, connection);
      if (int r = RunScriptFile(connection, file, kExitNoUpgradeScript)) return r;
      // Compared with the version of this step, not with the final target.
      CheckInstalledVersion(kind, connection, cur, file);
      transaction.Commit();
    }
  }
  return 0;
}

}  // namespace tav::dbsetup
