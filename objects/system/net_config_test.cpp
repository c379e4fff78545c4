// The network module's configuration as start-up fills it from a real
// settings file, and the daily task's schedule across days and midnight.
#include "objects/system/net_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/settings/settings.h"
#include "objects/system/daily_task.h"
#include "tests/support/scratch_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Writes content to a TavServer.ini in a directory named after the running test, so tests do not
// share a file. Call it only inside a test, since current_test_info() is null outside one; a
// second call in the same test replaces the first file.
std::string WriteIni(const std::string& content) {
  const fs::path dir = fs::path(tavtest::ProcessScratch()) /
                       ("netcfg_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Clears what an earlier run may have left under the same name.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Binary mode keeps the "\r\n" line ends as given on every platform. The temporary stream closes
  // at the end of this statement, so the content is written out before the caller opens the path.
  std::ofstream(dir / "TavServer.ini", std::ios::binary) << content;
  return (dir / "TavServer.ini").string();
}

TEST(NetConfig, StartUpFillsEveryFieldFromTheSettings) {
  CSettings s;
  s.Load(WriteIni(
      "[Common]\r\nMail INI=/etc/tav/mail.ini\r\nTAV Email=centre@example.org\r\nTAV Ticker=CNTR\r\n"
      "Mail Password=never-copied\r\nSendAttemptsNum=7\r\nSendAttemptsInterval=11\r\nRecvAttemptsNum=2\r\n"
      "RecvAttemptsInterval=13\r\nTurnNetOff=1\r\nTAV Notifytimeout=4\r\n"
      "[Preambles]\r\nAgrtxt1=agr\r\nSurAgrtxt1=sur\r\nCancelAgrtxt1=cancel\r\nBsurtx=buyer\r\nSsurtx=seller\r\n"
      "Amdtxt1=amd\r\nGoodstxt1=goods\r\nAmdGoodstxt1=amdgoods\r\nAnonymAgrtxt1=ANONYMOUS\r\n"));
  // The file above holds neither of these two values, so they are set on the settings directly.
  s.CompanyCode = "ZUL01";
  s.SkipCount = 1;
  CNetConfigHolder net;
  FillNetConfig(s, net);
  const SNetConfig& c = net.Config();
  EXPECT_EQ(c.m_skipCount, 1);
  EXPECT_EQ(c.m_mailIni, "/etc/tav/mail.ini");
  EXPECT_EQ(c.m_centreEmail, "centre@example.org");
  EXPECT_EQ(c.m_centreTicker, "CNTR");
  EXPECT_EQ(c.m_companyCode, "ZUL01");
  EXPECT_EQ(c.m_agrPreamble, s.AgrText);
  // Ties the text to the file's Agrtxt1; the comparison above alone would also pass if both sides
  // were empty.
  EXPECT_EQ(c.m_agrPreamble.substr(0, 3), "agr");
  EXPECT_EQ(c.m_suretyPreamble, s.SurAgrText);
  EXPECT_EQ(c.m_cancelPreamble, s.CancelAgrText);
  EXPECT_EQ(c.m_buyerSuretyText, "buyer");
  EXPECT_EQ(c.m_sellerSuretyText, "seller");
  EXPECT_EQ(c.m_amdPreamble, s.AmdText);
  EXPECT_EQ(c.m_goodsPreamble, s.GoodsText);
  EXPECT_EQ(c.m_amdGoodsPreamble, s.AmdGoodsText);
  EXPECT_EQ(c.m_sendAttempts, 7);
  EXPECT_EQ(c.m_sendInterval, 11);
  EXPECT_TRUE(c.m_netOff);
  EXPECT_EQ(c.m_notifyTimeout, 4);
  EXPECT_EQ(c.m_recvAttempts, 2);
  EXPECT_EQ(c.m_recvInterval, 13);
  // Neither the anonymous-agreement preamble nor the mail password reaches the module.
  for (const std::string* text : {&c.m_mailIni, &c.m_centreEmail, &c.m_centreTicker, &c.m_companyCode, &c.m_agrPreamble,
                                  &c.m_cancelPreamble, &c.m_suretyPreamble, &c.m_buyerSuretyText, &c.m_sellerSuretyText,
                                  &c.m_amdPreamble, &c.m_goodsPreamble, &c.m_amdGoodsPreamble}) {
    EXPECT_EQ(text->find("ANONYMOUS"), std::string::npos) << *text;
    EXPECT_EQ(text->find("never-copied"), std::string::npos) << *text;
  }
}

TEST(NetConfig, AFileWithoutTheKeysGivesEmptyTextsAndTheDefaultNumbers) {
  CNetConfigHolder fresh;
  EXPECT_EQ(fresh.Config().m_mailIni, "");
  CSettings s;
  s.Load(WriteIni("[Common]\r\n"));
  CNetConfigHolder net;
  // An old text must give way even to an empty one: "before" has to read "" after the fill.
  net.SetCentreEmail("before");
  FillNetConfig(s, net);
  const SNetConfig& c = net.Config();
  EXPECT_EQ(c.m_skipCount, 0) << "started without -s";
  EXPECT_EQ(c.m_mailIni, "");
  EXPECT_EQ(c.m_centreEmail, "");
  EXPECT_EQ(c.m_buyerSuretyText, "");
  // The defaults come from CSettings: a fresh SNetConfig has zeros here, so 3 and 5 show that the
  // fill wrote the fields.
  EXPECT_EQ(c.m_sendAttempts, 3);
  EXPECT_EQ(c.m_sendInterval, 5);
  EXPECT_FALSE(c.m_netOff);
  EXPECT_EQ(c.m_notifyTimeout, 10);
  EXPECT_EQ(c.m_recvAttempts, 3);
  EXPECT_EQ(c.m_recvInterval, 5);
  // The assignment yields a reference to the field, so the setter receives its own field as the
  // argument; std::string allows such self-assignment and keeps "T".
  net.SetCentreTicker(net.Config().m_centreTicker = "T");
  net.SetCentreTicker(net.Config().m_centreTicker);
  EXPECT_EQ(net.Config().m_centreTicker, "T") << "a field given itself stays";
}

// Times lie in one fixed month with zero seconds, so the cases differ only by day, hour and
// minute.
eutil::CSystemTime At(int day, int hour, int minute = 0) {
  return eutil::CSystemTime(2026, 12, day, hour, minute, 0, 0);
}

// Passes of the main loop at the given times; the times at which the task ran.
std::vector<std::string> Passes(CDailyTask& task, const std::vector<eutil::CSystemTime>& passes) {
  std::vector<std::string> ran;
  // The time recorded is that of the pass, which may be later than the scheduled time.
  for (const eutil::CSystemTime& now : passes)
    if (task.RunIfDue(now)) ran.push_back(now.Format("%d %H:%M"));
  return ran;
}

// Started on the 17th at 10:00, the task counts as run that day, so 23:59 does nothing. On the
// 18th 06:59 is too early, 07:00 runs and 07:01 finds the day done; on the 19th the first pass
// after 07:00 is at 07:30 and runs. The start at 06:00 shows that even 07:00 on the first day is
// skipped.
TEST(DailyTask, TheFirstRefreshComesOnTheDayAfterStartUpAndThenOnceADay) {
  const struct {
    const char* started;
    eutil::CSystemTime start;
    std::vector<eutil::CSystemTime> passes;
    std::vector<std::string> ran;
  } cases[] = {
      {"at 10:00",
       At(17, 10),
       {At(17, 10), At(17, 23, 59), At(18, 6, 59), At(18, 7), At(18, 7, 1), At(19, 6), At(19, 7, 30), At(20, 7)},
       {"18 07:00", "19 07:30", "20 07:00"}},
      {"at 06:00",
       At(17, 6),
       {At(17, 6), At(17, 7), At(17, 12), At(18, 0), At(18, 6, 59), At(18, 9, 15), At(19, 7)},
       {"18 09:15", "19 07:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    int runs = 0;
    // Registered with the last run today at midnight, as start-up does.
    eutil::CSystemTime today(c.start.GetYear(), c.start.GetMonth(), c.start.GetDay());
    // The callback captures the counter by reference, so runs made through a copy of the task are
    // counted here too.
    CDailyTask registered(today, "07:00:00", [&] { ++runs; });
    std::vector<CDailyTask> tasks{registered};  // the list holds a copy
    EXPECT_EQ(Passes(tasks[0], c.passes), c.ran);
    EXPECT_EQ(runs, static_cast<int>(c.ran.size()));
    EXPECT_EQ(registered.m_lastRun.Format("%d %H:%M"), today.Format("%d %H:%M")) << "the copy runs, not the original";
    EXPECT_EQ(tasks[0].m_lastRun.Format("%H:%M:%S"), "07:00:00") << "the scheduled time, not the pass";
  }
}

// An exception from the callback leaves RunIfDue without marking the day as done, so the pass one
// minute later runs the task.
TEST(DailyTask, AFailedRunIsTriedAgainAndABadTimeNeverRuns) {
  bool fail = true;
  CDailyTask task(At(16, 0), "07:00:00", [&] {
    if (fail) throw std::runtime_error("refresh failed");
  });
  EXPECT_THROW(task.RunIfDue(At(17, 8)), std::runtime_error);
  fail = false;
  EXPECT_TRUE(task.RunIfDue(At(17, 8, 1))) << "still due after the failure";
  // A missing seconds part, an hour beyond 23, wrong separators and an empty text. The last run is
  // 16 days back and the pass is at 23:00, so a readable time of 07:00:00 would be due here.
  for (const char* bad : {"7:00", "25:00:00", "07-00-00", ""}) {
    CDailyTask never(At(1, 0), bad, [] {});
    EXPECT_FALSE(never.RunIfDue(At(17, 23))) << bad;
  }
}

}  // namespace
}  // namespace tav
