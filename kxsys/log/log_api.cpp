/*
 * Turns the exported C functions into calls on counted KxLogImpl objects. A registry holds one
 * default log, opened and closed by count, and a set of custom logs whose handles are their object
 * pointers. Writing functions go through Emit, which resolves the handle to a reference and calls
 * Write; trace-point forms first ask TraceSwitch whether to write. CreateLogRegistry has to run
 * first: without a registry, opens return kNoMemory and writes do nothing.
 */
#include "kxsys/log/log_api.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <string>

#include "kxsys/core/format.h"
#include "kxsys/core/text_util.h"
#include "kxsys/log/log_impl.h"
#include "kxsys/trace/trace.h"

namespace kxsys::log {

namespace {

// Holds one reference to the default log and to each custom log. The default object lives as long
// as the registry; opening and closing it changes only its state.
struct KxLogRegistry {
  std::mutex open_lock;        // opening and closing the default log
  std::shared_mutex set_lock;  // the set of custom logs; lookups share it
  // May be null when memory is short, so users of default_log test it first.
  KxLogImpl* default_log = new (std::nothrow) KxLogImpl(true);
  // A custom handle is valid just as long as its pointer is in this set.
  std::set<KxLogImpl*> custom;
};

// Null before CreateLogRegistry and again once DestroyLogRegistry has begun.
std::atomic<KxLogRegistry*> g_registry{nullptr};
// Opens of the default log not yet matched by a close; changed only under open_lock.
std::atomic<int32_t> g_open_count{0};

// "kxerr %u=0x%X - '%s';" in front of the format, as literal text.
std::string CodeFormat(KxERR code, const char* format) {
  // Code 0x2002 gives "kxerr 8194=0x2002 - '", the description and "';".
  char prefix[1024];
  int n = Format(prefix, sizeof prefix, "kxerr %u=0x%X - '%s';", code, code, KxErrGetDescrStr(code));
  // A result that fills the buffer (1023 characters) is taken as cut, and its last three
  // characters become "..>" to show it.
  if (n == static_cast<int>(sizeof prefix - 1)) std::memcpy(prefix + n - 3, "..>", 3);
  std::string out;
  for (const char* p = prefix; *p != '\0'; ++p) {
    out += *p;
    // The result is used as a format string with the caller's arguments. A lone % from the
    // description would consume one of them, so "50%" has to become "50%%".
    if (*p == '%') out += '%';
  }
  out += format ? format : "";
  return out;
}

// Common path of the writing functions. An unknown handle or a null format writes nothing. The
// reference in log keeps the object alive until Write returns, even if another thread closes the
// handle meanwhile.
void Emit(KxLogHandle handle, int severity, const char* category, const KxERR* code, const char* format, va_list args) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (!log || format == nullptr) return;
  if (code != nullptr) {
    std::string f = CodeFormat(*code, format);
    log->Write(severity, category, f.c_str(), args);
  } else {
    log->Write(severity, category, format, args);
  }
}

// Finds the on/off switch of a trace point. The trace-point forms read the result without a null
// check, so each path without a switch of its own falls back to trace::AlwaysOn().
int32_t* TraceSwitch(KxLogHandle handle, unsigned severity, const char* category, const char* format,
                     unsigned initial) {
  // Fatal lines cannot be switched off, whatever the handle or format.
  if (severity == 3) return trace::AlwaysOn();
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (!log) return trace::AlwaysOn();
  // A refused format gets no switch: the log receives an error line about it and the trace point
  // stays on.
  if (trace::IsRefusedFormat(format)) {
    log->Line(2, "KxTRACE", "Bad format string '%s'", format ? format : "");
    return trace::AlwaysOn();
  }
  int32_t* sw = log->CheckTrace(severity, category ? category : "", format, initial);
  return sw != nullptr ? sw : trace::AlwaysOn();
}

// Only the first open reads section, ini and options. A later one just raises the count and
// returns kOk, and needs a KxLogClose of its own.
KxERR OpenDefault(const char* section, KxIniHandle ini, const KxLogOption* options) {
  KxLogRegistry* r = g_registry.load();
  if (r == nullptr || r->default_log == nullptr) return kNoMemory;
  // Held during Open as well, so a second opener cannot get kOk for an open that then fails.
  std::lock_guard<std::mutex> guard(r->open_lock);
  // fetch_add returns the count before the call: 0 means that this call has to open the log.
  if (g_open_count.fetch_add(1) > 0) return kOk;
  KxERR e = r->default_log->Open(section, ini, options);
  // Takes the count back, so that the next call tries to open again instead of returning kOk on a
  // closed log.
  if (e != kOk) g_open_count.fetch_sub(1);
  return e;
}

// Creates, opens and only then publishes a custom log, so no other thread can resolve it half
// opened. On failure *handle stays 0, unless the handle pointer itself is null.
KxERR OpenCustom(KxLogHandle* handle, const char* section, KxIniHandle ini) {
  if (handle == nullptr) return kWrongArguments;
  *handle = 0;
  KxLogRegistry* r = g_registry.load();
  if (r == nullptr) return kNoMemory;
  KxLogImpl* log = new (std::nothrow) KxLogImpl(false);
  if (log == nullptr) return kNoMemory;
  KxERR e = log->Open(section, ini, nullptr);
  if (e != kOk) {
    // Gives up the creator's reference; the log never entered the set, so nobody else will do it.
    log->Release();
    return e;
  }
  // Taken after Open, so that lookups of other logs do not wait while this one opens.
  std::unique_lock<std::shared_mutex> guard(r->set_lock);
  r->custom.insert(log);
  *handle = reinterpret_cast<KxLogHandle>(log);
  return kOk;
}

}  // namespace

// A second call keeps the existing registry. If memory is short the pointer stays null and a later
// call can try again.
void CreateLogRegistry() {
  if (g_registry.load() == nullptr) g_registry = new (std::nothrow) KxLogRegistry;
}

// Clears the global pointer first, so new lookups find no registry, then shuts down the logs that
// callers left open. Release drops just the registry's reference: a log still held by an RcRef
// elsewhere lives until that one goes.
void DestroyLogRegistry() {
  KxLogRegistry* r = g_registry.exchange(nullptr);
  if (r == nullptr) return;
  for (KxLogImpl* log : r->custom) {
    log->Shutdown();
    log->Release();
  }
  if (r->default_log != nullptr) {
    r->default_log->Shutdown();
    r->default_log->Release();
  }
  delete r;
}

// Searches the set for the handle as a plain pointer value and does not follow it, so a closed or
// made-up handle such as 12345 gives null. The caller must release the reference, usually through
// RcRef.
KxLogImpl* ResolveLog(KxLogHandle handle) {
  KxLogRegistry* r = g_registry.load();
  if (r == nullptr || handle == 0) return nullptr;
  std::shared_lock<std::shared_mutex> guard(r->set_lock);
  KxLogImpl* log = nullptr;
  if (handle == KX_LOG_DEFAULT) {
    log = r->default_log;
  } else {
    auto it = r->custom.find(reinterpret_cast<KxLogImpl*>(handle));
    if (it != r->custom.end()) log = *it;
  }
  // Still under the shared lock: KxLogCustClose needs the lock exclusively to erase the log, so it
  // cannot drop the registry's reference between the search and this AddRef.
  if (log != nullptr) log->AddRef();
  return log;
}

// Unlike ResolveLog, takes no lock and does not look in the set. It therefore also works for a log
// that KxLogCustClose has already erased but is still shutting down. The handle must belong to a
// live object, since it is followed at once.
KxLogImpl* AcquireForWriter(KxLogHandle handle) {
  KxLogImpl* log = nullptr;
  if (handle == KX_LOG_DEFAULT) {
    KxLogRegistry* r = g_registry.load();
    log = r != nullptr ? r->default_log : nullptr;
  } else {
    log = reinterpret_cast<KxLogImpl*>(handle);
  }
  if (log != nullptr) log->AddRef();
  return log;
}

// Returns the pointer without adding a reference; null when there is no registry or no default
// log.
KxLogImpl* DefaultLog() {
  KxLogRegistry* r = g_registry.load();
  return r != nullptr ? r->default_log : nullptr;
}

}  // namespace kxsys::log

using namespace kxsys;
using kxsys::log::Emit;
using kxsys::log::KxLogImpl;
using kxsys::log::ResolveLog;
using kxsys::log::TraceSwitch;

KxERR KxLogOpen(const char* section) { return kxsys::log::OpenDefault(section, KX_INI_PROCESS, nullptr); }
KxERR KxLogOpenEx(const char* section, KxIniHandle ini) { return kxsys::log::OpenDefault(section, ini, nullptr); }
KxERR KxLogOpenWithOption(const char* section, KxIniHandle ini, const KxLogOption* options) {
  return kxsys::log::OpenDefault(section, ini, options);
}

// Only the close that matches the last open shuts the log down: after two opens the first call
// takes the count from 2 to 1, the second from 1 to 0 and calls Shutdown. The object stays in the
// registry for the next open.
void KxLogClose(void) {
  auto* r = kxsys::log::g_registry.load();
  if (r == nullptr) return;
  std::lock_guard<std::mutex> guard(r->open_lock);
  int32_t n = kxsys::log::g_open_count.load();
  // A close without an open is ignored, which keeps the count from going below 0.
  if (n == 0) return;
  if (kxsys::log::g_open_count.fetch_sub(1) == 1 && r->default_log != nullptr) r->default_log->Shutdown();
}

int KxLogIsOpened(void) {
  KxLogImpl* log = kxsys::log::DefaultLog();
  return log != nullptr && log->IsOpened() ? 1 : 0;
}

KxERR KxLogCustOpen(KxLogHandle* handle, const char* section) {
  return kxsys::log::OpenCustom(handle, section, KX_INI_PROCESS);
}
KxERR KxLogCustOpenEx(KxLogHandle* handle, const char* section, KxIniHandle ini) {
  return kxsys::log::OpenCustom(handle, section, ini);
}

// Erasing from the set decides who closes: of two threads closing the same handle, one finds it
// and shuts the log down, the other does nothing. The default handle goes to the counted close
// instead.
void KxLogCustClose(KxLogHandle handle) {
  if (handle == KX_LOG_DEFAULT) return KxLogClose();
  auto* r = kxsys::log::g_registry.load();
  if (handle == 0 || r == nullptr) return;
  // Used only as a search key until the set has confirmed it.
  KxLogImpl* log = reinterpret_cast<KxLogImpl*>(handle);
  bool found;
  {
    std::unique_lock<std::shared_mutex> guard(r->set_lock);
    found = r->custom.erase(log) > 0;
  }
  if (found) {
    // Outside set_lock, so that lookups of other logs go on while this one shuts down. Release
    // comes last, as it may destroy the object.
    log->Shutdown();
    log->Release();
  }
}

KxERR KxLogCustFlush(KxLogHandle handle) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  return log ? log->Flush() : kLogInvalidHandle;
}

// Works only in a function whose last named parameter is called format, since va_start names it.
// The do-while makes it one statement, so it can follow the if in KX_TRACE_FORM.
#define KX_EMIT(H, SEV, CAT, CODE) \
  do { \
    va_list a; \
    va_start(a, format); \
    Emit(H, SEV, CAT, CODE, format, a); \
    va_end(a); \
  } while (0)

// Severities in the calls below are 0 info, 1 warning, 2 error and 3 fatal.
void KxLog(const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 0, "", nullptr); }
void KxLogInfo(const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 0, "", nullptr); }
void KxLogWarning(const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 1, "", nullptr); }
void KxLogError(const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 2, "", nullptr); }
void KxLogFatal(const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 3, "", nullptr); }
void KxLogEx(int severity, const char* category, const char* format, ...) {
  KX_EMIT(KX_LOG_DEFAULT, severity, category, nullptr);
}
void KxLogInfoEx(const char* category, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 0, category, nullptr); }
void KxLogWarningEx(const char* category, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 1, category, nullptr); }
void KxLogErrorEx(const char* category, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 2, category, nullptr); }
void KxLogFatalEx(const char* category, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 3, category, nullptr); }
// The address of the parameter is enough, as Emit reads the code before it returns.
void KxLogErrorWithCode(KxERR code, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 2, "", &code); }
void KxLogFatalWithCode(KxERR code, const char* format, ...) { KX_EMIT(KX_LOG_DEFAULT, 3, "", &code); }
void KxLogErrorWithCodeEx(KxERR code, const char* category, const char* format, ...) {
  KX_EMIT(KX_LOG_DEFAULT, 2, category, &code);
}
void KxLogFatalWithCodeEx(KxERR code, const char* category, const char* format, ...) {
  KX_EMIT(KX_LOG_DEFAULT, 3, category, &code);
}
void KxLogCust(KxLogHandle handle, const char* format, ...) { KX_EMIT(handle, 0, "", nullptr); }
void KxLogCustInfo(KxLogHandle handle, const char* format, ...) { KX_EMIT(handle, 0, "", nullptr); }
void KxLogCustWarning(KxLogHandle handle, const char* format, ...) { KX_EMIT(handle, 1, "", nullptr); }
void KxLogCustError(KxLogHandle handle, const char* format, ...) { KX_EMIT(handle, 2, "", nullptr); }
void KxLogCustFatal(KxLogHandle handle, const char* format, ...) { KX_EMIT(handle, 3, "", nullptr); }
void KxLogCustEx(KxLogHandle handle, int severity, const char* category, const char* format, ...) {
  KX_EMIT(handle, severity, category, nullptr);
}
// The list is used up by the call; the caller still owns it and has to end it with va_end.
void KxLogCustExv(KxLogHandle handle, int severity, const char* category, const char* format, va_list args) {
  Emit(handle, severity, category, nullptr, format, args);
}
void KxLogCustInfoEx(KxLogHandle handle, const char* category, const char* format, ...) {
  KX_EMIT(handle, 0, category, nullptr);
}
void KxLogCustWarningEx(KxLogHandle handle, const char* category, const char* format, ...) {
  KX_EMIT(handle, 1, category, nullptr);
}
void KxLogCustErrorEx(KxLogHandle handle, const char* category, const char* format, ...) {
  KX_EMIT(handle, 2, category, nullptr);
}
void KxLogCustFatalEx(KxLogHandle handle, const char* category, const char* format, ...) {
  KX_EMIT(handle, 3, category, nullptr);
}
void KxLogCustErrorWithCode(KxLogHandle handle, KxERR code, const char* format, ...) { KX_EMIT(handle, 2, "", &code); }
void KxLogCustFatalWithCode(KxLogHandle handle, KxERR code, const char* format, ...) { KX_EMIT(handle, 3, "", &code); }
void KxLogCustErrorWithCodeEx(KxLogHandle handle, KxERR code, const char* category, const char* format, ...) {
  KX_EMIT(handle, 2, category, &code);
}
void KxLogCustFatalWithCodeEx(KxLogHandle handle, KxERR code, const char* category, const char* format, ...) {
  KX_EMIT(handle, 3, category, &code);
}
void KxLogCustWithCodeExv(KxLogHandle handle, KxERR code, int severity, const char* category, const char* format,
                          va_list args) {
  Emit(handle, severity, category, &code, format, args);
}

// The caller keeps its own reference to the composer and releases it itself. A null composer or an
// unknown handle does nothing.
void KxLogCustComposer(KxLogHandle handle, int severity, const char* category, ILogComposer* composer) {
  if (composer == nullptr) return;
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (log) log->WriteComposer(severity, category, composer);
}

void KxLogCurrentProcessInfo(void) {
  std::string cmd = ProcessCommandLine();
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stays 0 when the affinity cannot be read; CPUs from number 64 up are not shown.
  unsigned long long mask = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (unsigned cpu = 0; cpu < 64; ++cpu)
      if (CPU_ISSET(cpu, &set)) mask |= 1ULL << cpu;
  long cpus = sysconf(_SC_NPROCESSORS_CONF);
  // Eight CPUs give 0xFF. From 64 up all bits are set directly, because shifting a 64-bit value by
  // 64 is undefined.
  unsigned long long system_mask = cpus >= 64 ? ~0ULL : ((1ULL << cpus) - 1);
  // The nice value is printed as unsigned hex, so -5 shows as 0xFFFFFFFB.
  int nice = getpriority(PRIO_PROCESS, 0);
  KxLogInfo("Current process '%s'; PID %d; affinity 0x%I64X; priority 0x%X; system_affinity 0x%I64X", cmd.c_str(),
            static_cast<int>(getpid()), mask, static_cast<unsigned>(nice), system_mask);
}

// Null can mean an unknown handle as well as a log that returned no earlier writer.
KxLogWriterFn KxLogCustSetWriter(KxLogHandle handle, KxLogWriterFn writer) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  return log ? log->SetWriter(writer) : nullptr;
}

KxLogFlusherFn KxLogCustSetFlusher(KxLogHandle handle, KxLogFlusherFn flusher) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  return log ? log->SetFlusher(flusher) : nullptr;
}

// On an unknown handle *previous is left untouched.
KxERR KxSysLogSetCustLogger(KxLogHandle handle, KxLogCustLoggerFn logger, KxLogCustLoggerFn* previous) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (!log) return kInternalError;
  KxLogCustLoggerFn old = log->SetCustLogger(logger);
  if (previous != nullptr) *previous = old;
  return kOk;
}

int32_t* trcheckEx_KxLogCustExvDef(KxLogHandle handle, unsigned severity, const char* category, const char* format,
                                   unsigned initial) {
  return TraceSwitch(handle, severity, category, format, initial);
}

// Gives -1 for an unknown handle, for a log without tracing and for a missing key alike.
int32_t trread_int_KxLogCust(KxLogHandle handle, const char* section, const char* key) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (!log || log->NoTrace()) return -1;
  return KxIniCustGetInt(log->TraceIni(), section, key, -1);
}

// With tracing off the value is dropped and the call still succeeds; only an unknown handle or a
// failed write gives an error.
KxERR trwrite_int_KxLogCust(KxLogHandle handle, const char* section, const char* key, int32_t value) {
  RcRef<KxLogImpl> log(ResolveLog(handle));
  if (!log) return kObjectNotInited;
  if (log->NoTrace()) return kOk;
  return KxIniCustWriteInt(log->TraceIni(), section, key, value);
}

// Trace-point forms: F's arguments; the switch decides whether F writes.
#define KX_TRACE_FORM(NAME, SUFFIX, INIT, H, SEV, CAT, CODE, ...) \
  int32_t* trcheckEx_##NAME##SUFFIX(__VA_ARGS__) { \
    int32_t* sw = TraceSwitch(H, static_cast<unsigned>(SEV), CAT, format, INIT); \
    if (*sw != 0) KX_EMIT(H, static_cast<int>(SEV), CAT, CODE); \
    return sw; \
  }
// Defines two functions for a name: KxLogInfo gives trcheckEx_KxLogInfo_, whose switch is
// requested with initial value 1, and trcheckEx_KxLogInfo_0, with initial value 0. Both return the
// switch for the caller to keep.
#define KX_TRACE_PAIR(NAME, H, SEV, CAT, CODE, ...) \
  KX_TRACE_FORM(NAME, _, 1, H, SEV, CAT, CODE, __VA_ARGS__) \
  KX_TRACE_FORM(NAME, _0, 0, H, SEV, CAT, CODE, __VA_ARGS__)

// H, SEV, CAT and CODE are expanded inside the function body, so words such as handle, severity,
// category and code must match the parameter names given at the end of the same entry.
KX_TRACE_PAIR(KxLog, KX_LOG_DEFAULT, 0, "", nullptr, const char* format, ...)
KX_TRACE_PAIR(KxLogInfo, KX_LOG_DEFAULT, 0, "", nullptr, const char* format, ...)
KX_TRACE_PAIR(KxLogWarning, KX_LOG_DEFAULT, 1, "", nullptr, const char* format, ...)
KX_TRACE_PAIR(KxLogError, KX_LOG_DEFAULT, 2, "", nullptr, const char* format, ...)
KX_TRACE_PAIR(KxLogEx, KX_LOG_DEFAULT, severity, category, nullptr, int severity, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogInfoEx, KX_LOG_DEFAULT, 0, category, nullptr, const char* category, const char* format, ...)
KX_TRACE_PAIR(KxLogWarningEx, KX_LOG_DEFAULT, 1, category, nullptr, const char* category, const char* format, ...)
KX_TRACE_PAIR(KxLogErrorEx, KX_LOG_DEFAULT, 2, category, nullptr, const char* category, const char* format, ...)
KX_TRACE_PAIR(KxLogErrorWithCode, KX_LOG_DEFAULT, 2, "", &code, KxERR code, const char* format, ...)
KX_TRACE_PAIR(KxLogErrorWithCodeEx, KX_LOG_DEFAULT, 2, category, &code, KxERR code, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogCust, handle, 0, "", nullptr, KxLogHandle handle, const char* format, ...)
KX_TRACE_PAIR(KxLogCustInfo, handle, 0, "", nullptr, KxLogHandle handle, const char* format, ...)
KX_TRACE_PAIR(KxLogCustWarning, handle, 1, "", nullptr, KxLogHandle handle, const char* format, ...)
KX_TRACE_PAIR(KxLogCustError, handle, 2, "", nullptr, KxLogHandle handle, const char* format, ...)
KX_TRACE_PAIR(KxLogCustEx, handle, severity, category, nullptr, KxLogHandle handle, int severity, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogCustInfoEx, handle, 0, category, nullptr, KxLogHandle handle, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogCustWarningEx, handle, 1, category, nullptr, KxLogHandle handle, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogCustErrorEx, handle, 2, category, nullptr, KxLogHandle handle, const char* category,
              const char* format, ...)
KX_TRACE_PAIR(KxLogCustErrorWithCode, handle, 2, "", &code, KxLogHandle handle, KxERR code, const char* format, ...)
KX_TRACE_PAIR(KxLogCustErrorWithCodeEx, handle, 2, category, &code, KxLogHandle handle, KxERR code,
              const char* category, const char* format, ...)

// The argument-list form writes nothing: its caller writes with KxLogCustExv.
int32_t* trcheckEx_KxLogCustExv_(KxLogHandle handle, int severity, const char* category, const char* format) {
  return TraceSwitch(handle, static_cast<unsigned>(severity), category, format, 1);
}
int32_t* trcheckEx_KxLogCustExv_0(KxLogHandle handle, int severity, const char* category, const char* format) {
  return TraceSwitch(handle, static_cast<unsigned>(severity), category, format, 0);
}
