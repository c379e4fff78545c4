// The exported log of the library: the default log (handle -1), custom logs
// by handle, writing at each severity with or without category and library
// error code, composers, flushing, caller's writers, flushers and loggers,
// and the trace-point forms that let each message be switched on and off.
// Every export may be called from any thread; each call holds a reference
// on its log, so a log closed on another thread is freed only afterwards.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kxsys/kx_ini.h"
#include "kxsys/kx_log_types.h"
#include "kxsys/kxsys_export.h"

// The three forms differ in how much the caller supplies: a section, a section with an INI handle,
// or both with explicit options. An INI handle of -1 means the process-wide INI and is unrelated
// to the log handle -1, which means the default log.
KX_API KxERR KxLogOpen(const char* section);
KX_API KxERR KxLogOpenEx(const char* section, KxIniHandle ini);
KX_API KxERR KxLogOpenWithOption(const char* section, KxIniHandle ini, const KxLogOption* options);
// Closing returns nothing, so a caller cannot learn of a failure here; opening reports through
// KxERR, where 0 is success.
KX_API void KxLogClose(void);
KX_API int KxLogIsOpened(void);
// The new log's handle comes back through the first parameter and is what the KxLogCust calls and
// KxLogCustClose take. Check the result before using it.
KX_API KxERR KxLogCustOpen(KxLogHandle* handle, const char* section);
KX_API KxERR KxLogCustOpenEx(KxLogHandle* handle, const char* section, KxIniHandle ini);
KX_API void KxLogCustClose(KxLogHandle handle);
// Flushing is declared only in the handle form; the default log is reached by passing -1.
KX_API KxERR KxLogCustFlush(KxLogHandle handle);

// The declarations carry no format attribute, so the compiler does not check the arguments against
// the format. Text that may contain '%' belongs in an argument, not in the format itself.
KX_API void KxLog(const char* format, ...);
KX_API void KxLogInfo(const char* format, ...);
KX_API void KxLogWarning(const char* format, ...);
KX_API void KxLogError(const char* format, ...);
KX_API void KxLogFatal(const char* format, ...);
// Takes the severity as a number, where the neighbouring functions have it in their names.
KX_API void KxLogEx(int severity, const char* category, const char* format, ...);
KX_API void KxLogInfoEx(const char* category, const char* format, ...);
KX_API void KxLogWarningEx(const char* category, const char* format, ...);
KX_API void KxLogErrorEx(const char* category, const char* format, ...);
KX_API void KxLogFatalEx(const char* category, const char* format, ...);
// The code comes first, ahead of the category and the format. Only error and fatal have named
// forms with a code; another severity with a code has to go through KxLogCustWithCodeExv.
KX_API void KxLogErrorWithCode(KxERR code, const char* format, ...);
KX_API void KxLogFatalWithCode(KxERR code, const char* format, ...);
KX_API void KxLogErrorWithCodeEx(KxERR code, const char* category, const char* format, ...);
KX_API void KxLogFatalWithCodeEx(KxERR code, const char* category, const char* format, ...);
// From here the same families repeat with the log handle as the first parameter.
KX_API void KxLogCust(KxLogHandle handle, const char* format, ...);
KX_API void KxLogCustInfo(KxLogHandle handle, const char* format, ...);
KX_API void KxLogCustWarning(KxLogHandle handle, const char* format, ...);
KX_API void KxLogCustError(KxLogHandle handle, const char* format, ...);
KX_API void KxLogCustFatal(KxLogHandle handle, const char* format, ...);
KX_API void KxLogCustEx(KxLogHandle handle, int severity, const char* category, const char* format, ...);
// For wrappers that already hold a va_list. After the call the list must be treated as used up: a
// wrapper that needs the arguments again makes a va_copy beforehand, and it still calls va_end
// itself.
KX_API void KxLogCustExv(KxLogHandle handle, int severity, const char* category, const char* format, va_list args);
KX_API void KxLogCustInfoEx(KxLogHandle handle, const char* category, const char* format, ...);
KX_API void KxLogCustWarningEx(KxLogHandle handle, const char* category, const char* format, ...);
KX_API void KxLogCustErrorEx(KxLogHandle handle, const char* category, const char* format, ...);
KX_API void KxLogCustFatalEx(KxLogHandle handle, const char* category, const char* format, ...);
KX_API void KxLogCustErrorWithCode(KxLogHandle handle, KxERR code, const char* format, ...);
KX_API void KxLogCustFatalWithCode(KxLogHandle handle, KxERR code, const char* format, ...);
KX_API void KxLogCustErrorWithCodeEx(KxLogHandle handle, KxERR code, const char* category, const char* format, ...);
KX_API void KxLogCustFatalWithCodeEx(KxLogHandle handle, KxERR code, const char* category, const char* format, ...);
// The code stands before the severity. Both are integers, so swapping them compiles without an
// error and logs the wrong values.
KX_API void KxLogCustWithCodeExv(KxLogHandle handle, KxERR code, int severity, const char* category, const char* format,
                                 va_list args);
// Takes a composer object in place of a format and its arguments.
KX_API void KxLogCustComposer(KxLogHandle handle, int severity, const char* category, ILogComposer* composer);
KX_API void KxLogCurrentProcessInfo(void);

// The setters for writer and flusher return a function pointer of the type they take, which leaves
// no room for an error code. The logger setter returns KxERR and therefore hands its pointer back
// through the last parameter.
KX_API KxLogWriterFn KxLogCustSetWriter(KxLogHandle handle, KxLogWriterFn writer);
KX_API KxLogFlusherFn KxLogCustSetFlusher(KxLogHandle handle, KxLogFlusherFn flusher);
KX_API KxERR KxSysLogSetCustLogger(KxLogHandle handle, KxLogCustLoggerFn logger, KxLogCustLoggerFn* previous);

// Trace points: the pointer to the message's switch; callers keep it and
// call the plain export only while the switch is non-zero.
KX_API int32_t* trcheckEx_KxLogCustExvDef(KxLogHandle handle, unsigned severity, const char* category,
                                          const char* format, unsigned initial);
// The value is the return value itself, and there is no default parameter as in KxIniCustGetInt,
// so the result alone does not tell a missing key from a stored number.
KX_API int32_t trread_int_KxLogCust(KxLogHandle handle, const char* section, const char* key);
KX_API KxERR trwrite_int_KxLogCust(KxLogHandle handle, const char* section, const char* key, int32_t value);

// Declares two exports per name by token pasting: KxLogInfo yields trcheckEx_KxLogInfo_ and
// trcheckEx_KxLogInfo_0. The variadic part carries the whole parameter list, commas and trailing
// dots included. The pasted names are exported symbols, so changing a name in the list breaks
// programs already linked against it.
#define KX_TRACE_DECL(NAME, ...) \
  KX_API int32_t* trcheckEx_##NAME##_(__VA_ARGS__); \
  KX_API int32_t* trcheckEx_##NAME##_0(__VA_ARGS__);
// Each entry repeats the parameters of its plain export, so a caller can pass the same arguments
// to both; keep the two in step. KxLogCustExv is the exception and leaves out the va_list. The
// functions named Fatal have no entry.
KX_TRACE_DECL(KxLog, const char* format, ...)
KX_TRACE_DECL(KxLogInfo, const char* format, ...)
KX_TRACE_DECL(KxLogWarning, const char* format, ...)
KX_TRACE_DECL(KxLogError, const char* format, ...)
KX_TRACE_DECL(KxLogEx, int severity, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogInfoEx, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogWarningEx, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogErrorEx, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogErrorWithCode, KxERR code, const char* format, ...)
KX_TRACE_DECL(KxLogErrorWithCodeEx, KxERR code, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogCust, KxLogHandle handle, const char* format, ...)
KX_TRACE_DECL(KxLogCustInfo, KxLogHandle handle, const char* format, ...)
KX_TRACE_DECL(KxLogCustWarning, KxLogHandle handle, const char* format, ...)
KX_TRACE_DECL(KxLogCustError, KxLogHandle handle, const char* format, ...)
KX_TRACE_DECL(KxLogCustEx, KxLogHandle handle, int severity, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogCustExv, KxLogHandle handle, int severity, const char* category, const char* format)
KX_TRACE_DECL(KxLogCustInfoEx, KxLogHandle handle, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogCustWarningEx, KxLogHandle handle, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogCustErrorEx, KxLogHandle handle, const char* category, const char* format, ...)
KX_TRACE_DECL(KxLogCustErrorWithCode, KxLogHandle handle, KxERR code, const char* format, ...)
KX_TRACE_DECL(KxLogCustErrorWithCodeEx, KxLogHandle handle, KxERR code, const char* category, const char* format, ...)
#undef KX_TRACE_DECL
