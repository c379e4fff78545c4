// Tests only: a PostgreSQL cluster of one test alone (the shared cluster of
// the run is never stopped), started through scripts/pg in a folder of its
// own with the ODBC sources of its databases, and stopped and removed with
// the object. A test that stops or restarts the database uses one. One
// thread at a time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/private_db.h"

namespace tavtest {

class OwnCluster {
 public:
  explicit OwnCluster(const std::vector<std::string>& databases = {"tav"}) {
    char tmpl[] = "/tmp/tavcluster_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    std::string names;
    for (const std::string& d : databases) names += " " + d;
    started_ = std::system((Script() + " start '" + dir_ + "'" + names + " >/dev/null").c_str()) == 0;
    std::ifstream in(dir_ + "/odbc.ini");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Port=", 0) == 0) port_ = line.substr(5);
  }
  ~OwnCluster() {
    (void)std::system((Script() + " stop '" + dir_ + "' >/dev/null").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  bool ok() const { return started_ && !port_.empty(); }
  // The cluster's folder: its socket, odbc.ini and data/ (pg_hba.conf).
  const std::string& Dir() const { return dir_; }
  const std::string& Port() const { return port_; }
  // The server programs this test starts find the cluster's sources.
  void UseItsSources() const {
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  // psql on a database: unaligned, tuples only, without the trailing line
  // end; "ERROR ..." when it fails.
  std::string Psql(const std::string& sql, const std::string& database = "tav") const {
    const std::string file = dir_ + "/in.sql";
    std::ofstream(file, std::ios::binary) << sql;
    std::string out = CommandOutput("psql -X -q -tA -v ON_ERROR_STOP=1 -h '" + dir_ + "' -p " + port_ + " -U tav -d " +
                                    database + " -f '" + file + "' 2>&1 || echo ERROR");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // pg_ctl's shutdown of the mode, pause seconds away, then up again.
  bool Restart(const char* mode, int pause) const {
    return std::system((Script() + " restart '" + dir_ + "' " + mode + " " + std::to_string(pause) + " >/dev/null")
                           .c_str()) == 0;
  }

 private:
  static std::string Script() { return std::string(TAV_SOURCE_DIR) + "/scripts/pg"; }
  std::string dir_;
  std::string port_;
  bool started_ = false;
};

}  // namespace tavtest
