#include "server/stop_event.h"

CStopEvent::CStopEvent(const std::string& name) : name_(name) {
  if (name_.empty()) return;
  named_ = std::make_unique<platform::NamedEvent>(name_);
  watcher_ = std::thread([this] {
    if (named_->Wait()) event_.Set();
  });
}

CStopEvent::~CStopEvent() {
  if (!watcher_.joinable()) return;
  // Wakes our own watcher only: the named event is shared by every server
  // of the name.
  named_->Interrupt();
  watcher_.join();
}
