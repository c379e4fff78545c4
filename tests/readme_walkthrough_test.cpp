// The README's walk from scripts/run to a registered (and then cancelled)
// agreement, run as it stands: scripts/exchange brings up the private
// PostgreSQL, the stand-in mail service and centre and two participants
// from this build tree, and each "$ " line of the README's walkthrough
// block runs in one bash session (ports moved to free ones, build/run to
// this tree, the passwords that the run printed); every command must
// succeed and print exactly the lines the README shows under it, the
// participants' logs hold no Error line and no Warning but those the
// log's page (docs/log.md) lists (over both runs, their stops included), and
// TavConfig reads back the settings that the run wrote through it. A second run on the folder while
// the first serves refuses at once and touches nothing. The servers listen
// on 127.0.0.1 alone; one participant stopped by its stop command leaves
// the other running. Ctrl-C then stops
// every program, and a second run starts on the data of the first (the
// mail service on the folder's port, which it is not given again); its
// output going through a pipe whose reader died (`scripts/run | tee` and
// Ctrl-C) does not keep it from stopping everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using tavtest::ReadAll;

// Whether something listens on the loopback port (of that loopback address).
bool Listening(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

// A free port with the next one free too (the second participant's).
uint16_t FreePortPair(uint16_t from) {
  for (uint16_t p = from; p < from + 2000; p += 2)
    if (!Listening(p) && !Listening(static_cast<uint16_t>(p + 1)) && tavtest::PortFree(p) &&
        tavtest::PortFree(static_cast<uint16_t>(p + 1)) && tavtest::ClaimPort(p) &&
        tavtest::ClaimPort(static_cast<uint16_t>(p + 1)))
      return p;
  return 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One command of the walkthrough and the lines the README shows under it.
struct Step {
  std::string command;
  std::string output;
};

std::vector<Step> Walkthrough() {
  const std::string readme = ReadAll(fs::path(TAV_SOURCE_DIR) / "README.md");
  const size_t from = readme.find("<!-- walkthrough -->");
  const size_t to = readme.find("<!-- /walkthrough -->");
  std::vector<Step> steps;
  if (from == std::string::npos || to == std::string::npos) return steps;
  std::istringstream block(readme.substr(from, to - from));
  for (std::string line; std::getline(block, line);) {
    if (line.rfind("$ ", 0) == 0)
      steps.push_back({line.substr(2), ""});
    else if (!steps.empty() && line.rfind("```", 0) != 0)
      steps.back().output += line + "\n";
  }
  return steps;
}

// The Warnings a clean run still shows: the first `text` of each item of
// the log page's list between <!-- warnings --> and <!-- /warnings -->
// (an item's lines joined by blanks).
std::vector<std::string> ExpectedWarnings() {
  const std::string readme = ReadAll(fs::path(TAV_SOURCE_DIR) / "docs/log.md");
  const size_t from = readme.find("<!-- warnings -->");
  const size_t to = readme.find("<!-- /warnings -->");
  std::vector<std::string> texts;
  if (from == std::string::npos || to == std::string::npos) return texts;
  std::istringstream block(readme.substr(from, to - from));
  std::vector<std::string> items;
  for (std::string line; std::getline(block, line);) {
    if (line.rfind("- ", 0) == 0)
      items.push_back(line.substr(2));
    else if (!items.empty() && line.rfind("  ", 0) == 0)
      items.back() += " " + line.substr(2);
  }
  for (const std::string& item : items) {
    const size_t open = item.find('`');
    const size_t close = open == std::string::npos ? open : item.find('`', open + 1);
    if (close != std::string::npos) texts.push_back(item.substr(open + 1, close - open - 1));
  }
  return texts;
}

// Whether the line holds the text, each "*" of it standing for any run of
// characters.
bool Matches(const std::string& line, const std::string& text) {
  size_t at = 0;
  for (size_t from = 0;;) {
    const size_t star = text.find('*', from);
    const std::string piece = text.substr(from, star == std::string::npos ? std::string::npos : star - from);
    at = line.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
    if (star == std::string::npos) return true;
    from = star + 1;
  }
}

// A cp1251 log in UTF-8, by iconv.
std::string Utf8Log(const fs::path& path) {
  std::string out;
  if (FILE* p = ::popen(("iconv -f cp1251 -t utf-8 '" + path.string() + "'").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// scripts/exchange as a child in a folder of its own.
class Exchange {
 public:
  // through_tee: the output goes through a tee into the output file, as
  // `scripts/exchange | tee` does; mail 0: no TAV_MAIL_PORT.
  Exchange(const fs::path& var, uint16_t port, uint16_t http, uint16_t mail, bool through_tee = false)
      : out_(var / "exchange.out") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("TAV_BUILD_DIR", TAV_BINARY_DIR, 1);
      ::setenv("TAV_VAR_DIR", var.c_str(), 1);
      ::setenv("TAV_PORT", std::to_string(port).c_str(), 1);
      ::setenv("TAV_HTTP_PORT", std::to_string(http).c_str(), 1);
      if (mail)
        ::setenv("TAV_MAIL_PORT", std::to_string(mail).c_str(), 1);
      else
        ::unsetenv("TAV_MAIL_PORT");
      ::unsetenv("TAV_ADMIN_PASSWORD");
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const std::string script = std::string(TAV_SOURCE_DIR) + "/scripts/exchange";
      if (through_tee) {
        const std::string line = "exec > >(echo $BASHPID > '" + out_.string() + ".tee'; exec tee -a '" +
                                 out_.string() + "' >/dev/null) 2>&1; exec /bin/bash '" + script + "'";
        ::execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char*>(nullptr));
      }
      ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  pid_t Pid() const { return pid_; }
  // The tee of a run through_tee dies (killed as a Ctrl-C kills it).
  void KillTee() const {
    std::ifstream in(out_.string() + ".tee");
    pid_t tee = 0;
    if (in >> tee && tee > 0) ::kill(tee, SIGKILL);
  }
  ~Exchange() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const { return ReadAll(out_); }
  // Waits for the ready line of the run that started at offset.
  bool Ready(size_t offset) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < until) {
      const std::string out = Output();
      if (out.find("exchange: ready", offset) != std::string::npos) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // Ctrl-C: the exit status, -1 when it did not end in time.
  int Interrupt() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    pid_ = -1;
    return status;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

TEST(ReadmeWalkthrough, EndsWithTheAgreementRegisteredOnBothParticipants) {
  if (::access((fs::path(TAV_BINARY_DIR) / "tools/workstation/tav-workstation").c_str(), X_OK) != 0 ||
      ::access((fs::path(TAV_BINARY_DIR) / "server/tavserver").c_str(), X_OK) != 0)
    GTEST_SKIP() << "tavserver or tav-workstation is not built";
  const std::vector<Step> steps = Walkthrough();
  ASSERT_GT(steps.size(), 5u) << "no walkthrough block in README.md";

  const tavtest::ScratchDir scratch("walkthrough");
  const fs::path var = scratch.path();
  const uint16_t port = FreePortPair(static_cast<uint16_t>(28000 + (::getpid() % 500) * 4));
  const uint16_t http = FreePortPair(static_cast<uint16_t>(port + 2));
  const uint16_t mail = FreePortPair(static_cast<uint16_t>(http + 2));
  ASSERT_TRUE(port && http && mail);

  size_t offset = 0;
  std::vector<std::string> passwords;
  {
    Exchange exchange(var, port, http, mail);
    ASSERT_TRUE(exchange.Ready(0)) << exchange.Output();
    const std::string out = exchange.Output();

    // Another run on the same folder (on other ports) refuses at once,
    // naming the running one, and touches nothing of it.
    const std::string service_log = ReadAll(var / "log/velmix-service.log");
    const int second = std::system(("TAV_BUILD_DIR='" + std::string(TAV_BINARY_DIR) + "' TAV_VAR_DIR='" +
                                    var.string() + "' TAV_PORT=" + std::to_string(port + 100) +
                                    " /bin/bash '" + TAV_SOURCE_DIR + "/scripts/exchange' > '" +
                                    (var / "second.out").string() + "' 2>&1")
                                       .c_str());
    EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 1) << second << ReadAll(var / "second.out");
    EXPECT_NE(ReadAll(var / "second.out").find("is in use by the run pid " + std::to_string(exchange.Pid())),
              std::string::npos)
        << ReadAll(var / "second.out");
    EXPECT_EQ(ReadAll(var / "log/velmix-service.log").rfind(service_log, 0), 0u) << "the service's log was touched";
    // Each participant's administrator, with the password printed once.
    const std::regex printed("first administrator 'admin', password: (\\S+)");
    for (std::sregex_iterator m(out.begin(), out.end(), printed), end; m != end; ++m) passwords.push_back((*m)[1]);
    ASSERT_EQ(passwords.size(), 2u) << out;

    // The README's lines with this run's ports, tree and passwords; each
    // command's output goes to a file of its own.
    std::ostringstream script;
    script << "cd '" << TAV_SOURCE_DIR << "'\n";
    for (size_t i = 0; i < steps.size(); ++i) {
      std::string command = steps[i].command;
      command = Replace(command, "build/run/", std::string(TAV_BINARY_DIR) + "/");
      for (auto [from, to] : {std::pair{7020, port}, {7021, port + 1}, {8080, http}, {8081, http + 1}})
        command = Replace(command, std::to_string(from), std::to_string(to));
      command = Replace(command, "'password printed for LOC01'", "'" + passwords[0] + "'");
      command = Replace(command, "'password printed for LOC02'", "'" + passwords[1] + "'");
      script << "{ " << command << "\n} > '" << (var / ("step" + std::to_string(i))).string() << "' 2>&1 || "
             << "{ echo \"failed: " << i << "\"; exit 1; }\n";
    }
    std::ofstream(var / "walkthrough.sh") << script.str();
    const int rc =
        std::system(("ASAN_OPTIONS=detect_leaks=0 /bin/bash '" + (var / "walkthrough.sh").string() + "'").c_str());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(ReadAll(var / ("step" + std::to_string(i))), steps[i].output) << "$ " << steps[i].command;
    }
    ASSERT_EQ(rc, 0) << exchange.Output();
    // TavConfig reads back the settings the run wrote through it, as they are.
    const int readback = std::system(("ASAN_OPTIONS=detect_leaks=0 '" + std::string(TAV_BINARY_DIR) +
                                      "/config-tool/tavconfig' --configure --installdir='" + (var / "LOC01").string() +
                                      "' -i '" + (var / "LOC01/TavServer.ini").string() + "' -o '" +
                                      (var / "readback.ini").string() + "' --headless > /dev/null 2>&1")
                                         .c_str());
    EXPECT_EQ(readback, 0);
    EXPECT_EQ(ReadAll(var / "readback.ini"), ReadAll(var / "LOC01/TavServer.ini"));

    // The servers listen on 127.0.0.1 alone (another loopback address
    // finds nothing).
    for (uint16_t p : {port, static_cast<uint16_t>(port + 1), http, static_cast<uint16_t>(http + 1)}) {
      EXPECT_TRUE(Listening(p)) << p;
      EXPECT_FALSE(Listening(p, INADDR_LOOPBACK + 1)) << p;
    }
    // One participant stopped alone: the run says so and keeps the other.
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(out, stop, std::regex("LOC02  stop it alone: (\\S+) (\\S+)"))) << out;
    EXPECT_EQ(std::system(("'" + stop[1].str() + "' '" + stop[2].str() + "'").c_str()), 0);
    const auto said = [&](const std::string& text) {
      for (int i = 0; i < 300 && exchange.Output().find(text) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return exchange.Output().find(text) != std::string::npos;
    };
    EXPECT_TRUE(said("exchange: tavserver LOC02 stopped in order\nexchange: the others keep running: LOC01\n"))
        << exchange.Output();
    EXPECT_FALSE(Listening(static_cast<uint16_t>(port + 1)));
    EXPECT_TRUE(Listening(port)) << exchange.Output();

    // Ctrl-C stops everything: no server, service or database is left.
    EXPECT_EQ(exchange.Interrupt(), 0) << exchange.Output();
    for (uint16_t p : {port, static_cast<uint16_t>(port + 1), http, static_cast<uint16_t>(http + 1), mail})
      EXPECT_FALSE(Listening(p)) << p;
    EXPECT_FALSE(fs::exists(var / "pg/data/postmaster.pid"));
    offset = exchange.Output().size();
  }

  // A second run starts on the data of the first; without TAV_MAIL_PORT
  // the mail service keeps the folder's port, as the participants keep
  // theirs.
  Exchange again(var, port, http, 0, true);
  ASSERT_TRUE(again.Ready(offset)) << again.Output();
  EXPECT_EQ(again.Output().find("first administrator", offset), std::string::npos);
  EXPECT_NE(again.Output().find("mail and crypto service  127.0.0.1:" + std::to_string(mail) + "   log " +
                                    (var / "log/velmix-service.log").string() +
                                    "  (TAV_MAIL_PORT not given: the port of the folder's last run, " +
                                    (var / "mail-service.port").string() + ")\n",
                                offset),
            std::string::npos)
      << again.Output();
  EXPECT_TRUE(Listening(mail));
  const std::string ws = std::string(TAV_BINARY_DIR) + "/tools/workstation/tav-workstation --port " +
                         std::to_string(port + 1) + " --user admin --password '" + passwords[1] + "' agreements > '" +
                         (var / "again").string() + "'";
  EXPECT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + ws).c_str()), 0);
  EXPECT_NE(ReadAll(var / "again").find("LOC01.0 CANCEL_REGISTERED"), std::string::npos) << ReadAll(var / "again");
  // Ctrl-C with the output's reader gone first: everything still stops.
  again.KillTee();
  EXPECT_EQ(again.Interrupt(), 0) << again.Output();
  for (uint16_t p : {port, static_cast<uint16_t>(port + 1), http, static_cast<uint16_t>(http + 1), mail})
    EXPECT_FALSE(Listening(p)) << p;
  EXPECT_FALSE(fs::exists(var / "pg/data/postmaster.pid"));

  // What the participants logged over both runs, their stops included,
  // holds no error, and no Warning but those the log's page lists.
  const std::vector<std::string> expected_warnings = ExpectedWarnings();
  EXPECT_FALSE(expected_warnings.empty()) << "no list of Warnings in docs/log.md";
  for (const char* participant : {"LOC01", "LOC02"})
    for (const auto& e : fs::directory_iterator(var / participant / "log")) {
      if (e.path().extension() != ".log") continue;
      const std::string log = ReadAll(e.path());
      EXPECT_EQ(log.find(" Error   "), std::string::npos) << e.path() << "\n" << log;
      std::istringstream lines(Utf8Log(e.path()));
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" Warning ") == std::string::npos) continue;
        bool listed = false;
        for (const std::string& text : expected_warnings) listed = listed || Matches(line, text);
        EXPECT_TRUE(listed) << e.path() << ": " << line;
      }
    }
}

}  // namespace
