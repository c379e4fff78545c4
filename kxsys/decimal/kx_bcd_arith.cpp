// Arithmetic, rounding, comparison and hashing of KxBCDII values: every
// result is computed exactly in the working form and then fitted into the
// result type with the caller's rounding mode.
#include "kxsys/decimal/bcd_core.h"
#include "kxsys/kx_bcd.h"

using namespace kxsys::bcd;
using kxsys::bcd::Digits;
using kxsys::bcd::TypeOf;

namespace {

// Unpacks both operands; returns 0 when they are usable, else the flags of
// the failure (the result is then NaN where a result type is known).
uint32_t Operands(uint8_t* rd, const TypeInfo& rt, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                  Wide& a, Wide& b, uint32_t nan_flags) {
  if (rd == nullptr || !rt.valid) return 0x30;
  const TypeInfo ta = Info(at), tb = Info(bt);
  if (ad == nullptr || bd == nullptr || !ta.valid || !tb.valid) {
    SetNan(rd, rt);
    return 0x30;
  }
  if (IsNanByte(ad[0]) || IsNanByte(bd[0])) {
    SetNan(rd, rt);
    return nan_flags;
  }
  Unpack(ad, ta, a);
  Unpack(bd, tb, b);
  return 0;
}

uint32_t AddOrSub(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd, uint16_t bt,
                  int mode, bool subtract) {
  const TypeInfo rt = Info(rtype);
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, 0xB0)) return f;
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
  Wide a, b, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, 0xB0)) return f;
  Multiply(a, b, r);
  return Fit(r, rd, rt, mode);
}

KX_API uint32_t KxBCDIIDivTL(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                             uint16_t bt, int mode) {
  const TypeInfo rt = Info(rtype);
  Wide a, b, q;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, 0xB0)) return f;
  if (b.IsZero()) {
    SetNan(rd, rt);
    return 0x11;
  }
  if (a.IsZero()) {
    std::memset(rd, 0, static_cast<size_t>(rt.n));
    return 0x02;
  }
  if (a.TopNonZero() - b.TopNonZero() >= rt.Top() + 1) {
    SetNan(rd, rt);
    return 0x11;
  }
  bool sticky = false;
  if (!DivideTo(a, b, -rt.s - 1, q, sticky)) {
    SetNan(rd, rt);
    return 0x11;
  }
  AppendSticky(q, sticky);
  return Fit(q, rd, rt, mode);
}

KX_API uint32_t KxBCDIIModTL(uint8_t* rd, uint16_t rtype, const uint8_t* ad, uint16_t at, const uint8_t* bd,
                             uint16_t bt, int mode) {
  const TypeInfo rt = Info(rtype);
  Wide a, b, q, p, r;
  if (uint32_t f = Operands(rd, rt, ad, at, bd, bt, a, b, 0x11)) return f;
  bool sticky = false;
  const bool too_wide = !a.IsZero() && !b.IsZero() && a.TopNonZero() - b.TopNonZero() >= 63;
  if (b.IsZero() || too_wide || !DivideTo(a, b, 0, q, sticky) || q.TopNonZero() >= 62) {
    SetNan(rd, rt);
    return 0x11;
  }
  // The product q x b is kept exact: cutting it to the dividend's scale would
  // give a wrong remainder whenever the divisor has finer digits.
  if (!Multiply(q, b, p)) {
    SetNan(rd, rt);
    return 0x11;
  }
  AddSigned(a, p, true, r);
  return Fit(r, rd, rt, mode);
}

KX_API uint32_t KxBCDIINegTL(uint8_t* digits, uint16_t type) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || t.p > 63) return 0x20;
  if (t.n == 0) return 0x02;
  if (IsNanByte(digits[0])) return 0xB0;
  bool nonzero = (digits[0] & 0x7F) != 0;
  for (int i = 1; i < t.n && !nonzero; ++i) nonzero = digits[i] != 0;
  if (!nonzero) return 0x02;
  digits[0] ^= 0x80;
  return (digits[0] & 0x80) ? 0x04 : 0x00;
}

KX_API uint32_t KxBCDIIRoundTL(uint8_t* digits, uint16_t type, int scale, int mode) {
  const TypeInfo t = Info(type);
  if (digits == nullptr || !t.valid) return 0x20;
  if (IsNanByte(digits[0])) return 0xB0;
  Wide w;
  Unpack(digits, t, w);
  if (w.IsZero()) return 0x02;
  if (scale >= t.s) return w.neg ? 0x04 : 0x00;
  if (-static_cast<long>(scale) >= t.Top()) {
    // The rounding position lies at or above the type's top: every digit goes.
    const bool positive = !w.neg;
    uint32_t flags;
    if ((mode == 1 && positive) || (mode == 2 && !positive))
      flags = 0x15;
    else if (mode == 3)
      flags = 0x11;
    else if (mode == 4 || mode == 1 || mode == 2)
      flags = 0x42;
    else
      flags = w.Digit(-scale - 1) >= 5 ? 0x11 : 0x42;
    if (flags & 0x10)
      SetNan(digits, t);
    else
      std::memset(digits, 0, static_cast<size_t>(t.n));
    return flags;
  }
  const uint32_t flags = RoundTo(w, t.Top() + scale, scale, mode);
  if (flags & 0x10)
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
  if (!r || !a || !b) return 0x30;
  return KxBCDIIAddTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIISub(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return 0x30;
  return KxBCDIISubTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIIMulEx(KxBCDII* r, const KxBCDII* a, const KxBCDII* b, int mode) {
  if (!r || !a || !b) return 0x30;
  return KxBCDIIMulTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), mode);
}
KX_API uint32_t KxBCDIIMul(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) { return KxBCDIIMulEx(r, a, b, 0); }
KX_API uint32_t KxBCDIIDivEx(KxBCDII* r, const KxBCDII* a, const KxBCDII* b, int mode) {
  if (!r || !a || !b) return 0x30;
  return KxBCDIIDivTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), mode);
}
KX_API uint32_t KxBCDIIDiv(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) { return KxBCDIIDivEx(r, a, b, 0); }
KX_API uint32_t KxBCDIIMod(KxBCDII* r, const KxBCDII* a, const KxBCDII* b) {
  if (!r || !a || !b) return 0x30;
  return KxBCDIIModTL(Digits(r), TypeOf(r), Digits(a), TypeOf(a), Digits(b), TypeOf(b), 0);
}
KX_API uint32_t KxBCDIINeg(KxBCDII* v) { return v ? KxBCDIINegTL(Digits(v), TypeOf(v)) : 0x20; }
KX_API uint32_t KxBCDIIRound(KxBCDII* v, int scale, int mode) {
  return v ? KxBCDIIRoundTL(Digits(v), TypeOf(v), scale, mode) : 0x20;
}
KX_API int KxBCDIICmp(const KxBCDII* a, const KxBCDII* b) {
  if (!a || !b) return 0;
  return KxBCDIICmpTL(Digits(a), TypeOf(a), Digits(b), TypeOf(b));
}
KX_API uint64_t KxBCDIICalcHash(const KxBCDII* v) {
  return v ? KxBCDIICalcHashTL(Digits(v), TypeOf(v)) : 0x8000000000000000ull;
}
