// The machinery behind every payload record of the tavdata namespace.
//
// A record is written once, as a field table: one line per field giving its
// byte offset, its name (also its JSON key and, for stored records, its
// database column), its kind and its width. TAV_DEFINE_RECORD turns the
// table into
//   - the byte-packed structure with one fixed-width member per field,
//   - the value rules: default construction zeroes every byte; copy
//     construction and copy assignment copy field by field, each text up to
//     its terminator (at most width - 1 characters, the rest of the field
//     zeroed) and, of a variable tail, only its terminating byte;
//   - compile-time checks of the record's size, of every field's offset and
//     of every field's width;
//   - RecordTraits<X>: the field list {name, kind, offset, width} that the
//     JSON mapping and the database layer walk, plus the record's tail rule.
//
// Records are plain values: safe to use on any thread that owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "platform/system_time.h"

namespace tavdata {

// What a field holds; selects its C++ member type, its JSON form and its
// column type.
enum class FieldKind : uint8_t {
  kText,        // char[N]: cp1251 text, NUL-terminated, at most N - 1 characters
  kInt32,       // int32_t
  kUInt32,      // uint32_t
  kUInt8,       // uint8_t: flags, small codes
  kBool,        // uint8_t holding 0 or 1; true/false in JSON
  kChar,        // char: one cp1251 character, 0 = none; a one-character string in JSON
  kDouble,      // double
  kTime,        // SYSTEMTIME, all zero = not set
  kStatus,      // int32_t document status code; its name in JSON
  kDocType,     // int32_t free-document type; its name in JSON
  kInt32Json,   // int32_t written as an unsigned number in JSON
  kTextTail,    // char[1]: first byte of a NUL-terminated text that runs past the record
  kBinaryTail,  // uint8_t[1]: first byte of binary data that runs past the record
  kRecord,      // a nested record (see FieldInfo::nested)
};

// The variable part that may follow a record's fixed bytes.
enum class TailKind : uint8_t { kNone, kText, kBinary };

struct RecordInfo;

struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  uint32_t offset;
  uint32_t width;
  const RecordInfo* nested;  // the nested record's layout for kRecord, else null
};

struct RecordInfo {
  std::string_view name;  // the record type's name, e.g. "CAgreementStruct"
  uint32_t size;          // sizeof the record: its fixed part, the tail's first byte included
  const FieldInfo* fields;
  uint32_t fieldCount;
  TailKind tail;
  uint32_t tailCap;  // largest number of tail bytes beyond the fixed part; 0 without a tail

  constexpr std::span<const FieldInfo> Fields() const { return {fields, fieldCount}; }
  // The field of that name, or null.
  constexpr const FieldInfo* Find(std::string_view fieldName) const {
    for (const FieldInfo& f : Fields())
      if (f.name == fieldName) return &f;
    return nullptr;
  }
};

// Specialised for every record by TAV_DEFINE_RECORD: kInfo, kFields, kTail, kTailCap.
template <class X>
struct RecordTraits;

template <class X>
concept Record = requires {
  RecordTraits<X>::kInfo;
};

template <Record X>
constexpr const RecordInfo& InfoOf() {
  return RecordTraits<X>::kInfo;
}

// ---- texts -------------------------------------------------------------

// Copies a text field: the characters up to the terminator, at most N - 1 of
// them, then zeroes the rest of the field. Never reads past the source's width.
template <size_t N>
inline void CopyText(char (&dst)[N], const char (&src)[N]) {
  static_assert(N >= 1);
  const size_t n = ::strnlen(src, N - 1);
  std::memmove(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

// Stores a text into a field: at most N - 1 bytes, the terminator and zeroes
// after it. For N = 1 (the declared byte of a tail) only the terminator.
template <size_t N>
inline void SetText(char (&dst)[N], std::string_view text) {
  static_assert(N >= 1);
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n != 0) std::memmove(dst, text.data(), n);
  std::memset(dst + n, 0, N - n);
}

// The text of a field: up to its terminator, at most N - 1 characters, so a
// field filled to its last byte is read safely.
template <size_t N>
inline std::string_view TextOf(const char (&src)[N]) {
  return {src, ::strnlen(src, N - 1)};
}

// The text of a field of size bytes seen through a pointer: up to its
// terminator, at most size characters.
inline std::string FieldText(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }
template <size_t N>
inline std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// ---- raw access by field description -----------------------------------

inline unsigned char* FieldBytes(void* record, const FieldInfo& f) {
  return static_cast<unsigned char*>(record) + f.offset;
}
inline const unsigned char* FieldBytes(const void* record, const FieldInfo& f) {
  return static_cast<const unsigned char*>(record) + f.offset;
}

// Reads a number or time field of type T (sizeof(T) == width) from a record's bytes.
template <class T>
inline T LoadField(const void* record, const FieldInfo& f) {
  T v;
  std::memcpy(&v, FieldBytes(record, f), sizeof(T));
  return v;
}
template <class T>
inline void StoreField(void* record, const FieldInfo& f, const T& v) {
  std::memcpy(FieldBytes(record, f), &v, sizeof(T));
}

// The text of a kText field, at most width - 1 characters.
inline std::string_view LoadText(const void* record, const FieldInfo& f) {
  const char* p = reinterpret_cast<const char*>(FieldBytes(record, f));
  return {p, ::strnlen(p, f.width > 0 ? f.width - 1 : 0)};
}
// Stores a kText field: at most width - 1 bytes, then zeroes.
inline void StoreText(void* record, const FieldInfo& f, std::string_view text) {
  char* p = reinterpret_cast<char*>(FieldBytes(record, f));
  const size_t n = f.width == 0 ? 0 : (text.size() < f.width - 1 ? text.size() : f.width - 1);
  if (n != 0) std::memmove(p, text.data(), n);
  std::memset(p + n, 0, f.width - n);
}

// Calls visit(const FieldInfo&) for every field of X in record order.
template <Record X, class Visitor>
constexpr void VisitFields(Visitor&& visit) {
  for (const FieldInfo& f : InfoOf<X>().Fields()) visit(f);
}

// ---- sizes of raw payloads ----------------------------------------------

// Whether a block of n bytes is an acceptable image of one record of the
// given layout: exactly its size for a record without a tail; for a record
// with a tail at least its size and at most tailCap bytes beyond it.
// Refusals: E_INVALIDARG. Checked before anything is allocated for the block.
[[nodiscard]] constexpr ResultCode CheckRecordSize(const RecordInfo& info, size_t n) {
  if (n < info.size) return E_INVALIDARG;
  if (info.tail == TailKind::kNone) return n == info.size ? S_OK : E_INVALIDARG;
  return n - info.size <= info.tailCap ? S_OK : E_INVALIDARG;
}
template <Record X>
[[nodiscard]] constexpr ResultCode CheckRecordSize(size_t n) {
  return CheckRecordSize(InfoOf<X>(), n);
}

// Copies the bytes of one record without a tail into out; E_INVALIDARG
// (nothing copied) unless n is exactly sizeof(X).
template <Record X>
[[nodiscard]] inline ResultCode RecordFromBytes(const void* bytes, size_t n, X& out) {
  static_assert(RecordTraits<X>::kTail == TailKind::kNone, "a record with a tail lives in its payload block");
  if (bytes == nullptr || n != sizeof(X)) return E_INVALIDARG;
  std::memcpy(static_cast<void*>(&out), bytes, sizeof(X));
  return S_OK;
}

// ---- compile-time computations over a field list ------------------------

namespace detail {

template <size_t N>
constexpr TailKind TailOf(const FieldInfo (&fields)[N]) {
  const FieldKind last = fields[N - 1].kind;
  return last == FieldKind::kTextTail     ? TailKind::kText
         : last == FieldKind::kBinaryTail ? TailKind::kBinary
                                          : TailKind::kNone;
}

template <size_t N>
constexpr bool TailOnlyLast(const FieldInfo (&fields)[N]) {
  for (size_t i = 0; i + 1 < N; ++i)
    if (fields[i].kind == FieldKind::kTextTail || fields[i].kind == FieldKind::kBinaryTail) return false;
  return true;
}

template <size_t N>
constexpr bool Contiguous(const FieldInfo (&fields)[N], uint32_t size) {
  uint32_t at = 0;
  for (const FieldInfo& f : fields) {
    if (f.offset != at) return false;
    at += f.width;
  }
  return at == size;
}

}  // namespace detail

}  // namespace tavdata

// ---- the field-table expansion ------------------------------------------
//
// A field table is a macro taking one argument F and expanding to
//   F(offset, name, KIND, width)
// lines, KIND one of TEXT I32 U32 U8 BOOL CHAR DBL TIME STATUS DOCTYPE I32U
// TAILTEXT TAILBIN REC (for REC the width is the nested record type).

#define TAV_RF_DECL_TEXT(n, w) char n[w]{};
#define TAV_RF_DECL_I32(n, w) int32_t n{};
#define TAV_RF_DECL_U32(n, w) uint32_t n{};
#define TAV_RF_DECL_U8(n, w) uint8_t n{};
#define TAV_RF_DECL_BOOL(n, w) uint8_t n{};
#define TAV_RF_DECL_CHAR(n, w) char n{};
#define TAV_RF_DECL_DBL(n, w) double n{};
#define TAV_RF_DECL_TIME(n, w) SYSTEMTIME n{};
#define TAV_RF_DECL_STATUS(n, w) int32_t n{};
#define TAV_RF_DECL_DOCTYPE(n, w) int32_t n{};
#define TAV_RF_DECL_I32U(n, w) int32_t n{};
#define TAV_RF_DECL_TAILTEXT(n, w) char n[1]{};
#define TAV_RF_DECL_TAILBIN(n, w) uint8_t n[1]{};
#define TAV_RF_DECL_REC(n, w) w n{};

#define TAV_RF_COPY_TEXT(n) ::tavdata::CopyText(n, o.n);
#define TAV_RF_COPY_I32(n) n = o.n;
#define TAV_RF_COPY_U32(n) n = o.n;
#define TAV_RF_COPY_U8(n) n = o.n;
#define TAV_RF_COPY_BOOL(n) n = o.n;
#define TAV_RF_COPY_CHAR(n) n = o.n;
#define TAV_RF_COPY_DBL(n) n = o.n;
#define TAV_RF_COPY_TIME(n) n = o.n;
#define TAV_RF_COPY_STATUS(n) n = o.n;
#define TAV_RF_COPY_DOCTYPE(n) n = o.n;
#define TAV_RF_COPY_I32U(n) n = o.n;
#define TAV_RF_COPY_TAILTEXT(n) n[0] = 0;  // the tail's contents are never copied
#define TAV_RF_COPY_TAILBIN(n) n[0] = 0;
#define TAV_RF_COPY_REC(n) n = o.n;

#define TAV_RF_KIND_TEXT ::tavdata::FieldKind::kText
#define TAV_RF_KIND_I32 ::tavdata::FieldKind::kInt32
#define TAV_RF_KIND_U32 ::tavdata::FieldKind::kUInt32
#define TAV_RF_KIND_U8 ::tavdata::FieldKind::kUInt8
#define TAV_RF_KIND_BOOL ::tavdata::FieldKind::kBool
#define TAV_RF_KIND_CHAR ::tavdata::FieldKind::kChar
#define TAV_RF_KIND_DBL ::tavdata::FieldKind::kDouble
#define TAV_RF_KIND_TIME ::tavdata::FieldKind::kTime
#define TAV_RF_KIND_STATUS ::tavdata::FieldKind::kStatus
#define TAV_RF_KIND_DOCTYPE ::tavdata::FieldKind::kDocType
#define TAV_RF_KIND_I32U ::tavdata::FieldKind::kInt32Json
#define TAV_RF_KIND_TAILTEXT ::tavdata::FieldKind::kTextTail
#define TAV_RF_KIND_TAILBIN ::tavdata::FieldKind::kBinaryTail
#define TAV_RF_KIND_REC ::tavdata::FieldKind::kRecord

#define TAV_RF_WIDTH_TEXT(w) w
#define TAV_RF_WIDTH_I32(w) w
#define TAV_RF_WIDTH_U32(w) w
#define TAV_RF_WIDTH_U8(w) w
#define TAV_RF_WIDTH_BOOL(w) w
#define TAV_RF_WIDTH_CHAR(w) w
#define TAV_RF_WIDTH_DBL(w) w
#define TAV_RF_WIDTH_TIME(w) w
#define TAV_RF_WIDTH_STATUS(w) w
#define TAV_RF_WIDTH_DOCTYPE(w) w
#define TAV_RF_WIDTH_I32U(w) w
#define TAV_RF_WIDTH_TAILTEXT(w) w
#define TAV_RF_WIDTH_TAILBIN(w) w
#define TAV_RF_WIDTH_REC(w) sizeof(w)

#define TAV_RF_NESTED_TEXT(w) nullptr
#define TAV_RF_NESTED_I32(w) nullptr
#define TAV_RF_NESTED_U32(w) nullptr
#define TAV_RF_NESTED_U8(w) nullptr
#define TAV_RF_NESTED_BOOL(w) nullptr
#define TAV_RF_NESTED_CHAR(w) nullptr
#define TAV_RF_NESTED_DBL(w) nullptr
#define TAV_RF_NESTED_TIME(w) nullptr
#define TAV_RF_NESTED_STATUS(w) nullptr
#define TAV_RF_NESTED_DOCTYPE(w) nullptr
#define TAV_RF_NESTED_I32U(w) nullptr
#define TAV_RF_NESTED_TAILTEXT(w) nullptr
#define TAV_RF_NESTED_TAILBIN(w) nullptr
#define TAV_RF_NESTED_REC(w) &::tavdata::RecordTraits<w>::kInfo

#define TAV_RF_MEMBER(off, n, K, w) TAV_RF_DECL_##K(n, w)
#define TAV_RF_COPY(off, n, K, w) TAV_RF_COPY_##K(n)
#define TAV_RF_ASSERT(off, n, K, w) \
  static_assert(offsetof(Self, n) == (off), "offset of field " #n); \
  static_assert(sizeof(Self::n) == (TAV_RF_WIDTH_##K(w)), "width of field " #n);
#define TAV_RF_INFO(off, n, K, w) \
  ::tavdata::FieldInfo{#n, TAV_RF_KIND_##K, (off), static_cast<uint32_t>(TAV_RF_WIDTH_##K(w)), TAV_RF_NESTED_##K(w)},

// Defines record X of SIZE bytes from its field table LIST, with the largest
// tail (bytes beyond SIZE) TAIL_CAP; 0 for a record without a variable tail.
// Used inside namespace tavdata.
#define TAV_DEFINE_RECORD_WITH_TAIL(X, SIZE, LIST, TAIL_CAP) \
  _Pragma("pack(push, 1)") struct X { \
    LIST(TAV_RF_MEMBER) \
    X() = default; \
    X(const X& o) { CopyFieldsFrom(o); } \
    X& operator=(const X& o) { \
      if (this != &o) CopyFieldsFrom(o); \
      return *this; \
    } \
\
   private: \
    void CopyFieldsFrom(const X& o) { \
      (void)o; \
      LIST(TAV_RF_COPY) \
    } \
  }; \
  _Pragma("pack(pop)") static_assert(sizeof(X) == (SIZE), "size of " #X); \
  static_assert(alignof(X) == 1, #X " is byte-packed"); \
  template <> \
  struct RecordTraits<X> { \
    using Self = X; \
    LIST(TAV_RF_ASSERT) \
    static constexpr ::tavdata::FieldInfo kFields[] = {LIST(TAV_RF_INFO)}; \
    static constexpr ::tavdata::TailKind kTail = ::tavdata::detail::TailOf(kFields); \
    static constexpr uint32_t kTailCap = (TAIL_CAP); \
    static_assert(::tavdata::detail::TailOnlyLast(kFields), "only the last field of " #X " may be a tail"); \
    static_assert(::tavdata::detail::Contiguous(kFields, SIZE), "fields of " #X " leave no gap"); \
    static_assert((kTail == ::tavdata::TailKind::kNone) == (kTailCap == 0), "tail cap of " #X); \
    static constexpr ::tavdata::RecordInfo kInfo{#X,    (SIZE),  kFields, static_cast<uint32_t>(std::size(kFields)), \
                                                 kTail, kTailCap}; \
  };

#define TAV_DEFINE_RECORD(X, SIZE, LIST) TAV_DEFINE_RECORD_WITH_TAIL(X, SIZE, LIST, 0)
