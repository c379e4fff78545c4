// Conversions of KxBCDII values to and from doubles, 64-bit integers, the
// OLE DECIMAL, the ODBC numeric structure and packed BCD.
#include <cmath>

#include "kxsys/decimal/bcd_core.h"
#include "kxsys/kx_bcd.h"

using namespace kxsys::bcd;
using kxsys::bcd::Digits;
using kxsys::bcd::TypeOf;

namespace {

using u128 = unsigned __int128;

// 10^e built by repeated multiplication (eight places at a time).
double PowerOfTen(int e) {
  // A negative e passes both loops and yields 1.0, so callers negate a negative scale first and
  // then divide or multiply as needed. Powers up to 10^22 are exact in a double; beyond that the
  // products may round.
  double p = 1.0;
  while (e >= 8) {
    p *= 1e8;
    e -= 8;
  }
  while (e-- > 0) p *= 10.0;
  return p;
}

// The digits of an unsigned integer as a working value whose lowest digit
// stands at position lo.
void FromInteger(u128 n, int lo, Wide& w) {
  w.lo = lo;
  w.len = 0;
  w.neg = false;
  // Digits are stored lowest first: 12345 with lo = -2 gives 5, 4, 3, 2, 1 at positions -2 to 2,
  // which is 123.45. For n = 0 the loop does not run and len stays 0.
  while (n) {
    w.d[w.len++] = static_cast<uint8_t>(n % 10);
    n /= 10;
  }
}

// The digits of w from its top down to position lo read as an integer;
// false when it needs more than `bits` bits.
bool ToInteger(const Wide& w, int lo, int bits, u128& out) {
  // A shift by the full width of 128 would be undefined, hence the separate case.
  const u128 limit = bits >= 128 ? ~u128(0) : ((u128(1) << bits) - 1);
  u128 v = 0;
  const int top = w.TopNonZero();
  if (top == INT_MIN) {
    out = 0;
    return true;
  }
  for (int pos = top; pos >= lo; --pos) {
    const unsigned d = static_cast<unsigned>(w.Digit(pos));
    // Tests before multiplying, so v * 10 + d can't wrap. With 8 bits the limit is 255: after v =
    // 25 a digit 5 passes, since (255 - 5) / 10 is 25, but a digit 6 gives 24 and is refused. On
    // refusal out is left alone.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Looks up the type and unpacks the digits, refusing a null pointer or bad type before any digit
// is read. A NaN is not noticed here, so callers test digits[0] themselves, which is non-null once
// this has returned true.
bool ReadValue(const uint8_t* digits, uint16_t type, TypeInfo& t, Wide& w) {
  t = Info(type);
  if (digits == nullptr || !t.valid) return false;
  Unpack(digits, t, w);
  return true;
}

// value = n x 10^-k fitted by truncation; the sign is applied afterwards.
uint32_t FromInt(uint8_t* digits, uint16_t type, u128 magnitude, bool negative, int k) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  // An out-of-range k still leaves a NaN in the target, whereas a null pointer or bad type returns
  // with nothing written.
  if (k > 200 || k < -200) {
    SetNan(digits, t);
    return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  }
  Wide w;
  FromInteger(magnitude, -k, w);
  uint32_t flags = Fit(w, digits, t, 4);
  // Fit sees an unsigned value, so the sign goes in only when something nonzero is left. With two
  // decimals, -5 and k = 3 is -0.005, which truncates to zero and must not carry the sign bit.
  if (negative && !(flags & (KxBCDII_NAN_RESULT | KxBCDII_ZERO))) {
    digits[0] |= 0x80;
    flags |= KxBCDII_NEGATIVE;
  }
  return flags;
}

// Rounds value x 10^k to a 64-bit integer. Each error return comes before the store, so *out keeps
// its old content on failure.
template <class T>
uint32_t ToInt(T* out, const uint8_t* digits, uint16_t type, int k, int mode, bool is_signed) {
  TypeInfo t;
  Wide w;
  if (out == nullptr || !ReadValue(digits, type, t, w) || k > 126 || k < -126)
    return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  if (IsNanByte(digits[0])) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  // The largest signed 64-bit value has 19 digits and the largest unsigned one 20. This bound only
  // limits the digit count; the exact range is tested further down.
  const int p = is_signed ? 19 : 20;
  const uint32_t flags = RoundTo(w, p, k, mode);
  if (flags & KxBCDII_NAN_RESULT) return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  // Leaves before the sign test for unsigned targets, so -0.4 rounded to no places is accepted as
  // 0, while -1 is an overflow.
  if (flags & KxBCDII_ZERO) {
    *out = 0;
    return flags;
  }
  u128 v = 0;
  // Reading down to position -k applies the factor 10^k: 123.45 with k = 2 takes positions 2 to -2
  // and gives 12345.
  ToInteger(w, -k, 128, v);
  if (is_signed) {
    // The negative side reaches one further, to 2^63. Negating as unsigned lets that magnitude
    // become INT64_MIN without signed overflow.
    const u128 limit = w.neg ? (u128(1) << 63) : ((u128(1) << 63) - 1);
    if (v > limit) return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
    const int64_t r = w.neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : static_cast<int64_t>(v);
    *out = static_cast<T>(r);
  } else {
    if (w.neg || v > u128(UINT64_MAX)) return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
    *out = static_cast<T>(static_cast<uint64_t>(v));
  }
  return flags;
}

// The integer value x 10^S of a decimal, limited to `bits` bits.
uint32_t ToScaledInteger(const uint8_t* digits, uint16_t type, int bits, u128& v, TypeInfo& t, bool& neg) {
  Wide w;
  if (!ReadValue(digits, type, t, w)) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  if (IsNanByte(digits[0])) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  neg = w.neg;
  // A zero whose sign bit is set is reported as plain zero, so no negative zero reaches the output
  // structures.
  if (w.IsZero()) {
    v = 0;
    neg = false;
    return KxBCDII_ZERO;
  }
  // The type's own lowest position is -s, so there is nothing to round. 123.45 with s = 2 gives
  // 12345, and 1200 with s = -2 gives 12.
  if (!ToInteger(w, -t.s, bits, v)) return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  return neg ? KxBCDII_NEGATIVE : 0u;
}

// Places the integer by the scale of the target type: 12345 becomes 123.45 for s = 2, and 123
// becomes 1230 for s = -1. As the lowest digit lands on the type's last place, only too many
// digits can make it fail.
uint32_t FromScaledInteger(uint8_t* digits, uint16_t type, u128 v, bool negative) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  Wide w;
  FromInteger(v, -t.s, w);
  uint32_t flags = Fit(w, digits, t, 0);
  if (negative && !(flags & (KxBCDII_NAN_RESULT | KxBCDII_ZERO))) {
    digits[0] |= 0x80;
    flags |= KxBCDII_NEGATIVE;
  }
  return flags;
}

// Layout of a packed BCD field: total digits, signed or not, and how many of the digits stand
// after the point.
struct BcdDescriptor {
  int digits;
  bool is_signed;
  int scale;
  bool valid;
};

// The digit count is in the upper 16 bits, the signed mark in bit 15 and the scale below it, so
// 0x00088002 is 8 signed digits with 2 decimals. The limit of 200 digits matches the nibble arrays
// of both BCD routines and must change together with them.
BcdDescriptor Describe(uint32_t descriptor) {
  BcdDescriptor d;
  d.digits = static_cast<int>(descriptor >> 16);
  d.is_signed = (descriptor & 0x8000u) != 0;
  d.scale = static_cast<int>(descriptor & 0x7FFFu);
  d.valid = d.digits >= 1 && d.digits <= 200 && d.scale <= 200;
  return d;
}

// Replaces the D digits n by 8 x 10^(D-1) - n (the signed form's excess).
void ExcessComplement(uint8_t* nib, int digits) {
  int borrow = 0;
  for (int i = digits - 1; i >= 0; --i) {
    // Schoolbook subtraction from the last digit up, with 8 as the only nonzero digit of the
    // minuend. For 8 digits, 00012345 turns into 79987655. A second pass restores the input, which
    // is why reading and writing share this routine.
    int v = (i == 0 ? 8 : 0) - nib[i] - borrow;
    borrow = v < 0;
    nib[i] = static_cast<uint8_t>(v < 0 ? v + 10 : v);
  }
}

}  // namespace

KX_API uint32_t KxBCDII2DoubleTL(double* out, const uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (out == nullptr || digits == nullptr || !t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  if (IsNanByte(digits[0])) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  double b = 0.0;
  bool started = false;
  for (int i = 0; i < t.n; ++i) {
    // The digits are base 100, and the top bit of the first byte is the sign, so it has to be
    // masked off there. A zero with that bit set thus still counts as zero.
    const int v = i == 0 ? (digits[0] & 0x7F) : digits[i];
    if (!started && v == 0) continue;
    started = true;
    b = 100.0 * b + v;
  }
  if (!started) {
    *out = 0.0;
    return KxBCDII_ZERO;
  }
  // With an odd scale the last byte also covers one place beyond it, so the exponent is rounded up
  // to an even number. 12.3 with s = 3 is held as 0, 12, 30, 0, read as 123000, and divided by
  // 10^4. For s = -1 the exponent becomes 0.
  const int e = t.s + (t.s & 1);
  if (e >= 0)
    b /= PowerOfTen(e);
  else
    b *= PowerOfTen(-e);
  const bool neg = (digits[0] & 0x80) != 0;
  *out = neg ? -b : b;
  return neg ? KxBCDII_NEGATIVE : 0u;
}
// The forms without TL take digits and type from the value itself and turn a null value away
// before reading either.
KX_API uint32_t KxBCDII2Double(double* out, const KxBCDII* v) {
  return v ? KxBCDII2DoubleTL(out, Digits(v), TypeOf(v)) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

KX_API uint32_t KxBCDIIGetFromDoubleTL(uint8_t* digits, uint16_t type, double x) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  if (!std::isfinite(x)) {
    SetNan(digits, t);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  const double scaled = t.s >= 0 ? std::fabs(x) * PowerOfTen(t.s) : std::fabs(x) / PowerOfTen(-t.s);
  // Rounds halves away from zero, because the sign is kept apart. 2.675 with two decimals becomes
  // 268, but 1.005 x 100 lands just under 100.5 and gives 100. The flags do not report this
  // rounding.
  double b = std::floor(scaled + 0.5);
  std::memset(digits, 0, static_cast<size_t>(t.n));
  // b is a whole number here, so this means b is 0. The digits are already cleared, and a tiny
  // negative input ends as zero without a sign.
  if (b < 0.125) return KxBCDII_ZERO;
  Wide w;
  w.lo = -t.s;
  w.len = 0;
  w.neg = x < 0;
  // Peels decimal digits off the low end, at most p of them. 9.96 for two digits with one decimal
  // scales to 100; after two digits 1 is left over, which is the overflow tested next.
  while (b >= 1.0 && w.len < t.p) {
    const double q = std::floor(b / 10.0);
    w.d[w.len++] = static_cast<uint8_t>(b - q * 10.0);
    b = q;
  }
  if (b >= 1.0) {
    SetNan(digits, t);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  if (w.TopNonZero() >= t.Top()) {
    SetNan(digits, t);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  }
  Pack(w, digits, t);
  return w.neg ? KxBCDII_NEGATIVE : 0u;
}
KX_API uint32_t KxBCDIIGetFromDouble(KxBCDII* v, double x) {
  return v ? KxBCDIIGetFromDoubleTL(Digits(v), TypeOf(v), x) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

// Picks a type by the size of x from the exponent bits in integer arithmetic: m places before the
// point and c after, with c + m digits in total. For 1.0, m is 1 and c is 16, giving 0x1110. The
// sign bit is masked out, so x and -x get the same type.
KX_API uint16_t KxBCDIITypeForDouble(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  const uint32_t w = static_cast<uint32_t>(bits >> 32);
  int64_t m = ((static_cast<int64_t>(w & 0x7FF80000u) - 2708000) * 646457007) / (int64_t(1) << 51) - 306;
  int64_t c = 323 - static_cast<int64_t>((static_cast<uint64_t>(w & 0x7FF00000u) * 646457007u) >> 51);
  // Very large and very small inputs are clamped so that at least one digit remains: 1e100 gets m
  // = 63 and c = -62, and 0.0 gets c = 62 and m = -61.
  if (m > 63) {
    m = 63;
    c = std::max<int64_t>(c, -62);
  } else if (c >= 63) {
    c = 62;
    m = std::max<int64_t>(m, -61);
  }
  return static_cast<uint16_t>((((c + m) & 0xFF) << 8) | (c & 0xFF));
}

KX_API uint32_t KxBCDII2Int64TL(int64_t* out, const uint8_t* digits, uint16_t type, int k, int mode) {
  return ToInt(out, digits, type, k, mode, true);
}
KX_API uint32_t KxBCDII2Int64(int64_t* out, const KxBCDII* v, int k) {
  return v ? KxBCDII2Int64TL(out, Digits(v), TypeOf(v), k, 0) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}
KX_API uint32_t KxBCDII2UInt64TL(uint64_t* out, const uint8_t* digits, uint16_t type, int k, int mode) {
  return ToInt(out, digits, type, k, mode, false);
}
KX_API uint32_t KxBCDII2UInt64(uint64_t* out, const KxBCDII* v, int k) {
  return v ? KxBCDII2UInt64TL(out, Digits(v), TypeOf(v), k, 0) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

KX_API uint32_t KxBCDIIGetFromInt64TL(uint8_t* digits, uint16_t type, int64_t n, int k) {
  // Negating in unsigned arithmetic is defined for INT64_MIN too, whose magnitude 2^63 does not
  // fit an int64_t.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  return FromInt(digits, type, magnitude, n < 0, k);
}
KX_API uint32_t KxBCDIIGetFromInt64(KxBCDII* v, int64_t n, int k) {
  return v ? KxBCDIIGetFromInt64TL(Digits(v), TypeOf(v), n, k) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}
KX_API uint32_t KxBCDIIGetFromUInt64TL(uint8_t* digits, uint16_t type, uint64_t n, int k) {
  return FromInt(digits, type, n, false, k);
}
KX_API uint32_t KxBCDIIGetFromUInt64(KxBCDII* v, uint64_t n, int k) {
  return v ? KxBCDIIGetFromUInt64TL(Digits(v), TypeOf(v), n, k) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

KX_API uint32_t KxBCDII2DECIMALTL(KxDECIMAL* out, const uint8_t* digits, uint16_t type) {
  if (out == nullptr) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  u128 v = 0;
  TypeInfo t;
  bool neg = false;
  const uint32_t flags = ToScaledInteger(digits, type, 96, v, t, neg);
  // Errors return before the first store, so the caller's structure stays as it was. Zero is no
  // error and is written.
  if (flags & (KxBCDII_INVALID | KxBCDII_NAN_RESULT)) return flags;
  out->scale = static_cast<uint8_t>(t.s);
  out->sign = neg ? 0x80 : 0;
  out->hi32 = static_cast<uint32_t>(v >> 64);
  out->lo64 = static_cast<uint64_t>(v);
  return flags;
}
KX_API uint32_t KxBCDII2DECIMAL(KxDECIMAL* out, const KxBCDII* v) {
  return v ? KxBCDII2DECIMALTL(out, Digits(v), TypeOf(v)) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}
KX_API uint32_t KxBCDIIGetFromDECIMALTL(uint8_t* digits, uint16_t type, const KxDECIMAL* in) {
  if (in == nullptr) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  // The input's scale field is not read; the target type alone decides where the point goes.
  const u128 v = (u128(in->hi32) << 64) | in->lo64;
  return FromScaledInteger(digits, type, v, in->sign == 0x80);
}
KX_API uint32_t KxBCDIIGetFromDECIMAL(KxBCDII* v, const KxDECIMAL* in) {
  return v ? KxBCDIIGetFromDECIMALTL(Digits(v), TypeOf(v), in) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

KX_API uint32_t KxBCDII2SqlNumericStructTL(KxSqlNumeric* out, const uint8_t* digits, uint16_t type) {
  if (out == nullptr) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  u128 v = 0;
  TypeInfo t;
  bool neg = false;
  const uint32_t flags = ToScaledInteger(digits, type, 128, v, t, neg);
  if (flags & (KxBCDII_INVALID | KxBCDII_NAN_RESULT)) return flags;
  out->precision = static_cast<uint8_t>(t.p);
  out->scale = static_cast<int8_t>(t.s);
  // ODBC uses 1 for positive and 0 for negative, and val holds the magnitude with its lowest byte
  // first.
  out->sign = neg ? 0 : 1;
  for (int i = 0; i < 16; ++i) out->val[i] = static_cast<uint8_t>(v >> (8 * i));
  return flags;
}
KX_API uint32_t KxBCDII2SqlNumericStruct(KxSqlNumeric* out, const KxBCDII* v) {
  return v ? KxBCDII2SqlNumericStructTL(out, Digits(v), TypeOf(v)) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}
KX_API uint32_t KxBCDIIGetFromSqlNumericStructTL(uint8_t* digits, uint16_t type, const KxSqlNumeric* in) {
  if (in == nullptr) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  u128 v = 0;
  for (int i = 15; i >= 0; --i) v = (v << 8) | in->val[i];
  return FromScaledInteger(digits, type, v, in->sign == 0);
}
KX_API uint32_t KxBCDIIGetFromSqlNumericStruct(KxBCDII* v, const KxSqlNumeric* in) {
  return v ? KxBCDIIGetFromSqlNumericStructTL(Digits(v), TypeOf(v), in) : KxBCDII_INVALID | KxBCDII_NAN_RESULT;
}

KX_API uint32_t KxBCDII2BCDTL(uint8_t* out, uint32_t descriptor, const uint8_t* digits, uint16_t type) {
  const BcdDescriptor d = Describe(descriptor);
  TypeInfo t;
  Wide w;
  if (out == nullptr || !d.valid || !ReadValue(digits, type, t, w)) return 2;
  if (IsNanByte(digits[0])) return 14;
  if (w.neg && !d.is_signed) return 14;
  const int int_room = d.digits - d.scale;
  const int top = w.TopNonZero();
  if (top != INT_MIN) {
    // Digits are not rounded away. 123.45 is refused for one decimal, and also for 4 digits with 2
    // decimals, where only two places stand before the point.
    if (-w.LowNonZero() > d.scale || top + 1 > int_room) return 14;
    // The first nibble also carries the added 8, so its digit may be 7 at most: 7 + 8 = 15 still
    // fits four bits.
    if (d.is_signed && top + 1 == int_room && w.Digit(top) > 7) return 14;
  }
  // Nibble i stands for position int_room - 1 - i.
  uint8_t nib[200] = {};
  for (int i = 0; i < d.digits; ++i) nib[i] = static_cast<uint8_t>(w.Digit(int_room - 1 - i));
  const bool negative = w.neg && top != INT_MIN;
  // Positive values get 8 added to the first digit and negative ones are subtracted from 8 x
  // 10^(D-1), so comparing the bytes orders the values. 123.45 in 8 digits is 80 01 23 45, and
  // -123.45 is 79 98 76 55.
  if (d.is_signed) {
    if (!negative) {
      nib[0] = static_cast<uint8_t>(nib[0] + 8);
    } else {
      ExcessComplement(nib, d.digits);
    }
  }
  const int bytes = (d.digits + 1) / 2;
  for (int b = 0; b < bytes; ++b) {
    const int hi = nib[2 * b];
    // An odd digit count leaves the last low nibble zero: five signed digits of 123.45 give 92 34
    // 50.
    const int lo = 2 * b + 1 < d.digits ? nib[2 * b + 1] : 0;
    out[b] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return 0;
}
KX_API uint32_t KxBCDII2BCD(uint8_t* out, uint32_t descriptor, const KxBCDII* v) {
  return v ? KxBCDII2BCDTL(out, descriptor, Digits(v), TypeOf(v)) : 2;
}

KX_API uint32_t KxBCDIIGetFromBCDTL(uint8_t* digits, uint16_t type, const uint8_t* in, uint32_t descriptor) {
  const BcdDescriptor d = Describe(descriptor);
  const TypeInfo t = Info(type);
  if (digits == nullptr || in == nullptr || !d.valid || !t.valid) return 2;
  uint8_t nib[200] = {};
  for (int i = 0; i < d.digits; ++i) {
    nib[i] = static_cast<uint8_t>(i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 0x0F);
    // Only the first nibble of a signed field may exceed 9, because it holds a digit plus 8.
    if (nib[i] > 9 && !(i == 0 && d.is_signed)) return 2;
  }
  bool negative = false;
  if (d.is_signed) {
    // A first nibble of 8 or more marks zero or a positive value; anything lower is a negative one
    // in complement form.
    if (nib[0] >= 8) {
      nib[0] = static_cast<uint8_t>(nib[0] - 8);
    } else {
      negative = true;
      ExcessComplement(nib, d.digits);
    }
    if (nib[0] > 9) return 2;
  }
  Wide w;
  w.lo = -d.scale;
  w.len = d.digits;
  w.neg = false;
  for (int i = 0; i < d.digits; ++i) w.d[d.digits - 1 - i] = nib[i];
  if (w.IsZero()) {
    std::memset(digits, 0, static_cast<size_t>(t.n));
    return 0;
  }
  // Returns 14 when a nonzero digit lies outside the type on either side, with the target left
  // unchanged. The zero case has to be settled before this, as zero has no highest digit.
  if (w.TopNonZero() >= t.Top() || w.LowNonZero() < -t.s) return 14;
  w.neg = negative;
  Pack(w, digits, t);
  return 0;
}
KX_API uint32_t KxBCDIIGetFromBCD(KxBCDII* v, const uint8_t* in, uint32_t descriptor) {
  return v ? KxBCDIIGetFromBCDTL(Digits(v), TypeOf(v), in, descriptor) : 2;
}
