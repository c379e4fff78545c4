// The turns of Basic logins on the REST port before their password is
// known. Each such login derives a password, whatever name it claims, so
// what strangers cost is bounded here by their remote address and by one
// budget for all of them, never by the name they send:
// - at most `slots` logins are checked at once; the others wait, and the
//   remote addresses that have logins waiting take their turns in rotation
//   (one address's crowd does not make another address's login wait
//   behind all of it); within an address, the names it sends take theirs,
//   so an operator behind the same address as another user's crowd is not
//   queued behind all of that crowd;
// - at most `budget` logins wait or are checked at once. A login that comes
//   while the budget is in use makes room by refusing the most recent
//   waiting login of the address that has the most logins in (when that is
//   more than its own address has; within its own address, of the name
//   with the most, when that is more than its own name has); otherwise it
//   is itself refused. A name only ever competes with the names of its own
//   address.
// A refused login derives nothing.
//
// A login waits for its turn until its request's deadline at most; one
// still waiting then leaves the line unchecked.
//
// Threads: Enter and Leave on the HTTP worker threads, several at once;
// all state under one mutex.
#pragma once

#include <chrono>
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
  enum class Turn {
    kAdmitted,  // it may be checked now: Leave after the check
    kRefused,   // the budget is in use and no room was made for it
    kLate,      // its turn did not come by the deadline
  };
  // Waits for the login's turn until the deadline.
  Turn Enter(const std::string& address, const std::string& name, std::chrono::steady_clock::time_point deadline);
  // Without a deadline; true: admitted.
  bool Enter(const std::string& address, const std::string& name) {
    return Enter(address, name, std::chrono::steady_clock::time_point::max()) == Turn::kAdmitted;
  }
  void Leave(const std::string& address, const std::string& name);

  // Logins waiting or being checked now.
  size_t InProgress() const;

 private:
  struct Waiter {
    bool admitted = false;
    bool refused = false;
  };
  struct Name {
    std::deque<Waiter*> waiting;
    size_t in = 0;  // waiting or being checked
  };
  struct Address {
    std::map<std::string, Name> names;  // those with logins in
    std::deque<std::string> rotation;   // names with logins waiting, in turn
    size_t in = 0;                      // waiting or being checked
  };
  bool MakeRoomLocked(const std::string& address, const std::string& name);
  // Refuses the most recent waiting login of the name of the address.
  void RefuseLatestLocked(std::map<std::string, Address>::iterator address,
                          std::map<std::string, Name>::iterator name);
  void DispatchLocked();
  void ForgetLocked(std::map<std::string, Address>::iterator address, std::map<std::string, Name>::iterator name);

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
