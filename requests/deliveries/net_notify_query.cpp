/*
 * Applies one notice from the centre to the agreement, freedoc, amendment or settlement it names,
 * and answers the received message according to the result. Execute first settles the info type
 * and document number, then brings an archived document back, and only then opens the transaction
 * in which Route picks a handler. Handlers journal the message, change the document and queue
 * broadcasts in notices_, which run only after the commit. A failure arrives as an exception and
 * becomes an Outcome, which decides whether the message is confirmed, given back, refused or left
 * alone. journal_to_archive_ and amdnum_ carry earlier findings to the handlers, so the order of
 * these steps matters.
 */
#include "requests/deliveries/net_notify_query.h"

#include <cstring>
#include <exception>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/queue/main_queue.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "common/time/date_time.h"
#include "objects/lists/data_object.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "requests/deliveries/net_notify_steps.h"
#include "requests/deliveries/received_message.h"
#include "requests/frame/refusal.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

using namespace tav::literals;

using namespace notify_steps;

namespace {

template <size_t N>
void Store(char (&field)[N], const std::string& text) {
  // Clearing the whole field first and copying at most N - 1 bytes keeps it zero-terminated and
  // free of old text. With N = 17, a text of 20 characters keeps its first 16.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

constexpr const char* kCentreUser = "tav";
// A notice whose source message has this type is handled apart: 21 goes to
// OnExecutionMarkRejected, and 20 does not bring the agreement back from the archive.
constexpr int32_t kExecutionMarkMt = 594;
constexpr int32_t kRequestMt = 596;
// The position is the info type minus one, so the order matters: type 20 reads index 19, "MESSAGE
// AGR OK".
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
// Ties the table to the range check in NotifyInfoTypeName. It catches a missing or extra entry,
// but not two that changed places.
static_assert(std::size(kInfoTypeNames) == 50);

enum class Kind { kAgreement, kFreedoc, kAmendment, kClearing, kOther };

bool IsAgreementType(int32_t t) {
  return (t >= 4 && t <= 9) || (t >= 20 && t <= 22) || t == 28 || t == 30 || t == 32 || t == 33;
}

// Decides both which archive steps run and which handler gets the notice. Without a number every
// type is kOther: type 6 with a number is an agreement's, without one it is only logged. Types in
// no range, such as 23 or 40, are kOther even with a number.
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
  // The empty name is for numbers outside the table; it is never null, so callers can build a
  // string from it.
  if (info_type < 1 || info_type > 50) return "";
  return kInfoTypeNames[info_type - 1];
}

CNetNotifyQuery::CNetNotifyQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
    : CNetSignal(source, std::move(context)), notify_(payload) {
  if (payload == nullptr || payload->GetData() == nullptr) throw eutil::CArgumentNullException("Not initialized IData");
  // The size must match exactly, as the handlers read the fields of the struct without checking it
  // again.
  if (payload->GetSize() != sizeof(tavdata::CNotifyStruct)) throw eutil::CArgumentException("data");
}

uint32_t CNetNotifyQuery::GetCode() const { return trs::eNetNotifyQuery; }

tav::CTAVDb* CNetNotifyQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

std::string CNetNotifyQuery::ObjNum() { return Field(Record().objnum, sizeof(Record().objnum)); }
std::string CNetNotifyQuery::Descr() { return Field(Record().descr, sizeof(Record().descr)); }
// Without a context the id is empty, and events are then written with an empty message id.
std::string CNetNotifyQuery::MsgId() const {
  const SInMsg* c = GetContext();
  return c ? Field(c->msgId, sizeof(c->msgId)) : std::string();
}

void CNetNotifyQuery::LogNotSatisfied() {
  std::string dump;
  // Called while another failure is being handled. An exception from reading the record only
  // empties the dump, so it cannot replace the first failure or keep the outcome from being
  // carried out.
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
  // What this notice meets is judged alone.
  const tav::retry::CMetScope met;
  // Counted at the start because a connection may be lost and restored before the failure is
  // judged; looking only for dead connections would miss that.
  const uint64_t losses = tav::CDbObject::ConnectionLosses();
  outcome_ = Outcome::kNone;
  notices_.clear();
  journal_to_archive_ = false;
  std::string reason;
  try {
    // The type must be settled first: the restore and Route both choose by it. The restore comes
    // before the transaction opens, so the handlers find the document in the main database.
    PrepareInfoType();
    RestoreFromArchive();
    {
      // The inner scope ends the guards before any catch below runs, so a failure is judged and
      // answered with the transaction already closed.
      tav::CTransGuard main(GetDatabase());
      std::unique_ptr<tav::CTransGuard> archive;
      // Opened only when the journal entry goes to the archive, which RestoreFromArchive has just
      // decided.
      if (journal_to_archive_) archive = std::make_unique<tav::CTransGuard>(tav::CDbObject::GetArchiveDb());
      Route();
      main.Commit();
      if (archive) archive->Commit();
    }
    outcome_ = Outcome::kApplied;
  } catch (const CTavException& failure) {
    // The queued broadcasts tell of changes that were not committed, so they are dropped.
    notices_.clear();
    // The codes for a lock and an absent document are tested first, as they have definite answers;
    // the causes that may pass are looked at only for the rest.
    if (failure.GetCode() == E_LOCK) {
      outcome_ = Outcome::kLocked;
      reason = failure.what();
    } else if (failure.GetCode() == E_ABSENT) {
      outcome_ = Outcome::kAbsent;
      Log().Error("Получено уведомление по отсутствующему в БД договору [%1]."_cp, LogSafeText(ObjNum()));
      reason = std::string("Получено уведомление по отсутствующему в БД договору ["_cp) + ObjNum() + "].";
    } else if (tav::CDbObject::ConnectionLosses() != losses || tav::CDbObject::AnyConnectionDead()) {
      // The database went away meanwhile: the notice stays unconfirmed and
      // is processed again once it is back (the main loop gives it back);
      // it is neither refused nor a reason to stop.
      outcome_ = Outcome::kDatabaseAway;
    } else if (tav::retry::Met()) {
      // A cause that passes (a full disk, a lock not granted in time): no
      // refusal and no reason to stop; it comes again in its place.
      outcome_ = Outcome::kPassing;
      LogNotSatisfied();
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
      // Run after the commit, so a client that reads the document on hearing of it finds the new
      // state.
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
    case Outcome::kDatabaseAway:
      break;
    case Outcome::kPassing:
      GiveBackReceivedMessageInOrder(GetContext(), Log());
      break;
    case Outcome::kLocked:
      Log().Warning("Уведомление по документу [%1] будет обработано после снятия блокировки: %2"_cp,
                    LogSafeText(ObjNum()), LogSafeText(reason));
      GiveBackReceivedMessage(GetContext(), Log());
      break;
    default:
      // A trash row that met a cause that passes gave the notice back.
      if (!FinishReceivedMessage(GetContext(), false, reason, Log()) && tav::retry::Met()) break;
      // Reached for a failure with no passing cause, whether or not the refusal was stored: the
      // server is asked to stop rather than go on to later notices.
      RequestShutdown();
      break;
  }
}

// Types 1 to 3 do not say which kind of document they concern. The number is taken from the
// answered message if the notice has none, and the type is normalised only once a number is known.
// If none is found, type 1 stays 1 and ends in ProcessOtherNotify.
void CNetNotifyQuery::PrepareInfoType() {
  const int32_t t = Record().info_type;
  if (t < 1 || t > 3) return;
  if (ObjNum().empty()) Store(Record().objnum, FindRelatedObjNum());
  if (!ObjNum().empty()) notify_.NormalizeInfoType();
}

// Finds the document's number through the message this notice answers, in the main database and
// then in the archive. An empty result means there is no context, no related id or no such
// message; a failed search throws instead.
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
      // Only the number is taken over from the archived message, as nothing else of it is used
      // below.
      if (found) message.SetAgrNum(archived.GetAgrNum());
    }
    if (!found) return {};
    std::string number = message.GetAgrNum();
    // Cut before it is stored and returned, so the context and the notice get the same number: 18
    // characters become 16.
    if (number.size() > 16) number.resize(16);
    // The context gets the number too, since the message is journalled from it later.
    Store(context->objNum, number);
    return number;
  } catch (const CTavException&) {
    Log().Error("Ошибка при обработке пришедшего уведомления от сервера. %1"_cp, "");
    // A look-up that failed is no answered message that is not stored: the
    // notice would apply to no document and be confirmed while its
    // document waits for it. It fails, unconfirmed, and comes again.
    throw;
  }
}

// Types 32 and 33, and type 20 for an execution mark, leave an archived agreement where it is;
// every other agreement type brings it back.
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
      // Asked after the restore, so it is true only for an agreement still in the archive. Type 33
      // for an archived agreement is not restored, so this becomes true and its message is
      // journalled there.
      journal_to_archive_ = archived.Exists();
      break;
    }
    case Kind::kFreedoc: {
      if (RestoredFromArchive(tav::RestoreFreedocFromArchive(number, nullptr), number))
        pool->BroadcastExtractFreedocNotify(nullptr, number);
      tav::CFreedoc archived;
      archived.UseArchiveDb();
      archived.SetDocNum(number);
      // Serves as a test of existence: a freedoc still in the archive after the restore has its
      // message journalled there.
      journal_to_archive_ = archived.ReadShortRow();
      break;
    }
    case Kind::kAmendment: {
      tav::CAmendment amendment;
      // An amendment is brought back with its whole agreement. Its archived row is read only to
      // learn the agreement's number, and clients are told of the agreement.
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
    // The agreement is restored whatever the type, and journal_to_archive_ stays false, which
    // matches ProcessClearingNotify journalling to the main database.
    case Kind::kClearing:
      if (RestoredFromArchive(tav::RestoreAgreementFromArchive(number, nullptr), number))
        pool->BroadcastExtractAgreementNotify(nullptr, number);
      break;
    case Kind::kOther:
      break;
  }
}

void CNetNotifyQuery::Route() {
  // Chooses by the same type and number as RestoreFromArchive, so the handler matches the document
  // prepared there.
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
  // The message is journalled before the handler runs but inside the same transaction, so it is
  // committed together with the document's change.
  SaveIncomingMessage(journal_to_archive_);
  switch (Record().info_type) {
    case 20:
      return OnAgreementAccepted();
    case 21:
      // One info type covers two cases: the rejected message may be an execution mark or another
      // message of the agreement, and only the source type tells them apart.
      return Record().src_mt == kExecutionMarkMt ? OnExecutionMarkRejected() : OnAgreementRejected();
    case 22:
      return OnAgreementDelivered();
    case 4:
      return OnConfirmationRefused();
    case 5:
      return OnOfferRefused();
    case 6:
      return OnAgreementRegistered();
    case 7:
      return OnCancelConfirmed();
    case 8:
      return OnCancelRefused();
    case 9:
      return OnAgreementCancelled();
    case 32:
      return OnAgreementExecuted();
    case 33:
      return OnAgreementTerminated();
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
  switch (Record().info_type) {
    case 41:
      return OnFreedocAccepted();
    case 42:
      return OnFreedocRejected();
    case 43:
      return OnFreedocDelivered();
    case 44:
      return OnFreedocRefused();
    case 45:
      return OnFreedocRegistered();
    case 46:
      return OnFreedocCancelConfirmed();
    case 47:
      return OnFreedocCancelRefused();
    case 48:
      return OnFreedocCancelled();
    case 49:
      return OnFreedocFailed();
    // Type 50 ends here: KindOf counts it as a freedoc's, but it has no handler.
    default:
      return LogUnrecognised();
  }
}

void CNetNotifyQuery::ProcessAmendmentNotify() {
  SaveIncomingMessage(false);
  // Must precede the switch, as the amendment handlers load by amdnum_ and not by the notice's
  // number.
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
  switch (Record().info_type) {
    case 10:
      return OnSettlementWait();
    case 11:
      return OnSettlementError();
    case 12:
      return OnSettlementDone();
    default:
      return LogUnrecognised();
  }
}

// Changes no document: the notice is journalled, its description is broadcast and a line is
// logged. Execute then confirms it like an applied one.
void CNetNotifyQuery::ProcessOtherNotify() {
  SaveIncomingMessage(false);
  BroadcastDescription();
  const int32_t t = Record().info_type;
  const std::string name = NotifyInfoTypeName(t);
  const std::string src_id = LogSafeText(Field(Record().src_id, sizeof(Record().src_id)));
  switch (t) {
    case 1:
    // Types 20 and 41 come here only without a number, while 23 does so in any case. The same
    // holds for the groups below.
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
      // An error, unlike acceptance: a delivery changes a document's status, and here there is no
      // document to change.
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
  // The database is chosen before the event is filled, so it is created and inserted in the same
  // one.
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
  // The event follows the agreement: one loaded from the archive gets it there, beside its other
  // data.
  WriteEvent(0, ObjNum(), static_cast<uint32_t>(agreement.GetStatus()), agreement.IsBoundToArchive());
}

void CNetNotifyQuery::BroadcastAgreementChange(tav::CAgreement& agreement, bool with_amendment) {
  // Everything is read out now and copied into the lambda. The broadcast runs after the commit,
  // when the handler's local agreement no longer exists.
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
    // The agreement is announced too, because its view shows the amendment. It carries the
    // amendment's modify time, as the agreement is not loaded here.
    CConnectionPool::Instance()->BroadcastUpdateAgreementNotify(nullptr, agreement, time);
  });
}

void CNetNotifyQuery::BroadcastDescription() {
  const std::string descr = Descr();
  if (descr.empty()) return;
  Later([=] { CConnectionPool::Instance()->BroadcastCommonNotify(nullptr, descr); });
}

// Deletes the stored request that the notice answers. True means there was one and the caller has
// nothing more to do; false, for an empty id, an unknown message or another type or subtype,
// leaves the message alone and the notice is taken as being about the document itself.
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
  // Only posts a message to the main queue, so Execute returns normally and the shutdown is taken
  // up in its turn.
  CMainQueue::Instance().Post(0, kSourceServer, trs::eSysShutdownQuery, 0, nullptr, "");
}
