// The password checks of operator logins, off the main thread. A login
// reads its user's row on the main thread, hands the derivation (PBKDF2,
// the expensive part) to a few worker threads, and goes on when the
// outcome comes back to the main thread as a main-queue entry (code
// eLoginQuery from the server itself, the check's id as its word): there
// the row is written and the login answered, in that order, as before.
//
// While a session's check is under way its later requests wait in the
// main queue (its share is held), so nothing it sent after the login is
// served before the login's answer. A session that closes meanwhile
// (Cancel, on its disconnect) has its check dropped: its outcome finds
// nothing and is ignored. Checks take turns by login name, so a flood of
// attempts on one name does not hold up the others; a login of a name
// whose password proved right from its address lately
// (tav::security::ProvenLogins) goes before every other, so strangers'
// logins, however many and from wherever (his own address too), do not
// hold up an operator's. A login of a name no user has takes the same
// turn by its name and a derivation of the same cost (against a stored
// form no password reaches), so neither its place in the queue nor the
// time of its answer tells which names exist.
//
// Workers: a share of the processors (a quarter, at least one), started
// by the server (Start); without them (the tools, the request layer's
// tests) a login derives on the calling thread.
//
// Threads: Start, Stop, Submit, Take and Cancel on the main thread; the
// workers and the refusals' thread are the checks' own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objects/users/profile.h"

class TAVConnectionSink;

class CPasswordChecks {
 public:
  // What a login hands over and gets back.
  struct Check {
    TAVConnectionSink* sink = nullptr;
    uint32_t cookie = 0;
    bool certificate_step = false;  // CLoginCertQuery's
    std::string login;
    std::string record;  // the login's payload as it came (its password is wiped when the check ends)
    tav::Profile::LoginCheck begun;
    tav::Profile::LoginVerdict verdict;
    ~Check();
  };

  static CPasswordChecks& Instance();
  ~CPasswordChecks();

  // Starts the workers (once): a quarter of the processors, at least one.
  void Start();
  bool Started() const { return !workers_.empty(); }
  // Ends the workers (after the derivation each is in) and drops what
  // waits; the next login derives on the calling thread again.
  void Stop();
  // Queues a check; the password is moved in and wiped once derived. The
  // session's requests are held until the outcome is taken or dropped.
  void Submit(std::unique_ptr<Check> check, std::string password);
  // The check of a main-queue entry's id once derived; null when its
  // session closed. The session's requests are served again.
  std::unique_ptr<Check> Take(uint32_t id);
  // Drops the session's check (its disconnect).
  void Cancel(TAVConnectionSink* sink);

 private:
  struct Job {
    uint32_t id = 0;
    std::unique_ptr<Check> check;
    std::string password;
  };
  CPasswordChecks();
  void Work();
  // Hands a check's outcome back (under the lock; it is left meanwhile).
  void HandBack(std::unique_lock<std::mutex>& lock, uint32_t id, std::unique_ptr<Check> check);
  void Release(TAVConnectionSink* sink);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint32_t next_id_ = 0;
  // Waiting jobs by login name, and the names in their turn.
  struct Lane {
    std::map<std::string, std::deque<Job>> waiting;
    std::deque<std::string> turns;
  };
  // The checks of logins of names whose password proved right from their
  // address lately (an operator at his own workstation), then everyone
  // else's.
  Lane lanes_[2];
  // Ids under way or derived (their checks, once derived), by id.
  std::map<uint32_t, std::unique_ptr<Check>> derived_;
  std::map<uint32_t, TAVConnectionSink*> under_way_;
  std::vector<std::thread> workers_;
};
