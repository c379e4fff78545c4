/*
 * Builds outgoing packages and reassembles incoming ones from a byte stream. An outgoing package
 * either copies its payload behind the 22 header bytes in one buffer, or keeps the payload by
 * reference and hands out headers and payload as separate pieces; IsSoleLargePayload tells whether
 * a payload suits the second form. Incoming bytes pass through FrameReader::Feed, which fills the
 * package header, the data header and the payload in turn and keeps its place between calls.
 * Payload references change hands along the way: SharedBinPackage takes one over, and FrameReader
 * gives one to its deliver function.
 */
#include "transport/package.h"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/errors/exceptions.h"
#include "common/records/records.h"

namespace tavdata {

Poco::Dynamic::Var RecordToJson(const CGeneralDataStruct&) { return Poco::JSON::Object::Ptr(new Poco::JSON::Object()); }

void RecordFromJson(CGeneralDataStruct& record, const Poco::Dynamic::Var&, uint32_t) { record.data = 0; }

}  // namespace tavdata

namespace trs {

BinPackage::BinPackage(uint32_t pkg_id, uint32_t data_size) {
  // The sum is made in 64 bits because in 32 bits it could wrap: a data_size of 0xFFFFFFFF would
  // come out as 21 and pass. The largest data_size accepted is 0x7FFFFFFF - 22 = 2147483625.
  if (uint64_t(kPackageHeadersSize) + data_size > kMaxPackageSize) ThrowResult(E_Q_ERROR_MSGSIZE);
  buffer_.reserve(kPackageHeadersSize + data_size);
  // Each write appends, so the order of the calls is the layout: pkg_id at offset 0, then
  // data_size at 4.
  WritePkgId(pkg_id);
  WriteDataSize(data_size);
}

// Appends the 14 data header bytes at the buffer's current end, so it must run once, after the
// constructor and before WriteData. A second call would add another 14 bytes rather than replace
// the first. The cookie lands at offset 8, the type at 12, the subtype at 16 and rc at 18.
void BinPackage::SetDataHeader(const DataHeader& header) {
  // Keeps the copy that GetDataHeader returns; the writes below make the bytes that are sent.
  Package::SetDataHeader(header);
  WriteCookie(header.cookie);
  WriteType(header.type);
  WriteSubtype(header.subtype);
  WriteRc(header.rc);
}

void BinPackage::WriteData(const IData* payload) {
  if (payload == nullptr || payload->GetSize() == 0 || payload->GetData() == nullptr) return;
  buffer_.append(static_cast<const char*>(payload->GetData()), payload->GetSize());
}

// Copies the payload and leaves the caller's reference with the caller, unlike SharedBinPackage. A
// payload of 100 bytes gives a package of 122 bytes with data_size 100.
std::unique_ptr<Package> MakeBinPackage(uint32_t pkg_id, const DataHeader& header, const IData* payload) {
  const uint32_t size = payload ? payload->GetSize() : 0;
  auto package = std::make_unique<BinPackage>(pkg_id, size);
  package->SetDataHeader(header);
  package->WriteData(payload);
  return package;
}

// The initialisers run in the order the members are declared, so bytes_ is set before size_ tests
// it. A payload without bytes counts as size 0, which leaves a package of headers alone.
SharedBinPackage::SharedBinPackage(uint32_t pkg_id, const DataHeader& header, IData* payload)
    : payload_(payload),
      bytes_(payload ? static_cast<const uint8_t*>(payload->GetData()) : nullptr),
      size_(bytes_ ? payload->GetSize() : 0) {
  if (uint64_t(kPackageHeadersSize) + size_ > kMaxPackageSize) {
    // A constructor that throws gets no destructor call, so the reference taken over has to be
    // released here.
    if (payload_) payload_->Release();
    ThrowResult(E_Q_ERROR_MSGSIZE);
  }
  Package::SetDataHeader(header);
  const PackageHeader package{pkg_id, size_};
  // Both structs are packed and trivially copyable, so copying them whole gives the wire layout on
  // a little-endian host: the package header in bytes 0 to 7, the data header in 8 to 21.
  std::memcpy(head_, &package, sizeof package);
  std::memcpy(head_ + sizeof package, &header, sizeof header);
}

SharedBinPackage::~SharedBinPackage() {
  // bytes_ points into the payload, so the reference is held until the package itself ends.
  if (payload_) payload_->Release();
}

// A sender needs at least two calls to get through a package with a payload, since no span crosses
// from the headers into the payload. With 65536 payload bytes Size is 65558: position 0 gives the
// 22 header bytes, position 8 the last 14 of them, position 22 the whole payload, and position
// 1000 the 64558 bytes from payload byte 978 on.
std::span<const uint8_t> SharedBinPackage::From(uint32_t position) const {
  if (position < kPackageHeadersSize) return {head_ + position, kPackageHeadersSize - position};
  return {bytes_ + (position - kPackageHeadersSize), Size() - position};
}

bool IsSoleLargePayload(IData* payload) {
  // The size limit is inclusive: 65536 bytes qualify and 65535 do not.
  if (payload == nullptr || payload->GetSize() < kSharedPayloadBytes || payload->GetData() == nullptr) return false;
  // A payload that counts no references answers 1 to every AddRef.
  const int32_t holders = payload->AddRef();
  // Undoes the probing AddRef, so the caller's reference count is the same after the call as
  // before it.
  payload->Release();
  // Two means the caller's reference plus the probe. One more holder would make it 3, and a
  // payload that does not count answers 1; both are refused. The answer describes the moment of
  // the call, so the caller must not share the payload between asking and handing it over.
  return holders == 2;
}

uint32_t MaxIncomingDataSize() {
  // Worked out on the first call and kept; the language makes this initialisation run once even
  // when several threads arrive together.
  static const uint32_t bound = [] {
    uint32_t largest = 0;
    // The maximum is taken over each record's size and tail together, since the record with the
    // largest fixed part need not be the one with the largest total.
    for (const tavdata::RecordInfo* info : tavdata::AllRecordInfos())
      largest = std::max(largest, info->size + info->tailCap);
    return largest;
  }();
  return bound;
}

FrameReader::FrameReader(Deliver deliver, uint32_t max_data_size, Admit admit)
    : deliver_(std::move(deliver)), max_data_size_(max_data_size), admit_(std::move(admit)) {}

FrameReader::~FrameReader() { Reset(); }

// Afterwards the next byte given to Feed is read as the first byte of a package header, so a reset
// in the middle of a stream loses the framing. The reference to an unfinished payload is released;
// LastDataHeader keeps its value.
void FrameReader::Reset() {
  if (payload_ != nullptr) payload_->Release();
  payload_ = nullptr;
  package_header_filled_ = data_header_filled_ = payload_received_ = 0;
}

// Gets the block ready for at least one more byte and allocates only when the present one is full.
// The caller must still have payload bytes to come, that is, payload_received_ below data_size.
bool FrameReader::Room() {
  const uint32_t size = package_header_.data_size;
  const uint32_t have = payload_ ? payload_->GetSize() : 0;
  if (payload_received_ < have) return true;
  // For a data_size of 50000 the block goes 16384, 32768, 50000; for 100 it is 100 at once. The
  // doubling is done in 64 bits so that it can't wrap before the minimum is taken.
  const uint32_t want = std::min<uint64_t>(size, have == 0 ? kFirstBlock : uint64_t(have) * 2);
  try {
    if (payload_ == nullptr) {
      // Held in a local until Allocate succeeds, so that after a failed status payload_ is still
      // null and the half-made object has been released.
      auto* payload = new GeneralData();
      // A block of one byte would be the record's default, which is the same.
      if (Failed(payload->Allocate(want))) {
        payload->Release();
        return false;
      }
      payload_ = payload;
    } else if (Failed(payload_->Resize(want))) {
      // payload_ keeps its reference after a failed resize; Reset or the destructor releases it.
      return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Feed works out its next copy from the block's real size. If the block had not grown, that copy
  // would be 0 bytes long and Feed's inner loop would never advance.
  return payload_->GetSize() == want;
}

// The filled counters tell which part of a package comes next, so a chunk may stop anywhere. If 5
// bytes arrive first and 25 later, the second call takes 3 to finish the package header, 14 for
// the data header and then up to 8 of payload. After a status other than kOk, the bytes of the
// chunk not yet used are dropped.
FrameReader::Status FrameReader::Feed(const uint8_t* bytes, size_t n) {
  size_t p = 0;
  while (p < n) {
    if (package_header_filled_ < sizeof(PackageHeader)) {
      const size_t k = std::min(n - p, sizeof(PackageHeader) - package_header_filled_);
      std::memcpy(reinterpret_cast<uint8_t*>(&package_header_) + package_header_filled_, bytes + p, k);
      package_header_filled_ += uint32_t(k);
      p += k;
      if (package_header_filled_ < sizeof(PackageHeader)) break;
      data_header_filled_ = payload_received_ = 0;
      // Checked as soon as the 8 bytes are complete, before a block is allocated for the announced
      // size.
      if (package_header_.data_size > max_data_size_) return Status::kTooLarge;
    }
    const uint32_t size = package_header_.data_size;
    if (data_header_filled_ < sizeof(DataHeader)) {
      const size_t k = std::min(n - p, sizeof(DataHeader) - data_header_filled_);
      std::memcpy(reinterpret_cast<uint8_t*>(&data_header_) + data_header_filled_, bytes + p, k);
      data_header_filled_ += uint32_t(k);
      p += k;
      if (data_header_filled_ < sizeof(DataHeader)) break;
      // Reached once per package, when its 14th data header byte arrives, and also for a package
      // without payload. No payload block exists yet, so a refused package costs no allocation.
      if (admit_ && !admit_(data_header_, size)) return Status::kRefused;
    }
    while (p < n && payload_received_ < size) {
      if (!Room()) return Status::kNoMemory;
      // The copy is limited by the free part of the block. The block is never larger than
      // data_size, so the bytes of a following package in the same chunk are left for the next
      // round.
      const size_t k = std::min<size_t>(n - p, payload_->GetSize() - payload_received_);
      payload_->WriteAt(payload_received_, bytes + p, uint32_t(k));
      payload_received_ += uint32_t(k);
      p += k;
    }
    // Standing outside the copy loop, this test also completes a package with data_size 0, with a
    // null payload, as soon as its last header byte is in and without waiting for another chunk.
    if (payload_received_ == size) {
      IData* payload = payload_;
      // The reference now passes to the deliver function. Were payload_ still set, a later Reset
      // or the destructor would release it a second time. The counters are cleared before the call
      // too, so the reader is already between packages while deliver_ runs.
      payload_ = nullptr;
      package_header_filled_ = data_header_filled_ = payload_received_ = 0;
      // Set before the call, so LastDataHeader already names this package inside the deliver
      // function.
      last_header_ = data_header_;
      // The header is passed as a reference to the reader's own member, which the next package
      // overwrites; a callee that needs it after returning must copy it.
      deliver_(data_header_, payload);
    }
  }
  // kOk also covers a chunk that ended inside a package; the counters hold the place for the next
  // call.
  return Status::kOk;
}

}  // namespace trs
