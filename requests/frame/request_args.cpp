/*
 * Reads request arguments from payload bytes without trusting their length or termination.
 */
#include "requests/frame/request_args.h"

#include <cstring>

std::string PayloadText(const IData* payload) { return PayloadText(payload, 0); }

std::string PayloadText(const IData* payload, uint32_t offset) {
  if (payload == nullptr) return {};
  const char* data = static_cast<const char*>(payload->GetData());
  const uint32_t size = payload->GetSize();
  // Also protects the unsigned subtraction below: offset 6 with size 4 would wrap to a huge
  // length.
  if (data == nullptr || offset >= size) return {};
  return std::string(data + offset, strnlen(data + offset, size - offset));
}

int32_t PayloadInt32(const IData* payload) {
  if (payload == nullptr || payload->GetData() == nullptr || payload->GetSize() < sizeof(int32_t)) return 0;
  int32_t value = 0;
  // Copied bytewise, since the buffer need not be aligned for an int32_t.
  std::memcpy(&value, payload->GetData(), sizeof value);
  return value;
}
