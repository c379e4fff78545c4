// The column record of a table descriptor and the row layout a descriptor
// fixes for its statements.
//
// A descriptor class D holds only static constant data:
//   static constexpr const char* kTableName;      SQL table name
//   static constexpr const char* kKeyName;        key column ("" for none)
//   static constexpr const char* kAltKeyName;     alternate key column ("" for none)
//   static constexpr SColumn kColumns[];          the column table, in column order
//   static constexpr int32_t kRecordSize;         size of the payload record (R)
// and, only where the row is shared with a joined descriptor (the agreement
// and amendment families):
//   static constexpr int32_t kRowColumns;         indicators per row (Nrow)
//   static constexpr int32_t kRowTimestamps;      timestamp slots per row (Trow)
//   static constexpr bool kSharedRow;             true: the statement starts with
//                                                 no row; its compound record points
//                                                 it at the joined row
// Otherwise Nrow is the column count and Trow the number of timestamp
// columns, at least 1. One row is the record, then Nrow SQLLEN
// length/indicators, then Trow 16-byte TIMESTAMP_STRUCT slots, packed with
// no padding; the stride therefore depends on sizeof(SQLLEN).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tav::db {

// Type codes of a column.
inline constexpr int32_t kTypeVarchar = 0;
inline constexpr int32_t kTypeInt = 1;
inline constexpr int32_t kTypeAutoInt = 2;  // no descriptor uses it
inline constexpr int32_t kTypeDouble = 3;
inline constexpr int32_t kTypeTimestamp = 4;
inline constexpr int32_t kTypeTinyint = 5;
inline constexpr int32_t kTypeLongText = 6;
inline constexpr int32_t kTypeLongBinary = 7;
inline constexpr int kTypeCodeCount = 8;

struct SColumn {
  char name[32];
  int32_t type;
  int32_t size;
  int32_t offset;
  char constraint[64];
};

inline constexpr bool IsLongType(int32_t type) { return type == kTypeLongText || type == kTypeLongBinary; }

constexpr int32_t CountTimestampColumns(const SColumn* columns, int32_t count) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (columns[i].type == kTypeTimestamp) ++n;
  return n;
}

// The layout constants of descriptor D.
template <class D>
struct RowLayout {
  static constexpr int32_t kColumnCount = static_cast<int32_t>(std::size(D::kColumns));
  static constexpr int32_t kRecordSize = D::kRecordSize;
  static constexpr int32_t RowColumns() {
    if constexpr (requires { D::kRowColumns; })
      return D::kRowColumns;
    else
      return kColumnCount;
  }
  static constexpr int32_t RowTimestamps() {
    if constexpr (requires { D::kRowTimestamps; }) {
      return D::kRowTimestamps;
    } else {
      int32_t n = CountTimestampColumns(D::kColumns, kColumnCount);
      return n > 0 ? n : 1;
    }
  }
  static constexpr bool SharedRow() {
    if constexpr (requires { D::kSharedRow; })
      return D::kSharedRow;
    else
      return false;
  }
  static constexpr int32_t kRowColumns = RowColumns();
  static constexpr int32_t kRowTimestamps = RowTimestamps();
  static constexpr bool kSharedRow = SharedRow();
  static constexpr int32_t kIndicatorOffset = kRecordSize;
  static constexpr int32_t kTimestampOffset = kRecordSize + static_cast<int32_t>(sizeof(SQLLEN)) * kRowColumns;
  static constexpr int32_t kRowStride =
      kTimestampOffset + static_cast<int32_t>(sizeof(TIMESTAMP_STRUCT)) * kRowTimestamps;
};

static_assert(sizeof(TIMESTAMP_STRUCT) == 16, "an ODBC timestamp slot is 16 bytes");

}  // namespace tav::db
