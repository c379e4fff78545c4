/*
 * Packs message fields into one flat record and stores it in the live or the history table.
 * Callers size the record first with AllocText, then use the setters, then Merge; the setters and
 * getters reach the record through Bytes, which checks its size. The live_ flag, set when a
 * database is chosen, picks the table name and decides whether Merge has to find an id itself.
 * Text goes through CopyText, which stays within the room that AllocText reserved.
 */
#include "objects/messages/tav_message.h"

#include <cstddef>
#include <cstring>

#include "common/payload/data.h"

namespace tav {
namespace {

using Msg = tavdata::CMessageStruct;
constexpr uint32_t kMessageHead = sizeof(Msg);
constexpr uint32_t kTextOffset = offsetof(Msg, text);
constexpr size_t kShortText = 16;

// T must be trivially copyable, and the caller vouches that offset + sizeof(T) lies inside the
// record.
template <class T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

template <class T>
void WriteAt(uint8_t* bytes, size_t offset, const T& value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

// At most max characters of text into the field of width max + 1, the rest zeroed.
void WriteText(uint8_t* bytes, size_t offset, size_t max, const std::string& text) {
  // With max 16, a 21-character id keeps its first 16 characters; byte 17 stays zero from the
  // memset and ends the string.
  const size_t n = text.size() < max ? text.size() : max;
  std::memset(bytes + offset, 0, max + 1);
  std::memcpy(bytes + offset, text.data(), n);
}

// The width bounds the scan, so a field without a terminator yields width characters at most.
std::string ReadText(const uint8_t* bytes, size_t offset, size_t width) {
  const char* field = reinterpret_cast<const char*>(bytes + offset);
  return std::string(field, strnlen(field, width));
}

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

void CTavMessage::AssignNewKey() { WriteAt<int32_t>(Bytes(), offsetof(Msg, id), 0); }

// On the main database the id is left as it is. In the history table an id of 0 has to be settled
// before the base merge runs.
void CTavMessage::Merge() {
  if (!live_ && GetId() == 0) {
    int32_t id = 0;
    // A separate payload takes the stored row, so the lookup does not overwrite the fields waiting
    // to be merged.
    CData<Msg>* stored = new CData<Msg>();
    try {
      ThrowIfFailed(stored->Allocate(kDefaultRecordSize));
      if (ReadRecord(GetTableName(), stored, "msg_id = " + SqlText(GetMsgId())))
        id = ReadAt<int32_t>(static_cast<const uint8_t*>(stored->GetData()), offsetof(Msg, id));
    } catch (...) {
      // The payload is reference counted by hand, so it is released on this path as well as on the
      // normal one.
      stored->Release();
      throw;
    }
    stored->Release();
    // Still 0 means that no stored row gave an id, so the message counts as new and draws one.
    if (id == 0) id = NextId();
    WriteAt(Bytes(), offsetof(Msg, id), id);
  }
  CRecOutput::Merge();
}

bool CTavMessage::LoadById(int32_t id) {
  // Replaces the held record, so fields set earlier are gone; the key must be written after this
  // call.
  NewData();
  WriteAt(Bytes(), offsetof(Msg, id), id);
  // An empty condition reads the row by the record's key.
  return ReadRecord(GetTableName(), Held(), "");
}

bool CTavMessage::LoadByMsgId(const std::string& msg_id) {
  NewData();
  return ReadRecord(GetTableName(), Held(), "msg_id = " + SqlText(msg_id));
}

// The head already includes one text byte, which leaves space for the terminator: n = 10 gives 74
// bytes, with text from offset 63 and the last zero at 73.
void CTavMessage::AllocText(uint32_t n) {
  if (n == 0)
    NewData();
  else
    NewData(kMessageHead + n);
}

void CTavMessage::SetMsgId(const std::string& msg_id) { WriteText(Bytes(), offsetof(Msg, msg_id), kShortText, msg_id); }
void CTavMessage::SetAgrNum(const std::string& number) {
  WriteText(Bytes(), offsetof(Msg, agrnum), kShortText, number);
}
void CTavMessage::SetType(int32_t type) { WriteAt(Bytes(), offsetof(Msg, type), type); }
void CTavMessage::SetSubtype(int32_t subtype) { WriteAt(Bytes(), offsetof(Msg, subtype), subtype); }
void CTavMessage::SetIncoming(uint8_t incoming) { WriteAt(Bytes(), offsetof(Msg, incoming), incoming); }

void CTavMessage::StampDate() { SetDate(eutil::CSystemTime::Now()); }

void CTavMessage::SetDate(const eutil::CDateTime& date) {
  uint8_t* bytes = Bytes();
  const eutil::CSystemTime value(date);
  const SYSTEMTIME time = value.Get();
  WriteAt(bytes, offsetof(Msg, date), time);
}

void CTavMessage::SetText(const std::string& text) { CopyText(text.data(), text.size()); }

void CTavMessage::SetTextBytes(const std::vector<uint8_t>& bytes) { CopyText(bytes.data(), bytes.size()); }

std::string CTavMessage::GetMsgId() { return ReadText(Bytes(), offsetof(Msg, msg_id), kShortText + 1); }
std::string CTavMessage::GetAgrNum() { return ReadText(Bytes(), offsetof(Msg, agrnum), kShortText + 1); }
int32_t CTavMessage::GetId() { return ReadAt<int32_t>(Bytes(), offsetof(Msg, id)); }
int32_t CTavMessage::GetType() { return ReadAt<int32_t>(Bytes(), offsetof(Msg, type)); }
int32_t CTavMessage::GetSubtype() { return ReadAt<int32_t>(Bytes(), offsetof(Msg, subtype)); }
uint8_t CTavMessage::GetIncoming() { return ReadAt<uint8_t>(Bytes(), offsetof(Msg, incoming)); }
SYSTEMTIME CTavMessage::GetDate() { return ReadAt<SYSTEMTIME>(Bytes(), offsetof(Msg, date)); }

std::string CTavMessage::GetText() {
  const uint8_t* bytes = Bytes();
  // The extra byte is the one inside the head: a 74-byte record has room 10 and is scanned for up
  // to 11 bytes.
  return ReadText(bytes, kTextOffset, TextRoom() + 1);
}

// The pointer belongs to the held payload, so fetch it again after anything that replaces the
// record.
uint8_t* CTavMessage::Bytes() {
  IData* held = Held();
  if (held->GetSize() < kMessageHead) ThrowResult(E_FAIL);
  return static_cast<uint8_t*>(held->GetData());
}

uint32_t CTavMessage::TextRoom() {
  const uint32_t size = Held()->GetSize();
  return size > kMessageHead ? size - kMessageHead : 0;
}

// Longer input is cut silently: six bytes into a room of four store four. Bytes beyond n keep
// their values, so a shorter text needs a fresh AllocText first.
void CTavMessage::CopyText(const void* bytes, size_t n) {
  uint8_t* record = Bytes();
  const size_t room = TextRoom();
  if (n > room) n = room;
  if (n) std::memcpy(record + kTextOffset, bytes, n);
}

}  // namespace tav
