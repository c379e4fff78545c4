// CStatement<D>: a statement over one table descriptor D, with the row
// buffer whose layout D fixes (record, SQLLEN indicators, timestamp slots;
// see column.h) and the copy of row 0 between the buffer and a payload,
// the long column travelling as the payload's tail.
//
// The row pointer addresses the rows in use: the inline row, the joined row
// of a compound record (component descriptors start with none), or a row
// array of a bulk operation. Used by one thread at a time, under the
// connection's lock; the row copies themselves take no lock.
#pragma once

#include <cstring>

#include "database/connection/statement_base.h"

namespace tav::db {

template <class D>
class CStatement : public CStatementBase, public D {
 public:
  using Layout = RowLayout<D>;

  explicit CStatement(IDatabase* db) : CStatementBase(db) {
    std::memset(row_, 0, sizeof row_);
    row_ptr_ = Layout::kSharedRow ? nullptr : row_;
  }
  ~CStatement() override = default;

  void Destroy(unsigned flags) override {
    if (flags & 1) delete this;
    else this->~CStatement();
  }

  int32_t GetRowSize() override { return Layout::kRowStride; }
  int32_t GetColumnCount() override { return Layout::kColumnCount; }
  const SColumn* GetColumns() override { return D::kColumns; }
  SQLLEN* GetRowIndicators(int32_t row) override {
    return reinterpret_cast<SQLLEN*>(RowAt(row) + Layout::kIndicatorOffset);
  }
  SQLLEN* GetIndicators(int32_t row) override { return GetRowIndicators(row) + first_column_; }
  TIMESTAMP_STRUCT* GetTimestamps(int32_t row) override {
    return reinterpret_cast<TIMESTAMP_STRUCT*>(RowAt(row) + Layout::kTimestampOffset) + first_timestamp_;
  }
  void* GetColumnData(int32_t row, int32_t column) override { return RowAt(row) + D::kColumns[column].offset; }
  void ClearRow() override { std::memset(row_ptr_, 0, Layout::kRowStride); }
  int32_t GetRecordSize() override { return Layout::kRecordSize; }

  virtual bool IsReservedA() { return false; }
  virtual bool IsReservedB() { return false; }

  // The rows in use.
  uint8_t* GetRow() { return row_ptr_; }
  void SetRow(uint8_t* rows) { row_ptr_ = rows; }
  uint8_t* InlineRow() { return row_; }

  // Row 0's record (its first R bytes).
  uint8_t* Record() { return row_ptr_; }

 protected:
  uint8_t* RowAt(int32_t row) { return row_ptr_ + static_cast<ptrdiff_t>(row) * Layout::kRowStride; }

  alignas(8) uint8_t row_[Layout::kRowStride];
  uint8_t* row_ptr_;
};

}  // namespace tav::db
