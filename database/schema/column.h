// The model every table descriptor is written in: the column record, the
// type codes and the layout of one row of a statement's row buffer.
// Descriptors are constant data fixed at build time and are read from any
// thread; nothing here changes at run time.
#pragma once

#include <sqltypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Type code of a column: how the column is declared, bound and laid out in
// the payload record. Code 2 (an automatically numbering integer) is known to
// the driver type probe but used by no descriptor.
enum ColumnType : int32_t {
  kVarchar = 0,     // char[size + 1], NUL-terminated cp1251
  kInt = 1,         // int32_t
  kAutoInt = 2,     // not used by any descriptor
  kDouble = 3,      // double
  kTimestamp = 4,   // 16-byte SYSTEMTIME; size 19
  kTinyint = 5,     // uint8_t
  kLongText = 6,    // the record's variable tail, text
  kLongBinary = 7,  // the record's variable tail, bytes
};
inline constexpr int32_t kTypeCodeCount = 8;

// One column of a descriptor, in column order. The order is the order of the
// columns in every SELECT, INSERT, CREATE TABLE and MERGE text and of the
// bound columns and parameters.
struct CColumn {
  char name[32];        // column name, lower case
  int32_t type;         // ColumnType
  int32_t size;         // characters (varchar), 19 (timestamp), bytes (long), else 0
  int32_t offset;       // field offset in the payload record
  char constraint[64];  // written after the column in CREATE TABLE; may be empty
};

constexpr bool IsLongType(int32_t type) { return type == kLongText || type == kLongBinary; }

// Bytes a column's field takes in the payload record; long columns have none.
constexpr int32_t FieldWidth(const CColumn& c) {
  switch (c.type) {
    case kVarchar: return c.size + 1;
    case kInt: return 4;
    case kDouble: return 8;
    case kTimestamp: return 16;
    case kTinyint: return 1;
    default: return 0;
  }
}

// The row of a statement's row buffer: the payload record first, then one
// length/indicator per column of the (joined) row, then one ODBC timestamp
// slot per timestamp column, at least one. Indicators are SQLLEN wide and
// start at the first SQLLEN-aligned byte after the record, so every row of an
// array keeps them aligned; the stride is a multiple of that alignment.
template <int32_t RecordSize, int32_t IndicatorSlots, int32_t TimestampSlots>
struct RowLayout {
  static_assert(RecordSize > 0 && IndicatorSlots > 0 && TimestampSlots > 0);
  static constexpr int32_t kRecordSize = RecordSize;
  static constexpr int32_t kIndicatorSlots = IndicatorSlots;
  static constexpr int32_t kTimestampSlots = TimestampSlots;
  static constexpr size_t kIndicatorOffset =
      (static_cast<size_t>(RecordSize) + alignof(SQLLEN) - 1) / alignof(SQLLEN) * alignof(SQLLEN);
  static constexpr size_t kTimestampOffset = kIndicatorOffset + sizeof(SQLLEN) * IndicatorSlots;
  static constexpr size_t kRowSize = kTimestampOffset + sizeof(SQL_TIMESTAMP_STRUCT) * TimestampSlots;
  static_assert(kRowSize % alignof(SQLLEN) == 0);
};

namespace schema_detail {

constexpr void CopyText(char* to, size_t cap, std::string_view from) {
  size_t i = 0;
  for (; i < from.size() && i + 1 < cap; ++i) to[i] = from[i];
  for (; i < cap; ++i) to[i] = 0;
}

}  // namespace schema_detail

// Columns picked from a table by position, for descriptors over a subset of
// a table's columns.
template <size_t K, size_t N>
constexpr std::array<CColumn, K> PickColumns(const std::array<CColumn, N>& from, const std::array<int, K>& at) {
  std::array<CColumn, K> out{};
  for (size_t i = 0; i < K; ++i) out[i] = from[static_cast<size_t>(at[i])];
  return out;
}

template <size_t K, size_t N>
constexpr std::array<CColumn, K> FirstColumns(const std::array<CColumn, N>& from) {
  static_assert(K <= N);
  std::array<CColumn, K> out{};
  for (size_t i = 0; i < K; ++i) out[i] = from[i];
  return out;
}

// The joined row of a compound: all columns of the first table, then the
// columns of each further table without its key column 0.
template <size_t N, size_t... M>
constexpr auto JoinColumns(const std::array<CColumn, N>& first, const std::array<CColumn, M>&... rest) {
  std::array<CColumn, N + ((M - 1) + ... + 0)> out{};
  size_t k = 0;
  for (const CColumn& c : first) out[k++] = c;
  auto append = [&](const auto& part) {
    for (size_t i = 1; i < part.size(); ++i) out[k++] = part[i];
  };
  (append(rest), ...);
  return out;
}

// The same columns with the constraint of positions first..last replaced.
template <size_t N>
constexpr std::array<CColumn, N> WithConstraint(std::array<CColumn, N> cols, size_t first, size_t last,
                                                std::string_view constraint) {
  for (size_t i = first; i <= last; ++i) schema_detail::CopyText(cols[i].constraint, sizeof cols[i].constraint, constraint);
  return cols;
}

// Bytes of the record field that receives a fixed column: its width, cut at
// the next field of the descriptor (the User password fields are narrower
// than their columns), or at the end of the record.
template <size_t N>
constexpr int32_t FieldBufferLength(const std::array<CColumn, N>& cols, size_t i, int32_t record_size) {
  const CColumn& c = cols[i];
  int32_t limit = record_size;
  for (const CColumn& o : cols)
    if (!IsLongType(o.type) && o.offset > c.offset && o.offset < limit) limit = o.offset;
  const int32_t width = FieldWidth(c);
  return width < limit - c.offset ? width : limit - c.offset;
}

constexpr int32_t CountTimestamps(const CColumn* cols, size_t n) {
  int32_t k = 0;
  for (size_t i = 0; i < n; ++i) k += cols[i].type == kTimestamp ? 1 : 0;
  return k;
}

// Checks of the column-table invariants every descriptor must satisfy; each
// descriptor header static_asserts them.
template <class D>
constexpr bool ValidDescriptor() {
  const auto& cols = D::kColumns;
  if (static_cast<int32_t>(cols.size()) != D::kColumnCount) return false;
  if (D::kIndicatorSlots < D::kColumnCount) return false;
  if (D::kTimestampSlots < CountTimestamps(cols.data(), cols.size())) return false;
  for (size_t i = 0; i < cols.size(); ++i) {
    const CColumn& c = cols[i];
    if (c.type < 0 || c.type >= kTypeCodeCount || c.type == kAutoInt) return false;
    if (IsLongType(c.type)) {
      if (i + 1 != cols.size()) return false;  // a long column is always last
      continue;
    }
    if (c.offset < 0 || c.offset + FieldWidth(c) > D::kRecordSize) {
      // The two password fields of User are narrower than their columns.
      if (!(c.type == kVarchar && c.offset < D::kRecordSize)) return false;
    }
    if (c.type == kTimestamp && c.size != 19) return false;
  }
  return true;
}
