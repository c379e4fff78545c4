// Helpers of the configuration tool's tests: files, a folder per test (in
// the test process's scratch folder, removed when the process ends), and
// runs of programs as processes with their output. Test main thread only.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

extern char** environ;

namespace configtool_test {

inline const std::string kTavConfig = std::string(TAV_BINARY_DIR) + "/config-tool/tavconfig";
inline const std::string kTavDbSetup = std::string(TAV_BINARY_DIR) + "/db-setup/tavdbsetup";
inline const std::string kTestData = std::string(TAV_SOURCE_DIR) + "/config-tool/testdata";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder for the current test.
inline std::string TestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string d = tavtest::ProcessScratch() + "configtool_" + std::to_string(::getpid()) + "_" + info->test_suite_name() +
                  "_" + info->name();
  std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str());
  return d;
}

struct RunResult {
  int code = -1;
  std::string out;  // standard output and standard error
};

// Runs argv (no shell) with extra environment entries and standard input;
// returns its exit code and output. The output goes through a file, so a
// daemon the program leaves behind does not hold it open.
inline RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {},
                     const std::string& input = {}) {
  char out_name[] = "/tmp/configtool_out_XXXXXX";
  const int out = ::mkstemp(out_name);
  int in[2];
  if (out < 0 || ::pipe(in) != 0) return {};
  ::unlink(out_name);
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, in[0], 0);
  posix_spawn_file_actions_adddup2(&a, out, 1);
  posix_spawn_file_actions_adddup2(&a, out, 2);
  posix_spawn_file_actions_addclose(&a, in[1]);
  std::vector<std::string> env_text;
  // An extra entry replaces the variable of the same name.
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const auto& x : env_extra) replaced |= x.substr(0, x.find('=') + 1) == v.substr(0, v.find('=') + 1);
    if (!replaced) env_text.push_back(v);
  }
  for (const auto& e : env_extra) env_text.push_back(e);
  std::vector<char*> env, args;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, args[0], &a, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&a);
  ::close(in[0]);
  RunResult r;
  if (rc == 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  if (rc == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::lseek(out, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out, buffer, sizeof buffer)) > 0) r.out.append(buffer, static_cast<size_t>(n));
  ::close(out);
  return r;
}

// The sections and keys of an INI file as Python's configparser reads it
// (no interpolation, "=" only, case kept, duplicate sections or keys refused).
using IniMap = std::map<std::string, std::map<std::string, std::string>>;
inline IniMap ReadWithConfigParser(const std::string& path) {
  const RunResult r = Run({"/usr/bin/python3", kTestData + "/ini_dump.py", path});
  EXPECT_EQ(r.code, 0) << r.out;
  IniMap m;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // section \t key \t value (hex of the cp1251 bytes)
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string value;
    const std::string hex = line.substr(b + 1);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    m[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = value;
  }
  return m;
}

}  // namespace configtool_test
