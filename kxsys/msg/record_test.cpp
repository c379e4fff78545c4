#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxsys/kx_record.h"

namespace {

// A one-table scheme of the given field texts.
struct Table {
  KxDBScheme* scheme = nullptr;
  KxDBTableScheme* t = nullptr;
  explicit Table(std::vector<const char*> fields) {
    std::vector<KxSchemeStringItem> items;
    for (const char* f : fields) items.push_back({"field", f});
    items.push_back({nullptr, nullptr});
    const KxSchemeStringItem top[] = {{"table", "t"}, {nullptr, nullptr}};
    const KxSchemeStringSection sections[] = {{"dbscheme:s", top}, {"table:s:t", items.data()}, {nullptr, nullptr}};
    const KxSchemeStrings strings{sections};
    EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&scheme, &strings, "s"), 0u);
    EXPECT_EQ(KxSchemeGetTableByIndex(scheme, 0, &t), 0u);
  }
  ~Table() {
    KxSchemeFreeTableScheme(t);
    KxSchemeFreeScheme(scheme);
  }
};

std::string RecordHex(const void* p, uint32_t n) {
  std::string s;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s;
}

TEST(Record, LayoutFollowsTheAlignmentRule) {
  struct Case {
    std::vector<const char*> fields;
    std::vector<uintptr_t> offsets;
    uint32_t size;
  } cases[] = {
      {{"a,a", "b,u4", "c,c3", "d,i8", "e,t"}, {0, 4, 8, 12, 20}, 32},
      {{"a,a", "b,i2"}, {0, 2}, 4},
      {{"a,a", "f,f", "w,w2", "z,z3", "d,d10.3"}, {0, 4, 12, 20, 28}, 36},
      {{"c,c1"}, {0}, 2},
  };
  for (const auto& c : cases) {
    Table tb(c.fields);
    uint32_t size = 0;
    ASSERT_EQ(KxRecordGetStructSize(tb.t, &size), 0u);
    EXPECT_EQ(size, c.size);
    std::vector<void*> addr(c.fields.size());
    KxDBRecord* r = nullptr;
    uint32_t got = 0;
    ASSERT_EQ(KxRecordCreateInMemoryEx(&r, tb.t, addr.data(), &got, nullptr), 0u);
    EXPECT_EQ(got, c.size);
    void* base = nullptr;
    KxRecordGetBuffers(r, &base, nullptr);
    for (size_t i = 0; i < addr.size(); ++i)
      EXPECT_EQ(reinterpret_cast<uintptr_t>(addr[i]) - reinterpret_cast<uintptr_t>(base), c.offsets[i]) << i;
    KxRecordFree(r);
  }
}

TEST(Record, FieldsUnsetSetAndNull) {
  Table tb({"a,a", "n,u4", "c,c10", "b,b4", "d,d10.2", "t,t", "big,c20"});
  KxDBRecord* r = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&r, tb.t), 0u);
  uint32_t v = 0, is_null = 0, size = 4;
  EXPECT_EQ(KxRecordGetFieldByIndex(r, 1, &v, &size), 0x8017u);
  EXPECT_EQ(KxRecordIsFieldNullByIndex(r, 1, &is_null), 0x8017u);
  std::vector<uint8_t> whole(64);
  size = 64;
  uint32_t ssize = 0;
  KxRecordGetStructSize(tb.t, &ssize);
  size = ssize;
  EXPECT_EQ(KxRecordCopyToStruct(r, whole.data(), &size), 0x8017u);
  EXPECT_EQ(KxRecordSetField(r, "c", "abc", 3), 0u);
  void* base = nullptr;
  KxRecordGetBuffers(r, &base, nullptr);
  EXPECT_EQ(RecordHex(static_cast<uint8_t*>(base) + 8, 11), "61 62 63 00 00 00 00 00 00 00 00");
  char text[16];
  size = sizeof text;
  ASSERT_EQ(KxRecordGetField(r, "c", text, &size), 0u);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(KxRecordSetField(r, "b", "12345", 5), 8u);
  EXPECT_EQ(KxRecordSetField(r, "nosuch", "1", 1), 0x8002u);
  ASSERT_EQ(KxRecordSetFieldNull(r, "n"), 0u);
  size = 2;
  EXPECT_EQ(KxRecordGetFieldByIndexEx(r, 1, &v, &size, &is_null), 7u);
  v = 0xFFFFFFFF;
  size = 4;
  ASSERT_EQ(KxRecordGetFieldByIndexEx(r, 1, &v, &size, &is_null), 0u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(is_null, 1u);
  KxRecordSetFieldNullByIndex(r, 6);
  std::memset(text, 'x', sizeof text);
  size = 5;
  ASSERT_EQ(KxRecordGetFieldByIndex(r, 6, text, &size), 0u);
  EXPECT_EQ(RecordHex(text, 6), "00 00 00 00 00 78");
  KxRecordSetFieldNullByIndex(r, 4);
  uint8_t dec[8];
  size = sizeof dec;
  ASSERT_EQ(KxRecordGetFieldByIndex(r, 4, dec, &size), 0u);
  EXPECT_EQ(RecordHex(dec, 7), "02 0A 00 00 00 00 00");
  EXPECT_EQ(KxRecordGetFieldByIndexWithoutSchemeUINT32(r, 1, &v), 0x8004u);
  uint32_t real = 0;
  EXPECT_EQ(KxRecordGetField(r, "c", nullptr, &real), 15u);
  EXPECT_EQ(real, 4u);
  KxRecordClear(r);
  EXPECT_EQ(KxRecordGetFieldINT32(r, "n", reinterpret_cast<int32_t*>(&v)), 0x8017u);
  KxRecordFree(r);
}

TEST(Record, CallerBuffersAndCopies) {
  Table tb({"a,a", "b,u4", "c,c3"});
  std::vector<uint8_t> image(12, 0);
  image[0] = 'x';
  image[4] = 7;
  std::memcpy(image.data() + 8, "ab", 3);
  KxDBRecord* r = nullptr;
  uint32_t size = 11;
  EXPECT_EQ(KxRecordCreateInMemoryEx(&r, tb.t, nullptr, &size, image.data()), 22u);
  size = 12;
  ASSERT_EQ(KxRecordCreateInMemoryEx(&r, tb.t, nullptr, &size, image.data()), 0u);
  uint32_t b = 0;
  ASSERT_EQ(KxRecordGetFieldUINT32(r, "b", &b), 0u);
  EXPECT_EQ(b, 7u);
  KxRecordClear(r);  // a caller's buffer stays readable
  EXPECT_EQ(KxRecordGetFieldUINT32(r, "b", &b), 0u);
  KxDBRecord* own = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&own, tb.t), 0u);
  ASSERT_EQ(KxRecordBlindCopyRecord(own, r), 0u);
  std::vector<uint8_t> out(12);
  size = 12;
  ASSERT_EQ(KxRecordCopyToStruct(own, out.data(), &size), 0u);
  EXPECT_EQ(out, image);
  KxRecordFree(r);
  EXPECT_EQ(image[4], 7);  // the caller's buffer is left alone
  // Copy by source: only the fields whose source names the destination table.
  Table other({"x,u4,t.b", "y,c3,elsewhere.c"});
  KxDBRecord* src = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&src, other.t), 0u);
  uint32_t nine = 9;
  KxRecordSetField(src, "x", &nine, 4);
  KxRecordSetField(src, "y", "zz", 3);
  ASSERT_EQ(KxRecordCopyRecord(own, src), 0u);
  KxRecordGetFieldUINT32(own, "b", &b);
  EXPECT_EQ(b, 9u);
  char c[4];
  size = 4;
  KxRecordGetField(own, "c", c, &size);
  EXPECT_STREQ(c, "ab");
  KxRecordFree(src);
  KxRecordFree(own);
}

TEST(StructComposer, ComposesAndParsesAStructure) {
  Table tb({"a,a", "b,u4", "c,c3"});
  IKxSysComposer* c = nullptr;
  ASSERT_EQ(KxSysCreateStructComposer(&c, tb.t), 0u);
  ASSERT_EQ(KxSysCompose(c, "au4c3", 'x', 7, "ab"), 0u);
  uint32_t size = 0;
  const void* buf = nullptr;
  KxSysComposeGetSize(c, &size);
  KxSysComposeGetBuffer(c, &buf);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RecordHex(buf, 12), "78 00 00 00 07 00 00 00 61 62 00 00");
  EXPECT_EQ(KxSysComposeAtIndex(c, 4, "u4", 8), 0u);
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(KxSysComposeAtIndex(c, 5, "u4", 8), 2u);
  KxSysResetComposer(c);
  EXPECT_EQ(KxSysCompose(c, "au2", 'x', 1), 2u);
  KxSysResetComposer(c);
  EXPECT_EQ(KxSysCompose(c, "au4c", 'x', 1, "abcd"), 8u);
  KxSysResetComposer(c);
  EXPECT_EQ(KxSysCompose(c, "au4c3u1", 'y', 2, "q", 1), 2u);  // one item too many
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(size, 12u);
  std::vector<uint8_t> image(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + 12);
  IKxSysParser* p = nullptr;
  ASSERT_EQ(KxSysCreateStructParser(&p, tb.t), 0u);
  EXPECT_EQ(p->Reset(), 6u);
  EXPECT_EQ(KxSysInitParser(p, image.data(), 11), 22u);
  ASSERT_EQ(KxSysInitParser(p, image.data(), 12), 0u);
  char a = 0, text[4] = {};
  uint32_t n = 0;
  EXPECT_EQ(KxSysParse(p, "au4c", &a, &n, text), 2u);  // c must name its N
  p->Reset();
  ASSERT_EQ(KxSysParse(p, "au4c3", &a, &n, text), 0u);
  EXPECT_EQ(a, 'y');
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(text, "q");
  KxSysGetIndex(p, &n);
  EXPECT_EQ(n, 12u);
  KxSysFreeParser(p);
  KxSysFreeComposer(c);
  // b and z stand for each other.
  Table z({"z,z4"});
  ASSERT_EQ(KxSysCreateStructComposer(&c, z.t), 0u);
  ASSERT_EQ(KxSysCompose(c, "b", "hi", 2u), 0u);
  KxSysComposeGetBuffer(c, &buf);
  ASSERT_EQ(KxSysCreateStructParser(&p, z.t), 0u);
  ASSERT_EQ(KxSysInitParser(p, buf, 8), 0u);
  uint8_t bytes[4] = {};
  uint32_t bn = 0;
  ASSERT_EQ(KxSysParse(p, "b4", bytes, &bn), 0u);
  EXPECT_EQ(bn, 2u);
  EXPECT_EQ(std::memcmp(bytes, "hi", 2), 0);
  KxSysFreeParser(p);
  KxSysFreeComposer(c);
}

TEST(RecordCompose, RowsThroughBinaryAndStructObjects) {
  Table tb({"c,c5", "n,u4"});
  KxDBRecord* r = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&r, tb.t), 0u);
  KxRecordSetField(r, "c", "ab", 3);
  uint32_t seven = 7;
  KxRecordSetField(r, "n", &seven, 4);
  IKxSysComposer* c = nullptr;
  KxSysCreateBinaryComposer(&c);
  ASSERT_EQ(KxSysComposeFromRecord(c, r), 0u);
  const void* buf;
  uint32_t size;
  KxSysComposeGetBuffer(c, &buf);
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(RecordHex(buf, size), "03 00 00 00 61 62 00 07 00 00 00");
  IKxSysParser* p = nullptr;
  KxSysCreateBinaryParser(&p);
  KxSysInitParser(p, buf, size);
  KxDBRecord* back = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&back, tb.t), 0u);
  ASSERT_EQ(KxSysParseToRecord(p, back), 0u);
  char text[8];
  uint32_t len = sizeof text, is_null = 0;
  KxRecordGetFieldByIndexEx(back, 0, text, &len, &is_null);
  EXPECT_STREQ(text, "ab");
  void* image;
  KxRecordGetBuffers(back, &image, nullptr);
  EXPECT_EQ(RecordHex(image, 6), "61 62 00 00 00 00");
  // NULL u4 composes as zeros and reports the flag.
  KxRecordSetFieldNull(r, "n");
  KxSysResetComposer(c);
  ASSERT_EQ(KxSysComposeFieldEx(c, r, 1, &is_null), 0u);
  EXPECT_EQ(is_null, 1u);
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(RecordHex(buf, size), "00 00 00 00");
  // An unset field stops the row after the fields before it.
  KxRecordClear(r);
  KxRecordSetField(r, "c", "x", 2);
  KxSysResetComposer(c);
  EXPECT_EQ(KxSysComposeFromRecord(c, r), 0x8017u);
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(size, 6u);
  // A z8 field through a binary row.
  Table z({"z,z8"});
  KxDBRecord* zr = nullptr;
  ASSERT_EQ(KxRecordCreateInMemory(&zr, z.t), 0u);
  const uint8_t block[] = {3, 0, 0, 0, 'x', 'y', 'z'};
  KxRecordSetField(zr, "z", block, 7);
  KxSysResetComposer(c);
  ASSERT_EQ(KxSysComposeFromRecord(c, zr), 0u);
  KxSysComposeGetBuffer(c, &buf);
  KxSysComposeGetSize(c, &size);
  EXPECT_EQ(RecordHex(buf, size), "03 00 00 00 78 79 7A");
  KxDBRecord* zb = nullptr;
  KxRecordCreateInMemory(&zb, z.t);
  KxSysInitParser(p, buf, size);
  ASSERT_EQ(KxSysParseToRecord(p, zb), 0u);
  uint8_t out[12];
  len = sizeof out;
  ASSERT_EQ(KxRecordGetFieldByIndex(zb, 0, out, &len), 0u);
  EXPECT_EQ(len, 7u);
  // A record into a structure through the struct composer.
  IKxSysComposer* sc = nullptr;
  ASSERT_EQ(KxSysCreateStructComposer(&sc, tb.t), 0u);
  KxRecordSetField(r, "n", &seven, 4);
  ASSERT_EQ(KxSysComposeFromRecord(sc, r), 0u);
  KxSysComposeGetBuffer(sc, &buf);
  EXPECT_EQ(RecordHex(buf, 12), "78 00 00 00 00 00 00 00 07 00 00 00");
  KxSysFreeComposer(sc);
  KxRecordFree(zr);
  KxRecordFree(zb);
  KxRecordFree(back);
  KxRecordFree(r);
  KxSysFreeComposer(c);
  KxSysFreeParser(p);
}

}  // namespace
