// Test support: the stand-in mail and crypto service as a real process
// (tools/velmix-service/velmix_service.py) on a free loopback port, with
// every request recorded in a directory of its own, and the independent
// check of recorded requests by Python's xmlrpc.client. The port is put
// into XMLRPCPORT so that InitContext reaches it. One thread at a time.
// A stopped service keeps its port: the object holds it bound and not
// listening, so a connection is refused there and no other test's
// service, started meanwhile, is handed the same port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace velmixtest {

inline std::string Python() {
#ifdef TAV_PYTHON3
  return TAV_PYTHON3;
#else
  return "python3";
#endif
}

inline std::string ToolPath(const char* name) { return std::string(TAV_SOURCE_DIR) + "/tools/velmix-service/" + name; }

class StandIn {
 public:
  explicit StandIn(std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/velmix_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    record_ = dir_ + "/requests";
    std::vector<std::string> args = {Python(), ToolPath("velmix_service.py"), "--port", "0", "--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f) && sscanf(line, "port %d", &port_) == 1) {
      setenv("XMLRPCPORT", std::to_string(port_).c_str(), 1);
    }
    if (f) fclose(f);
  }
  ~StandIn() {
    Stop();
    if (hold_ >= 0) close(hold_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      HoldPort();
    }
  }

  // SIGKILL and the wait for the end, the port left free: a service killed
  // at whatever point it was, to be started again on the same port.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

  // Requests recorded so far, and the file of the n-th (from 1).
  int RequestCount() const {
    std::error_code ec;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(record_, ec))
      if (e.path().extension() == ".req") ++n;
    return n;
  }
  std::string RequestFile(int n) const {
    char name[32];
    snprintf(name, sizeof name, "/%06d.req", n);
    return record_ + name;
  }

  // The service's control calls, made through Python's xmlrpc.client:
  // turns a misbehaviour ("hang", "fault", "down") of a method ("*" for
  // all) on or off while the mail state stays; true when it answered.
  bool Switch(const std::string& kind, const std::string& method, bool on) const {
    return Control("print(p.StandInSwitch('" + kind + "', '" + method + "', " + (on ? "1" : "0") + "))") == "\n";
  }
  // Every call from now on is answered after the seconds (0: at once).
  bool Delay(double seconds) const {
    return Control("print(p.StandInDelay(" + std::to_string(seconds) + "))") == "\n";
  }
  // A mail a receiving session handed out and that was not answered is
  // handed out again by the same session once the seconds have passed
  // since it last was (0: at the next collection; negative: never).
  bool HandAgain(double seconds) const {
    return Control("print(p.StandInHandAgain(" + std::to_string(seconds) + "))") == "\n";
  }
  // The next call of the method alone fails: "down" (its connection closed
  // unanswered, nothing done) or "late" (done, answered after the seconds);
  // with settings, only a call of a client whose settings file path holds
  // that text.
  bool FailNext(const std::string& kind, const std::string& method, int seconds = 0,
                const std::string& settings = "") const {
    return Control("print(p.StandInFailNext('" + kind + "', '" + method + "', " + std::to_string(seconds) + ", '" +
                   settings + "'))") == "\n";
  }
  // Every posted message in posting order, one line each:
  // "<message id> <mailbox> <first attachment name> <status> <sender>".
  std::vector<std::string> Posted() const { return Lines(Control("[print(*r) for r in p.StandInPosted()]")); }
  // How many confirmations (or refusals) reached the service, by the
  // message id they named.
  std::map<std::string, int> Confirmations() const {
    std::map<std::string, int> counts;
    for (const std::string& line : Lines(Control("[print(*r) for r in p.StandInConfirmations()]"))) {
      const size_t space = line.rfind(' ');
      if (space != std::string::npos) counts[line.substr(0, space)] = std::atoi(line.c_str() + space + 1);
    }
    return counts;
  }

  // Writes a mail settings file into the service's directory.
  std::string WriteSettings(const std::string& text, const char* name = "mail.ini") const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

 private:
  // Binds the dead service's port without listening: first alone, so that
  // not even a bind to that very port passes; with address reuse where the
  // service's closed connections still wait in TIME_WAIT. The kernel's
  // choice of a free port for others passes a bound port by either way.
  void HoldPort() {
    if (port_ <= 0 || hold_ >= 0) return;
    for (const int reuse : {0, 1}) {
      hold_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (hold_ < 0) return;
      setsockopt(hold_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(hold_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
      close(hold_);
      hold_ = -1;
    }
  }

  static std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    return lines;
  }
  std::string Control(const std::string& statement) const {
    const std::string command =
        Python() +
        " -c \"import xmlrpc.client; p = xmlrpc.client.ServerProxy('http://127.0.0.1:" + std::to_string(port_) +
        "/RPC2'); " + statement + "\"";
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
      if (pclose(f) != 0) return "<failed>";
    }
    return out;
  }

  std::string dir_;
  std::string record_;
  pid_t pid_ = -1;
  int port_ = 0;
  int hold_ = -1;
};

// Expected requests, checked in one run of the Python checker.
class WireCheck {
 public:
  void Expect(const std::string& file, const std::string& method, const std::string& paramsJson, bool prefix = false) {
    if (!entries_.empty()) entries_ += ",\n";
    entries_ += "{\"file\": \"" + file + "\", \"method\": \"" + method + "\", \"params\": " + paramsJson +
                (prefix ? ", \"prefix\": true}" : "}");
    ++count_;
  }
  int count() const { return count_; }
  // Runs the checker; its findings go to standard output. True when all match.
  bool Run(const std::string& dir) const {
    std::string path = dir + "/expectations.json";
    std::ofstream(path) << "[" << entries_ << "]\n";
    std::string cmd = Python() + " " + ToolPath("check_requests.py") + " " + path;
    return std::system(cmd.c_str()) == 0;
  }

 private:
  std::string entries_;
  int count_ = 0;
};

// JSON forms of expected parameters.
inline std::string J(int v) { return std::to_string(v); }
inline std::string J(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}
inline std::string J(const std::string& s) { return J(s.c_str()); }
struct B64 {
  std::string text;
};
inline std::string J(const B64& b) { return "{\"base64\": \"" + b.text + "\"}"; }

inline std::string List() { return "[]"; }
template <class... A>
std::string List(const A&... a) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + J(a)), ...);
  return "[" + out + "]";
}

}  // namespace velmixtest
