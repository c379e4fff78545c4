/*
 * Shares one Device among threads that each wait for their own reply, and keeps the pending
 * asynchronous sends. A request takes a slot with Register; Wait then sleeps on the slot's event
 * or, when nobody else holds the reader role, reads the Device with the lock released and queues
 * what belongs to others. Finishing a wait or calling Release passes the role to the first waiter
 * in line, so reading goes on while somebody still waits. Asynchronous sends sit in two
 * containers, by id and by deadline, and taking an entry removes it from both.
 */
#include "kxsys/mq/reply_waiters.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"

namespace kxsys::mq {

// Room for all slots is reserved in free_ and registered_, so moving a slot between them later
// does not allocate. Slots are held by pointer, which keeps a ReplyWaiter* stable when the vector
// itself moves.
KxError ReplyWaiterTable::Setup(uint32_t readers, bool time_sync, Device* device, uint32_t handle) {
  platform::CriticalSectionGuard g(lock_);
  time_sync_ = time_sync;
  device_ = device;
  handle_ = handle;
  try {
    slots_.clear();
    free_.clear();
    slots_.reserve(readers);
    free_.reserve(readers);
    registered_.reserve(readers);
    for (uint32_t i = 0; i < readers; ++i) {
      slots_.push_back(std::make_unique<ReplyWaiter>());
      slots_.back()->list = ReplyWaiter::List::Free;
      free_.push_back(slots_.back().get());
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return kOk;
}

// The match is one-way: a wait for LL_REPLY accepts LL_FAILED_REPLY, but a wait for
// LL_FAILED_REPLY does not accept LL_REPLY.
bool ReplyWaiterTable::Fits(uint32_t got, uint32_t expected) {
  return got == expected || (expected == LL_REPLY && got == LL_FAILED_REPLY) ||
         (expected == LL_LOGIN_RESULT && got == LL_RESULT);
}

// The list field must name the list that holds the waiter, because the find result is erased
// unchecked. A waiter in no list is left as it is.
void ReplyWaiterTable::Unlist(ReplyWaiter* w) {
  switch (w->list) {
    case ReplyWaiter::List::Waiting:
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), w));
      break;
    case ReplyWaiter::List::Free:
      free_.erase(std::find(free_.begin(), free_.end(), w));
      break;
    case ReplyWaiter::List::Registered:
      registered_.erase(std::find(registered_.begin(), registered_.end(), w));
      break;
    case ReplyWaiter::List::None:
      break;
  }
  w->list = ReplyWaiter::List::None;
}

KxError ReplyWaiterTable::Register(uint32_t expected, uint64_t id, ReplyWaiter** out) {
  platform::CriticalSectionGuard g(lock_);
  if (free_.empty()) {
    KXMQ_LOG(KxLogErrorWithCodeEx, kObjectBusy, kCategory,
             "The limit of concurrent readers is exceeded; max readers %d; mq-conn 0x%p",
             static_cast<int>(slots_.size()), HandlePtr(handle_));
    return kObjectBusy;
  }
  ReplyWaiter* w = free_.front();
  Unlist(w);
  w->expected = expected;
  w->id = id;
  // A reply queued before its owner calls Wait sets the event, yet Wait takes it from the queue
  // without sleeping. Reset removes that leftover signal before the slot serves another request.
  w->event.Reset();
  w->list = ReplyWaiter::List::Registered;
  registered_.push_back(w);
  *out = w;
  return kOk;
}

// Replies still queued for a request slot are dropped, since the next user of the slot has another
// id. The incoming waiter keeps its queue for the next call and does not join free_.
ReplyWaiter* ReplyWaiterTable::ReleaseLocked(ReplyWaiter* w) {
  Unlist(w);
  if (w != &incoming_) {
    if (!w->queue.empty()) {
      LogSkipped(*w->queue.front(), "Too late reply");
      w->queue.clear();
    }
    w->list = ReplyWaiter::List::Free;
    free_.push_back(w);
  }
  // Only the reader has a role to pass on. The successor is made reader here, under the lock, so
  // no other thread can claim the role before it wakes.
  if (reader_ != w) return nullptr;
  reader_ = nullptr;
  if (waiting_.empty()) return nullptr;
  ReplyWaiter* next = waiting_.front();
  Unlist(next);
  reader_ = next;
  return next;
}

void ReplyWaiterTable::Release(ReplyWaiter* w) {
  ReplyWaiter* wake = nullptr;
  {
    platform::CriticalSectionGuard g(lock_);
    wake = ReleaseLocked(w);
  }
  if (wake != nullptr) wake->event.Set();
}

// The current reader is in neither list, so Wait compares its own waiter before it asks here.
ReplyWaiter* ReplyWaiterTable::FindTarget(uint64_t id, uint32_t type) {
  for (ReplyWaiter* x : waiting_)
    if (x != &incoming_ && x->id == id && Fits(type, x->expected)) return x;
  for (ReplyWaiter* x : registered_)
    if (x->id == id && Fits(type, x->expected)) return x;
  return nullptr;
}

namespace {
bool IsSystemCategory(const LLMsgHolder& h) {
  const char* category = nullptr;
  if (h.message == nullptr || KxMsgGetCategory(h.message, &category) != kOk || category == nullptr) return false;
  return std::strcmp(category, "Kx_System") == 0 || std::strcmp(category, "Kx_MQ_STAT") == 0;
}
}  // namespace

KxError ReplyWaiterTable::Wait(ReplyWaiter* w, LLMsgHolder* h, IoDeadline& deadline, bool* system) {
  *system = false;
  // Marks that no result exists yet; the loop runs until this changes or a message is queued.
  constexpr KxError kNone = 0xFFFFFFFFu;
  KxError result = kNone;
  bool from_holder = false;
  std::unique_lock<platform::CriticalSection> lock(lock_);
  while (w->queue.empty() && result == kNone) {
    if (reader_ != nullptr && reader_ != w) {
      Unlist(w);
      w->list = ReplyWaiter::List::Waiting;
      waiting_.push_back(w);
      lock.unlock();
      const bool signalled = w->event.Wait(deadline.RemainingMilliseconds());
      lock.lock();
      // A delivery or the reader role may arrive just as the sleep times out. The queue is looked
      // at again after the loop, so the reply still wins, and ReleaseLocked hands an unused role
      // on.
      if (!signalled) result = kMqTimeout;
    } else {
      reader_ = w;
      Unlist(w);
      // The read may block for the whole remaining time; without the lock, others can register,
      // release or join the waiting list meanwhile.
      lock.unlock();
      KxError e = device_->Read(h, deadline.RemainingMilliseconds());
      lock.lock();
      if (e != kOk) {
        result = e;
      } else {
        const uint32_t a = h->system_type;
        ReplyWaiter* target = nullptr;
        bool drop = false;
        if (a == LL_TIME_SYNC) {
          if (time_sync_) {
            result = kOk;
            from_holder = true;
          } else {
            drop = true;
          }
        } else if ((a == LL_SYSTEM_MESSAGE && IsSystemCategory(*h)) || a == LL_NOTICE_SKIPPED) {
          // This exit skips ReleaseLocked on purpose: w stays the reader and in no list, so its
          // next Wait goes straight back to reading.
          lock.unlock();
          *system = true;
          return kOk;
        } else if (a == LL_FAILED_REPLY || a == LL_RESULT || a == LL_REPLY || a == LL_LOGIN_RESULT ||
                   a == LL_RESULT_OTHER) {
          const uint64_t id = h->Id();
          if (w != &incoming_ && id == w->id && Fits(a, w->expected)) {
            target = w;
          } else {
            target = FindTarget(id, a);
            if (target == nullptr) {
              // A reply that no waiter claims goes to the incoming queue, while an unclaimed
              // result has no other taker and is dropped.
              if (a == LL_REPLY || a == LL_FAILED_REPLY) {
                target = &incoming_;
              } else {
                LogSkipped(*h, "Too late msg skipped");
                drop = true;
              }
            }
          }
        } else {
          target = &incoming_;
        }
        if (drop) {
          h->Empty();
        } else if (target == w) {
          result = kOk;
          from_holder = true;
        } else if (target != nullptr) {
          try {
            auto entry = std::make_unique<LLMsgHolder>();
            h->MoveTo(entry.get());
            target->queue.push_back(std::move(entry));
            target->event.Set();
          } catch (const std::bad_alloc&) {
            // No memory to keep it for its waiter: it is lost, the lock is kept sound.
            KXMQ_LOG(KxLogErrorWithCodeEx, kNoMemory, kCategory, "Skipped LLMsg; system_type %d", h->system_type);
            h->Empty();
          }
        }
      }
    }
    deadline.Refresh();
    // The deadline ends the wait only when nothing is queued, and does not replace a result
    // already found.
    if (result == kNone && deadline.Expired() && w->queue.empty()) result = kMqTimeout;
  }
  // When h already holds the caller's message, the queue must not overwrite it.
  if (!from_holder && !w->queue.empty()) {
    w->queue.front()->MoveTo(h);
    w->queue.pop_front();
    result = kOk;
  }
  ReplyWaiter* wake = ReleaseLocked(w);
  lock.unlock();
  if (wake != nullptr) wake->event.Set();
  return result;
}

KxError AsyncReplyTable::Add(uint64_t id, KxMQAsyncReplyCallback callback, void* context, uint32_t timeout_ms) {
  platform::CriticalSectionGuard g(lock_);
  if (closed_) return kMqNotConnectedYet;
  try {
    IoDeadline d(timeout_ms);
    // The iterator is kept with the entry so that Take can remove exactly this deadline, even when
    // several sends share the same time point.
    auto due = deadlines_.emplace(d.deadline(), id);
    by_id_[id] = Pending{Entry{id, callback, context}, due};
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return kOk;
}

bool AsyncReplyTable::Take(uint64_t id, Entry* out) {
  platform::CriticalSectionGuard g(lock_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  *out = it->second.entry;
  deadlines_.erase(it->second.due);
  by_id_.erase(it);
  return true;
}

bool AsyncReplyTable::EarliestMs(uint32_t* ms) {
  platform::CriticalSectionGuard g(lock_);
  if (deadlines_.empty()) return false;
  const auto now = IoDeadline::Clock::now();
  const auto due = deadlines_.begin()->first;
  if (due <= now) {
    *ms = 0;
  } else {
    // The count is cut to whole milliseconds, so one is added to avoid waking early: 2.4 ms left
    // gives 2, then 3. The cap keeps the result below 0xFFFFFFFF.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    *ms = static_cast<uint32_t>(std::min<int64_t>(left + 1, 0xFFFFFFFELL));
  }
  return true;
}

// Takes the entry with the earliest deadline without looking at the clock; EarliestMs tells
// whether it is due.
bool AsyncReplyTable::TakeEarliest(Entry* out) {
  platform::CriticalSectionGuard g(lock_);
  if (deadlines_.empty()) return false;
  const uint64_t id = deadlines_.begin()->second;
  auto it = by_id_.find(id);
  *out = it->second.entry;
  deadlines_.erase(deadlines_.begin());
  by_id_.erase(it);
  return true;
}

void AsyncReplyTable::Close() {
  platform::CriticalSectionGuard g(lock_);
  // Add tests this flag under the same lock, so once it is set the table can only shrink and a
  // TakeAny loop comes to an end.
  closed_ = true;
}

bool AsyncReplyTable::TakeAny(Entry* out) { return TakeEarliest(out); }

bool AsyncReplyTable::closed() {
  platform::CriticalSectionGuard g(lock_);
  return closed_;
}

}  // namespace kxsys::mq
