#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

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
  clock.Advance(1);
  KxLogCustErrorEx(h, "cat", "after %s", "x");
  CloseLog(h);
  EXPECT_EQ(Files(), (std::vector<std::string>{"srv.2024011513.log", "srv.2024011514.log"}));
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
  for (const char* name : {"srv.20240110.log", "srv.20240111.log", "srv.20240112.log", "srv.20240113.log",
                           "srv.20240114.log", "srv.error.20240111.log", "srv.2024011.log", "srv.2024a115.log",
                           "srv.20240116.log", "other.20240101.log"})
    std::ofstream(Path(name)) << "x";
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Sync(dir_.string(), "logfileperday=1\nlogfiledepth=3\n"), &h), 0u);
  KxLogCustInfo(h, "first");
  CloseLog(h);
  EXPECT_EQ(Files(), (std::vector<std::string>{"other.20240101.log", "srv.2024011.log", "srv.20240113.log",
                                               "srv.20240114.log", "srv.20240115.log", "srv.20240116.log",
                                               "srv.2024a115.log"}));
}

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
  clock.Advance(30LL * 60 * 1000);
  KxLogCustError(h, "kept");
  CloseLog(h);
  EXPECT_EQ(ReadFile(Path("srv.2024011514.log")), "14:00:00.000;;ERROR;kept\r\n");
  EXPECT_TRUE(fs::is_symlink(Path("srv.2024011513.log")));
}

TEST_F(LogTest, OpenRefusesBadSettings) {
  struct Case {
    const char* settings;
    KxERR code;
  } cases[] = {
      {"logfiledepth=0\n", 0x5002},        {"logfilecache=63\n", 0x5002},   {"logfilecache=32768\n", 0x5002},
      {"logfilenametype=-1\n", 0x5002},    {"logtime=7\n", 0x5002},         {"logfileperday=0\nlogtime=3\n", 0x5002},
      {"remote_log=yes\n", 0x5002},        {"remote_log=both\n", 0x5002},   {"logfiledepth=1\n", 0},
      {"logfilecache=64\n", 0},            {"logfilecache=32767\n", 0},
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
  std::regex form(R"(\d{14};kxsyslog;WARNING;Incorrect value of logtime parameter. Value 4 is forbidden. The value 5 )"
                  R"(will be used instead\r\n\d{14};;;counted\r\n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST_F(LogTest, OptionsOverrideTheIniOnlyWhenForced) {
  KxIniHandle ini = Ini("main", Sync(dir_.string(), "logfiledepth=48\nlogfileperday=0\n"));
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
  EXPECT_EQ(first_end, 16383u);
  EXPECT_EQ(text.substr(first_end - 3, 3), "..>");
  EXPECT_NE(text.find("short;TID "), std::string::npos);
  RcRef<KxLogImpl> closed(new KxLogImpl(false));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(WriteTo(closed.get(), 0, "c", "%s", "one"), 0x5001u);
  EXPECT_EQ(WriteTo(closed.get(), 0, "c", "two"), 0x5001u);
  EXPECT_EQ(WriteTo(closed.get(), 2, "c", "three"), 0x5001u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "You've forgotten to make KxLogOpen function call!\n;c;;one\n;c;ERROR;three\n");
}

}  // namespace
}  // namespace kxsys::log::testing
