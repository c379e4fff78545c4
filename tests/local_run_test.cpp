// The local run's scripts as a developer meets them, on one participant
// (scripts/exchange --single over this build tree): a first start that
// fails (its operator port held by another program) still prints the
// administrator's password and says why the server did not start; the next
// run on the folder starts, the printed password logs in, and the server
// listens on 127.0.0.1 alone; a run with other ports listens on and prints
// those; a server that stopped after a fatal error, or crashed, is started
// again (a crash named with its report, a kill -9 in the run's own words);
// in the whole exchange, the mail service that ends is started again, and
// one that stops answering is said in one line.
// scripts/run reads its options and ports before anything else: what was
// wrong and the usage text come before any set-up, build or folder. The
// set-up installs only absent packages and upgrades nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using tavtest::ReadAll;

using tavtest::Accepts;
using tavtest::PortHolder;

// scripts/exchange --single as a child on a folder, its output in a file;
// with single false the whole exchange (two participants, the mail service
// at the port mail, the centre).
class SingleRun {
 public:
  SingleRun(const fs::path& var, uint16_t port, uint16_t http, const std::string& build = TAV_BINARY_DIR,
            bool single = true, uint16_t mail = 0)
      : out_(var / "run.out") {
    offset_ = fs::exists(out_) ? fs::file_size(out_) : 0;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("TAV_BUILD_DIR", build.c_str(), 1);
      ::setenv("TAV_VAR_DIR", var.c_str(), 1);
      ::setenv("TAV_PORT", std::to_string(port).c_str(), 1);
      ::setenv("TAV_HTTP_PORT", std::to_string(http).c_str(), 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::unsetenv("TAV_ADMIN_PASSWORD");
      if (mail)
        ::setenv("TAV_MAIL_PORT", std::to_string(mail).c_str(), 1);
      else
        ::unsetenv("TAV_MAIL_PORT");
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const std::string script = std::string(TAV_SOURCE_DIR) + "/scripts/exchange";
      if (single)
        ::execl("/bin/bash", "bash", script.c_str(), "--single", static_cast<char*>(nullptr));
      else
        ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SingleRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // What this run printed.
  std::string Output() const { return ReadAll(out_).substr(offset_); }
  // Waits for the ready line (or another text, past the first `from`
  // bytes of the output); false when the run ended first.
  bool Ready(const std::string& text = "exchange: ready", size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < until) {
      if (Output().find(text, from) != std::string::npos) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Ctrl-C, or nothing (signal 0) for a run that ends by itself: its exit
  // status, -1 when it did not end in time.
  int End(int signal) {
    if (signal && pid_ > 0) ::kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status_;
  }

 private:
  bool Ended() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ < 0;
  }

  fs::path out_;
  size_t offset_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
};

bool Built() {
  for (const char* program : {"server/tavserver", "db-setup/tavdbsetup", "config-tool/tavconfig",
                              "tools/password-hash/tav-password-hash", "tools/workstation/tav-workstation"})
    if (::access((fs::path(TAV_BINARY_DIR) / program).c_str(), X_OK) != 0) return false;
  return true;
}

TEST(LocalRun, AFailedFirstStartKeepsThePasswordAndEachRunListensOnLoopbackOnItsPorts) {
  if (!Built()) GTEST_SKIP() << "the programs of the run are not built";
  const tavtest::ScratchDir scratch_dir("local_run");
  const fs::path var = scratch_dir.path();
  const uint16_t port = tavtest::FreePort(), http = tavtest::FreePort();
  ASSERT_TRUE(port && http);
  const std::string ports_line =
      "operators 127.0.0.1:" + std::to_string(port) + "  REST http://127.0.0.1:" + std::to_string(http);

  // The first start meets its operator port held: the password was stored
  // and printed before, and the run says why the server did not start.
  std::string password;
  {
    PortHolder holder(port);
    ASSERT_TRUE(holder.held());
    SingleRun run(var, port, http);
    EXPECT_EQ(run.End(0), 1 << 8) << run.Output();
    const std::string out = run.Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("LOC01  first administrator 'admin', password: (\\S+)"))) << out;
    password = m[1];
    EXPECT_NE(out.find("exchange: tavserver LOC01 did not start: tavserver: start-up failed: the operator port cannot "
                       "be bound (127.0.0.1:" +
                       std::to_string(port) + ": Address already in use)"),
              std::string::npos)
        << out;
  }

  // With the port free the next run starts on the folder's data: no new
  // password, the printed one logs in, and only 127.0.0.1 is listened on.
  {
    SingleRun run(var, port, http);
    ASSERT_TRUE(run.Ready()) << run.Output();
    const std::string out = run.Output();
    EXPECT_EQ(out.find("first administrator"), std::string::npos) << out;
    EXPECT_NE(out.find("LOC01  " + ports_line + "  log "), std::string::npos) << out;
    const std::string login = "ASAN_OPTIONS=detect_leaks=0 '" + std::string(TAV_BINARY_DIR) +
                              "/tools/workstation/tav-workstation' --port " + std::to_string(port) +
                              " --user admin --password '" + password + "' users > /dev/null 2>&1";
    EXPECT_EQ(std::system(login.c_str()), 0) << "the printed password logs in";
    // The administrator has every right of the users' table and no other
    // bit (0x1 0x2 0x8 0x20 0x80 0x100 0x1000 0x10000 0x20000), which
    // add-user takes for another one.
    const std::string as_admin = "ASAN_OPTIONS=detect_leaks=0 '" + std::string(TAV_BINARY_DIR) +
                                 "/tools/workstation/tav-workstation' --port " + std::to_string(port) +
                                 " --user admin --password '" + password + "' ";
    const fs::path listed = var / "users.txt";
    EXPECT_EQ(std::system((as_admin + "users > '" + listed.string() + "' 2>&1").c_str()), 0);
    const std::string users = ReadAll(listed);
    std::smatch perms;
    ASSERT_TRUE(std::regex_search(users, perms, std::regex("\"perms\": ?(\\d+)"))) << users;
    EXPECT_EQ(perms[1], "201131") << users;
    EXPECT_EQ(std::system((as_admin + "add-user second Str0ng-pass-1 " + perms[1].str() + " > /dev/null 2>&1").c_str()), 0)
        << "add-user takes the administrator's rights";
    for (const uint16_t p : {port, http}) {
      EXPECT_TRUE(Accepts("127.0.0.1", p)) << p;
      EXPECT_FALSE(Accepts("127.0.0.2", p)) << p;
    }
    EXPECT_EQ(run.End(SIGINT), 0) << run.Output();
  }

  // A run with other ports listens on those and prints them.
  const uint16_t port2 = tavtest::FreePort(), http2 = tavtest::FreePort();
  {
    SingleRun run(var, port2, http2);
    ASSERT_TRUE(run.Ready()) << run.Output();
    EXPECT_NE(run.Output().find("LOC01  operators 127.0.0.1:" + std::to_string(port2) +
                                "  REST http://127.0.0.1:" + std::to_string(http2) + "  log "),
              std::string::npos)
        << run.Output();
    for (const uint16_t p : {port2, http2}) EXPECT_TRUE(Accepts("127.0.0.1", p)) << p;
    for (const uint16_t p : {port, http}) EXPECT_FALSE(Accepts("127.0.0.1", p)) << p;
    EXPECT_EQ(run.End(SIGINT), 0) << run.Output();
  }
}

// The pid of the program whose command line holds the text (a server's
// -ENAME), or 0.
pid_t PidWith(const std::string& text) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadAll(e.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("tavserver") != std::string::npos && line.find(text) != std::string::npos &&
        line.find("bash") == std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// A server that stopped after a fatal error (exit code 3) is started again
// and the run says so; once it is stopped in order, no participant is left
// and the run ends with exit code 0. The first server is a stand-in that
// says it started and ends with 3 (as one whose network module gave up),
// the second the real one.
TEST(LocalRun, AServerStoppedAfterAFatalErrorIsStartedAgain) {
  if (!Built()) GTEST_SKIP() << "the programs of the run are not built";
  const tavtest::ScratchDir scratch_dir("local_run_restart");
  const fs::path var = scratch_dir.path();
  const fs::path build = var / "build";
  for (const char* program : {"db-setup/tavdbsetup", "config-tool/tavconfig", "tools/password-hash/tav-password-hash",
                              "server/tavserver-stop"}) {
    fs::create_directories((build / program).parent_path());
    fs::create_symlink(fs::path(TAV_BINARY_DIR) / program, build / program);
  }
  const fs::path mark = var / "fatal-error-given";
  std::ofstream(build / "server/tavserver")
      << "#!/bin/bash\nif [[ ! -e '" << mark.string() << "' ]]; then : > '" << mark.string()
      << "'; echo 'TavServer started.'; exit 3; fi\nexec '" << TAV_BINARY_DIR << "/server/tavserver' \"$@\"\n";
  fs::permissions(build / "server/tavserver", fs::perms(0755));
  const uint16_t port = tavtest::FreePort(), http = tavtest::FreePort();
  SingleRun run(var, port, http, build.string());
  ASSERT_TRUE(run.Ready("exchange: tavserver LOC01 started again")) << run.Output();
  EXPECT_NE(run.Output().find("exchange: ready; stop with Ctrl-C\nexchange: tavserver LOC01 stopped after a fatal "
                              "error (exit code 3); starting it again\n"),
            std::string::npos)
      << run.Output();
  EXPECT_TRUE(Accepts("127.0.0.1", port));
  // Its last participant stopped in order (SIGTERM to the server, as its
  // unit stops it): the run ends by itself, with exit code 0 as after
  // Ctrl-C.
  // This run's own server, by its stop name (other runs may be going).
  std::smatch stop;
  const std::string out = run.Output();
  ASSERT_TRUE(std::regex_search(out, stop, std::regex("LOC01  stop it alone: \\S+ (\\S+)"))) << out;
  const pid_t server = PidWith("-E" + stop[1].str());
  ASSERT_GT(server, 0) << run.Output();
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  const int status = run.End(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.Output();
  EXPECT_NE(run.Output().find("exchange: tavserver LOC01 stopped in order\nexchange: no participant is running\n"),
            std::string::npos)
      << run.Output();
}


// A server that crashes (a SIGSEGV, a SIGABRT) or is killed (kill -9) is
// reported by the run, a crash with its crash report, in place of bash's
// own job report, and is started again, as the unit restarts an installed
// server.
TEST(LocalRun, AServerThatCrashedOrWasKilledIsReportedInItsOwnWordsAndStartedAgain) {
  if (!Built()) GTEST_SKIP() << "the programs of the run are not built";
  const tavtest::ScratchDir scratch_dir("local_run_crash");
  const fs::path var = scratch_dir.path();
  const uint16_t port = tavtest::FreePort(), http = tavtest::FreePort();
  ASSERT_TRUE(port && http);
  SingleRun run(var, port, http);
  ASSERT_TRUE(run.Ready()) << run.Output();
  std::smatch stop;
  const std::string out = run.Output();
  ASSERT_TRUE(std::regex_search(out, stop, std::regex("LOC01  stop it alone: \\S+ (\\S+)"))) << out;
  const std::string report = "; its crash report: " + (var / "TavServer.dmp").string();
  const struct {
    int signal;
    std::string said, dumped;
  } cases[] = {{SIGSEGV, "crashed (SIGSEGV)" + report, "SIGSEGV"},
               {SIGKILL, "was killed (SIGKILL)", ""},
               {SIGABRT, "crashed (SIGABRT)" + report, "SIGABRT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const pid_t server = PidWith("-E" + stop[1].str());
    ASSERT_GT(server, 0) << run.Output();
    const size_t from = run.Output().size();
    ASSERT_EQ(::kill(server, c.signal), 0);
    ASSERT_TRUE(run.Ready("exchange: tavserver LOC01 started again\n", from)) << run.Output();
    // What the run said since, and nothing else: no job report of bash.
    EXPECT_EQ(run.Output().substr(from),
              "exchange: tavserver LOC01 " + c.said + "; starting it again\nexchange: tavserver LOC01 started again\n");
    if (!c.dumped.empty()) {
      EXPECT_NE(ReadAll(var / "TavServer.dmp").find(c.dumped), std::string::npos) << ReadAll(var / "TavServer.dmp");
    }
    const pid_t again = PidWith("-E" + stop[1].str());
    EXPECT_GT(again, 0);
    EXPECT_NE(again, server);
    EXPECT_TRUE(Accepts("127.0.0.1", port));
  }
  EXPECT_EQ(run.End(SIGINT), 0) << run.Output();
}

// A free port with the next one free too (the second participant's),
// claimed for this process.
uint16_t FreePortPair(uint16_t from) {
  for (uint16_t p = from; p < from + 2000; p += 2)
    if (tavtest::PortFree(p) && tavtest::PortFree(static_cast<uint16_t>(p + 1)) && tavtest::ClaimPort(p) &&
        tavtest::ClaimPort(static_cast<uint16_t>(p + 1)))
      return p;
  return 0;
}

// The pid of the stand-in mail service at the port, or 0.
pid_t MailServicePid(uint16_t port) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadAll(e.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("velmix_service.py") != std::string::npos &&
        line.find("--port " + std::to_string(port) + " ") != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The whole exchange: its mail service, when it ends (a kill -9 here), is
// started again over the state it keeps, as a participant is, and the run
// goes on; one that stops answering while it runs (stopped with SIGSTOP) is
// said in one line within seconds, and again once it answers.
TEST(LocalRun, ADeadMailServiceIsStartedAgainAndOneThatStopsAnsweringIsSaid) {
  if (!Built()) GTEST_SKIP() << "the programs of the run are not built";
  const tavtest::ScratchDir scratch_dir("local_run_mail");
  const fs::path var = scratch_dir.path();
  const uint16_t port = FreePortPair(static_cast<uint16_t>(29000 + (::getpid() % 300) * 8));
  const uint16_t http = FreePortPair(static_cast<uint16_t>(port + 2));
  const uint16_t mail = FreePortPair(static_cast<uint16_t>(http + 2));
  ASSERT_TRUE(port && http && mail);
  SingleRun run(var, port, http, TAV_BINARY_DIR, false, mail);
  ASSERT_TRUE(run.Ready()) << run.Output();
  const pid_t service = MailServicePid(mail);
  ASSERT_GT(service, 0) << run.Output();
  size_t from = run.Output().size();
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  ASSERT_TRUE(run.Ready("exchange: the mail service started again\n", from)) << run.Output();
  EXPECT_NE(run.Output().find("exchange: the mail service ended by itself (SIGKILL); starting it again\n"
                              "exchange: the mail service started again\n",
                              from),
            std::string::npos)
      << run.Output().substr(from);
  const pid_t again = MailServicePid(mail);
  ASSERT_GT(again, 0);
  EXPECT_NE(again, service);
  EXPECT_TRUE(Accepts("127.0.0.1", mail));
  EXPECT_TRUE(Accepts("127.0.0.1", port));

  // Stopped: it still takes connections, but answers nothing.
  from = run.Output().size();
  ASSERT_EQ(::kill(again, SIGSTOP), 0);
  const std::string silent = "exchange: the mail service (pid " + std::to_string(again) + ", 127.0.0.1:" +
                             std::to_string(mail) + ") runs but does not answer (no reply within 3 s); the "
                             "participants' mail waits until it does\n";
  const bool said = run.Ready(silent, from);
  // Let it go on, whatever was said: some seconds more of silence, said no more.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  ::kill(again, SIGCONT);
  ASSERT_TRUE(said) << run.Output().substr(from);
  ASSERT_TRUE(run.Ready("exchange: the mail service answers again\n", from)) << run.Output().substr(from);
  EXPECT_EQ(run.Output().substr(from), silent + "exchange: the mail service answers again\n");
  EXPECT_EQ(MailServicePid(mail), again) << "not started again while it ran";
  EXPECT_EQ(run.End(SIGINT), 0) << run.Output();
}

// The usage comes first: a mistyped option, a port that is not one or
// --help touches no folder (the checks come before the set-up and the
// build); so do the run's ports that meet one another, said in words.
TEST(LocalRun, ScriptsRunReadsItsOptionsBeforeAnythingElse) {
  const tavtest::ScratchDir scratch_dir("local_run_usage");
  const fs::path scratch = scratch_dir.path();
  // What was wrong is named before the usage.
  // So is a port of the environment that is not one (the REST port as the
  // server takes it, at most 49151; the second participant's the next).
  const struct {
    const char* env;
    const char* options;
    int exit_code;
    const char* said;
    bool usage = true;  // the usage text follows
  } cases[] = {
      {"", "--help", 0, ""},
      {"", "--no-such-option", 2, "scripts/run: unknown option '--no-such-option'\n"},
      {"", "--single stray", 2, "scripts/run: --single takes nothing after it, not 'stray'\n"},
      {"", "--reset-admin NOBODY", 2, "scripts/run: --reset-admin takes LOC01 or LOC02, not 'NOBODY'\n"},
      {"TAV_PORT=72l1", "--single", 2, "scripts/run: TAV_PORT='72l1' is not a port from 1 to 65535\n"},
      {"TAV_PORT=70000", "", 2,
       "scripts/run: TAV_PORT='70000' is not a port from 1 to 65534; LOC02 takes the next one\n"},
      {"TAV_HTTP_PORT=abc", "--single", 2, "scripts/run: TAV_HTTP_PORT='abc' is not a port from 1 to 49151\n"},
      {"TAV_HTTP_PORT=49152", "--single", 2, "scripts/run: TAV_HTTP_PORT='49152' is not a port from 1 to 49151\n"},
      {"TAV_MAIL_PORT=0", "", 2, "scripts/run: TAV_MAIL_PORT='0' is not a port from 1 to 65535\n"},
      // Ports that are each one but meet another of the run.
      {"TAV_PORT=8081", "", 2,
       "scripts/run: LOC01's operator port 8081 is also LOC02's REST port: every port of the run must be its own "
       "(TAV_PORT, TAV_HTTP_PORT and TAV_MAIL_PORT set them)\n",
       false},
      {"TAV_HTTP_PORT=7020", "--single", 2,
       "scripts/run: LOC01's operator port 7020 is also LOC01's REST port: every port of the run must be its own "
       "(TAV_PORT, TAV_HTTP_PORT and TAV_MAIL_PORT set them)\n",
       false},
      {"TAV_MAIL_PORT=8081", "", 2,
       "scripts/run: LOC02's REST port 8081 is also the mail service's port: every port of the run must be its own "
       "(TAV_PORT, TAV_HTTP_PORT and TAV_MAIL_PORT set them)\n",
       false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + c.options);
    const fs::path var = scratch / "var", build = scratch / "build", out = scratch / "out";
    const std::string command = std::string(c.env) + " TAV_VAR_DIR='" + var.string() + "' TAV_BUILD_DIR='" +
                                build.string() + "' /bin/bash '" + TAV_SOURCE_DIR + "/scripts/run' " + c.options +
                                " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << ReadAll(out);
    if (c.usage) {
      EXPECT_EQ(ReadAll(out).rfind(std::string(c.said) + "usage: scripts/run [--single]\n", 0), 0u) << ReadAll(out);
    } else {
      EXPECT_EQ(ReadAll(out), c.said);
    }
    EXPECT_FALSE(fs::exists(var));
    EXPECT_FALSE(fs::exists(build));
  }
}

// scripts/setup decides from dpkg's status alone: a package that is there
// in any unpacked state (its triggers pending or awaited, half-configured)
// is left alone, and only what is absent is installed, together with the
// upgrades it needs, each named first; --no-upgrades stops instead.
// dpkg-query, apt-get and sudo are stand-ins on PATH.
TEST(LocalRun, ScriptsSetupInstallsOnlyWhatIsAbsentWithTheUpgradesItNeeds) {
  const tavtest::ScratchDir dir("local_run_setup");
  const fs::path scratch = dir.path();
  const fs::path bin = scratch / "bin", statuses = scratch / "statuses", calls = scratch / "calls";
  fs::create_directories(bin);
  // dpkg-query -W -f='${Status}\n' PACKAGE: the line of the table, else
  // "install ok installed"; a package the table marks "-" is unknown.
  std::ofstream(bin / "dpkg-query") << "#!/bin/sh\nfor p; do :; done\nline=$(grep \"^$p \" '" << statuses.string()
                                    << "' | cut -d' ' -f2-)\n"
                                       "case $line in\n"
                                       "  -) echo \"dpkg-query: no packages found matching $p\" >&2; exit 1 ;;\n"
                                       "  '') echo 'install ok installed' ;;\n"
                                       "  *) echo \"$line\" ;;\n"
                                       "esac\n";
  // apt-get: a simulated install (-s) answers the case's lines, changes
  // nothing and is not recorded; every other call is recorded.
  const fs::path simulation = scratch / "simulation";
  std::ofstream(bin / "apt-get") << "#!/bin/sh\nfor a; do [ \"$a\" = -s ] && exec cat '" << simulation.string()
                                 << "'; done\necho \"apt-get $*\" >>'" << calls.string() << "'\n";
  std::ofstream(bin / "sudo") << "#!/bin/sh\nexec \"$@\"\n";
  for (const char* tool : {"dpkg-query", "apt-get", "sudo"}) fs::permissions(bin / tool, fs::perms(0755));
  const std::string present =
      "libc-bin install ok triggers-pending\nman-db install ok triggers-awaited\n"
      "lintian install ok half-configured\ntmux hold ok installed\ncurl deinstall ok installed\n";
  const std::string absent =
      present + "rapidjson-dev -\nclang-format deinstall ok config-files\niproute2 install reinstreq half-installed\n";
  const std::string install = "apt-get install -y -q --no-install-recommends --no-upgrade rapidjson-dev clang-format "
                              "iproute2\n";
  // What apt-get -s prints when an absent package needs newer versions of
  // installed ones (the installed version in brackets).
  const std::string upgrading =
      "Inst libc6 [2.36-9+deb12u3] (2.36-9+deb12u4 Debian:12.5/stable [amd64])\n"
      "Inst perl [5.36.0-7] (5.36.0-7+deb12u1 Debian:12.5/stable [amd64]) []\n"
      "Inst rapidjson-dev (1.1.0+dfsg2-7.1 Debian:12.5/stable [all])\nConf rapidjson-dev (1.1.0+dfsg2-7.1)\n";
  const struct {
    const char* what;
    std::string statuses, simulated, options;
    int exit_code;
    std::string said, called;
  } cases[] = {
      {"everything there, some waiting for triggers", present, "", "", 0, "setup: all packages present\n", ""},
      {"three absent", absent, "Inst rapidjson-dev (1.1.0+dfsg2-7.1 Debian:12.5/stable [all])\n", "", 0,
       "setup: installing rapidjson-dev clang-format iproute2\n", "apt-get update -q\n" + install},
      {"three absent that would upgrade two installed: named, then installed together", absent, upgrading, "", 0,
       "setup: installing rapidjson-dev clang-format iproute2\n"
       "setup: upgrading what the install needs: libc6 2.36-9+deb12u3 -> 2.36-9+deb12u4, "
       "perl 5.36.0-7 -> 5.36.0-7+deb12u1\n",
       "apt-get update -q\n" + install},
      {"the same with --no-upgrades: named, nothing installed", absent, upgrading, "--no-upgrades", 1,
       "setup: installing rapidjson-dev clang-format iproute2\n"
       "setup: installing rapidjson-dev clang-format iproute2 would upgrade installed packages: "
       "libc6 2.36-9+deb12u3 -> 2.36-9+deb12u4, perl 5.36.0-7 -> 5.36.0-7+deb12u1\n"
       "setup: nothing was installed (--no-upgrades); run scripts/setup to install them with those upgrades\n",
       "apt-get update -q\n"},
      {"the same through the environment (scripts/run, scripts/test)", absent, upgrading, "TAV_NO_UPGRADES=1", 1,
       "setup: installing rapidjson-dev clang-format iproute2\n"
       "setup: installing rapidjson-dev clang-format iproute2 would upgrade installed packages: "
       "libc6 2.36-9+deb12u3 -> 2.36-9+deb12u4, perl 5.36.0-7 -> 5.36.0-7+deb12u1\n"
       "setup: nothing was installed (--no-upgrades); run scripts/setup to install them with those upgrades\n",
       "apt-get update -q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(statuses, std::ios::trunc) << c.statuses;
    std::ofstream(simulation, std::ios::trunc) << c.simulated;
    fs::remove(calls);
    const fs::path out = scratch / "out";
    // An option that is an assignment goes to the environment instead.
    const bool variable = c.options.find('=') != std::string::npos;
    const std::string command = (variable ? c.options + " " : std::string()) + "PATH='" + bin.string() +
                                "':\"$PATH\" /bin/bash '" + TAV_SOURCE_DIR + "/scripts/setup' " +
                                (variable ? std::string() : c.options) + " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status << ReadAll(out);
    EXPECT_EQ(ReadAll(out), c.said);
    EXPECT_EQ(fs::exists(calls) ? ReadAll(calls) : "", c.called);
  }
}

}  // namespace
