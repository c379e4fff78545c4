#include "config-tool/ini_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config-tool/config_load.h"
#include "config-tool/test_support.h"

namespace tav::config {
namespace {

TEST(IniWriter, BackupName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Prog.Files/Tav/TavServer.ini", "/opt/Prog.Files/Tav/TavServer.bak"},
      {"C:\\Prog.Files\\Tav\\TavServer.ini", "C:\\Prog.Files\\Tav\\TavServer.bak"},
      {"/etc/tav.d/TavServer", "/etc/tav.d/TavServer.bak"},
      {"TavServer.conf.ini", "TavServer.conf.bak"},
      {"plain", "plain.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BackupFileName(in), out) << in;
}

TEST(IniWriter, SectionsGatheredInSchemaOrder) {
  ConfigSchema records = BuildConfigSchema();
  SetParamValue(records, "Common", "port", " 703 ");
  SetParamValue(records, "Common", "mail_user", "never");
  SetParamValue(records, "Config", "oneDB", "1");
  for (auto& r : records)
    if (r.section == "Preambles") r.value = "";
  SetParamValue(records, "Preambles", "goods_pbl", "  ");
  SetParamValue(records, "self", "email", "a b");
  const std::string text = FormatOutputIni(records);
  EXPECT_EQ(text.rfind("[Common]\r\n", 0), 0u);
  EXPECT_EQ(text.find("[Common]", 1), std::string::npos);
  EXPECT_NE(text.find("Port=703\r\n"), std::string::npos);
  EXPECT_LT(text.find("TAV Notifytimeout="), text.find("Port=703"));
  EXPECT_LT(text.find("Port=703"), text.find("[crypto]"));
  EXPECT_EQ(text.find("Mail User"), std::string::npos);
  EXPECT_EQ(text.find("oneDB"), std::string::npos);
  // A section whose values are all blank keeps its header only.
  EXPECT_EQ(text.substr(text.size() - 17), "\r\n\r\n[Preambles]\r\n");
  EXPECT_NE(text.find("email=a b\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(IniWriter, BackupAndPrivateFiles) {
  const std::string dir = configtool_test::TestDir();
  const std::string out = dir + "/TavServer.ini";
  std::string error;
  EXPECT_TRUE(BackupOutputIni(out, &error));  // nothing to keep yet
  struct stat st;
  EXPECT_NE(::stat((dir + "/TavServer.bak").c_str(), &st), 0);
  configtool_test::WriteFile(out, "[Common]\r\nPwd=old\r\n");
  ::chmod(out.c_str(), 0644);
  ASSERT_TRUE(BackupOutputIni(out, &error)) << error;
  EXPECT_EQ(configtool_test::ReadFile(dir + "/TavServer.bak"), "[Common]\r\nPwd=old\r\n");
  ASSERT_EQ(::stat((dir + "/TavServer.bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteOutputIni(out, BuildConfigSchema()));
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(WriteOutputIni(dir + "/missing/TavServer.ini", BuildConfigSchema()));
  // A backup that cannot be written (its name is taken by a folder).
  configtool_test::WriteFile(dir + "/y.ini", "x");
  ::mkdir((dir + "/y.bak").c_str(), 0700);
  EXPECT_FALSE(BackupOutputIni(dir + "/y.ini", &error));
}

}  // namespace
}  // namespace tav::config
