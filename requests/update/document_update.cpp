#include "requests/update/document_update.h"

#include <cstring>
#include <span>
#include <string_view>

#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/frame/log_text.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// Event kinds of the journal.
constexpr int32_t kAgreementEventKind = 0;
constexpr int32_t kFreedocEventKind = 2;
// The freedoc type whose sending needs the certificate check.
constexpr int32_t kFkAgreementType = 1;
// A *_SIGNED agreement status becomes its *_SENT stage when it is sent.
constexpr int32_t kSentStageMask = static_cast<int32_t>(0xFFE21FFFu);

// The payload of a request: at least min bytes, else refused as an
// uninitialised one.
IData* CheckedPayload(IData* payload, uint32_t min) {
  if (payload == nullptr || payload->GetData() == nullptr || payload->GetSize() < min)
    throw eutil::CArgumentNullException("Not initialized IData", nullptr);
  return payload;
}

// The fields of a status change, read within the payload's bounds.
struct SChange {
  std::string number;
  int32_t status = 0;
  std::string note;
};

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

SChange ReadChange(IData* payload) {
  CheckedPayload(payload, sizeof(tavdata::CChangeStatusStruct));
  tavdata::CChangeStatusStruct change;
  std::memcpy(static_cast<void*>(&change), payload->GetData(), sizeof change);
  SChange out;
  out.number = FieldText(change.objnum);
  out.status = change.status;
  out.note = FieldText(change.descr);
  return out;
}

CConnectionPool& Pool() { return *CConnectionPool::Instance(); }

// Fields of a document that only the server and the centre set: an
// operator's update keeps their stored values whatever its payload holds.
// The agreement's status is the operator's request and its times are
// stamped anew, so neither is listed.
constexpr std::string_view kServerAgreementFields[] = {
    "vernum",     "agrtime",     "incoming",  "cc_state",       "bexec",    "sexec",       "a_status",
    "a_id",       "a_flag",      "a_count",   "request",        "msg_id",   "create_time", "cancel_time",
    "offer_sign", "accept_sign", "cc_status", "cc_status_time", "cc_dealpr"};
// An amendment's agreement is the stored one: the update of the agreement
// that follows a status change goes to it.
constexpr std::string_view kServerAmendmentFields[] = {"agrnum",      "incoming",   "request",    "msg_id",
                                                       "create_time", "offer_sign", "accept_sign"};
// The signature texts are the sender's, filled when the freedoc is sent.
constexpr std::string_view kServerFreedocFields[] = {"request", "cancel_time", "offer_sign", "accept_sign"};

// Copies the named fields of the stored record over the document's.
template <class Record>
void KeepStoredFields(Record* document, const Record* stored, std::span<const std::string_view> names) {
  if (document == nullptr || stored == nullptr) ThrowResult(E_FAIL);
  const tavdata::RecordInfo& info = tavdata::InfoOf<Record>();
  for (std::string_view name : names) {
    const tavdata::FieldInfo* f = info.Find(name);
    if (f == nullptr) ThrowResult(E_FAIL);
    std::memcpy(tavdata::FieldBytes(document, *f), tavdata::FieldBytes(stored, *f), f->width);
  }
}

// A document that waits for the centre's answer is not edited.
void RefuseWhileAwaitingAnswer(uint8_t stored_request) {
  if (stored_request != 0)
    throw CUpdateRefusal(E_FAIL,
                         std::string("Договор не может быть отредактирован т.к. ожидается ответ от сервера"_cp));
}

std::string Rc(ResultCode code) { return std::to_string(code); }

}  // namespace

// ---- shared steps -------------------------------------------------------------

void CUpdateDocumentQuery::CheckTransition(int32_t stored_status, bool allowed, const std::string& stored_name,
                                           const std::string& new_name, const std::string& refusal_text) {
  if (!allowed) {
    LogRefusedChange(stored_name, new_name);
    throw CUpdateRefusal(E_INVALIDARG, refusal_text);
  }
  status_changed_ = stored_status != GetNewStatus();
  ValidateDocument();
}

void CUpdateDocumentQuery::RequireUpdateRights(bool sending, bool certificate) {
  TAVConnectionSink* sink = GetSink();
  if (sink == nullptr) return;
  if (!sink->CheckEditRight()) throw CUpdateRefusal(E_ACCESSDENIED);
  if (sending && !(certificate ? sink->CheckCertificate() : sink->CheckSignRight()))
    throw CUpdateRefusal(E_ACCESSDENIED);
}

void CUpdateDocumentQuery::RequireChangeRights(bool sending, bool certificate, int32_t stored_status) {
  TAVConnectionSink* sink = GetSink();
  if (sink == nullptr) return;
  bool allowed = false;
  if (sending) {
    allowed = certificate ? sink->CheckCertificate() : sink->CheckSignRight();
  } else if ((stored_status & kPresignStatusBit) != 0) {
    allowed = sink->CheckSignRight() || sink->CheckEditRight();
  } else {
    allowed = sink->CheckEditRight();
  }
  if (!allowed) throw CUpdateRefusal(E_ACCESSDENIED);
}

void CUpdateDocumentQuery::InsertEvent(int32_t object_kind) {
  tav::CTavEvent event;
  event.Create(object_kind, GetNote());
  event.SetAgrNum(GetDocNumber());
  event.SetEvent(static_cast<uint32_t>(GetNewStatus()));
  event.SetUser(GetUserName());
  event.Insert();
}

// ---- agreements -------------------------------------------------------------

CUpdateAgrQuery::CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentQuery(source, cookie) {}

CUpdateAgrQuery::CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateDocumentQuery(source, cookie) {
  owned_ = std::make_unique<tav::CAgreement>();
  // The document references the payload's record (no copy).
  owned_->SetData(CheckedPayload(payload, sizeof(tavdata::CAgreementStruct)));
  document_ = owned_.get();
}

std::string CUpdateAgrQuery::GetDocNumber() { return document_->GetAgrNum(); }
int32_t CUpdateAgrQuery::GetNewStatus() { return document_->GetStatus(); }

void CUpdateAgrQuery::LoadStored() {
  if (!stored_.Load(GetDocNumber())) throw CUpdateRefusal(E_ABSENT);
}

void CUpdateAgrQuery::CheckRights() {
  LoadStored();
  RequireUpdateRights((GetNewStatus() & kSignedStatusBit) != 0, false);
}

void CUpdateAgrQuery::CheckLock() { document_->CheckLock(GetSink()); }
void CUpdateAgrQuery::ReleaseLock() { document_->Unlock(); }

void CUpdateAgrQuery::ValidateChange() {
  const std::string from = stored_.GetStatusName();
  const std::string to = tav::AgreementStatusNameOf(GetNewStatus());
  CheckTransition(stored_.GetStatus(), stored_.IsTransitionAllowed(GetNewStatus()), from, to,
                  std::string("Попытка недопустимого изменения статуса договора (из ["_cp) + from +
                      std::string("] в ["_cp) + to + "]).");
}

void CUpdateAgrQuery::ValidateDocument() {
  // The awaited answer is judged by the stored flag, which the copy brings.
  KeepStoredFields(document_->GetRecord(), stored_.GetRecord(), kServerAgreementFields);
  document_->Validate(false);
}
void CUpdateAgrQuery::PrepareRecord() { document_->StampTimes(); }
void CUpdateAgrQuery::UpdateRecord() { document_->Update(); }

void CUpdateAgrQuery::WriteEvent() {
  if (IsStatusChanged()) InsertEvent(kAgreementEventKind);
}

void CUpdateAgrQuery::SendToCentre() {
  const int32_t status = GetNewStatus();
  if ((status & kSignedStatusBit) == 0) return;
  if (status == tav::agr_status::CANCEL_SIGNED) {
    // The reason typed at the pre-signing step travels with the cancellation.
    tav::CTavEvent presign;
    if (presign.FindLatest(GetDocNumber(), static_cast<uint32_t>(tav::agr_status::CANCEL_PRESIGN)))
      note_ = presign.GetDescription();
  }
  CAgreementComposer composer;
  composer.Compose(*document_, note_);
  composer.StoreOutgoing();
  document_->StampTimes();
  document_->SetStatus((status & kSentStageMask) | kSentStatusBit);
  document_->Update();
  composer.WriteEvent(*document_);
  HoldForCentre(composer.GetResult());
}

void CUpdateAgrQuery::NotifyOthers() {
  Pool().BroadcastUpdateAgreementNotify(GetSink(), GetDocNumber(), document_->GetModifyTime().Get());
}

void CUpdateAgrQuery::LogRefusedChange(const std::string& from, const std::string& to) {
  Log().Error("Попытка недопустимого изменения статуса договора (из [%1] в [%2])."_cp, from, to);
}

void CUpdateAgrQuery::LogReceived() {
  Log().Info("Получен запрос на редактирование договора %1 от пользователя %2."_cp, LogSafeText(GetDocNumber()),
             LogSafeText(GetUserName()));
}
void CUpdateAgrQuery::LogSatisfied() {
  Log().Info("Договор %1 обновлен [%2]."_cp, LogSafeText(GetDocNumber()), document_->GetStatusName());
}
void CUpdateAgrQuery::LogNotSatisfied() {
  Log().Error("Изменить договор %1 не удалось. RC: %2, Ошибка: %3"_cp, LogSafeText(GetDocNumber()), Rc(GetResultCode()),
              LogSafeText(GetErrorText()));
}

CChangeAgrStatusQuery::CChangeAgrStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateAgrQuery(source, cookie) {
  const SChange change = ReadChange(payload);
  number_ = change.number;
  requested_ = change.status;
  note_ = change.note;
  SetDocument(&target_);
}

void CChangeAgrStatusQuery::SetDocument(tav::CAgreement* document) {
  document_ = document;
  document_->SetAgrNum(number_);
  document_->SetStatus(requested_);
}

void CChangeAgrStatusQuery::CheckRights() {
  LoadStored();
  RequireChangeRights((requested_ & kSignedStatusBit) != 0, false, stored_.GetStatus());
}

void CChangeAgrStatusQuery::ValidateDocument() {
  SetDocument(&stored_);
  document_->Validate(false);
}

void CChangeAgrStatusQuery::LogReceived() {
  Log().Info("Получен запрос на изменение статуса договора %1 на [%2] от пользователя %3."_cp, LogSafeText(number_),
             tav::AgreementStatusNameOf(requested_), LogSafeText(GetUserName()));
}
void CChangeAgrStatusQuery::LogSatisfied() {
  Log().Info("Статус договора %1 обновлен на %2."_cp, LogSafeText(number_), tav::AgreementStatusNameOf(requested_));
}
void CChangeAgrStatusQuery::LogNotSatisfied() {
  Log().Error("Изменить статус договора %1 не удалось."_cp, LogSafeText(number_));
}

// ---- amendments -------------------------------------------------------------

CUpdateAmdQuery::CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentQuery(source, cookie) {}

CUpdateAmdQuery::CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateDocumentQuery(source, cookie) {
  owned_ = std::make_unique<tav::CAmendment>();
  // The document references the payload's record (no copy).
  owned_->SetData(CheckedPayload(payload, sizeof(tavdata::CAmendmentStruct)));
  document_ = owned_.get();
  new_status_ = document_->GetStatus();
}

std::string CUpdateAmdQuery::GetDocNumber() { return document_->GetAmdNum(); }

void CUpdateAmdQuery::ValidateDocument() {
  RefuseWhileAwaitingAnswer(stored_.GetRecord()->request);
  KeepStoredFields(document_->GetRecord(), stored_.GetRecord(), kServerAmendmentFields);
}

void CUpdateAmdQuery::LoadStored() {
  if (!stored_.Load(GetDocNumber())) throw CUpdateRefusal(E_ABSENT);
}

void CUpdateAmdQuery::CheckRights() {
  LoadStored();
  RequireUpdateRights((GetNewStatus() & kSentStatusBit) != 0, false);
}

void CUpdateAmdQuery::ValidateChange() {
  CheckTransition(stored_.GetStatus(), stored_.IsTransitionAllowed(GetNewStatus()), stored_.GetStatusName(),
                  tav::AmendmentStatusNameOf(GetNewStatus()), std::string());
}

void CUpdateAmdQuery::PrepareRecord() {
  document_->SetStatus(GetNewStatus());
  document_->StampModifyTime();
}

void CUpdateAmdQuery::UpdateRecord() {
  document_->Update();
  parent_number_ = document_->GetAgrNum();
  if (!IsStatusChanged()) return;
  tav::CAgreement parent;
  if (!parent.Load(parent_number_)) throw CTavException(E_FAIL, std::string("Отсутствует исходный договор."_cp));
  parent.SetActiveAmdStatus(GetNewStatus());
  parent.StampTimes();
  parent.Update();
}

void CUpdateAmdQuery::WriteEvent() {
  if (IsStatusChanged()) InsertEvent(kAgreementEventKind);
}

void CUpdateAmdQuery::SendToCentre() {
  if ((GetNewStatus() & kSentStatusBit) == 0) return;
  CAmendmentComposer composer;
  composer.Compose(*document_, note_);
  composer.StoreOutgoing();
  composer.WriteEvent(*document_);
  HoldForCentre(composer.GetResult());
}

void CUpdateAmdQuery::NotifyOthers() {
  const SYSTEMTIME time = document_->GetModifyTime().Get();
  Pool().BroadcastUpdateAmendmentNotify(GetSink(), GetDocNumber(), time);
  // The agreement's own view changes with it: every operator, the
  // requesting one included.
  Pool().BroadcastUpdateAgreementNotify(nullptr, parent_number_, time);
}

void CUpdateAmdQuery::LogRefusedChange(const std::string& from, const std::string& to) {
  Log().Error("Попытка недопустимого изменения статуса допсоглашения (из [%1] в [%2])."_cp, from, to);
}

void CUpdateAmdQuery::LogReceived() {
  Log().Info("Получен запрос на редактирование допсоглашения [%1] от пользователя %2."_cp, LogSafeText(GetDocNumber()),
             LogSafeText(GetUserName()));
}
void CUpdateAmdQuery::LogSatisfied() {
  Log().Info("Допсоглашение %1 обновлено [%2]."_cp, LogSafeText(GetDocNumber()), document_->GetStatusName());
}
void CUpdateAmdQuery::LogNotSatisfied() {
  Log().Error("Изменить допсоглашение %1 не удалось."_cp, LogSafeText(GetDocNumber()));
}

CChangeAmdStatusQuery::CChangeAmdStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateAmdQuery(source, cookie) {
  const SChange change = ReadChange(payload);
  number_ = change.number;
  new_status_ = change.status;
  note_ = change.note;
  SetDocument(&target_);
}

void CChangeAmdStatusQuery::SetDocument(tav::CAmendment* document) {
  document_ = document;
  document_->SetAmdNum(number_);
  document_->SetStatus(new_status_);
}

void CChangeAmdStatusQuery::CheckRights() {
  LoadStored();
  RequireChangeRights((new_status_ & kSentStatusBit) != 0, false, stored_.GetStatus());
}

void CChangeAmdStatusQuery::ValidateDocument() { SetDocument(&stored_); }

void CChangeAmdStatusQuery::LogReceived() {
  Log().Info("Получен запрос на изменение статуса допсоглашения %1 на [%2] от пользователя %3."_cp,
             LogSafeText(number_), tav::AmendmentStatusNameOf(new_status_), LogSafeText(GetUserName()));
}
void CChangeAmdStatusQuery::LogSatisfied() {
  Log().Info("Статус допсоглашения %1 обновлен на %2."_cp, LogSafeText(number_),
             tav::AmendmentStatusNameOf(new_status_));
}
void CChangeAmdStatusQuery::LogNotSatisfied() {
  Log().Error("Изменить статус допсоглашения %1 не удалось."_cp, LogSafeText(number_));
}

// ---- freedocs ---------------------------------------------------------------

CUpdateFreedocQuery::CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie)
    : CUpdateDocumentQuery(source, cookie) {}

CUpdateFreedocQuery::CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateDocumentQuery(source, cookie) {
  owned_ = std::make_unique<tav::CFreedoc>();
  // The document references the payload's record (no copy).
  owned_->SetData(CheckedPayload(payload, sizeof(tavdata::CFreedocShortStruct)));
  document_ = owned_.get();
}

std::string CUpdateFreedocQuery::GetDocNumber() { return document_->GetDocNum(); }
int32_t CUpdateFreedocQuery::GetNewStatus() { return document_->GetStatus(); }

void CUpdateFreedocQuery::LoadStored() {
  if (!stored_.Load(GetDocNumber())) throw CUpdateRefusal(E_ABSENT);
}

void CUpdateFreedocQuery::CheckRights() {
  LoadStored();
  RequireUpdateRights((GetNewStatus() & kSentStatusBit) != 0, stored_.GetRecord()->type == kFkAgreementType);
}

void CUpdateFreedocQuery::CheckLock() { document_->CheckLock(GetSink()); }
void CUpdateFreedocQuery::ReleaseLock() { document_->Unlock(); }

void CUpdateFreedocQuery::ValidateChange() {
  CheckTransition(stored_.GetStatus(), stored_.IsTransitionAllowed(GetNewStatus()), stored_.GetStatusName(),
                  tav::FreedocStatusNameOf(GetNewStatus()), std::string());
}

void CUpdateFreedocQuery::ValidateDocument() {
  RefuseWhileAwaitingAnswer(stored_.GetRecord()->request);
  KeepStoredFields(document_->GetRecord(), stored_.GetRecord(), kServerFreedocFields);
  // The stored signatures go where a status change would clear them.
  const int32_t requested = document_->GetStatus();
  document_->SetStatus(stored_.GetStatus());
  document_->ClearSignaturesForStatus(requested);
  document_->SetStatus(requested);
  document_->CheckAttachmentSize();
}

void CUpdateFreedocQuery::PrepareRecord() {
  const int32_t status = GetNewStatus();
  document_->SetStatus(status);
  document_->StampModifyTime();
  if (status != tav::doc_status::OFFER_SENT && status != tav::doc_status::ACCEPT_SENT) return;
  // The sender's signature text goes with the document; a sender the
  // user table does not know cannot send it.
  const std::optional<tavdata::CUserStruct> user = tav::Profile::Instance()->FindUser(GetUserName());
  if (!user) throw CUpdateRefusal(E_ACCESSDENIED);
  const std::string sign = FieldText(user->sign);
  if (status == tav::doc_status::OFFER_SENT) {
    document_->SetOfferSign(sign);
  } else {
    document_->SetAcceptSign(sign);
  }
}

void CUpdateFreedocQuery::UpdateRecord() { document_->Update(); }

void CUpdateFreedocQuery::WriteEvent() {
  // A sent freedoc is journalled by its composer.
  if (IsStatusChanged() && (GetNewStatus() & kSentStatusBit) == 0) InsertEvent(kFreedocEventKind);
}

void CUpdateFreedocQuery::SendToCentre() {
  if ((GetNewStatus() & kSentStatusBit) == 0) return;
  CFreedocComposer composer;
  composer.Compose(*document_, note_);
  composer.StoreOutgoing();
  composer.WriteEvent(*document_);
  HoldForCentre(composer.GetResult());
}

void CUpdateFreedocQuery::NotifyOthers() {
  Pool().BroadcastUpdateFreedocNotify(GetSink(), GetDocNumber(), document_->GetModifyTime().Get());
}

void CUpdateFreedocQuery::LogRefusedChange(const std::string& from, const std::string& to) {
  Log().Error("Попытка недопустимого изменения статуса договора свободного формата (из [%1] в [%2])."_cp, from, to);
}

void CUpdateFreedocQuery::LogReceived() {
  Log().Info("Получен запрос на редактирование договора свободного формата %1 от пользователя %2."_cp,
             LogSafeText(GetDocNumber()), LogSafeText(GetUserName()));
}
void CUpdateFreedocQuery::LogSatisfied() {
  Log().Info("Договор свободного формата %1 обновлен [%2]."_cp, LogSafeText(GetDocNumber()),
             document_->GetStatusName());
}
void CUpdateFreedocQuery::LogNotSatisfied() {
  Log().Error("Изменить договор свободного формата %1 не удалось."_cp, LogSafeText(GetDocNumber()));
}

CChangeFreedocStatusQuery::CChangeFreedocStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateFreedocQuery(source, cookie) {
  const SChange change = ReadChange(payload);
  number_ = change.number;
  requested_ = change.status;
  note_ = change.note;
  SetDocument(&target_);
}

void CChangeFreedocStatusQuery::SetDocument(tav::CFreedoc* document) {
  document_ = document;
  document_->ClearSignaturesForStatus(requested_);
  document_->SetDocNum(number_);
  document_->SetStatus(requested_);
}

void CChangeFreedocStatusQuery::CheckRights() {
  LoadStored();
  RequireChangeRights((requested_ & kSentStatusBit) != 0, stored_.GetRecord()->type == kFkAgreementType,
                      stored_.GetStatus());
}

void CChangeFreedocStatusQuery::ValidateDocument() {
  SetDocument(&stored_);
  document_->CheckAttachmentSize();
}

void CChangeFreedocStatusQuery::LogReceived() {
  Log().Info("Получен запрос на изменение статуса договора свободного формата %1 на [%2] от пользователя %3."_cp,
             LogSafeText(number_), tav::FreedocStatusNameOf(requested_), LogSafeText(GetUserName()));
}
void CChangeFreedocStatusQuery::LogSatisfied() {
  Log().Info("Статус договора свободного формата %1 обновлен на %2."_cp, LogSafeText(number_),
             tav::FreedocStatusNameOf(requested_));
}
void CChangeFreedocStatusQuery::LogNotSatisfied() {
  Log().Error("Изменить статус договора свободного формата  %1 не удалось."_cp, LogSafeText(number_));
}
