/*
 * Implements events on a mutex and a condition variable, with a second path for threads that watch
 * several events. Wait sleeps on the event's own cv_, while WaitAny attaches one shared Waiter to
 * every event, and Set pokes it. A poke only means look again; the signalled state is decided
 * under each event's mutex_.
 */
#include "platform/event.h"

#include <algorithm>
#include <chrono>

namespace platform {

// A thread blocked in WaitAny: every event it watches pokes it on Set.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool poked = false;
};

Event::Event(Mode mode, bool initially_set) : manual_(mode == Mode::Manual), signalled_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  std::vector<std::shared_ptr<Waiter>> to_poke;
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    // The copied shared pointers keep each Waiter alive even if its thread detaches and returns
    // before the poke.
    to_poke = multi_waiters_;
  }
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
  for (auto& w : to_poke) {
    std::lock_guard lock(w->mutex);
    w->poked = true;
    w->cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

// The caller must hold mutex_, so that only one thread consumes an auto-reset signal.
bool Event::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manual_) signalled_ = false;
  return true;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; })) {
    return false;
  }
  return TryConsumeLocked();
}

void Event::Attach(const std::shared_ptr<Waiter>& w) {
  std::lock_guard lock(mutex_);
  multi_waiters_.push_back(w);
}

void Event::Detach(const std::shared_ptr<Waiter>& w) {
  std::lock_guard lock(mutex_);
  multi_waiters_.erase(std::remove(multi_waiters_.begin(), multi_waiters_.end(), w), multi_waiters_.end());
}

int Event::WaitAny(const std::vector<Event*>& events, uint32_t timeout_ms) {
  auto waiter = std::make_shared<Waiter>();
  for (Event* e : events) e->Attach(waiter);
  // Fixed once, so pokes that yield no event do not extend the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int found = -1;
  for (;;) {
    {
      std::lock_guard wl(waiter->mutex);
      // Cleared before the scan: a Set that comes after an event was checked leaves poked true,
      // and the wait below returns at once.
      waiter->poked = false;
    }
    // The lowest index wins, and stopping there leaves later events unconsumed.
    for (size_t i = 0; i < events.size() && found < 0; ++i) {
      std::lock_guard lock(events[i]->mutex_);
      if (events[i]->TryConsumeLocked()) found = static_cast<int>(i);
    }
    if (found >= 0) break;
    std::unique_lock wl(waiter->mutex);
    if (timeout_ms == kInfinite) {
      waiter->cv.wait(wl, [&] { return waiter->poked; });
    } else if (!waiter->cv.wait_until(wl, deadline, [&] { return waiter->poked; })) {
      break;
    }
  }
  for (Event* e : events) e->Detach(waiter);
  return found;
}

}  // namespace platform
