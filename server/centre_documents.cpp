// The centre's messages about agreements that the application applies
// itself (confirmation, offer, accept, the two cancellations, the
// cancellation's confirmation, the execution mark and the clearing
// centre's state), the signature attributes of documents the server sent,
// and the journal of received messages.
//
// Each document message is applied in one transaction on the main
// database (the execution mark of an archived agreement: on the archive
// database, where it is written): the agreement, the received message, its
// signature attributes and an event row; every operator is told after the
// commit. A message
// that was applied, or that is refused for good (already processed, an
// agreement that is not stored, a state that does not take it), is
// confirmed by the main loop; one whose processing failed for a cause that
// passes (tav::retry: the database away, a full disk, a lock not granted)
// is given back and comes again in its place while the server runs; one
// that failed for any other cause is not confirmed, and the server is
// asked to stop, so it comes again after the restart.
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/payload/data_vector.h"
#include "common/queue/main_queue.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "net/message_context.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/notify/notify.h"
#include "objects/signatures/signature_attributes.h"
#include "requests/deliveries/received_message.h"
#include "requests/frame/outbox.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;
namespace as = tav::agr_status;

namespace {

// The transition the status table refuses: the message was processed before.
constexpr ResultCode kAlreadyProcessed = 0x8001000Bu;
constexpr int32_t kAgreementKind = 1;

// A record read leniently: the payload's bytes up to the record's size, the
// rest zero.
template <class X>
X ReadLenient(IData* payload) {
  X record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  if (payload && payload->GetData())
    std::memcpy(static_cast<void*>(&record), payload->GetData(), std::min<size_t>(payload->GetSize(), sizeof record));
  return record;
}

// A whole record of exactly the record's size.
void RequireWhole(IData* payload, uint32_t size) {
  if (!payload || !payload->GetData() || payload->GetSize() != size)
    throw eutil::CArgumentNullException("Not initialized IData");
}

std::string MsgIdOf(const SInMsg* context) { return context ? tavdata::FieldText(context->msgId) : std::string(); }

// An archived agreement back in the main database. A restore that failed
// is a failed processing (thrown), never an agreement that is not stored:
// the message stays unconfirmed and nothing of it is written.
void MoveFromArchive(const std::string& number) {
  if (RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
    CConnectionPool::Instance()->BroadcastExtractAgreementNotify(nullptr, number);
}

CConnectionPool& Pool() { return *CConnectionPool::Instance(); }

}  // namespace

// How each handler reports a failure.
struct SCentreFailureTexts {
  std::string_view first;    // logged for every code (empty: none)
  std::string_view other;    // logged for any other code before the stop (empty: none)
  bool absent_line = true;   // "the agreement is not stored" for E_ABSENT
  std::string_view invalid;  // logged for E_INVALIDARG (empty: none)
};

// ---- journal of received messages -------------------------------------------

int32_t CBraskoApp::StoreIncomingMessage(const SInMsg* context, const std::string& number, bool archived) {
  if (!context || number.empty() || tavdata::FieldText(context->msgId).empty()) return 0;
  const std::string msg_id = LogSafeText(tavdata::FieldText(context->msgId));
  const std::string type = "MT:" + std::to_string(context->type) + ":" + std::to_string(context->subtype);
  const std::string objnum = LogSafeText(tavdata::FieldText(context->objNum));
  try {
    tav::CTavMessage message;
    if (archived) message.UseArchiveDb();
    message.AllocText(static_cast<uint32_t>(context->body.size()));
    message.SetAgrNum(number);
    // Processed, its confirmation due (a row of the archive is never
    // confirmed there): written with the processing, so the mail that comes
    // again because its confirmation did not happen (the database went
    // away before the confirmation was queued, a stop) is only confirmed.
    // Its header's id alone does not tell: a countersigned document comes
    // under the id of the offer it concludes.
    message.SetIncoming(archived ? 1 : 3);
    message.SetMsgId(tavdata::FieldText(context->msgId));
    message.SetType(static_cast<int32_t>(context->type));
    message.SetSubtype(static_cast<int32_t>(context->subtype));
    message.SetText(std::string(context->body.begin(), context->body.end()));
    message.SetDate(eutil::CSystemTime(context->arrivalTime));
    message.Merge();
    const int32_t action = message.GetMergeAction();
    log_.Info(std::string(action == 1 ? "Сохранено"_cp : "Модифицировано"_cp) +
                  std::string(" полученное сообщение (%1,%2,%3)"_cp),
              msg_id, type, objnum);
    return action;
  } catch (const CTavException&) {
    log_.Error("Не удалось сохранить входящее сообщение (%1,%2,%3)."_cp, msg_id, type, objnum);
    throw;
  }
}

namespace {

// The context's signatures for the agreement: all of them (mode 1) in
// place of the stored ones, or the additional ones (mode 2); the listing
// goes to the log under the label.
void StoreSignatures(const CLogHandle& log, const SInMsg* context, const std::string& number, tav::CTAVDb* db,
                     const char* label) {
  std::ostringstream report;
  if (context && context->msgClass == 1)
    tav::ReplaceSignatureAttributes(kAgreementKind, number, db, context->signatures, &report);
  else if (context && context->msgClass == 2)
    tav::MergeSignatureAttributes(kAgreementKind, number, db, context->signatures, &report);
  log.Info(std::string(label) + ": %1", LogSafeText(report.str()));
}

// Whether the document's step was journalled already for this message
// (its id): the same mail applied before, come again because its
// confirmation did not happen.
bool StepJournalled(const SInMsg* context, const std::string& number, uint32_t code) {
  const std::string msg_id = MsgIdOf(context);
  tav::CTavEventList events;
  if (msg_id.empty() || !events.LoadByEventAndAgrNum(code, number)) return false;
  for (int32_t i = 0; i < events.GetCount(); ++i)
    if (events.GetText(i) == msg_id) return true;
  return false;
}

void InsertEvent(const SInMsg* context, const std::string& number, uint32_t code, const std::string& description,
                 bool archived = false) {
  tav::CTavEvent event;
  if (archived) event.UseArchiveDb();
  event.Create(0, description);
  event.SetAgrNum(number);
  event.SetEvent(code);
  event.SetUser("tav");
  event.SetMsgId(MsgIdOf(context));
  event.Insert();
}

}  // namespace

// ---- the common frame -------------------------------------------------------

ResultCode CBraskoApp::RunCentreDocument(const CSignalSource* source, uint32_t cookie, const SCentreFailureTexts& texts,
                                         const std::function<void(const SInMsg*, std::string&)>& steps) {
  // Only the network module's entries carry a context as their cookie.
  if (!source || source->dwSource != kSourceNet) return 0;
  std::unique_ptr<SInMsg> context = CNetContextRegistry::Take(cookie);
  std::string number;
  try {
    steps(context.get(), number);
  } catch (const CTavException& e) {
    const std::string safe = LogSafeText(number);
    const ResultCode code = e.GetCode();
    if (!texts.first.empty()) log_.Error(texts.first, safe);
    if (code == kAlreadyProcessed) {
      log_.Warning("Сообщение уже было обработано"_cp);
    } else if (code == E_ABSENT && texts.absent_line) {
      log_.Error("Договор [%1] отсутствует в базе данных"_cp, safe);
    } else if (code == E_INVALIDARG) {
      if (!texts.invalid.empty()) log_.Error(texts.invalid, safe);
    } else if (code == E_DB_NO_CONNECTION || MetDatabaseOutage(false)) {
      // The database is away: nothing of the message was kept. It stays
      // unconfirmed and is processed again once the database is back.
      if (!texts.other.empty()) log_.Error(texts.other, safe);
      LeaveUnconfirmed();
    } else if (tav::retry::Met()) {
      // A cause that passes (a full disk, a lock not granted in time):
      // nothing of the message was kept, and no stop mends it sooner. It
      // stays unconfirmed, untrashed, and comes again in its place.
      if (!texts.other.empty()) log_.Error(texts.other, safe);
      log_.Warning("Обработка документа [%1] отложена до устранения причины отказа базы данных"_cp, safe);
      GiveBackInOrder();
    } else {
      // The database failed: nothing of the message was kept. It stays
      // unconfirmed and the server stops once the entries before it ran.
      if (!texts.other.empty()) log_.Error(texts.other, safe);
      LeaveUnconfirmed();
      (void)CMainQueue::Instance().Post(0, kSourceServer, trs::eSysShutdownQuery, 0, nullptr, std::string());
    }
  }
  return 0;
}

// ---- the document messages --------------------------------------------------

ResultCode CBraskoApp::OnNetConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const SCentreFailureTexts texts{{}, "Подтверждение не удалось сохранить в базе данных"_cp, false, {}};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    RequireWhole(payload, sizeof(tavdata::CAgreementStruct));
    tav::CAgreement received(payload);
    number = received.GetAgrNum();
    // A confirmation under the number of an agreement of this
    // participant's own is refused to the centre, as an offer is.
    const std::string own = received.GetParam("zul_id");
    std::string holder;
    if (tav::CAgreement::IsOwnStored(number, own, false, received.GetSellerCode(), received.GetBuyerCode(), &holder)) {
      if (context)
        RefuseOfferUnderOwnNumber(*context, as::CONF_DENIAL_SIGNED, number, received.GetBuyerCode(), holder, log_);
      ThrowResult(E_INVALIDARG);
    }
    MoveFromArchive(number);
    tav::CAgreement stored;
    const bool existing = stored.Load(number);
    if (existing && !stored.IsTransitionAllowed(as::CONF_RECEIVED)) {
      log_.Error("Попытка недопустимого изменения статуса договора (из [%1] в [CONF_RECEIVED])"_cp,
                 stored.GetStatusName());
      ThrowResult(kAlreadyProcessed);
    }
    received.SetStatus(as::CONF_RECEIVED);
    received.StampTimes();
    received.TradeNumFromAgrNum();
    received.MarkIncoming();
    log_.Info("Получено подтверждение %1 [%2]"_cp, LogSafeText(number), received.GetStatusName());
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      (void)StoreIncomingMessage(context, number, false);
      if (!existing) {
        received.BumpVersion();
        received.StampCreateTime();
        received.Insert();
      } else {
        received.SetVersion(stored.GetVersion());
        received.Update();
      }
      StoreSignatures(log_, context, number, tav::CDbObject::GetMainDb(), "NetConfQuery");
      InsertEvent(context, number, as::CONF_RECEIVED, "");
      guard.Commit();
    }
    log_.Info("Подтверждение [%1] сохранено в базе данных"_cp, LogSafeText(number));
    if (!existing)
      Pool().BroadcastAddAgreementNotify(nullptr, number, received.GetModifyTime().Get());
    else
      Pool().BroadcastUpdateAgreementNotify(nullptr, number, received.GetModifyTime().Get());
  });
}

ResultCode CBraskoApp::OnNetOfferQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const SCentreFailureTexts texts{{}, "Оферту не удалось сохранить в базе данных"_cp, false, {}};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    RequireWhole(payload, sizeof(tavdata::CAgreementStruct));
    tav::CAgreement received(payload);
    received.SetStatus(as::OFFER_RECEIVED);
    received.StampTimes();
    received.TradeNumFromAgrNum();
    number = received.GetAgrNum();
    // An offer under the number of an agreement of this participant's own
    // (the two parties' codes share their first five letters) is refused
    // to the centre; that agreement stays where and as it is.
    const std::string own = received.GetParam("zul_id");
    std::string holder;
    if (tav::CAgreement::IsOwnStored(number, own, true, received.GetSellerCode(), received.GetBuyerCode(), &holder)) {
      log_.Info("Получена оферта %1 [%2]"_cp, LogSafeText(number), received.GetStatusName());
      if (context)
        RefuseOfferUnderOwnNumber(*context, as::OFFER_DENIAL_SIGNED, number, received.GetSellerCode(), holder, log_);
      ThrowResult(E_INVALIDARG);
    }
    MoveFromArchive(number);
    log_.Info("Получена оферта %1 [%2]"_cp, LogSafeText(number), received.GetStatusName());
    tav::CAgreement stored;
    const bool existing = stored.Load(number);
    if (existing) {
      if (!stored.IsTransitionAllowed(as::OFFER_RECEIVED)) {
        log_.Error("Попытка недопустимого изменения статуса договора (из [%1] в [OFFER_RECEIVED])"_cp,
                   stored.GetStatusName());
        ThrowResult(kAlreadyProcessed);
      }
      // The participant's own handbook references stay.
      KeepHandbookReferences(*stored.GetRecord(), *received.GetRecord());
    }
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      (void)StoreIncomingMessage(context, number, false);
      if (existing)
        received.Update();
      else
        received.Insert();
      StoreSignatures(log_, context, number, tav::CDbObject::GetMainDb(), "NetOfferQuery");
      InsertEvent(context, number, as::OFFER_RECEIVED, "");
      guard.Commit();
    }
    log_.Info("Оферта [%1] сохранена в базе данных"_cp, LogSafeText(number));
    if (!existing)
      Pool().BroadcastAddAgreementNotify(nullptr, number, received.GetModifyTime().Get());
    else
      Pool().BroadcastUpdateAgreementNotify(nullptr, number, received.GetModifyTime().Get());
  });
}

ResultCode CBraskoApp::OnNetAcceptQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const SCentreFailureTexts texts{"Акцепт [%1] не удалось сохранить в базе данных"_cp, {}, true, {}};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    number = PayloadText(payload);
    log_.Info("Получен акцепт %1"_cp, LogSafeText(number));
    MoveFromArchive(number);
    tav::CAgreement agreement;
    if (!agreement.Load(number)) ThrowResult(E_ABSENT);
    if (StepJournalled(context, number, as::ACCEPT_RECEIVED)) ThrowResult(kAlreadyProcessed);
    if (!agreement.IsTransitionAllowed(as::ACCEPT_RECEIVED)) {
      log_.Error("Попытка недопустимого изменения статуса договора (из [%1] в [ACCEPT_RECEIVED])"_cp,
                 agreement.GetStatusName());
      ThrowResult(kAlreadyProcessed);
    }
    agreement.SetStatus(as::ACCEPT_RECEIVED);
    agreement.StampTimes();
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      agreement.Update();
      StoreSignatures(log_, context, number, tav::CDbObject::GetMainDb(), "NetAcceptQuery");
      InsertEvent(context, number, as::ACCEPT_RECEIVED, "");
      guard.Commit();
    }
    log_.Info("Акцепт [%1] сохранен в базе данных"_cp, LogSafeText(number));
    Pool().BroadcastUpdateAgreementNotify(nullptr, number, agreement.GetModifyTime().Get());
  });
}

struct SCentreCancelTexts {
  int32_t target;
  std::string_view received;
  const char* stream;
  std::string_view saved;
  std::string_view failed;
  std::string_view transition;
};

ResultCode CBraskoApp::ApplyCentreCancel(const CSignalSource* source, uint32_t cookie, IData* payload,
                                         const SCentreCancelTexts& t) {
  const SCentreFailureTexts texts{t.failed, {}, true, {}};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    const auto cancel = ReadLenient<tavdata::CCancelStruct>(payload);
    number = tavdata::FieldText(cancel.agrnum);
    const std::string reason = tavdata::FieldText(cancel.descr);
    MoveFromArchive(number);
    tav::CAgreement agreement;
    if (!agreement.Load(number)) {
      // The centre is told that the agreement is gone and cannot be
      // cancelled, when the cancellation it answers is on record.
      tav::CAgreement refusal;
      refusal.SetAgrNum(number);
      refusal.SetStatus(as::CANCEL_DENIAL_SIGNED);
      COutbox outbox;
      {
        tav::CTransGuard guard(tav::CDbObject::GetMainDb());
        SendSignedAgreement(refusal, std::string("Договор удален и не может быть расторгнут."_cp), outbox);
        guard.Commit();
      }
      PostHeld(outbox);
      ThrowResult(E_ABSENT);
    }
    if (!agreement.IsTransitionAllowed(t.target)) {
      log_.Error(t.transition, agreement.GetStatusName());
      ThrowResult(kAlreadyProcessed);
    }
    agreement.SetStatus(t.target);
    log_.Info(t.received, LogSafeText(number), agreement.GetStatusName());
    bool amendment_failed = false;
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      amendment_failed = agreement.FailActiveAmendment();
      agreement.StampTimes();
      (void)StoreIncomingMessage(context, number, false);
      agreement.Update();
      StoreSignatures(log_, context, number, tav::CDbObject::GetMainDb(), t.stream);
      InsertEvent(context, number, static_cast<uint32_t>(t.target), reason);
      guard.Commit();
    }
    log_.Info(t.saved, LogSafeText(number));
    const SYSTEMTIME modified = agreement.GetModifyTime().Get();
    Pool().BroadcastUpdateAgreementNotify(nullptr, number, modified);
    if (amendment_failed) Pool().BroadcastUpdateAmendmentNotify(nullptr, agreement.GetActiveAmdNum(), modified);
  });
}

ResultCode CBraskoApp::OnNetCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  return ApplyCentreCancel(source, cookie, payload,
                           {as::CANCEL_RECEIVED, "Получено расторжение (Cancel) %1 [%2]"_cp, "OnNetCancelQuery",
                            "Расторжение (Cancel) [%1] сохранено в базе данных"_cp,
                            "Расторжение (Cancel) [%1] не удалось сохранить в базе данных"_cp,
                            "Попытка недопустимого изменения статуса договора (из [%1] в [CANCEL_RECEIVED])"_cp});
}

ResultCode CBraskoApp::OnNetUniCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  return ApplyCentreCancel(source, cookie, payload,
                           {as::UNICANCEL_RECEIVED, "Получено расторжение (UniCancel) %1 [%2]"_cp, "NetUniCancelQuery",
                            "Расторжение (UniCancel) [%1] сохранено в базе данных"_cp,
                            "Расторжение (UniCancel) [%1] не удалось сохранить в базе данных"_cp,
                            "Попытка недопустимого изменения статуса договора (из [%1] в [UNICANCEL_RECEIVED])"_cp});
}

// The old form of the cancellation is not applied: kept in the trash for
// the operators and confirmed.
ResultCode CBraskoApp::OnNetOldCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  if (!source || source->dwSource != kSourceNet) return E_NOTIMPL;
  std::unique_ptr<SInMsg> context = CNetContextRegistry::Take(cookie);
  const auto cancel = ReadLenient<tavdata::CCancelStruct>(payload);
  const std::string number = tavdata::FieldText(cancel.agrnum);
  log_.Warning("Получено расторжение старого формата %1: не обрабатывается"_cp, LogSafeText(number));
  if (context)
    KeepUnapplied(context.get(),
                  std::string("Расторжение старого формата ["_cp) + number + std::string("] не обрабатывается"_cp));
  return E_NOTIMPL;
}

ResultCode CBraskoApp::OnNetCancelConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const SCentreFailureTexts texts{"Подтверждение на расторжение договора [%1] не удалось сохранить в базе данных"_cp,
                                  {},
                                  true,
                                  "Internal Error: Incorrect status of the agreement %1"};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    number = PayloadText(payload);
    log_.Info("Получено подтверждение на расторжение договора [%1]"_cp, LogSafeText(number));
    MoveFromArchive(number);
    tav::CAgreement agreement;
    if (!agreement.Load(number)) ThrowResult(E_ABSENT);
    // The same confirmation come again (its confirmation to the service
    // did not happen: a stop right after the commit) is only confirmed, as
    // an acceptance is: it comes under the id of the cancellation it
    // concludes, so its step's event tells it, not a journal row.
    if (StepJournalled(context, number, as::CANCEL_CONF_RECEIVED)) ThrowResult(kAlreadyProcessed);
    if (!agreement.IsTransitionAllowed(as::CANCEL_CONF_RECEIVED)) ThrowResult(E_INVALIDARG);
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      agreement.SetStatus(as::CANCEL_CONF_RECEIVED);
      agreement.StampTimes();
      agreement.Update();
      StoreSignatures(log_, context, number, tav::CDbObject::GetMainDb(), "NetCancelConfQuery");
      InsertEvent(context, number, as::CANCEL_CONF_RECEIVED, "");
      guard.Commit();
    }
    log_.Info("Подтверждение на расторжение договора %1 обработано [%2]"_cp, LogSafeText(number),
              agreement.GetStatusName());
    Pool().BroadcastUpdateAgreementNotify(nullptr, number, agreement.GetModifyTime().Get());
  });
}

ResultCode CBraskoApp::OnNetChangeAgrExecQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  const SCentreFailureTexts texts{"Не удалось установить метку об исполнении договора %1"_cp, {}, true, {}};
  return RunCentreDocument(source, cookie, texts, [&](const SInMsg* context, std::string& number) {
    const auto change = ReadLenient<tavdata::CChangeExecStruct>(payload);
    number = tavdata::FieldText(change.agrnum);
    log_.Info("Получено уведомление от сервера об установке метки об исполнении договора %1"_cp, LogSafeText(number));
    tav::CAgreement agreement;
    agreement.SetAgrNum(number);
    CLockManager::Instance().UnlockAgreement(&agreement);
    // An archived agreement is marked where it lies, in one transaction of
    // the database that holds it: a failing write leaves nothing there.
    const bool archived = !agreement.Exists();
    if (archived) agreement.UseArchiveDb();
    tav::CTAVDb* own_db = archived ? tav::CDbObject::GetArchiveDb() : tav::CDbObject::GetMainDb();
    bool amendment_failed = false;
    {
      tav::CTransGuard guard(own_db);
      if (!agreement.Load(number)) ThrowResult(E_ABSENT);
      if (!agreement.HasAgrTime()) {
        log_.Error("Договор [%1] не зарегистрирован (текущий статус - [%2])"_cp, LogSafeText(number),
                   agreement.GetStatusName());
        ThrowResult(E_INVALIDARG);
      }
      if (agreement.IsExecutedByBoth()) {
        log_.Info("Договор [%1] уже помечен как исполненный (текущий статус - [%2])"_cp, LogSafeText(number),
                  agreement.GetStatusName());
        ThrowResult(E_INVALIDARG);
      }
      agreement.SetSellerExecuted(change.sexec);
      agreement.SetBuyerExecuted(change.bexec);
      if (agreement.IsExecutedByBoth() && !agreement.IsAnonymousTrade()) {
        agreement.SetStatus(as::AGREEMENT_EXECUTED);
        amendment_failed = agreement.FailActiveAmendment();
      }
      (void)StoreIncomingMessage(context, number, archived);
      agreement.Update();
      StoreSignatures(log_, context, number, own_db, "NetChangeAgrExecQuery");
      uint32_t mark = 0;
      if (change.bexec == 1)
        mark = 0x40000045;
      else if (change.bexec == 2)
        mark = 0x40000047;
      else if (change.sexec == 1)
        mark = 0x40000046;
      else if (change.sexec == 2)
        mark = 0x40000048;
      InsertEvent(context, number, mark, "", archived);
      guard.Commit();
    }
    log_.Info("Установлена метка об исполнении договора %1"_cp, LogSafeText(number));
    const SYSTEMTIME modified = agreement.GetModifyTime().Get();
    if (archived) {
      Pool().BroadcastUpdateArchAgreementNotify(nullptr, number, modified);
      if (amendment_failed) Pool().BroadcastUpdateArchAmendmentNotify(nullptr, agreement.GetActiveAmdNum(), modified);
    } else {
      Pool().BroadcastUpdateAgreementNotify(nullptr, number, modified);
      if (amendment_failed) Pool().BroadcastUpdateAmendmentNotify(nullptr, agreement.GetActiveAmdNum(), modified);
    }
  });
}

// ---- the clearing centre's state --------------------------------------------

ResultCode CBraskoApp::OnNetCCNotifyQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  if (!source || source->dwSource != kSourceNet) return 0;
  std::unique_ptr<SInMsg> context = CNetContextRegistry::Take(cookie);
  // The record read within the payload's bounds for the log lines.
  const auto record = ReadLenient<tavdata::CCCNotifyStruct>(payload);
  const std::string objnum = tavdata::FieldText(record.objnum);
  const std::string state = tavdata::FieldText(record.state);
  tav::CCCNotify notification;
  notification.SetData(payload);
  log_.Info("OnNetCCNotifyQuery [%1] [%2]", LogSafeText(objnum), LogSafeText(state));
  try {
    if (record.type != 1) {
      log_.Error("Получено некорректное уведомление из КЦ"_cp);
      // Kept in the trash before it is confirmed, as every refused delivery.
      if (context) KeepUnapplied(context.get(), std::string("Получено некорректное уведомление из КЦ"_cp));
    } else {
      try {
        SYSTEMTIME noted{};
        {
          tav::CTransGuard guard(tav::CDbObject::GetMainDb());
          (void)StoreIncomingMessage(context.get(), objnum, false);
          MoveFromArchive(objnum);
          noted = eutil::CSystemTime::Now().Get();
          ApplyClearingStatus(objnum, notification);
          StoreSignatures(log_, context.get(), objnum, tav::CDbObject::GetMainDb(), "NetCCNotifyQuery");
          InsertEvent(context.get(), objnum, 0x40000044u, state);
          log_.Info("Статус договора %1 в КЦ изменился на %2"_cp, LogSafeText(objnum), LogSafeText(state));
          guard.Commit();
        }
        // Told after the commit, so nobody hears of a state that was not kept.
        Pool().BroadcastUpdateAgreementNotify(nullptr, objnum, noted);
      } catch (const CTavException&) {
        log_.Error("Не удалось изменить статус договора %1 в КЦ на %2"_cp, LogSafeText(objnum), LogSafeText(state));
        ThrowResult(E_FAIL);
      }
    }
  } catch (const CTavException&) {
    // A cause that passes gives the notice back in its place; any other
    // leaves it unconfirmed, to come again.
    if (tav::retry::Met())
      GiveBackInOrder();
    else
      LeaveUnconfirmed();
    log_.Error("Ошибка при обработке пришедшего уведомления от КЦ"_cp);
    log_.Error("    Type:   %1", std::to_string(record.type));
    log_.Error("    Objnum: %1", LogSafeText(objnum));
    log_.Error("    State:  %1", LogSafeText(state));
    log_.Error("    Status: %1", LogSafeText(tavdata::FieldText(record.status)));
  }
  return 0;
}

// ---- signature attributes of sent documents ---------------------------------

namespace {

// The network module stores a sent document's signatures with its row
// marked sent, in one transaction, so a stop right after the post loses
// none of them. Its notice is not stored a second time (a later write
// would also replace what a newer delivery of the document stored): the
// operators are sent the rows as they are stored.
void ShowSentSignatures(const CLogHandle& log, uint32_t object_type, IData* payload, bool replace) {
  using Row = tavdata::CSignatureAttributeStruct;
  if (!payload || !payload->GetData() || payload->GetSize() < sizeof(Row)) return;
  Row first;
  std::memcpy(static_cast<void*>(&first), payload->GetData(), sizeof first);
  const std::string number = tavdata::FieldText(first.obj_num);
  const auto kind = static_cast<int32_t>(object_type);
  tav::CTAVDb* db = tav::CDbObject::GetMainDb();
  IData* stored = nullptr;
  try {
    std::ostringstream report;
    tav::FormatSignatureAttributes(report, kind, number, tav::ReadSignatureAttributes(kind, number, db));
    log.Info(replace ? "NetSaveSentSignAttrs: %1" : "NetAddSentSignAttrs: %1", LogSafeText(report.str()));
    stored = tav::ReadSignatureAttributeRows(kind, number, db);
  } catch (const std::exception& e) {
    // The rows are stored already (or were not, and the module said so):
    // a database away only leaves the operators without this look at them.
    log.Warning("Подписи отправленного документа [%1] не прочитаны из базы данных: %2"_cp, LogSafeText(number),
                LogSafeText(e.what()));
    return;
  }
  // Every operator gets the document's stored rows.
  (void)CConnectionPool::Instance()->SendSignatureAttributesReply(nullptr, 0, 0, stored);
  if (stored) stored->Release();
}

}  // namespace

ResultCode CBraskoApp::OnNetSaveSentSignAttrs(const CSignalSource*, uint32_t cookie, IData* payload) {
  ShowSentSignatures(log_, cookie, payload, true);
  return 0;
}

ResultCode CBraskoApp::OnNetAddSentSignAttrs(const CSignalSource*, uint32_t cookie, IData* payload) {
  ShowSentSignatures(log_, cookie, payload, false);
  return 0;
}
