// CLock, the server's re-entrant lock (the thread that holds it may take it
// again), and CLockGuard, which holds a CLock for its own lifetime. The
// logger and the main queue each own one. Any thread may take a lock.
#pragma once

#include "platform/critical_section.h"

class CLock {
 public:
  CLock() = default;
  virtual ~CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Lock() { section_.Enter(); }
  void Unlock() { section_.Leave(); }

 private:
  platform::CriticalSection section_;
};

class CLockGuard {
 public:
  explicit CLockGuard(CLock* lock) : lock_(lock) { lock_->Lock(); }
  ~CLockGuard() { lock_->Unlock(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CLock* lock_;
};
