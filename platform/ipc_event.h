// An event shared between processes, standing for the named auto-reset and
// manual-reset events of the original platform: an eventfd whose descriptor
// travels to the peer process (over the local rendezvous socket) instead of
// a name. An auto-reset event wakes one waiter and resets; a manual-reset one
// stays signalled. Set and the waits may be called from any thread of either
// process; the object itself is owned by one holder.
#pragma once

#include <cstdint>

namespace platform {

class IpcEvent {
 public:
  IpcEvent() = default;
  ~IpcEvent() { Close(); }
  IpcEvent(const IpcEvent&) = delete;
  IpcEvent& operator=(const IpcEvent&) = delete;

  // errno holds the reason of a false result.
  bool Create(bool manual_reset, bool signalled);
  // Takes over a descriptor received from the peer.
  void Adopt(int fd, bool manual_reset);
  bool Set();
  void Close();
  // Gives up the descriptor without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  int Fd() const { return fd_; }
  bool ManualReset() const { return manual_; }
  bool Valid() const { return fd_ >= 0; }
  // Consumes the signal of an auto-reset event; true when it was signalled.
  bool TryConsume();

 private:
  int fd_ = -1;
  bool manual_ = false;
};

inline constexpr int kIpcWaitTimeout = -1;
inline constexpr int kIpcWaitFailed = -2;

// Waits until a or b is signalled (0 or 1; an auto-reset event is reset by
// the wake-up), at most timeout_ms milliseconds (kIpcWaitTimeout), or fails
// (kIpcWaitFailed).
int WaitAnyIpcEvent(IpcEvent& a, IpcEvent& b, uint32_t timeout_ms);

// The millisecond tick of the machine's monotonic clock, the same in every
// process; wraps at 2^32.
uint32_t MonotonicTickMs();

}  // namespace platform
