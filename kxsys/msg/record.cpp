// The in-memory record and the record exports.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kxsys/core/rc.h"
#include "kxsys/kx_bcd.h"
#include "kxsys/kx_log.h"
#include "kxsys/kx_record.h"
#include "kxsys/kx_types.h"
#include "kxsys/msg/codes.h"
#include "kxsys/msg/record_impl.h"
#include "kxsys/msg/type_item.h"

namespace kxsys::msg {

namespace {

// One field of the record: where its bytes lie in the buffer and what was put there. size is the
// room the field takes, length the bytes of the last value, at most size. set is 1 for a NULL as
// well; that it is NULL is kept in nulls_. For a decimal, n and scale are its precision and scale.
struct Slot {
  uint32_t size;
  uint32_t offset;
  uint8_t set;
  uint32_t length;
  char letter;
  uint32_t n;
  uint32_t scale;
};

// Writes the NULL representation of a field of n bytes (precision and
// scale for a decimal).
void NullImage(char letter, uint32_t n, uint32_t precision, uint32_t scale, uint8_t* p) {
  // Both decimal letters store a zero in the length that goes with precision and scale; n is not
  // used. The two are packed into one number, precision in the high byte: 10 and 2 give 0x0A02.
  // The image is a zero value, so only the null flag tells NULL from 0.
  if (letter == 'd' || letter == 's') {
    KxBCDII v;
    KxBCDIIInit(&v, static_cast<uint16_t>(precision << 8 | scale));
    KxBCDIISetZero(&v);
    std::memcpy(p, &v, DecimalLength(precision, scale));
  } else if (letter == 't') {
    KxTimeSetNULL(reinterpret_cast<KxTIME*>(p));
  } else {
    std::memset(p, 0, n);
  }
}

// A record laid out like a C struct: one buffer with the fields at aligned offsets, and beside it
// the state of each field, which is not set, set or NULL. Layout fills slots_ once, in Init; after
// that the setters change bytes and flags together. The buffer is the record's own or the
// caller's, and a caller's buffer counts as completely filled. nulls_ has one entry per slot and
// set_count_ is the number of slots with set on; code that changes the flags must keep both true.
class CRecord final : public RcImpl<KxDBRecord> {
 public:
  ~CRecord() override {
    // Also runs after a failed Init, when buffer_ can still be null, which free accepts. A
    // caller's buffer is left alone.
    if (!external_) std::free(buffer_);
    KxSchemeFreeTableScheme(scheme_);
  }

  // On an error nothing is undone here: CreateInMemory releases the record and the destructor
  // frees what it holds. addresses, when given, must have room for one pointer per field.
  KxERR Init(KxDBTableScheme* scheme, void** addresses, uint32_t* size, void* buffer) {
    KxERR e = KxDBMakeNewPtrTableScheme(scheme, &scheme_);
    if (e != KxERR_OK) return e;
    if (scheme_ == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    uint32_t struct_size = 0;
    if ((e = Layout(scheme_, &slots_, &struct_size)) != KxERR_OK) return e;
    size_ = struct_size;
    nulls_.assign(slots_.size(), 0);
    if (buffer != nullptr) {
      // The sizes must match exactly, as the offsets hold only for this layout. At this point
      // external_ is false and buffer_ null, so a refused buffer is not freed by the destructor.
      if (size == nullptr || *size != size_) return kBufferSizesMismatch;
      buffer_ = static_cast<uint8_t*>(buffer);
      external_ = true;
      SetAll();
    } else {
      // The bytes are zero but no field counts as set: reading one gives kFieldNotSet until it is
      // written.
      buffer_ = static_cast<uint8_t*>(std::calloc(1, size_));
      if (buffer_ == nullptr) return KxERR_COMMON_NO_MEMORY;
    }
    if (addresses != nullptr)
      for (size_t i = 0; i < slots_.size(); ++i) addresses[i] = buffer_ + slots_[i].offset;
    if (size != nullptr) *size = size_;
    return KxERR_OK;
  }

  // Swaps in a caller's buffer of the same size. The checks come first, so a refused call leaves
  // the record as it was. Field addresses given out by Init keep pointing into the previous
  // buffer, and if the record owned it, that memory is gone.
  KxERR Reload(uint32_t* size, void* buffer) {
    if (size == nullptr || buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (*size != size_) return kBufferSizesMismatch;
    if (!external_) std::free(buffer_);
    buffer_ = static_cast<uint8_t*>(buffer);
    external_ = true;
    SetAll();
    return KxERR_OK;
  }

  KxERR GetFieldsCount(uint32_t* count) override {
    if (count == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *count = static_cast<uint32_t>(slots_.size());
    return KxERR_OK;
  }
  KxERR GetFieldByIndexWithoutScheme(uint32_t, void*, uint32_t*, uint32_t*, const char*, uint32_t, uint32_t) override {
    return kNotSupportedByDriver;
  }
  // For a value, *size becomes the real length before the room is checked, so a caller with too
  // small a buffer can retry with it. For a NULL, *size is 0, the buffer gets the NULL bytes of
  // the type and the result is still KxERR_OK.
  KxERR GetFieldByIndex(uint32_t index, void* buffer, uint32_t* size, uint32_t* is_null) override {
    if (size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (index >= slots_.size()) return kNoSuchField;
    const Slot& s = slots_[index];
    if (!s.set) return kFieldNotSet;
    const uint32_t cap = *size;
    uint8_t* field = buffer_ + s.offset;
    if (nulls_[index]) {
      if (is_null) *is_null = 1;
      *size = 0;
      if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
      // A text buffer of any size is cleared whole, so *size must be its true room. Other types
      // need room for their full NULL image: one of 8 bytes does not go into 4, and the call then
      // fails with *size already 0. Letter 'a' needs just one byte.
      const bool text = s.letter == 'c' || s.letter == 'w';
      uint32_t n = s.size;
      if (s.letter == 'a') n = 1;
      if (!text && cap < n) return KxERR_COMMON_BUFFER_TOO_SMALL;
      if (text)
        std::memset(buffer, 0, cap);
      else
        NullImage(s.letter, n, s.n, s.scale, static_cast<uint8_t*>(buffer));
      return KxERR_OK;
    }
    if (is_null) *is_null = 0;
    uint32_t len = s.length;
    // Text ends at its first zero byte, not at the length it was set with. With size 5, abc gives
    // 3 + 1 = 4. abcde without a zero gives 4 + 1 = 5, and the terminator written below replaces
    // the last letter, so abcd is returned.
    if (s.letter == 'c') len = static_cast<uint32_t>(strnlen(reinterpret_cast<char*>(field), s.size - 1) + 1);
    *size = len;
    if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
    if (cap < len) return KxERR_COMMON_BUFFER_TOO_SMALL;
    std::memcpy(buffer, field, len);
    if (s.letter == 'c') static_cast<char*>(buffer)[len - 1] = 0;
    return KxERR_OK;
  }
  KxERR GetField(const char* name, void* buffer, uint32_t* size, uint32_t* is_null) override {
    uint32_t index;
    KxERR e = KxSchemeGetFieldIndexByName(scheme_, name, &index);
    return e != KxERR_OK ? e : GetFieldByIndex(index, buffer, size, is_null);
  }
  KxERR SetField(const char* name, const void* data, uint32_t size) override {
    uint32_t index;
    KxERR e = KxSchemeGetFieldIndexByName(scheme_, name, &index);
    return e != KxERR_OK ? e : SetFieldByIndex(index, data, size);
  }
  // A value shorter than the field is accepted and its length remembered: four bytes put into a
  // field of eight read back as four, though letter 'c' goes by the terminator instead. A longer
  // value is refused whole, not cut.
  KxERR SetFieldByIndex(uint32_t index, const void* data, uint32_t size) override {
    if (data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (index >= slots_.size()) return kNoSuchField;
    Slot& s = slots_[index];
    if (size > s.size) return kBufferTooLarge;
    // memmove, since data can point into this very buffer through GetBuffers or the field
    // addresses. The tail is cleared after the copy; the other way round, a source that overlaps
    // the tail would be wiped first. Without the clearing, the rest of a longer earlier value
    // would show up in CopyToStruct.
    std::memmove(buffer_ + s.offset, data, size);
    std::memset(buffer_ + s.offset + size, 0, s.size - size);
    nulls_[index] = 0;
    Mark(s, size);
    return KxERR_OK;
  }
  KxERR SetFieldNull(const char* name) override {
    uint32_t index;
    KxERR e = KxSchemeGetFieldIndexByName(scheme_, name, &index);
    return e != KxERR_OK ? e : SetFieldNullByIndex(index);
  }
  // The NULL bytes are written besides the flag, because CopyToStruct hands out bytes only. A NULL
  // counts as set, so it does not hold up that copy.
  KxERR SetFieldNullByIndex(uint32_t index) override {
    if (index >= slots_.size()) return kNoSuchField;
    Slot& s = slots_[index];
    NullImage(s.letter, s.size, s.n, s.scale, buffer_ + s.offset);
    nulls_[index] = 1;
    Mark(s, 0);
    return KxERR_OK;
  }
  // Copies nothing unless the sizes are equal and each field is set. The null flags are not part
  // of the result: in the struct a NULL integer is just 0.
  KxERR CopyToStruct(void* buffer, uint32_t* size) override {
    if (size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (buffer == nullptr) {
      *size = size_;
      return KxERR_COMMON_REAL_SIZE_RETURNED;
    }
    if (*size != size_) return kBufferSizesMismatch;
    if (set_count_ != slots_.size()) return kFieldNotSet;
    std::memcpy(buffer, buffer_, size_);
    return KxERR_OK;
  }
  // memmove because the struct can be the record's own buffer, got from GetBuffers. SetAll drops
  // the null flags, so a NULL that went through a struct comes back as an ordinary value.
  KxERR CopyFromStruct(const void* buffer, uint32_t size) override {
    if (buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (size != size_) return kBufferSizesMismatch;
    std::memmove(buffer_, buffer, size_);
    SetAll();
    return KxERR_OK;
  }
  KxERR GetScheme(KxDBTableScheme** out) override { return KxDBMakeNewPtrTableScheme(scheme_, out); }
  KxERR DriverReserved1() override { return kNotSupportedByDriver; }
  KxERR DriverReserved2() override { return kNotSupportedByDriver; }
  KxERR DriverReserved3() override { return kNotSupportedByDriver; }
  KxERR DriverReserved4() override { return kNotSupportedByDriver; }
  KxERR DriverReserved5() override { return kNotSupportedByDriver; }
  // Resets flags, not bytes. With its own buffer the record's fields go back to not set, the old
  // bytes still in place. With a caller's buffer they become set and not NULL, whatever the
  // setters did before.
  KxERR Clear() override {
    if (external_) {
      SetAll();
      return KxERR_OK;
    }
    for (Slot& s : slots_) {
      s.set = 0;
      s.length = 0;
    }
    set_count_ = 0;
    nulls_.assign(slots_.size(), 0);
    return KxERR_OK;
  }
  KxERR DriverReserved6(uint32_t, uint32_t) override { return kNotSupportedByDriver; }
  // Hands out the live memory, not copies. Writing through the buffer pointer does not pass Mark,
  // so a field that was not set stays unreadable for the getters.
  KxERR GetBuffers(void** buffer, uint8_t** nulls) override {
    if (buffer) *buffer = buffer_;
    if (nulls) *nulls = nulls_.data();
    return KxERR_OK;
  }
  KxERR IsFieldNullByIndex(uint32_t index, uint32_t* is_null) override {
    if (is_null == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    if (index >= slots_.size()) return kNoSuchField;
    if (!slots_[index].set) return kFieldNotSet;
    *is_null = nulls_[index];
    return KxERR_OK;
  }

 private:
  // Counts a slot only when it goes from not set to set; otherwise setting one field twice would
  // let CopyToStruct pass with another still missing.
  void Mark(Slot& s, uint32_t length) {
    if (!s.set) ++set_count_;
    s.set = 1;
    s.length = length;
  }
  void SetAll() {
    for (Slot& s : slots_) {
      s.set = 1;
      s.length = s.size;
    }
    set_count_ = static_cast<uint32_t>(slots_.size());
    nulls_.assign(slots_.size(), 0);
  }

  // Places the fields in scheme order, each at the next multiple of its alignment, and rounds the
  // total up to the largest alignment. Three fields with size and alignment 1, 4 and 1 get offsets
  // 0, 4 and 8, and the 9 bytes become 12. slots may be null when only the total is wanted; after
  // an error it can hold the first few fields.
  static KxERR Layout(KxDBTableScheme* scheme, std::vector<Slot>* slots, uint32_t* struct_size) {
    uint32_t count = 0;
    KxERR e = KxSchemeGetFieldCount(scheme, &count);
    if (e != KxERR_OK) return e;
    if (count == 0) return kWrongScheme;
    uint64_t running = 0;
    size_t max_align = 1;
    for (uint32_t i = 0; i < count; ++i) {
      Slot s{};
      if ((e = KxSchemeGetTypeSizeInfo(scheme, i, &s.n, &s.scale, &s.letter)) != KxERR_OK) return e;
      size_t size = 0, align = 1;
      if ((e = KxSysTypeGetSizeAndAlign(s.letter, static_cast<int>(s.n), static_cast<int>(s.scale), &size, &align)) !=
          KxERR_OK)
        return e;
      running = (running + align - 1) / align * align;
      s.offset = static_cast<uint32_t>(running);
      s.size = static_cast<uint32_t>(size);
      running += size;
      // The sum has 64 bits and is checked after each field, so the 32-bit offset of the next one
      // does not wrap.
      if (running > 0x7FFFFFFF) return kBufferTooLarge;
      if (align > max_align) max_align = align;
      if (slots) slots->push_back(s);
    }
    running = (running + max_align - 1) / max_align * max_align;
    *struct_size = static_cast<uint32_t>(running);
    return KxERR_OK;
  }

 public:
  static KxERR StructSize(KxDBTableScheme* scheme, uint32_t* size) { return Layout(scheme, nullptr, size); }

 private:
  KxDBTableScheme* scheme_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<uint8_t> nulls_;
  uint32_t size_ = 0;
  // True while buffer_ belongs to the caller, who must keep it alive until Reload replaces it or
  // the record is gone.
  bool external_ = false;
  uint8_t* buffer_ = nullptr;
  uint32_t set_count_ = 0;
};

// The record's table name for the error lines; false when it cannot be had.
bool TableNameOf(KxDBRecord* r, char (&name)[64]) {
  KxDBTableScheme* t = nullptr;
  if (r->GetScheme(&t) != KxERR_OK || t == nullptr) return false;
  uint32_t len = sizeof name;
  bool ok = KxSchemeGetTableName(t, name, &len) == KxERR_OK;
  KxSchemeFreeTableScheme(t);
  return ok;
}

// Keeps the low 32 bits, to fit the %X in the log texts: 0x7F1234567890 shows as 34567890. On a
// 64-bit system it tells records apart in a log but is no full pointer.
unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Writes *out only on success. After a failed Init, Release drops the half-built record with
// whatever it already holds.
KxERR CreateInMemory(KxDBRecord** out, KxDBTableScheme* scheme, void** addresses, uint32_t* size, void* buffer) {
  if (out == nullptr || scheme == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  auto* r = new (std::nothrow) CRecord;
  if (r == nullptr) return KxERR_COMMON_NO_MEMORY;
  KxERR e;
  // The vectors filled in Init can throw; the exception becomes a result code here and does not
  // leave through the exports.
  try {
    e = r->Init(scheme, addresses, size, buffer);
  } catch (const std::bad_alloc&) {
    e = KxERR_COMMON_NO_MEMORY;
  }
  if (e != KxERR_OK) {
    r->Release();
    return e;
  }
  *out = r;
  return KxERR_OK;
}

// Only a CRecord can change its buffer. For another kind of KxDBRecord the cast gives null and the
// answer is kNotSupportedByDriver.
KxERR ReloadInMemory(KxDBRecord* record, uint32_t* size, void* buffer) {
  auto* r = dynamic_cast<CRecord*>(record);
  if (r == nullptr) return kNotSupportedByDriver;
  return r->Reload(size, buffer);
}

KxERR StructSize(KxDBTableScheme* scheme, uint32_t* size) { return CRecord::StructSize(scheme, size); }

}  // namespace kxsys::msg

using namespace kxsys::msg;

// Each failing call writes its own line, a trace point of its own.
#define KX_RECORD_LOG(code, record, with_table, without_table, ...) \
  do { \
    char tbl_[64]; \
    if (TableNameOf(record, tbl_)) { \
      static std::atomic<int32_t*> point_{nullptr}; \
      if (point_.load() == nullptr) \
        point_ = trcheckEx_KxLogErrorWithCodeEx_(code, "KxSysRecord", with_table, Address(record), tbl_, __VA_ARGS__); \
      else if (*point_.load()) \
        KxLogErrorWithCodeEx(code, "KxSysRecord", with_table, Address(record), tbl_, __VA_ARGS__); \
    } else { \
      static std::atomic<int32_t*> point_{nullptr}; \
      if (point_.load() == nullptr) \
        point_ = trcheckEx_KxLogErrorWithCodeEx_(code, "KxSysRecord", without_table, Address(record), __VA_ARGS__); \
      else if (*point_.load()) \
        KxLogErrorWithCodeEx(code, "KxSysRecord", without_table, Address(record), __VA_ARGS__); \
    } \
  } while (0)

KxERR KxRecordCreateInMemory(KxDBRecord** out, KxDBTableScheme* scheme) {
  return CreateInMemory(out, scheme, nullptr, nullptr, nullptr);
}
KxERR KxRecordCreateInMemoryEx(KxDBRecord** out, KxDBTableScheme* scheme, void** addresses, uint32_t* size,
                               void* buffer) {
  return CreateInMemory(out, scheme, addresses, size, buffer);
}
KxERR KxRecordReloadBufferInMemory(KxDBRecord* r, uint32_t* size, void* buffer) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : ReloadInMemory(r, size, buffer);
}
KxERR KxRecordFree(KxDBRecord* r) {
  if (r) r->Release();
  return KxERR_OK;
}
KxERR KxRecordClear(KxDBRecord* r) { return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->Clear(); }
KxERR KxRecordGetFieldsCount(KxDBRecord* r, uint32_t* count) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->GetFieldsCount(count);
}
KxERR KxRecordGetSchemeFromRecord(KxDBRecord* r, KxDBTableScheme** out) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->GetScheme(out);
}
KxERR KxRecordGetBuffers(KxDBRecord* r, void** buffer, uint8_t** nulls) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->GetBuffers(buffer, nulls);
}
KxERR KxRecordIsFieldNullByIndex(KxDBRecord* r, uint32_t index, uint32_t* is_null) {
  if (r == nullptr || is_null == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return r->IsFieldNullByIndex(index, is_null);
}
KxERR KxRecordGetStructSize(KxDBTableScheme* scheme, uint32_t* size) {
  if (scheme == nullptr || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return StructSize(scheme, size);
}

// Logs a failure and returns the code unchanged. KxERR_COMMON_REAL_SIZE_RETURNED is not logged, as
// it answers a question for the size. A null record returns earlier, because the log line needs
// the record for its address and table name.
KxERR KxRecordGetFieldEx(KxDBRecord* r, const char* name, void* buffer, uint32_t* size, uint32_t* is_null) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->GetField(name, buffer, size, is_null);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r, "KxRecordGetFieldEx error;rec 0x%X;tbl_name '%s';fld_name '%s'",
                  "KxRecordGetFieldEx error;rec 0x%X;fld_name '%s'", name ? name : "");
  return e;
}
KxERR KxRecordGetField(KxDBRecord* r, const char* name, void* buffer, uint32_t* size) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // Taken from the record and dropped: for a CRecord, the caller sees a NULL only as KxERR_OK with
  // *size 0.
  uint32_t is_null = 0;
  KxERR e = r->GetField(name, buffer, size, &is_null);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r, "KxRecordGetField error;rec 0x%X;tbl_name %s;fld_name '%s'",
                  "KxRecordGetField error;rec 0x%X;fld_name '%s'", name ? name : "");
  return e;
}
KxERR KxRecordGetFieldByIndexEx(KxDBRecord* r, uint32_t index, void* buffer, uint32_t* size, uint32_t* is_null) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->GetFieldByIndex(index, buffer, size, is_null);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r, "KxRecordGetFieldByIndexEx error;rec 0x%X;tbl_name '%s';fld_idx %u",
                  "KxRecordGetFieldByIndexEx error;rec 0x%X;fld_idx %u", index);
  return e;
}
KxERR KxRecordGetFieldByIndex(KxDBRecord* r, uint32_t index, void* buffer, uint32_t* size) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t is_null = 0;
  KxERR e = r->GetFieldByIndex(index, buffer, size, &is_null);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r, "KxRecordGetFieldByIndex error;rec 0x%X;tbl_name '%s';fld_idx %u",
                  "KxRecordGetFieldByIndex error;rec 0x%X;fld_idx %u", index);
  return e;
}

// Defines a pair of typed getters, by name and by index, with the room of T as the capacity. From
// a CRecord, an 8-byte value read as INT32 fails as too small, while a 2-byte value fills two
// bytes of out and leaves the others as they were. The size is not passed on, so a NULL integer
// arrives as 0 with KxERR_OK. Failures are logged under the name of the generic getter.
#define KX_RECORD_GET_N(NAME, INDEX_NAME, T, CAP) \
  KxERR NAME(KxDBRecord* r, const char* name, T* out) { \
    if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS; \
    uint32_t size = CAP; \
    return KxRecordGetField(r, name, out, &size); \
  } \
  KxERR INDEX_NAME(KxDBRecord* r, uint32_t index, T* out) { \
    if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS; \
    uint32_t size = CAP; \
    return KxRecordGetFieldByIndex(r, index, out, &size); \
  }
KX_RECORD_GET_N(KxRecordGetFieldINT8, KxRecordGetFieldByIndexINT8, int8_t, 1)
KX_RECORD_GET_N(KxRecordGetFieldUINT8, KxRecordGetFieldByIndexUINT8, uint8_t, 1)
KX_RECORD_GET_N(KxRecordGetFieldINT16, KxRecordGetFieldByIndexINT16, int16_t, 2)
KX_RECORD_GET_N(KxRecordGetFieldUINT16, KxRecordGetFieldByIndexUINT16, uint16_t, 2)
KX_RECORD_GET_N(KxRecordGetFieldINT32, KxRecordGetFieldByIndexINT32, int32_t, 4)
KX_RECORD_GET_N(KxRecordGetFieldUINT32, KxRecordGetFieldByIndexUINT32, uint32_t, 4)
KX_RECORD_GET_N(KxRecordGetFieldINT64, KxRecordGetFieldByIndexINT64, int64_t, 8)
KX_RECORD_GET_N(KxRecordGetFieldUINT64, KxRecordGetFieldByIndexUINT64, uint64_t, 8)
KX_RECORD_GET_N(KxRecordGetFieldKxTIME, KxRecordGetFieldByIndexKxTIME, KxTIME, 10)

KxERR KxRecordGetFieldByIndexWithoutSchemeEx(KxDBRecord* r, uint32_t index, void* buffer, uint32_t* size,
                                             uint32_t* is_null, const char* type, uint32_t type_size,
                                             uint32_t precision) {
  // A CRecord answers kNotSupportedByDriver, so this serves other kinds of KxDBRecord. The log
  // shows just the first letter of type, or a blank when it is null.
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->GetFieldByIndexWithoutScheme(index, buffer, size, is_null, type, type_size, precision);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r,
                  "KxRecordGetFieldByIndexWithoutSchemeEx error;rec 0x%X;tbl_name '%s';fld_idx %u;kxtype %c;kxsize "
                  "%u;kxprec %u",
                  "KxRecordGetFieldByIndexWithoutSchemeEx error;rec 0x%X;fld_idx %u;kxtype %c;kxsize %u;kxprec %u",
                  index, type ? type[0] : ' ', type_size, precision);
  return e;
}
KxERR KxRecordGetFieldByIndexWithoutScheme(KxDBRecord* r, uint32_t index, void* buffer, uint32_t* size,
                                           const char* type, uint32_t type_size, uint32_t precision) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t is_null = 0;
  KxERR e = r->GetFieldByIndexWithoutScheme(index, buffer, size, &is_null, type, type_size, precision);
  if (e != KxERR_OK && e != KxERR_COMMON_REAL_SIZE_RETURNED)
    KX_RECORD_LOG(e, r,
                  "KxRecordGetFieldByIndexWithoutScheme error;rec 0x%X;tbl_name '%s';fld_idx %u;kxtype %c;kxsize "
                  "%u;kxprec %u",
                  "KxRecordGetFieldByIndexWithoutScheme error;rec 0x%X;fld_idx %u;kxtype %c;kxsize %u;kxprec %u", index,
                  type ? type[0] : ' ', type_size, precision);
  return e;
}

// Here the caller's type text and size go to the record in place of a scheme, with precision 0;
// the room comes from sizeof(T).
#define KX_RECORD_GET_WS(NAME, T, TYPE, SIZE) \
  KxERR NAME(KxDBRecord* r, uint32_t index, T* out) { \
    if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS; \
    uint32_t size = sizeof(T); \
    return KxRecordGetFieldByIndexWithoutScheme(r, index, out, &size, TYPE, SIZE, 0); \
  }
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeINT8, int8_t, "i1", 1)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeUINT8, uint8_t, "u1", 1)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeINT16, int16_t, "i2", 2)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeUINT16, uint16_t, "u2", 2)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeINT32, int32_t, "i4", 4)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeUINT32, uint32_t, "u4", 4)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeINT64, int64_t, "i8", 8)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeUINT64, uint64_t, "u8", 8)
KX_RECORD_GET_WS(KxRecordGetFieldByIndexWithoutSchemeKxTIME, KxTIME, "t", 0)

KxERR KxRecordSetField(KxDBRecord* r, const char* name, const void* data, uint32_t size) {
  // A setter has no size query, so each code other than KxERR_OK is logged.
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->SetField(name, data, size);
  if (e != KxERR_OK)
    KX_RECORD_LOG(e, r, "KxRecordSetField error;rec 0x%X;tbl_name '%s';fld_name '%s'",
                  "KxRecordSetField error;rec 0x%X;fld_name '%s'", name ? name : "");
  return e;
}
KxERR KxRecordSetFieldByIndex(KxDBRecord* r, uint32_t index, const void* data, uint32_t size) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->SetFieldByIndex(index, data, size);
  if (e != KxERR_OK)
    KX_RECORD_LOG(e, r, "KxRecordSetFieldByIndex error;rec 0x%X;tbl_name '%s';fld_idx %u",
                  "KxRecordSetFieldByIndex error;rec 0x%X;fld_idx %u", index);
  return e;
}
KxERR KxRecordSetFieldNull(KxDBRecord* r, const char* name) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->SetFieldNull(name);
  if (e != KxERR_OK)
    KX_RECORD_LOG(e, r, "KxRecordSetFieldNull error;rec 0x%X;tbl_name '%s';fld_name '%s'",
                  "KxRecordSetFieldNull error;rec 0x%X;fld_name '%s'", name ? name : "");
  return e;
}
KxERR KxRecordSetFieldNullByIndex(KxDBRecord* r, uint32_t index) {
  if (r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxERR e = r->SetFieldNullByIndex(index);
  if (e != KxERR_OK)
    KX_RECORD_LOG(e, r, "KxRecordSetFieldNullByIndex error;rec 0x%X;tbl_name '%s';fld_idx %u",
                  "KxRecordSetFieldNullByIndex error;rec 0x%X;fld_idx %u", index);
  return e;
}
KxERR KxRecordCopyToStruct(KxDBRecord* r, void* buffer, uint32_t* size) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->CopyToStruct(buffer, size);
}
KxERR KxRecordCopyFromStruct(KxDBRecord* r, const void* buffer, uint32_t size) {
  return r == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : r->CopyFromStruct(buffer, size);
}

namespace {

// Copies one value, NULL included, through a buffer of the field's full size.
template <class Write, class WriteNull>
KxERR CopyValue(KxDBRecord* src, KxDBTableScheme* scheme, uint32_t index, Write write, WriteNull write_null) {
  // A field of up to 256 bytes goes through the stack, a larger one through the heap. size is the
  // room on the way in and the length of the value on the way out, so write passes on the real
  // length. For a NULL the bytes read are ignored and the target makes the NULL image of its own
  // type.
  uint32_t max = 0;
  KxERR e = KxSchemeGetFieldMaxSizeByIndex(scheme, index, &max);
  if (e != KxERR_OK) return e;
  uint8_t stack[256];
  std::vector<uint8_t> heap;
  uint8_t* buf = stack;
  if (max > sizeof stack) {
    heap.resize(max);
    buf = heap.data();
  }
  uint32_t size = max > sizeof stack ? max : static_cast<uint32_t>(sizeof stack);
  uint32_t is_null = 0;
  if ((e = KxRecordGetFieldByIndexEx(src, index, buf, &size, &is_null)) != KxERR_OK) return e;
  return is_null ? write_null() : write(buf, size);
}

}  // namespace

// Copies the fields that come from the table of dst, judged by the source text table.field in the
// scheme of src. If dst is for table a and src has a.id and b.id, only a.id is copied, into field
// id. The first error ends the loop, and fields written before it stay changed.
KxERR KxRecordCopyRecord(KxDBRecord* dst, KxDBRecord* src) {
  if (dst == nullptr || src == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxDBTableScheme *ds = nullptr, *ss = nullptr;
  KxERR e = dst->GetScheme(&ds);
  if (e == KxERR_OK) e = src->GetScheme(&ss);
  char table[65] = {};
  uint32_t len = sizeof table;
  if (e == KxERR_OK) e = KxSchemeGetTableName(ds, table, &len);
  uint32_t count = 0;
  if (e == KxERR_OK) e = KxSchemeGetFieldCount(ss, &count);
  for (uint32_t i = 0; e == KxERR_OK && i < count; ++i) {
    char source[65];
    len = sizeof source;
    e = KxSchemeGetFieldSource(ss, i, source, &len, 0);
    if (e != KxERR_OK) break;
    // Splits at the first point. A source without one has no table name to compare, and that ends
    // the whole copy instead of skipping the field.
    char* point = std::strchr(source, '.');
    if (point == nullptr) {
      e = KxERR_COMMON_WRONG_ARGUMENTS;
      break;
    }
    *point = 0;
    const char* field = point + 1;
    if (std::strcmp(source, table) != 0) continue;
    e = CopyValue(
        src, ss, i, [&](const uint8_t* b, uint32_t n) { return KxRecordSetField(dst, field, b, n); },
        [&] { return KxRecordSetFieldNull(dst, field); });
  }
  // Errors in the loop leave by break or by the loop condition, not by return, so both scheme
  // handles are given back here.
  KxSchemeFreeTableScheme(ds);
  KxSchemeFreeTableScheme(ss);
  return e;
}

// Copies by position, without a look at names or tables, so both schemes must list matching fields
// in the same order. Fields of dst beyond the count of src keep their values. If dst is a CRecord
// with fewer fields, the copy ends with kNoSuchField after the earlier ones were written.
KxERR KxRecordBlindCopyRecord(KxDBRecord* dst, KxDBRecord* src) {
  if (dst == nullptr || src == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxDBTableScheme* ss = nullptr;
  KxERR e = src->GetScheme(&ss);
  uint32_t count = 0;
  if (e == KxERR_OK) e = KxSchemeGetFieldCount(ss, &count);
  for (uint32_t i = 0; e == KxERR_OK && i < count; ++i)
    e = CopyValue(
        src, ss, i, [&](const uint8_t* b, uint32_t n) { return KxRecordSetFieldByIndex(dst, i, b, n); },
        [&] { return KxRecordSetFieldNullByIndex(dst, i); });
  KxSchemeFreeTableScheme(ss);
  return e;
}
