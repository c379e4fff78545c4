// The threads that run the login and session checks of REST requests. A
// check reads (and a login writes) the users' table through the main
// database connection, which may not answer for a while (its session
// stopped, its lock held by a statement that waits); the worker of the
// request waits for its check only until the request's deadline, then
// answers by itself. A check whose deadline passed goes on alone, told that
// nobody waits for it any more (its wanted() is false from then on), so it
// writes nothing more; one still queued then is never started.
//
// At most `cap` checks are under way at once (waiting, running, or left
// behind by their worker): a check beyond them is not started. So while
// the database does not answer the checks left behind fill the cap, and
// the later requests are answered at once instead of each waiting its
// whole bound. Threads are started as checks need them, up to the cap; one
// idle for kIdleSeconds ends.
//
// Threads: Run on the HTTP worker threads, several at once; the checks on
// the runner's own threads. The destructor waits for every check to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tav::rest {

class CheckRunner {
 public:
  // Whether the check's caller still waits for it.
  using Wanted = std::function<bool()>;
  using Check = std::function<void(const Wanted& wanted)>;
  enum class End {
    kDone,        // the check ended within the deadline
    kLate,        // it was running at the deadline and goes on alone
    kNotStarted,  // it was still queued at the deadline: it never ran
    kFull,        // the cap was reached (or no thread could be had): it was not started
  };
  static constexpr int kIdleSeconds = 2;

  explicit CheckRunner(size_t cap);
  ~CheckRunner();
  CheckRunner(const CheckRunner&) = delete;
  CheckRunner& operator=(const CheckRunner&) = delete;

  void Configure(size_t cap);
  // Runs the check on a thread of the runner and waits for it until the
  // deadline. What the check hands back it keeps in state of its own
  // (shared with the caller): the caller may be gone when it ends.
  End Run(Check check, std::chrono::steady_clock::time_point deadline);
  // Waits until no check is under way (the server's stop: the checks left
  // behind write nothing, and end once the database answers them).
  void WaitIdle();

  // Checks under way now (waiting, running or left behind).
  size_t InProgress() const;

 private:
  struct Job;
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  void Serve(Worker* self);
  // Joins the threads that have ended. Called under mutex_, which it drops
  // while joining.
  void ReapLocked(std::unique_lock<std::mutex>& lock);

  size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::list<Worker> workers_;
  size_t waiting_workers_ = 0;
  size_t in_progress_ = 0;
  bool stopping_ = false;
};

}  // namespace tav::rest
