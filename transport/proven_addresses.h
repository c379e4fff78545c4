// The peer addresses from which a login's password proved right lately:
// an operator's own workstation. When strangers fill their bound, a
// connection from such an address is closed after theirs, and its login's
// password check goes before theirs, so a flood from other addresses does
// not keep the operator out. At most kBound addresses are kept (the one
// proven longest ago goes first); only a right password adds one, so a
// stranger can neither add nor push out an address without an account.
//
// One process-wide instance; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace trs {

class ProvenAddresses {
 public:
  static constexpr size_t kBound = 1024;

  static ProvenAddresses& Instance();

  // A login from the address has just given its right password; empty:
  // nothing.
  void Note(const std::string& address);
  bool Contains(const std::string& address) const;
  // Forgets every address (tests).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // the latest first
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

}  // namespace trs
