/*
 * Moves one message between memory and the table chosen by Bind, which must come first because
 * creating an accessor without a database throws E_FAIL. Loading, removing and storing each create
 * their own accessor and release it on leaving. Bind leaves the held message alone, so one loaded
 * from one table can be stored in the other.
 */
#include "objects/documents/stored_message.h"

#include "database/record/record.h"
#include "database/schema/descriptors.h"
#include "objects/base/tav_db.h"

namespace tav {

namespace {

struct RecordHolder {
  explicit RecordHolder(db::IRecord* r) : p(r) {
    // Throwing from the constructor keeps the destructor from calling Release on null.
    if (!p) ThrowResult(E_OUTOFMEMORY);
  }
  ~RecordHolder() { p->Release(); }
  // A copy would release the same accessor twice.
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  db::IRecord* p;
};

}  // namespace

void CStoredMessage::Bind(CTAVDb* db, bool live) {
  live_ = live;
  db_ = db;
}

db::IRecord* CStoredMessage::CreateMessageRecord() {
  if (!GetDb()) ThrowResult(E_FAIL);
  db::IRecord* r = GetDb()->CreateRecord(GetTableName().c_str());
  // Without a registered accessor of its own the live table is reached
  // through the plain record of its descriptor.
  if (!r && live_) r = new db::CRecord<db::CMessageDescriptor>(GetDatabase());
  return r;
}

bool CStoredMessage::LoadByMsgId(const std::string& msg_id) {
  NewData();
  RecordHolder r(CreateMessageRecord());
  return ReadRecord(r.p, Held(), "msg_id = " + SqlText(msg_id), "", false);
}

void CStoredMessage::Remove() {
  RecordHolder r(CreateMessageRecord());
  DeleteRecord(r.p, Held());
}

void CStoredMessage::Store() {
  RecordHolder r(CreateMessageRecord());
  ThrowIfFailed(r.p->SetData(Held()));
  ThrowIfFailed(r.p->InsertOrUpdate());
}

}  // namespace tav
