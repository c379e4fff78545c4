// Internal working form of the decimal routines: a sign and a run of decimal
// digits, one per byte, indexed by digit position (position k is 10^k). All
// decimal exports unpack their operands into this form, compute exactly and
// fit the result back into the byte image of the result type. Lives on the
// caller's stack; no shared state.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

struct KxBCDII;

namespace kxsys::bcd {

// The digit bytes and the type word of a value that carries its type.
inline uint8_t* Digits(KxBCDII* v) { return reinterpret_cast<uint8_t*>(v) + 2; }
inline const uint8_t* Digits(const KxBCDII* v) { return reinterpret_cast<const uint8_t*>(v) + 2; }
inline uint16_t TypeOf(const KxBCDII* v) {
  uint16_t t;
  std::memcpy(&t, v, 2);
  return t;
}

constexpr int kNanByte = 101;

struct TypeInfo {
  int p = 0;    // precision
  int s = 0;    // scale
  int n = 0;    // digit-byte count
  int low = 0;  // units position of the last digit byte
  bool valid = false;
  int Top() const { return p - s; }  // first integer position the type cannot hold
};

inline TypeInfo Info(uint16_t type) {
  TypeInfo t;
  t.p = type >> 8;
  t.s = static_cast<int8_t>(type & 0xFF);
  t.valid = t.p >= 1 && t.p <= 63 && t.s >= -62 && t.s <= 62;
  t.n = t.p / 2 + (((t.p | t.s) & 1) ? 1 : 0);
  t.low = -t.s - (t.s & 1);
  return t;
}

struct Wide {
  static constexpr int kCap = 420;
  int lo = 0;   // position of d[0]
  int len = 0;  // digits in use
  bool neg = false;
  uint8_t d[kCap];

  int Digit(int pos) const {
    const int i = pos - lo;
    return (i >= 0 && i < len) ? d[i] : 0;
  }
  // Highest / lowest non-zero position; INT_MIN / INT_MAX when zero.
  int TopNonZero() const {
    for (int i = len - 1; i >= 0; --i)
      if (d[i]) return lo + i;
    return INT_MIN;
  }
  int LowNonZero() const {
    for (int i = 0; i < len; ++i)
      if (d[i]) return lo + i;
    return INT_MAX;
  }
  bool IsZero() const { return TopNonZero() == INT_MIN; }
  // Drops zero digits at both ends.
  void Trim();
  // Sets a zero-filled run covering positions low..high.
  bool Span(int low, int high);
};

inline bool IsNanByte(uint8_t first) { return (first & 0x7F) >= 100; }

// Unpacks the digit bytes of a type (sign bit into neg).
void Unpack(const uint8_t* digits, const TypeInfo& t, Wide& w);
// Writes w into the digit bytes; w must fit the type exactly.
void Pack(const Wide& w, uint8_t* digits, const TypeInfo& t);
void SetNan(uint8_t* digits, const TypeInfo& t);

// Rounds w at position -s with the mode and checks that it fits p - s integer
// positions. Returns the conversion flags (0, 4, 2, 64, 68, 66, 17, 81).
uint32_t RoundTo(Wide& w, int p, int s, int mode);
// RoundTo, then packs the result or stores NaN.
uint32_t Fit(Wide& w, uint8_t* digits, const TypeInfo& t, int mode);

// Signed arithmetic on the working form.
void AddSigned(const Wide& a, const Wide& b, bool negate_b, Wide& out);
bool Multiply(const Wide& a, const Wide& b, Wide& out);
int CompareMagnitude(const Wide& a, const Wide& b);
// Quotient a / b developed down to position low_pos; sticky tells whether a
// non-zero remainder was left. b must not be zero.
bool DivideTo(const Wide& a, const Wide& b, int low_pos, Wide& out, bool& sticky);

// Text of a value of precision p and scale s (p, s need not be a stored type).
// Writes at most cap bytes including the terminator; returns the length, or
// -1 when the buffer is too small.
int FormatWide(const Wide& w, int p, int s, uint32_t flags, char* out, size_t cap);
// Format family: the value's text after an optional rescale; returns the
// library code (0, 2 for NaN, 14 for a failed rescale, 7 for a short buffer).
uint32_t FormatToBuffer(char* out, size_t cap, const uint8_t* digits, uint16_t type, uint32_t flags, int scale,
                        int mode);
// Size in bytes of a decimal with its type word (2 + N).
size_t ValueSize(uint16_t type);

}  // namespace kxsys::bcd
