// The library's printf engine: the C conversions plus decimals (%B, %b),
// date-times (%t), library error codes (%R), system error codes (%r), byte
// dumps (%z, %Z), SQL quoting (%q, %Q), %H, %P and UTF-16 strings (%w).
// Sizes: no modifier and "l" are 32 bits, "ll" and "I64" 64 bits. A format
// never writes to memory through its arguments: %n consumes its pointer and
// stores nothing. Reentrant; the allocating forms return heap strings that
// the caller frees with KxSysFreePrintfMemory.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "kxsys/kxsys_export.h"

KX_API int KxSysSNPrintf(char* buffer, size_t size, const char* format, ...);
KX_API int KxSysVSNPrintf(char* buffer, size_t size, const char* format, va_list args);
KX_API int KxSysMPrintf(char** out, const char* format, ...);
KX_API int KxSysVMPrintf(char** out, const char* format, va_list args);
KX_API int KxSysFreePrintfMemory(char* text);
KX_API int KxSysPrintf(const char* format, ...);
KX_API int KxSysVPrintf(const char* format, va_list args);
KX_API int KxSysErrPrintf(const char* format, ...);
KX_API int KxSysErrVPrintf(const char* format, va_list args);
