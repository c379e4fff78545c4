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
// Clear at shutdown). All list work runs under the queue's re-entrant lock;
// Pop waits outside it.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/sync/event.h"
#include "common/sync/lock.h"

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
  // Closes the event and the lock; frees no items (drain with Clear first).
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
  ResultCode Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload,
                 std::string& text);

  // Removes every item, releasing its payload.
  void Clear();
  // Moves every item to another queue keeping its priority and order.
  void MoveTo(CMainQueue& other);

  // One diagnostic line of every queued item, nothing for an empty queue.
  void Dump(std::ostream& out, const std::string& prefix) const;
  static void DumpQueueItem(std::ostream& out, const CMainQueueItem& item);

 private:
  CMainQueueItem* TakeLocked();
  void AppendLocked(uint32_t priority, CMainQueueItem* item);
  ResultCode PushBuilt(uint32_t priority, CMainQueueItem* item);

  int32_t count_ = 0;
  mutable CLock lock_;
  CEvent event_;
  CMainQueueItem* heads_[kPriorityCount] = {};
  CMainQueueItem* tails_[kPriorityCount] = {};
  CLogHandle log_;
};
