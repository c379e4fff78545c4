/*
 * Does calendar arithmetic, formatting and parsing to a hundredth of a second. The CDateTime
 * algorithms read and write through part getters and setters, which CSystemTime implements over a
 * SYSTEMTIME, either its own or one attached from outside. A value whose seven parts are all zero
 * is the empty value, and several branches exist to keep it apart from real dates. Subtracting two
 * dates gives a span in centiseconds; adding a span goes unit by unit through AddPart, which
 * carries into the date. CDateTimeRange relies on Compare for its order and its bounds.
 */
#include "common/time/date_time.h"

#include <cstdio>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "platform/clock.h"
#include "platform/locale_format.h"

using namespace tav::literals;

namespace eutil {
namespace {

constexpr const char* kUnsupportedFormat = "Unsupported format string.";
constexpr const char* kMismatch = "Parameter mismatch (wrong format of input string).";
constexpr size_t kLocaleBuffer = 128;
// Days of a 400-year Gregorian cycle: moving a date by this many days moves
// it by exactly 400 years.
constexpr int64_t kDaysPer400Years = 146097;

int MonthLength(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month 0 of the empty value counts as having no days, so AddPart can step over it: one day
  // added to the empty value gives 1 January of year 0.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds down where C++ division rounds toward zero: -1 / 60 gives -1, not 0, which leaves a
  // remainder of 59 for the caller.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void AppendNumber(std::string& out, long value, int width, bool no_zeros) {
  char buf[32];
  if (no_zeros) {
    std::snprintf(buf, sizeof buf, "%ld", value);
  } else {
    // The width is a minimum: 7 with width 2 gives 07, and a longer number is written in full.
    std::snprintf(buf, sizeof buf, "%0*ld", width, value);
  }
  out += buf;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string IntToString(int32_t value) { return std::to_string(value); }
std::string LongToString(int32_t value) { return std::to_string(value); }
std::string ULongToString(uint32_t value) { return std::to_string(value); }
std::string Int64ToString(int64_t value) { return std::to_string(value); }

// ---- CDateTimeSpan ----

std::string CDateTimeSpan::Format(const std::string& format) const {
  std::string out;
  // Days have no upper limit, while the smaller units show what is left over: 25 hours print as 1
  // for %D and 1 for %H. The remainder keeps the sign, so -25 hours print as -1 and -1.
  const int64_t hours = GetTotalHours();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // Steps onto the letter; a format that ends in a single % is refused.
    if (++i == format.size()) throw CArgumentException(kUnsupportedFormat);
    switch (format[i]) {
      case '%':
        out += '%';
        break;
      case 'D':
        out += std::to_string(hours / 24);
        break;
      case 'H':
        out += std::to_string(hours % 24);
        break;
      case 'M':
        out += std::to_string(GetTotalMinutes() % 60);
        break;
      case 'S':
        out += std::to_string(GetTotalSeconds() % 60);
        break;
      default:
        throw CArgumentException(kUnsupportedFormat);
    }
  }
  return out;
}

std::string CDateTimeSpan::ToString() const {
  return Format(std::string("%D дней, %H часов, %M минут и %S секунд"_cp));
}

// ---- CDateTime ----

void CDateTime::Set(int year, int month, int day, int hour, int minute, int second, int centisecond) {
  // The parts are stored one by one, so when a setter throws, the parts before it already have
  // their new values.
  SetYear(year);
  SetMonth(month);
  SetDay(day);
  SetHour(hour);
  SetMinute(minute);
  SetSecond(second);
  SetCentisecond(centisecond);
}

void CDateTime::Clear() { Set(0, 0, 0, 0, 0, 0, 0); }
void CDateTime::Reset() { Set(0, 0, 0, 0, 0, 0, 0); }

void CDateTime::Assign(const CDateTime& other) {
  // The source is read through its getters, so it may be another kind of CDateTime.
  if (other.IsEmpty()) {
    Clear();
    return;
  }
  Set(other.GetYear(), other.GetMonth(), other.GetDay(), other.GetHour(), other.GetMinute(), other.GetSecond(),
      other.GetCentisecond());
}

bool CDateTime::IsEmpty() const {
  return GetYear() == 0 && GetMonth() == 0 && GetDay() == 0 && GetHour() == 0 && GetMinute() == 0 && GetSecond() == 0 &&
         GetCentisecond() == 0;
}

// Returns the difference of the first part that differs, so only its sign has a meaning. For 10:15
// against 10:40 on the same day the result is 0 by hour and -25 by minute.
int CDateTime::Compare(const CDateTime& other, int precision) const {
  if (int d = int(GetYear()) - int(other.GetYear())) return d;
  if (int d = int(GetMonth()) - int(other.GetMonth())) return d;
  if (int d = int(GetDay()) - int(other.GetDay())) return d;
  if (precision == kByDay) return 0;
  if (int d = int(GetHour()) - int(other.GetHour())) return d;
  if (precision == kByHour) return 0;
  if (int d = int(GetMinute()) - int(other.GetMinute())) return d;
  if (precision == kByMinute) return 0;
  if (int d = int(GetSecond()) - int(other.GetSecond())) return d;
  if (precision == kBySecond) return 0;
  return int(GetCentisecond()) - int(other.GetCentisecond());
}

// Moves the earlier year up to the later one, then walks the months between, then adds the day
// difference. For 1 March 2024 minus 31 December 2023 the year step gives 366, the months from
// March to November take away 275, and the days add 1 - 31, which makes 61.
CDateTimeSpan CDateTime::operator-(const CDateTime& other) const {
  const int this_year = GetYear();
  const int other_year = other.GetYear();
  int64_t days = 0;
  if (other_year < this_year) {
    for (int y = other_year; y < this_year; ++y) {
      // A step that starts after February crosses the February of the following year, so that year
      // decides between 365 and 366.
      const int yy = other.GetMonth() > 2 ? y + 1 : y;
      days += 365 + (IsLeapYear(yy) ? 1 : 0);
    }
  } else if (this_year < other_year) {
    for (int y = this_year; y < other_year; ++y) {
      const int yy = GetMonth() > 2 ? y + 1 : y;
      days -= 365 + (IsLeapYear(yy) ? 1 : 0);
    }
  }
  // After the year steps both dates stand in the later year, so its February counts.
  const int year = this_year > other_year ? this_year : other_year;
  const int this_month = GetMonth();
  const int other_month = other.GetMonth();
  if (other_month < this_month) {
    for (int m = other_month; m < this_month; ++m) days += MonthLength(m, year);
  } else if (other_month > this_month) {
    for (int m = this_month; m < other_month; ++m) days -= MonthLength(m, year);
  }
  // Single differences may be negative and still add up: 10:05 minus 9:50 is 60 - 45, or 15
  // minutes.
  const int64_t minutes =
      ((days + GetDay() - other.GetDay()) * 24 + GetHour() - other.GetHour()) * 60 + GetMinute() - other.GetMinute();
  return CDateTimeSpan(minutes * 60 * 100 + (int64_t(GetSecond()) - other.GetSecond()) * 100 +
                       (int64_t(GetCentisecond()) - other.GetCentisecond()));
}

// Adds an amount of one unit and carries the excess upward, borrowing when the amount is negative.
// Adding -90 minutes to 00:30 gives -60 minutes, which is minute 0 with a carry of -1; the hour
// becomes 23 and the date moves back one day.
void CDateTime::AddPart(int part, int64_t amount) {
  struct Unit {
    int part;
    int base;
  };
  // Centiseconds, seconds, minutes, hours: each carries into the next.
  static const Unit kUnits[] = {{kCentiseconds, 100}, {kSeconds, 60}, {kMinutes, 60}, {kHours, 24}};
  // This check and the skip in the loop need the part constants to rise from days to centiseconds.
  if (part < kDays || part > kCentiseconds) throw CArgumentOutOfRangeException("part");
  int64_t days = 0;
  if (part == kDays) {
    days = amount;
  } else {
    int64_t carry = amount;
    bool done = false;
    for (const Unit& u : kUnits) {
      if (u.part > part) continue;
      int64_t current = 0;
      switch (u.part) {
        case kCentiseconds:
          current = GetCentisecond();
          break;
        case kSeconds:
          current = GetSecond();
          break;
        case kMinutes:
          current = GetMinute();
          break;
        default:
          current = GetHour();
          break;
      }
      const int64_t v = current + carry;
      const int64_t q = FloorDiv(v, u.base);
      const int r = static_cast<int>(v - q * u.base);
      switch (u.part) {
        case kCentiseconds:
          SetCentisecond(r);
          break;
        case kSeconds:
          SetSecond(r);
          break;
        case kMinutes:
          SetMinute(r);
          break;
        default:
          SetHour(r);
          break;
      }
      // Nothing is left to carry, so the larger units and the date stay untouched.
      if (q == 0) {
        done = true;
        break;
      }
      carry = q;
    }
    if (done) return;
    // What the hours carried over is a number of whole days.
    days = carry;
  }
  int year = GetYear();
  int month = GetMonth();
  int64_t d = GetDay() + days;
  // Whole 400-year cycles first, so that a large span takes no long walk.
  if (d > kDaysPer400Years || d < -kDaysPer400Years) {
    // The division rounds toward zero, so the rest keeps its sign for the loops below: 150000
    // becomes one cycle, 400 years, and 3903 days.
    const int64_t cycles = d / kDaysPer400Years;
    d -= cycles * kDaysPer400Years;
    year += static_cast<int>(cycles * 400);
  }
  // Day 0 means the last day of the previous month: 1 March 2024 less one day gives 0, then 0 +
  // 29, which is 29 February.
  while (d <= 0) {
    if (month <= 1) {
      month = 12;
      --year;
    } else {
      --month;
    }
    d += MonthLength(month, year);
  }
  // Goes forward in the same way: 31 January plus one day is 32, which becomes 1 February.
  while (d > MonthLength(month, year)) {
    d -= MonthLength(month, year);
    if (month >= 12) {
      month = 1;
      ++year;
    } else {
      ++month;
    }
  }
  SetYear(year);
  SetMonth(month);
  SetDay(static_cast<int>(d));
}

void CDateTime::Add(const CDateTimeSpan& span) {
  const int64_t hours = span.GetTotalHours();
  AddPart(kDays, hours / 24);
  // For a negative span this remainder is negative too, and AddPart then borrows from the date.
  AddPart(kHours, hours % 24);
  AddPart(kMinutes, span.GetTotalMinutes() % 60);
  AddPart(kSeconds, span.GetTotalSeconds() % 60);
  AddPart(kCentiseconds, span.GetTotalCentiseconds() % 100);
}

void CDateTime::Subtract(const CDateTimeSpan& span) { Add(CDateTimeSpan(-span.GetTotalCentiseconds())); }

std::string CDateTime::Format(const std::string& format) const {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    bool alt = false;
    // A # after the percent sign drops leading zeros, or picks the long date for x and c: 5 March
    // is 05.03 with %d.%m and 5.3 with %#d.%#m.
    if (++i < format.size() && format[i] == '#') {
      alt = true;
      ++i;
    }
    // Catches a format that ends after the percent sign as well as one that ends after the #.
    if (i >= format.size()) throw CArgumentException(kUnsupportedFormat);
    switch (format[i]) {
      case '%':
        out += '%';
        break;
      case 'Y':
        AppendNumber(out, GetYear(), 4, alt);
        break;
      case 'y':
        AppendNumber(out, GetYear() % 100, 2, alt);
        break;
      case 'm':
        AppendNumber(out, GetMonth(), 2, alt);
        break;
      case 'd':
        AppendNumber(out, GetDay(), 2, alt);
        break;
      case 'H':
        AppendNumber(out, GetHour(), 2, alt);
        break;
      case 'I': {
        const int h = GetHour() % 12;
        // On the 12-hour clock both midnight and noon show as 12, and 13 shows as 1.
        AppendNumber(out, h == 0 ? 12 : h, 2, alt);
        break;
      }
      case 'M':
        AppendNumber(out, GetMinute(), 2, alt);
        break;
      case 'S':
        AppendNumber(out, GetSecond(), 2, alt);
        break;
      case 'x':
        out += alt ? LongDateText() : ShortDateText();
        break;
      case 'X':
        out += TimeText();
        break;
      case 'c':
        out += alt ? LongDateText() + " " + TimeText() : DateTimeText();
        break;
      default:
        throw CArgumentException(kUnsupportedFormat);
    }
  }
  return out;
}

std::string CDateTime::ToString() const { return Format("%c"); }

std::string CDateTime::DateTimeText() const {
  // The empty value prints as nothing, since month 0 and day 0 are no date for a locale to format.
  if (IsEmpty()) return {};
  return ShortDateText() + " " + TimeText();
}

void CDateTime::Parse(const std::string& format, const std::string& text) {
  // A part that the format does not name keeps these values, so a year alone gives 1 January at
  // midnight.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // The old value is dropped first, so a mismatch found in the loop leaves the empty value.
  Reset();
  if (format.empty()) {
    Clear();
    return;
  }
  size_t i = 0, j = 0;
  // Stops as soon as either string runs out; what remains of the other is ignored.
  while (j < text.size() && i < format.size()) {
    if (format[i] != '%') {
      if (format[i] != text[j]) throw CArgumentException(kMismatch);
      ++i;
      ++j;
      continue;
    }
    if (i + 1 >= format.size()) throw CArgumentException(kUnsupportedFormat);
    const char letter = format[i + 1];
    if (letter == '%') break;
    const size_t max_digits = letter == 'Y' ? 4 : 2;
    int number = 0;
    size_t digits = 0;
    // Takes as many digits as there are, up to the limit, so 5.3.2024 is read as well as
    // 05.03.2024. With no digit at all the part becomes 0.
    while (digits < max_digits && j + digits < text.size() && text[j + digits] >= '0' && text[j + digits] <= '9') {
      number = number * 10 + (text[j + digits] - '0');
      ++digits;
    }
    switch (letter) {
      case 'Y':
        year = number;
        break;
      case 'y':
        // Two-digit years turn at 71: 70 means 2070 and 71 means 1971.
        year = number + (number < 71 ? 2000 : 1900);
        break;
      case 'm':
        month = number;
        break;
      case 'd':
        day = number;
        break;
      case 'H':
        hour = number;
        break;
      case 'M':
        minute = number;
        break;
      case 'S':
        second = number;
        break;
      default:
        throw CArgumentException(kUnsupportedFormat);
    }
    i += 2;
    j += digits;
  }
  // A text without a year and a time, such as 00.00.0000, stands for the empty value whatever its
  // day and month. A time alone is kept: 10:15 becomes 1 January of year 0 at 10:15.
  if (year == 0 && hour == 0 && minute == 0 && second == 0) {
    Clear();
    return;
  }
  // A dated value needs a real month and day; 0 is kept for the empty value.
  if (month == 0) throw CArgumentException("month");
  if (day == 0) throw CArgumentException("day");
  Set(year, month, day, hour, minute, second, 0);
}

// ---- CSystemTime ----

namespace {

void CheckParts(int month, int day, int hour, int minute, int second, int centisecond) {
  // Month 0 and day 0 pass here, so the empty value can be built from parts.
  if (month > 12) throw CArgumentException("month");
  if (day >= 32) throw CArgumentException("day");
  if (hour >= 24) throw CArgumentException("hour");
  if (minute >= 60) throw CArgumentException("min");
  if (second >= 60) throw CArgumentException("sec");
  if (centisecond >= 100) throw CArgumentException("csec");
}

void CheckAttachable(const SYSTEMTIME& t) {
  // The empty value is accepted as it is; with any part set, the month and day must start from 1.
  if (t.wYear == 0 && t.wMonth == 0 && t.wDay == 0 && t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0 &&
      t.wMilliseconds == 0)
    return;
  if (t.wMonth < 1 || t.wMonth > 12) throw CArgumentException("month");
  if (t.wDay < 1 || t.wDay > 31) throw CArgumentException("day");
  if (t.wHour > 23) throw CArgumentException("hour");
  if (t.wMinute >= 60) throw CArgumentException("min");
  if (t.wSecond >= 60) throw CArgumentException("sec");
  if (t.wMilliseconds >= 1000) throw CArgumentException("csec");
}

}  // namespace

// time_ points at the structure in use, which is own_ until another one is attached; reading and
// writing go through it.
CSystemTime::CSystemTime() : time_(&own_) {}

CSystemTime::CSystemTime(const SYSTEMTIME& value) : time_(&own_), own_(value) { CheckAttachable(own_); }

// Copies the parts into its own structure. Copying the pointer would tie the new object to the
// other one's storage.
CSystemTime::CSystemTime(const CSystemTime& other) : CDateTime(), time_(&own_) { Assign(other); }

CSystemTime::CSystemTime(const CDateTime& other) : time_(&own_) { Assign(other); }

CSystemTime::CSystemTime(SYSTEMTIME* value) : time_(&own_) {
  if (value == nullptr) throw CArgumentNullException();
  // From here on changes go straight into the caller's structure, which must outlive this object
  // or be detached first.
  Attach(value);
}

CSystemTime::CSystemTime(int year, int month, int day, int hour, int minute, int second, int centisecond)
    : time_(&own_) {
  CheckParts(month, day, hour, minute, second, centisecond);
  own_.wYear = static_cast<uint16_t>(year);
  own_.wMonth = static_cast<uint16_t>(month);
  own_.wDay = static_cast<uint16_t>(day);
  own_.wHour = static_cast<uint16_t>(hour);
  own_.wMinute = static_cast<uint16_t>(minute);
  own_.wSecond = static_cast<uint16_t>(second);
  // The structure counts milliseconds, so 25 hundredths are stored as 250.
  own_.wMilliseconds = static_cast<uint16_t>(centisecond * 10);
}

CSystemTime::~CSystemTime() {
  time_ = nullptr;
  own_ = SYSTEMTIME{};
}

CSystemTime& CSystemTime::operator=(const CSystemTime& other) {
  // Assign sets the weekday to 0, so assigning an object to itself has to be skipped to keep it.
  if (this != &other) Assign(other);
  return *this;
}

CSystemTime& CSystemTime::operator=(const CDateTime& other) {
  if (this != &other) Assign(other);
  return *this;
}

void CSystemTime::Attach(SYSTEMTIME* value) {
  if (value == nullptr) throw CArgumentNullException();
  // Checked before the switch, so a refused structure leaves the object on its present storage.
  CheckAttachable(*value);
  time_ = value;
}

SYSTEMTIME* CSystemTime::Detach() {
  SYSTEMTIME* previous = time_ == &own_ ? nullptr : time_;
  // Switching back before the reset keeps the caller's structure unchanged; only the object's own
  // value is cleared. The result is null when nothing was attached.
  time_ = &own_;
  Reset();
  return previous;
}

CSystemTime CSystemTime::Now() { return CSystemTime(platform::Clock::Get().LocalTime()); }

CSystemTime CSystemTime::Today() {
  // One reading of the clock supplies all three parts, so they cannot fall on two sides of
  // midnight.
  const SYSTEMTIME now = platform::Clock::Get().LocalTime();
  return CSystemTime(now.wYear, now.wMonth, now.wDay);
}

namespace {
// Stores the low 8 bits of a setter's argument when they are below `limit`;
// otherwise throws the part's error and changes nothing.
void StorePart(uint16_t& field, int value, int limit, const char* name, int scale = 1) {
  const int v = value & 0xFF;
  // The limit itself is refused and 0 passes: a limit of 13 allows months 0 to 12, where 0 serves
  // the empty value.
  if (v >= limit) throw CArgumentException(name);
  field = static_cast<uint16_t>(v * scale);
}
}  // namespace

void CSystemTime::SetYear(int year) { time_->wYear = static_cast<uint16_t>(year); }
void CSystemTime::SetMonth(int month) { StorePart(time_->wMonth, month, 13, "month"); }
void CSystemTime::SetDay(int day) { StorePart(time_->wDay, day, 32, "day"); }
void CSystemTime::SetHour(int hour) { StorePart(time_->wHour, hour, 24, "hour"); }
void CSystemTime::SetMinute(int minute) { StorePart(time_->wMinute, minute, 60, "min"); }
void CSystemTime::SetSecond(int second) { StorePart(time_->wSecond, second, 60, "sec"); }
void CSystemTime::SetCentisecond(int centisecond) { StorePart(time_->wMilliseconds, centisecond, 100, "csec", 10); }

void CSystemTime::Clear() { *time_ = SYSTEMTIME{}; }

void CSystemTime::Assign(const CDateTime& other) {
  CDateTime::Assign(other);
  // The weekday is not among the copied parts, so it is set to 0 instead of keeping the one of the
  // former date.
  time_->wDayOfWeek = 0;
}

void CSystemTime::Reset() {
  CDateTime::Reset();
  time_->wDayOfWeek = 0;
}

namespace {
// A locale text of the value through a 128-byte buffer; empty on failure.
template <class F>
std::string LocaleText(F&& format) {
  char buf[kLocaleBuffer];
  return format(buf, static_cast<int>(sizeof buf)) ? std::string(buf) : std::string();
}
}  // namespace

std::string CSystemTime::ShortDateText() const {
  return LocaleText(
      [this](char* b, int n) { return platform::FormatLocaleDate(*time_, platform::DateForm::Short, b, n); });
}

std::string CSystemTime::LongDateText() const {
  return LocaleText(
      [this](char* b, int n) { return platform::FormatLocaleDate(*time_, platform::DateForm::Long, b, n); });
}

std::string CSystemTime::TimeText() const {
  return LocaleText([this](char* b, int n) { return platform::FormatLocaleTime(*time_, b, n); });
}

// ---- CDateTimeRange ----

CDateTimeRange::CDateTimeRange(const CDateTime& from, const CDateTime& to) { Set(from, to); }

CDateTimeRange::CDateTimeRange(SYSTEMTIME* from, SYSTEMTIME* to) {
  // A null pointer or an invalid date throws here, before the range is touched.
  const CSystemTime f(from);
  const CSystemTime t(to);
  Set(f, t);
}

void CDateTimeRange::Set(const CDateTime& from, const CDateTime& to) {
  // Checked before storing, so a refused pair leaves the range as it was. Equal ends are allowed
  // and make a range that contains nothing.
  if (from.Compare(to, CDateTime::kByCentisecond) > 0)
    throw CArgumentException("Wrong range: 'from' is greater then 'to'");
  from_ = from;
  to_ = to;
}

bool CDateTimeRange::Contains(const CDateTime& value) const {
  // The start belongs to the range and the end does not. From 1 March 00:00 to 2 March 00:00, the
  // last hundredth of 1 March is inside and midnight of 2 March is outside, so adjoining ranges
  // share no moment.
  return from_.Compare(value, CDateTime::kByCentisecond) <= 0 && value.Compare(to_, CDateTime::kByCentisecond) < 0;
}

}  // namespace eutil
