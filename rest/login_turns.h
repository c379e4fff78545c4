// The turns of Basic logins on the REST port before their password is
// known. Each such login derives a password, whatever name it claims, so
// what strangers cost is bounded here by their remote address and by one
// budget for all of them, never by the name they send:
// - at most `slots` logins are checked at once; the others wait, and the
//   remote addresses that have logins waiting take their turns in rotation
//   (one address's crowd does not make another address's login wait
//   behind all of it);
// - at most `budget` logins wait or are checked at once. A login that comes
//   while the budget is in use makes room by refusing the most recent
//   waiting login of the address that has the most logins in (when that is
//   more than its own address has); otherwise it is itself refused.
// A refused login derives nothing.
//
// Threads: Enter and Leave on the HTTP worker threads, several at once;
// all state under one mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace tav::rest {

class LoginTurns {
 public:
  LoginTurns(size_t slots, size_t budget);
  LoginTurns(const LoginTurns&) = delete;
  LoginTurns& operator=(const LoginTurns&) = delete;

  // Sets both sizes (at a start, before any login).
  void Configure(size_t slots, size_t budget);
  // Waits for the login's turn; true: it may be checked now (then Leave
  // after the check), false: refused.
  bool Enter(const std::string& address);
  void Leave(const std::string& address);

  // Logins waiting or being checked now.
  size_t InProgress() const;

 private:
  struct Waiter {
    bool admitted = false;
    bool refused = false;
  };
  struct Address {
    std::deque<Waiter*> waiting;
    size_t in = 0;  // waiting or being checked
  };
  bool MakeRoomLocked(const Address& newcomer);
  void DispatchLocked();
  void RemoveFromRotationLocked(const std::string& address);

  size_t slots_;
  size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::map<std::string, Address> addresses_;  // those with logins in
  std::deque<std::string> rotation_;          // addresses with logins waiting, in turn
  size_t checking_ = 0;
  size_t in_ = 0;
};

}  // namespace tav::rest
