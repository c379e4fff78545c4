// The row operations that the network module's own tables (Message, Offer)
// share: a payload of the table's record type, and a record accessor of
// the table made for one operation and released at its end, that reads,
// writes or deletes the object's payload. The objects of this folder
// (CMsg, COffer) own the payloads; each call serves the thread of the
// object that makes it. Failures are thrown as a CTavException with their
// code (E_OUTOFMEMORY when no accessor can be had).
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "database/connection/accessor_holder.h"
#include "database/connection/database.h"
#include "database/record/record.h"

namespace tav::table_rows {

// A record accessor of one table, released when the holder ends.
class CRecordHolder : public db::CAccessorHolder<db::IRecord> {
 public:
  CRecordHolder(db::IDatabase* db, const char* table) : CAccessorHolder(db ? db->CreateRecord(table) : nullptr) {
    if (!get()) ThrowResult(E_OUTOFMEMORY);
  }
};

// A payload of `size` bytes of the record type Struct.
template <class Struct>
IData* NewPayload(uint32_t size) {
  auto* d = new CData<Struct>();
  if (const ResultCode rc = d->Allocate(size); Failed(rc)) {
    d->Release();
    ThrowResult(rc);
  }
  return d;
}

// The row that `where` selects, read into data; false (data freed) when
// there is none.
inline bool ReadRow(db::IDatabase* db, const char* table, IData* data, const std::string& where) {
  CRecordHolder r(db, table);
  r->SetWhere(where.c_str());
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Read());
  const ResultCode rc = r->GetData(data);
  if (rc == S_DB_NO_DATA) {
    (void)data->Free();
    return false;
  }
  ThrowIfFailed(rc);
  return true;
}

// Whether the table has a row that `where` selects (counted: none logs
// nothing).
inline bool HasRow(db::IDatabase* db, const char* table, const std::string& where) {
  CRecordHolder r(db, table);
  r->SetWhere(where.c_str());
  return r->Exists();
}

// Inserts (insert) or updates the row that data holds.
inline void WriteRow(db::IDatabase* db, const char* table, IData* data, bool insert) {
  CRecordHolder r(db, table);
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(insert ? r->Insert() : r->Update());
}

// Deletes the rows that `where` selects.
inline void DeleteRows(db::IDatabase* db, const char* table, IData* data, const std::string& where) {
  CRecordHolder r(db, table);
  r->SetWhere(where.c_str());
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Delete());
}

}  // namespace tav::table_rows
