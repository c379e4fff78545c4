/*
 * Signals and waits through eventfd counters: a nonzero counter is the signalled state. Set adds
 * one, TryConsume reads the counter back to zero, and WaitAnyIpcEvent polls two descriptors and
 * consumes only from an auto-reset event.
 */
#include "platform/ipc_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool IpcEvent::Create(bool manual_reset, bool signalled) {
  Close();
  fd_ = eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  manual_ = manual_reset;
  return fd_ >= 0;
}

void IpcEvent::Adopt(int fd, bool manual_reset) {
  Close();
  fd_ = fd;
  manual_ = manual_reset;
}

bool IpcEvent::Set() {
  const uint64_t one = 1;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // A full counter means the event is signalled already.
  return write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

void IpcEvent::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool IpcEvent::TryConsume() {
  uint64_t value = 0;
  // The read takes the whole counter, so three sets before one wait give one wake-up. The
  // descriptor made by Create is non-blocking, so an unsignalled event gives false at once.
  return read(fd_, &value, sizeof value) == sizeof value;
}

uint32_t MonotonicTickMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000);
}

int WaitAnyIpcEvent(IpcEvent& a, IpcEvent& b, uint32_t timeout_ms) {
  const uint32_t start = MonotonicTickMs();
  for (;;) {
    // Unsigned subtraction stays right across the wrap: start 0xFFFFFFF0 and now 0x10 give 32 ms.
    const uint32_t elapsed = MonotonicTickMs() - start;
    const uint32_t left = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
    pollfd p[2] = {{a.Fd(), POLLIN, 0}, {b.Fd(), POLLIN, 0}};
    // The clamp keeps the int from turning negative, which poll takes as no limit.
    const int n = poll(p, 2, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return kIpcWaitFailed;
    }
    if (n == 0) return kIpcWaitTimeout;
    IpcEvent* events[2] = {&a, &b};
    // When both are signalled, a wins.
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      // Another waiter may have taken an auto-reset signal first: wait again.
      if (events[i]->ManualReset() || events[i]->TryConsume()) return i;
    }
    if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL)) return kIpcWaitFailed;
  }
}

}  // namespace platform
