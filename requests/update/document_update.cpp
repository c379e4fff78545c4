/*
 * Turns an edited document or a status-change payload into a checked, written and, for a sending
 * status, dispatched agreement, amendment or freedoc. The shared templates hold the steps and read
 * what differs from SDocumentKind, while the three update classes replace steps a table cannot
 * express. The steps share state: document_ is the document to be written, stored_ is the one
 * already on record, and status_changed_ tells whether they differ in status. CheckRights fills
 * stored_, so it must run before ValidateChange, which in turn sets status_changed_ for the event
 * step and the amendment's parent write. A status change starts on a blank target_ and moves
 * document_ to stored_ during validation.
 */
#include "requests/update/document_update.h"

#include <cstring>
#include <string_view>

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "net/compose/message_composer.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/frame/document_fields.h"
#include "requests/frame/net_module.h"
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
  // The tests run left to right, so a null payload is caught before it is dereferenced. A payload
  // longer than min passes; only a shorter one is refused.
  if (payload == nullptr || payload->GetData() == nullptr || payload->GetSize() < min)
    throw eutil::CArgumentNullException("Not initialized IData", nullptr);
  // Returning the argument lets the check sit inside the expression that uses the payload, as in
  // the SetData call of the update's constructor.
  return payload;
}

// The fields of a status change, read within the payload's bounds.
struct SChange {
  std::string number;
  int32_t status = 0;
  // Becomes note_ of the request, which goes into the journal event and into the composed message.
  std::string note;
};

// Copies the record out with memcpy, so the payload needs no particular alignment and the
// resulting strings do not depend on it afterwards. Bytes beyond the struct are ignored.
SChange ReadChange(IData* payload) {
  CheckedPayload(payload, sizeof(tavdata::CChangeStatusStruct));
  tavdata::CChangeStatusStruct change;
  std::memcpy(static_cast<void*>(&change), payload->GetData(), sizeof change);
  SChange out;
  out.number = tavdata::FieldText(change.objnum);
  out.status = change.status;
  out.note = tavdata::FieldText(change.descr);
  return out;
}

CConnectionPool& Pool() { return *CConnectionPool::Instance(); }

// A document that waits for the centre's answer is not edited.
void RefuseWhileAwaitingAnswer(uint8_t stored_request) {
  // Callers pass the flag of the stored record, not the one that came in the payload, so a client
  // cannot lift the refusal by clearing it.
  if (stored_request != 0)
    throw CUpdateRefusal(E_FAIL,
                         std::string("Договор не может быть отредактирован т.к. ожидается ответ от сервера"_cp));
}

std::string Rc(ResultCode code) { return std::to_string(code); }

}  // namespace

// ---- shared steps -------------------------------------------------------------

void CUpdateDocumentQuery::CheckTransition(int32_t stored_status, bool allowed, const std::string& stored_name,
                                           const std::string& new_name, const std::string& refusal_text) {
  // The refusal is logged before the throw because the log line needs both status names, while the
  // exception may carry an empty text.
  if (!allowed) {
    LogRefusedChange(stored_name, new_name);
    throw CUpdateRefusal(E_INVALIDARG, refusal_text);
  }
  // stored_status is a copy taken by the caller. A status change overwrites stored_ inside
  // ValidateDocument, and comparing with stored_ after that would find no difference.
  status_changed_ = stored_status != GetNewStatus();
  ValidateDocument();
}

// A sending update needs two rights: edit first, then exactly one of the certificate and the sign
// right. With sending and certificate both true, CheckEditRight and CheckCertificate are asked and
// CheckSignRight is not.
void CUpdateDocumentQuery::RequireUpdateRights(bool sending, bool certificate) {
  TAVConnectionSink* sink = GetSink();
  if (sink == nullptr) return;
  if (!sink->CheckEditRight()) throw CUpdateRefusal(E_ACCESSDENIED);
  if (sending && !(certificate ? sink->CheckCertificate() : sink->CheckSignRight()))
    throw CUpdateRefusal(E_ACCESSDENIED);
}

// Unlike an update, a sending change does not ask for the edit right. The sending case is tested
// first, so moving a stored *_PRESIGN document to a sending status takes the sign right or the
// certificate, and the edit right alone does not open it.
void CUpdateDocumentQuery::RequireChangeRights(bool sending, bool certificate, int32_t stored_status) {
  TAVConnectionSink* sink = GetSink();
  if (sink == nullptr) return;
  bool allowed = false;
  if (sending) {
    allowed = certificate ? sink->CheckCertificate() : sink->CheckSignRight();
  } else if ((stored_status & kPresignStatusBit) != 0) {
    // The stored status decides here, not the requested one: either right may take a document out
    // of its pre-sign stage.
    allowed = sink->CheckSignRight() || sink->CheckEditRight();
  } else {
    allowed = sink->CheckEditRight();
  }
  if (!allowed) throw CUpdateRefusal(E_ACCESSDENIED);
}

// Number, note and status come through virtual getters, so the same code serves an update, which
// reads its document, and a status change, which reads its own number_ and requested_.
void CUpdateDocumentQuery::InsertEvent(int32_t object_kind) {
  tav::CTavEvent event;
  event.Create(object_kind, GetNote());
  // The field takes the document's own number whatever the kind; for an amendment that is the
  // amendment's number, not its agreement's.
  event.SetAgrNum(GetDocNumber());
  event.SetEvent(static_cast<uint32_t>(GetNewStatus()));
  event.SetUser(GetUserName());
  event.Insert();
}

// ---- the kinds' tables ---------------------------------------------------------

// What tells the three kinds apart; the log lines are cp1251 (an update's
// receipt: %1 the number, %2 the user; its success: %1 the number, %2 the
// status; its failure: %1 the number, %2 the result code, %3 the error; a
// refused transition: %1 and %2 the statuses; a status change's receipt:
// %1 the number, %2 the requested status, %3 the user; its success: %1
// the number, %2 the status; its failure: %1 the number).
namespace {

// Left without a definition, so a template used with a kind that has no table fails to compile
// instead of running with defaults.
template <class Document>
struct SDocumentKind;

template <>
struct SDocumentKind<tav::CAgreement> {
  // What the operator calls it, and the list that shows it.
  static constexpr std::string_view kNamed = "agreement";
  static constexpr std::string_view kList = "the list of agreements";
  using Composer = CAgreementComposer;
  static constexpr uint32_t kRecordSize = sizeof(tavdata::CAgreementStruct);
  // An agreement is sent on its signed status; CUpdateAgrQuery::SendToCentre then moves it to the
  // sent stage. The other two kinds are requested with the sent status directly.
  static constexpr int32_t kSendingBit = kSignedStatusBit;
  static constexpr int32_t kEventKind = kAgreementEventKind;
  // The refusal of a transition carries the text of its Error line.
  static constexpr bool kRefusalNamesStatuses = true;
  // A pointer to a member function, called on the pool by NotifyOthers, so the kinds' broadcasts
  // must keep the same parameters.
  static constexpr auto kNotify = &CConnectionPool::BroadcastUpdateAgreementNotify;
  static constexpr std::string_view kUpdateReceived =
      "Получен запрос на редактирование договора %1 от пользователя %2."_cp;
  static constexpr std::string_view kUpdateSatisfied = "Договор %1 обновлен [%2]."_cp;
  static constexpr std::string_view kUpdateNotSatisfied = "Изменить договор %1 не удалось. RC: %2, Ошибка: %3"_cp;
  static constexpr std::string_view kRefusedChange =
      "Попытка недопустимого изменения статуса договора (из [%1] в [%2])."_cp;
  static constexpr std::string_view kChangeReceived =
      "Получен запрос на изменение статуса договора %1 на [%2] от пользователя %3."_cp;
  static constexpr std::string_view kChangeSatisfied = "Статус договора %1 обновлен на %2."_cp;
  static constexpr std::string_view kChangeNotSatisfied = "Изменить статус договора %1 не удалось."_cp;

  static std::string StatusName(int32_t status) { return tav::AgreementStatusNameOf(status); }
  static std::string Number(tav::CAgreement& d) { return d.GetAgrNum(); }
  static void SetNumber(tav::CAgreement& d, const std::string& number) { d.SetAgrNum(number); }
  // Takes the stored document although it is unused here, so that the templates can call one
  // signature for all three kinds.
  static bool NeedsCertificate(tav::CAgreement&) { return false; }
  static void PrepareChange(tav::CAgreement&, int32_t) {}
  static void CheckChanged(tav::CAgreement& d) { d.Validate(false); }
};

template <>
struct SDocumentKind<tav::CAmendment> {
  // What the operator calls it, and the list that shows it.
  static constexpr std::string_view kNamed = "amendment";
  static constexpr std::string_view kList = "the list of its agreement's amendments";
  using Composer = CAmendmentComposer;
  static constexpr uint32_t kRecordSize = sizeof(tavdata::CAmendmentStruct);
  static constexpr int32_t kSendingBit = kSentStatusBit;
  // Amendments are journalled under the agreement kind; there is no separate value for them.
  static constexpr int32_t kEventKind = kAgreementEventKind;
  static constexpr bool kRefusalNamesStatuses = false;
  static constexpr auto kNotify = &CConnectionPool::BroadcastUpdateAmendmentNotify;
  static constexpr std::string_view kUpdateReceived =
      "Получен запрос на редактирование допсоглашения [%1] от пользователя %2."_cp;
  static constexpr std::string_view kUpdateSatisfied = "Допсоглашение %1 обновлено [%2]."_cp;
  static constexpr std::string_view kUpdateNotSatisfied = "Изменить допсоглашение %1 не удалось."_cp;
  static constexpr std::string_view kRefusedChange =
      "Попытка недопустимого изменения статуса допсоглашения (из [%1] в [%2])."_cp;
  static constexpr std::string_view kChangeReceived =
      "Получен запрос на изменение статуса допсоглашения %1 на [%2] от пользователя %3."_cp;
  static constexpr std::string_view kChangeSatisfied = "Статус допсоглашения %1 обновлен на %2."_cp;
  static constexpr std::string_view kChangeNotSatisfied = "Изменить статус допсоглашения %1 не удалось."_cp;

  static std::string StatusName(int32_t status) { return tav::AmendmentStatusNameOf(status); }
  static std::string Number(tav::CAmendment& d) { return d.GetAmdNum(); }
  static void SetNumber(tav::CAmendment& d, const std::string& number) { d.SetAmdNum(number); }
  static bool NeedsCertificate(tav::CAmendment&) { return false; }
  static void PrepareChange(tav::CAmendment&, int32_t) {}
  static void CheckChanged(tav::CAmendment&) {}
};

template <>
struct SDocumentKind<tav::CFreedoc> {
  // What the operator calls it, and the list that shows it.
  static constexpr std::string_view kNamed = "free document";
  static constexpr std::string_view kList = "the list of free documents";
  using Composer = CFreedocComposer;
  // The lower bound is the short struct, so the constructor's size check covers only that part of
  // a freedoc. Attachments are looked at later by CheckAttachmentSize.
  static constexpr uint32_t kRecordSize = sizeof(tavdata::CFreedocShortStruct);
  static constexpr int32_t kSendingBit = kSentStatusBit;
  static constexpr int32_t kEventKind = kFreedocEventKind;
  static constexpr bool kRefusalNamesStatuses = false;
  static constexpr auto kNotify = &CConnectionPool::BroadcastUpdateFreedocNotify;
  static constexpr std::string_view kUpdateReceived =
      "Получен запрос на редактирование договора свободного формата %1 от пользователя %2."_cp;
  static constexpr std::string_view kUpdateSatisfied = "Договор свободного формата %1 обновлен [%2]."_cp;
  static constexpr std::string_view kUpdateNotSatisfied = "Изменить договор свободного формата %1 не удалось."_cp;
  static constexpr std::string_view kRefusedChange =
      "Попытка недопустимого изменения статуса договора свободного формата (из [%1] в [%2])."_cp;
  static constexpr std::string_view kChangeReceived =
      "Получен запрос на изменение статуса договора свободного формата %1 на [%2] от пользователя %3."_cp;
  static constexpr std::string_view kChangeSatisfied = "Статус договора свободного формата %1 обновлен на %2."_cp;
  static constexpr std::string_view kChangeNotSatisfied =
      "Изменить статус договора свободного формата  %1 не удалось."_cp;

  static std::string StatusName(int32_t status) { return tav::FreedocStatusNameOf(status); }
  static std::string Number(tav::CFreedoc& d) { return d.GetDocNum(); }
  static void SetNumber(tav::CFreedoc& d, const std::string& number) { d.SetDocNum(number); }
  // A deposit agreement freedoc is sent under the certificate check.
  static bool NeedsCertificate(tav::CFreedoc& stored) { return stored.GetRecord()->type == kFkAgreementType; }
  // Must be called while the document still holds its previous status, which is why SetDocument
  // runs it before SetStatus.
  static void PrepareChange(tav::CFreedoc& d, int32_t requested) { d.ClearSignaturesForStatus(requested); }
  static void CheckChanged(tav::CFreedoc& d) { d.CheckAttachmentSize(); }
};

}  // namespace

// ---- the update of a kind -------------------------------------------------------

template <class Document>
CUpdateDocumentOf<Document>::CUpdateDocumentOf(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateDocumentQuery(source, cookie) {
  owned_ = std::make_unique<Document>();
  // The document references the payload's record (no copy).
  owned_->SetData(CheckedPayload(payload, SDocumentKind<Document>::kRecordSize));
  // document_ only points and never owns. The shared steps go through it, so they work alike on
  // owned_ here and on target_ or stored_ in a status change.
  document_ = owned_.get();
}

// Tests a single bit, so different statuses of a kind count as sending as long as they carry it.
template <class Document>
bool CUpdateDocumentOf<Document>::IsSending(int32_t status) {
  return (status & SDocumentKind<Document>::kSendingBit) != 0;
}

// Asks the stored document, so LoadStored must have run, and the type written in the payload has
// no say in which check applies.
template <class Document>
bool CUpdateDocumentOf<Document>::NeedsCertificate() {
  return SDocumentKind<Document>::NeedsCertificate(stored_);
}

template <class Document>
std::string CUpdateDocumentOf<Document>::LostCommitCheck() {
  using Kind = SDocumentKind<Document>;
  return "Look at " + std::string(Kind::kNamed) + " " + GetDocNumber() + " and its status in " +
         std::string(Kind::kList) + " before sending the change again: the change may be stored.";
}

template <class Document>
std::string CUpdateDocumentOf<Document>::GetDocNumber() {
  return SDocumentKind<Document>::Number(*document_);
}

// GetDocNumber is virtual: an update gives the number in its payload, a status change the
// requested number_. A failed load ends the request before any right is checked.
template <class Document>
void CUpdateDocumentOf<Document>::LoadStored() {
  if (!stored_.Load(GetDocNumber())) throw CUpdateRefusal(E_ABSENT);
}

// The load comes first because NeedsCertificate reads stored_. The net is considered only for a
// sending status and after the rights, so an operator without them gets the access refusal
// whatever the net's state.
template <class Document>
void CUpdateDocumentOf<Document>::CheckRights() {
  LoadStored();
  RequireUpdateRights(IsSending(GetNewStatus()), NeedsCertificate());
  if (IsSending(GetNewStatus())) RefuseWhileNetSwitchedOff(GetRequestNet());
}

// Relies on stored_ being loaded by CheckRights. The transition is judged from the stored status
// to GetNewStatus before anything is modified. Only agreements format a refusal text; the other
// kinds pass an empty string and leave the wording to the log line.
template <class Document>
void CUpdateDocumentOf<Document>::ValidateChange() {
  using Kind = SDocumentKind<Document>;
  const std::string from = stored_.GetStatusName();
  const std::string to = Kind::StatusName(GetNewStatus());
  CheckTransition(stored_.GetStatus(), stored_.IsTransitionAllowed(GetNewStatus()), from, to,
                  Kind::kRefusalNamesStatuses ? FormatArgs(Kind::kRefusedChange, from, to) : std::string());
}

// An edit that keeps the status leaves no event here.
template <class Document>
void CUpdateDocumentOf<Document>::WriteEvent() {
  if (IsStatusChanged()) InsertEvent(SDocumentKind<Document>::kEventKind);
}

// Serves amendments and freedocs, whose document already holds its final *_SENT status when it is
// composed, so no second write is needed. The result is handed over with HoldForCentre rather than
// sent here, because the transaction is still open.
template <class Document>
void CUpdateDocumentOf<Document>::SendToCentre() {
  if (!IsSending(GetNewStatus())) return;
  typename SDocumentKind<Document>::Composer composer;
  composer.Compose(*document_, note_);
  composer.StoreOutgoing();
  composer.WriteEvent(*document_);
  HoldForCentre(composer.GetResult());
}

// Passes the request's own sink along with the modify time of the written document, so the record
// has to be stamped before this step.
template <class Document>
void CUpdateDocumentOf<Document>::NotifyOthers() {
  (Pool().*SDocumentKind<Document>::kNotify)(GetSink(), GetDocNumber(), document_->GetModifyTime().Get());
}

template <class Document>
void CUpdateDocumentOf<Document>::LogRefusedChange(const std::string& from, const std::string& to) {
  Log().Error(SDocumentKind<Document>::kRefusedChange, from, to);
}

// The number comes from the payload, so it goes through LogSafeText before it reaches the log, as
// does the user name.
template <class Document>
void CUpdateDocumentOf<Document>::LogReceived() {
  Log().Info(SDocumentKind<Document>::kUpdateReceived, LogSafeText(GetDocNumber()), LogSafeText(GetUserName()));
}

template <class Document>
void CUpdateDocumentOf<Document>::LogSatisfied() {
  Log().Info(SDocumentKind<Document>::kUpdateSatisfied, LogSafeText(GetDocNumber()), document_->GetStatusName());
}

// Three arguments are passed for every kind, but only the agreement text has places for the result
// code and the error; the other two use just the number.
template <class Document>
void CUpdateDocumentOf<Document>::LogNotSatisfied() {
  Log().Error(SDocumentKind<Document>::kUpdateNotSatisfied, LogSafeText(GetDocNumber()), Rc(GetResultCode()),
              LogSafeText(GetErrorText()));
}

// ---- the status change of a kind ------------------------------------------------

template <class Update>
CChangeStatusOf<Update>::CChangeStatusOf(const CSignalSource* source, uint32_t cookie, IData* payload)
    : Update(source, cookie) {
  // Throws on a null or short payload before the members are filled. The base constructor used
  // here takes no payload, so document_ stays null until SetDocument below.
  const SChange change = ReadChange(payload);
  number_ = change.number;
  requested_ = change.status;
  this->note_ = change.note;
  SetDocument(&target_);
}

// Runs twice: on the blank target_ in the constructor, so the lock check has a numbered document,
// and on the loaded stored_ during validation. Signatures are cleared before SetStatus because the
// clearing needs the status the document had until then.
template <class Update>
void CChangeStatusOf<Update>::SetDocument(Document* document) {
  this->document_ = document;
  SDocumentKind<Document>::PrepareChange(*document, requested_);
  SDocumentKind<Document>::SetNumber(*document, number_);
  document->SetStatus(requested_);
}

// Follows the update's order but with the rights of a status change, which also depend on the
// stored status. That status must be read here, before ValidateDocument replaces it with the
// requested one.
template <class Update>
void CChangeStatusOf<Update>::CheckRights() {
  this->LoadStored();
  this->RequireChangeRights(this->IsSending(requested_), this->NeedsCertificate(), this->stored_.GetStatus());
  if (this->IsSending(requested_)) RefuseWhileNetSwitchedOff(GetRequestNet());
}

// From here on document_ and stored_ are the same object, so later steps write the complete stored
// record with only the change applied. This replaces the kind's own ValidateDocument: there is no
// client record into which server fields would have to be copied.
template <class Update>
void CChangeStatusOf<Update>::ValidateDocument() {
  SetDocument(&this->stored_);
  SDocumentKind<Document>::CheckChanged(*this->document_);
}

template <class Update>
void CChangeStatusOf<Update>::LogReceived() {
  this->Log().Info(SDocumentKind<Document>::kChangeReceived, LogSafeText(number_),
                   SDocumentKind<Document>::StatusName(requested_), LogSafeText(this->GetUserName()));
}

// Names requested_ rather than the document's status, since SendToCentre may have moved an
// agreement on to its sent stage; the line reports what the operator asked for.
template <class Update>
void CChangeStatusOf<Update>::LogSatisfied() {
  this->Log().Info(SDocumentKind<Document>::kChangeSatisfied, LogSafeText(number_),
                   SDocumentKind<Document>::StatusName(requested_));
}

template <class Update>
void CChangeStatusOf<Update>::LogNotSatisfied() {
  this->Log().Error(SDocumentKind<Document>::kChangeNotSatisfied, LogSafeText(number_));
}

// The member definitions and the kinds' tables are visible only here, so the instantiations must
// be too; the header declares them extern. A new kind needs its table, an extern declaration and a
// line in each of these two groups.
template class CUpdateDocumentOf<tav::CAgreement>;
template class CUpdateDocumentOf<tav::CAmendment>;
template class CUpdateDocumentOf<tav::CFreedoc>;
template class CChangeStatusOf<CUpdateAgrQuery>;
template class CChangeStatusOf<CUpdateAmdQuery>;
template class CChangeStatusOf<CUpdateFreedocQuery>;

// ---- agreements -------------------------------------------------------------

void CUpdateAgrQuery::ValidateDocument() {
  // The awaited answer is judged by the stored flag, which the copy brings.
  tav::KeepServerFields(*document_->GetRecord(), *stored_.GetRecord());
  document_->Validate(false);
}

// The status is kept in a local because for an update GetNewStatus reads the document, and it
// would return the sent stage after SetStatus below.
void CUpdateAgrQuery::SendToCentre() {
  const int32_t status = GetNewStatus();
  if (!IsSending(status)) return;
  if (status == tav::agr_status::CANCEL_SIGNED) {
    // The reason typed at the pre-signing step travels with the cancellation.
    tav::CTavEvent presign;
    // When no such event is found, note_ stays as it was; when one is found, its description
    // replaces it. This has to happen before Compose takes the note.
    if (presign.FindLatest(GetDocNumber(), static_cast<uint32_t>(tav::agr_status::CANCEL_PRESIGN)))
      note_ = presign.GetDescription();
  }
  CAgreementComposer composer;
  // Composed while the document still has its *_SIGNED status; the move to the sent stage comes
  // only after the outgoing message is stored.
  composer.Compose(*document_, note_);
  composer.StoreOutgoing();
  document_->StampTimes();
  // The mask 0xFFE21FFF clears bits 13 to 16 and 18 to 20 and keeps bit 17 and all others. A
  // status part of 0x00022000 thus becomes 0x00020000, and kSentStatusBit is then added.
  document_->SetStatus((status & kSentStageMask) | kSentStatusBit);
  // A write of its own, needed because the status changed after the record was prepared. The
  // composer's event follows it and so sees the sent stage.
  document_->Update();
  composer.WriteEvent(*document_);
  HoldForCentre(composer.GetResult());
}

// ---- amendments -------------------------------------------------------------

void CUpdateAmdQuery::ValidateDocument() {
  // Checked before the copy, so a refused edit leaves the incoming record untouched.
  RefuseWhileAwaitingAnswer(stored_.GetRecord()->request);
  tav::KeepServerFields(*document_->GetRecord(), *stored_.GetRecord());
}

// Stamps only the modify time, where agreements use StampTimes.
void CUpdateAmdQuery::PrepareRecord() {
  document_->SetStatus(GetNewStatus());
  document_->StampModifyTime();
}

void CUpdateAmdQuery::UpdateRecord() {
  document_->Update();
  // Set before the early return because NotifyOthers uses the number even when the status did not
  // change.
  parent_number_ = document_->GetAgrNum();
  if (!IsStatusChanged()) return;
  tav::CAgreement parent;
  // The amendment has already been written at this point, so undoing it depends on the surrounding
  // transaction. This is a failure of the data, thrown as CTavException, not a CUpdateRefusal.
  if (!parent.Load(parent_number_)) throw CTavException(E_FAIL, std::string("Отсутствует исходный договор."_cp));
  // The agreement keeps the status of its active amendment, so it is rewritten together with the
  // amendment whenever that status changes.
  parent.SetActiveAmdStatus(GetNewStatus());
  parent.StampTimes();
  parent.Update();
}

// Needs parent_number_, so it must come after UpdateRecord. Both notices carry the amendment's
// modify time, not the one stamped on the agreement.
void CUpdateAmdQuery::NotifyOthers() {
  CUpdateDocumentOf::NotifyOthers();
  // The agreement's own view changes with it: every operator, the
  // requesting one included.
  Pool().BroadcastUpdateAgreementNotify(nullptr, parent_number_, document_->GetModifyTime().Get());
}

// ---- freedocs ---------------------------------------------------------------

void CUpdateFreedocQuery::ValidateDocument() {
  RefuseWhileAwaitingAnswer(stored_.GetRecord()->request);
  tav::KeepServerFields(*document_->GetRecord(), *stored_.GetRecord());
  // The stored signatures go where a status change would clear them.
  const int32_t requested = document_->GetStatus();
  // Puts the stored status in for a moment, so that the clearing starts from the same status as in
  // a status change, where the document is the stored one. The requested status must be put back
  // afterwards, or the old one would be written.
  document_->SetStatus(stored_.GetStatus());
  document_->ClearSignaturesForStatus(requested);
  document_->SetStatus(requested);
  document_->CheckAttachmentSize();
}

// Must run before UpdateRecord, or the new status and signature would not reach the stored record.
// Statuses other than the two sent ones return early and leave the signatures as validation left
// them.
void CUpdateFreedocQuery::PrepareRecord() {
  const int32_t status = GetNewStatus();
  document_->SetStatus(status);
  document_->StampModifyTime();
  if (status != tav::doc_status::OFFER_SENT && status != tav::doc_status::ACCEPT_SENT) return;
  // The sender's signature text goes with the document; a sender the
  // user table does not know cannot send it.
  const std::optional<tavdata::CUserStruct> user = tav::Profile::Instance()->FindUser(GetUserName());
  if (!user) throw CUpdateRefusal(E_ACCESSDENIED);
  const std::string sign = tavdata::FieldText(user->sign);
  // Only two statuses get this far, so the else branch is exactly ACCEPT_SENT. One signature is
  // set and the other party's stays as it is.
  if (status == tav::doc_status::OFFER_SENT) {
    document_->SetOfferSign(sign);
  } else {
    document_->SetAcceptSign(sign);
  }
}

// The composer writes the event of a sent freedoc in SendToCentre; inserting one here as well
// would journal the same step twice.
void CUpdateFreedocQuery::WriteEvent() {
  if (IsStatusChanged() && !IsSending(GetNewStatus())) InsertEvent(kFreedocEventKind);
}
