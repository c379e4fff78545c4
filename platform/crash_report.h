// The crash report: a fault signal (SEGV, BUS, FPE, ILL, ABRT) or a call of
// std::terminate writes a text report into one file (replaced each time):
// the signal, the faulting address, the thread, a backtrace and the module
// map of the process. The report is written with async-signal-safe calls
// only; the signal is then raised again with its default action, so the
// process ends with the signal's status and a core dump can follow.
//
// Install runs once on the main thread at program start, before any other
// thread exists; the handlers then serve every thread.
#pragma once

namespace platform {

class CrashReport {
 public:
  // path: the report file, relative to the current directory at the time
  // of the crash (at most 255 characters).
  static void Install(const char* path);
  // Writes the report for a signal (0: terminate) without ending the
  // process. Async-signal-safe.
  static void Write(int signal, const void* address);
};

}  // namespace platform
