/*
 * Parses decimal numbers by clamping instead of reporting errors, and copies, compares and trims
 * text. ParseInt32 is ParseInt64 with a second clamp, so both follow the same parsing rules.
 */
#include "kxsys/core/text_util.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace kxsys {

int64_t ParseInt64(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate as a negative number so that the lowest value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // Division truncates toward zero, which gives the lowest value that can still take this digit.
    // With value -922337203685477580, digit 8 passes and lands exactly on kMin, while 9 sets
    // overflow.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // kMin has no positive counterpart, so 9223372036854775808 without a minus sign gives the
  // maximum.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t ParseInt32(const char* text) {
  int64_t v = ParseInt64(text);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

size_t CopyCut(char* buffer, size_t capacity, std::string_view text) {
  if (buffer == nullptr || capacity == 0) return 0;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  // memmove allows text to overlap buffer; the test keeps an empty view's possibly null pointer
  // out of the call.
  if (n > 0) std::memmove(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ToUpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string_view TrimSpaceTab(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // The result points into the caller's characters and must not outlive them.
  return s;
}

std::string ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  // The zero bytes that end the arguments were stripped from the tail first, so no blank is left
  // at the end.
  for (char& c : raw)
    if (c == '\0') c = ' ';
  return raw;
}

}  // namespace kxsys
