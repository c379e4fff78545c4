/*
 * Fills, stores and finds journal rows, singly or as the list of one document. The binding calls
 * set live_, which picks the table for later reads and writes, so an object is bound before it is
 * used. Create replaces the whole record and therefore precedes the setters. The queries build a
 * condition text in which SqlText quotes the document number.
 */
#include "objects/journal/event.h"

#include <cstring>

#include "common/time/date_time.h"
#include "objects/base/tav_db.h"

namespace tav {
namespace {

// Includes the first byte of description, which holds the terminating zero of an empty text; the
// text itself thus starts at kEventHead - 1.
constexpr uint32_t kEventHead = sizeof(tavdata::CEventStruct);
// The events an offer or an acceptance of the counterparty leaves.
constexpr uint32_t kOfferReceived = 0x1002021;
constexpr uint32_t kAcceptReceived = 0x802042;

}  // namespace

CTAVDb* CTavEvent::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CTavEvent::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CTavEvent::GetTableName() { return live_ ? "Event" : "EventHistory"; }

void CTavEvent::AssignNewKey() { GetRecord()->id = NextId(); }

std::string CTavEvent::GetOwnParticipantCode() {
  // Either sign of the archive, the cleared flag or the binding itself, sends the read to the main
  // database.
  if (!live_ || IsBoundToArchive()) {
    CTAVDb* bound = GetDb();
    // The binding is switched for this one read. Both the normal and the throwing path put it
    // back, otherwise the event would go on to the wrong database.
    db_ = GetMainDb();
    std::string code;
    try {
      code = GetParam("zul_id");
    } catch (...) {
      db_ = bound;
      throw;
    }
    db_ = bound;
    return code;
  }
  return GetParam("zul_id");
}

void CTavEvent::Create(int32_t object_kind, const std::string& description) {
  // Fetched before NewData, so a failed parameter read leaves the former record as it was.
  const std::string participant = GetOwnParticipantCode();
  if (description.empty())
    NewData();
  else
    NewData(kEventHead + static_cast<uint32_t>(description.size()));
  tavdata::CEventStruct* e = GetRecord();
  e->id = NextId();
  e->object = object_kind;
  e->time = eutil::CSystemTime::Now().Get();
  CopyField(e->participant, sizeof e->participant - 1, participant);
  // The extra byte is the terminating zero. It fits because the head already counts one
  // description byte: 12 characters need 102 + 12 = 114 bytes, and 13 are copied from offset 101.
  std::memcpy(e->description, description.c_str(), description.size() + 1);
}

void CTavEvent::SetAgrNum(const std::string& number) {
  CopyField(GetRecord()->agrnum, sizeof GetRecord()->agrnum - 1, number);
}
void CTavEvent::SetEvent(uint32_t code) { GetRecord()->event = code; }
void CTavEvent::SetUser(const std::string& user) { CopyField(GetRecord()->user, sizeof GetRecord()->user - 1, user); }
void CTavEvent::SetMsgId(const std::string& msg_id) {
  CopyField(GetRecord()->msg_id, sizeof GetRecord()->msg_id - 1, msg_id);
}

std::string CTavEvent::GetDescription() {
  IData* d = Held();
  const char* text = GetRecord()->description;
  // The limit is the room behind the fixed fields: for a 114-byte record 114 - 101 = 13 bytes.
  return std::string(text, strnlen(text, d->GetSize() - (kEventHead - 1)));
}

bool CTavEvent::Load(int32_t id) {
  Held();
  NewData();
  GetRecord()->id = id;
  return ReadRecord(GetTableName(), data_, "", "", false);
}

bool CTavEvent::FindLatest(const std::string& number, uint32_t code) {
  Held();
  NewData();
  // The object kind is not part of the condition, so rows of different kinds that share a number
  // compete for the latest.
  const std::string where = "agrnum = " + SqlText(number) + " AND event = " + std::to_string(code);
  return ReadRecord(GetTableName(), data_, where, "[time]", true);
}

CTAVDb* CTavEventList::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CTavEventList::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CTavEventList::GetTableName() { return live_ ? "Event" : "EventHistory"; }

bool CTavEventList::LoadByObject(int32_t object_kind, const std::string& number) {
  return Load(("object = " + std::to_string(object_kind) + " AND agrnum = " + SqlText(number)).c_str());
}

bool CTavEventList::LoadByEventAndAgrNum(uint32_t code, const std::string& number) {
  return Load(("event = " + std::to_string(code) + " AND agrnum = " + SqlText(number)).c_str());
}

bool CTavEventList::LoadOfferOrAcceptReceived(const std::string& number) {
  // The parentheses matter: AND binds tighter than OR, and without them offers of every document
  // would match.
  return Load(("(event = " + std::to_string(kOfferReceived) + " OR event = " + std::to_string(kAcceptReceived) +
               ") AND agrnum = " + SqlText(number))
                  .c_str());
}

std::string CTavEventList::GetText(int32_t index) {
  const tavdata::CEventStruct* row = GetAt(index);
  return tavdata::FieldText(row->msg_id, sizeof row->msg_id);
}

}  // namespace tav
