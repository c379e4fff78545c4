/*
 * Exercises the calendar value, the span and the range through CSystemTime, the one concrete
 * date-time class, mostly with tables of cases run in a loop. Results are compared as text: Iso
 * prints a value in one fixed layout, ThrownText turns an argument exception into its message, and
 * Arg builds the message expected. Success and failure can therefore share one expected column.
 * The cases concentrate on borders such as leap days, year ends, exclusive bounds, 64-bit counts
 * and what an object holds after a failed call.
 */
#include "common/time/date_time.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;
using eutil::CArgumentException;
using eutil::CDateTime;
using eutil::CDateTimeSpan;
using eutil::CSystemTime;

namespace {

// The name ends up in brackets after the default text, so Arg("day") ends in " [day]". Errors
// about no single part carry a whole sentence in the same place.
std::string Arg(const char* name) { return std::string(CArgumentException::DefaultText()) + " [" + name + "]"; }

// The full text of a value, for comparisons in tables.
std::string Iso(const CDateTime& t) {
  // Widths in the format are minimums, so year 42024 prints in full. The longest possible output
  // is 29 characters: five for the year, three for each of six byte parts, and six separators.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%02u", t.GetYear(), t.GetMonth(), t.GetDay(),
                t.GetHour(), t.GetMinute(), t.GetSecond(), t.GetCentisecond());
  return buf;
}

template <class F>
std::string ThrownText(F&& f) {
  // Only CArgumentException and classes derived from it become text; another exception type leaves
  // the function and fails the test. A call that throws nothing yields "no exception", which
  // matches no expected message.
  try {
    f();
  } catch (const CArgumentException& e) {
    return e.what();
  }
  return "no exception";
}

TEST(DateTimeTest, Format) {
  struct Case {
    CSystemTime value;
    const char* format;
    std::string expected;
  };
  // Hours 0 and 12 both print as 12 under %I, and 13 prints as 01. %X keeps the hour without a
  // leading zero, as in 9:05:07. For the empty value %c and %x add nothing, while the literal
  // brackets around them stay.
  const Case cases[] = {
      {CSystemTime(2024, 1, 31), "%Y.%m.%d", "2024.01.31"},
      {CSystemTime(2024, 1, 5), "%#d.%#m.%Y", "5.1.2024"},
      {CSystemTime(2024, 1, 5, 0), "%I", "12"},
      {CSystemTime(2024, 1, 5, 13), "%I", "01"},
      {CSystemTime(2024, 1, 5, 12), "%#I", "12"},
      {CSystemTime(5, 3, 4), "%Y|%#Y|%y", "0005|5|05"},
      {CSystemTime(2024, 1, 31, 9, 5, 7), "%Y%m%d %H:%M:%S 100%%", "20240131 09:05:07 100%"},
      {CSystemTime(2024, 5, 23, 9, 5, 7), "%x|%X|%c", "23.05.2024|9:05:07|23.05.2024 9:05:07"},
      {CSystemTime(2024, 5, 23, 19, 5, 7), "%#x", std::string("23 мая 2024 г."_cp)},
      {CSystemTime(2024, 5, 23, 19, 5, 7), "%#c", std::string("23 мая 2024 г. 19:05:07"_cp)},
      {CSystemTime(), "[%c]", "[]"},
      {CSystemTime(), "[%x]", "[]"},  // not a calendar date: the locale text is empty
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.Format(c.format), c.expected) << c.format;
  EXPECT_EQ(CSystemTime(2024, 5, 23, 9, 5, 7).ToString(), "23.05.2024 9:05:07");

  // "abc%" and "%#" stop before any specifier letter; they raise the same error as an unknown
  // letter, and valid literal text in front does not turn it into a partial result.
  for (const char* bad : {"%Q", "abc%", "%#", "%#Q"})
    EXPECT_EQ(ThrownText([&] { CSystemTime(2024, 1, 1).Format(bad); }), Arg("Unsupported format string.")) << bad;
}

TEST(DateTimeTest, Parse) {
  struct Case {
    const char* format;
    const char* text;
    std::string expected;  // Iso text, or the exception text
  };
  // Once a date part is read, unread month and day count as 1, so "%y" with "70" gives 1 January
  // 2070. Two-digit years split between 70 (2070) and 71 (1971). All zeros is accepted as the
  // empty value, but a zero month or day beside a nonzero year is rejected.
  const Case cases[] = {
      {"%Y%m%d%H%M%S", "20240131235959", "2024-01-31 23:59:59.00"},
      {"%Y%m%d %H:%M:%S", "20240131 08:07:06", "2024-01-31 08:07:06.00"},
      {"%Y%m%d %H:%M:%S", "20240131", "2024-01-31 00:00:00.00"},      // short text: rest at start values
      {"%Y.%m.%d", "2024.01.31 and more", "2024-01-31 00:00:00.00"},  // longer text ignored
      {"%y", "70", "2070-01-01 00:00:00.00"},
      {"%y", "71", "1971-01-01 00:00:00.00"},
      {"%Y%m%d", "00000000", "0000-00-00 00:00:00.00"},  // empty value
      {"", "20240131", "0000-00-00 00:00:00.00"},
      {"%Y%%garbage", "2024xx", "2024-01-01 00:00:00.00"},  // "%%" ends the reading
      {"%Y-%m", "2024-", "2024-01-01 00:00:00.00"},
      {"%d.%m.%Y", "31-01-2024", Arg("Parameter mismatch (wrong format of input string).")},
      {"%Y%q", "20241", Arg("Unsupported format string.")},
      {"%Y%", "20241", Arg("Unsupported format string.")},
      {"%Y%m%d", "20241301", Arg("month")},
      {"%Y%m%d", "20240132", Arg("day")},
      {"%Y%m%d%H", "2024013124", Arg("hour")},
      {"%H:%M", "10:60", Arg("min")},
      {"%H:%M:%S", "10:00:99", Arg("sec")},
      {"%Y%m%d", "20240031", Arg("month")},  // a dated value without a month
      {"%Y%m%d", "20240100", Arg("day")},
  };
  for (const auto& c : cases) {
    // Every part starts nonzero, so a part that Parse failed to reset would show up as 06 in the
    // Iso text.
    CSystemTime t(2000, 6, 6, 6, 6, 6, 6);
    std::string got;
    try {
      t.Parse(c.format, c.text);
      got = Iso(t);
    } catch (const CArgumentException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.format << " / " << c.text;
  }
  CSystemTime t;
  t.Parse("%Y%m%d", "00000000");
  EXPECT_TRUE(t.IsEmpty());
}

TEST(DateTimeTest, Difference) {
  const CSystemTime a(2024, 3, 1), b(2023, 1, 1);
  // 365 days of 2023 plus 31 and 29 days of 2024 make 425 days, and 425 * 8640000 is 3672000000.
  // That is beyond a signed 32-bit integer, so the count has to stay 64-bit throughout.
  EXPECT_EQ((a - b).GetTotalCentiseconds(), 3672000000LL);
  EXPECT_EQ((a - b).GetDays(), 425);
  EXPECT_EQ((b - a).GetTotalCentiseconds(), -3672000000LL);
  struct Case {
    CSystemTime x, y;
    int64_t centiseconds;
  };
  // From 28 February to 1 March is two days in 2024 but one in 2023. The year starting on 1 March
  // 2024 has 365 days, because its leap day is already past.
  const Case cases[] = {
      {CSystemTime(2024, 1, 1, 0, 0, 0, 0), CSystemTime(2023, 12, 31, 23, 59, 59, 99), 1},
      {CSystemTime(2024, 3, 1), CSystemTime(2024, 2, 28), 2 * 8640000LL},
      {CSystemTime(2023, 3, 1), CSystemTime(2023, 2, 28), 8640000LL},
      {CSystemTime(2025, 3, 1), CSystemTime(2024, 3, 1), 365 * 8640000LL},
      {CSystemTime(2024, 5, 23, 10, 30), CSystemTime(2024, 5, 23, 10), 30 * 6000LL},
  };
  for (const auto& c : cases) EXPECT_EQ((c.x - c.y).GetTotalCentiseconds(), c.centiseconds) << Iso(c.x);
}

TEST(DateTimeTest, AddPart) {
  struct Case {
    CSystemTime start;
    int part;
    int64_t amount;
    const char* expected;
  };
  // 146097 days are exactly 400 Gregorian years, so the month and day come back unchanged: 2024
  // becomes 2424, and three cycles back give 0824. 49 hours are two days and one hour, which
  // carries 31 January over to 2 February 01:00.
  const Case cases[] = {
      {CSystemTime(2024, 2, 28), CDateTime::kDays, 1, "2024-02-29 00:00:00.00"},
      {CSystemTime(2023, 2, 28), CDateTime::kDays, 1, "2023-03-01 00:00:00.00"},
      {CSystemTime(2024, 1, 1), CDateTime::kDays, -1, "2023-12-31 00:00:00.00"},
      {CSystemTime(2024, 1, 1, 10), CDateTime::kCentiseconds, -1, "2024-01-01 09:59:59.99"},
      {CSystemTime(2024, 1, 1), CDateTime::kCentiseconds, -1, "2023-12-31 23:59:59.99"},
      {CSystemTime(2024, 12, 31, 23, 59, 59, 99), CDateTime::kCentiseconds, 1, "2025-01-01 00:00:00.00"},
      {CSystemTime(2024, 1, 31), CDateTime::kHours, 49, "2024-02-02 01:00:00.00"},
      {CSystemTime(2024, 3, 1), CDateTime::kMinutes, -1, "2024-02-29 23:59:00.00"},
      {CSystemTime(2024, 1, 1), CDateTime::kDays, 146097, "2424-01-01 00:00:00.00"},
      {CSystemTime(2024, 1, 1), CDateTime::kDays, 366 + 365, "2026-01-01 00:00:00.00"},
      {CSystemTime(2024, 1, 1), CDateTime::kDays, -146097 * 3, "0824-01-01 00:00:00.00"},
  };
  for (const auto& c : cases) {
    CSystemTime t(c.start);
    t.AddPart(c.part, c.amount);
    EXPECT_EQ(Iso(t), c.expected) << Iso(c.start) << " part " << c.part << " amount " << c.amount;
  }
  // kCentiseconds, 4, is the last valid part, so 5 is the first value past the end.
  CSystemTime t(2024, 1, 1);
  EXPECT_THROW(t.AddPart(5, 1), eutil::CArgumentOutOfRangeException);
}

TEST(DateTimeTest, AddAndSubtractSpans) {
  const CSystemTime start(2024, 2, 28, 22, 30, 15, 50);
  // 22:30:15.50 plus 2:03:04.05 passes midnight and leaves 00:33:19.55. That carry and the span's
  // own day move 28 February over the leap day to 1 March.
  const CDateTimeSpan span(((1LL * 24 + 2) * 60 + 3) * 6000 + 4 * 100 + 5);  // 1 d 2 h 3 min 4.05 s
  CSystemTime t(start);
  t.Add(span);
  EXPECT_EQ(Iso(t), "2024-03-01 00:33:19.55");
  EXPECT_EQ(t - start, span);
  t.Subtract(span);
  EXPECT_EQ(Iso(t), Iso(start));
  // A span far larger than any calendar walk finishes at once.
  CSystemTime far(2024, 1, 1);
  // 100 cycles of 400 years add 40000 years; 42024 still fits the 16-bit year field.
  far.Add(CDateTimeSpan(146097LL * 100 * 8640000));
  EXPECT_EQ(Iso(far), "42024-01-01 00:00:00.00");
}

TEST(DateTimeTest, SpanFormat) {
  const CDateTimeSpan span(((1LL * 24 + 2) * 60 + 3) * 6000 + 4 * 100);
  EXPECT_EQ(span.ToString(), std::string("1 дней, 2 часов, 3 минут и 4 секунд"_cp));
  EXPECT_EQ(span.Format("%D/%H/%M/%S %%"), "1/2/3/4 %");
  // %X is valid for a date-time but not for a span, which has its own set of specifiers.
  EXPECT_EQ(ThrownText([&] { span.Format("%X"); }), Arg("Unsupported format string."));
  // Division truncates toward zero, so -25 hours split into -1 day and -1 hour; both parts carry
  // the sign.
  EXPECT_EQ(CDateTimeSpan(-360000 * 25).Format("%D %H"), "-1 -1");
}

TEST(DateTimeTest, SettersAndConstructionRejectOutOfRangeParts) {
  struct Case {
    int month, day, hour, minute, second, centisecond;
    const char* name;
  };
  // The last row has every listed part out of range and expects "month", which fixes that month is
  // reported ahead of the others.
  const Case cases[] = {{13, 1, 0, 0, 0, 0, "month"},      {1, 32, 0, 0, 0, 0, "day"}, {1, 1, 24, 0, 0, 0, "hour"},
                        {1, 1, 0, 60, 0, 0, "min"},        {1, 1, 0, 0, 60, 0, "sec"}, {1, 1, 0, 0, 0, 100, "csec"},
                        {13, 32, 24, 60, 60, 100, "month"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ThrownText([&] { CSystemTime(2024, c.month, c.day, c.hour, c.minute, c.second, c.centisecond); }),
              Arg(c.name));
  }
  CSystemTime t(2024, 5, 23, 10, 20, 30, 40);
  EXPECT_EQ(ThrownText([&] { t.SetMonth(13); }), Arg("month"));
  EXPECT_EQ(ThrownText([&] { t.SetCentisecond(100); }), Arg("csec"));
  EXPECT_EQ(Iso(t), "2024-05-23 10:20:30.40") << "a failed setter changes nothing";
  // 263 is reduced to 7 before the range check, whereas 13 above keeps its value and is refused.
  t.SetMonth(256 + 7);  // only the low 8 bits count
  EXPECT_EQ(t.GetMonth(), 7);
  // Set is not all-or-nothing: year 2025 and month 1 are stored before day 40 throws, and the old
  // day and time remain.
  EXPECT_EQ(ThrownText([&] { t.Set(2025, 1, 40, 0, 0, 0, 0); }), Arg("day"));
  EXPECT_EQ(Iso(t), "2025-01-23 10:20:30.40") << "parts set before the failing one stay set";
}

TEST(DateTimeTest, AttachDetach) {
  SYSTEMTIME zero{};
  CSystemTime t;
  t.Attach(&zero);
  EXPECT_TRUE(t.IsEmpty());
  t.SetYear(2024);
  EXPECT_EQ(zero.wYear, 2024) << "an attached value is written in place";
  // Detach hands back the caller's pointer once; after that the object uses its own storage, so a
  // second call gives null.
  EXPECT_EQ(t.Detach(), &zero);
  EXPECT_EQ(t.Detach(), nullptr);

  struct Case {
    SYSTEMTIME value;
    const char* name;
  };
  // The third number of each row is the day of the week and the fourth the day of the month. A
  // year with month 0 is refused, although the all-zero value above was accepted.
  const Case cases[] = {
      {{2024, 13, 0, 1, 0, 0, 0, 0}, "month"}, {{2024, 0, 0, 1, 0, 0, 0, 0}, "month"},
      {{2024, 1, 0, 0, 0, 0, 0, 0}, "day"},    {{2024, 1, 0, 32, 0, 0, 0, 0}, "day"},
      {{2024, 1, 0, 1, 24, 0, 0, 0}, "hour"},  {{2024, 1, 0, 1, 0, 60, 0, 0}, "min"},
      {{2024, 1, 0, 1, 0, 0, 60, 0}, "sec"},   {{2024, 1, 0, 1, 0, 0, 0, 1000}, "csec"},
  };
  SYSTEMTIME good{2020, 2, 0, 2, 0, 0, 0, 0};
  // Each row is copied because Attach needs a pointer to a non-const SYSTEMTIME.
  for (auto c : cases) {
    CSystemTime a(&good);
    EXPECT_EQ(ThrownText([&] { a.Attach(&c.value); }), Arg(c.name));
    EXPECT_EQ(a.GetYear(), 2020) << "keeps its previous storage";
    EXPECT_EQ(ThrownText([&] { CSystemTime copy(c.value); }), Arg(c.name));
  }
  EXPECT_THROW(CSystemTime(static_cast<SYSTEMTIME*>(nullptr)), eutil::CArgumentNullException);
  EXPECT_THROW(t.Attach(nullptr), eutil::CArgumentNullException);
  SYSTEMTIME odd{2024, 5, 4, 23, 0, 0, 0, 0};
  CSystemTime copy(odd);
  CSystemTime assigned;
  assigned = copy;
  // The weekday 4 given in odd does not reach the assigned value, so code must not rely on
  // wDayOfWeek after such copies.
  EXPECT_EQ(assigned.Get().wDayOfWeek, 0);
  EXPECT_EQ(Iso(assigned), "2024-05-23 00:00:00.00");
}

TEST(DateTimeTest, CompareAndRange) {
  const CSystemTime a(2024, 5, 23, 10, 0), b(2024, 5, 23, 10, 30);
  // Both values share the date and hour 10, so they first differ at minute precision, 0 against
  // 30.
  EXPECT_EQ(a.Compare(b, 0), 0);
  EXPECT_EQ(a.Compare(b, 1), 0);
  EXPECT_LT(a.Compare(b, 2), 0);
  EXPECT_GT(b.Compare(a, 4), 0);
  EXPECT_TRUE(b.IsAfter(a));

  eutil::CDateTimeRange r;
  // Equal ends are a legal range, but an empty one, because the upper end is excluded.
  r.Set(a, a);
  EXPECT_FALSE(r.Contains(a));
  r.Set(a, b);
  EXPECT_TRUE(r.Contains(a));
  EXPECT_FALSE(r.Contains(b));
  EXPECT_EQ(ThrownText([&] { r.Set(b, a); }), Arg("Wrong range: 'from' is greater then 'to'"));
}

TEST(DateTimeTest, NowAndTodayComeFromTheInstalledClock) {
  // 990 milliseconds read back as 99 centiseconds. The clock is declared before the scope object
  // that uses it, so it is destroyed after it.
  platform::ManualClock clock(SYSTEMTIME{2024, 5, 4, 23, 23, 59, 58, 990});
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(Iso(CSystemTime::Now()), "2024-05-23 23:59:58.99");
  EXPECT_EQ(Iso(CSystemTime::Today()), "2024-05-23 00:00:00.00");
}

TEST(DateTimeTest, IntegerTexts) {
  EXPECT_EQ(eutil::IntToString(-42), "-42");
  // The smallest integers have no positive counterpart in their type, so a conversion that negated
  // first would overflow.
  EXPECT_EQ(eutil::LongToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(eutil::ULongToString(4294967295u), "4294967295");
  EXPECT_EQ(eutil::Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_TRUE(eutil::IsLeapYear(2000));
  // 1900 divides by 100 but not by 400, so it is a common year; 2000 divides by 400 and is a leap
  // year.
  EXPECT_FALSE(eutil::IsLeapYear(1900));
  EXPECT_TRUE(eutil::IsLeapYear(2024));
}

}  // namespace
