// Reply matching of one connection. ReplyWaiterTable: one slot per caller
// that may wait at the same time (READERS), plus the incoming-message waiter
// of GetMsg. Whichever waiting caller holds the reader role reads LLMsgs
// from the Device for everybody and hands each to the waiter it belongs to;
// the others sleep on their own events. AsyncReplyTable: the pending
// asynchronous sends by send id and by deadline. Both are safe on any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kxsys/kx_mq.h"
#include "kxsys/mq/device.h"
#include "kxsys/mq/io_deadline.h"
#include "kxsys/mq/llmsg.h"
#include "platform/critical_section.h"
#include "platform/event.h"

namespace kxsys::mq {

struct ReplyWaiter {
  enum class List { None, Waiting, Free, Registered };
  std::deque<std::unique_ptr<LLMsgHolder>> queue;
  platform::Event event{platform::Event::Mode::Auto};
  uint32_t expected = 0;
  uint64_t id = 0;
  List list = List::None;
};

class ReplyWaiterTable {
 public:
  // Creates the slots once; 1 when memory is short.
  KxError Setup(uint32_t readers, bool time_sync, Device* device, uint32_t handle);
  // Takes a free slot for a request: 29 when all are taken.
  KxError Register(uint32_t expected, uint64_t id, ReplyWaiter** out);
  // Gives a registered slot back without waiting (a write failed).
  void Release(ReplyWaiter* w);
  // One wait (see the connection's reply wait): the result, and with
  // *system set a system LLMsg in h for the caller to handle (w then keeps
  // the reader role and must wait again).
  KxError Wait(ReplyWaiter* w, LLMsgHolder* h, IoDeadline& deadline, bool* system);
  ReplyWaiter* incoming() { return &incoming_; }

 private:
  static bool Fits(uint32_t got, uint32_t expected);
  void Unlist(ReplyWaiter* w);
  // With the lock held; returns the waiter whose event to set after unlocking.
  ReplyWaiter* ReleaseLocked(ReplyWaiter* w);
  ReplyWaiter* FindTarget(uint64_t id, uint32_t type);

  std::vector<std::unique_ptr<ReplyWaiter>> slots_;
  std::deque<ReplyWaiter*> waiting_;
  std::vector<ReplyWaiter*> free_;
  std::vector<ReplyWaiter*> registered_;
  ReplyWaiter incoming_;
  ReplyWaiter* reader_ = nullptr;
  platform::CriticalSection lock_;
  bool time_sync_ = false;
  Device* device_ = nullptr;
  uint32_t handle_ = 0;
};

class AsyncReplyTable {
 public:
  struct Entry {
    uint64_t id = 0;
    KxMQAsyncReplyCallback callback = nullptr;
    void* context = nullptr;
  };
  // 0x6003 once closed.
  KxError Add(uint64_t id, KxMQAsyncReplyCallback callback, void* context, uint32_t timeout_ms);
  bool Take(uint64_t id, Entry* out);
  // Milliseconds until the earliest deadline; false when nothing is pending.
  bool EarliestMs(uint32_t* ms);
  bool TakeEarliest(Entry* out);
  // Marks the table closed; then TakeAny hands out what is left, one by one.
  void Close();
  bool TakeAny(Entry* out);
  bool closed();

 private:
  struct Pending {
    Entry entry;
    std::multimap<IoDeadline::Clock::time_point, uint64_t>::iterator due;
  };
  platform::CriticalSection lock_;
  std::unordered_map<uint64_t, Pending> by_id_;
  std::multimap<IoDeadline::Clock::time_point, uint64_t> deadlines_;
  bool closed_ = false;
};

}  // namespace kxsys::mq
