/*
 * Keeps one free-form document as a fixed-layout record, finds it in the main or the archive
 * database, and moves it through its statuses. The choice of database is shared state: it sets
 * both the connection and the table names, so it has to be made before a load or an existence
 * check. Status changes made through MoveTo are tested against the transition rules and alter only
 * the record in memory. The mover at the end carries a document between the two databases in
 * either direction.
 */
#include "objects/documents/freedoc.h"

#include <algorithm>
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_rules.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/signatures/signature_attributes.h"

namespace tav {

using namespace tav::literals;

namespace {

// Taking the array by reference lets N be its real size; the copy is offered N - 1 characters,
// which leaves the last byte out of it.
template <size_t N>
void StoreFreedocText(char (&field)[N], const std::string& text) {
  CopyField(field, N - 1, text);
}

}  // namespace

// A null payload throws, while an empty one leaves the record as constructed. The buffer is
// reallocated only for a payload larger than the struct; a shorter one overwrites just the first n
// bytes.
CFreedoc::CFreedoc(IData* payload) {
  if (!payload) throw eutil::CArgumentNullException();
  const uint32_t n = payload->GetSize();
  if (!payload->GetData() || n == 0) return;
  if (n > sizeof(tavdata::CFreedocStruct)) NewData(n);
  ThrowIfFailed(Held()->Write(payload->GetData(), n));
}

// live_ picks the table and the base call picks the connection, so the two must change together.
CTAVDb* CFreedoc::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CFreedoc::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CFreedoc::GetTableName() { return live_ ? "Freedoc" : "FreedocHistory"; }

void CFreedoc::AssignNewKey() { (void)NewDocNum(); }

void CFreedoc::Lock(const trs::ConnectionSink* holder) {
  if (!holder) throw eutil::CArgumentNullException();
  CLockManager::Instance().LockFreedoc(this, holder);
}

void CFreedoc::Unlock() { CLockManager::Instance().UnlockFreedoc(this); }

void CFreedoc::CheckLock(const trs::ConnectionSink* holder) { CLockManager::Instance().CheckFreedocLock(this, holder); }

// Being const, this reads data_ directly and fails when there is no buffer.
std::string CFreedoc::GetDocNum() const {
  if (!data_ || !data_->GetData()) ThrowResult(E_FAIL);
  const auto* f = static_cast<const tavdata::CFreedocStruct*>(data_->GetData());
  return tavdata::FieldText(f->docnum, sizeof f->docnum);
}
void CFreedoc::SetDocNum(const std::string& number) { StoreFreedocText(GetRecord()->docnum, number); }
int32_t CFreedoc::GetStatus() { return GetRecord()->status; }
void CFreedoc::SetStatus(int32_t status) { GetRecord()->status = status; }
void CFreedoc::SetOfferSign(const std::string& sign) { StoreFreedocText(GetRecord()->offer_sign, sign); }
void CFreedoc::SetAcceptSign(const std::string& sign) { StoreFreedocText(GetRecord()->accept_sign, sign); }
void CFreedoc::SetReason(const std::string& reason) { StoreFreedocText(GetRecord()->reason, reason); }
// The unsigned cast turns a negative size into a huge one, -1 into 4294967295.
uint32_t CFreedoc::GetAttachmentSize() { return static_cast<uint32_t>(GetRecord()->attachment_size); }
void CFreedoc::StampModifyTime() { GetRecord()->modify_time = eutil::CSystemTime::Now().Get(); }
const eutil::CSystemTime& CFreedoc::GetModifyTime() {
  // SYSTEMTIME is a packed record of its own: a pointer to it needs no alignment.
  time_.Attach(&GetRecord()->modify_time);
  return time_;
}

// NewData comes first so that nothing of an earlier document remains; setting the number before it
// would lose the number.
bool CFreedoc::Load(const std::string& number) {
  NewData();
  SetDocNum(number);
  return ReadRecord(GetTableName(), Held(), "", "", false);
}

// The reason in memory is replaced by the note even when no event is found and the note is empty.
bool CFreedoc::LoadWithNote(const std::string& number) {
  if (!Load(number)) return false;
  SetReason(GetStatusNote());
  return true;
}

// Events are searched in the same database as the document, by its number and current status.
std::string CFreedoc::GetStatusNote() {
  CTavEvent event;
  if (!live_) event.UseArchiveDb();
  if (!event.FindLatest(GetDocNum(), static_cast<uint32_t>(GetStatus()))) return {};
  return event.GetDescription();
}

bool CFreedoc::Exists(const std::string& number) {
  return CRecObject::Exists(GetTableName(), "docnum = " + SqlText(number));
}

// The row is local and dropped on return: the caller learns only whether it was read, and this
// document's own record stays as it was.
bool CFreedoc::ReadShortRow() {
  CData<tavdata::CFreedocShortStruct> row;
  ThrowIfFailed(row.Allocate(sizeof(tavdata::CFreedocShortStruct)));
  CopyField(static_cast<tavdata::CFreedocShortStruct*>(row.GetData())->docnum, 16, GetDocNum());
  return ReadRecord(live_ ? "FreedocShort" : "FreedocShortHistory", &row, "", "", false);
}

bool CFreedoc::IsDraft() {
  const int32_t s = GetStatus();
  return s == doc_status::DRAFT || s == doc_status::OFFER_PRESIGN;
}

bool CFreedoc::IsDeletable() {
  using namespace doc_status;
  const int32_t s = GetStatus();
  return s == DRAFT || s == OFFER_PRESIGN || s == OFFER_REJECTED || s == OFFER_DENIAL_RECEIVED ||
         s == OFFER_DENIAL_DELIVERED || s == FREEDOC_FAILED;
}

bool CFreedoc::IsConcluded() { return (GetStatus() & kStatusClosedBit) != 0; }

// With the prefix ABCDE and a drawn counter of 42 the number is ABCDE^42. Such a prefix and the
// caret use six of the 16 characters, leaving ten for digits. Each retry draws a new counter
// value, and the record receives the number only once it is found free.
std::string CFreedoc::NewDocNum() {
  (void)GetRecord();
  const std::string code = GetParam("zul_id");
  // One statement in the database: two servers never draw the same
  // number. A number held already (a received document took it: the
  // parties' codes may share their first five letters) is passed over.
  std::string number;
  do {
    number = (NumberPrefixOf(code) + "^" + std::to_string(DrawParam("max_doc_num"))).substr(0, 16);
  } while (NumberTaken(number));
  SetDocNum(number);
  return number;
}

// Separate objects do the lookups, so the caller's record and choice of database are not
// disturbed.
bool CFreedoc::NumberTaken(const std::string& number) {
  CFreedoc main;
  if (main.Exists(number)) return true;
  CFreedoc archived;
  archived.UseArchiveDb();
  return archived.Exists(number);
}

bool CFreedoc::IsOwnStored(const std::string& number, const std::string& own_code) {
  // An empty code would otherwise equal a blank partinit field.
  if (own_code.empty()) return false;
  // The main database is tried first, and the first copy that loads decides the answer; the
  // archive is consulted only when main yields none.
  for (const bool live : {true, false}) {
    CFreedoc stored;
    if (!live) stored.UseArchiveDb();
    if (!stored.Exists(number) || !stored.Load(number)) continue;
    return tavdata::FieldText(stored.GetRecord()->partinit) == own_code;
  }
  return false;
}

void CFreedoc::CheckAttachmentSize() {
  // A size exactly at the limit passes.
  if (GetAttachmentSize() > kMaxAttachmentSize)
    throw CTavException(E_FAIL, std::string("Слишком большой размер вложенного документа."_cp));
}

// Compares the current status with the one about to be set, so it must run before the status
// changes. Going from ACCEPT_REJECTED back to OFFER_RECEIVED clears the accept signature but keeps
// the offer signature.
void CFreedoc::ClearSignaturesForStatus(int32_t status) {
  using namespace doc_status;
  const int32_t c = GetStatus();
  if (c == ACCEPT_REJECTED && status == OFFER_RECEIVED) SetAcceptSign("");
  if ((c == OFFER_REJECTED || c == OFFER_DENIAL_RECEIVED) && status == DRAFT) SetOfferSign("");
}

bool CFreedoc::IsTransitionAllowed(int32_t status) { return IsFreedocTransitionAllowed(GetStatus(), status); }

std::string CFreedoc::GetStatusName() { return FreedocStatusNameOf(GetStatus()); }

// A refused transition returns false and leaves the status untouched; SetStatus itself makes no
// such check.
bool CFreedoc::MoveTo(int32_t status) {
  if (!IsTransitionAllowed(status)) return false;
  SetStatus(status);
  return true;
}

bool CFreedoc::SetDelivered() { return MoveTo(FreedocDeliveredStatusOf(GetStatus())); }

bool CFreedoc::AdvanceOnNotice() {
  auto next = NoticeStatusOf(GetStatus(), doc_status::ACCEPT_OK);
  // No successor for the current status gives false without trying a move.
  return next && MoveTo(*next);
}

bool CFreedoc::SetRejected() {
  auto next = RejectedStatusOf(GetStatus());
  return next && MoveTo(*next);
}

// ---- the archive mover ------------------------------------------------------

void CFreedocArchMover::UseSourceDb() {
  if (to_archive_)
    freedoc_.UseMainDb();
  else
    freedoc_.UseArchiveDb();
}

// Mirror of UseSourceDb: when archiving, the source is main and the target is the archive; when
// restoring, the reverse.
void CFreedocArchMover::UseTargetDb() {
  if (to_archive_)
    freedoc_.UseArchiveDb();
  else
    freedoc_.UseMainDb();
}

// Events lead to the messages, so each message is deleted before the event that names it. The
// freedoc_ member is not switched here and is deleted from whichever database it is already set
// to, unlike the three local objects.
void CFreedocArchMover::DeleteArchiveCopy(int32_t kind, const std::string& number) {
  CTavEventList events;
  CTavEvent event;
  CTavMessage message;
  events.UseArchiveDb();
  event.UseArchiveDb();
  message.UseArchiveDb();
  if (events.LoadByObject(2, number)) {
    for (int32_t i = 0; i < events.GetCount(); ++i) {
      const std::string msg_id = events.GetText(i);
      if (!msg_id.empty() && message.LoadByMsgId(msg_id)) message.Delete();
      // The list supplies only the id; the full event is loaded first because its data is passed
      // to the delete.
      if (event.Load(events.GetRow(i)->id)) event.DeleteRecord(event.GetTableName(), event.GetData());
    }
  }
  freedoc_.Delete();
  DeleteSignatureAttributes(kind, number, CDbObject::GetArchiveDb());
}

bool ExtractFreedocFromArchive(const std::string& number, const trs::ConnectionSink* connection) {
  // Any result other than kMoved becomes false; callers needing the distinction use
  // RestoreFreedocFromArchive.
  return RestoreFreedocFromArchive(number, connection) == CArchMover::Result::kMoved;
}

CArchMover::Result RestoreFreedocFromArchive(const std::string& number, const trs::ConnectionSink* /*connection*/) {
  CFreedocArchMover mover(false);
  return mover.TryMove(kFreedocSignatureKind, number);
}

bool ArchiveFreedoc(const std::string& number, const trs::ConnectionSink* /*connection*/) {
  CFreedocArchMover mover(true);
  return mover.Move(kFreedocSignatureKind, number);
}

}  // namespace tav
