// The writer thread of a log opened for asynchronous writing, with its
// bounded request queue and its pool of line requests. Producers (any
// thread calling Write, WriteComposer or Flush) append requests under the
// queue lock; the writer thread alone executes them, in order, swapping the
// whole shared queue into a private one per batch. Producers push onto a
// lock-free list that the writer takes as a whole (and puts back in order). When a million requests
// wait, producers are slowed down (at most 100 ms per line) instead of
// dropping lines. If the thread has ended, requests are refused at once so
// that callers write synchronously and flushes never wait for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/rc.h"
#include "kxsys/kx_log_types.h"

namespace kxsys::log {

class KxLogImpl;
class AsyncWorker;

class Request {
 public:
  Request* next = nullptr;  // link while queued
  virtual ~Request() = default;
  virtual void Execute(KxLogImpl* log) = 0;
  // After execution, or when the request is dropped without it.
  virtual void Recycle() { delete this; }
};

// Completion of one flush request; the waiting caller holds it too.
struct FlushWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  KxError result = kOk;
  void Signal(KxError r);
  // Waits for completion; false when the worker died first.
  bool Wait(const AsyncWorker& worker);
};

class KX_INTERNAL AsyncWorker {
 public:
  enum class PushResult { Queued, Waited, Refused };
  static constexpr size_t kPooledLine = 512;
  static constexpr size_t kKeptAtStop = 200;

  AsyncWorker(KxLogImpl* owner, size_t pool_capacity);
  ~AsyncWorker();

  KxError Start(uint64_t affinity);
  void Stop();
  // A line request (pooled when the line fits 512 bytes with its NUL).
  Request* Allocate(const KxLogTime& time, int severity, const char* line, size_t length);
  Request* AllocateFlush(std::shared_ptr<FlushWaiter> waiter);
  Request* AllocateComposer(const KxLogTime& time, int64_t counter_us, int severity, uint32_t thread_id,
                            const char* category, ILogComposer* composer);
  // Queues a request. Refused (the request already dropped) when the
  // worker is stopping or its thread has ended.
  PushResult Push(Request* request);
  bool Alive() const { return alive_.load(); }
  uint32_t ThreadId() const { return thread_id_.load(); }

  void set_queue_limit(size_t limit) { queue_limit_ = limit; }  // tests
  void set_stop_drain_ms(int ms) { stop_drain_ms_ = ms; }       // tests

  // Returns a pooled line request to the pool (writer thread only).
  void RecyclePooled(Request* request);

 private:
  void Run();
  bool ExecuteOne();
  void StopHandling();
  void Discard(std::deque<Request*>& queue);
  // Moves the shared list behind the private queue, oldest first.
  void TakeShared();
  void ReleaseWaiters(size_t executed_batch_empty);

  KxLogImpl* const owner_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  bool signalled_ = true;
  std::atomic<Request*> shared_{nullptr};  // newest first
  std::atomic<size_t> pending_{0};         // queued, shared and private
  std::deque<Request*> private_;
  std::vector<Request*> batch_;  // writer thread: one taken list, newest first
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abandon_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> alive_{false};
  std::atomic<uint32_t> thread_id_{0};
  int64_t stop_time_ms_ = 0;
  int stop_drain_ms_ = 1000;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;

  size_t queue_limit_ = 1000000;
  std::atomic<uint32_t> waiters_{0};
  std::counting_semaphore<100500> waiter_semaphore_{0};
  size_t release_step_ = 1;
  size_t released_ = 0;

  // Pool of free line requests: one try of the spin flag by producers.
  std::vector<Request*> pool_;
  size_t pool_capacity_;
  std::atomic<size_t> pool_free_{0};
  std::atomic<bool> pool_flag_{false};
};

}  // namespace kxsys::log
