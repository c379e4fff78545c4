#include "common/queue/main_queue.h"

#include <memory>

CWrongPriorityError::CWrongPriorityError(uint32_t priority)
    : std::invalid_argument("E_Q_WRONG_PRIORITY : " + std::to_string(static_cast<int32_t>(priority))) {}

CMainQueue::CMainQueue() : log_{CLogger::Instance(), kLogQueue} {}

CMainQueue::~CMainQueue() = default;

CMainQueue& CMainQueue::Instance() {
  static CMainQueue queue;
  return queue;
}

void CMainQueue::AppendLocked(uint32_t priority, CMainQueueItem* item) {
  item->pNext = nullptr;
  if (tails_[priority]) {
    tails_[priority]->pNext = item;
  } else {
    heads_[priority] = item;
  }
  tails_[priority] = item;
  if (count_++ == 0) event_.Set();
}

ResultCode CMainQueue::Push(uint32_t priority, CMainQueueItem* item) {
  if (!item) return E_Q_WRONG_POINTER;
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  CLockGuard guard(&lock_);
  AppendLocked(priority, item);
  return S_OK;
}

// Pushes an item the queue built itself; on failure the item is freed and
// the payload reference stays with the caller.
ResultCode CMainQueue::PushBuilt(uint32_t priority, CMainQueueItem* item) {
  std::unique_ptr<CMainQueueItem> owned(item);
  const ResultCode rc = Push(priority, item);
  if (Succeeded(rc)) owned.release();
  return rc;
}

ResultCode CMainQueue::Post(uint32_t priority, int32_t source, uint32_t type, uint32_t user_data, IData* payload,
                            const std::string& text) {
  auto* item = new CMainQueueItem{type, nullptr, nullptr, source, user_data, 0, payload, nullptr, text};
  return PushBuilt(priority, item);
}

ResultCode CMainQueue::PostFromConnection(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink,
                                          uint32_t type, uint32_t user_data, IData* payload,
                                          const std::string& text) {
  auto* item = new CMainQueueItem{type, cnt, sink, 0, user_data, 0, payload, nullptr, text};
  return PushBuilt(priority, item);
}

ResultCode CMainQueue::PostNotification(uint32_t type, uint32_t user_data, IData* payload, const std::string& text) {
  auto* item = new CMainQueueItem{type, nullptr, nullptr, -1, user_data, 1, payload, nullptr, text};
  return PushBuilt(2, item);
}

ResultCode CMainQueue::PushCopy(uint32_t priority, const CMainQueueItem& item) {
  return PushBuilt(priority, new CMainQueueItem(item));
}

CMainQueueItem* CMainQueue::TakeLocked() {
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    CMainQueueItem* item = heads_[p];
    if (!item) continue;
    heads_[p] = item->pNext;
    if (tails_[p] == item) tails_[p] = nullptr;
    if (--count_ <= 0) event_.Reset();
    return item;
  }
  return nullptr;
}

ResultCode CMainQueue::Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload,
                           std::string& text) {
  CMainQueueItem* item = nullptr;
  // While items wait the event is signalled and the wait would return at
  // once; take the item without it.
  {
    CLockGuard guard(&lock_);
    if (count_ > 0) item = TakeLocked();
  }
  if (!item) {
    if (event_.Wait() == CEvent::WaitResult::Timeout) return S_Q_TIMEOUT;
    CLockGuard guard(&lock_);
    item = TakeLocked();
  }
  if (!item) {
    text.clear();
    return E_FAIL;
  }
  std::unique_ptr<CMainQueueItem> owned(item);
  type = item->dwType;
  source = CMainQueueSource{item->cnt, item->sink, item->dwSource};
  user_data = item->dwUserData;
  payload = item->pData;
  text = std::move(item->msg_ids);
  return S_OK;
}

void CMainQueue::Clear() {
  CLockGuard guard(&lock_);
  while (CMainQueueItem* item = TakeLocked()) {
    if (item->pData) item->pData->Release();
    delete item;
  }
}

void CMainQueue::MoveTo(CMainQueue& other) {
  if (&other == this) return;
  CLockGuard guard(&lock_);
  CLockGuard other_guard(&other.lock_);
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    CMainQueueItem* item = heads_[p];
    while (item) {
      CMainQueueItem* next = item->pNext;
      other.AppendLocked(static_cast<uint32_t>(p), item);
      item = next;
    }
    heads_[p] = tails_[p] = nullptr;
  }
  count_ = 0;
  event_.Reset();
}

void CMainQueue::DumpQueueItem(std::ostream& out, const CMainQueueItem& item) {
  out << "[" << static_cast<const void*>(&item) << "]"
      << "{"
      << " dwType=" << item.dwType << " dwSource=" << item.dwSource
      << " cnt=" << static_cast<const void*>(item.cnt) << " sink=" << static_cast<const void*>(item.sink)
      << " dwUserData=" << item.dwUserData << " hasInMsg=" << static_cast<int>(item.hasInMsg)
      << " pData=" << static_cast<const void*>(item.pData) << " pNext=" << static_cast<const void*>(item.pNext)
      << " msg_ids=" << item.msg_ids << "}";
}

void CMainQueue::Dump(std::ostream& out, const std::string& prefix) const {
  CLockGuard guard(&lock_);
  bool any = false;
  for (const CMainQueueItem* head : heads_) any = any || head != nullptr;
  if (!any) return;
  out << " " << prefix << " CMainQueue {";
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    if (!heads_[p]) continue;
    out << "\tpriority = " << p << " : " << std::hex;
    for (const CMainQueueItem* item = heads_[p]; item; item = item->pNext) DumpQueueItem(out, *item);
    out << std::dec;
  }
  out << "}" << std::endl;
}
