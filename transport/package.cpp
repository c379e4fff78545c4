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
  if (uint64_t(kPackageHeadersSize) + data_size > kMaxPackageSize) ThrowResult(E_Q_ERROR_MSGSIZE);
  buffer_.reserve(kPackageHeadersSize + data_size);
  WritePkgId(pkg_id);
  WriteDataSize(data_size);
}

void BinPackage::SetDataHeader(const DataHeader& header) {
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

std::unique_ptr<Package> MakeBinPackage(uint32_t pkg_id, const DataHeader& header, const IData* payload) {
  const uint32_t size = payload ? payload->GetSize() : 0;
  auto package = std::make_unique<BinPackage>(pkg_id, size);
  package->SetDataHeader(header);
  package->WriteData(payload);
  return package;
}

uint32_t MaxIncomingDataSize() {
  static const uint32_t bound = [] {
    uint32_t largest = 0;
    for (const tavdata::RecordInfo* info : tavdata::AllRecordInfos())
      largest = std::max(largest, info->size + info->tailCap);
    return largest;
  }();
  return bound;
}

FrameReader::FrameReader(Deliver deliver, uint32_t max_data_size)
    : deliver_(std::move(deliver)), max_data_size_(max_data_size) {}

FrameReader::~FrameReader() { Reset(); }

void FrameReader::Reset() {
  if (payload_ != nullptr) payload_->Release();
  payload_ = nullptr;
  package_header_filled_ = data_header_filled_ = payload_received_ = 0;
}

FrameReader::Status FrameReader::Feed(const uint8_t* bytes, size_t n) {
  size_t p = 0;
  while (p < n) {
    if (package_header_filled_ < sizeof(PackageHeader)) {
      const size_t k = std::min(n - p, sizeof(PackageHeader) - package_header_filled_);
      std::memcpy(reinterpret_cast<uint8_t*>(&package_header_) + package_header_filled_, bytes + p, k);
      package_header_filled_ += uint32_t(k);
      p += k;
      if (package_header_filled_ == sizeof(PackageHeader)) {
        data_header_filled_ = payload_received_ = 0;
        const uint32_t size = package_header_.data_size;
        if (size > max_data_size_) return Status::kTooLarge;
        if (size > 0) {
          auto* payload = new (std::nothrow) GeneralData();
          if (payload == nullptr) return Status::kNoMemory;
          ResultCode rc = E_OUTOFMEMORY;
          try {
            rc = payload->Allocate(size);
          } catch (const std::bad_alloc&) {
          }
          if (Failed(rc) || payload->GetSize() != size) {
            payload->Release();
            return Status::kNoMemory;
          }
          payload_ = payload;
        }
      }
    }
    if (p < n && data_header_filled_ < sizeof(DataHeader)) {
      const size_t k = std::min(n - p, sizeof(DataHeader) - data_header_filled_);
      std::memcpy(reinterpret_cast<uint8_t*>(&data_header_) + data_header_filled_, bytes + p, k);
      data_header_filled_ += uint32_t(k);
      p += k;
    }
    const uint32_t size = package_header_.data_size;
    if (p < n && package_header_filled_ == sizeof(PackageHeader) && payload_received_ < size) {
      const size_t k = std::min<size_t>(n - p, size - payload_received_);
      payload_->WriteAt(payload_received_, bytes + p, uint32_t(k));
      payload_received_ += uint32_t(k);
      p += k;
    }
    if (package_header_filled_ == sizeof(PackageHeader) && data_header_filled_ == sizeof(DataHeader) &&
        payload_received_ == size) {
      IData* payload = payload_;
      payload_ = nullptr;
      package_header_filled_ = data_header_filled_ = payload_received_ = 0;
      last_header_ = data_header_;
      deliver_(data_header_, payload);
    }
  }
  return Status::kOk;
}

}  // namespace trs
