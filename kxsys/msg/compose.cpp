// The type-string composer and parser over caller-owned states.
#include <cstdlib>
#include <cstring>

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_time.h"
#include "kxsys/msg/codes.h"
#include "kxsys/msg/type_item.h"

namespace kxsys::msg {

namespace {

// Length prefix that marks a null value, as distinct from an empty one with prefix 0 or 1. No real
// length may equal it.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at p, saturating at 0xFFFFFFFF; returns the count.
uint32_t ReadNumber(const char* p, uint32_t& value) {
  // 64 bits hold the value one step past the 32-bit limit. After that it stops growing, but digits
  // are still counted so that the caller skips the whole number: "4294967296" gives 0xFFFFFFFF and
  // a count of 10.
  uint64_t v = 0;
  uint32_t n = 0;
  while (IsDigit(p[n])) {
    if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(p[n] - '0');
    ++n;
  }
  value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return n;
}

}  // namespace

// Decodes the one item at p without touching arguments or data. item.length is how far to advance
// to the next item, and letter 0 with length 0 marks the end of the string. For "d10.2x" it gives
// length 5, size 10 and scale 2, leaving p + 5 at the x.
KxERR ReadItem(const char* p, TypeItem& item) {
  item = TypeItem{};
  item.letter = *p;
  switch (*p) {
    case 0:
      return KxERR_OK;
    case 'a':
      item.length = 1;
      item.size = 1;
      return KxERR_OK;
    // Digits after these letters are skipped and have no effect: "t12" has length 3 and size 0,
    // and "f8" has length 3 and size 8.
    case 'f':
    case 't': {
      uint32_t ignored = 0;
      item.length = 1 + ReadNumber(p + 1, ignored);
      item.size = *p == 'f' ? 8 : 0;
      return KxERR_OK;
    }
    // The number is an upper limit; a size of 0, from no digits or a literal 0, means no limit.
    case 'b':
    case 'c':
    case 'w':
    case 'z':
      item.length = 1 + ReadNumber(p + 1, item.size);
      return KxERR_OK;
    case 'd':
    case 's': {
      uint32_t n = ReadNumber(p + 1, item.size);
      item.length = 1 + n;
      // The dot is consumed only when a digit follows. In "d10." it stays behind and the next
      // ReadItem call refuses it as a letter.
      if (p[item.length] == '.' && IsDigit(p[item.length + 1])) {
        item.length += 1 + ReadNumber(p + item.length + 1, item.scale);
      }
      // Tells "d" from "d0", which both have size 0.
      item.has_digits = n > 0;
      return KxERR_OK;
    }
    case 'i':
    case 'u':
      // Exactly one width digit is taken, so "i16" is read as i1 and then fails on the 6.
      if (p[1] != '1' && p[1] != '2' && p[1] != '4' && p[1] != '8') return KxERR_COMMON_WRONG_ARGUMENTS;
      item.length = 2;
      item.size = static_cast<uint32_t>(p[1] - '0');
      return KxERR_OK;
    default:
      return KxERR_COMMON_WRONG_ARGUMENTS;
  }
}

// Bytes a decimal takes up in the data: two for its type, p / 2 for digits, and one more when
// precision or scale is odd. Precision 10 with scale 2 takes 5 + 2 = 7; precision 5 with scale 0
// takes 2 + 2 + 1 = 5.
uint32_t DecimalLength(uint32_t p, uint32_t s) {
  if (p == 0) return 0;
  return p / 2 + 2 + (((p | s) & 1) ? 1 : 0);
}

namespace {

// Makes room for `need` more bytes as the growth rule says.
KxERR Reserve(KxMsgComposeState* st, uint32_t need) {
  if (st->capacity - st->size >= need) return KxERR_OK;
  // Growth adds twice the present capacity, or need + 512 when that is not enough. An empty state
  // that needs 1 byte gets 513; when those are full, a small item raises it to 513 + 1026 = 1539.
  uint64_t inc = 2ull * st->capacity;
  if (inc < need) inc = static_cast<uint64_t>(need) + 512;
  uint64_t cap = static_cast<uint64_t>(st->capacity) + inc;
  if (cap > 0xFFFFFFFFull) {
    // When the generous size passes 32 bits, an exact fit is tried before giving up.
    cap = static_cast<uint64_t>(st->size) + need;
    if (cap > 0xFFFFFFFFull) return KxERR_COMMON_NO_MEMORY;
  }
  void* p = KxSysParserMemRealloc(st->data, static_cast<uint32_t>(cap));
  // A failed realloc leaves the old block valid, so the state is changed only after this test.
  if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
  st->data = static_cast<uint8_t*>(p);
  st->capacity = static_cast<uint32_t>(cap);
  return KxERR_OK;
}

// Appends up to two pieces as one item: nothing is written unless both fit.
KxERR Put(KxMsgComposeState* st, const void* a, uint32_t na, const void* b = nullptr, uint32_t nb = 0) {
  // Summed in 64 bits so that two large pieces cannot wrap. The pieces must not lie in this
  // state's own buffer, because Reserve may move it before they are copied.
  uint64_t need = static_cast<uint64_t>(na) + nb;
  if (static_cast<uint64_t>(st->size) + need > 0xFFFFFFFFull) return kBufferTooLarge;
  // A measuring state only adds up sizes; nothing is allocated and data is left as it was.
  if (!st->measure_only) {
    KxERR e = Reserve(st, static_cast<uint32_t>(need));
    if (e != KxERR_OK) return e;
    if (na) std::memcpy(st->data + st->size, a, na);
    if (nb) std::memcpy(st->data + st->size + na, b, nb);
  }
  st->size += static_cast<uint32_t>(need);
  return KxERR_OK;
}

// Writes a four-byte length and then the bytes. For kAbsent only the prefix FF FF FF FF goes out
// and bytes is not read.
KxERR PutPrefixed(KxMsgComposeState* st, uint32_t length, const void* bytes) {
  uint8_t prefix[4];
  std::memcpy(prefix, &length, 4);
  return Put(st, prefix, 4, bytes, length == kAbsent ? 0 : length);
}

// Counts 16-bit units, not characters: a surrogate pair counts as two.
size_t Utf16Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

// Walks the type string and takes arguments in step with it, so an argument of the wrong type
// misreads the ones after it too. Items already written stay when a later one fails; a caller that
// wants all or nothing must put the size back itself.
KxERR ComposeItems(KxMsgComposeState* st, const char* type, va_list args) {
  const char* p = type;
  for (;;) {
    TypeItem it;
    KxERR e = ReadItem(p, it);
    if (e != KxERR_OK) return e;
    if (it.letter == 0) return KxERR_OK;
    p += it.length;
    switch (it.letter) {
      case 'a': {
        // Types narrower than int arrive promoted to int in a variable argument list, so int is
        // what must be fetched.
        uint8_t v = static_cast<uint8_t>(va_arg(args, int));
        e = Put(st, &v, 1);
        break;
      }
      case 'i':
      case 'u':
        if (it.size == 8) {
          uint64_t v = va_arg(args, uint64_t);
          e = Put(st, &v, 8);
        } else {
          uint32_t v = static_cast<uint32_t>(va_arg(args, int));
          e = Put(st, &v, it.size);  // little-endian: the low bytes first
        }
        break;
      case 'f': {
        double v = va_arg(args, double);
        e = Put(st, &v, 8);
        break;
      }
      case 't': {
        const KxTIME* t = va_arg(args, const KxTIME*);
        // Nine bytes: year in two, then month, day, hour, minute and second in one each, then
        // millisecond in two. The fields are copied one by one because KxTIME has a further member
        // that the item leaves out. A null time becomes nine zero bytes, not an absent marker.
        uint8_t b[9] = {};
        if (t != nullptr) {
          std::memcpy(b, &t->year, 2);
          b[2] = t->month;
          b[3] = t->day;
          b[4] = t->hour;
          b[5] = t->minute;
          b[6] = t->second;
          std::memcpy(b + 7, &t->millisecond, 2);
        }
        e = Put(st, b, 9);
        break;
      }
      case 'c': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) {
          e = PutPrefixed(st, kAbsent, nullptr);
          break;
        }
        // The stored length counts the terminator but the limit does not: c5 takes "abcde" with
        // length 6 and refuses "abcdef" with length 7.
        size_t len = std::strlen(s) + 1;
        if (it.size != 0 && len > static_cast<size_t>(it.size) + 1) return KxERR_COMMON_WRONG_ARGUMENTS;
        // A length of 0xFFFFFFFF would be read back as absent, so it is refused here.
        if (len >= kAbsent) return kBufferTooLarge;
        e = PutPrefixed(st, static_cast<uint32_t>(len), s);
        break;
      }
      case 'w': {
        const char16_t* s = va_arg(args, const char16_t*);
        if (s == nullptr) {
          e = PutPrefixed(st, kAbsent, nullptr);
          break;
        }
        // Counted in units but stored in bytes: u"AB" is 3 units with its terminator and gets the
        // prefix 6.
        size_t n = Utf16Length(s) + 1;
        if (it.size != 0 && n > static_cast<size_t>(it.size) + 1) return KxERR_COMMON_WRONG_ARGUMENTS;
        if (2 * n >= kAbsent) return kBufferTooLarge;
        e = PutPrefixed(st, static_cast<uint32_t>(2 * n), s);
        break;
      }
      case 'b': {
        const void* d = va_arg(args, const void*);
        // This item uses two arguments, and both are fetched before any test. Null with size 0 is
        // written as absent, whereas a non-null pointer with size 0 is written as an empty block
        // with prefix 0.
        uint32_t size = va_arg(args, uint32_t);
        if (d == nullptr) {
          if (size != 0) return KxERR_COMMON_WRONG_ARGUMENTS;
          e = PutPrefixed(st, kAbsent, nullptr);
          break;
        }
        if (it.size != 0 && size > it.size) return KxERR_COMMON_WRONG_ARGUMENTS;
        if (size == kAbsent) return kBufferTooLarge;
        e = PutPrefixed(st, size, d);
        break;
      }
      case 'z': {
        // The argument points to a block that starts with its own four-byte length, read with
        // memcpy because the block need not be aligned.
        const uint8_t* d = va_arg(args, const uint8_t*);
        if (d == nullptr) {
          e = PutPrefixed(st, kAbsent, nullptr);
          break;
        }
        uint32_t size;
        std::memcpy(&size, d, 4);
        if (it.size != 0 && size > it.size) return KxERR_COMMON_WRONG_ARGUMENTS;
        if (size == kAbsent) return kBufferTooLarge;
        e = PutPrefixed(st, size, d + 4);
        break;
      }
      case 'd':
      case 's': {
        const KxBCDII* v = va_arg(args, const KxBCDII*);
        uint32_t len = DecimalLength(it.size, it.scale);
        // A zero precision writes nothing, yet its argument has been consumed above, so later
        // items stay in step.
        if (len == 0) break;
        // Precision and scale are packed into one byte each: d10.2 becomes 0x0A02, stored as 02
        // 0A.
        if (it.size > 0xFF || it.scale > 0xFF) return KxERR_COMMON_WRONG_ARGUMENTS;
        const uint16_t t = static_cast<uint16_t>(it.size << 8 | it.scale);
        KxBCDII zero;
        if (v == nullptr) {
          KxBCDIIInit(&zero, t);
          KxBCDIISetZero(&zero);
          v = &zero;
        } else if (KxBCDIIGetType(v) != t) {
          return KxERR_COMMON_WRONG_ARGUMENTS;
        }
        e = Put(st, v, len);
        break;
      }
      default:
        return KxERR_COMMON_WRONG_ARGUMENTS;
    }
    if (e != KxERR_OK) return e;
  }
}

namespace {

// index refers to the caller's state, so each advance shows there at once and items read before a
// failure stay consumed.
struct Reader {
  const uint8_t* data;
  uint32_t size;
  uint32_t& index;
  // The index can be set beyond the end. That counts as nothing left, instead of letting the
  // subtraction wrap to a huge number.
  uint32_t Left() const { return index >= size ? 0 : size - index; }
};

// Hands a K-byte value at src out through the argument by mode.
KxERR HandOut(int mode, KxMsgAllocator alloc, void* arg, const uint8_t* src, uint32_t k) {
  // In direct mode arg is the destination itself. In the other modes it is the address of a
  // pointer, which is either read or replaced below.
  if (mode == KX_PARSE_DIRECT) {
    if (k) std::memcpy(arg, src, k);
    return KxERR_OK;
  }
  void** slot = static_cast<void**>(arg);
  // Auto mode copies into a pointer that is already set. A null one gets a new block when there is
  // an allocator, and otherwise an address inside the parsed data.
  if (mode == KX_PARSE_AUTO) mode = *slot != nullptr ? KX_PARSE_COPY : alloc ? KX_PARSE_ALLOC_COPY : KX_PARSE_POINTER;
  switch (mode) {
    case KX_PARSE_POINTER:
      *slot = const_cast<uint8_t*>(src);
      return KxERR_OK;
    case KX_PARSE_COPY:
      // The length is not passed in, so the caller's buffer must have room for the item's largest
      // value.
      if (*slot != nullptr && k) std::memcpy(*slot, src, k);
      return KxERR_OK;
    case KX_PARSE_ALLOC_COPY:
      if (alloc == nullptr) return KxERR_OK;
      *slot = alloc(k);
      if (*slot != nullptr && k) std::memcpy(*slot, src, k);
      return KxERR_OK;
    default:
      return KxERR_COMMON_WRONG_ARGUMENTS;
  }
}

// An absent value can only be reported by a null pointer. Copy and direct modes have no pointer to
// clear and refuse it; auto mode accepts it only when the caller's pointer is null already.
KxERR HandOutAbsent(int mode, void* arg) {
  void** slot = static_cast<void**>(arg);
  switch (mode) {
    case KX_PARSE_AUTO:
      return *slot == nullptr ? KxERR_OK : KxERR_COMMON_WRONG_ARGUMENTS;
    case KX_PARSE_POINTER:
    case KX_PARSE_ALLOC_COPY:
      *slot = nullptr;
      return KxERR_OK;
    default:
      return KxERR_COMMON_WRONG_ARGUMENTS;
  }
}

}  // namespace

// Reads items from the state's index in the order of the type string. Numbers and times are
// written straight to their arguments in every mode; mode and alloc matter only for strings,
// blocks and decimals.
KxERR ParseItems(KxMsgParseState* st, int mode, KxMsgAllocator alloc, const char* type, va_list args) {
  if (st == nullptr || st->data == nullptr || type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (mode < 0 || mode > KX_PARSE_DIRECT) return KxERR_COMMON_WRONG_ARGUMENTS;
  Reader r{st->data, st->size, st->index};
  const char* p = type;
  constexpr KxERR kBad = kBadBlock;
  for (;;) {
    TypeItem it;
    KxERR e = ReadItem(p, it);
    if (e != KxERR_OK) return e;
    if (it.letter == 0) return KxERR_OK;
    p += it.length;
    switch (it.letter) {
      case 'a':
      case 'i':
      case 'u':
      case 'f': {
        uint32_t w = it.letter == 'a' ? 1 : it.letter == 'f' ? 8 : it.size;
        void* dst = va_arg(args, void*);
        // Tested before the copy, so data that is too short leaves both the destination and the
        // index as they were.
        if (r.Left() < w) return kBad;
        if (dst == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
        std::memcpy(dst, r.data + r.index, w);
        r.index += w;
        break;
      }
      case 't': {
        KxTIME* t = va_arg(args, KxTIME*);
        if (t == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
        if (r.Left() < 9) return kBad;
        const uint8_t* b = r.data + r.index;
        std::memcpy(&t->year, b, 2);
        t->month = b[2];
        t->day = b[3];
        t->hour = b[4];
        t->minute = b[5];
        t->second = b[6];
        std::memcpy(&t->millisecond, b + 7, 2);
        r.index += 9;
        break;
      }
      case 'c':
      case 'w':
      case 'b':
      case 'z': {
        void* arg = va_arg(args, void*);
        // Only b has a second argument. It is fetched before the null test so that the list stays
        // in step.
        uint32_t* size_out = it.letter == 'b' ? va_arg(args, uint32_t*) : nullptr;
        if (arg == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
        if (r.Left() < 4) return kBad;
        uint32_t len;
        std::memcpy(&len, r.data + r.index, 4);
        // Kept for z, whose value is handed out with its prefix.
        const uint32_t prefix_at = r.index;
        r.index += 4;
        if (len == kAbsent) {
          if (size_out != nullptr) *size_out = 0;
          e = HandOutAbsent(mode, arg);
          if (e != KxERR_OK) return e;
          break;
        }
        const uint8_t* v = r.data + r.index;
        uint32_t k = len;
        switch (it.letter) {
          case 'c':
            // The stored length includes the terminator, so c2 accepts up to 3.
            if (it.size != 0 && static_cast<uint64_t>(len) > static_cast<uint64_t>(it.size) + 1) return kBad;
            // The bounds and zero tests come first because v[len - 1] may be read only when they
            // pass.
            if (len > r.Left() || len == 0 || v[len - 1] != 0) return kBad;
            break;
          case 'w':
            // The same rule in bytes: w5 accepts up to 2 * 5 + 2 = 12. The length must be even and
            // the last two bytes zero.
            if (it.size != 0 && static_cast<uint64_t>(len) > 2ull * it.size + 2) return kBad;
            if (len > r.Left() || len == 0 || (len & 1) || v[len - 1] != 0 || v[len - 2] != 0) return kBad;
            break;
          case 'b':
            // A block over its limit is reported as an argument error, unlike an overlong string,
            // which is a bad block.
            if (it.size != 0 && len > it.size) return KxERR_COMMON_WRONG_ARGUMENTS;
            if (size_out != nullptr) *size_out = len;
            if (len > r.Left()) return kBad;
            break;
          case 'z':
            if (it.size != 0 && len > it.size) return KxERR_COMMON_WRONG_ARGUMENTS;
            if (len > r.Left()) return kBad;
            // Steps back over the prefix: a prefix of 1 and one data byte give k = 5, so a copy
            // destination needs four bytes more than the limit.
            v = r.data + prefix_at;
            k = len + 4;
            break;
        }
        e = HandOut(mode, alloc, arg, v, k);
        if (e != KxERR_OK) return e;
        // Advances by len and not by k, because the prefix has been counted already.
        r.index += len;
        break;
      }
      case 'd':
      case 's': {
        void* arg = va_arg(args, void*);
        if (arg == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
        uint32_t len = DecimalLength(it.size, it.scale);
        if (len == 0) break;  // a zero-precision item occupies nothing
        if (r.Left() < len) return kBad;
        uint16_t stored;
        std::memcpy(&stored, r.data + r.index, 2);
        // The first two bytes hold the stored type, which must equal the declared one; d10.2 does
        // not read a value stored as 12.2.
        if (it.size > 0xFF || it.scale > 0xFF || stored != static_cast<uint16_t>(it.size << 8 | it.scale)) return kBad;
        e = HandOut(mode, alloc, arg, r.data + r.index, len);
        if (e != KxERR_OK) return e;
        r.index += len;
        break;
      }
      default:
        return KxERR_COMMON_WRONG_ARGUMENTS;
    }
  }
}

}  // namespace kxsys::msg

using namespace kxsys::msg;

// Lets a caller step through a type string without any data. A length of 0 with KxERR_OK means the
// end, and the outputs are not written on failure.
KxERR KxSysGetNextType(const char* type, uint32_t* length, uint32_t* size, uint32_t* scale) {
  if (type == nullptr || length == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  TypeItem it;
  KxERR e = ReadItem(type, it);
  if (e != KxERR_OK) return e;
  // Digits after f are not part of the item here, unlike in ReadItem: "f8" gives length 1.
  if (it.letter == 'f') it.length = 1;
  // A precision of at least 1 is demanded here, although ReadItem accepts both "d" and "d0".
  if ((it.letter == 'd' || it.letter == 's') && (!it.has_digits || it.size == 0)) return KxERR_COMMON_WRONG_ARGUMENTS;
  *length = it.length;
  if (size != nullptr) *size = it.size;
  if (scale != nullptr) *scale = it.scale;
  return KxERR_OK;
}

// A request for 0 bytes asks for 1, so a null result means failure and nothing else.
void* KxSysParserMemAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
void* KxSysParserMemRealloc(void* p, uint32_t size) { return std::realloc(p, size == 0 ? 1 : size); }
KxERR KxSysParserMemFree(void* p) {
  std::free(p);
  return KxERR_OK;
}
void KxParserMemCheckpoint(void*) {}
KxERR KxParserMemDiff(void*, void*, void*) { return KxERR_OK; }
void KxParserMemDump(void*) {}

// Overwrites the state without freeing its buffer, so a state in use must go through
// KxMsgFreeCompose first.
KxERR KxMsgInitCompose(KxMsgComposeState* st) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *st = KxMsgComposeState{};
  return KxERR_OK;
}

// Copies the bytes into a block of exactly their length, so the next item makes it grow: 10 bytes
// plus a u4 gives 10 + 20 = 30.
KxERR KxMsgInitComposeForAppend(KxMsgComposeState* st, const void* bytes, uint32_t length) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (bytes == nullptr || length == 0) return KxMsgInitCompose(st);
  void* p = KxSysParserMemAlloc(length);
  if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
  std::memcpy(p, bytes, length);
  st->data = static_cast<uint8_t*>(p);
  st->size = st->capacity = length;
  st->measure_only = 0;
  return KxERR_OK;
}

// Reserves at least minimum bytes up front, which spares early growth. Null bytes with length 0
// give an empty state with that capacity.
KxERR KxMsgInitComposeForAppend2(KxMsgComposeState* st, const void* bytes, uint32_t length, uint32_t minimum) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *st = KxMsgComposeState{};
  if (bytes == nullptr && length != 0) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t cap = length > minimum ? length : minimum;
  void* p = KxSysParserMemAlloc(cap);
  if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
  if (bytes != nullptr && length) std::memcpy(p, bytes, length);
  st->data = static_cast<uint8_t*>(p);
  st->capacity = cap;
  st->size = length;
  return KxERR_OK;
}

// Keeps the block and its capacity for the next message.
KxERR KxMsgResetCompose(KxMsgComposeState* st) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  st->size = 0;
  return KxERR_OK;
}

KxERR KxMsgResetComposeForAppend(KxMsgComposeState* st, const void* bytes, uint32_t length) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (bytes == nullptr || length == 0) {
    st->size = 0;
    return KxERR_OK;
  }
  if (st->capacity < length) {
    void* p = KxSysParserMemRealloc(st->data, length);
    if (p == nullptr) return KxERR_COMMON_NO_MEMORY;
    st->data = static_cast<uint8_t*>(p);
    st->capacity = length;
  }
  std::memmove(st->data, bytes, length);
  st->size = length;
  return KxERR_OK;
}

// A second call frees nothing, as data is null by then. Initialise the state again before
// composing into it.
KxERR KxMsgFreeCompose(KxMsgComposeState* st) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxSysParserMemFree(st->data);
  st->data = nullptr;
  return KxERR_OK;
}

KxERR KxMsgVCompose(KxMsgComposeState* st, const char* type, va_list args) {
  if (st == nullptr || type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  va_list copy;
  // ComposeItems uses up the copy, so the caller's own list keeps its position.
  va_copy(copy, args);
  KxERR e = ComposeItems(st, type, copy);
  va_end(copy);
  return e;
}

KxERR KxMsgCompose(KxMsgComposeState* st, const char* type, ...) {
  va_list args;
  va_start(args, type);
  KxERR e = KxMsgVCompose(st, type, args);
  va_end(args);
  return e;
}

// Appends the unread rest of the parser and moves its index to the end, so a second call adds
// nothing. The index moves only after Put has succeeded.
KxERR KxMsgComposeFromParser(KxMsgComposeState* st, KxMsgParseState* parser) {
  if (st == nullptr || parser == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (parser->index >= parser->size) return KxERR_OK;
  if (parser->data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = Put(st, parser->data + parser->index, parser->size - parser->index);
  if (e != KxERR_OK) return e;
  parser->index = parser->size;
  return KxERR_OK;
}

// Borrows the data, which must stay alive while it is parsed and while pointers handed out of it
// are used. Null is accepted here but refused by ParseItems.
KxERR KxMsgInitParse(KxMsgParseState* st, const void* data, uint32_t size) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  st->data = static_cast<const uint8_t*>(data);
  st->size = size;
  st->index = 0;
  return KxERR_OK;
}

KxERR KxMsgResetParse(KxMsgParseState* st) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  st->index = 0;
  return KxERR_OK;
}

KxERR KxMsgParseGetCurrentIndex(KxMsgParseState* st, uint32_t* index) {
  if (st == nullptr || index == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *index = st->index;
  return KxERR_OK;
}

// Accepts any index; one past the end makes the next non-empty read fail.
KxERR KxMsgParseSetCurrentIndex(KxMsgParseState* st, uint32_t index) {
  if (st == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  st->index = index;
  return KxERR_OK;
}

KxERR KxMsgFreeParse(KxMsgParseState*) { return KxERR_OK; }

KxERR KxMsgVParse(KxMsgParseState* st, int mode, KxMsgAllocator alloc, const char* type, va_list args) {
  va_list copy;
  va_copy(copy, args);
  KxERR e = ParseItems(st, mode, alloc, type, copy);
  va_end(copy);
  return e;
}

// Body shared by the four variadic entry points. It relies on their parameter names st and type,
// and type must be the last one before the dots for va_start.
#define KX_PARSE_FORWARD(MODE, ALLOC) \
  va_list args; \
  va_start(args, type); \
  KxERR e = KxMsgVParse(st, MODE, ALLOC, type, args); \
  va_end(args); \
  return e;

// The literal modes 0 to 3 must stay in step with the KX_PARSE_ constants. Modes 0 and 2 read the
// caller's pointers, so these must be set, to null or to a buffer, before the call.
KxERR KxMsgParse(KxMsgParseState* st, KxMsgAllocator alloc, const char* type, ...){KX_PARSE_FORWARD(0, alloc)} KxERR
    KxMsgParseGetPointer(KxMsgParseState* st, const char* type, ...){KX_PARSE_FORWARD(1, nullptr)} KxERR
    KxMsgParseCopy(KxMsgParseState* st, const char* type, ...){KX_PARSE_FORWARD(2, nullptr)} KxERR
    KxMsgParseAllocCopy(KxMsgParseState* st, KxMsgAllocator alloc, const char* type, ...) {
  KX_PARSE_FORWARD(3, alloc)
}
