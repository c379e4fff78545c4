// The operators' agreement list and execution mark, answered by the
// application itself, and the application's messages about agreements to
// the centre: the signed agreement (journalled, marked as sent and queued),
// the execution mark, and the state the clearing centre reports.
//
// What goes to the centre is written inside the caller's transaction and
// held in the caller's outbox; the caller hands it to the network module
// after the commit.
#include <cstring>
#include <memory>
#include <string>

#include "common/errors/exceptions.h"
#include "common/settings/settings.h"
#include "common/sync/lock_exception.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/notify/notify.h"
#include "requests/frame/net_module.h"
#include "requests/frame/outbox.h"
#include "requests/frame/refusal.h"
#include "requests/frame/replies.h"
#include "requests/frame/slices.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

using namespace tav::literals;

namespace {

constexpr int32_t kSignedBit = 0x00040000;
constexpr uint32_t kSignedToSentMask = 0xFFE21FFFu;
constexpr int32_t kSentBit = 0x00020000;

void RequireRecord(tav::CAgreement& agreement) {
  if (!agreement.GetData() || !agreement.GetData()->GetData()) ThrowResult(E_FAIL);
}

// Its Message row is written in the open transaction: the module must not
// store it again.
void Hold(COutbox& outbox, const ComposeResultPtr& message) {
  message->saved = 1;
  outbox.Add(message);
}

}  // namespace

void CBraskoApp::PostHeld(COutbox& outbox) {
  if (outbox.Empty()) return;
  const ResultCode rc = outbox.PostAll(GetRequestNet());
  if (Failed(rc))
    log_.Error("Сообщение для сервера ТАВ сохранено, но не передано модулю Net. RC: %1"_cp, std::to_string(rc));
}

void CBraskoApp::SendSignedAgreement(tav::CAgreement& agreement, const std::string& reason, COutbox& outbox) {
  RequireRecord(agreement);
  const int32_t status = agreement.GetStatus();
  if ((status & kSignedBit) == 0) return;
  CAgreementComposer composer;
  composer.Compose(agreement, reason);
  composer.StoreOutgoing();
  agreement.StampTimes();
  agreement.SetStatus(static_cast<int32_t>((static_cast<uint32_t>(status) & kSignedToSentMask) | kSentBit));
  // A refusal about an agreement that is not stored has no row to update.
  if (agreement.Exists()) agreement.Update();
  composer.WriteEvent(agreement);
  Hold(outbox, composer.GetResult());
}

void CBraskoApp::PostExecutionMark(tav::CAgreement& agreement, COutbox& outbox) {
  RequireRecord(agreement);
  if (agreement.GetStatus() != tav::agr_status::AGREEMENT_REGISTERED) return;
  CExecMessageComposer composer;
  composer.Compose(agreement);
  composer.StoreOutgoing();
  composer.WriteEvent(agreement);
  Hold(outbox, composer.GetResult());
}

void CBraskoApp::ApplyClearingStatus(const std::string& number, tav::CCCNotify& notification) {
  try {
    tav::CAgreement agreement;
    agreement.SetAgrNum(number);
    // Whatever operator held the agreement, the centre's state ends it.
    CLockManager::Instance().UnlockAgreement(&agreement);
    if (!agreement.Load(number)) ThrowResult(E_ABSENT);
    // GetState checks that the payload holds the whole record.
    const std::string state = notification.GetState();
    tavdata::CCCNotifyStruct n;
    std::memcpy(static_cast<void*>(&n), notification.GetData()->GetData(), sizeof n);
    agreement.SetCcState(state);
    agreement.SetCcStatus(notification.GetStatus());
    agreement.GetRecord()->cc_status_time = n.status_time;
    agreement.SetCcDealPrice(n.dealpr);
    agreement.StampTimes();
    agreement.Update();
    log_.Info("Статус договора %1 в КЦ установлен в %2"_cp, number, notification.GetState());
  } catch (const CTavException&) {
    log_.Error("Не удалось изменить статус договора %1 в КЦ"_cp, number);
    throw;
  }
}

namespace {

// The agreement list in slices; its one reply at the end.
class CAgreementListSlices : public CSlicedWork {
 public:
  CAgreementListSlices(const CLogHandle& log, TAVConnectionSink* sink, uint32_t cookie, std::string filter)
      : log_(log), filter_(std::move(filter)) {
    reply_.Init(sink, trs::eAgrsReply, cookie);
  }

  bool Step() override {
    const tav::db::FilterRefusalNote refusal;
    try {
      list_.LoadSlice(filter_.c_str(), slice_, ListSliceRows());
      if (!slice_.done) return true;
      log_.Info("Запрос на список договоров удовлетворен. %1 записей."_cp, std::to_string(list_.GetCount()));
      // The rows leave the list: with no other holder the reply's package
      // holds them instead of a copy, and frees them once written.
      IData* rows = list_.GetData();
      if (rows) rows->AddRef();
      list_.SetData(nullptr);
      reply_.Send(rows, true);
    } catch (const CTavException& e) {
      log_.Error("Запрос на список договоров не удовлетворен"_cp);
      // A refused filter: the reply says what was wrong with it.
      reply_.SendError(e.GetCode(), refusal.Refused() ? FailureText(e, refusal, log_) : std::string());
    }
    return false;
  }

 private:
  CLogHandle log_;
  std::string filter_;
  CReply reply_;
  tav::CAgreementList list_;
  tav::db::ListSlice slice_;
};

}  // namespace

ResultCode CBraskoApp::OnAgrsQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  if (ResumeSliced(source, payload)) return 0;
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (!sink) return E_FAIL;
  const std::string filter = PayloadText(payload);
  log_.Info("Получен запрос на список договоров от пользователя %1. Фильтр '%2'"_cp, sink->GetUserName(), filter);
  try {
    if (!sink->CheckViewRight()) ThrowResult(E_ACCESSDENIED);
  } catch (const CTavException& e) {
    log_.Error("Запрос на список договоров не удовлетворен"_cp);
    CReply reply;
    reply.Init(sink, trs::eAgrsReply, cookie);
    reply.SendError(e.GetCode());
    return 0;
  }
  RunSliced(std::make_unique<CAgreementListSlices>(log_, sink, cookie, filter), source, trs::eAgrsQuery, cookie);
  return 0;
}

ResultCode CBraskoApp::OnChangeAgrExecQuery(const CSignalSource* source, uint32_t cookie, IData* payload) {
  auto* sink = source ? dynamic_cast<TAVConnectionSink*>(source->sink) : nullptr;
  if (!sink) return E_FAIL;
  CReply reply;
  reply.Init(sink, trs::eUpdateReply, cookie);
  const std::string number = PayloadText(payload);
  log_.Info("Получен запрос на установку метки об исполнении договора %1 от пользователя %2"_cp, number,
            sink->GetUserName());
  COutbox outbox;
  try {
    if (!sink->CheckExecMarkRight()) ThrowResult(E_ACCESSDENIED);
    // The mark goes to the centre: with the exchange switched off nothing
    // is marked.
    RefuseWhileNetSwitchedOff(GetRequestNet());
    tav::CAgreement agreement;
    agreement.SetAgrNum(number);
    // Another operator's lock is not this request's refusal: it reaches
    // the dispatcher, whose reply names the holder.
    CLockManager::Instance().CheckAgreementLock(&agreement, sink);
    if (!agreement.Load(number)) ThrowResult(E_ABSENT);
    if (agreement.IsAnonymousTrade()) {
      log_.Error("Договор по анонимной сделке не может быть помечен как исполненный"_cp);
      ThrowResult(E_INVALIDARG);
    }
    if (!agreement.HasAgrTime()) {
      log_.Error("Договор [%1] не зарегистрирован (текущий статус - [%2])"_cp, agreement.GetAgrNum(),
                 agreement.GetStatusName());
      ThrowResult(E_INVALIDARG);
    }
    // The buyer's side marks the seller's execution and the other way round.
    const std::string own = CSettings::Instance()->CompanyCode;
    if (own == agreement.GetBuyerCode()) agreement.GetRecord()->sexec = 1;
    if (own == agreement.GetSellerCode()) agreement.GetRecord()->bexec = 1;
    {
      tav::CTransGuard guard(tav::CDbObject::GetMainDb());
      try {
        agreement.Update();
        PostExecutionMark(agreement, outbox);
        guard.Commit();
      } catch (...) {
        outbox.Discard();
        throw;
      }
    }
    PostHeld(outbox);
    log_.Info("Установлена метка об исполнении договора %1"_cp, number);
    reply.Send(nullptr, true);
    // Every operator, the requester included.
    CConnectionPool::Instance()->BroadcastUpdateAgreementNotify(nullptr, number, agreement.GetModifyTime().Get());
  } catch (const CLockException&) {
    throw;
  } catch (const CTavException& e) {
    log_.Error("Не удалось установить метку об исполнении договора %1"_cp, number);
    if (e.GetCode() == E_NET_ERROR && IsNetSwitchedOff(GetRequestNet()))
      reply.SendError(e.GetCode(), NetSwitchedOffText());
    else
      reply.SendError(e.GetCode());
  }
  return 0;
}
