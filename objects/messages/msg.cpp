/*
 * Keeps one message row in a single payload buffer, data_, and moves it between memory and table
 * "Message" through the table_rows helpers. Loading or allocating swaps that buffer, the caller
 * edits it through GetRecord, and Insert or Update writes it back. LoadPending and HasCopyOf
 * instead read many heads at once through a recordset. The state changes are load, modify, update
 * sequences built on the same methods, so they replace whatever row the object held before.
 */
#include "objects/messages/msg.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "common/payload/data_vector.h"
#include "database/connection/database.h"
#include "database/record/counter_draw.h"
#include "database/record/record.h"
#include "database/recordset/recordset.h"
#include "objects/base/rec_object.h"
#include "objects/messages/table_rows.h"

namespace tav {
namespace {

constexpr uint32_t kMsgHead = sizeof(tavdata::CMessageStruct);
constexpr size_t kMsgIdLength = 16;

IData* NewMessage(uint32_t size) { return table_rows::NewPayload<tavdata::CMessageStruct>(size); }

}  // namespace

CMsg::CMsg(db::IDatabase* db) : db_(db) {
  AllocateText(kMsgHead);
  if (IsEmpty()) ThrowResult(E_FAIL);
  GetRecord()->id = 0;
}

CMsg::~CMsg() {
  if (work_) work_->Release();
  if (data_) data_->Release();
}

// Takes over the caller's reference to fresh. Both callers build the new payload before this runs,
// so an allocation that throws leaves the old row in place. A pointer obtained earlier from
// GetRecord must not be used afterwards.
void CMsg::Replace(IData* fresh) {
  if (data_) data_->Release();
  data_ = fresh;
  if (work_) work_->Release();
  work_ = new CDataVector<tavdata::CMessageStruct>();
}

void CMsg::AllocateText(uint32_t length) { Replace(NewMessage(kMsgHead + length)); }

bool CMsg::IsEmpty() const { return !data_ || !data_->GetData(); }

tavdata::CMessageStruct* CMsg::GetRecord() {
  if (IsEmpty()) ThrowResult(E_FAIL);
  return static_cast<tavdata::CMessageStruct*>(data_->GetData());
}

void CMsg::SetId(int32_t id) { GetRecord()->id = id; }

// The text starts at the head's own text member, yet its length is the payload size minus the
// whole head. A payload of kMsgHead + 10 bytes therefore yields 10 characters, and one of exactly
// kMsgHead yields an empty string.
std::string CMsg::GetText() {
  const char* text = GetRecord()->text;
  const uint32_t size = data_->GetSize();
  return size > kMsgHead ? std::string(text, size - kMsgHead) : std::string();
}

int32_t CMsg::NextId() {
  int32_t id = 0;
  ThrowIfFailed(db::DrawNextId(db_, "System", "Message", &id));
  return id;
}

bool CMsg::LoadByMsgId(const std::string& msg_id) {
  Replace(NewMessage(kDefaultRecordSize));
  return table_rows::ReadRow(db_, "Message", data_, "msg_id = " + SqlText(msg_id));
}

// The returned reference points at pending_, so the next call on this object rewrites the list
// under a caller still iterating it.
const std::vector<tavdata::CMessageStruct>& CMsg::LoadPending() {
  pending_.clear();
  if (work_) work_->Release();
  work_ = new CDataVector<tavdata::CMessageStruct>();
  db::CRecordsetHolder rs(db_ ? db_->CreateRecordset("Message") : nullptr);
  if (!rs.get()) ThrowResult(E_OUTOFMEMORY);
  rs->SetWhere("[incoming] > 1");
  rs->SetOrderBy("[date]");
  rs->SetDescending(false);
  ThrowIfFailed(rs->SelectAll(work_));
  // The result is a run of fixed-size heads without texts, so the byte count divided by the head
  // size is the row count; an empty result gives 0 and heads is never read.
  const size_t rows = work_->GetSize() / kMsgHead;
  const auto* heads = static_cast<const tavdata::CMessageStruct*>(work_->GetData());
  pending_.reserve(rows);
  for (size_t i = 0; i < rows; ++i) pending_.push_back(heads[i]);
  return pending_;
}

bool CMsg::HasCopyOf(const std::string& msg_id, const std::string& agrnum, int32_t type, int32_t subtype,
                     const std::string& text) {
  std::vector<std::string> ids;
  {
    struct Heads {
      CDataVector<tavdata::CMessageStruct>* rows = new CDataVector<tavdata::CMessageStruct>();
      ~Heads() { rows->Release(); }
    } heads;
    db::CRecordsetHolder rs(db_ ? db_->CreateRecordset("Message") : nullptr);
    if (!rs.get()) ThrowResult(E_OUTOFMEMORY);
    rs->SetWhere(("agrnum = " + SqlText(agrnum) + " AND type = " + std::to_string(type) +
                  " AND subtype = " + std::to_string(subtype) + " AND msg_id <> " + SqlText(msg_id))
                     .c_str());
    ThrowIfFailed(rs->SelectAll(heads.rows));
    const size_t rows = heads.rows->GetSize() / kMsgHead;
    const auto* head = static_cast<const tavdata::CMessageStruct*>(heads.rows->GetData());
    // strnlen bounds the copy to the field in case a msg_id fills it without a terminator.
    for (size_t i = 0; i < rows; ++i) ids.emplace_back(head[i].msg_id, strnlen(head[i].msg_id, sizeof head[i].msg_id));
  }
  for (const std::string& id : ids) {
    // The heads carry no text, so each candidate is loaded in full. A separate object does this,
    // leaving the row held here untouched.
    CMsg other(db_);
    if (other.LoadByMsgId(id) && other.GetText() == text) return true;
  }
  return false;
}

void CMsg::Insert() {
  tavdata::CMessageStruct* m = GetRecord();
  // Checked before NextId, so a refused message uses up no id. Sixteen characters pass; a
  // seventeenth is refused.
  if (strnlen(m->msg_id, sizeof m->msg_id) > kMsgIdLength) ThrowResult(E_INVALIDARG);
  if (m->id == 0) m->id = NextId();
  table_rows::WriteRow(db_, "Message", data_, true);
}

void CMsg::Update() {
  // Called only for its E_FAIL on an empty object, before anything is written.
  GetRecord();
  table_rows::WriteRow(db_, "Message", data_, false);
}

void CMsg::DeleteWhere(const std::string& where) {
  // After a failed load the object is empty, and a delete then does nothing instead of throwing.
  if (IsEmpty()) return;
  table_rows::DeleteRows(db_, "Message", data_, where);
}

void CMsg::DeleteByMsgId(const std::string& msg_id) { DeleteWhere("msg_id = " + SqlText(msg_id)); }
void CMsg::DeleteById(int32_t id) { DeleteWhere("id = " + std::to_string(id)); }

bool CMsg::SetIncoming(const std::string& msg_id, uint8_t state) {
  try {
    if (LoadByMsgId(msg_id)) {
      GetRecord()->incoming = state;
      Update();
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CMsg::ReplaceMsgId(const std::string& msg_id, const std::string& new_msg_id) {
  try {
    if (LoadByMsgId(msg_id)) {
      tavdata::CMessageStruct* m = GetRecord();
      m->incoming = kSent;
      // CopyField cuts the new id to 16 characters, so "<0123456789abcdef-tail>" is stored as
      // "<0123456789abcde" and must be looked up in that form.
      CopyField(m->msg_id, kMsgIdLength, new_msg_id);
      Update();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Unlike the setters, this lets database errors through as exceptions.
bool CMsg::IsAwaitingConfirmation(const std::string& msg_id) {
  if (!LoadByMsgId(msg_id)) return false;
  return GetRecord()->incoming == kAwaitingConfirmation;
}

bool CMsg::SetAwaitingConfirmation(db::IDatabase* db, const std::string& msg_id) {
  try {
    // Constructed inside the try because the constructor can throw too.
    CMsg m(db);
    return m.SetIncoming(msg_id, kAwaitingConfirmation);
  } catch (...) {
    return false;
  }
}

bool CMsg::SetConfirmed(db::IDatabase* db, const std::string& msg_id) {
  try {
    CMsg m(db);
    return m.SetIncoming(msg_id, kConfirmed);
  } catch (...) {
    return false;
  }
}

bool CMsg::RenameMessage(const std::string& msg_id, db::IDatabase* db, const std::string& new_msg_id) {
  try {
    CMsg m(db);
    return m.ReplaceMsgId(msg_id, new_msg_id);
  } catch (...) {
    return false;
  }
}

}  // namespace tav
