/*
 * Wraps reference-counted notification payloads and sorts them by the number in info_type. CNotify
 * starts with an allocated record or shares one passed in, and its Is... tests combine a number
 * range with a non-empty object number. NormalizeInfoType moves the legacy numbers into the
 * agreement range, so it has to run before those tests if legacy input is to be recognised.
 * CCCNotify only reads its record, and both classes check the size before casting.
 */
#include "objects/notify/notify.h"

#include <cstring>

#include "common/errors/exceptions.h"

namespace tav {
namespace {

// The new reference is taken before the old one is dropped, so passing the payload already held
// cannot destroy it midway.
void Adopt(IData*& held, IData* data) {
  if (data) data->AddRef();
  IData* old = held;
  held = data;
  if (old) old->Release();
}

}  // namespace

CNotify::CNotify() { NewData(); }

// Null is accepted here; the accessors then throw E_FAIL until a payload is set.
CNotify::CNotify(IData* data) : data_(data) {
  if (data_) data_->AddRef();
}

CNotify::~CNotify() {
  text_.clear();
  if (data_) data_->Release();
}

void CNotify::SetData(IData* data) { Adopt(data_, data); }

// The old payload is let go only after the allocation succeeded, so a failure leaves the object as
// it was.
void CNotify::NewData() {
  auto* fresh = new CData<tavdata::CNotifyStruct>();
  if (const ResultCode rc = fresh->Allocate(sizeof(tavdata::CNotifyStruct)); Failed(rc)) {
    fresh->Release();
    ThrowResult(rc);
  }
  IData* old = data_;
  data_ = fresh;
  if (old) old->Release();
}

tavdata::CNotifyStruct* CNotify::GetRecord() {
  if (!data_ || !data_->GetData() || data_->GetSize() < sizeof(tavdata::CNotifyStruct)) ThrowResult(E_FAIL);
  return static_cast<tavdata::CNotifyStruct*>(data_->GetData());
}

int32_t CNotify::GetInfoType() { return GetRecord()->info_type; }
std::string CNotify::GetObjNum() { return tavdata::FieldText(GetRecord()->objnum, sizeof GetRecord()->objnum); }

// Maps 1, 2, 3 to 20, 21, 22 in the payload itself, which other holders of it see too. A second
// call changes nothing, since 20 is outside 1 to 3.
void CNotify::NormalizeInfoType() {
  tavdata::CNotifyStruct* n = GetRecord();
  if (n->info_type >= 1 && n->info_type <= 3) n->info_type += 19;
}

bool CNotify::IsLegacyInfoType() {
  const int32_t t = GetInfoType();
  return t >= 1 && t <= 3;
}

// Legacy numbers 1 to 3 do not count until normalised: 2 gives false, and the same record as 21
// gives true if it has an object number.
bool CNotify::IsAgreementNotify() {
  const int32_t t = GetInfoType();
  const bool kind = (t >= 4 && t <= 9) || (t >= 20 && t <= 22) || t == 28 || t == 30 || t == 32 || t == 33;
  return kind && !GetObjNum().empty();
}

bool CNotify::IsAmendmentNotify() {
  const int32_t t = GetInfoType();
  return t >= 34 && t <= 38 && !GetObjNum().empty();
}

bool CNotify::IsFreedocNotify() {
  const int32_t t = GetInfoType();
  return t >= 41 && t <= 50 && !GetObjNum().empty();
}

// 10 to 12 lie in the gap that the agreement test leaves between 9 and 20, so no number passes
// both.
bool CNotify::IsClearingNotify() {
  const int32_t t = GetInfoType();
  return t >= 10 && t <= 12 && !GetObjNum().empty();
}

CCCNotify::CCCNotify() : data_(new CData<tavdata::CCCNotifyStruct>()) {}

CCCNotify::~CCCNotify() {
  if (data_) data_->Release();
}

void CCCNotify::SetData(IData* data) { Adopt(data_, data); }

// Checked on each call because SetData may have put in null or a shorter payload.
const tavdata::CCCNotifyStruct* CCCNotify::Record() {
  if (!data_ || !data_->GetData() || data_->GetSize() < sizeof(tavdata::CCCNotifyStruct)) ThrowResult(E_FAIL);
  return static_cast<const tavdata::CCCNotifyStruct*>(data_->GetData());
}

std::string CCCNotify::GetObjNum() { return tavdata::FieldText(Record()->objnum, sizeof Record()->objnum); }
int32_t CCCNotify::GetType() { return Record()->type; }
std::string CCCNotify::GetState() { return tavdata::FieldText(Record()->state, sizeof Record()->state); }
std::string CCCNotify::GetStatus() { return tavdata::FieldText(Record()->status, sizeof Record()->status); }

}  // namespace tav
