#include "tests/support/private_db.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tavtest {
namespace {

std::string ReadPort(const std::string& dir) {
  // The DSN file names the port; take it from there.
  std::ifstream in(dir + "/odbc.ini");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Port=", 0) == 0) return line.substr(5);
  return {};
}

// A libpq connection keyword's value, quoted.
std::string ConnValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The "\pset" lines some callers still start with: every call prints
// unaligned rows without headers anyway, and the server knows no such line.
std::string WithoutPsetLines(const std::string& sql) {
  size_t at = 0;
  while (sql.compare(at, 6, "\\pset ") == 0) {
    const size_t end = sql.find('\n', at);
    at = end == std::string::npos ? sql.size() : end + 1;
  }
  return sql.substr(at);
}

// The databases this process made, dropped when it exits: a run makes a few
// hundred of them and the cluster lives on between runs. A child forked
// from the test process drops none of its parent's when it exits.
struct MadeDatabases {
  pid_t owner = 0;
  std::vector<std::string> names;
};

MadeDatabases& Made() {
  static MadeDatabases made;
  return made;
}

void DropMadeDatabases() {
  MadeDatabases& made = Made();
  if (::getpid() != made.owner) return;
  for (const std::string& name : made.names) {
    try {
      Psql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE);");
    } catch (const std::exception&) {
      // The cluster may already be stopped; its next start drops the rest.
    }
  }
  made.names.clear();
}

void DropAtExit(const std::string& name) {
  MadeDatabases& made = Made();
  if (made.owner == 0) {
    made.owner = ::getpid();
    std::atexit(DropMadeDatabases);
  }
  made.names.push_back(name);
}

}  // namespace

const PrivateDbInfo& PrivateDb() {
  static const PrivateDbInfo info = [] {
    PrivateDbInfo i;
    const char* env = std::getenv("TAV_PG_DIR");
    i.dir = env && *env ? env : std::string(TAV_BINARY_DIR) + "/pgtest";
    setenv("ODBCSYSINI", i.dir.c_str(), 1);
    setenv("ODBCINI", (i.dir + "/odbc.ini").c_str(), 1);
    i.main_dsn = "tav";
    i.arch_dsn = "tav_arch";
    i.port = ReadPort(i.dir);
    if (i.port.empty()) throw std::runtime_error("private database not running in " + i.dir);
    return i;
  }();
  return info;
}

namespace {

// A libpq connection of its own to the database; a failure is thrown with
// the caller's name.
PGconn* Connect(const std::string& database, const char* caller) {
  const auto& db = PrivateDb();
  const std::string conninfo =
      "host=" + ConnValue(db.dir) + " port=" + ConnValue(db.port) + " user=tav dbname=" + ConnValue(database);
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string error = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(std::string(caller) + " failed: " + error);
  }
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

}  // namespace

HeldSession::HeldSession(const std::string& database) : connection_(Connect(database, "session")) {}

HeldSession::~HeldSession() { PQfinish(static_cast<PGconn*>(connection_)); }

bool HeldSession::Run(const std::string& sql) {
  PGconn* c = static_cast<PGconn*>(connection_);
  bool ok = PQsendQuery(c, sql.c_str()) != 0;
  while (PGresult* r = PQgetResult(c)) {
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) ok = false;
    PQclear(r);
  }
  return ok;
}

std::string Psql(const std::string& database, const std::string& sql) {
  // A connection of its own for every call, as a psql run had: no session
  // setting or open transaction carries over from one call to the next.
  PGconn* c = Connect(database, "psql");
  std::string out, error;
  if (!PQsendQuery(c, WithoutPsetLines(sql).c_str())) error = PQerrorMessage(c);
  // psql -tA: every row of every result, fields joined by '|', NULL empty.
  while (PGresult* r = PQgetResult(c)) {
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(r); ++row) {
        for (int col = 0; col < PQnfields(r); ++col) {
          if (col) out += '|';
          out.append(PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col)));
        }
        out += '\n';
      }
    } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      if (error.empty()) error = "COPY is not supported here";
      PQclear(r);
      break;
    } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && error.empty()) {
      error = PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  PQfinish(c);
  if (!error.empty()) throw std::runtime_error("psql failed: " + out + error);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string CommandOutput(const std::string& command) { return RunCommand(command).out; }

CommandResult RunCommand(const std::string& command) {
  CommandResult run;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    const int status = pclose(p);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

void RecreateDatabase(const std::string& name) {
  Psql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE);");
  Psql("postgres",
       "CREATE DATABASE \"" + name + "\" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;");
}

std::string CreateTestDatabase(const std::string& prefix) {
  static int counter = 0;
  std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  RecreateDatabase(name);
  DropAtExit(name);
  return name;
}

std::string CreateSchemaDatabase(const std::string& prefix, const std::string& zul_id) {
  const std::string script = FullSchemaScript(zul_id);
  const std::string tpl = "tpl_full_" + zul_id + "_" + std::to_string(std::hash<std::string>{}(script) % 1000000007u);
  const std::string lock = PrivateDb().dir + "/template.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock);
  try {
    if (Psql("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + tpl + "';") != "1") {
      // Built under another name and renamed when complete: a template is
      // never seen half made.
      const std::string building = tpl + "_" + std::to_string(::getpid());
      RecreateDatabase(building);
      Psql(building, script);
      Psql("postgres", "ALTER DATABASE \"" + building + "\" RENAME TO \"" + tpl + "\";");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  static int counter = 0;
  const std::string name = prefix + "_s" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  Psql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE);");
  Psql("postgres", "CREATE DATABASE \"" + name + "\" TEMPLATE \"" + tpl + "\";");
  DropAtExit(name);
  return name;
}

std::string ConnectionString(const std::string& database) {
  return "DSN=" + PrivateDb().main_dsn + ";Database=" + database + ";";
}

}  // namespace tavtest
