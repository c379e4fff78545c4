#include "requests/deliveries/net_edit_query.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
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
#include "requests/frame/log_text.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

std::string Field(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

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
      LogNotSatisfied();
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

void CNetEditQuery::SaveMessage() {
  const SInMsg* context = GetContext();
  if (!context) return;
  const std::string number = Field(context->objNum, sizeof(context->objNum));
  if (number.empty() || Field(context->msgId, sizeof(context->msgId)).empty()) return;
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
  event.SetMsgId(context ? Field(context->msgId, sizeof(context->msgId)) : std::string());
  event.Insert();
}

// ---- agreements

CNetAgreementQuery::CNetAgreementQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
    : CNetEditQuery(source, std::move(context)), agreement_(std::make_unique<tav::CAgreement>(payload)) {}

const SNetEditTexts& CNetAgreementQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetAgreementQuery,
                                        "Получено обновление договора [%1]."_cp,
                                        false,
                                        "Договор [%1] сохранен в базе данных."_cp,
                                        "Договор [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kAgreementSignatureKind};
  return kTexts;
}
std::string CNetAgreementQuery::LogSafeNumber() const { return LogSafeText(agreement_->GetAgrNum()); }


void CNetAgreementQuery::PrepareDocument() {
  const std::string number = agreement_->GetAgrNum();
  if (RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
    CConnectionPool::Instance()->BroadcastExtractAgreementNotify(nullptr, number);
}

void CNetAgreementQuery::CheckExisting() {
  tav::CAgreement stored;
  if (stored.Load(agreement_->GetAgrNum())) {
    const tavdata::CAgreementStruct& s = *stored.GetRecord();
    tavdata::CAgreementStruct& r = *agreement_->GetRecord();
    std::memcpy(r.a_id, s.a_id, sizeof(r.a_id));
    r.a_status = s.a_status;
    r.a_count = s.a_count;
    r.a_flag = s.a_flag;
    r.seller_id = s.seller_id;
    r.seller_sch_id = s.seller_sch_id;
    r.seller_bacc_id = s.seller_bacc_id;
    r.seller_dacc_id = s.seller_dacc_id;
    r.buyer_id = s.buyer_id;
    r.buyer_sch_id = s.buyer_sch_id;
    r.buyer_bacc_id = s.buyer_bacc_id;
    r.buyer_dacc_id = s.buyer_dacc_id;
    r.request = s.request;
    std::memcpy(r.offer_sign, s.offer_sign, sizeof(r.offer_sign));
    std::memcpy(r.accept_sign, s.accept_sign, sizeof(r.accept_sign));
    SetState(std::make_unique<CUpdateAgrState>(agreement_.get()));
  } else {
    agreement_->GetRecord()->request = 1;
    SetState(std::make_unique<CAddAgrState>(agreement_.get()));
  }
}

void CNetAgreementQuery::PrepareRecord() { agreement_->StampTimes(); }

void CNetAgreementQuery::SaveDocument() {
  tavdata::CAgreementStruct& r = *agreement_->GetRecord();
  if (r.request == 0) return;
  r.request = 0;
  if (r.status == tav::agr_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kAgreementSignatureKind, agreement_->GetAgrNum()))
      Log().Error("Для договора [%1] [OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  }
  agreement_->BumpVersion();
  GetState()->Save();
}

void CNetAgreementQuery::WriteEvent() { InsertEvent(0, agreement_->GetAgrNum(), agreement_->GetStatus()); }

// ---- free-format documents

CNetFreedocQuery::CNetFreedocQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
    : CNetEditQuery(source, std::move(context)), freedoc_(std::make_unique<tav::CFreedoc>(payload)) {}

const SNetEditTexts& CNetFreedocQuery::Texts() const {
  static constexpr SNetEditTexts kTexts{trs::eNetFreedocQuery,
                                        "Получено обновление договора свободного формата [%1]."_cp,
                                        false,
                                        "Договор свободного формата [%1] сохранен в базе данных."_cp,
                                        "Договор свободного формата [%1] не удалось сохранить в базе данных."_cp,
                                        tav::kFreedocSignatureKind};
  return kTexts;
}
std::string CNetFreedocQuery::LogSafeNumber() const { return LogSafeText(freedoc_->GetDocNum()); }


void CNetFreedocQuery::PrepareDocument() {
  const std::string number = freedoc_->GetDocNum();
  if (RestoredFromArchive(tav::RestoreFreedocFromArchive(number, nullptr), number))
    CConnectionPool::Instance()->BroadcastExtractFreedocNotify(nullptr, number);
}

void CNetFreedocQuery::CheckExisting() {
  tav::CFreedoc stored;
  if (stored.Load(freedoc_->GetDocNum())) {
    const tavdata::CFreedocStruct& s = *stored.GetRecord();
    tavdata::CFreedocStruct& r = *freedoc_->GetRecord();
    r.request = s.request;
    std::memcpy(r.offer_sign, s.offer_sign, sizeof(r.offer_sign));
    std::memcpy(r.accept_sign, s.accept_sign, sizeof(r.accept_sign));
    SetState(std::make_unique<CUpdateFreedocState>(freedoc_.get()));
  } else {
    freedoc_->GetRecord()->request = 1;
    SetState(std::make_unique<CAddFreedocState>(freedoc_.get()));
  }
}

void CNetFreedocQuery::PrepareRecord() { freedoc_->StampModifyTime(); }

void CNetFreedocQuery::SaveDocument() {
  tavdata::CFreedocStruct& r = *freedoc_->GetRecord();
  if (r.request == 0) return;
  r.request = 0;
  if (r.status == tav::doc_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kFreedocSignatureKind, freedoc_->GetDocNum()))
      Log().Error("Для договора свободного формата [%1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp, LogSafeNumber());
  }
  GetState()->Save();
}

void CNetFreedocQuery::WriteEvent() { InsertEvent(2, freedoc_->GetDocNum(), freedoc_->GetStatus()); }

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

CNetAmdQuery::CNetAmdQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
    : CNetEditQuery(source, std::move(context)), amendment_(std::make_unique<tav::CAmendment>(payload)) {}

std::string CNetAmdQuery::LogSafeNumber() const { return LogSafeText(amendment_->GetAmdNum()); }

void CNetAmdQuery::PrepareDocument() {
  const std::string agreement = amendment_->GetAgrNum();
  if (RestoredFromArchive(tav::RestoreAgreementFromArchive(agreement, nullptr), agreement))
    CConnectionPool::Instance()->BroadcastExtractAgreementNotify(nullptr, agreement);
}

void CNetAmdQuery::CheckExisting() {
  amendment_->MakeAmdNum();
  tav::CAmendment stored;
  if (stored.Load(amendment_->GetAmdNum())) {
    amendment_->GetRecord()->request = stored.GetRecord()->request;
    SetState(std::make_unique<CUpdateAmendmentState>(amendment_.get()));
  } else {
    amendment_->GetRecord()->request = 1;
    SetState(std::make_unique<CAddAmendmentState>(amendment_.get()));
  }
}

void CNetAmdQuery::PrepareRecord() {
  amendment_->SetStatus(ReceivedStatus());
  amendment_->StampModifyTime();
}

void CNetAmdQuery::SaveDocument() { GetState()->Save(); }

void CNetAmdQuery::WriteEvent() { InsertEvent(0, amendment_->GetAgrNum(), amendment_->GetStatus()); }

std::string CNetAmdOfferQuery::ReceivedStatusName() { return amendment_->GetStatusName(); }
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
  if (amendment_->GetStatus() == tav::amd_status::OFFER_RECEIVED) {
    tav::CTavOffer offer;
    if (!offer.LoadByObject(tav::kAmendmentSignatureKind, amendment_->GetAmdNum()))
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

std::string CNetFreedocOfferQuery::ReceivedStatusName() { return freedoc_->GetStatusName(); }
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

void CNetFreedocOfferQuery::PrepareRecord() {
  freedoc_->SetStatus(tav::doc_status::OFFER_RECEIVED);
  freedoc_->StampModifyTime();
  const SInMsg* context = GetContext();
  freedoc_->SetOfferSign(context ? context->owner1 : std::string());
}

void CNetFreedocOfferQuery::SaveDocument() {
  tav::CTavOffer offer;
  if (!offer.LoadByObject(tav::kFreedocSignatureKind, freedoc_->GetDocNum()))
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
