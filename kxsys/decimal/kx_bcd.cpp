// Representation, checks, text parsing and formatting of KxBCDII values.
#include "kxsys/kx_bcd.h"

#include "kxsys/decimal/bcd_core.h"

using namespace kxsys::bcd;
using kxsys::bcd::Digits;
using kxsys::bcd::TypeOf;

namespace {

// The template serves both char and 16-bit text, and comparing against the ASCII range keeps the
// result independent of the locale.
template <class C>
bool IsDecimalDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// Scans the text once, collects integer and fraction digits apart, then joins them in a Wide and
// lets Fit round them into the type. The flags gathered on the way are merged into whatever Fit
// returns.
template <class C>
uint32_t Parse(uint8_t* digits, uint16_t type, const C* text, int mode, const C** end) {
  if (text == nullptr || digits == nullptr) return KxBCDII_INVALID;
  const TypeInfo t = Info(type);
  // Without a valid type the digit byte count is not usable, so NaN is reported but nothing is
  // written.
  if (!t.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  uint32_t flags = 0;
  const C* p = text;
  while (*p == C('\t') || *p == C('\n') || *p == C('\r') || *p == C(' ')) {
    ++p;
    flags |= KxBCDII_TEXT_SKIPPED;
  }
  bool neg = false;
  if (*p == C('+') || *p == C('-')) {
    neg = *p == C('-');
    ++p;
  }
  // Taken after blanks and sign: when no digit follows, end is set here and not to the start of
  // the text.
  const C* number_start = p;
  bool any_digit = false;
  // Leading zeros must not count towards the precision: "007.5" leaves nint at 1. They still count
  // as digits, so "0" alone is a number.
  while (*p == C('0')) {
    ++p;
    any_digit = true;
  }
  uint8_t int_digits[128];
  size_t nint = 0;
  while (IsDecimalDigit(*p)) {
    any_digit = true;
    // Digits past the buffer are only counted. The width check further down rejects such a number
    // before the buffer is read back, which relies on p - s never exceeding 128.
    if (nint < sizeof(int_digits)) int_digits[nint] = static_cast<uint8_t>(*p - C('0'));
    ++nint;
    ++p;
  }
  // Fraction digits beyond K are summed up in one non-zero digit, so that
  // the directed rounding modes still see that something was dropped.
  const int k_exact = (static_cast<uint8_t>(t.s) & ~1) + 3;
  // A negative scale wraps in the cast above, so k_exact can reach 254 + 3 = 257; the buffer has
  // to hold that many.
  uint8_t frac[260];
  int nfrac = 0;
  bool sticky = false;
  bool frac_nonzero = false;
  if (*p == C('.') || *p == C(',')) {
    ++p;
    while (IsDecimalDigit(*p)) {
      any_digit = true;
      const uint8_t d = static_cast<uint8_t>(*p - C('0'));
      if (nfrac < k_exact)
        frac[nfrac++] = d;
      else if (d)
        sticky = true;
      frac_nonzero |= d != 0;
      ++p;
    }
  }
  // Trailing text is reported but does not fail the parse: "12abc" gives 12 with this flag.
  if (*p != C(0)) flags |= KxBCDII_TEXT_SKIPPED;
  if (end) *end = any_digit ? p : number_start;
  if (!any_digit) {
    SetNan(digits, t);
    return KxBCDII_INVALID | KxBCDII_NAN_RESULT | flags;
  }
  // Handled before the sign is used, so "-0.00" is stored as plain zero; a negative zero would be
  // refused by KxBCDIICheckTL.
  if (nint == 0 && !frac_nonzero) {
    std::memset(digits, 0, static_cast<size_t>(t.n));
    return KxBCDII_ZERO | flags;
  }
  // Integer digits that the type has no room for cannot be rounded away. With p = 4 and s = 2 two
  // are allowed, so "100" becomes NaN with overflow.
  if (nint > static_cast<size_t>(t.p - t.s > 0 ? t.p - t.s : 0)) {
    SetNan(digits, t);
    return KxBCDII_NAN_RESULT | KxBCDII_OVERFLOW | flags;
  }
  // Digits go in lowest first, with lo the position of d[0]. For "1.2345678" at scale 2, five
  // fraction digits are kept and 7 and 8 collapse into the sticky 1: lo is -6, len is 7 and the
  // value handed to Fit is 1.234561.
  Wide w;
  w.neg = neg;
  const int extra = sticky ? 1 : 0;
  w.lo = -(nfrac + extra);
  w.len = static_cast<int>(nint) + nfrac + extra;
  int i = 0;
  if (sticky) w.d[i++] = 1;
  for (int j = nfrac - 1; j >= 0; --j) w.d[i++] = frac[j];
  for (size_t j = nint; j-- > 0;) w.d[i++] = int_digits[j];
  return Fit(w, digits, t, mode) | flags;
}

// Formats into a char buffer first and widens afterwards, so both text widths share one formatter.
// The caller's buffer must have room for the text and its terminator.
template <class C>
uint32_t FormatOut(C* out, const uint8_t* digits, uint16_t type, uint32_t flags, int scale, int mode) {
  if (out == nullptr) return 2;
  char text[KxBCDII_MAX_TEXT];
  const uint32_t rc = FormatToBuffer(text, sizeof(text), digits, type, flags, scale, mode);
  size_t i = 0;
  for (; text[i]; ++i) out[i] = static_cast<C>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
  return rc;
}

// Puts a 9 in each position the type has: for p = 4 and s = 2 these are positions -2 to 1, giving
// 99.99.
void FillMax(uint8_t* digits, const TypeInfo& t, bool negative) {
  Wide w;
  w.Span(-t.s, t.Top() - 1);
  std::memset(w.d, 9, static_cast<size_t>(w.len));
  w.neg = negative;
  Pack(w, digits, t);
}

}  // namespace

// Stores the type and marks the value as NaN, so it reads as NaN until something is assigned. The
// remaining digit bytes are left untouched.
KX_API uint16_t KxBCDIIInit(KxBCDII* value, uint16_t type) {
  if (value == nullptr) return type;
  std::memcpy(value, &type, 2);
  if (Info(type).n > 0) Digits(value)[0] = kNanByte;
  return type;
}

KX_API uint32_t KxBCDIIGetType(const KxBCDII* value) { return value ? TypeOf(value) : 0; }

// Precision 0 is accepted here: there is nothing to clear, and the result is still reported as
// zero.
KX_API uint32_t KxBCDIISetZeroTL(uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || t.p > 63) return KxBCDII_INVALID;
  if (t.p > 0) std::memset(digits, 0, static_cast<size_t>(t.n));
  return KxBCDII_ZERO;
}
KX_API uint32_t KxBCDIISetZero(KxBCDII* value) {
  return value ? KxBCDIISetZeroTL(Digits(value), TypeOf(value)) : KxBCDII_INVALID;
}

// The first byte alone marks NaN, which is why no type is needed and the other bytes may keep old
// digits.
KX_API uint8_t* KxBCDIISetNANTL(uint8_t* digits) {
  if (digits) digits[0] = kNanByte;
  return digits;
}
KX_API KxBCDII* KxBCDIISetNAN(KxBCDII* value) {
  if (value) Digits(value)[0] = kNanByte;
  return value;
}

KX_API int KxBCDIIIsNANTL(const uint8_t* digits) { return digits && IsNanByte(digits[0]) ? 1 : 0; }
KX_API int KxBCDIIIsNAN(const KxBCDII* value) { return value && IsNanByte(Digits(value)[0]) ? 1 : 0; }

KX_API uint32_t KxBCDIISetMaxTL(uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID;
  FillMax(digits, t, false);
  return 0;
}
KX_API uint32_t KxBCDIISetMax(KxBCDII* value) {
  return value ? KxBCDIISetMaxTL(Digits(value), TypeOf(value)) : KxBCDII_INVALID;
}
KX_API uint32_t KxBCDIISetMinTL(uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return KxBCDII_INVALID;
  FillMax(digits, t, true);
  return KxBCDII_NEGATIVE;
}
KX_API uint32_t KxBCDIISetMin(KxBCDII* value) {
  return value ? KxBCDIISetMinTL(Digits(value), TypeOf(value)) : KxBCDII_INVALID;
}

KX_API int KxBCDIICheckTypeTL(uint16_t type) { return Info(type).valid ? 1 : 0; }

// Checks that the bytes are in the one permitted form for their value, which byte-wise comparison
// depends on.
KX_API uint32_t KxBCDIICheckTL(const uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (!t.valid || digits == nullptr) return KxBCDII_INVALID;
  if (digits[0] == kNanByte) return KxBCDII_NAN_OPERAND | KxBCDII_INVALID;
  // An odd scale leaves the units slot of the last byte unused, so it must be 0: at scale 1, 1.5
  // is stored as 1, 50, and 51 is refused. In a one-byte value the sign bit shares this byte and
  // is masked off.
  if ((t.s & 1) && (digits[t.n - 1] & (t.n == 1 ? 0x7F : 0xFF)) % 10 != 0) return KxBCDII_INVALID;
  const int first = digits[0] & 0x7F;
  // With an odd number of integer positions the first byte holds a single digit, so 9 is its
  // limit.
  if (first > (((t.p - t.s) & 1) ? 9 : 99)) return KxBCDII_INVALID;
  bool nonzero = first != 0;
  for (int i = 1; i < t.n; ++i) {
    if (digits[i] > 99) return KxBCDII_INVALID;
    nonzero |= digits[i] != 0;
  }
  const bool neg = (digits[0] & 0x80) != 0;
  if (!nonzero) return neg ? KxBCDII_INVALID : KxBCDII_ZERO;
  return neg ? KxBCDII_NEGATIVE : 0u;
}
KX_API uint32_t KxBCDIICheck(const KxBCDII* value) {
  return value ? KxBCDIICheckTL(Digits(value), TypeOf(value)) : KxBCDII_INVALID;
}

// The sign bit alone decides negative; the bytes are scanned only to tell zero from positive.
KX_API int KxBCDIISignTL(const uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || t.n == 0 || t.p > 63) return 0;
  if (digits[0] & 0x80) return -1;
  for (int i = 0; i < t.n; ++i)
    if (digits[i]) return 1;
  return 0;
}
KX_API int KxBCDIISign(const KxBCDII* value) { return value ? KxBCDIISignTL(Digits(value), TypeOf(value)) : 0; }

// Positions count from the decimal point: in 12.34 position 1 is the digit 1 and position -2 is
// the 4. Outside the type the answer is 0, the same as for a real zero digit.
KX_API int KxBCDIIGetDigitTL(const uint8_t* digits, uint16_t type, int position) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid || position > t.Top() - 1 || position < -t.s) return 0;
  Wide w;
  Unpack(digits, t, w);
  return w.Digit(position);
}
KX_API int KxBCDIIGetDigit(const KxBCDII* value, int position) {
  return value ? KxBCDIIGetDigitTL(Digits(value), TypeOf(value), position) : 0;
}

// The destination is checked first, because a bad source is reported by writing NaN into it.
KX_API uint32_t KxBCDIICopyTL(uint8_t* dst_digits, uint16_t dst_type, const uint8_t* src_digits, uint16_t src_type,
                              int mode) {
  const TypeInfo dt = Info(dst_type), st = Info(src_type);
  if (dst_digits == nullptr || !dt.valid) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  if (src_digits == nullptr || !st.valid) {
    SetNan(dst_digits, dt);
    return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  }
  if (IsNanByte(src_digits[0])) {
    SetNan(dst_digits, dt);
    return KxBCDII_NAN_OPERAND | KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  }
  Wide w;
  Unpack(src_digits, st, w);
  return Fit(w, dst_digits, dt, mode);
}
KX_API uint32_t KxBCDIICopy(KxBCDII* destination, const KxBCDII* source) {
  if (destination == nullptr || source == nullptr) return KxBCDII_INVALID | KxBCDII_NAN_RESULT;
  return KxBCDIICopyTL(Digits(destination), TypeOf(destination), Digits(source), TypeOf(source), 0);
}

// Finds the tightest type from the outermost non-zero digits: 12.50 gives precision 3, scale 1,
// and 1200 gives precision 2, scale -2. Zero, NaN and invalid input give 0.
KX_API uint16_t KxBCDIIGetValueTypeExTL(const uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid || IsNanByte(digits[0])) return 0;
  Wide w;
  Unpack(digits, t, w);
  const int top = w.TopNonZero();
  if (top == INT_MIN) return 0;
  const int low = w.LowNonZero();
  return KxBCDII_TYPE(top - low + 1, -low);
}
KX_API uint16_t KxBCDIIGetValueTypeEx(const KxBCDII* value) {
  return value ? KxBCDIIGetValueTypeExTL(Digits(value), TypeOf(value)) : 0;
}

// Widens the tight type until the scale is not negative and the precision covers it: 1200 becomes
// precision 4, scale 0, and 0.05 goes from precision 1 to precision 2, both at scale 2.
KX_API uint16_t KxBCDIIGetValueTypeTL(const uint8_t* digits, uint16_t type) {
  const uint16_t ex = KxBCDIIGetValueTypeExTL(digits, type);
  if (ex == 0) return 0x0100;
  const int p = ex >> 8, s = static_cast<int8_t>(ex & 0xFF);
  if (s < 0) return KxBCDII_TYPE(p - s, 0);
  if (p < s) return KxBCDII_TYPE(s, s);
  return ex;
}
KX_API uint16_t KxBCDIIGetValueType(const KxBCDII* value) {
  return value ? KxBCDIIGetValueTypeTL(Digits(value), TypeOf(value)) : 0x0100;
}

// Tells whether the value has no non-zero digit below the given scale: 12.50 passes at 1 but not
// at 0. A negative scale never passes, even for 1200.
KX_API int KxBCDIIIsRoundTL(const uint8_t* digits, uint16_t type, int scale) {
  const uint16_t ex = KxBCDIIGetValueTypeExTL(digits, type);
  const int s = static_cast<int8_t>(ex & 0xFF);
  if (ex != 0 && s >= 0) return scale >= s ? 1 : 0;
  return scale >= 0 ? 1 : 0;
}
KX_API int KxBCDIIIsRound(const KxBCDII* value, int scale) {
  return value ? KxBCDIIIsRoundTL(Digits(value), TypeOf(value), scale) : 0;
}

KX_API uint32_t KxBCDIIGetFromStrTL(uint8_t* digits, uint16_t type, const char* text, int mode, const char** end) {
  return Parse<char>(digits, type, text, mode, end);
}
KX_API uint32_t KxBCDIIGetFromStrEx(KxBCDII* value, const char* text, int mode, const char** end) {
  if (value == nullptr) return KxBCDII_INVALID;
  return Parse<char>(Digits(value), TypeOf(value), text, mode, end);
}
KX_API uint32_t KxBCDIIGetFromStr(KxBCDII* value, const char* text) {
  return KxBCDIIGetFromStrEx(value, text, 0, nullptr);
}
KX_API uint32_t KxBCDIIGetFromWStrTL(uint8_t* digits, uint16_t type, const uint16_t* text, int mode,
                                     const uint16_t** end) {
  return Parse<uint16_t>(digits, type, text, mode, end);
}
KX_API uint32_t KxBCDIIGetFromWStrEx(KxBCDII* value, const uint16_t* text, int mode, const uint16_t** end) {
  if (value == nullptr) return KxBCDII_INVALID;
  return Parse<uint16_t>(Digits(value), TypeOf(value), text, mode, end);
}
KX_API uint32_t KxBCDIIGetFromWStr(KxBCDII* value, const uint16_t* text) {
  return KxBCDIIGetFromWStrEx(value, text, 0, nullptr);
}

KX_API uint32_t KxBCDIIFormatTL(char* out, const uint8_t* digits, uint16_t type, uint32_t flags, int scale, int mode) {
  return FormatOut<char>(out, digits, type, flags, scale, mode);
}
// Scale comes before flags here, but after them in KxBCDIIFormatTL; both are integers, so a
// swapped call still compiles.
KX_API uint32_t KxBCDIIFormat(char* out, const KxBCDII* value, int scale, uint32_t flags) {
  if (value == nullptr) return FormatOut<char>(out, nullptr, 0, flags, scale, 0);
  return FormatOut<char>(out, Digits(value), TypeOf(value), flags, scale, 0);
}
KX_API uint32_t KxBCDIIWFormatTL(uint16_t* out, const uint8_t* digits, uint16_t type, uint32_t flags, int scale,
                                 int mode) {
  return FormatOut<uint16_t>(out, digits, type, flags, scale, mode);
}
KX_API uint32_t KxBCDIIWFormat(uint16_t* out, const KxBCDII* value, int scale, uint32_t flags) {
  // A null value is passed on as null digits of type 0, so the formatter decides the text and
  // return code.
  if (value == nullptr) return FormatOut<uint16_t>(out, nullptr, 0, flags, scale, 0);
  return FormatOut<uint16_t>(out, Digits(value), TypeOf(value), flags, scale, 0);
}
