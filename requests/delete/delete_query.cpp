/*
 * Carries out operators' delete requests, from the logged receipt to the reply.
 * CDeleteQuery::Execute is a fixed sequence whose steps are virtual: a request class supplies its
 * right, lock, status rule, deletion and notice, and any step refuses by throwing a CTavException,
 * which Execute turns into the error reply. CDeleteHandbookQuery::Execute is a shorter sequence
 * for handbook rows and trades and skips several of those steps. What ValidateDelete loads may be
 * needed later: the amendment request reads its agreement number and modify time from the object
 * loaded there. Constructors take the key out of the payload, so a payload they reject fails
 * before any reply exists.
 */
#include "requests/delete/delete_query.h"

#include <regex>

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement_status.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// The statuses a document may be deleted in.
constexpr int32_t kAgreementDraft = 0x02100021;
constexpr int32_t kAgreementOfferNew = 0x01100422;
constexpr int32_t kAgreementRegistered = 0x07E00083;
// Tested with &, not compared: 0x07E00083 & 0x04000000 is nonzero, so a registered agreement
// counts as final, while the draft value 0x02100021 gives 0.
constexpr int32_t kFinalStatusBit = 0x04000000;
// These lists are matched by whole value. 0x17E00080 carries kFinalStatusBit too, but that bit
// alone does not admit an amendment here.
constexpr int32_t kDeletableAmendmentStatuses[] = {0x11003022, 0x11004022, 0x11009081, 0x11080022, 0x17E00080};
constexpr int32_t kDeletableFreedocStatuses[] = {0x31003021, 0x31004021, 0x31009042,
                                                 0x31080021, 0x31100021, 0x37E00080};
// The statuses of an amendment that no longer keeps a registered agreement open.
constexpr int32_t kClosedAmendmentStatuses[] = {0, 0x11004022, 0x11009081, 0x11003022};

// Taking the array by reference lets N be deduced, so a status can be added to a list without a
// count to keep in step. A pointer argument would not compile.
template <size_t N>
bool OneOf(int32_t status, const int32_t (&statuses)[N]) {
  for (int32_t s : statuses)
    if (s == status) return true;
  return false;
}

// Refuses with a bare code, leaving FailureText to supply the reply text. Callers test GetSink()
// first in the argument, so a request without a sink is refused like one without the right.
void RequireRight(bool granted) {
  if (!granted) throw CCodeRefusal(E_ACCESSDENIED);
}

}  // namespace

// Outside the unnamed namespace because the CSystemRowDeleteQuery template in the header calls it
// from other translation units.
std::string SystemRowText() { return std::string("Попытка удалить системную запись."_cp); }

// ---- the transaction frame -------------------------------------------------------

tav::CTAVDb* CDeleteQuery::GetDatabase() { return tav::CDbObject::GetMainDb(); }

// Once the deletion is committed the operator is answered with success:
// nothing after the commit turns it into an error reply.
void CDeleteQuery::Execute() {
  LogReceived();
  // Declared before the try so that it is still alive in the catch block, where FailureText takes
  // it.
  const tav::db::FilterRefusalNote filter;
  try {
    // Right, then lock, then state: an operator without the right learns nothing about locks or
    // statuses. All three run before the transaction opens, so a refusal here has nothing to roll
    // back.
    CheckRights();
    CheckLock();
    ValidateDelete();
    // Lives inside the try block, so an exception from the next steps destroys it uncommitted
    // before the catch body runs. GetDatabase is virtual: an archive request gets its transaction
    // on the archive database, where its rows are.
    tav::CTransGuard transaction(GetDatabase());
    DeleteRecord();
    // Still before the commit, so an override that throws here undoes the deletion as well.
    AfterDelete();
    transaction.Commit();
  } catch (const CTavException& e) {
    // CTavException and what derives from it end here. Other exceptions, such as those of the
    // standard library, pass through to the caller without this reply. The edit lock is left as it
    // was.
    ReplyError(e.GetCode(), FailureText(e, filter, Log()));
    return;
  }
  // These three steps stand outside the try. Others hear of the deletion after it is committed,
  // and the requester's reply goes out before any notice.
  ReleaseLock();
  ReplyOk();
  NotifyOthers();
}

// ---- documents ---------------------------------------------------------------------

template <class Document>
CDeleteDocumentQuery<Document>::CDeleteDocumentQuery(const CSignalSource* source, uint32_t cookie, bool archive)
    : CDeleteQuery(source, cookie), archive_(archive) {
  // Must happen before the first use of the document: CheckLock, Delete and GetDatabase all work
  // through this object's binding.
  if (archive) document_.UseArchiveDb();
}

template <class Document>
void CDeleteDocumentQuery<Document>::CheckRights() {
  RequireRight(GetSink() && (archive_ ? GetSink()->CheckArchiveRight() : GetSink()->CheckEditRight()));
}

// Pairs with the extern template lines in the header. The constructor and CheckRights are defined
// in this file, so a new document type needs its own instantiation here or it will not link.
template class CDeleteDocumentQuery<tav::CAgreement>;
template class CDeleteDocumentQuery<tav::CFreedoc>;

// ---- agreements -------------------------------------------------------------------

CDeleteAgrQuery::CDeleteAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive)
    : CDeleteDocumentQuery(source, cookie, archive) {
  // Sets the key and nothing else. The status is read from a separately loaded object in
  // ValidateDelete, and this one is used for the lock and the deletion.
  document_.SetAgrNum(PayloadText(payload));
}

void CDeleteAgrQuery::ValidateDelete() {
  tav::CAgreement stored;
  // Passes the bare code name as text, so the operator reads "E_ABSENT". The CCodeRefusal used by
  // the other requests yields "E_ABSENT object is absent".
  if (!stored.Load(GetNumber())) throw CTavException(E_ABSENT, std::string(tav::GetResultCodeName(E_ABSENT)));
  const int32_t status = stored.GetStatus();
  if (status != kAgreementDraft && status != kAgreementOfferNew)
    throw CTavException(
        E_FAIL, "Недопустимо удаление договора, находящегося в статусе отличном от DRAFT или OFFER_NEW."_cp.data());
}

void CDeleteAgrQuery::NotifyOthers() {
  // The requester's sink is passed so that the broadcast leaves it out; the requester has the
  // reply already.
  CConnectionPool::Instance()->BroadcastDeleteAgreementNotify(GetSink(), GetNumber());
}

void CDeleteAgrQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на удаление договора %2."_cp, LogSafeText(GetUserName()),
             LogSafeText(GetNumber()));
}
void CDeleteAgrQuery::LogSatisfied() { Log().Info("Договор успешно удален."_cp); }
void CDeleteAgrQuery::LogNotSatisfied() { Log().Error("Не удалось удалить договор."_cp); }

void CArchiveDeleteQuery::ValidateDelete() {
  tav::CAgreement stored;
  // Has to precede Load: document_ is bound to the archive by the constructor, but this new object
  // is not, and would look in the main database.
  stored.UseArchiveDb();
  if (!stored.Load(GetNumber())) throw CCodeRefusal(E_ABSENT);
  const int32_t status = stored.GetStatus();
  // Two stages. A final status other than registered is enough by itself. A registered agreement,
  // 0x07E00083, passes the bit test and must then have both execution marks and an amendment
  // status from the closed list, where 0 is accepted as well.
  bool deletable = (status & kFinalStatusBit) != 0;
  if (deletable && status == kAgreementRegistered)
    deletable = stored.GetBuyerExec() != 0 && stored.GetSellerExec() != 0 &&
                OneOf(stored.GetActiveAmdStatus(), kClosedAmendmentStatuses);
  // One text covers both ways of failing, so the reply does not tell a status that is not final
  // from an open amendment.
  if (!deletable)
    throw CTavException(E_FAIL, "Договор не исполнен или по нему есть незавершенное допсоглашение."_cp.data());
}

void CArchiveDeleteQuery::NotifyOthers() {
  CConnectionPool::Instance()->BroadcastDeleteArchiveNotify(GetSink(), GetNumber());
}

void CArchiveDeleteQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на удаление договора %2 из архива."_cp, LogSafeText(GetUserName()),
             LogSafeText(GetNumber()));
}
void CArchiveDeleteQuery::LogSatisfied() { Log().Info("Договор успешно удален из архива."_cp); }
void CArchiveDeleteQuery::LogNotSatisfied() { Log().Error("Не удалось удалить договор из архива."_cp); }

// ---- amendments -------------------------------------------------------------------

CDeleteAmdQuery::CDeleteAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CDeleteQuery(source, cookie), number_(PayloadText(payload)) {
  amendment_.SetAmdNum(number_);
}

void CDeleteAmdQuery::CheckRights() { RequireRight(GetSink() && GetSink()->CheckEditRight()); }

void CDeleteAmdQuery::ValidateDelete() {
  // Loads into the member rather than a local object, because DeleteRecord and NotifyOthers later
  // read the agreement number and modify time from it.
  if (!amendment_.Load(number_)) throw CCodeRefusal(E_ABSENT);
  if (!OneOf(amendment_.GetStatus(), kDeletableAmendmentStatuses)) throw CCodeRefusal(E_ACCESSDENIED);
}

void CDeleteAmdQuery::DeleteRecord() {
  // Goes first so that RefreshActiveAmendment below works on a table without this row. The
  // agreement number is then read from the object in memory, which still holds what ValidateDelete
  // loaded.
  amendment_.Delete();
  agrnum_ = amendment_.GetAgrNum();
  tav::CAgreement agreement;
  // Thrown after the amendment's row has been deleted, but inside the transaction of Execute, so
  // the row comes back.
  if (!agreement.Load(agrnum_)) throw CTavException(E_FAIL, "Отсутствует исходный договор."_cp.data());
  agreement.StampTimes();
  agreement.RefreshActiveAmendment();
  // Writes the new times and the refreshed amendment fields together, in the same transaction as
  // the deletion.
  agreement.Update();
  agreement_updated_ = true;
}

void CDeleteAmdQuery::NotifyOthers() {
  CConnectionPool* pool = CConnectionPool::Instance();
  pool->BroadcastDeleteAmendmentNotify(GetSink(), number_);
  // The null sink excludes nobody: the requester asked about the amendment, so the change to the
  // agreement is news to it too.
  if (agreement_updated_) pool->BroadcastUpdateAgreementNotify(nullptr, agrnum_, amendment_.GetModifyTime().Get());
}

void CDeleteAmdQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на удаление допсоглашения %2."_cp, LogSafeText(GetUserName()),
             LogSafeText(number_));
}
void CDeleteAmdQuery::LogSatisfied() { Log().Info("Допсоглашение успешно удалено."_cp); }
void CDeleteAmdQuery::LogNotSatisfied() { Log().Error("Не удалось удалить допсоглашение."_cp); }

// ---- freedocs ---------------------------------------------------------------------

CDeleteFreedocQuery::CDeleteFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive)
    : CDeleteDocumentQuery(source, cookie, archive) {
  document_.SetDocNum(PayloadText(payload));
}

void CDeleteFreedocQuery::ValidateDelete() {
  tav::CFreedoc stored;
  if (!stored.Load(GetNumber())) throw CCodeRefusal(E_ABSENT);
  // A whole-value match, refused with the code for a missing right, so the reply text is the same
  // as for an operator who may not edit.
  if (!OneOf(stored.GetStatus(), kDeletableFreedocStatuses)) throw CCodeRefusal(E_ACCESSDENIED);
}

void CDeleteFreedocQuery::NotifyOthers() {
  CConnectionPool::Instance()->BroadcastDeleteFreedocNotify(GetSink(), GetNumber());
}

void CDeleteFreedocQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на удаление договора свободного формата %2."_cp,
             LogSafeText(GetUserName()), LogSafeText(GetNumber()));
}
void CDeleteFreedocQuery::LogSatisfied() {
  Log().Info("Договор свободного формата %1 успешно удален."_cp, LogSafeText(GetNumber()));
}
void CDeleteFreedocQuery::LogNotSatisfied() {
  Log().Error("Не удалось удалить договор свободного формата %1."_cp, LogSafeText(GetNumber()));
}

void CArchiveFreedocDeleteQuery::ValidateDelete() {
  tav::CFreedoc stored;
  stored.UseArchiveDb();
  if (!stored.Load(GetNumber())) throw CCodeRefusal(E_ABSENT);
  // Any status with the final bit passes: 0x37E00080 does, while 0x31003021 & 0x04000000 is 0 and
  // is refused.
  if ((stored.GetStatus() & kFinalStatusBit) == 0)
    throw CTavException(E_FAIL, "Договора свободного формата находится в не терминальном статусе."_cp.data());
}

void CArchiveFreedocDeleteQuery::NotifyOthers() {
  CConnectionPool::Instance()->BroadcastDeleteArchiveFreedocNotify(GetSink(), GetNumber());
}

void CArchiveFreedocDeleteQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на удаление договора свободного формата %2 из архива."_cp,
             LogSafeText(GetUserName()), LogSafeText(GetNumber()));
}
void CArchiveFreedocDeleteQuery::LogSatisfied() {
  Log().Info("Договор свободного формата успешно удалено из архива."_cp);
}
void CArchiveFreedocDeleteQuery::LogNotSatisfied() {
  Log().Error("Не удалось удалить договор свободного формата из архива."_cp);
}

// ---- users ------------------------------------------------------------------------

CDeleteUserQuery::CDeleteUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CDeleteQuery(source, cookie) {
  // The null tests come first because the size is read through the pointer. The throw leaves the
  // constructor, so Execute never runs and the builder of the request has to handle it.
  if (payload == nullptr || payload->GetData() == nullptr || payload->GetSize() != sizeof(int32_t))
    throw eutil::CArgumentNullException("Not initialized IData");
  id_ = PayloadInt32(payload);
  user_ = std::make_unique<tav::CUser>();
  user_->GetUserStruct()->id = id_;
  // A fallback for the log lines: user 7 is logged as "7" until DeleteRecord finds the stored
  // name.
  name_ = std::to_string(id_);
}

void CDeleteUserQuery::CheckRights() {
  if (!GetSink() || !GetSink()->CheckAdminRight(false)) ThrowResult(E_ACCESSDENIED);
}

void CDeleteUserQuery::DeleteRecord() {
  tav::CUser stored;
  stored.GetUserStruct()->id = id_;
  // Read before the deletion, since the name is gone afterwards. A failed read is no refusal:
  // name_ keeps the id and the deletion goes on.
  if (stored.ReadRecord(stored.GetTableName(), stored.GetData(), "", "", false)) name_ = stored.GetName();
  user_->Delete();
}

void CDeleteUserQuery::LogReceived() {
  Log().Info("Получен запрос на удаление информации о пользователе от администратора %1."_cp,
             LogSafeText(GetUserName()));
}
void CDeleteUserQuery::LogSatisfied() { Log().Info("Информация о пользователе %1 удалена."_cp, LogSafeText(name_)); }
void CDeleteUserQuery::LogNotSatisfied() {
  Log().Error("Не удалось удалить информацию о пользователе %1."_cp, LogSafeText(name_));
}

// ---- the handbook frame ----------------------------------------------------------------

void CDeleteHandbookQuery::Execute() {
  LogReceived();
  const tav::db::FilterRefusalNote filter;
  try {
    CheckRights();
    CheckLock();
    ValidateDelete();
    // No transaction guard surrounds this, so an override should refuse before its first write, as
    // the trade request does. AfterDelete, ReleaseLock and NotifyOthers are not called in this
    // frame, and overriding them in a handbook request has no effect.
    DeleteRecord();
  } catch (const CTavException& e) {
    ReplyError(e.GetCode(), FailureText(e, filter, Log()));
    return;
  }
  ReplyOk();
}

void CDeleteHandbookQuery::CheckRights() {
  if (!GetSink() || !GetSink()->CheckHandbookEditRight())
    throw CTavException(E_ACCESSDENIED, "Не достаточно прав для редактирования справочников."_cp.data());
}

// The user as %1 and as %2: the schemas' line names it in the place of %2.
void CDeleteHandbookQuery::LogReceived() {
  const std::string user = LogSafeText(GetUserName());
  Log().Info(texts_.received, user, user);
}
void CDeleteHandbookQuery::LogSatisfied() { Log().Info(texts_.satisfied); }
void CDeleteHandbookQuery::LogNotSatisfied() { Log().Error(texts_.not_satisfied); }

// Base is the alias that TAV_HANDBOOK_DELETE declares in each class, which spares naming the frame
// here. The expansion ends with a constructor body, so the uses take no semicolon.
#define TAV_HANDBOOK_TEXTS(Name, Received, Satisfied, NotSatisfied) \
  Name::Name(const CSignalSource* source, uint32_t cookie, IData* payload) \
      : Base(source, cookie, payload, SRequestTexts{Received, Satisfied, NotSatisfied}) {}

TAV_HANDBOOK_TEXTS(CDeleteBankQuery, "Получен запрос на удаление информации о банке от пользователя %1."_cp,
                   "Информация о банке удалена."_cp, "Не удалось удалить информацию о банке."_cp)
TAV_HANDBOOK_TEXTS(CDeleteDepoQuery, "Получен запрос на удаление информации о депозитарии от пользователя %1."_cp,
                   "Информация о депозитарии удалена."_cp, "Не удалось удалить информацию о депозитарии."_cp)
TAV_HANDBOOK_TEXTS(CDeleteClientQuery, "Получен запрос на удаление информации о клиенте от пользователя %1."_cp,
                   "Информация о клиенте удалена."_cp, "Не удалось удалить информацию о клиенте."_cp)
TAV_HANDBOOK_TEXTS(CDeleteClientAgrQuery,
                   "Получен запрос на удаление информации о клиентском договоре от пользователя %1."_cp,
                   "Информация о клиентском договоре удалена."_cp,
                   "Не удалось удалить информацию о клиентском договоре."_cp)
TAV_HANDBOOK_TEXTS(CDeleteBankAccQuery,
                   "Получен запрос на удаление информации о банковском счете от пользователя %1."_cp,
                   "Информация о банковском счете удалена."_cp, "Не удалось удалить информацию о банковском счете."_cp)
TAV_HANDBOOK_TEXTS(CDeleteDepoAccQuery,
                   "Получен запрос на удаление информации о депозитарном счете от пользователя %1."_cp,
                   "Информация о депозитарном счете удалена."_cp,
                   "Не удалось удалить информацию о депозитарном счете."_cp)
TAV_HANDBOOK_TEXTS(CDeleteSchemaQuery, "Получен запрос на удаление расчетной схемы от пользователя %2."_cp,
                   "Расчетная схема удалена."_cp, "Не удалось удалить расчетную схему."_cp)
#undef TAV_HANDBOOK_TEXTS

// ---- trades -----------------------------------------------------------------------

CDeleteTradesQuery::CDeleteTradesQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CDeleteHandbookQuery(source, cookie,
                           SRequestTexts{"Получен запрос на удаление сделкок от пользователя %1."_cp,
                                         "Сделки успешно удалены."_cp, "Не удалось удалить сделки."_cp}),
      text_(PayloadText(payload)) {}

void CDeleteTradesQuery::DeleteRecord() {
  // Static, so the pattern is compiled once. The search is not anchored and stops at the first
  // hit: "a tr_num=12 and tr_num=13" yields 12, and 13 is ignored.
  static const std::regex kItem("tr_num=(\\d+)", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(text_, match, kItem) || match.size() < 2) return;
  // A number beyond 32 bits throws std::out_of_range, which leaves the request.
  const int32_t number = std::stoi(match[1].str());
  // Without this check an unknown number would be answered as a success; it also comes before the
  // only write.
  if (!trade_.LoadByNum(number)) throw CCodeRefusal(E_ABSENT);
  trade_.Delete();
}
