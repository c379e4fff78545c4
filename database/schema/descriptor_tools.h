// Compile-time helpers for writing table descriptors over the column model
// of database/connection/column.h: column tables picked from or joined out of
// other tables, and the invariants every descriptor is checked against.
// Constant data only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "database/connection/column.h"

namespace tav::db {

// Bytes a fixed column's field takes in the payload record; long columns have
// none (their value is the record's variable tail).
constexpr int32_t FieldWidth(const SColumn& c) {
  switch (c.type) {
    case kTypeVarchar:
      return c.size + 1;
    case kTypeInt:
      return 4;
    case kTypeDouble:
      return 8;
    case kTypeTimestamp:
      return 16;
    case kTypeTinyint:
      return 1;
    default:
      return 0;
  }
}

// Bytes of the record field that receives a fixed column: its width, cut at
// the next field of the same column table or at the end of the record. Only
// the User password fields are narrower than their columns.
template <size_t N>
constexpr int32_t FieldBufferLength(const SColumn (&cols)[N], size_t i, int32_t record_size) {
  const SColumn& c = cols[i];
  int32_t limit = record_size;
  for (const SColumn& o : cols)
    if (!IsLongType(o.type) && o.offset > c.offset && o.offset < limit) limit = o.offset;
  const int32_t width = FieldWidth(c);
  return width < limit - c.offset ? width : limit - c.offset;
}

namespace schema_detail {

constexpr void SetText(char* to, size_t cap, std::string_view from) {
  size_t i = 0;
  for (; i < from.size() && i + 1 < cap; ++i) to[i] = from[i];
  for (; i < cap; ++i) to[i] = 0;
}

template <const auto& A, class Seq = std::make_index_sequence<std::size(A)>>
struct ColumnTable;
template <const auto& A, size_t... I>
struct ColumnTable<A, std::index_sequence<I...>> {
  static constexpr SColumn kValue[] = {A[I]...};
};

}  // namespace schema_detail

// A column table (a C array with static storage) made from a constexpr
// std::array, so that computed tables have the form of written ones.
template <const auto& A>
inline constexpr const auto& kColumnTable = schema_detail::ColumnTable<A>::kValue;

// Columns picked from a table by position.
template <size_t K, size_t N>
constexpr std::array<SColumn, K> PickColumns(const SColumn (&from)[N], const std::array<int, K>& at) {
  std::array<SColumn, K> out{};
  for (size_t i = 0; i < K; ++i) out[i] = from[static_cast<size_t>(at[i])];
  return out;
}

template <size_t K, size_t N>
constexpr std::array<SColumn, K> FirstColumns(const SColumn (&from)[N]) {
  static_assert(K <= N);
  std::array<SColumn, K> out{};
  for (size_t i = 0; i < K; ++i) out[i] = from[i];
  return out;
}

// The joined row of a compound: every column of the first table, then the
// columns of each further table without its key column 0.
template <size_t N, size_t... M>
constexpr auto JoinColumns(const SColumn (&first)[N], const SColumn (&... rest)[M]) {
  std::array<SColumn, N + ((M - 1) + ... + 0)> out{};
  size_t k = 0;
  for (const SColumn& c : first) out[k++] = c;
  auto append = [&](const auto& part) {
    for (size_t i = 1; i < std::size(part); ++i) out[k++] = part[i];
  };
  (append(rest), ...);
  return out;
}

// The same columns with the constraint of positions first..last replaced.
template <size_t N>
constexpr std::array<SColumn, N> WithConstraint(std::array<SColumn, N> cols, size_t first, size_t last,
                                                std::string_view constraint) {
  for (size_t i = first; i <= last; ++i)
    schema_detail::SetText(cols[i].constraint, sizeof cols[i].constraint, constraint);
  return cols;
}

// The invariants of a column table: known type codes, at most one long column
// and only as the last, timestamp size 19, every fixed field starting inside
// the record (and ending inside it but for the two User password fields,
// which are cut to their record fields), enough indicator and timestamp slots.
template <class D>
constexpr bool ValidDescriptor() {
  using L = RowLayout<D>;
  const auto& cols = D::kColumns;
  const size_t n = std::size(cols);
  if (L::kRowColumns < static_cast<int32_t>(n)) return false;
  if (L::kRowTimestamps < CountTimestampColumns(cols, static_cast<int32_t>(n))) return false;
  for (size_t i = 0; i < n; ++i) {
    const SColumn& c = cols[i];
    if (c.type < 0 || c.type >= kTypeCodeCount || c.type == kTypeAutoInt) return false;
    if (IsLongType(c.type)) {
      if (i + 1 != n) return false;
      continue;
    }
    if (c.type == kTypeTimestamp && c.size != 19) return false;
    if (c.offset < 0 || c.offset >= D::kRecordSize) return false;
    if (c.offset + FieldWidth(c) > D::kRecordSize && c.type != kTypeVarchar) return false;
  }
  return true;
}

}  // namespace tav::db
