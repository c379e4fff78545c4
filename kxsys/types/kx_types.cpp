// Field type sizes and the text conversions of field values.
#include "kxsys/kx_types.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxsys/decimal/bcd_core.h"
#include "kxsys/kx_bcd.h"
#include "kxsys/kx_printf.h"
#include "kxsys/kx_time.h"
#include "kxsys/text/ansi_codepage.h"

namespace {

size_t DecimalSize(int p, int s) {
  if (p == 0) return 0;
  return 2 + static_cast<size_t>(p / 2) + (((p | s) & 1) ? 1 : 0);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The bytes of a b or z text: hexadecimal pairs with flag bit 0, otherwise
// one byte per character holding that character's hexadecimal value.
KxERR ReadBytes(const char* text, uint32_t flags, uint8_t* out, size_t cap, size_t& count) {
  const size_t len = std::strlen(text);
  if (flags & 1) {
    if (len % 2) return KxERR_COMMON_WRONG_ARGUMENTS;
    count = len / 2;
    if (out == nullptr) return KxERR_OK;
    if (count > cap) return KxERR_COMMON_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < count; ++i)
      out[i] = static_cast<uint8_t>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
    return KxERR_OK;
  }
  count = len;
  if (out == nullptr) return KxERR_OK;
  if (count > cap) return KxERR_COMMON_BUFFER_TOO_SMALL;
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(HexValue(text[i]));
  return KxERR_OK;
}

bool EqualsNull(const char* text) {
  return (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'u' && (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 'l' &&
         text[4] == 0;
}

// Stores `needed` and reports a missing or short buffer.
KxERR Need(size_t* size, size_t needed, const void* buffer) {
  const size_t cap = *size;
  *size = needed;
  if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
  if (cap < needed) return KxERR_COMMON_BUFFER_TOO_SMALL;
  return KxERR_OK;
}

KxERR ParseTime(const char* text, KxTIME& t) {
  std::memset(&t, 0, sizeof(t));
  if (std::strncmp(text, "0000", 4) == 0) return KxERR_OK;
  unsigned v[7] = {};
  int fields = 0;
  const char* p = text;
  while (fields < 7 && *p >= '0' && *p <= '9') {
    unsigned long long x = 0;
    while (*p >= '0' && *p <= '9') {
      if (x < 100000) x = x * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    v[fields++] = static_cast<unsigned>(x);
    if (*p == 0) break;
    ++p;  // any one non-digit ends the number
  }
  constexpr KxERR kBad = KxERR_DB_WRONG_KxTIME_DATA_FORMAT;
  if (fields < 3 || v[0] > 0xFFFF || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] >= 60 ||
      v[5] >= 60 || v[6] >= 1000)
    return kBad;
  t.year = static_cast<uint16_t>(v[0]);
  t.month = static_cast<uint8_t>(v[1]);
  t.day = static_cast<uint8_t>(v[2]);
  t.hour = static_cast<uint8_t>(v[3]);
  t.minute = static_cast<uint8_t>(v[4]);
  t.second = static_cast<uint8_t>(v[5]);
  t.millisecond = static_cast<uint16_t>(v[6]);
  return KxERR_OK;
}

}  // namespace

KX_API KxERR KxSysTypeGetSizeAndAlign(char type, int n, int scale, size_t* size, size_t* alignment) {
  size_t s = 0, a = 1;
  switch (type) {
    case 'a':
      s = 1;
      break;
    case 'b':
      s = static_cast<size_t>(n < 0 ? 0 : n);
      break;
    case 'c':
      s = static_cast<size_t>(n < 0 ? 0 : n) + 1;
      break;
    case 'd':
    case 's':
      if (n < 0 || n > 63 || scale < -62 || scale > 62) return KxERR_DB_INVALID_TYPE;
      s = DecimalSize(n, scale);
      break;
    case 'f':
      s = 8;
      a = 4;
      break;
    case 'i':
    case 'u':
      if (n != 1 && n != 2 && n != 4 && n != 8) return KxERR_DB_INVALID_TYPE;
      s = static_cast<size_t>(n);
      a = n == 8 ? 4 : static_cast<size_t>(n);
      break;
    case 't':
      s = 10;
      a = 2;
      break;
    case 'w':
      s = 2 * static_cast<size_t>(n < 0 ? 0 : n) + 2;
      a = 2;
      break;
    case 'z': {
      const size_t m = static_cast<size_t>(n < 0 ? 0 : n);
      s = m % 4 == 0 ? m + 4 : m / 4 * 4 + 8;
      a = 4;
      break;
    }
    default:
      return KxERR_DB_INVALID_TYPE;
  }
  if (size) *size = s;
  if (alignment) *alignment = a;
  return KxERR_OK;
}

KX_API KxERR KxSysTypeGetAlign(char type, int n, size_t* alignment) {
  return KxSysTypeGetSizeAndAlign(type, n, 0, nullptr, alignment);
}

KX_API KxERR KxStrToKxType(void* value, size_t* size, int* is_null, const char* type, int n, int scale,
                           const char* text, uint32_t flags) {
  if (size == nullptr || type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const char letter = type[0];
  size_t type_size = 0;
  if (KxSysTypeGetSizeAndAlign(letter, n, scale, &type_size, nullptr) != KxERR_OK) return KxERR_DB_INVALID_TYPE;
  auto* out = static_cast<uint8_t*>(value);
  const uint16_t dtype = KxBCDII_TYPE(n, scale);

  if (text == nullptr || EqualsNull(text)) {
    if (is_null) *is_null = 1;
    if (out == nullptr) {
      *size = 0;
      return KxERR_COMMON_REAL_SIZE_RETURNED;
    }
    const size_t cap = *size;
    if (letter == 'c' || letter == 'w') {
      std::memset(out, 0, cap);
      return KxERR_OK;
    }
    if (cap < type_size) {
      *size = type_size;
      return KxERR_COMMON_BUFFER_TOO_SMALL;
    }
    std::memset(out, 0, type_size);
    if (letter == 'd' || letter == 's') {
      KxBCDIIInit(reinterpret_cast<KxBCDII*>(out), dtype);
      KxBCDIISetZero(reinterpret_cast<KxBCDII*>(out));
    }
    return KxERR_OK;
  }
  if (is_null) *is_null = 0;
  const size_t len = std::strlen(text);
  switch (letter) {
    case 'a':
      if (KxERR rc = Need(size, 1, out)) return rc;
      out[0] = static_cast<uint8_t>(text[0]);
      return KxERR_OK;
    case 'b': {
      size_t count = 0;
      if (KxERR rc = ReadBytes(text, flags, nullptr, 0, count)) return rc;
      if (KxERR rc = Need(size, count, out)) return rc;
      return ReadBytes(text, flags, out, count, count);
    }
    case 'c':
      if (KxERR rc = Need(size, len + 1, out)) return rc;
      std::memcpy(out, text, len + 1);
      return KxERR_OK;
    case 'd':
    case 's': {
      if (KxERR rc = Need(size, type_size, out)) return rc;
      auto* v = reinterpret_cast<KxBCDII*>(out);
      KxBCDIIInit(v, dtype);
      const uint32_t f = KxBCDIIGetFromStr(v, text);
      if ((f & ~(0x100u | 0x40u | 0x04u | 0x02u)) == 0) return KxERR_OK;
      if (f & 0x01) return KxERR_COMMON_OVERFLOW;
      if (f & 0xA0) return KxERR_COMMON_WRONG_ARGUMENTS;
      return KxERR_COMMON_INTERNAL_ERROR;
    }
    case 'f': {
      if (KxERR rc = Need(size, 8, out)) return rc;
      const double x = std::strtod(text, nullptr);
      std::memcpy(out, &x, 8);
      return KxERR_OK;
    }
    case 'i':
    case 'u': {
      if (KxERR rc = Need(size, static_cast<size_t>(n), out)) return rc;
      const uint64_t x = letter == 'i' ? static_cast<uint64_t>(std::strtoll(text, nullptr, 0))
                                       : static_cast<uint64_t>(std::strtoull(text, nullptr, 0));
      std::memcpy(out, &x, static_cast<size_t>(n));  // cut to n bytes, little-endian
      return KxERR_OK;
    }
    case 't': {
      if (KxERR rc = Need(size, 10, out)) return rc;
      // A refused text leaves a cleared value, never the previous one.
      std::memset(out, 0, 10);
      KxTIME t{};
      if (KxERR rc = ParseTime(text, t)) return rc;
      std::memcpy(out, &t, 10);
      return KxERR_OK;
    }
    case 'w': {
      if (KxERR rc = Need(size, 2 * len + 2, out)) return rc;
      for (size_t i = 0; i <= len; ++i) {
        const uint16_t u = kxsys::text::AnsiToUtf16(static_cast<unsigned char>(text[i]));
        std::memcpy(out + 2 * i, &u, 2);
      }
      *size = 2 * len;
      return KxERR_OK;
    }
    case 'z': {
      size_t count = 0;
      if (KxERR rc = ReadBytes(text, flags, nullptr, 0, count)) return rc;
      if (KxERR rc = Need(size, count + 4, out)) return rc;
      const uint32_t c32 = static_cast<uint32_t>(count);
      std::memcpy(out, &c32, 4);
      return ReadBytes(text, flags, out + 4, count, count);
    }
    default:
      return KxERR_DB_INVALID_TYPE;
  }
}

KX_API KxERR KxTypeToStr(char* text, size_t* size, const char* type, int n, int scale, const void* value,
                         size_t value_size, uint32_t flags) {
  if (size == nullptr || type == nullptr || value == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const auto* in = static_cast<const uint8_t*>(value);
  char buf[64];
  switch (type[0]) {
    case 'a':
      if (value_size != 1) return KxERR_COMMON_WRONG_ARGUMENTS;
      if (KxERR rc = Need(size, 2, text)) return rc;
      text[0] = static_cast<char>(in[0]);
      text[1] = 0;
      return KxERR_OK;
    case 'c': {
      if (n > 0 && value_size > static_cast<size_t>(n) + 1) return KxERR_COMMON_WRONG_ARGUMENTS;
      const void* nul = std::memchr(in, 0, value_size);
      if (nul == nullptr) return KxERR_COMMON_BAD_STRING;
      const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - in);
      if (KxERR rc = Need(size, len + 1, text)) return rc;
      std::memcpy(text, in, len + 1);
      return KxERR_OK;
    }
    case 'd':
    case 's': {
      uint16_t vt;
      if (value_size < 2) return KxERR_COMMON_WRONG_ARGUMENTS;
      std::memcpy(&vt, in, 2);
      if (vt != KxBCDII_TYPE(n, scale) || n < 1 || n > 63 || scale < -62 || scale > 62 ||
          value_size < kxsys::bcd::ValueSize(vt))
        return KxERR_COMMON_WRONG_ARGUMENTS;
      const size_t needed = 1 + static_cast<size_t>(n - scale > 1 ? n - scale : 1) + (scale > 0 ? 1 + scale : 0) + 1;
      if (KxERR rc = Need(size, needed, text)) return rc;
      const KxERR rc = kxsys::bcd::FormatToBuffer(text, needed, in + 2, vt, 0, -1, 0);
      *size = std::strlen(text) + 1;
      return rc;
    }
    case 'f': {
      if (value_size != 8) {
        *size = 23;
        return KxERR_COMMON_WRONG_ARGUMENTS;
      }
      if (KxERR rc = Need(size, 23, text)) return rc;
      double x;
      std::memcpy(&x, in, 8);
      const int len = KxSysSNPrintf(text, 23, "%.12e", x);
      if (len <= 0) return KxERR_COMMON_INTERNAL_ERROR;
      *size = static_cast<size_t>(len) + 1;
      return KxERR_OK;
    }
    case 'i':
    case 'u': {
      if ((n != 1 && n != 2 && n != 4 && n != 8) || value_size != static_cast<size_t>(n))
        return KxERR_COMMON_WRONG_ARGUMENTS;
      const bool sgn = type[0] == 'i';
      const size_t needed = sgn ? (n == 1   ? 5
                                   : n == 2 ? 7
                                   : n == 4 ? 12
                                            : 21)
                                : (n == 1   ? 4
                                   : n == 2 ? 6
                                   : n == 4 ? 11
                                            : 21);
      if (KxERR rc = Need(size, needed, text)) return rc;
      uint64_t raw = 0;
      std::memcpy(&raw, in, static_cast<size_t>(n));
      int len;
      if (sgn) {
        const int shift = 64 - 8 * n;
        const int64_t v = static_cast<int64_t>(raw << shift) >> shift;
        len = std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(v));
      } else {
        len = std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(raw));
      }
      std::memcpy(text, buf, static_cast<size_t>(len) + 1);
      *size = static_cast<size_t>(len) + 1;
      return KxERR_OK;
    }
    case 't': {
      if (value_size != 10) return KxERR_COMMON_WRONG_ARGUMENTS;
      if (KxERR rc = Need(size, 24, text)) return rc;
      KxSysSNPrintf(text, 24, "%.7t", reinterpret_cast<const KxTIME*>(in));
      *size = 24;
      return KxERR_OK;
    }
    case 'w': {
      if (n > 0 && value_size > 2 * static_cast<size_t>(n) + 2) return KxERR_COMMON_WRONG_ARGUMENTS;
      size_t len = 0;
      while (2 * len + 1 < value_size && (in[2 * len] | in[2 * len + 1])) ++len;
      if (text == nullptr) {
        *size = 2 * len + 2;
        return KxERR_COMMON_REAL_SIZE_RETURNED;
      }
      const size_t cap = *size;
      if (cap < len + 1) {
        *size = 0;  // the conversion does not fit
        return KxERR_OK;
      }
      for (size_t i = 0; i < len; ++i) {
        uint16_t u;
        std::memcpy(&u, in + 2 * i, 2);
        text[i] = kxsys::text::Utf16ToAnsi(u);
      }
      text[len] = 0;
      *size = len + 1;
      return KxERR_OK;
    }
    case 'b':
    case 'z': {
      const uint8_t* bytes = in;
      size_t count = value_size;
      if (type[0] == 'z') {
        uint32_t c32 = 0;
        if (value_size < 4) return KxERR_COMMON_WRONG_ARGUMENTS;
        std::memcpy(&c32, in, 4);
        if (c32 > value_size - 4) return KxERR_COMMON_WRONG_ARGUMENTS;
        bytes = in + 4;
        count = c32;
      } else if (n > 0 && value_size > static_cast<size_t>(n)) {
        return KxERR_COMMON_WRONG_ARGUMENTS;
      }
      if (flags & 1) {
        if (KxERR rc = Need(size, 2 * count + 1, text)) return rc;
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < count; ++i) {
          text[2 * i] = kHex[bytes[i] >> 4];
          text[2 * i + 1] = kHex[bytes[i] & 15];
        }
        text[2 * count] = 0;
        return KxERR_OK;
      }
      const size_t needed = count ? 3 * count : 1;
      if (KxERR rc = Need(size, needed, text)) return rc;
      if (count == 0) {
        text[0] = 0;
        return KxERR_OK;
      }
      KxSysSNPrintf(text, needed, "%#.*Z", static_cast<int>(count), bytes);
      return KxERR_OK;
    }
    default:
      return KxERR_DB_INVALID_TYPE;
  }
}
