// The revision log: CRevision registers one change under a request's
// message code in table Notify (one row per code, carrying the revision
// number the database drew for its latest change and the life number of
// the revision sequence); CCurrentRevision reads the current values of the
// two sequences. Registration keeps CRevisionState up to date, so the
// process can leave its own changes out when it looks for changes made
// elsewhere. CLong holds one 32-bit payload.
// Threads: the objects serve one thread (the main thread in the server);
// the shared state is CRevisionState's, under its mutex.
#pragma once

#include <cstdint>
#include <string>

#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "objects/base/rec_object.h"
#include "objects/base/rec_output.h"

namespace tav {

class CCurrentRevision : public CRec<tavdata::CCurrentRevisionStruct> {
 public:
  CCurrentRevision() = default;
  std::string GetTableName() override { return "CurrentRevision"; }
  void AssignNewKey() override {}
  // A fresh record, then the one row of the current values.
  bool Read();
  int32_t GetRevision() { return GetRecord()->revision; }
  int32_t GetMaximumValue() { return GetRecord()->maximum_value; }
  int32_t GetLifenum() { return GetRecord()->lifenum; }
};

// The revision log's write lock, for the rest of the open transaction on
// the main database (Update); registrations of every process follow one
// another under it.
class CRevisionLock : public CRec<tavdata::CCurrentRevisionStruct> {
 public:
  CRevisionLock() = default;
  std::string GetTableName() override { return "RevisionLock"; }
  void AssignNewKey() override {}
};

class CRevision : public CRecOutput<tavdata::CRevisionStruct> {
 public:
  // The description of a message code ("eUpdateAgrQuery = (scUser |
  // dtAgreement | 7)"); the operator transport supplies its dictionary's.
  using Describer = std::string (*)(uint32_t code);
  static void SetDescriber(Describer describer);

  CRevision();
  ~CRevision() override;

  std::string GetTableName() override { return "Notify"; }
  void AssignNewKey() override {}
  // The row's revision drawn anew; the row as written and as it was go to
  // the new-row and the old-row vectors.
  void Update() override;

  // Registers one change under signal (see the algorithm in the source), in
  // one transaction on the main database under the log's write lock.
  void Register(int32_t signal);

  IData* GetNewRows() { return new_rows_; }
  IData* GetOldRows() { return old_rows_; }

 private:
  // What writing the signal's row gave: the revision drawn (0: no row came
  // back) and, for an existing row, the row as it was.
  struct Written {
    int32_t revision = 0;
    bool updated = false;
    int32_t old_revision = 0;
    int32_t old_lifenum = 0;
  };
  // The signal's row written (inserted or updated) under the life number.
  Written WriteRow(int32_t signal, int32_t lifenum);
  // The usual case in one statement; false when it wrote nothing.
  bool RegisterAtOnce(int32_t signal, const tavdata::CCurrentRevisionStruct& seen);

  IData* new_rows_;
  IData* old_rows_;
};

class CLong : public CDataObject {
 public:
  CLong() : data_(new CData<tavdata::CLongStruct>()) {}
  ~CLong() override { ReleaseHeld(data_); }
  CLong(const CLong&) = delete;
  CLong& operator=(const CLong&) = delete;
  IData* GetData() override { return data_; }
  void SetData(IData* data) override {
    if (data) data->AddRef();
    IData* old = data_;
    data_ = data;
    if (old) old->Release();
  }

 private:
  IData* data_;
};

}  // namespace tav
