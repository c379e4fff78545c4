// The database-bound list templates of the data objects:
//   CLst<X>        the rows of one table in a record vector, loaded by one
//                  read-all, deleted by a condition, bulk-inserted;
//   CMergeList<X>  handbook rows received from the centre (the input) and
//                  the rows a merge reported (the result);
//   CDataList<X>   several records in one plain payload, without a database.
// A concrete list supplies the table name and, where it needs them, the
// ORDER BY text and the direction. A list owns the payloads it holds: each
// holds one reference, SetData adds one for the list, and replacing or
// destroying a payload releases the list's reference. One thread at a time.
// Failures are thrown as a CTavException carrying the code (ThrowResult): the
// recordset's failed result of Load, DeleteRows and InsertAll, E_OUTOFMEMORY
// when the database has no recordset for the table, E_FAIL for GetAt and
// Merge without rows; GetAt out of range throws CArgumentOutOfRangeException.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/payload/payload_instances.h"
#include "database/recordset/recordset.h"
#include "objects/lists/data_object.h"

namespace tav {

// Replaces *held by data (whose reference the holder now owns) and releases the old one.
inline void ReplacePayload(IData** held, IData* data) {
  IData* old = *held;
  *held = data;
  if (old) old->Release();
}

// Takes a reference to data for the holder, replaces *held by it and
// answers the number of whole records of the given size it holds.
inline int32_t HoldPayload(IData** held, IData* data, size_t record_size) {
  if (data) data->AddRef();
  ReplacePayload(held, data);
  return *held ? static_cast<int32_t>((*held)->GetSize() / record_size) : 0;
}

template <class X, class V = CDataVector<X>>
class CLst : public CListObject {
 public:
  CLst() : rows_(new V()) {}
  ~CLst() override { ReplacePayload(&rows_, nullptr); }
  CLst(const CLst&) = delete;
  CLst& operator=(const CLst&) = delete;

  IData* GetData() override { return rows_; }
  void SetData(IData* data) override { count_ = HoldPayload(&rows_, data, sizeof(X)); }

  bool Load(const char* where) override {
    ReplacePayload(&rows_, new V());
    count_ = 0;
    Read(where, [&](db::IRecordset* rs) { return rs->SelectAll(rows_); });
    return count_ != 0;
  }

  void LoadSlice(const char* where, db::ListSlice& slice, int32_t rows) override {
    if (slice.done) return;
    if (!slice.started) {
      ReplacePayload(&rows_, new V());
      count_ = 0;
    }
    try {
      Read(where, [&](db::IRecordset* rs) { return rs->SelectSlice(rows_, &slice, rows); });
    } catch (...) {
      slice.done = true;
      throw;
    }
  }

  void DeleteRows(const char* where) override { DeleteWhere(GetTableName().c_str(), where); }

  void InsertAll() override {
    if (!rows_) return;
    db::CRecordsetHolder rs(CreateRecordset(GetTableName()));
    ThrowIfFailed(rs->InsertAll(rows_));
  }

  // The row count again from the byte size of the held rows (after the
  // rows were changed in place).
  void RecountRows() { count_ = RowCount(); }

  // Row index of the held rows.
  const X* GetAt(int32_t index) {
    if (!rows_ || !rows_->GetData()) ThrowResult(E_FAIL);
    if (index < 0 || index >= count_) throw eutil::CArgumentOutOfRangeException("index");
    return static_cast<const X*>(rows_->GetData()) + index;
  }

 private:
  int32_t RowCount() const { return rows_ ? static_cast<int32_t>(rows_->GetSize() / sizeof(X)) : 0; }

  // One read of the table's rows that meet where, in the list's order, into
  // the held rows; a failed read keeps none of the rows it may have fetched.
  template <class Select>
  void Read(const char* where, Select select) {
    const bool descending = IsOrderDescending();
    const std::string order = GetOrderBy();
    ResultCode r;
    {
      db::CRecordsetHolder rs(CreateRecordset(GetTableName()));
      rs->SetWhere(where ? where : "");
      rs->SetOrderBy(order.c_str());
      rs->SetDescending(descending);
      r = select(rs.get());
    }
    if (Failed(r)) {
      ReplacePayload(&rows_, new V());
      count_ = 0;
      ThrowResult(r);
    }
    count_ = RowCount();
  }

  IData* rows_;
};

template <class X, class V = CDataVector<X>>
class CMergeList : public MergeObject {
 public:
  CMergeList() : input_(new V()), result_(new V()) {}
  ~CMergeList() override {
    ReplacePayload(&result_, nullptr);
    ReplacePayload(&input_, nullptr);
  }
  CMergeList(const CMergeList&) = delete;
  CMergeList& operator=(const CMergeList&) = delete;

  IData* GetData() override { return input_; }
  void SetData(IData* data) override { input_count_ = HoldPayload(&input_, data, sizeof(X)); }

  void Merge() override {
    if (!input_ || !input_->GetData()) ThrowResult(E_FAIL);
    if (input_->GetSize() >= sizeof(X)) MergeRows(GetTableName().c_str(), input_, result_);
    result_count_ = static_cast<int32_t>(result_->GetSize() / sizeof(X));
  }
  IData* GetResult() override { return result_; }

 private:
  IData* input_;
  IData* result_;
};

template <class X, class P = CData<X>>
class CDataList : public CDataObject {
 public:
  CDataList() : rows_(new P()) {}
  ~CDataList() override { ReplacePayload(&rows_, nullptr); }
  CDataList(const CDataList&) = delete;
  CDataList& operator=(const CDataList&) = delete;

  int32_t GetCount() override { return count_; }
  IData* GetData() override { return rows_; }
  void SetData(IData* data) override { count_ = HoldPayload(&rows_, data, sizeof(X)); }

 private:
  int32_t count_ = 0;
  IData* rows_;
};

}  // namespace tav
