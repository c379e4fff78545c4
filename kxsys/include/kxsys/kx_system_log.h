// The writer of the system log (syslog(3) on this platform), exported for
// other programs and used by the library for its own operating-system
// failures and for copies of fatal log lines. Callable from any thread; no
// shared state.
#pragma once

#include <stdarg.h>

#include "kxsys/kxsys_export.h"

// severity: 1 warning, 2 and 3 error, any other information. category may
// be null. echo non-zero also writes "WARNING: ", "ERROR: " or "INFO: " and
// the text to standard error, with no line break added.
KX_API void KxSystemLogEx(int severity, const char* category, int echo, const char* format, ...);
KX_API void KxSystemLogExv(int severity, const char* category, int echo, const char* format, va_list args);
