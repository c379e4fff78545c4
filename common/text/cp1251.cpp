/*
 * Converts text between UTF-8 and cp1251 at run time, one character at a time through its code
 * point. Input that cannot be converted does not stop the work: it leaves a question mark and the
 * conversion goes on.
 */
#include "common/text/cp1251.h"

namespace tav::text {

std::string Utf8ToCp1251(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    }
    // A length of zero marks a byte that cannot start a sequence; the second test keeps the loop
    // below inside the text.
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back('?');
      // Skips one byte only, so reading resumes at the next possible start. A well-formed
      // character without a cp1251 form is skipped whole and gives a single mark.
      i += 1;
      continue;
    }
    int c = Cp1251FromCodePoint(cp);
    out.push_back(c < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(c)));
    i += len;
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    char32_t cp = b < 0x80 ? b : kCp1251High[b - 0x80];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // Two bytes: U+0421 becomes D0 A1.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace tav::text
