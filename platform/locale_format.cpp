/*
 * Formats dates and times with fixed patterns and month names, independent of the C library's
 * locale. Both formatters empty the buffer, check the fields, print with snprintf and turn its
 * result into the byte count with the terminator. Each failure gives 0 and, when there is a
 * buffer, an empty string.
 */
#include "platform/locale_format.h"

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Genitive month names and the year abbreviation, cp1251 bytes.
const char* const kGenitiveMonths[12] = {
    "\xFF\xED\xE2\xE0\xF0\xFF",          // января
    "\xF4\xE5\xE2\xF0\xE0\xEB\xFF",      // февраля
    "\xEC\xE0\xF0\xF2\xE0",              // марта
    "\xE0\xEF\xF0\xE5\xEB\xFF",          // апреля
    "\xEC\xE0\xFF",                      // мая
    "\xE8\xFE\xED\xFF",                  // июня
    "\xE8\xFE\xEB\xFF",                  // июля
    "\xE0\xE2\xE3\xF3\xF1\xF2\xE0",      // августа
    "\xF1\xE5\xED\xF2\xFF\xE1\xF0\xFF",  // сентября
    "\xEE\xEA\xF2\xFF\xE1\xF0\xFF",      // октября
    "\xED\xEE\xFF\xE1\xF0\xFF",          // ноября
    "\xE4\xE5\xEA\xE0\xE1\xF0\xFF",      // декабря
};
const char kYearAbbreviation[] = "\xE3.";  // г.

// Century years need division by 400: 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Bytes written with the terminator, or 0 when the text did not fit.
int Emitted(int size, int written) { return written < 0 || written >= size ? 0 : written + 1; }

}  // namespace

int FormatLocaleDate(const SYSTEMTIME& t, DateForm form, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  // The month is checked before DaysInMonth is called with it.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > DaysInMonth(t.wYear, t.wMonth))
    return 0;
  int n;
  if (form == DateForm::Short) {
    n = std::snprintf(buffer, static_cast<size_t>(size), "%02u.%02u.%04u", t.wDay, t.wMonth, t.wYear);
  } else {
    n = std::snprintf(buffer, static_cast<size_t>(size), "%u %s %04u %s", t.wDay, kGenitiveMonths[t.wMonth - 1],
                      t.wYear, kYearAbbreviation);
  }
  // snprintf reports the length without the terminator: 23.05.2024 gives 10, so size 10 fails and
  // size 11 returns 11.
  const int rc = Emitted(size, n);
  // snprintf has already stored a shortened text, which must not pass for a date.
  if (rc == 0) buffer[0] = '\0';
  return rc;
}

int FormatLocaleTime(const SYSTEMTIME& t, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  // The fields are unsigned, so upper limits suffice. Milliseconds are checked although they are
  // not printed.
  if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) return 0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "%u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  const int rc = Emitted(size, n);
  if (rc == 0) buffer[0] = '\0';
  return rc;
}

}  // namespace platform
