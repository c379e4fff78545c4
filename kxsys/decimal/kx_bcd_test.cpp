/*
 * Checks the core of the decimal type: byte layout, parsing, formatting, digit queries and copying
 * between types, then feeds random input to the same routines and to the arithmetic. Dec builds a
 * value from a type and a text and keeps the parse flags, so most tests are tables that compare a
 * text with a flags word. The TL calls take bare digit bytes and a separate type word, which lets
 * the tests hand in images that parsing would not produce. The random test at the end uses heap
 * blocks of exact size, so its helpers must agree with the library's size rules.
 */
#include "kxsys/kx_bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"

using kxsys::test::Dec;
using kxsys::test::T;

namespace {

TEST(KxBcd, ByteImagesOfTheWorkedLayouts) {
  struct Case {
    uint16_t type;
    const char* text;
    const char* image;
  } cases[] = {
      {T(5, 2), "123.45", "02 05 01 17 2D"},  {T(5, 2), "-123.45", "02 05 81 17 2D"},
      {T(6, 3), "12.3", "03 06 00 0C 1E 00"}, {T(6, 3), "0.001", "03 06 00 00 00 0A"},
      {T(4, -2), "1200", "FE 04 00 0C"},      {T(2, 4), "0.0012", "04 02 0C"},
      {T(5, 2), "0", "02 05 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dec(c.type, c.text).Image(), c.image) << c.text;
  Dec nan = Dec::OfType(T(5, 2));
  // Only the first digit byte of a NaN is pinned; the comparison stops before the bytes behind it.
  EXPECT_EQ(nan.Image().substr(0, 8), "02 05 65");
}

TEST(KxBcd, InitZeroMaxMinAndNan) {
  Dec d = Dec::OfType(T(5, 2));
  EXPECT_EQ(KxBCDIIIsNAN(&d.v), 1);
  // A fresh value is a NaN, which the check reports, and it needs SetZero or a result before use.
  EXPECT_EQ(KxBCDIICheck(&d.v), KxBCDII_NAN_OPERAND | KxBCDII_INVALID);
  KxBCDIISetZero(&d.v);
  EXPECT_EQ(KxBCDIICheck(&d.v), 2u);
  EXPECT_EQ(KxBCDIIGetType(&d.v), T(5, 2));
  struct Case {
    uint16_t type;
    const char* max;
  } cases[] = {{T(5, 2), "999.99"}, {T(4, -2), "999900"}, {T(2, 4), "0.0099"}};
  // The maximum is p nines placed by the scale: four digits at scale -2 give 999900, and two
  // digits at scale 4 give 0.0099. The minimum is the same number negated.
  for (const auto& c : cases) {
    Dec m = Dec::OfType(c.type);
    KxBCDIISetMax(&m.v);
    EXPECT_EQ(m.Text(), c.max);
    EXPECT_EQ(KxBCDIICheck(&m.v), 0u);
    KxBCDIISetMin(&m.v);
    EXPECT_EQ(m.Text(), std::string("-") + c.max);
    EXPECT_EQ(KxBCDIICheck(&m.v), 4u);
  }
}

TEST(KxBcd, CheckFindsMalformedImages) {
  // The word is judged on both halves: 63 digits at scale -62 are accepted, while 64 digits, no
  // digits, or a scale of 63 are not.
  EXPECT_EQ(KxBCDIICheckTypeTL(T(63, -62)), 1);
  EXPECT_EQ(KxBCDIICheckTypeTL(T(64, 0)), 0);
  EXPECT_EQ(KxBCDIICheckTypeTL(T(0, 0)), 0);
  EXPECT_EQ(KxBCDIICheckTypeTL(T(5, 63)), 0);
  // Three places before the point leave only one digit for the first byte, so 10 would be a fourth
  // place.
  uint8_t two_digits_in_first[] = {10, 0, 0};
  EXPECT_EQ(KxBCDIICheckTL(two_digits_in_first, T(5, 2)), 32u);
  // With one decimal the last byte's units stand for a second decimal the type lacks, so 25 is
  // malformed.
  uint8_t units_in_last[] = {0, 25};
  EXPECT_EQ(KxBCDIICheckTL(units_in_last, T(3, 1)), 32u);
  // A zero with its sign bit set is malformed for the check, although the sign query still answers
  // -1. Routines that produce values have to clear the sign of a zero.
  uint8_t negative_zero[] = {0x80, 0, 0};
  EXPECT_EQ(KxBCDIICheckTL(negative_zero, T(5, 2)), 32u);
  EXPECT_EQ(KxBCDIISignTL(negative_zero, T(5, 2)), -1);
  uint8_t sign_in_later_byte[] = {1, 0x81, 0};
  EXPECT_EQ(KxBCDIICheckTL(sign_in_later_byte, T(5, 2)), 32u);
  // 100 in the first byte counts as a NaN for the query, but the check reports it as malformed,
  // unlike the NaN of a fresh value.
  uint8_t other_nan[] = {100, 0, 0};
  EXPECT_EQ(KxBCDIICheckTL(other_nan, T(5, 2)), 32u);
  EXPECT_EQ(KxBCDIIIsNANTL(other_nan), 1);
  EXPECT_EQ(KxBCDIICheckTL(nullptr, T(5, 2)), 32u);
}

TEST(KxBcd, ParsesTextIntoType72) {
  struct Case {
    const char* text;
    const char* value;
    uint32_t flags;
  } cases[] = {
      {"123.45", "123.45", 0},
      {"-123.45", "-123.45", 4},
      {"  7.5", "7.50", 256},
      {"7.5  ", "7.50", 256},
      {"12,5", "12.50", 0},
      {".5", "0.50", 0},
      {"-.5", "-0.50", 4},
      {"1.235", "1.24", 64},
      {"-1.235", "-1.24", 68},
      {"0.0001", "0.00", 66},
      {"123456", "NaN", 17},
      {"99999.995", "NaN", 81},
      {"abc", "NaN", 48 | 256},
      {"", "NaN", 48},
      {"-", "NaN", 48},
      {"+.", "NaN", 48},
      {".", "NaN", 48},
      {"12.3x", "12.30", 256},
      {"5.", "5.00", 0},
      {"1e5", "1.00", 256},
      {"-0", "0.00", 2},
      {"00.00", "0.00", 2},
      {"0.", "0.00", 2},
      {"\t\r\n1", "1.00", 256},
      {"12345678901234567.", "NaN", 17},
      {"0.0049999999999999999999999999999999999999999999999999999999999999999999999999991", "0.00", 66},
  };
  for (const auto& c : cases) {
    Dec d(T(7, 2), c.text);
    EXPECT_EQ(d.Text(), c.value) << c.text;
    EXPECT_EQ(d.flags, c.flags) << c.text;
  }
}

TEST(KxBcd, ParseReportsWhereTheNumberEnds) {
  Dec d = Dec::OfType(T(7, 2));
  const char* text = "  -0012,50xyz";
  const char* end = nullptr;
  EXPECT_EQ(KxBCDIIGetFromStrEx(&d.v, text, 0, &end), 260u);
  EXPECT_EQ(d.Text(), "-12.50");
  // Two blanks and the eight characters of -0012,50 are consumed, so the end pointer stands on the
  // x.
  EXPECT_EQ(end, text + 10);
  const char* none = " +x";
  EXPECT_EQ(KxBCDIIGetFromStrEx(&d.v, none, 0, &end), 48u | 256u);
  // Without any digit the end pointer still moves past the blank and the sign.
  EXPECT_EQ(end, none + 2);
  const uint16_t wide[] = {' ', '-', '1', '2', ',', '5', 0};
  EXPECT_EQ(KxBCDIIGetFromWStr(&d.v, wide), 256u | 4u);
  EXPECT_EQ(d.Text(), "-12.50");
  // A null text or a null target gives the invalid flag 32 alone, while a text without digits
  // gives 48.
  EXPECT_EQ(KxBCDIIGetFromStr(&d.v, nullptr), 32u);
  EXPECT_EQ(KxBCDIIGetFromStr(nullptr, "1"), 32u);
}

TEST(KxBcd, ParseRoundsInEveryMode) {
  // The columns are the modes 0 to 4: nearest with halves away from zero, up, down, away from
  // zero, and truncation. Modes 1 and 2 swap roles for the negative value.
  const char* positive[] = {"0.01", "0.01", "0.00", "0.01", "0.00"};
  const char* negative[] = {"-0.01", "0.00", "-0.01", "-0.01", "0.00"};
  for (int mode = 0; mode < 5; ++mode) {
    EXPECT_EQ(Dec(T(7, 2), "0.005", mode).Text(), positive[mode]) << mode;
    EXPECT_EQ(Dec(T(7, 2), "-0.005", mode).Text(), negative[mode]) << mode;
  }
  // A digit far behind the kept ones still counts for the directed modes.
  EXPECT_EQ(Dec(T(7, 2), "1.0000000000000000000000001", 1).Text(), "1.01");
  EXPECT_EQ(Dec(T(7, 2), "1.0000000000000000000000001", 0).Text(), "1.00");
}

TEST(KxBcd, FormatsWithEveryFlag) {
  struct Case {
    uint32_t flags;
    const char* a;
    const char* b;
    const char* zero;
    const char* half;
    const char* five;
  };
  // 0x01 adds a plus to positive values, and 0x02 extends it to zero. 0x04 drops a lone zero
  // before the point. 0x08 pads with zeros and 0x10 with blanks to the type's full width before
  // the point. 0x20 puts a blank where a minus would stand, and 0x40 keeps the point after a whole
  // number.
  const Case cases[] = {
      {0x00, "123.45", "-123.45", "0.00", "0.50", "5"},
      {0x01, "+123.45", "-123.45", "0.00", "+0.50", "+5"},
      {0x03, "+123.45", "-123.45", "+0.00", "+0.50", "+5"},
      {0x04, "123.45", "-123.45", ".00", ".50", "5"},
      {0x08, "00123.45", "-00123.45", "00000.00", "00000.50", "005"},
      {0x10, "  123.45", "  -123.45", "    0.00", "    0.50", "  5"},
      {0x14, "  123.45", "  -123.45", "     .00", "     .50", "  5"},
      {0x20, " 123.45", "-123.45", " 0.00", " 0.50", " 5"},
      {0x40, "123.45", "-123.45", "0.00", "0.50", "5."},
  };
  Dec a(T(7, 2), "123.45"), b(T(7, 2), "-123.45"), zero(T(7, 2), "0"), half(T(7, 2), "0.5"), five(T(3, 0), "5");
  char buf[KxBCDII_MAX_TEXT];
  auto text = [&](const Dec& d, uint32_t flags) {
    // A scale of -1 keeps the value's own scale. The shared buffer is copied into a string at once
    // because the next call overwrites it.
    EXPECT_EQ(KxBCDIIFormat(buf, &d.v, -1, flags), 0u);
    return std::string(buf);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(a, c.flags), c.a) << c.flags;
    EXPECT_EQ(text(b, c.flags), c.b) << c.flags;
    EXPECT_EQ(text(zero, c.flags), c.zero) << c.flags;
    EXPECT_EQ(text(half, c.flags), c.half) << c.flags;
    EXPECT_EQ(text(five, c.flags), c.five) << c.flags;
  }
  Dec hundreds(T(4, -2), "1200");
  // With a negative scale the width before the point is p - s, here 4 + 2 = 6 places, and 0x40
  // adds no point.
  const std::pair<uint32_t, const char*> negative_scale[] = {
      {0, "1200"}, {0x08, "001200"}, {0x10, "  1200"}, {0x40, "1200"}, {0x80, "1200"}};
  for (const auto& [flags, expected] : negative_scale) EXPECT_EQ(text(hundreds, flags), expected) << flags;
  uint16_t wide[KxBCDII_MAX_TEXT];
  EXPECT_EQ(KxBCDIIWFormat(wide, &b.v, -1, 0x10), 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"  -123.45");
}

TEST(KxBcd, FormatRescales) {
  Dec v(T(5, 2), "123.45");
  char buf[KxBCDII_MAX_TEXT];
  struct Case {
    const Dec* d;
    int scale;
    uint32_t rc;
    const char* text;
  };
  Dec max(T(5, 2), "999.99"), small(T(3, 2), "-0.05"), tiny(T(2, 2), "0.05");
  // 999.99 at one decimal becomes 1000.0, which needs a fourth place before the point and gives
  // 14. -0.05 at scale 0 prints as 0 without a sign. A type with two digits and two decimals has
  // no place before the point, so 0.05 can't round up to a whole number. 126 decimals is the
  // limit.
  const Case cases[] = {
      {&v, 0, 0, "123"},      {&v, 1, 0, "123.5"}, {&v, 3, 0, "123.450"}, {&max, 1, 14, ""},     {&small, 0, 0, "0"},
      {&small, 1, 0, "-0.1"}, {&tiny, 0, 14, ""},  {&v, 127, 14, ""},     {&v, 126, 0, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KxBCDIIFormat(buf, &c.d->v, c.scale, 0), c.rc) << c.scale;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.scale;
    }
  }
  // Relies on the last table entry, whose text is too long to spell out: three digits, the point
  // and 126 decimals remain in buf.
  EXPECT_EQ(std::strlen(buf), 3u + 1 + 126);
  Dec nan = Dec::OfType(T(5, 2));
  EXPECT_EQ(KxBCDIIFormat(buf, &nan.v, -1, 0), 2u);
  // A failed call leaves an empty string, not the text of the call before.
  EXPECT_STREQ(buf, "");
  uint8_t negative_zero[] = {0x80, 0, 0};
  // At its own scale a malformed negative zero is printed as it stands, sign included.
  EXPECT_EQ(KxBCDIIFormatTL(buf, negative_zero, T(5, 2), 0, -1, 0), 0u);
  EXPECT_STREQ(buf, "-0.00");
  EXPECT_EQ(KxBCDIIFormatTL(buf, v.digits(), T(5, 2), 0, 1, 4), 0u);
  // Mode 4 truncates, so 123.45 at one decimal is 123.4 rather than 123.5.
  EXPECT_STREQ(buf, "123.4");
}

TEST(KxBcd, LongestTextFitsTheDocumentedBound) {
  Dec d = Dec::OfType(T(63, -62));
  KxBCDIISetMin(&d.v);
  char buf[KxBCDII_MAX_TEXT];
  EXPECT_EQ(KxBCDIIFormat(buf, &d.v, -1, 0x90), 0u);
  // 63 digits at scale -62 spread over 63 + 62 = 125 places, plus the minus sign.
  EXPECT_EQ(std::strlen(buf), 126u);
}

TEST(KxBcd, DigitsValueTypesAndRoundness) {
  Dec v(T(5, 2), "123.45");
  // Position 0 is the units digit and negative positions are decimals. Positions outside the type
  // read as 0.
  const std::pair<int, int> digits[] = {{2, 1}, {1, 2}, {0, 3}, {-1, 4}, {-2, 5}, {3, 0}, {-3, 0}};
  for (const auto& [pos, digit] : digits) EXPECT_EQ(KxBCDIIGetDigit(&v.v, pos), digit) << pos;
  Dec neg(T(5, 2), "-123.45");
  EXPECT_EQ(KxBCDIIGetDigit(&neg.v, 2), 1);
  struct Case {
    uint16_t type;
    const char* text;
    uint16_t ex;
    uint16_t plain;
  };
  // The Ex form gives the tightest type and may use a negative scale: 1200 is two digits at scale
  // -2. The plain form keeps the scale at 0 or above and the digit count no smaller than the
  // scale, so 0.05 needs two digits there but one in the Ex form.
  const Case cases[] = {
      {T(7, 2), "123.45", T(5, 2), T(5, 2)}, {T(7, 2), "123.40", T(4, 1), T(4, 1)},
      {T(7, 2), "123", T(3, 0), T(3, 0)},    {T(7, 2), "1200", T(2, -2), T(4, 0)},
      {T(4, 0), "1200", T(2, -2), T(4, 0)},  {T(4, -2), "1200", T(2, -2), T(4, 0)},
      {T(7, 2), "0.05", T(1, 2), T(2, 2)},   {T(7, 2), "0", 0, 0x0100},
  };
  for (const auto& c : cases) {
    Dec d(c.type, c.text);
    EXPECT_EQ(KxBCDIIGetValueTypeEx(&d.v), c.ex) << c.text;
    EXPECT_EQ(KxBCDIIGetValueType(&d.v), c.plain) << c.text;
  }
  Dec nan = Dec::OfType(T(7, 2));
  EXPECT_EQ(KxBCDIIGetValueTypeEx(&nan.v), 0);
  // 123.45 has nothing beyond its second decimal, but it does have a digit beyond the first.
  EXPECT_EQ(KxBCDIIIsRound(&v.v, 2), 1);
  EXPECT_EQ(KxBCDIIIsRound(&v.v, 1), 0);
  Dec whole(T(7, 2), "1200");
  EXPECT_EQ(KxBCDIIIsRound(&whole.v, 0), 1);
  EXPECT_EQ(KxBCDIIIsRound(&whole.v, -1), 0);
}

TEST(KxBcd, CopyConvertsBetweenTypes) {
  struct Case {
    uint16_t from;
    const char* text;
    uint16_t to;
    const char* value;
    uint32_t flags;
  };
  // Flags combine: 999.99 with one decimal rounds to 1000.0 and then overflows, 64 + 17 = 81.
  // -0.04 rounds to a zero that has lost its sign, 64 + 2 = 66.
  const Case cases[] = {
      {T(7, 2), "123.45", T(5, 1), "123.5", 64}, {T(7, 2), "-123.45", T(10, 4), "-123.4500", 4},
      {T(7, 2), "12345.67", T(5, 2), "NaN", 17}, {T(5, 2), "999.99", T(4, 1), "NaN", 81},
      {T(7, 2), "0", T(3, 1), "0.0", 2},         {T(5, 2), "-0.04", T(3, 1), "0.0", 66},
      {T(6, 3), "12.3", T(4, -2), "0", 66},      {T(6, 0), "1250", T(4, -2), "1300", 64},
  };
  for (const auto& c : cases) {
    Dec src(c.from, c.text), dst = Dec::OfType(c.to);
    EXPECT_EQ(KxBCDIICopy(&dst.v, &src.v), c.flags) << c.text;
    EXPECT_EQ(dst.Text(), c.value) << c.text;
  }
  Dec nan = Dec::OfType(T(5, 2)), dst = Dec::OfType(T(5, 2));
  EXPECT_EQ(KxBCDIICopy(&dst.v, &nan.v), 176u);
  Dec same(T(7, 2), "1.25");
  // Source and target may be the same digits when the type is the same.
  EXPECT_EQ(KxBCDIICopyTL(same.digits(), T(7, 2), same.digits(), T(7, 2), 0), 0u);
  EXPECT_EQ(same.Text(), "1.25");
}

TEST(KxBcd, BadTypesNeverTouchMemoryOutsideTheValue) {
  // A type word beyond the limits would name more digit bytes than a value holds.
  uint8_t guard[40];
  std::memset(guard, 0xAA, sizeof(guard));
  // 200 digits is outside the accepted range, so the calls must answer from the type word before
  // they write a byte; the 0xAA fill would show a stray store.
  const uint16_t bad = T(200, 0);
  EXPECT_EQ(KxBCDIIGetFromStrTL(guard, bad, "1", 0, nullptr), 48u);
  EXPECT_EQ(KxBCDIISetZeroTL(guard, bad), 32u);
  EXPECT_EQ(KxBCDIISetMaxTL(guard, bad), 32u);
  EXPECT_EQ(KxBCDIICopyTL(guard, bad, guard, T(5, 2), 0), 48u);
  for (uint8_t b : guard) EXPECT_EQ(b, 0xAA);
  char buf[KxBCDII_MAX_TEXT];
  // Formatting still ends the text with a terminator, so a caller that ignores the return code
  // reads an empty string.
  EXPECT_EQ(KxBCDIIFormatTL(buf, guard, bad, 0, -1, 0), 2u);
  EXPECT_STREQ(buf, "");
}

// Random texts and random digit images, each held in a heap block of exactly
// the size its type names, so the sanitizer sees any write outside it: the
// routines answer with flags, never with a crash.
TEST(KxBcd, RandomTextsAndImagesStayInsideTheirBuffers) {
  // A fixed seed lets a failure be repeated with the same standard library.
  std::mt19937 rng(77);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto digit_bytes = [](uint16_t type) {
    const int p = type >> 8, s = static_cast<int8_t>(type & 0xFF);
    // Two digits share a byte, and an odd digit count or an odd scale costs one more: (4, 2) needs
    // 2 bytes, but (4, 1) needs 3. The cast to int8_t restores a negative scale.
    return static_cast<size_t>(p / 2 + (((p | s) & 1) ? 1 : 0));
  };
  auto text_room = [](uint16_t type, int scale) {
    const int p = type >> 8, s = static_cast<int8_t>(type & 0xFF);
    // Sign, at least one digit before the point, the point, the decimals and the terminator. For
    // (5, 2) at its own scale that is 1 + 3 + 1 + 2 + 1 = 8, just enough for -123.45.
    return static_cast<size_t>(1 + std::max(p - s, 1) + 1 + std::max(scale >= 0 ? scale : s, 0) + 1);
  };
  auto random_type = [&] {
    const int p = uniform(1, 63);
    return T(p, uniform(-62, 62));
  };
  // Mostly digits, so that many texts hold a number, with signs, separators, blanks and letters
  // mixed in to break them off at random places.
  const std::string alphabet = " \t+-.,0123456789e9x";
  for (int i = 0; i < 4000; ++i) {
    const uint16_t type = random_type();
    const size_t n = digit_bytes(type);
    std::string text;
    for (int k = uniform(0, 80); k > 0; --k) text += alphabet[static_cast<size_t>(uniform(0, alphabet.size() - 1))];
    auto value = std::make_unique<uint8_t[]>(n);
    const char* end = nullptr;
    // Mode numbers run up to 6, beyond the five modes tested above, so odd mode values are
    // exercised too.
    const uint32_t flags = KxBCDIIGetFromStrTL(value.get(), type, text.c_str(), uniform(0, 6), &end);
    ASSERT_TRUE(end >= text.c_str() && end <= text.c_str() + text.size()) << text;
    if (flags & KxBCDII_NAN_RESULT) {
      EXPECT_TRUE(KxBCDIIIsNANTL(value.get())) << text;
      continue;
    }
    // Masks out the zero and negative flags; whatever is left would mean that parsing produced a
    // malformed value.
    EXPECT_EQ(KxBCDIICheckTL(value.get(), type) & ~0x06u, 0u) << text;
    const int scale = uniform(-1, 20);
    const size_t room = text_room(type, scale);
    auto out = std::make_unique<char[]>(room);
    const uint32_t rc =
        KxBCDIIFormatTL(out.get(), value.get(), type, static_cast<uint32_t>(uniform(0, 255)), scale, uniform(0, 4));
    // 14 is a valid answer here, because rounding to fewer decimals can need one more place before
    // the point than the type has.
    EXPECT_TRUE(rc == 0 || rc == 14) << text;
    EXPECT_LT(std::strlen(out.get()), room);
  }
  // Digit images of random bytes: invalid ones are refused by Check; whatever
  // they hold, arithmetic and formatting stay inside the result and the text.
  for (int i = 0; i < 4000; ++i) {
    const uint16_t ta = random_type(), tb = random_type(), tr = random_type();
    auto a = std::make_unique<uint8_t[]>(digit_bytes(ta));
    auto b = std::make_unique<uint8_t[]>(digit_bytes(tb));
    // About one byte in sixteen is drawn from the full range, so signs, NaN marks and malformed
    // bytes turn up among plain base-100 digits.
    for (size_t k = 0; k < digit_bytes(ta); ++k)
      a[k] = static_cast<uint8_t>(uniform(0, 15) == 0 ? uniform(0, 255) : uniform(0, 99));
    // b stays below 100 per byte and is not checked, so it can be zero as a divisor or hold a
    // digit its type has no place for.
    for (size_t k = 0; k < digit_bytes(tb); ++k) b[k] = static_cast<uint8_t>(uniform(0, 100) % 100);
    const uint32_t check = KxBCDIICheckTL(a.get(), ta);
    // The possible answers are a plain value, zero, a negative value, a malformed image, and a
    // NaN. The last two are skipped.
    EXPECT_TRUE(check == 0 || check == 2 || check == 4 || check == 32 || check == 160) << check;
    if (check == 32 || check == 160) continue;
    auto r = std::make_unique<uint8_t[]>(digit_bytes(tr));
    using Op = uint32_t (*)(uint8_t*, uint16_t, const uint8_t*, uint16_t, const uint8_t*, uint16_t, int);
    // The cast gives the five functions one common type so a single loop can run them. The result
    // type is drawn apart from the operand types, so a result often has to be rounded or refused.
    for (Op op : {Op(KxBCDIIAddTL), Op(KxBCDIISubTL), Op(KxBCDIIMulTL), Op(KxBCDIIDivTL), Op(KxBCDIIModTL)}) {
      const uint32_t flags = op(r.get(), tr, a.get(), ta, b.get(), tb, uniform(0, 4));
      if (!(flags & KxBCDII_NAN_RESULT)) {
        EXPECT_EQ(KxBCDIICheckTL(r.get(), tr) & ~0x06u, 0u) << flags;
      }
    }
    auto out = std::make_unique<char[]>(text_room(ta, -1));
    // At the value's own scale nothing is rounded, so formatting a checked value must succeed
    // under any flags.
    EXPECT_EQ(KxBCDIIFormatTL(out.get(), a.get(), ta, static_cast<uint32_t>(uniform(0, 255)), -1, 0), 0u);
  }
}

}  // namespace
