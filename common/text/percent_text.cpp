/*
 * Asks the caller's predicate about each byte; a space (0x20) that it refuses becomes the three
 * characters %20.
 */
#include "common/text/percent_text.h"

std::string PercentEncoded(std::string_view text, bool (*kept)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (kept(b)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}
