#include "requests/deliveries/net_notify_query.h"

#include <cstring>
#include <exception>
#include <optional>

#include "common/errors/exceptions.h"
#include "common/queue/main_queue.h"
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc.h"
#include "objects/documents/freedoc_status.h"
#include "objects/documents/status_table.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "requests/deliveries/received_message.h"
#include "requests/frame/log_text.h"
#include "requests/frame/refusal.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

std::string Field(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

template <size_t N>
void Store(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

constexpr const char* kCentreUser = "tav";
constexpr int32_t kExecutionMarkMt = 594;
constexpr int32_t kRequestMt = 596;
constexpr int32_t kAgreementFailed = 0x07E00080;

int32_t Bits(int32_t status, uint32_t mask, uint32_t add) {
  return static_cast<int32_t>((static_cast<uint32_t>(status) & mask) | add);
}
int32_t Phase(int32_t status) { return static_cast<int32_t>((static_cast<uint32_t>(status) >> 21) & 0x1F); }
bool Has(int32_t status, int32_t bit) { return (status & bit) != 0; }

// The status after "accepted by the centre" (the accepted code of a sent
// one, the delivered code of an accepted one); none where nothing follows.
std::optional<int32_t> AcceptedStatusOf(int32_t s) {
  if (Has(s, tav::kStatusSentBit)) return Bits(s, 0xFFE11F5Fu, 0x00010040u);
  if (Has(s, tav::kStatusOkBit)) return Bits(s, 0xFFE09FFFu, 0x00008000u);
  return std::nullopt;
}
std::optional<int32_t> RejectedOf(int32_t s) {
  if (Has(s, tav::kStatusSentBit)) return Bits(s, 0xFFE05F3Fu, 0x00004020u);
  return std::nullopt;
}

bool IsZero(const SYSTEMTIME& t) {
  static const SYSTEMTIME zero{};
  return std::memcmp(&t, &zero, sizeof t) == 0;
}

[[noreturn]] void ThrowAbsent() { throw CTavException(E_ABSENT); }
[[noreturn]] void ThrowFail() { throw CTavException(E_FAIL); }

constexpr const char* kInfoTypeNames[] = {
    "MESSAGE OK",
    "MESSAGE REJECTED",
    "MESSAGE DELIVERED",
    "CONFIRMATION DENIED",
    "OFFER DENIED",
    "AGREEMENT REGISTERED",
    "CANCEL CONFIRMED",
    "CANCEL DENIED",
    "AGREEMENT CANCELLED",
    "SETTLEMENT WAITING",
    "SETTLEMENT ERROR",
    "SETTLEMENT DONE",
    "MESSAGE FAILED",
    "ORDER CONF DENIED",
    "ORDER OFFER DENIED",
    "ORDER REGISTERED",
    "ORDER CANCELLED",
    "ORDER TRY CANCEL",
    "ORDER CANCEL REJECTED",
    "MESSAGE AGR OK",
    "MESSAGE AGR REJECTED",
    "MESSAGE AGR DELIVERED",
    "MESSAGE ORD OK",
    "MESSAGE ORD REJECTED",
    "MESSAGE ORD DELIVERED",
    "REQUEST_AGREEMENT",
    "REQUEST_ORDER",
    "MESSAGE AGR FAILED",
    "MESSAGE ORD FAILED",
    "MESSAGE AGR NOT FOUND",
    "MESSAGE ORD NOT FOUND",
    "AGREEMENT EXECUTED",
    "AGREEMENT TERMINATED",
    "MESSAGE AMD OK",
    "MESSAGE AMD REJECTED",
    "MESSAGE AMD DELIVERED",
    "AMENDMENT OFFER DENIAL",
    "AMENDMENT REGISTERED",
    "MESSAGE AMD FAILED",
    "REQUEST AMENDMENT",
    "MESSAGE FREE DOC OK",
    "MESSAGE FREE DOC REJECTED",
    "MESSAGE FREE DOC DELIVERED",
    "MESSAGE FREE DOC DENIED",
    "FREE DOC REGISTERED",
    "FREE DOC CANCEL CONFIRMED",
    "FREE DOC CANCEL DENIED",
    "FREE DOC CANCELED",
    "MESSAGE FREE DOC FAILED",
    "FREE DOC REQUEST",
};
static_assert(std::size(kInfoTypeNames) == 50);

enum class Kind { kAgreement, kFreedoc, kAmendment, kClearing, kOther };

bool IsAgreementType(int32_t t) {
  return (t >= 4 && t <= 9) || (t >= 20 && t <= 22) || t == 28 || t == 30 || t == 32 || t == 33;
}

Kind KindOf(int32_t t, bool has_number) {
  if (!has_number) return Kind::kOther;
  if (IsAgreementType(t)) return Kind::kAgreement;
  if (t >= 41 && t <= 50) return Kind::kFreedoc;
  if (t >= 34 && t <= 39) return Kind::kAmendment;
  if (t >= 10 && t <= 12) return Kind::kClearing;
  return Kind::kOther;
}

}  // namespace

const char* NotifyInfoTypeName(int32_t info_type) {
  if (info_type < 1 || info_type > 50) return "";
  return kInfoTypeNames[info_type - 1];
}

CNetNotifyQuery::CNetNotifyQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
    : CNetSignal(source, std::move(context)), notify_(payload) {
  if (payload == nullptr || payload->GetData() == nullptr) throw eutil::CArgumentNullException("Not initialized IData");
  if (payload->GetSize() != sizeof(tavdata::CNotifyStruct)) throw eutil::CArgumentException("data");
}

uint32_t CNetNotifyQuery::GetCode() const { return trs::eNetNotifyQuery; }

tav::CTAVDb* CNetNotifyQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

std::string CNetNotifyQuery::ObjNum() { return Field(Record().objnum, sizeof(Record().objnum)); }
std::string CNetNotifyQuery::Descr() { return Field(Record().descr, sizeof(Record().descr)); }
std::string CNetNotifyQuery::MsgId() const {
  const SInMsg* c = GetContext();
  return c ? Field(c->msgId, sizeof(c->msgId)) : std::string();
}

void CNetNotifyQuery::LogNotSatisfied() {
  std::string dump;
  try {
    tavdata::CNotifyStruct& n = Record();
    dump = "MT: " + std::to_string(n.src_mt) + " Source ID: " + Field(n.src_id, sizeof(n.src_id)) +
           " Info Type: " + std::to_string(n.info_type) + " Objnum: " + Field(n.objnum, sizeof(n.objnum)) +
           " Description: " + Field(n.descr, sizeof(n.descr));
  } catch (const CTavException&) {
    dump.clear();
  }
  Log().Error("Ошибка при обработке пришедшего уведомления от сервера. %1"_cp, LogSafeText(dump));
}

// ---- the frame

void CNetNotifyQuery::Execute() {
  outcome_ = Outcome::kNone;
  notices_.clear();
  journal_to_archive_ = false;
  std::string reason;
  try {
    PrepareInfoType();
    RestoreFromArchive();
    {
      tav::CTransGuard main(GetDatabase());
      std::unique_ptr<tav::CTransGuard> archive;
      if (journal_to_archive_) archive = std::make_unique<tav::CTransGuard>(tav::CDbObject::GetArchiveDb());
      Route();
      main.Commit();
      if (archive) archive->Commit();
    }
    outcome_ = Outcome::kApplied;
  } catch (const CTavException& failure) {
    notices_.clear();
    if (failure.GetCode() == E_ABSENT) {
      outcome_ = Outcome::kAbsent;
      Log().Error("Получено уведомление по отсутствующему в БД договору [%1]."_cp, LogSafeText(ObjNum()));
      reason = std::string("Получено уведомление по отсутствующему в БД договору ["_cp) + ObjNum() + "].";
    } else {
      outcome_ = Outcome::kFailed;
      const std::string text = FailureText(failure);
      if (!text.empty()) Log().Error("%1", LogSafeText(text));
      LogNotSatisfied();
      reason = failure.what();
    }
  } catch (...) {
    // Not ours to answer: the message still must not be confirmed.
    notices_.clear();
    FinishReceivedMessage(GetContext(), false, "", Log());
    throw;
  }
  switch (outcome_) {
    case Outcome::kApplied:
      for (const auto& notice : notices_) notice();
      notices_.clear();
      FinishReceivedMessage(GetContext(), true, "", Log());
      break;
    case Outcome::kAbsent:
      // It can never apply: kept in the trash for the operators, and taken
      // off the centre's queue.
      if (FinishReceivedMessage(GetContext(), false, reason, Log()))
        FinishReceivedMessage(GetContext(), true, "", Log());
      break;
    default:
      FinishReceivedMessage(GetContext(), false, reason, Log());
      RequestShutdown();
      break;
  }
}

void CNetNotifyQuery::PrepareInfoType() {
  const int32_t t = Record().info_type;
  if (t < 1 || t > 3) return;
  if (ObjNum().empty()) Store(Record().objnum, FindRelatedObjNum());
  if (!ObjNum().empty()) notify_.NormalizeInfoType();
}

std::string CNetNotifyQuery::FindRelatedObjNum() {
  SInMsg* context = GetContext();
  if (!context) return {};
  const std::string related = Field(context->relatedId, sizeof(context->relatedId));
  if (related.empty()) return {};
  try {
    tav::CTavMessage message;
    bool found = message.LoadByMsgId(related);
    if (!found) {
      tav::CTavMessage archived;
      archived.UseArchiveDb();
      found = archived.LoadByMsgId(related);
      if (found) message.SetAgrNum(archived.GetAgrNum());
    }
    if (!found) return {};
    std::string number = message.GetAgrNum();
    if (number.size() > 16) number.resize(16);
    Store(context->objNum, number);
    return number;
  } catch (const CTavException&) {
    Log().Error("Ошибка при обработке пришедшего уведомления от сервера. %1"_cp, "");
    return {};
  }
}

bool CNetNotifyQuery::ShouldRestoreFromArchive() {
  const int32_t t = Record().info_type;
  return !(t == 33 || t == 32 || (t == 20 && Record().src_mt == kExecutionMarkMt));
}

void CNetNotifyQuery::RestoreFromArchive() {
  const std::string number = ObjNum();
  auto* pool = CConnectionPool::Instance();
  switch (KindOf(Record().info_type, !number.empty())) {
    case Kind::kAgreement: {
      if (ShouldRestoreFromArchive() && RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
        pool->BroadcastExtractAgreementNotify(nullptr, number);
      tav::CAgreement archived;
      archived.UseArchiveDb();
      archived.SetAgrNum(number);
      journal_to_archive_ = archived.Exists();
      break;
    }
    case Kind::kFreedoc: {
      if (RestoredFromArchive(tav::RestoreFreedocFromArchive(number, nullptr), number))
        pool->BroadcastExtractFreedocNotify(nullptr, number);
      tav::CFreedoc archived;
      archived.UseArchiveDb();
      archived.SetDocNum(number);
      journal_to_archive_ = archived.ReadShortRow();
      break;
    }
    case Kind::kAmendment: {
      tav::CAmendment amendment;
      if (!amendment.Exists(number)) {
        tav::CAmendment archived;
        archived.UseArchiveDb();
        if (archived.Load(number)) {
          const std::string agreement = archived.GetAgrNum();
          if (RestoredFromArchive(tav::RestoreAgreementFromArchive(agreement, nullptr), agreement))
            pool->BroadcastExtractAgreementNotify(nullptr, agreement);
        }
      }
      break;
    }
    case Kind::kClearing:
      if (RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
        pool->BroadcastExtractAgreementNotify(nullptr, number);
      break;
    case Kind::kOther:
      break;
  }
}

void CNetNotifyQuery::Route() {
  switch (KindOf(Record().info_type, !ObjNum().empty())) {
    case Kind::kAgreement:
      ProcessAgreementNotify();
      break;
    case Kind::kFreedoc:
      ProcessFreedocNotify();
      break;
    case Kind::kAmendment:
      ProcessAmendmentNotify();
      break;
    case Kind::kClearing:
      ProcessClearingNotify();
      break;
    case Kind::kOther:
      ProcessOtherNotify();
      break;
  }
}

void CNetNotifyQuery::LogUnrecognised() {
  BroadcastDescription();
  Log().Error("Получено нераспознанное уведомление от сервера."_cp);
}

void CNetNotifyQuery::ProcessAgreementNotify() {
  SaveIncomingMessage(journal_to_archive_);
  switch (const int32_t t = Record().info_type) {
    case 20:
      return OnAgreementAccepted();
    case 21:
      return Record().src_mt == kExecutionMarkMt ? OnExecutionMarkRejected() : OnAgreementRejected();
    case 22:
      return OnAgreementDelivered();
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return OnFixedAgreementStatus(t);
    case 32:
    case 33:
      return OnAgreementFinished(t);
    case 28:
      return OnAgreementFailed();
    case 30:
      return OnAgreementNotFound();
    default:
      return LogUnrecognised();
  }
}

void CNetNotifyQuery::ProcessFreedocNotify() {
  SaveIncomingMessage(journal_to_archive_);
  switch (const int32_t t = Record().info_type) {
    case 41:
      return OnFreedocAccepted();
    case 42:
      return OnFreedocRejected();
    case 43:
      return OnFreedocDelivered();
    case 44:
    case 45:
    case 46:
    case 47:
    case 48:
      return OnFixedFreedocStatus(t);
    case 49:
      return OnFreedocFailed();
    default:
      return LogUnrecognised();
  }
}

void CNetNotifyQuery::ProcessAmendmentNotify() {
  SaveIncomingMessage(false);
  amdnum_ = ObjNum();
  switch (Record().info_type) {
    case 34:
      return OnAmendmentAccepted();
    case 35:
      return OnAmendmentRejected();
    case 36:
      return OnAmendmentDelivered();
    case 37:
      return OnAmendmentOfferRefused();
    case 38:
      return OnAmendmentRegistered();
    case 39:
      return OnAmendmentFailed();
    default:
      return LogUnrecognised();
  }
}

void CNetNotifyQuery::ProcessClearingNotify() {
  SaveIncomingMessage(false);
  const int32_t t = Record().info_type;
  if (t >= 10 && t <= 12) return OnSettlement(t);
  LogUnrecognised();
}

void CNetNotifyQuery::ProcessOtherNotify() {
  SaveIncomingMessage(false);
  BroadcastDescription();
  const int32_t t = Record().info_type;
  const std::string name = NotifyInfoTypeName(t);
  const std::string src_id = LogSafeText(Field(Record().src_id, sizeof(Record().src_id)));
  switch (t) {
    case 1:
    case 20:
    case 23:
    case 41:
      Log().Info("Сообщение %1 принято сервером. Ответ %2"_cp, src_id, name);
      break;
    case 2:
    case 21:
    case 24:
    case 42:
      Log().Info("Сообщение %1 отвергнуто сервером, ответ %2, детальная причина [%3]."_cp, src_id, name,
                 LogSafeText(Descr()));
      break;
    case 3:
    case 22:
    case 25:
    case 43:
      Log().Error("Получено уведомление 'MESSAGE типа %1 DELIVERED' от сервера."_cp, name.empty() ? "?" : name);
      break;
    case 13:
      Log().Error("Получено уведомление 'MESSAGE FAILED' от сервера."_cp);
      break;
    default:
      Log().Error("Получено нераспознанное уведомление от сервера."_cp);
      break;
  }
}

// ---- common steps

void CNetNotifyQuery::SaveIncomingMessage(bool to_archive) {
  const SInMsg* context = GetContext();
  if (!context) return;
  JournalReceivedMessage(*context, ObjNum(), to_archive, Log());
}

void CNetNotifyQuery::WriteEvent(int32_t kind, const std::string& number, uint32_t code, bool to_archive) {
  tav::CTavEvent event;
  if (to_archive) event.UseArchiveDb();
  event.Create(kind, Descr());
  event.SetAgrNum(number);
  event.SetEvent(code);
  event.SetUser(kCentreUser);
  event.SetMsgId(MsgId());
  event.Insert();
}

void CNetNotifyQuery::WriteNotifyEvent(int32_t kind, uint32_t code) { WriteEvent(kind, ObjNum(), code, false); }

void CNetNotifyQuery::WriteDocumentEvent(tav::CAgreement& agreement) {
  WriteEvent(0, ObjNum(), static_cast<uint32_t>(agreement.GetStatus()), agreement.IsBoundToArchive());
}

void CNetNotifyQuery::BroadcastAgreementChange(tav::CAgreement& agreement, bool with_amendment) {
  const std::string number = agreement.GetAgrNum();
  const std::string amdnum = agreement.GetActiveAmdNum();
  const SYSTEMTIME time = agreement.GetModifyTime().Get();
  const bool archived = agreement.IsBoundToArchive();
  Later([=] {
    auto* pool = CConnectionPool::Instance();
    if (archived) {
      pool->BroadcastUpdateArchAgreementNotify(nullptr, number, time);
      if (with_amendment) pool->BroadcastUpdateArchAmendmentNotify(nullptr, amdnum, time);
    } else {
      pool->BroadcastUpdateAgreementNotify(nullptr, number, time);
      if (with_amendment) pool->BroadcastUpdateAmendmentNotify(nullptr, amdnum, time);
    }
  });
}

void CNetNotifyQuery::BroadcastFreedocChange(tav::CFreedoc& freedoc) {
  const std::string number = freedoc.GetDocNum();
  const SYSTEMTIME time = freedoc.GetModifyTime().Get();
  Later([=] { CConnectionPool::Instance()->BroadcastUpdateFreedocNotify(nullptr, number, time); });
}

void CNetNotifyQuery::BroadcastAmendmentChange(tav::CAmendment& amendment) {
  const std::string number = amendment.GetAmdNum();
  const std::string agreement = amendment.GetAgrNum();
  const SYSTEMTIME time = amendment.GetModifyTime().Get();
  Later([=] {
    CConnectionPool::Instance()->BroadcastUpdateAmendmentNotify(nullptr, number, time);
    CConnectionPool::Instance()->BroadcastUpdateAgreementNotify(nullptr, agreement, time);
  });
}

void CNetNotifyQuery::BroadcastDescription() {
  const std::string descr = Descr();
  if (descr.empty()) return;
  Later([=] { CConnectionPool::Instance()->BroadcastCommonNotify(nullptr, descr); });
}

bool CNetNotifyQuery::DeleteAnsweredRequest(int32_t subtype) {
  const std::string src_id = Field(Record().src_id, sizeof(Record().src_id));
  if (src_id.empty()) return false;
  tav::CTavMessage message;
  if (!message.LoadByMsgId(src_id)) return false;
  if (message.GetType() != kRequestMt || message.GetSubtype() != subtype) return false;
  message.Delete();
  return true;
}

void CNetNotifyQuery::RequestShutdown() {
  CMainQueue::Instance().Post(0, kSourceServer, trs::eSysShutdownQuery, 0, nullptr, "");
}

// ---- agreements

void CNetNotifyQuery::OpenAgreement(tav::CAgreement& agreement) {
  // No edit-lock check: the centre's word applies also while an operator
  // edits the agreement.
  if (!agreement.Load(ObjNum())) ThrowAbsent();
  if (agreement.GetStatus() == 0) ThrowFail();
}

void CNetNotifyQuery::ReloadAgreement(tav::CAgreement& agreement) {
  if (agreement.Load(ObjNum())) return;
  agreement.UseArchiveDb();
  if (!agreement.Load(ObjNum())) ThrowAbsent();
}

void CNetNotifyQuery::OnAgreementAccepted() {
  using namespace tav::agr_status;
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  std::optional<int32_t> next;
  if (Has(s, tav::kStatusSentBit)) {
    next = AcceptedStatusOf(s);
  } else if (Has(s, tav::kStatusOkBit)) {
    if (s == UNICANCEL_OK)
      next = UNICANCEL_DELIVERED;
    else if (s != CANCEL_CONF_OK && s != ACCEPT_OK)
      next = AcceptedStatusOf(s);
  }
  const std::string number = LogSafeText(a.GetAgrNum());
  if (next && a.IsTransitionAllowed(*next)) {
    a.SetStatus(*next);
    a.StampTimes();
    a.Update();
    WriteNotifyEvent(0, static_cast<uint32_t>(*next));
    Log().Info("Договор %1 принят сервером [%2]."_cp, number, a.GetStatusName());
  } else if (s != AGREEMENT_REGISTERED && s != AGREEMENT_TERMINATED && s != AGREEMENT_EXECUTED) {
    Log().Warning(
        "Уведомление о доставке [OK] договора %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
        number, a.GetStatusName());
  }
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnAgreementRejected() {
  using namespace tav::agr_status;
  if (DeleteAnsweredRequest(25)) {
    Log().Info("Запрос догвора %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()), LogSafeText(Descr()));
    return;
  }
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  std::optional<int32_t> next = RejectedOf(s);
  if (!next && Has(s, tav::kStatusSignedBit)) {
    switch (s) {
      case UNICANCEL_SIGNED:
        next = AGREEMENT_REGISTERED;
        break;
      case CANCEL_SIGNED:
        next = CANCEL_PRESIGN;
        break;
      case CANCEL_DENIAL_SIGNED:
      case CANCEL_CONF_SIGNED:
        next = CANCEL_RECEIVED;
        break;
      case ACCEPT_SIGNED:
        next = ACCEPT_PRESIGN;
        break;
      case CONF_DENIAL_SIGNED:
        next = CONF_RECEIVED;
        break;
      case CONF_SIGNED:
        next = CONF_PRESIGN;
        break;
      case OFFER_SIGNED:
        next = OFFER_PRESIGN;
        break;
      case OFFER_DENIAL_SIGNED:
        next = OFFER_RECEIVED;
        break;
      default:
        next = s;
        break;
    }
  }
  if (next && a.IsTransitionAllowed(*next)) {
    a.SetStatus(*next);
    a.BumpVersion();
    a.StampTimes();
    a.Update();
    WriteNotifyEvent(0, static_cast<uint32_t>(*next));
    Log().Info("Договор %1 отвергнут сервером [%2]."_cp, LogSafeText(a.GetAgrNum()), a.GetStatusName());
  }
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnAgreementDelivered() {
  using namespace tav::agr_status;
  tav::CAgreement a;
  OpenAgreement(a);
  const int32_t s = a.GetStatus();
  std::optional<int32_t> next;
  if (s == UNICANCEL_OK || s == UNICANCEL_SENT)
    next = UNICANCEL_DELIVERED;
  else if (s != CANCEL_CONF_RECEIVED && s != CANCEL_REGISTERED)
    next = Bits(s, 0xFFE09FFFu, 0x00008000u);
  const std::string number = LogSafeText(a.GetAgrNum());
  if (next && a.IsTransitionAllowed(*next)) {
    a.SetStatus(*next);
    a.StampTimes();
    a.GetRecord()->request = 0;
    a.Update();
    WriteNotifyEvent(0, static_cast<uint32_t>(*next));
    Log().Info("Договор %1 доставлен контрагенту [%2]."_cp, number, a.GetStatusName());
  } else {
    Log().Warning(
        "Уведомление о доставке [DELIVERED] договора %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
        number, a.GetStatusName());
  }
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnExecutionMarkRejected() {
  tav::CAgreement a;
  OpenAgreement(a);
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

void CNetNotifyQuery::OnFixedAgreementStatus(int32_t info_type) {
  using namespace tav::agr_status;
  struct Rule {
    int32_t target;
    int32_t event;  // 0: the status now held
    std::string_view text;
  };
  const Rule rule = [&]() -> Rule {
    switch (info_type) {
      case 4:
        return {CONF_DENIAL_RECEIVED, CONF_DENIAL_RECEIVED, "Получен отказ на подтверждение %1 [%2]."_cp};
      case 5:
        return {OFFER_DENIAL_RECEIVED, OFFER_DENIAL_RECEIVED, "Получен отказ на оферту %1 [%2]."_cp};
      case 6:
        return {AGREEMENT_REGISTERED, AGREEMENT_REGISTERED, "Договор %1 зарегистрирован [%2]."_cp};
      case 7:
        return {CANCEL_CONF_RECEIVED, 0, "Получено подтверждение на расторжение договора %1 [%2]."_cp};
      case 8:
        return {CANCEL_DENIAL_RECEIVED, 0, "Получен отказ на расторжение договора %1 [%2]."_cp};
      default:
        return {CANCEL_REGISTERED, 0, "Договор %1 расторгнут [%2]."_cp};
    }
  }();
  tav::CAgreement a;
  OpenAgreement(a);
  const std::string number = LogSafeText(a.GetAgrNum());
  const int32_t s = a.GetStatus();
  const bool cancelling = info_type == 6 && (Phase(s) == 1 || Phase(s) == 2);
  if (!cancelling) {
    tavdata::CAgreementStruct& r = *a.GetRecord();
    const bool allowed = a.IsTransitionAllowed(rule.target);
    if (allowed) {
      a.SetStatus(rule.target);
      if (info_type == 6) r.agrtime = IsZero(Record().date) ? eutil::CSystemTime::Now().Get() : Record().date;
    } else {
      Log().Error("Internal Error: Incorrect status of the agreement %1.", number);
      a.SetStatus(kAgreementFailed);
    }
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
        a.StampTimes();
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
    a.Update();
  }
  WriteNotifyEvent(0, static_cast<uint32_t>(rule.event != 0 ? rule.event : a.GetStatus()));
  Log().Info(rule.text, number, a.GetStatusName());
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnAgreementFinished(int32_t info_type) {
  using namespace tav::agr_status;
  tav::CAgreement a;
  ReloadAgreement(a);
  if (a.GetStatus() == 0) ThrowFail();
  const std::string number = LogSafeText(a.GetAgrNum());
  const int32_t target = info_type == 32 ? AGREEMENT_EXECUTED : AGREEMENT_TERMINATED;
  if (info_type == 32 && !a.IsExecutedByBoth())
    Log().Warning(
        "Договору %1 присваивается статус 'Исполненный', хотя не все контрагенты отчитались о выполнении своих обязательств"_cp,
        number);
  if (a.IsTransitionAllowed(target)) {
    a.SetStatus(target);
  } else {
    Log().Error("Internal Error: Incorrect status of the agreement %1.", number);
    a.SetStatus(kAgreementFailed);
  }
  a.StampTimes();
  a.GetRecord()->request = 0;
  const bool with_amendment = a.FailActiveAmendment();
  a.Update();
  WriteDocumentEvent(a);
  if (info_type == 32)
    Log().Info("Договор %1 помечен сервером как исполненный"_cp, number);
  else
    Log().Info("Обязательства по Договору %1 прекращены выплатой неустойки [%2]."_cp, number, a.GetStatusName());
  BroadcastAgreementChange(a, with_amendment);
}

void CNetNotifyQuery::OnAgreementFailed() {
  tav::CAgreement a;
  a.SetAgrNum(ObjNum());
  CLockManager::Instance().UnlockAgreement(&a);
  if (!a.Load(ObjNum())) ThrowAbsent();
  a.SetStatus(kAgreementFailed);
  a.StampTimes();
  a.Update();
  WriteNotifyEvent(0, static_cast<uint32_t>(kAgreementFailed));
  Log().Info("Договор %1 поврежден [%2] и далее не может быть обработан."_cp, LogSafeText(a.GetAgrNum()),
             a.GetStatusName());
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnAgreementNotFound() {
  tav::CAgreement a;
  a.SetAgrNum(ObjNum());
  CLockManager::Instance().UnlockAgreement(&a);
  if (!a.Load(ObjNum())) {
    Log().Warning("Договор %1 отсутствует на сервере."_cp, LogSafeText(ObjNum()));
    BroadcastDescription();
    return;
  }
  a.SetStatus(tav::agr_status::DRAFT);
  a.StampTimes();
  a.GetRecord()->request = 0;
  a.Update();
  WriteNotifyEvent(0, static_cast<uint32_t>(tav::agr_status::DRAFT));
  Log().Warning("Договор %1 [%2] отсутствует на сервере."_cp, LogSafeText(a.GetAgrNum()), "DRAFT");
  BroadcastAgreementChange(a, false);
}

void CNetNotifyQuery::OnSettlement(int32_t info_type) {
  static constexpr const char* kStates[] = {"WAIT", "ERROR", "DONE"};
  const int32_t i = info_type - 10;
  tav::CAgreement a;
  if (!a.Load(ObjNum())) ThrowAbsent();
  a.SetCcState(kStates[i]);
  if (info_type == 11) a.StampTimes();
  a.Update();
  WriteNotifyEvent(0, 0x40000041u + static_cast<uint32_t>(i));
  const std::string number = LogSafeText(a.GetAgrNum());
  switch (info_type) {
    case 10:
      Log().Info("Статус договора %1 в КЦ изменился на SETTLEMENT_WAIT."_cp, number, kStates[i]);
      break;
    case 11:
      Log().Info("Статус договора %1 в КЦ изменился на SETTLEMENT_ERROR."_cp, number, kStates[i]);
      break;
    default:
      Log().Info("Статус договора %1 в КЦ изменился на SETTLEMENT_DONE."_cp, number, kStates[i]);
      break;
  }
  BroadcastAgreementChange(a, false);
}

// ---- freedocs

void CNetNotifyQuery::OpenFreedoc(tav::CFreedoc& freedoc) {
  // No edit-lock check, as for agreements.
  if (!freedoc.Load(ObjNum())) ThrowAbsent();
  if (freedoc.GetStatus() == 0) ThrowFail();
}

void CNetNotifyQuery::OnFreedocAccepted() {
  tav::CFreedoc f;
  OpenFreedoc(f);
  const int32_t s = f.GetStatus();
  std::optional<int32_t> next;
  if (Has(s, tav::kStatusSentBit) || (Has(s, tav::kStatusOkBit) && s != tav::doc_status::ACCEPT_OK))
    next = AcceptedStatusOf(s);
  const std::string number = LogSafeText(f.GetDocNum());
  if (next && f.IsTransitionAllowed(*next)) {
    f.SetStatus(*next);
    f.StampModifyTime();
    f.Update();
    WriteNotifyEvent(2, static_cast<uint32_t>(*next));
    Log().Info("Договор свободного формата %1 принят сервером [%2]."_cp, number, f.GetStatusName());
  } else {
    Log().Warning(
        "Уведомление о доставке [OK] договора свободного формата %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
        number, f.GetStatusName());
  }
  BroadcastFreedocChange(f);
}

void CNetNotifyQuery::OnFreedocRejected() {
  if (DeleteAnsweredRequest(28)) {
    Log().Info("Запрос догвора свободного формата %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()),
               LogSafeText(Descr()));
    return;
  }
  tav::CFreedoc f;
  OpenFreedoc(f);
  const std::optional<int32_t> next = RejectedOf(f.GetStatus());
  if (next && f.IsTransitionAllowed(*next)) {
    f.SetStatus(*next);
    f.StampModifyTime();
    f.Update();
    WriteNotifyEvent(2, static_cast<uint32_t>(*next));
    Log().Info("Договор свободного формата %1 отвергнут сервером [%2]."_cp, LogSafeText(f.GetDocNum()),
               f.GetStatusName());
  }
  BroadcastFreedocChange(f);
}

void CNetNotifyQuery::OnFreedocDelivered() {
  tav::CFreedoc f;
  OpenFreedoc(f);
  const int32_t s = f.GetStatus();
  const int32_t next = tav::FreedocDeliveredStatusOf(s);
  const std::string number = LogSafeText(f.GetDocNum());
  if (f.IsTransitionAllowed(next)) {
    f.SetStatus(next);
    f.StampModifyTime();
    f.GetRecord()->request = 0;
    f.Update();
    WriteNotifyEvent(2, static_cast<uint32_t>(next));
    Log().Info("Договор свободного формата %1 доставлен контрагенту [%2]."_cp, number, f.GetStatusName());
  } else {
    Log().Warning(
        "Уведомление о доставке [DELIVERED] договора свободного формата %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
        number, f.GetStatusName());
  }
  BroadcastFreedocChange(f);
}

void CNetNotifyQuery::OnFixedFreedocStatus(int32_t info_type) {
  using namespace tav::doc_status;
  struct Rule {
    int32_t target;
    int32_t event;  // 0: the status now held
    std::string_view text;
  };
  const Rule rule = [&]() -> Rule {
    switch (info_type) {
      case 44:
        return {OFFER_DENIAL_RECEIVED, OFFER_DENIAL_RECEIVED,
                "Получен отказ на договор свободного формата %1 [%2]."_cp};
      case 45:
        return {FREEDOC_REGISTERED, FREEDOC_REGISTERED, "Договор свободного формата %1 зарегистрирован [%2]."_cp};
      case 46:
        return {CANCEL_CONF_RECEIVED, 0,
                "Получено подтверждение на расторжение договора свободного формата %1 [%2]."_cp};
      case 47:
        return {CANCEL_DENIAL_RECEIVED, 0, "Получен отказ на расторжение договора свободного формата %1 [%2]."_cp};
      default:
        return {CANCEL_REGISTERED, 0, "Договор свободного формата %1 расторгнут [%2]."_cp};
    }
  }();
  tav::CFreedoc f;
  OpenFreedoc(f);
  const std::string number = LogSafeText(f.GetDocNum());
  if (!(info_type == 45 && Phase(f.GetStatus()) == 2)) {
    tavdata::CFreedocStruct& r = *f.GetRecord();
    if (f.IsTransitionAllowed(rule.target)) {
      f.SetStatus(rule.target);
      if (info_type == 45) r.doctime = IsZero(Record().date) ? eutil::CSystemTime::Now().Get() : Record().date;
    } else {
      Log().Error("Internal Error: Incorrect status of the agreement %1.", number);
      f.SetStatus(FREEDOC_FAILED);
    }
    f.StampModifyTime();
    if (info_type == 45) r.request = 0;
    if (info_type == 48) {
      r.cancel_time = Record().date;
      r.request = 0;
    }
    f.Update();
  }
  WriteNotifyEvent(2, static_cast<uint32_t>(rule.event != 0 ? rule.event : f.GetStatus()));
  Log().Info(rule.text, number, f.GetStatusName());
  BroadcastFreedocChange(f);
}

void CNetNotifyQuery::OnFreedocFailed() {
  tav::CFreedoc f;
  f.SetDocNum(ObjNum());
  CLockManager::Instance().UnlockFreedoc(&f);
  if (!f.Load(ObjNum())) ThrowAbsent();
  f.SetStatus(tav::doc_status::FREEDOC_FAILED);
  f.StampModifyTime();
  f.Update();
  WriteNotifyEvent(2, static_cast<uint32_t>(tav::doc_status::FREEDOC_FAILED));
  Log().Info("Договор свободного формата %1 поврежден [%2] и далее не может быть обработан."_cp,
             LogSafeText(f.GetDocNum()), f.GetStatusName());
  BroadcastFreedocChange(f);
}

// ---- amendments

void CNetNotifyQuery::OpenAmendment(tav::CAmendment& amendment) {
  if (!amendment.Load(amdnum_)) ThrowAbsent();
  if (amendment.GetStatus() == 0) ThrowFail();
}

void CNetNotifyQuery::OnAmendmentAccepted() {
  tav::CAmendment m;
  OpenAmendment(m);
  const int32_t s = m.GetStatus();
  std::optional<int32_t> next;
  if (Has(s, tav::kStatusSentBit) || (Has(s, tav::kStatusOkBit) && s != tav::amd_status::ACCEPT_OK))
    next = AcceptedStatusOf(s);
  const std::string number = LogSafeText(m.GetAmdNum());
  if (next && m.IsTransitionAllowed(*next)) {
    m.SetStatus(*next);
    m.StampModifyTime();
    m.Update();
    RefreshAgreementOfAmendment(m);
    WriteEvent(0, m.GetAgrNum(), static_cast<uint32_t>(*next), false);
    Log().Info("Допсоглашение %1 принято сервером [%2]."_cp, number, m.GetStatusName());
  } else {
    Log().Warning(
        "Уведомление о доставке [OK] допсоглашения %1 [%2] на сервер не может быть обработано (недопустимое изменение статуса)."_cp,
        number, m.GetStatusName());
  }
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::OnAmendmentRejected() {
  if (DeleteAnsweredRequest(27)) {
    Log().Info("Запрос допсоглашения %1 отвергнут сервером [%2]."_cp, LogSafeText(ObjNum()), LogSafeText(Descr()));
    return;
  }
  tav::CAmendment m;
  OpenAmendment(m);
  const std::optional<int32_t> next = RejectedOf(m.GetStatus());
  if (next && m.IsTransitionAllowed(*next)) {
    m.SetStatus(*next);
    m.StampModifyTime();
    m.Update();
    RefreshAgreementOfAmendment(m);
    WriteEvent(0, m.GetAgrNum(), static_cast<uint32_t>(*next), false);
    Log().Info("Допсоглашение %1 отвергнуто сервером [%2]."_cp, LogSafeText(m.GetAmdNum()), m.GetStatusName());
  }
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::OnAmendmentDelivered() {
  tav::CAmendment m;
  OpenAmendment(m);
  const int32_t next = tav::AmendmentDeliveredStatusOf(m.GetStatus());
  const std::string number = LogSafeText(m.GetAmdNum());
  if (m.IsTransitionAllowed(next)) {
    m.SetStatus(next);
    m.StampModifyTime();
    m.GetRecord()->request = 0;
    m.Update();
    RefreshAgreementOfAmendment(m);
    WriteEvent(0, m.GetAgrNum(), static_cast<uint32_t>(next), false);
    Log().Info("Допсоглашение %1 доставлено контрагенту [%2]."_cp, number, m.GetStatusName());
  } else {
    Log().Warning(
        "Уведомление о доставке [DELIVERED] допсоглашения %1 [%2] контрагенту не может быть обработано (недопустимое изменение статуса)."_cp,
        number, m.GetStatusName());
  }
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::OnAmendmentOfferRefused() {
  using namespace tav::amd_status;
  tav::CAmendment m;
  OpenAmendment(m);
  const std::string number = LogSafeText(m.GetAmdNum());
  if (m.IsTransitionAllowed(OFFER_DENIAL_RECEIVED)) {
    m.SetStatus(OFFER_DENIAL_RECEIVED);
  } else {
    Log().Error("Internal Error: Incorrect status of the amendment %1.", number);
    m.SetStatus(AMENDMENT_FAILED);
  }
  m.StampModifyTime();
  m.Update();
  RefreshAgreementOfAmendment(m);
  WriteEvent(0, m.GetAgrNum(), static_cast<uint32_t>(m.GetStatus()), false);
  Log().Info("Получен отказ на оферту по допсоглашению %1 [%2]."_cp, number, m.GetStatusName());
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::OnAmendmentRegistered() {
  using namespace tav::amd_status;
  tav::CAmendment m;
  OpenAmendment(m);
  const std::string number = LogSafeText(m.GetAmdNum());
  const bool allowed = m.IsTransitionAllowed(AMENDMENT_REGISTERED);
  if (allowed) {
    m.SetStatus(AMENDMENT_REGISTERED);
    m.GetRecord()->create_time = Record().date;
  } else {
    Log().Error("Internal Error: Incorrect status of the amendment %1.", number);
    m.SetStatus(AMENDMENT_FAILED);
  }
  m.StampModifyTime();
  m.GetRecord()->request = 0;
  m.Update();
  // A refused registration changes no term of the agreement: it only shows
  // the failed amendment as its amendment in progress.
  if (allowed)
    ApplyRegisteredAmendment(m);
  else
    RefreshAgreementOfAmendment(m);
  WriteEvent(0, m.GetAgrNum(), static_cast<uint32_t>(m.GetStatus()), false);
  Log().Info("Допсоглашение %1 зарегистрировано [%2]."_cp, number, m.GetStatusName());
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::OnAmendmentFailed() {
  tav::CAmendment m;
  if (!m.Load(amdnum_)) ThrowAbsent();
  m.SetStatus(tav::amd_status::AMENDMENT_FAILED);
  m.StampModifyTime();
  m.Update();
  RefreshAgreementOfAmendment(m);
  WriteNotifyEvent(0, static_cast<uint32_t>(tav::amd_status::AMENDMENT_FAILED));
  Log().Info("Допсоглашение %1 [%2] не может быть зарегистрировано, возможно из-за того, что договор был исполнен."_cp,
             LogSafeText(m.GetAmdNum()), m.GetStatusName());
  BroadcastAmendmentChange(m);
}

void CNetNotifyQuery::RefreshAgreementOfAmendment(tav::CAmendment& amendment) {
  tav::CAgreement a;
  if (!a.Load(amendment.GetAgrNum())) return;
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
    Log().Error("В БД отсутствует договор соответствующий допсоглашению %1."_cp, LogSafeText(amendment.GetAmdNum()));
    return;
  }
  tav::CAmendment base;
  base.InitFromAgreement(a);
  if (!base.Exists(base.GetAmdNum())) base.Insert();
  a.ApplyAmendment(amendment);
  a.RefreshActiveAmendment();
  a.Update();
}
