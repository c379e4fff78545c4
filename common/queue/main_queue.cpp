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

CMainQueue::SourceLanes& CMainQueue::Lists::LanesOf(const void* source) {
  if (cached && cached_key == source) return *cached;
  // Elements of the map keep their place when it grows.
  cached = &sources[source];
  cached_key = source;
  return *cached;
}

void CMainQueue::Lists::Append(int p, CMainQueueItem* item) {
  Lane& lane = LanesOf(SourceOf(*item)).lanes[p];
  item->pNext = nullptr;
  if (lane.parked) {
    // Behind the source's held items, out of the turn.
    lane.tail->pNext = item;
    lane.tail = item;
    return;
  }
  if (lane.tail) {
    lane.tail->pNext = item;
  } else {
    // The source joins the end of the turn.
    lane.head = item;
    lane.next = nullptr;
    if (last[p])
      last[p]->next = &lane;
    else
      first[p] = &lane;
    last[p] = &lane;
  }
  lane.tail = item;
  ++count;
  mask |= 1u << p;
}

CMainQueueItem* CMainQueue::Lists::Take(int* priority, bool all) {
  int p;
  Lane* lane;
  CMainQueueItem* item;
  for (;;) {
    p = Top();
    if (p < 0) return nullptr;
    if (rotate[p] && first[p] != last[p]) {
      // The source served last at this priority goes behind every source
      // waiting now, also those that came after its turn.
      Lane* served = first[p];
      first[p] = served->next;
      served->next = nullptr;
      last[p]->next = served;
      last[p] = served;
    }
    rotate[p] = false;
    lane = first[p];
    item = lane->head;
    if (all || !item->share || item->share->held.load(std::memory_order_acquire) == 0) break;
    // Held: the lane leaves the turn with its items until the source is released.
    first[p] = lane->next;
    lane->next = nullptr;
    if (!first[p]) {
      last[p] = nullptr;
      mask &= ~(1u << p);
    }
    for (CMainQueueItem* i = item; i; i = i->pNext) --count;
    lane->parked = true;
    parked.emplace_back(lane, p);
  }
  if (priority) *priority = p;
  lane->head = item->pNext;
  if (lane->head) {
    __builtin_prefetch(lane->head);
    rotate[p] = true;
  } else {
    lane->tail = nullptr;
    first[p] = lane->next;
    lane->next = nullptr;
    if (!first[p]) {
      last[p] = nullptr;
      mask &= ~(1u << p);
    }
  }
  item->pNext = nullptr;
  --count;
  return item;
}

CMainQueueItem* CMainQueue::Lists::Drop(const void* source) {
  auto it = sources.find(source);
  if (it == sources.end()) return nullptr;
  CMainQueueItem* chain = nullptr;
  CMainQueueItem* chain_tail = nullptr;
  for (int p = 0; p < kPriorityCount; ++p) {
    Lane& lane = it->second.lanes[p];
    if (!lane.head) continue;
    if (!lane.parked)
      for (CMainQueueItem* item = lane.head; item; item = item->pNext) --count;
    if (chain_tail)
      chain_tail->pNext = lane.head;
    else
      chain = lane.head;
    chain_tail = lane.tail;
    if (lane.parked)
      ParkedOut(p, lane);
    else
      LeaveTurn(p, lane);
  }
  return chain;
}

void CMainQueue::Lists::Unpark(bool all) {
  for (size_t i = 0; i < parked.size();) {
    auto [lane, p] = parked[i];
    const CQueueShare* share = lane->head->share;
    if (!all && share && share->held.load(std::memory_order_acquire) != 0) {
      ++i;
      continue;
    }
    parked[i] = parked.back();
    parked.pop_back();
    lane->parked = false;
    lane->next = nullptr;
    if (last[p])
      last[p]->next = lane;
    else
      first[p] = lane;
    last[p] = lane;
    for (CMainQueueItem* item = lane->head; item; item = item->pNext) ++count;
    mask |= 1u << p;
  }
}

CMainQueueItem* CMainQueue::Lists::DropCounted(const void* source, const CQueueShare* share) {
  auto it = sources.find(source);
  if (it == sources.end() || share == nullptr) return nullptr;
  CMainQueueItem* chain = nullptr;
  CMainQueueItem** chain_end = &chain;
  for (int p = 0; p < kPriorityCount; ++p) {
    Lane& lane = it->second.lanes[p];
    if (!lane.head) continue;
    CMainQueueItem* before = nullptr;
    for (CMainQueueItem* item = lane.head; item;) {
      CMainQueueItem* next = item->pNext;
      if (item->share == share) {
        (before ? before->pNext : lane.head) = next;
        if (lane.tail == item) lane.tail = before;
        item->pNext = nullptr;
        *chain_end = item;
        chain_end = &item->pNext;
        if (!lane.parked) --count;
      } else {
        before = item;
      }
      item = next;
    }
    if (lane.head) continue;
    if (lane.parked)
      ParkedOut(p, lane);
    else
      LeaveTurn(p, lane);
  }
  return chain;
}

void CMainQueue::Lists::LeaveTurn(int p, Lane& lane) {
  Lane* before = nullptr;
  for (Lane* l = first[p]; l != &lane; l = l->next) before = l;
  if (!before) rotate[p] = false;
  (before ? before->next : first[p]) = lane.next;
  if (last[p] == &lane) last[p] = before;
  if (!first[p]) mask &= ~(1u << p);
  lane = Lane{};
}

void CMainQueue::Lists::ParkedOut(int p, Lane& lane) {
  parked.erase(std::find(parked.begin(), parked.end(), std::make_pair(&lane, p)));
  lane = Lane{};
}

void CMainQueue::Lists::Trim() {
  // A source's lanes stay while it comes and goes, so that a steady flow
  // allocates nothing; the sources of the past go once there are many.
  constexpr size_t kKeptSources = 1024;
  if (sources.size() <= kKeptSources) return;
  for (auto it = sources.begin(); it != sources.end();) {
    bool empty = true;
    for (const Lane& lane : it->second.lanes) empty = empty && !lane.head;
    it = empty ? sources.erase(it) : std::next(it);
  }
  cached = nullptr;
  cached_key = nullptr;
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
  Wake();
}

void CMainQueue::Hold(CQueueShare& share, uint32_t reason) { share.held.fetch_or(reason, std::memory_order_seq_cst); }

void CMainQueue::Unhold(CQueueShare& share, uint32_t reason) {
  const uint32_t before = share.held.fetch_and(~reason, std::memory_order_seq_cst);
  if ((before & reason) == 0 || (before & ~reason) != 0) return;
  unheld_.store(true, std::memory_order_seq_cst);
  Wake();
}

void CMainQueue::Wake() {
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
    while (item) {
      CMainQueueItem* next = item->pNext;
      item->pNext = first;
      first = item;
      item = next;
    }
    while (first) {
      CMainQueueItem* next = first->pNext;
      taken_.Append(p, first);
      first = next;
    }
  }
}

CMainQueueItem* CMainQueue::DropSource(const void* source) const {
  Collect(-1);
  CMainQueueItem* chain = taken_.Drop(source);
  held_.store(taken_.count, std::memory_order_relaxed);
  return chain;
}

void CMainQueue::Reopen(const void* source) {
  std::lock_guard lock(pool_mutex_);
  auto it = std::find(closing_.begin(), closing_.end(), source);
  if (it == closing_.end()) return;
  closing_.erase(it);
  closing_count_.fetch_sub(1, std::memory_order_relaxed);
}

void CMainQueue::Settle(CQueueShare* share, int64_t bytes) {
  if (!share) return;
  share->bytes.fetch_sub(bytes, std::memory_order_relaxed);
  share->items.fetch_sub(1, std::memory_order_release);
}

void CMainQueue::Discard(CMainQueueItem* chain) {
  if (!chain) return;
  for (CMainQueueItem* item = chain; item; item = item->pNext) {
    if (item->pData) item->pData->Release();
    item->pData = nullptr;
    item->msg_ids.clear();
    Settle(item->share, item->share_bytes);
    item->share = nullptr;
  }
  std::lock_guard own(consumer_mutex_);
  while (CMainQueueItem* item = chain) {
    chain = item->pNext;
    KeepSpare(item);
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
ResultCode CMainQueue::PostBuilt(uint32_t priority, Fill fill, const void* source) {
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  CMainQueueItem* item;
  {
    std::unique_lock lock(pool_mutex_);
    if (source && closing_count_.load(std::memory_order_relaxed) > 0 &&
        std::find(closing_.begin(), closing_.end(), source) != closing_.end())
      return E_Q_ERROR_NOTCONN;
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
  item->share = nullptr;
  item->share_bytes = 0;
  item->last = 0;
  item->turn = nullptr;
  fill(*item);
  HandOver(priority, item);
  return S_OK;
}

namespace {

void Fill(CMainQueueItem& item, uint32_t type, trs::Connection* cnt, trs::ConnectionSink* sink, int32_t source,
          uint32_t user_data, uint8_t has_in_msg, IData* payload, const std::string& text) {
  item.dwType = type;
  item.cnt = cnt;
  item.sink = sink;
  item.dwSource = source;
  item.dwUserData = user_data;
  item.hasInMsg = has_in_msg;
  item.pData = payload;
  item.msg_ids = text;
}

// Counts the item in the share (none: nothing).
void CountIn(CMainQueueItem& item, CQueueShare* share) {
  if (!share) return;
  item.share = share;
  item.share_bytes = CQueueShare::kItemBytes + (item.pData ? item.pData->GetSize() : 0);
  share->bytes.fetch_add(item.share_bytes, std::memory_order_relaxed);
  share->items.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ResultCode CMainQueue::Post(uint32_t priority, int32_t source, uint32_t type, uint32_t user_data, IData* payload,
                            const std::string& text) {
  return PostBuilt(priority,
                   [&](CMainQueueItem& item) { Fill(item, type, nullptr, nullptr, source, user_data, 0, payload, text); });
}

ResultCode CMainQueue::PostFromConnection(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink,
                                          uint32_t type, uint32_t user_data, IData* payload, const std::string& text,
                                          CQueueShare* share) {
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    Fill(item, type, cnt, sink, 0, user_data, 0, payload, text);
    CountIn(item, share);
  }, sink ? static_cast<const void*>(sink) : static_cast<const void*>(cnt));
}

ResultCode CMainQueue::PostLast(uint32_t priority, trs::ConnectionSink* sink, uint32_t type, uint32_t user_data) {
  if (priority >= static_cast<uint32_t>(kPriorityCount)) throw CWrongPriorityError(priority);
  {
    // From now on the source posts nothing more.
    std::lock_guard lock(pool_mutex_);
    closing_.push_back(sink);
    closing_count_.fetch_add(1, std::memory_order_relaxed);
  }
  CMainQueueItem* dropped;
  {
    std::lock_guard own(consumer_mutex_);
    dropped = DropSource(sink);
  }
  Discard(dropped);
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    Fill(item, type, nullptr, sink, 0, user_data, 0, nullptr, std::string());
    item.last = 1;
  });
}

ResultCode CMainQueue::PostInTurn(uint32_t priority, trs::Connection* cnt, trs::ConnectionSink* sink, uint32_t type,
                              IData* payload, CQueueShare* share, const void* turn) {
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    Fill(item, type, cnt, sink, 0, 0, 0, payload, std::string());
    item.turn = turn;
    CountIn(item, share);
  });
}

bool CMainQueue::Withdraw(const void* source, const CQueueShare* share) {
  CMainQueueItem* taken;
  {
    std::lock_guard own(consumer_mutex_);
    Collect(-1);
    taken = taken_.DropCounted(source, share);
    held_.store(taken_.count, std::memory_order_relaxed);
  }
  const bool any = taken != nullptr;
  Discard(taken);
  return any;
}

ResultCode CMainQueue::PostNotification(uint32_t type, uint32_t user_data, IData* payload, const std::string& text) {
  return PostBuilt(2, [&](CMainQueueItem& item) { Fill(item, type, nullptr, nullptr, -1, user_data, 1, payload, text); });
}

ResultCode CMainQueue::PushCopy(uint32_t priority, const CMainQueueItem& copy) {
  return PostBuilt(priority, [&](CMainQueueItem& item) {
    item = copy;
    item.share = nullptr;
    item.share_bytes = 0;
    item.last = 0;
  });
}

ResultCode CMainQueue::Pop(uint32_t& type, CMainQueueSource& source, uint32_t& user_data, IData*& payload,
                           std::string& text) {
  // The consumer is done with the item it took last.
  Settle(in_hand_share_, in_hand_bytes_);
  in_hand_share_ = nullptr;
  std::unique_lock own(consumer_mutex_);
  if (unheld_.exchange(false, std::memory_order_seq_cst)) taken_.Unpark(false);
  // A short spin before sleeping: a poster that finds nobody waiting needs
  // no wake-up call, and a steady flow then runs without any. The spin
  // yields the processor at every turn: a thread this one just woke (the
  // workstation that reads a reply, a connection's thread handed a package)
  // is often placed on this processor, and would otherwise wait for the
  // spin to end before it can send the next request.
  if (taken_.count == 0 && !Arrived()) {
    const auto spin_end = std::chrono::steady_clock::now() + kSpinTime;
    do {
      sched_yield();
    } while (taken_.count == 0 && !Arrived() && std::chrono::steady_clock::now() < spin_end);
  }
  if (unheld_.exchange(false, std::memory_order_seq_cst)) taken_.Unpark(false);
  // The wait's bound counts from the first wait: a take that only found
  // held sources waits again, within the same bound.
  std::chrono::steady_clock::time_point deadline{};
  CMainQueueItem* item;
  for (;;) {
    // Items posted since the last look are collected when one of them has the
    // priority of the items held or a higher one, so that its source takes
    // its turn among the others (newer items of a lower priority can wait).
    if (taken_.count == 0 || IncomingAbove(taken_.Top() - 1)) {
      const int below = std::max(-1, taken_.Top() - 1);
      if (taken_.count == 0 && !Arrived()) {
        // Waits without holding the consumer's lists, so Dump and Clear are not held up.
        ReturnSpares();
        taken_.Trim();
        own.unlock();
        std::unique_lock lock(wait_mutex_);
        incoming_.waiting.fetch_add(1, std::memory_order_seq_cst);
        if (deadline == std::chrono::steady_clock::time_point{})
          deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPopTimeoutMs);
        bool woken;
        for (;;) {
          // Cleared before each look, so a post after the look always wakes.
          wake_sent_.store(false, std::memory_order_seq_cst);
          if (Arrived()) {
            woken = true;
            break;
          }
          if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
            woken = Arrived();
            break;
          }
        }
        incoming_.waiting.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        if (!woken) return S_Q_TIMEOUT;
        own.lock();
        if (unheld_.exchange(false, std::memory_order_seq_cst)) taken_.Unpark(false);
      }
      Collect(taken_.count == 0 ? -1 : below);
    }
    const size_t parked = taken_.parked.size();
    item = taken_.Take();
    held_.store(taken_.count, std::memory_order_relaxed);
    if (item || taken_.parked.size() == parked) break;
  }
  if (!item) {
    text.clear();
    return E_FAIL;
  }
  const void* ended = item->last ? SourceOf(*item) : nullptr;
  type = item->dwType;
  source = CMainQueueSource{item->cnt, item->sink, item->dwSource};
  user_data = item->dwUserData;
  payload = item->pData;
  text.swap(item->msg_ids);
  item->pData = nullptr;
  in_hand_share_ = item->share;
  in_hand_bytes_ = item->share_bytes;
  item->share = nullptr;
  KeepSpare(item);
  own.unlock();
  // Served: the consumer is about to forget the source, whose address may
  // come again as a new one.
  if (ended) Reopen(ended);
  return S_OK;
}

void CMainQueue::Clear() {
  CMainQueueItem* all = nullptr;
  CMainQueueItem* all_tail = nullptr;
  {
    std::lock_guard own(consumer_mutex_);
    Collect(-1);
    taken_.Unpark(true);
    while (CMainQueueItem* item = taken_.Take(nullptr, true)) {
      (all_tail ? all_tail->pNext : all) = item;
      all_tail = item;
    }
    held_.store(0, std::memory_order_relaxed);
  }
  for (CMainQueueItem* item = all; item; item = item->pNext)
    if (item->last) Reopen(SourceOf(*item));
  Settle(in_hand_share_, in_hand_bytes_);
  in_hand_share_ = nullptr;
  // Payloads are released outside the locks: a release may post again.
  Discard(all);
  std::lock_guard own(consumer_mutex_);
  ReturnSpares();
}

void CMainQueue::MoveTo(CMainQueue& other) {
  if (&other == this) return;
  std::lock_guard own(consumer_mutex_);
  Collect(-1);
  taken_.Unpark(true);
  held_.store(0, std::memory_order_relaxed);
  // Each queue keeps its own items: the other queue gets copies, in the
  // order they would have been served here.
  int priority = 0;
  while (CMainQueueItem* item = taken_.Take(&priority, true)) {
    if (item->last) Reopen(SourceOf(*item));
    // The share goes with the copy.
    other.PostBuilt(static_cast<uint32_t>(priority), [item](CMainQueueItem& copy) { copy = std::move(*item); });
    item->pData = nullptr;
    item->share = nullptr;
    KeepSpare(item);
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
  Collect(-1);  // as the consumer will see them
  if (taken_.count == 0 && taken_.parked.empty()) return;
  out << " " << prefix << " CMainQueue {";
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    if (!taken_.first[p]) continue;
    out << "\tpriority = " << p << " : " << std::hex;
    // Source by source in their turn.
    for (const Lane* lane = taken_.first[p]; lane; lane = lane->next)
      for (const CMainQueueItem* item = lane->head; item; item = item->pNext) DumpQueueItem(out, *item);
    out << std::dec;
  }
  for (const auto& [lane, p] : taken_.parked) {
    out << "\theld, priority = " << p << " : " << std::hex;
    for (const CMainQueueItem* item = lane->head; item; item = item->pNext) DumpQueueItem(out, *item);
    out << std::dec;
  }
  out << "}" << std::endl;
}
