/*
 * Writes a text report when the process gets a fault signal or calls std::terminate.
 * CrashReport::Install prepares the path, the unwinder and the alternate stack before it registers
 * the handlers. OnSignal and OnTerminate both go through CrashReport::Write and then end the
 * process by a signal with its default action.
 */
#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {
namespace {

char g_path[256] = "TavServer.dmp";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The handler's own stack, so that a stack overflow can still be reported.
alignas(16) char g_alt_stack[64 * 1024];

void Put(int fd, const char* text) {
  // A write may take only part of the text, so the loop continues from where it stopped and gives
  // up on an error.
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Fills the buffer from its end, as the lowest digit comes first: 255 in base 16 stores 'f' twice
// and prints 0xff. The do-while makes zero print as one digit.
void PutNumber(int fd, uint64_t value, unsigned base) {
  char buf[32];
  int at = sizeof buf - 1;
  buf[at] = '\0';
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    buf[--at] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0 && at > 0);
  if (base == 16) Put(fd, "0x");
  Put(fd, buf + at);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case 0:
      return "terminate";
    default:
      return "signal";
  }
}

void CopyFile(int out, const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
  }
  ::close(in);
}

void OnSignal(int sig, siginfo_t* info, void*) {
  CrashReport::Write(sig, info ? info->si_addr : nullptr);
  // SA_RESETHAND restored the default action; the signal stays blocked
  // until the handler returns and is then delivered again.
  ::raise(sig);
}

void OnTerminate() {
  CrashReport::Write(0, nullptr);
  // The abort must not overwrite the report it follows.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGABRT, &dfl, nullptr);
  std::abort();
}

}  // namespace

void CrashReport::Install(const char* path) {
  if (path && *path) {
    std::strncpy(g_path, path, sizeof g_path - 1);
    // strncpy adds no terminator when the path fills the space, so the last byte is set here.
    g_path[sizeof g_path - 1] = '\0';
  }
  // backtrace loads its unwinder on first use; load it now, outside any
  // signal handler.
  void* frames[4];
  (void)::backtrace(frames, 4);

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = &OnSignal;
  // SA_ONSTACK runs the handler on the alternate stack. SA_RESETHAND drops the handler on entry,
  // so the raise in OnSignal ends the process instead of entering it again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  std::set_terminate(&OnTerminate);
}

void CrashReport::Write(int sig, const void* address) {
  // The path is opened only now, so a relative one follows the current directory at this moment.
  const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Put(fd, "TavServer crash report\n");
  Put(fd, "signal: ");
  PutNumber(fd, static_cast<uint64_t>(sig), 10);
  Put(fd, " (");
  Put(fd, SignalName(sig));
  Put(fd, ")\naddress: ");
  PutNumber(fd, reinterpret_cast<uintptr_t>(address), 16);
  Put(fd, "\nprocess: ");
  PutNumber(fd, static_cast<uint64_t>(::getpid()), 10);
  Put(fd, "\nthread: ");
  PutNumber(fd, static_cast<uint64_t>(::syscall(SYS_gettid)), 10);
  Put(fd, "\nbacktrace:\n");
  void* frames[64];
  // The symbols go straight to the descriptor; backtrace_symbols would allocate with malloc, which
  // may be unusable after a crash.
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  Put(fd, "module map:\n");
  // The map shows where each module was loaded, so raw backtrace addresses can be related to their
  // module.
  CopyFile(fd, "/proc/self/maps");
  ::close(fd);
}

}  // namespace platform
