/*
 * Tests the message calls: fields set and read back, where a message and its values live, and the
 * block format a message is saved to and created from. BlockOf and BlockHex turn a message into
 * bytes and hex text, which are compared with hand-laid bytes, with the output of a Python codec
 * or with a second save. Several checks look straight into KxMessage for counts and pointers that
 * the calls do not show. Within a test the steps often share one message, so moving a step changes
 * what later ones expect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kxsys/core/message_cell_pool.h"
#include "kxsys/kx_msg.h"
#include "kxsys/msg/fuzz_entry.h"
#include "kxsys/msg/message_impl.h"

namespace {

std::string BlockHex(const void* p, uint32_t n) {
  std::string s;
  char b[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s;
}

// Asks for the size first, then saves into exactly that many bytes. EXPECT is used because ASSERT
// needs a function that returns void.
std::vector<uint8_t> BlockOf(KxMsgHandle m) {
  uint32_t size = 0;
  EXPECT_EQ(KxMsgGetMessageBlockSize(m, &size), 0u);
  std::vector<uint8_t> v(size);
  EXPECT_EQ(KxMsgSaveMessageToBlock(m, v.data(), size), 0u);
  return v;
}

TEST(Message, FieldsAndTheirRules) {
  KxMsgHandle m;
  ASSERT_EQ(KxMsgCreateMessage(&m), 0u);
  const char* text = nullptr;
  EXPECT_EQ(KxMsgGetAddrTo(m, &text), 0x1000u);
  EXPECT_EQ(KxMsgGetCategory(m, &text), 0x1000u);
  // Both outputs start with other values, so the checks prove that the call itself wrote null and
  // 0. An absent body is a success, unlike an absent address or category, which gives 0x1000.
  const void* body = &text;
  uint32_t size = 9;
  ASSERT_EQ(KxMsgGetBody(m, &body, &size), 0u);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(size, 0u);
  // Each copy of "A" takes two bytes with its terminator, so two of them move area_used by 4.
  uint32_t used = m->area_used;
  KxMsgSetAddrTo(m, "A");
  KxMsgSetAddrTo(m, "A");
  EXPECT_EQ(m->area_used - used, 4u);  // the first copy is not reclaimed
  uint16_t two = 1;
  EXPECT_EQ(KxMsgSetField(m, "Kx_Type", &two, 2), 2u);
  uint32_t type = 77;
  EXPECT_EQ(KxMsgSetField(m, "Kx_Type", &type, 4), 0u);
  KxMsgGetType(m, &type);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(KxMsgSetField(m, "Kx_Body", "xyz", 3), 0u);
  KxMsgGetBodySize(m, &size);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(KxMsgSetFieldUINT32(m, "kx_type", 5), 0u);  // not standard: a named field
  EXPECT_EQ(m->named_count, 1u);
  KxMsgSetFieldStr(m, "Price", "10");
  EXPECT_EQ(KxMsgGetStrField(m, "price", &text), 0x1000u);
  EXPECT_EQ(KxMsgGetStrField(m, "Price", &text), 0u);
  EXPECT_STREQ(text, "10");
  for (int i = 0; i < 7; ++i) KxMsgSetFieldINT8(m, ("f" + std::to_string(i)).c_str(), static_cast<int8_t>(i));
  EXPECT_EQ(m->named_count, 9u);
  EXPECT_EQ(m->named_capacity, 16u);
  KxMsgSetFieldStr(m, "nothing", nullptr);
  EXPECT_EQ(KxMsgGetBinaryField(m, "nothing", &body, &size), 0x1000u);
  // kx_type holds four bytes, too many for an INT16, hence 7. f3 holds the single byte 3, which
  // lands in the low byte of 0x7777 on a little-endian machine.
  int16_t v16 = 0x7777;
  EXPECT_EQ(KxMsgCopyFieldINT16(m, "kx_type", &v16), 7u);
  EXPECT_EQ(KxMsgCopyFieldINT16(m, "f3", &v16), 0u);
  EXPECT_EQ(v16, 0x7703);  // one byte written, the other untouched
  // A value that does not end in a zero byte is not handed out as a string: the two bytes ab give
  // 11.
  KxMsgSetFieldStr(m, "raw", nullptr);
  KxMsgSetField(m, "raw", "ab", 2);
  EXPECT_EQ(KxMsgGetStrField(m, "raw", &text), 11u);
  // A null buffer asks for the size: 15 comes back and cap becomes 3. With room for one byte less
  // the result is 7.
  uint32_t cap = 0;
  EXPECT_EQ(KxMsgCopyBody(m, nullptr, &cap), 15u);
  EXPECT_EQ(cap, 3u);
  cap = 2;
  char out[8];
  EXPECT_EQ(KxMsgCopyBody(m, out, &cap), 7u);
  // A capacity of 0xFFFFFFFF is refused with 8, not taken as very large. The good call then
  // reports 3 bytes, the text 10 and its terminator.
  cap = 0xFFFFFFFF;
  EXPECT_EQ(KxMsgCopyField(m, "Price", out, &cap), 8u);
  cap = 8;
  EXPECT_EQ(KxMsgCopyField(m, "Price", out, &cap), 0u);
  EXPECT_EQ(cap, 3u);
  uint64_t id = 0;
  KxMsgSetSendId(m, 0x1122334455667788ull);
  EXPECT_EQ(KxMsgCopyFieldUINT64(m, "Kx_SendId", &id), 0u);
  EXPECT_EQ(id, 0x1122334455667788ull);
  EXPECT_EQ(KxMsgSetField(nullptr, "a", "", 1), 2u);
  EXPECT_EQ(KxMsgSetField(m, nullptr, "", 1), 2u);
  KxMsgHandle dup;
  ASSERT_EQ(KxMsgDuplicateMessageHandle(m, &dup), 0u);
  KxMsgFreeMessage(m);
  EXPECT_EQ(KxMsgGetStrField(dup, "Price", &text), 0u);
  KxMsgFreeMessage(dup);
  EXPECT_EQ(KxMsgFreeMessage(nullptr), 0u);
}

TEST(Message, PoolAndHeap) {
  kxsys::MessageCellPool* pool = kxsys::MessageCellPool::Get();
  ASSERT_NE(pool, nullptr);
  KxMsgHandle m;
  ASSERT_EQ(KxMsgCreateMessage(&m), 0u);
  EXPECT_TRUE(pool->InBlock(m));
  std::vector<uint8_t> big(500, 7);
  KxMsgSetBody(m, big.data(), 500);
  const void* body;
  uint32_t size;
  KxMsgGetBody(m, &body, &size);
  EXPECT_FALSE(m->Inline(body));  // on the heap, freed with the message
  KxMsgFreeMessage(m);
  // The handles are held until the end, since a freed message could give its cell back and the
  // pool would not run dry.
  std::vector<KxMsgHandle> all;
  for (int i = 0; i < 300; ++i) {
    KxMsgHandle h = nullptr;
    ASSERT_EQ(KxMsgCreateMessage(&h), 0u);
    all.push_back(h);
  }
  EXPECT_FALSE(pool->InBlock(all.back()));  // the pool ran dry: from the heap
  for (KxMsgHandle h : all) KxMsgFreeMessage(h);
}

TEST(MessageBlock, WorkedExamples) {
  KxMsgHandle m;
  KxMsgCreateMessage(&m);
  std::vector<uint8_t> b = BlockOf(m);
  // 57 bytes: 9 for the tag item, 4 for the signature, 4 for the type, 16 for the two ids, 4 for
  // each of the absent sender, receiver, body and category, and 8 for the end mark. An absent item
  // is just a length of 0xFFFFFFFF.
  ASSERT_EQ(b.size(), 57u);
  EXPECT_EQ(BlockHex(b.data(), 57), "050000005a4f524b0001000000" + std::string(40, '0') + std::string(48, 'f'));
  b.resize(70, 0xEE);  // followed by other bytes
  KxMsgHandle r;
  uint32_t consumed = 0;
  ASSERT_EQ(KxMsgCreateMessageFromBlock(b.data(), 70, &r, &consumed), 0u);
  EXPECT_EQ(consumed, 57u);
  EXPECT_EQ(r->from, nullptr);
  EXPECT_EQ(r->body, nullptr);
  EXPECT_EQ(r->named_count, 0u);
  KxMsgFreeMessage(r);
  std::vector<uint8_t> u = {0xFF, 0xFF, 0xFF, 0xFF};  // an absent tag item is accepted
  u.insert(u.end(), b.begin() + 9, b.begin() + 57);
  ASSERT_EQ(KxMsgCreateMessageFromBlock(u.data(), static_cast<uint32_t>(u.size()), &r, &consumed), 0u);
  KxMsgFreeMessage(r);
  // Byte 9 is the low byte of the signature. A wrong signature gives 0x1001, a block cut short at
  // any point gives 0x1003.
  b[9] = 2;
  EXPECT_EQ(KxMsgCreateMessageFromBlock(b.data(), 57, &r, &consumed), 0x1001u);
  b[9] = 1;
  for (uint32_t cut = 0; cut < 57; ++cut)
    EXPECT_EQ(KxMsgCreateMessageFromBlock(b.data(), cut, &r, &consumed), 0x1003u) << cut;
  KxMsgSetBody(m, "", 0);  // present and empty
  // The body length sits at offset 41, after 9 + 4 + 4 + 16 bytes and two absent addresses of 4
  // each. Zero there means present and empty, which the reader keeps apart from absent by a
  // pointer that is not null.
  std::vector<uint8_t> e = BlockOf(m);
  EXPECT_EQ(BlockHex(e.data() + 41, 4), "00000000");
  ASSERT_EQ(KxMsgCreateMessageFromBlock(e.data(), static_cast<uint32_t>(e.size()), &r, &consumed), 0u);
  EXPECT_NE(r->body, nullptr);
  EXPECT_EQ(r->body_size, 0u);
  KxMsgFreeMessage(r);
  EXPECT_EQ(KxMsgSaveMessageToBlock(m, e.data(), static_cast<uint32_t>(e.size()) - 1), 7u);
  KxMsgComposeState st;
  KxMsgInitCompose(&st);
  // These three values take 10 bytes, so the length that follows starts at offset 10, which is not
  // aligned for a uint32_t; hence the memcpy below.
  KxMsgCompose(&st, "u4u4u2", 1, 2, 3);
  ASSERT_EQ(KxMsgSaveMessageToComposerWithLength(&st, m), 0u);
  EXPECT_EQ(st.size, 10 + 4 + e.size());
  uint32_t stored;
  std::memcpy(&stored, st.data + 10, 4);
  EXPECT_EQ(stored, e.size());
  KxMsgFreeCompose(&st);
  uint64_t id = 0x0102030405060708ull;
  std::vector<uint8_t> before = e;
  EXPECT_EQ(KxMsgSetStandartFieldToBlock(e.data(), static_cast<uint32_t>(e.size()), "Kx_ReplyId", &id, 8), 16u);
  EXPECT_EQ(KxMsgSetStandartFieldToBlock(e.data(), static_cast<uint32_t>(e.size()), "Kx_SendId", &id, 4), 2u);
  ASSERT_EQ(KxMsgSetStandartFieldToBlock(e.data(), static_cast<uint32_t>(e.size()), "Kx_SendId", &id, 8), 0u);
  // The send id starts at 9 + 4 + 4 = 17. Its eight new bytes all differ from the zeros there, so
  // exactly bytes 17 to 24 must have changed. This also shows that the two refused calls wrote
  // nothing.
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i] != before[i], i >= 17 && i < 25 && e[i] != 0) << i;
  KxMsgSetType(m, 42);
  std::vector<uint8_t> g = BlockOf(m);
  int32_t type = 0;
  int16_t small = 0;
  EXPECT_EQ(KxMsgCopyFieldFromBlockINT32(g.data(), static_cast<uint32_t>(g.size()), "Kx_Type", &type), 0u);
  EXPECT_EQ(type, 42);
  EXPECT_EQ(KxMsgCopyFieldFromBlockINT16(g.data(), static_cast<uint32_t>(g.size()), "Kx_Type", &small), 7u);
  uint32_t cap = 0;
  EXPECT_EQ(KxMsgCopyFieldFromBlock(g.data(), static_cast<uint32_t>(g.size()), "Kx_Type", nullptr, &cap), 15u);
  EXPECT_EQ(cap, 4u);
  cap = 0;
  EXPECT_EQ(KxMsgCopyFieldFromBlock(g.data(), static_cast<uint32_t>(g.size()), "none", nullptr, &cap), 0x1000u);
  KxMsgFreeMessage(m);
  // A descriptor names its field by a small index or by a pointer to the name. Both entries mean
  // the type, and the later one wins: byte 13, the low byte of the type, is 2.
  uint32_t t1 = 1, t2 = 2;
  KxMsgFieldDescriptor twice[] = {{0, 4, &t1}, {reinterpret_cast<uintptr_t>("Kx_Type"), 4, &t2}};
  uint32_t fsize = 0;
  ASSERT_EQ(KxMsgFieldGetMessageBlockSize(twice, 2, &fsize), 0u);
  std::vector<uint8_t> fb(fsize);
  ASSERT_EQ(KxMsgFieldSaveMessageToBlock(twice, 2, fb.data(), fsize), 0u);
  EXPECT_EQ(fb[13], 2);
  EXPECT_EQ(KxMsgFieldGetMessageBlockSize(twice, 0, &fsize), 2u);
}

// Runs the codec script with the given mode and input; returns its output line.
std::string Codec(const std::string& mode, const std::string& input) {
#ifdef TAV_PYTHON3
  std::string in = "/tmp/kxmsg_codec_in_" + std::to_string(getpid());
  // The temporary stream is closed at the end of this statement, so the whole input is in the file
  // before the script reads it.
  std::ofstream(in) << input;
  std::string cmd =
      std::string(TAV_PYTHON3) + " " + TAV_SOURCE_DIR + "/kxsys/msg/message_block_codec.py " + mode + " < " + in;
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  // pclose waits for the script to end, so the input file is removed only after that.
  if (f) pclose(f);
  std::remove(in.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
#else
  (void)mode;
  (void)input;
  return "";
#endif
}

TEST(MessageBlock, MatchesAnIndependentCodec) {
#ifndef TAV_PYTHON3
  GTEST_SKIP() << "no python3";
#endif
  KxMsgHandle m;
  KxMsgCreateMessage(&m);
  KxMsgSetType(m, 0xDEADBEEF);
  KxMsgSetSendId(m, 0x1122334455667788ull);
  KxMsgSetReplyId(m, 42);
  KxMsgSetAddrFrom(m, "client.1");
  KxMsgSetAddrTo(m, "router/svc");
  KxMsgSetCategory(m, "_SchemaRepository_");
  KxMsgComposeBody(m, "cu4", "body", 9);
  KxMsgSetFieldINT8(m, "i8", -1);
  KxMsgSetFieldUINT16(m, "u16", 0xBEEF);
  KxMsgSetFieldINT32(m, "i32", -5);
  KxMsgSetFieldUINT64(m, "u64", 0x0102030405060708ull);
  KxMsgSetFieldStr(m, "text", "value");
  KxMsgSetField(m, "empty", "", 0);
  KxMsgSetFieldStr(m, "absent", nullptr);
  std::vector<uint8_t> big(700, 0x5A);
  KxMsgSetField(m, "big", big.data(), 700);
  // The input for the codec. Values are little-endian hex: 0xBEEF is efbe and -5 is fbffffff. The
  // 1400 characters for big only mark a place; the real text, 700 times 5a, is built below and put
  // there.
  const std::string description =
      "{\"type\": 3735928559, \"send_id\": 1234605616436508552, \"reply_id\": 42, \"from\": \"client.1\","
      " \"to\": \"router/svc\", \"body\": \"05000000626f64790009000000\", \"category\": \"_SchemaRepository_\","
      " \"named\": [[\"i8\", \"ff\"], [\"u16\", \"efbe\"], [\"i32\", \"fbffffff\"], [\"u64\", \"0807060504030201\"],"
      " [\"text\", \"76616c756500\"], [\"empty\", \"\"], [\"absent\", null], [\"big\", \"" +
      std::string(1400, '5').replace(1, 1, "a") + "\"]]}";
  std::string bighex;
  for (int i = 0; i < 700; ++i) bighex += "5a";
  std::string d = description;
  d.replace(d.find(std::string(1400, '5').replace(1, 1, "a")), 1400, bighex);
  std::vector<uint8_t> ours = BlockOf(m);
  EXPECT_EQ(BlockHex(ours.data(), static_cast<uint32_t>(ours.size())), Codec("encode", d));
  std::string decoded = Codec("decode", BlockHex(ours.data(), static_cast<uint32_t>(ours.size())));
  EXPECT_NE(decoded.find("\"consumed\": " + std::to_string(ours.size())), std::string::npos);
  EXPECT_NE(decoded.find("[\"absent\", null]"), std::string::npos);
  // Read back and written again: the same bytes; the copy agrees too.
  KxMsgHandle r, c;
  uint32_t consumed;
  ASSERT_EQ(KxMsgCreateMessageFromBlock(ours.data(), static_cast<uint32_t>(ours.size()), &r, &consumed), 0u);
  EXPECT_EQ(BlockOf(r), ours);
  ASSERT_EQ(KxMsgCopyMessage(&c, m), 0u);
  EXPECT_EQ(BlockOf(c), ours);
  uint64_t u64 = 0;
  EXPECT_EQ(KxMsgCopyFieldUINT64(c, "u64", &u64), 0u);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  const char *from, *to, *cat;
  const void* body;
  uint32_t body_size, type;
  EXPECT_EQ(KxMsgGetStandartFieldsFromBlock(ours.data(), static_cast<uint32_t>(ours.size()), &type, nullptr, nullptr,
                                            &from, &to, &cat, &body, &body_size),
            0u);
  EXPECT_STREQ(to, "router/svc");
  EXPECT_EQ(body_size, 13u);
  // The field array describes the same message.
  uint64_t sid = 0x1122334455667788ull, rid = 42;
  uint32_t t = 0xDEADBEEF;
  // The sizes of texts count the terminator, so client.1 has 9. The named fields follow in the
  // order stored in r, since the result is compared byte for byte.
  std::vector<KxMsgFieldDescriptor> fa = {{0, 4, &t},
                                          {1, 8, &sid},
                                          {2, 8, &rid},
                                          {3, 9, "client.1"},
                                          {4, 11, "router/svc"},
                                          {5, 13, body},
                                          {6, 19, "_SchemaRepository_"}};
  // Names and values are borrowed from r, so r has to live until the block is saved.
  for (uint16_t i = 0; i < r->named_count; ++i)
    fa.push_back({reinterpret_cast<uintptr_t>(r->named[i].name), r->named[i].size, r->named[i].data});
  uint32_t fsize = 0;
  ASSERT_EQ(KxMsgFieldGetMessageBlockSize(fa.data(), static_cast<uint32_t>(fa.size()), &fsize), 0u);
  std::vector<uint8_t> fb(fsize);
  ASSERT_EQ(KxMsgFieldSaveMessageToBlock(fa.data(), static_cast<uint32_t>(fa.size()), fb.data(), fsize), 0u);
  EXPECT_EQ(fb, ours);
  KxMsgFreeMessage(r);
  KxMsgFreeMessage(c);
  KxMsgFreeMessage(m);
}

// Damaged blocks are refused without reading past their end (ASan watches).
// A block larger than the default area that ends right after a named value
// of zero bytes, without its end mark: refused, and the value that points
// at the very end of the copied block is not taken for a heap block of its
// own (the block written byte by byte as the format lays it out).
TEST(MessageBlock, ZeroLengthValueAtTheEndOfALargeBlockIsRefused) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint8_t tag[] = {5, 0, 0, 0, 'Z', 'O', 'R', 'K', 0};
  b.insert(b.end(), tag, tag + sizeof tag);
  u32(1);                    // signature
  u32(7);                    // type
  b.insert(b.end(), 16, 0);  // send and reply ids
  u32(0xFFFFFFFFu);          // no sender
  u32(0xFFFFFFFFu);          // no receiver
  u32(496);                  // the body
  b.insert(b.end(), 496, 'b');
  u32(0xFFFFFFFFu);  // no category
  u32(2);            // name "n"
  b.push_back('n');
  b.push_back(0);
  u32(0);  // a value of zero bytes, and no end mark
  // Tag and signature 13, type 4, ids 16, addresses 8, body 4 + 496, category 4, name 4 + 2, value
  // length 4.
  ASSERT_EQ(b.size(), 555u);
  KxMsgHandle m = nullptr;
  uint32_t consumed = 0;
  EXPECT_NE(KxMsgCreateMessageFromBlock(b.data(), static_cast<uint32_t>(b.size()), &m, &consumed), 0u);
  // With its end mark the same block is read and freed whole.
  u32(0xFFFFFFFFu);
  u32(0xFFFFFFFFu);
  ASSERT_EQ(KxMsgCreateMessageFromBlock(b.data(), static_cast<uint32_t>(b.size()), &m, &consumed), 0u);
  EXPECT_EQ(consumed, 563u);
  KxMsgFreeMessage(m);
}

TEST(MessageBlock, SeededRandomDamageIsRefusedSafely) {
  KxMsgHandle m;
  KxMsgCreateMessage(&m);
  KxMsgSetAddrTo(m, "to");
  KxMsgSetBodyStr(m, "body");
  KxMsgSetFieldUINT32(m, "n", 5);
  KxMsgSetFieldStr(m, "s", "text");
  const std::vector<uint8_t> good = BlockOf(m);
  KxMsgFreeMessage(m);
  // The seed is fixed, so each run sees the same sequence of damaged blocks; only how many fit
  // into two seconds differs.
  std::mt19937 rng(20261217);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0;
  while (std::chrono::steady_clock::now() < stop) {
    std::vector<uint8_t> b = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    b.resize(rng() % (b.size() + 1));
    // An exact-size heap copy so that any overread is caught.
    std::vector<uint8_t> exact(b);
    const uint32_t n = static_cast<uint32_t>(exact.size());
    // data() of an empty vector may be null, so a block of zero bytes gets a pointer to real
    // storage.
    const uint8_t* p = exact.empty() ? reinterpret_cast<const uint8_t*>("") : exact.data();
    KxMsgHandle r = nullptr;
    uint32_t consumed = 0;
    // Success is allowed here, since damage to a letter of a text value leaves a valid block. Such
    // a message must stay within n and has to be freed.
    if (KxMsgCreateMessageFromBlock(p, n, &r, &consumed) == 0) {
      EXPECT_LE(consumed, n);
      KxMsgFreeMessage(r);
    }
    uint32_t cap = 16;
    char out[16];
    KxMsgCopyFieldFromBlock(p, n, "s", out, &cap);
    KxMsgParseState ps;
    KxMsgInitParse(&ps, p, n);
    const char* text;
    const void* bytes;
    uint32_t bn;
    KxMsgParseGetPointer(&ps, "cbwzu4", &text, &bytes, &bn, &text, &bytes, &bn);
    kxsys::msg::FuzzBlocks(p, n);
    ++runs;
  }
  EXPECT_GT(runs, 100);
}

}  // namespace
