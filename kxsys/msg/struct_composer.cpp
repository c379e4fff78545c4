// The struct composer and parser: composer and parser objects over a C
// structure laid out as a record of a table scheme, every item checked
// against the field it lands on.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kxsys/core/rc.h"
#include "kxsys/kx_record.h"
#include "kxsys/msg/codes.h"
#include "kxsys/msg/record_impl.h"
#include "kxsys/msg/type_item.h"

namespace kxsys::msg {

namespace {

// Counts UTF-16 code units up to the terminating zero, so a surrogate pair counts as two. The
// caller adds the terminator and converts to bytes.
size_t Utf16Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// What both objects share: the scheme, the record over the structure and
// the offsets of its fields.
class StructBase {
 protected:
  // The record goes before the scheme it was built from. The destructor is protected and not
  // virtual, so outside code can't delete an object through StructBase.
  ~StructBase() {
    KxRecordFree(record_);
    KxSchemeFreeTableScheme(scheme_);
  }
  KxERR Attach(KxDBTableScheme* scheme) {
    KxERR e = KxDBMakeNewPtrTableScheme(scheme, &scheme_);
    if (e != KxERR_OK) return e;
    // KxDBMakeNewPtrTableScheme accepts a null scheme, stores null and still reports KxERR_OK, so
    // the null has to be caught here.
    if (scheme_ == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if ((e = KxSchemeGetFieldCount(scheme_, &fields_)) != KxERR_OK) return e;
    // Refusing an empty scheme guarantees that field 0 exists once Attach succeeds, which makes
    // the starting cursor of 0 valid.
    return fields_ == 0 ? kWrongScheme : KxERR_OK;
  }
  // Drops any record held so far and builds a new one. The composer passes a null buffer with size
  // 0, the parser passes the caller's data.
  KxERR MakeRecord(void* buffer, uint32_t size) {
    KxRecordFree(record_);
    record_ = nullptr;
    std::vector<void*> addresses(fields_);
    uint32_t struct_size = size;
    KxERR e = CreateInMemory(&record_, scheme_, addresses.data(), buffer ? &struct_size : &struct_size, buffer);
    if (e != KxERR_OK) return e;
    size_ = struct_size;
    record_->GetBuffers(reinterpret_cast<void**>(&base_), nullptr);
    offsets_.resize(fields_);
    // Offsets come from the addresses found after creation, not from arithmetic on field sizes, so
    // they follow the record's own layout. A field at base_ + 8 gets offset 8.
    for (uint32_t i = 0; i < fields_; ++i)
      offsets_[i] = static_cast<uint32_t>(static_cast<uint8_t*>(addresses[i]) - base_);
    return KxERR_OK;
  }
  // Turns the field cursor into a byte offset. With offsets 0, 4, 12 and a size of 20, cursor 1
  // gives 4 and cursor 3, past the last field, gives 20.
  uint32_t Position() const { return current_ < fields_ ? offsets_[current_] : size_; }
  // The field the next item goes to, checked against the item's letter.
  KxERR Next(const char*& p, TypeItem& item, KxSchemeFieldInfo& info) {
    uint32_t length = 0, n = 0, scale = 0;
    KxERR e = KxSysGetNextType(p, &length, &n, &scale);
    if (e != KxERR_OK) return e;
    item = TypeItem{};
    item.letter = *p;
    item.length = length;
    item.size = n;
    item.scale = scale;
    // The end of the type string is a success with length 0. It returns before the field lookup,
    // so info is not filled, and both Run methods test the length before they touch info.
    if (length == 0) return KxERR_OK;
    p += length;
    if ((e = KxSchemeGetFieldInfoByIndex(scheme_, current_, &info)) != KxERR_OK) return e;
    const char f = info.type[0];
    // The letters must match, except that 'b' and 'z' stand in for each other in both directions.
    // Both carry counted bytes, and the Run methods convert between a separate length and a 4-byte
    // length prefix.
    if (item.letter != f && !((item.letter == 'b' || item.letter == 'z') && (f == 'b' || f == 'z')))
      return KxERR_COMMON_WRONG_ARGUMENTS;
    return KxERR_OK;
  }
  // A type string that can't be read counts as leftover too, so trailing garbage after the last
  // field is refused like an extra item.
  static bool Leftover(const char* p) {
    uint32_t length = 0;
    return KxSysGetNextType(p, &length, nullptr, nullptr) != KxERR_OK || length != 0;
  }

  KxDBTableScheme* scheme_ = nullptr;
  KxDBRecord* record_ = nullptr;
  uint32_t fields_ = 0;
  // Byte offset of each field from base_, in field order. ComposeAtIndex runs a binary search on
  // it and so relies on ascending values.
  std::vector<uint32_t> offsets_;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  // The next field to handle; a value equal to fields_ means there are none left. It survives
  // between calls, so one structure can be handled piecewise with several type strings.
  uint32_t current_ = 0;
};

class CStructComposer final : public RcImpl<IKxSysComposer>, StructBase {
 public:
  KxERR Create(KxDBTableScheme* scheme) {
    KxERR e = Attach(scheme);
    return e != KxERR_OK ? e : MakeRecord(nullptr, 0);
  }
  KxERR Reserved(uint32_t) override { return KxERR_COMMON_WRONG_ARGUMENTS; }
  KxERR Compose(const char* type, va_list args) override {
    if (type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    va_list ap;
    // Run consumes its argument list. Working on a copy leaves the caller's va_list usable, which
    // matters where va_list is an array type and would be changed through the call.
    va_copy(ap, args);
    KxERR e = Run(type, ap);
    va_end(ap);
    return e;
  }
  // The position is a byte offset and must be exactly the start of a field. With offsets 0, 4, 12,
  // offset 4 selects field 1, while 5 finds 12 in the search and is refused.
  KxERR ComposeAtIndex(uint32_t offset, const char* type, va_list args) override {
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    if (it == offsets_.end() || *it != offset) return KxERR_COMMON_WRONG_ARGUMENTS;
    const uint32_t former = current_;
    current_ = static_cast<uint32_t>(it - offsets_.begin());
    KxERR e = Compose(type, args);
    // Going back to fill an earlier field must not lose later progress. If the cursor was 3 and
    // one item is written at field 1, the cursor ends at 2 and is put back to 3.
    if (e == KxERR_OK && current_ < former) current_ = former;
    return e;
  }
  KxERR GetBuffer(const void** buffer) override {
    if (buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *buffer = base_;
    return KxERR_OK;
  }
  KxERR GetSize(uint32_t* size) override {
    if (size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *size = Position();
    return KxERR_OK;
  }
  // Rewinds the cursor and nothing else: values already in the record stay until they are composed
  // again.
  KxERR Reset() override {
    current_ = 0;
    return KxERR_OK;
  }

 private:
  // Writes one field per item and moves the cursor after each success. An error returns at once
  // with no rollback: earlier fields keep their new values and the cursor stays on the field that
  // failed.
  KxERR Run(const char* p, va_list ap) {
    while (current_ < fields_) {
      TypeItem it;
      KxSchemeFieldInfo info;
      KxERR e = Next(p, it, info);
      if (e != KxERR_OK) return e;
      if (it.length == 0) return KxERR_OK;
      const char f = info.type[0];
      // For 'b', 'z', 'c' and 'w' an item may leave its size at 0. A size that is given must equal
      // that of the field.
      const bool n_ok = it.size == 0 || it.size == info.size;
      // Declared outside the switch because data may point into temp or small until
      // SetFieldByIndex has run.
      std::vector<uint8_t> temp;
      const void* data = nullptr;
      uint32_t size = 0;
      uint8_t small[8];
      // The switch goes by the field's letter, as that decides the stored form. The item's letter
      // matters again only for 'b' and 'z', where it tells how the arguments were passed.
      switch (f) {
        case 'a':
          // A char passed through variable arguments is promoted to int and has to be fetched as
          // one.
          small[0] = static_cast<uint8_t>(va_arg(ap, int));
          data = small;
          size = 1;
          break;
        case 'b':
        case 'z': {
          if (!n_ok) return KxERR_COMMON_WRONG_ARGUMENTS;
          const uint8_t* src;
          uint32_t len;
          if (it.letter == 'b') {
            src = va_arg(ap, const uint8_t*);
            len = va_arg(ap, uint32_t);
            if (src == nullptr && len != 0) return KxERR_COMMON_WRONG_ARGUMENTS;
          } else {
            const uint8_t* block = va_arg(ap, const uint8_t*);
            if (block == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
            std::memcpy(&len, block, 4);
            src = block + 4;
          }
          if (f == 'b') {
            // Null with length 0 is a valid empty value. Pointing at small gives the record a
            // non-null address from which zero bytes are wanted.
            data = src ? src : small;
            size = len;
          } else {
            // The limit keeps len + 4 from wrapping around in 32 bits.
            if (len > 0xFFFFFFF0u) return kBufferTooLarge;
            temp.resize(static_cast<size_t>(len) + 4);
            std::memcpy(temp.data(), &len, 4);
            if (len) std::memcpy(temp.data() + 4, src, len);
            data = temp.data();
            size = len + 4;
          }
          break;
        }
        case 'c': {
          if (!n_ok) return KxERR_COMMON_WRONG_ARGUMENTS;
          const char* s = va_arg(ap, const char*);
          if (s == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          // The terminator is part of the stored size, so "abc" gives 4.
          const size_t len = std::strlen(s) + 1;
          if (len > 0xFFFFFFF0u) return kBufferTooLarge;
          data = s;
          size = static_cast<uint32_t>(len);
          break;
        }
        case 'w': {
          if (!n_ok) return KxERR_COMMON_WRONG_ARGUMENTS;
          const char16_t* s = va_arg(ap, const char16_t*);
          if (s == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          // The size is in bytes with the terminator included: two code units give 2 * (2 + 1) =
          // 6.
          const size_t len = 2 * (Utf16Length(s) + 1);
          if (len > 0xFFFFFFF0u) return kBufferTooLarge;
          data = s;
          size = static_cast<uint32_t>(len);
          break;
        }
        case 'd':
        case 's': {
          // Precision and scale must both match exactly, because together they set the byte length
          // and no conversion is done here.
          if (it.size != info.size || it.scale != info.scale) return KxERR_COMMON_WRONG_ARGUMENTS;
          data = va_arg(ap, const void*);
          if (data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          size = DecimalLength(info.size, info.scale);
          break;
        }
        case 'f': {
          double v = va_arg(ap, double);
          std::memcpy(small, &v, 8);
          data = small;
          size = 8;
          break;
        }
        case 'i':
        case 'u':
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          if (it.size == 8) {
            uint64_t v = va_arg(ap, uint64_t);
            std::memcpy(small, &v, 8);
          } else {
            // Integers narrower than 8 bytes arrive as int. On a little-endian machine the first
            // it.size bytes are the low ones: -2 for an i2 field is stored as FE FF.
            uint32_t v = static_cast<uint32_t>(va_arg(ap, int));
            std::memcpy(small, &v, 4);
          }
          data = small;
          size = it.size;
          break;
        case 't':
          data = va_arg(ap, const void*);
          if (data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          size = 10;
          break;
        default:
          return kInvalidType;
      }
      if ((e = record_->SetFieldByIndex(current_, data, size)) != KxERR_OK) return e;
      ++current_;
    }
    // Reached once the last field is filled. Items still waiting in the type string have no field
    // to go to and make the call fail, though the fields are already written.
    return Leftover(p) ? KxERR_COMMON_WRONG_ARGUMENTS : KxERR_OK;
  }
};

class CStructParser final : public RcImpl<IKxSysParser>, StructBase {
 public:
  // Only the scheme is attached here. The record needs data to lie over, so it waits for Init, and
  // Parse and Reset refuse to work until then.
  KxERR Create(KxDBTableScheme* scheme) { return Attach(scheme); }
  KxERR Reserved(uint32_t) override { return KxERR_COMMON_WRONG_ARGUMENTS; }
  KxERR Init(const void* data, uint32_t size) override {
    if (data == nullptr || size == 0) return KxERR_COMMON_WRONG_ARGUMENTS;
    KxERR e = MakeRecord(const_cast<void*>(data), size);
    current_ = 0;
    return e;
  }
  KxERR Reset() override {
    if (record_ == nullptr) return kObjectNotInited;
    current_ = 0;
    return KxERR_OK;
  }
  KxERR Parse(const char* type, va_list args) override {
    if (type == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (record_ == nullptr) return kObjectNotInited;
    va_list ap;
    va_copy(ap, args);
    KxERR e = Run(type, ap);
    va_end(ap);
    return e;
  }
  KxERR GetIndex(uint32_t* index) override {
    if (index == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *index = Position();
    return KxERR_OK;
  }

 private:
  // Reads the current field into dst. The capacity goes in through size and comes back as the
  // length reported by the record, which got receives even when the read fails.
  KxERR Read(void* dst, uint32_t capacity, uint32_t* got = nullptr) {
    uint32_t size = capacity;
    KxERR e = record_->GetFieldByIndex(current_, dst, &size, nullptr);
    if (got) *got = size;
    return e;
  }

  KxERR Run(const char* p, va_list ap) {
    while (current_ < fields_) {
      TypeItem it;
      KxSchemeFieldInfo info;
      KxERR e = Next(p, it, info);
      if (e != KxERR_OK) return e;
      if (it.length == 0) return KxERR_OK;
      const char f = info.type[0];
      uint32_t max = 0;
      KxSchemeGetFieldMaxSizeByIndex(scheme_, current_, &max);
      // Here the switch goes by the item's letter, because the caller's variables decide the
      // output form; the field's letter tells how the value is stored.
      switch (it.letter) {
        case 'a':
          e = Read(va_arg(ap, void*), 1);
          break;
        case 'b': {
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          auto* dst = va_arg(ap, uint8_t*);
          auto* out_size = va_arg(ap, uint32_t*);
          if (dst == nullptr || out_size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          if (f == 'b') {
            *out_size = info.size;
            e = Read(dst, info.size, out_size);
          } else {
            std::vector<uint8_t> temp(max);
            if ((e = Read(temp.data(), max)) != KxERR_OK) return e;
            uint32_t len;
            std::memcpy(&len, temp.data(), 4);
            // The stored prefix is checked before the copy, as the caller's buffer is taken to
            // hold info.size bytes. For a field of size 10, a prefix of 11 is refused.
            if (len > info.size) return KxERR_COMMON_BUFFER_TOO_SMALL;
            *out_size = len;
            std::memcpy(dst, temp.data() + 4, len);
          }
          break;
        }
        case 'z': {
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          auto* dst = va_arg(ap, uint8_t*);
          if (dst == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
          if (f == 'z') {
            std::vector<uint8_t> temp(max);
            if ((e = Read(temp.data(), max)) != KxERR_OK) return e;
            uint32_t len;
            std::memcpy(&len, temp.data(), 4);
            if (len > info.size) return KxERR_COMMON_BUFFER_TOO_SMALL;
            std::memcpy(dst, temp.data(), 4 + static_cast<size_t>(len));
          } else {
            uint32_t len = 0;
            // The bytes go behind room left for the prefix, and the prefix is written once the
            // length is known. The destination therefore needs info.size + 4 bytes.
            if ((e = Read(dst + 4, info.size, &len)) != KxERR_OK) return e;
            std::memcpy(dst, &len, 4);
          }
          break;
        }
        case 'c':
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          // The capacity has room for the terminator: a field of size 10 needs 11 bytes here, and
          // 22 in the 'w' case below.
          e = Read(va_arg(ap, void*), info.size + 1);
          break;
        case 'w':
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          e = Read(va_arg(ap, void*), 2 * info.size + 2);
          break;
        case 'd':
        case 's':
          if (it.size != info.size || it.scale != info.scale) return KxERR_COMMON_WRONG_ARGUMENTS;
          e = Read(va_arg(ap, void*), DecimalLength(info.size, info.scale));
          break;
        case 'f':
          e = Read(va_arg(ap, void*), 8);
          break;
        case 'i':
        case 'u':
          if (it.size != info.size) return KxERR_COMMON_WRONG_ARGUMENTS;
          e = Read(va_arg(ap, void*), it.size);
          break;
        case 't':
          e = Read(va_arg(ap, void*), 10);
          break;
        default:
          return kInvalidType;
      }
      if (e != KxERR_OK) return e;
      // The cursor moves only after a successful read, so a failed item can be parsed again from
      // the same field.
      ++current_;
    }
    return Leftover(p) ? KxERR_COMMON_WRONG_ARGUMENTS : KxERR_OK;
  }
};

template <class T, class I>
KxERR CreateObject(I** out, KxDBTableScheme* scheme) {
  if (out == nullptr || scheme == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  T* object = new (std::nothrow) T;
  if (object == nullptr) return KxERR_COMMON_NO_MEMORY;
  KxERR e;
  // Create fills vectors, which can throw. The exception is turned into an error code here, so the
  // new object is still released below.
  try {
    e = object->Create(scheme);
  } catch (const std::bad_alloc&) {
    e = KxERR_COMMON_NO_MEMORY;
  }
  if (e != KxERR_OK) {
    object->Release();
    return e;
  }
  *out = object;
  return KxERR_OK;
}

}  // namespace

}  // namespace kxsys::msg

using namespace kxsys::msg;

KxERR KxSysCreateStructComposer(IKxSysComposer** out, KxDBTableScheme* scheme) {
  return CreateObject<CStructComposer>(out, scheme);
}

KxERR KxSysCreateStructParser(IKxSysParser** out, KxDBTableScheme* scheme) {
  return CreateObject<CStructParser>(out, scheme);
}
