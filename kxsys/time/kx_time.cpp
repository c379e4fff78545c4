// Date-time values: checks, parsing, comparison, shifting and conversions.
#include "kxsys/kx_time.h"

#include <cstring>
#include <ctime>

#include "kxsys/time/time_clamp.h"
#include "platform/clock.h"

namespace {

using i128 = __int128;

// So 2000 is a leap year and 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A month outside 1..12 yields 31 so that the table is not indexed out of bounds.
int MonthLength(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. 1970-01-01 thus becomes year 1969, era 4, year 369 of the era, day 306,
  // and the sum 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to get the floor.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Exact inverse of DaysFromCivil, using the same March-based year. Day 0 gives era 4, year 369 and
// day 306, then month index 10, which maps back to January and adds 1 to the year.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Floor division and the matching non-negative remainder.
i128 FloorDiv(i128 a, i128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// For -1 and 60 the quotient is -1 and the remainder 59, which is what a borrow from the next
// larger time field needs.
i128 FloorMod(i128 a, i128 b) { return a - FloorDiv(a, b) * b; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsTimeDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(const char*& p) {
  while (IsBlank(*p)) ++p;
}

// Reads a run of digits; false when there is none or it exceeds `limit`.
bool ReadNumber(const char*& p, unsigned limit, unsigned& value, int* count = nullptr) {
  if (!IsTimeDigit(*p)) return false;
  unsigned long long v = 0;
  int n = 0;
  while (IsTimeDigit(*p)) {
    // Accumulation stops once the value passes 32 bits, so a long run cannot overflow. The
    // remaining digits are still consumed and the value stays above any limit.
    if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++n;
  }
  if (count) *count = n;
  if (v > limit) return false;
  value = static_cast<unsigned>(v);
  return true;
}

std::tm ToTm(const KxTIME& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Minus one lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  return tm;
}

void FromTm(const std::tm& tm, uint16_t millisecond, KxTIME& t) {
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint8_t>(tm.tm_mon + 1);
  t.day = static_cast<uint8_t>(tm.tm_mday);
  t.hour = static_cast<uint8_t>(tm.tm_hour);
  t.minute = static_cast<uint8_t>(tm.tm_min);
  // A tm may carry second 60 for a leap second, which KxTimeCheck would refuse.
  t.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.millisecond = millisecond;
}

// A local calendar time as seconds since the epoch; false when the system
// cannot convert it.
bool LocalToEpoch(const KxTIME& t, time_t& out) {
  std::tm tm = ToTm(t);
  // mktime normalizes its argument, so the date is kept aside. It returns -1 both on failure and
  // for the second before the epoch, and the date of the input decides between the two.
  const std::tm original = tm;
  out = mktime(&tm);
  if (out == static_cast<time_t>(-1) && !(original.tm_year == 69 && original.tm_mon == 11 && original.tm_mday == 31))
    return false;
  return true;
}

}  // namespace

KX_API KxTIME* KxTimeSetNULL(KxTIME* time) {
  if (time) std::memset(time, 0, sizeof(*time));
  return time;
}

// A null pointer counts as a NULL time. The reserved field plays no part.
KX_API int KxTimeIsNULL(const KxTIME* time) {
  if (time == nullptr) return 1;
  return time->year == 0 && time->month == 0 && time->day == 0 && time->hour == 0 && time->minute == 0 &&
                 time->second == 0 && time->millisecond == 0
             ? 1
             : 0;
}

namespace {
KxTIME* SetFields(KxTIME* t, int y, int mo, int d, int h, int mi, int s, int ms) {
  if (t) *t = kxsys::time::FromClockFields(y, mo, d, h, mi, s, ms);
  return t;
}
}  // namespace

KX_API KxTIME* KxTimeSetMin(KxTIME* time) { return SetFields(time, 1900, 1, 1, 0, 0, 0, 0); }
KX_API KxTIME* KxTimeSetMax(KxTIME* time) { return SetFields(time, 9999, 12, 31, 23, 59, 59, 999); }
KX_API KxTIME* KxTimeSetUnixEpoch(KxTIME* time) { return SetFields(time, 1970, 1, 1, 0, 0, 0, 0); }

// Clears the fields up to and including the unit, where 0 is milliseconds and 4 the day, which
// becomes 1. 10:20:30.400 with unit 2 becomes 10:00:00.000. Other units leave the time unchanged.
KX_API KxTIME* KxTimeSetMinEx(KxTIME* time, int unit) {
  if (time == nullptr || unit < 0 || unit > 4) return time;
  time->millisecond = 0;
  if (unit >= 1) time->second = 0;
  if (unit >= 2) time->minute = 0;
  if (unit >= 3) time->hour = 0;
  if (unit >= 4) time->day = 1;
  return time;
}

// The all-zero NULL time is valid. The month is tested before the day because the day limit
// depends on it, so February 29 passes in leap years only.
KX_API KxERR KxTimeCheck(const KxTIME* t) {
  if (t == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (KxTimeIsNULL(t)) return KxERR_OK;
  if (t->year < 1900 || t->year > 9999 || t->month < 1 || t->month > 12 || t->day < 1 ||
      t->day > MonthLength(t->year, t->month) || t->hour > 23 || t->minute > 59 || t->second > 59 ||
      t->millisecond > 999)
    return KxERR_COMMON_WRONG_ARGUMENTS;
  return KxERR_OK;
}

KX_API KxERR KxTimeGetCurrent(KxTIME* time) {
  if (time == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const SYSTEMTIME now = platform::Clock::Get().LocalTime();
  *time = kxsys::time::FromClockFields(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                       now.wMilliseconds);
  return KxERR_OK;
}

KX_API int KxTimeGetDaysInYear(int year) { return 364 + (IsLeap(year) ? 1 : 0); }

// Computes a minus b, starting from days and refining down to the unit. Smaller fields are
// ignored, not rounded: 11:00 against 10:59 differs by 1 in hours. In milliseconds the result
// wraps after about 24.8 days. Bad arguments also give 0.
KX_API int32_t KxTimeDiffEx(const KxTIME* a, const KxTIME* b, int unit) {
  if (a == nullptr || b == nullptr || unit < 0 || unit > 4) return 0;
  const int64_t days = DaysFromCivil(a->year, a->month, a->day) - DaysFromCivil(b->year, b->month, b->day);
  int64_t v = days;
  if (unit <= 3) v = 24 * v + (a->hour - b->hour);
  if (unit <= 2) v = 60 * v + (a->minute - b->minute);
  if (unit <= 1) v = 60 * v + (a->second - b->second);
  if (unit == 0) v = 1000 * v + (a->millisecond - b->millisecond);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));  // 32-bit wrap
}

KX_API int KxTimeGetWDay(const KxTIME* time) {
  if (time == nullptr) return 0;
  // A known Sunday, so 0 is Sunday and 6 Saturday. The remainder is negative for earlier dates:
  // the day before gives -1, corrected to 6.
  const KxTIME sunday = kxsys::time::FromClockFields(1998, 2, 22, 0, 0, 0, 0);
  int r = KxTimeDiffEx(time, &sunday, 4) % 7;
  return r < 0 ? r + 7 : r;
}

// The sign is what counts; the size is just the difference in the first field that differs. Units
// 1 to 4 stop the comparison early, and any other unit compares down to milliseconds.
KX_API int KxTimeCmpEx(const KxTIME* a, const KxTIME* b, int unit) {
  if (a == nullptr || b == nullptr) return 0;
  if (int d = a->year - b->year) return d;
  if (int d = a->month - b->month) return d;
  if (int d = a->day - b->day) return d;
  if (unit == 4) return 0;
  if (int d = a->hour - b->hour) return d;
  if (unit == 3) return 0;
  if (int d = a->minute - b->minute) return d;
  if (unit == 2) return 0;
  if (int d = a->second - b->second) return d;
  if (unit == 1) return 0;
  return a->millisecond - b->millisecond;
}

KX_API int KxTimeCmp(const KxTIME* a, const KxTIME* b) { return KxTimeCmpEx(a, b, 0); }

// Shifts in place by n units, 0 being milliseconds, 4 days and 5 months; fields finer than the
// unit keep their values. The result may leave the range KxTimeCheck accepts, so callers that need
// a valid time must check it.
KX_API void KxTimeAddEx(KxTIME* t, int unit, int64_t n) {
  if (t == nullptr || unit < 0 || unit > 5) return;
  if (unit == 5) {
    // Months count from zero in the division, so January minus 1 becomes December of the previous
    // year. The 128-bit sum cannot overflow for any n.
    const i128 m = static_cast<i128>(t->month) + n;
    t->month = static_cast<uint8_t>(FloorMod(m - 1, 12) + 1);
    t->year = static_cast<uint16_t>(static_cast<int64_t>(t->year + FloorDiv(m - 1, 12)));
    const int len = MonthLength(t->year, t->month);
    // The day is cut to the new month's length: 2024-01-31 plus one month is 2024-02-29. Shifting
    // back therefore does not restore the 31st.
    if (t->day > len) t->day = static_cast<uint8_t>(len);
    return;
  }
  // Each stage keeps the remainder in its field and passes the quotient on. 23:59:59.500 plus 700
  // milliseconds leaves 200, then carries 1 through seconds, minutes and hours into the day.
  i128 carry = n;
  if (unit == 0) {
    const i128 m = t->millisecond + carry;
    t->millisecond = static_cast<uint16_t>(FloorMod(m, 1000));
    carry = FloorDiv(m, 1000);
  }
  if (unit <= 1) {
    const i128 s = t->second + carry;
    t->second = static_cast<uint8_t>(FloorMod(s, 60));
    carry = FloorDiv(s, 60);
  }
  if (unit <= 2) {
    const i128 m = t->minute + carry;
    t->minute = static_cast<uint8_t>(FloorMod(m, 60));
    carry = FloorDiv(m, 60);
  }
  if (unit <= 3) {
    const i128 h = t->hour + carry;
    t->hour = static_cast<uint8_t>(FloorMod(h, 24));
    carry = FloorDiv(h, 24);
  }
  if (carry == 0) return;
  // Whole days through the calendar; shifts beyond any 16-bit year are cut
  // to a range that keeps the arithmetic defined (Check refuses the result).
  constexpr int64_t kLimit = int64_t(1) << 40;
  const int64_t shift = carry > kLimit ? kLimit : (carry < -kLimit ? -kLimit : static_cast<int64_t>(carry));
  int64_t y;
  int m, d;
  CivilFromDays(DaysFromCivil(t->year, t->month, t->day) + shift, y, m, d);
  t->year = static_cast<uint16_t>(y);
  t->month = static_cast<uint8_t>(m);
  t->day = static_cast<uint8_t>(d);
}

// Compares a with b shifted by count units, on a copy so that b stays unchanged. With unit 2 and
// count 5, 10:05 equals 10:00. A NULL time sorts before any other, and two NULL times are equal.
KX_API int KxTimeDiffCmpEx(const KxTIME* a, const KxTIME* b, int unit, int32_t count) {
  if (a == nullptr || b == nullptr) return 0;
  const bool an = KxTimeIsNULL(a), bn = KxTimeIsNULL(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  KxTIME shifted = *b;
  KxTimeAddEx(&shifted, unit, count);
  return KxTimeCmpEx(a, &shifted, unit);
}

// Accepts year, month and day separated by '-' or '/', then optionally hour and minute, seconds
// and a fraction, with blanks allowed between parts. Fields read before a failure stay in *time,
// so the result code must be tested. The final ranges are left to KxTimeCheck.
KX_API KxERR KxTimeGetFromStr(KxTIME* time, const char* text) {
  if (time == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxTimeSetNULL(time);
  if (text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  constexpr KxERR kBad = KxERR_COMMON_WRONG_ARGUMENTS;
  const char* p = text;
  SkipBlanks(p);
  unsigned v = 0;
  if (!ReadNumber(p, 0xFFFF, v) || v < 1000) return kBad;
  time->year = static_cast<uint16_t>(v);
  SkipBlanks(p);
  if (*p != '-' && *p != '/') return kBad;
  ++p;
  SkipBlanks(p);
  if (!ReadNumber(p, 0xFF, v)) return kBad;
  time->month = static_cast<uint8_t>(v);
  SkipBlanks(p);
  if (*p != '-' && *p != '/') return kBad;
  ++p;
  SkipBlanks(p);
  if (!ReadNumber(p, 0xFF, v)) return kBad;
  time->day = static_cast<uint8_t>(v);
  SkipBlanks(p);
  // A date alone means midnight, since the time fields were zeroed at the start.
  if (*p == 0) return KxTimeCheck(time);
  if (!ReadNumber(p, 0xFF, v)) return kBad;
  time->hour = static_cast<uint8_t>(v);
  SkipBlanks(p);
  if (*p != ':') return kBad;
  ++p;
  SkipBlanks(p);
  if (!ReadNumber(p, 0xFF, v)) return kBad;
  time->minute = static_cast<uint8_t>(v);
  SkipBlanks(p);
  if (*p == 0) return KxTimeCheck(time);
  if (*p != ':') return kBad;
  ++p;
  SkipBlanks(p);
  if (!ReadNumber(p, 0xFF, v)) return kBad;
  time->second = static_cast<uint8_t>(v);
  SkipBlanks(p);
  if (*p == '.') {
    ++p;
    SkipBlanks(p);
    int count = 0;
    // A run of four or more digits is taken whole as milliseconds.
    if (!ReadNumber(p, 0xFFFF, v, &count)) return kBad;
    // Short fractions are scaled to milliseconds: ".5" gives 500 and ".25" gives 250.
    if (count == 1) v *= 100;
    if (count == 2) v *= 10;
    time->millisecond = static_cast<uint16_t>(v);
  }
  return KxTimeCheck(time);
}

KX_API KxERR KxTimeConvertLocalTimeToUTC(KxTIME* time) {
  if (time == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  time_t secs;
  std::tm tm{};
  if (!LocalToEpoch(*time, secs) || gmtime_r(&secs, &tm) == nullptr) return KxERR_COMMON_SYSCALL_FAILED;
  // time_t holds whole seconds, so the milliseconds are carried over from the input.
  FromTm(tm, time->millisecond, *time);
  time->reserved = 0;
  return KxERR_OK;
}

KX_API KxERR KxTimeConvertUTCToLocalTime(KxTIME* time) {
  if (time == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::tm tm = ToTm(*time);
  tm.tm_isdst = 0;
  // timegm reads the fields as UTC. Its -1 is a real value for the last second of 1969-12-31,
  // which the check below lets through.
  const time_t secs = timegm(&tm);
  std::tm local{};
  if (secs == static_cast<time_t>(-1) && !(time->year == 1969 && time->month == 12 && time->day == 31))
    return KxERR_COMMON_SYSCALL_FAILED;
  if (localtime_r(&secs, &local) == nullptr) return KxERR_COMMON_SYSCALL_FAILED;
  FromTm(local, time->millisecond, *time);
  time->reserved = 0;
  return KxERR_OK;
}

KX_API KxERR KxTimeConvertLocalTimeToUTCNs(const KxTIME* time, int64_t* nanoseconds) {
  if (time == nullptr || nanoseconds == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  time_t secs;
  if (!LocalToEpoch(*time, secs)) return KxERR_COMMON_WRONG_ARGUMENTS;
  int64_t ms, ns;
  // Nanoseconds in 64 bits reach only into the year 2262, so a later time such as the KxTimeSetMax
  // value is refused and the output left untouched.
  if (__builtin_mul_overflow(static_cast<int64_t>(secs), int64_t(1000), &ms) ||
      __builtin_add_overflow(ms, int64_t(time->millisecond), &ms) || __builtin_mul_overflow(ms, int64_t(1000000), &ns))
    return KxERR_COMMON_WRONG_ARGUMENTS;
  *nanoseconds = ns;
  return KxERR_OK;
}

KX_API KxERR KxTimeConvertUTCNsToLocalTime(int64_t nanoseconds, KxTIME* time) {
  if (time == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // Floor division keeps the milliseconds of times before 1970 in 0..999.
  const int64_t secs = static_cast<int64_t>(FloorDiv(nanoseconds, 1000000000));
  // For -1 the seconds are -1 and the rest 999999999, which gives 999 milliseconds. Digits below a
  // millisecond are dropped.
  const int64_t rest = static_cast<int64_t>(FloorMod(nanoseconds, 1000000000));
  const time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  FromTm(tm, static_cast<uint16_t>(rest / 1000000), *time);
  return KxERR_OK;
}
