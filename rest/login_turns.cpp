/*
 * Queues logins by address and then by name, and blocks each caller in Enter until it is admitted,
 * refused or late. DispatchLocked hands free slots round the addresses, and round the names within
 * each, while MakeRoomLocked pushes out a waiting login when the budget is full. The in counts
 * cover waiting and admitted logins alike, and one mutex guards them together with the queues. An
 * Enter that returns kAdmitted needs one Leave with the same address and name, or its slot stays
 * taken.
 */
#include "rest/login_turns.h"

#include <algorithm>

namespace tav::rest {

namespace {

// Removes the first equal element and does nothing when there is none; ForgetLocked relies on
// that, since DispatchLocked may have popped the entry already.
template <typename Deque, typename Value>
void Erase(Deque& deque, const Value& value) {
  const auto it = std::find(deque.begin(), deque.end(), value);
  if (it != deque.end()) deque.erase(it);
}

}  // namespace

// At least one slot, since with zero DispatchLocked would admit nobody.
LoginTurns::LoginTurns(size_t slots, size_t budget) : slots_(std::max<size_t>(1, slots)), budget_(std::max<size_t>(1, budget)) {}

void LoginTurns::Configure(size_t slots, size_t budget) {
  std::lock_guard lock(mutex_);
  slots_ = std::max<size_t>(1, slots);
  budget_ = std::max<size_t>(1, budget);
}

LoginTurns::Turn LoginTurns::Enter(const std::string& address, const std::string& name,
                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Comes before the entries are looked up, because making room can erase this address's or name's
  // entry.
  if (in_ >= budget_ && !MakeRoomLocked(address, name)) return Turn::kRefused;
  Address& own = addresses_[address];
  Name& mine = own.names[name];
  Waiter waiter;
  mine.waiting.push_back(&waiter);
  ++mine.in;
  ++own.in;
  ++in_;
  // A name stands in the rotation once, however many logins it has waiting, so more logins bring
  // it no extra turns.
  if (mine.waiting.size() == 1) {
    if (own.rotation.empty()) rotation_.push_back(address);
    own.rotation.push_back(name);
  }
  DispatchLocked();
  const auto decided = [&] { return waiter.admitted || waiter.refused; };
  if (deadline == std::chrono::steady_clock::time_point::max())
    turn_.wait(lock, decided);
  else if (!turn_.wait_until(lock, deadline, decided)) {
    // Still waiting at its deadline: it leaves the line, checked never.
    const auto a = addresses_.find(address);
    const auto n = a->second.names.find(name);
    // The waiter lives on this call's stack, so its pointer must be gone from the line before
    // returning.
    Erase(n->second.waiting, &waiter);
    --n->second.in;
    --a->second.in;
    --in_;
    ForgetLocked(a, n);
    return Turn::kLate;
  }
  return waiter.admitted ? Turn::kAdmitted : Turn::kRefused;
}

void LoginTurns::Leave(const std::string& address, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto a = addresses_.find(address);
  if (a == addresses_.end()) return;
  const auto n = a->second.names.find(name);
  if (n == a->second.names.end()) return;
  // Refused and late logins have already given back their counts and never held a slot.
  --checking_;
  --in_;
  --a->second.in;
  --n->second.in;
  ForgetLocked(a, n);
  DispatchLocked();
}

size_t LoginTurns::InProgress() const {
  std::lock_guard lock(mutex_);
  return in_;
}

bool LoginTurns::MakeRoomLocked(const std::string& address, const std::string& name) {
  // The address with the most logins in that has one waiting; the first
  // of equals.
  auto most = addresses_.end();
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it)
    if (!it->second.rotation.empty() && (most == addresses_.end() || it->second.in > most->second.in)) most = it;
  if (most == addresses_.end()) return false;
  const auto own = addresses_.find(address);
  const size_t own_in = own == addresses_.end() ? 0 : own->second.in;
  // With 3 logins in from A and 1 from B, a newcomer from B displaces one of A's; at 2 each it is
  // refused, so equals don't push each other out.
  if (most->first != address && most->second.in <= own_in) return false;
  // Within that address, the name with the most logins in that has one
  // waiting; a newcomer of the crowd's own address competes with its names.
  auto crowd = most->second.names.end();
  for (auto it = most->second.names.begin(); it != most->second.names.end(); ++it)
    if (!it->second.waiting.empty() && (crowd == most->second.names.end() || it->second.in > crowd->second.in))
      crowd = it;
  if (crowd == most->second.names.end()) return false;
  if (most->first == address) {
    const auto mine = most->second.names.find(name);
    const size_t mine_in = mine == most->second.names.end() ? 0 : mine->second.in;
    if (crowd->first == name || crowd->second.in <= mine_in) return false;
  }
  RefuseLatestLocked(most, crowd);
  return true;
}

void LoginTurns::RefuseLatestLocked(std::map<std::string, Address>::iterator address,
                                    std::map<std::string, Name>::iterator name) {
  Waiter* latest = name->second.waiting.back();
  name->second.waiting.pop_back();
  latest->refused = true;
  --name->second.in;
  --address->second.in;
  --in_;
  ForgetLocked(address, name);
  // All waiters share one condition variable, so waking a single thread could miss the one
  // decided.
  turn_.notify_all();
}

void LoginTurns::ForgetLocked(std::map<std::string, Address>::iterator address,
                              std::map<std::string, Name>::iterator name) {
  Address& a = address->second;
  if (name->second.waiting.empty()) {
    Erase(a.rotation, name->first);
    if (a.rotation.empty()) Erase(rotation_, address->first);
  }
  // A name whose logins are still being checked keeps its entry, which Leave needs to find.
  if (name->second.in == 0 && name->second.waiting.empty()) a.names.erase(name);
  if (a.in == 0 && a.names.empty()) addresses_.erase(address);
}

// If A has x waiting twice and y once, and B has z once, the order is A's x, B's z, A's y, A's x.
void LoginTurns::DispatchLocked() {
  bool woke = false;
  while (checking_ < slots_ && !rotation_.empty()) {
    const std::string address = rotation_.front();
    rotation_.pop_front();
    Address& next = addresses_.at(address);
    const std::string name = next.rotation.front();
    next.rotation.pop_front();
    Name& turn = next.names.at(name);
    Waiter* waiter = turn.waiting.front();
    turn.waiting.pop_front();
    waiter->admitted = true;
    ++checking_;
    if (!turn.waiting.empty()) next.rotation.push_back(name);
    if (!next.rotation.empty()) rotation_.push_back(address);
    woke = true;
  }
  if (woke) turn_.notify_all();
}

}  // namespace tav::rest
