/*
 * Writes ini files into a scratch directory, runs CSettings::Load over them and compares what
 * comes out: the fields and getters, the list from RefusedValues and the log lines. The fixture
 * opens the shared logger in an emptied directory before each test, and the tables that compare
 * log lines do so again for each row, so the expected lines are exact lists. The tests keep apart
 * the outcomes of bad input: a named refusal, a Fatal log line, both, a message on standard error,
 * or a silent correction. Later tests cover the company code, the default path and writing keys
 * back.
 */
#include "common/settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "tests/support/scratch_dir.h"

using namespace tav::literals;
namespace fs = std::filesystem;

namespace {

// The logger and the parameter source are shared by the whole process, so both are put back here
// rather than in the tests. The directory is not removed afterwards: a test's files can be looked
// at until its next run deletes them.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's own name is part of the path, so the tests of this fixture do not meet each
    // other's files.
    dir_ = fs::path(tavtest::ProcessScratch()) /
           ("settings_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Files left by an earlier run could otherwise be found by Load or counted among the log
    // lines.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    CLogger::Instance()->Close();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to compare
    // lines of a log that did not open.
    ASSERT_EQ(CLogger::Instance()->Open((dir_ / "log").string().c_str(), "tav"), 0u);
  }
  void TearDown() override {
    CLogger::Instance()->Close();
    // CompanyCodeFromStoredParameter registers an object on its own stack. Clearing the pointer
    // keeps a later test from calling into an object that is gone.
    SetParamSource(nullptr);
  }

  std::string WriteIni(const std::string& content, const std::string& name = "TavServer.ini") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before Load opens it. Binary mode keeps CR LF as given; an existing file of
    // the same name is replaced.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  void WriteFile(const std::string& name, const std::string& content) {
    // The name may hold a subdirectory, as in "preambles/amdtxt.txt", and ofstream does not create
    // directories.
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // The log lines written so far, without their date and time, CR LF kept.
  std::vector<std::string> LogLines() {
    // The file is read through a second handle, so lines still buffered in the logger have to be
    // written out first.
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    std::vector<std::string> lines;
    // The date and time take the first 20 characters. getline removes the LF, which is added back,
    // while the CR stays in the line. A line shorter than 20 characters makes substr throw and so
    // fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20) + "\n");
    return lines;
  }
  std::string LogText() {
    std::string all;
    for (const auto& l : LogLines()) all += l;
    return all;
  }

  fs::path dir_;
};

// Builds a whole expected line: the level padded to 8 characters, the source padded to 10, then
// the text. The text must already be in cp1251, as the comparison is byte for byte.
std::string Fatal(std::string_view text) { return "Fatal   Kernel    " + std::string(text) + "\r\n"; }

// A path with no file behind it is no error: Load sets the defaults and writes nothing to the log.
TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  CSettings s;
  s.Load((dir_ / "absent.ini").string());
  EXPECT_EQ(s.Port, 702);
  EXPECT_EQ(s.InitializationTimeout, 10);
  EXPECT_EQ(s.NotifyTimeout, 10);
  EXPECT_TRUE(s.RequestHandbooksOnStart);
  EXPECT_FALSE(s.TurnNetOff);
  EXPECT_EQ(s.LogDir, "log");
  EXPECT_EQ(s.LogDailyLimit, 500);
  EXPECT_EQ(s.RefreshTime, "07:00:00");
  EXPECT_EQ(s.GetHttpPort(), 8080);
  EXPECT_EQ(s.GetMaxSessionTime(), 10);
  EXPECT_EQ(s.GetIdleTimeout(), 5);
  EXPECT_EQ(s.SendAttemptsNum, 3);
  EXPECT_EQ(s.SendAttemptsInterval, 5);
  EXPECT_EQ(s.RecvAttemptsNum, 3);
  EXPECT_EQ(s.RecvAttemptsInterval, 5);
  EXPECT_EQ(s.MinPasswordLength, 0);
  EXPECT_FALSE(s.UseTangledPassword);
  EXPECT_FALSE(s.CheckOldPasswords);
  EXPECT_EQ(s.PasswordLifeTime, 0);
  EXPECT_EQ(s.BreakInactiveConnectionTime, 0);
  EXPECT_FALSE(s.AllowMultipleLogins);  // the constructor's true is not kept
  EXPECT_EQ(s.MaxLoginFailures, 0);
  EXPECT_EQ(s.MaxInactiveAccountTime, 0);
  for (const std::string* text :
       {&s.TavEmail, &s.TavTicker, &s.MailIni, &s.MailUser, &s.MailPassword, &s.Dsn, &s.DbUser, &s.DbPassword,
        &s.ArchiveDsn, &s.ArchiveUser, &s.ArchivePassword, &s.CompanyCode, &s.StopEventName, &s.BuyerSuretyText,
        &s.SellerSuretyText, &s.ListenAddress})
    EXPECT_EQ(*text, "");
  // Preambles assembled from absent numbered keys: the two fixed separators.
  EXPECT_EQ(s.AgrText, "  ");
  // One separator here, against two in AgrText: the third and fourth parts of the goods amendment
  // bring their own blank only when they are given.
  EXPECT_EQ(s.AmdGoodsText, " ");
  EXPECT_EQ(s.SkipCount, 0);
  EXPECT_TRUE(LogLines().empty());
}

// These are the values before any Load. AllowMultipleLogins starts as true, but loading a file
// without that key turns it to false, so code that skips Load sees a different policy.
TEST_F(SettingsTest, ConstructorValues) {
  CSettings s;
  EXPECT_TRUE(s.AllowMultipleLogins);
  EXPECT_EQ(s.GetHttpPort(), 8080);
  EXPECT_EQ(s.RefreshTime, "07:00:00");
  EXPECT_EQ(CSettings::Instance(), CSettings::Instance());
  // Removes the shared object so that it does not live on into other tests.
  CSettings::DestroyInstance();
}

// One row: the file's bytes, a check run on the loaded settings, and the complete list of log
// lines. An empty list means that Load must stay silent.
struct IniCase {
  const char* what;
  std::string ini;
  std::function<void(const CSettings&)> check;
  std::vector<std::string> log;
};

// The refresh time is judged by its length alone: "07:30" has 5 characters and gets ":00" added, 8
// characters are taken even when they are "ab:cd:ef", and the 7 of "7:30:00" leave the default and
// log a Fatal line. An InitializationTimeout of 0 is raised to 1 without a word.
TEST_F(SettingsTest, TableOfFiles) {
  // One character more than the longest text that is accepted, 254.
  const std::string long_value(255, 'v');
  // In the preamble rows the numbered parts are joined with single blanks, and an empty middle
  // part keeps its separators: a, nothing, c gives "a  c". When the unnumbered key holds only two
  // characters, or names a file that does not exist, the numbered parts are used instead.
  const IniCase cases[] = {
      {"every key given",
       "[Common]\r\nPort=1702\r\nInitializationTimeout=30\r\nTAV Notifytimeout=4\r\nRequestHandbooksOnStart=0\r\n"
       "TurnNetOff=1\r\nTAV Email=centre@example.net\r\nTAV Ticker=TAVC\r\nMail INI=mail.ini\r\nMail User=mu\r\n"
       "Mail Password=mp\r\nDSN=main\r\nUser=mainu\r\nPwd=mainp\r\nArchive DSN=arch\r\nAUser=archu\r\nAPwd=archp\r\n"
       "Log=logs\r\nLogDailyLimit=64\r\nDictionary Refresh Time=06:15:30\r\nSendAttemptsNum=7\r\nSendAttemptsInterval=8\r\n"
       "RecvAttemptsNum=9\r\nRecvAttemptsInterval=10\r\n[REST API]\r\nHttpPort=8443\r\nMaxSessionTime=12\r\n"
       "IdleTimeout=30\r\n[Password Policy]\r\nMinPasswordLength=8\r\nUseTangledPassword=1\r\nCheckOldPasswords=2\r\n"
       "PasswordLifeTime=24\r\nBreakInactiveConnectionTime=15\r\nAllowMultipleLogins=1\r\nMaxLoginFailures=5\r\n"
       "MaxInactiveAccountTime=90\r\n",
       [](const CSettings& s) {
         EXPECT_EQ(s.Port, 1702);
         EXPECT_EQ(s.InitializationTimeout, 30);
         EXPECT_EQ(s.NotifyTimeout, 4);
         EXPECT_FALSE(s.RequestHandbooksOnStart);
         EXPECT_TRUE(s.TurnNetOff);
         EXPECT_EQ(s.TavEmail, "centre@example.net");
         EXPECT_EQ(s.TavTicker, "TAVC");
         EXPECT_EQ(s.MailIni, "mail.ini");
         EXPECT_EQ(s.MailUser, "mu");
         EXPECT_EQ(s.MailPassword, "mp");
         EXPECT_EQ(s.Dsn + s.DbUser + s.DbPassword, "mainmainumainp");
         EXPECT_EQ(s.ArchiveDsn + s.ArchiveUser + s.ArchivePassword, "archarchuarchp");
         EXPECT_EQ(s.LogDir, "logs");
         EXPECT_EQ(s.LogDailyLimit, 64);
         EXPECT_EQ(s.RefreshTime, "06:15:30");
         // Packs three values into one number: 7 * 1000 + 8 * 100 + 9 * 10 = 7890. It works only
         // while each value is a single digit, so the interval of 10 is checked by itself.
         EXPECT_EQ(s.SendAttemptsNum * 1000 + s.SendAttemptsInterval * 100 + s.RecvAttemptsNum * 10, 7890);
         EXPECT_EQ(s.RecvAttemptsInterval, 10);
         EXPECT_EQ(s.GetHttpPort(), 8443);
         EXPECT_EQ(s.GetMaxSessionTime(), 12);
         EXPECT_EQ(s.GetIdleTimeout(), 30);
         EXPECT_EQ(s.MinPasswordLength, 8);
         EXPECT_TRUE(s.UseTangledPassword);
         // The file says 2: a flag is not limited to 0 and 1.
         EXPECT_TRUE(s.CheckOldPasswords);
         EXPECT_EQ(s.PasswordLifeTime, 24);
         EXPECT_EQ(s.BreakInactiveConnectionTime, 15);
         EXPECT_TRUE(s.AllowMultipleLogins);
         EXPECT_EQ(s.MaxLoginFailures, 5);
         EXPECT_EQ(s.MaxInactiveAccountTime, 90);
       },
       {}},
      {"sections present, keys missing",
       "[Common]\r\n[REST API]\r\n[Password Policy]\r\n[Preambles]\r\n",
       [](const CSettings& s) {
         EXPECT_EQ(s.Port, 702);
         EXPECT_EQ(s.GetHttpPort(), 8080);
         EXPECT_EQ(s.RefreshTime, "07:00:00");
         EXPECT_EQ(s.LogDir, "log");
       },
       {}},
      {"legacy spelling: letter case and blanks of the old files",
       "[COMMON]\r\n port = 703 \r\ntav notifytimeout=2\r\narchive dsn = old arch \r\nlog=\"old log\"\r\n"
       "[rest api]\r\nhttpport=81\r\n[password policy]\r\nallowmultiplelogins=1\r\n",
       [](const CSettings& s) {
         // Section and key names match in either letter case, and the blanks around the key and
         // around its value are dropped.
         EXPECT_EQ(s.Port, 703);
         EXPECT_EQ(s.NotifyTimeout, 2);
         EXPECT_EQ(s.ArchiveDsn, "old arch");
         // The quotes are removed, while the blank inside them stays.
         EXPECT_EQ(s.LogDir, "old log");
         EXPECT_EQ(s.GetHttpPort(), 81);
         EXPECT_TRUE(s.AllowMultipleLogins);
       },
       {}},
      {"short refresh time",
       "[Common]\r\nDictionary Refresh Time=07:30\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.RefreshTime, "07:30:00"); },
       {}},
      {"refresh time digits unchecked",
       "[Common]\r\nDictionary Refresh Time=ab:cd:ef\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.RefreshTime, "ab:cd:ef"); },
       {}},
      {"refresh time of 7 characters",
       "[Common]\r\nDictionary Refresh Time=7:30:00\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.RefreshTime, "07:00:00"); },
       {Fatal("Некорректное значение времени обновления справочников: '7:30:00'."_cp)}},
      {"initialization timeout 0",
       "[Common]\r\nInitializationTimeout=0\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.InitializationTimeout, 1); },
       {}},
      {"session times keep their low 16 bits",
       "[REST API]\r\nMaxSessionTime=65537\r\nIdleTimeout=-1\r\n",
       [](const CSettings& s) {
         // 65537 is 0x10001, whose low 16 bits are 1.
         EXPECT_EQ(s.GetMaxSessionTime(), 1);
         // -1 has all its bits set, so its low 16 bits give 65535.
         EXPECT_EQ(s.GetIdleTimeout(), 65535);
       },
       {}},
      // (but for the ports, which are refused out of their range)
      {"integers out of range are taken as written",
       "[Common]\r\nLoginTimeout=99999\r\nSendAttemptsNum=-4\r\n",
       [](const CSettings& s) {
         EXPECT_EQ(s.LoginTimeout, 99999);
         EXPECT_EQ(s.SendAttemptsNum, -4);
       },
       {}},
      {"text of 255 characters keeps the current value",
       "[Common]\r\nDSN=" + long_value + "\r\nUser=" + std::string(254, 'u') + "\r\n",
       [](const CSettings& s) {
         // A text that is too long is dropped whole, not cut to fit; the field stays as it was
         // before Load.
         EXPECT_EQ(s.Dsn, "");
         EXPECT_EQ(s.DbUser, std::string(254, 'u'));
       },
       {}},
      {"preamble from numbered keys",
       "[Preambles]\r\nAgrtxt=\r\nAgrtxt1=a\r\nAgrtxt2=\r\nAgrtxt3=c\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.AgrText, "a  c"); },
       {}},
      {"preamble with fourth part",
       "[Preambles]\r\nAmdtxt1=a\r\nAmdtxt2=b\r\nAmdtxt3=c\r\nAmdtxt4=d\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.AmdText, "a b c d"); },
       {}},
      {"goods amendment drops an empty third part",
       "[Preambles]\r\nAmdGoodstxt1=a\r\nAmdGoodstxt4=d\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.AmdGoodsText, "a  d"); },
       {}},
      {"short name is not a file name",
       "[Preambles]\r\nAgrtxt=ab\r\nAgrtxt1=x\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.AgrText, "x  "); },
       {}},
      {"missing preamble file",
       "[Preambles]\r\nCancelAgrtxt=none.txt\r\nCancelAgrtxt1=c1\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.CancelAgrText, "c1  "); },
       {}},
      {"surety text keeps its trailing blanks",
       "[Preambles]\r\nBsurtx=\"buyer  \"\r\nSsurtx=seller\r\n",
       [](const CSettings& s) {
         // The quotes save the two trailing blanks; an unquoted value loses its own, as "old arch"
         // does above.
         EXPECT_EQ(s.BuyerSuretyText, "buyer  ");
         EXPECT_EQ(s.SellerSuretyText, "seller");
       },
       {}},
      {"cp1251 values unchanged",
       "[Common]\r\nTAV Email=" + std::string("Центр"_cp) + "\r\n",
       [](const CSettings& s) { EXPECT_EQ(s.TavEmail, std::string("Центр"_cp)); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is closed before its directory is deleted and then opened afresh, so each row sees
    // its own lines and not those of the rows before it.
    CLogger::Instance()->Close();
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
    ASSERT_EQ(CLogger::Instance()->Open((dir_ / "log").string().c_str(), "tav"), 0u);
    CSettings s;
    s.Load(WriteIni(c.ini));
    c.check(s);
    EXPECT_EQ(LogLines(), c.log);
    // This holds even for the row that logs a Fatal line for its refresh time: a bad time falls
    // back to the default and is not listed as a refusal.
    EXPECT_TRUE(s.RefusedValues().empty());
  }
}

// A number key whose text is not wholly a number is refused by name (the
// server then does not start), whatever its leading digits would give; a
// listen address must be four decimal parts of 0 to 255.
TEST_F(SettingsTest, ValuesThatAreNotWhollyNumbersOrAddressesAreRefused) {
  const std::string kUserRefusal =
      "cannot be given to the database driver (a ';' or a leading '{'; taken whole only with DbHostTimeout=0 and a "
      "data source named alone)";
  // A sign, hexadecimal such as 0x1F and an empty value all pass as numbers, while "0x" without
  // digits does not. A flag is read as a number too, so "yes" is refused. "30 seconds ; s" fails
  // because words stand between the number and the comment.
  const struct {
    std::string ini;
    // Compared as a list, so the order counts: in the first row the [Common] refusal comes before
    // the [REST API] one.
    std::vector<std::string> refused;
  } cases[] = {
      {"[Common]\r\nPort=72l1\r\n[REST API]\r\nHttpPort=82x0\r\n",
       {"[Common] Port = '72l1' is not a number", "[REST API] HttpPort = '82x0' is not a number"}},
      {"[Common]\r\nLoginTimeout=30 ; seconds\r\nTurnNetOff=yes\r\n", {"[Common] TurnNetOff = 'yes' is not a number"}},
      {"[Common]\r\nPort=7020x\r\nLoginTimeout=30 seconds ; s\r\n",
       {"[Common] Port = '7020x' is not a number", "[Common] LoginTimeout = '30 seconds ; s' is not a number"}},
      {"[Common]\r\nPort=; 7020\r\n", {"[Common] Port = '; 7020' is not a number"}},
      {"[Password Policy]\r\nMaxLoginFailures=5x\r\n", {"[Password Policy] MaxLoginFailures = '5x' is not a number"}},
      {"[Common]\r\nPort=+7020\r\nLoginTimeout=-1\r\nSendAttemptsNum=0x1F\r\nRecvAttemptsNum=\r\n", {}},
      {"[Common]\r\nPort=0x\r\n", {"[Common] Port = '0x' is not a number"}},
      {"[Common]\r\nListenAddress=127.0.0.1\r\n", {}},
      {"[Common]\r\nListenAddress=localhost\r\n", {"[Common] ListenAddress = 'localhost' is not an IPv4 address"}},
      {"[Common]\r\nListenAddress=10.0.0.256\r\n", {"[Common] ListenAddress = '10.0.0.256' is not an IPv4 address"}},
      {"[Common]\r\nListenAddress=10.0.0\r\n", {"[Common] ListenAddress = '10.0.0' is not an IPv4 address"}},
      {"[Common]\r\nListenAddress=::1\r\n", {"[Common] ListenAddress = '::1' is not an IPv4 address"}},
      // A database user goes bare into a connection string: a ';' would
      // end it, a leading '{' start a braced value.
      {"[Common]\r\nDSN=main\r\nUser=tav;x\r\nArchive DSN=arch\r\nAUser={arch}\r\n",
       {"[Common] User = 'tav;x' " + kUserRefusal, "[Common] AUser = '{arch}' " + kUserRefusal}},
      {"[Common]\r\nUser=tav}x\r\nAUser=a b=c{d\r\n", {}},
      // Without the host watch a data source named alone is opened with
      // SQLConnect, which takes the user whole; a connection string still
      // cannot carry it.
      {"[Common]\r\nDbHostTimeout=0\r\nDSN=main\r\nUser=tav;x\r\nArchive DSN=DSN=arch;Database=a\r\n"
       "AUser={arch}\r\n",
       {"[Common] AUser = '{arch}' " + kUserRefusal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    CSettings s;
    s.Load(WriteIni(c.ini));
    EXPECT_EQ(s.RefusedValues(), c.refused);
  }
  CSettings s;
  // From here one object is loaded three times, where the loop above took a new one for each row.
  // WriteIni replaces the same file each time.
  s.Load(WriteIni("[Common]\r\nPort=7020\r\nListenAddress=192.168.10.2\r\n"));
  EXPECT_EQ(s.Port, 7020);
  EXPECT_EQ(s.ListenAddress, "192.168.10.2");
  EXPECT_TRUE(s.RefusedValues().empty());
  // Loaded again from a clean file, nothing of the earlier refusals stays.
  s.Load(WriteIni("[Common]\r\nPort=72l1\r\n"));
  s.Load(WriteIni("[Common]\r\nPort=7021\r\n"));
  EXPECT_TRUE(s.RefusedValues().empty());
}

// A number followed by blanks and a comment reads as the number, as the
// configuration tool reads it.
TEST_F(SettingsTest, ANumberWithAnInlineCommentReadsAsTheNumber) {
  CSettings s;
  // Each line ends its number differently: a blank and ';', a tab and '#', or a ';' directly after
  // the last digit, which needs no blank before it.
  s.Load(WriteIni("[Common]\r\nPort=7020 ; operator port\r\nLoginTimeout=45\t# seconds\r\n"
                  "LogDailyLimit=0x10;MB\r\n[REST API]\r\nHttpPort=8443   ; rest\r\n"
                  "[Password Policy]\r\nMaxLoginFailures=-3 ;x\r\n"));
  EXPECT_TRUE(s.RefusedValues().empty());
  EXPECT_EQ(s.Port, 7020);
  EXPECT_EQ(s.LoginTimeout, 45);
  // 0x10 is hexadecimal for 16.
  EXPECT_EQ(s.LogDailyLimit, 16);
  EXPECT_EQ(s.GetHttpPort(), 8443);
  EXPECT_EQ(s.MaxLoginFailures, -3);
}

// A port is checked as written, before any narrowing: the operator port
// from 1 to 65535; the REST port from 1 to 49151, where 0 and 49152 to
// 65535 give the check's Fatal line and leave 8080 while the server runs,
// and one beyond 16 bits (or below 0) refuses the start by name as well,
// as no port from 0 to 65535.
// Either keeps the default.
TEST_F(SettingsTest, PortsOutOfTheirRangeAreRefusedByName) {
  // Some values would turn into valid ports if they were cut first: 4294967297 is 2^32 + 1 and
  // would become 1 in 32 bits, and 65617 is 65536 + 81 and would become 81 in 16 bits. The refusal
  // quotes the value with its inline comment, as in '0x10000 ; hex'.
  const struct {
    std::string ini;
    std::vector<std::string> refused;
    // Only the REST port writes a log line; a bad operator port shows up in the refusals alone.
    std::vector<std::string> log;
  } cases[] = {
      {"[Common]\r\nPort=70000\r\n", {"[Common] Port = '70000' is not a port from 1 to 65535"}, {}},
      {"[Common]\r\nPort=0\r\n", {"[Common] Port = '0' is not a port from 1 to 65535"}, {}},
      {"[Common]\r\nPort=-7020\r\n", {"[Common] Port = '-7020' is not a port from 1 to 65535"}, {}},
      {"[Common]\r\nPort=4294967297\r\n", {"[Common] Port = '4294967297' is not a port from 1 to 65535"}, {}},
      {"[Common]\r\nPort=0x10000 ; hex\r\n", {"[Common] Port = '0x10000 ; hex' is not a port from 1 to 65535"}, {}},
      {"[REST API]\r\nHttpPort=70000\r\n",
       {"[REST API] HttpPort = '70000' is not a port from 0 to 65535"},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '70000'."_cp)}},
      {"[REST API]\r\nHttpPort=65617\r\n",
       {"[REST API] HttpPort = '65617' is not a port from 0 to 65535"},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '65617'."_cp)}},
      {"[REST API]\r\nHttpPort=49152\r\n",
       {},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '49152'."_cp)}},
      {"[REST API]\r\nHttpPort=65535\r\n",
       {},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '65535'."_cp)}},
      {"[REST API]\r\nHttpPort=0\r\n",
       {},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '0'."_cp)}},
      {"[REST API]\r\nHttpPort=-1\r\n",
       {"[REST API] HttpPort = '-1' is not a port from 0 to 65535"},
       {Fatal("Некорректное значение номера порта TCP/IP для сервера REST API: '-1'."_cp)}},
      {"[Common]\r\nPort=65535\r\n[REST API]\r\nHttpPort=49151\r\n", {}, {}},
      {"[Common]\r\nPort=1\r\n[REST API]\r\nHttpPort=1\r\n", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    CLogger::Instance()->Close();
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
    ASSERT_EQ(CLogger::Instance()->Open((dir_ / "log").string().c_str(), "tav"), 0u);
    CSettings s;
    s.Load(WriteIni(c.ini));
    EXPECT_EQ(s.RefusedValues(), c.refused);
    EXPECT_EQ(LogLines(), c.log);
    // Each failing row sets just one of the two ports, so the other is at its default as well and
    // both can be checked together. The two rows of valid limits set other values and are left
    // out.
    if (!c.refused.empty() || !c.log.empty()) {
      EXPECT_EQ(s.Port, 702);
      EXPECT_EQ(s.GetHttpPort(), 8080);
    }
  }
}

// A text that is too long is reported on standard error by its section and key, without the value,
// which matters for a password key such as APwd. Neither the log nor the rest of the load is
// affected: User, with 254 characters, is still read.
TEST_F(SettingsTest, TooLongTextIsReportedOnStandardError) {
  const std::string ini = WriteIni("[Common]\r\nDSN=" + std::string(255, 'v') + "\r\nAPwd=" + std::string(300, 's') +
                                   "\r\nUser=" + std::string(254, 'u') + "\r\n");
  CSettings s;
  // Set beforehand to show that the current value stays, which a field at its default could not
  // tell from a reset.
  s.Dsn = "before";
  testing::internal::CaptureStderr();
  s.Load(ini);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.Dsn, "before");
  EXPECT_EQ(s.ArchivePassword, "");
  EXPECT_EQ(s.DbUser, std::string(254, 'u'));
  // Both the order of the keys and the "\n\r" at each end are part of the expected bytes.
  EXPECT_EQ(err, "Can not read key [Common:DSN] from INI file.\n\rCan not read key [Common:APwd] from INI file.\n\r");
  EXPECT_TRUE(LogLines().empty());
}

// When the unnumbered key names a file that can be read, the file's text is the preamble and the
// numbered keys are ignored, hence "unused". Relative names are found beside the ini file, and an
// absolute path is used as it stands.
TEST_F(SettingsTest, PreambleFiles) {
  const std::string big(6000, 'p');
  WriteFile("agreement.txt", "line one\r\nline two\r\n");
  WriteFile("preambles/amdtxt.txt", big);
  WriteFile("empty.txt", "");
  WriteFile("abs/goods.txt", "goods");
  const std::string ini = WriteIni(
      "[Preambles]\r\nAgrtxt=agreement.txt\r\nAgrtxt1=unused\r\nAmdtxt=preambles/amdtxt.txt\r\n"
      "SurAgrtxt=empty.txt\r\nGoodstxt=" +
      (dir_ / "abs/goods.txt").string() + "\r\nBsurtx=\"agreement.txt \t\"\r\n");
  CSettings s;
  s.Load(ini);
  // Each CR LF of the file arrives as a single LF.
  EXPECT_EQ(s.AgrText, "line one\nline two\n");
  EXPECT_EQ(s.AmdText, big);  // files are not limited to 254 characters
  EXPECT_EQ(s.SurAgrText, "");
  EXPECT_EQ(s.GoodsText, "goods");
  // The value in the ini file is quoted and ends in a blank and a tab. They are dropped for the
  // file lookup, although a surety text that is no file name keeps its trailing blanks.
  EXPECT_EQ(s.BuyerSuretyText, "line one\nline two\n");
}

// The user name decides for the pair: if MailUser is set before Load, neither it nor the password
// is taken from the file.
TEST_F(SettingsTest, MailUserFromCommandLine) {
  const std::string ini = WriteIni("[Common]\r\nMail User=file-user\r\nMail Password=file-pwd\r\n");
  {
    CSettings s;
    s.MailUser = "cmd-user";
    s.MailPassword = "cmd-pwd";
    s.Load(ini);
    EXPECT_EQ(s.MailUser, "cmd-user");
    EXPECT_EQ(s.MailPassword, "cmd-pwd");
  }
  {
    // A password set without a user does not count as such a pair, so the file replaces it.
    CSettings s;
    s.MailPassword = "cmd-pwd";
    s.Load(ini);
    EXPECT_EQ(s.MailUser, "file-user");
    EXPECT_EQ(s.MailPassword, "file-pwd");
  }
  {
    // The file has no password key here, so the password set earlier survives even though the user
    // comes from the file.
    CSettings s;
    s.MailPassword = "cmd-pwd";
    s.Load(WriteIni("[Common]\r\nMail User=file-user\r\n", "other.ini"));
    EXPECT_EQ(s.MailPassword, "cmd-pwd");
  }
}

// Seven characters are the limit. An eighth makes SetCompanyCode return false, log one Fatal line
// and leave the former code in place.
TEST_F(SettingsTest, CompanyCode) {
  CSettings s;
  EXPECT_TRUE(s.SetCompanyCode("1234567"));
  EXPECT_EQ(s.CompanyCode, "1234567");
  EXPECT_FALSE(s.SetCompanyCode("12345678"));
  EXPECT_EQ(s.CompanyCode, "1234567");
  EXPECT_TRUE(s.SetCompanyCode(""));
  EXPECT_EQ(LogLines(), std::vector<std::string>{Fatal("Не корректное значение Кода Компании: '12345678'."_cp)});
}

// Stands in for the stored parameters and can give three outcomes: an exception, an absent
// parameter or a value.
class FakeParams : public IParamSource {
 public:
  bool Load(const std::string& name, std::string* value) override {
    // Comes before the name check, so a failing source throws for whatever name is asked.
    if (fail) ThrowResult(E_DB_FAIL);
    if (name != "zul_id" || !present) return false;
    *value = stored;
    return true;
  }
  bool fail = false;
  bool present = true;
  std::string stored;
};

// A source that fails or lacks the parameter does not make LoadCompanyCode return false: it logs
// one line and returns true. Only the eight characters of "TOOLONG1" give false. "00001" is kept
// with its zeros, while "0000" is not taken as a code, and neither is logged.
TEST_F(SettingsTest, CompanyCodeFromStoredParameter) {
  FakeParams params;
  // Registered by plain pointer, so params has to outlive each LoadCompanyCode call below.
  SetParamSource(&params);
  struct Case {
    bool fail, present;
    const char* stored;
    bool result;
    const char* code;
    size_t log_lines;
  } cases[] = {
      {false, true, "MC01234", true, "MC01234", 0},
      {false, true, "0000", true, "", 0},
      {false, true, "00001", true, "00001", 0},
      {false, false, "", true, "", 1},
      {true, true, "", true, "", 1},
      {false, true, "TOOLONG1", false, "", 1},
  };
  // The log is not reopened between the rows, so this is a running total: 0 for the first three
  // rows, then 1, 2 and 3.
  size_t lines = 0;
  for (const auto& c : cases) {
    params.fail = c.fail;
    params.present = c.present;
    params.stored = c.stored;
    CSettings s;
    EXPECT_EQ(s.LoadCompanyCode(), c.result) << c.stored;
    EXPECT_EQ(s.CompanyCode, c.code);
    lines += c.log_lines;
    EXPECT_EQ(LogLines().size(), lines) << c.stored;
  }
  // The first line comes from the fourth row, the absent parameter. Its level is Error, where a
  // code that is too long gives Fatal.
  EXPECT_EQ(LogLines()[0],
            "Error   Kernel    " + std::string("Не удалось прочитать/записать параметр: [zul_id]"_cp) + "\r\n");
}

TEST_F(SettingsTest, SecretsNeverReachTheLog) {
  const std::string ini = WriteIni(
      "[Common]\r\nPwd=SECRET-main\r\nAPwd=SECRET-arch\r\nMail Password=SECRET-mail\r\n"
      "Dictionary Refresh Time=bad\r\n[REST API]\r\nHttpPort=0\r\n");
  CSettings s;
  s.Load(ini);
  s.SetCompanyCode("far too long");
  EXPECT_EQ(s.DbPassword, "SECRET-main");
  // The bad refresh time, REST port 0 and the long company code give one line each. The count
  // proves that the log was written, so the search below does not pass merely because the log is
  // empty.
  EXPECT_EQ(LogLines().size(), 3u);
  EXPECT_EQ(LogText().find("SECRET"), std::string::npos);
}

TEST_F(SettingsTest, DefaultIniPathIsInTheCurrentDirectory) {
  const fs::path old = fs::current_path();
  // The current directory belongs to the whole process, so it is put back right after Load and
  // before the checks.
  fs::current_path(dir_);
  WriteIni("[Common]\r\nPort=704\r\n");
  CSettings s;
  s.Load("");
  fs::current_path(old);
  // The expected directory is made canonical because the system may report the current directory
  // with its symbolic links resolved.
  EXPECT_EQ(s.IniPath, (fs::canonical(dir_) / "TavServer.ini").string());
  EXPECT_EQ(s.Port, 704);
}

// Port replaces a key that is already in the file, while Pwd adds a new one. A second object reads
// the file again, so the check is on what was stored and not on the first object's fields.
TEST_F(SettingsTest, WriteKeysBackOwnerOnly) {
  CSettings s;
  s.Load(WriteIni("[Common]\r\nPort=702\r\n"));
  EXPECT_TRUE(s.WriteIntKey("Common", "Port", 705));
  EXPECT_TRUE(s.WriteKey("Common", "Pwd", "p"));
  CSettings again;
  again.Load(s.IniPath);
  EXPECT_EQ(again.Port, 705);
  EXPECT_EQ(again.DbPassword, "p");
  // The file was created with the process's default permissions; after the writes exactly read and
  // write for the owner must be left. The mask leaves out the set-id and sticky bits.
  EXPECT_EQ(fs::status(s.IniPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
