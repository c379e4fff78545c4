// Public types of the library's log: handles, the time record passed to
// writers, callback types, open options and the composer interface.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_rc.h"

typedef intptr_t KxLogHandle;  // -1: the default log
#define KX_LOG_DEFAULT ((KxLogHandle)-1)

// Local time of a line; microseconds 0..999999, or -1 with milliseconds only.
typedef struct KxLogTime {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
  int32_t microsecond;
} KxLogTime;

typedef KxERR (*KxLogWriterFn)(KxLogHandle log, const KxLogTime* time, int severity, const char* line);
typedef KxERR (*KxLogFlusherFn)(KxLogHandle log);
typedef KxERR (*KxLogCustLoggerFn)(int severity, const char* category, const char* format, va_list args);

// One entry of an option list; the list ends with a null key.
typedef struct KxLogOption {
  const char* key;
  const char* value;
  int32_t force;  // 1: replaces the INI value; otherwise only the built-in default
} KxLogOption;

// A caller's producer of one record's text: Compose writes at most size
// bytes (terminator included) and returns the characters written, negative
// on failure.
#ifdef __cplusplus
class ILogComposer : public kxsys::IRc {
 public:
  virtual int Compose(char* buffer, int size) = 0;
};
#else
typedef struct ILogComposer ILogComposer;
#endif
