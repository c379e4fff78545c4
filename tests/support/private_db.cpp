#include "tests/support/private_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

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

std::string Psql(const std::string& database, const std::string& sql) {
  const auto& db = PrivateDb();
  std::string file = db.dir + "/psql_in_" + std::to_string(::getpid()) + ".sql";
  {
    std::ofstream out(file, std::ios::binary);
    out << sql;
  }
  std::string cmd = "psql -X -q -tA -v ON_ERROR_STOP=1 -h '" + db.dir + "' -p " + db.port + " -U tav -d '" + database +
                    "' -f '" + file + "' 2>&1";
  std::string out;
  int rc = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    rc = pclose(p);
  }
  std::remove(file.c_str());
  if (rc != 0) throw std::runtime_error("psql failed: " + out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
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
  return name;
}

std::string ConnectionString(const std::string& database) {
  return "DSN=" + PrivateDb().main_dsn + ";Database=" + database + ";";
}

}  // namespace tavtest
