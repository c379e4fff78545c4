#include "common/queue/main_queue.h"

#include <algorithm>
#include <chrono>

CWrongPriorityError::CWrongPriorityError(uint32_t priority)
    : std::invalid_argument("E_Q_WRONG_PRIORITY : " + std::to_string(static_cast<int32_t>(priority))) {}

CMainQueue::CMainQueue() : log_{CLogger::Instance(), kLogQueue} {}

CMainQueue::~CMainQueue() {
  FreeChain(free_);
  FreeChain(spare_);
}

CMainQueue& CMainQueue::Instance() {
  static CMainQueue queue;
  return queue;
}

void CMainQueue::Lists::Append(uint32_t priority, CMainQueueItem* item) {
  item->pNext = nullptr;
  if (tails[priority]) {
    tails[priority]->pNext = item;
  } else {
    heads[priority] = item;
  }
  tails[priority] = item;
  ++count;
  mask |= 1u << priority;
}

CMainQueueItem* CMainQueue::Lists::Take() {
  const int p = Top();
  if (p < 0) return nullptr;
  CMainQueueItem* item = heads[p];
  heads[p] = item->pNext;
  if (heads[p]) {
    __builtin_prefetch(heads[p]);  // the next item of the chain, read by the next Pop
  } else {
    tails[p] = nullptr;
    mask &= ~(1u << p);
  }
  --count;
  return item;
}

void CMainQueue::Lists::AppendAll(Lists& from) {
  for (int p = 0; p < kPriorityCount; ++p) {
    if (!from.heads[p]) continue;
    if (tails[p]) {
      tails[p]->pNext = from.heads[p];
    } else {
      heads[p] = from.heads[p];
    }
    tails[p] = from.tails[p];
    from.heads[p] = from.tails[p] = nullptr;
  }
  count += from.count;
  mask |= from.mask;
  from.count = 0;
  from.mask = 0;
}

void CMainQueue::FreeChain(CMainQueueItem* chain) const {
  std::vector<const CMainQueueItem*> starts;
  for (const auto& slab : slabs_) starts.push_back(slab.get());
  std::sort(starts.begin(), starts.end());
  while (CMainQueueItem* item = chain) {
    chain = item->pNext;
    const auto after = std::upper_bound(starts.begin(), starts.end(), item);
    const bool in_slab = after != starts.begin() && item < *(after - 1) + kSlabItems;
    if (!in_slab) delete item;  // an item a caller pushed
  }
}

bool CMainQueue::AppendIncomingLocked(uint32_t priority, CMainQueueItem* item) {
  incoming_.Append(priority, item);
  if (incoming_mask_.load(std::memory_order_relaxed) != incoming_.mask)
    incoming_mask_.store(incoming_.mask, std::memory_order_release);
  if (waiting_ == 0 || wake_sent_) return false;
  wake_sent_ = true;  // one wake-up per wait is enough
  return true;
}

void CMainQueue::CollectLocked() const {
  if (incoming_.count > 0) {
    taken_.AppendAll(incoming_);
    incoming_mask_.store(0, std::memory_order_relaxed);
  }
  if (spare_) {
    if (free_tail_)
      free_tail_->pNext = spare_;
    else
      free_ = spare_;
    free_tail_ = spare_tail_;
    spare_ = spare_tail_ = nullptr;
  }
}

void CMainQueue::KeepSpare(CMainQueueItem* item) {
  // First in, first out: items go round in the order they were made, so
  // that posters and the consumer walk memory forwards.
  item->pNext = nullptr;
  if (spare_tail_)
    spare_tail_->pNext = item;
  else
    spare_ = item;
  spare_tail_ = item;
}

ResultCode CMainQueue::Push(uint32_t priority, CMainQueueItem* item) {
  if (!item) return E_Q_WRONG_POINTER;
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = AppendIncomingLocked(priority, item);
  }
  if (waiting) wake_.notify_one();
  return S_OK;
}

// A failed post (wrong priority) builds nothing, so the payload reference
// stays with the caller.
template <typename Fill>
ResultCode CMainQueue::PostBuilt(uint32_t priority, Fill fill) {
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  std::unique_lock lock(mutex_);
  if (!free_) {
    // A new block of items, allocated outside the mutex.
    lock.unlock();
    std::unique_ptr<CMainQueueItem[]> slab(new CMainQueueItem[kSlabItems]);
    for (int i = 0; i + 1 < kSlabItems; ++i) slab[i].pNext = &slab[i + 1];
    lock.lock();
    slab[kSlabItems - 1].pNext = nullptr;
    if (free_tail_)
      free_tail_->pNext = slab.get();
    else
      free_ = slab.get();
    free_tail_ = &slab[kSlabItems - 1];
    slabs_.push_back(std::move(slab));
  }
  CMainQueueItem* item = free_;
  free_ = item->pNext;
  if (!free_) free_tail_ = nullptr;
  fill(*item);
  const bool waiting = AppendIncomingLocked(priority, item);
  lock.unlock();
  if (waiting) wake_.notify_one();
  return S_OK;
}

ResultCode CMainQueue::Post(uint32_t priority, int32_t source, uint32_t type, uint32_t user_data, IData* payload,
                            const std::string& text) {
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    item.dwType = type;
    item.cnt = nullptr;
    item.sink = nullptr;
    item.dwSource = source;
    item.dwUserData = user_data;
    item.hasInMsg = 0;
    item.pData = payload;
    item.msg_ids = text;
  });
}

ResultCode CMainQueue::PostFromConnection(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink,
                                          uint32_t type, uint32_t user_data, IData* payload, const std::string& text) {
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    item.dwType = type;
    item.cnt = cnt;
    item.sink = sink;
    item.dwSource = 0;
    item.dwUserData = user_data;
    item.hasInMsg = 0;
    item.pData = payload;
    item.msg_ids = text;
  });
}

ResultCode CMainQueue::PostNotification(uint32_t type, uint32_t user_data, IData* payload, const std::string& text) {
  return PostBuilt(2, [&](CMainQueueItem& item) {
    item.dwType = type;
    item.cnt = nullptr;
    item.sink = nullptr;
    item.dwSource = -1;
    item.dwUserData = user_data;
    item.hasInMsg = 1;
    item.pData = payload;
    item.msg_ids = text;
  });
}

ResultCode CMainQueue::PushCopy(uint32_t priority, const CMainQueueItem& copy) {
  return PostBuilt(priority, [&](CMainQueueItem& item) { item = copy; });
}

ResultCode CMainQueue::Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload,
                           std::string& text) {
  std::unique_lock own(consumer_mutex_);
  // A short spin before sleeping: a poster that finds nobody waiting needs
  // no wake-up call, and a steady flow then runs without any.
  for (int i = 0; i < kSpinRounds && taken_.count == 0 && incoming_mask_.load(std::memory_order_relaxed) == 0; ++i)
    __builtin_ia32_pause();
  // Items posted since the last look are collected when one of them has a
  // higher priority than any kept here, so that it is served first.
  if (taken_.count == 0 || (incoming_mask_.load(std::memory_order_acquire) >> (taken_.Top() + 1)) != 0) {
    std::unique_lock lock(mutex_);
    if (taken_.count == 0 && incoming_.count == 0) {
      // Waits without holding the consumer's lists, then takes both locks in order again.
      own.unlock();
      ++waiting_;
      const bool woken =
          wake_.wait_for(lock, std::chrono::milliseconds(kPopTimeoutMs), [this] { return incoming_.count > 0; });
      --waiting_;
      wake_sent_ = false;
      if (!woken) return S_Q_TIMEOUT;
      lock.unlock();
      own.lock();
      lock.lock();
    }
    CollectLocked();
  }
  CMainQueueItem* item = taken_.Take();
  if (!item) {
    text.clear();
    return E_FAIL;
  }
  type = item->dwType;
  source = CMainQueueSource{item->cnt, item->sink, item->dwSource};
  user_data = item->dwUserData;
  payload = item->pData;
  text.swap(item->msg_ids);
  item->pData = nullptr;
  KeepSpare(item);
  return S_OK;
}

void CMainQueue::Clear() {
  Lists all;
  {
    std::scoped_lock lock(consumer_mutex_, mutex_);
    CollectLocked();
    all.AppendAll(taken_);
  }
  // Payloads are released outside the locks: a release may post again.
  CMainQueueItem* done = nullptr;
  while (CMainQueueItem* item = all.Take()) {
    if (item->pData) item->pData->Release();
    item->pData = nullptr;
    item->msg_ids.clear();
    item->pNext = done;
    done = item;
  }
  std::lock_guard own(consumer_mutex_);
  while (CMainQueueItem* item = done) {
    done = item->pNext;
    KeepSpare(item);
  }
}

void CMainQueue::MoveTo(CMainQueue& other) {
  if (&other == this) return;
  Lists all;
  {
    std::scoped_lock lock(consumer_mutex_, mutex_);
    CollectLocked();
    all.AppendAll(taken_);
  }
  // Each queue keeps its own items: the other queue gets copies, in order.
  std::lock_guard own(consumer_mutex_);
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    while (CMainQueueItem* item = all.heads[p]) {
      all.heads[p] = item->pNext;
      other.PostBuilt(static_cast<uint32_t>(p), [item](CMainQueueItem& copy) { copy = std::move(*item); });
      item->pData = nullptr;
      KeepSpare(item);
    }
  }
}

void CMainQueue::DumpQueueItem(std::ostream& out, const CMainQueueItem& item) {
  out << "[" << static_cast<const void*>(&item) << "]"
      << "{"
      << " dwType=" << item.dwType << " dwSource=" << item.dwSource << " cnt=" << static_cast<const void*>(item.cnt)
      << " sink=" << static_cast<const void*>(item.sink) << " dwUserData=" << item.dwUserData
      << " hasInMsg=" << static_cast<int>(item.hasInMsg) << " pData=" << static_cast<const void*>(item.pData)
      << " pNext=" << static_cast<const void*>(item.pNext) << " msg_ids=" << item.msg_ids << "}";
}

void CMainQueue::Dump(std::ostream& out, const std::string& prefix) const {
  std::scoped_lock lock(consumer_mutex_, mutex_);
  CollectLocked();  // one chain per priority, as the consumer will see it
  if (taken_.count == 0) return;
  out << " " << prefix << " CMainQueue {";
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    if (!taken_.heads[p]) continue;
    out << "\tpriority = " << p << " : " << std::hex;
    for (const CMainQueueItem* item = taken_.heads[p]; item; item = item->pNext) DumpQueueItem(out, *item);
    out << std::dec;
  }
  out << "}" << std::endl;
}
