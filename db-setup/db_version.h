// DbVersion: a version of the database schema (major.minor), the target of
// an installer run and what a database holds in its version rows. Also the
// number conversion that version texts go through. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tav::dbsetup {

struct DbVersion {
  uint32_t major = 0;
  uint32_t minor = 0;

  bool operator==(const DbVersion&) const = default;
  bool operator<(const DbVersion& o) const { return major < o.major || (major == o.major && minor < o.minor); }
  bool IsSet() const { return major != 0 || minor != 0; }
  std::string ToString() const { return std::to_string(major) + "." + std::to_string(minor); }
  // The following version: minor + 1, except that the 3 series rolls over
  // from 3.15 to 4.0.
  DbVersion Next() const;
};

// A decimal number as strtoul reads it (leading blanks and a sign accepted,
// the rest after the digits ignored), within 32 bits. No digits:
// std::invalid_argument("invalid stoul argument"); beyond 32 bits:
// std::out_of_range("stoul argument out of range").
uint32_t ToUInt32(const std::string& text);

// "3.14" -> 3.14; empty text or text without "." -> 0.0; each side through
// ToUInt32 (so "3.14.2" gives 3.14 and "3.x" throws).
DbVersion ParseVersion(const std::string& text);

}  // namespace tav::dbsetup
