/*
 * Drives the remote syslog sender through the log's public calls and reads what arrives on a real
 * UDP socket on the loopback address. In the first two tests the collector is bound first, because
 * the settings text carries its port, and the clock is fixed before the log opens so that time
 * stamps are exact. The tests then compare the datagrams with the console and the day's log file.
 * The last test covers settings that Open refuses and the filter words.
 */
#include "kxsys/log/remote_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

// A syslog collector on 127.0.0.1: a UDP socket the test reads datagrams from.
class Collector {
 public:
  // The address is bound with port 0, so the kernel picks a free port and getsockname reads it
  // back; test runs at the same time don't collide.
  Collector() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Collector() { close(fd_); }
  int port() const { return port_; }
  // The next datagram, or "" after the timeout.
  std::string Receive(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and a failure -1, and both read as "no datagram".
    if (poll(&p, 1, timeout_ms) != 1) return {};
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // The explicit length keeps the terminating NUL in the string, which the size and last-byte
    // checks rely on.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The extra settings come first and must end with a newline, or "logfile=" would be glued to their
// last line.
std::string Settings(const std::string& dir, const Collector& c, const std::string& extra) {
  return extra + "logfile=" + dir +
         "/srv.log\nlogasync=0\ntraceini=NUL\nlogtime=2\nlogfileperday=1\nremote_ip=127.0.0.1\n" +
         "remote_port=" + std::to_string(c.port()) + "\nremote_log_appname=tavtest\n";
}

TEST_F(LogTest, DatagramsFollowTheBsdSyslogForm) {
  Collector collector;
  platform::ManualClock clock(At(2024, 1, 5, 13, 5, 9, 123));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Settings(dir_.string(), collector, "remote_log= ONLY\nlogtoconsole=1\naddthreadid=0\n"), &h),
            0u);
  ::testing::internal::CaptureStdout();
  KxLogCustErrorEx(h, "net", "connect to %s failed", "A");
  KxLogCustFatal(h, "gone");
  std::string console = ::testing::internal::GetCapturedStdout();
  std::string d = collector.Receive();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // Parsed field by field, as a collector would.
  std::regex form(R"(<(\d+)>([A-Z][a-z]{2}) ([ \d]\d) (\d\d:\d\d:\d\d) (\S+) ([^:]+): (.*))");
  std::smatch m;
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), '\0');
  std::string text = d.substr(0, d.size() - 1);
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  // PRI is facility * 8 + severity: 1 * 8 + 3 = 11, a user-level error. The fatal line below gives
  // 1 * 8 + 2 = 10.
  EXPECT_EQ(m[1], "11");
  EXPECT_EQ(m[2], "Jan");
  // A one-digit day is padded with a space, not a zero.
  EXPECT_EQ(m[3], " 5");
  EXPECT_EQ(m[4], "13:05:09");
  EXPECT_EQ(m[5], host);
  EXPECT_EQ(m[6], "tavtest");
  EXPECT_EQ(m[7], "2024-01-05 13:05:09.123;net;ERROR;connect to A failed");
  std::string fatal = collector.Receive();
  EXPECT_TRUE(fatal.starts_with("<10>Jan  5 13:05:09 ")) << fatal;
  CloseLog(h);
  EXPECT_EQ(console, "");                             // mode "only": nothing on the console
  EXPECT_EQ(ReadFile(Path("srv.20240105.log")), "");  // and nothing in the file
}

TEST_F(LogTest, FilterAndModeBothAndLongLines) {
  Collector collector;
  platform::ManualClock clock(At(2024, 3, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Settings(dir_.string(), collector, "remote_log=both\nremote_log_filter=warning\n"), &h), 0u);
  KxLogCustInfo(h, "quiet");
  // The 3000 characters exceed the room of one datagram, so this line also checks the cut.
  KxLogCustWarning(h, "%s", std::string(3000, 'w').c_str());
  std::string d = collector.Receive();
  EXPECT_EQ(d.size(), 1017u);  // 1016 characters and the NUL
  EXPECT_TRUE(d.starts_with("<12>Mar 15 08:00:00 "));
  // Had the info line been sent, it would have been queued ahead of the warning, so the prefix
  // check above guards this too.
  EXPECT_EQ(collector.Receive(200), "");  // the info line was not sent
  CloseLog(h);
  std::string file = ReadFile(Path("srv.20240315.log"));
  EXPECT_NE(file.find(";;;quiet"), std::string::npos);  // both: the file has every line
}

TEST_F(LogTest, RemoteSettingsErrors) {
  Collector collector;
  KxLogHandle h = 0;
  EXPECT_EQ(Open("main", "remote_log=yes\ntraceini=NUL\nlogfile=NUL\n", &h), 0x5002u);
  EXPECT_EQ(Open("main", "remote_log=both\nremote_ip=\ntraceini=NUL\nlogfile=NUL\n", &h), 0x5002u);
  // The filter word is matched without regard to case.
  EXPECT_EQ(RemoteFilterFromText("ERROR"), 2);
  EXPECT_EQ(RemoteFilterFromText("loud"), -1);
}

}  // namespace
}  // namespace kxsys::log::testing
