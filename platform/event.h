// Manual- and auto-reset events with timed waits, the way the server's
// threads hand work to each other. An Event may be set, reset and waited on
// from any thread. WaitAny waits on several events at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Wait without a time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  enum class Mode { Manual, Auto };

  explicit Event(Mode mode = Mode::Auto, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event. A manual-reset event releases every waiter and stays
  // signalled; an auto-reset event releases one waiter and resets itself.
  void Set();
  void Reset();
  bool IsSet() const;

  // Waits up to timeout_ms (kInfinite: forever). True when the event was
  // signalled (an auto-reset event is consumed), false on timeout.
  bool Wait(uint32_t timeout_ms = kInfinite);

  // Waits for any of the events; returns the index of the first signalled
  // one (consuming it when it is auto-reset), or -1 on timeout.
  static int WaitAny(const std::vector<Event*>& events, uint32_t timeout_ms = kInfinite);

 private:
  struct Waiter;
  bool TryConsumeLocked();
  void Attach(const std::shared_ptr<Waiter>& w);
  void Detach(const std::shared_ptr<Waiter>& w);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool signalled_;
  std::vector<std::shared_ptr<Waiter>> multi_waiters_;
};

}  // namespace platform
