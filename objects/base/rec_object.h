// The record objects: a business object over one payload record of one
// table, bound to the main or the archive database.
//
//   CRecObject  the base: the record operations every such object has
//               (read, exists, insert, update, delete by logical name on
//               the bound database), its lock operations (which do
//               nothing here), and the named parameters of the bound
//               database (GetParam, InsertParam, UpdateParam, DrawParam).
//   CRec<X, P>  holds one record X in a reference-counted payload P
//               (CData<X> unless named) from construction on; its insert,
//               update and delete write that record into the table that
//               GetTableName names.
//
// The operations by name run on the bound database's kept accessor of that
// name (its statements stay prepared from one request to the next), under
// the connection lock for their whole length. Failures are thrown as a CTavException
// carrying the code (the accessor has logged its own line); a name the
// database does not know throws E_OUTOFMEMORY. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "common/payload/payload_instances.h"
#include "common/sync/connection_sink.h"
#include "objects/lists/data_object.h"

namespace tav::db {
class IRecord;
}

namespace tav {

// A WHERE text literal: the text in single quotes, inner quotes doubled. The
// filter parser binds it as a parameter, so the text is compared as data.
std::string SqlText(const std::string& text);

// Copies at most max characters of text into field (max + 1 bytes) and
// terminates it.
void CopyField(char* field, size_t max, const std::string& text);

class CRecObject : public CDbObject {
 public:
  ~CRecObject() override = default;

  virtual void AssignNewKey() = 0;
  virtual void Insert() = 0;
  virtual void Update() = 0;
  virtual void Delete() = 0;
  // The edit lock of the object, held by the connection sink of the
  // operator who took it; nothing here.
  virtual void Lock(const trs::ConnectionSink* /*holder*/) {}
  virtual void Unlock() {}
  virtual void CheckLock(const trs::ConnectionSink* /*holder*/) {}
  // The value of the named parameter of the bound database ("" when it has
  // no row); names are cut to 30 characters. The participant code is read
  // once and then kept by the bound database.
  virtual std::string GetParam(const std::string& name);
  // Insert or update the named parameter (values cut to 254 characters);
  // 0, failures thrown.
  virtual int32_t InsertParam(const std::string& name, const std::string& value);
  virtual int32_t UpdateParam(const std::string& name, const std::string& value);

  // Draws the next value of an integer parameter (max_agr_num,
  // max_doc_num) atomically in the database: the value before the draw,
  // 1 for an absent or empty parameter, which is left at 2.
  int32_t DrawParam(const std::string& name);

  // The record accessor of that name on the bound database; E_OUTOFMEMORY
  // thrown for none. The caller releases it.
  db::IRecord* CreateRecord(const std::string& name);

  // Reads one row into data: by the key fields of data when where is
  // empty, else the first row that meets where in the given order. False
  // when there is no such row; failures thrown.
  bool ReadRecord(const std::string& name, IData* data, const std::string& where, const std::string& order_by,
                  bool descending);
  bool ReadRecord(db::IRecord* record, IData* data, const std::string& where, const std::string& order_by,
                  bool descending);
  // Reads the row of data's key together with the note of its status, on
  // the kept accessor of that name when it reads both in one statement:
  // true then, found telling whether the row was there; false when the
  // accessor reads them apart (nothing was read). Failures thrown.
  bool ReadRecordWithNote(const std::string& name, IData* data, std::string& note, bool& found);
  // Whether the table has a row that meets where.
  bool Exists(const std::string& name, const std::string& where);
  void InsertRecord(const std::string& name, IData* data);
  void UpdateRecord(const std::string& name, IData* data);
  void DeleteRecord(const std::string& name, IData* data);
  void InsertRecord(db::IRecord* record, IData* data);
  void UpdateRecord(db::IRecord* record, IData* data);
  void DeleteRecord(db::IRecord* record, IData* data);
};

// Releases a payload held by a record object.
inline void ReleaseHeld(IData*& held) {
  if (held) held->Release();
  held = nullptr;
}

template <class X, class P = CData<X>>
class CRec : public CRecObject {
 public:
  CRec() : data_(NewDefault()) {}
  ~CRec() override { ReleaseHeld(data_); }
  CRec(const CRec&) = delete;
  CRec& operator=(const CRec&) = delete;

  IData* GetData() override { return data_; }
  // Takes a reference to data; the previous record is released.
  void SetData(IData* data) override {
    if (data) data->AddRef();
    IData* converted = ConvertData(data);
    IData* old = data_;
    data_ = converted;
    if (old) old->Release();
  }

  void Insert() override { InsertRecord(GetTableName(), Held()); }
  void Update() override { UpdateRecord(GetTableName(), Held()); }
  void Delete() override { DeleteRecord(GetTableName(), Held()); }

  virtual IData* ConvertData(IData* data) { return data; }

  // The record's bytes; E_FAIL thrown without a record.
  X* GetRecord() { return static_cast<X*>(Held()->GetData()); }
  // A fresh default record in place of the held one.
  void NewData() {
    IData* fresh = NewDefault();
    ReleaseHeld(data_);
    data_ = fresh;
  }
  // A fresh zeroed record of size bytes (a record with its tail).
  void NewData(uint32_t size) {
    P* fresh = new P();
    if (const ResultCode rc = fresh->Allocate(size); Failed(rc)) {
      fresh->Release();
      ThrowResult(rc);
    }
    ReleaseHeld(data_);
    data_ = fresh;
  }

 protected:
  // The held record, which must have a buffer: E_FAIL thrown otherwise.
  IData* Held() {
    if (!data_ || !data_->GetData()) ThrowResult(E_FAIL);
    return data_;
  }
  static IData* NewDefault() {
    P* fresh = new P();
    if (const ResultCode rc = fresh->Allocate(static_cast<uint32_t>(sizeof(X))); Failed(rc)) {
      fresh->Release();
      ThrowResult(rc);
    }
    return fresh;
  }

  IData* data_;
};

}  // namespace tav
