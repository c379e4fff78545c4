/*
 * Checks the size, copy, growth, JSON and reference-count rules of the payload templates, mostly
 * on small packed records defined here. The records' conversions sit in the records' own
 * namespace, where the templates' unqualified calls find them by argument-dependent lookup. A tail
 * text that does not fit throws with the number of missing bytes, and a helper grows the payload
 * and reads again. Most payloads come from new and end with Release, because the Release that
 * reaches 0 deletes the object. The message dictionary and the JSON mapping are installed as
 * shared pointers, so a test that sets one puts null back at its end.
 */
#include "common/payload/data.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/payload/message_type_name.h"
#include "common/records/records.h"
#include "common/text/cp1251.h"

using namespace tav::literals;
using Poco::Dynamic::Var;
using Poco::JSON::Object;

namespace testrec {

// Records shaped like the system's: packed, fixed-width fields, a default
// constructor that zeroes, copies that leave a tail behind.
#pragma pack(push, 1)
struct Plain {
  int32_t id;
  char name[8];
  Plain() : id(0), name{} {}
};
static_assert(sizeof(Plain) == 12 && offsetof(Plain, name) == 4);

// A number and a text tail starting at the last byte.
struct Tailed {
  int32_t id;
  char text[1];
  Tailed() : id(0), text{} {}
  Tailed(const Tailed& o) : id(o.id), text{} {}
  // RData::Allocate moves a record to its larger block with this operator, so growth keeps id and
  // empties the text. Copying text[0] as well would leave the first letter of a text whose rest is
  // gone.
  Tailed& operator=(const Tailed& o) {
    if (this != &o) {
      id = o.id;
      text[0] = '\0';
    }
    return *this;
  }
};
// Packing matters here: aligned, the record would take 8 bytes and its last byte would not begin
// the text. With 5, kTailStart is 4 and a text of k characters needs 5 + k bytes with its
// terminator.
static_assert(sizeof(Tailed) == 5);

// A text that is all tail.
struct String {
  char text[1];
  String() : text{} {}
  String(const String&) : text{} {}
  String& operator=(const String&) {
    text[0] = '\0';
    return *this;
  }
};

// Has no constructor, so the X() in NewRecordBlock value-initialises it and m_long starts at 0.
struct Code {
  uint32_t m_long;
};
#pragma pack(pop)

// extract does not convert: a value holding anything but an Object::Ptr throws.
Object::Ptr AsObject(const Var& v) { return v.extract<Object::Ptr>(); }

void RecordFromJson(Plain& r, const Var& v, uint32_t) {
  Object::Ptr o = AsObject(v);
  r.id = o->optValue<int32_t>("id", 0);
  // Converted before it is measured, since the field holds one byte per letter: "Иван" is 8 bytes
  // in UTF-8 but 4 here, within the 7 that fit.
  const std::string name = tav::text::Utf8ToCp1251(o->optValue<std::string>("name", ""));
  // Clearing first keeps the last byte 0, because at most 7 bytes are copied over it; a longer
  // name is cut.
  std::memset(r.name, 0, sizeof r.name);
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
}
Var RecordToJson(const Plain& r) {
  Object::Ptr o = new Object();
  o->set("id", r.id);
  o->set("name", tav::text::Cp1251ToUtf8(r.name));
  return o;
}

void RecordFromJson(Tailed& r, const Var& v, uint32_t capacity) {
  Object::Ptr o = AsObject(v);
  r.id = o->optValue<int32_t>("id", 0);
  // The capacity counts bytes beyond the record, whose own last byte is enough for the terminator.
  // When this throws, id is already set, so a caller that grows the block has to read the whole
  // record again.
  CTailStrSetter(r.text, capacity)(o->optValue<std::string>("text", ""));
}
Var RecordToJson(const Tailed& r) {
  Object::Ptr o = new Object();
  o->set("id", r.id);
  o->set("text", tav::text::Cp1251ToUtf8(r.text));
  return o;
}

void RecordFromJson(String& r, const Var& v, uint32_t capacity) {
  CTailStrSetter(r.text, capacity)(AsObject(v)->optValue<std::string>("m_str", ""));
}
Var RecordToJson(const String& r) {
  Object::Ptr o = new Object();
  o->set("m_str", tav::text::Cp1251ToUtf8(r.text));
  return o;
}

// Reached through RData<Code> only; CData<Code> goes by the CDataJson specialization below, which
// reads no JSON.
void RecordFromJson(Code& r, const Var& v, uint32_t) { r.m_long = AsObject(v)->optValue<uint32_t>("m_long", 0); }
Var RecordToJson(const Code& r) {
  Object::Ptr o = new Object();
  o->set("m_long", r.m_long);
  return o;
}

}  // namespace testrec

// The plain wrapper of a single message code names the code.
template <>
struct tav::payload::CDataJson<testrec::Code> {
  static constexpr bool kReadsJson = false;
  // Takes no tail capacity, so the requires test in CData::ToJson fails for the two-argument call
  // and the one-argument call is used.
  static Var ToJson(const testrec::Code& r) { return tav::payload::MessageCodeJson(r.m_long); }
};

namespace {

Var Parse(const std::string& json_text) {
  Poco::JSON::Parser parser;
  return parser.parse(json_text);
}

std::string Text(const Var& v) {
  if (v.isEmpty()) return "<empty>";
  std::ostringstream s;
  v.extract<Object::Ptr>()->stringify(s);
  return s.str();
}

// The package reader's growth step: read, and on a short tail grow by the
// missing count and read again.
template <class P>
void FillFromJson(P& payload, const Var& value) {
  const uint32_t initial = payload.GetSize();
  for (;;) {
    try {
      payload.FromJson(value);
      return;
    } catch (const dynamic_object_size_too_small& e) {
      // For a 13-character text in an RData<String> of size 1: 1 + 13 = 14 bytes, and the second
      // read has a capacity of 13. The sum is made in 64 bits so that it cannot wrap before the
      // limit is checked.
      const uint64_t grown = uint64_t(payload.GetSize()) + e.missing();
      // The limit is tied to the size before the first read, so repeated growth cannot raise it; a
      // payload that starts with size 0 is never grown.
      if (grown >= uint64_t(initial) * 1000000) throw;
      ASSERT_EQ(payload.Resize(static_cast<uint32_t>(grown)), S_OK);
    }
  }
}

TEST(DataTest, CDataAllocateResizeFree) {
  auto* p = new CData<testrec::Plain>();
  EXPECT_EQ(p->GetData(), nullptr);
  EXPECT_EQ(p->GetSize(), 0u);
  EXPECT_EQ(p->Allocate(kDefaultRecordSize), S_OK);
  EXPECT_EQ(p->GetSize(), sizeof(testrec::Plain));
  const std::string zeros(sizeof(testrec::Plain), '\0');
  EXPECT_EQ(std::string(static_cast<char*>(p->GetData()), p->GetSize()), zeros);
  EXPECT_EQ(p->Allocate(sizeof(testrec::Plain)), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(p->GetData()), p->GetSize()), zeros);

  EXPECT_EQ(p->Allocate(0), S_OK);
  EXPECT_NE(p->GetData(), nullptr) << "an empty block is still a block";
  EXPECT_EQ(p->GetSize(), 0u);

  const char bytes[] = "0123456789AB";
  ASSERT_EQ(p->Allocate(12), S_OK);
  ASSERT_EQ(p->Write(bytes, 0), S_OK) << "0 means the whole size";
  ASSERT_EQ(p->Resize(4), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(p->GetData()), 4), "0123");
  // Growing again does not bring back what the cut to 4 dropped: bytes 4 and 5 return as zeroes.
  ASSERT_EQ(p->Resize(6), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(p->GetData()), 6), std::string("0123\0\0", 6));
  ASSERT_EQ(p->Resize(0), S_OK);
  EXPECT_EQ(p->GetSize(), 0u);
  EXPECT_EQ(p->Free(), S_OK);
  EXPECT_EQ(p->GetData(), nullptr);
  EXPECT_EQ(p->Release(), 0);
}

TEST(DataTest, CDataWriteChecksTheSize) {
  CData<testrec::Plain>& p = *new CData<testrec::Plain>();
  ASSERT_EQ(p.Allocate(kDefaultRecordSize), S_OK);
  // Twelve letters and a terminator, so even the 13-byte write that must be refused names bytes
  // that exist.
  const char image[13] = "abcdefghijkl";
  EXPECT_EQ(p.Write(image, p.GetSize() + 1), E_FAIL);
  EXPECT_EQ(static_cast<char*>(p.GetData())[0], '\0') << "a refused write copies nothing";
  EXPECT_EQ(p.WriteAll(image), S_OK);
  EXPECT_EQ(std::string(static_cast<char*>(p.GetData()), 12), "abcdefghijkl");
  p.Release();
}

TEST(DataTest, CDataWriteAtCountsRecordsAndStaysInsideTheBlock) {
  CData<testrec::Plain>& p = *new CData<testrec::Plain>();
  // 36 bytes is not the size of one record, so the block is plain zeroes and no constructor runs;
  // for Plain that equals three default records.
  ASSERT_EQ(p.Allocate(3 * sizeof(testrec::Plain)), S_OK);
  testrec::Plain r;
  r.id = 7;
  std::strcpy(r.name, "second");
  p.WriteAt(1, &r, sizeof r);
  const auto* recs = static_cast<const testrec::Plain*>(p.GetData());
  EXPECT_EQ(recs[1].id, 7);
  EXPECT_STREQ(recs[1].name, "second");
  EXPECT_EQ(recs[0].id, 0);
  p.WriteAt(3, &r, sizeof r);  // past the end: refused
  // Record 2 starts at byte 24, and 24 + 13 = 37 is past 36: the write is dropped whole, not
  // shortened to the 12 bytes that would fit.
  p.WriteAt(2, &r, sizeof r + 1);
  EXPECT_EQ(recs[2].id, 0);
  p.Release();
}

TEST(DataTest, SizesPastTheCapAreRefused) {
  CData<testrec::Plain>& c = *new CData<testrec::Plain>();
  ASSERT_EQ(c.Allocate(16), S_OK);
  EXPECT_EQ(c.Allocate(kMaxPayloadSize + 1), E_OUTOFMEMORY);
  EXPECT_EQ(c.Resize(0xFFFFFFF0u), E_OUTOFMEMORY);
  EXPECT_EQ(c.GetSize(), 16u) << "a refused size leaves the payload as it was";
  EXPECT_EQ(c.Resize(kMaxPayloadSize), S_OK);
  c.Release();

  RData<testrec::String>& r = *new RData<testrec::String>();
  EXPECT_EQ(r.Resize(kMaxPayloadSize + 1), E_OUTOFMEMORY);
  // The source is far shorter than the count, but Allocate refuses the size before the copy
  // starts, so it is not read.
  EXPECT_EQ(r.Write("x", kMaxPayloadSize + 1), E_OUTOFMEMORY);
  EXPECT_EQ(r.Allocate(kDefaultRecordSize), S_OK) << "the default-record size means one record";
  EXPECT_EQ(r.GetSize(), 1u);
  r.Release();
}

TEST(DataTest, RDataGrowsKeepingMembersAndEmptyingTheTail) {
  RData<testrec::Tailed>& p = *new RData<testrec::Tailed>();
  EXPECT_EQ(p.GetSize(), sizeof(testrec::Tailed));
  auto* rec = static_cast<testrec::Tailed*>(p.GetData());
  rec->id = 42;
  rec->text[0] = 'Z';
  EXPECT_EQ(p.Allocate(0), S_OK);
  EXPECT_EQ(p.Allocate(3), S_OK);
  EXPECT_EQ(p.GetData(), rec) << "not above the size: nothing changes";
  EXPECT_EQ(p.Allocate(20), S_OK);
  // Growth deleted the old block, so the earlier pointer must be fetched again.
  rec = static_cast<testrec::Tailed*>(p.GetData());
  EXPECT_EQ(p.GetSize(), 20u);
  EXPECT_EQ(rec->id, 42);
  EXPECT_EQ(rec->text[0], '\0');
  EXPECT_EQ(p.Resize(10), S_OK);
  EXPECT_EQ(p.GetSize(), 20u) << "never shrinks";
  p.Release();
}

TEST(DataTest, RDataWriteAtFillsTheTail) {
  RData<testrec::String>& p = *new RData<testrec::String>();
  const std::string text = "Текст хвоста"_cp.data();
  p.WriteAt(0, text.c_str(), uint32_t(text.size() + 1));
  EXPECT_EQ(p.GetSize(), text.size() + 1);
  EXPECT_EQ(std::string(static_cast<const char*>(p.GetData())), text);

  RData<testrec::Tailed>& t = *new RData<testrec::Tailed>();
  // The offset applies to the source, never to the block: the 4 bytes land at the tail start, byte
  // 4, so the block grows from 5 to 8.
  t.WriteAt(2, "..abc", 4);  // source offset 2: "abc" and its terminator
  EXPECT_EQ(t.GetSize(), 8u);
  EXPECT_STREQ(static_cast<const testrec::Tailed*>(t.GetData())->text, "abc");
  // Four bytes of id, lowest first, then "xyz" and the literal's own terminator: 8 bytes, exactly
  // the block's size.
  const char image[] = "\x01\x00\x00\x00xyz";
  EXPECT_EQ(t.Write(image, 8), S_OK);
  EXPECT_EQ(static_cast<const testrec::Tailed*>(t.GetData())->id, 1);
  EXPECT_STREQ(static_cast<const testrec::Tailed*>(t.GetData())->text, "xyz");
  p.Release();
  t.Release();
}

TEST(DataTest, JsonOfPlainRecords) {
  CData<testrec::Plain>& p = *new CData<testrec::Plain>();
  EXPECT_EQ(Text(p.ToJson()), "<empty>");
  p.FromJson(Parse(R"({"id": 5, "name": "Иван"})"));
  EXPECT_EQ(p.GetSize(), sizeof(testrec::Plain));
  EXPECT_STREQ(static_cast<const testrec::Plain*>(p.GetData())->name, "Иван"_cp.data());
  EXPECT_EQ(Text(p.ToJson()), R"({"id":5,"name":"Иван"})");
  p.Allocate(3);
  EXPECT_EQ(Text(p.ToJson()), "<empty>") << "a block shorter than a record converts to nothing";
  p.Free();
  EXPECT_EQ(Text(p.ToJson()), "<empty>");
  p.Release();
}

TEST(DataTest, TailTextsFromJson) {
  const Var value = Parse(R"({"m_str": "Длинный текст"})");
  CData<testrec::String>& c = *new CData<testrec::String>();
  try {
    c.FromJson(value);
    ADD_FAILURE() << "no exception";
  } catch (const dynamic_object_size_too_small& e) {
    EXPECT_EQ(e.missing(), "Длинный текст"_cp.size()) << "capacity 0";
    EXPECT_EQ(std::string(e.what()), "size of dynamic object lacks 13 bytes to fit its data in.");
  }
  // An empty text needs no byte beyond the record, so capacity 0 is enough and nothing is thrown.
  c.FromJson(Parse(R"({"m_str": ""})"));
  c.Release();

  RData<testrec::String>& r = *new RData<testrec::String>();
  FillFromJson(r, value);
  EXPECT_EQ(r.GetSize(), 1 + "Длинный текст"_cp.size());
  EXPECT_EQ(std::string(static_cast<const char*>(r.GetData())), "Длинный текст"_cp);
  EXPECT_EQ(Text(r.ToJson()), R"({"m_str":"Длинный текст"})");
  r.Release();

  RData<testrec::Tailed>& t = *new RData<testrec::Tailed>();
  FillFromJson(t, Parse(R"({"id": 9, "text": "abcdef"})"));
  EXPECT_EQ(static_cast<const testrec::Tailed*>(t.GetData())->id, 9) << "members refilled after the growth";
  EXPECT_STREQ(static_cast<const testrec::Tailed*>(t.GetData())->text, "abcdef");
  t.Release();
  EXPECT_EQ(std::string(dynamic_object_size_too_small().what()),
            "size of dynamic object lacks enough size to fit its data in.");
}

struct Dictionary : IMessageTypeDictionary {
  std::string GetName(uint32_t code) const override { return code == 0x01000001u ? "eLoginQuery" : ""; }
};

TEST(DataTest, TheSingleCodeRecordNamesItsCode) {
  CData<testrec::Code>& c = *new CData<testrec::Code>();
  ASSERT_EQ(c.Allocate(kDefaultRecordSize), S_OK);
  static_cast<testrec::Code*>(c.GetData())->m_long = 0x01000001u;
  EXPECT_EQ(Text(c.ToJson()), "<empty>") << "no dictionary installed yet";
  // Only its address is installed, so null must be set again before this local object goes out of
  // scope.
  Dictionary dictionary;
  SetMessageTypeDictionary(&dictionary);
  EXPECT_EQ(Text(c.ToJson()), R"({"m_long":"eLoginQuery"})");
  static_cast<testrec::Code*>(c.GetData())->m_long = 5;
  EXPECT_EQ(Text(c.ToJson()), "<empty>") << "a code without a name";
  c.FromJson(Parse(R"({"m_long": 7})"));
  EXPECT_EQ(static_cast<testrec::Code*>(c.GetData())->m_long, 5u) << "the plain wrapper reads no JSON";

  // RData's constructor already makes a default record, so FromJson has a block to fill without an
  // Allocate.
  RData<testrec::Code>& r = *new RData<testrec::Code>();
  r.FromJson(Parse(R"({"m_long": 7})"));
  EXPECT_EQ(Text(r.ToJson()), R"({"m_long":7})") << "the tail wrapper uses the record's own conversion";
  SetMessageTypeDictionary(nullptr);
  c.Release();
  r.Release();
}

// Atomic because the last Release, and with it the destructor, may run on any thread.
std::atomic<int> g_destroyed{0};
struct Probe : CData<testrec::Plain> {
  ~Probe() override { g_destroyed.fetch_add(1); }
};

TEST(DataTest, ReferenceCountAcrossThreads) {
  auto* p = new Probe();
  p->Allocate(kDefaultRecordSize);
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    p->AddRef();  // each thread holds one reference and gives it back at the end
    threads.emplace_back([p] {
      for (int i = 0; i < kRounds; ++i) {
        p->AddRef();
        p->Release();
      }
      p->Release();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(g_destroyed.load(), 0);
  // The creator's reference is the only one left after the joins, so adding one gives 2; a lost
  // update among the threads' 4 × 20001 releases would show here as another number.
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(g_destroyed.load(), 1);
}

// The records of the system convert through the mapping the JSON layer
// installs; without it a conversion is refused, never quietly empty.
TEST(DataTest, RecordsNeedTheInstalledMapping) {
  static Var (*const to_json)(const tavdata::RecordInfo&, const void*,
                              uint32_t) = [](const tavdata::RecordInfo& info, const void*, uint32_t capacity) -> Var {
    return std::string(info.name) + "/" + std::to_string(capacity);
  };
  static void (*const from_json)(const tavdata::RecordInfo&, void*, const Var&, uint32_t) =
      [](const tavdata::RecordInfo&, void* record, const Var&, uint32_t) { static_cast<char*>(record)[0] = 'x'; };
  static const tav::payload::RecordJsonMapping mapping{to_json, from_json, nullptr};

  // This payload and the vector below are local objects, which works because nothing calls Release
  // on them: a count of 0 would delete them.
  RData<tavdata::CStringStruct> text;
  EXPECT_THROW(text.ToJson(), Poco::IllegalStateException);
  tav::payload::InstallRecordJsonMapping(&mapping);
  (void)text.Resize(6);
  // Resize(6) leaves 6 - 1 = 5 bytes beyond the one-byte record.
  EXPECT_EQ(text.ToJson().convert<std::string>(), "CStringStruct/5") << "the capacity is the block beyond the record";
  text.FromJson(Var());
  EXPECT_EQ(static_cast<const char*>(text.GetData())[0], 'x');
  // Without rows no record is converted, yet the result is an array of size 0 and not an empty
  // value.
  CDataVector<tavdata::CBankStruct> rows;
  EXPECT_EQ(rows.ToJson().extract<Poco::JSON::Array::Ptr>()->size(), 0u);
  tav::payload::InstallRecordJsonMapping(nullptr);
}

}  // namespace
