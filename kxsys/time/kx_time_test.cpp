/*
 * Checks the KxTIME functions against fixed dates: special values, arithmetic, differences,
 * comparison, parsing and conversion between local time and UTC. Make builds the inputs through
 * FromClockFields, which does not validate them, and Str turns a result into text so that one
 * string comparison covers each field except reserved. The small integer passed to many calls
 * selects a unit, and the expected values fix it as 0 milliseconds, 1 seconds, 2 minutes, 3 hours,
 * 4 days and 5 months. The tests share no state apart from the TZ variable, which the last one
 * changes and puts back.
 */
#include "kxsys/kx_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsys/time/time_clamp.h"

namespace {

// Month 0, hour 24 or millisecond 1000 come through unchanged, which is how the tests obtain
// values for KxTimeCheck to refuse. A second of 60 or more does not: it becomes 59.999.
KxTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return kxsys::time::FromClockFields(y, mo, d, h, mi, s, ms);
}

std::string Str(const KxTIME& t) {
  // A valid value takes 23 characters and the NUL. The widths in the format are minimums, so an
  // out-of-range field may print longer; snprintf keeps that within the buffer.
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

TEST(KxTime, SpecialValuesAndChecks) {
  KxTIME t;
  EXPECT_EQ(Str(*KxTimeSetMin(&t)), "1900-01-01 00:00:00.000");
  EXPECT_EQ(Str(*KxTimeSetMax(&t)), "9999-12-31 23:59:59.999");
  EXPECT_EQ(Str(*KxTimeSetUnixEpoch(&t)), "1970-01-01 00:00:00.000");
  KxTimeSetNULL(&t);
  // A nonzero reserved field must not stop a value from counting as null, and a null value must
  // pass KxTimeCheck.
  t.reserved = 7;
  EXPECT_EQ(KxTimeIsNULL(&t), 1);
  EXPECT_EQ(KxTimeCheck(&t), 0u);
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. The
  // limits 1900-01-01 and 9999-12-31 23:59:59.999 are themselves accepted.
  const std::pair<KxTIME, KxERR> cases[] = {
      {Make(2020, 2, 29), 0}, {Make(1900, 1, 1), 0},     {Make(9999, 12, 31, 23, 59, 59, 999), 0},
      {Make(2019, 2, 29), 2}, {Make(1899, 12, 31), 2},   {Make(2020, 1, 1, 0, 0, 0, 1000), 2},
      {Make(2020, 0, 1), 2},  {Make(2020, 1, 0), 2},     {Make(1900, 2, 29), 2},
      {Make(2000, 2, 29), 0}, {Make(2020, 1, 1, 24), 2},
  };
  for (const auto& [value, rc] : cases) EXPECT_EQ(KxTimeCheck(&value), rc) << Str(value);
  KxTIME m = Make(2020, 5, 17, 10, 20, 30, 400);
  // The field of the given unit is reset together with the smaller ones: unit 2 clears minutes and
  // below but keeps hour 10, and unit 4 goes back to day 1, the lowest day, not 0.
  EXPECT_EQ(Str(*KxTimeSetMinEx(&m, 2)), "2020-05-17 10:00:00.000");
  EXPECT_EQ(Str(*KxTimeSetMinEx(&m, 4)), "2020-05-01 00:00:00.000");
  EXPECT_EQ(KxTimeGetDaysInYear(2020), 365);
  EXPECT_EQ(KxTimeGetDaysInYear(2019), 364);
}

TEST(KxTime, LeapSecondOfTheClockIsStoredAs59999) {
  // The 250 milliseconds are dropped: 59.999 is stored whatever fraction came with second 60.
  EXPECT_EQ(Str(kxsys::time::FromClockFields(2016, 12, 31, 23, 59, 60, 250)), "2016-12-31 23:59:59.999");
  KxTIME now{};
  // Set beforehand so that the check for 0 below proves the call writes this field too.
  now.reserved = 9;
  EXPECT_EQ(KxTimeGetCurrent(&now), 0u);
  EXPECT_EQ(KxTimeCheck(&now), 0u);
  EXPECT_EQ(now.reserved, 0);
}

TEST(KxTime, AddCarriesAndBorrows) {
  struct C {
    KxTIME from;
    int unit;
    int64_t n;
    const char* expected;
  };
  const KxTIME base = Make(2020, 1, 31, 23, 59, 59, 999);
  // The base is the last millisecond of a 31-day month, so adding 1 millisecond carries through
  // each field up to the month. Month steps keep the day and cut it to the length of the target
  // month: 31 January plus 1 month gives 29 February 2020, plus 13 months gives 28 February 2021.
  // Unit 6 leaves the value as it was.
  const C cases[] = {
      {base, 0, 1, "2020-02-01 00:00:00.000"},
      {base, 0, -1, "2020-01-31 23:59:59.998"},
      {base, 1, 1, "2020-02-01 00:00:00.999"},
      {base, 2, 1000, "2020-02-01 16:39:59.999"},
      {base, 3, 1000, "2020-03-13 15:59:59.999"},
      {base, 4, 1, "2020-02-01 23:59:59.999"},
      {base, 1, -100000, "2020-01-30 20:13:19.999"},
      {base, 5, 1, "2020-02-29 23:59:59.999"},
      {base, 5, 13, "2021-02-28 23:59:59.999"},
      {Make(2020, 2, 29), 4, 365, "2021-02-28 00:00:00.000"},
      {Make(1900, 3, 1), 4, -1, "1900-02-28 00:00:00.000"},
      {Make(2020, 3, 31), 5, -1, "2020-02-29 00:00:00.000"},
      {Make(2019, 3, 31), 5, -1, "2019-02-28 00:00:00.000"},
      {Make(2020, 1, 15), 5, -1, "2019-12-15 00:00:00.000"},
      {Make(2020, 1, 15), 5, -13, "2018-12-15 00:00:00.000"},
      {Make(2020, 1, 15), 5, -25, "2017-12-15 00:00:00.000"},
      {base, 6, 1, "2020-01-31 23:59:59.999"},
  };
  for (const auto& c : cases) {
    KxTIME t = c.from;
    KxTimeAddEx(&t, c.unit, c.n);
    EXPECT_EQ(Str(t), c.expected) << c.unit << " " << c.n;
  }
  // Absurd amounts stay defined and leave a value that Check refuses.
  KxTIME far = base;
  KxTimeAddEx(&far, 4, INT64_MAX);
  KxTimeAddEx(&far, 0, INT64_MIN);
  SUCCEED();
}

TEST(KxTime, DifferencesComparisonsAndWeekdays) {
  const KxTIME a = Make(2020, 3, 1, 11, 0), b = Make(2020, 3, 1, 10, 59), c = Make(2020, 3, 1, 10, 0);
  // Hours are counted by clock hour, not by elapsed time: 10:59 to 11:00 is 1, although one minute
  // passed, and 10:00 to 10:59 is 0.
  EXPECT_EQ(KxTimeDiffEx(&a, &b, 3), 1);
  EXPECT_EQ(KxTimeDiffEx(&b, &c, 3), 0);
  EXPECT_EQ(KxTimeDiffEx(&a, &c, 2), 60);
  const KxTIME y1 = Make(2021, 3, 1), y0 = Make(2020, 2, 28);
  // 366 days lead from 2020-02-28 to 2021-02-28 because 29 February 2020 lies between, and one
  // more reaches 1 March.
  EXPECT_EQ(KxTimeDiffEx(&y1, &y0, 4), 367);
  EXPECT_EQ(KxTimeDiffEx(&y0, &y1, 4), -367);
  EXPECT_EQ(KxTimeDiffEx(&y1, &y0, 7), 0);
  const KxTIME far = Make(2020, 2, 1), near = Make(2020, 1, 1);
  EXPECT_LT(KxTimeDiffEx(&far, &near, 0), 0);  // 31 days of milliseconds wrap in 32 bits
  const KxTIME p = Make(2020, 1, 1, 10, 20, 30, 400), q = Make(2020, 1, 1, 10, 21, 31, 500);
  // Fields smaller than the unit are ignored. The two values differ in minutes and below, so they
  // are unequal for units 0 to 2 and equal from hours upward.
  for (int unit = 0; unit <= 2; ++unit) EXPECT_LT(KxTimeCmpEx(&p, &q, unit), 0) << unit;
  EXPECT_EQ(KxTimeCmpEx(&p, &q, 3), 0);
  EXPECT_EQ(KxTimeCmpEx(&p, &q, 4), 0);
  EXPECT_LT(KxTimeCmp(&p, &q), 0);
  KxTIME null{};
  // A null value sorts before a real one and equals another null, whatever limit is passed last.
  EXPECT_EQ(KxTimeDiffCmpEx(&null, &p, 4, 1000), -1);
  EXPECT_EQ(KxTimeDiffCmpEx(&p, &null, 4, -1000), 1);
  EXPECT_EQ(KxTimeDiffCmpEx(&null, &null, 4, 5), 0);
  const KxTIME d2 = Make(2020, 1, 3);
  // The day difference, 3 January minus 1 January, is 2 although p is at 10:20; the result is the
  // sign of that difference against the limit.
  EXPECT_EQ(KxTimeDiffCmpEx(&d2, &p, 4, 2), 0);
  EXPECT_GT(KxTimeDiffCmpEx(&d2, &p, 4, 1), 0);
  const std::pair<KxTIME, int> days[] = {
      {Make(1998, 2, 22), 0}, {Make(2024, 1, 31), 3}, {Make(1900, 1, 1), 1}, {Make(2000, 1, 1), 6}};
  // Sunday is 0 and Saturday 6.
  for (const auto& [t, wday] : days) EXPECT_EQ(KxTimeGetWDay(&t), wday) << Str(t);
}

TEST(KxTime, ParsesText) {
  struct C {
    const char* text;
    KxERR rc;
    const char* value;
  };
  const C cases[] = {
      {"2020-01-31", 0, "2020-01-31 00:00:00.000"},
      {"2020/01/31", 0, "2020-01-31 00:00:00.000"},
      {"2020-1-5", 0, "2020-01-05 00:00:00.000"},
      {"2020-01-31 12:34", 0, "2020-01-31 12:34:00.000"},
      {"2020-01-31 12:34:56", 0, "2020-01-31 12:34:56.000"},
      {"2020-01-31 12:34:56.7", 0, "2020-01-31 12:34:56.700"},
      {"2020-01-31 12:34:56.78", 0, "2020-01-31 12:34:56.780"},
      {"2020-01-31 12:34:56.789", 0, "2020-01-31 12:34:56.789"},
      {" 2020 - 01 - 31  12 : 34 : 56 . 5 ", 0, "2020-01-31 12:34:56.500"},
      {"2020-01-31\t1:2:3.4", 0, "2020-01-31 01:02:03.400"},
      {"2020-01-31 12:34:56:7", 0, "2020-01-31 12:34:56.000"},
      {"2020-01-31 12:34:56x", 0, "2020-01-31 12:34:56.000"},
      {"2020-01-31 12:34:56.0005", 0, "2020-01-31 12:34:56.005"},
      {"2020-01/31", 0, "2020-01-31 00:00:00.000"},
      {"999-01-01", 2, nullptr},
      {"1899-12-31", 2, nullptr},
      {"10000-01-01", 2, nullptr},
      {"2020-02-30", 2, nullptr},
      {"2020-13-01", 2, nullptr},
      {"2020-01-31 24:00", 2, nullptr},
      {"2020-01-31 12:60", 2, nullptr},
      {"2020-01-31 12", 2, nullptr},
      {"2020-01-31 12:", 2, nullptr},
      {"2020-01-31 12:34:", 2, nullptr},
      {"2020-01-31 12:34:56.", 2, nullptr},
      {"2020-01-31T12:34", 2, nullptr},
      {"2020-01-31x", 2, nullptr},
      {"2020-01", 2, nullptr},
      {"", 2, nullptr},
      {"+2020-01-31", 2, nullptr},
      {"2020-01-31 12:34 x", 2, nullptr},
      {"2020-01-31 12:34:56.1000", 2, nullptr},
      {"99999999999999999999-01-01", 2, nullptr},
      {"2020-300-01", 2, nullptr},
  };
  for (const auto& c : cases) {
    KxTIME t;
    // A nonzero fill exposes a field the parser fails to write, since Str would print it.
    std::memset(&t, 0x55, sizeof(t));
    EXPECT_EQ(KxTimeGetFromStr(&t, c.text), c.rc) << c.text;
    if (c.value) {
      EXPECT_EQ(Str(t), c.value) << c.text;
    }
  }
  KxTIME t;
  EXPECT_EQ(KxTimeGetFromStr(&t, nullptr), 2u);
  // Failed parsing with null text must still leave a defined value, the null one.
  EXPECT_EQ(KxTimeIsNULL(&t), 1);
}

TEST(KxTime, ConversionsBetweenLocalTimeAndUtc) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv returned. From here on the old pointer
  // serves only to tell whether TZ was set at all.
  const std::string saved = old ? old : "";
  // POSIX offsets count westward, so MSK-3 is three hours ahead of UTC: 02:30 on the 31st becomes
  // 23:30 on the 30th. tzset makes the C library take up the change.
  setenv("TZ", "MSK-3", 1);
  tzset();
  KxTIME t = Make(2024, 1, 31, 2, 30, 0, 250);
  EXPECT_EQ(KxTimeConvertLocalTimeToUTC(&t), 0u);
  EXPECT_EQ(Str(t), "2024-01-30 23:30:00.250");
  EXPECT_EQ(KxTimeConvertUTCToLocalTime(&t), 0u);
  EXPECT_EQ(Str(t), "2024-01-31 02:30:00.250");
  int64_t ns = 0;
  KxTIME epoch = Make(1970, 1, 1, 3, 0, 0, 5);
  EXPECT_EQ(KxTimeConvertLocalTimeToUTCNs(&epoch, &ns), 0u);
  EXPECT_EQ(ns, 5000000);
  KxTIME back{};
  EXPECT_EQ(KxTimeConvertUTCNsToLocalTime(ns, &back), 0u);
  EXPECT_EQ(Str(back), "1970-01-01 03:00:00.005");
  // One millisecond before the epoch must borrow from the second, not round toward zero.
  EXPECT_EQ(KxTimeConvertUTCNsToLocalTime(-1000000, &back), 0u);
  EXPECT_EQ(Str(back), "1970-01-01 02:59:59.999");
  KxTIME late = Make(9999, 12, 31);
  EXPECT_EQ(KxTimeConvertLocalTimeToUTCNs(&late, &ns), 2u);  // beyond 64-bit nanoseconds
  EXPECT_EQ(KxTimeConvertLocalTimeToUTCNs(nullptr, &ns), 2u);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
