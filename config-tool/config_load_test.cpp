#include "config-tool/config_load.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config-tool/test_support.h"

namespace tav::config {
namespace {

IniConfig Parse(const std::string& text) {
  std::istringstream in(text);
  IniConfig c(new Poco::Util::IniFileConfiguration);
  c->load(in);
  return c;
}

TEST(ConfigLoad, CommentsCutButWhereTheCutWouldChangeWhatTheReaderGets) {
  const std::pair<const char*, const char*> cases[] = {
      {"logs/tav   ; old log folder", "logs/tav"},
      {";only a comment", ""},
      {"a#b ; c", "a"},
      {"p;ss#w", "p"},
      {"http://h/x#top", "http://h/x"},
      {"v\t;tab", "v"},
      {"\"a ;b\" ; c", "\"a"},
      {"plain  value", "plain  value"},
      {"  ;", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripComment(in), out) << in;
  IniConfig c = Parse(
      "[Common]\nLog=log ; x\nPort=703 # tcp\nTurnNetOff=yes ;off\nPwd=p ;x#y\napwd=a #b\nmain_user=u#1\n"
      "Mail Password=m;1\nmail_pwd=n#2\nOther=o ;p\nDSN=DSN=tav;Database=t#1;\nArchive DSN=tavarch ;arch\n"
      "[crypto]\npin=1 ;2\n[sendParam]\npassword=s;1\nurl=smtp://h/#x\n[recvParam]\npassword=r#1\n"
      "[Preambles]\nGoodstxt=Goods ;part two\nAgrtxt=pre/agr.txt ; file\nBsurtx=buyer; text\n"
      "Agrtxt1=part; one\nSsurtx=pre/s.txt#x\n"
      "[self]\nemail=Self <self@p> ; office\nticker=T1 ;t\n"
      "[sendParam]\nlogin_options=AUTH=PLAIN;x\ntimeout=100 ; seconds\nverbose=yes # v\n"
      "[Common]\nTAV Email=centre@tav.example.org   # address of the centre\nMail User=m ;u\nAUser=a#u\nzul_code=Z1 ;code\n"
      "Dictionary Refresh Time=06:30 ; daily\nListenAddress=127.0.0.1 # lo\nMail INI=velmix.ini ; old\n"
      "Unknown=u ; x\nOtherUrl=http://h/;a\n"
      "[Password Policy]\nminpasswordlength=8 ;eight\n"
      "[openSSL.server]\nprivateKeyPassphraseHandler.options.password=k#1 #c\n");
  StripValueComments(*c, BuildConfigSchema());
  const std::pair<const char*, const char*> values[] = {
      {"Common.Log", "log"},
      {"Common.Port", "703"},
      {"Common.TurnNetOff", "yes"},
      {"Common.zul_code", "Z1"},
      {"Common.Dictionary Refresh Time", "06:30"},
      {"Common.ListenAddress", "127.0.0.1"},
      {"Common.Mail INI", "velmix.ini"},
      {"Common.Unknown", "u"},
      {"Preambles.Agrtxt", "pre/agr.txt"},
      {"Preambles.Ssurtx", "pre/s.txt"},
      {"sendParam.timeout", "100"},
      {"sendParam.verbose", "yes"},
      {"Common.Other", "o"},
      {"Common.Archive DSN", "tavarch"},

      {"Password Policy.MinPasswordLength", "8"},
      // Passwords, the PIN, the key's pass phrase and a connection string
      // keep their markers; keys match without regard to case, by INI key
      // or by name.
      {"Common.Pwd", "p ;x#y"},
      {"Common.APwd", "a #b"},
      {"Common.Mail Password", "m;1"},
      {"Common.mail_pwd", "n#2"},
      {"Common.DSN", "DSN=tav;Database=t#1;"},
      {"crypto.pin", "1 ;2"},
      {"sendParam.password", "s;1"},
      {"recvParam.password", "r#1"},
      {"openSSL.server.privateKeyPassphraseHandler.options.password", "k#1 #c"},
      // A URL, the mail sections' texts and the preamble texts are read
      // whole by the server and the mail service.
      {"sendParam.url", "smtp://h/#x"},
      {"Common.OtherUrl", "http://h/;a"},
      {"sendParam.login_options", "AUTH=PLAIN;x"},
      {"self.email", "Self <self@p> ; office"},
      {"self.ticker", "T1 ;t"},
      {"Preambles.Goodstxt", "Goods ;part two"},
      {"Preambles.Bsurtx", "buyer; text"},
      {"Preambles.Agrtxt1", "part; one"},
      // The centre's address and the mail and database user names lose
      // their comments.
      {"Common.TAV Email", "centre@tav.example.org"},
      {"Common.Mail User", "m"},
      {"Common.main_user", "u"},
      {"Common.AUser", "a"},
  };
  for (const auto& [key, value] : values) EXPECT_EQ(c->getRawString(key), value) << key;
}

TEST(ConfigLoad, ValuesConversionsAndOverrides) {
  ConfigSchema records = BuildConfigSchema();
  IniConfig c = Parse(
      "[Common]\nTurnNetOff=yes\nPort=0x10\nRequestHandbooksOnStart=\nSendAttemptsNum=many\nzul_code=Z1\n"
      "[Password Policy]\nCheckOldPasswords=off\n");
  OverrideMap overrides = {{"common.Port", "1"},
                           {"Common.initialization_timeout", "42"},
                           {"openSSL.server.cipherList", "HIGH"},
                           {"Common.Log", "logs"}};
  std::vector<std::string> reports;
  ApplyOverrides(records, *c, overrides, [&](const std::string& t) { reports.push_back(t); });
  LoadParamValues(records, *c, [&](const std::string& t) { reports.push_back(t); });
  EXPECT_EQ(ParamValue(records, "Common", "turn_net_off"), "1");
  EXPECT_EQ(ParamValue(records, "Common", "port"), "16");  // the wrong-case override matched nothing
  EXPECT_EQ(ParamValue(records, "Common", "request_hanbooks"), "1");  // empty: true
  EXPECT_EQ(ParamValue(records, "Common", "send_attempts_num"), "3");  // refused, reported
  EXPECT_EQ(ParamValue(records, "Common", "initialization_timeout"), "42");
  EXPECT_EQ(ParamValue(records, "Common", "zul_code"), "Z1");
  EXPECT_EQ(ParamValue(records, "Common", "log_dir"), "logs");
  EXPECT_EQ(ParamValue(records, "openSSL.server", "cipherList"), "HIGH");
  EXPECT_EQ(ParamValue(records, "Password Policy", "check_old_passwords"), "0");
  EXPECT_EQ(reports.size(), 1u);
}

TEST(ConfigLoad, MailMergeGuessMigrateCollect) {
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/mail.ini", "[sendParam]\nurl=smtp://m:25 ;kept whole\nlogin=ml\n");
  ConfigSchema records = BuildConfigSchema();
  IniConfig c = Parse("[Common]\nMail INI=" + dir + "/mail.ini\nDSN=a\nArchive DSN=b\n[sendParam]\nurl=old\n");
  ASSERT_TRUE(MergeMailIni(records, *c, nullptr));
  EXPECT_EQ(c->getString("Common.Mail INI"), "TavServer.ini");
  EXPECT_EQ(c->getString("sendParam.url"), "smtp://m:25 ;kept whole");
  EXPECT_FALSE(MergeMailIni(records, *c, nullptr));
  GuessOneDb(*c);
  EXPECT_EQ(c->getString("Config.oneDB"), "0");
  IniConfig same = Parse("[Common]\nDSN=a\n");
  GuessOneDb(*same);
  EXPECT_EQ(same->getString("Config.oneDB"), "1");
  IniConfig kept = Parse("[Common]\nDSN=a\n[Config]\noneDB=0\n");
  GuessOneDb(*kept);
  EXPECT_EQ(kept->getString("Config.oneDB"), "0");

  LoadParamValues(records, *c, nullptr);
  SetParamValue(records, "Config", "createDB", "1");
  MigrateParams(records);
  EXPECT_EQ(ParamValue(records, "Common", "mail_user"), "ml");
  EXPECT_EQ(ParamValue(records, "Config", "createDB"), "0");
  EXPECT_EQ(ParamValue(records, "Config", "oneDB"), "0");

  ConfigSchema one = BuildConfigSchema();
  SetParamValue(one, "Config", "oneDB", "1");
  SetParamValue(one, "Common", "main_dsn", "M");
  SetParamValue(one, "Common", "main_user", "U");
  SetParamValue(one, "Common", "main_pwd", "P");
  SetParamValue(one, "Common", "zul_code", "Z");
  SetParamValue(one, "Common", "mail_user", "mu");
  CollectParams(one);
  EXPECT_EQ(ParamValue(one, "Common", "arch_dsn"), "M");
  EXPECT_EQ(ParamValue(one, "Common", "arch_user"), "U");
  EXPECT_EQ(ParamValue(one, "Common", "arch_pwd"), "P");
  EXPECT_EQ(ParamValue(one, "self", "ticker"), "Z");
  EXPECT_EQ(ParamValue(one, "recvParam", "login"), "mu");
  SetParamValue(one, "Config", "oneDB", "0");
  SetParamValue(one, "Common", "arch_dsn", "");
  CollectParams(one);
  EXPECT_EQ(ParamValue(one, "Common", "arch_dsn"), "");
  SetParamValue(one, "Config", "oneDB", "");  // empty is true, as all but "0" and "false" are
  CollectParams(one);
  EXPECT_EQ(ParamValue(one, "Common", "arch_dsn"), "M");
}

}  // namespace
}  // namespace tav::config
