// The server's stop event: a manual-reset event that, once set, stays set.
// With a name (option -E) another process can set it as well: the named
// event of that name is watched by a thread of its own, which sets this
// event when the named one is set (the stop command tavserver-stop does
// that). Without a name only this process can set it. Making a named one
// throws std::runtime_error when the name cannot be used.
//
// Made on the main thread at the end of start-up; Set and Wait from any
// thread; destroyed on the main thread after the stop-signal thread ended.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/named_event.h"

class CStopEvent {
 public:
  explicit CStopEvent(const std::string& name);
  ~CStopEvent();
  CStopEvent(const CStopEvent&) = delete;
  CStopEvent& operator=(const CStopEvent&) = delete;

  void Set() { event_.Set(); }
  bool IsSet() const { return event_.IsSet(); }
  // Waits until the event is set (forever when timeout_ms is kInfinite).
  bool Wait(uint32_t timeout_ms = platform::kInfinite) { return event_.Wait(timeout_ms); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  platform::Event event_{platform::Event::Mode::Manual};
  std::unique_ptr<platform::NamedEvent> named_;
  std::thread watcher_;
};
