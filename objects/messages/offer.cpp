/*
 * Stores and fetches the offer belonging to one document, addressed by kind and number through the
 * condition that OfferCondition builds for both classes. COffer owns a payload of head plus body
 * and passes it to the table_rows helpers on the connection it was given, while CTavOffer relies
 * on its base record class for the same lookup. Both writes of COffer go through CheckKeys first.
 */
#include "objects/messages/offer.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "objects/messages/table_rows.h"

namespace tav {
namespace {

constexpr uint32_t kOfferHead = sizeof(tavdata::COfferStruct);

IData* NewOffer(uint32_t size) { return table_rows::NewPayload<tavdata::COfferStruct>(size); }

}  // namespace

// to_string widens kind to int, so kind 1 is written as the digit 1, not as a character code.
std::string OfferCondition(uint8_t kind, const std::string& number) {
  return "obj_type = " + std::to_string(kind) + " AND obj_num = " + SqlText(number);
}

COffer::COffer(db::IDatabase* db) : db_(db) { AllocBody(kOfferHead); }

COffer::~COffer() {
  if (data_) data_->Release();
}

void COffer::AllocBody(uint32_t length) {
  // Allocated before the old payload is released, so a throw here keeps the current offer.
  IData* fresh = NewOffer(kOfferHead + length);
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
  if (size <= kOfferHead) return {};
  // The body begins in the last byte of the head. With a 57-byte head, a 67-byte payload gives 10
  // bytes from offset 56, and the final byte is not part of the body.
  std::string body(reinterpret_cast<const char*>(o) + (kOfferHead - 1), size - kOfferHead);
  return body;
}

void COffer::CheckKeys() {
  // GetRecord also rejects an empty object with E_FAIL, which covers Insert and Update.
  const tavdata::COfferStruct* o = GetRecord();
  if (strnlen(o->msg_id, sizeof o->msg_id) > kOfferKeyLength ||
      strnlen(o->obj_num, sizeof o->obj_num) > kOfferKeyLength)
    ThrowResult(E_INVALIDARG);
}

bool COffer::LoadByObject(uint8_t kind, const std::string& number) {
  IData* fresh = NewOffer(kDefaultRecordSize);
  if (data_) data_->Release();
  data_ = fresh;
  return table_rows::ReadRow(db_, "Offer", data_, OfferCondition(kind, number));
}

// Leaves data_ alone, so an offer already loaded survives the check.
bool COffer::ExistsByObject(uint8_t kind, const std::string& number) {
  return table_rows::HasRow(db_, "Offer", OfferCondition(kind, number));
}

void COffer::Insert() {
  CheckKeys();
  table_rows::WriteRow(db_, "Offer", data_, true);
}

void COffer::Update() {
  CheckKeys();
  table_rows::WriteRow(db_, "Offer", data_, false);
}

void COffer::DeleteByObject(uint8_t kind, const std::string& number) {
  if (IsEmpty()) return;
  table_rows::DeleteRows(db_, "Offer", data_, OfferCondition(kind, number));
}

bool CTavOffer::LoadByObject(uint8_t kind, const std::string& number) {
  NewData();
  return ReadRecord("Offer", data_, OfferCondition(kind, number), "", false);
}

}  // namespace tav
