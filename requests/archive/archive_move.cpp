/*
 * Carries out four operator requests that move a document between the main and the archive
 * database. CArchiveMoveQuery::Execute fixes the order of steps, and the leaf classes supply the
 * log lines, the optional lock check and the move itself. A step refuses by throwing
 * CTavException, which Execute turns into an error reply, while a move that returns false becomes
 * E_ABSENT. Each Move broadcasts its notice only after the mover has succeeded.
 */
#include "requests/archive/archive_move.h"

#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "requests/frame/refusal.h"
#include "requests/frame/request_args.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// The number as the lock manager asks documents for it.
struct SNumbered {
  // A reference, not a copy: the object must not outlive the string it was made from. Both getters
  // return the same number, so one type serves the agreement check and the freedoc check.
  const std::string& number;
  const char* GetAgrNum() const { return number.c_str(); }
  const char* GetDocNum() const { return number.c_str(); }
};

}  // namespace

CArchiveMoveQuery::CArchiveMoveQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CConnSignal(source, cookie), number_(PayloadText(payload)) {}

void CArchiveMoveQuery::CheckRights() {
  // Refused by the code alone: the reply carries no text.
  if (!GetSink() || !GetSink()->CheckArchiveRight()) throw CTavException(E_ACCESSDENIED);
}

// The receipt is logged before anything can refuse, so a denied request leaves a trace too. Rights
// come before the lock check, so an operator without the right is not told who holds the document.
// An exception from either check skips Move, and the databases stay untouched.
void CArchiveMoveQuery::Execute() {
  LogReceived();
  try {
    CheckRights();
    BeforeMove();
    if (Move()) {
      ReplyOk();
      return;
    }
    LogAbsent();
    // Move returns a bare false for a missing document and for a failed move alike, which is why
    // the text says only that the document may not have been found.
    ReplyError(E_ABSENT, std::string("Ошибка при перемещении в/из архива, возможно, документ не найден"_cp));
  } catch (const CTavException& e) {
    ReplyError(e.GetCode(), FailureText(e));
  }
}

void CPutAgreementToArchiveQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на размещение договора %2 в архиве."_cp, LogSafeText(GetUserName()),
             LogSafeText(number_));
}
void CPutAgreementToArchiveQuery::LogSatisfied() {
  Log().Info("Запрос на размещение договора в архиве удовлетворен."_cp);
}
void CPutAgreementToArchiveQuery::LogNotSatisfied() {
  Log().Error("Запрос на размещение договора в архиве не удовлетворен."_cp);
}
void CPutAgreementToArchiveQuery::LogAbsent() { Log().Info("Договор %1 отсутствует в БД."_cp, LogSafeText(number_)); }
void CPutAgreementToArchiveQuery::BeforeMove() {
  // Lives on the stack for the length of the check and borrows number_, which the query owns. The
  // sink goes along so that the manager can tell the requester's own lock from another operator's.
  const SNumbered document{number_};
  CLockManager::Instance().CheckAgreementLock(&document, GetSink());
}
bool CPutAgreementToArchiveQuery::Move() {
  // true selects the direction into the archive; the freedoc request for the way back passes false
  // to its mover.
  tav::CAgreementArchMover mover(true);
  if (!mover.Move(tav::kAgreementSignatureKind, number_)) return false;
  // The requester's sink is handed over so that the notice can leave it out; it gets the reply
  // instead.
  CConnectionPool::Instance()->BroadcastArchiveAgreementNotify(GetSink(), number_);
  return true;
}

void CGetAgreementFromArchiveQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на извлечение договора %2 из архива."_cp, LogSafeText(GetUserName()),
             LogSafeText(number_));
}
void CGetAgreementFromArchiveQuery::LogSatisfied() {
  Log().Info("Запрос на извлечение договора из архива удовлетворен."_cp);
}
void CGetAgreementFromArchiveQuery::LogNotSatisfied() {
  Log().Error("Запрос на извлечение договора из архива не удовлетворен."_cp);
}
void CGetAgreementFromArchiveQuery::LogAbsent() { Log().Info("Договор %1 отсутствует в БД."_cp, LogSafeText(number_)); }
bool CGetAgreementFromArchiveQuery::Move() {
  // The way back has no BeforeMove of its own, so the empty one of the base runs and an edit lock
  // does not stop it.
  if (!tav::MoveAgreementFromArchive(number_, GetSink())) return false;
  CConnectionPool::Instance()->BroadcastExtractAgreementNotify(GetSink(), number_);
  return true;
}

void CPutFreedocToArchiveQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на размещение договора свободного формата %2 в архиве."_cp,
             LogSafeText(GetUserName()), LogSafeText(number_));
}
void CPutFreedocToArchiveQuery::LogSatisfied() {
  Log().Info("Запрос на размещение договора свободного формата в архиве удовлетворен."_cp);
}
void CPutFreedocToArchiveQuery::LogNotSatisfied() {
  Log().Error("Запрос на размещение договора свободного формата в архиве не удовлетворен."_cp);
}
void CPutFreedocToArchiveQuery::LogAbsent() {
  Log().Info("Договор свободного формата %1 отсутствует в БД."_cp, LogSafeText(number_));
}
void CPutFreedocToArchiveQuery::BeforeMove() {
  // Same borrowed wrapper as for agreements, but the freedoc check asks it for GetDocNum.
  const SNumbered document{number_};
  CLockManager::Instance().CheckFreedocLock(&document, GetSink());
}
bool CPutFreedocToArchiveQuery::Move() {
  tav::CFreedocArchMover mover(true);
  // The signature kind has to match the mover's document type, since the number alone does not say
  // whether it names an agreement or a freedoc.
  if (!mover.Move(tav::kFreedocSignatureKind, number_)) return false;
  CConnectionPool::Instance()->BroadcastArchiveFreedocNotify(GetSink(), number_);
  return true;
}

void CGetFreedocFromArchiveQuery::LogReceived() {
  Log().Info("Получен запрос от пользователя %1 на извлечение договора свободного формата %2 из архива."_cp,
             LogSafeText(GetUserName()), LogSafeText(number_));
}
void CGetFreedocFromArchiveQuery::LogSatisfied() {
  Log().Info("Запрос на извлечение договора свободного формата из архива удовлетворен."_cp);
}
void CGetFreedocFromArchiveQuery::LogNotSatisfied() {
  Log().Error("Запрос на извлечение договора свободного формата из архива не удовлетворен."_cp);
}
void CGetFreedocFromArchiveQuery::LogAbsent() {
  Log().Info("Договор свободного формата %1 отсутствует в БД."_cp, LogSafeText(number_));
}
bool CGetFreedocFromArchiveQuery::Move() {
  // false is the way out of the archive. As with agreements, no lock is checked before it.
  tav::CFreedocArchMover mover(false);
  if (!mover.Move(tav::kFreedocSignatureKind, number_)) return false;
  CConnectionPool::Instance()->BroadcastExtractFreedocNotify(GetSink(), number_);
  return true;
}
