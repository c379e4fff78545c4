/*
 * Allocates a message body and turns its bytes into the records the header calls for. The MtBody
 * constructor takes the size from GetMtPayloadSize, refuses it if negative or too large, and only
 * then allocates and calls InitMtBody, which zeroes the bytes and constructs the records by
 * subtype.
 */
#include "formats/mt/mt_body.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "formats/mt/mt598_records.h"
#include "formats/mt/mt598_service_records.h"
#include "formats/mt/mt_records.h"

namespace SMParser {
namespace {

template <typename T>
void Construct(void* body, size_t size) {
  // Only whole elements are constructed; a remainder shorter than T stays zero bytes.
  for (size_t at = 0; at + sizeof(T) <= size; at += sizeof(T)) new (static_cast<char*>(body) + at) T;
}

}  // namespace

void InitMtBody(const tav::MessageHeaderRecord& h, void* body, size_t size) {
  std::memset(body, 0, size);
  if (h.type != 598) return;  // the short types hold no decimal
  switch (h.subtype) {
    case 101:
      return Construct<Mt598AgreementData>(body, size);
    case 102:
      return Construct<Mt598Offer>(body, size);
    case 104:
      return Construct<Mt598Order>(body, size);
    case 105:
      return Construct<Mt598OrderAccept>(body, size);
    case 106:
      return Construct<Mt598OrderState>(body, size);
    case 107:
      return Construct<Mt598AgreementState>(body, size);
    case 108:
      return Construct<Mt598Amendment>(body, size);
  }
  // Reached by the 598 subtypes without a case above, 103 among them.
  InitMt598ServiceBody(h, body, size);
}

MtBody::MtBody(const tav::MessageHeaderRecord& header) {
  const int64_t size = GetMtPayloadSize(header);
  if (size < 0 || size > kMaxMtBodySize) throw std::length_error("message body too large");
  size_ = static_cast<size_t>(size);
  // An empty body still gets one byte, so data() isn't null.
  storage_.reset(::operator new (size_ ? size_ : 1, std::align_val_t{8}));
  InitMtBody(header, storage_.get(), size_);
}

}  // namespace SMParser
