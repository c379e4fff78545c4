#include "platform/named_event.h"

#include <Poco/NamedEvent.h>

namespace platform {

NamedEvent::NamedEvent(const std::string& name) : name_(name), event_(std::make_unique<Poco::NamedEvent>(name)) {}

NamedEvent::~NamedEvent() = default;

void NamedEvent::Set() { event_->set(); }

void NamedEvent::Wait() { event_->wait(); }

}  // namespace platform
