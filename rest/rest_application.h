// What the REST interface needs of the application that runs it: its log
// handle, the login check and the check that a session's user is still the
// one who logged in, the main queue that carries REST requests to the main
// thread, and how long a worker waits for a reply. The application object
// implements it; tests give a small one of their own.
//
// Threads: every operation is called on the HTTP server's worker threads,
// several at once; implementations guard their own state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/log/logger.h"
#include "common/queue/main_queue.h"
#include "rest/rest_bridge.h"

namespace tav::rest {

// Who a REST session belongs to: the user's id and a stamp of the stored
// password (a password change changes it), and the application's own
// marker of when the two were last confirmed.
struct RestIdentity {
  int32_t id = 0;
  std::string passwordStamp;
  uint64_t confirmed = 0;
};

class IRestApplication {
 public:
  virtual ~IRestApplication() = default;
  virtual CLogHandle RestLog() const = 0;
  // Accepts the user's login with the password as presented, checked
  // against the user's salted stored form; a refusal throws CTavException
  // with its code (E_K_WRONG_PASSWORD, E_K_LOGIN_FROZEN, ...). Returns the
  // identity the session keeps. Once wanted() is false the caller has
  // answered without the check: it then counts as no try, writing nothing
  // more (its result is not looked at).
  virtual RestIdentity CheckRestLogin(const std::string& user, const std::string& password,
                                      const std::function<bool()>& wanted) = 0;
  // Whether the user of that name still has the identity and may log in
  // (not frozen, not deleted, the password unchanged); may move the
  // identity's marker. False ends the session. A failure to check throws.
  virtual bool IsRestIdentityCurrent(const std::string& user, RestIdentity& identity) = 0;
  // True when IsRestIdentityCurrent would answer true at once, without a
  // read (nothing changed since the identity was confirmed); false when it
  // may have to read.
  virtual bool IsRestIdentityConfirmed(const RestIdentity&) const { return false; }
  virtual CMainQueue& RestQueue() { return CMainQueue::Instance(); }
  // A request's bound: its login or session check and its wait for the
  // main thread to take it up together.
  virtual uint32_t RestReplyTimeoutMs() const { return kRestReplyTimeoutMs; }
  // How much longer a worker waits for a request the main thread has taken.
  virtual uint32_t RestRunningWaitMs() const { return kRestRunningWaitMs; }
};

}  // namespace tav::rest
