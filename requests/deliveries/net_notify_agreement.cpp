// The centre's notifications about an agreement and its clearing state:
// delivery reports of the participant's messages, the counterparty's
// refusals, registration, cancellation, execution, termination, damage,
// absence at the centre, a rejected execution mark. Members of
// CNetNotifyQuery, run inside its transaction on the main thread.
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "objects/documents/agreement_status.h"
#include "requests/deliveries/net_notify_query.h"
#include "requests/deliveries/net_notify_steps.h"

using namespace tav::literals;
using namespace notify_steps;

// The common entry for notices that need an agreement at work: the edit lock is checked before
// anything is read, then absence and status 0 each end the notice. Callers use the agreement
// straight away and rely on both throws.
void CNetNotifyQuery::OpenAgreement(tav::CAgreement& agreement) {
  CheckNoEditLock(agreement);
  if (!agreement.Load(ObjNum())) ThrowAbsent();
  if (agreement.GetStatus() == 0) ThrowFail();
}

void CNetNotifyQuery::CheckNoEditLock(tav::CAgreement& agreement) {
  // An agreement an operator edits is not changed under the operator:
  // the notice is taken again once the lock is gone.
  agreement.SetAgrNum(ObjNum());
  // The lock is looked up through the agreement object, which is not loaded yet; that is why its
  // number is set first.
  CLockManager::Instance().CheckAgreementLock(&agreement, nullptr);
}

// Unlike OpenAgreement, not finding the agreement at first is no failure here: the load is tried
// again after switching to the archive database, and only a second miss ends the notice.
void CNetNotifyQuery::ReloadAgreement(tav::CAgreement& agreement) {
  if (agreement.Load(ObjNum())) return;
  agreement.UseArchiveDb();
  if (!agreement.Load(ObjNum())) ThrowAbsent();
}

void CNetNotifyQuery::WriteStatusEvent(tav::CAgreement&, int32_t code) {
  WriteNotifyEvent(0, static_cast<uint32_t>(code));
}

// ---- delivery reports

void CNetNotifyQuery::OnAgreementAccepted() {
  using namespace tav::agr_status;
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  // Stays empty when the current status has no move for this report, so ApplyDeliveryReport can
  // tell "no change defined" from a real target.
  std::optional<int32_t> next;
  // The sent bit is tested first, so the special cases below apply only to statuses without it.
  // Among those, UNICANCEL_OK goes straight to delivered, while CANCEL_CONF_OK and ACCEPT_OK get
  // no target.
  if (Has(s, tav::kStatusSentBit)) {
    next = AcceptedStatusOf(s);
  } else if (Has(s, tav::kStatusOkBit)) {
    if (s == UNICANCEL_OK)
      next = UNICANCEL_DELIVERED;
    else if (s != CANCEL_CONF_OK && s != ACCEPT_OK)
      next = AcceptedStatusOf(s);
  }
  // A registered, terminated or executed agreement is past the report.
  const bool warn = s != AGREEMENT_REGISTERED && s != AGREEMENT_TERMINATED && s != AGREEMENT_EXECUTED;
  ApplyDeliveryReport(
      a, next,
      {"Договор %1 принят сервером [%2]."_cp,
       "Уведомление о доставке [OK] договора %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
       false, false},
      warn);
}

namespace {

// The status a rejected, signed but unsent agreement goes back to.
int32_t UnsignedStatusOf(int32_t s) {
  using namespace tav::agr_status;
  // Steps back to just before the signature. An offer, acceptance, confirmation or cancellation of
  // our own returns to its PRESIGN status, while a signed denial returns to the RECEIVED status it
  // was answering: OFFER_SIGNED gives OFFER_PRESIGN, OFFER_DENIAL_SIGNED gives OFFER_RECEIVED.
  switch (s) {
    // Has no PRESIGN step to return to here, so the agreement is simply registered again.
    case UNICANCEL_SIGNED:
      return AGREEMENT_REGISTERED;
    case CANCEL_SIGNED:
      return CANCEL_PRESIGN;
    // Both possible answers to a cancellation fall back to the same point, where the answer can be
    // chosen anew.
    case CANCEL_DENIAL_SIGNED:
    case CANCEL_CONF_SIGNED:
      return CANCEL_RECEIVED;
    case ACCEPT_SIGNED:
      return ACCEPT_PRESIGN;
    case CONF_DENIAL_SIGNED:
      return CONF_RECEIVED;
    case CONF_SIGNED:
      return CONF_PRESIGN;
    case OFFER_SIGNED:
      return OFFER_PRESIGN;
    case OFFER_DENIAL_SIGNED:
      return OFFER_RECEIVED;
    default:
      return s;
  }
}

}  // namespace

void CNetNotifyQuery::OnAgreementRejected() {
  // The rejection may concern a request for the agreement and not the agreement itself. In that
  // case the request is removed and no agreement is opened, as there may be none stored yet.
  if (DeleteAnsweredRequest(25)) {
    Log().Info("Запрос догвора %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()), LogSafeText(Descr()));
    return;
  }
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  // RejectedOf has the first say; the step back from a signed status is used only when it offers
  // no target.
  std::optional<int32_t> next = RejectedOf(s);
  if (!next && Has(s, tav::kStatusSignedBit)) next = UnsignedStatusOf(s);
  ApplyDeliveryReport(a, next, {"Договор %1 отвергнут сервером [%2]."_cp, {}, false, true});
}

void CNetNotifyQuery::OnAgreementDelivered() {
  using namespace tav::agr_status;
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  std::optional<int32_t> next;
  // The report is accepted from UNICANCEL_SENT as well, so it works even if the server's own
  // acceptance has not been recorded. CANCEL_CONF_RECEIVED and CANCEL_REGISTERED are left without
  // a target, so a late report does not move them.
  if (s == UNICANCEL_OK || s == UNICANCEL_SENT)
    next = UNICANCEL_DELIVERED;
  else if (s != CANCEL_CONF_RECEIVED && s != CANCEL_REGISTERED)
    next = Bits(s, 0xFFE09FFFu, 0x00008000u);
  ApplyDeliveryReport(
      a, next,
      {"Договор %1 доставлен контрагенту [%2]."_cp,
       "Уведомление о доставке [DELIVERED] договора %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
       true, false});
}

void CNetNotifyQuery::OnExecutionMarkRejected() {
  tav::CAgreement a;
  OpenAgreement(a);
  // The event code and the cleared mark go in pairs: 0x40000045 with bexec, and 0x40000046 with
  // sexec when our company is the buyer. The agreement's status is not touched.
  uint32_t code = 0x40000045;
  if (a.GetBuyerCode() == CSettings::Instance()->CompanyCode) {
    a.GetRecord()->sexec = 0;
    code = 0x40000046;
  } else {
    a.GetRecord()->bexec = 0;
  }
  a.StampTimes();
  a.Update();
  WriteNotifyEvent(0, code);
  Log().Info("Договор %1 не удалось пометить как исполненный на сервере."_cp, LogSafeText(a.GetAgrNum()));
  BroadcastAgreementChange(a, false);
}

// ---- fixed target statuses

void CNetNotifyQuery::OnConfirmationRefused() { ApplyFixedAgreementStatus(4); }
void CNetNotifyQuery::OnOfferRefused() { ApplyFixedAgreementStatus(5); }
void CNetNotifyQuery::OnAgreementRegistered() { ApplyFixedAgreementStatus(6); }
void CNetNotifyQuery::OnCancelConfirmed() { ApplyFixedAgreementStatus(7); }
void CNetNotifyQuery::OnCancelRefused() { ApplyFixedAgreementStatus(8); }
void CNetNotifyQuery::OnAgreementCancelled() { ApplyFixedAgreementStatus(9); }

// The number picks both the target status with its texts and the extra changes made to the record.
// The callers pass 4 to 9, so the default of the first switch stands for 9, while in the second
// switch the default covers 7 and 8.
void CNetNotifyQuery::ApplyFixedAgreementStatus(int32_t info_type) {
  using namespace tav::agr_status;
  static constexpr const char* kRefused = "Internal Error: Incorrect status of the agreement %1.";
  const SFixedStatus rule = [&]() -> SFixedStatus {
    switch (info_type) {
      case 4:
        return {CONF_DENIAL_RECEIVED, CONF_DENIAL_RECEIVED, "Получен отказ на подтверждение %1 [%2]."_cp,
                kAgreementFailed, kRefused};
      case 5:
        return {OFFER_DENIAL_RECEIVED, OFFER_DENIAL_RECEIVED, "Получен отказ на оферту %1 [%2]."_cp, kAgreementFailed,
                kRefused};
      case 6:
        return {AGREEMENT_REGISTERED, AGREEMENT_REGISTERED, "Договор %1 зарегистрирован [%2]."_cp, kAgreementFailed,
                kRefused};
      case 7:
        return {CANCEL_CONF_RECEIVED, 0, "Получено подтверждение на расторжение договора %1 [%2]."_cp,
                kAgreementFailed, kRefused};
      case 8:
        return {CANCEL_DENIAL_RECEIVED, 0, "Получен отказ на расторжение договора %1 [%2]."_cp, kAgreementFailed,
                kRefused};
      default:
        return {CANCEL_REGISTERED, 0, "Договор %1 расторгнут [%2]."_cp, kAgreementFailed, kRefused};
    }
  }();
  tav::CAgreement a;
  OpenAgreement(a);
  // A registration that reaches an agreement being cancelled changes
  // nothing of it.
  const int32_t s = a.GetStatus();
  const bool cancelling = info_type == 6 && (Phase(s) == 1 || Phase(s) == 2);
  // Refers to the record inside the agreement, so changes made through r in the callback below are
  // part of what gets saved.
  tavdata::CAgreementStruct& r = *a.GetRecord();
  const auto before_update = [&](bool allowed) {
    switch (info_type) {
      case 4:
        a.ClearSellerDetails();
        a.StampTimes();
        break;
      case 5:
        a.BumpVersion();
        a.StampTimes();
        break;
      case 6:
        // The registration time is written only if the move is allowed, so a refused one keeps the
        // old time. A notice without a date gives the present time.
        if (allowed) r.agrtime = IsZero(Record().date) ? eutil::CSystemTime::Now().Get() : Record().date;
        a.StampTimes();
        // Cleared whether or not the move was allowed: the centre has answered, so no request is
        // pending any more.
        r.request = 0;
        break;
      case 9:
        a.StampTimes();
        r.cancel_time = Record().date;
        r.request = 0;
        break;
      default:
        a.StampTimes();
        break;
    }
  };
  ApplyFixedStatus(a, rule, cancelling, before_update, [](bool) {});
}

// ---- executed, terminated

void CNetNotifyQuery::OnAgreementExecuted() { FinishAgreement(32); }
void CNetNotifyQuery::OnAgreementTerminated() { FinishAgreement(33); }

// Ends an agreement as executed (32) or terminated (33). It checks the lock and status 0 like
// OpenAgreement, but loads through ReloadAgreement, so an agreement already moved to the archive
// is still found.
void CNetNotifyQuery::FinishAgreement(int32_t info_type) {
  using namespace tav::agr_status;
  tav::CAgreement a;
  CheckNoEditLock(a);
  ReloadAgreement(a);
  if (a.GetStatus() == 0) ThrowFail();
  const std::string number = LogSafeText(a.GetAgrNum());
  const int32_t target = info_type == 32 ? AGREEMENT_EXECUTED : AGREEMENT_TERMINATED;
  // Only a warning: the centre's word decides, and the agreement is finished even if one side's
  // mark is missing.
  if (info_type == 32 && !a.IsExecutedByBoth())
    Log().Warning(
        "Договору %1 присваивается статус 'Исполненный', хотя не все контрагенты отчитались о выполнении своих обязательств"_cp,
        number);
  // A forbidden move does not abort the notice. The agreement is marked failed instead and is
  // still saved, recorded and broadcast like a normal ending.
  if (a.IsTransitionAllowed(target)) {
    a.SetStatus(target);
  } else {
    Log().Error("Internal Error: Incorrect status of the agreement %1.", number);
    a.SetStatus(kAgreementFailed);
  }
  a.StampTimes();
  a.GetRecord()->request = 0;
  // An amendment still under way cannot outlive its agreement. The result is kept for the
  // broadcast, which has to mention the amendment when it changed too.
  const bool with_amendment = a.FailActiveAmendment();
  a.Update();
  WriteDocumentEvent(a);
  if (info_type == 32)
    Log().Info("Договор %1 помечен сервером как исполненный"_cp, number);
  else
    Log().Info("Обязательства по Договору %1 прекращены выплатой неустойки [%2]."_cp, number, a.GetStatusName());
  BroadcastAgreementChange(a, with_amendment);
}

// ---- damaged, unknown at the centre

void CNetNotifyQuery::OnAgreementFailed() {
  tav::CAgreement a;
  a.SetAgrNum(ObjNum());
  // The edit lock is lifted here instead of being respected: an agreement reported as damaged
  // can't wait for the operator to finish.
  CLockManager::Instance().UnlockAgreement(&a);
  if (!a.Load(ObjNum())) ThrowAbsent();
  MarkFailed(a, kAgreementFailed, 0, "Договор %1 поврежден [%2] и далее не может быть обработан."_cp);
}

void CNetNotifyQuery::OnAgreementNotFound() {
  tav::CAgreement a;
  a.SetAgrNum(ObjNum());
  CLockManager::Instance().UnlockAgreement(&a);
  // Being absent on both sides is an acceptable outcome, so there is a warning and a broadcast of
  // the description where the other notices would throw.
  if (!a.Load(ObjNum())) {
    Log().Warning("Договор %1 отсутствует на сервере."_cp, LogSafeText(ObjNum()));
    BroadcastDescription();
    return;
  }
  // With no counterpart at the centre the agreement starts over as a draft, and the pending
  // request is dropped with it. The status is set without asking whether the move is allowed.
  a.SetStatus(tav::agr_status::DRAFT);
  a.StampTimes();
  a.GetRecord()->request = 0;
  a.Update();
  WriteNotifyEvent(0, static_cast<uint32_t>(tav::agr_status::DRAFT));
  Log().Warning("Договор %1 [%2] отсутствует на сервере."_cp, LogSafeText(a.GetAgrNum()), "DRAFT");
  BroadcastAgreementChange(a, false);
}

// ---- the clearing state

void CNetNotifyQuery::OnSettlementWait() { ApplySettlement(10); }
void CNetNotifyQuery::OnSettlementError() { ApplySettlement(11); }
void CNetNotifyQuery::OnSettlementDone() { ApplySettlement(12); }

// One offset drives everything: 11 gives i = 1, hence "ERROR", the second text and event code
// 0x40000042. The number must stay within 10 to 12, because i indexes both arrays without a check.
void CNetNotifyQuery::ApplySettlement(int32_t info_type) {
  static constexpr const char* kStates[] = {"WAIT", "ERROR", "DONE"};
  static constexpr std::string_view kTexts[] = {
      "Статус договора %1 в КЦ изменился на SETTLEMENT_WAIT."_cp,
      "Статус договора %1 в КЦ изменился на SETTLEMENT_ERROR."_cp,
      "Статус договора %1 в КЦ изменился на SETTLEMENT_DONE."_cp,
  };
  const int32_t i = info_type - 10;
  tav::CAgreement a;
  // Loaded directly, without the edit lock check or the test for status 0, since only the clearing
  // state changes and not the agreement's own status.
  if (!a.Load(ObjNum())) ThrowAbsent();
  a.SetCcState(kStates[i]);
  // Of the three states only the error renews the agreement's times; WAIT and DONE leave them as
  // they are.
  if (info_type == 11) a.StampTimes();
  a.Update();
  WriteNotifyEvent(0, 0x40000041u + static_cast<uint32_t>(i));
  Log().Info(kTexts[i], LogSafeText(a.GetAgrNum()), kStates[i]);
  BroadcastAgreementChange(a, false);
}
