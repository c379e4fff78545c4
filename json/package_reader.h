// Reading a JSON operator package into the payload of its message code.
// A package is one UTF-8 JSON object with "packageHeader" and "dataHeader"
// (both objects; read by the connection, only checked here) and, where the
// message carries a record, "data": the record's JSON form. The connection
// has already taken the message code from "dataHeader".
//
// IDataPtr is the owning pointer the reader returns. Each call keeps its
// own parser and values: any number of connection threads may read at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "common/records/record_fields.h"

namespace tav::json {

// An owning pointer to a payload and the function that gives it back
// (by default the payload's own Release).
class IDataPtr {
 public:
  using ReleaseFunction = void (*)(IData*);
  static void ReleaseData(IData* data) { data->Release(); }

  IDataPtr() = default;
  explicit IDataPtr(IData* data, ReleaseFunction release = &ReleaseData) : release_(release), data_(data) {}
  ~IDataPtr() { Reset(); }
  IDataPtr(IDataPtr&& other) noexcept : release_(other.release_), data_(std::exchange(other.data_, nullptr)) {}
  IDataPtr& operator=(IDataPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      release_ = other.release_;
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  IDataPtr(const IDataPtr&) = delete;
  IDataPtr& operator=(const IDataPtr&) = delete;

  IData* get() const { return data_; }
  IData* operator->() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Hands the payload (and its reference) to the caller.
  IData* release() { return std::exchange(data_, nullptr); }

 private:
  void Reset() {
    if (data_ != nullptr) release_(std::exchange(data_, nullptr));
  }

  ReleaseFunction release_ = &ReleaseData;
  IData* data_ = nullptr;
};

// Thrown (as a ResultCode) for a package text longer than
// kMaxJsonPackageText, or a record whose tail would grow its payload past
// the largest payload of its type or to kJsonPackageGrowthFactor times its
// first size.
inline constexpr ResultCode kJsonPackageTooLarge = 0xFFFFFFD6u;
inline constexpr uint64_t kJsonPackageGrowthFactor = 1000000;
// The longest package text read.
inline constexpr size_t kMaxJsonPackageText = kMaxPayloadSize;

// The record type that a message code carries in a JSON package; null for a
// code without a payload.
const tavdata::RecordInfo* JsonPackageRecord(uint32_t message_code);

// The payload of a package: a new RData of the code's record type (one
// reference, owned by the returned pointer) filled from "data", the default
// record without "data"; a null pointer for a code without a payload. A
// record with a variable tail gets a payload grown to exactly what its tail
// needs. Failures are exceptions and leave nothing behind: the JSON
// library's for text that is not JSON or an envelope without its two header
// objects, the record mapping's for "data" that does not read,
// a CTavException carrying kJsonPackageTooLarge for a package over the limits.
IDataPtr ParseJsonPackageData(uint32_t message_code, std::string_view package_text);

}  // namespace tav::json
