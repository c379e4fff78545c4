// The receiver of one operator connection's events, as the base services
// see it: the operator session that may hold edit locks. The operator
// transport implements it; here only its identity and its user's login name
// are used. Implementations decide their own threading; GetUserName is
// called on the main thread.
#pragma once

#include <string>

namespace trs {

class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;
  // The login name of the user logged in on this connection.
  virtual std::string GetUserName() const = 0;
};

}  // namespace trs
