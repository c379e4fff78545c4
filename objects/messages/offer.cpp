#include "objects/messages/offer.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/connection/database.h"
#include "database/record/record.h"

namespace tav {
namespace {

constexpr uint32_t kHead = sizeof(tavdata::COfferStruct);

class RecordHolder {
 public:
  explicit RecordHolder(db::IRecord* r) : r_(r) {
    if (!r_) ThrowResult(E_OUTOFMEMORY);
  }
  ~RecordHolder() { r_->Release(); }
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  db::IRecord* operator->() const { return r_; }

 private:
  db::IRecord* r_;
};

IData* NewOffer(uint32_t size) {
  auto* d = new CData<tavdata::COfferStruct>();
  if (const ResultCode rc = d->Allocate(size); Failed(rc)) {
    d->Release();
    ThrowResult(rc);
  }
  return d;
}

}  // namespace

std::string OfferCondition(uint8_t kind, const std::string& number) {
  return "obj_type = " + std::to_string(kind) + " AND obj_num = " + SqlText(number);
}

COffer::COffer(db::IDatabase* db) : db_(db) { AllocBody(kHead); }

COffer::~COffer() {
  if (data_) data_->Release();
}

void COffer::AllocBody(uint32_t length) {
  IData* fresh = NewOffer(kHead + length);
  if (data_) data_->Release();
  data_ = fresh;
}

bool COffer::IsEmpty() const { return !data_ || !data_->GetData(); }

tavdata::COfferStruct* COffer::GetRecord() {
  if (IsEmpty()) ThrowResult(E_FAIL);
  return static_cast<tavdata::COfferStruct*>(data_->GetData());
}

std::string COffer::GetBody() {
  const tavdata::COfferStruct* o = GetRecord();
  const uint32_t size = data_->GetSize();
  if (size <= kHead) return {};
  std::string body(reinterpret_cast<const char*>(o) + (kHead - 1), size - kHead);
  return body;
}

void COffer::CheckKeys() {
  const tavdata::COfferStruct* o = GetRecord();
  if (strnlen(o->msg_id, sizeof o->msg_id) > kOfferKeyLength ||
      strnlen(o->obj_num, sizeof o->obj_num) > kOfferKeyLength)
    ThrowResult(E_INVALIDARG);
}

bool COffer::LoadByObject(uint8_t kind, const std::string& number) {
  IData* fresh = NewOffer(kDefaultRecordSize);
  if (data_) data_->Release();
  data_ = fresh;
  RecordHolder r(db_ ? db_->CreateRecord("Offer") : nullptr);
  r->SetWhere(OfferCondition(kind, number).c_str());
  ThrowIfFailed(r->SetData(data_));
  ThrowIfFailed(r->Read());
  const ResultCode rc = r->GetData(data_);
  if (rc == S_DB_NO_DATA) {
    (void)data_->Free();
    return false;
  }
  ThrowIfFailed(rc);
  return true;
}

void COffer::Insert() {
  CheckKeys();
  RecordHolder r(db_ ? db_->CreateRecord("Offer") : nullptr);
  ThrowIfFailed(r->SetData(data_));
  ThrowIfFailed(r->Insert());
}

void COffer::Update() {
  CheckKeys();
  RecordHolder r(db_ ? db_->CreateRecord("Offer") : nullptr);
  ThrowIfFailed(r->SetData(data_));
  ThrowIfFailed(r->Update());
}

void COffer::DeleteByObject(uint8_t kind, const std::string& number) {
  if (IsEmpty()) return;
  RecordHolder r(db_ ? db_->CreateRecord("Offer") : nullptr);
  r->SetWhere(OfferCondition(kind, number).c_str());
  ThrowIfFailed(r->SetData(data_));
  ThrowIfFailed(r->Delete());
}

bool CTavOffer::LoadByObject(uint8_t kind, const std::string& number) {
  NewData();
  return ReadRecord("Offer", data_, OfferCondition(kind, number), "", false);
}

}  // namespace tav
