// Payloads made from the raw image of one record as it arrives from outside
// (a binary package, a stored block). The image's length is checked against
// the record's layout before anything is allocated: a record without a tail
// must be exactly its size; a record with a tail needs its whole fixed part
// and at most the record's tail cap beyond it. Safe on any thread.
#pragma once

#include <cstddef>
#include <type_traits>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "common/payload/payload_instances.h"
#include "common/records/records.h"

namespace tav::payload {

// Whether a record travels in an RData<X> (its block may run on past the
// record); the journal, message and trash rows, the short free document and
// the revision row have only the plain CData<X>.
template <class X>
inline constexpr bool kHasRData = true;
template <>
inline constexpr bool kHasRData<tavdata::CEventStruct> = false;
template <>
inline constexpr bool kHasRData<tavdata::CMessageStruct> = false;
template <>
inline constexpr bool kHasRData<tavdata::CTrashStruct> = false;
template <>
inline constexpr bool kHasRData<tavdata::CFreedocShortStruct> = false;
template <>
inline constexpr bool kHasRData<tavdata::CRevisionStruct> = false;

template <class X>
using RecordPayload = std::conditional_t<kHasRData<X>, RData<X>, CData<X>>;

// A new payload (one reference, owned by the caller) holding a copy of the
// n bytes at image. E_INVALIDARG, with *out null and nothing allocated, when
// n does not fit the record's layout (CheckRecordSize); E_POINTER for a null
// image or out.
template <tavdata::Record X>
[[nodiscard]] ResultCode NewRecordPayload(const void* image, size_t n, IData** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (image == nullptr) return E_POINTER;
  const ResultCode check = tavdata::CheckRecordSize<X>(n);
  if (Failed(check)) return check;
  auto* payload = new RecordPayload<X>();
  const auto length = static_cast<uint32_t>(n);
  ResultCode rc = payload->Allocate(length);
  if (Succeeded(rc)) rc = payload->Write(image, length);
  if (Failed(rc)) {
    payload->Release();
    return rc;
  }
  *out = payload;
  return S_OK;
}

}  // namespace tav::payload
