/*
 * Runs each record operation through a short-lived accessor, made by CreateOutput from the logical
 * name and released by its holder when the method ends. A write binds its record first and then
 * runs, and a failing step throws before the next one starts. Results go into the objects the
 * caller passed.
 */
#include "objects/base/rec_output.h"

#include "database/compound/record_output.h"
#include "database/connection/accessor_holder.h"
#include "objects/base/tav_db.h"

namespace tav {
namespace {

using OutputHolder = db::CAccessorHolder<db::IRecordOutput>;

}  // namespace

db::IRecordOutput* CRecOutputObject::CreateOutput(const std::string& name) {
  // An unbound database and an unknown name both end as null here, so callers get a usable pointer
  // or an exception.
  db::IRecordOutput* r = db_ ? db_->CreateRecordOutput(name.c_str()) : nullptr;
  if (!r) ThrowResult(E_OUTOFMEMORY);
  return r;
}

bool CRecOutputObject::ReadRecord(const std::string& name, IData* data, const std::string& where) {
  OutputHolder r(CreateOutput(name));
  r->SetWhere(where.c_str());
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Read(data));
  // A missing row is an answer, not an error: it returns false before the general check, so data
  // counts as read only on true.
  const ResultCode rc = r->GetData(data);
  if (rc == S_DB_NO_DATA) return false;
  ThrowIfFailed(rc);
  return true;
}

bool CRecOutputObject::Exists(const std::string& name, const std::string& where) {
  OutputHolder r(CreateOutput(name));
  r->SetWhere(where.c_str());
  // No record is bound, because the condition alone decides.
  return r->Exists();
}

void CRecOutputObject::InsertRecord(const std::string& name, IData* data, IData* output) {
  OutputHolder r(CreateOutput(name));
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Insert(output));
}

void CRecOutputObject::UpdateRecord(const std::string& name, IData* data, IData* output) {
  OutputHolder r(CreateOutput(name));
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Update(output));
}

void CRecOutputObject::DeleteRecord(const std::string& name, IData* data, IData* output) {
  OutputHolder r(CreateOutput(name));
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Delete(output));
}

void CRecOutputObject::MergeRecord(const std::string& name, IData* data, IData* output, IData* actions) {
  OutputHolder r(CreateOutput(name));
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Merge(output, actions));
}

void CRecOutputObject::UpdateOutputRecord(const std::string& name, IData* data, IData* new_rows, IData* old_rows) {
  OutputHolder r(CreateOutput(name));
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->UpdateOutput(new_rows, old_rows));
}

}  // namespace tav
