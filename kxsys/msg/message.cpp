// Message objects: lifetime, standard fields and named fields.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kxsys/core/message_cell_pool.h"
#include "kxsys/msg/codes.h"
#include "kxsys/msg/message_impl.h"

namespace kxsys::msg {

namespace {

// The position in this array is the field's index in the switches below and a numeric key in field
// arrays, so entries must keep their order.
const char* const kStandardNames[7] = {"Kx_Type", "Kx_SendId", "Kx_ReplyId", "Kx_From",
                                       "Kx_To",   "Kx_Body",   "Kx_Category"};

// Releases a value only when it came from the heap. A value in the message's own area goes away
// with the message.
template <class T>
void FreeValue(KxMessage* m, T* p) {
  if (p != nullptr && !m->Inline(p)) std::free(const_cast<void*>(static_cast<const void*>(p)));
}

// Stores a copy of size bytes into the slot (inline when room is left).
KxERR StoreValue(KxMessage* m, const void** slot, const void* src, uint32_t size) {
  FreeValue(m, *slot);
  *slot = nullptr;
  // A null source clears the field and counts as success; the setters rely on this to remove a
  // value.
  if (src == nullptr) return KxERR_OK;
  // The sum is made in 64 bits so that a large size cannot wrap past the test. With capacity 1000
  // and 990 used, 10 bytes go inline and 11 go to the heap. Bytes of a replaced inline value are
  // not handed out again.
  if (size != 0 && static_cast<uint64_t>(m->area_used) + size <= m->area_capacity) {
    uint8_t* dst = m->Area() + m->area_used;
    std::memcpy(dst, src, size);
    m->area_used += size;
    *slot = dst;
    return KxERR_OK;
  }
  // An empty value gets one byte so that its pointer is not null, as malloc(0) may return null.
  // FindValue takes null as absent, so present but empty stays distinct.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
  if (size) std::memcpy(p, src, size);
  *slot = p;
  return KxERR_OK;
}

// Lets StoreValue work on slots of different pointer types through an untyped temporary. It is
// written back on failure too, because the old value is released by then and the slot must become
// null.
template <class T>
KxERR Store(KxMessage* m, T*& slot, const void* src, uint32_t size) {
  const void* s = slot;
  KxERR e = StoreValue(m, &s, src, size);
  slot = static_cast<T*>(s);
  return e;
}

// Counts the terminator in the size, so "abc" is stored as 4 bytes; null text clears the slot.
KxERR StoreText(KxMessage* m, const char*& slot, const char* text) {
  return Store(m, slot, text, text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0);
}

// Returns the first match, so of two equal names from a loaded block the earlier is seen. The
// pointer leads into the named array and goes stale when SetField grows it.
KxMsgNamedField* FindNamed(KxMessage* m, const char* name) {
  for (uint16_t i = 0; i < m->named_count; ++i)
    if (m->named[i].name != nullptr && std::strcmp(m->named[i].name, name) == 0) return &m->named[i];
  return nullptr;
}

// Address and size of a field's value; false when it has none.
bool FindValue(KxMessage* m, const char* name, const void*& data, uint32_t& size) {
  switch (StandardIndex(name)) {
    case 0:
      data = &m->type;
      size = 4;
      return true;
    case 1:
      data = &m->send_id;
      size = 8;
      return true;
    case 2:
      data = &m->reply_id;
      size = 8;
      return true;
    case 3:
      data = m->from;
      break;
    case 4:
      data = m->to;
      break;
    case 5:
      data = m->body;
      size = m->body_size;
      return data != nullptr;
    case 6:
      data = m->category;
      break;
    default: {
      KxMsgNamedField* f = FindNamed(m, name);
      if (f == nullptr || f->data == nullptr) return false;
      data = f->data;
      size = f->size;
      return true;
    }
  }
  if (data == nullptr) return false;
  size = static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)) + 1);
  return true;
}

}  // namespace

// Gives 0 to 6 for a standard name and -1 for any other. The two-letter test rejects other names
// before any strcmp; the match is case-sensitive and name must not be null.
int StandardIndex(const char* name) {
  if (name[0] != 'K' || name[1] != 'x') return -1;
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(name, kStandardNames[i]) == 0) return i;
  return -1;
}

// Room left for inline values when object and area together fill exactly one pool cell.
uint32_t DefaultArea() { return static_cast<uint32_t>(MessageCellPool::kCellSize - sizeof(KxMessage)); }

// Makes a message with one reference, object and inline area in a single allocation. The initial
// bytes go to the start of the area and count as used, so initial_size must not exceed area;
// FromBlock relies on this to let fields point into the copied block.
KxMessage* AllocateMessage(uint32_t area, const void* initial, uint32_t initial_size) {
  const size_t total = sizeof(KxMessage) + static_cast<size_t>(area);
  MessageCellPool* pool = MessageCellPool::Get();
  void* p = pool != nullptr ? pool->Allocate(total - MessageCellPool::kHeaderSize) : std::malloc(total);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(KxMessage));
  auto* m = new (p) KxMessage{};
  m->area_capacity = area;
  m->refs.store(1);
  if (initial != nullptr && initial_size) {
    std::memcpy(m->Area(), initial, initial_size);
    m->area_used = initial_size;
  }
  return m;
}

// Runs when the last reference goes, or from FromBlock after a failed read. Values are released
// before the object is destroyed, because FreeValue asks the message which of them lie inline.
void DestroyMessage(KxMessage* m) {
  FreeValue(m, m->from);
  FreeValue(m, m->to);
  FreeValue(m, m->body);
  FreeValue(m, m->category);
  for (uint16_t i = 0; i < m->named_count; ++i) {
    FreeValue(m, m->named[i].name);
    FreeValue(m, m->named[i].data);
  }
  std::free(m->named);
  m->~KxMessage();
  // The same question as in AllocateMessage picks the matching release.
  MessageCellPool* pool = MessageCellPool::Get();
  if (pool != nullptr)
    pool->Free(m);
  else
    std::free(m);
}

// Replaces the value of a known name or adds a named field for a new one. Except for the three
// numbers, null data clears the value; a named entry then stays in the list, but lookups report
// kFieldNotFound.
KxERR SetField(KxMessage* m, const char* name, const void* data, uint32_t size) {
  if (m == nullptr || name == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // In a block this length marks an absent value, so no real value may have it.
  if (size == 0xFFFFFFFFu) return kBufferTooLarge;
  int index = StandardIndex(name);
  if (index >= 0 && index <= 2) {
    const uint32_t width = index == 0 ? 4 : 8;
    // The width must match exactly: for Kx_Type both a 2-byte and an 8-byte value are refused. A
    // number cannot be cleared with null.
    if (size != width || data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    std::memcpy(index == 0   ? static_cast<void*>(&m->type)
                : index == 1 ? static_cast<void*>(&m->send_id)
                             : static_cast<void*>(&m->reply_id),
                data, width);
    return KxERR_OK;
  }
  switch (index) {
    case 3:
      return Store(m, m->from, data, size);
    case 4:
      return Store(m, m->to, data, size);
    case 5:
      m->body_size = size;
      return Store(m, m->body, data, size);
    case 6:
      return Store(m, m->category, data, size);
    default:
      break;
  }
  if (KxMsgNamedField* f = FindNamed(m, name)) {
    f->size = size;
    return Store(m, f->data, data, size);
  }
  // The list grows by 8 entries and must stay within its 16-bit capacity: 65520 still grows to
  // 65528, and at 65528 the next new field is refused.
  if (m->named_count == m->named_capacity) {
    if (m->named_capacity > 0xFFFF - 8) return KxERR_COMMON_NO_MEMORY;
    void* p = std::realloc(m->named, sizeof(KxMsgNamedField) * (m->named_capacity + 8u));
    if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
    m->named = static_cast<KxMsgNamedField*>(p);
    m->named_capacity = static_cast<uint16_t>(m->named_capacity + 8);
  }
  KxMsgNamedField entry{nullptr, nullptr, size};
  // The name is stored before the count goes up, so a failure here adds no entry. The value is
  // then stored through the array element, so that the list and not the local entry gets the
  // pointer.
  if (StoreText(m, entry.name, name) != KxERR_OK) return KxERR_COMMON_NO_MEMORY;
  m->named[m->named_count++] = entry;
  return Store(m, m->named[m->named_count - 1].data, data, size);
}

// Hands out a pointer into the message, not a copy; it holds only until that field is set again or
// the message is destroyed. Both outputs are optional and are cleared first, so a failed call
// leaves null and 0.
KxERR GetBinaryField(KxMessage* m, const char* name, const void** data, uint32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (m == nullptr || name == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const void* d = nullptr;
  uint32_t n = 0;
  if (!FindValue(m, name, d, n)) return kFieldNotFound;
  if (data) *data = d;
  if (size) *size = n;
  return KxERR_OK;
}

// Accepts a value of up to width bytes. A shorter one leaves the rest of out as it was: a 2-byte
// value read into a uint32_t sets only the first two bytes.
KxERR CopyFieldN(KxMessage* m, const char* name, void* out, uint32_t width) {
  if (m == nullptr || name == nullptr || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const void* d = nullptr;
  uint32_t n = 0;
  if (!FindValue(m, name, d, n)) return kFieldNotFound;
  if (n > width) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(out, d, n);
  return KxERR_OK;
}

}  // namespace kxsys::msg

using namespace kxsys::msg;

KxERR KxMsgCreateMessage(KxMsgHandle* out) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxMessage* m = AllocateMessage(DefaultArea(), nullptr, 0);
  if (m == nullptr) return KxERR_COMMON_NO_MEMORY;
  *out = m;
  return KxERR_OK;
}

// Shares the object: both handles see the same fields, and each must be released with
// KxMsgFreeMessage. KxMsgCopyMessage makes an independent message instead.
KxERR KxMsgDuplicateMessageHandle(KxMsgHandle m, KxMsgHandle* out) {
  if (m == nullptr || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  m->refs.fetch_add(1);
  *out = m;
  return KxERR_OK;
}

KxERR KxMsgFreeMessage(KxMsgHandle m) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last handle. With
  // two handles the first call sees 2 and the message lives on.
  if (m != nullptr && m->refs.fetch_sub(1) == 1) DestroyMessage(m);
  return KxERR_OK;
}

void KxMsgMemCheckpoint(void*) {}
KxERR KxMsgMemDiff(void*, void*, void*) { return KxERR_OK; }
void KxMsgMemDump(void*) {}

KxERR KxMsgSetType(KxMsgHandle m, uint32_t type) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  m->type = type;
  return KxERR_OK;
}
KxERR KxMsgGetType(KxMsgHandle m, uint32_t* type) {
  if (m == nullptr || type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *type = m->type;
  return KxERR_OK;
}
KxERR KxMsgSetSendId(KxMsgHandle m, uint64_t id) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  m->send_id = id;
  return KxERR_OK;
}
KxERR KxMsgSetReplyId(KxMsgHandle m, uint64_t id) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  m->reply_id = id;
  return KxERR_OK;
}
KxERR KxMsgGetReplyId(KxMsgHandle m, uint64_t* id) {
  if (m == nullptr || id == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *id = m->reply_id;
  return KxERR_OK;
}

KxERR KxMsgSetAddrFrom(KxMsgHandle m, const char* text) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return StoreText(m, m->from, text);
}
KxERR KxMsgSetAddrTo(KxMsgHandle m, const char* text) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return StoreText(m, m->to, text);
}
KxERR KxMsgSetCategory(KxMsgHandle m, const char* text) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return StoreText(m, m->category, text);
}
// The text stays owned by the message; *text is left untouched when the field is absent.
KxERR KxMsgGetAddrTo(KxMsgHandle m, const char** text) {
  if (m == nullptr || text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (m->to == nullptr) return kFieldNotFound;
  *text = m->to;
  return KxERR_OK;
}
KxERR KxMsgGetCategory(KxMsgHandle m, const char** text) {
  if (m == nullptr || text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (m->category == nullptr) return kFieldNotFound;
  *text = m->category;
  return KxERR_OK;
}

KxERR KxMsgSetBody(KxMsgHandle m, const void* data, uint32_t size) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  m->body_size = size;
  return Store(m, m->body, data, size);
}
KxERR KxMsgSetBodyStr(KxMsgHandle m, const char* text) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return KxMsgSetBody(m, text, text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0);
}
KxERR KxMsgGetBody(KxMsgHandle m, const void** data, uint32_t* size) {
  if (m == nullptr || data == nullptr || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *data = m->body;
  *size = m->body_size;
  return KxERR_OK;
}
KxERR KxMsgGetBodySize(KxMsgHandle m, uint32_t* size) {
  if (m == nullptr || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *size = m->body_size;
  return KxERR_OK;
}
KxERR KxMsgCopyBody(KxMsgHandle m, void* buffer, uint32_t* capacity) {
  if (m == nullptr || capacity == nullptr || m->body == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // The caller's capacity is saved before the real size overwrites it, so the size is reported
  // even when the copy is refused: a 10-byte body with capacity 4 gives 10 and
  // KxERR_COMMON_BUFFER_TOO_SMALL.
  const uint32_t cap = *capacity;
  *capacity = m->body_size;
  if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
  if (cap < m->body_size) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, m->body, m->body_size);
  return KxERR_OK;
}

KxERR KxMsgComposeBodyV(KxMsgHandle m, const char* type, va_list args) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxMsgComposeState st;
  KxMsgInitCompose(&st);
  KxERR e = KxMsgVCompose(&st, type, args);
  // KxMsgSetBody copies the composed bytes, so the temporary state can be freed right after; it is
  // freed on failure too.
  if (e == KxERR_OK) e = KxMsgSetBody(m, st.data, st.size);
  KxMsgFreeCompose(&st);
  return e;
}
KxERR KxMsgComposeBody(KxMsgHandle m, const char* type, ...) {
  va_list args;
  va_start(args, type);
  KxERR e = KxMsgComposeBodyV(m, type, args);
  va_end(args);
  return e;
}

namespace {
// Common core of the body parsers, which differ in the mode they pass. The state is set over the
// message's own body without a copy.
KxERR ParseBody(KxMsgHandle m, int mode, const char* type, va_list args) {
  if (m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxMsgParseState st;
  KxMsgInitParse(&st, m->body, m->body_size);
  return KxMsgVParse(&st, mode, nullptr, type, args);
}
}  // namespace

KxERR KxMsgParseBodyCopyV(KxMsgHandle m, const char* type, va_list args) {
  return ParseBody(m, KX_PARSE_DIRECT, type, args);
}
KxERR KxMsgParseBodyCopy(KxMsgHandle m, const char* type, ...) {
  va_list args;
  va_start(args, type);
  KxERR e = ParseBody(m, KX_PARSE_DIRECT, type, args);
  va_end(args);
  return e;
}
KxERR KxMsgParseBodyGetPointer(KxMsgHandle m, const char* type, ...) {
  va_list args;
  va_start(args, type);
  KxERR e = ParseBody(m, KX_PARSE_POINTER, type, args);
  va_end(args);
  return e;
}

KxERR KxMsgSetField(KxMsgHandle m, const char* name, const void* data, uint32_t size) {
  return SetField(m, name, data, size);
}
KxERR KxMsgSetFieldStr(KxMsgHandle m, const char* name, const char* text) {
  return SetField(m, name, text, text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0);
}

// The value's size is that of the type, so KxMsgSetFieldUINT32 can set Kx_Type and
// KxMsgSetFieldUINT8 cannot.
#define KX_SET_FIELD_N(NAME, T) \
  KxERR NAME(KxMsgHandle m, const char* name, T value) { return SetField(m, name, &value, sizeof value); }
KX_SET_FIELD_N(KxMsgSetFieldINT8, int8_t)
KX_SET_FIELD_N(KxMsgSetFieldUINT8, uint8_t)
KX_SET_FIELD_N(KxMsgSetFieldINT16, int16_t)
KX_SET_FIELD_N(KxMsgSetFieldUINT16, uint16_t)
KX_SET_FIELD_N(KxMsgSetFieldINT32, int32_t)
KX_SET_FIELD_N(KxMsgSetFieldUINT32, uint32_t)
KX_SET_FIELD_N(KxMsgSetFieldINT64, int64_t)
KX_SET_FIELD_N(KxMsgSetFieldUINT64, uint64_t)

KxERR KxMsgGetBinaryField(KxMsgHandle m, const char* name, const void** data, uint32_t* size) {
  return GetBinaryField(m, name, data, size);
}

KxERR KxMsgGetStrField(KxMsgHandle m, const char* name, const char** text) {
  if (m == nullptr || name == nullptr || text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const void* d = nullptr;
  uint32_t n = 0;
  KxERR e = GetBinaryField(m, name, &d, &n);
  if (e != KxERR_OK) return e;
  // Must come before the terminator test, where n - 1 would wrap for an empty value.
  if (n == 0) return kFieldNotFound;
  if (static_cast<const char*>(d)[n - 1] != 0) return KxERR_COMMON_BAD_STRING;
  *text = static_cast<const char*>(d);
  return KxERR_OK;
}

KxERR KxMsgCopyField(KxMsgHandle m, const char* name, void* buffer, uint32_t* capacity) {
  if (m == nullptr || name == nullptr || capacity == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (*capacity == 0xFFFFFFFFu) return kBufferTooLarge;
  const void* d = nullptr;
  uint32_t n = 0;
  if (!FindValue(m, name, d, n)) return kFieldNotFound;
  // Unlike in KxMsgCopyBody, *capacity changes only on success, and the size is tested before the
  // null buffer.
  if (*capacity < n) return KxERR_COMMON_BUFFER_TOO_SMALL;
  if (buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::memcpy(buffer, d, n);
  *capacity = n;
  return KxERR_OK;
}

#define KX_COPY_FIELD_N(NAME, T) \
  KxERR NAME(KxMsgHandle m, const char* name, T* out) { return CopyFieldN(m, name, out, sizeof(T)); }
KX_COPY_FIELD_N(KxMsgCopyFieldINT8, int8_t)
KX_COPY_FIELD_N(KxMsgCopyFieldUINT8, uint8_t)
KX_COPY_FIELD_N(KxMsgCopyFieldINT16, int16_t)
KX_COPY_FIELD_N(KxMsgCopyFieldUINT16, uint16_t)
KX_COPY_FIELD_N(KxMsgCopyFieldINT32, int32_t)
KX_COPY_FIELD_N(KxMsgCopyFieldUINT32, uint32_t)
KX_COPY_FIELD_N(KxMsgCopyFieldINT64, int64_t)
KX_COPY_FIELD_N(KxMsgCopyFieldUINT64, uint64_t)
