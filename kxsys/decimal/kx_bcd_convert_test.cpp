/*
 * Drives the converters with small tables of inputs and compares both the value and the exact
 * flags word or return code. Dec pairs a value with its type, and T(p, s) builds the type word
 * from digit count and scale; a value made by OfType starts as NaN until a call fills it. Flags
 * add up: 2 is zero, 4 negative, 64 rounded, 17 an overflow to NaN, and 176 a NaN operand. Outputs
 * are often preset to an odd value so that a failed call can be seen to leave them alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"
#include "kxsys/kx_bcd.h"

using kxsys::test::Dec;
using kxsys::test::T;

namespace {

TEST(KxBcdConvert, ToDouble) {
  struct C {
    uint16_t type;
    const char* text;
    double value;
    uint32_t flags;
  };
  // The comparison is exact, not approximate. The 32-digit entry expects the double that adding up
  // two digits at a time produces, so a change in the order of arithmetic can break it.
  const C cases[] = {
      {T(7, 2), "123.45", 123.45, 0}, {T(6, 3), "12.3", 12.3, 0},
      {T(4, -2), "1200", 1200.0, 0},  {T(7, 2), "-123.45", -123.45, 4},
      {T(7, 2), "0", 0.0, 2},         {T(32, 2), "123456789012345678901234567890.12", 1.2345678901234566e29, 0},
  };
  for (const auto& c : cases) {
    Dec d(c.type, c.text);
    double x = -1;
    EXPECT_EQ(KxBCDII2Double(&x, &d.v), c.flags) << c.text;
    EXPECT_EQ(x, c.value) << c.text;
  }
  Dec nan = Dec::OfType(T(7, 2));
  double x = 7.0;
  EXPECT_EQ(KxBCDII2Double(&x, &nan.v), 176u);
  // A NaN operand must not overwrite the caller's double.
  EXPECT_EQ(x, 7.0);
}

TEST(KxBcdConvert, FromDouble) {
  struct C {
    uint16_t type;
    double x;
    const char* value;
    uint32_t flags;
  };
  // Halves depend on the scaled double: 1.005 x 100 falls below 100.5 and gives 1.00, while 0.005
  // x 100 reaches 0.5 and gives 0.01. 1250 at scale -2 is 12.5 hundreds and rounds to 1300. 9.96
  // would need 10.0, three digits where the type has two.
  const C cases[] = {
      {T(7, 2), 1.005, "1.00", 0},
      {T(7, 2), 2.675, "2.68", 0},
      {T(7, 2), 0.005, "0.01", 0},
      {T(5, 1), 123.456, "123.5", 0},
      {T(2, 1), 9.96, "NaN", 17},
      {T(1, 0), 0.5, "1", 0},
      {T(4, -2), 1250.0, "1300", 0},
      {T(7, 2), 99999.994, "99999.99", 0},
      {T(7, 2), 99999.995, "NaN", 17},
      {T(5, 2), -0.004, "0.00", 2},
      {T(5, 2), -1.5, "-1.50", 4},
      {T(5, 2), std::numeric_limits<double>::infinity(), "NaN", 17},
      {T(5, 2), std::numeric_limits<double>::quiet_NaN(), "NaN", 17},
  };
  for (const auto& c : cases) {
    Dec d = Dec::OfType(c.type);
    EXPECT_EQ(KxBCDIIGetFromDouble(&d.v, c.x), c.flags) << c.x;
    EXPECT_EQ(d.Text(), c.value) << c.x;
  }
  Dec z = Dec::OfType(T(5, 2));
  KxBCDIIGetFromDouble(&z.v, -0.004);
  // The answer 2 without the negative flag shows that no sign bit stayed behind on the rounded
  // zero.
  EXPECT_EQ(KxBCDIICheck(&z.v), 2u);
}

TEST(KxBcdConvert, TypeForDouble) {
  // The last entries pin the clamps: infinity shares 0x01C2 (one digit, scale -62) with 1e100, and
  // zero shares 0x013E (one digit, scale 62) with 1e-100.
  const std::pair<double, uint16_t> cases[] = {
      {1.0, 0x1110},     {0.5, T(16, 16)},  {123.45, T(17, 14)}, {1e16, T(17, 0)},
      {1e20, T(17, -4)}, {1e-5, T(17, 21)}, {1e100, 0x01C2},     {std::numeric_limits<double>::infinity(), 0x01C2},
      {0.0, 0x013E},     {1e-100, 0x013E},
  };
  for (const auto& [x, type] : cases) EXPECT_EQ(KxBCDIITypeForDouble(x), type) << x;
}

TEST(KxBcdConvert, ToInt64) {
  Dec v(T(7, 2), "123.45");
  struct C {
    int k;
    int64_t value;
    uint32_t flags;
  };
  // k moves the point before rounding: k = 1 rounds 1234.5 up to 1235, and k = -1 turns 12.345
  // into 12.
  const C cases[] = {{0, 123, 64}, {2, 12345, 0}, {1, 1235, 64}, {-1, 12, 64}};
  for (const auto& c : cases) {
    int64_t out = 0;
    EXPECT_EQ(KxBCDII2Int64(&out, &v.v, c.k), c.flags) << c.k;
    EXPECT_EQ(out, c.value) << c.k;
  }
  Dec neg(T(7, 2), "-123.45");
  // Modes in order: nearest with halves away from zero, up, down, away from zero, and truncation.
  // A negative input tells up from away and down from truncation.
  const int64_t by_mode[] = {-123, -123, -124, -124, -123};
  for (int mode = 0; mode < 5; ++mode) {
    int64_t out = 0;
    KxBCDII2Int64TL(&out, neg.digits(), neg.type(), 0, mode);
    EXPECT_EQ(out, by_mode[mode]) << mode;
  }
  struct L {
    uint16_t type;
    const char* text;
    int k;
    int64_t value;
    uint32_t flags;
  };
  // The limits are not symmetric: 9223372036854775808 is one too large, yet its negative is
  // INT64_MIN and fits. With k = 1 the same edge is reached through the decimal digit.
  const L limits[] = {
      {T(19, 0), "9223372036854775807", 0, INT64_MAX, 0}, {T(19, 0), "-9223372036854775808", 0, INT64_MIN, 4},
      {T(19, 0), "9223372036854775808", 0, 0, 17},        {T(19, 1), "922337203685477580.7", 1, INT64_MAX, 0},
      {T(19, 1), "922337203685477580.8", 1, 0, 17},       {T(7, 2), "0", 0, 0, 2},
  };
  for (const auto& c : limits) {
    Dec d(c.type, c.text);
    int64_t out = 0;
    EXPECT_EQ(KxBCDII2Int64(&out, &d.v, c.k), c.flags) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
  uint64_t u = 9;
  // -0.4 rounds to zero and is therefore allowed for an unsigned target, with 64 + 2 as flags. -1
  // overflows and leaves the 9 in place.
  EXPECT_EQ(KxBCDII2UInt64(&u, Dec(T(5, 1), "-0.4").p(), 0), 66u);
  EXPECT_EQ(u, 0u);
  u = 9;
  EXPECT_EQ(KxBCDII2UInt64(&u, Dec(T(5, 1), "-1").p(), 0), 17u);
  EXPECT_EQ(u, 9u);
  EXPECT_EQ(KxBCDII2UInt64(&u, Dec(T(20, 0), "18446744073709551615").p(), 0), 0u);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(KxBCDII2UInt64(&u, Dec(T(20, 0), "18446744073709551616").p(), 0), 17u);
}

TEST(KxBcdConvert, FromInt64) {
  struct C {
    int64_t n;
    int k;
    const char* value;
    uint32_t flags;
  };
  // Type (7, 2) has five places before the point, so 12345 with k = -1, meaning 123450, overflows.
  // Extra decimals are cut, not rounded: -12355 with k = 3 is -12.355 and ends as -12.35.
  const C cases[] = {
      {12345, 0, "12345.00", 0}, {12345, 1, "1234.50", 0}, {12345, 2, "123.45", 0},
      {12345, 3, "12.34", 64},   {12345, 4, "1.23", 64},   {12345, -1, "NaN", 17},
      {-12355, 3, "-12.35", 68}, {0, 0, "0.00", 2},        {INT64_MIN, 0, "NaN", 17},
  };
  for (const auto& c : cases) {
    Dec d = Dec::OfType(T(7, 2));
    EXPECT_EQ(KxBCDIIGetFromInt64(&d.v, c.n, c.k), c.flags) << c.n << " k=" << c.k;
    EXPECT_EQ(d.Text(), c.value) << c.n << " k=" << c.k;
  }
  Dec d = Dec::OfType(T(5, 2));
  // -0.005 is truncated to zero, so the flags are 64 + 2 without the 4 for negative.
  EXPECT_EQ(KxBCDIIGetFromInt64(&d.v, -5, 3), 66u);
  EXPECT_EQ(KxBCDIICheck(&d.v), 2u);
  Dec big = Dec::OfType(T(20, 0));
  EXPECT_EQ(KxBCDIIGetFromUInt64(&big.v, UINT64_MAX, 0), 0u);
  EXPECT_EQ(big.Text(), "18446744073709551615");
  Dec min = Dec::OfType(T(19, 0));
  EXPECT_EQ(KxBCDIIGetFromInt64(&min.v, INT64_MIN, 0), 4u);
  EXPECT_EQ(min.Text(), "-9223372036854775808");
}

TEST(KxBcdConvert, DecimalAndSqlNumeric) {
  auto decimal = [](uint64_t lo, uint32_t hi, uint8_t sign, uint8_t scale) {
    KxDECIMAL d{};
    d.lo64 = lo;
    d.hi32 = hi;
    d.sign = sign;
    d.scale = scale;
    return d;
  };
  struct C {
    uint16_t type;
    KxDECIMAL in;
    const char* value;
    uint32_t flags;
  };
  // The third entry carries scale 5 and still reads as 123.45, since the target's scale places the
  // point. 2^40 - 1 has 13 digits, so 12 are too few. A negative sign on a zero is dropped.
  const C cases[] = {
      {T(7, 2), decimal(12345, 0, 0, 2), "123.45", 0},
      {T(7, 3), decimal(12345, 0, 0, 3), "12.345", 0},
      {T(7, 2), decimal(12345, 0, 0, 5), "123.45", 0},
      {T(3, -1), decimal(123, 0, 0, 0), "1230", 0},
      {T(12, 0), decimal((1ull << 40) - 1, 0, 0, 0), "NaN", 17},
      {T(13, 0), decimal((1ull << 40) - 1, 0, 0, 0), "1099511627775", 0},
      {T(29, 0), decimal(UINT64_MAX, UINT32_MAX, 0x80, 0), "-79228162514264337593543950335", 4},
      {T(7, 2), decimal(0, 0, 0x80, 2), "0.00", 2},
  };
  for (const auto& c : cases) {
    Dec d = Dec::OfType(c.type);
    EXPECT_EQ(KxBCDIIGetFromDECIMAL(&d.v, &c.in), c.flags) << c.value;
    EXPECT_EQ(d.Text(), c.value);
  }
  KxDECIMAL out{};
  // The reserved field belongs to the caller and must survive the conversion.
  out.reserved = 0x5A5A;
  EXPECT_EQ(KxBCDII2DECIMAL(&out, Dec(T(7, 2), "-123.45").p()), 4u);
  EXPECT_EQ(out.lo64, 12345u);
  EXPECT_EQ(out.hi32, 0u);
  EXPECT_EQ(out.scale, 2);
  EXPECT_EQ(out.sign, 0x80);
  EXPECT_EQ(out.reserved, 0x5A5A);
  KxDECIMAL untouched = decimal(1, 2, 0, 3);
  // 10^29 is above 2^96 - 1, about 7.9 x 10^28, so the call fails and the structure keeps its
  // contents.
  EXPECT_EQ(KxBCDII2DECIMAL(&untouched, Dec(T(30, 0), "100000000000000000000000000000").p()), 17u);
  EXPECT_EQ(untouched.lo64, 1u);
  EXPECT_EQ(KxBCDII2DECIMAL(&untouched, Dec::OfType(T(7, 2)).p()), 176u);

  KxSqlNumeric num{};
  EXPECT_EQ(KxBCDII2SqlNumericStruct(&num, Dec(T(10, 3), "-1234.567").p()), 4u);
  EXPECT_EQ(num.precision, 10);
  EXPECT_EQ(num.scale, 3);
  EXPECT_EQ(num.sign, 0);
  // Three bytes are enough for 1234567, and joining them lowest first checks the byte order.
  EXPECT_EQ(num.val[0] | (num.val[1] << 8) | (num.val[2] << 16), 1234567);
  Dec back = Dec::OfType(T(10, 3));
  EXPECT_EQ(KxBCDIIGetFromSqlNumericStruct(&back.v, &num), 4u);
  EXPECT_EQ(back.Text(), "-1234.567");
  // 2^128 is one more than the 16 bytes can hold; the next call shows that 2^128 - 1 still fits.
  EXPECT_EQ(KxBCDII2SqlNumericStruct(&num, Dec(T(39, 0), "340282366920938463463374607431768211456").p()), 17u);
  EXPECT_EQ(KxBCDII2SqlNumericStruct(&num, Dec(T(39, 0), "340282366920938463463374607431768211455").p()), 0u);
  EXPECT_EQ(num.val[15], 0xFF);
}

// Prints bytes as two-digit upper-case hex parted by blanks, the form used in the image column
// below.
std::string ImageHex(const uint8_t* b, size_t n) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(h, sizeof(h), "%02X", b[i]);
    s += (i ? " " : "") + std::string(h);
  }
  return s;
}

TEST(KxBcdConvert, PackedBcd) {
  // Builds the descriptor word: digit count in the upper half, signed mark in bit 15, scale in the
  // low bits.
  auto desc = [](uint32_t digits, bool is_signed, uint32_t scale) {
    return (digits << 16) | (is_signed ? 0x8000u : 0) | scale;
  };
  struct C {
    uint16_t type;
    const char* text;
    uint32_t d;
    const char* image;
    uint32_t rc;
  };
  // -123.45 in 8 digits is 80000000 - 12345 = 79987655. 800 is refused in five signed digits
  // because its leading 8 plus the added 8 would not fit a nibble.
  const C cases[] = {
      {T(7, 2), "123.45", desc(8, true, 2), "80 01 23 45", 0},
      {T(7, 2), "-123.45", desc(8, true, 2), "79 98 76 55", 0},
      {T(7, 2), "0", desc(8, true, 2), "80 00 00 00", 0},
      {T(7, 2), "123.45", desc(5, true, 2), "92 34 50", 0},
      {T(7, 2), "123.45", desc(8, false, 2), "00 01 23 45", 0},
      {T(7, 2), "123.45", desc(8, true, 1), "", 14},
      {T(7, 2), "123.45", desc(4, true, 2), "", 14},
      {T(7, 2), "-1", desc(8, false, 2), "", 14},
      {T(7, 2), "800", desc(5, true, 2), "", 14},
  };
  for (const auto& c : cases) {
    Dec v(c.type, c.text);
    uint8_t out[8] = {};
    EXPECT_EQ(KxBCDII2BCD(out, c.d, &v.v), c.rc) << c.text;
    // A refused value has no image to compare or read back.
    if (c.rc != 0) continue;
    const size_t n = ((c.d >> 16) + 1) / 2;
    EXPECT_EQ(ImageHex(out, n), c.image) << c.text;
    Dec back = Dec::OfType(c.type);
    EXPECT_EQ(KxBCDIIGetFromBCD(&back.v, out, c.d), 0u) << c.text;
    EXPECT_EQ(back.Text(), Dec(c.type, c.text).Text());
  }
  // Byte order of the signed form follows the values.
  const char* ordered[] = {"-999.99", "-1", "0", "0.01", "999.99"};
  // Starts empty, which sorts before any image, so the first comparison holds as well. The strings
  // compare as unsigned bytes, as memcmp would.
  std::string previous;
  for (const char* t : ordered) {
    uint8_t out[4];
    KxBCDII2BCD(out, desc(8, true, 2), Dec(T(7, 2), t).p());
    const std::string bytes(reinterpret_cast<char*>(out), 4);
    EXPECT_LT(previous, bytes) << t;
    previous = bytes;
  }
  const uint8_t bad_nibble[] = {0x1A, 0x00};
  Dec d = Dec::OfType(T(7, 2));
  EXPECT_EQ(KxBCDIIGetFromBCD(&d.v, bad_nibble, desc(4, false, 0)), 2u);
  // Eight whole digits do not fit the five places before the point, and 0.001 below has a digit
  // past the second decimal. Both give 14, while malformed input gives 2.
  const uint8_t too_big[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(KxBCDIIGetFromBCD(&d.v, too_big, desc(8, false, 0)), 14u);
  const uint8_t too_fine[] = {0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(KxBCDIIGetFromBCD(&d.v, too_fine, desc(8, false, 3)), 14u);
  EXPECT_EQ(KxBCDIIGetFromBCD(&d.v, too_fine, desc(0, false, 0)), 2u);
}

}  // namespace
