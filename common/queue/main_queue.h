// The main queue: the one process-wide priority queue through which every
// other thread hands work to the main thread. Seven priorities, 0 to 6,
// served highest first. Within one priority the sources take turns: one
// item of each source that has items waiting before a second of any, and
// each source's own items first in, first out. A source is the item's sink
// (else its connection); every item without either (the server's own, the
// network module's) counts as one source. An item carries a message code,
// its source {connection, sink, index}, the poster's word, a payload and a
// text.
//
// A source's last item (PostLast: a connection's disconnect) drops every
// item of that source still waiting, unrun (their replies would have no one
// to go to), and until it is served the source posts nothing more.
//
// A share (CQueueShare) counts what one source holds in the queue: the
// items posted with it and their payload bytes, from the post until the
// consumer has finished the item (its next Pop or Clear) or the item was
// dropped; the share must outlive that.
//
// A share may also hold its source's items (Hold: the connection has more
// unsent than its bound, or its login is being checked): the consumer then
// serves none of them, and items of other sources go first; once every
// reason is released (Unhold) they are served again, in their order. Items
// posted without a share are never held.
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
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/sync/event.h"

namespace trs {
class Connection;
class ConnectionSink;
}  // namespace trs

// What one source holds in the queue; the poster owns it and keeps it until
// none of its items is left.
struct CQueueShare {
  // What an item costs beside its payload.
  static constexpr int64_t kItemBytes = 96;
  // Reasons to hold the source's items (bits; any set: held).
  static constexpr uint32_t kHoldUnsent = 1;  // more unsent than the connection's bound
  static constexpr uint32_t kHoldLogin = 2;   // a login's password check is under way
  std::atomic<int32_t> items{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<uint32_t> held{0};
};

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
  // Queue's own: the share counting the item (null: none) and what it counts.
  CQueueShare* share = nullptr;
  int64_t share_bytes = 0;
  uint8_t last = 0;  // the source's last item
  // The source whose turn the item takes when it is not its sink's own
  // (null: the sink's, else the connection's).
  const void* turn = nullptr;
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
  // share: counts the item for its source (null: not counted).
  ResultCode PostFromConnection(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink, uint32_t type,
                                uint32_t user_data, IData* payload, const std::string& text,
                                CQueueShare* share = nullptr);
  // The last item of the sink's source: every item of that source still
  // queued is dropped (its payload released, its share settled), and until
  // this one is served a post from that source is refused with
  // E_Q_ERROR_NOTCONN (the caller keeps its payload). Without a payload;
  // source index 0.
  ResultCode PostLast(uint32_t priority, trs::ConnectionSink* sink, uint32_t type, uint32_t user_data);
  // Priority 2, source -1, hasInMsg 1.
  ResultCode PostNotification(uint32_t type, uint32_t user_data, IData* payload, const std::string& text);
  // Queues a copy of the item; the payload pointer is taken over as it is
  // (the copy is counted in no share).
  ResultCode PushCopy(uint32_t priority, const CMainQueueItem& item);
  // As PostFromConnection, counted in the share, but the item takes the
  // turn of the source `turn` (the items of many sinks that take turns as
  // one source: one client's requests).
  ResultCode PostInTurn(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink, uint32_t type,
                        IData* payload, CQueueShare* share, const void* turn);
  // Takes the items of the source (a sink, or the turn they were posted in)
  // that are counted in the share out of the queue unrun (their payloads
  // released, the share settled); the source's other items stay. True when
  // one was taken: it will never reach the consumer. False when none waits
  // (none was posted, or the consumer has it already).
  bool Withdraw(const void* source, const CQueueShare* share);

  // Waits up to two seconds for an item: 0 with the item's fields,
  // S_Q_TIMEOUT when nothing came, E_FAIL (text emptied) when the event was
  // signalled but every list was empty.
  ResultCode Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload, std::string& text);

  // True while items wait for the consumer beyond the one it serves; any
  // thread may ask (an answer of the moment).
  bool Backlog() const {
    return held_.load(std::memory_order_relaxed) > 0 || IncomingAbove(-1);
  }
  // Holds the share's items for a reason (CQueueShare::kHold...); any
  // thread. Items already in the consumer's hand are not recalled.
  static void Hold(CQueueShare& share, uint32_t reason);
  // Releases a reason; when none is left the consumer serves the items
  // again (woken when it waits). Any thread.
  void Unhold(CQueueShare& share, uint32_t reason);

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

  // The items of one source at one priority, first in first out, and the
  // next source in the priority's turn.
  struct Lane {
    CMainQueueItem* head = nullptr;
    CMainQueueItem* tail = nullptr;
    Lane* next = nullptr;
    bool parked = false;  // out of the turn: its source is held
  };
  struct SourceLanes {
    Lane lanes[kPriorityCount];
  };
  // The consumer's items: per priority the sources with items, in turn.
  struct Lists {
    Lane* first[kPriorityCount] = {};
    Lane* last[kPriorityCount] = {};
    // The first source was served last: it goes to the end before the next take.
    bool rotate[kPriorityCount] = {};
    int32_t count = 0;
    uint32_t mask = 0;  // bit p set while priority p holds items
    std::unordered_map<const void*, SourceLanes> sources;
    const void* cached_key = nullptr;
    SourceLanes* cached = nullptr;
    // Lanes whose source was held when its turn came, with their priority;
    // their items are not in count.
    std::vector<std::pair<Lane*, int>> parked;

    // The highest priority held, -1 when empty.
    int Top() const { return mask ? 31 - __builtin_clz(mask) : -1; }
    // The next item of the highest priority: the oldest of the source
    // whose turn it is, which then goes to the end of the turn, with its
    // priority. Null when empty. A source found held (unless all is set)
    // is parked instead and the turn goes on.
    CMainQueueItem* Take(int* priority = nullptr, bool all = false);
    // Puts the parked lanes whose source is no longer held (all: every
    // one) back at the end of their turn.
    void Unpark(bool all);
    // Queues an item behind its source's items of that priority.
    void Append(int priority, CMainQueueItem* item);
    // Unlinks every item of the source; their chain, newest last.
    CMainQueueItem* Drop(const void* source);
    // Unlinks the items of the source counted in the share; their chain.
    CMainQueueItem* DropCounted(const void* source, const CQueueShare* share);
    // Forgets the sources without items once there are many.
    void Trim();

   private:
    SourceLanes& LanesOf(const void* source);
    // Takes the lane, whose items are gone, out of the turn of priority p.
    void LeaveTurn(int p, Lane& lane);
    // Takes the parked lane of priority p, whose items are gone, off the
    // parked list.
    void ParkedOut(int p, Lane& lane);
  };
  static const void* SourceOf(const CMainQueueItem& item) {
    if (item.turn) return item.turn;
    return item.sink ? static_cast<const void*>(item.sink) : static_cast<const void*>(item.cnt);
  }

  // Queues an item the queue builds: a recycled or new item filled by fill.
  // source: refused with E_Q_ERROR_NOTCONN while its last item waits.
  template <typename Fill>
  ResultCode PostBuilt(uint32_t priority, Fill fill, const void* source = nullptr);
  // Hands a filled item to the consumer and wakes it when it waits.
  void HandOver(uint32_t priority, CMainQueueItem* item);
  // Wakes the consumer when it waits.
  void Wake();
  // Whether the consumer has something new to look at.
  bool Arrived() const { return IncomingAbove(-1) || unheld_.load(std::memory_order_seq_cst); }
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
  // Drops every queued item of the source (consumer_mutex_): the chain.
  CMainQueueItem* DropSource(const void* source) const;
  // Releases the payloads of dropped items and settles their shares, then
  // keeps the items (takes consumer_mutex_; called without it).
  void Discard(CMainQueueItem* chain);
  static void Settle(CQueueShare* share, int64_t bytes);
  // The source's last item is gone: its posts are taken again (pool_mutex_).
  void Reopen(const void* source);

  // Posters' side: the pool of free items, under pool_mutex_, which the
  // consumer never takes.
  alignas(64) std::mutex pool_mutex_;
  CMainQueueItem* free_ = nullptr;
  std::vector<std::unique_ptr<CMainQueueItem[]>> slabs_;
  // The sources whose last item waits; posts from them are refused.
  std::vector<const void*> closing_;
  std::atomic<int32_t> closing_count_{0};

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
  std::atomic<bool> unheld_{false};     // a share was released: parked lanes may go back

  // Consumer's side: it serves from taken_ under consumer_mutex_ (and takes
  // pool_mutex_ only once a source's last item is served).
  alignas(64) mutable std::mutex consumer_mutex_;
  mutable Lists taken_;
  mutable std::atomic<int32_t> held_{0};  // taken_.count, for Backlog
  // The share of the item the consumer handles, settled at its next Pop.
  CQueueShare* in_hand_share_ = nullptr;
  int64_t in_hand_bytes_ = 0;
  mutable CMainQueueItem* spare_ = nullptr;
  mutable CMainQueueItem* spare_tail_ = nullptr;
  mutable int spare_count_ = 0;
  std::mutex wait_mutex_;  // only to sleep and to wake the sleeper
  std::condition_variable wake_;
  alignas(64) CLogHandle log_;
};
