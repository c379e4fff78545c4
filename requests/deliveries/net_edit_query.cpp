#include "requests/deliveries/net_edit_query.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>
#include <type_traits>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "common/time/date_time.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "objects/journal/event.h"
#include "objects/messages/offer.h"
#include "objects/messages/tav_message.h"
#include "objects/signatures/signature_attributes.h"
#include "requests/deliveries/received_message.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

// The user name of the events written on behalf of the centre.
constexpr const char* kCentreUser = "tav";

}  // namespace

// ---- edit states

void CAddAgrState::Notify() {
  CConnectionPool::Instance()->BroadcastAddAgreementNotify(nullptr, agreement_->GetAgrNum(),
                                                           agreement_->GetModifyTime().Get());
}

void CUpdateAgrState::Notify() {
  CConnectionPool::Instance()->BroadcastUpdateAgreementNotify(nullptr, agreement_->GetAgrNum(),
                                                              agreement_->GetModifyTime().Get());
}

void CAddFreedocState::Notify() {
  CConnectionPool::Instance()->BroadcastAddFreedocNotify(nullptr, freedoc_->GetDocNum(),
                                                         freedoc_->GetModifyTime().Get());
}

void CUpdateFreedocState::Notify() {
  CConnectionPool::Instance()->BroadcastUpdateFreedocNotify(nullptr, freedoc_->GetDocNum(),
                                                            freedoc_->GetModifyTime().Get());
}

// ---- the frame

CNetEditQuery::CNetEditQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context)
    : CNetSignal(source, std::move(context)) {}

tav::CTAVDb* CNetEditQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

uint32_t CNetEditQuery::GetCode() const { return Texts().code; }
int32_t CNetEditQuery::GetObjectType() const { return Texts().object_type; }
uint32_t CNetEditQuery::GetSize() const { return Document().GetData()->GetSize(); }
void* CNetEditQuery::GetData() const { return Document().GetData()->GetData(); }
void CNetEditQuery::LogReceived() {
  if (Texts().received_with_status)
    Log().Info(Texts().received, LogSafeNumber(), ReceivedStatusName());
  else
    Log().Info(Texts().received, LogSafeNumber());
}
void CNetEditQuery::LogSatisfied() { Log().Info(Texts().satisfied, LogSafeNumber()); }
void CNetEditQuery::LogNotSatisfied() { Log().Error(Texts().not_satisfied, LogSafeNumber()); }

std::string CNetEditQuery::GetPayloadNumber() const {
  const char* bytes = static_cast<const char*>(GetData());
  if (!bytes) return {};
  return std::string(bytes, ::strnlen(bytes, GetSize()));
}

void CNetEditQuery::Execute() {
  committed_ = false;
  answered_refusal_ = false;
  std::string reason;
  try {
    LogReceived();
    PrepareDocument();
    CheckExisting();
    PrepareRecord();
    CommitDelivery(
        GetDatabase(), committed_,
        [this] {
          SaveMessage();
          SaveDocument();
          WriteEvent();
        },
        [this] {
          AfterCommit();
          LogSatisfied();
        });
  } catch (const CTavException& failure) {
    reason = failure.what();
    if (!committed_) {
      if (!answered_refusal_) LogNotSatisfied();
      // A document that is stored nowhere, or one whose status refuses the
      // change: the message can never apply, so it is kept in the trash and
      // taken off the centre's queue.
      if (failure.GetCode() == E_ABSENT || failure.GetCode() == kRefusedForGood) {
        if (FinishReceivedMessage(GetContext(), false, reason, Log()))
          FinishReceivedMessage(GetContext(), true, "", Log());
        return;
      }
    }
  } catch (...) {
    // Not ours to answer: the message still must not be confirmed.
    if (!committed_) FinishReceivedMessage(GetContext(), false, "", Log());
    throw;
  }
  FinishReceivedMessage(GetContext(), committed_, reason, Log());
}

void CNetEditQuery::AfterCommit() { GetState()->Notify(); }

void CNetEditQuery::RefuseAnswered(const std::string& reason) {
  answered_refusal_ = true;
  throw CTavException(kRefusedForGood, reason);
}

void CNetEditQuery::SaveMessage() {
  const SInMsg* context = GetContext();
  if (!context) return;
  const std::string number = tavdata::FieldText(context->objNum, sizeof(context->objNum));
  if (number.empty() || tavdata::FieldText(context->msgId, sizeof(context->msgId)).empty()) return;
  JournalReceivedMessage(*context, number, false, Log());
  if (context->msgClass == 1) {
    saveSignatureAttributes();
  } else if (context->msgClass == 2) {
    addSignatureAttributes();
  }
}

void CNetEditQuery::saveSignatureAttributes() {
  std::ostringstream report;
  tav::ReplaceSignatureAttributes(GetObjectType(), GetPayloadNumber(), GetDatabase(), GetContext()->signatures,
                                  &report);
  Log().Info("NetEditQuery::saveSignatureAttributes: %1", LogSafeText(report.str()));
}

void CNetEditQuery::addSignatureAttributes() {
  std::ostringstream report;
  tav::MergeSignatureAttributes(GetObjectType(), GetPayloadNumber(), GetDatabase(), GetContext()->signatures, &report);
  Log().Info("NetEditQuery::addSignatureAttributes: %1", LogSafeText(report.str()));
}

void CNetEditQuery::InsertEvent(int32_t object, const std::string& number, int32_t status,
                                const std::string& description) {
  tav::CTavEvent event;
  event.Create(object, description);
  event.SetAgrNum(number);
  event.SetEvent(static_cast<uint32_t>(status));
  event.SetUser(kCentreUser);
  const SInMsg* context = GetContext();
  event.SetMsgId(context ? tavdata::FieldText(context->msgId, sizeof(context->msgId)) : std::string());
  event.Insert();
}

// ---- the documents a payload carries whole

namespace {

// The number of the document as the log texts show it.
std::string EditedNumberOf(const tav::CAgreement& agreement) { return agreement.GetAgrNum(); }
std::string EditedNumberOf(tav::CAmendment& amendment) { return amendment.GetAmdNum(); }
std::string EditedNumberOf(const tav::CFreedoc& freedoc) { return freedoc.GetDocNum(); }

// The stored document a delivered one belongs to: itself, or an
// amendment's agreement. It is what the archive returns and what the
// event row names.
std::string OwnerNumberOf(const tav::CAgreement& agreement) { return agreement.GetAgrNum(); }
std::string OwnerNumberOf(tav::CAmendment& amendment) { return amendment.GetAgrNum(); }
std::string OwnerNumberOf(const tav::CFreedoc& freedoc) { return freedoc.GetDocNum(); }

// The owner brought back from the archive, and every operator told.
void BringBackAgreement(const std::string& number) {
  if (RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
    CConnectionPool::Instance()->BroadcastExtractAgreementNotify(nullptr, number);
}
void BringBack(tav::CAgreement& agreement) { BringBackAgreement(OwnerNumberOf(agreement)); }
void BringBack(tav::CAmendment& amendment) { BringBackAgreement(OwnerNumberOf(amendment)); }
void BringBack(tav::CFreedoc& freedoc) {
  const std::string number = OwnerNumberOf(freedoc);
  if (RestoredFromArchive(tav::RestoreFreedocFromArchive(number, nullptr), number))
    CConnectionPool::Instance()->BroadcastExtractFreedocNotify(nullptr, number);
}

// The received record's times: an agreement's time and modify time, a
// freedoc's or an amendment's modify time.
void StampTimes(tav::CAgreement& agreement) { agreement.StampTimes(); }
void StampTimes(tav::CAmendment& amendment) { amendment.StampModifyTime(); }
void StampTimes(tav::CFreedoc& freedoc) { freedoc.StampModifyTime(); }

// The event row's object kind: 0 agreements and amendments, 2 freedocs.
int32_t EventKindOf(const tav::CAgreement&) { return 0; }
int32_t EventKindOf(const tav::CAmendment&) { return 0; }
int32_t EventKindOf(const tav::CFreedoc&) { return 2; }

// The fields this participant keeps for itself, from the stored row.
void KeepOwnFields(const tavdata::CAgreementStruct& s, tavdata::CAgreementStruct& r) {
  std::memcpy(r.a_id, s.a_id, sizeof(r.a_id));
  r.a_status = s.a_status;
  r.a_count = s.a_count;
  r.a_flag = s.a_flag;
  KeepHandbookReferences(s, r);
  r.request = s.request;
  std::memcpy(r.offer_sign, s.offer_sign, sizeof(r.offer_sign));
  std::memcpy(r.accept_sign, s.accept_sign, sizeof(r.accept_sign));
}
void KeepOwnFields(const tavdata::CFreedocStruct& s, tavdata::CFreedocStruct& r) {
  r.request = s.request;
  std::memcpy(r.offer_sign, s.offer_sign, sizeof(r.offer_sign));
  std::memcpy(r.accept_sign, s.accept_sign, sizeof(r.accept_sign));
}
void KeepOwnFields(const tavdata::CAmendmentStruct& s, tavdata::CAmendmentStruct& r) { r.request = s.request; }

// What the delivery does with its document: an update of the stored row or
// an insert.
std::unique_ptr<CNetEditState> EditState(tav::CAgreement* agreement, bool stored) {
  if (stored) return std::make_unique<CUpdateAgrState>(agreement);
  return std::make_unique<CAddAgrState>(agreement);
}
std::unique_ptr<CNetEditState> EditState(tav::CFreedoc* freedoc, bool stored) {
  if (stored) return std::make_unique<CUpdateFreedocState>(freedoc);
  return std::make_unique<CAddFreedocState>(freedoc);
}
std::unique_ptr<CNetEditState> EditState(tav::CAmendment* amendment, bool stored) {
  if (stored) return std::make_unique<CUpdateAmendmentState>(amendment);
  return std::make_unique<CAddAmendmentState>(amendment);
}

}  // namespace

template <class Object>
CNetDocumentQuery<Object>::CNetDocumentQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context,
                                             IData* payload)
    : CNetEditQuery(source, std::move(context)), document_(std::make_unique<Object>(payload)) {}

template <class Object>
std::string CNetDocumentQuery<Object>::LogSafeNumber() const {
  return LogSafeText(EditedNumberOf(*document_));
}

template <class Object>
void CNetDocumentQuery<Object>::PrepareDocument() {
  BringBack(*document_);
}

template <class Object>
void CNetDocumentQuery<Object>::CheckExisting() {
  // An amendment's number is built from its agreement, tag and initiator.
  if constexpr (std::is_same_v<Object, tav::CAmendment>) document_->MakeAmdNum();
  Object stored;
  const bool update = stored.Load(EditedNumberOf(*document_));
  if (update)
    KeepOwnFields(*stored.GetRecord(), *document_->GetRecord());
  else
    document_->GetRecord()->request = 1;
  SetState(EditState(document_.get(), update));
}

template <class Object>
void CNetDocumentQuery<Object>::PrepareRecord() {
  StampTimes(*document_);
}

template <class Object>
void CNetDocumentQuery<Object>::WriteEvent() {
  InsertEvent(EventKindOf(*document_), OwnerNumberOf(*document_), document_->GetStatus());
}

template class CNetDocumentQuery<tav::CAgreement>;
template class CNetDocumentQuery<tav::CAmendment>;
template class CNetDocumentQuery<tav::CFreedoc>;

// ---- agreements

const SNetEditTexts& CNetAgreementQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetAgreementQuery,
                                        "Получено обновление договора [%1]."_cp,
                                        false,
                                        "Договор [%1] сохранен в базе данных."_cp,
                                        "Договор [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kAgreementSignatureKind};
  return kTexts;
}

void CNetAgreementQuery::SaveDocument() {
  tavdata::CAgreementStruct& r = *document_->GetRecord();
  if (r.request == 0) return;
  r.request = 0;
  if (r.status == tav::agr_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kAgreementSignatureKind, document_->GetAgrNum()))
      Log().Error("Для договора [%1] [OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  }
  document_->BumpVersion();
  GetState()->Save();
}

// ---- free-format documents

const SNetEditTexts& CNetFreedocQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetFreedocQuery,
                                        "Получено обновление договора свободного формата [%1]."_cp,
                                        false,
                                        "Договор свободного формата [%1] сохранен в базе данных."_cp,
                                        "Договор свободного формата [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kFreedocSignatureKind};
  return kTexts;
}

void CNetFreedocQuery::SaveDocument() {
  tavdata::CFreedocStruct& r = *document_->GetRecord();
  if (r.request == 0) return;
  r.request = 0;
  if (r.status == tav::doc_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kFreedocSignatureKind, document_->GetDocNum()))
      Log().Error("Для договора свободного формата [%1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  }
  GetState()->Save();
}

// ---- amendment edit states

namespace {

// The agreement of the amendment with its view of the amendment in
// progress brought up to date and its times stamped; false when the
// agreement is not stored.
bool RefreshAmendedAgreement(tav::CAmendment& amendment, bool copy_accounts) {
  tav::CAgreement agreement;
  if (!agreement.Load(amendment.GetAgrNum())) return false;
  if (copy_accounts) {
    tavdata::CAmendmentStruct& m = *amendment.GetRecord();
    m.seller_sch_id = agreement.GetSellerSchemaId();
    m.seller_bacc_id = agreement.GetSellerBankAccId();
    m.seller_dacc_id = agreement.GetSellerDepoAccId();
    m.buyer_sch_id = agreement.GetBuyerSchemaId();
    m.buyer_bacc_id = agreement.GetBuyerBankAccId();
    m.buyer_dacc_id = agreement.GetBuyerDepoAccId();
    amendment.Insert();
  }
  agreement.RefreshActiveAmendment();
  agreement.StampTimes();
  agreement.Update();
  return true;
}

void AnnounceAmendment(tav::CAmendment& amendment, bool added) {
  auto* pool = CConnectionPool::Instance();
  const SYSTEMTIME time = amendment.GetModifyTime().Get();
  if (added)
    pool->BroadcastAddAmendmentNotify(nullptr, amendment.GetAmdNum(), time);
  else
    pool->BroadcastUpdateAmendmentNotify(nullptr, amendment.GetAmdNum(), time);
  pool->BroadcastUpdateAgreementNotify(nullptr, amendment.GetAgrNum(), time);
}

}  // namespace

void CAddAmendmentState::Save() {
  if (!RefreshAmendedAgreement(*amendment_, true)) amendment_->Insert();
}
void CAddAmendmentState::Notify() { AnnounceAmendment(*amendment_, true); }

void CUpdateAmendmentState::Save() {
  amendment_->Update();
  RefreshAmendedAgreement(*amendment_, false);
}
void CUpdateAmendmentState::Notify() { AnnounceAmendment(*amendment_, false); }

// ---- amendment offers and acceptances

void CNetAmdQuery::PrepareRecord() {
  document_->SetStatus(ReceivedStatus());
  CNetDocumentQuery::PrepareRecord();
}

void CNetAmdQuery::SaveDocument() { GetState()->Save(); }

std::string CNetAmdOfferQuery::ReceivedStatusName() { return document_->GetStatusName(); }
const SNetEditTexts& CNetAmdOfferQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetAmdOfferQuery,
                                        "Получена оферта по допсоглашению %1 [%2]."_cp,
                                        true,
                                        "Оферта по допсоглашению [%1] сохранена в базе данных."_cp,
                                        "Оферту по допсоглашению [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kAmendmentSignatureKind};
  return kTexts;
}
int32_t CNetAmdOfferQuery::ReceivedStatus() const { return tav::amd_status::OFFER_RECEIVED; }
void CNetAmdOfferQuery::SaveDocument() {
  if (document_->GetStatus() == tav::amd_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kAmendmentSignatureKind, document_->GetAmdNum()))
      Log().Error("Для допсоглашения [%1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  }
  CNetAmdQuery::SaveDocument();
}

const SNetEditTexts& CNetAmdAcceptQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetAmdAcceptQuery,
                                        "Получен акцепт по допсоглашению %1."_cp,
                                        false,
                                        "Акцепт по допсоглашению [%1] сохранен в базе данных."_cp,
                                        "Акцепт по допсоглашению [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kAmendmentSignatureKind};
  return kTexts;
}
int32_t CNetAmdAcceptQuery::ReceivedStatus() const { return tav::amd_status::ACCEPT_RECEIVED; }

// ---- free-format offers and acceptances

std::string CNetFreedocOfferQuery::ReceivedStatusName() { return document_->GetStatusName(); }
const SNetEditTexts& CNetFreedocOfferQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{
      trs::eNetFreedocOfferQuery,
      "Получена оферта по договору свободного формата %1 [%2]."_cp,
      true,
      "Оферта по договору свободного формата [%1] сохранена в базе данных."_cp,
      "Оферту по договору свободного формата [%1] не удалось сохранить в базе данных."_cp,
      tav::kFreedocSignatureKind};
  return kTexts;
}

void CNetFreedocOfferQuery::PrepareDocument() {
  const std::string number = document_->GetDocNum();
  const std::string own = document_->GetParam("zul_id");
  if (tav::CFreedoc::IsOwnStored(number, own)) {
    const SInMsg* context = GetContext();
    if (context)
      RefuseOfferUnderOwnNumber(*context, tav::doc_status::OFFER_DENIAL_SENT, number,
                                tavdata::FieldText(document_->GetRecord()->partinit), own, Log());
    RefuseAnswered(std::string("Номер ["_cp) + number + std::string("] занят собственным документом участника "_cp) +
                   own);
  }
  CNetFreedocQuery::PrepareDocument();
}

void CNetFreedocOfferQuery::PrepareRecord() {
  document_->SetStatus(tav::doc_status::OFFER_RECEIVED);
  document_->StampModifyTime();
  const SInMsg* context = GetContext();
  document_->SetOfferSign(context ? context->owner1 : std::string());
}

void CNetFreedocOfferQuery::SaveDocument() {
  tav::CTavOffer offer;
  if (!offer.LoadByObject(tav::kFreedocSignatureKind, document_->GetDocNum()))
    Log().Error("Для договора свободного формата [%1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  GetState()->Save();
}

CNetFreedocAcceptQuery::CNetFreedocAcceptQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context,
                                               IData* payload)
    : CNetEditQuery(source, std::move(context)) {
  const char* bytes = payload ? static_cast<const char*>(payload->GetData()) : nullptr;
  if (bytes) number_.assign(bytes, ::strnlen(bytes, std::min<size_t>(payload->GetSize(), 16)));
}

std::string CNetFreedocAcceptQuery::LogSafeNumber() const { return LogSafeText(number_); }
const SNetEditTexts& CNetFreedocAcceptQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{
      trs::eNetFreedocAcceptQuery,
      "Получен акцепт по договору свободного формата %1."_cp,
      false,
      "Акцепт по договору свободного формата [%1] сохранен в базе данных."_cp,
      "Акцепт по договору свободного формата [%1] не удалось сохранить в базе данных."_cp,
      tav::kFreedocSignatureKind};
  return kTexts;
}

void CNetFreedocAcceptQuery::PrepareDocument() {
  tav::CFreedoc stored;
  if (!stored.Exists(number_) && RestoredFromArchive(tav::RestoreFreedocFromArchive(number_, nullptr), number_))
    CConnectionPool::Instance()->BroadcastExtractFreedocNotify(nullptr, number_);
}

void CNetFreedocAcceptQuery::CheckExisting() {
  if (!freedoc_.Load(number_)) {
    Log().Error("Получен Акцепт на отсутствующий договор свободного формата [%1]."_cp, LogSafeText(number_));
    throw CTavException(
        E_ABSENT, std::string("Получен Акцепт на отсутствующий договор свободного формата ["_cp) + number_ + "].");
  }
  SetState(std::make_unique<CUpdateFreedocState>(&freedoc_));
}

void CNetFreedocAcceptQuery::PrepareRecord() {
  freedoc_.SetStatus(tav::doc_status::ACCEPT_RECEIVED);
  freedoc_.StampModifyTime();
  const SInMsg* context = GetContext();
  freedoc_.SetOfferSign(context ? context->owner1 : std::string());
  freedoc_.SetAcceptSign(context ? context->owner3 : std::string());
}

void CNetFreedocAcceptQuery::SaveDocument() { GetState()->Save(); }

void CNetFreedocAcceptQuery::WriteEvent() { InsertEvent(2, freedoc_.GetDocNum(), freedoc_.GetStatus()); }

// ---- free-format cancellations and their confirmations

CNetFreedocStatusDelivery::CNetFreedocStatusDelivery(const CSignalSource* source, std::unique_ptr<SInMsg> context,
                                                     std::string number, int32_t target, std::string description)
    : CNetEditQuery(source, std::move(context)),
      number_(std::move(number)),
      target_(target),
      description_(std::move(description)) {
  if (number_.size() > 16) number_.resize(16);
}

std::string CNetFreedocStatusDelivery::LogSafeNumber() const { return LogSafeText(number_); }

void CNetFreedocStatusDelivery::PrepareDocument() {
  if (RestoredFromArchive(tav::RestoreFreedocFromArchive(number_, nullptr), number_))
    CConnectionPool::Instance()->BroadcastExtractFreedocNotify(nullptr, number_);
}

void CNetFreedocStatusDelivery::CheckExisting() {
  if (!freedoc_.Load(number_)) {
    Log().Error("Договор свободного формата [%1] отсутствует в базе данных"_cp, LogSafeNumber());
    throw CTavException(E_ABSENT, std::string("Договор свободного формата ["_cp) + number_ +
                                      std::string("] отсутствует в базе данных"_cp));
  }
  if (!freedoc_.IsTransitionAllowed(target_)) {
    const std::string text =
        std::string("Попытка недопустимого изменения статуса договора свободного формата %1 (из [%2])"_cp);
    Log().Error(text, LogSafeNumber(), freedoc_.GetStatusName());
    Log().Warning("Сообщение уже было обработано"_cp);
    throw CTavException(kRefusedForGood, std::string("Сообщение уже было обработано"_cp));
  }
  SetState(std::make_unique<CUpdateFreedocState>(&freedoc_));
}

void CNetFreedocStatusDelivery::PrepareRecord() {
  freedoc_.SetStatus(target_);
  freedoc_.StampModifyTime();
}

void CNetFreedocStatusDelivery::SaveDocument() { GetState()->Save(); }

void CNetFreedocStatusDelivery::WriteEvent() {
  InsertEvent(2, freedoc_.GetDocNum(), freedoc_.GetStatus(), description_);
}

CNetFreedocCancelDelivery::CNetFreedocCancelDelivery(const CSignalSource* source, std::unique_ptr<SInMsg> context,
                                                     const std::string& number, const std::string& reason)
    : CNetFreedocStatusDelivery(source, std::move(context), number, tav::doc_status::CANCEL_RECEIVED, reason) {}

const SNetEditTexts& CNetFreedocCancelDelivery::Texts() const {
  static constexpr SNetEditTexts kTexts{
      trs::eNetFreedocCancelQuery,
      "Получено расторжение договора свободного формата %1"_cp,
      false,
      "Расторжение договора свободного формата [%1] сохранено в базе данных"_cp,
      "Расторжение договора свободного формата [%1] не удалось сохранить в базе данных"_cp,
      tav::kFreedocSignatureKind};
  return kTexts;
}

CNetFreedocCancelConfDelivery::CNetFreedocCancelConfDelivery(const CSignalSource* source,
                                                             std::unique_ptr<SInMsg> context, const std::string& number)
    : CNetFreedocStatusDelivery(source, std::move(context), number, tav::doc_status::CANCEL_CONF_RECEIVED, "") {}

const SNetEditTexts& CNetFreedocCancelConfDelivery::Texts() const {
  static constexpr SNetEditTexts kTexts{
      trs::eNetFreedocCancelConfQuery,
      "Получено подтверждение на расторжение договора свободного формата [%1]"_cp,
      false,
      "Подтверждение на расторжение договора свободного формата [%1] сохранено в базе данных"_cp,
      "Подтверждение на расторжение договора свободного формата [%1] не удалось сохранить в базе данных"_cp,
      tav::kFreedocSignatureKind};
  return kTexts;
}
