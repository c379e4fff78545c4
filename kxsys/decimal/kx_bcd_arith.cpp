// Arithmetic, rounding, comparison and hashing of KxBCDII values: every
// result is computed exactly in the working form and then fitted into the
// result type with the caller's rounding mode.
#include <array>

#include "kxsys/decimal/bcd_core.h"
#include "kxsys/kx_bcd.h"

using namespace kxsys::bcd;
using kxsys::bcd::Digits;
using kxsys::bcd::TypeOf;

namespace {

// The fast path of add, subtract and multiply: operands and results of up
// to 38 digits are worked as binary integers (64-bit where they fit, else
// 128-bit) scaled by a power of ten, with the same rounding, overflow and
// flag rules as the digit form, so that every result is the same. Values
// it does not cover (wider types, digit bytes out of range, a product or a
// rescale past 128 bits) go the digit way.
namespace fast {

using U128 = unsigned __int128;

// The widths: 64 bits hold 19 digits, 128 bits 38.
template <typename U>
constexpr int kMaxDigits = sizeof(U) == 8 ? 19 : 38;

template <typename U>
constexpr std::array<U, kMaxDigits<U> + 1> kPow10 = [] {
  std::array<U, kMaxDigits<U> + 1> t{};
  U v = 1;
  for (auto& x : t) {
    x = v;
    v *= 10;
  }
  return t;
}();

// Eight digit bytes, loaded as one word (the first byte in the lowest lane),
// as one integer below 10^16, pairs of bytes combined at once; false when a
// byte is 100 or more.
inline bool Read8Word(uint64_t x, uint64_t& out) {
  // A byte of 100 or more has bit 7 set, or gets it when 28 is added.
  if ((x | (x + 0x1C1C1C1C1C1C1C1Cull)) & 0x8080808080808080ull) return false;
  x = (x & 0x00FF00FF00FF00FFull) * 100 + ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = (x & 0x0000FFFF0000FFFFull) * 10000 + ((x >> 16) & 0x0000FFFF0000FFFFull);
  out = (x & 0xFFFFFFFFull) * 100000000 + (x >> 32);
  return true;
}
// The same read from memory.
inline bool Read8(const uint8_t* bytes, uint64_t& out) {
  uint64_t x;
  std::memcpy(&x, bytes, 8);
  return Read8Word(x, out);
}

// The magnitude of the digit bytes as one integer whose last unit stands at
// position t.low (at most 20 bytes); false when a digit byte is out of range.
template <typename U>
inline bool Read(const uint8_t* digits, int n, U& out) {
  const unsigned first = digits[0] & 0x7Fu;
  // Twenty bytes hold 40 digits, more than 128 bits: only with the first zero.
  if (first >= 100 || (n > 19 && first != 0)) return false;
  // The bytes before the last multiple of eight one by one, then eight at a time.
  const int head = (n - 1) % 8 + 1;
  uint64_t acc = first;
  for (int i = 1; i < head; ++i) {
    if (digits[i] >= 100) return false;
    acc = acc * 100 + digits[i];
  }
  U value = acc;
  for (int i = head; i < n; i += 8) {
    uint64_t chunk;
    if (!Read8(digits + i, chunk)) return false;
    value = value * 10000000000000000ull + chunk;
  }
  out = value;
  return true;
}

// Four digit bytes of v (< 10^8) at out.
inline void Write4(uint32_t v, uint8_t* out) {
  const uint32_t hi = v / 10000, lo = v % 10000;
  out[0] = static_cast<uint8_t>(hi / 100);
  out[1] = static_cast<uint8_t>(hi % 100);
  out[2] = static_cast<uint8_t>(lo / 100);
  out[3] = static_cast<uint8_t>(lo % 100);
}

// count digit bytes of v (< 100^count) at out, four at a time from the end
// so that the divisions do not wait on each other.
inline void WriteBytes(uint64_t v, uint8_t* out, int count) {
  for (; count > 4; count -= 4) {
    Write4(static_cast<uint32_t>(v % 100000000), out + count - 4);
    v /= 100000000;
  }
  auto rest = static_cast<uint32_t>(v);
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(rest % 100);
    rest /= 100;
  }
}

// Writes m (less than 100^n) into the n digit bytes, the sign in the first.
template <typename U>
inline void Write(U m, bool neg, uint8_t* digits, int n) {
  int count = n;
  while (m > UINT64_MAX) {  // nine bytes (18 digits) from the end at a time
    WriteBytes(static_cast<uint64_t>(m % kPow10<U>[18]), digits + count - 9, 9);
    m /= kPow10<U>[18];
    count -= 9;
  }
  WriteBytes(static_cast<uint64_t>(m), digits, count);
  if (neg) digits[0] |= 0x80;
}

template <typename U>
struct Operand {
  U mag;
  int exp;  // position of the last unit of mag
  bool neg;
};

// An operand of up to 38 digits, or in 64 bits of up to 18 (nine bytes).
template <typename U>
inline bool Load(const uint8_t* digits, const TypeInfo& t, Operand<U>& o) {
  if (sizeof(U) == 8 ? t.n > 9 : t.p > 38) return false;
  o.exp = t.low;
  o.neg = t.n > 0 && (digits[0] & 0x80) != 0;
  o.mag = 0;
  return t.n == 0 || Read(digits, t.n, o.mag);
}

enum class Done { kNo, kYes };

// Rounds the exact value neg * mag * 10^exp into the result type and writes
// it, with the flags RoundTo and Fit give; kNo when it cannot be decided
// here.
template <typename U>
inline Done Fit(bool neg, U mag, int exp, uint8_t* rd, const TypeInfo& rt, int mode, uint32_t& flags) {
  constexpr int kDigits = kMaxDigits<U>;
  constexpr const auto& kPow = kPow10<U>;
  if (rt.p > kDigits) return Done::kNo;
  if (mag == 0) {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    flags = KxBCDII_ZERO;
    return Done::kYes;
  }
  const int er = -rt.s;  // position of the result's last digit
  // The exact value must stay below 10^(p - s) before rounding.
  const int limit = rt.p - rt.s - exp;  // mag < 10^limit
  if (limit <= 0 || (limit <= kDigits && mag >= kPow[limit])) {
    SetNan(rd, rt);
    flags = KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
    return Done::kYes;
  }
  U r;
  bool rounded = false;
  if (exp >= er) {
    r = mag * kPow[exp - er];  // below 10^p: checked above
  } else {
    const int cut = er - exp;
    if (cut > kDigits) return Done::kNo;
    const U unit = kPow[cut];
    U rem;
    if (mag <= UINT64_MAX && cut <= 19) {  // the common case in 64 bits
      const auto m = static_cast<uint64_t>(mag), u = static_cast<uint64_t>(unit);
      r = m / u;
      rem = m % u;
    } else {
      r = mag / unit;
      rem = mag % unit;
    }
    if (rem != 0) {
      rounded = true;
      bool up;
      switch (mode) {
        case KxBCDII_ROUND_CEILING:
          up = !neg;
          break;
        case KxBCDII_ROUND_FLOOR:
          up = neg;
          break;
        case KxBCDII_ROUND_UP:
          up = true;
          break;
        case KxBCDII_ROUND_DOWN:
          up = false;
          break;
        default:  // half up: the first dropped digit is 5 or more
          up = rem >= unit / 2;
          break;
      }
      if (up) ++r;
      if (r >= kPow[rt.p]) {
        SetNan(rd, rt);
        flags = KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT | KxBCDII_ROUNDED;
        return Done::kYes;
      }
    }
  }
  if (r == 0) {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    flags = KxBCDII_ROUNDED | KxBCDII_ZERO;
    return Done::kYes;
  }
  // The digit bytes start at position rt.low, one below er for an odd scale;
  // one more digit can pass the width.
  if (rt.low < er) {
    if (r > ~static_cast<U>(0) / 10) return Done::kNo;
    r *= 10;
  }
  Write(r, neg, rd, rt.n);
  flags = (rounded ? KxBCDII_ROUNDED : 0u) | (neg ? KxBCDII_NEGATIVE : 0u);
  return Done::kYes;
}

template <typename U>
inline Done AddOrSub(const Operand<U>& a, Operand<U> b, bool subtract, uint8_t* rd, const TypeInfo& rt, int mode,
                     uint32_t& flags) {
  if (subtract) b.neg = !b.neg;
  const int exp = std::min(a.exp, b.exp);
  U x = a.mag, y = b.mag;
  // Both on the finer scale; each stays below a quarter of the width so the
  // sum cannot wrap.
  constexpr U kRoom = static_cast<U>(1) << (8 * sizeof(U) - 2);
  if (a.exp > exp) {
    const int k = a.exp - exp;
    if (k > kMaxDigits<U> || (x != 0 && x >= kRoom / kPow10<U>[k])) return Done::kNo;
    x *= kPow10<U>[k];
  }
  if (b.exp > exp) {
    const int k = b.exp - exp;
    if (k > kMaxDigits<U> || (y != 0 && y >= kRoom / kPow10<U>[k])) return Done::kNo;
    y *= kPow10<U>[k];
  }
  if (x >= kRoom || y >= kRoom) return Done::kNo;
  if (a.neg == b.neg) return Fit(a.neg, x + y, exp, rd, rt, mode, flags);
  if (x >= y) return Fit(a.neg, x - y, exp, rd, rt, mode, flags);
  return Fit(b.neg, y - x, exp, rd, rt, mode, flags);
}

template <typename U>
inline Done Multiply(const Operand<U>& a, const Operand<U>& b, uint8_t* rd, const TypeInfo& rt, int mode,
                     uint32_t& flags) {
  U product;
  if (__builtin_mul_overflow(a.mag, b.mag, &product)) return Done::kNo;
  return Fit(a.neg != b.neg, product, a.exp + b.exp, rd, rt, mode, flags);
}

}  // namespace fast

// The lean path of the common case: both operands and the result of at most
// nine digit bytes (18 digits), worked in 64 bits with the digit bytes read
// and written eight at a time. It decides a part of what the 64-bit fast
// path decides, the same way; whatever it leaves goes on to that path.
namespace small {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit bytes are read and written as little-endian words");

constexpr const auto& kPow = fast::kPow10<uint64_t>;

// Loads and stores of 1, 2, 4 and 8 bytes (the host is little-endian).
template <typename T>
inline uint64_t Get(const uint8_t* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}
template <typename T>
inline void Put(uint8_t* bytes, uint64_t v) {
  const auto t = static_cast<T>(v);
  std::memcpy(bytes, &t, sizeof t);
}

// k (at most eight) bytes as the low bytes of a word, in whole loads (a
// value assembled in memory byte by byte would stall the load after it).
inline uint64_t LoadBytes(const uint8_t* bytes, int k) {
  switch (k) {
    case 8:
      return Get<uint64_t>(bytes);
    case 7:  // bytes 3 and 4 read twice, the same
      return Get<uint32_t>(bytes) | (Get<uint32_t>(bytes + 3) << 24);
    case 6:
      return Get<uint32_t>(bytes) | (Get<uint16_t>(bytes + 4) << 32);
    case 5:
      return Get<uint32_t>(bytes) | (Get<uint8_t>(bytes + 4) << 32);
    case 4:
      return Get<uint32_t>(bytes);
    case 3:
      return Get<uint16_t>(bytes) | (Get<uint8_t>(bytes + 2) << 16);
    case 2:
      return Get<uint16_t>(bytes);
    case 1:
      return bytes[0];
    default:
      return 0;
  }
}

// The low k (at most eight) bytes of a word at bytes.
inline void StoreBytes(uint64_t x, uint8_t* bytes, int k) {
  switch (k) {
    case 8:
      Put<uint64_t>(bytes, x);
      break;
    case 7:
      Put<uint32_t>(bytes, x);
      Put<uint32_t>(bytes + 3, x >> 24);
      break;
    case 6:
      Put<uint32_t>(bytes, x);
      Put<uint16_t>(bytes + 4, x >> 32);
      break;
    case 5:
      Put<uint32_t>(bytes, x);
      Put<uint8_t>(bytes + 4, x >> 32);
      break;
    case 4:
      Put<uint32_t>(bytes, x);
      break;
    case 3:
      Put<uint16_t>(bytes, x);
      Put<uint8_t>(bytes + 2, x >> 16);
      break;
    case 2:
      Put<uint16_t>(bytes, x);
      break;
    case 1:
      Put<uint8_t>(bytes, x);
      break;
    default:
      break;
  }
}

// The magnitude of n (one to nine) digit bytes, the sign bit left out;
// false when a byte is 100 or more.
inline bool Read(const uint8_t* digits, int n, uint64_t& out) {
  const uint64_t first = digits[0] & 0x7Fu;
  if (first >= 100) [[unlikely]]
    return false;
  if (n == 9) [[likely]] {  // the first byte, then eight at once
    uint64_t chunk;
    if (!fast::Read8(digits + 1, chunk)) [[unlikely]]
      return false;
    out = first * kPow[16] + chunk;
    return true;
  }
  const int rest = n - 1;
  if (rest == 0) [[unlikely]] {
    out = first;
    return true;
  }
  // The bytes after the first in the high lanes, leading zero lanes below
  // them, so that the eight-byte step reads them as one number.
  uint64_t chunk;
  if (!fast::Read8Word(LoadBytes(digits + 1, rest) << (8 * (8 - rest)), chunk)) [[unlikely]]
    return false;
  out = first * kPow[2 * rest] + chunk;
  return true;
}

// Four digit bytes of v (below 10^8) as one word in their order in memory:
// v split into two halves below 10^4, both halves split by 100 at once.
inline uint32_t Bytes4(uint32_t v) {
  const uint32_t hi = v / 10000;
  const uint64_t x = hi | (static_cast<uint64_t>(v - hi * 10000) << 32);
  // x / 100 in each 32-bit lane: 5243 / 2^19 is exact below 43,699.
  const uint64_t q = ((x * 5243) >> 19) & 0x0000007F0000007Full;
  const uint64_t y = q | ((x - q * 100) << 8);
  return static_cast<uint32_t>(y | (y >> 16));
}

// Writes m (less than 100^n, n one to nine) into the n digit bytes, the
// sign in the first.
inline void Write(uint64_t m, bool neg, uint8_t* digits, int n) {
  const uint64_t hi = m / kPow[16], low = m - hi * kPow[16];
  const auto a = static_cast<uint32_t>(low / kPow[8]);
  const auto b = static_cast<uint32_t>(low - a * kPow[8]);
  // The last eight digit bytes, in their order in memory.
  const uint64_t last = Bytes4(a) | (static_cast<uint64_t>(Bytes4(b)) << 32);
  if (n == 9) {
    digits[0] = static_cast<uint8_t>(hi);
    std::memcpy(digits + 1, &last, 8);
  } else {
    StoreBytes(last >> (8 * (8 - n)), digits, n);
  }
  if (neg) digits[0] |= 0x80;
}

// m / 10^k (k of 1 to 19) by a constant divisor per k, a multiply instead
// of the hardware divide.
inline uint64_t DivPow10(uint64_t m, int k) {
  switch (k) {
#define KX_DIV_CASE(k) \
  case k: \
    return m / kPow[k];
    KX_DIV_CASE(1)
    KX_DIV_CASE(2)
    KX_DIV_CASE(3)
    KX_DIV_CASE(4)
    KX_DIV_CASE(5)
    KX_DIV_CASE(6)
    KX_DIV_CASE(7)
    KX_DIV_CASE(8)
    KX_DIV_CASE(9)
    KX_DIV_CASE(10)
    KX_DIV_CASE(11)
    KX_DIV_CASE(12)
    KX_DIV_CASE(13)
    KX_DIV_CASE(14)
    KX_DIV_CASE(15)
    KX_DIV_CASE(16)
    KX_DIV_CASE(17)
    KX_DIV_CASE(18)
    KX_DIV_CASE(19)
#undef KX_DIV_CASE
    default:  // callers pass 1 to 19; 0 divides by one
      return m;
  }
}

// fast::Fit in 64 bits for a result type of at most 18 digits in nine
// bytes; false when it leaves the value to the wider paths.
[[gnu::always_inline]] inline bool Fit(bool neg, uint64_t mag, int exp, uint8_t* rd, const TypeInfo& rt, int mode,
                                       uint32_t& flags) {
  if (mag == 0) [[unlikely]] {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    flags = KxBCDII_ZERO;
    return true;
  }
  const int er = -rt.s;
  const int limit = rt.p - rt.s - exp;  // the value must stay below 10^limit
  if (limit <= 0 || (limit <= 19 && mag >= kPow[limit])) [[unlikely]] {
    rd[0] = kNanByte;  // the type has one digit byte or more
    flags = KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
    return true;
  }
  uint64_t r;
  bool rounded = false;
  if (exp >= er) {
    r = mag * kPow[exp - er];  // below 10^p: checked above
  } else {
    const int cut = er - exp;
    if (cut > 19) [[unlikely]]
      return false;
    const uint64_t unit = kPow[cut];
    r = DivPow10(mag, cut);
    const uint64_t rem = mag - r * unit;
    if (rem != 0) {
      rounded = true;
      bool up;
      if (mode == KxBCDII_ROUND_HALF_UP) [[likely]]
        up = rem >= unit / 2;
      else
        switch (mode) {
          case KxBCDII_ROUND_CEILING:
            up = !neg;
            break;
          case KxBCDII_ROUND_FLOOR:
            up = neg;
            break;
          case KxBCDII_ROUND_UP:
            up = true;
            break;
          case KxBCDII_ROUND_DOWN:
            up = false;
            break;
          default:  // half up: the first dropped digit is 5 or more
            up = rem >= unit / 2;
            break;
        }
      if (up) ++r;
      if (r >= kPow[rt.p]) [[unlikely]] {
        rd[0] = kNanByte;  // the type has one digit byte or more
        flags = KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT | KxBCDII_ROUNDED;
        return true;
      }
    }
  }
  if (r == 0) [[unlikely]] {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    flags = KxBCDII_ROUNDED | KxBCDII_ZERO;
    return true;
  }
  // The digit bytes start one position below the last digit for an odd scale.
  if (rt.low < er) r *= 10;
  Write(r, neg, rd, rt.n);
  flags = (rounded ? KxBCDII_ROUNDED : 0u) | (neg ? KxBCDII_NEGATIVE : 0u);
  return true;
}

// The sum, difference (op '-') or product (op '*') by the lean path; false
// when it does not decide it.
inline bool Result(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                   int mode, char op, uint32_t& flags) {
  if (rd == nullptr || ad == nullptr || bd == nullptr) [[unlikely]]
    return false;
  // Only what this path needs of the types; it takes precisions of 1 to 18
  // (a precision of at most 18 with nine bytes or fewer, 0 refused).
  auto fields = [](uint16_t type, TypeInfo& t) {
    t.p = type >> 8;
    t.s = static_cast<int8_t>(type & 0xFF);
    t.n = t.p / 2 + ((t.p | t.s) & 1);
    t.low = -t.s - (t.s & 1);
    return static_cast<unsigned>(t.p - 1) < 18u && static_cast<unsigned>(t.s + 62) <= 124u && t.n <= 9;
  };
  TypeInfo rt, ta, tb;
  if (!fields(rtype, rt) || !fields(at, ta) || !fields(bt, tb)) [[unlikely]]
    return false;
  rt.valid = true;
  uint64_t x, y;
  if (!Read(ad, ta.n, x) || !Read(bd, tb.n, y)) [[unlikely]]
    return false;
  const bool na = (ad[0] & 0x80) != 0;
  bool nb = (bd[0] & 0x80) != 0;
  if (op == '*') {
    uint64_t product;
    if (__builtin_mul_overflow(x, y, &product)) [[unlikely]]
      return false;
    return Fit(na != nb, product, ta.low + tb.low, rd, rt, mode, flags);
  }
  if (op == '-') nb = !nb;
  // Both on the finer scale, each below a quarter of the width.
  constexpr uint64_t kRoom = uint64_t{1} << 62;
  const int exp = std::min(ta.low, tb.low);
  if (ta.low > exp) {
    const int k = ta.low - exp;
    if (k > 19 || (x != 0 && x >= kRoom / kPow[k])) return false;
    x *= kPow[k];
  }
  if (tb.low > exp) {
    const int k = tb.low - exp;
    if (k > 19 || (y != 0 && y >= kRoom / kPow[k])) return false;
    y *= kPow[k];
  }
  if (na == nb) return Fit(na, x + y, exp, rd, rt, mode, flags);
  if (x >= y) return Fit(na, x - y, exp, rd, rt, mode, flags);
  return Fit(nb, y - x, exp, rd, rt, mode, flags);
}

}  // namespace small

// Add and subtract of values that all have one type of at most nine digit
// bytes (18 digits), worked on the digit bytes themselves: the last eight
// bytes (each below 100) are the lanes of one big-endian word, added or
// subtracted as one integer, each lane that carried (or borrowed) then
// corrected from 256 to 100; a ninth byte is the head, worked apart. The
// result is exact; one whose last digit would need rounding (a stored value
// with a digit below its scale) is left to the other paths.
namespace same {

using small::LoadBytes;
using small::StoreBytes;

constexpr uint64_t kLanes28 = 0x1C1C1C1C1C1C1C1Cull, kLanes80 = 0x8080808080808080ull, kLanes1 = 0x0101010101010101ull,
                   kLanes156 = 0x9C9C9C9C9C9C9C9Cull;

// A value of n digit bytes as its head (the first of nine, else 0) and the
// big-endian word of the other bytes, the sign taken out.
struct Parts {
  uint64_t head;
  uint64_t low;
  bool neg;
};

template <bool kNine>
inline Parts Load(const uint8_t* digits, int n) {
  Parts v;
  if constexpr (kNine) {
    v.neg = (digits[0] & 0x80) != 0;
    v.head = digits[0] & 0x7Fu;
    v.low = __builtin_bswap64(small::Get<uint64_t>(digits + 1));
  } else {
    const uint64_t w = __builtin_bswap64(LoadBytes(digits, n)) >> (8 * (8 - n));
    const uint64_t sign = uint64_t{0x80} << (8 * (n - 1));
    v.neg = (w & sign) != 0;
    v.head = 0;
    v.low = w & ~sign;
  }
  return v;
}

// The sum or difference of a and b (negated when subtracting), all of one
// type of n digit bytes (one to nine, kNine for nine); false when it is
// left to the other paths.
template <bool kNine>
inline bool AddOrSub(uint8_t* rd, int p, int s, int n, const uint8_t* ad, const uint8_t* bd, bool subtract,
                     uint32_t& flags) {
  Parts x = Load<kNine>(ad, n), y = Load<kNine>(bd, n);
  if (subtract) y.neg = !y.neg;
  // A lane of 100 or more has bit 7 set, or gets it when 28 is added.
  if (((x.low | (x.low + kLanes28) | y.low | (y.low + kLanes28)) & kLanes80) != 0 || x.head >= 100 || y.head >= 100)
      [[unlikely]]
    return false;
  uint64_t head, low;
  bool neg;
  if (x.neg == y.neg) {
    // Every lane plus 156 carries exactly when its decimal sum reaches 100.
    const uint64_t t = x.low + kLanes156;
    low = t + y.low;
    const uint64_t out = low < t;  // the carry out of the last eight lanes
    const uint64_t carried = ((t ^ y.low ^ low) >> 8) | (out << 56);
    low -= (~carried & kLanes1) * 156;
    head = x.head + y.head + out;
    neg = x.neg;
  } else {
    if (x.head < y.head || (x.head == y.head && x.low < y.low)) std::swap(x, y);
    low = x.low - y.low;
    const uint64_t out = x.low < y.low;  // the borrow from the head
    const uint64_t borrowed = ((x.low ^ y.low ^ low) >> 8) | (out << 56);
    low -= (borrowed & kLanes1) * 156;
    head = x.head - y.head - out;
    neg = x.neg;
  }
  // A digit below the scale (odd scales keep one in the last byte) would be rounded.
  if ((s & 1) && (low & 0xFF) % 10 != 0) [[unlikely]]
    return false;
  // The first byte's value; past 99 the sum carried out of the type.
  const int top = 8 * (n - 1);
  // Below nine bytes the head holds only the carry out of eight lanes, the
  // lane above the first byte's.
  const uint64_t first = kNine ? head : (low >> top) + (head << 8);
  // A type with a digit slot above its precision keeps its first byte below 10.
  if (first >= (2 * n > p + (s & 1) ? 10u : 100u)) [[unlikely]] {
    rd[0] = kNanByte;
    flags = KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
    return true;
  }
  if ((head | low) == 0) [[unlikely]] {
    std::memset(rd, 0, static_cast<size_t>(n));
    flags = KxBCDII_ZERO;
    return true;
  }
  if constexpr (kNine) {
    rd[0] = static_cast<uint8_t>(head | (neg ? 0x80u : 0u));
    small::Put<uint64_t>(rd + 1, __builtin_bswap64(low));
  } else {
    if (neg) low |= uint64_t{0x80} << top;
    StoreBytes(__builtin_bswap64(low << (8 * (8 - n))), rd, n);
  }
  flags = neg ? KxBCDII_NEGATIVE : 0u;
  return true;
}

// The product when all three types are one type of nine digit bytes and
// precision 16 to 18: the type decoded once, both operands read as first
// byte and eight-byte word, the product rounded and written as small::Fit
// does; false when it is left to the other paths.
inline bool Product(uint8_t* rd, uint16_t rtype, const uint8_t* ad, const uint8_t* bd, int mode, uint32_t& flags) {
  const int p = rtype >> 8, s = static_cast<int8_t>(rtype & 0xFF);
  if (p < 16 || p > 18 || p / 2 + ((p | s) & 1) != 9 || s < -62 || s > 62) return false;
  const uint64_t fa = ad[0] & 0x7Fu, fb = bd[0] & 0x7Fu;
  uint64_t la, lb;
  if (fa >= 100 || fb >= 100 || !fast::Read8(ad + 1, la) || !fast::Read8(bd + 1, lb)) [[unlikely]]
    return false;
  const uint64_t x = fa * small::kPow[16] + la, y = fb * small::kPow[16] + lb;
  const bool neg = ((ad[0] ^ bd[0]) & 0x80) != 0;
  uint64_t mag;
  if (__builtin_mul_overflow(x, y, &mag)) [[unlikely]]
    return false;
  TypeInfo rt;
  rt.p = p;
  rt.s = s;
  rt.n = 9;
  rt.low = -s - (s & 1);
  rt.valid = true;
  return small::Fit(neg, mag, 2 * rt.low, rd, rt, mode, flags);
}

// The sum or difference when all three types are one; false when it does
// not decide it.
inline bool Result(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                   bool subtract, uint32_t& flags) {
  if (at != rtype || bt != rtype || rd == nullptr || ad == nullptr || bd == nullptr) return false;
  const int p = rtype >> 8, s = static_cast<int8_t>(rtype & 0xFF);
  const int n = p / 2 + ((p | s) & 1);
  if (p < 1 || p > 18 || s < -62 || s > 62 || n > 9) return false;
  if (n == 9) return AddOrSub<true>(rd, p, s, 9, ad, bd, subtract, flags);
  return AddOrSub<false>(rd, p, s, n, ad, bd, subtract, flags);
}

}  // namespace same

// Unpacks both operands; returns 0 when they are usable, else the flags of
// the failure (the result is then NaN where a result type is known).
uint32_t Operands(uint8_t* rd, const TypeInfo& rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                  Wide& a, Wide& b, uint32_t nan_flags) {
  if (rd == nullptr || !rt.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  const TypeInfo ta = Info(at), tb = Info(bt);
  if (ad == nullptr || bd == nullptr || !ta.valid || !tb.valid) {
    SetNan(rd, rt);
    return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  }
  if (IsNanByte(ad[0]) || IsNanByte(bd[0])) {
    SetNan(rd, rt);
    return nan_flags;
  }
  Unpack(ad, ta, a);
  Unpack(bd, tb, b);
  return 0;
}

// The operands as the fast path of width U takes them; false when it does
// not cover them (the checks of Operands come first).
template <typename U>
bool FastOperands(uint8_t* rd, const TypeInfo& rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                  fast::Operand<U>& a, fast::Operand<U>& b) {
  if (rd == nullptr || !rt.valid || ad == nullptr || bd == nullptr) return false;
  const TypeInfo ta = Info(at), tb = Info(bt);
  if (!ta.valid || !tb.valid || IsNanByte(ad[0]) || IsNanByte(bd[0])) return false;
  return fast::Load(ad, ta, a) && fast::Load(bd, tb, b);
}

// The sum or product in 64 bits, else in 128 bits; false when neither
// decides it.
bool FastResult(uint8_t* rd, const TypeInfo& rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                int mode, char op, uint32_t& flags) {
  auto width = [&](auto zero) {
    using U = decltype(zero);
    fast::Operand<U> a, b;
    if (!FastOperands(rd, rt, ad, at, bd, bt, a, b)) return false;
    const fast::Done done =
        op == '*' ? fast::Multiply(a, b, rd, rt, mode, flags) : fast::AddOrSub(a, b, op == '-', rd, rt, mode, flags);
    return done == fast::Done::kYes;
  };
  return width(uint64_t{0}) || width(fast::U128{0});
}

// Add and subtract past the one-type path.
[[gnu::noinline]] uint32_t AddOrSubWide(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                                        uint16_t bt, int mode, bool subtract) {
  uint32_t flags;
  if (small::Result(rd, rtype, ad, at, bd, bt, mode, subtract ? '-' : '+', flags)) return flags;
  const TypeInfo rt = Info(rtype);
  if (FastResult(rd, rt, ad, at, bd, bt, mode, subtract ? '-' : '+', flags)) return flags;
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT))
    return f;
  AddSigned(a, b, subtract, r);
  return Fit(r, rd, rt, mode);
}

// Multiply past the one-type path, kept out of line so that path runs
// without this one's registers and stack frame.
[[gnu::noinline]] uint32_t MulWide(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                                   uint16_t bt, int mode) {
  uint32_t flags;
  if (small::Result(rd, rtype, ad, at, bd, bt, mode, '*', flags)) return flags;
  const TypeInfo rt = Info(rtype);
  if (FastResult(rd, rt, ad, at, bd, bt, mode, '*', flags)) return flags;
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT))
    return f;
  Multiply(a, b, r);
  return Fit(r, rd, rt, mode);
}

inline uint32_t Mul(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                    int mode) {
  uint32_t flags;
  if (at == rtype && bt == rtype && rd != nullptr && ad != nullptr && bd != nullptr &&
      same::Product(rd, rtype, ad, bd, mode, flags))
    return flags;
  return MulWide(rd, rtype, ad, at, bd, bt, mode);
}

inline uint32_t AddOrSub(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                         int mode, bool subtract) {
  uint32_t flags;
  if (same::Result(rd, rtype, ad, at, bd, bt, subtract, flags)) return flags;
  return AddOrSubWide(rd, rtype, ad, at, bd, bt, mode, subtract);
}

// Appends one non-zero digit below w's last position when sticky is set.
void AppendSticky(Wide& w, bool sticky) {
  if (!sticky) return;
  std::memmove(w.d + 1, w.d, static_cast<size_t>(w.len));
  w.d[0] = 1;
  --w.lo;
  ++w.len;
}

}  // namespace

KX_API uint32_t KxBCDIIAddTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode) {
  return AddOrSub(rd, rt, ad, at, bd, bt, mode, false);
}
KX_API uint32_t KxBCDIISubTL(uint8_t* rd, uint16_t rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                             int mode) {
  return AddOrSub(rd, rt, ad, at, bd, bt, mode, true);
}

KX_API uint32_t KxBCDIIMulTL(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                             uint16_t bt, int mode) {
  return Mul(rd, rtype, ad, at, bd, bt, mode);
}

KX_API uint32_t KxBCDIIDivTL(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                             uint16_t bt, int mode) {
  const TypeInfo rt = Info(rtype);
  Wide a, b, q;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT))
    return f;
  if (b.IsZero()) {
    SetNan(rd, rt);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  if (a.IsZero()) {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    return KxBCDII_ZERO;
  }
  if (a.TopNonZero() - b.TopNonZero() >= rt.Top() + 1) {
    SetNan(rd, rt);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  bool sticky = false;
  if (!DivideTo(a, b, -rt.s - 1, q, sticky)) {
    SetNan(rd, rt);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  AppendSticky(q, sticky);
  return Fit(q, rd, rt, mode);
}

KX_API uint32_t KxBCDIIModTL(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                             uint16_t bt, int mode) {
  const TypeInfo rt = Info(rtype);
  Wide a, b, q, p, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW)) return f;
  bool sticky = false;
  const bool too_wide = !a.IsZero() && !b.IsZero() && a.TopNonZero() - b.TopNonZero() >= 63;
  if (b.IsZero() || too_wide || !DivideTo(a, b, 0, q, sticky) || q.TopNonZero() >= 62) {
    SetNan(rd, rt);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  // The product q x b is kept exact: cutting it to the dividend's scale would
  // give a wrong remainder whenever the divisor has finer digits.
  if (!Multiply(q, b, p)) {
    SetNan(rd, rt);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  AddSigned(a, p, true, r);
  return Fit(r, rd, rt, mode);
}

KX_API uint32_t KxBCDIINegTL(uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || t.p > 63) return KxBCDII_INVALID;
  if (t.n == 0) return KxBCDII_ZERO;
  if (IsNanByte(digits[0])) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  bool nonzero = (digits[0] & 0x7F) != 0;
  for (int i = 1; i < t.n && !nonzero; ++i) nonzero = digits[i] != 0;
  if (!nonzero) return KxBCDII_ZERO;
  digits[0] ^= 0x80;
  return (digits[0] & 0x80) ? 0x04 : 0x00;
}

KX_API uint32_t KxBCDIIRoundTL(uint8_t* digits, uint16_t type, int scale, int mode) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID;
  if (IsNanByte(digits[0])) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  Wide w;
  Unpack(digits, t, w);
  if (w.IsZero()) return KxBCDII_ZERO;
  if (scale >= t.s) return w.neg ? KxBCDII_NEGATIVE : 0u;
  if (-static_cast<long>(scale) >= t.Top()) {
    // The rounding position lies at or above the type's top: every digit goes.
    const bool positive = !w.neg;
    uint32_t flags;
    if ((mode == 1 && positive) || (mode == 2 && !positive))
      flags = KxBCDII_NAN_RESULT | KxBCDII_NEGATIVE | KxBCDII_OVERFLOW;
    else if (mode == 3)
      flags = KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
    else if (mode == 4 || mode == 1 || mode == 2)
      flags = KxBCDII_ROUNDED | KxBCDII_ZERO;
    else
      flags = w.Digit(-scale - 1) >= 5 ? (KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW) : (KxBCDII_ROUNDED | KxBCDII_ZERO);
    if (flags & KxBCDII_NAN_RESULT)
      SetNan(digits, t);
    else
      std::memset(digits, 0, static_cast<size_t>(t.n));
    return flags;
  }
  const uint32_t flags = RoundTo(w, t.Top() + scale, scale, mode);
  if (flags & KxBCDII_NAN_RESULT)
    SetNan(digits, t);
  else
    Pack(w, digits, t);
  return flags;
}

KX_API int KxBCDIIFastCmpTL(const uint8_t* ad, const uint8_t* bd, uint16_t type) {
  const TypeInfo t = Info(type);
  if (ad == nullptr || bd == nullptr || t.n == 0 || t.p > 63) return 0;
  const bool na = (ad[0] & 0x80) != 0, nb = (bd[0] & 0x80) != 0;
  if (na != nb) return na ? -1 : 1;
  const int c = std::memcmp(ad, bd, static_cast<size_t>(t.n));
  const int r = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return na ? -r : r;
}

KX_API int KxBCDIICmpTL(const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt) {
  if (at == bt) return KxBCDIIFastCmpTL(ad, bd, at);
  const TypeInfo ta = Info(at), tb = Info(bt);
  if (ad == nullptr || bd == nullptr || !ta.valid || !tb.valid) return 0;
  const bool na = (ad[0] & 0x80) != 0, nb = (bd[0] & 0x80) != 0;
  if (na != nb) return na ? -1 : 1;
  Wide a, b;
  Unpack(ad, ta, a);
  Unpack(bd, tb, b);
  const int c = CompareMagnitude(a, b);
  return na ? -c : c;
}

KX_API uint64_t KxBCDIICalcHashTL(const uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  constexpr uint64_t kZeroKey = 0x8000000000000000ull;
  if (digits == nullptr || t.n == 0 || t.p > 63) return kZeroKey;
  Wide w;
  Unpack(digits, t, w);
  const int g = w.TopNonZero();
  if (g == INT_MIN) return kZeroKey;
  const int h = t.Top();
  const int k = std::min(15, h - g - 1);
  uint64_t m = 0;
  for (int pos = h - 1 - k; pos >= h - 17 - k; --pos) m = m * 10 + static_cast<uint64_t>(w.Digit(pos));
  const uint64_t key = (static_cast<uint64_t>(31 - k) << 59) | m;
  return w.neg ? ~key : key + 1;
}

KX_API uint32_t KxBCDIIAdd(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return AddOrSub(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0, false);
}
KX_API uint32_t KxBCDIISub(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return AddOrSub(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0, true);
}
KX_API uint32_t KxBCDIIMulEx(KxBCDII* r, const KxBCDII* a, const KxBCDII* b, int mode) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return Mul(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), mode);
}
KX_API uint32_t KxBCDIIMul(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return Mul(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIIDivEx(KxBCDII* r, const KxBCDII* a, const KxBCDII* b, int mode) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return KxBCDIIDivTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), mode);
}
KX_API uint32_t KxBCDIIDiv(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) { return KxBCDIIDivEx(r, a, b, 0); }
KX_API uint32_t KxBCDIIMod(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return KxBCDIIModTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIINeg(KxBCDII* v) { return v ? KxBCDIINegTL(Digits(v), TypeOf(v)) : KxBCDII_INVALID; }
KX_API uint32_t KxBCDIIRound(KxBCDII* v, int scale, int mode) {
  return v ? KxBCDIIRoundTL(Digits(v), TypeOf(v), scale, mode) : KxBCDII_INVALID;
}
KX_API int KxBCDIICmp(const KxBCDII* a, const KxBCDII* b) {
  if (!a || !b) return 0;
  return KxBCDIICmpTL(Digits(a), TypeOf(a), Digits(b), TypeOf(b));
}
KX_API uint64_t KxBCDIICalcHash(const KxBCDII* v) {
  return v ? KxBCDIICalcHashTL(Digits(v), TypeOf(v)) : 0x8000000000000000ull;
}
