// The real tavserver program against a database of its own: it starts,
// serves a workstation (a login answered), stops on SIGTERM and on
// tavserver-stop with exit 0 and its log lines, starts again on the same
// database, stops alone beside another server of the same stop event name
// (and tavserver-stop fails when no server of the name runs), stops on an administrator's shutdown request and refuses
// an operator's; a start against a wrong database version, without a participant code, or an unreachable database ends
// non-zero with its log text; a fault signal leaves "TavServer.dmp" behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "common/text/cp1251.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/own_cluster.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"

using namespace tav::literals;

namespace {

namespace fs = std::filesystem;

using tavtest::ReadAll;

// Runs a command line through the shell; its output and exit status.
int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Big enough bounds that only a hung program reaches them.
constexpr auto kStartBound = std::chrono::seconds(90);
constexpr auto kStopBound = std::chrono::seconds(60);

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("srv");
    tavtest::Psql(db_, tavtest::FullSchemaScript("ZUL01"));
    const std::string hash = tav::security::HashPassword("Adm1n-pass");
    AddUser(1, "admin", hash, 0x1FF);
    AddUser(2, "plain", hash, 0x3);
    char tmpl[] = "/tmp/tavsrv_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    port_ = tavtest::FreePort();
    http_port_ = tavtest::FreePort();
    WriteIni(tavtest::ConnectionString(db_));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void AddUser(int id, const std::string& name, const std::string& hash, uint32_t perms,
               const std::string& snils = "") {
    tavtest::Psql(db_,
                  "INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, "
                  "is_frozen, pwd_modify_time, login_errors) VALUES (" +
                      std::to_string(id) + ", '" + name + "', '" + hash + "', " + std::to_string(perms) + ", '" +
                      snils + "', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);");
  }
  // common_first: lines put first in [Common] (the first of a key wins).
  void WriteIni(const std::string& dsn, const std::string& common_first = "", const std::string& rest_first = "") {
    std::ofstream ini(dir_ / "TavServer.ini", std::ios::binary);
    ini << "[Common]\r\n"
        << common_first << "DSN=" << dsn << "\r\nArchive DSN=" << dsn << "\r\nPort=" << port_
        << "\r\nLog=log\r\nRequestHandbooksOnStart=0\r\nTurnNetOff=1\r\nMail INI=mail.ini\r\n"
        << "TAV Email=centre@tav.test\r\nTAV Ticker=TAV\r\n[REST API]\r\n"
        << rest_first << "HttpPort=" << http_port_ << "\r\n[Preambles]\r\n";
    for (const char* key :
         {"Agrtxt1", "SurAgrtxt1", "CancelAgrtxt1", "Bsurtx", "Ssurtx", "Amdtxt1", "Goodstxt1", "AmdGoodstxt1"})
      ini << key << "=text\r\n";
    std::ofstream(dir_ / "mail.ini", std::ios::binary) << "[Mail]\r\n";
  }

  void Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "TavServer.ini");
    args.insert(args.begin(), std::string(TAV_BINARY_DIR) + "/server/tavserver");
    const fs::path out = dir_ / ("stdout" + std::to_string(++starts_) + ".txt");
    stdout_ = out;
    const fs::path err = dir_ / ("stderr" + std::to_string(starts_) + ".txt");
    stderr_ = split_stderr_ ? err : out;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(split_stderr_ ? ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : fd, 2);
      if (as_nobody_ && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
      if (private_net_ && !EnterPrivateNet()) ::_exit(124);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // A network namespace of its own for this process, lo brought up.
  static bool EnterPrivateNet() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, true) &&
                    ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    if (fd >= 0) ::close(fd);
    return up;
  }
  // Whether 127.0.0.1:port takes a connection in the server's network
  // namespace (private_net_): asked by a child that joins it.
  bool AcceptsInServersNet(uint16_t port) const {
    const pid_t child = ::fork();
    if (child == 0) {
      const int ns = ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY);
      ::_exit(ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0 && tavtest::Accepts("127.0.0.1", port) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Waits for "TavServer started." or the end of the process.
  bool WaitStarted() {
    const auto until = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < until) {
      if (Stdout().find("TavServer started.") != std::string::npos) return true;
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
  // A signal to the server this test started, never to a pid of -1 (which
  // would be every process the test may signal).
  void Signal(int sig) {
    ASSERT_GT(pid_, 0) << "no server runs to signal";
    ::kill(pid_, sig);
  }
  // The process's end: its status; how long it took is kept in elapsed_.
  int WaitExit() {
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < begin + kStopBound) {
      int status = 0;
      if (pid_ < 0) return status_;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        elapsed_ = std::chrono::steady_clock::now() - begin;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "tavserver did not end";
    return -1;
  }
  // A start over an empty log folder, waited for: its exit code, -1 when
  // it did not exit (a signal, or not within the bound).
  int StartAfreshAndWait() {
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    Start();
    const int status = WaitExit();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stdout() const { return ReadAll(stdout_); }
  std::string Stderr() const { return ReadAll(stderr_); }
  // Every log file's text, converted to UTF-8.
  std::string Log() const {
    std::string all;
    if (!fs::exists(dir_ / "log")) return all;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) all += ReadAll(e.path());
    return tav::text::Cp1251ToUtf8(all);
  }
  // The workstation stand-in: runs its actions, returns what it printed.
  std::string Workstation(const std::string& actions, uint16_t port = 0) {
    std::string out;
    Shell("python3 " + std::string(TAV_SOURCE_DIR) + "/tools/workstation/workstation.py --port " +
              std::to_string(port ? port : port_) + " " + actions + " 2>&1",
          &out);
    return out;
  }
  // The login payload: name, password, the program's version 3.15.0.
  static std::string LoginHex(const std::string& name, const std::string& password) {
    std::string bytes(108, '\0');
    bytes.replace(0, name.size(), name);
    bytes.replace(31, password.size(), password);
    bytes[96] = 3;
    bytes[100] = 15;
    std::string hex;
    char b[3];
    for (unsigned char c : bytes) {
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return hex;
  }

  std::string db_;
  fs::path dir_;
  fs::path stdout_;
  fs::path stderr_;
  bool split_stderr_ = false;  // the standard error stream to a file of its own
  bool as_nobody_ = false;     // the server runs as the user nobody
  // The server runs in a network namespace of its own with only lo up, so
  // a fixed port of its own (the REST default 8080) meets no other program.
  bool private_net_ = false;
  uint16_t port_ = 0;
  uint16_t http_port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
  int starts_ = 0;
  std::chrono::steady_clock::duration elapsed_{};
};

TEST_F(ServerProcessTest, ServesStopsOnSigtermAndOnTheStopCommandAndStartsAgain) {
  Start({"-Etavtest" + std::to_string(::getpid())});
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  const std::string login = Workstation("send 5 0x01000001 " + LoginHex("admin", "Adm1n-pass") + " recv 1 close");
  EXPECT_NE(login.find("5 06000001 0 00000000"), std::string::npos) << login;
  const std::string wrong = Workstation("send 6 0x01000001 " + LoginHex("admin", "wrong") + " recv 1 close");
  EXPECT_NE(wrong.find("6 06000001 0 80010001"), std::string::npos) << wrong;

  Signal(SIGTERM);
  const int status = WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::cout << "SIGTERM stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count()
            << " ms\n";
  EXPECT_NE(Stdout().find("Stop signal received (ctrl-c)"), std::string::npos);
  const std::string log = Log();
  for (const char* line :
       {"shutdown started", "eSysShutdownQuery from Kernel", "Midserver будет остановлен.", "stopping REST service...",
        "stopping net...", "stopping transport...", "Сетевой транспорт остановлен", "--- Стоп ---",
        "app: initialized OK!", "- TavServer 3.15.0.0 ["})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // The same database again, stopped by the named event this time.
  const std::string name = "tavtest" + std::to_string(::getpid());
  Start({"-E" + name});
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  EXPECT_EQ(Shell(std::string(TAV_BINARY_DIR) + "/server/tavserver-stop " + name), 0);
  const int second = WaitExit();
  ASSERT_TRUE(WIFEXITED(second)) << second;
  EXPECT_EQ(WEXITSTATUS(second), 0);
  std::cout << "stop event took " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count() << " ms\n";
  EXPECT_NE(Stdout().find("Stop signal received (global event)"), std::string::npos) << Stdout();
}

TEST_F(ServerProcessTest, AServerOfTheSameStopEventNameStopsAloneAndTheStopCommandNeedsAServer) {
  const std::string name = "tavtest-pair" + std::to_string(::getpid());
  const std::string stop = std::string(TAV_BINARY_DIR) + "/server/tavserver-stop " + name + " 2>&1";
  std::string said;
  EXPECT_EQ(Shell(stop, &said), 2) << said;
  EXPECT_NE(said.find("no server started with -E" + name + " runs"), std::string::npos) << said;

  const std::string other_db = tavtest::CreateTestDatabase("srv");
  tavtest::Psql(other_db, tavtest::FullSchemaScript("ZUL01"));
  tavtest::TavServerProcess::AddUser(other_db, 1, "admin", tav::security::HashPassword("Adm1n-pass"), 0x1FF);
  tavtest::TavServerProcess other(tavtest::ConnectionString(other_db));
  other.SetArguments({"-E" + name});
  ASSERT_TRUE(other.Start()) << other.Output() << other.Log();
  Start({"-E" + name});
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();

  Signal(SIGTERM);
  const int status = WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(elapsed_, std::chrono::seconds(20));
  EXPECT_TRUE(other.Running());
  const std::string login =
      Workstation("send 5 0x01000001 " + LoginHex("admin", "Adm1n-pass") + " recv 1 close", other.Port());
  EXPECT_NE(login.find("5 06000001 0 00000000"), std::string::npos) << login;

  // The one left is the one the stop command reaches.
  EXPECT_EQ(Shell(stop, &said), 0) << said;
  const int other_status = other.WaitEnd();
  ASSERT_TRUE(WIFEXITED(other_status)) << other_status;
  EXPECT_EQ(WEXITSTATUS(other_status), 0);
  EXPECT_NE(other.Output().find("Stop signal received (global event)"), std::string::npos) << other.Output();
  EXPECT_EQ(Shell(stop, &said), 2) << said;
}

TEST_F(ServerProcessTest, AdministratorsShutdownRequestStopsItAnOperatorsIsRefused) {
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  const std::string refused =
      Workstation("send 1 0x01000001 " + LoginHex("plain", "Adm1n-pass") + " recv 1 send 2 0x03000001 recv 1 close");
  EXPECT_NE(refused.find("2 03000001 0 80070005"), std::string::npos) << refused;
  int status = 0;
  EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the server must go on";

  (void)Workstation("send 1 0x01000001 " + LoginHex("admin", "Adm1n-pass") + " recv 1 send 2 0x03000001 drain");
  status = WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Получен запрос на остановку системы от пользователя admin"), std::string::npos) << log;
  EXPECT_NE(log.find("eSysShutdownQuery from unknown"), std::string::npos);
}

TEST_F(ServerProcessTest, RefusedStartsEndNonZeroWithTheirLogText) {
  struct Case {
    const char* what;
    std::string sql;
    std::string dsn;
    std::vector<std::string> args;
    int exit_code;
    std::vector<const char*> lines;
    std::string said = {};  // the start of what the standard error line says failed
  };
  const std::string good = tavtest::ConnectionString(db_);
  const Case cases[] = {
      {"wrong version",
       "UPDATE system SET value = '14' WHERE name = 'minor';",
       good,
       {},
       4,
       {"Проверка Основной Базы Данных", "    Версия Базы Данных - 3.14", "    Версия Базы Данных должна быть - 3.15",
        "    Некорректная База Данных", "--- Стоп ---"},
       "the main database's version check failed ("},
      {"no participant code",
       "DELETE FROM system WHERE name = 'zul_id';",
       good,
       {},
       4,
       {"Не удалось прочитать/записать код ЗУЛ"},
       "the participant code cannot be read or written ("},
      {"participant code too long", "", good, {"-C:ABCDEFGH"}, 1, {}},
      {"unreachable database",
       "",
       "DSN=tav;Database=" + db_ + ";Port=1;",
       {},
       2,
       {"Не удалось открыть базу данных"},
       "the main database (DSN 'tav') cannot be opened: [08"},
      // A table or view of this system's that is missing is named with its
      // database before any is used: one of the main database's, one of
      // the archive's (here the same database through the archive's
      // connection), a view.
      {"revision view missing",
       "ALTER VIEW currentrevision RENAME TO currentrevision_gone;",
       good,
       {},
       4,
       {"the main database "},
       "the main database " + db_ + " lacks what the server uses: currentrevision is missing; log: "},
      {"user table missing",
       "ALTER TABLE \"user\" RENAME TO user_gone;",
       good,
       {},
       4,
       {"lacks what the server uses: user is missing"},
       "the main database " + db_ + " lacks what the server uses: user is missing; log: "},
      {"archive table missing",
       "ALTER TABLE freedochistory RENAME TO freedochistory_gone;",
       good,
       {},
       4,
       {"lacks what the server uses: freedochistory is missing"},
       "the archive database " + db_ + " lacks what the server uses: freedochistory is missing; log: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.sql.empty()) tavtest::Psql(db_, c.sql);
    WriteIni(c.dsn);
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    Start(c.args);
    const int status = WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << Stdout();
    EXPECT_EQ(Stdout().find("TavServer started."), std::string::npos);
    const std::string log = Log();
    for (const char* line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.exit_code == 1) {
      EXPECT_NE(Stdout().find("Usage: tavserver [filename.ini]"), std::string::npos);
    }
    if (!c.said.empty()) {
      EXPECT_NE(Stdout().find("tavserver: start-up failed: " + c.said), std::string::npos) << Stdout();
      EXPECT_NE(Stdout().find("; log: " + (dir_ / "log" / "tav").string()), std::string::npos) << Stdout();
    }
    if (!c.sql.empty()) {
      tavtest::Psql(db_, "UPDATE system SET value = '15' WHERE name = 'minor';");
      tavtest::Psql(db_,
                    "INSERT INTO system (name, value) SELECT 'zul_id', 'ZUL01' WHERE NOT EXISTS "
                    "(SELECT 1 FROM system WHERE name = 'zul_id');");
      tavtest::Psql(db_, "ALTER VIEW IF EXISTS currentrevision_gone RENAME TO currentrevision;");
      tavtest::Psql(db_, "ALTER TABLE IF EXISTS user_gone RENAME TO \"user\";");
      tavtest::Psql(db_, "ALTER TABLE IF EXISTS freedochistory_gone RENAME TO freedochistory;");
    }
  }
}

// A role that may not use a table as the server does (here: not read the
// users, not write the archived agreements) is refused at the start with
// the table, the rights and the role named: exit 4.
TEST_F(ServerProcessTest, ARoleThatMayNotUseATableExits4NamingTheTableAndTheRights) {
  const std::string role = "tavrole" + std::to_string(::getpid());
  tavtest::Psql(db_, "DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
                         "') THEN DROP OWNED BY " + role + "; DROP ROLE " + role + "; END IF; END$$;");
  tavtest::Psql(db_, "CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA public TO " + role +
                         "; GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role +
                         "; GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role + ";");
  const struct {
    const char* revoke;
    std::string said;
  } cases[] = {
      {"REVOKE SELECT ON \"user\"", "the main database " + db_ +
                                        " lacks what the server uses: user is not open to the role for SELECT (role " +
                                        role + "); log: "},
      {"REVOKE INSERT, DELETE ON agrhistory",
       "the archive database " + db_ +
           " lacks what the server uses: agrhistory is not open to the role for INSERT, "
           "DELETE (role " +
           role + "); log: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revoke);
    tavtest::Psql(db_, std::string(c.revoke) + " FROM " + role + ";");
    WriteIni(tavtest::ConnectionString(db_), "User=" + role + "\r\n");
    Start();
    const int status = WaitExit();
    tavtest::Psql(db_, "GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role + ";");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 4) << Stdout();
    EXPECT_NE(Stdout().find("tavserver: start-up failed: " + c.said), std::string::npos) << Stdout();
  }
  // With its rights back the role starts the server.
  WriteIni(tavtest::ConnectionString(db_), "User=" + role + "\r\n");
  Start();
  const bool started = WaitStarted();
  if (started) Signal(SIGTERM);
  const int status = started ? WaitExit() : status_;
  tavtest::Psql(db_, "DROP OWNED BY " + role + "; DROP ROLE IF EXISTS " + role + ";");
  EXPECT_TRUE(started) << Stdout();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServerProcessTest, AFaultSignalWritesTheCrashReport) {
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  Signal(SIGSEGV);
  const int status = WaitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string report = ReadAll(dir_ / "TavServer.dmp");
  EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("\nthread: "), std::string::npos);
  EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(report.find("tavserver"), std::string::npos) << "the module map names the program";
}

TEST_F(ServerProcessTest, RestLogsInByPasswordWithTheNetworkModuleSwitchedOff) {
  // The module is off (TurnNetOff=1): a user without a certificate logs in by
  // password alone; one whose record names a certificate owner cannot, since
  // no certificate can be made ready.
  AddUser(3, "signer", tav::security::HashPassword("Adm1n-pass"), 0x3, "12345678901");
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  struct Case {
    const char* user;
    const char* password;
    const char* status;
  };
  const Case cases[] = {
      {"plain", "Adm1n-pass", "200"},
      {"admin", "Adm1n-pass", "200"},
      {"plain", "wrong", "401"},
      {"signer", "Adm1n-pass", "401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.password);
    const fs::path body = dir_ / "body.json";
    std::string status;
    const int rc = Shell("curl -s -o " + body.string() + " -w '%{http_code}' -u " + std::string(c.user) + ":" +
                             c.password + " http://127.0.0.1:" + std::to_string(http_port_) + "/dicts/currencies",
                         &status);
    ASSERT_EQ(rc, 0) << status;
    EXPECT_EQ(status, c.status) << ReadAll(body);
    if (status == "200") {
      EXPECT_EQ(Shell("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + body.string()), 0)
          << ReadAll(body);
    }
  }
}

TEST_F(ServerProcessTest, ARestSessionEndsWhenItsUserIsDeleted) {
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Log();
  const std::string jar = (dir_ / "cookies").string();
  const std::string url = "http://127.0.0.1:" + std::to_string(http_port_) + "/dicts/currencies";
  const auto status = [&](const std::string& how) {
    std::string code;
    EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + how + " " + url, &code), 0);
    return code;
  };
  ASSERT_EQ(status("-c " + jar + " -u plain:Adm1n-pass"), "200");
  ASSERT_EQ(status("-b " + jar), "200") << "the session's cookie alone passes";
  // An administrator deletes the user (id 2) under the users' lock.
  const std::string said = Workstation("send 5 0x01000001 " + LoginHex("admin", "Adm1n-pass") +
                                       " recv 1 send 6 0x03150002 recv 1 send 7 0x03150006 02000000 recv 1 close");
  EXPECT_EQ(status("-b " + jar), "401") << said;
}

using tavtest::Accepts;
using tavtest::PortHolder;

// Every start that fails ends with one line on the standard error stream
// that says what failed and where the log is, and with the exit code that
// tells the service manager whether a restart may mend it: 2 for a start
// that may work later, 4 for one only an administrator mends.
TEST_F(ServerProcessTest, AFailedStartSaysOnStandardErrorWhatFailedAndWhereTheLogIs) {
  split_stderr_ = true;
  const std::string good = tavtest::ConnectionString(db_);
  const std::string ini = (dir_ / "TavServer.ini").string();
  const std::string log = "; log: " + (dir_ / "log" / "tav").string();
  const std::string port = std::to_string(port_), http = std::to_string(http_port_);
  struct Case {
    const char* what;
    std::string dsn;
    std::string common_first;
    std::function<void()> prepare, undo;
    std::vector<std::string> said;  // pieces of the standard error line, in order
    std::vector<std::string> logged;
    int exit_code = 4;            // refused: only an administrator mends it
    std::string rest_first = {};  // [REST API] lines before the test's own
  };
  // A start as nobody when we are root (root reads any file), with a log
  // and a cache folder of its own: the cache folder an earlier start as
  // root made is not nobody's.
  const auto as_nobody_with_own_folders = [&] {
    as_nobody_ = ::geteuid() == 0;
    fs::permissions(dir_, fs::perms(0755));
    fs::create_directories(dir_ / "log");
    fs::permissions(dir_ / "log", fs::perms::all);
    fs::remove_all(dir_ / "cache");
    fs::create_directories(dir_ / "cache");
    fs::permissions(dir_ / "cache", fs::perms::all);
  };
  std::unique_ptr<PortHolder> holder;
  const Case cases[] = {
      {"missing settings file",
       good,
       "",
       [&] { fs::remove(ini); },
       {},
       {"the settings file " + ini +
            " does not exist, so every setting took its default; then the main database "
            "(no DSN set) cannot be opened: [IM002] ",
        log},
       {"Не удалось открыть базу данных"}},
      {"settings file the server's user cannot read",
       good,
       "",
       [&] {
         as_nobody_with_own_folders();
         fs::permissions(ini, as_nobody_ ? fs::perms(0600) : fs::perms::none);
       },
       [&] {
         as_nobody_ = false;
         fs::permissions(ini, fs::perms(0600));
         fs::remove_all(dir_ / "cache");
         fs::remove_all(dir_ / "log");
       },
       {"the settings file " + ini +
            " cannot be read (Permission denied), so every setting took its default; then "
            "the main database (no DSN set) cannot be opened: [IM002] ",
        log},
       {}},
      {"timeline file the server's user cannot read (a start as root made it)",
       good,
       "",
       [&] {
         // As nobody when we are root: the file is root's, as a start as
         // root leaves it; else the file's own user may not read it.
         as_nobody_with_own_folders();
         fs::permissions(ini, fs::perms(0644));
         std::ofstream(dir_ / "db_timeline") << "7311 2\n";
         fs::permissions(dir_ / "db_timeline", as_nobody_ ? fs::perms(0600) : fs::perms::none);
       },
       [&] {
         as_nobody_ = false;
         fs::permissions(ini, fs::perms(0600));
         fs::remove(dir_ / "db_timeline");
         fs::remove_all(dir_ / "cache");
         fs::remove_all(dir_ / "log");
       },
       {"the timeline file " + (dir_ / "db_timeline").string() +
            " cannot be opened (Permission denied): it belongs "
            "to " +
            (::geteuid() == 0 ? std::string("root (user id 0, mode 600), the server runs as nobody (user id 65534)")
                              : std::string("")),
        ::geteuid() == 0 ? "; give it to the server's user (chown nobody " + (dir_ / "db_timeline").string() +
                               "), as a start as root leaves it root's"
                         : "; let the server's user ",
        log},
       {}},
      {"data source that does not exist",
       "DSN=tav_no_such_source;Database=x;PWD=secret-of-the-dsn",
       "",
       {},
       {},
       {"the main database (DSN 'tav_no_such_source') cannot be opened: [IM002] ", "Data source name not found", log},
       {"Не удалось открыть базу данных"}},
      {"database server stopped (nothing listens at its address)",
       good + "Port=1;",
       "",
       {},
       {},
       {"the main database (DSN '" + tavtest::PrivateDb().main_dsn + "') cannot be opened: [08", log},
       {"Не удалось открыть базу данных"},
       2},
      // The cache folder is said in the log too, where the line points.
      {"cache folder that is a file",
       good,
       "",
       [&] {
         fs::remove_all(dir_ / "cache");
         std::ofstream(dir_ / "cache") << "not a folder";
       },
       [&] { fs::remove(dir_ / "cache"); },
       {"the message-part cache folder " + (dir_ / "cache").string() + " cannot be written (Not a directory)", log},
       {"the message-part cache folder " + (dir_ / "cache").string() + " cannot be written (Not a directory)"}},
      {"missing password file",
       good,
       "",
       [&] { ::setenv("TAVSERVER_DB_PASSWORD_FILE", (dir_ / "no-such-password").c_str(), 1); },
       [&] { ::unsetenv("TAVSERVER_DB_PASSWORD_FILE"); },
       {"password file " + (dir_ / "no-such-password").string() + " cannot be read (No such file or directory)"},
       {}},
      {"number with a typo",
       good,
       "Port=72l1\r\n",
       {},
       {},
       {"the settings file " + ini + " is refused: [Common] Port = '72l1' is not a number", log},
       {"Settings of " + ini + ": [Common] Port = '72l1' is not a number"}},
      {"number followed by other text",
       good,
       "Port=7020x ; operator port\r\n",
       {},
       {},
       {"the settings file " + ini + " is refused: [Common] Port = '7020x ; operator port' is not a number", log},
       {}},
      // A port beyond 16 bits would bind the port of its low bits (70000:
      // 4464).
      {"operator port out of range",
       good,
       "Port=70000\r\n",
       {},
       {},
       {"the settings file " + ini + " is refused: [Common] Port = '70000' is not a port from 1 to 65535", log},
       {"Settings of " + ini + ": [Common] Port = '70000' is not a port from 1 to 65535"}},
      {"REST port out of range",
       good,
       "",
       {},
       {},
       {"the settings file " + ini + " is refused: [REST API] HttpPort = '70000' is not a port from 0 to 65535", log},
       {},
       4,
       "HttpPort=70000\r\n"},
      {"database without users",
       good,
       "",
       [&] { tavtest::Psql(db_, "DELETE FROM \"user\";"); },
       [&] {
         const std::string hash = tav::security::HashPassword("Adm1n-pass");
         AddUser(1, "admin", hash, 0x1FF);
         AddUser(2, "plain", hash, 0x3);
       },
       {"the main database has no user: add the first administrator before the first start", log},
       {}},
      {"operator port held by another program",
       good,
       "ListenAddress=127.0.0.1\r\n",
       [&] { holder = std::make_unique<PortHolder>(port_); },
       [&] { holder.reset(); },
       {"the operator port cannot be bound (127.0.0.1:" + port + ": Address already in use)", log},
       {"Не удалось привязать слушающий сокет TCP к порту.",
        "TCP listener 127.0.0.1:" + port + ": Address already in use"},
       2},
      {"REST port held by another program",
       good,
       "ListenAddress=127.0.0.1\r\n",
       [&] { holder = std::make_unique<PortHolder>(http_port_); },
       [&] { holder.reset(); },
       {"the REST server cannot start: ", "Address already in use", "127.0.0.1:" + http, log},
       {"Не удалось стартовать мидсервер. ОШИБКА: "},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIni(c.dsn, c.common_first, c.rest_first);
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    if (c.prepare) c.prepare();
    if (holder) {
      ASSERT_TRUE(holder->held());
    }
    Start();
    const int status = WaitExit();
    if (c.undo) c.undo();
    ASSERT_TRUE(WIFEXITED(status)) << status << Stdout() << Stderr();
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << Stdout() << Stderr();
    // One line of the failure; beside it only the warning of a root start.
    std::istringstream lines(Stderr());
    std::vector<std::string> failures;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("tavserver: warning: running as root", 0) != 0) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << Stderr();
    EXPECT_EQ(failures[0].rfind("tavserver: start-up failed: ", 0), 0u) << failures[0];
    size_t at = 0;
    for (const std::string& piece : c.said) {
      const size_t found = failures[0].find(piece, at);
      EXPECT_NE(found, std::string::npos) << "'" << piece << "' in\n" << failures[0];
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(failures[0].find("secret-of-the-dsn"), std::string::npos);
    const std::string text = Log();
    for (const std::string& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// A port followed by an inline comment, as older files and the
// configuration tool's users write it, is the port the server listens on.
TEST_F(ServerProcessTest, APortWithAnInlineCommentIsThePortItListensOn) {
  split_stderr_ = true;
  WriteIni(tavtest::ConnectionString(db_),
           "ListenAddress=127.0.0.1\r\nPort=" + std::to_string(port_) + " ; operator port\r\n",
           "HttpPort=" + std::to_string(http_port_) + "\t# REST\r\n");
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Stderr() << Log();
  EXPECT_TRUE(Accepts("127.0.0.1", port_));
  EXPECT_TRUE(Accepts("127.0.0.1", http_port_));
  Signal(SIGTERM);
  const int status = WaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A database user that a connection string cannot carry (a ';' would end
// it) refuses the start by name, and no connection is tried as the role
// before the ';': that role takes none (CONNECTION LIMIT 0), so a try
// would be refused with the database's own text.
TEST_F(ServerProcessTest, ADatabaseUserWithASemicolonRefusesTheStartWithoutAConnection) {
  split_stderr_ = true;
  const std::string role = "semi" + std::to_string(::getpid());
  tavtest::Psql("postgres", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 0;");
  for (const char* key : {"User", "AUser"}) {
    SCOPED_TRACE(key);
    WriteIni(tavtest::ConnectionString(db_), std::string(key) + "=" + role + ";x\r\n");
    EXPECT_EQ(StartAfreshAndWait(), 4) << Stderr();
    EXPECT_NE(Stderr().find("[Common] " + std::string(key) + " = '" + role +
                            ";x' cannot be given to the database driver (a ';' or a leading '{'"),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(Stderr().find("too many connections"), std::string::npos) << Stderr();
    EXPECT_EQ(Log().find("too many connections"), std::string::npos) << Log();
  }
  tavtest::Psql("postgres", "DROP ROLE " + role + ";");
}

// A database user a connection string cannot carry is taken whole on the
// path that needs none: a data source named alone without the host watch
// (DbHostTimeout=0) is opened with SQLConnect, and the server's sessions are
// the role's, braces and all.
TEST_F(ServerProcessTest, ADatabaseUserWithASemicolonOrABraceConnectsWithoutAConnectionString) {
  split_stderr_ = true;
  // A data source of the test's own that names its database.
  const std::string source = "srv" + std::to_string(::getpid());
  {
    std::ifstream in(tavtest::PrivateDb().dir + "/odbc.ini");
    std::ofstream out(dir_ / "odbc.ini");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') {
        inside = line == "[" + tavtest::PrivateDb().main_dsn + "]";
        if (inside) out << "[" << source << "]\n";
        continue;
      }
      if (inside) out << (line.rfind("Database=", 0) == 0 ? "Database=" + db_ : line) << "\n";
    }
  }
  ::setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
  const std::string pid = std::to_string(::getpid());
  for (const std::string& role : {"semi;" + pid, "{brace" + pid}) {
    SCOPED_TRACE(role);
    tavtest::Psql("postgres", "CREATE ROLE \"" + role + "\" LOGIN SUPERUSER;");
    WriteIni(source, "DbHostTimeout=0\r\nUser=" + role + "\r\nListenAddress=127.0.0.1\r\n");
    Start();
    const bool started = WaitStarted();
    EXPECT_TRUE(started) << Stderr() << Log();
    if (started) {
      EXPECT_NE(tavtest::Psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role + "';"),
                "0");
      Signal(SIGTERM);
      const int status = WaitExit();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Stderr();
    }
    tavtest::Psql("postgres", "DROP ROLE \"" + role + "\";");
  }
}

// A database that is not this system's (empty) and a login the database
// refuses for good (a role without LOGIN, a pg_hba.conf line that rejects,
// no pg_hba.conf line) exit 4 with the cause on the standard error stream;
// a database that takes no connection now and a role at its connection
// limit may take one later: exit 2. A cluster of the test's own, whose
// pg_hba.conf it writes.
TEST_F(ServerProcessTest, ADatabaseThatIsNotThisSystemsOrRefusesTheLoginForGoodExits4) {
  split_stderr_ = true;
  tavtest::OwnCluster cluster({"tav", "empty"});
  ASSERT_TRUE(cluster.ok());
  cluster.UseItsSources();
  const std::string schema = cluster.Psql(tavtest::FullSchemaScript("ZUL01"));
  ASSERT_FALSE(schema.ends_with("ERROR")) << schema;
  ASSERT_EQ(cluster.Psql("CREATE ROLE nolog NOLOGIN; CREATE ROLE rejected LOGIN; "
                         "CREATE ROLE stranger LOGIN; CREATE ROLE full LOGIN CONNECTION LIMIT 0;"),
            "");
  ASSERT_EQ(cluster.Psql("CREATE DATABASE closed;", "postgres"), "");
  ASSERT_EQ(cluster.Psql("ALTER DATABASE closed ALLOW_CONNECTIONS false;", "postgres"), "");
  std::ofstream(cluster.Dir() + "/data/pg_hba.conf") << "local all rejected reject\nlocal all tav,nolog,full trust\n";
  ASSERT_EQ(cluster.Psql("SELECT pg_reload_conf();", "postgres"), "t");
  // The new lines hold once a login of the stranger meets them.
  const std::string as_stranger =
      "psql -X -h '" + cluster.Dir() + "' -p " + cluster.Port() + " -U stranger -d tav -c '' 2>&1";
  for (int i = 0; i < 100 && tavtest::CommandOutput(as_stranger).find("no pg_hba.conf entry") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const struct {
    const char* what;
    std::string dsn, common_first;
    int exit_code;
    std::string said;
  } cases[] = {
      {"a database without this system's tables", "DSN=tav;Database=empty;", "", 4,
       "the main database empty holds none of the 38 tables and views the server uses (it is not this system's "
       "database, or it was never installed)"},
      {"a role without LOGIN", "DSN=tav;", "User=nolog\r\n", 4, "FATAL: role \"nolog\" is not permitted to log in"},
      {"a pg_hba.conf line that rejects", "DSN=tav;", "User=rejected\r\n", 4,
       "FATAL: pg_hba.conf rejects connection for host \"[local]\", user \"rejected\""},
      {"no pg_hba.conf line", "DSN=tav;", "User=stranger\r\n", 4,
       "FATAL: no pg_hba.conf entry for host \"[local]\", user \"stranger\""},
      {"a role at its connection limit", "DSN=tav;", "User=full\r\n", 2,
       "FATAL: too many connections for role \"full\""},
      {"a database that takes no connections", "DSN=tav;Database=closed;", "", 2,
       "FATAL: database \"closed\" is not currently accepting connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIni(c.dsn, c.common_first);
    Start();
    const int status = WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << Stderr();
    const std::string said = Stderr();
    const size_t line = said.find("tavserver: start-up failed: ");
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find(c.said, line), std::string::npos) << said;
    EXPECT_EQ(said.find('\n', line), said.size() - 1) << "one line:\n" << said;
  }
}

// A database that does not exist is refused for good (exit 4) whatever
// the language of the server's messages, and its words go into the
// cp1251 log as cp1251 (checked with iconv) and onto the standard error
// stream as UTF-8; a database that takes no connections now, said in the
// same language, may take one later (exit 2). The server is a stand-in
// (tools/pg-refuser) that answers the connection as a PostgreSQL server
// with lc_messages ru_RU.UTF-8 does: the error in UTF-8, in the words of
// PostgreSQL's own Russian catalogue, before any client encoding is set.
TEST_F(ServerProcessTest, AMissingDatabaseInTheServersLanguageExits4AndItsWordsAreInTheLogsEncoding) {
  split_stderr_ = true;
  const uint16_t pg_port = tavtest::FreePort();
  if (!fs::exists("/usr/share/locale/ru/LC_MESSAGES/postgres-15.mo"))
    GTEST_SKIP() << "PostgreSQL's Russian message catalogue is not installed here; not run";
  const pid_t other = ::fork();
  if (other == 0) {
    const std::string refuser = std::string(TAV_SOURCE_DIR) + "/tools/pg-refuser/pg_refuser.py";
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl("/usr/bin/python3", "python3", refuser.c_str(), std::to_string(pg_port).c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !tavtest::Accepts("127.0.0.1", pg_port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const struct {
    const char* database;
    int exit_code;
    std::string words;
  } cases[] = {
      {"nodb", 4, "ВАЖНО: база данных \"nodb\" не существует"},
      {"closed", 2, "ВАЖНО: база \"closed\" не принимает подключения в данный момент"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    WriteIni("DSN=tav;Servername=127.0.0.1;Port=" + std::to_string(pg_port) + ";Database=" + c.database +
             ";SSLmode=disable;");
    Start();
    const int status = WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << Stderr();
    EXPECT_NE(Stderr().find("tavserver: start-up failed: the main database (DSN 'tav') cannot be opened: [08001] "),
              std::string::npos)
        << Stderr();
    EXPECT_NE(Stderr().find(c.words), std::string::npos) << Stderr();
    // The log's bytes hold the words in cp1251 as iconv makes them (the
    // double blank after the severity as the driver gives it).
    std::string words = c.words;
    words.replace(words.find(": "), 2, ":  ");
    std::string cp1251;
    ASSERT_EQ(Shell("printf '%s' '" + words + "' | iconv -f UTF-8 -t CP1251", &cp1251), 0);
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) log += ReadAll(e.path());
    EXPECT_NE(log.find(cp1251), std::string::npos) << tav::text::Cp1251ToUtf8(log);
    EXPECT_EQ(log.find(words), std::string::npos) << "UTF-8 bytes in the cp1251 log";
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// A database that does not exist, said by a PostgreSQL server whose
// lc_messages is a language with letters cp1251 lacks (French, Japanese):
// the start's line on the standard error stream holds the database's words
// with every letter, as psql shows them from the same server; the cp1251
// log holds them with '?' for each letter cp1251 lacks (as Python's codec
// replaces them). The server is a cluster of the test's own; a locale the
// machine lacks is made with localedef in the test's folder.
TEST_F(ServerProcessTest, AMissingDatabaseSaidInALanguageBeyondCp1251KeepsItsLettersOnTheStandardErrorStream) {
  split_stderr_ = true;
  const char* const languages[][2] = {{"fr", "fr_FR"}, {"ja", "ja_JP"}};
  for (const auto& l : languages)
    if (!fs::exists(std::string("/usr/share/locale/") + l[0] + "/LC_MESSAGES/postgres-15.mo"))
      GTEST_SKIP() << "PostgreSQL's " << l[0] << " message catalogue is not installed here; not run";
  // PostgreSQL runs as its own user: it must reach the locales.
  fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
  const fs::path locales = dir_ / "locales";
  fs::create_directories(locales);
  const std::string installed = tavtest::CommandOutput("locale -a");
  bool made = false;
  for (const auto& l : languages) {
    if (installed.find(std::string(l[1]) + ".utf8") != std::string::npos) continue;
    ASSERT_EQ(Shell("localedef -i " + std::string(l[1]) + " -f UTF-8 '" + (locales / l[1]).string() + ".UTF-8'"), 0);
    made = true;
  }
  if (made) ::setenv("LOCPATH", locales.c_str(), 1);
  // The server's own character type is UTF-8, so it sends its words so.
  ::unsetenv("LC_ALL");
  ::setenv("LC_CTYPE", "fr_FR.UTF-8", 1);
  tavtest::OwnCluster cluster({"tav"});
  ::unsetenv("LOCPATH");
  ::unsetenv("LC_CTYPE");
  ASSERT_TRUE(cluster.ok());
  cluster.UseItsSources();
  WriteIni("DSN=tav;Database=nosuchdb;");
  for (const auto& l : languages) {
    SCOPED_TRACE(l[0]);
    ASSERT_EQ(cluster.Psql("ALTER SYSTEM SET lc_messages TO '" + std::string(l[1]) + ".UTF-8'; SELECT pg_reload_conf();",
                           "postgres"),
              "t");
    // What psql shows of the same refusal, once the new language holds.
    const std::string psql = "psql -X -h '" + cluster.Dir() + "' -p " + cluster.Port() + " -U tav -d nosuchdb -c '' 2>&1";
    std::string refusal;
    for (int i = 0; i < 100; ++i) {
      refusal = tavtest::CommandOutput(psql);
      if (refusal.find("nosuchdb") != std::string::npos && refusal.find("does not exist") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(refusal.find("failed: "), std::string::npos) << refusal;
    std::string words = refusal.substr(refusal.find("failed: ") + 8);
    words = words.substr(0, words.find('\n'));
    ASSERT_EQ(words.find("does not exist"), std::string::npos) << words;
    EXPECT_EQ(StartAfreshAndWait(), 4) << Stderr();
    std::string one_blank = words;
    for (size_t at; (at = one_blank.find("  ")) != std::string::npos;) one_blank.erase(at, 1);
    const std::string said = Stderr();
    const size_t line = said.find("tavserver: start-up failed: the main database (DSN 'tav') cannot be opened: [08001] ");
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find(" failed: " + one_blank + "; log: ", line), std::string::npos) << said;
    std::ofstream(dir_ / "words.txt", std::ios::binary) << words;
    std::string cp1251;
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()"
                    ".decode('utf-8').encode('cp1251', 'replace'))\" '" +
                        (dir_ / "words.txt").string() + "'",
                    &cp1251),
              0);
    ASSERT_NE(cp1251.find('?'), std::string::npos) << "letters beyond cp1251: " << words;
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) log += ReadAll(e.path());
    EXPECT_NE(log.find(cp1251), std::string::npos) << tav::text::Cp1251ToUtf8(log);
  }
}

// Runs a shell script in a mount namespace of the test's own, where it may
// mount a small tmpfs without touching the machine's; its output, or
// nothing when this machine has no such namespace for the test (not root).
std::optional<std::string> InPrivateMounts(const fs::path& dir, const std::string& script) {
  std::ofstream(dir / "mounts.sh") << script << "\n";
  std::string out;
  const int code = Shell("unshare -m --propagation private bash '" + (dir / "mounts.sh").string() + "' 2>&1", &out);
  if (code == 90 || out.find("unshare: ") != std::string::npos) return std::nullopt;
  return out;
}

// A mail service that answers what is no XML-RPC (another program at its
// port) and one that does not listen: the start fails (exit 2). The mail
// library records "Failed to get service version" and writes its client's
// report of each try on the standard error stream as its error sink does
// (what the other program sent in it, its control characters shown as
// \xNN); the server's own line, last, adds what it sees at the port itself,
// so the two causes are told apart there too. The log has the library's
// text; nothing the other program sent.
TEST_F(ServerProcessTest, AMailServiceThatAnswersGarbageOrIsNotThereIsToldApartOnTheStandardErrorStream) {
  split_stderr_ = true;
  const std::string peer =
      "import http.server, sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_POST(self):\n"
      "    self.rfile.read(int(self.headers.get('Content-Length', '0')))\n"
      "    body = b'<html>\\x1b[2J WHAT-THE-PEER-SENT\\r\\nmore</html>'\n"
      "    self.send_response(200)\n"
      "    self.send_header('Content-Length', str(len(body)))\n"
      "    self.end_headers()\n"
      "    self.wfile.write(body)\n"
      "  def log_message(self, *args): pass\n"
      "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
  std::ofstream(dir_ / "peer.py") << peer;
  WriteIni(tavtest::ConnectionString(db_), "TurnNetOff=0\r\nListenAddress=127.0.0.1\r\n");
  const struct {
    const char* name;
    bool listens;
    std::string report;  // the client's, without the thread's id
    std::string seen;    // the server's own words; %PORT% for the port
  } cases[] = {
      {"answers garbage", true,
       "Error in XmlRpcClient::parseResponse: Invalid response - no methodResponse. Response:\n"
       "<html>\\x1b[2J WHAT-THE-PEER-SENT\r\nmore</html>",
       "a program takes connections at 127.0.0.1:%PORT% but gave no service version: it is not the mail service, "
       "or the service does not answer"},
      // Nothing listens at the port: the connection is refused (ECONNREFUSED).
      {"does not listen", false, "Error in XmlRpcClient::doConnect: Could not connect to server (error 111).",
       "nothing listens at 127.0.0.1:%PORT%, the mail service's port (XMLRPCPORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t mail_port = tavtest::FreePort();
    pid_t other = -1;
    if (c.listens) {
      other = ::fork();
      if (other == 0) {
        ::execl("/usr/bin/python3", "python3", (dir_ / "peer.py").c_str(), std::to_string(mail_port).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 200 && !tavtest::Accepts("127.0.0.1", mail_port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::setenv("XMLRPCPORT", std::to_string(mail_port).c_str(), 1);
    const size_t logged = Log().size();
    Start();
    const int status = WaitExit();
    if (other > 0) {
      ::kill(other, SIGKILL);
      ::waitpid(other, nullptr, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2) << Stderr();
    const std::string cause = "core mail init failed err: InitFailed(16401), msg: Failed to get service version";
    std::string seen = c.seen;
    seen.replace(seen.find("%PORT%"), 6, std::to_string(mail_port));
    // The client's report of each of the three tries, then the server's
    // line (besides the warning of a start as root).
    std::string said = Stderr();
    if (said.rfind("tavserver: warning: running as root", 0) == 0) said.erase(0, said.find('\n') + 1);
    const std::regex tried(std::regex_replace(c.report, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           ";TID=[0-9]+\n");
    const auto reports = std::distance(std::sregex_iterator(said.begin(), said.end(), tried), std::sregex_iterator());
    EXPECT_EQ(reports, 3) << said;
    const std::string line =
        "tavserver: start-up failed: the network module cannot be started (" + cause + "; " + seen + "); log: ";
    const size_t at = said.find(line);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find('\n', at), said.size() - 1) << "the server's line last:\n" << said;
    EXPECT_EQ(std::regex_replace(said.substr(0, at), tried, ""), "") << said;
    const std::string log = Log().substr(logged);
    EXPECT_NE(log.find("Error   Net       " + cause + "\r\n"), std::string::npos) << log;
    for (const std::string& text : {Stdout(), Stderr(), log}) EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(log.find("WHAT-THE-PEER-SENT"), std::string::npos) << log;
  }
}

// A log folder on a file system without a free inode is a start that may
// work later (exit 2, the system's reason said), and once two files of
// another program are gone the next start is up. The file system is a
// small tmpfs in a mount namespace of the test's own.
TEST_F(ServerProcessTest, ALogFolderWithoutFreeInodesIsAStartThatWorksOnceFreed) {
  const std::string server = std::string(TAV_BINARY_DIR) + "/server/tavserver";
  const auto out = InPrivateMounts(
      dir_,
      "cd '" + dir_.string() +
          "' && mkdir -p log && "
          "{ mount -t tmpfs -o size=1m,nr_inodes=4 tavtest log 2>/dev/null || exit 90; } && "
          "i=0; while touch log/other$i 2>/dev/null; do i=$((i+1)); done; "
          "'" +
          server +
          "' TavServer.ini >out1.txt 2>err1.txt; echo first=$?; "
          "rm -f log/other0 log/other1; "
          "'" +
          server +
          "' TavServer.ini >out2.txt 2>err2.txt & pid=$!; "
          "for n in $(seq 900); do grep -q 'TavServer started.' out2.txt && break; kill -0 $pid 2>/dev/null || break; "
          "sleep 0.1; done; kill -TERM $pid; wait $pid; echo second=$?; "
          "grep -q 'TavServer started.' out2.txt && echo started; umount log");
  if (!out) GTEST_SKIP() << "no mount namespace or tmpfs mount here (needs root); not run";
  EXPECT_NE(out->find("first=2\n"), std::string::npos) << *out;
  const std::string said = ReadAll(dir_ / "err1.txt");
  EXPECT_EQ(said.find("tavserver: start-up failed: the log file " + (dir_ / "log").string()), 0u) << said;
  EXPECT_NE(said.find("cannot be opened (No space left on device); no log"), std::string::npos) << said;
  EXPECT_NE(out->find("started\n"), std::string::npos)
      << *out << ReadAll(dir_ / "out2.txt") << ReadAll(dir_ / "err2.txt");
  EXPECT_NE(out->find("second=0\n"), std::string::npos) << *out;
}

// A log folder or a message-part cache folder on a file system without
// space (its inodes free: the folder's checks of rights and the log's open
// pass) is a start that may work later: exit 2 and one line that says so.
TEST_F(ServerProcessTest, ALogOrCacheFolderWithoutSpaceIsAStartThatMayWorkLater) {
  const std::string server = std::string(TAV_BINARY_DIR) + "/server/tavserver";
  const struct {
    const char* folder;
    std::string said, then;
    const char* fill = "";  // dd's count of 4 KiB blocks; none: until full
  } cases[] = {
      {"log", "tavserver: start-up failed: the log file " + (dir_ / "log" / "tav").string(),
       "cannot be written (No space left on device); no log\n"},
      {"cache",
       "tavserver: start-up failed: the message-part cache folder " + (dir_ / "cache").string() +
           " cannot be written (No space left on device); log: ",
       ""},
      // 4 KiB free take the start's first lines but not the rest of them.
      {"log", "tavserver: start-up failed: the log file " + (dir_ / "log" / "tav").string(),
       "cannot take the start's lines (4096 bytes free on its file system, a start needs 64 KiB); log: ", " count=15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    fs::remove_all(dir_ / "cache", ec);
    const auto out =
        InPrivateMounts(dir_, "cd '" + dir_.string() + "' && mkdir -p " + folder +
                                  " && "
                                  "{ mount -t tmpfs -o size=64k tavtest " +
                                  folder +
                                  " 2>/dev/null || exit 90; } && "
                                  "dd if=/dev/zero of=" +
                                  folder + "/filler bs=4k" + c.fill +
                                  " 2>/dev/null; "
                                  "timeout 60 '" +
                                  server + "' TavServer.ini >out.txt 2>err.txt; echo code=$?; umount " + folder);
    if (!out) GTEST_SKIP() << "no mount namespace or tmpfs mount here (needs root); not run";
    EXPECT_NE(out->find("code=2\n"), std::string::npos) << *out << ReadAll(dir_ / "err.txt");
    std::istringstream lines(ReadAll(dir_ / "err.txt"));
    std::vector<std::string> failures;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("tavserver: warning: running as root", 0) != 0) failures.push_back(line + "\n");
    ASSERT_EQ(failures.size(), 1u) << ReadAll(dir_ / "err.txt");
    EXPECT_EQ(failures[0].find(c.said), 0u) << failures[0];
    EXPECT_NE(failures[0].find(c.then, c.said.size()), std::string::npos) << failures[0];
  }
}

// A log whose file system fills while the server runs and is freed again:
// one line on the standard error stream when the first write fails, and
// once the file takes lines again, one line in it that counts the lines
// lost and says since when. The file system is a small tmpfs in a mount
// namespace of the test's own; logins of the administrator write the lines.
TEST_F(ServerProcessTest, ALogThatFillsWhileTheServerRunsIsToldOnceAndItsLostLinesCountedOnceFreed) {
  split_stderr_ = true;
  const std::string server = std::string(TAV_BINARY_DIR) + "/server/tavserver";
  const std::string login = "/usr/bin/python3 " + std::string(TAV_SOURCE_DIR) +
                            "/tools/workstation/workstation.py --port " + std::to_string(port_) +
                            " send 5 0x01000001 " + LoginHex("admin", "Adm1n-pass") + " recv 1 close >/dev/null 2>&1";
  const auto out = InPrivateMounts(
      dir_,
      "cd '" + dir_.string() +
          "' || exit 91; mkdir -p log; "
          "mount -t tmpfs -o size=1m tavtest log 2>/dev/null || exit 90; "
          "'" +
          server +
          "' TavServer.ini >out.txt 2>err.txt & pid=$!; "
          "for n in $(seq 900); do grep -q 'TavServer started.' out.txt && break; kill -0 $pid 2>/dev/null || break; "
          "sleep 0.1; done; grep -q 'TavServer started.' out.txt && echo started; "
          "echo start-bytes=$(cat log/tav*.log | wc -c); "
          "dd if=/dev/zero of=log/filler bs=4k 2>/dev/null; "
          "for n in $(seq 200); do grep -q 'cannot be written' err.txt && break; " +
          login +
          "; sleep 0.05; done; "
          "for n in $(seq 5); do " +
          login +
          "; done; sleep 0.6; "
          "rm log/filler; " +
          login +
          "; sleep 0.6; "
          "kill -TERM $pid; wait $pid; echo code=$?; cat log/tav*.log > saved.log; umount log");
  if (!out) GTEST_SKIP() << "no mount namespace or tmpfs mount here (needs root); not run";
  ASSERT_NE(out->find("started\n"), std::string::npos) << *out << ReadAll(dir_ / "err.txt");
  EXPECT_NE(out->find("code=0\n"), std::string::npos) << *out;
  // What the start wrote is well inside the room its check asks for (64 KiB).
  const size_t bytes_at = out->find("start-bytes=");
  ASSERT_NE(bytes_at, std::string::npos) << *out;
  const long start_bytes = std::strtol(out->c_str() + bytes_at + 12, nullptr, 10);
  EXPECT_GT(start_bytes, 0) << *out;
  EXPECT_LT(start_bytes, 32 * 1024) << *out;
  std::istringstream lines(ReadAll(dir_ / "err.txt"));
  std::vector<std::string> told;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("tavserver: warning: running as root", 0) != 0) told.push_back(line);
  ASSERT_EQ(told.size(), 1u) << ReadAll(dir_ / "err.txt");
  const std::string head = "tavserver: the log file " + (dir_ / "log" / "tav").string();
  EXPECT_EQ(told[0].find(head), 0u) << told[0];
  const std::regex said(
      ".*\\.log cannot be written \\(No space left on device\\) since "
      "(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d): its lines are lost until it can be, then the "
      "log says how many");
  std::smatch since;
  ASSERT_TRUE(std::regex_match(told[0], since, said)) << told[0];
  // The count line in the file, after the lines that were written before.
  const std::string log = tav::text::Cp1251ToUtf8(ReadAll(dir_ / "saved.log"));
  const std::regex counted("Warning Log       Не записано строк журнала из-за ошибки записи: ([1-9]\\d*) \\(с " +
                           since[1].str() + "\\)\r\n");
  std::smatch count;
  EXPECT_TRUE(std::regex_search(log, count, counted)) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_NE(log.find("TavServer"), std::string::npos);
}

// A REST port of 0 or above 49151 is not taken: the check's Fatal line,
// and the REST server listens on 8080 while the server runs.
TEST_F(ServerProcessTest, ARestPortOutOfRangeServesRestOn8080WithTheFatalLine) {
  split_stderr_ = true;
  private_net_ = true;
  for (const char* http_port : {"0", "49152"}) {
    SCOPED_TRACE(std::string("HttpPort=") + http_port);
    WriteIni(tavtest::ConnectionString(db_), "ListenAddress=127.0.0.1\r\n",
             std::string("HttpPort=") + http_port + "\r\n");
    std::error_code ec;
    fs::remove_all(dir_ / "log", ec);
    Start();
    if (!WaitStarted() && WIFEXITED(status_) && WEXITSTATUS(status_) == 124)
      GTEST_SKIP() << "no network namespace of its own here (needs root); not run";
    ASSERT_GT(pid_, 0) << Stdout() << Stderr() << Log();
    EXPECT_TRUE(AcceptsInServersNet(8080));
    EXPECT_TRUE(AcceptsInServersNet(port_));
    Signal(SIGTERM);
    const int status = WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(
        Log().find(std::string("Fatal   Kernel    Некорректное значение номера порта TCP/IP для сервера REST API: '") +
                   http_port + "'."),
        std::string::npos)
        << Log();
  }
}

// What the settings say before the server knows its log folder (a value
// they refuse to take) goes to the head of that folder's log, never to a
// file of its own in the working folder, and the server logs there.
TEST_F(ServerProcessTest, ALineOfTheSettingsBeforeTheLogOpensIsInTheLog) {
  split_stderr_ = true;
  WriteIni(tavtest::ConnectionString(db_), "ListenAddress=127.0.0.1\r\nDictionary Refresh Time=soon\r\n");
  Start();
  ASSERT_TRUE(WaitStarted()) << Stdout() << Stderr() << Log();
  Signal(SIGTERM);
  const int status = WaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = Log();
  const size_t fatal = log.find("Fatal   Kernel    Некорректное значение времени обновления справочников: 'soon'.");
  EXPECT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(fatal, log.find("--- Старт")) << log;
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".log") << e.path();
}

// With ListenAddress both ports take connections on that address alone;
// without it, on every address (another loopback address shows which).
TEST_F(ServerProcessTest, TheListenAddressBindsBothPortsToItAlone) {
  split_stderr_ = true;
  for (const bool loopback_only : {true, false}) {
    SCOPED_TRACE(loopback_only ? "ListenAddress=127.0.0.1" : "no ListenAddress");
    WriteIni(tavtest::ConnectionString(db_), loopback_only ? "ListenAddress=127.0.0.1\r\n" : "");
    Start();
    ASSERT_TRUE(WaitStarted()) << Stdout() << Stderr() << Log();
    for (const uint16_t p : {port_, http_port_}) {
      EXPECT_TRUE(Accepts("127.0.0.1", p)) << p;
      EXPECT_EQ(Accepts("127.0.0.2", p), !loopback_only) << p;
    }
    // A start as root says so, on the standard error stream and in the log.
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(Stderr().find("tavserver: warning: running as root") != std::string::npos, root) << Stderr();
    Signal(SIGTERM);
    const int status = WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Log().find("Warning Kernel    TavServer runs as root (user id 0)") != std::string::npos, root);
  }
}

}  // namespace
