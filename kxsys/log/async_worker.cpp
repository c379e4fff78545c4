/*
 * Runs the thread that carries out log requests in the order they were queued. Producers obtain a
 * request, push it onto a lock-free list and go on; the thread takes the whole list, reverses it
 * into a private queue and executes one request at a time. Each request ends in Recycle, executed
 * or not, which returns it to the pool or deletes it and thereby wakes a waiting flush. A limit on
 * pending requests slows producers down, and stopping drains the queue for a limited time before
 * the oldest requests are dropped.
 */
#include "kxsys/log/async_worker.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kxsys/core/format.h"
#include "kxsys/kx_system_log.h"
#include "kxsys/log/log_impl.h"

namespace kxsys::log {

namespace {

// A steady clock keeps the time limit for stopping independent of changes to the system time.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WriteRequest final : public Request {
 public:
  // The line buffer grows to the lines it carries and keeps its size while
  // the request goes round the pool: nothing is reserved up front, so that
  // a burst past the pool does not allocate for the longest line each time.
  explicit WriteRequest(AsyncWorker* pool) : pool_(pool) {}
  // Copies the line, so the caller's buffer may be reused as soon as the request exists.
  void Fill(const KxLogTime& time, int severity, const char* line, size_t length) {
    time_ = time;
    severity_ = severity;
    line_.assign(line, length);
  }
  void Execute(KxLogImpl* log) override { log->CallWriter(&time_, severity_, line_.c_str()); }
  void Recycle() override {
    if (pool_ != nullptr)
      pool_->RecyclePooled(this);
    else
      delete this;
  }

 private:
  AsyncWorker* pool_;  // null: a heap copy of a long line
  KxLogTime time_{};
  int severity_ = 0;
  std::string line_;
};

class FlushRequest final : public Request {
 public:
  explicit FlushRequest(std::shared_ptr<FlushWaiter> waiter) : waiter_(std::move(waiter)) {}
  // Signalling from the destructor covers both paths: a request that was executed and one that was
  // dropped each wake the waiting caller.
  ~FlushRequest() override { waiter_->Signal(result_); }
  void Execute(KxLogImpl* log) override { result_ = log->CallFlusher(); }

 private:
  std::shared_ptr<FlushWaiter> waiter_;
  KxError result_ = kOk;
};

// Defers composing the text to the writer thread. Time, counter and thread id are therefore
// captured from the producer, and the reference taken on the composer keeps it alive until the
// request is destroyed.
class ComposerRequest final : public Request {
 public:
  ComposerRequest(const KxLogTime& time, int64_t counter_us, int severity, uint32_t thread_id, const char* category,
                  ILogComposer* composer)
      : time_(time), counter_us_(counter_us), severity_(severity), thread_id_(thread_id), composer_(composer) {
    composer_->AddRef();
    // Copies at most 15 characters; the zeroed array supplies the NUL when a longer category is
    // cut.
    std::strncpy(category_, category ? category : "", sizeof category_ - 1);
  }
  ~ComposerRequest() override { composer_->Release(); }
  void Execute(KxLogImpl* log) override {
    log->ComposeAndWrite(time_, counter_us_, severity_, thread_id_, category_, composer_);
  }

 private:
  KxLogTime time_;
  int64_t counter_us_;
  int severity_;
  uint32_t thread_id_;
  char category_[16] = {};
  ILogComposer* composer_;
};

}  // namespace

void FlushWaiter::Signal(KxError r) {
  std::lock_guard<std::mutex> lock(mutex);
  done = true;
  result = r;
  cv.notify_all();
}

// Wakes at least every 100 ms to see whether the thread has ended. done is tested again first, so
// a flush completed just before that still counts.
bool FlushWaiter::Wait(const AsyncWorker& worker) {
  std::unique_lock<std::mutex> lock(mutex);
  while (!done) {
    cv.wait_for(lock, std::chrono::milliseconds(100));
    if (!done && !worker.Alive()) return false;
  }
  return true;
}

AsyncWorker::AsyncWorker(KxLogImpl* owner, size_t pool_capacity) : owner_(owner), pool_capacity_(pool_capacity) {
  // All slots exist from the start, empty. Requests enter the pool only when recycled, and
  // pool_free_ counts the filled slots at the front.
  pool_.resize(pool_capacity_, nullptr);
}

AsyncWorker::~AsyncWorker() {
  Stop();
  // The thread has been joined, so its private queue may be touched here. Discarding can return
  // lines to the pool, hence the pool is emptied last.
  TakeShared();
  Discard(private_);
  for (size_t i = 0; i < pool_free_.load(); ++i) delete pool_[i];
}

KxError AsyncWorker::Start(uint64_t affinity) {
  stop_ = false;
  abandon_ = false;
  waiting_ = false;
  done_ = false;
  alive_ = true;
  std::atomic<int> started{0};  // 1 running, -1 refused affinity
  try {
    thread_ = std::thread([this, affinity, &started] {
      thread_id_ = static_cast<uint32_t>(syscall(SYS_gettid));
      if (affinity != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Bit n of the mask selects CPU n: 0x5 allows CPUs 0 and 2. A mask of 0 leaves the thread
        // unpinned.
        for (unsigned cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu)
          if ((affinity >> cpu) & 1) CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
          alive_ = false;
          started = -1;
          started.notify_all();
          return;
        }
      }
      started = 1;
      started.notify_all();
      Run();
    });
  } catch (...) {
    alive_ = false;
    return kSyscallFailed;
  }
  started.wait(0);
  if (started.load() < 0) {
    // Joining leaves thread_ without a thread, so a later Stop returns at once and Start can
    // assign a new one.
    thread_.join();
    return kSyscallFailed;
  }
  return kOk;
}

Request* AsyncWorker::Allocate(const KxLogTime& time, int severity, const char* line, size_t length) {
  WriteRequest* r = nullptr;
  // A line of 511 characters still fits with its NUL; one of 512 gets a request that is deleted
  // after use.
  if (length + 1 <= kPooledLine) {
    bool expected = false;
    // Tries the flag once and never spins. If it is taken or the pool is empty, a new request is
    // allocated that still joins the pool when recycled.
    if (pool_flag_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      size_t n = pool_free_.load(std::memory_order_relaxed);
      if (n > 0) {
        r = static_cast<WriteRequest*>(pool_[n - 1]);
        pool_free_.store(n - 1, std::memory_order_relaxed);
      }
      pool_flag_.store(false, std::memory_order_release);
    }
    if (r == nullptr) r = new (std::nothrow) WriteRequest(this);
  } else {
    r = new (std::nothrow) WriteRequest(nullptr);
  }
  if (r != nullptr) r->Fill(time, severity, line, length);
  return r;
}

void AsyncWorker::RecyclePooled(Request* request) {
  // A quick look without the flag; the count is checked again below once the flag is held.
  if (pool_free_.load(std::memory_order_relaxed) >= pool_capacity_) {
    delete request;
    return;
  }
  // A failed exchange stores the flag's current value in expected. It must be reset to false, or
  // the next try would match true and enter while another thread holds the flag.
  bool expected = false;
  while (!pool_flag_.compare_exchange_weak(expected, true, std::memory_order_acquire)) expected = false;
  size_t n = pool_free_.load(std::memory_order_relaxed);
  if (n < pool_capacity_) {
    pool_[n] = request;
    pool_free_.store(n + 1, std::memory_order_relaxed);
    // The pool owns the request now, so the delete below does nothing; a surplus request is
    // deleted there.
    request = nullptr;
  }
  pool_flag_.store(false, std::memory_order_release);
  delete request;
}

Request* AsyncWorker::AllocateFlush(std::shared_ptr<FlushWaiter> waiter) {
  return new (std::nothrow) FlushRequest(std::move(waiter));
}

Request* AsyncWorker::AllocateComposer(const KxLogTime& time, int64_t counter_us, int severity, uint32_t thread_id,
                                       const char* category, ILogComposer* composer) {
  return new (std::nothrow) ComposerRequest(time, counter_us, severity, thread_id, category, composer);
}

AsyncWorker::PushResult AsyncWorker::Push(Request* request) {
  if (request == nullptr) return PushResult::Queued;
  if (stop_.load() || !alive_.load()) {
    request->Recycle();
    return PushResult::Refused;
  }
  // fetch_add returns the count before this request, so with a limit of 1000000 the first producer
  // to wait is the one that finds a million pending.
  bool over_limit = pending_.fetch_add(1) >= queue_limit_;
  if (over_limit) waiters_.fetch_add(1);
  Request* head = shared_.load(std::memory_order_relaxed);
  do {
    // Set again on each try, because a failed exchange reloads head. The release order makes the
    // request's fields visible to the thread that takes the list.
    request->next = head;
  } while (!shared_.compare_exchange_weak(head, request, std::memory_order_release, std::memory_order_relaxed));
  if (waiting_.load() || over_limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    work_cv_.notify_one();
  }
  if (!over_limit) return PushResult::Queued;
  // The request is already queued; this wait only delays the caller, and both outcomes return
  // Waited.
  if (!waiter_semaphore_.try_acquire_for(std::chrono::milliseconds(100))) {
    // Not released in time: this caller no longer counts as waiting, unless
    // the writer released it meanwhile (then the permit is taken back).
    uint32_t w = waiters_.load();
    while (w > 0 && !waiters_.compare_exchange_weak(w, w - 1)) {
    }
    if (w == 0) waiter_semaphore_.try_acquire();
  }
  return PushResult::Waited;
}

// After pushes A, B, C the list reads C, B, A; appending the batch backwards restores A, B, C.
// pending_ stays as it is, since it covers both queues.
void AsyncWorker::TakeShared() {
  Request* list = shared_.exchange(nullptr, std::memory_order_acquire);
  if (list == nullptr) return;
  batch_.clear();
  for (; list != nullptr; list = list->next) batch_.push_back(list);
  private_.insert(private_.end(), batch_.rbegin(), batch_.rend());
}

bool AsyncWorker::ExecuteOne() {
  if (private_.empty()) {
    TakeShared();
    // Rounded up, the number of requests executed for each producer released: 2500000 requests at
    // a limit of 1000000 give 3. An empty queue would give 0, hence the minimum of 1.
    release_step_ = (private_.size() + queue_limit_ - 1) / queue_limit_;
    if (release_step_ == 0) release_step_ = 1;
    released_ = 0;
  }
  if (private_.empty()) return false;
  Request* r = private_.front();
  private_.pop_front();
  pending_.fetch_sub(1);
  try {
    r->Execute(owner_);
  } catch (...) {
    // The request has already left the queue, so the clean-up in Run would not find it; without
    // this it would leak and a flush waiter would not be woken.
    r->Recycle();
    throw;
  }
  r->Recycle();
  if (waiters_.load() > 0) {
    if (++released_ >= release_step_ || private_.empty()) {
      // Claims one waiter before releasing a permit. If the last one timed out and withdrew, w
      // ends at 0 and no permit is given.
      uint32_t w = waiters_.load();
      while (w > 0 && !waiters_.compare_exchange_weak(w, w - 1)) {
      }
      if (w > 0) waiter_semaphore_.release();
      released_ = 0;
    }
  }
  return true;
}

void AsyncWorker::Run() {
  try {
    for (;;) {
      if (stop_.load()) {
        StopHandling();
        break;
      }
      if (ExecuteOne()) continue;
      // Announces the sleep and then looks once more, to catch a request pushed after the first
      // look by a producer that saw waiting_ still false and sent no signal.
      waiting_ = true;
      if (ExecuteOne()) {
        waiting_ = false;
        continue;
      }
      bool woken;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        woken = work_cv_.wait_for(lock, std::chrono::milliseconds(300), [this] { return signalled_; });
        signalled_ = false;
      }
      waiting_ = false;
      if (!woken) owner_->CallFlusher();  // idle flush
    }
  } catch (...) {
    // The thread cannot go on (a writer failed beyond repair): refuse new
    // requests first, then drop what is queued so that every flush waiter
    // is woken.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alive_ = false;
    }
    KxSystemLogEx(2, "kxsyslog", 1, "Async log thread terminated");
  }
  // Reached on a normal end too. New requests are refused first, then the remaining ones are
  // discarded and all slowed producers released together.
  alive_ = false;
  TakeShared();
  Discard(private_);
  uint32_t w = waiters_.exchange(0);
  if (w > 0) waiter_semaphore_.release(w);
  std::lock_guard<std::mutex> lock(done_mutex_);
  done_ = true;
  done_cv_.notify_all();
}

void AsyncWorker::StopHandling() {
  // ExecuteOne stands last, so no further request starts once the time is up or abandon_ is set.
  while (SteadyMs() - stop_time_ms_ <= stop_drain_ms_ && !abandon_.load() && ExecuteOne()) {
  }
  TakeShared();
  size_t left = private_.size();
  // Of 1250 requests left, the oldest 1050 are dropped and the last 200 written. The notice goes
  // straight to the writer ahead of those 200, so it marks the gap in the log.
  if (left > kKeptAtStop) {
    char text[256];
    Format(text, sizeof text, "***** Not all messages has been written to log; skipped %P *****",
           static_cast<unsigned>(left - kKeptAtStop));
    KxLogTime now = KxLogImpl::Now();
    owner_->CallWriter(&now, 0, text);
  }
  while (private_.size() > kKeptAtStop) {
    Request* r = private_.front();
    private_.pop_front();
    pending_.fetch_sub(1);
    r->Recycle();
  }
  while (!private_.empty()) ExecuteOne();
}

// Uses Recycle instead of delete so that pooled lines go back to the pool.
void AsyncWorker::Discard(std::deque<Request*>& queue) {
  while (!queue.empty()) {
    Request* r = queue.front();
    queue.pop_front();
    pending_.fetch_sub(1);
    r->Recycle();
  }
}

void AsyncWorker::Stop() {
  // Covers a thread that never started as well as a second Stop, such as the one from the
  // destructor.
  if (!thread_.joinable()) return;
  // Must be stored before stop_: the time is not atomic, and the writer reads it only after seeing
  // stop_ set.
  stop_time_ms_ = SteadyMs();
  stop_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    work_cv_.notify_one();
  }
  {
    std::unique_lock<std::mutex> lock(done_mutex_);
    // Allows the drain time plus one second, 2000 ms by default. After that abandon_ ends the
    // drain between two requests, while join still waits for the current request and the kept
    // tail.
    if (!done_cv_.wait_for(lock, std::chrono::milliseconds(1000 + stop_drain_ms_), [this] { return done_; }))
      abandon_ = true;
  }
  thread_.join();
}

}  // namespace kxsys::log
