/*
 * Keeps a bounded, recency-ordered set of addresses: a map finds each one's list node, and both
 * change together under one mutex.
 */
#include "transport/proven_addresses.h"

namespace trs {

ProvenAddresses& ProvenAddresses::Instance() {
  static ProvenAddresses addresses;
  return addresses;
}

void ProvenAddresses::Note(const std::string& address) {
  if (address.empty()) return;
  std::lock_guard lock(mutex_);
  auto it = index_.find(address);
  if (it != index_.end()) {
    // Splicing keeps the stored iterator valid, so the index needs no update.
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.push_front(address);
  index_.emplace(address, order_.begin());
  if (order_.size() > kBound) {
    // At 1025 entries the last goes, from the index first, because its key is read from the list
    // node.
    index_.erase(order_.back());
    order_.pop_back();
  }
}

bool ProvenAddresses::Contains(const std::string& address) const {
  if (address.empty()) return false;
  std::lock_guard lock(mutex_);
  // A lookup does not renew the address's place in the order.
  return index_.count(address) != 0;
}

void ProvenAddresses::Clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  order_.clear();
}

}  // namespace trs
