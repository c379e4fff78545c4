#include "objects/messages/tav_message.h"

#include <cstring>

#include "common/errors/exceptions.h"

namespace tav {
namespace {

constexpr uint32_t kHead = sizeof(tavdata::CMessageStruct);
constexpr size_t kKeyLength = 16;

}  // namespace

CTAVDb* CTavMessage::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CTavMessage::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CTavMessage::GetTableName() { return live_ ? "Message" : "MessageHistory"; }

void CTavMessage::AssignNewKey() { GetRecord()->id = 0; }

bool CTavMessage::LoadById(int32_t id) {
  NewData();
  GetRecord()->id = id;
  return ReadRecord(GetTableName(), Held(), "");
}

bool CTavMessage::LoadByMsgId(const std::string& msg_id) {
  NewData();
  return ReadRecord(GetTableName(), Held(), "msg_id = " + SqlText(msg_id));
}

void CTavMessage::AllocText(uint32_t length) {
  if (length > tavdata::kMaxMessageText) ThrowResult(E_INVALIDARG);
  NewData(kHead + length);
}

void CTavMessage::SetMsgId(const std::string& msg_id) { CopyField(GetRecord()->msg_id, kKeyLength, msg_id); }
void CTavMessage::SetAgrNum(const std::string& number) { CopyField(GetRecord()->agrnum, kKeyLength, number); }
void CTavMessage::SetType(int32_t type) { GetRecord()->type = type; }
void CTavMessage::SetSubtype(int32_t subtype) { GetRecord()->subtype = subtype; }
void CTavMessage::SetIncoming(uint8_t incoming) { GetRecord()->incoming = incoming; }
void CTavMessage::StampDate() { GetRecord()->date = eutil::CSystemTime::Now().Get(); }
eutil::CSystemTime CTavMessage::GetDate() { return eutil::CSystemTime(GetRecord()->date); }

void CTavMessage::SetText(const std::string& text) {
  SetTextBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CTavMessage::SetTextBytes(const uint8_t* bytes, size_t length) {
  uint8_t* data = reinterpret_cast<uint8_t*>(GetRecord());
  const uint32_t size = GetData()->GetSize();
  // The text area runs from the last byte of the head to the end of the
  // data; its last byte stays the terminating zero.
  if (length > size - kHead) ThrowResult(E_INVALIDARG);
  if (length) std::memcpy(data + (kHead - 1), bytes, length);
}

std::string CTavMessage::GetText() {
  const char* data = reinterpret_cast<const char*>(GetRecord());
  const uint32_t size = GetData()->GetSize();
  return size > kHead ? std::string(data + (kHead - 1), size - kHead) : std::string();
}

}  // namespace tav
