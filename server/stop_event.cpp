#include "server/stop_event.h"

CStopEvent::CStopEvent(const std::string& name) : name_(name) {
  if (name_.empty()) return;
  named_ = std::make_unique<platform::NamedEvent>(name_);
  watcher_ = std::thread([this] {
    named_->Wait();
    if (closing_.load()) return;
    named_fired_.store(true);
    event_.Set();
  });
}

CStopEvent::~CStopEvent() {
  if (!watcher_.joinable()) return;
  closing_.store(true);
  // Wakes the watcher, unless another process's set has woken it already
  // (then a set of ours would stay pending for the next server of the name).
  if (!named_fired_.load()) named_->Set();
  watcher_.join();
}
