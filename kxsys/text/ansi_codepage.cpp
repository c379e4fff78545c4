/*
 * Converts single characters between cp1251 and UTF-16, through the kCp1251High table one way and
 * Cp1251FromCodePoint the other.
 */
#include "kxsys/text/ansi_codepage.h"

#include "kxsys/kx_cp1251.h"

namespace kxsys::text {

// 0x98 has no character: it reads as '?'.
uint16_t AnsiToUtf16(unsigned char c) {
  if (c < 0x80) return c;
  // The table starts at byte 0x80.
  const char32_t cp = kCp1251High[c - 0x80];
  return cp == 0xFFFD ? u'?' : static_cast<uint16_t>(cp);
}

char Utf16ToAnsi(uint16_t u) {
  const int b = Cp1251FromCodePoint(u);
  return b < 0 ? '?' : static_cast<char>(b);
}

size_t Utf16Length(const uint16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace kxsys::text
