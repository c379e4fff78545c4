/*
 * Runs checks on pool threads while the calling threads wait for them up to a deadline. Run queues
 * a Job and starts a Worker or wakes an idle one; Serve takes jobs from the front and runs them
 * outside mutex_, which guards the queue, the counters and the job flags. A queued job is counted
 * in in_progress_ until its worker finishes it or Run takes it back.
 */
#include "rest/check_runner.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tav::rest {

// Shared by the caller and the worker, so it outlives whichever lets go first; after kLate the
// worker still notifies ended.
struct CheckRunner::Job {
  Check check;
  std::condition_variable ended;
  bool started = false;
  bool done = false;
  bool abandoned = false;
};

CheckRunner::CheckRunner(size_t cap) : cap_(std::max<size_t>(1, cap)) {}

CheckRunner::~CheckRunner() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are joined from a local list without mutex_, which they need to finish. Splicing
    // keeps the Worker addresses that Serve holds.
    workers.splice(workers.end(), workers_);
  }
  work_.notify_all();
  for (Worker& w : workers) w.thread.join();
}

void CheckRunner::Configure(size_t cap) {
  std::lock_guard lock(mutex_);
  cap_ = std::max<size_t>(1, cap);
}

CheckRunner::End CheckRunner::Run(Check check, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ReapLocked(lock);
  // Tested after ReapLocked, which may drop the lock and let these values change.
  if (stopping_ || in_progress_ >= cap_) return End::kFull;
  auto job = std::make_shared<Job>();
  job->check = std::move(check);
  ++in_progress_;
  queue_.push_back(job);
  // An idle worker may already be owed to an earlier job: with one waiting and two queued, a new
  // thread is started.
  if (waiting_workers_ < queue_.size()) {
    workers_.emplace_back();
    Worker* worker = &workers_.back();
    try {
      worker->thread = std::thread([this, worker] { Serve(worker); });
    } catch (const std::system_error&) {
      // No thread to be had: the check is not started.
      workers_.pop_back();
      queue_.pop_back();
      --in_progress_;
      return End::kFull;
    }
  } else {
    work_.notify_one();
  }
  if (job->ended.wait_until(lock, deadline, [&] { return job->done; })) return End::kDone;
  if (!job->started) {
    // Never started: it is taken back, and nothing of it ran.
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    --in_progress_;
    idle_.notify_all();
    return End::kNotStarted;
  }
  job->abandoned = true;
  return End::kLate;
}

void CheckRunner::Serve(Worker* self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_workers_;
    const bool woken = work_.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                                      [this] { return stopping_ || !queue_.empty(); });
    --waiting_workers_;
    // The queue is tested before stopping_, so jobs still queued at the stop are run first. Woken
    // with nothing queued means another worker took the job.
    if (queue_.empty()) {
      if (stopping_ || !woken) break;
      continue;
    }
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    job->started = true;
    // The check runs unlocked because wanted() locks mutex_ itself.
    lock.unlock();
    const Wanted wanted = [this, job] {
      std::lock_guard guard(mutex_);
      return !job->abandoned;
    };
    try {
      job->check(wanted);
    } catch (...) {
      // A check keeps what it throws in its own state.
    }
    // What the check holds (a copy of the password among it) goes now.
    job->check = nullptr;
    lock.lock();
    job->done = true;
    --in_progress_;
    job->ended.notify_all();
    idle_.notify_all();
  }
  self->ended = true;
}

void CheckRunner::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::list<Worker> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    const auto next = std::next(it);
    // Moved out under the lock, so no other Run can join the same thread.
    if (it->ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  if (ended.empty()) return;
  lock.unlock();
  for (Worker& w : ended) w.thread.join();
  lock.lock();
}

void CheckRunner::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_progress_ == 0; });
}

size_t CheckRunner::InProgress() const {
  std::lock_guard lock(mutex_);
  return in_progress_;
}

}  // namespace tav::rest
