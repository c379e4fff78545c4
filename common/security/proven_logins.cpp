/*
 * Keeps a bounded set of address and name pairs, the latest proven first, behind one mutex. Three
 * containers describe the same pairs and must change together under the lock: order_ owns them,
 * index_ finds a pair's list node by its key, and addresses_ counts the pairs of an address, so
 * that Knows needs no scan.
 */
#include "common/security/proven_logins.h"

namespace tav::security {

ProvenLogins& ProvenLogins::Instance() {
  static ProvenLogins* logins = new ProvenLogins();  // lives as long as the process
  return *logins;
}

std::string ProvenLogins::Key(std::string_view address, std::string_view name) {
  std::string key(address);
  key += '\n';
  key += name;
  return key;
}

void ProvenLogins::Note(std::string_view address, std::string_view name) {
  if (address.empty() || name.empty()) return;
  std::string key = Key(address, name);
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it != index_.end()) {
    // splice moves the node without copying it, so the iterator held in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.push_front(Pair{std::move(key), std::string(address)});
  // key was moved from above; its text now lives in the list node.
  index_.emplace(order_.front().key, order_.begin());
  ++addresses_[order_.front().address];
  if (order_.size() <= kBound) return;
  // This reference points into the list's last node, so pop_back must come after both lookups that
  // use it.
  const Pair& oldest = order_.back();
  const auto count = addresses_.find(oldest.address);
  if (--count->second == 0) addresses_.erase(count);
  index_.erase(oldest.key);
  order_.pop_back();
}

// Asking does not renew a pair's place in order_; only Note does.
bool ProvenLogins::Proves(std::string_view address, std::string_view name) const {
  if (address.empty() || name.empty()) return false;
  const std::string key = Key(address, name);
  std::lock_guard lock(mutex_);
  return index_.count(key) != 0;
}

bool ProvenLogins::Knows(std::string_view address) const {
  if (address.empty()) return false;
  const std::string key(address);
  std::lock_guard lock(mutex_);
  return addresses_.count(key) != 0;
}

void ProvenLogins::Clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  addresses_.clear();
  order_.clear();
}

}  // namespace tav::security
