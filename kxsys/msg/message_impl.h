// The message object behind a KxMsgHandle: one allocation holding the header
// and the inline value area, taken from the message cell pool when it fits.
// A value pointer inside the inline area is not owned separately; any other
// value pointer is a heap block of its own. One thread changes a message at
// a time; the reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "kxsys/kx_msg.h"

struct KxMsgNamedField {
  const char* name;
  const uint8_t* data;
  uint32_t size;
};

struct KxMessage {
  uint32_t area_capacity;
  uint32_t area_used;
  std::atomic<int32_t> refs;
  uint32_t type;
  uint64_t send_id;
  uint64_t reply_id;
  const char* from;
  const char* to;
  const uint8_t* body;
  uint32_t body_size;
  const char* category;
  uint16_t named_capacity;
  uint16_t named_count;
  KxMsgNamedField* named;

  uint8_t* Area() { return reinterpret_cast<uint8_t*>(this + 1); }
  bool Inline(const void* p) {
    auto* b = static_cast<const uint8_t*>(p);
    // The end itself counts: a value of zero bytes read at the very end of
    // a block points there.
    return b >= Area() && b <= Area() + area_capacity;
  }
};

namespace kxsys::msg {

// Inline area of a new message: what a pool cell leaves after the header.
uint32_t DefaultArea();
// A message with an inline area of `area` bytes, the first `initial_size`
// of them copied from `initial`; null when memory is exhausted.
KxMessage* AllocateMessage(uint32_t area, const void* initial, uint32_t initial_size);
void DestroyMessage(KxMessage* m);
// Index of a standard field name (0..6), or -1 for a named field.
int StandardIndex(const char* name);

}  // namespace kxsys::msg
