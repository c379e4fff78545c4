// The main queue: the one process-wide priority queue through which every
// other thread hands work to the main thread. Seven priorities, 0 to 6,
// served highest first; first in, first out within one priority. An item
// carries a message code, its source {connection, sink, index}, the poster's
// word, a payload and a text.
//
// Ownership: an item carries exactly one reference to its payload. Posting
// hands the caller's reference to the queue; Pop hands it to the consumer,
// who releases it after handling; Clear releases it. A post that fails
// (null item, wrong priority) queues nothing and the caller keeps its
// item and its reference.
//
// Threads: any thread may post; the main thread is the only consumer (Pop,
// Clear at shutdown). A post takes a recycled item from the posters' own
// pool (a mutex the consumer never takes), fills it outside any lock and
// hands it over with one atomic exchange onto the chain of its priority.
// The consumer takes every waiting item of a chain at once into lists of its
// own and serves them without contending with the posters, looking again
// before each item so a later item of a higher priority still comes first.
// No payload is released and no waiter is woken under a lock. Items are
// allocated in blocks and go back to the posters' pool in small batches, so
// a steady flow allocates nothing (the queue keeps the items of its largest
// backlog until it is destroyed); a post wakes the consumer (one waiter)
// only when it is waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/sync/event.h"

namespace trs {
class Connection;
class ConnectionSink;
}  // namespace trs

// Where an item came from; the reply goes back to the sink.
struct CMainQueueSource {
  trs::Connection* cnt = nullptr;
  trs::ConnectionSink* sink = nullptr;
  int32_t dwSource = 0;  // -1 for events of the net module
};

struct CMainQueueItem {
  uint32_t dwType = 0;  // message code
  trs::Connection* cnt = nullptr;
  trs::ConnectionSink* sink = nullptr;
  int32_t dwSource = 0;
  uint32_t dwUserData = 0;  // handed back unchanged, never interpreted
  uint8_t hasInMsg = 0;     // 1 for events of the net module
  IData* pData = nullptr;
  CMainQueueItem* pNext = nullptr;
  std::string msg_ids;  // message identifiers to confirm after handling
};

// A priority outside 0-6: std::invalid_argument with the text
// "E_Q_WRONG_PRIORITY : " and the priority, carrying E_Q_WRONG_PRIORITY.
class CWrongPriorityError : public std::invalid_argument {
 public:
  explicit CWrongPriorityError(uint32_t priority);
  ResultCode GetCode() const { return E_Q_WRONG_PRIORITY; }
};

class CMainQueue {
 public:
  static constexpr int kPriorityCount = 7;
  static constexpr uint32_t kPopTimeoutMs = CEvent::kWaitMilliseconds;

  CMainQueue();
  // Frees the recycled items only; frees no queued items (drain with Clear first).
  virtual ~CMainQueue();
  CMainQueue(const CMainQueue&) = delete;
  CMainQueue& operator=(const CMainQueue&) = delete;

  static CMainQueue& Instance();

  // Queues a heap item, which the queue then owns. A null item returns
  // E_Q_WRONG_POINTER; a priority above 6 throws CWrongPriorityError.
  ResultCode Push(uint32_t priority, CMainQueueItem* item);
  ResultCode Post(uint32_t priority, int32_t source, uint32_t type, uint32_t user_data, IData* payload,
                  const std::string& text);
  ResultCode PostFromConnection(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink, uint32_t type,
                                uint32_t user_data, IData* payload, const std::string& text);
  // Priority 2, source -1, hasInMsg 1.
  ResultCode PostNotification(uint32_t type, uint32_t user_data, IData* payload, const std::string& text);
  // Queues a copy of the item; the payload pointer is taken over as it is.
  ResultCode PushCopy(uint32_t priority, const CMainQueueItem& item);

  // Waits up to two seconds for an item: 0 with the item's fields,
  // S_Q_TIMEOUT when nothing came, E_FAIL (text emptied) when the event was
  // signalled but every list was empty.
  ResultCode Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload, std::string& text);

  // True while items wait for the consumer beyond the one it serves; any
  // thread may ask (an answer of the moment).
  bool Backlog() const {
    return held_.load(std::memory_order_relaxed) > 0 || IncomingAbove(-1);
  }
  // Removes every item, releasing its payload.
  void Clear();
  // Moves every item to another queue keeping its priority and order.
  void MoveTo(CMainQueue& other);

  // One diagnostic line of every queued item, nothing for an empty queue.
  void Dump(std::ostream& out, const std::string& prefix) const;
  static void DumpQueueItem(std::ostream& out, const CMainQueueItem& item);

 private:
  // Items allocated at once, in one block, when none is free.
  static constexpr int kSlabItems = 64;
  // Spare items the consumer hands back to the posters at once.
  static constexpr int kReturnBatch = 16;
  // How long Pop spins for an item before it sleeps: about the time a
  // workstation takes to send its next request after a reply.
  static constexpr std::chrono::microseconds kSpinTime{100};

  // Seven first-in-first-out chains linked through pNext.
  struct Lists {
    CMainQueueItem* heads[kPriorityCount] = {};
    CMainQueueItem* tails[kPriorityCount] = {};
    int32_t count = 0;
    uint32_t mask = 0;  // bit p set while chain p is not empty
    // The highest priority held, -1 when empty.
    int Top() const { return mask ? 31 - __builtin_clz(mask) : -1; }
    // The oldest item of the highest priority, or null.
    CMainQueueItem* Take();
    // Moves every chain of from behind the same chain here, emptying from.
    void AppendAll(Lists& from);
  };

  // Queues an item the queue builds: a recycled or new item filled by fill.
  template <typename Fill>
  ResultCode PostBuilt(uint32_t priority, Fill fill);
  // Hands a filled item to the consumer and wakes it when it waits.
  void HandOver(uint32_t priority, CMainQueueItem* item);
  // True when a posted item waits above priority `above` (-1: any).
  bool IncomingAbove(int above) const;
  // Moves the posted items of every priority above `above` behind the taken
  // ones (consumer_mutex_).
  void Collect(int above) const;
  // Keeps an item the consumer is done with for reuse (consumer_mutex_).
  void KeepSpare(CMainQueueItem* item);
  // Hands the consumer's spare items to the posters' pool (consumer_mutex_).
  void ReturnSpares();
  // Frees the items of a chain that were not allocated in a slab.
  void FreeChain(CMainQueueItem* chain) const;

  // Posters' side: the pool of free items, under pool_mutex_, which the
  // consumer never takes.
  alignas(64) std::mutex pool_mutex_;
  CMainQueueItem* free_ = nullptr;
  std::vector<std::unique_ptr<CMainQueueItem[]>> slabs_;

  // The hand-off, one cache line: per priority the items posted since the
  // consumer last looked, newest first, and whether the consumer sleeps.
  // A post writes nothing else the consumer writes.
  struct alignas(64) Incoming {
    std::atomic<CMainQueueItem*> chains[kPriorityCount] = {};
    std::atomic<int32_t> waiting{0};  // consumers inside Pop's wait
  };
  mutable Incoming incoming_;
  // Spare items handed back by the consumer, taken by a poster whose pool is empty.
  alignas(64) std::atomic<CMainQueueItem*> returned_{nullptr};
  std::atomic<bool> wake_sent_{false};  // a wake-up is on its way to the waiter

  // Consumer's side: it serves from taken_ under consumer_mutex_.
  alignas(64) mutable std::mutex consumer_mutex_;
  mutable Lists taken_;
  mutable std::atomic<int32_t> held_{0};  // taken_.count, for Backlog
  mutable CMainQueueItem* spare_ = nullptr;
  mutable CMainQueueItem* spare_tail_ = nullptr;
  mutable int spare_count_ = 0;
  std::mutex wait_mutex_;  // only to sleep and to wake the sleeper
  std::condition_variable wake_;
  alignas(64) CLogHandle log_;
};
