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

#include <algorithm>
#include <cstring>

#include "common/payload/data.h"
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
    if (flags & 1)
      delete this;
    else
      this->~CStatement();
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

  // Payload to row 0 (before binding the parameters of a write): the
  // record, the long tail, the indicators and the timestamp slots.
  [[nodiscard]] virtual ResultCode LoadRow(IData* data) {
    if (!data) return E_POINTER;
    size_t n = std::min<size_t>(data->GetSize(), Layout::kRecordSize);
    if (n) std::memcpy(row_ptr_, data->GetData(), n);
    ResultCode rc = LoadLongTail(data);
    if (Failed(rc)) return rc;
    PrepareIndicators(0);
    PackTimestamps(0);
    return S_OK;
  }

  // Row 0 to payload (after a fetch); S_DB_NO_DATA after the last row.
  [[nodiscard]] virtual ResultCode StoreRow(IData* data) {
    if (!data) return E_POINTER;
    if (data->GetSize() < static_cast<uint32_t>(Layout::kRecordSize)) return E_FAIL;
    if (IsEof()) return S_DB_NO_DATA;
    UnpackTimestamps(0);
    TrimTextColumns(0);
    ResultCode rc = data->Write(row_ptr_, Layout::kRecordSize);
    if (Failed(rc)) return rc;
    return StoreLongTail(data);
  }

  // Whether a payload can take row 0 (after a fetch): E_POINTER without
  // one, E_FAIL for one shorter than the record, S_DB_NO_DATA after the
  // last row, else S_OK.
  [[nodiscard]] ResultCode CheckRowTarget(IData* data) const {
    if (!data) return E_POINTER;
    if (data->GetSize() < static_cast<uint32_t>(Layout::kRecordSize)) return E_FAIL;
    return eof_ ? S_DB_NO_DATA : S_OK;
  }

  // Row 0 (after a fetch) to a payload that ends where the long value ends
  // (one zero byte when there is none), so that a shorter (or absent) value
  // never leaves an earlier row's bytes behind it. A payload of another
  // size is freed and allocated anew (reallocate) or resized.
  [[nodiscard]] ResultCode StoreSizedRow(IData* data, bool reallocate) {
    UnpackTimestamps(0);
    TrimTextColumns(0);
    if (!HasLongColumn()) return data->Write(row_ptr_, Layout::kRecordSize);
    const uint32_t length = long_data_ ? static_cast<uint32_t>(long_length_) : 1u;
    const uint32_t want = static_cast<uint32_t>(Layout::kRecordSize - 1) + length;
    if (data->GetSize() != want) {
      if (reallocate) data->Free();
      ResultCode rc = reallocate ? data->Allocate(want) : data->Resize(want);
      if (rc != S_OK) return rc;
      if (data->GetSize() != want || !data->GetData()) return E_FAIL;
    }
    ResultCode rc = data->Write(row_ptr_, Layout::kRecordSize);
    if (rc != S_OK) return rc;
    uint8_t* bytes = static_cast<uint8_t*>(data->GetData());
    if (long_data_)
      std::memcpy(bytes + (Layout::kRecordSize - 1), long_data_, length);
    else
      bytes[Layout::kRecordSize - 1] = 0;
    return S_OK;
  }

  // The payload's tail (from the record's last byte) to the long-data buffer.
  [[nodiscard]] virtual ResultCode LoadLongTail(IData* data) {
    if (!HasLongColumn()) return S_OK;
    ReleaseLongData();
    int64_t length = static_cast<int64_t>(data->GetSize()) - (Layout::kRecordSize - 1);
    if (length <= 0) return S_OK;
    const uint8_t* tail = static_cast<const uint8_t*>(data->GetData()) + (Layout::kRecordSize - 1);
    if (LastColumn().type == kTypeLongText && length == 1 && tail[0] == 0) return S_OK;
    if (!SetLongData(tail, static_cast<int32_t>(length))) return E_OUTOFMEMORY;
    return S_OK;
  }

  // The long-data buffer to the payload's tail, growing the payload.
  [[nodiscard]] virtual ResultCode StoreLongTail(IData* data) {
    if (!HasLongColumn() || !long_data_) return S_OK;
    uint32_t need = static_cast<uint32_t>(Layout::kRecordSize - 1 + long_length_);
    if (data->GetSize() < need) {
      ResultCode rc = data->Resize(need);
      if (Failed(rc)) return rc;
    }
    std::memcpy(static_cast<uint8_t*>(data->GetData()) + (Layout::kRecordSize - 1), long_data_,
                static_cast<size_t>(long_length_));
    return S_OK;
  }

  // The caller's WHERE text as a condition over the columns of D's table
  // with bound values; false when the text is refused. ParseWhereFilter
  // decides, as it does for every other caller (a bare value is D's key).
  bool ParseWhere(SqlFilter& out, std::string* why = nullptr) {
    return ParseWhereFilter(where_, Columns(), D::kKeyName, out, why);
  }
  // The parsed WHERE text appended to the statement's text; a refused one
  // empties the whole text and answers false.
  bool AppendWhere(SqlFilter& filter) {
    if (!ParseWhere(filter)) {
      sql_.clear();
      return false;
    }
    sql_ += filter.sql;
    return true;
  }
  // The caller's ORDER BY text checked against the columns of D's table.
  bool ParseOrder(std::string& out, std::string* why = nullptr) { return ParseOrderBy(order_by_, Columns(), out, why); }
  static const ColumnSet& Columns() {
    static const ColumnSet columns = ColumnSet::OfTable<D>();
    return columns;
  }

  // The rows in use.
  uint8_t* GetRow() { return row_ptr_; }
  void SetRow(uint8_t* rows) { row_ptr_ = rows; }
  uint8_t* InlineRow() { return row_; }

  // Row 0's record (its first R bytes).
  uint8_t* Record() { return row_ptr_; }

 protected:
  static const SColumn& LastColumn() { return D::kColumns[Layout::kColumnCount - 1]; }
  static bool HasLongColumn() { return IsLongType(LastColumn().type); }
  uint8_t* RowAt(int32_t row) { return row_ptr_ + static_cast<ptrdiff_t>(row) * Layout::kRowStride; }
  const void* RowAddress() const override { return row_ptr_; }

  alignas(8) uint8_t row_[Layout::kRowStride];
  uint8_t* row_ptr_;
};

}  // namespace tav::db
