/*
 * Keeps a rejected message as one flat record whose text tail grows to fit. Fixed fields are
 * copied in and out at their offsets through Bytes, which refuses a record shorter than the head.
 * SetText resizes the held payload and keeps the fields, so it may be called before or after the
 * other setters. AssignNewKey draws an id into the record before an insert, while LoadById starts
 * from a fresh record and reads by the key alone.
 */
#include "objects/messages/trash.h"

#include <cstddef>
#include <cstring>

#include "common/time/date_time.h"

namespace tav {
namespace {

using Trash = tavdata::CTrashStruct;
constexpr uint32_t kTrashHead = sizeof(Trash);
constexpr uint32_t kTextOffset = offsetof(Trash, text);

// Here width counts the terminator: a 300-character reason in a 255-byte field keeps 254
// characters and a zero.
void WriteText(uint8_t* bytes, size_t offset, size_t width, const std::string& text) {
  const size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memset(bytes + offset, 0, width);
  std::memcpy(bytes + offset, text.data(), n);
}

std::string ReadText(const uint8_t* bytes, size_t offset, size_t width) {
  const char* field = reinterpret_cast<const char*>(bytes + offset);
  return std::string(field, strnlen(field, width));
}

}  // namespace

void CTrash::AssignNewKey() {
  const int32_t id = NextId();
  std::memcpy(Bytes() + offsetof(Trash, id), &id, sizeof id);
}

bool CTrash::LoadById(int32_t id) {
  // Discards the current record, so the key is written only afterwards; the empty condition then
  // selects by that key.
  NewData();
  std::memcpy(Bytes() + offsetof(Trash, id), &id, sizeof id);
  return ReadRecord(GetTableName(), Held(), "");
}

std::string CTrash::GetReason() { return ReadText(Bytes(), offsetof(Trash, reason), sizeof(Trash::reason)); }
void CTrash::SetReason(const std::string& reason) {
  WriteText(Bytes(), offsetof(Trash, reason), sizeof(Trash::reason), reason);
}
std::string CTrash::GetMsgId() { return ReadText(Bytes(), offsetof(Trash, msg_id), sizeof(Trash::msg_id)); }
void CTrash::SetMsgId(const std::string& msg_id) {
  WriteText(Bytes(), offsetof(Trash, msg_id), sizeof(Trash::msg_id), msg_id);
}
void CTrash::SetEMail(const std::string& e_mail) {
  WriteText(Bytes(), offsetof(Trash, e_mail), sizeof(Trash::e_mail), e_mail);
}
void CTrash::SetIncoming(uint8_t incoming) { std::memcpy(Bytes() + offsetof(Trash, incoming), &incoming, 1); }

int32_t CTrash::GetId() {
  int32_t id = 0;
  std::memcpy(&id, Bytes() + offsetof(Trash, id), sizeof id);
  return id;
}

void CTrash::StampDate() {
  const SYSTEMTIME now = eutil::CSystemTime::Now().Get();
  std::memcpy(Bytes() + offsetof(Trash, date), &now, sizeof now);
}

SYSTEMTIME CTrash::GetDate() {
  SYSTEMTIME date{};
  std::memcpy(&date, Bytes() + offsetof(Trash, date), sizeof date);
  return date;
}

void CTrash::SetText(const std::string& text) {
  // Too long a text is refused, not cut, and the record is still untouched at this point.
  if (text.size() > tavdata::kMaxTrashText) ThrowResult(E_INVALIDARG);
  IData* held = Held();
  // The head includes the terminator's byte, so 1000 characters need 327 + 1000 = 1327 bytes.
  ThrowIfFailed(held->Resize(kTrashHead + static_cast<uint32_t>(text.size())));
  if (held->GetSize() != kTrashHead + text.size() || !held->GetData()) ThrowResult(E_FAIL);
  // Taken after the resize, which may move the buffer.
  uint8_t* bytes = static_cast<uint8_t*>(held->GetData());
  std::memcpy(bytes + kTextOffset, text.data(), text.size());
  // Written explicitly, as an earlier text may have left other bytes here; for 1000 characters
  // this is index 1326, the last one.
  bytes[kTextOffset + text.size()] = 0;
}

std::string CTrash::GetText() {
  const uint8_t* bytes = Bytes();
  // For a 15-character text the record has 342 bytes, so the scan covers 342 - 326 = 16,
  // terminator included.
  return ReadText(bytes, kTextOffset, Held()->GetSize() - kTextOffset);
}

uint8_t* CTrash::Bytes() {
  IData* held = Held();
  if (held->GetSize() < kTrashHead) ThrowResult(E_FAIL);
  return static_cast<uint8_t*>(held->GetData());
}

}  // namespace tav
