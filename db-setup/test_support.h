// Helpers of the installer's tests: a test database with a data source of
// its own, in-process runs of the program entry and runs of the program
// as a process. Test main thread only.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "db-setup/program.h"
#include "tests/support/private_db.h"
#include "tests/support/scratch_dir.h"

namespace dbsetup_test {

inline const std::string kTestData = std::string(TAV_SOURCE_DIR) + "/db-setup/testdata";
inline const std::string kProgram = std::string(TAV_BINARY_DIR) + "/db-setup/tavdbsetup";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this test process for transcripts and private files, removed
// when the process exits (not by a child forked from it).
inline std::string TempDir() {
  static const std::string dir = [] {
    std::string d = tavtest::ProcessScratch() + "dbsetup_" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  static const pid_t owner = [] {
    std::atexit([] {
      if (::getpid() != owner) return;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return ::getpid();
  }();
  return dir;
}

// A fresh test database whose name is also a DSN (the settings of the "tav"
// DSN) in an odbc.ini of this process that ODBCINI points at, so the
// program's "-d <name>" reaches that database.
inline std::string NewDb(const std::string& prefix) {
  const std::string name = tavtest::CreateTestDatabase(prefix);
  const auto& db = tavtest::PrivateDb();
  static std::string extra;  // the sections of every database made so far
  const std::string base = ReadFile(db.dir + "/odbc.ini");
  std::string section = base.substr(base.find("[tav]"));
  const size_t next = section.find("\n[", 1);
  if (next != std::string::npos) section.resize(next + 1);
  section.replace(0, 5, "[" + name + "]");
  const size_t p = section.find("\nDatabase=") + 10;
  section.replace(p, section.find('\n', p) - p, name);
  extra += section;
  const std::string path = TempDir() + "/odbc.ini";
  std::ofstream(path, std::ios::binary) << base << "\n" << extra;
  setenv("ODBCINI", path.c_str(), 1);
  return name;
}

struct RunResult {
  int code = -1;
  std::string err;         // standard error
  std::string transcript;  // the --out file
};

// Runs the program entry in this process with the scripts of script_dir.
inline RunResult RunInProcess(std::vector<std::string> args, const std::string& script_dir = kTestData) {
  static int n = 0;
  const std::string out = TempDir() + "/out" + std::to_string(++n) + ".txt";
  args.insert(args.begin(), "tavdbsetup");
  args.push_back("--out=" + out);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  ::testing::internal::CaptureStderr();
  RunResult r;
  r.code = tav::dbsetup::RunProgram(static_cast<int>(argv.size()), argv.data(), script_dir);
  r.err = ::testing::internal::GetCapturedStderr();
  r.transcript = ReadFile(out);
  return r;
}

// Runs the program as a process in working directory cwd with stdin from a
// pipe that gets stdin_text and, unless close_stdin is false, is closed.
// A run that takes longer than timeout_s is killed (code -1); so is one
// that still runs kill_after_ms milliseconds after its start, when given.
inline RunResult RunProcess(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& stdin_text = "", bool close_stdin = true, int timeout_s = 60,
                            int kill_after_ms = 0) {
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    close(in[1]);
    close(err[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  if (!stdin_text.empty()) (void)!write(in[1], stdin_text.data(), stdin_text.size());
  if (close_stdin) close(in[1]);
  RunResult r;
  auto deadline = kill_after_ms > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms)
                                    : std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (ms <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, ms) <= 0) continue;
    ssize_t k = read(err[0], buf, sizeof buf);
    if (k <= 0) break;
    r.err.append(buf, static_cast<size_t>(k));
  }
  close(err[0]);
  if (!close_stdin) close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The version rows of a database as "major.minor" through psql.
inline std::string VersionIn(const std::string& database, const std::string& table) {
  return tavtest::Psql(database, "select (select value from " + table +
                                     " where name = 'major') || '.' || "
                                     "(select value from " +
                                     table + " where name = 'minor');");
}

inline bool HasTable(const std::string& database, const std::string& table) {
  return tavtest::Psql(database, "select count(*) from pg_class where relname = '" + table + "';") == "1";
}

}  // namespace dbsetup_test
