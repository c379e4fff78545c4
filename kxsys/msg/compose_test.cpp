/*
 * Checks the type-string composer and parser byte by byte, first through the plain state functions
 * and then through the composer and parser objects. Composed output is compared as hex text, and
 * malformed input for the parser is written as hex and turned into bytes. One large composed
 * buffer is read back in several modes to show that both directions agree. Expected results are
 * plain numbers: 2 is KxERR_COMMON_WRONG_ARGUMENTS and 0x1003 is kBadBlock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_time.h"

namespace {

// With n = 0 the pointer is not read, so a state that never allocated gives an empty string.
std::string ComposedHex(const uint8_t* p, uint32_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Steps by three, two digits and a space, so the text needs exactly one separator between bytes;
// "02 0C" is read at offsets 0 and 3.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

// bytes is compared on failure too, which shows what a refused call leaves behind.
struct ComposeCase {
  const char* name;
  std::function<KxERR(KxMsgComposeState*)> run;
  KxERR result;
  const char* bytes;
};

TEST(Compose, ItemsAsTheyAreWritten) {
  // Has precision 12 where the case declares d10.2, so the composer must refuse it.
  KxBCDII d12;
  KxBCDIIInit(&d12, KxBCDII_TYPE(12, 2));
  KxBCDIISetZero(&d12);
  // 2024 is 0x07E8 and 999 is 0x03E7, hence E8 07 first and E7 03 last. The 0 before 999 does not
  // appear in the output.
  KxTIME t{2024, 2, 29, 23, 59, 58, 0, 999};
  const uint8_t sized[] = {2, 0, 0, 0, 0xAB, 0xCD};
  // Null arguments are cast to their pointer type, because a variable argument list gives the
  // compiler nothing to convert to. The last case keeps 01: the u1 was written before the unknown
  // letter was met.
  const ComposeCase cases[] = {
      {"empty", [](auto* s) { return KxMsgCompose(s, ""); }, 0, ""},
      {"c null", [](auto* s) { return KxMsgCompose(s, "c", (const char*)nullptr); }, 0, "FF FF FF FF"},
      {"c empty", [](auto* s) { return KxMsgCompose(s, "c", ""); }, 0, "01 00 00 00 00"},
      {"w AB", [](auto* s) { return KxMsgCompose(s, "w", u"AB"); }, 0, "06 00 00 00 41 00 42 00 00 00"},
      {"c5 too long", [](auto* s) { return KxMsgCompose(s, "c5", "abcdef"); }, 2, ""},
      {"c5 fits", [](auto* s) { return KxMsgCompose(s, "c5", "abcde"); }, 0, "06 00 00 00 61 62 63 64 65 00"},
      {"b null size 3", [](auto* s) { return KxMsgCompose(s, "b", nullptr, 3u); }, 2, ""},
      {"b null size 0", [](auto* s) { return KxMsgCompose(s, "b", nullptr, 0u); }, 0, "FF FF FF FF"},
      {"b2 over", [](auto* s) { return KxMsgCompose(s, "b2", "xyz", 3u); }, 2, ""},
      {"z", [&](auto* s) { return KxMsgCompose(s, "z", sized); }, 0, "02 00 00 00 AB CD"},
      {"t null", [](auto* s) { return KxMsgCompose(s, "t", (const KxTIME*)nullptr); }, 0, "00 00 00 00 00 00 00 00 00"},
      {"t", [&](auto* s) { return KxMsgCompose(s, "t", &t); }, 0, "E8 07 02 1D 17 3B 3A E7 03"},
      {"d10.2 wrong type", [&](auto* s) { return KxMsgCompose(s, "d10.2", &d12); }, 2, ""},
      {"d10.2 null", [](auto* s) { return KxMsgCompose(s, "d10.2", (const KxBCDII*)nullptr); }, 0,
       "02 0A 00 00 00 00 00"},
      {"d0 empty", [](auto* s) { return KxMsgCompose(s, "d0", (const KxBCDII*)nullptr); }, 0, ""},
      {"ints", [](auto* s) { return KxMsgCompose(s, "ai1u2i4u8f", 'x', -1, 0x1234, -2, 0x0102030405060708ull, 1.5); },
       0, "78 FF 34 12 FE FF FF FF 08 07 06 05 04 03 02 01 00 00 00 00 00 00 F8 3F"},
      {"digits after f and t skipped", [](auto* s) { return KxMsgCompose(s, "f8u1", 0.0, 7); }, 0,
       "00 00 00 00 00 00 00 00 07"},
      {"bad width", [](auto* s) { return KxMsgCompose(s, "u3", 1); }, 2, ""},
      {"unknown letter", [](auto* s) { return KxMsgCompose(s, "u1q", 1); }, 2, "01"},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so neither bytes nor capacity carry over.
    KxMsgComposeState st;
    KxMsgInitCompose(&st);
    EXPECT_EQ(c.run(&st), c.result) << c.name;
    EXPECT_EQ(ComposedHex(st.data, st.size), c.bytes) << c.name;
    KxMsgFreeCompose(&st);
  }
}

TEST(Compose, GrowthAndMeasuring) {
  KxMsgComposeState st;
  KxMsgInitCompose(&st);
  ASSERT_EQ(KxMsgCompose(&st, "u1", 1), 0u);
  // An empty state grows by need + 512: 1 + 512 here and 4 + 512 below.
  EXPECT_EQ(st.capacity, 513u);
  KxMsgFreeCompose(&st);
  KxMsgInitCompose(&st);
  ASSERT_EQ(KxMsgCompose(&st, "u4", 1), 0u);
  EXPECT_EQ(st.capacity, 516u);
  KxMsgFreeCompose(&st);
  KxMsgInitCompose(&st);
  st.measure_only = 1;
  ASSERT_EQ(KxMsgCompose(&st, "cu4", "abc", 99), 0u);
  // 4 for the prefix, 4 for "abc" with its terminator and 4 for the u4, counted without
  // allocating.
  EXPECT_EQ(st.size, 12u);
  EXPECT_EQ(st.data, nullptr);
  // The failing item writes nothing; the ones before it stay.
  KxMsgInitCompose(&st);
  // "abc" takes 4 bytes with its terminator and c2 allows 3, so only the two bytes of the u2
  // remain.
  EXPECT_EQ(KxMsgCompose(&st, "u2c2", 5, "abc"), 2u);
  EXPECT_EQ(st.size, 2u);
  // The rest of a parser is appended once.
  const uint8_t src[] = {1, 2, 3, 4};
  KxMsgParseState ps;
  KxMsgInitParse(&ps, src, 4);
  // Skips the first source byte. The first call appends 02 03 04 and the second finds the parser
  // at its end.
  ps.index = 1;
  EXPECT_EQ(KxMsgComposeFromParser(&st, &ps), 0u);
  EXPECT_EQ(KxMsgComposeFromParser(&st, &ps), 0u);
  EXPECT_EQ(ComposedHex(st.data, st.size), "05 00 02 03 04");
  KxMsgFreeCompose(&st);
}

TEST(Parse, RoundTripInEveryMode) {
  KxBCDII dv;
  KxBCDIIInit(&dv, KxBCDII_TYPE(10, 2));
  KxBCDIIGetFromStr(&dv, "123.45");
  KxTIME t{2026, 12, 17, 1, 2, 3, 0, 456};
  const uint8_t blob[] = {9, 8, 7};
  const uint8_t sized[] = {1, 0, 0, 0, 0x55};
  KxMsgComposeState cs;
  KxMsgInitCompose(&cs);
  // The trailing c is null and stored as absent, for the pointer-mode check further down.
  ASSERT_EQ(KxMsgCompose(&cs, "ai2u4i8ftc10w5b4zd10.2c", 'q', -3, 7u, -9ll, 2.25, &t, "hello", u"héllo", blob, 3u,
                         sized, &dv, (const char*)nullptr),
            0u);
  // Direct mode: arguments are the destinations.
  {
    KxMsgParseState ps;
    KxMsgInitParse(&ps, cs.data, cs.size);
    char a = 0;
    int16_t i2 = 0;
    uint32_t u4 = 0;
    int64_t i8 = 0;
    double f = 0;
    KxTIME tt{};
    // Destinations are sized for the declared limits: c10 needs 11 bytes and w5 needs 6 units,
    // terminators included.
    char text[11] = {};
    char16_t wide[6] = {};
    uint8_t b[4] = {};
    uint32_t bn = 0;
    uint8_t z[8] = {};
    KxBCDII d{};
    ASSERT_EQ(KxMsgParseCopy(&ps, "a", &a), 0u);
    EXPECT_EQ(ps.index, 1u);
    KxMsgHandle m;
    ASSERT_EQ(KxMsgCreateMessage(&m), 0u);
    // Gives the message the whole composed buffer, so parsing starts again from the first item.
    ASSERT_EQ(KxMsgSetBody(m, cs.data, cs.size), 0u);
    // The type string stops before the last c, whose value is absent.
    ASSERT_EQ(KxMsgParseBodyCopy(m, "ai2u4i8ftc10w5b4zd10.2", &a, &i2, &u4, &i8, &f, &tt, text, wide, b, &bn, z, &d),
              0u);
    EXPECT_EQ(a, 'q');
    EXPECT_EQ(i2, -3);
    EXPECT_EQ(u4, 7u);
    EXPECT_EQ(i8, -9);
    EXPECT_EQ(f, 2.25);
    // Ten bytes cover the time from year to millisecond, including the member that is not stored
    // and is 0 on both sides.
    EXPECT_EQ(std::memcmp(&tt, &t, 10), 0);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(std::u16string(wide), u"héllo");
    EXPECT_EQ(bn, 3u);
    EXPECT_EQ(std::memcmp(b, blob, 3), 0);
    // Five bytes, because z hands out its four-byte prefix together with the data byte.
    EXPECT_EQ(std::memcmp(z, sized, 5), 0);
    EXPECT_EQ(KxBCDIICmp(&d, &dv), 0);
    // Pointer mode: addresses inside the body; an absent c gives null.
    const char* pc = "x";
    // Starts non-null so that the null found afterwards must have come from the parser.
    const char* absent = "x";
    const void* pb = nullptr;
    uint32_t pbn = 0;
    EXPECT_EQ(KxMsgParseBodyGetPointer(m, "ai2u4i8ftcwbzd10.2c", &a, &i2, &u4, &i8, &f, &tt, &pc, &pc, &pb, &pbn, &pb,
                                       &pb, &absent),
              0u);
    EXPECT_EQ(absent, nullptr);
    KxMsgFreeMessage(m);
  }
  // Alloc-copy and auto modes.
  {
    KxMsgParseState ps;
    KxMsgInitParse(&ps, cs.data, cs.size);
    // Skips a, i2, u4, i8, f and t, 32 bytes in all, to reach the length prefix of "hello".
    ps.index = 1 + 2 + 4 + 8 + 8 + 9;
    char* text = nullptr;
    ASSERT_EQ(KxMsgParseAllocCopy(&ps, KxSysParserMemAlloc, "c", &text), 0u);
    EXPECT_STREQ(text, "hello");
    char given[6] = {};
    char* into = given;
    // The previous call moved the index past the string, so it is set back to read the same item
    // again.
    ps.index = 1 + 2 + 4 + 8 + 8 + 9;
    ASSERT_EQ(KxMsgParse(&ps, nullptr, "c", &into), 0u);  // non-null: copied
    EXPECT_STREQ(given, "hello");
    // The allocated copy belongs to the caller; given is a local array and is not freed.
    KxSysParserMemFree(text);
  }
  KxMsgFreeCompose(&cs);
}

// Covers both kinds of refusal: damaged or short data gives 0x1003, while a null destination, a
// block over its limit or an absent value in copy mode gives 2.
TEST(Parse, RefusalsAndBounds) {
  struct Case {
    const char* name;
    const char* bytes;
    std::function<KxERR(KxMsgParseState*)> run;
    KxERR result;
  };
  // Shared by the cases only as places to write to; their contents are not compared.
  char* p = nullptr;
  char buf[16];
  uint8_t b[16];
  uint32_t n = 0;
  const Case cases[] = {
      {"c without terminator", "02 00 00 00 61 62", [&](auto* s) { return KxMsgParseGetPointer(s, "c", &p); }, 0x1003},
      {"c longer than data", "09 00 00 00 61 00", [&](auto* s) { return KxMsgParseGetPointer(s, "c", &p); }, 0x1003},
      {"c over its limit", "04 00 00 00 61 62 63 00", [&](auto* s) { return KxMsgParseGetPointer(s, "c2", &p); },
       0x1003},
      {"c empty prefix", "00 00 00 00", [&](auto* s) { return KxMsgParseGetPointer(s, "c", &p); }, 0x1003},
      {"b4 over its limit", "05 00 00 00 01 02 03 04 05", [&](auto* s) { return KxMsgParseCopy(s, "b4", &p, &n); }, 2},
      {"absent c copied", "FF FF FF FF",
       [&](auto* s) {
         // Copy mode takes the address of a pointer to the buffer, so the buffer needs a pointer
         // variable of its own.
         char* q = buf;
         return KxMsgParseCopy(s, "c", &q);
       },
       2},
      {"absent c pointer", "FF FF FF FF", [&](auto* s) { return KxMsgParseGetPointer(s, "c", &p); }, 0},
      {"w odd", "03 00 00 00 41 00 00", [&](auto* s) { return KxMsgParseGetPointer(s, "w", &p); }, 0x1003},
      {"short u4", "01 02 03",
       [&](auto* s) {
         uint32_t v;
         return KxMsgParseCopy(s, "u4", &v);
       },
       0x1003},
      {"prefix cut", "01 00", [&](auto* s) { return KxMsgParseGetPointer(s, "b", &p, &n); }, 0x1003},
      {"decimal type mismatch", "02 0C 00 00 00 00 00", [&](auto* s) { return KxMsgParseCopy(s, "d10.2", &p); },
       0x1003},
      {"null time", "00 00 00 00 00 00 00 00 00", [&](auto* s) { return KxMsgParseCopy(s, "t", nullptr); }, 2},
      {"z bound", "03 00 00 00 01 02",
       [&](auto* s) {
         uint8_t* q = b;
         return KxMsgParseCopy(s, "z", &q);
       },
       0x1003},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data = Bytes(c.bytes);
    KxMsgParseState st;
    KxMsgInitParse(&st, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(c.run(&st), c.result) << c.name;
  }
  KxMsgParseState st;
  KxMsgInitParse(&st, nullptr, 0);
  // Null data is refused even when the type string asks for nothing; with one byte of data the
  // same call succeeds.
  EXPECT_EQ(KxMsgParseGetPointer(&st, ""), 2u);
  uint8_t one = 1;
  KxMsgInitParse(&st, &one, 1);
  EXPECT_EQ(KxMsgParseGetPointer(&st, ""), 0u);
  // An index beyond the single byte counts as no data left, so the read fails as bad data.
  KxMsgParseSetCurrentIndex(&st, 5);
  uint8_t v;
  EXPECT_EQ(KxMsgParseCopy(&st, "u1", &v), 0x1003u);
}

// The length must stop at the item itself: "d10.2x" gives 5 and "c256u4" gives 4. "f8" gives 1
// because this function leaves digits after f to the next call.
TEST(Parse, NextTypeItems) {
  struct Case {
    const char* type;
    KxERR result;
    uint32_t length, size, scale;
  } cases[] = {
      {"d", 2, 0, 0, 0},       {"d0.2", 2, 0, 0, 0},     {"c", 0, 1, 0, 0},  {"u3", 2, 0, 0, 0},
      {"d10.2x", 0, 5, 10, 2}, {"c256u4", 0, 4, 256, 0}, {"f8", 0, 1, 8, 0}, {"t12", 0, 3, 0, 0},
      {"", 0, 0, 0, 0},        {"i8", 0, 2, 8, 0},       {"q", 2, 0, 0, 0},  {"s5", 0, 2, 5, 0},
  };
  for (const auto& c : cases) {
    // The starting 99 differs from every expected value, so an output that was not written shows
    // up.
    uint32_t length = 99, size = 99, scale = 99;
    ASSERT_EQ(KxSysGetNextType(c.type, &length, &size, &scale), c.result) << c.type;
    if (c.result == 0) {
      EXPECT_EQ(length, c.length) << c.type;
      EXPECT_EQ(size, c.size) << c.type;
      EXPECT_EQ(scale, c.scale) << c.type;
    }
  }
  uint32_t length;
  EXPECT_EQ(KxSysGetNextType(nullptr, &length, nullptr, nullptr), 2u);
}

TEST(ComposerObjects, BinaryComposerAndParser) {
  IKxSysComposer* c = nullptr;
  ASSERT_EQ(KxSysCreateBinaryComposer(&c), 0u);
  ASSERT_EQ(KxSysCompose(c, "u4u4u4u4u4", 1, 2, 3, 4, 5), 0u);
  // Replaces the second of five values in place; the size checked below is still 20.
  EXPECT_EQ(KxSysComposeAtIndex(c, 4, "u4", 0xAABBCCDD), 0u);
  uint32_t size = 0;
  const void* buf = nullptr;
  KxSysComposeGetSize(c, &size);
  KxSysComposeGetBuffer(c, &buf);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(ComposedHex(static_cast<const uint8_t*>(buf), 8), "01 00 00 00 DD CC BB AA");
  // Index 20 equals the size, and only positions inside the composed bytes are accepted.
  EXPECT_EQ(KxSysComposeAtIndex(c, 20, "u4", 1), 2u);
  IKxSysParser* p = nullptr;
  ASSERT_EQ(KxSysCreateBinaryParser(&p), 0u);
  uint32_t v = 0;
  EXPECT_EQ(KxSysParse(p, "u4", &v), 2u);  // not initialised
  ASSERT_EQ(KxSysInitParser(p, buf, size), 0u);
  uint32_t a, b;
  ASSERT_EQ(KxSysParse(p, "u4u4", &a, &b), 0u);
  EXPECT_EQ(b, 0xAABBCCDDu);
  KxSysGetIndex(p, &v);
  // Two u4 values were read, so the index stands at 8.
  EXPECT_EQ(v, 8u);
  KxSysResetComposer(c);
  KxSysComposeGetSize(c, &size);
  const void* after = nullptr;
  KxSysComposeGetBuffer(c, &after);
  EXPECT_EQ(size, 0u);
  // Reset sets the size to 0 but keeps the same block.
  EXPECT_EQ(after, buf);
  c->AddRef();
  // Release returns the references left. The remaining one is given up by KxSysFreeComposer.
  EXPECT_EQ(c->Release(), 1);
  KxSysFreeComposer(c);
  KxSysFreeParser(p);
  EXPECT_EQ(KxSysCompose(nullptr, "u4", 1), 2u);
}

}  // namespace
