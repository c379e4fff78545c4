// CEvent, an unnamed manual-reset event, created non-signalled. Set, Reset
// and Pulse may be called from any thread; Wait blocks the caller for at
// most two seconds. The main queue owns one to wake its consumer.
#pragma once

#include <cstdint>

#include "platform/event.h"

class CEvent {
 public:
  enum class WaitResult { Signalled, Timeout };
  static constexpr uint32_t kWaitMilliseconds = 2000;

  CEvent() : event_(platform::Event::Mode::Manual, false) {}
  virtual ~CEvent() = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  bool Set() {
    event_.Set();
    return true;
  }
  bool Reset() {
    event_.Reset();
    return true;
  }
  // Releases the threads waiting now and leaves the event non-signalled. As
  // with any pulse, a thread that is just about to wait may miss it.
  bool Pulse() {
    event_.Set();
    event_.Reset();
    return true;
  }
  WaitResult Wait() { return event_.Wait(kWaitMilliseconds) ? WaitResult::Signalled : WaitResult::Timeout; }

 private:
  platform::Event event_;
};
