#include "rest/login_turns.h"

#include <algorithm>

namespace tav::rest {

LoginTurns::LoginTurns(size_t slots, size_t budget) : slots_(std::max<size_t>(1, slots)), budget_(std::max<size_t>(1, budget)) {}

void LoginTurns::Configure(size_t slots, size_t budget) {
  std::lock_guard lock(mutex_);
  slots_ = std::max<size_t>(1, slots);
  budget_ = std::max<size_t>(1, budget);
}

bool LoginTurns::Enter(const std::string& address) {
  std::unique_lock lock(mutex_);
  Address& own = addresses_[address];
  if (in_ >= budget_ && !MakeRoomLocked(own)) {
    if (own.in == 0) addresses_.erase(address);
    return false;
  }
  Waiter waiter;
  own.waiting.push_back(&waiter);
  ++own.in;
  ++in_;
  if (own.waiting.size() == 1) rotation_.push_back(address);
  DispatchLocked();
  turn_.wait(lock, [&] { return waiter.admitted || waiter.refused; });
  return waiter.admitted;
}

void LoginTurns::Leave(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  --checking_;
  --in_;
  if (--it->second.in == 0 && it->second.waiting.empty()) addresses_.erase(it);
  DispatchLocked();
}

size_t LoginTurns::InProgress() const {
  std::lock_guard lock(mutex_);
  return in_;
}

bool LoginTurns::MakeRoomLocked(const Address& newcomer) {
  // The address with the most logins in that has one waiting; the first
  // of equals.
  auto most = addresses_.end();
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it)
    if (!it->second.waiting.empty() && (most == addresses_.end() || it->second.in > most->second.in)) most = it;
  if (most == addresses_.end() || most->second.in <= newcomer.in) return false;
  Address& crowd = most->second;
  Waiter* latest = crowd.waiting.back();
  crowd.waiting.pop_back();
  latest->refused = true;
  --crowd.in;
  --in_;
  if (crowd.waiting.empty()) RemoveFromRotationLocked(most->first);
  if (crowd.in == 0 && crowd.waiting.empty()) addresses_.erase(most);
  turn_.notify_all();
  return true;
}

void LoginTurns::RemoveFromRotationLocked(const std::string& address) {
  const auto it = std::find(rotation_.begin(), rotation_.end(), address);
  if (it != rotation_.end()) rotation_.erase(it);
}

void LoginTurns::DispatchLocked() {
  bool woke = false;
  while (checking_ < slots_ && !rotation_.empty()) {
    const std::string address = rotation_.front();
    rotation_.pop_front();
    Address& next = addresses_.at(address);
    Waiter* waiter = next.waiting.front();
    next.waiting.pop_front();
    waiter->admitted = true;
    ++checking_;
    if (!next.waiting.empty()) rotation_.push_back(address);
    woke = true;
  }
  if (woke) turn_.notify_all();
}

}  // namespace tav::rest
