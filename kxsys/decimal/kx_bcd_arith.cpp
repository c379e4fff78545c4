// Arithmetic, rounding, comparison and hashing of KxBCDII values: every
// result is computed exactly in the working form and then fitted into the
// result type with the caller's rounding mode.
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// m / 10^k (k of 0 to 19) as a multiply by a reciprocal: m / 10^k equals
// (m >> k) / 5^k, and for a numerator below 2^N with N = 64 - k the
// multiplier M = ceil(2^(N + l) / 5^k), l = ceil(log2 5^k), is exact for
// every numerator (Granlund and Montgomery, "Division by invariant integers
// using multiplication", theorem 4.2) and below 2^64 for k of 1 or more.
struct Reciprocal {
  uint64_t mul;
  int shift;  // right shift of the high word of the product
};

constexpr std::array<Reciprocal, 20> kReciprocal = [] {
  std::array<Reciprocal, 20> t{};
  t[0] = {0, 0};
  unsigned __int128 five = 1;
  for (int k = 1; k < 20; ++k) {
    five *= 5;
    int l = 0;
    while ((static_cast<unsigned __int128>(1) << l) < five) ++l;
    const int n = 64 - k;
    const unsigned __int128 two = static_cast<unsigned __int128>(1) << (n + l);
    const unsigned __int128 m = (two + five - 1) / five;
    t[k] = {static_cast<uint64_t>(m), n + l - 64};
  }
  return t;
}();

inline uint64_t DivPow10(uint64_t m, int k) {
  if (k == 0) [[unlikely]]
    return m;
  const Reciprocal& r = kReciprocal[static_cast<unsigned>(k)];
  return static_cast<uint64_t>((static_cast<unsigned __int128>(m >> k) * r.mul) >> 64) >> r.shift;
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
[[gnu::always_inline]] inline bool AddOrSub(uint8_t* rd, int p, int s, int n, const uint8_t* ad, const uint8_t* bd,
                                            bool subtract, uint32_t& flags) {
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
inline bool ProductScalar(uint8_t* rd, uint16_t rtype, const uint8_t* ad, const uint8_t* bd, int mode,
                          uint32_t& flags) {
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

#if defined(__SSE2__)

// The class of a type word of precision 16 to 18 (0x1000 to 0x12FF) for the
// product below: the number of positions the exact product of two values of
// that type has below the type's last digit, when the type has nine digit
// bytes and that number is 1 to 19; else 0.
constexpr std::array<uint8_t, 0x300> kProductCut = [] {
  std::array<uint8_t, 0x300> t{};
  for (int i = 0; i < 0x300; ++i) {
    const int p = 16 + (i >> 8), s = static_cast<int8_t>(i & 0xFF);
    const int cut = s + 2 * (s & 1);  // the product's last unit is 2 * low, the type's -s
    if (p / 2 + ((p | s) & 1) == 9 && s <= 62 && cut >= 1 && cut <= 19)
      t[static_cast<size_t>(i)] = static_cast<uint8_t>(cut);
  }
  return t;
}();

// A constant the compiler keeps as one vector operand rather than turning
// the multiply by it into shifts and adds.
inline __m128i Opaque(__m128i v) {
  asm("" : "+x"(v));
  return v;
}

// The product of one type of nine digit bytes, rounded half up, in vector
// steps: the last eight digit bytes of both operands converted to binary at
// once, the rounded result's last sixteen digits split into digit bytes at
// once. Decides products whose exact value is below 2^63 with a non-zero
// result that fits; false leaves the rest to ProductScalar.
[[gnu::always_inline]] inline bool ProductVector(uint8_t* rd, uint16_t rtype, const uint8_t* ad, const uint8_t* bd,
                                                 uint32_t& flags) {
  const unsigned index = static_cast<unsigned>(rtype) - 0x1000u;
  if (index >= kProductCut.size()) return false;
  const int cut = kProductCut[index];
  if (cut == 0) return false;
  const unsigned fa = ad[0] & 0x7Fu, fb = bd[0] & 0x7Fu;
  // The eight bytes after the first of a (low lane) and of b (high lane).
  const __m128i raw = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ad + 1)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bd + 1)));
  // Every byte at most 99: the saturating subtract of 99 leaves them zero.
  const int in_range = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(raw, _mm_set1_epi8(99)), _mm_setzero_si128()));
  if ((in_range != 0xFFFF) | (fa >= 100) | (fb >= 100)) [[unlikely]]
    return false;
  // Byte pairs (the first the higher) to 16-bit lanes below 10^4, pairs of
  // those to 32-bit lanes below 10^8, pairs of those to one 64-bit lane each.
  const __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(raw, _mm_set1_epi16(0xFF)), Opaque(_mm_set1_epi16(100))), _mm_srli_epi16(raw, 8));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(10000 | (1 << 16)));
  const __m128i eights = _mm_add_epi64(_mm_mul_epu32(quads, _mm_set1_epi64x(100000000)), _mm_srli_epi64(quads, 32));
  const auto la = static_cast<int64_t>(_mm_cvtsi128_si64(eights));
  const auto lb = static_cast<int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
  const int64_t x = static_cast<int64_t>(fa) * static_cast<int64_t>(small::kPow[16]) + la;
  const int64_t y = static_cast<int64_t>(fb) * static_cast<int64_t>(small::kPow[16]) + lb;
  int64_t product;
  if (__builtin_mul_overflow(x, y, &product)) [[unlikely]]  // also keeps it below 2^63
    return false;
  const auto mag = static_cast<uint64_t>(product);
  const uint64_t unit = small::kPow[cut];
  uint64_t q = small::DivPow10(mag + unit / 2, cut);  // half up; no wrap below 2^63 + 2^62
  const int p = rtype >> 8;
  if (q - 1 >= small::kPow[p] - 1) [[unlikely]]  // zero, or past the precision
    return false;
  const bool rounded = q * unit != mag;
  if (rtype & 1) q *= 10;  // an odd scale keeps one digit slot below its last digit
  // q is below 10^18: its first digit byte and two halves of eight digits.
  const uint64_t first = q / small::kPow[16];
  const uint64_t high8 = q / small::kPow[8];
  const uint64_t low8 = q - high8 * small::kPow[8];
  const uint64_t mid8 = high8 - first * small::kPow[8];
  // Each half split into two 32-bit lanes below 10^4, those into 16-bit lanes,
  // each of those into its two digit bytes, the higher first in memory.
  const __m128i v =
      _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(mid8)), _mm_cvtsi64_si128(static_cast<int64_t>(low8)));
  const __m128i hi4 = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi64x(109951163)), 40);  // v / 10^4
  const __m128i lo4 = _mm_sub_epi64(v, _mm_mul_epu32(hi4, _mm_set1_epi64x(10000)));
  const __m128i fours = _mm_or_si128(hi4, _mm_slli_epi64(lo4, 32));
  const __m128i words = _mm_packs_epi32(fours, fours);
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(words, _mm_set1_epi16(5243)), 3);  // exact below 43,699
  const __m128i ones = _mm_sub_epi16(words, _mm_mullo_epi16(hundreds, Opaque(_mm_set1_epi16(100))));
  const __m128i bytes = _mm_or_si128(hundreds, _mm_slli_epi16(ones, 8));
  const bool neg = ((ad[0] ^ bd[0]) & 0x80) != 0;
  rd[0] = static_cast<uint8_t>(first | (neg ? 0x80u : 0u));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rd + 1), bytes);
  flags = (rounded ? KxBCDII_ROUNDED : 0u) | (neg ? KxBCDII_NEGATIVE : 0u);
  return true;
}

#endif

// The product of one type: the vector path where it decides, else the scalar one.
inline bool Product(uint8_t* rd, uint16_t rtype, const uint8_t* ad, const uint8_t* bd, int mode, uint32_t& flags) {
#if defined(__SSE2__)
  if (mode == KxBCDII_ROUND_HALF_UP && ProductVector(rd, rtype, ad, bd, flags)) return true;
#endif
  return ProductScalar(rd, rtype, ad, bd, mode, flags);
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

// Add and subtract past the one-type path of nine digit bytes.
[[gnu::noinline]] uint32_t AddOrSubRest(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                                        uint16_t bt, int mode, bool subtract) {
  uint32_t flags;
  if (same::Result(rd, rtype, ad, at, bd, bt, subtract, flags)) return flags;
  return AddOrSubWide(rd, rtype, ad, at, bd, bt, mode, subtract);
}

// Type words of precision 16 to 18 (0x1000 to 0x12FF) whose type has nine
// digit bytes and a valid scale.
constexpr std::array<bool, 0x300> kNineBytes = [] {
  std::array<bool, 0x300> t{};
  for (int i = 0; i < 0x300; ++i) {
    const int p = 16 + (i >> 8), s = static_cast<int8_t>(i & 0xFF);
    t[static_cast<size_t>(i)] = p / 2 + ((p | s) & 1) == 9 && s >= -62 && s <= 62;
  }
  return t;
}();

// The one-type sum of nine digit bytes inline, everything else out of line.
inline uint32_t AddOrSub(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                         int mode, bool subtract) {
  uint32_t flags;
  const unsigned index = static_cast<unsigned>(rtype) - 0x1000u;
  if (at == rtype && bt == rtype && index < kNineBytes.size() && kNineBytes[index] && rd != nullptr && ad != nullptr &&
      bd != nullptr &&
      same::AddOrSub<true>(rd, rtype >> 8, static_cast<int8_t>(rtype & 0xFF), 9, ad, bd, subtract, flags))
    return flags;
  return AddOrSubRest(rd, rtype, ad, at, bd, bt, mode, subtract);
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
