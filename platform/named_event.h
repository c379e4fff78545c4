// The named stop event: a process-independent event that another process
// (the stop command, an installer) sets to ask the server to stop. Wraps
// Poco::NamedEvent. Wait blocks the calling thread until the event is set.
#pragma once

#include <memory>
#include <string>

namespace Poco {
class NamedEvent;
}

namespace platform {

class NamedEvent {
 public:
  explicit NamedEvent(const std::string& name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  void Set();
  void Wait();
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<Poco::NamedEvent> event_;
};

}  // namespace platform
