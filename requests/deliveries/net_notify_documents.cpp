// The centre's notifications about a freedoc or an amendment: delivery
// reports of the participant's messages, refusals, registration,
// cancellation, damage; a registered amendment is written into its
// agreement. Members of CNetNotifyQuery, run inside its transaction on the
// main thread.
#include "common/sync/lock_manager.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/deliveries/net_notify_query.h"
#include "requests/deliveries/net_notify_steps.h"

using namespace tav::literals;
using namespace notify_steps;

namespace {

// The accepted report's next status of a freedoc or an amendment: unlike an
// agreement's, an accepted one other than ACCEPT_OK goes on to delivered.
std::optional<int32_t> AcceptedDocumentStatusOf(int32_t s, int32_t accept_ok) {
  // ACCEPT_OK with the sent bit clear gives no value even though its OK bit may be set: the report
  // has nothing left to change. Any other status with the OK bit, or any with the sent bit, takes
  // its next value from AcceptedStatusOf.
  if (Has(s, tav::kStatusSentBit) || (Has(s, tav::kStatusOkBit) && s != accept_ok)) return AcceptedStatusOf(s);
  return std::nullopt;
}

}  // namespace

// ---- freedocs

void CNetNotifyQuery::OpenFreedoc(tav::CFreedoc& freedoc) {
  // As for agreements: not changed under an operator's lock.
  freedoc.SetDocNum(ObjNum());
  // Tested before the load, by the number set above. A failure with E_LOCK reaches Execute, which
  // gives the notice back until the lock is gone instead of refusing it.
  CLockManager::Instance().CheckFreedocLock(&freedoc, nullptr);
  if (!freedoc.Load(ObjNum())) ThrowAbsent();
  // Status 0 stops here, so the handlers that open the freedoc this way can count on a nonzero
  // status.
  if (freedoc.GetStatus() == 0) ThrowFail();
}

// The freedoc itself is not needed: it was loaded by ObjNum(), and that is the number the event is
// filed under.
void CNetNotifyQuery::WriteStatusEvent(tav::CFreedoc&, int32_t code) {
  WriteNotifyEvent(2, static_cast<uint32_t>(code));
}

void CNetNotifyQuery::OnFreedocAccepted() {
  tav::CFreedoc f;
  OpenFreedoc(f);
  ApplyDeliveryReport(
      f, AcceptedDocumentStatusOf(f.GetStatus(), tav::doc_status::ACCEPT_OK),
      {"Договор свободного формата %1 принят сервером [%2]."_cp,
       "Уведомление о доставке [OK] договора свободного формата %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
       false, false});
}

void CNetNotifyQuery::OnFreedocRejected() {
  // The rejection may answer a request for a freedoc rather than the freedoc's own message. This
  // is tested first because the requested freedoc need not be in the database, and opening it
  // would then end the notice as absent.
  if (DeleteAnsweredRequest(28)) {
    Log().Info("Запрос догвора свободного формата %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()),
               LogSafeText(Descr()));
    return;
  }
  tav::CFreedoc f;
  OpenFreedoc(f);
  ApplyDeliveryReport(f, RejectedOf(f.GetStatus()),
                      {"Договор свободного формата %1 отвергнут сервером [%2]."_cp, {}, false, false});
}

void CNetNotifyQuery::OnFreedocDelivered() {
  tav::CFreedoc f;
  OpenFreedoc(f);
  ApplyDeliveryReport(
      f, tav::FreedocDeliveredStatusOf(f.GetStatus()),
      {"Договор свободного формата %1 доставлен контрагенту [%2]."_cp,
       "Уведомление о доставке [DELIVERED] договора свободного формата %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
       true, false});
}

// These five outcomes differ only in the info type, which selects the status rule and the fields
// stamped before the save.
void CNetNotifyQuery::OnFreedocRefused() { ApplyFixedFreedocStatus(44); }
void CNetNotifyQuery::OnFreedocRegistered() { ApplyFixedFreedocStatus(45); }
void CNetNotifyQuery::OnFreedocCancelConfirmed() { ApplyFixedFreedocStatus(46); }
void CNetNotifyQuery::OnFreedocCancelRefused() { ApplyFixedFreedocStatus(47); }
void CNetNotifyQuery::OnFreedocCancelled() { ApplyFixedFreedocStatus(48); }

// Picks the rule for the info type, opens the freedoc, and leaves the status change to
// ApplyFixedStatus, which gets the changes to the record's other fields as a callback. Expects
// info types 44 to 48.
void CNetNotifyQuery::ApplyFixedFreedocStatus(int32_t info_type) {
  using namespace tav::doc_status;
  // The freedoc's refusal keeps the agreement's text.
  static constexpr const char* kRefused = "Internal Error: Incorrect status of the agreement %1.";
  const SFixedStatus rule = [&]() -> SFixedStatus {
    switch (info_type) {
      case 44:
        return {OFFER_DENIAL_RECEIVED, OFFER_DENIAL_RECEIVED,
                "Получен отказ на договор свободного формата %1 [%2]."_cp, FREEDOC_FAILED, kRefused};
      case 45:
        return {FREEDOC_REGISTERED, FREEDOC_REGISTERED, "Договор свободного формата %1 зарегистрирован [%2]."_cp,
                FREEDOC_FAILED, kRefused};
      case 46:
        return {CANCEL_CONF_RECEIVED, 0,
                "Получено подтверждение на расторжение договора свободного формата %1 [%2]."_cp, FREEDOC_FAILED,
                kRefused};
      case 47:
        return {CANCEL_DENIAL_RECEIVED, 0, "Получен отказ на расторжение договора свободного формата %1 [%2]."_cp,
                FREEDOC_FAILED, kRefused};
      // Stands for 48, but catches any other number too, so a new info type needs its own case
      // above or it would cancel the freedoc.
      default:
        return {CANCEL_REGISTERED, 0, "Договор свободного формата %1 расторгнут [%2]."_cp, FREEDOC_FAILED,
                kRefused};
    }
  }();
  tav::CFreedoc f;
  OpenFreedoc(f);
  // A registration that reaches a freedoc being cancelled changes nothing
  // of it.
  const bool cancelling = info_type == 45 && Phase(f.GetStatus()) == 2;
  // Refers to the record inside f, so what the callback writes here is what the update saves.
  tavdata::CFreedocStruct& r = *f.GetRecord();
  const auto before_update = [&](bool allowed) {
    // The document's time is set only when the registration is allowed. A notice with a zero date
    // gets the current time instead, so an allowed registration does not leave the field empty.
    if (info_type == 45 && allowed)
      r.doctime = IsZero(Record().date) ? eutil::CSystemTime::Now().Get() : Record().date;
    f.StampModifyTime();
    // The pending request is cleared by a registration even when it is not allowed, since this
    // line does not look at the flag; 48 clears it below in the same way.
    if (info_type == 45) r.request = 0;
    if (info_type == 48) {
      r.cancel_time = Record().date;
      r.request = 0;
    }
  };
  // The last callback is empty because a freedoc has no parent document to bring up to date,
  // unlike an amendment with its agreement.
  ApplyFixedStatus(f, rule, cancelling, before_update, [](bool) {});
}

void CNetNotifyQuery::OnFreedocFailed() {
  tav::CFreedoc f;
  f.SetDocNum(ObjNum());
  // Damage is recorded even under an operator's lock: the lock is removed rather than checked, so
  // OpenFreedoc is not used here. A freedoc with status 0 is therefore accepted as well.
  CLockManager::Instance().UnlockFreedoc(&f);
  if (!f.Load(ObjNum())) ThrowAbsent();
  MarkFailed(f, tav::doc_status::FREEDOC_FAILED, 2,
             "Договор свободного формата %1 поврежден [%2] и далее не может быть обработан."_cp);
}

// ---- amendments

void CNetNotifyQuery::OpenAmendment(tav::CAmendment& amendment) {
  // amdnum_ must already be set; ProcessAmendmentNotify does so before it calls a handler. No lock
  // is checked here, unlike for a freedoc.
  if (!amendment.Load(amdnum_)) ThrowAbsent();
  if (amendment.GetStatus() == 0) ThrowFail();
}

// An amendment's events go under its agreement's number.
void CNetNotifyQuery::WriteStatusEvent(tav::CAmendment& amendment, int32_t code) {
  WriteEvent(0, amendment.GetAgrNum(), static_cast<uint32_t>(code), false);
}

void CNetNotifyQuery::OnAmendmentAccepted() {
  tav::CAmendment m;
  OpenAmendment(m);
  // The constant comes from amd_status, not doc_status: each document type compares with its own
  // ACCEPT_OK.
  ApplyDeliveryReport(
      m, AcceptedDocumentStatusOf(m.GetStatus(), tav::amd_status::ACCEPT_OK),
      {"Допсоглашение %1 принято сервером [%2]."_cp,
       "Уведомление о доставке [OK] допсоглашения %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
       false, false});
}

void CNetNotifyQuery::OnAmendmentRejected() {
  // Subtype 27 marks the request for an amendment, as 28 does for a freedoc. A match ends the
  // notice here, with no amendment loaded.
  if (DeleteAnsweredRequest(27)) {
    Log().Info("Запрос допсоглашения %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()), LogSafeText(Descr()));
    return;
  }
  tav::CAmendment m;
  OpenAmendment(m);
  ApplyDeliveryReport(m, RejectedOf(m.GetStatus()), {"Допсоглашение %1 отвергнуто сервером [%2]."_cp, {}, false, false});
}

void CNetNotifyQuery::OnAmendmentDelivered() {
  tav::CAmendment m;
  OpenAmendment(m);
  ApplyDeliveryReport(
      m, tav::AmendmentDeliveredStatusOf(m.GetStatus()),
      {"Допсоглашение %1 доставлено контрагенту [%2]."_cp,
       "Уведомление о доставке [DELIVERED] допсоглашения %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
       true, false});
}

namespace {
constexpr const char* kAmendmentRefused = "Internal Error: Incorrect status of the amendment %1.";
}  // namespace

void CNetNotifyQuery::OnAmendmentOfferRefused() {
  using namespace tav::amd_status;
  tav::CAmendment m;
  OpenAmendment(m);
  // The agreement is refreshed in the last callback because it copies the amendment's status,
  // which must be the new one by then.
  ApplyFixedStatus(
      m, {OFFER_DENIAL_RECEIVED, 0, "Получен отказ на оферту по допсоглашению %1 [%2]."_cp, AMENDMENT_FAILED,
          kAmendmentRefused},
      false, [&](bool) { m.StampModifyTime(); }, [&](bool) { RefreshAgreementOfAmendment(m); });
}

void CNetNotifyQuery::OnAmendmentRegistered() {
  using namespace tav::amd_status;
  tav::CAmendment m;
  OpenAmendment(m);
  const auto before_update = [&](bool allowed) {
    // The creation time becomes the centre's registration date only when the change is allowed.
    // The modify time and the cleared request below apply in both cases.
    if (allowed) m.GetRecord()->create_time = Record().date;
    m.StampModifyTime();
    m.GetRecord()->request = 0;
  };
  // A refused registration changes no term of the agreement: it only shows
  // the failed amendment as its amendment in progress.
  const auto after_update = [&](bool allowed) {
    if (allowed)
      ApplyRegisteredAmendment(m);
    else
      RefreshAgreementOfAmendment(m);
  };
  ApplyFixedStatus(
      m, {AMENDMENT_REGISTERED, 0, "Допсоглашение %1 зарегистрировано [%2]."_cp, AMENDMENT_FAILED, kAmendmentRefused},
      false, before_update, after_update);
}

void CNetNotifyQuery::OnAmendmentFailed() {
  tav::CAmendment m;
  // Loaded directly rather than through OpenAmendment, so an amendment with status 0 can still be
  // marked failed.
  if (!m.Load(amdnum_)) ThrowAbsent();
  // Its event goes under the amendment's own number.
  MarkFailed(m, tav::amd_status::AMENDMENT_FAILED, 0,
             "Допсоглашение %1 [%2] не может быть зарегистрировано, возможно из-за того, что договор был исполнен."_cp);
}

// Brings the agreement's active amendment fields in line with this amendment. A missing agreement
// is passed over quietly, and the amendment's own change stands.
void CNetNotifyQuery::RefreshAgreementOfAmendment(tav::CAmendment& amendment) {
  tav::CAgreement a;
  if (!a.Load(amendment.GetAgrNum())) return;
  // A registered amendment is no longer in progress, so the agreement works out its active one
  // anew. In any other status this amendment is itself the one to show, with its number and
  // status.
  if (amendment.GetStatus() == tav::amd_status::AMENDMENT_REGISTERED) {
    a.RefreshActiveAmendment();
  } else {
    a.SetActiveAmdNum(amendment.GetAmdNum());
    a.SetActiveAmdStatus(amendment.GetStatus());
  }
  a.Update();
}

void CNetNotifyQuery::ApplyRegisteredAmendment(tav::CAmendment& amendment) {
  tav::CAgreement a;
  if (!a.Load(amendment.GetAgrNum())) {
    // Only logged, not thrown: the transaction still commits, the amendment stays registered and
    // the notice is confirmed.
    Log().Error("В БД отсутствует договор соответствующий допсоглашению %1."_cp, LogSafeText(amendment.GetAmdNum()));
    return;
  }
  tav::CAmendment base;
  // The base keeps the agreement's terms as they were, so it must be built before ApplyAmendment
  // overwrites them. It is inserted only if no row has its number: with one already there, a later
  // amendment leaves the stored terms untouched.
  base.InitBaseFromAgreement(a);
  if (!base.Exists(base.GetAmdNum())) base.Insert();
  a.ApplyAmendment(amendment);
  // Runs after the terms are applied and before the single Update, so the new terms and the active
  // amendment are saved together.
  a.RefreshActiveAmendment();
  a.Update();
}
