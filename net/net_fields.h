// Field helpers shared by the network module and its record mappings: texts
// copied into fixed zero-terminated fields (cut to what the field holds),
// texts read back from them, and the conversions between the middleware's
// date-times and the system-time record. Plain functions; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "formats/mt/mt_values.h"
#include "kxsys/kx_bcd.h"
#include "platform/system_time.h"

namespace netfields {

// A text up to its terminator, cut to what the destination holds; the
// rest of the destination zeroed.
template <size_t N, size_t M>
void Text(char (&dst)[N], const char (&src)[M]) {
  const size_t n = std::min(strnlen(src, M), N - 1);
  std::memset(dst, 0, N);
  std::memcpy(dst, src, n);
}

// At most limit characters of a text (up to an inner zero byte), cut to
// what the destination holds; the rest of the destination zeroed.
template <size_t N>
void Text(char (&dst)[N], const std::string& src, size_t limit = N - 1) {
  const size_t n = std::min({strnlen(src.c_str(), src.size()), limit, N - 1});
  std::memset(dst, 0, N);
  std::memcpy(dst, src.data(), n);
}

// The text of a field up to its terminator.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Year to second; day of week and milliseconds 0.
inline SYSTEMTIME KxTimeToSystemTime(const KxTIME& k) {
  SYSTEMTIME t{};
  t.wYear = k.year;
  t.wMonth = k.month;
  t.wDay = k.day;
  t.wHour = k.hour;
  t.wMinute = k.minute;
  t.wSecond = k.second;
  return t;
}

// Year to second; milliseconds 0.
inline SMParser::MtTime SystemTimeToKxTime(const SYSTEMTIME& t) {
  SMParser::MtTime k{};
  k.year = t.wYear;
  k.month = static_cast<uint8_t>(t.wMonth);
  k.day = static_cast<uint8_t>(t.wDay);
  k.hour = static_cast<uint8_t>(t.wHour);
  k.minute = static_cast<uint8_t>(t.wMinute);
  k.second = static_cast<uint8_t>(t.wSecond);
  return k;
}

template <size_t N>
double DoubleOf(const SMParser::MtDecimal<N>& src) {
  double value = 0;
  KxBCDII2Double(&value, src.get());
  return value;
}

}  // namespace netfields
