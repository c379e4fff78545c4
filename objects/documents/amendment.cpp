/*
 * Edits one amendment's record in place and moves it through its statuses. UseMainDb and
 * UseArchiveDb set live_, which picks the table and is passed on to the event and agreement
 * objects opened here. Notices, deliveries and rejections first work out a target status and then
 * go through MoveTo, which checks it. SetStatus and InitBaseFromAgreement write the status without
 * that check.
 */
#include "objects/documents/amendment.h"

#include <algorithm>
#include <cstring>

#include "common/errors/exceptions.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/record_copy.h"
#include "objects/journal/event.h"

namespace tav {

namespace {

// One byte of the field is kept for the terminating zero.
constexpr size_t kAmdNumMax = sizeof(tavdata::CAmendmentStruct::amdnum) - 1;

// An amendment number that does not fit its field is refused, not cut:
// a cut number would name another amendment.
std::string CheckedAmdNum(std::string number) {
  if (number.size() > kAmdNumMax)
    throw CTavException(E_FAIL, "amendment number " + number + " is longer than 20 characters");
  return number;
}

}  // namespace

CAmendment::CAmendment(IData* payload) {
  if (!payload) throw eutil::CArgumentNullException();
  // The payload's record bytes (at most one record), not the payload object.
  const uint32_t n = std::min<uint32_t>(payload->GetSize(), sizeof(tavdata::CAmendmentStruct));
  // A shorter payload writes just its own bytes, a longer one is cut to the record size, and an
  // empty one writes nothing.
  if (n && payload->GetData()) ThrowIfFailed(Held()->Write(payload->GetData(), n));
}

CTAVDb* CAmendment::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CAmendment::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CAmendment::GetTableName() { return live_ ? "Amendment" : "AmendmentHistory"; }

void CAmendment::AssignNewKey() { (void)NewAmdNum(); }

std::string CAmendment::GetAmdNum() { return tavdata::FieldText(GetRecord()->amdnum, sizeof GetRecord()->amdnum); }
void CAmendment::SetAmdNum(const std::string& number) { CopyField(GetRecord()->amdnum, kAmdNumMax, number); }
std::string CAmendment::GetAgrNum() { return tavdata::FieldText(GetRecord()->agrnum, sizeof GetRecord()->agrnum); }
int32_t CAmendment::GetStatus() { return GetRecord()->status; }
void CAmendment::SetStatus(int32_t status) { GetRecord()->status = status; }
uint8_t CAmendment::GetAmdTag() { return GetRecord()->amdtag; }
void CAmendment::SetAmdTag(uint8_t tag) { GetRecord()->amdtag = tag; }
char CAmendment::GetInitiator() { return GetRecord()->initiator; }
void CAmendment::SetReason(const std::string& reason) {
  CopyField(GetRecord()->reason, sizeof GetRecord()->reason - 1, reason);
}
void CAmendment::StampModifyTime() { GetRecord()->modify_time = eutil::CSystemTime::Now().Get(); }
void CAmendment::StampCreateTime() { GetRecord()->create_time = eutil::CSystemTime::Now().Get(); }
bool CAmendment::IsOfferPresign() { return GetStatus() == amd_status::OFFER_PRESIGN; }
const eutil::CSystemTime& CAmendment::GetModifyTime() {
  // The answer refers to the member time_, so the next call on this object overwrites it.
  time_ = eutil::CSystemTime(GetRecord()->modify_time);
  return time_;
}

bool CAmendment::Load(const std::string& number) {
  NewData();
  SetAmdNum(number);
  return ReadRecord(GetTableName(), Held(), "", "", false);
}

bool CAmendment::LoadWithNote(const std::string& number) {
  if (!Load(number)) return false;
  // Without a matching event the note is empty and still replaces the reason, and the load counts
  // as successful.
  SetReason(GetStatusNote());
  return true;
}

std::string CAmendment::GetStatusNote() {
  CTavEvent event;
  // The events must come from the same side, main or archive, as the amendment.
  if (!live_) event.UseArchiveDb();
  if (!event.FindLatest(GetAgrNum(), static_cast<uint32_t>(GetStatus()))) return {};
  return event.GetDescription();
}

bool CAmendment::Exists(const std::string& number) {
  return CRecObject::Exists(GetTableName(), "amdnum = " + SqlText(number));
}

int32_t CAmendment::GetAgreementAmdCount() {
  CAgreement agreement;
  if (!live_) agreement.UseArchiveDb();
  (void)agreement.Load(GetAgrNum());
  return agreement.GetRecord()->a_count;
}

bool CAmendment::IsDeletable() {
  using namespace amd_status;
  const int32_t s = GetStatus();
  return s == OFFER_PRESIGN || s == OFFER_REJECTED || s == OFFER_DENIAL_RECEIVED || s == OFFER_DENIAL_DELIVERED ||
         s == AMENDMENT_FAILED;
}

std::string CAmendment::NewAmdNum() {
  // With agrnum "A17", a_count 2 and initiator 'C' this gives n = 3 and the number "A17-3C".
  const int32_t n = GetAgreementAmdCount() + 1;
  std::string number = GetAgrNum() + "-" + std::to_string(n);
  // A zero initiator adds nothing; appended, it would put a zero byte into the number.
  if (GetInitiator()) number += GetInitiator();
  // Checked before either field is set, so a refusal leaves the number and tag as they were.
  // SetAmdNum alone would cut it silently.
  number = CheckedAmdNum(number);
  SetAmdNum(number);
  SetAmdTag(static_cast<uint8_t>(n));
  return number;
}

void CAmendment::MakeAmdNum() {
  // Uses the stored tag and does not read the agreement, so repeated calls give the same number.
  std::string number = GetAgrNum() + "-" + std::to_string(GetAmdTag());
  if (GetInitiator()) number += GetInitiator();
  SetAmdNum(CheckedAmdNum(number));
}

void CAmendment::InitBaseFromAgreement(CAgreement& agreement) {
  tavdata::CAmendmentStruct* a = GetRecord();
  const tavdata::CAgreementStruct* g = agreement.GetRecord();
  // Built first, so that a number too long throws before the record is changed.
  const std::string number = CheckedAmdNum(agreement.GetAgrNum() + "-0");
  // Every term that has a namesake in the agreement; the head, the
  // signatures and the reason are set below or kept.
  CopyNamesakeFields(a, g,
                     {"amdnum", "agrnum", "agrtype", "amdtag", "initiator", "status", "modify_time", "incoming",
                      "request", "offer_sign", "accept_sign", "reason"});
  SetAmdNum(number);
  CopyField(a->agrnum, sizeof a->agrnum - 1, agreement.GetAgrNum());
  a->agrtype = g->agrtype;
  // Tag 0 and no initiator agree with the "-0" suffix: MakeAmdNum would rebuild the same number.
  // NewAmdNum starts at 1 for a count of 0, so the two do not clash.
  a->amdtag = 0;
  a->initiator = 0;
  a->status = amd_status::AMENDMENT_REGISTERED;
  a->modify_time = eutil::CSystemTime::Now().Get();
  a->incoming = 0;
  a->request = 0;
}

bool CAmendment::IsTransitionAllowed(int32_t status) { return IsAmendmentTransitionAllowed(GetStatus(), status); }

std::string CAmendment::GetStatusName() { return AmendmentStatusNameOf(GetStatus()); }

bool CAmendment::MoveTo(int32_t status) {
  // A refused change leaves the old status. An accepted one changes the record in memory only;
  // saving is up to the caller.
  if (!IsTransitionAllowed(status)) return false;
  SetStatus(status);
  return true;
}

bool CAmendment::SetDelivered() { return MoveTo(AmendmentDeliveredStatusOf(GetStatus())); }

bool CAmendment::AdvanceOnNotice() {
  auto next = NoticeStatusOf(GetStatus(), amd_status::ACCEPT_OK);
  // No next status for this notice, or one the table refuses, both answer false.
  return next && MoveTo(*next);
}

bool CAmendment::SetRejected() {
  auto next = RejectedStatusOf(GetStatus());
  return next && MoveTo(*next);
}

}  // namespace tav
