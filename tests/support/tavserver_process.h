// Tests and benchmarks only: the real tavserver program run as a child
// process over a database of its own, in a directory of its own with its
// TavServer.ini (operator and REST ports picked free on loopback), and a
// workstation's login payload. The process is stopped with SIGTERM (SIGKILL
// when it does not end) and its directory removed when the object goes
// (kept when TAV_KEEP_SERVER_DIR is set, to read its log afterwards); a
// test process that dies takes its server with it.
//
// One object per server; used from the thread that made it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/records/records.h"
#include "common/text/cp1251.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/private_db.h"
#include "tests/support/valid_agreement.h"

namespace tavtest {

class TavServerProcess {
 public:
  // Bounds that only a hung program reaches.
  static constexpr std::chrono::seconds kStartBound{90};
  static constexpr std::chrono::seconds kStopBound{60};

  // mail_ini: the mail settings of a running mail and crypto service, with
  // which the network module starts; empty leaves the network module off.
  // rest_keys: more lines of the "REST API" section; sections: more
  // sections at the end of the file (lines ended by CRLF or LF); base: the
  // folder in which the program's own folder is made.
  explicit TavServerProcess(const std::string& dsn, const std::string& mail_ini = "", const std::string& rest_keys = "",
                            const std::string& sections = "", const std::string& base = "/tmp") {
    std::string tmpl = base + "/tavserver_XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    port_ = tavtest::FreePort();
    http_port_ = tavtest::FreePort();
    std::ofstream ini(dir_ / "TavServer.ini", std::ios::binary);
    ini << "[Common]\r\nDSN=" << dsn << "\r\nArchive DSN=" << dsn << "\r\nPort=" << port_
        << "\r\nLog=log\r\nRequestHandbooksOnStart=0\r\nTurnNetOff=" << (mail_ini.empty() ? 1 : 0)
        << "\r\nMail INI=" << (mail_ini.empty() ? "mail.ini" : mail_ini) << "\r\n"
        << "TAV Email=centre@tav.test\r\nTAV Ticker=TAV\r\n[REST API]\r\nHttpPort=" << http_port_ << "\r\n"
        << rest_keys << "[Preambles]\r\n";
    for (const char* key :
         {"Agrtxt1", "SurAgrtxt1", "CancelAgrtxt1", "Bsurtx", "Ssurtx", "Amdtxt1", "Goodstxt1", "AmdGoodstxt1"})
      ini << key << "=text\r\n";
    ini << sections;
    if (mail_ini.empty()) std::ofstream(dir_ / "mail.ini", std::ios::binary) << "[Mail]\r\n";
  }
  // Adds lines (each ended by CRLF) at the top of the [Common] section of
  // the program's TavServer.ini, before it starts.
  void AddCommonSettings(const std::string& lines) {
    const std::filesystem::path file = dir_ / "TavServer.ini";
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    std::string ini = text.str();
    const std::string head = "[Common]\r\n";
    ini.insert(ini.find(head) + head.size(), lines);
    std::ofstream(file, std::ios::binary) << ini;
  }
  ~TavServerProcess() {
    Stop();
    std::error_code ec;
    if (!std::getenv("TAV_KEEP_SERVER_DIR")) std::filesystem::remove_all(dir_, ec);
  }
  TavServerProcess(const TavServerProcess&) = delete;
  TavServerProcess& operator=(const TavServerProcess&) = delete;

  // More command-line arguments after the INI file's name, for the next start.
  void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }

  // Whether the program was built.
  static bool Exists() { return ::access(Program().c_str(), X_OK) == 0; }
  static std::string Program() { return std::string(TAV_BINARY_DIR) + "/server/tavserver"; }
  // Another build's program for the next starts (a benchmark's reference);
  // empty: this build's.
  void SetProgram(const std::string& program) { program_ = program; }

  // Starts the program and waits for "TavServer started."; false when it
  // ends first or does not start within the bound.
  bool Start() { return Launch() && WaitStarted(); }
  // Starts the program without waiting for it.
  bool Launch() {
    const std::filesystem::path out = dir_ / "stdout.txt";
    // Emptied before the wait reads it: an earlier run's "TavServer
    // started." is not this one's.
    std::ofstream(out, std::ios::binary | std::ios::trunc).close();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that dies takes its server with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<std::string> args = {program_.empty() ? Program() : program_, "TavServer.ini"};
      args.insert(args.end(), args_.begin(), args_.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  // Waits for "TavServer started."; false when the program ends first or
  // does not start within the bound. A program that ended because one of
  // its ports was taken (by another test's server between the probe and
  // the bind) is started again on fresh ports, a few times.
  bool WaitStarted() {
    for (int attempt = 0;; ++attempt) {
      const size_t taken = PortTakenLines();
      if (WaitStartedOnce()) return true;
      if (pid_ > 0 || attempt == 3 || PortTakenLines() == taken) return false;
      RepickPorts();
      if (!Launch()) return false;
    }
  }
  bool WaitStartedOnce() {
    const auto until = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < until) {
      if (Output().find("TavServer started.") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The log's lines that tell a port was taken: the REST server's and the
  // operator port's.
  size_t PortTakenLines() const {
    const std::string log = Log();
    size_t n = 0;
    for (const char* text : {"Address already in use", "Не удалось привязать слушающий сокет TCP к порту."})
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // New free ports written into the program's TavServer.ini.
  void RepickPorts() {
    const std::filesystem::path file = dir_ / "TavServer.ini";
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    std::string ini = text.str();
    const uint16_t port = tavtest::FreePort(), http_port = tavtest::FreePort();
    auto replace = [&ini](const std::string& from, const std::string& to) {
      if (const size_t at = ini.find(from); at != std::string::npos) ini.replace(at, from.size(), to);
    };
    replace("\r\nPort=" + std::to_string(port_) + "\r\n", "\r\nPort=" + std::to_string(port) + "\r\n");
    replace("HttpPort=" + std::to_string(http_port_) + "\r\n", "HttpPort=" + std::to_string(http_port) + "\r\n");
    std::ofstream(file, std::ios::binary) << ini;
    port_ = port;
    http_port_ = http_port;
  }
  // The wait status of a program that ended by itself during Start.
  int StartStatus() const { return status_; }
  // SIGTERM without the wait: several programs stop side by side, each
  // then waited for by Stop.
  void Terminate() {
    if (pid_ > 0 && !terminated_) ::kill(pid_, SIGTERM);
    terminated_ = pid_ > 0;
  }
  // SIGTERM (unless Terminate sent it) and the wait for the end (SIGKILL
  // after the bound): the status.
  int Stop() {
    if (pid_ <= 0) return 0;
    Terminate();
    return WaitEnd();
  }
  // The wait for an end that something else asked for (SIGKILL after the
  // bound): the status.
  int WaitEnd() {
    if (pid_ <= 0) return 0;
    terminated_ = false;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kStopBound;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return status;
  }
  // SIGKILL and the wait for the end: a crash at whatever point it was.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    terminated_ = false;
  }
  bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  // The program's process id while it runs (-1 otherwise).
  pid_t Pid() const { return pid_; }

  uint16_t Port() const { return port_; }
  uint16_t HttpPort() const { return http_port_; }
  // The program's working folder (its ini, log and output).
  std::string Dir() const { return dir_.string(); }
  std::string Output() const { return ReadAll(dir_ / "stdout.txt"); }
  // Every log file's text in UTF-8.
  std::string Log() const {
    std::string all;
    std::error_code ec;
    // Lines written before the log folder was set land in the working folder.
    for (const auto& folder : {dir_, dir_ / "log"})
      for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".log") all += ReadAll(e.path());
    return tav::text::Cp1251ToUtf8(all);
  }

  // A draft agreement of the own participant that the insert request accepts.
  static tavdata::CAgreementStruct DraftAgreement(const char* own_code) {
    tavdata::CAgreementStruct a{};
    tav::test::FillValidAgreement(a, 0x2100021);  // DRAFT
    std::memset(a.bzulcd, 0, sizeof a.bzulcd);
    std::memcpy(a.bzulcd, own_code, std::min(std::strlen(own_code), sizeof a.bzulcd - 1));
    return a;
  }

  // A user row with the salted password form and the rights.
  static void AddUser(const std::string& db, int id, const std::string& name, const std::string& hash, uint32_t perms) {
    Psql(db,
         "INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
         "pwd_modify_time, login_errors) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + hash + "', " + std::to_string(perms) +
             ", '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);");
  }
  // The payload of eLoginQuery: name, password, the program's version 3.15.0.
  static std::string LoginPayload(const std::string& name, const std::string& password) {
    tavdata::CLoginStruct login{};
    std::strncpy(login.name, name.c_str(), sizeof login.name - 1);
    std::strncpy(login.password, password.c_str(), sizeof login.password - 1);
    login.majVer = 3;
    login.minVer = 15;
    return std::string(reinterpret_cast<const char*>(&login), sizeof login);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> args_;
  std::string program_;
  uint16_t port_ = 0;
  uint16_t http_port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
  bool terminated_ = false;
};

}  // namespace tavtest
