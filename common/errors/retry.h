// Whether a retry can mend a failure: the one answer for every layer that
// holds, gives back or refuses what failed (the network module's received
// mail, the part cache, the application's deliveries, an operator's reply).
//
// A database failure is judged by its SQLSTATE, a file's by its errno, the
// mail service's by whether it answered. Only a cause that passes is worth
// a retry: the database away or its connection lost, no space or
// resources (but a configured limit the statement itself exceeds), a lock
// not granted in time, a serialization failure or a deadlock, a statement
// cancelled or timed out, a read-only moment, the mail service away. Any other failure stays what it is,
// however often it is tried, and takes its refusal at once.
//
// The layers that meet such a failure note it for the calling thread
// (NoteMet); a processing forgets the notes when it begins (ForgetMet) and
// asks, when it failed, what it met (Met). The notes are thread-local, so
// the main thread's deliveries and the network module's command thread
// never see each other's.
#pragma once

#include <cstdint>
#include <string_view>

namespace tav::retry {

enum class Cause : uint8_t {
  kNone = 0,        // no retry mends it
  kConnection = 1,  // the database away or its connection lost
  kResources = 2,   // no space or resources (disk, memory, connections)
  kLock = 3,        // a lock not granted in time
  kConflict = 4,    // a serialization failure or a deadlock
  kMailService = 5, // the mail service away
  kCancelled = 6,   // a statement cancelled or timed out
  kReadOnly = 7,    // the database read-only for a moment
};

// SQLSTATE class 08, 57P01-57P03: kConnection; class 53 but 53400:
// kResources; 55P03: kLock; 40001, 40P01: kConflict; 57014: kCancelled;
// 25006: kReadOnly; anything else (53400 too) kNone.
Cause OfSqlState(std::string_view sqlstate);
// ENOSPC, EDQUOT: kResources; anything else kNone.
Cause OfErrno(int error);
// A call the mail service did not answer: kMailService; one it answered
// with a failure: kNone.
Cause OfMailCall(bool answered);

inline bool Mends(Cause cause) { return cause != Cause::kNone; }

// Records a failure of the calling thread; kNone records nothing.
void NoteMet(Cause cause);
// Forgets what the calling thread met.
void ForgetMet();
// Whether the calling thread met a failure a retry mends since it last
// forgot; the lock not granted asked for on its own.
bool Met();
bool MetLock();
// The first cause the calling thread met since it last forgot (in the
// order of Cause), or kNone.
Cause MetCause();
// What the cause is, in the system's words (cp1251), for a log line.
std::string_view CauseText(Cause cause);

// Forgets on construction; whether anything was met since, and on leaving
// the notes of the outer scope come back, joined with what was met inside.
class CMetScope {
 public:
  CMetScope();
  ~CMetScope();
  CMetScope(const CMetScope&) = delete;
  CMetScope& operator=(const CMetScope&) = delete;

 private:
  uint32_t outer_;
};

// The calling thread's notes as they stand at construction; Restore
// returns to them (what was met since was mended, e.g. by a reopening
// whose second run succeeded).
class CMetMark {
 public:
  CMetMark();
  void Restore() const;

 private:
  uint32_t at_;
};

}  // namespace tav::retry
