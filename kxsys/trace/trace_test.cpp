/*
 * Tests the trace switches from the log functions down to the shared-memory store, then the hash
 * and the error limiter alone. The log tests write a trace INI, open a log that names it and
 * compare the switches returned with the lines found in the log file. The store test works on the
 * registry directly and alters raw entry bytes to reach the damage checks. Manual clocks fix the
 * dates and intervals that the expected texts contain.
 */
#include "kxsys/trace/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kxsys/log/log_test_support.h"

namespace kxsys::log::testing {
namespace {

std::string TraceSettings(const std::string& dir, const std::string& trace_ini) {
  return "logfile=" + dir + "/srv.log\nlogasync=0\naddthreadid=0\nlogfileperday=1\ntraceini=" + trace_ini + "\n";
}

TEST_F(LogTest, TracePointsFollowTheTraceIni) {
  std::string trace = Path("trace.ini");
  // All four keys belong to category MQ. The expectations below show how they combine: 0 switches
  // a message off, 2 switches it on regardless of severity, and 1 defers to the severity's own
  // key, so "by severity" ends up off because error is 0.
  std::ofstream(trace) << "[kxsyslog:trace:MQ]\noff %d=0\nforced=2\nby severity=1\nerror=0\n";
  // The date returns in the log file's name, srv.20240115.log.
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  KxLogHandle h = 0;
  ASSERT_EQ(Open("kxsyslog", TraceSettings(dir_.string(), trace), &h), 0u);
  EXPECT_EQ(*trcheckEx_KxLogCustErrorEx_(h, "MQ", "off %d", 1), 0);
  EXPECT_EQ(*trcheckEx_KxLogCustErrorEx_(h, "MQ", "forced"), 1);
  EXPECT_EQ(*trcheckEx_KxLogCustErrorEx_(h, "MQ", "by severity"), 0);
  // A new message in a new category: registered with its initial state.
  int32_t* sw = trcheckEx_KxLogCustErrorEx_(h, "NET", "connect failed %d", 5);
  EXPECT_EQ(*sw, 1);
  // The format text is the key, not the finished message, so another argument finds the same
  // switch.
  EXPECT_EQ(trcheckEx_KxLogCustErrorEx_(h, "NET", "connect failed %d", 6), sw);  // resolved once
  int32_t* off = trcheckEx_KxLogCustInfoEx_0(h, "NET", "quiet one");
  EXPECT_EQ(*off, 0);
  // Refused formats and fatal severity are always on and register nothing.
  EXPECT_EQ(*trcheckEx_KxLogCustErrorEx_0(h, "NET", "a=b"), 1);
  EXPECT_EQ(*trcheckEx_KxLogCustExvDef(h, 3, "NET", "fatal text", 0), 1);
  EXPECT_EQ(trread_int_KxLogCust(h, "kxsyslog:trace:NET", "connect failed %d"), 1);
  EXPECT_EQ(trread_int_KxLogCust(h, "kxsyslog:trace:NET", "error"), 1);
  EXPECT_EQ(trread_int_KxLogCust(h, "kxsyslog:trace:NET", "quiet one"), 0);
  // -1 means that no such key was registered.
  EXPECT_EQ(trread_int_KxLogCust(h, "kxsyslog:trace:NET", "fatal text"), -1);
  EXPECT_EQ(trread_int_KxLogCust(h, "kxsyslog:trace:NET", "a=b"), -1);
  // A switch flipped in the store (as a tool in another process would) takes
  // effect for callers that test the cached pointer.
  *off = 1;
  EXPECT_EQ(*trcheckEx_KxLogCustInfoEx_0(h, "NET", "quiet one"), 1);
  // The log is closed before its file is read.
  CloseLog(h);
  std::string text = ReadFile(Path("srv.20240115.log"));
  EXPECT_EQ(text.find("off 1"), std::string::npos);
  EXPECT_NE(text.find(";MQ;ERROR;forced\r\n"), std::string::npos);
  EXPECT_NE(text.find(";NET;ERROR;connect failed 5\r\n"), std::string::npos);
  // A refused format is reported, and its message is written as well.
  EXPECT_NE(text.find(";KxTRACE;ERROR;Bad format string 'a=b'\r\n"), std::string::npos);
  EXPECT_NE(text.find(";NET;ERROR;a=b\r\n"), std::string::npos);
}

TEST_F(LogTest, NoTraceIniMeansInitialStateAndNothingWritten) {
  KxLogHandle h = 0;
  ASSERT_EQ(Open("kxsyslog", TraceSettings(dir_.string(), "nul"), &h), 0u);
  EXPECT_EQ(*trcheckEx_KxLogCustInfo_(h, "shown"), 1);
  EXPECT_EQ(*trcheckEx_KxLogCustInfo_0(h, "hidden"), 0);
  // Without a trace INI a write reports success but stores nothing, as the read after it shows.
  // With handle 0 the write returns 6, while a check answers 1 even through the variant that
  // otherwise starts at 0.
  EXPECT_EQ(trwrite_int_KxLogCust(h, "s", "k", 1), 0u);
  EXPECT_EQ(trread_int_KxLogCust(h, "s", "k"), -1);
  EXPECT_EQ(trwrite_int_KxLogCust(0, "s", "k", 1), 6u);
  EXPECT_EQ(*trcheckEx_KxLogCustInfo_0(0, "invalid handle"), 1);
  CloseLog(h);
  EXPECT_EQ(ReadFile(Path("kxsyslog.ini")).find(":trace"), std::string::npos);
}

TEST_F(LogTest, StoreIsOwnerOnlyAndBoundsChecked) {
  std::string ini = Path("t.ini");
  std::ofstream(ini) << "[x]\n";
  trace::KxTraceStore* store = nullptr;
  ASSERT_EQ(trace::KxTraceRegistry::Get().GetStore(ini.c_str(), &store), 0u);
  trace::KxTraceStore* again = nullptr;
  ASSERT_EQ(trace::KxTraceRegistry::Get().GetStore(ini.c_str(), &again), 0u);
  EXPECT_EQ(store, again);
  struct stat st {};
  // Linux shows POSIX shared memory as files under /dev/shm, so stat can read the mode.
  ASSERT_EQ(stat(("/dev/shm/" + store->Name()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(store->Name().find("KxTrace_Shmem_3_"), std::string::npos);
  bool full = false;
  int32_t* a = store->Store("c", "k1", "s", 1, 0, &full);
  ASSERT_FALSE(full);
  EXPECT_EQ(store->Find("c", "k1", "s", nullptr), a);
  // Damage the entry's first field size as a foreign writer could: lookups
  // and appends stop at it instead of reading past the mapping.
  int32_t* l1 = a + 2;
  int32_t saved = *l1;
  // 0, 3 and -8 are below the minimum of 4; 0x7FFFFFF0 is a multiple of 4 but larger than the
  // store.
  for (int32_t bad : {0, 3, 0x7FFFFFF0, -8}) {
    *l1 = bad;
    EXPECT_EQ(store->Find("c", "k1", "s", nullptr), nullptr) << bad;
    EXPECT_EQ(store->Store("c", "k2", "s", 1, 0, &full), store->Fallback());
    EXPECT_TRUE(full);
  }
  *l1 = saved;
  // Filling the store ends in the fallback switch.
  std::string key(1000, 'k');
  int stored = 0;
  for (int i = 0; i < 200; ++i) {
    // Two changing letters keep the keys distinct; a repeated key would update an entry instead of
    // using space.
    key[0] = static_cast<char>('A' + i % 26);
    key[1] = static_cast<char>('A' + i / 26);
    int32_t* p = store->Store("c", key, "s", 1, 0, &full);
    if (full) {
      EXPECT_EQ(p, store->Fallback());
      break;
    }
    ++stored;
  }
  EXPECT_TRUE(full);
  EXPECT_GT(stored, 100);
}

TEST(MurmurHash, MatchesThePublishedVariant) {
  // Values computed by an independent Python transcription of the published
  // 64-bit algorithm (MurmurHash64A), covering whole blocks and every tail.
  struct Case {
    // "hello" has only leftover bytes, the 14-byte path has one block and six more, and the last
    // text one block and three.
    const char* text;
    uint64_t seed;
    uint64_t hash;
  } cases[] = {{"hello", 0, 0x1e68d17c457bf117ULL},
               {"hello", trace::kHashSeed, 0x1410feffd72888edULL},
               {"/TMP/TRACE.INI", trace::kHashSeed, 0x04edacb6c030f753ULL},
               {"12345678abc", 0, 0x35549304f702c024ULL}};
  for (const Case& c : cases) EXPECT_EQ(trace::MurmurHash64A(c.text, std::strlen(c.text), c.seed), c.hash) << c.text;
  std::string name = trace::KxTraceRegistry::StoreName("/tmp/trace.ini");
  // The lower-case path gives the hash of "/TMP/TRACE.INI" above, and the name drops its leading
  // zero.
  EXPECT_EQ(name, "KxTrace_Shmem_3_4edacb6c030f753_" + std::to_string(getpid()));
}

TEST(SpamFilter, OneReportPerMinuteWithTheCount) {
  platform::ManualClock clock(At(2024, 1, 15, 8, 0, 0, 0));
  platform::ScopedClock scoped(clock);
  std::vector<platform::SystemLogRecord> records;
  auto previous = platform::InstallSystemLogSink([&](const platform::SystemLogRecord& r) { records.push_back(r); });
  // Must come after the clock is installed, because the constructor reads the time.
  trace::SysLogSpamFilter filter;
  ::testing::internal::CaptureStderr();
  // Passes at once: the filter starts 60 seconds back, hence "1 times in 60 sec".
  filter.Report(5, "first", 2);
  // These fall 10, 20 and 30 seconds after the first report and are only counted. The one at 61
  // seconds makes the total 4 and supplies the error shown, 28.
  for (int i = 0; i < 3; ++i) {
    clock.Advance(10000);
    filter.Report(5, "again", 2);
  }
  clock.Advance(31000);
  filter.Report(28, "later", 2);
  ::testing::internal::GetCapturedStderr();
  platform::InstallSystemLogSink(previous);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].strings.back().starts_with("OS-err occurred 1 times in 60 sec; last err 5"));
  EXPECT_TRUE(records[1].strings.back().starts_with("OS-err occurred 4 times in 61 sec; last err 28"));
  EXPECT_EQ(records[1].strings[2], "Category: \tKxSysLog");
}

}  // namespace
}  // namespace kxsys::log::testing
