#include "platform/profile.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tavtest::ProcessScratch() + "profile_" + std::to_string(getpid()) + ".ini";
    std::ofstream(path_, std::ios::binary) << "; comment\r\n"
                                              "[Common]\r\n"
                                              "  Log  =  logs/here  \r\n"
                                              "Quoted=\"  padded  \"\r\n"
                                              "Single='x'\r\n"
                                              "Port=702\r\n"
                                              "Hex=0x1F\r\n"
                                              "Neg=-5\r\n"
                                              "Junk=12abc\r\n"
                                              "Empty=\r\n"
                                              "log=second\r\n"
                                              "[ REST API ]\r\n"
                                              "Port=8080\r\n"
                                              "[common]\r\n"
                                              "Port=1\r\n";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string Get(const char* s, const char* k, const char* d = "", uint32_t size = 256) {
    char buf[256];
    uint32_t n = GetPrivateProfileString(s, k, d, buf, size, path_.c_str());
    return std::string(buf, n);
  }
  std::string path_;
};

TEST_F(Profile, ReadsValuesWithTheClassicRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    std::string want;
  } cases[] = {
      {"Common", "Log", "", "logs/here"},      // trimmed around key and value
      {"COMMON", "LOG", "", "logs/here"},      // case-insensitive, first key wins
      {"Common", "Quoted", "", "  padded  "},  // quotes removed, inside kept
      {"Common", "Single", "", "x"},
      {"Common", "Empty", "dflt", ""},          // present but empty is empty
      {"Common", "Missing", "dflt  ", "dflt"},  // default's trailing blanks dropped
      {"Nowhere", "Log", nullptr, ""},          // null default is empty
      {"REST API", "Port", "", "8080"},         // section name trimmed
      {"comment", "x", "d", "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
}

TEST_F(Profile, CutsToTheBufferAndListsNames) {
  EXPECT_EQ(Get("Common", "Log", "", 5), "logs");  // size - 1 characters
  char buf[64];
  uint32_t n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, path_.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("Common\0REST API\0common\0", 23));
  n = GetPrivateProfileString(nullptr, nullptr, "", buf, 10, path_.c_str());
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 10), std::string("Common\0R\0\0", 10));
  n = GetPrivateProfileString("REST API", nullptr, "", buf, sizeof buf, path_.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("Port\0", 5));
}

TEST_F(Profile, ParsesIntegersLikeTheOriginal) {
  const char* f = path_.c_str();
  EXPECT_EQ(GetPrivateProfileInt("Common", "Port", 0, f), 702);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Hex", 0, f), 31);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Neg", 0, f), -5);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Junk", 0, f), 12);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Log", 7, f), 0);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Empty", 7, f), 7);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Missing", 7, f), 7);
  EXPECT_EQ(GetPrivateProfileInt("Common", "Port", 7, "/nonexistent/x.ini"), 7);
}

TEST_F(Profile, WritesKeepTheRestOfTheFile) {
  const char* f = path_.c_str();
  ASSERT_TRUE(WritePrivateProfileString("Common", "port", "703", f));
  ASSERT_TRUE(WritePrivateProfileString("Common", "NewKey", "v", f));
  ASSERT_TRUE(WritePrivateProfileString("Fresh", "A", "1", f));
  ASSERT_TRUE(WritePrivateProfileString("REST API", nullptr, nullptr, f));
  EXPECT_EQ(GetPrivateProfileInt("Common", "Port", 0, f), 703);
  EXPECT_EQ(Get("Common", "NewKey"), "v");
  EXPECT_EQ(Get("Common", "Log"), "logs/here");
  EXPECT_EQ(Get("Fresh", "A"), "1");
  EXPECT_EQ(Get("REST API", "Port", "gone"), "gone");
  ASSERT_TRUE(WritePrivateProfileString("Common", "NewKey", nullptr, f));
  EXPECT_EQ(Get("Common", "NewKey", "gone"), "gone");
  EXPECT_FALSE(WritePrivateProfileString("Common", "x", "y", "/nonexistent/dir/x.ini"));
}

}  // namespace
