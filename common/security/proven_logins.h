// The pairs of peer address and login name whose password proved right
// lately: an operator's own workstation under his own name. What a right
// password proves is the pair, not the address: another name's logins from
// the same address (a shared host, an office behind one NAT address) are
// strangers' as from anywhere else. The operator port closes a pair's
// connections last and checks its logins first; the log writes a pair's
// failed logins as its user's. At most kBound pairs are kept (the one
// proven longest ago goes first); only a right password adds one (a REST
// Basic login's too), so a stranger can neither add nor push out a pair
// without an account's password.
//
// One process-wide instance; any thread.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tav::security {

class ProvenLogins {
 public:
  static constexpr size_t kBound = 1024;

  static ProvenLogins& Instance();

  // The name's right password came from the address; either empty: nothing.
  void Note(std::string_view address, std::string_view name);
  // Whether the name's password proved right from the address.
  bool Proves(std::string_view address, std::string_view name) const;
  // Whether any name's password proved right from the address (a
  // connection's standing before its login is read).
  bool Knows(std::string_view address) const;
  // Forgets every pair (tests).
  void Clear();

 private:
  static std::string Key(std::string_view address, std::string_view name);

  mutable std::mutex mutex_;
  struct Pair {
    std::string key;  // address, '\n', name
    std::string address;
  };
  std::list<Pair> order_;  // the latest first
  std::unordered_map<std::string, std::list<Pair>::iterator> index_;
  std::unordered_map<std::string, size_t> addresses_;  // pairs kept of each address
};

}  // namespace tav::security
