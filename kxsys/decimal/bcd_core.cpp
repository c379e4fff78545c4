/*
 * Does decimal arithmetic digit by digit on Wide runs. AddSigned, Multiply and DivideTo produce a
 * result run; Fit then rounds it through RoundTo and either packs it or stores NaN. Signs are kept
 * apart from magnitudes and settled after or beside the digit work. Positions outside a run read
 * as zero, so operands with different positions combine without being aligned first.
 * FormatToBuffer takes the other way out, from digit bytes through an optional RoundTo to text.
 */
#include "kxsys/decimal/bcd_core.h"

#include <algorithm>

#include "kxsys/kx_bcd.h"

namespace kxsys::bcd {

size_t ValueSize(uint16_t type) { return 2 + static_cast<size_t>(Info(type).n); }

void Wide::Trim() {
  int first = 0;
  while (first < len && d[first] == 0) ++first;
  // Leaving here for an all-zero run also guarantees that the scan from the top below meets a
  // non-zero digit and stops.
  if (first == len) {
    len = 0;
    return;
  }
  int last = len - 1;
  while (d[last] == 0) --last;
  if (first > 0) std::memmove(d, d + first, static_cast<size_t>(last - first + 1));
  lo += first;
  len = last - first + 1;
}

bool Wide::Span(int low, int high) {
  if (high < low) {
    lo = low;
    len = 0;
    return true;
  }
  // On failure the run keeps its old contents; neg is not touched in either case.
  if (high - low + 1 > kCap) return false;
  lo = low;
  len = high - low + 1;
  std::memset(d, 0, static_cast<size_t>(len));
  return true;
}

void Unpack(const uint8_t* digits, const TypeInfo& t, Wide& w) {
  w.lo = t.low;
  w.len = 2 * t.n;
  w.neg = t.n > 0 && (digits[0] & 0x80) != 0;
  for (int j = 0; j < t.n; ++j) {
    // The last byte holds the lowest pair of digits. For precision 5 and scale 2, 123.45 is stored
    // as 1, 23, 45 with low = -2, so 45 gives d[0] = 5 and d[1] = 4.
    const int bi = t.n - 1 - j;
    const int v = bi == 0 ? (digits[0] & 0x7F) : digits[bi];
    w.d[2 * j] = static_cast<uint8_t>(v % 10);
    w.d[2 * j + 1] = static_cast<uint8_t>(v / 10);
  }
}

void Pack(const Wide& w, uint8_t* digits, const TypeInfo& t) {
  for (int j = 0; j < t.n; ++j) {
    const int pos = t.low + 2 * j;
    digits[t.n - 1 - j] = static_cast<uint8_t>(w.Digit(pos + 1) * 10 + w.Digit(pos));
  }
  // The sign goes in after the loop, which overwrites digits[0]; a pair is at most 99 and leaves
  // the top bit free.
  if (t.n > 0 && w.neg) digits[0] |= 0x80;
}

void SetNan(uint8_t* digits, const TypeInfo& t) {
  // Digit pairs end at 99, so this byte alone marks NaN and the others may keep old contents.
  if (t.n > 0) digits[0] = kNanByte;
}

uint32_t RoundTo(Wide& w, int p, int s, int mode) {
  const int top = w.TopNonZero();
  if (top == INT_MIN) {
    w.neg = false;
    w.lo = -s;
    w.len = 0;
    return KxBCDII_ZERO;
  }
  if (top >= p - s) return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  const int cut = -s;
  bool dropped = false;
  // Negative when the run starts above the cut; the loop then does not run.
  const int below = std::min(w.len, cut - w.lo);
  for (int i = 0; i < below; ++i) dropped |= w.d[i] != 0;
  if (!dropped) return w.neg ? KxBCDII_NEGATIVE : 0u;

  const int first_dropped = w.Digit(cut - 1);
  bool up;
  // up means growing the magnitude, so modes 1 and 2 depend on the sign: they round toward plus
  // and minus infinity. Mode 3 rounds away from zero, 4 toward zero, and the default takes halves
  // away from zero.
  switch (mode) {
    case 1:
      up = !w.neg;
      break;
    case 2:
      up = w.neg;
      break;
    case 3:
      up = true;
      break;
    case 4:
      up = false;
      break;
    default:
      up = first_dropped >= 5;
      break;
  }
  // Keep the positions cut .. top + 1 (room for the carry).
  Wide kept;
  kept.neg = w.neg;
  // When the whole value lies below the cut the run starts as zeros, and rounding up still works:
  // 0.007 at scale 2 becomes 0.01.
  kept.Span(cut, std::max(top, cut) + 1);
  for (int pos = cut; pos <= top; ++pos) kept.d[pos - cut] = static_cast<uint8_t>(w.Digit(pos));
  if (up) {
    int i = 0;
    // The extra top position is zero, so the carry stops there at the latest.
    while (true) {
      if (++kept.d[i] < 10) break;
      kept.d[i] = 0;
      ++i;
    }
  }
  w = kept;
  // A carry can outgrow the type after the first check passed: 99.96 with precision 3 and scale 1
  // becomes 100.0.
  if (w.Digit(p - s) != 0 || w.TopNonZero() >= p - s) return KxBCDII_ROUNDED | KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW;
  if (w.IsZero()) {
    w.neg = false;
    return KxBCDII_ROUNDED | KxBCDII_ZERO;
  }
  return w.neg ? (KxBCDII_ROUNDED | KxBCDII_NEGATIVE) : KxBCDII_ROUNDED;
}

uint32_t Fit(Wide& w, uint8_t* digits, const TypeInfo& t, int mode) {
  // An invalid type leaves digits unwritten, unlike an overflow, which stores NaN.
  if (!t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  const uint32_t flags = RoundTo(w, t.p, t.s, mode);
  if (flags & KxBCDII_NAN_RESULT)
    SetNan(digits, t);
  else
    Pack(w, digits, t);
  return flags;
}

int CompareMagnitude(const Wide& a, const Wide& b) {
  const int ta = a.TopNonZero(), tb = b.TopNonZero();
  // Zero has no top position, so it is ranked below any non-zero magnitude here; signs play no
  // part.
  if (ta == INT_MIN || tb == INT_MIN) return (ta == INT_MIN ? 0 : 1) - (tb == INT_MIN ? 0 : 1);
  if (ta != tb) return ta > tb ? 1 : -1;
  const int low = std::min(a.lo, b.lo);
  for (int pos = ta; pos >= low; --pos) {
    const int x = a.Digit(pos), y = b.Digit(pos);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

namespace {

// For a subtraction a must not be smaller than b, or the last borrow is lost; AddSigned compares
// first to ensure this.
bool MagnitudeOp(const Wide& a, const Wide& b, bool subtract, Wide& out) {
  const int low = std::min(a.lo, b.lo);
  const int high = std::max(a.lo + a.len, b.lo + b.len);  // exclusive; one more for the carry
  Wide r;
  if (!r.Span(low, high)) return false;
  int carry = 0;
  for (int pos = low; pos <= high; ++pos) {
    int v = subtract ? a.Digit(pos) - b.Digit(pos) - carry : a.Digit(pos) + b.Digit(pos) + carry;
    if (subtract) {
      carry = v < 0;
      if (v < 0) v += 10;
    } else {
      carry = v >= 10;
      if (v >= 10) v -= 10;
    }
    r.d[pos - low] = static_cast<uint8_t>(v);
  }
  r.neg = false;
  out = r;
  return true;
}

}  // namespace

// Trimming copies keeps the span of the result short. out must be a different object from a,
// because a.neg is read after out is written.
void AddSigned(const Wide& a, const Wide& b, bool negate_b, Wide& out) {
  const bool bneg = b.neg != negate_b;
  Wide ta = a, tb = b;
  ta.Trim();
  tb.Trim();
  if (a.neg == bneg) {
    MagnitudeOp(ta, tb, false, out);
    out.neg = a.neg;
    return;
  }
  const int c = CompareMagnitude(ta, tb);
  if (c == 0) {
    out.lo = 0;
    out.len = 0;
    out.neg = false;
    return;
  }
  if (c > 0) {
    MagnitudeOp(ta, tb, true, out);
    out.neg = a.neg;
  } else {
    MagnitudeOp(tb, ta, true, out);
    out.neg = bneg;
  }
}

bool Multiply(const Wide& a, const Wide& b, Wide& out) {
  Wide ta = a, tb = b;
  ta.Trim();
  tb.Trim();
  Wide r;
  r.neg = a.neg != b.neg;
  if (ta.len == 0 || tb.len == 0) {
    r.lo = 0;
    r.len = 0;
    out = r;
    return true;
  }
  if (!r.Span(ta.lo + tb.lo, ta.lo + tb.lo + ta.len + tb.len - 1)) return false;
  // Column sums stay below 420 * 81 = 34020, so carries can wait for one pass at the end. 12 * 34
  // collects 8, 10, 3 and resolves to 408.
  uint32_t acc[Wide::kCap] = {};
  for (int i = 0; i < ta.len; ++i) {
    const uint32_t x = ta.d[i];
    if (!x) continue;
    for (int j = 0; j < tb.len; ++j) acc[i + j] += x * tb.d[j];
  }
  uint32_t carry = 0;
  for (int k = 0; k < r.len; ++k) {
    const uint32_t v = acc[k] + carry;
    r.d[k] = static_cast<uint8_t>(v % 10);
    carry = v / 10;
  }
  out = r;
  return true;
}

bool DivideTo(const Wide& a, const Wide& b, int low_pos, Wide& out, bool& sticky) {
  Wide ta = a, tb = b;
  ta.Trim();
  tb.Trim();
  sticky = false;
  out.neg = a.neg != b.neg;
  if (tb.len == 0) return false;
  if (ta.len == 0) {
    out.lo = low_pos;
    out.len = 0;
    return true;
  }
  // Quotient digits from position low_pos: floor(A * 10^z / B) with
  // A, B the digit runs as integers and z = a.lo - b.lo - low_pos.
  const int z = ta.lo - tb.lo - low_pos;
  // For 10 / 4 with low_pos = -1, trimming leaves 1 at position 1, so z = 2, the numerator is 100
  // and the quotient digits 025 read as 2.5.
  int num_len = ta.len + z;  // digits of the numerator
  if (num_len <= 0) {
    out.lo = low_pos;
    out.len = 0;
    sticky = true;
    return true;
  }
  if (num_len > Wide::kCap) return false;
  auto numerator_digit = [&](int k) -> int {  // k-th digit from the top
    return k < ta.len ? ta.d[ta.len - 1 - k] : 0;
  };
  if (z < 0) {
    // Numerator digits cut off by a negative z cannot change the floored quotient, only sticky.
    for (int k = num_len; k < ta.len; ++k) sticky |= numerator_digit(k) != 0;
  }
  const int bl = tb.len;
  uint8_t r[Wide::kCap + 2] = {};
  const int rl = bl + 1;
  out.lo = low_pos;
  out.len = num_len;
  for (int k = 0; k < num_len; ++k) {
    // Multiplies the remainder by ten. It is smaller than the divisor, so the digit shifted out is
    // zero and one digit beyond bl is enough.
    std::memmove(r + 1, r, static_cast<size_t>(rl - 1));
    r[0] = static_cast<uint8_t>(numerator_digit(k));
    int q = 0;
    while (true) {
      int cmp = 0;
      for (int i = rl - 1; i >= 0 && cmp == 0; --i) {
        const int y = i < bl ? tb.d[i] : 0;
        if (r[i] != y) cmp = r[i] > y ? 1 : -1;
      }
      if (cmp < 0) break;
      int borrow = 0;
      for (int i = 0; i < rl; ++i) {
        int v = r[i] - (i < bl ? tb.d[i] : 0) - borrow;
        borrow = v < 0;
        r[i] = static_cast<uint8_t>(v < 0 ? v + 10 : v);
      }
      ++q;
    }
    out.d[num_len - 1 - k] = static_cast<uint8_t>(q);
  }
  for (int i = 0; i < rl; ++i) sticky |= r[i] != 0;
  return true;
}

int FormatWide(const Wide& w, int p, int s, uint32_t flags, char* out, size_t cap) {
  char buf[640];
  size_t n = 0;
  const int int_positions = p - s;
  const bool nonzero = !w.IsZero();
  char sign = 0;
  if (w.neg)
    sign = '-';
  else if (((flags & KxBCDII_FMT_PLUS_ALWAYS) == KxBCDII_FMT_PLUS_NONZERO && nonzero) ||
           (flags & KxBCDII_FMT_PLUS_ALWAYS) == KxBCDII_FMT_PLUS_ALWAYS)
    sign = '+';
  else if (flags & KxBCDII_FMT_BLANK_SIGN)
    sign = ' ';

  char int_digits[260];
  int ni = 0;
  const int top = w.TopNonZero();
  if (top != INT_MIN && top >= 0) {
    // With a negative scale the digits stop at position -s and zeros fill the rest: 12300 at scale
    // -2 is 123 followed by 00.
    const int lowest = s < 0 ? -s : 0;
    for (int pos = top; pos >= lowest; --pos) int_digits[ni++] = static_cast<char>('0' + w.Digit(pos));
    for (int k = 0; k < -s; ++k) int_digits[ni++] = '0';
  } else if (!(flags & KxBCDII_FMT_NO_LEADING_ZERO)) {
    int_digits[ni++] = '0';
  }
  int zero_pad = 0, blank_pad = 0;
  // Zeros go between sign and digits, blanks before the sign. With precision 5 and scale 2, -1.5
  // becomes -001.50 or, blank-padded, two blanks and -1.50.
  if ((flags & KxBCDII_FMT_ZERO_PAD) && !(flags & KxBCDII_FMT_NO_LEADING_ZERO) && int_positions > 0) {
    zero_pad = std::max(0, int_positions - ni);
  } else if ((flags & KxBCDII_FMT_BLANK_PAD) && int_positions > 0) {
    blank_pad = std::max(0, int_positions - ni);
  }
  for (int k = 0; k < blank_pad; ++k) buf[n++] = ' ';
  if (sign) buf[n++] = sign;
  for (int k = 0; k < zero_pad; ++k) buf[n++] = '0';
  std::memcpy(buf + n, int_digits, static_cast<size_t>(ni));
  n += static_cast<size_t>(ni);
  if (s > 0) {
    buf[n++] = '.';
    for (int pos = -1; pos >= -s; --pos) buf[n++] = static_cast<char>('0' + w.Digit(pos));
  } else if (s == 0 && (flags & (KxBCDII_FMT_POINT_SCALE0 | KxBCDII_FMT_POINT_INTEGER))) {
    buf[n++] = '.';
  }
  if (n + 1 > cap) return -1;
  std::memcpy(out, buf, n);
  out[n] = 0;
  return static_cast<int>(n);
}

uint32_t FormatToBuffer(char* out, size_t cap, const uint8_t* digits, uint16_t type, uint32_t flags, int scale,
                        int mode) {
  if (out == nullptr || cap == 0) return 7;
  // Later failures thus leave an empty, terminated text.
  out[0] = 0;
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid || IsNanByte(digits[0])) return 2;
  Wide w;
  Unpack(digits, t, w);
  int p = t.p, s = t.s;
  if (scale >= 0 && scale != s && !(scale == 0 && s < 0)) {
    if (scale > 126) return 14;
    // The number of integer positions stays the same, so a carry can fail the rescale: 9.99 of
    // precision 3 taken to scale 1 needs 10.0 and returns 14.
    const int np = p + (scale - s);
    if (np <= 0) return 14;
    if (RoundTo(w, np, scale, mode) & KxBCDII_NAN_RESULT) return 14;
    p = np;
    s = scale;
  }
  if (FormatWide(w, p, s, flags, out, cap) < 0) {
    out[0] = 0;
    return 7;
  }
  return 0;
}

}  // namespace kxsys::bcd
