#include "common/queue/main_queue.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

CWrongPriorityError::CWrongPriorityError(uint32_t priority)
    : std::invalid_argument("E_Q_WRONG_PRIORITY : " + std::to_string(static_cast<int32_t>(priority))) {}

CMainQueue::CMainQueue() : log_{CLogger::Instance(), kLogQueue} {}

CMainQueue::~CMainQueue() {
  FreeChain(free_);
  FreeChain(returned_.load());
  FreeChain(spare_);
}

CMainQueue& CMainQueue::Instance() {
  static CMainQueue queue;
  return queue;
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

void CMainQueue::HandOver(uint32_t priority, CMainQueueItem* item) {
  std::atomic<CMainQueueItem*>& chain = incoming_.chains[priority];
  CMainQueueItem* head = chain.load(std::memory_order_relaxed);
  do {
    item->pNext = head;
  } while (!chain.compare_exchange_weak(head, item, std::memory_order_seq_cst, std::memory_order_relaxed));
  // The exchange above and the waiter's count are ordered against the
  // consumer's count and its look at the chains, so one of the two sees the other.
  if (incoming_.waiting.load(std::memory_order_seq_cst) == 0) return;
  if (wake_sent_.exchange(true, std::memory_order_seq_cst)) return;  // one wake-up per wait is enough
  // Passing through the mutex makes sure the consumer is inside its wait.
  { std::lock_guard lock(wait_mutex_); }
  wake_.notify_one();
}

bool CMainQueue::IncomingAbove(int above) const {
  for (int p = kPriorityCount - 1; p > above; --p)
    if (incoming_.chains[p].load(std::memory_order_seq_cst)) return true;
  return false;
}

void CMainQueue::Collect(int above) const {
  for (int p = kPriorityCount - 1; p > above; --p) {
    if (!incoming_.chains[p].load(std::memory_order_relaxed)) continue;
    CMainQueueItem* item = incoming_.chains[p].exchange(nullptr, std::memory_order_acquire);
    // Newest first: turned round into the order of posting.
    CMainQueueItem* first = nullptr;
    CMainQueueItem* const last = item;
    int32_t n = 0;
    while (item) {
      CMainQueueItem* next = item->pNext;
      item->pNext = first;
      first = item;
      item = next;
      ++n;
    }
    if (!first) continue;
    if (taken_.tails[p])
      taken_.tails[p]->pNext = first;
    else
      taken_.heads[p] = first;
    taken_.tails[p] = last;
    taken_.count += n;
    taken_.mask |= 1u << p;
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
  if (++spare_count_ >= kReturnBatch) ReturnSpares();
}

void CMainQueue::ReturnSpares() {
  if (!spare_) return;
  CMainQueueItem* head = returned_.load(std::memory_order_relaxed);
  do {
    spare_tail_->pNext = head;
  } while (!returned_.compare_exchange_weak(head, spare_, std::memory_order_release, std::memory_order_relaxed));
  spare_ = spare_tail_ = nullptr;
  spare_count_ = 0;
}

ResultCode CMainQueue::Push(uint32_t priority, CMainQueueItem* item) {
  if (!item) return E_Q_WRONG_POINTER;
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  HandOver(priority, item);
  return S_OK;
}

// A failed post (wrong priority) builds nothing, so the payload reference
// stays with the caller.
template <typename Fill>
ResultCode CMainQueue::PostBuilt(uint32_t priority, Fill fill) {
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  CMainQueueItem* item;
  {
    std::unique_lock lock(pool_mutex_);
    if (!free_) free_ = returned_.exchange(nullptr, std::memory_order_acquire);
    if (!free_) {
      // A new block of items, allocated outside the mutex.
      lock.unlock();
      std::unique_ptr<CMainQueueItem[]> slab(new CMainQueueItem[kSlabItems]);
      for (int i = 0; i + 1 < kSlabItems; ++i) slab[i].pNext = &slab[i + 1];
      lock.lock();
      slab[kSlabItems - 1].pNext = free_;
      free_ = slab.get();
      slabs_.push_back(std::move(slab));
    }
    item = free_;
    free_ = item->pNext;
  }
  fill(*item);
  HandOver(priority, item);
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
  // no wake-up call, and a steady flow then runs without any. The spin
  // yields the processor at every turn: a thread this one just woke (the
  // workstation that reads a reply, a connection's thread handed a package)
  // is often placed on this processor, and would otherwise wait for the
  // spin to end before it can send the next request.
  if (taken_.count == 0 && !IncomingAbove(-1)) {
    const auto spin_end = std::chrono::steady_clock::now() + kSpinTime;
    do {
      sched_yield();
    } while (taken_.count == 0 && !IncomingAbove(-1) && std::chrono::steady_clock::now() < spin_end);
  }
  // Items posted since the last look are collected when one of them has a
  // higher priority than any kept here, so that it is served first (newer
  // items of the same or a lower priority can wait behind the ones held).
  if (taken_.count == 0 || IncomingAbove(taken_.Top())) {
    if (taken_.count == 0 && !IncomingAbove(-1)) {
      // Waits without holding the consumer's lists, so Dump and Clear are not held up.
      ReturnSpares();
      own.unlock();
      std::unique_lock lock(wait_mutex_);
      incoming_.waiting.fetch_add(1, std::memory_order_seq_cst);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPopTimeoutMs);
      bool woken;
      for (;;) {
        // Cleared before each look, so a post after the look always wakes.
        wake_sent_.store(false, std::memory_order_seq_cst);
        if (IncomingAbove(-1)) {
          woken = true;
          break;
        }
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
          woken = IncomingAbove(-1);
          break;
        }
      }
      incoming_.waiting.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      if (!woken) return S_Q_TIMEOUT;
      own.lock();
    }
    Collect(taken_.Top());
  }
  CMainQueueItem* item = taken_.Take();
  held_.store(taken_.count, std::memory_order_relaxed);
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
    std::lock_guard own(consumer_mutex_);
    Collect(-1);
    all.AppendAll(taken_);
    held_.store(0, std::memory_order_relaxed);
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
  ReturnSpares();
}

void CMainQueue::MoveTo(CMainQueue& other) {
  if (&other == this) return;
  Lists all;
  std::lock_guard own(consumer_mutex_);
  Collect(-1);
  all.AppendAll(taken_);
  held_.store(0, std::memory_order_relaxed);
  // Each queue keeps its own items: the other queue gets copies, in order.
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    while (CMainQueueItem* item = all.heads[p]) {
      all.heads[p] = item->pNext;
      other.PostBuilt(static_cast<uint32_t>(p), [item](CMainQueueItem& copy) { copy = std::move(*item); });
      item->pData = nullptr;
      KeepSpare(item);
    }
  }
  ReturnSpares();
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
  std::lock_guard own(consumer_mutex_);
  Collect(-1);  // one chain per priority, as the consumer will see it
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
