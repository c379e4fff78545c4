/*
 * Runs the date formatter over a table of valid, invalid and tightly sized cases, then checks the
 * time formatter directly.
 */
#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Folds text and count into one string for comparison; size must not exceed the 128 bytes of buf.
std::string Date(const SYSTEMTIME& t, platform::DateForm form, int size = 128) {
  // The starting text shows up after "fail:" if a failing call does not empty the buffer.
  char buf[128] = "untouched";
  const int n = platform::FormatLocaleDate(t, form, buf, size);
  return n ? std::string(buf) + "|" + std::to_string(n) : "fail:" + std::string(buf);
}

TEST(LocaleFormatTest, DatesAndTimes) {
  using platform::DateForm;
  struct Case {
    SYSTEMTIME t;
    DateForm form;
    int size;
    std::string expected;
  };
  // The count includes the terminator, with one byte per cp1251 letter: the long date has
  // 1+1+6+1+4+1+2 = 16 bytes, so 17.
  const Case cases[] = {
      {{2024, 5, 0, 23, 9, 5, 7, 0}, DateForm::Short, 128, "23.05.2024|11"},
      {{2024, 1, 0, 5, 0, 0, 0, 0}, DateForm::Long, 128, "5 \xFF\xED\xE2\xE0\xF0\xFF 2024 \xE3.|17"},
      {{2024, 2, 0, 29, 0, 0, 0, 0}, DateForm::Short, 128, "29.02.2024|11"},
      {{2023, 2, 0, 29, 0, 0, 0, 0}, DateForm::Short, 128, "fail:"},  // not a calendar date
      {{2024, 13, 0, 1, 0, 0, 0, 0}, DateForm::Short, 128, "fail:"},
      {{1600, 1, 0, 1, 0, 0, 0, 0}, DateForm::Short, 128, "fail:"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, DateForm::Long, 128, "fail:"},
      {{2024, 5, 0, 23, 0, 0, 0, 0}, DateForm::Short, 10, "fail:"},  // no room for the terminator
      {{2024, 5, 0, 23, 0, 0, 0, 0}, DateForm::Short, 11, "23.05.2024|11"},
  };
  for (const auto& c : cases) EXPECT_EQ(Date(c.t, c.form, c.size), c.expected);

  char buf[16];
  EXPECT_EQ(platform::FormatLocaleTime(SYSTEMTIME{0, 0, 0, 0, 9, 5, 7, 999}, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "9:05:07");
  EXPECT_EQ(platform::FormatLocaleTime(SYSTEMTIME{0, 0, 0, 0, 24, 0, 0, 0}, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // 23:59:59 has eight characters and needs nine bytes, so a size of 8 fails.
  EXPECT_EQ(platform::FormatLocaleTime(SYSTEMTIME{0, 0, 0, 0, 23, 59, 59, 0}, buf, 8), 0);
  EXPECT_EQ(platform::FormatLocaleTime(SYSTEMTIME{0, 0, 0, 0, 1, 2, 3, 0}, nullptr, 0), 0);
}

}  // namespace
