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

// Eight digit bytes as one integer below 10^16, pairs of bytes combined
// at once; false when a byte is 100 or more.
inline bool Read8(const uint8_t* bytes, uint64_t& out) {
  uint64_t x;
  std::memcpy(&x, bytes, 8);  // the first byte in the lowest lane
  // A byte of 100 or more has bit 7 set, or gets it when 28 is added.
  if ((x | (x + 0x1C1C1C1C1C1C1C1Cull)) & 0x8080808080808080ull) return false;
  x = (x & 0x00FF00FF00FF00FFull) * 100 + ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = (x & 0x0000FFFF0000FFFFull) * 10000 + ((x >> 16) & 0x0000FFFF0000FFFFull);
  out = (x & 0xFFFFFFFFull) * 100000000 + (x >> 32);
  return true;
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

uint32_t AddOrSub(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt, int mode,
                  bool subtract) {
  const TypeInfo rt = Info(rtype);
  uint32_t flags;
  if (FastResult(rd, rt, ad, at, bd, bt, mode, subtract ? '-' : '+', flags)) return flags;
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT))
    return f;
  AddSigned(a, b, subtract, r);
  return Fit(r, rd, rt, mode);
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
  const TypeInfo rt = Info(rtype);
  uint32_t flags;
  if (FastResult(rd, rt, ad, at, bd, bt, mode, '*', flags)) return flags;
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT))
    return f;
  Multiply(a, b, r);
  return Fit(r, rd, rt, mode);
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
  return KxBCDIIAddTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIISub(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return KxBCDIISubTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIIMulEx(KxBCDII* r, const KxBCDII* a, const KxBCDII* b, int mode) {
  if (!r || !a || !b) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return KxBCDIIMulTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), mode);
}
KX_API uint32_t KxBCDIIMul(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) { return KxBCDIIMulEx(r, a, b, 0); }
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
