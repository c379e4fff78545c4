/*
 * Settles what becomes of a received message and supplies the steps its processing is built from.
 * CommitDelivery runs the writes in one transaction and raises the caller's committed flag, and
 * FinishReceivedMessage then reads that flag to confirm the message, give it back or trash it.
 * JournalReceivedMessage opens no transaction and relies on the caller's, while the trash row and
 * the refusal of an offer each open their own. The network module is fetched anew through
 * GetRequestNet wherever it is needed and may be null.
 */
#include "requests/deliveries/received_message.h"

#include <cstring>
#include <exception>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/records/agreement_record.h"
#include "common/records/stored_records.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "common/time/date_time.h"
#include "database/connection/database.h"
#include "net/compose/message_composer.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/lists/data_object.h"
#include "objects/messages/tav_message.h"
#include "objects/messages/trash.h"
#include "requests/frame/net_module.h"
#include "requests/frame/outbox.h"

using namespace tav::literals;

namespace {

// Throws on failure, leaving the logging to FinishReceivedMessage. A throw before the commit
// leaves no row.
void WriteTrash(const SInMsg& context, const std::string& reason) {
  tav::CTransGuard guard(tav::CDbObject::GetMainDb());
  tav::CTrash trash;
  std::string text(context.body.begin(), context.body.end());
  // Cuts the text at the first zero byte: a body of "ab", a zero and "cd" is kept as "ab". The
  // length limit is applied after this, so bytes behind the zero do not count towards it.
  text.resize(::strnlen(text.data(), text.size()));
  // The longest text kept is one character below the limit; a text of exactly kMaxTrashText
  // characters loses its last one.
  if (text.size() >= tavdata::kMaxTrashText) text.resize(tavdata::kMaxTrashText - 1);
  trash.SetText(text);  // the record and its text first: the fields go into it
  trash.SetMsgId(tavdata::FieldText(context.msgId, sizeof(context.msgId)));
  // The mail's sender; the column takes no empty value (an empty text is
  // stored as NULL), so a message whose sender is not known is kept under "-".
  trash.SetEMail(context.senderEmail.empty() ? std::string("-") : context.senderEmail);
  trash.SetIncoming(1);
  trash.SetReason(reason);
  trash.StampDate();
  trash.AssignNewKey();
  trash.Insert();
  guard.Commit();
}

}  // namespace

// Confirmation and both ways of giving back use this same text, for example "M1:mail1", so the
// form must change for all of them together.
std::string ConfirmText(const SInMsg& context) {
  return tavdata::FieldText(context.msgId, sizeof(context.msgId)) + ":" + context.mailMsgId;
}

// The committed case is settled first and returns on every path, so a message whose writes are
// stored can never reach the trash, even when posting its confirmation fails.
bool FinishReceivedMessage(const SInMsg* context, bool committed, const std::string& reason, const CLogHandle& log) {
  if (!context) return false;
  const std::string id = LogSafeText(tavdata::FieldText(context->msgId, sizeof(context->msgId)));
  if (committed) {
    ITAVNet* net = GetRequestNet();
    if (!net) return false;
    const ResultCode rc = net->PostConfirm(ConfirmText(*context));
    if (Failed(rc)) log.Error("Не удалось подтвердить сообщение %1. RC: %2"_cp, id, std::to_string(rc));
    return !Failed(rc);
  }
  // A processing that met the database away is no reason to refuse the
  // message: it is processed again once the database is back.
  if (tav::db::IDatabase* db = tav::CTAVDb::GetMainDatabase(); db && tav::db::AsDatabase(db)->IsGone()) return false;
  // Nor is a failure that passes (a full disk, a lock not granted in time):
  // no trash row, the message comes again in its place.
  if (tav::retry::Met()) {
    GiveBackReceivedMessageInOrder(context, log);
    return false;
  }
  // Nothing may escape from here as a CTavException or a standard exception. Handlers are tried in
  // order, and the first one can also log the error code.
  try {
    WriteTrash(*context, reason);
    return true;
  } catch (const CTavException& e) {
    log.Error("Не удалось записать сообщение %1 в корзину. RC: %2, Ошибка: %3"_cp, id, std::to_string(e.GetCode()),
              LogSafeText(e.what()));
  } catch (const std::exception& e) {
    log.Error("Не удалось записать сообщение %1 в корзину: %2"_cp, id, LogSafeText(e.what()));
  }
  // The flag was not set when checked above, so if it is set now, writing the trash row met the
  // passing failure. The message then goes back in its place instead of being left with neither
  // row nor return.
  if (tav::retry::Met()) GiveBackReceivedMessageInOrder(context, log);
  return false;
}

void GiveBackReceivedMessage(const SInMsg* context, const CLogHandle& log) {
  ITAVNet* net = GetRequestNet();
  if (!context || !net) return;
  const ResultCode rc = net->PostAgain(ConfirmText(*context));
  if (Failed(rc))
    log.Error("Не удалось вернуть сообщение %1 для повторной обработки. RC: %2"_cp,
              LogSafeText(tavdata::FieldText(context->msgId, sizeof(context->msgId))), std::to_string(rc));
}

// The warning is logged before the call, so when the call fails the log shows both the
// postponement and the error.
void GiveBackReceivedMessageInOrder(const SInMsg* context, const CLogHandle& log) {
  ITAVNet* net = GetRequestNet();
  if (!context || !net) return;
  const std::string id = LogSafeText(tavdata::FieldText(context->msgId, sizeof(context->msgId)));
  log.Warning("Обработка сообщения %1 отложена: причина отказа устранима, сообщение будет обработано повторно"_cp, id);
  const ResultCode rc = net->PostAgainInOrder(ConfirmText(*context));
  if (Failed(rc)) log.Error("Не удалось вернуть сообщение %1 для повторной обработки. RC: %2"_cp, id, std::to_string(rc));
}

void JournalReceivedMessage(const SInMsg& context, const std::string& number, bool to_archive, const CLogHandle& log) {
  const std::string msg_id = tavdata::FieldText(context.msgId, sizeof(context.msgId));
  // Returns before the log line too, so such a message leaves neither a row nor a "received" entry
  // here.
  if (number.empty() || msg_id.empty()) return;
  const std::string shown = LogSafeText(tavdata::FieldText(context.objNum, sizeof(context.objNum)));
  const std::string mt = "MT:" + std::to_string(context.type) + ":" + std::to_string(context.subtype);
  try {
    tav::CTavMessage message;
    // The database is chosen before any field is set and well before Merge writes the row.
    if (to_archive) message.UseArchiveDb();
    message.AllocText(static_cast<uint32_t>(context.body.size()));
    message.SetAgrNum(number);
    // Processed, its confirmation due: written with the processing, so a
    // stop before the confirmation leaves a row that says so (the network
    // module confirms the mail when it comes again). A row of the archive
    // is never confirmed there.
    message.SetIncoming(to_archive ? 1 : 3);
    message.SetMsgId(msg_id);
    message.SetType(static_cast<int32_t>(context.type));
    message.SetSubtype(static_cast<int32_t>(context.subtype));
    // The body is passed whole, zero bytes included, without the cut and the length limit applied
    // to the trash text.
    message.SetText(std::string(context.body.begin(), context.body.end()));
    message.SetDate(eutil::CSystemTime(context.arrivalTime));
    log.Info("Получено сообщение (%1,%2,%3) от сервера."_cp, LogSafeText(msg_id), mt, shown);
    message.Merge();
  } catch (const CTavException&) {
    log.Error("Не удалось сохранить входящее сообщение (%1,%2,%3)."_cp, LogSafeText(msg_id), mt, shown);
    // Thrown on so that the caller's transaction does not commit the document without its journal
    // row.
    throw;
  }
}

// kFailed throws and kMoved gives true; any other result gives false, meaning that nothing was
// moved and the caller goes on without a restored document.
bool RestoredFromArchive(tav::CArchMover::Result result, const std::string& number) {
  if (result == tav::CArchMover::Result::kFailed)
    throw CTavException(E_FAIL,
                        std::string("Не удалось вернуть документ ["_cp) + number + std::string("] из архива."_cp));
  return result == tav::CArchMover::Result::kMoved;
}

void RefuseOfferUnderOwnNumber(const SInMsg& context, int32_t refusal, const std::string& number,
                               const std::string& sender, const std::string& holder, const CLogHandle& log) {
  log.Error(
      "Полученный документ [%1] участника %2 отклонён: под этим номером хранится собственный документ участника %3"_cp,
      LogSafeText(number), LogSafeText(sender), LogSafeText(holder));
  // Declared outside the block because it must outlive the transaction: it is filled before the
  // commit and posted after it.
  COutbox outbox;
  {
    tav::CTransGuard guard(tav::CDbObject::GetMainDb());
    COfferRefusalComposer composer;
    composer.Compose(refusal, number, tavdata::FieldText(context.msgId, sizeof(context.msgId)),
                     std::string("Номер ["_cp) + number + std::string("] занят документом участника "_cp) + holder);
    composer.StoreOutgoing();
    composer.GetResult()->saved = 1;
    outbox.Add(composer.GetResult());
    // An exception up to this point skips the posting below, so the centre is not sent a refusal
    // that was not stored.
    guard.Commit();
  }
  // A failed code is logged and not thrown, since the refusal is already committed by now.
  const ResultCode rc = outbox.PostAll(GetRequestNet());
  if (Failed(rc))
    log.Error("Сообщение для сервера ТАВ сохранено, но не передано модулю Net. RC: %1"_cp, std::to_string(rc));
}

// Copies from s, the stored record, to r, the received one, overwriting whatever r held. It has to
// run before the received record replaces the stored one, or the eight references are lost.
void KeepHandbookReferences(const tavdata::CAgreementStruct& s, tavdata::CAgreementStruct& r) {
  r.seller_id = s.seller_id;
  r.seller_sch_id = s.seller_sch_id;
  r.seller_bacc_id = s.seller_bacc_id;
  r.seller_dacc_id = s.seller_dacc_id;
  r.buyer_id = s.buyer_id;
  r.buyer_sch_id = s.buyer_sch_id;
  r.buyer_bacc_id = s.buyer_bacc_id;
  r.buyer_dacc_id = s.buyer_dacc_id;
}

// The inner block ends the transaction before the follow-up starts, so `after` does not run inside
// it.
void CommitDelivery(tav::CTAVDb* db, bool& committed, const std::function<void()>& writes,
                    const std::function<void()>& after) {
  {
    tav::CTransGuard guard(db);
    writes();
    guard.Commit();
  }
  // Set before `after` runs: if a notice throws, the flag already says committed, and
  // FinishReceivedMessage confirms the message instead of trashing one whose writes are stored.
  committed = true;
  after();
}
