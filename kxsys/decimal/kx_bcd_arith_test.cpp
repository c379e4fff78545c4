/*
 * Table-driven GoogleTest checks for packed decimal arithmetic: add, subtract, multiply, divide,
 * remainder, negate, round, compare and hash. Operands are built from text in a given type, the
 * routine under test runs, and both its returned flag word and the text of the result must match
 * exactly. The binary tables go through one shared runner with separate types for both operands
 * and the result, while the other tests call the value-level functions directly. Across the
 * tables, 2 accompanies zero, 4 a negative result and 64 a result that lost nonzero digits, and
 * these add up, so a rounded negative gives 68.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"
#include "kxsys/kx_bcd.h"

using kxsys::test::Dec;
using kxsys::test::T;

namespace {

using Op = uint32_t (*)(uint8_t*, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t, int);

struct Case {
  Op op;
  uint16_t ta;
  const char* a;
  uint16_t tb;
  const char* b;
  uint16_t tr;
  int mode;
  const char* value;
  uint32_t flags;
};

// The operation must run before r.Text() is read, since it fills r through the raw digit pointer.
// The row's inputs are streamed into both failure messages because every row shares these two
// assertions.
void RunCase(const Case& c) {
  Dec a(c.ta, c.a), b(c.tb, c.b), r = Dec::OfType(c.tr);
  EXPECT_EQ(c.op(r.digits(), c.tr, a.digits(), c.ta, b.digits(), c.tb, c.mode), c.flags)
      << c.a << " op " << c.b << " mode " << c.mode;
  EXPECT_EQ(r.Text(), c.value) << c.a << " op " << c.b << " mode " << c.mode;
}

const Op Add = KxBCDIIAddTL, Sub = KxBCDIISubTL, Mul = KxBCDIIMulTL, Div = KxBCDIIDivTL, Mod = KxBCDIIModTL;

TEST(KxBcdArith, AddAndSub) {
  // A result must fit after rounding: 999.99 + 0.01 needs six digits and becomes NaN in T(5, 2).
  // With 63 nines plus 0.5, rounding carries into a 64th digit, so 64 is added to the overflow's
  // 17, giving 81. T(4, -2) covers a negative scale, where 1200 is held in hundreds.
  const Case cases[] = {
      {Add, T(5, 2), "1.25", T(5, 2), "2.5", T(5, 2), 0, "3.75", 0},
      {Add, T(5, 2), "1.25", T(5, 2), "-2.5", T(5, 2), 0, "-1.25", 4},
      {Add, T(5, 2), "1.25", T(5, 2), "-1.25", T(5, 2), 0, "0.00", 2},
      {Add, T(5, 2), "1.25", T(3, 2), "-1.25", T(9, 6), 0, "0.000000", 2},
      {Add, T(5, 2), "999.99", T(5, 2), "0.01", T(5, 2), 0, "NaN", 17},
      {Sub, T(5, 2), "2.5", T(5, 2), "3.25", T(5, 2), 0, "-0.75", 4},
      {Sub, T(3, 1), "-2.5", T(5, 2), "-3.25", T(5, 2), 0, "0.75", 0},
      {Add, T(5, 2), "1.25", T(5, 2), "2.5", T(5, 1), 0, "3.8", 64},
      {Add, T(4, -2), "1200", T(6, 3), "0.001", T(10, 3), 0, "1200.001", 0},
      {Add, T(63, 0), "999999999999999999999999999999999999999999999999999999999999999", T(2, 2), "0.5", T(63, 0), 0,
       "NaN", 81},
  };
  for (const auto& c : cases) RunCase(c);
}

TEST(KxBcdArith, MulInEveryMode) {
  // The exact product -3.125 is a tie at two decimals, which separates the modes: 0, 2 and 3 give
  // -3.13, while 1 and 4 give -3.12. The last two rows bracket capacity, as 99999 squared has ten
  // digits and fits T(10, 0) but not T(9, 0).
  const Case cases[] = {
      {Mul, T(5, 2), "1.25", T(5, 2), "2.5", T(6, 3), 0, "3.125", 0},
      {Mul, T(5, 2), "1.25", T(5, 2), "2.5", T(6, 2), 0, "3.13", 64},
      {Mul, T(5, 2), "1.25", T(5, 2), "-2.5", T(6, 2), 0, "-3.13", 68},
      {Mul, T(5, 2), "1.25", T(5, 2), "-2.5", T(6, 2), 1, "-3.12", 68},
      {Mul, T(5, 2), "1.25", T(5, 2), "-2.5", T(6, 2), 2, "-3.13", 68},
      {Mul, T(5, 2), "1.25", T(5, 2), "-2.5", T(6, 2), 3, "-3.13", 68},
      {Mul, T(5, 2), "1.25", T(5, 2), "-2.5", T(6, 2), 4, "-3.12", 68},
      {Mul, T(5, 0), "99999", T(5, 0), "99999", T(10, 0), 0, "9999800001", 0},
      {Mul, T(5, 0), "99999", T(5, 0), "99999", T(9, 0), 0, "NaN", 17},
  };
  for (const auto& c : cases) RunCase(c);
}

TEST(KxBcdArith, DivInEveryMode) {
  // Signs and ties together pin each mode: 0 rounds to nearest with ties away from zero, 1 goes
  // up, 2 down, 3 away from zero and 4 toward zero. Modes 1 and 3 agree on 1/3 (0.4) and part only
  // on negatives such as -2/3. Division by zero reports the same NaN and 17 as a quotient too wide
  // for its type.
  const Case cases[] = {
      {Div, T(5, 0), "1", T(5, 0), "3", T(10, 8), 0, "0.33333333", 64},
      {Div, T(5, 0), "2", T(5, 0), "3", T(10, 8), 0, "0.66666667", 64},
      {Div, T(5, 0), "2", T(5, 0), "-3", T(10, 8), 0, "-0.66666667", 68},
      {Div, T(5, 0), "2", T(5, 0), "-3", T(10, 8), 1, "-0.66666666", 68},
      {Div, T(5, 0), "2", T(5, 0), "-3", T(10, 8), 2, "-0.66666667", 68},
      {Div, T(5, 0), "2", T(5, 0), "-3", T(10, 8), 3, "-0.66666667", 68},
      {Div, T(5, 0), "2", T(5, 0), "-3", T(10, 8), 4, "-0.66666666", 68},
      {Div, T(5, 0), "1", T(5, 0), "3", T(5, 1), 0, "0.3", 64},
      {Div, T(5, 0), "1", T(5, 0), "3", T(5, 1), 1, "0.4", 64},
      {Div, T(5, 0), "1", T(5, 0), "3", T(5, 1), 2, "0.3", 64},
      {Div, T(5, 0), "1", T(5, 0), "3", T(5, 1), 3, "0.4", 64},
      {Div, T(5, 0), "1", T(5, 0), "3", T(5, 1), 4, "0.3", 64},
      {Div, T(5, 0), "3", T(5, 0), "1", T(5, 1), 0, "3.0", 0},
      {Div, T(5, 0), "1", T(5, 0), "8", T(5, 2), 0, "0.13", 64},
      {Div, T(5, 0), "1", T(5, 0), "8", T(5, 2), 1, "0.13", 64},
      {Div, T(5, 0), "1", T(5, 0), "8", T(5, 2), 2, "0.12", 64},
      {Div, T(5, 0), "1", T(5, 0), "8", T(5, 2), 3, "0.13", 64},
      {Div, T(5, 0), "1", T(5, 0), "8", T(5, 2), 4, "0.12", 64},
      {Div, T(5, 0), "99999", T(3, 2), "0.01", T(7, 0), 0, "9999900", 0},
      {Div, T(5, 0), "99999", T(3, 2), "0.01", T(6, 0), 0, "NaN", 17},
      {Div, T(5, 0), "1", T(5, 2), "0", T(5, 2), 0, "NaN", 17},
      {Div, T(5, 0), "1", T(4, -2), "0", T(5, 2), 0, "NaN", 17},
      {Div, T(5, 0), "0", T(5, 0), "3", T(5, 2), 0, "0.00", 2},
      {Div, T(63, 0), "999999999999999999999999999999999999999999999999999999999999999", T(3, 2), "0.01", T(63, 0), 0,
       "NaN", 17},
  };
  for (const auto& c : cases) RunCase(c);
}

TEST(KxBcdArith, ModKeepsTheSignOfTheDividend) {
  // The divisor's sign has no effect: 10.5 by -3 leaves 1.5, while -7.5 by 2 leaves -1.5. The
  // 63-digit row expects NaN even though a remainder of 0 would fit T(5, 0).
  const Case cases[] = {
      {Mod, T(5, 0), "10", T(5, 0), "3", T(5, 0), 0, "1", 0},
      {Mod, T(5, 0), "-10", T(5, 0), "3", T(5, 0), 0, "-1", 4},
      {Mod, T(5, 1), "10.5", T(5, 0), "-3", T(5, 1), 0, "1.5", 0},
      {Mod, T(5, 1), "-7.5", T(5, 0), "2", T(5, 1), 0, "-1.5", 4},
      {Mod, T(5, 1), "-7.5", T(5, 0), "0", T(5, 1), 0, "NaN", 17},
      {Mod, T(63, 0), "999999999999999999999999999999999999999999999999999999999999999", T(2, 0), "1", T(5, 0), 0,
       "NaN", 17},
  };
  for (const auto& c : cases) RunCase(c);
  // A NaN operand is reported differently by operation: remainder returns 17, the code also used
  // for a zero divisor, whereas add and divide return 176.
  Dec nan = Dec::OfType(T(5, 0)), three(T(5, 0), "3"), r = Dec::OfType(T(5, 0));
  EXPECT_EQ(KxBCDIIMod(&r.v, &nan.v, &three.v), 17u);
  EXPECT_EQ(r.Text(), "NaN");
  EXPECT_EQ(KxBCDIIAdd(&r.v, &nan.v, &three.v), 176u);
  EXPECT_EQ(KxBCDIIDiv(&r.v, &three.v, &nan.v), 176u);
}

TEST(KxBcdArith, ResultMayShareStorageWithAnOperand) {
  Dec a(T(7, 2), "1.25"), b(T(7, 2), "2.5");
  EXPECT_EQ(KxBCDIIAdd(&a.v, &a.v, &b.v), 0u);
  EXPECT_EQ(a.Text(), "3.75");
  // All three arguments are the same object, so the operands must be consumed before the result
  // overwrites them. It relies on the 3.75 left by the addition: the square, 14.0625, is cut to
  // 14.06 and flagged 64.
  EXPECT_EQ(KxBCDIIMul(&a.v, &a.v, &a.v), 64u);
  EXPECT_EQ(a.Text(), "14.06");
}

TEST(KxBcdArith, NegAndRound) {
  Dec v(T(5, 2), "1.5");
  EXPECT_EQ(KxBCDIINeg(&v.v), 4u);
  EXPECT_EQ(v.Text(), "-1.50");
  EXPECT_EQ(KxBCDIINeg(&v.v), 0u);
  Dec zero(T(5, 2), "0");
  // Negating zero must not leave a sign behind; the check that follows inspects the stored value
  // itself, not just the returned flags.
  EXPECT_EQ(KxBCDIINeg(&zero.v), 2u);
  EXPECT_EQ(KxBCDIICheck(&zero.v), 2u);
  Dec nan = Dec::OfType(T(5, 2));
  EXPECT_EQ(KxBCDIINeg(&nan.v), 176u);

  struct R {
    const char* text;
    int scale;
    int mode;
    const char* value;
    uint32_t flags;
  };
  // Rounding changes the value but not the type, so 123.45 at scale 1 prints as 123.50. A negative
  // scale rounds left of the point, and at -3 the outcome is either 0 or 1000, which T(5, 2)
  // cannot hold. Flags for those NaN rows vary with mode and path (17, 21, 81), so they are not
  // interchangeable. Dropping only zeros, as with 123.40, sets no 64.
  const R cases[] = {
      {"123.45", 1, 0, "123.50", 64},    {"123.45", 1, 1, "123.50", 64},
      {"123.45", 1, 2, "123.40", 64},    {"123.45", 1, 3, "123.50", 64},
      {"123.45", 1, 4, "123.40", 64},    {"-123.45", -1, 0, "-120.00", 68},
      {"-123.45", -1, 1, "-120.00", 68}, {"-123.45", -1, 2, "-130.00", 68},
      {"-123.45", -1, 3, "-130.00", 68}, {"-123.45", -1, 4, "-120.00", 68},
      {"456.78", -3, 0, "0.00", 66},     {"456.78", -3, 1, "NaN", 21},
      {"456.78", -3, 2, "0.00", 66},     {"456.78", -3, 3, "NaN", 17},
      {"456.78", -3, 4, "0.00", 66},     {"-456.78", -3, 2, "NaN", 21},
      {"-456.78", -3, 1, "0.00", 66},    {"556.78", -3, 0, "NaN", 17},
      {"999.99", 1, 0, "NaN", 81},       {"123.40", 1, 3, "123.40", 0},
      {"123.45", 2, 3, "123.45", 0},     {"0", 0, 3, "0.00", 2},
      {"-0.04", 1, 0, "0.00", 66},
  };
  for (const auto& c : cases) {
    // Built anew for each row because rounding happens in place.
    Dec d(T(5, 2), c.text);
    EXPECT_EQ(KxBCDIIRound(&d.v, c.scale, c.mode), c.flags) << c.text << " r=" << c.scale << " m=" << c.mode;
    EXPECT_EQ(d.Text(), c.value) << c.text << " r=" << c.scale << " m=" << c.mode;
  }
}

TEST(KxBcdArith, Comparisons) {
  struct C {
    uint16_t ta;
    const char* a;
    uint16_t tb;
    const char* b;
    int expected;
  };
  // Values compare numerically across differing types, so 2.5 equals 2.5 whatever the scale. Each
  // pair is also run swapped and must give the negated answer.
  const C cases[] = {
      {T(5, 2), "2.5", T(3, 1), "2.5", 0},       {T(3, 1), "-2.5", T(5, 2), "-3.25", 1},
      {T(5, 2), "1", T(5, 2), "2", -1},          {T(5, 2), "-1", T(5, 2), "-2", 1},
      {T(5, 2), "-1", T(5, 2), "0", -1},         {T(4, -2), "1200", T(7, 2), "1200.01", -1},
      {T(7, 2), "1200.01", T(4, -2), "1200", 1}, {T(10, 0), "5", T(2, 4), "0.0099", 1},
  };
  for (const auto& c : cases) {
    Dec a(c.ta, c.a), b(c.tb, c.b);
    EXPECT_EQ(KxBCDIICmp(&a.v, &b.v), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(KxBCDIICmp(&b.v, &a.v), -c.expected) << c.b << " vs " << c.a;
  }
  // Raw bytes bypass Dec to present a zero carrying a sign, which the fast comparison is expected
  // to place below plain zero.
  uint8_t negative_zero[] = {0x80, 0, 0}, zero[] = {0, 0, 0};
  EXPECT_EQ(KxBCDIIFastCmpTL(negative_zero, zero, T(5, 2)), -1);
}

TEST(KxBcdArith, HashKeys) {
  struct H {
    uint16_t type;
    const char* text;
    uint64_t key;
  };
  // Keys are centred on 0x8000000000000000 for zero, and the keys of 1 and -1 in T(7, 2) sum to
  // 2^64, so unsigned order follows numeric order. The same number in another type has another
  // key, as the two rows for 1 show, so keys must not be compared across types.
  const H cases[] = {
      {T(7, 2), "1", 0xD82386F26FC10001ull},  {T(7, 2), "12345", 0xF82BDBB64BC09001ull},
      {T(7, 2), "-1", 0x27DC790D903EFFFFull}, {T(20, 0), "1", 0x800000E8D4A51001ull},
      {T(7, 2), "0", 0x8000000000000000ull},
  };
  auto key = [](uint16_t type, const char* text) {
    Dec d(type, text);
    return KxBCDIICalcHash(&d.v);
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.type, c.text), c.key) << c.text;
  // Keys order the values of one type.
  const char* ordered[] = {"-99999.99", "-12345", "-1", "-0.01", "0", "0.01", "0.02", "1", "12345", "99999.99"};
  // Strict inequality between neighbours proves the whole ascending list, including both extremes
  // of T(7, 2) and the smallest step, 0.01 to 0.02.
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_LT(key(T(7, 2), ordered[i - 1]), key(T(7, 2), ordered[i])) << ordered[i];
}

}  // namespace
