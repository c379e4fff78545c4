/*
 * Checks the binary package format from both ends: packages built by MakeBinPackage and
 * SharedBinPackage must match bytes that Wire puts together independently, and the same kind of
 * bytes fed to a FrameReader must come back as the headers and payloads they were made from.
 * Capture joins the two halves by feeding the reader and keeping a copy of what its callback
 * receives. Payloads are reference counted, so several tests also check who holds the last
 * reference. The final test covers the JSON form of a raw payload.
 */
#include "transport/package.h"

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/records/records.h"

namespace {

using trs::DataHeader;

// One package as a workstation sends it: little-endian fields of 4, 4, 4,
// 4, 2 and 4 bytes, then the payload.
std::string Wire(uint32_t pkg_id, const DataHeader& h, const std::string& payload) {
  std::string out;
  auto put = [&](uint32_t v, int bytes) {
    // Low byte first whatever the host's byte order: 0x06000006 goes out as 06 00 00 06. With two
    // bytes, only the low half of the value is written.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  put(pkg_id, 4);
  // Counts the payload alone, so a 3-byte payload announces 3 although the package takes 22 + 3 =
  // 25 bytes.
  put(uint32_t(payload.size()), 4);
  put(h.cookie, 4);
  put(h.type, 4);
  put(h.subtype, 2);
  put(h.rc, 4);
  return out + payload;
}

// A null payload and an empty one would both leave the bytes empty, so has_payload keeps them
// apart.
struct PackageGot {
  DataHeader header;
  bool has_payload;
  std::string bytes;
};

// The reader's callback holds this object's address, so a Capture must stay where it was built: a
// copy's reader would still append to the original's list.
struct Capture {
  std::vector<PackageGot> got;
  trs::FrameReader reader{[this](const DataHeader& h, IData* p) {
    PackageGot g{h, p != nullptr, {}};
    if (p) {
      g.bytes.assign(static_cast<const char*>(p->GetData()), p->GetSize());
      // The callback owns the reference it is handed, and the bytes are copied out before it is
      // given up.
      p->Release();
    }
    got.push_back(g);
  }};
  trs::FrameReader::Status Feed(const std::string& s) {
    return reader.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
};

TEST(BinPackage, WritesHeadersAndPayloadInWireOrder) {
  CData<tavdata::CGeneralDataStruct> payload;
  ASSERT_EQ(payload.Allocate(3), S_OK);
  ASSERT_EQ(payload.Write("AB", 3), S_OK);
  const DataHeader header(0x12345678u, 0x06000006u, 0, 0x80010002u);
  auto package = trs::MakeBinPackage(1, header, &payload);
  const std::string expected = Wire(1, header, std::string("AB\0", 3));
  ASSERT_EQ(package->Size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(package->Data()), package->Size()), expected);
  EXPECT_EQ(uint32_t(package->GetDataHeader()->cookie), 0x12345678u);
  EXPECT_EQ(package->GetSendPosition(), 0u);

  auto empty = trs::MakeBinPackage(2, DataHeader(0x07110003u), nullptr);
  EXPECT_EQ(empty->Size(), trs::kPackageHeadersSize);
}

TEST(BinPackage, TheWireBytesOfOnePackage) {
  CData<tavdata::CGeneralDataStruct> payload;
  ASSERT_EQ(payload.Allocate(3), S_OK);
  ASSERT_EQ(payload.Write("AB", 3), S_OK);
  auto package = trs::MakeBinPackage(7, DataHeader(0x12345678u, 0x06000006u, 0xA1B2u, 0x80010002u), &payload);
  // The length is explicit because the bytes contain zeros. The payload must stay a separate
  // literal: a hex escape takes every hex digit after it, so \x80 followed directly by AB would be
  // read as one escape.
  const std::string expected(
      "\x07\x00\x00\x00"  // package number
      "\x03\x00\x00\x00"  // payload bytes
      "\x78\x56\x34\x12"  // cookie
      "\x06\x00\x00\x06"  // type
      "\xB2\xA1"          // subtype
      "\x02\x00\x01\x80"  // result code
      "AB\x00",
      25);
  ASSERT_EQ(package->Size(), 25u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(package->Data()), package->Size()), expected);
  EXPECT_EQ(trs::kPackageHeadersSize, 22u);

  // The same bytes read back: every field where the layout puts it.
  Capture c;
  c.Feed(expected);
  ASSERT_EQ(c.got.size(), 1u);
  EXPECT_EQ(uint32_t(c.got[0].header.cookie), 0x12345678u);
  EXPECT_EQ(uint32_t(c.got[0].header.type), 0x06000006u);
  EXPECT_EQ(uint16_t(c.got[0].header.subtype), 0xA1B2u);
  EXPECT_EQ(uint32_t(c.got[0].header.rc), 0x80010002u);
  EXPECT_EQ(c.got[0].bytes, std::string("AB\0", 3));
}

TEST(BinPackage, RefusesAPackageAboveTheLargestSize) {
  try {
    // With the 22 header bytes the total is 0x7FFFFFFF - 21 + 22 = 0x80000000, one more than a
    // signed 32-bit size can hold.
    trs::BinPackage package(1, 0x7FFFFFFFu - 21);
    FAIL();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_Q_ERROR_MSGSIZE);
  }
}

// A package that holds its payload: the same wire bytes as the copied
// package, read from any position, and the payload's reference ends with
// the package.
TEST(SharedBinPackage, TheWireBytesOfTheCopyWithoutTheCopy) {
  // The pattern repeats every 23 bytes, so a piece taken from a slightly wrong offset does not
  // compare equal.
  const std::string bytes = [] {
    std::string b(trs::kSharedPayloadBytes + 5, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = char('a' + i % 23);
    return b;
  }();
  auto* payload = new CData<tavdata::CGeneralDataStruct>();
  ASSERT_EQ(payload->Allocate(uint32_t(bytes.size())), S_OK);
  ASSERT_EQ(payload->Write(bytes.data(), uint32_t(bytes.size())), S_OK);
  const DataHeader header(0x12345678u, 0x06000006u, 0xA1B2u, 0x80010002u);
  const std::string wire = Wire(9, header, bytes);
  payload->AddRef();  // the test's own, to see the package's go
  {
    trs::SharedBinPackage package(9, header, payload);
    ASSERT_EQ(package.Size(), wire.size());
    EXPECT_EQ(uint32_t(package.GetDataHeader()->cookie), 0x12345678u);
    // The starts lie on both sides of each seam: 7 is the last byte of the package header, 21 the
    // last header byte, 22 the first payload byte, and the last one leaves a single byte to read.
    for (uint32_t from : {0u, 7u, 21u, 22u, 23u, uint32_t(wire.size() - 1)}) {
      std::string read;
      // One call may return less than the rest, so the position moves on by what came. An empty
      // piece would loop forever, hence the assertion inside.
      for (uint32_t at = from; at < package.Size();) {
        const std::span<const uint8_t> piece = package.From(at);
        ASSERT_FALSE(piece.empty());
        read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        at += uint32_t(piece.size());
      }
      EXPECT_TRUE(read == wire.substr(from)) << from;
    }
  }
  // Zero shows that the package dropped its reference when the block ended. Without the extra
  // AddRef the payload would already be gone here.
  EXPECT_EQ(payload->Release(), 0);
}

// Only a counted payload of at least kSharedPayloadBytes that nobody else
// holds goes out without a copy.
TEST(SharedBinPackage, OnlyASoleLargePayloadIsShared) {
  // Its count reads 1 however many holders there are, and Release never deletes, which lets the
  // object live on the stack.
  struct Uncounted final : CData<tavdata::CGeneralDataStruct> {
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
  };
  auto make = [](auto* p, uint32_t size) {
    EXPECT_EQ(p->Allocate(size), S_OK);
    return p;
  };
  auto* small = make(new CData<tavdata::CGeneralDataStruct>(), trs::kSharedPayloadBytes - 1);
  auto* large = make(new CData<tavdata::CGeneralDataStruct>(), trs::kSharedPayloadBytes);
  Uncounted uncounted;
  make(&uncounted, trs::kSharedPayloadBytes);
  EXPECT_FALSE(trs::IsSoleLargePayload(nullptr));
  EXPECT_FALSE(trs::IsSoleLargePayload(small));
  EXPECT_TRUE(trs::IsSoleLargePayload(large));
  EXPECT_FALSE(trs::IsSoleLargePayload(&uncounted));
  large->AddRef();  // a second holder
  EXPECT_FALSE(trs::IsSoleLargePayload(large));
  // One reference left also shows that the checks above kept none of their own.
  EXPECT_EQ(large->Release(), 1);
  EXPECT_EQ(large->Release(), 0);
  EXPECT_EQ(small->Release(), 0);
}

TEST(FrameReader, DeliversPackagesSplitAtEveryByteAndPipelined) {
  const std::string a = Wire(9, DataHeader(1, 0x01000001u, 5, 0xFFFFFFFFu), "hello");
  const std::string b = Wire(0, DataHeader(2, 0x01010007u, 0, 0), "");
  const std::string c = Wire(0, DataHeader(3, 0x01000002u, 0, 0), std::string(5000, 'x'));
  // The packages take 27, 22 and 5022 bytes. Cuts 0 to 60 therefore pass through the first two and
  // into the headers of the third, and the later ones, 1057 to 5045, fall inside its payload.
  const std::string stream = a + b + c;
  // Every split of the stream into two chunks, and the stream one byte at a time.
  for (size_t cut = 0; cut <= stream.size(); cut += (cut < 60 ? 1 : 997)) {
    SCOPED_TRACE(cut);
    Capture cap;
    // At cut 0 this feeds an empty chunk, which has to be accepted as well.
    ASSERT_EQ(cap.Feed(stream.substr(0, cut)), trs::FrameReader::Status::kOk);
    ASSERT_EQ(cap.Feed(stream.substr(cut)), trs::FrameReader::Status::kOk);
    ASSERT_EQ(cap.got.size(), 3u);
    EXPECT_EQ(uint32_t(cap.got[0].header.cookie), 1u);
    EXPECT_EQ(uint16_t(cap.got[0].header.subtype), 5u);
    EXPECT_EQ(uint32_t(cap.got[0].header.rc), 0xFFFFFFFFu);
    EXPECT_EQ(cap.got[0].bytes, "hello");
    EXPECT_FALSE(cap.got[1].has_payload);
    EXPECT_EQ(uint32_t(cap.got[1].header.type), 0x01010007u);
    EXPECT_EQ(cap.got[2].bytes, std::string(5000, 'x'));
    EXPECT_EQ(uint32_t(cap.reader.LastDataHeader().cookie), 3u);
  }
  Capture bytewise;
  for (char ch : stream) ASSERT_EQ(bytewise.Feed(std::string(1, ch)), trs::FrameReader::Status::kOk);
  EXPECT_EQ(bytewise.got.size(), 3u);
}

TEST(FrameReader, AnEmptyPayloadIsDeliveredWithTheLastHeaderByte) {
  Capture cap;
  const std::string b = Wire(0, DataHeader(2, 0x01010007u, 0, 0), "");
  // One byte short of the 22 header bytes, so nothing may be delivered yet.
  cap.Feed(b.substr(0, 21));
  EXPECT_TRUE(cap.got.empty());
  cap.Feed(b.substr(21));
  ASSERT_EQ(cap.got.size(), 1u);
}

TEST(FrameReader, RefusesASizeAboveTheBoundBeforeAllocating) {
  // The default bound has to let a whole CAgreementStruct through.
  EXPECT_GE(trs::MaxIncomingDataSize(), tavdata::InfoOf<tavdata::CAgreementStruct>().size);
  EXPECT_LT(trs::MaxIncomingDataSize(), kMaxPayloadSize);
  for (uint32_t size : {trs::MaxIncomingDataSize() + 1, 0xFFFFFFFFu}) {
    Capture cap;
    std::string header = Wire(0, DataHeader(1, 0x01000001u, 0, 0), "");
    // Overwrites the announced size at offset 4, so the refusal has to come from the header alone.
    // For 0xFFFFFFFF, adding the 22 header bytes in 32 bits would wrap round to 21.
    std::memcpy(header.data() + 4, &size, 4);
    EXPECT_EQ(cap.Feed(header + "more"), trs::FrameReader::Status::kTooLarge);
    EXPECT_EQ(uint32_t(cap.reader.CurrentPackageHeader().data_size), size);
    EXPECT_TRUE(cap.got.empty());
  }
  // The bound itself is read.
  Capture small;
  // Released without a null check because the one package fed here has a payload, whose 4 bytes
  // exactly meet the bound of 4.
  trs::FrameReader bounded([&](const DataHeader&, IData* p) { small.got.push_back({}), p->Release(); }, 4);
  const std::string ok = Wire(0, DataHeader(1, 1, 0, 0), "four");
  EXPECT_EQ(bounded.Feed(reinterpret_cast<const uint8_t*>(ok.data()), ok.size()), trs::FrameReader::Status::kOk);
  EXPECT_EQ(small.got.size(), 1u);
}

TEST(GeneralData, RawPayloadJsonIsAnEmptyObjectAndReadsAsOneZeroByte) {
  trs::GeneralData raw;
  ASSERT_EQ(raw.Allocate(4), S_OK);
  Poco::Dynamic::Var json = raw.ToJson();
  ASSERT_EQ(json.type(), typeid(Poco::JSON::Object::Ptr));
  EXPECT_EQ(json.extract<Poco::JSON::Object::Ptr>()->size(), 0u);
  // The number is not stored: the 4 allocated bytes give way to a single zero byte.
  raw.FromJson(Poco::Dynamic::Var(42));
  ASSERT_EQ(raw.GetSize(), 1u);
  EXPECT_EQ(*static_cast<uint8_t*>(raw.GetData()), 0);
}

}  // namespace
