#include "kxsys/kx_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxsys/decimal/bcd_test_util.h"
#include "kxsys/kx_time.h"

namespace {

TEST(KxTypes, SizesAndAlignments) {
  struct C {
    char type;
    int n;
    int scale;
    size_t size;
    size_t align;
  };
  const C cases[] = {
      {'d', 10, 2, 7, 1}, {'d', 11, 3, 8, 1}, {'d', 1, 0, 3, 1},  {'d', 63, -62, 34, 1}, {'z', 1, 0, 8, 4},
      {'z', 4, 0, 8, 4},  {'z', 5, 0, 12, 4}, {'z', 8, 0, 12, 4}, {'w', 5, 0, 12, 2},    {'c', 5, 0, 6, 1},
      {'t', 0, 0, 10, 2}, {'f', 0, 0, 8, 4},  {'i', 8, 0, 8, 4},  {'u', 2, 0, 2, 2},     {'a', 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    size_t size = 0, align = 0;
    EXPECT_EQ(KxSysTypeGetSizeAndAlign(c.type, c.n, c.scale, &size, &align), 0u) << c.type << c.n;
    EXPECT_EQ(size, c.size) << c.type << c.n;
    EXPECT_EQ(align, c.align) << c.type << c.n;
  }
  size_t size, align;
  EXPECT_EQ(KxSysTypeGetSizeAndAlign('i', 3, 0, &size, &align), 0x800Au);
  EXPECT_EQ(KxSysTypeGetSizeAndAlign('q', 1, 0, &size, &align), 0x800Au);
  EXPECT_EQ(KxSysTypeGetAlign('t', 0, &align), 0u);
  EXPECT_EQ(align, 2u);
}

TEST(KxTypes, TextToValue) {
  uint8_t buf[64];
  size_t size = sizeof(buf);
  int is_null = 0;
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "d", 10, 2, "NULL", 0), 0u);
  EXPECT_EQ(is_null, 1);
  auto* d = reinterpret_cast<KxBCDII*>(buf);
  EXPECT_EQ(d->type, KxBCDII_TYPE(10, 2));
  EXPECT_EQ(KxBCDIICheck(d), 2u);
  size = sizeof(buf);
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "d", 10, 2, "12.345", 0), 0u);
  EXPECT_EQ(is_null, 0);
  char text[64];
  KxBCDIIFormat(text, d, -1, 0);
  EXPECT_STREQ(text, "12.35");
  struct C {
    const char* type;
    int n;
    int scale;
    const char* text;
    KxERR rc;
  };
  const C cases[] = {
      {"d", 10, 2, "abc", 2},       {"d", 10, 2, "123456789012", 14},
      {"t", 0, 0, "2020-02-31", 0}, {"t", 0, 0, "2020-13-01", 0x8028},
      {"t", 0, 0, "0000-00-00", 0}, {"t", 0, 0, "2020-01-01 24:00", 0x8028},
      {"i", 1, 0, "300", 0},        {"q", 1, 0, "1", 0x800A},
      {"b", 4, 0, "abc", 0},
  };
  for (const auto& c : cases) {
    size = sizeof(buf);
    EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, c.type, c.n, c.scale, c.text, 0), c.rc) << c.type << " " << c.text;
  }
  size = sizeof(buf);
  KxStrToKxType(buf, &size, &is_null, "i", 1, 0, "300", 0);
  EXPECT_EQ(buf[0], 44);
  size = sizeof(buf);
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "t", 0, 0, "2020-01-05 07:08:09.5", 0), 0u);
  EXPECT_EQ(reinterpret_cast<KxTIME*>(buf)->millisecond, 5);
  // A refused date leaves no part of the one before it.
  size = sizeof(buf);
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "t", 0, 0, "2020-13-01", 0), 0x8028u);
  const uint8_t zero[10] = {};
  EXPECT_EQ(std::memcmp(buf, zero, 10), 0);
  size = sizeof(buf);
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "z", 8, 0, "0aFF", 1), 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buf[4], 0x0A);
  EXPECT_EQ(buf[5], 0xFF);
  size = sizeof(buf);
  EXPECT_EQ(KxStrToKxType(buf, &size, &is_null, "b", 8, 0, "abc", 1), 2u);  // odd hexadecimal text
  // Size questions and short buffers.
  size = 0;
  EXPECT_EQ(KxStrToKxType(nullptr, &size, &is_null, "c", 10, 0, "hello", 0), 15u);
  EXPECT_EQ(size, 6u);
  uint8_t small[3] = {1, 2, 3};
  size = 2;
  EXPECT_EQ(KxStrToKxType(small, &size, &is_null, "c", 10, 0, "hello", 0), 7u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(small[2], 3);
  size = 2;
  EXPECT_EQ(KxStrToKxType(small, &size, &is_null, "d", 10, 2, "1", 0), 7u);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(KxStrToKxType(buf, nullptr, &is_null, "c", 10, 0, "x", 0), 2u);
}

TEST(KxTypes, ValueToText) {
  char text[64];
  size_t size = 0;
  kxsys::test::Dec v(KxBCDII_TYPE(2, 2), "-0.99");
  EXPECT_EQ(KxTypeToStr(nullptr, &size, "d", 2, 2, &v.v, 3, 0), 15u);
  EXPECT_EQ(size, 6u);
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "d", 2, 2, &v.v, 3, 0), 0u);
  EXPECT_STREQ(text, "-0.99");
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "d", 3, 2, &v.v, 3, 0), 2u);  // type word differs
  const double pi = 3.14159;
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "f", 0, 0, &pi, 8, 0), 0u);
  EXPECT_STREQ(text, "3.141590000000e+00");
  KxTIME t{2020, 1, 5, 7, 8, 9, 0, 45};
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "t", 0, 0, &t, 10, 0), 0u);
  EXPECT_STREQ(text, "2020/01/05 07:08:09.045");
  EXPECT_EQ(size, 24u);
  const int8_t m = -128;
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "i", 1, 0, &m, 1, 0), 0u);
  EXPECT_STREQ(text, "-128");
  const uint8_t bytes[] = {0x41, 0x01, 0xFF};
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "b", 3, 0, bytes, 3, 0), 0u);
  EXPECT_STREQ(text, "41 01 FF");
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "b", 3, 0, bytes, 3, 1), 0u);
  EXPECT_STREQ(text, "4101FF");
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "c", 10, 0, unterminated, 4, 0), 11u);
  const uint8_t lying_z[8] = {100, 0, 0, 0, 1, 2, 3, 4};
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "z", 4, 0, lying_z, 8, 0), 2u);
  char tiny[4];
  size = sizeof(tiny);
  EXPECT_EQ(KxTypeToStr(tiny, &size, "f", 0, 0, &pi, 8, 0), 7u);
  EXPECT_EQ(size, 23u);
  size = sizeof(text);
  EXPECT_EQ(KxTypeToStr(text, &size, "x", 0, 0, &pi, 8, 0), 0x800Au);
}

}  // namespace
