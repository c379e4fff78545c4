// Test support: the operator workstation stand-in
// (tools/workstation/workstation.py) as a real process connected to a
// loopback port, running the actions it is given; its output lines (one per
// package it received, "closed", "ready") are read back here, and a line on
// its standard input lets it go on after "wait". One thread at a time.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace trstest {

class Workstation {
 public:
  Workstation(uint16_t port, std::vector<std::string> actions) {
    std::vector<std::string> args = {"python3", std::string(TAV_SOURCE_DIR) + "/tools/workstation/workstation.py",
                                     "--port", std::to_string(port)};
    args.insert(args.end(), actions.begin(), actions.end());
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    out_ = fdopen(out[0], "r");
    in_ = in[1];
  }
  ~Workstation() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_) fclose(out_);
  }
  Workstation(const Workstation&) = delete;
  Workstation& operator=(const Workstation&) = delete;

  // The next output line without its line end; "" at the end of output.
  std::string Line() {
    char buffer[1 << 16];
    if (!out_ || !fgets(buffer, sizeof buffer, out_)) return "";
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // Every output line up to the end of output.
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
    return lines;
  }
  // Lets the stand-in go on after "wait".
  void Go() {
    if (in_ >= 0) [[maybe_unused]]
      ssize_t r = write(in_, "\n", 1);
  }
  // Ends "hold".
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The exit code, -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int in_ = -1;
};

// "package PKG_ID COOKIE TYPE SUBTYPE RC SIZE HEX" as it would be printed.
inline std::string PackageLine(uint32_t pkg_id, uint32_t cookie, uint32_t type, uint32_t rc,
                               const std::string& payload) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : payload) hex += {digits[c >> 4], digits[c & 15]};
  char head[96];
  snprintf(head, sizeof head, "package %u %u %08x 0 %08x %zu ", pkg_id, cookie, type, rc, payload.size());
  return head + hex;
}

}  // namespace trstest
