/*
 * Formats a message into a per-thread buffer, optionally echoes it to stderr, and reports it as a
 * system log record of five strings. The variadic form just forwards to the va_list form.
 */
#include "platform/system_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kxsys/core/format.h"
#include "kxsys/core/text_util.h"
#include "kxsys/kx_system_log.h"

namespace {

// Room for 16384 characters and the NUL.
constexpr size_t kTextBuffer = 16385;

}  // namespace

void KxSystemLogExv(int severity, const char* category, int echo, const char* format, va_list args) {
  // Static per thread, so the large buffer stays off the stack and threads don't share it; the
  // next call overwrites it.
  static thread_local char text[kTextBuffer];
  int n = kxsys::FormatV(text, sizeof text, format, args);
  if (n <= 0) return;
  // A text that fills the buffer counts as cut and ends in the marker.
  if (static_cast<size_t>(n) == kTextBuffer - 1) std::memcpy(text + n - 3, "..>", 3);
  const char* word = severity == 1 ? "WARNING" : (severity == 2 || severity == 3) ? "ERROR" : "INFO";
  if (echo != 0) {
    std::fprintf(stderr, "%s: %s", word, text);
    std::fflush(stderr);
  }
  platform::SystemLogRecord record;
  record.type = severity == 1                      ? platform::SystemLogType::Warning
                : (severity == 2 || severity == 3) ? platform::SystemLogType::Error
                                                   : platform::SystemLogType::Information;
  record.source = "KxSysLog";
  // A null category leaves the text after the tab empty.
  record.strings = {"PID: \t\t" + std::to_string(getpid()),
                    "Command line: \t" + kxsys::ProcessCommandLine().substr(0, 1023),
                    std::string("Category: \t") + (category ? category : ""), " ", text};
  platform::ReportSystemLog(record);
}

void KxSystemLogEx(int severity, const char* category, int echo, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KxSystemLogExv(severity, category, echo, format, args);
  va_end(args);
}
