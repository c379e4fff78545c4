// The output-record objects: a business object over one record whose
// writes hand back the rows as the database wrote them (the record-output
// accessors of the database layer).
//
//   CRecOutputObject  the base: read, exists, insert, update, delete,
//                     merge and update-with-old-row by logical name on the
//                     bound database, and the row count of the last write.
//   CRecOutput<X>     holds the record to write, the output rows of the last
//                     write and the merge actions (1 inserted, 2 updated).
//
// Each operation creates its accessor by name, runs it and releases it on
// every path. Failures are thrown as a CTavException carrying the code; a
// name the database does not know throws E_OUTOFMEMORY; a write without a
// record throws E_FAIL. One thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/payload/payload_instances.h"
#include "common/records/records.h"
#include "objects/base/rec_object.h"

// The operator connection an edit lock is taken for; the object layer only
// passes it on to the lock table.
namespace trs {
class ConnectionSink;
}

namespace tav::db {
class IRecordOutput;
}

namespace tav {

class CRecOutputObject : public CDbObject {
 public:
  ~CRecOutputObject() override = default;
  int32_t GetCount() override { return output_count_; }

  virtual void AssignNewKey() = 0;
  virtual void Insert() = 0;
  virtual void Update() = 0;
  virtual void Delete() = 0;
  virtual void Merge() = 0;
  virtual void Lock(const trs::ConnectionSink* /*holder*/) {}
  virtual void Unlock() {}
  virtual void CheckLock(const trs::ConnectionSink* /*holder*/) {}

  // The output accessor of that name on the bound database; E_OUTOFMEMORY
  // thrown for none. The caller releases it.
  db::IRecordOutput* CreateOutput(const std::string& name);

  bool ReadRecord(const std::string& name, IData* data, const std::string& where);
  bool Exists(const std::string& name, const std::string& where);
  void InsertRecord(const std::string& name, IData* data, IData* output);
  void UpdateRecord(const std::string& name, IData* data, IData* output);
  void DeleteRecord(const std::string& name, IData* data, IData* output);
  void MergeRecord(const std::string& name, IData* data, IData* output, IData* actions);
  void UpdateOutputRecord(const std::string& name, IData* data, IData* new_rows, IData* old_rows);

 protected:
  int32_t output_count_ = 0;
};

template <class X, class P = CData<X>, class V = CDataVector<X>>
class CRecOutput : public CRecOutputObject {
 public:
  CRecOutput() : data_(NewRecord()), output_(new V()), actions_(new CDataVector<tavdata::CLongStruct>()) {}
  ~CRecOutput() override {
    ReleaseHeld(actions_);
    ReleaseHeld(output_);
    ReleaseHeld(data_);
  }
  CRecOutput(const CRecOutput&) = delete;
  CRecOutput& operator=(const CRecOutput&) = delete;

  IData* GetData() override { return data_; }
  void SetData(IData* data) override {
    if (data) data->AddRef();
    IData* old = data_;
    data_ = data;
    if (old) old->Release();
  }

  // Each write starts from empty output rows and actions, so that they and
  // the row count tell what this write did; a failed write keeps the count.
  void Insert() override {
    IData* record = Held();
    ClearOutput();
    InsertRecord(GetTableName(), record, output_);
    Recount();
  }
  void Update() override {
    IData* record = Held();
    ClearOutput();
    UpdateRecord(GetTableName(), record, output_);
    Recount();
  }
  void Delete() override {
    IData* record = Held();
    ClearOutput();
    DeleteRecord(GetTableName(), record, output_);
    Recount();
  }
  void Merge() override {
    IData* record = Held();
    ClearOutput();
    MergeRecord(GetTableName(), record, output_, actions_);
    Recount();
  }

  X* GetRecord() { return static_cast<X*>(Held()->GetData()); }
  void NewData() {
    IData* fresh = NewRecord();
    ReleaseHeld(data_);
    data_ = fresh;
  }
  // A fresh zeroed record of size bytes (a record with its tail).
  void NewData(uint32_t size) {
    IData* fresh = NewRecord(size);
    ReleaseHeld(data_);
    data_ = fresh;
  }
  // The first output row of the last write.
  const X* GetOutput() {
    if (!data_) ThrowResult(E_FAIL);
    if (output_count_ <= 0 || !output_->GetData()) throw eutil::CArgumentOutOfRangeException("output");
    return static_cast<const X*>(output_->GetData());
  }
  IData* GetOutputRows() { return output_; }
  IData* GetActions() { return actions_; }
  // What the last write did with its first row: 1 inserted, 2 updated (a
  // merge's action). No output row: CArgumentOutOfRangeException; no
  // record: E_FAIL.
  int32_t GetMergeAction() {
    if (output_count_ <= 0) throw eutil::CArgumentOutOfRangeException();
    Held();
    if (actions_->GetSize() < sizeof(tavdata::CLongStruct) || !actions_->GetData()) ThrowResult(E_FAIL);
    int32_t action = 0;
    std::memcpy(&action, actions_->GetData(), sizeof action);
    return action;
  }

 protected:
  IData* Held() {
    if (!data_ || !data_->GetData()) ThrowResult(E_FAIL);
    return data_;
  }
  void ClearOutput() {
    (void)output_->Free();
    (void)actions_->Free();
  }
  void Recount() { output_count_ = static_cast<int32_t>(output_->GetSize() / sizeof(X)); }
  static IData* NewRecord(uint32_t size = static_cast<uint32_t>(sizeof(X))) {
    P* fresh = new P();
    if (const ResultCode rc = fresh->Allocate(size); Failed(rc)) {
      fresh->Release();
      ThrowResult(rc);
    }
    return fresh;
  }

  IData* data_;
  IData* output_;
  IData* actions_;
};

}  // namespace tav
