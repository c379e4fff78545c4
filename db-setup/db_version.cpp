/*
 * Works out the version that follows a given one and reads versions from text, both sides of the
 * dot passing through one 32-bit number conversion.
 */
#include "db-setup/db_version.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace tav::dbsetup {

DbVersion DbVersion::Next() const {
  DbVersion v{major, minor + 1};
  // 3.14 gives 3.15, while 3.15 first becomes 3.16 and then 4.0; other series never roll over, so
  // 2.15 gives 2.16.
  if (v.major == 3 && v.minor > 15) v = {4, 0};
  return v;
}

uint32_t ToUInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    throw std::invalid_argument("invalid stoul argument");
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so value stays below 2^32 and the next multiplication by ten
    // cannot overflow 64 bits.
    if (value > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("stoul argument out of range");
  }
  // A sign negates in 32-bit unsigned arithmetic, as the 32-bit strtoul does.
  uint32_t v = static_cast<uint32_t>(value);
  // "-1" gives 4294967295.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

DbVersion ParseVersion(const std::string& text) {
  size_t dot = text.find('.');
  if (text.empty() || dot == std::string::npos) return {};
  // An empty side throws: both ".5" and "3." end in std::invalid_argument.
  return {ToUInt32(text.substr(0, dot)), ToUInt32(text.substr(dot + 1))};
}

}  // namespace tav::dbsetup
