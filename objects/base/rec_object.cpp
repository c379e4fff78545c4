/*
 * Runs single-record reads and writes through database accessors and turns failure codes into
 * exceptions. An operation by name first takes the connection lock and the kept accessor, then
 * passes that accessor to the overload that does the work. Because kept accessors carry their
 * settings from one use to the next, each operation sets the filter it depends on before running.
 * Parameters travel the same path as records of "Param", except that counters are drawn directly
 * in the database.
 */
#include "objects/base/rec_object.h"

#include <cstring>

#include "common/records/records.h"
#include "database/compound/status_note_read.h"
#include "database/connection/statement_base.h"
#include "database/record/counter_draw.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"

namespace tav {
namespace {

// Both limits leave out the terminator: CopyField may write field[max], so the fields need at
// least 31 and 255 bytes.
constexpr size_t kParamName = 30;
constexpr size_t kParamValue = 254;

// A fresh parameter record with the name (and value) filled in.
CData<tavdata::CParamStruct>* ParamRecord(const std::string& name, const std::string* value) {
  auto* data = new CData<tavdata::CParamStruct>();
  if (const ResultCode rc = data->Allocate(kDefaultRecordSize); Failed(rc)) {
    // No holder owns the payload yet, so it is released here before the throw.
    data->Release();
    ThrowResult(rc);
  }
  auto* p = static_cast<tavdata::CParamStruct*>(data->GetData());
  CopyField(p->name, kParamName, name);
  if (value) CopyField(p->value, kParamValue, *value);
  return data;
}

// The kept accessor of a name for the length of one operation, under the
// connection lock, so that no other thread's operation on the same accessor
// comes between the settings and the result.
class KeptUse {
 public:
  KeptUse(CTAVDb* db, const std::string& name) : lock_(Database(db)), r_(db->KeptRecord(name)) {
    if (!r_) ThrowResult(E_OUTOFMEMORY);
  }
  db::IRecord* get() const { return r_; }

 private:
  static db::IDatabase* Database(CTAVDb* db) {
    // Runs while lock_ is being initialised, so a null db is refused before the constructor calls
    // KeptRecord on it.
    if (!db || !db->GetDatabase()) ThrowResult(E_OUTOFMEMORY);
    return db->GetDatabase();
  }
  // Must stay declared before r_: members are initialised in this order, so the accessor is looked
  // up with the lock already held.
  db::OperationLock lock_;
  db::IRecord* r_;
};

// Drops the reference on every way out, also when the read or write throws. d must not be null.
struct DataHolder {
  IData* d;
  ~DataHolder() { d->Release(); }
};

}  // namespace

std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A'1 becomes 'A''1'.
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

void CopyField(char* field, size_t max, const std::string& text) {
  // With max 30, a text of 40 characters gives n = 30 and the terminator goes to field[30]; a text
  // of 5 ends at field[5].
  const size_t n = text.size() < max ? text.size() : max;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

db::IRecord* CRecObject::CreateRecord(const std::string& name) {
  db::IRecord* r = db_ ? db_->CreateRecord(name.c_str()) : nullptr;
  if (!r) ThrowResult(E_OUTOFMEMORY);
  return r;
}

bool CRecObject::ReadRecord(const std::string& name, IData* data, const std::string& where, const std::string& order_by,
                            bool descending) {
  KeptUse r(db_, name);
  return ReadRecord(r.get(), data, where, order_by, descending);
}

bool CRecObject::ReadRecord(db::IRecord* record, IData* data, const std::string& where, const std::string& order_by,
                            bool descending) {
  // All three settings are written on every read, even when empty, or a kept accessor would reuse
  // those of the previous caller.
  record->SetWhere(where.c_str());
  record->SetOrderBy(order_by.c_str());
  record->SetDescending(descending);
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Read());
  const ResultCode rc = record->GetData(data);
  // A missing row is an ordinary answer, so it is sorted out before the failure check.
  if (rc == S_DB_NO_DATA) return false;
  ThrowIfFailed(rc);
  return true;
}

bool CRecObject::ReadRecordWithNote(const std::string& name, IData* data, std::string& note, bool& found) {
  KeptUse r(db_, name);
  auto* with_note = dynamic_cast<db::IStatusNoteRead*>(r.get());
  // On a false return found is left untouched, so the caller must test the result before looking
  // at it.
  if (!with_note) return false;
  r.get()->SetWhere("");
  r.get()->SetOrderBy("");
  r.get()->SetDescending(false);
  ThrowIfFailed(r.get()->SetData(data));
  const ResultCode read = with_note->ReadWithNote(note);
  // The accessor may offer the interface and still decline this read; that counts as unsupported,
  // not as a failure.
  if (read == E_NOTIMPL) return false;
  ThrowIfFailed(read);
  const ResultCode rc = r.get()->GetData(data);
  found = rc != S_DB_NO_DATA;
  if (found) ThrowIfFailed(rc);
  return true;
}

bool CRecObject::Exists(const std::string& name, const std::string& where) {
  KeptUse r(db_, name);
  r.get()->SetWhere(where.c_str());
  return r.get()->Exists();
}

// The writes by name run on the kept accessor by the key of the record: a
// filter left from its last read plays no part.
void CRecObject::InsertRecord(const std::string& name, IData* data) {
  KeptUse r(db_, name);
  r.get()->SetWhere("");
  InsertRecord(r.get(), data);
}
void CRecObject::UpdateRecord(const std::string& name, IData* data) {
  KeptUse r(db_, name);
  r.get()->SetWhere("");
  UpdateRecord(r.get(), data);
}
void CRecObject::DeleteRecord(const std::string& name, IData* data) {
  KeptUse r(db_, name);
  r.get()->SetWhere("");
  DeleteRecord(r.get(), data);
}

namespace {
// Tells the bound database of a write of the record's table on every way
// out, a failed write too (it may have changed the row before it failed).
struct WriteNote {
  CTAVDb* db;
  db::IRecord* record;
  // Reads the table name from the record, so the accessor has to outlive the note. In the writes
  // by name it does, and the connection lock is still held here.
  ~WriteNote() {
    if (db) db->NoteWrite(record->GetTableName());
  }
};
}  // namespace

void CRecObject::InsertRecord(db::IRecord* record, IData* data) {
  // Declared ahead of SetData so that an exception from either call below still reports the write.
  WriteNote note{db_, record};
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Insert());
}
void CRecObject::UpdateRecord(db::IRecord* record, IData* data) {
  WriteNote note{db_, record};
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Update());
}
void CRecObject::DeleteRecord(db::IRecord* record, IData* data) {
  WriteNote note{db_, record};
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Delete());
}

std::string CRecObject::GetParam(const std::string& name) {
  std::string value;
  if (db_ && db_->FindKeptParam(name, value)) return value;
  // Taken before the read and handed to KeepParam with the value, so that a parameter change made
  // during the read can be noticed.
  const uint64_t changes = CTAVDb::ParamChanges();
  DataHolder data{ParamRecord(name, nullptr)};
  // The empty filter selects by the name in the record, so quotes in a name never become part of a
  // condition.
  const bool found = ReadRecord("Param", data.d, "", "", false);
  const auto* p = static_cast<const tavdata::CParamStruct*>(data.d->GetData());
  value.assign(p->value, strnlen(p->value, sizeof p->value));
  // Only a row that exists is offered for keeping; an absent name answers "" and is looked up
  // again next time.
  if (found && db_) db_->KeepParam(name, value, changes);
  return value;
}

int32_t CRecObject::InsertParam(const std::string& name, const std::string& value) {
  DataHolder data{ParamRecord(name, &value)};
  InsertRecord("Param", data.d);
  return 0;
}

int32_t CRecObject::UpdateParam(const std::string& name, const std::string& value) {
  DataHolder data{ParamRecord(name, &value)};
  UpdateRecord("Param", data.d);
  return 0;
}

int32_t CRecObject::DrawParam(const std::string& name) {
  int32_t drawn = 0;
  // The name is cut to the same 30 characters as in ParamRecord, so a long name draws from the row
  // that GetParam reads.
  ThrowIfFailed(db::DrawCounter(GetDatabase(), "System", name.substr(0, kParamName).c_str(), &drawn));
  return drawn;
}

}  // namespace tav
