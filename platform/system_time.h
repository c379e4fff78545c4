// The 16-byte system-time record carried inside payload records: eight
// unsigned 16-bit fields. All zero means "not set". A plain value type,
// safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
#pragma pack(pop)

static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(offsetof(SYSTEMTIME, wDay) == 6);
static_assert(offsetof(SYSTEMTIME, wMilliseconds) == 14);
