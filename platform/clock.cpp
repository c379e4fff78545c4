/*
 * Supplies the time as calendar fields or epoch milliseconds through one process-wide clock
 * pointer. Clock::Get reads that pointer and Clock::Install swaps it. SystemClock asks the
 * operating system on each call, while ManualClock keeps a single millisecond count under its
 * mutex and converts it to fields on every read.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <ctime>

namespace platform {
namespace {

SystemClock g_system_clock;
// Never null, because Install replaces nullptr with the system clock, so Get dereferences it
// unchecked. It does not own the clock: an installed one must outlive its use.
std::atomic<const Clock*> g_clock{&g_system_clock};

SYSTEMTIME FromTm(const std::tm& tm, int ms) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.wDay = static_cast<uint16_t>(tm.tm_mday);
  t.wHour = static_cast<uint16_t>(tm.tm_hour);
  t.wMinute = static_cast<uint16_t>(tm.tm_min);
  // A leap second (60) is stored as 59.
  t.wSecond = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 +
  // 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

const Clock& Clock::Get() { return *g_clock.load(std::memory_order_acquire); }

const Clock* Clock::Install(const Clock* clock) {
  const Clock* previous = g_clock.exchange(clock ? clock : &g_system_clock);
  // The system clock is reported as nullptr, so passing the result back to Install restores the
  // earlier state either way.
  return previous == &g_system_clock ? nullptr : previous;
}

SYSTEMTIME SystemClock::LocalTime() const {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  return FromTm(tm, static_cast<int>(tv.tv_usec / 1000));
}

SYSTEMTIME SystemClock::UtcTime() const {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  gmtime_r(&secs, &tm);
  return FromTm(tm, static_cast<int>(tv.tv_usec / 1000));
}

int64_t SystemClock::EpochMilliseconds() const {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t ToEpochMilliseconds(const SYSTEMTIME& t) {
  const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME FromEpochMilliseconds(int64_t ms) {
  // Rounds down, also before 1970, so that rest is never negative: -1 ms gives day -1 and rest
  // 86399999, which is 23:59:59.999 on 1969-12-31.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  // civil_from_days
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0; 10 and 11 are January and February, which is why the year gains
  // one below.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(y + (m <= 2));
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  t.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(rest / 3600000);
  rest %= 3600000;
  t.wMinute = static_cast<uint16_t>(rest / 60000);
  rest %= 60000;
  t.wSecond = static_cast<uint16_t>(rest / 1000);
  t.wMilliseconds = static_cast<uint16_t>(rest % 1000);
  return t;
}

ManualClock::ManualClock(const SYSTEMTIME& start) : epoch_ms_(ToEpochMilliseconds(start)) {}

SYSTEMTIME ManualClock::LocalTime() const {
  std::lock_guard lock(mutex_);
  return FromEpochMilliseconds(epoch_ms_);
}

// Takes no lock here, since LocalTime locks the non-recursive mutex itself.
SYSTEMTIME ManualClock::UtcTime() const { return LocalTime(); }

int64_t ManualClock::EpochMilliseconds() const {
  std::lock_guard lock(mutex_);
  return epoch_ms_;
}

void ManualClock::Set(const SYSTEMTIME& t) {
  std::lock_guard lock(mutex_);
  epoch_ms_ = ToEpochMilliseconds(t);
}

void ManualClock::Advance(int64_t milliseconds) {
  std::lock_guard lock(mutex_);
  epoch_ms_ += milliseconds;
}

}  // namespace platform
