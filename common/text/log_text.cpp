/*
 * Splits a control byte into two hex digits, so a line feed, 0x0A, becomes the four visible
 * characters \x0A.
 */
#include "common/text/log_text.h"

std::string LogSafeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}
