/*
 * Checks the date-time wrapper and the module version class against fixed expected values, mostly
 * through their text forms. Full adds the millisecond that ToText leaves out, so a difference
 * there is noticed as well. Two tests change state outside themselves, the platform clock and the
 * TZ variable; the clock is installed through a scoped object, while TZ is put back by hand at the
 * end of its test.
 */
#include "common/time/mw_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "tav_version.h"

namespace {

std::string Full(const CKxTime& t) { return t.ToText() + "." + std::to_string(t.millisecond); }

TEST(MwTime, SpecialValuesAndShifts) {
  CKxTime t;
  EXPECT_TRUE(t.IsNull());
  t.SetMax();
  EXPECT_EQ(Full(t), "9999.12.31 0:0:0.0");
  t.SetMin();
  EXPECT_EQ(Full(t), "1900.1.1 0:0:0.0");
  CKxTime h(2024, 1, 1, 0, 30, 0, 0);
  // The shifts carry across units: 0:30 less one hour is 23:30 on 31 December; two days, 45
  // minutes and -15 seconds more give 3 January 0:14:45.
  h.AddHours(-1);
  EXPECT_EQ(Full(h), "2023.12.31 23:30:0.0");
  h.AddDays(2);
  h.AddMinutes(45);
  h.AddSeconds(-15);
  EXPECT_EQ(h.ToText(), "2024.1.3 0:14:45");
  EXPECT_EQ(CKxTime(2024, 1, 31, 9, 5, 7, 123).ToText(), "2024.1.31 9:5:7");
  SYSTEMTIME st{2024, 2, 4, 29, 13, 14, 15, 16};
  EXPECT_EQ(Full(CKxTime(st)), "2024.2.29 13:14:15.16");
  CKxTime now = CKxTime::Now();
  EXPECT_EQ(KxTimeCheck(&now), 0u);
  EXPECT_FALSE(now.IsNull());
}

// A clock installed on this side reaches the library's date-time functions:
// the library and the program share one clock.
TEST(MwTime, NowFollowsTheInstalledClock) {
  SYSTEMTIME start{};
  start.wYear = 2024;
  start.wMonth = 12;
  start.wDay = 31;
  start.wHour = 23;
  start.wMinute = 59;
  start.wSecond = 59;
  start.wMilliseconds = 999;
  platform::ManualClock clock(start);
  platform::ScopedClock scoped(clock);
  struct Step {
    int64_t advance_ms;
    const char* text;
    int millisecond;
  };
  // The advances add up on one clock: 1 ms after 23:59:59.999 starts the new year, and the last
  // step adds an hour to that.
  const Step steps[] = {{0, "2024.12.31 23:59:59", 999}, {1, "2025.1.1 0:0:0", 0}, {3600000, "2025.1.1 1:0:0", 0}};
  for (const auto& s : steps) {
    clock.Advance(s.advance_ms);
    const CKxTime now = CKxTime::Now();
    EXPECT_EQ(now.ToText(), s.text);
    EXPECT_EQ(now.millisecond, s.millisecond) << s.text;
    KxTIME raw{};
    ASSERT_EQ(KxTimeGetCurrent(&raw), 0u);
    EXPECT_EQ(KxTimeCmp(&raw, &now), 0) << s.text;
    CKxTime set;
    set.SetNow();
    EXPECT_EQ(Full(set), Full(now));
  }
}

TEST(MwTime, ComparisonsAndBetween) {
  const CKxTime a(2024, 3, 1, 10, 0, 0, 0), b(2024, 3, 3, 9, 0, 0, 0);
  EXPECT_LT(a, b);
  EXPECT_LE(a, a);
  EXPECT_GT(b, a);
  EXPECT_NE(a, b);
  // Days are counted by date and not as full 24-hour spans: only 47 hours lie between a and b, yet
  // the difference is 2 days.
  EXPECT_EQ(b.DiffDays(a), 2);
  EXPECT_EQ(b.DiffHours(a), 47);
  EXPECT_EQ(a.CompareDays(CKxTime(2024, 3, 1, 23, 0, 0, 0)), 0);
  EXPECT_LT(a.CompareSeconds(CKxTime(2024, 3, 1, 10, 0, 1, 0)), 0);
  EXPECT_EQ(b.CompareShiftedDays(a, 2), 0);
  const CKxTime mid(2024, 3, 2, 0, 0, 0, 0);
  EXPECT_TRUE(mid.IsBetween(a, b));
  EXPECT_FALSE(a.IsBetween(a, b));
  EXPECT_FALSE(b.IsBetween(a, b));
}

TEST(MwTime, TimeOfDayAndTimeT) {
  struct C {
    const char* text;
    int hour;
    int minute;
  };
  // The minute is preset to 59 to show when it is left alone: text without a minute part sets the
  // hour only.
  const C cases[] = {{"07:30", 7, 30}, {"07:00:00", 7, 0}, {"7", 7, 59}, {"", 0, 59}};
  for (const auto& c : cases) {
    CKxTime t;
    t.minute = 59;
    t.FromTimeOfDay(c.text);
    EXPECT_EQ(t.year, 1900) << c.text;
    EXPECT_EQ(t.hour, c.hour) << c.text;
    EXPECT_EQ(t.minute, c.minute) << c.text;
  }
  CKxTime longer;
  longer.FromTimeOfDay(std::string(300, '1'));
  EXPECT_EQ(longer.hour, 255);
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // In a POSIX TZ value the sign counts westwards, so -3 is three hours ahead of UTC and second 0
  // falls at 3:00.
  setenv("TZ", "MSK-3", 1);
  tzset();
  CKxTime t;
  t.FromTimeT(0);
  EXPECT_EQ(Full(t), "1970.1.1 3:0:0.0");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(MwTime, ModuleVersion) {
  VersionResource r;
  r.present = true;
  const uint16_t v[4] = {2, 5, 10, 3};
  for (int i = 0; i < 4; ++i) r.product[i] = r.file[i] = v[i];
  r.string_value_key = "041904b0\\ProductName";
  r.string_value = "TavServer";
  CModuleVersion m(r, "041904b0", "ProductName");
  EXPECT_EQ(m.ProductVersion(), "2.5.10.3");
  EXPECT_EQ(m.FileVersion(), "2.5.10.3");
  EXPECT_EQ(m.StringValue(), "TavServer");
  EXPECT_EQ(m.ProductVersionPart(2), 10);
  CModuleVersion own;
  EXPECT_EQ(own.ProductVersion(), TAV_VERSION_TEXT4);
  CModuleVersion none(std::string("/etc/hostname"), nullptr, nullptr);
  EXPECT_EQ(none.ProductVersion(), "");
  EXPECT_EQ(none.ProductVersionPart(0), 0);
}

}  // namespace
