/*
 * Drives the log through its public calls and checks what ends up on disk, in the system log and
 * on standard error. A typical test builds INI text with Sync, opens a log on it, writes a few
 * lines, closes the log and compares file names and contents. Where a stamp or a dated name
 * matters, a ManualClock is installed before the open, so that the first file already carries the
 * test's time. Writing is synchronous unless a case's own settings, placed ahead of the shared
 * ones, ask for the queue.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

// Builds the shared INI text. With logasync=0 the calling thread writes the line itself, without
// thread ids the lines can be compared literally, and traceini=NUL keeps the trace lines out of
// the opening announcements.
std::string Sync(const std::string& dir, const std::string& extra) {
  // The first matching key wins, so the case's own settings come first.
  return extra + "logfile=" + dir + "/srv.log\nlogasync=0\naddthreadid=0\ntraceini=NUL\n";
}

TEST_F(LogTest, PerHourFilesSwitchAtTheHourAndLinesHaveTheirFormat) {
  platform::ManualClock clock(At(2024, 1, 15, 13, 59, 59, 999));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=2\nlogtime=2\n"), &h), 0u);
  KxLogCustWarningEx(h, "cat", "before %d", 1);
  // One millisecond takes 13:59:59.999 to 14:00:00.000, so the next line belongs to a new hour and
  // must open srv.2024011514.log.
  clock.Advance(1);
  KxLogCustErrorEx(h, "cat", "after %s", "x");
  CloseLog(h);
  EXPECT_EQ(Files(), (std::vector<std::string>{"srv.2024011513.log", "srv.2024011514.log"}));
  // The fraction has three digits because a manual clock reports no microseconds; logtime=2 puts
  // the date in front. The exact comparison also shows that the open itself wrote no line.
  EXPECT_EQ(ReadFile(Path("srv.2024011513.log")), "2024-01-15 13:59:59.999;cat;WARNING;before 1\r\n");
  EXPECT_EQ(ReadFile(Path("srv.2024011514.log")), "2024-01-15 14:00:00.000;cat;ERROR;after x\r\n");
}

TEST_F(LogTest, PerDayFilesSwitchAtMidnightWithBothNameTypes) {
  struct Case {
    const char* settings;
    const char* first;
    const char* second;
  } cases[] = {
      {"logfileperday=1\nlogfilenametype=1\n", "srv.20240115.log", "srv.20240116.log"},
      {"logfileperday=1\nlogfilenametype=0\n", "srv.log.20240115", "srv.log.20240116"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::ManualClock clock(At(2024, 1, 15, 23, 59, 59, 999));
    platform::ScopedClock scoped(clock);
    KxLogHandle h = 0;
    ASSERT_EQ(Open("main", Sync(dir_.string(), c.settings), &h), 0u);
    KxLogCustInfo(h, "late");
    clock.Advance(1);
    KxLogCustInfo(h, "early");
    CloseLog(h);
    EXPECT_EQ(Files(), (std::vector<std::string>{c.first, c.second}));
    EXPECT_EQ(ReadFile(Path(c.second)), "00:00:00.000;;;early\r\n");  // time only: the date is in the name
  }
}

TEST_F(LogTest, OldDatedFilesBeyondTheDepthAreDeleted) {
  // The list mixes dated files of this log with names that only look similar: seven digits, a
  // letter within the date, another base name. srv.error.20240111.log has an extra part before the
  // date.
  for (const char* name :
       {"srv.20240110.log", "srv.20240111.log", "srv.20240112.log", "srv.20240113.log", "srv.20240114.log",
        "srv.error.20240111.log", "srv.2024011.log", "srv.2024a115.log", "srv.20240116.log", "other.20240101.log"})
    std::ofstream(Path(name)) << "x";
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=1\nlogfiledepth=3\n"), &h), 0u);
  KxLogCustInfo(h, "first");
  CloseLog(h);
  // A depth of 3 counts the current file: the 13th, 14th and 15th stay, the 10th to 12th go, and
  // so does the old error file. The 16th is later than the clock's day and is kept.
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"other.20240101.log", "srv.2024011.log", "srv.20240113.log", "srv.20240114.log",
                                      "srv.20240115.log", "srv.20240116.log", "srv.2024a115.log"}));
}

// Depth 3 means srv.log and two numbered files. The open moves run3 to srv.1.log and run2 to
// srv.2.log, and run1 drops off the end.
TEST_F(LogTest, NumberedFilesShiftOnEachOpen) {
  std::ofstream(Path("srv.log")) << "run3";
  std::ofstream(Path("srv.1.log")) << "run2";
  std::ofstream(Path("srv.2.log")) << "run1";
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=0\nlogfiledepth=3\nlogtime=2\n"), &h), 0u);
  CloseLog(h);
  EXPECT_EQ(Files(), (std::vector<std::string>{"srv.1.log", "srv.2.log", "srv.log"}));
  EXPECT_EQ(ReadFile(Path("srv.2.log")), "run2");
  EXPECT_EQ(ReadFile(Path("srv.1.log")), "run3");
  EXPECT_EQ(ReadFile(Path("srv.log")), "");
}

TEST_F(LogTest, SecondaryLogGetsErrorsAndSwitchesWithTheMain) {
  platform::ManualClock clock(At(2024, 1, 15, 13, 59, 59, 999));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=2\nerr_log_section=errs\n"), &h), 0u);
  KxLogCustInfo(h, "info");
  KxLogCustError(h, "bad one");
  clock.Advance(1);
  KxLogCustFatal(h, "worse");
  CloseLog(h);
  // The exact match shows that the info line stayed out of the secondary file. The stamp has no
  // date because logtime defaults to 3 for dated files.
  EXPECT_EQ(ReadFile(Path("srv.error.2024011513.log")), "13:59:59.999;;ERROR;bad one\r\n");
  EXPECT_EQ(ReadFile(Path("srv.error.2024011514.log")), "14:00:00.000;;FATAL;worse\r\n");
  EXPECT_NE(ReadFile(Path("srv.2024011513.log")).find(";kxsyslog;;Secondary log opened"), std::string::npos);
  // The fatal line also went to the system log, as literal text.
  auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().strings.back(), "14:00:00.000;;FATAL;worse");
  EXPECT_EQ(records.back().type, platform::SystemLogType::Error);
}

// A disk that refuses writes: the failure is reported once to the system
// log and the logger keeps going; the next file takes the lines again.
TEST_F(LogTest, FullDiskIsReportedAndTheLoggerKeepsGoing) {
  // /dev/full opens normally and fails writes with ENOSPC, so Open succeeds and the first line
  // meets the error.
  fs::create_symlink("/dev/full", Path("srv.2024011513.log"));
  platform::ManualClock clock(At(2024, 1, 15, 13, 30, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=2\n"), &h), 0u);
  KxLogCustError(h, "lost %d", 1);
  KxLogCustError(h, "lost %d", 2);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);  // the second failure within the minute is only counted
  EXPECT_NE(records[0].strings.back().find("OS-err occurred 1 times in 60 sec"), std::string::npos);
  EXPECT_NE(records[0].strings.back().find("msg 'fflush failed'"), std::string::npos);
  // Thirty minutes from 13:30 reach 14:00 exactly, where the log leaves the failing file for the
  // next hour's name.
  clock.Advance(30LL * 60 * 1000);
  KxLogCustError(h, "kept");
  CloseLog(h);
  EXPECT_EQ(ReadFile(Path("srv.2024011514.log")), "14:00:00.000;;ERROR;kept\r\n");
  EXPECT_TRUE(fs::is_symlink(Path("srv.2024011513.log")));
}

TEST_F(LogTest, OpenRefusesBadSettings) {
  // The accepted entries sit on the edges of the refused ones: depth 1 against 0, cache 64 against
  // 63, 32767 against 32768. logtime=3 fails only together with logfileperday=0, since neither the
  // stamp nor the name would hold a date.
  struct Case {
    const char* settings;
    KxERR code;
  } cases[] = {
      {"logfiledepth=0\n", 0x5002},     {"logfilecache=63\n", 0x5002}, {"logfilecache=32768\n", 0x5002},
      {"logfilenametype=-1\n", 0x5002}, {"logtime=7\n", 0x5002},       {"logfileperday=0\nlogtime=3\n", 0x5002},
      {"remote_log=yes\n", 0x5002},     {"remote_log=both\n", 0x5002}, {"logfiledepth=1\n", 0},
      {"logfilecache=64\n", 0},         {"logfilecache=32767\n", 0},
  };
  for (const Case& c : cases) {
    KxLogHandle h = 0;
    EXPECT_EQ(Open("main", Sync(dir_.string(), c.settings), &h), c.code) << c.settings;
    if (c.code == 0) CloseLog(h);
  }
}

TEST_F(LogTest, RefusedTimeFormsAreReplacedWithAWarning) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=0\nlogtime=4\n"), &h), 0u);
  KxLogCustInfo(h, "counted");
  CloseLog(h);
  std::string text = ReadFile(Path("srv.log"));
  // The stamp is matched by pattern because logtime=5 prints the monotonic counter, which the
  // manual clock does not control.
  std::regex form(R"(\d{14};kxsyslog;WARNING;Incorrect value of logtime parameter. Value 4 is forbidden. The value 5 )"
                  R"(will be used instead\r\n\d{14};;;counted\r\n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST_F(LogTest, OptionsOverrideTheIniOnlyWhenForced) {
  KxIniHandle ini = Ini("main", Sync(dir_.string(), "logfiledepth=48\nlogfileperday=0\n"));
  // An option with force 0 only replaces the default, so the INI's 48 wins; with force 1 it beats
  // the INI. The third case shows that keys are compared with their letter case.
  struct Case {
    KxLogOption option;
    int expected;
  } cases[] = {{{"logfiledepth", "24", 0}, 48}, {{"logfiledepth", "24", 1}, 24}, {{"LogFileDepth", "24", 1}, 48}};
  for (const Case& c : cases) {
    KxLogOption options[] = {c.option, {nullptr, nullptr, 0}};
    ASSERT_EQ(KxLogOpenWithOption("main", ini, options), 0u);
    RcRef<KxLogImpl> log(ResolveLog(KX_LOG_DEFAULT));
    EXPECT_EQ(log->Settings().depth, c.expected);
    KxLogClose();
  }
}

TEST_F(LogTest, LongLinesAreCutAndEarlyCallsGoToStandardError) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=0\nlogtime=2\naddthreadid=1\n"), &h), 0u);
  std::string big(20000, 'x');
  KxLogCustInfo(h, "%s", big.c_str());
  KxLogCustInfo(h, "short");
  CloseLog(h);
  std::string text = ReadFile(Path("srv.log"));
  size_t first_end = text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  // The line buffer takes 16384 bytes including the final NUL, so a cut line has 16383 characters,
  // the last three being the mark. No thread id follows it.
  EXPECT_EQ(first_end, 16383u);
  EXPECT_EQ(text.substr(first_end - 3, 3), "..>");
  EXPECT_NE(text.find("short;TID "), std::string::npos);
  RcRef<KxLogImpl> closed(new KxLogImpl(false));
  ::testing::internal::CaptureStderr();
  // The first early call prints the reminder and its own line, even at severity 0. After that only
  // severities 2 and 3 get through, so "two" is missing from the output.
  EXPECT_EQ(WriteTo(closed.get(), 0, "c", "%s", "one"), 0x5001u);
  EXPECT_EQ(WriteTo(closed.get(), 0, "c", "two"), 0x5001u);
  EXPECT_EQ(WriteTo(closed.get(), 2, "c", "three"), 0x5001u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "You've forgotten to make KxLogOpen function call!\n;c;;one\n;c;ERROR;three\n");
}

// A numbered log configured on something that is not a plain file is
// written as it is: a FIFO keeps its place and gets the lines.
TEST_F(LogTest, NumberedLogOnAFifoIsWrittenAsItIs) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened first and without blocking; otherwise opening the FIFO for writing
  // would wait for a reader or fail.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* text : {"first run", "second run"}) {
    KxLogHandle h = 0;
    ASSERT_EQ(Open("main", Sync(dir_.string(), "logfile=" + fifo + "\nlogfileperday=0\nlogtime=2\n"), &h), 0u);
    KxLogCustInfo(h, text);
    CloseLog(h);
  }
  char buf[4096];
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  const std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_NE(got.find(";;;first run\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find(";;;second run\r\n"), std::string::npos) << got;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Files(), (std::vector<std::string>{"pipe"}));
}

// The same for a device node: never renamed to a numbered name, never
// replaced by a plain file.
TEST_F(LogTest, NumberedLogOnADeviceIsNeverShifted) {
  const std::string device = Path("null");
  // Major 1, minor 3 is the null device on Linux. Creating a node needs privileges, and a file
  // system mounted without device support refuses to open it, so both cases skip the test.
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod: " << std::strerror(errno);
  const int probe = ::open(device.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
  ::close(probe);
  // With a depth of 2, the second and third opens would rename a plain file.
  for (int run = 0; run < 3; ++run) {
    KxLogHandle h = 0;
    ASSERT_EQ(Open("main",
                   Sync(dir_.string(), "logfile=" + device +
                                           "\nlogfileperday=0\nlogfiledepth=2\n"
                                           "logtime=2\n"),
                   &h),
              0u);
    KxLogCustInfo(h, "to nowhere");
    CloseLog(h);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Files(), (std::vector<std::string>{"null"}));
}

// A disk that fills up: the flush (and the close) answer the failure, the
// system log hears of it once, and the file holds only whole lines.
TEST_F(LogTest, FullDiskFailsTheFlushAndLeavesNoTornLine) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, it lets
  // the write fail with EFBIG.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  for (const char* mode : {"logasync=0\n", "logasync=1\n"}) {
    SCOPED_TRACE(mode);
    clock.Advance(61000);  // past the system log's quiet minute
    fs::remove(Path("srv.log"));
    KxLogHandle h = 0;
    ASSERT_EQ(
        Open("main", Sync(dir_.string(), std::string(mode) + "logfileperday=0\nlogtime=2\nlogfilecache=64\n"), &h), 0u);
    // Flush first, so that the lines announcing the open are on disk and file_size is the true
    // starting point.
    ASSERT_EQ(KxLogCustFlush(h), 0u);
    const size_t records = Records().size();
    rlimit small = saved;
    // The 100 spare bytes take one test line of 54 bytes (23 of stamp, 3 semicolons, 26 of text,
    // CR and LF). The second would end at byte 108, so it must vanish whole.
    small.rlim_cur = static_cast<rlim_t>(fs::file_size(Path("srv.log")) + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 20; ++i) KxLogCustInfo(h, "line number %02d of the test", i);
    const KxERR full = KxLogCustFlush(h);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_NE(full, 0u);
    EXPECT_EQ(Records().size(), records + 1) << "one system log report";
    KxLogCustInfo(h, "after the disk had room again");
    EXPECT_EQ(KxLogCustFlush(h), 0u);
    CloseLog(h);
    const std::string text = ReadFile(Path("srv.log"));
    // The pattern must cover the whole text, so a half line at any point fails it.
    std::regex whole(R"((2024-01-15 \d\d:\d\d:\d\d\.\d{3};[^\r\n]*\r\n)*)");
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
    EXPECT_NE(text.find(";;;line number 00 of the test\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(";;;line number 19"), std::string::npos) << text;
    EXPECT_NE(text.find(";;;after the disk had room again\r\n"), std::string::npos) << text;
  }
  std::signal(SIGXFSZ, previous);
}

}  // namespace
}  // namespace kxsys::log::testing
