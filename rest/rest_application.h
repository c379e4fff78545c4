// What the REST interface needs of the application that runs it: its log
// handle, the login check, the main queue that carries REST requests to the
// main thread, and how long a worker waits for a reply. The application
// object implements it; tests give a small one of their own.
//
// Threads: every operation is called on the HTTP server's worker threads,
// several at once; implementations guard their own state.
#pragma once

#include <cstdint>
#include <string>

#include "common/log/logger.h"
#include "common/queue/main_queue.h"
#include "rest/rest_bridge.h"

namespace tav::rest {

class IRestApplication {
 public:
  virtual ~IRestApplication() = default;
  virtual CLogHandle RestLog() const = 0;
  // Accepts the user's login with the password as presented, checked
  // against the user's salted stored form; a refusal throws CTavException
  // with its code (E_K_WRONG_PASSWORD, E_K_LOGIN_FROZEN, ...).
  virtual void CheckRestLogin(const std::string& user, const std::string& password) = 0;
  virtual CMainQueue& RestQueue() { return CMainQueue::Instance(); }
  virtual uint32_t RestReplyTimeoutMs() const { return kRestReplyTimeoutMs; }
};

}  // namespace tav::rest
