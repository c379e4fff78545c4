/*
 * Tests the exported functions through real handles: the counted opening of the default log, its
 * retry after a failure, unknown and closed handles, and the custom logger and composer hooks.
 * Expected lines are looked up in the dated log file, with the clock fixed where the text contains
 * a time. The default log is shared by the whole process, so the tests that open it close it
 * again.
 */
#include "kxsys/log/log_api.h"

#include <gtest/gtest.h>

#include <string>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

// Writes without a writer thread, into a file named by day, such as srv.20240115.log.
std::string Plain(const std::string& dir) {
  return "logfile=" + dir + "/srv.log\nlogasync=0\naddthreadid=0\ntraceini=NUL\nlogfileperday=1\n";
}

TEST_F(LogTest, DefaultLogOpenCountAndCodePrefix) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxIniHandle ini = Ini("kxsyslog", Plain(dir_.string()));
  uint32_t errors = LogErrorCount();
  EXPECT_EQ(KxLogOpenEx("kxsyslog", ini), 0u);
  EXPECT_EQ(KxLogOpenEx("kxsyslog", ini), 0u);
  KxLogErrorWithCode(0x2002, "connect to %s", "A");
  // 0x17777 is 96119 in decimal and has no description. The %s belongs to the caller's format and
  // still gets its argument behind the code prefix.
  KxLogErrorWithCodeEx(0x17777, "c", "literal %s", "x");
  EXPECT_EQ(LogErrorCount(), errors + 2);  // the log statistics count them
  KxLogClose();
  // One of two opens is still unmatched, so the log must stay open.
  EXPECT_EQ(KxLogIsOpened(), 1);
  KxLogClose();
  EXPECT_EQ(KxLogIsOpened(), 0);
  KxLogClose();  // a third close does nothing
  std::string text = ReadFile(Path("srv.20240115.log"));
  EXPECT_NE(text.find("08:00:00.000;;ERROR;kxerr 8194=0x2002 - 'CONN:SOCK_MAKEADDR';connect to A\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(";c;ERROR;kxerr 96119=0x17777 - 'No description';literal x\r\n"), std::string::npos);
}

TEST_F(LogTest, FailedOpenLeavesTheDefaultLogClosedAndRetries) {
  KxIniHandle bad = Ini("kxsyslog", Plain(dir_.string()) + "logfiledepth=0\n");
  EXPECT_EQ(KxLogOpenEx("kxsyslog", bad), 0x5002u);
  EXPECT_EQ(KxLogIsOpened(), 0);
  // Succeeds only if the failed open gave its count back; otherwise this call would return 0
  // without opening anything.
  KxIniHandle good = Ini("other", Plain(dir_.string()));
  EXPECT_EQ(KxLogOpenEx("other", good), 0u);
  EXPECT_EQ(KxLogIsOpened(), 1);
  KxLogClose();
}

TEST_F(LogTest, InvalidHandlesAndHooks) {
  KxLogCustInfo(0, "nothing");
  // Not in the set of custom logs, so it is never followed as a pointer.
  KxLogCustInfo(12345, "nothing");
  EXPECT_EQ(KxLogCustFlush(0), 0x5003u);
  EXPECT_EQ(KxSysLogSetCustLogger(0, nullptr, nullptr), 3u);
  EXPECT_EQ(KxLogCustSetWriter(0, FileWriter), nullptr);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("main", Plain(dir_.string()), &h), 0u);
  EXPECT_EQ(KxLogCustSetWriter(h, nullptr), nullptr);
  KxLogCustClose(h);
  std::erase(logs_, h);
  KxLogCustInfo(h, "closed handle: nothing written, no crash");
  EXPECT_EQ(KxLogCustFlush(h), 0x5003u);
  EXPECT_EQ(KxLogCustOpen(nullptr, "x"), 2u);
}

// A custom logger replaces Write entirely, even on a closed log.
TEST_F(LogTest, CustomLoggerReceivesTheUnformattedCall) {
  // Static, because the lambda must capture nothing to convert to a plain function pointer.
  static std::string seen;
  auto logger = [](int severity, const char* category, const char* format, va_list args) -> KxERR {
    char text[64];
    vsnprintf(text, sizeof text, format, args);
    seen = std::to_string(severity) + "|" + category + "|" + text;
    return 77;
  };
  RcRef<KxLogImpl> log(ResolveLog(KX_LOG_DEFAULT));
  KxLogCustLoggerFn previous = nullptr;
  ASSERT_EQ(KxSysLogSetCustLogger(KX_LOG_DEFAULT, logger, &previous), 0u);
  // The logger's own result comes back from Write, and a null category reaches it as an empty
  // string.
  EXPECT_EQ(WriteTo(log.get(), 1, nullptr, "n=%d", 5), 77u);
  EXPECT_EQ(seen, "1||n=5");
  KxLogWarningEx("cat", "x%s", "y");
  EXPECT_EQ(seen, "1|cat|xy");
  // The default log outlives this test, so the logger that fills seen is replaced by one that only
  // returns a code.
  auto restore = [](int, const char*, const char*, va_list) -> KxERR { return 0x5001; };
  KxSysLogSetCustLogger(KX_LOG_DEFAULT, restore, nullptr);
}

class TextComposer final : public RcImpl<ILogComposer> {
 public:
  int Compose(char* buffer, int size) override { return std::snprintf(buffer, static_cast<size_t>(size), "composed"); }
};

TEST_F(LogTest, ComposerLinesInBothModes) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  for (const char* async : {"logasync=0\n", "logasync=1\n"}) {
    // Starts each round without the file, so the line found below comes from this round.
    fs::remove(Path("srv.20240115.log"));
    KxLogHandle h = 0;
    ASSERT_EQ(Open("main", std::string(async) + Plain(dir_.string()), &h), 0u);
    auto* composer = new TextComposer;
    KxLogCustComposer(h, 2, "comp", composer);
    // The test's reference goes before the close: a line still waiting needs the log's own
    // reference to the composer.
    composer->Release();
    CloseLog(h);
    EXPECT_NE(ReadFile(Path("srv.20240115.log")).find("08:00:00.000;comp;ERROR;composed\r\n"), std::string::npos)
        << async;
  }
}

}  // namespace
}  // namespace kxsys::log::testing
