// Byte-wise access to one member of a packed payload record: the value is
// copied out of or into the record's bytes, so no reference or pointer to
// a misaligned member is ever formed. Used by the document objects' field
// accessors; any thread that owns the record.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tav::packed {

template <class T, class S>
inline T Load(const S* record, size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

template <class T, class S>
inline void Store(S* record, size_t offset, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(reinterpret_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}

}  // namespace tav::packed

// The member's value and the member's assignment, by name.
#define TAV_PACKED_GET(record, Struct, member) \
  ::tav::packed::Load<decltype(Struct::member)>(record, offsetof(Struct, member))
#define TAV_PACKED_SET(record, Struct, member, value) \
  ::tav::packed::Store<decltype(Struct::member)>(record, offsetof(Struct, member), value)
