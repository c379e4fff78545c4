#include "objects/base/rec_object.h"

#include <cstring>

#include "common/records/records.h"
#include "database/record/counter_draw.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"

namespace tav {
namespace {

constexpr size_t kParamName = 30;
constexpr size_t kParamValue = 254;

// Releases a record accessor on every way out of a scope.
class RecordHolder {
 public:
  explicit RecordHolder(db::IRecord* r) : r_(r) {}
  ~RecordHolder() { r_->Release(); }
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  db::IRecord* get() const { return r_; }

 private:
  db::IRecord* r_;
};

// A fresh parameter record with the name (and value) filled in.
CData<tavdata::CParamStruct>* ParamRecord(const std::string& name, const std::string* value) {
  auto* data = new CData<tavdata::CParamStruct>();
  if (const ResultCode rc = data->Allocate(kDefaultRecordSize); Failed(rc)) {
    data->Release();
    ThrowResult(rc);
  }
  auto* p = static_cast<tavdata::CParamStruct*>(data->GetData());
  CopyField(p->name, kParamName, name);
  if (value) CopyField(p->value, kParamValue, *value);
  return data;
}

struct DataHolder {
  IData* d;
  ~DataHolder() { d->Release(); }
};

}  // namespace

std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

void CopyField(char* field, size_t max, const std::string& text) {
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
  RecordHolder r(CreateRecord(name));
  return ReadRecord(r.get(), data, where, order_by, descending);
}

bool CRecObject::ReadRecord(db::IRecord* record, IData* data, const std::string& where, const std::string& order_by,
                            bool descending) {
  record->SetWhere(where.c_str());
  record->SetOrderBy(order_by.c_str());
  record->SetDescending(descending);
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Read());
  const ResultCode rc = record->GetData(data);
  if (rc == S_DB_NO_DATA) return false;
  ThrowIfFailed(rc);
  return true;
}

bool CRecObject::Exists(const std::string& name, const std::string& where) {
  RecordHolder r(CreateRecord(name));
  r.get()->SetWhere(where.c_str());
  return r.get()->Exists();
}

void CRecObject::InsertRecord(const std::string& name, IData* data) {
  RecordHolder r(CreateRecord(name));
  InsertRecord(r.get(), data);
}
void CRecObject::UpdateRecord(const std::string& name, IData* data) {
  RecordHolder r(CreateRecord(name));
  UpdateRecord(r.get(), data);
}
void CRecObject::DeleteRecord(const std::string& name, IData* data) {
  RecordHolder r(CreateRecord(name));
  DeleteRecord(r.get(), data);
}
void CRecObject::InsertRecord(db::IRecord* record, IData* data) {
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Insert());
}
void CRecObject::UpdateRecord(db::IRecord* record, IData* data) {
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Update());
}
void CRecObject::DeleteRecord(db::IRecord* record, IData* data) {
  ThrowIfFailed(record->SetData(data));
  ThrowIfFailed(record->Delete());
}

std::string CRecObject::GetParam(const std::string& name) {
  DataHolder data{ParamRecord(name, nullptr)};
  ReadRecord("Param", data.d, "", "", false);
  const auto* p = static_cast<const tavdata::CParamStruct*>(data.d->GetData());
  return std::string(p->value, strnlen(p->value, sizeof p->value));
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
  ThrowIfFailed(db::DrawCounter(GetDatabase(), "System", name.substr(0, kParamName).c_str(), &drawn));
  return drawn;
}

}  // namespace tav
