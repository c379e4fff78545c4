#include "requests/frame/signal.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "common/errors/retry.h"
#include "common/log/log_tally.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "database/connection/database.h"
#include "objects/revision/revision.h"

using namespace tav::literals;

CSignal::CSignal() : log_{CLogger::Instance(), kLogKernel} {}

std::string CSignal::GetClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string full = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // The class's own name: namespaces before it are left out (those inside
  // template arguments stay).
  const size_t end = full.find('<');
  const size_t colons = full.rfind("::", end == std::string::npos ? std::string::npos : end);
  if (colons != std::string::npos) full.erase(0, colons + 2);
  return "class " + full;
}

void CSignal::LogReceived() { log_.Info("Получен запрос %1."_cp, GetClassName()); }

void CSignal::LogSatisfied() { log_.Info("Запрос %1 удовлетворён."_cp, GetClassName()); }

void CSignal::LogNotSatisfied() { log_.Info("Запрос %1 не удовлетворён."_cp, GetClassName()); }

namespace {

const CSignalSource& NetSource(const CSignalSource* source) {
  if (source == nullptr || source->dwSource != kSourceNet) throw eutil::CArgumentException("src");
  return *source;
}

}  // namespace

CNetSignal::CNetSignal(const CSignalSource* source) { (void)NetSource(source); }

CNetSignal::CNetSignal(const CSignalSource* source, std::unique_ptr<SInMsg> context) {
  (void)NetSource(source);
  context_ = std::move(context);
}

CConnSignal::CConnSignal() = default;

CConnSignal::CConnSignal(const CSignalSource* source, uint32_t cookie) : cookie_(cookie) {
  trs::ConnectionSink* sink = source ? source->sink : nullptr;
  // A reference cast: a null or foreign sink throws std::bad_cast.
  if (sink == nullptr) throw std::bad_cast();
  sink_ = &dynamic_cast<TAVConnectionSink&>(*sink);
  // What the database refused an earlier request is not this one's answer.
  tav::db::CDatabase::ClearDatabaseRefusal();
}

std::string CConnSignal::GetUserName() const { return sink_ ? sink_->GetUserName() : std::string("[system]"); }

void CConnSignal::LogNotSatisfied() {
  if (result_code_ != E_FAIL || !error_text_.empty()) {
    Log().Info("Запрос %1 не удовлетворён. RC: %2, Ошибка: %3"_cp, GetClassName(), std::to_string(result_code_),
               LogSafeText(error_text_));
    return;
  }
  CSignal::LogNotSatisfied();
}

void CConnSignal::ReplyOk() {
  // The change is made: said before the revision entry, whose own commit
  // may lose its answer, so the log tells what is known in its order.
  LogSatisfied();
  if (sink_) {
    // A revision entry that cannot be written must not turn the answer
    // into a failure; the operator resynchronises later.
    try {
      tav::CRevision().Register(static_cast<int32_t>(GetCode()));
    } catch (const CTavException& e) {
      // The database's words when it gave them (an outcome not known).
      Log().Error("Не удалось записать ревизию запроса %1: %2"_cp, GetClassName(),
                  LogSafeText(DatabaseRefusalText(e.GetCode(), e.what())));
      // Told here: the request's own answer is its change's.
      tav::db::CDatabase::ClearDatabaseRefusal();
    }
    sink_->ReplyOk(MakeReply());
  }
}

void CConnSignal::ReplyFailed(const std::string& text) { ReplyError(E_FAIL, text); }

bool IsDatabaseLockFailure(ResultCode code) { return Failed(code) && code != E_LOCK && tav::retry::MetLock(); }

std::string_view DatabaseLockText() {
  return "Запись в базе данных заблокирована другим сеансом. Повторите операцию позже."_cp;
}

std::string DatabaseRefusalText(ResultCode code, const std::string& text) {
  if (!Failed(code)) return text;
  const bool own = !text.empty() && text != tav::GetResultCodeName(code) && text != CTavException(code).what();
  if (own) return text;
  const std::string refusal = tav::db::CDatabase::DatabaseRefusal();
  return refusal.empty() ? text : refusal;
}

void CConnSignal::ReplyError(ResultCode code, const std::string& given) {
  if (Failed(code) && tav::db::CDatabase::CommitOutcomeUnknown()) {
    // Perhaps stored: never the plain lost connection, which invites the
    // same request again.
    const std::string unknown = tav::db::CDatabase::DatabaseRefusal() + " " + LostCommitCheck();
    if (sink_) sink_->ReplyOutcomeUnknown(MakeErrorReply(unknown), code);
    result_code_ = code;
    error_text_ = unknown;
    LogNotSatisfied();
    return;
  }
  if (IsDatabaseLockFailure(code)) {
    const std::string held(DatabaseLockText());
    if (sink_) sink_->ReplyError(MakeErrorReply(held), E_LOCK);
    result_code_ = E_LOCK;
    error_text_ = held;
    LogNotSatisfied();
    return;
  }
  const std::string text = DatabaseRefusalText(code, given);
  if (sink_) sink_->ReplyError(MakeErrorReply(text), code);
  result_code_ = code;
  error_text_ = text;
  if (Failed(code) && tav::db::CDatabase::NoHostAccepted() && text == tav::db::CDatabase::DatabaseRefusal()) {
    LogRefusedUntilAnAdministratorActs();
    return;
  }
  LogNotSatisfied();
}

namespace {

// The lines of the requests that failed while no host of the database was
// accepted: one tally for the process, by cause.
CLogTally& NoHostTally() {
  static auto* tally = new CLogTally();  // outlives every request
  return *tally;
}

}  // namespace

void CConnSignal::LogRefusedUntilAnAdministratorActs() {
  // Every request fails so until an administrator acts: its lines are
  // written at most once a minute per cause, the others counted (the
  // count said a minute after, as the refusal's own line is bounded).
  std::vector<CLineHold::Line> lines;
  {
    CLineHold hold;
    LogNotSatisfied();
    lines = hold.Lines();
    hold.Drop();
  }
  const std::string cause = tav::db::CDatabase::DatabaseRefusal();
  for (const CLineHold::Line& line : lines)
    (void)NoHostTally().WriteAs(CLogHandle{line.logger, line.category}, line.level, cause, line.text);
}

void CConnSignal::ReplyException(const CTavException& failure) {
  // An exception made from a code alone carries the code's table text;
  // such a failure is answered with an empty text.
  const CTavException bare(failure.GetCode());
  const std::string text = failure.what();
  ReplyError(failure.GetCode(), text == bare.what() ? std::string() : text);
}
