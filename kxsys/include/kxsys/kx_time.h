// KxTIME, the library's 10-byte local date-time value (year, month, day,
// hour, minute, second, a reserved byte, millisecond; all zero = NULL), and
// its exports. The byte image travels in records and messages. Every
// routine is stateless and may run on any thread for values the caller owns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

#pragma pack(push, 1)
typedef struct KxTIME {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t reserved;
  uint16_t millisecond;
} KxTIME;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KxTIME) == 10, "KxTIME is a 10-byte wire format");
static_assert(offsetof(KxTIME, millisecond) == 8, "KxTIME layout");
#endif

// Unit codes.
#define KxTIME_MS 0
#define KxTIME_SECOND 1
#define KxTIME_MINUTE 2
#define KxTIME_HOUR 3
#define KxTIME_DAY 4
#define KxTIME_MONTH 5

KX_API KxTIME* KxTimeSetNULL(KxTIME* time);
KX_API int KxTimeIsNULL(const KxTIME* time);
KX_API KxTIME* KxTimeSetMin(KxTIME* time);
KX_API KxTIME* KxTimeSetMax(KxTIME* time);
KX_API KxTIME* KxTimeSetUnixEpoch(KxTIME* time);
KX_API KxTIME* KxTimeSetMinEx(KxTIME* time, int unit);
KX_API KxERR KxTimeCheck(const KxTIME* time);
KX_API KxERR KxTimeGetCurrent(KxTIME* time);
KX_API int KxTimeGetDaysInYear(int year);
KX_API int KxTimeGetWDay(const KxTIME* time);
KX_API int KxTimeCmp(const KxTIME* a, const KxTIME* b);
KX_API int KxTimeCmpEx(const KxTIME* a, const KxTIME* b, int unit);
KX_API void KxTimeAddEx(KxTIME* time, int unit, int64_t count);
KX_API int32_t KxTimeDiffEx(const KxTIME* a, const KxTIME* b, int unit);
KX_API int KxTimeDiffCmpEx(const KxTIME* a, const KxTIME* b, int unit, int32_t count);
KX_API KxERR KxTimeGetFromStr(KxTIME* time, const char* text);
KX_API KxERR KxTimeConvertLocalTimeToUTC(KxTIME* time);
KX_API KxERR KxTimeConvertUTCToLocalTime(KxTIME* time);
KX_API KxERR KxTimeConvertLocalTimeToUTCNs(const KxTIME* time, int64_t* nanoseconds);
KX_API KxERR KxTimeConvertUTCNsToLocalTime(int64_t nanoseconds, KxTIME* time);
