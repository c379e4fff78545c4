/*
 * Captures system log records through an installed sink and checks their type, source and strings.
 * The fixture collects the records in memory, so each test can count what its calls produced.
 */
#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kxsys/kx_system_log.h"

namespace {

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds a pointer to this fixture, so TearDown must put the previous sink back before
    // the fixture is destroyed.
    previous_ = platform::InstallSystemLogSink([this](const platform::SystemLogRecord& r) { records_.push_back(r); });
  }
  void TearDown() override { platform::InstallSystemLogSink(previous_); }
  std::vector<platform::SystemLogRecord> records_;
  platform::SystemLogSink previous_;
};

TEST_F(SystemLogTest, ErrorWithEchoWritesFiveStrings) {
  ::testing::internal::CaptureStderr();
  KxSystemLogEx(2, "cat", 1, "disk %s", "full");
  // The echo is the severity word and the text, with no newline added.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: disk full");
  ASSERT_EQ(records_.size(), 1u);
  const auto& r = records_[0];
  EXPECT_EQ(r.type, platform::SystemLogType::Error);
  EXPECT_EQ(r.source, "KxSysLog");
  ASSERT_EQ(r.strings.size(), 5u);
  EXPECT_EQ(r.strings[0], "PID: \t\t" + std::to_string(getpid()));
  EXPECT_TRUE(r.strings[1].starts_with("Command line: \t"));
  EXPECT_NE(r.strings[1].find("kxsys_tests"), std::string::npos);
  EXPECT_EQ(r.strings[2], "Category: \tcat");
  EXPECT_EQ(r.strings[3], " ");
  EXPECT_EQ(r.strings[4], "disk full");
}

TEST_F(SystemLogTest, TypesLongTextsAndEmptyFormats) {
  KxSystemLogEx(1, nullptr, 0, "w");
  KxSystemLogEx(0, nullptr, 0, "i");
  KxSystemLogEx(0, nullptr, 0, "%s", "");  // no text: nothing written
  std::string big(20000, 'b');
  KxSystemLogEx(3, "", 0, "%s", big.c_str());
  // Four calls but three records, because the empty text is dropped before anything is reported.
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_EQ(records_[0].type, platform::SystemLogType::Warning);
  EXPECT_EQ(records_[1].type, platform::SystemLogType::Information);
  EXPECT_EQ(records_[1].strings[2], "Category: \t");
  // 20000 characters are cut to 16384, of which the last three are the marker.
  EXPECT_EQ(records_[2].strings[4].size(), 16384u);
  EXPECT_TRUE(records_[2].strings[4].ends_with("b..>"));
}

}  // namespace
