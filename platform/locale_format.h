// The user's locale date and time formats, as the server's texts show them.
// The installation runs with the Russian locale, whose formats are fixed
// here: short date "dd.MM.yyyy" (23.05.2024), long date "d MMMM yyyy г."
// with the month in the genitive (23 мая 2024 г.), time "H:mm:ss" (9:05:07).
// Texts are cp1251. Pure functions, safe on any thread.
#pragma once

#include "platform/system_time.h"

namespace platform {

enum class DateForm { Short, Long };

// Writes the date of t into buffer (size bytes, terminator included) and
// returns the number of bytes written with the terminator, or 0 when the
// date is not a valid calendar date (year 1601-30827, month 1-12, day within
// the month) or the buffer is too small. Like the ANSI locale functions.
int FormatLocaleDate(const SYSTEMTIME& t, DateForm form, char* buffer, int size);

// The same for the time of day (hour < 24, minute and second < 60,
// milliseconds < 1000).
int FormatLocaleTime(const SYSTEMTIME& t, char* buffer, int size);

}  // namespace platform
