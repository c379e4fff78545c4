#include "common/payload/data_vector.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/payload/message_type_name.h"
#include "common/payload/record_payload.h"
#include "common/records/records.h"

using namespace tavdata;

// Every vector the system holds compiles with its record type.
template class CDataVector<CStationStruct>;
template class CDataVector<CUserStruct>;
template class CDataVector<CSchemaStruct>;
template class CDataVector<CDepoAccountStruct>;
template class CDataVector<CBankAccountStruct>;
template class CDataVector<CClientAgrStruct>;
template class CDataVector<CDepoStruct>;
template class CDataVector<CCurrencyStruct>;
template class CDataVector<CCountryStruct>;
template class CDataVector<CClientStruct>;
template class CDataVector<CBankStruct>;
template class CDataVector<CSecurityIssueStruct>;
template class CDataVector<CIssueStruct>;
template class CDataVector<CParticipantStruct>;
template class CDataVector<CTradeStruct>;
template class CDataVector<CTrashStruct>;
template class CDataVector<CMessageStruct>;
template class CDataVector<CAgrListRecStruct>;
template class CDataVector<CAmendmentStruct>;
template class CDataVector<CRevisionStruct>;
template class CDataVector<CFreedocShortStruct>;
template class CDataVector<CEventStruct>;
template class CDataVector<CLongStruct>;
template class CDataVector<CSignatureAttributeStruct>;

namespace jsontest {

// A record type with a JSON form of its own, to see the vector's array.
#pragma pack(push, 1)
struct Point {
  int32_t x = 0;
};
#pragma pack(pop)
Poco::Dynamic::Var RecordToJson(const Point& p) {
  Poco::JSON::Object::Ptr o = new Poco::JSON::Object();
  o->set("x", int32_t{p.x});
  return o;
}
void RecordFromJson(Point&, const Poco::Dynamic::Var&, uint32_t) {}

}  // namespace jsontest

namespace {

CStationStruct Station(int32_t id, std::string_view code) {
  CStationStruct s;
  s.id = id;
  SetText(s.code, code);
  SetText(s.name, std::string("station ") + std::string(code));
  s.active = 1;
  return s;
}

std::vector<unsigned char> Bytes(const IData& d) {
  auto p = static_cast<const unsigned char*>(d.GetData());
  return p ? std::vector<unsigned char>(p, p + d.GetSize()) : std::vector<unsigned char>{};
}

template <class X>
std::vector<unsigned char> Image(const std::vector<X>& records) {
  std::vector<unsigned char> out(records.size() * sizeof(X));
  if (!records.empty()) std::memcpy(out.data(), static_cast<const void*>(records.data()), out.size());
  return out;
}

// Owned by the test, released at scope end unless already released.
template <class X>
struct VectorRef {
  CDataVector<X>* v = new CDataVector<X>();
  ~VectorRef() {
    if (v) v->Release();
  }
};

TEST(DataVector, NewVectorIsEmptyWithoutStorage) {
  VectorRef<CStationStruct> r;
  EXPECT_EQ(r.v->GetSize(), 0u);
  EXPECT_EQ(r.v->GetData(), nullptr);
  EXPECT_EQ(r.v->Allocate(kDefaultRecordSize), S_OK);
  EXPECT_EQ(r.v->GetData(), nullptr);
  EXPECT_EQ(r.v->Allocate(10), S_OK);  // room for 10, still no records
  EXPECT_EQ(r.v->GetSize(), 0u);
  EXPECT_NE(r.v->GetData(), nullptr);
}

TEST(DataVector, AppendsAreRecordsBackToBackInOrder) {
  const std::vector<CStationStruct> src = {Station(1, "AAA"), Station(2, "BBBBBB"), Station(3, "C")};
  VectorRef<CStationStruct> r;
  ASSERT_EQ(r.v->Write(src.data(), 3), S_OK);
  EXPECT_EQ(r.v->GetSize(), 801u);  // 3 × 267
  EXPECT_EQ(Bytes(*r.v), Image(src));

  // WriteAt ignores its index and count and appends one record; WriteAll appends one.
  const CStationStruct four = Station(4, "DDDD");
  r.v->WriteAt(5, &four, 100);
  ASSERT_EQ(r.v->WriteAll(&four), S_OK);
  EXPECT_EQ(r.v->Count(), 5u);
  EXPECT_EQ(r.v->GetSize(), 5u * sizeof(CStationStruct));
  EXPECT_EQ(TextOf((*r.v)[3].code), "DDDD");
  EXPECT_EQ(TextOf((*r.v)[4].code), "DDDD");
  EXPECT_EQ(r.v->Write(src.data(), 0), S_OK);
  EXPECT_EQ(r.v->Count(), 5u);

  // Many single appends keep the bytes in order across reallocations.
  std::vector<CStationStruct> many;
  VectorRef<CStationStruct> m;
  for (int i = 0; i < 300; ++i) {
    many.push_back(Station(i, std::to_string(i)));
    m.v->WriteAll(&many.back());
  }
  EXPECT_EQ(Bytes(*m.v), Image(many));
}

// Rows appended as bytes from a block with a stride of its own, in runs of
// many lengths: the vector grows many times (by moving its bytes) and holds
// every row once, in order, also with record appends between the runs.
TEST(DataVector, RowsAppendedAsBytesSurviveEveryGrowth) {
  constexpr size_t kStride = sizeof(CStationStruct) + 40;
  std::vector<CStationStruct> expected;
  VectorRef<CStationStruct> r;
  int id = 0;
  for (uint32_t run = 1; run <= 60; ++run) {
    std::vector<unsigned char> block(run * kStride, 0xEE);
    for (uint32_t i = 0; i < run; ++i) {
      ++id;
      const CStationStruct s = Station(id, std::to_string(id));
      std::memcpy(block.data() + i * kStride, static_cast<const void*>(&s), sizeof s);
      expected.push_back(s);
    }
    ASSERT_EQ(r.v->AppendRows(block.data(), run, kStride), S_OK);
    if (run % 7 == 0) {
      expected.push_back(Station(-id, "R"));
      ASSERT_EQ(r.v->WriteAll(&expected.back()), S_OK);
    }
  }
  EXPECT_EQ(r.v->Count(), expected.size());
  EXPECT_EQ(Bytes(*r.v), Image(expected));
  EXPECT_EQ(r.v->AppendRows(nullptr, 1, kStride), E_POINTER);
  EXPECT_EQ(r.v->AppendRows(expected.data(), 1, sizeof(CStationStruct) - 1), E_POINTER);
  EXPECT_EQ(r.v->Count(), expected.size());
}

TEST(DataVector, ResizeAndFree) {
  VectorRef<CStationStruct> r;
  for (int i = 1; i <= 5; ++i) {
    const CStationStruct s = Station(i, "S" + std::to_string(i));
    r.v->WriteAll(&s);
  }
  ASSERT_EQ(r.v->Resize(2), S_OK);
  EXPECT_EQ(r.v->Count(), 2u);
  EXPECT_EQ(+(*r.v)[1].id, 2);
  ASSERT_EQ(r.v->Resize(4), S_OK);
  EXPECT_EQ(r.v->GetSize(), 4u * 267u);
  const std::vector<unsigned char> zero(267, 0);
  auto b = Bytes(*r.v);
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 2 * 267, b.begin() + 3 * 267), zero);
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 3 * 267, b.end()), zero);

  ASSERT_EQ(r.v->Free(), S_OK);
  EXPECT_EQ(r.v->GetSize(), 0u);
  EXPECT_NE(r.v->GetData(), nullptr);  // storage kept
}

TEST(DataVector, RawBytesInAndOut) {
  const std::vector<CStationStruct> src = {Station(7, "X1"), Station(8, "X2")};
  const std::vector<unsigned char> image = Image(src);
  VectorRef<CStationStruct> r;
  ASSERT_EQ(r.v->AssignBytes(image.data(), image.size()), S_OK);
  EXPECT_EQ(Bytes(*r.v), image);

  // Rows with a text tail are held by their fixed part: the tail byte is the terminator.
  VectorRef<CEventStruct> events;
  CEventStruct e;
  e.id = 5;
  SetText(e.user, "operator");
  ASSERT_EQ(events.v->Write(&e, 1), S_OK);
  EXPECT_EQ(events.v->GetSize(), 102u);
  EXPECT_EQ(Bytes(*events.v)[101], 0);

  // A length that is not a whole number of records is refused; nothing changes.
  EXPECT_EQ(r.v->AssignBytes(image.data(), image.size() - 1), E_INVALIDARG);
  EXPECT_EQ(r.v->AssignBytes(image.data(), 267 + 100), E_INVALIDARG);
  EXPECT_EQ(r.v->AssignBytes(nullptr, 267), E_POINTER);
  EXPECT_EQ(Bytes(*r.v), image);
  ASSERT_EQ(r.v->AssignBytes(nullptr, 0), S_OK);
  EXPECT_EQ(r.v->GetSize(), 0u);
}

TEST(DataVector, CountsBeyondTheSizeRangeAreRefused) {
  VectorRef<CAmendmentStruct> r;
  const uint32_t tooMany = CDataVector<CAmendmentStruct>::kMaxCount + 1;
  try {
    r.v->Allocate(tooMany);
    FAIL() << "no length error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector too long");
  }
  EXPECT_THROW(r.v->Resize(tooMany), std::length_error);
  EXPECT_EQ(r.v->GetSize(), 0u);
  EXPECT_EQ(r.v->GetData(), nullptr);  // nothing was reserved
}

TEST(DataVector, JsonIsAnArrayOfTheRecordsAndIsNotRead) {
  VectorRef<jsontest::Point> r;
  Poco::Dynamic::Var empty = r.v->ToJson();
  ASSERT_TRUE(empty.type() == typeid(Poco::JSON::Array::Ptr));
  EXPECT_EQ(empty.extract<Poco::JSON::Array::Ptr>()->size(), 0u);

  for (int32_t x : {3, 1, 2}) {
    const jsontest::Point p{x};
    r.v->WriteAll(&p);
  }
  auto array = r.v->ToJson().extract<Poco::JSON::Array::Ptr>();
  ASSERT_EQ(array->size(), 3u);
  EXPECT_EQ(array->getObject(0)->getValue<int>("x"), 3);
  EXPECT_EQ(array->getObject(2)->getValue<int>("x"), 2);

  const auto before = Bytes(*r.v);
  r.v->FromJson(Poco::Dynamic::Var(array));
  EXPECT_EQ(Bytes(*r.v), before);
}

// ---- reference counting ---------------------------------------------------

std::atomic<int> destroyed{0};

template <class X>
struct CountedVector : CDataVector<X> {
  ~CountedVector() override { destroyed.fetch_add(1); }
};

TEST(DataVector, IsReferenceCounted) {
  destroyed = 0;
  auto* v = new CountedVector<CLongStruct>();
  EXPECT_EQ(v->AddRef(), 2);
  EXPECT_EQ(v->Release(), 1);  // a second holder's release keeps it alive
  EXPECT_EQ(destroyed.load(), 0);
  const CLongStruct one{};
  v->WriteAll(&one);
  EXPECT_EQ(v->GetSize(), 4u);
  EXPECT_EQ(v->Release(), 0);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(DataVector, HandedBetweenThreadsIsFreedExactlyOnce) {
  destroyed = 0;
  constexpr int kRounds = 500;
  for (int i = 0; i < kRounds; ++i) {
    auto* v = new CountedVector<CLongStruct>();
    CLongStruct value;
    value.m_long = i;
    v->WriteAll(&value);
    v->AddRef();  // the receiving thread's reference
    std::thread receiver([v, i] {
      EXPECT_EQ(+static_cast<const CLongStruct*>(v->GetData())->m_long, i);
      v->Release();
    });
    v->Release();  // the sender lets go while the receiver may still read
    receiver.join();
  }
  EXPECT_EQ(destroyed.load(), kRounds);
}

// ---- record payloads from raw images ---------------------------------------

TEST(RecordPayload, ImagesOfTheWrongSizeAreRefusedBeforeAllocation) {
  std::vector<unsigned char> image(13816, 0);
  std::memcpy(image.data(), "AGR-1", 5);
  IData* p = reinterpret_cast<IData*>(1);
  EXPECT_EQ(tav::payload::NewRecordPayload<CAgreementStruct>(image.data(), 13815, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(tav::payload::NewRecordPayload<CAgreementStruct>(image.data(), 13816, &p), S_OK);
  EXPECT_EQ(p->GetSize(), 13816u);
  EXPECT_EQ(Bytes(*p), image);
  p->Release();

  // A whole free document needs its full fixed part: 1185 bytes are not enough.
  std::vector<unsigned char> doc(1441 + 10, 0);
  doc[1440] = 0x7F;
  EXPECT_EQ(tav::payload::NewRecordPayload<CFreedocStruct>(doc.data(), 1185, &p), E_INVALIDARG);
  EXPECT_EQ(tav::payload::NewRecordPayload<CFreedocStruct>(doc.data(), 1440, &p), E_INVALIDARG);
  ASSERT_EQ(tav::payload::NewRecordPayload<CFreedocStruct>(doc.data(), doc.size(), &p), S_OK);
  EXPECT_EQ(p->GetSize(), 1451u);
  EXPECT_EQ(Bytes(*p), doc);
  p->Release();

  // A claimed tail longer than its cap is refused without touching the
  // image: the buffer here is far shorter than the claimed length.
  EXPECT_EQ(tav::payload::NewRecordPayload<CFreedocStruct>(doc.data(), 1441 + kMaxFreedocAttachment + 1, &p),
            E_INVALIDARG);
  EXPECT_EQ(tav::payload::NewRecordPayload<CStringStruct>(doc.data(), size_t(1) << 40, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);

  // A journal row travels in a plain CData block, its description after the fixed part.
  std::vector<unsigned char> event(102 + 4, 0);
  std::memcpy(event.data() + 101, "done", 5);
  ASSERT_EQ(tav::payload::NewRecordPayload<CEventStruct>(event.data(), event.size(), &p), S_OK);
  EXPECT_NE(dynamic_cast<CData<CEventStruct>*>(p), nullptr);
  EXPECT_EQ(dynamic_cast<RData<CEventStruct>*>(p), nullptr);
  EXPECT_EQ(Bytes(*p), event);
  p->Release();
  EXPECT_EQ(tav::payload::NewRecordPayload<CEventStruct>(nullptr, 102, &p), E_POINTER);
}

}  // namespace

namespace {

struct OneName : IMessageTypeDictionary {
  std::string GetName(uint32_t code) const override { return code == 0x01000001u ? "eLoginQuery" : ""; }
};

TEST(RecordPayload, PlainLongPayloadWritesTheMessageName) {
  OneName names;
  SetMessageTypeDictionary(&names);
  auto* p = new CData<CLongStruct>();
  p->Allocate(kDefaultRecordSize);
  static_cast<CLongStruct*>(p->GetData())->m_long = 0x01000001;
  auto json = p->ToJson().extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(json->getValue<std::string>("m_long"), "eLoginQuery");
  p->FromJson(Poco::Dynamic::Var(json));  // not read: the value stays
  EXPECT_EQ(+static_cast<CLongStruct*>(p->GetData())->m_long, 0x01000001);
  static_cast<CLongStruct*>(p->GetData())->m_long = 7;
  EXPECT_TRUE(p->ToJson().isEmpty());
  p->Release();
  SetMessageTypeDictionary(nullptr);
}

}  // namespace
