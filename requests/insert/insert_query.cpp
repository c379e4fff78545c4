/*
 * Carries out the requests that add a row: documents, handbook entries and users.
 * CInsertQuery::Execute fixes the order of steps, and the classes below it fill them in: rights,
 * status, lock, number, record, then the row and its journal event in one transaction, and after
 * the commit the unlocking, the reply and the notices. The constructors check the payload's size
 * and keep the object that the later steps share. A CTavException before the commit ends in an
 * error reply; one from the unlocking or the notices is logged, and the success stands.
 */
#include "requests/insert/insert_query.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/security/password_hash.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "database/connection/database.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/frame/document_fields.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// The payload the object works on: exactly size bytes, else
// CArgumentNullException "Not initialized IData".
template <class Object>
std::unique_ptr<Object> Adopt(IData* payload, uint32_t size) {
  const uint32_t got = tav::GetPayloadSize(payload);
  if (payload->GetData() == nullptr || got != size) throw eutil::CArgumentNullException("Not initialized IData");
  auto object = std::make_unique<Object>();
  // The size has been compared before this point because callers use the record as a complete
  // struct straight away.
  object->SetData(payload);
  return object;
}

CTavException Refusal(ResultCode code, std::string_view text) { return CTavException(code, std::string(text)); }

// A new number without the participant's code.
constexpr std::string_view kNoCompanyCode = "Неверное значение кода компании в ЗУЛ."_cp;

// The cast keeps failure codes from printing as negative numbers: E_INVALIDARG gives 2147942487,
// not -2147024809.
std::string StatusNumberText(ResultCode code) { return std::to_string(static_cast<uint32_t>(code)); }

// Which opening of its connection the database is on (0 without one).
uint32_t OpeningOf(tav::CTAVDb* db) {
  // Two readings without a database are both 0 and compare as equal, so the comparison in Execute
  // reacts only to a change.
  return db && db->GetDatabase() ? tav::db::AsDatabase(db->GetDatabase())->Generation() : 0;
}

}  // namespace

// ---- the frame ----------------------------------------------------------------

tav::CTAVDb* CInsertQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

// Runs a step whose failure can no longer undo the insert. It stops CTavException only, and what
// completes the sentence in the log. Without the catch, a failed unlock would leave Execute before
// ReplyOk, and the operator would get no answer about a row that is stored.
template <class Step>
void CInsertQuery::AfterCommit(std::string_view what, Step step) {
  try {
    step();
  } catch (const CTavException& e) {
    Log().Error("Запрос %1 выполнен, но %2 не удалось: %3"_cp, GetClassName(), what, LogSafeText(e.what()));
  }
}

// The checks run from rights to lock before a number is drawn, so a refused request uses none up.
// The steps share state through the object's fields, so their order matters: for an amendment
// ValidateStatus loads the agreement that CheckLock, InsertRecord and ReleaseLock work on.
void CInsertQuery::Execute() {
  LogReceived();
  try {
    CheckRights();
    ValidateStatus();
    CheckLock();
    AssignNumber();
    // The number is the database's the connection reached when it was
    // drawn: rows stored after a reopening (perhaps on another host of the
    // data source) would hold a number their database never gave.
    const uint32_t drawn_on = OpeningOf(GetDatabase());
    PrepareRecord();
    {
      // A failure inside leaves the scope with the level open: rolled back.
      tav::CTransGuard guard(GetDatabase());
      // Compared once the transaction is open, so a reopening up to that moment is noticed. If the
      // number was drawn on opening 3 and the database is now on 4, the request fails and the
      // guard rolls back. Inserts that draw no number are not tied to an opening.
      if (DrawsNumber() && OpeningOf(GetDatabase()) != drawn_on) ThrowResult(E_DB_NO_CONNECTION);
      InsertRecord();
      // The event is written under the same guard as the row: either both are stored or neither
      // is.
      WriteEvent();
      AfterInsert();
      guard.Commit();
    }
  } catch (const CTavException& e) {
    // Everything after the commit is skipped, so a failed request neither releases the lock nor
    // notifies anyone.
    ReplyException(e);
    return;
  }
  // The row is stored: whatever fails from here on is logged, and the
  // operator is told of the success.
  AfterCommit("снять блокировку"_cp, [this] { ReleaseLock(); });
  // Outside the try on purpose of order: the row is committed, so nothing from here may be
  // answered as a failed insert.
  ReplyOk();
  AfterCommit("разослать уведомления"_cp, [this] { NotifyOthers(); });
}

// Writes the journal entry inside the transaction the caller has open. The number goes into the
// agreement number field for every kind of document, object_kind tells the kinds apart, and the
// document's status serves as the event code.
void CInsertQuery::InsertEvent(int32_t object_kind, const std::string& number, int32_t status) {
  tav::CTavEvent event;
  event.Create(object_kind, std::string());
  event.SetAgrNum(number);
  event.SetEvent(static_cast<uint32_t>(status));
  event.SetUser(GetUserName());
  event.Insert();
}

// ---- documents ------------------------------------------------------------------

void CInsertDocumentQuery::CheckRights() {
  if (!GetSink()->CheckEditRight()) throw Refusal(E_ACCESSDENIED, rights_refusal_);
}

// Logs the reason as a line of its own before throwing. The failure lines of amendments and free
// documents hold no reason, so without this line the log would only say that the insert failed.
void CInsertDocumentQuery::LogAndRefuse(ResultCode code, std::string_view text) {
  Log().Error(text);
  throw Refusal(code, text);
}

// ---- the document kinds' shared steps ------------------------------------------

namespace {

// The number a document goes by, and a new one drawn (an agreement's or a
// freedoc's is empty without the participant's code; an amendment's, its
// agreement's number and its count, never is).
std::string InsertedNumberOf(tav::CAgreement& agreement) { return agreement.GetAgrNum(); }
// An amendment also has GetAgrNum, which names its agreement; taking that one here would report
// the agreement's number as the new document's. These overloads let one template serve the three
// document classes.
std::string InsertedNumberOf(tav::CAmendment& amendment) { return amendment.GetAmdNum(); }
std::string InsertedNumberOf(tav::CFreedoc& freedoc) { return freedoc.GetDocNum(); }
std::string NewNumberOf(tav::CAgreement& agreement) { return agreement.NewAgrNum(); }
std::string NewNumberOf(tav::CAmendment& amendment) { return amendment.NewAmdNum(); }
std::string NewNumberOf(tav::CFreedoc& freedoc) { return freedoc.NewDocNum(); }
// What a document of the kind is called, and the list that shows it.
std::string NamedInList(tav::CAgreement& a) { return "agreement " + a.GetAgrNum() + " in the list of agreements"; }
std::string NamedInList(tav::CAmendment& m) {
  return "amendment " + m.GetAmdNum() + " in the list of amendments of agreement " + m.GetAgrNum();
}
std::string NamedInList(tav::CFreedoc& f) { return "free document " + f.GetDocNum() + " in the list of free documents"; }

}  // namespace

// The text has one placeholder, the user. The amendment query overrides this step, as its line
// also names the agreement.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
void CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::LogReceived() {
  Log().Info(texts_.received, LogSafeText(GetUserName()));
}
// Fills two placeholders, the number and the name of the status, and so needs a document whose
// number has been drawn.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
void CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::LogSatisfied() {
  Log().Info(texts_.satisfied, LogSafeText(InsertedNumberOf(*document_)), document_->GetStatusName());
}
// A fixed text without code or reason; the agreement query overrides it to log both.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
void CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::LogNotSatisfied() {
  Log().Error(texts_.not_satisfied);
}

// The number is read from the document when the reply is made, so the operator receives the one
// AssignNumber drew and not what the payload held.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
CReplySignal* CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::MakeReply() {
  return new Reply(GetCookie(), InsertedNumberOf(*document_));
}

// An empty result ends the request with E_FAIL before a transaction is opened, so there is nothing
// to roll back.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
void CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::AssignNumber() {
  if (NewNumberOf(*document_).empty()) LogAndRefuse(E_FAIL, kNoCompanyCode);
}

// The text names the document by its number, so it helps the operator only once the number is
// drawn.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
std::string CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::LostCommitCheck() {
  return "Look for " + NamedInList(*document_) + " before creating it again: if it is there, it was stored.";
}

template <class Document, uint32_t Code, class Reply, class ErrorReply>
void CInsertDocumentRowQuery<Document, Code, Reply, ErrorReply>::WriteEvent() {
  InsertEvent(texts_.event_kind, InsertedNumberOf(*document_), document_->GetStatus());
}

// The member bodies above are visible in this source file alone, so every combination used
// elsewhere has to be instantiated here; a new document kind needs its own line. Agreements have a
// separate class for error replies, while the other two kinds use their add reply for both
// outcomes.
template class CInsertDocumentRowQuery<tav::CAgreement, trs::eInsertAgrQuery, CAddReply, CUpdateErrorReply>;
template class CInsertDocumentRowQuery<tav::CAmendment, trs::eInsertAmdQuery, CAddAmendmentReply, CAddAmendmentReply>;
template class CInsertDocumentRowQuery<tav::CFreedoc, trs::eInsertFreedocQuery, CAddFreedocReply, CAddFreedocReply>;

// ---- agreements -----------------------------------------------------------------

namespace {

// The failure text is left empty because CInsertAgrQuery writes that line itself. The closing 0 is
// the event kind, which amendments also use; free documents have 2.
const SNewDocumentTexts kAgrTexts{"Не достаточно прав для редактирования договоров."_cp,
                                  "Получен запрос на создание договора от пользователя %1."_cp,
                                  "Создан новый договор [%1][%2]."_cp,
                                  {},
                                  0};

}  // namespace

CInsertAgrQuery::CInsertAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertDocumentRowQuery(source, cookie, kAgrTexts) {
  document_ = Adopt<tav::CAgreement>(payload, sizeof(tavdata::CAgreementStruct));
  // Done right after the record is adopted, before any check reads it or the server stamps its own
  // values.
  tav::ResetServerFields(*document_->GetRecord());
}

// Unlike the shared line this one carries the code and the error text. The text is escaped first,
// so a line break in it cannot split the log entry.
void CInsertAgrQuery::LogNotSatisfied() {
  Log().Error("Создать новый договор не удалось. RC: %1, Ошибка: %2"_cp, StatusNumberText(GetResultCode()),
              LogSafeText(GetErrorText()));
}

void CInsertAgrQuery::ValidateStatus() {
  using namespace tav::agr_status;
  const int32_t status = document_->GetStatus();
  // A new agreement may start in one of these four statuses only; Validate looks at the rest of
  // the record after that.
  if (status != DRAFT && status != CONF_PRESIGN && status != OFFER_NEW && status != OFFER_PRESIGN)
    LogAndRefuse(E_INVALIDARG, "Неверное значение статуса нового договора."_cp);
  document_->Validate(true);
}

// Runs after the number is drawn and before the transaction, so version and times are already in
// the record when the row is written.
void CInsertAgrQuery::PrepareRecord() {
  document_->BumpVersion();
  document_->StampTimes();
  document_->StampCreateTime();
}

void CInsertAgrQuery::NotifyOthers() {
  // The time comes from the stored record, not from the clock, so the notice matches the row.
  const SYSTEMTIME time = document_->GetRecord()->modify_time;
  CConnectionPool::Instance()->BroadcastAddAgreementNotify(GetSink(), document_->GetAgrNum(), time);
}

// ---- amendments -----------------------------------------------------------------

namespace {

// The two empty texts are those for receipt and success, which CInsertAmdQuery logs itself with
// other values.
const SNewDocumentTexts kAmdTexts{
    "Не достаточно прав для редактирования допсоглашений."_cp, {}, {}, "Создать новое допсоглашение не удалось."_cp, 0};

}  // namespace

CInsertAmdQuery::CInsertAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertDocumentRowQuery(source, cookie, kAmdTexts) {
  document_ = Adopt<tav::CAmendment>(payload, sizeof(tavdata::CAmendmentStruct));
  tav::ResetServerFields(*document_->GetRecord());
}

// The agreement's number is taken from the received record, because this runs before parent_ is
// loaded.
void CInsertAmdQuery::LogReceived() {
  Log().Info("Получен запрос на создание допсоглашения к договору [%1]  от пользователя %2."_cp,
             LogSafeText(document_->GetAgrNum()), LogSafeText(GetUserName()));
}
void CInsertAmdQuery::LogSatisfied() {
  Log().Info("Создано новое допсоглашение [%1]."_cp, LogSafeText(document_->GetAmdNum()));
}

// Checks the new amendment and loads its agreement into parent_, on which the later steps depend.
// An agreement that cannot be loaded ends the request here, before its lock or counters are
// touched.
void CInsertAmdQuery::ValidateStatus() {
  using namespace tav::amd_status;
  if (!document_->IsOfferPresign()) LogAndRefuse(E_INVALIDARG, "Неверное значение статуса нового допсоглашения."_cp);
  if (!parent_.Load(document_->GetAgrNum())) throw Refusal(E_FAIL, "Отсутствует исходный договор."_cp);
  // 0 stands for no active amendment. The listed statuses belong to amendments whose course has
  // ended, so with OFFER_REJECTED a new one is allowed, while a status outside the list means one
  // is still under way.
  const int32_t active = parent_.GetActiveAmdStatus();
  if (active != 0 && active != AMENDMENT_FAILED && active != OFFER_REJECTED && active != OFFER_DENIAL_DELIVERED &&
      active != OFFER_DENIAL_RECEIVED && active != AMENDMENT_REGISTERED)
    throw Refusal(E_FAIL,
                  "     Другое допсоглашение находится в процессе заключения.\n"
                  "Одновременное заключение нескольких допсоглашений не допустимо."_cp);
}

// The lock is the agreement's, since inserting an amendment also rewrites the agreement's row.
void CInsertAmdQuery::CheckLock() { parent_.CheckLock(GetSink()); }

void CInsertAmdQuery::ReleaseLock() { parent_.Unlock(); }

void CInsertAmdQuery::PrepareRecord() {
  document_->StampModifyTime();
  document_->StampCreateTime();
}

// Both writes happen in the transaction of Execute, so the agreement never points to an amendment
// that was not stored.
void CInsertAmdQuery::InsertRecord() {
  document_->Insert();
  UpdateParentAgreement();
}

// Must read the old flag and status before the setters below replace them. The first amendment
// moves the flag from 0 to 1. If that one was rejected, the next finds flag 1 with a status that
// is neither 0 nor registered and sets 2; had it been registered, the flag would stay 1. A flag of
// 2 is left alone.
void CInsertAmdQuery::UpdateParentAgreement() {
  const uint8_t flag = parent_.GetActiveAmdFlag();
  const int32_t active = parent_.GetActiveAmdStatus();
  if (flag == 0) {
    parent_.SetActiveAmdFlag(1);
  } else if (flag == 1 && active != 0 && active != tav::amd_status::AMENDMENT_REGISTERED) {
    parent_.SetActiveAmdFlag(2);
  }
  // From here the agreement describes the new amendment as its active one, so the number has to be
  // drawn already. The setters change the object in memory, and Update stores them together.
  parent_.SetActiveAmdNum(document_->GetAmdNum());
  parent_.SetActiveAmdStatus(document_->GetStatus());
  parent_.IncrementAmdCount();
  parent_.StampTimes();
  parent_.Update();
}

// Filed under the agreement's number with kind 0, but with the amendment's status, so the event
// belongs to the agreement's history.
void CInsertAmdQuery::WriteEvent() { InsertEvent(0, parent_.GetAgrNum(), document_->GetStatus()); }

// Two notices go out, as two rows have changed. Both carry the amendment's modify time; the first
// passes the requester's sink and the second passes none.
void CInsertAmdQuery::NotifyOthers() {
  CConnectionPool* pool = CConnectionPool::Instance();
  const SYSTEMTIME time = document_->GetRecord()->modify_time;
  pool->BroadcastAddAmendmentNotify(GetSink(), document_->GetAmdNum(), time);
  pool->BroadcastUpdateAgreementNotify(nullptr, parent_.GetAgrNum(), time);
}

// ---- freedocs -------------------------------------------------------------------

namespace {

// The last value, 2, is the kind under which the shared WriteEvent files the events of free
// documents.
const SNewDocumentTexts kFreedocTexts{"Недостаточно прав для редактирования договоров свободного формата."_cp,
                                      "Получен запрос на создание договора свободного формата от пользователя %1."_cp,
                                      "Создан новый договор свободного формата [%1][%2]."_cp,
                                      "Создать новый договор свободного формата не удалось."_cp, 2};

}  // namespace

// Accepts more than one payload size, unlike the other constructors. Less than the short struct is
// refused; between the short and the whole struct the document builds its own record; from the
// whole struct upwards it works on the payload, and the bytes past the fixed part are counted as
// attachment.
CInsertFreedocQuery::CInsertFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertDocumentRowQuery(source, cookie, kFreedocTexts) {
  constexpr uint32_t kHead = sizeof(tavdata::CFreedocShortStruct);
  constexpr uint32_t kWhole = sizeof(tavdata::CFreedocStruct);
  const uint32_t size = tav::GetPayloadSize(payload);
  if (payload->GetData() == nullptr || size < kHead) throw eutil::CArgumentNullException("Not initialized IData");
  if (size < kWhole) {
    // Without the reason and the attachment: a whole record of our own,
    // the missing fields empty.
    document_ = std::make_unique<tav::CFreedoc>(payload);
  } else {
    document_ = std::make_unique<tav::CFreedoc>();
    document_->SetData(payload);
    // The whole struct includes one byte of the attachment, hence the minus 1: a payload of
    // exactly kWhole bytes counts as 1, and one of kWhole + 99 as 100.
    attachment_received_ = size - (kWhole - 1);
  }
  tav::ResetServerFields(*document_->GetRecord());
}

// Only a draft may be created. The size is then checked twice, first as the record states it and
// then as it arrived, since the two come from different places and may disagree.
void CInsertFreedocQuery::ValidateStatus() {
  if (!document_->IsDraft()) LogAndRefuse(E_INVALIDARG, "Неверное значение статуса нового поручения."_cp);
  document_->CheckAttachmentSize();
  // The attachment's bytes as received count too, not only the size the
  // record claims.
  if (attachment_received_ > tav::CFreedoc::kMaxAttachmentSize)
    throw Refusal(E_FAIL, "Слишком большой размер вложенного документа."_cp);
}

// Stamps the modify time alone; agreements also get a version and a create time at this step.
void CInsertFreedocQuery::PrepareRecord() { document_->StampModifyTime(); }

void CInsertFreedocQuery::NotifyOthers() {
  const SYSTEMTIME time = document_->GetRecord()->modify_time;
  CConnectionPool::Instance()->BroadcastAddFreedocNotify(GetSink(), document_->GetDocNum(), time);
}

// ---- handbooks ------------------------------------------------------------------

void CInsertHandbookQuery::CheckRights() {
  // Handbooks have a right of their own, separate from the right to edit documents.
  if (!GetSink()->CheckHandbookEditRight())
    throw Refusal(E_ACCESSDENIED, "Не достаточно прав для редактирования справочников."_cp);
}

// The expected size is derived from the struct that GetRecord of the object class points to, so a
// new handbook kind needs no size of its own. A payload of any other size throws in the
// constructor, before Execute can run.
template <class Object, Handbook Kind, uint32_t Code>
CInsertHandbookRowQuery<Object, Kind, Code>::CInsertHandbookRowQuery(const CSignalSource* source, uint32_t cookie,
                                                                     IData* payload, const SInsertTexts& texts)
    : CInsertHandbookQuery(source, cookie), texts_(texts) {
  using Record = std::remove_pointer_t<decltype(std::declval<Object&>().GetRecord())>;
  object_ = Adopt<Object>(payload, sizeof(Record));
}

// Shared by the handbook kinds; the texts given to the constructor make the difference, and the
// user's name is the only value filled in.
template <class Object, Handbook Kind, uint32_t Code>
void CInsertHandbookRowQuery<Object, Kind, Code>::LogReceived() {
  Log().Info(texts_.received, LogSafeText(GetUserName()));
}
template <class Object, Handbook Kind, uint32_t Code>
void CInsertHandbookRowQuery<Object, Kind, Code>::LogSatisfied() {
  Log().Info(texts_.satisfied);
}
template <class Object, Handbook Kind, uint32_t Code>
void CInsertHandbookRowQuery<Object, Kind, Code>::LogNotSatisfied() {
  Log().Error(texts_.not_satisfied);
}

namespace {

// Each set holds the lines for receipt, success and failure in this order; only the first has a
// placeholder.
const SInsertTexts kBankTexts{"Получен запрос на добавление банка от пользователя %1."_cp, "Добавлен новый банк."_cp,
                              "Добавить новый банк не удалось."_cp};
const SInsertTexts kDepoTexts{"Получен запрос на добавление депозитария от пользователя %1."_cp,
                              "Добавлен новый депозитарий."_cp, "Добавить новый депозитарий не удалось."_cp};
const SInsertTexts kClientTexts{"Получен запрос на добавление клиента от пользователя %1."_cp,
                                "Добавлен новый клиент."_cp, "Добавить нового клиента не удалось."_cp};
const SInsertTexts kClientAgrTexts{"Получен запрос на добавление клиентского договора от пользователя %1."_cp,
                                   "Добавлен новый клиентский договор."_cp,
                                   "Добавить новый клиентский договор не удалось."_cp};
const SInsertTexts kBankAccTexts{"Получен запрос на добавление банковского счета от пользователя %1."_cp,
                                 "Добавлен новый банковский счет."_cp, "Добавить новый банковский счет не удалось."_cp};
const SInsertTexts kDepoAccTexts{"Получен запрос на добавление депозитарного счета от пользователя %1."_cp,
                                 "Добавлен новый депозитарный счет."_cp,
                                 "Добавить новый депозитарный счет не удалось."_cp};
const SInsertTexts kSchemaTexts{"Получен запрос на создание расчетной схемы от пользователя %1."_cp,
                                "Добавлена новая расчетная схема."_cp, "Добавить новую расчетную схему не удалось."_cp};

// The account's name: the decimal text of its id, at most 64 characters.
template <class Account>
void NameAfterId(Account& account) {
  // Replaces whatever name the payload carried, so the name and the id agree in the stored row.
  account.SetName(std::to_string(account.GetId()));
}

}  // namespace

// As with the documents, the template's bodies are in this source file, so each handbook kind must
// be listed here to be linked.
template class CInsertHandbookRowQuery<tav::CBank, Handbook::kBanks, trs::eInsertBankQuery>;
template class CInsertHandbookRowQuery<tav::CDepo, Handbook::kDepos, trs::eInsertDepoQuery>;
template class CInsertHandbookRowQuery<tav::CClient, Handbook::kClients, trs::eInsertClientQuery>;
template class CInsertHandbookRowQuery<tav::CClientAgr, Handbook::kClientAgrs, trs::eInsertClientAgrQuery>;
template class CInsertHandbookRowQuery<tav::CBankAccount, Handbook::kBankAccounts, trs::eInsertBankAccQuery>;
template class CInsertHandbookRowQuery<tav::CDepoAccount, Handbook::kDepoAccounts, trs::eInsertDepoAccQuery>;
template class CInsertHandbookRowQuery<tav::CSchema, Handbook::kSchemas, trs::eInsertSchemaQuery>;

CInsertBankQuery::CInsertBankQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kBankTexts) {}
// Clears the system mark before the row is written, so an entry added by request does not keep one
// from its payload.
void CInsertBankQuery::PrepareRecord() {
  object_->ClearSystem();
  object_->StampModifyTime();
}

CInsertDepoQuery::CInsertDepoQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kDepoTexts) {}
void CInsertDepoQuery::PrepareRecord() {
  object_->ClearSystem();
  object_->StampModifyTime();
}

CInsertClientQuery::CInsertClientQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kClientTexts) {}
void CInsertClientQuery::PrepareRecord() { object_->StampModifyTime(); }

CInsertClientAgrQuery::CInsertClientAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kClientAgrTexts) {}

CInsertBankAccQuery::CInsertBankAccQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kBankAccTexts) {}
// An account gets its name here and, unlike banks or clients, no modify time.
void CInsertBankAccQuery::PrepareRecord() { NameAfterId(*object_); }

CInsertDepoAccQuery::CInsertDepoAccQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kDepoAccTexts) {}
void CInsertDepoAccQuery::PrepareRecord() { NameAfterId(*object_); }

CInsertSchemaQuery::CInsertSchemaQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertHandbookRowQuery(source, cookie, payload, kSchemaTexts) {}
// The new key is assigned before the insert, so the key in the payload does not decide which one
// the schema is stored under.
void CInsertSchemaQuery::PrepareRecord() {
  object_->AssignNewKey();
  object_->StampModifyTime();
}

// ---- users ----------------------------------------------------------------------

CInsertUserQuery::CInsertUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CInsertQuery(source, cookie), user_(Adopt<tav::CUser>(payload, sizeof(tavdata::CUserStruct))) {}

void CInsertUserQuery::LogReceived() {
  Log().Info("Получен запрос на добавление пользователя от администратора %1."_cp, LogSafeText(GetUserName()));
}
// Goes by the name the administrator entered, as a user has no drawn number to look for.
std::string CInsertUserQuery::LostCommitCheck() {
  return "Look for user " + user_->GetName() + " in the list of users before adding it again: if it is there, it was "
         "stored.";
}
void CInsertUserQuery::LogSatisfied() { Log().Info("Добавлен пользователь %1."_cp, LogSafeText(user_->GetName())); }
void CInsertUserQuery::LogNotSatisfied() {
  Log().Error("Добавить пользователя %1 не удалось."_cp, LogSafeText(user_->GetName()));
}

// Only an administrator may add users; the refusal carries the code without a text of its own.
void CInsertUserQuery::CheckRights() {
  if (!GetSink()->CheckAdminRight()) ThrowResult(E_ACCESSDENIED);
}

// Replaces the typed password with its hash inside the record. This happens before the transaction
// opens, so hashing does not prolong it, and a refused password never reaches the database.
void CInsertUserQuery::PrepareRecord() {
  tavdata::CUserStruct* user = user_->GetUserStruct();
  // The length is bounded by the field, because a password that fills it completely has no
  // terminator.
  const size_t length = strnlen(user->password, sizeof user->password);
  const std::string too_short = tav::PasswordLengthRefusal(std::string_view(user->password, length));
  if (!too_short.empty()) {
    // The refusal is already in a string of its own, so the field can be cleared before the throw
    // and the typed password goes on this path too.
    std::memset(user->password, 0, sizeof user->password);
    throw CTavException(E_INVALIDARG, too_short);
  }
  std::string stored;
  // If an empty password gets past the length check it is not hashed: stored stays empty and the
  // field remains all zeros.
  if (length > 0) stored = tav::security::HashPassword(std::string_view(user->password, length));
  // The password the operator typed does not outlive this step.
  std::memset(user->password, 0, sizeof user->password);
  // At most the field's size less one byte is copied into the zeroed field, so a terminator is
  // left whatever the length of the hash.
  std::memcpy(user->password, stored.data(), std::min(stored.size(), sizeof user->password - 1));
  // A new user has no previous passwords.
  std::memset(user->passwords, 0, sizeof user->passwords);
  user_->StampModifyTime();
  // The password's age is stamped separately from the record's, and for a new user both begin now.
  user_->StampPwdModifyTime();
}
