// Helpers of the decimal tests: a value of a given type built from text and
// shown as text, through the library's own exports.
#pragma once

#include <cstring>
#include <string>

#include "kxsys/kx_bcd.h"

namespace kxsys::test {

// The type word of a decimal of precision p and scale s.
constexpr uint16_t T(int p, int s) { return KxBCDII_TYPE(p, s); }

struct Dec {
  KxBCDII v{};
  Dec() = default;
  Dec(uint16_t type, const char* text, int mode = 0) {
    KxBCDIIInit(&v, type);
    flags = KxBCDIIGetFromStrEx(&v, text, mode, nullptr);
  }
  static Dec OfType(uint16_t type) {
    Dec d;
    KxBCDIIInit(&d.v, type);
    return d;
  }
  const KxBCDII* p() const { return &v; }
  uint8_t* digits() { return v.digits; }
  const uint8_t* digits() const { return v.digits; }
  uint16_t type() const { return v.type; }
  std::string Text() const {
    char buf[KxBCDII_MAX_TEXT];
    if (KxBCDIIIsNAN(&v)) return "NaN";
    KxBCDIIFormat(buf, &v, -1, 0);
    return buf;
  }
  // Type word low byte first, then the digit bytes, in hex.
  std::string Image() const {
    std::string s;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    const size_t n = 2 + (v.type >> 8) / 2 + ((((v.type >> 8) | v.type) & 1) ? 1 : 0);
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof(hex), "%02X", bytes[i]);
      if (!s.empty()) s += ' ';
      s += hex;
    }
    return s;
  }
  uint32_t flags = 0;
};

}  // namespace kxsys::test
