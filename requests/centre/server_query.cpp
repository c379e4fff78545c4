/*
 * Carries requests to the centre along one path: Execute reads the stored times, checks the right,
 * lets a document query prepare its document and calls Submit. Submit records the request and
 * journals its message in one transaction, then posts what SendRequest left in outbox_. Handbook,
 * register and document queries plug into this path by overriding its virtual steps. The steps
 * share last_, which the interval rule compares, and from_ and to_, which BuildPeriod turns into
 * the period record. A step reports failure by throwing: before the commit this undoes the
 * database work, and Execute turns the exception into an error reply.
 */
#include "requests/centre/server_query.h"

#include <cstring>

#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "net/compose/message_composer.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "objects/lists/data_object.h"
#include "objects/system/param.h"
#include "requests/frame/net_module.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// Used both to write and to read the stored times, so a change here makes existing parameter rows
// unreadable. It yields 14 digits: 10 March 2026, 12:00:00 is "20260310120000".
constexpr const char* kParamTimeFormat = "%Y%m%d%H%M%S";
constexpr int64_t kIntervalSeconds = 300;

// A refused right keeps the text of its code.
class CRightRefused : public CTavException {
 public:
  CRightRefused() : CTavException(E_ACCESSDENIED) {}
};

}  // namespace

CServerQuery::CServerQuery(const std::string& since) : to_(eutil::CSystemTime::Now()) {
  // Fourteen is the length of a full time in this format. A shorter string, the empty one
  // included, is not parsed and from_ stays empty.
  if (since.size() >= 14) from_.Parse(kParamTimeFormat, since);
}

CServerQuery::CServerQuery(const CSignalSource* source, uint32_t cookie)
    : CConnSignal(source, cookie), to_(eutil::CSystemTime::Now()) {}

CServerQuery::CServerQuery(const CSignalSource* source, uint32_t cookie, IData* payload) : CConnSignal(source, cookie) {
  // These checks throw from the constructor, so the caller has to catch them: Execute and its
  // error replies have not been reached yet.
  if (payload == nullptr || payload->GetData() == nullptr) throw eutil::CArgumentNullException("Not initialized IData");
  if (payload->GetSize() < sizeof(tavdata::CRollQueryStruct)) throw eutil::CArgumentException("data");
  tavdata::CRollQueryStruct period;
  // The size check above keeps this copy inside the payload; longer payloads are accepted and
  // their tail is ignored.
  std::memcpy(static_cast<void*>(&period), payload->GetData(), sizeof(period));
  from_ = eutil::CSystemTime(period.from);
  to_ = eutil::CSystemTime(period.to);
  // The temporary range is dropped at once. It is here for the check in Set, which throws when
  // From is after To.
  eutil::CDateTimeRange().Set(from_, to_);
}

void CServerQuery::CheckRights() {
  // A request without a sink is the server's own and has no operator whose right could be tested.
  if (GetSink() && !GetSink()->CheckHandbookEditRight()) throw CRightRefused();
}

// A row that exists with an empty value gives the empty time too, just like an absent row.
eutil::CSystemTime CServerQuery::ReadParamTime(const std::string& name) {
  tav::CParam param;
  eutil::CSystemTime time;
  if (param.Load(name)) {
    const std::string value = param.GetValue();
    if (!value.empty()) time.Parse(kParamTimeFormat, value);
  }
  return time;
}

// Has to run before SaveRequestTime overwrites the same parameter, otherwise the interval would be
// measured from the current request.
void CServerQuery::LoadLastUpdateTime() { last_ = ReadParamTime(GetDateParamName()); }

// Division drops the fraction and the comparison is strict. After a request at 12:00:00, one at
// 12:05:00 gives 300 and is refused, one at 12:05:01 gives 301 and passes; 300.99 seconds still
// counts as 300.
bool CServerQuery::IsIntervalElapsed() const {
  if (last_.IsEmpty()) return true;
  const int64_t seconds = (eutil::CSystemTime::Now() - last_).GetTotalCentiseconds() / 100;
  return seconds > kIntervalSeconds;
}

tavdata::CRollQueryStruct CServerQuery::BuildPeriod() const {
  tavdata::CRollQueryStruct period;
  // Zeroed first because an empty side is skipped below. A plain handbook request from an operator
  // thus sends a zero From and the current time as To.
  std::memset(static_cast<void*>(&period), 0, sizeof(period));
  if (from_.GetYear() != 0) period.from = from_.Get();
  if (to_.GetYear() != 0) period.to = to_.Get();
  return period;
}

// Called inside Submit's transaction, so a later failure to compose or commit takes the new time
// back and the operator is not made to wait five minutes for a request that never left.
void CServerQuery::SaveRequestTime() {
  const std::string name = GetDateParamName();
  const std::string now = eutil::CSystemTime::Now().Format(kParamTimeFormat);
  tav::CParam param;
  // A fresh database has no row yet: the first request makes it.
  const bool exists = param.Load(name);
  param.Set(name, now);
  if (exists) {
    param.Update();
  } else {
    param.Insert();
  }
}

void CServerQuery::SendRequest() {
  ITAVNet* net = GetRequestNet();
  // Without a module, or with one switched off, nothing can be sent: a
  // failure, not a success; the operator is told the exchange is off.
  RefuseWhileNetSwitchedOff(net);
  if (!IsNetWorking(net)) ThrowResult(E_NET_ERROR);
  ComposeResultPtr command = std::make_shared<CComposeResult>();
  ThrowIfFailed(Compose(*net, BuildPeriod(), command));
  // Its row is written with the request time and the command goes to the
  // module after the commit: a failed commit sends nothing, and a stop
  // before the post leaves the row for the next start.
  StoreOutgoingMessage(*command, Log());
  // Set before the command is held, because the outbox later hands it to the module, which must
  // not store the row a second time.
  command->saved = 1;
  HoldCommand(command);
}

void CServerQuery::Submit() {
  // Tested before the transaction opens, so a refusal has nothing to roll back.
  if (!IsRequestAllowed())
    throw CTavException(
        E_FAIL, std::string("Запрос на сервер ТАВ отклонён. Запросы можно посылать не чаще, чем раз в 5 минут."_cp));
  tav::CTAVDb* db = tav::CDbObject::GetMainDb();
  if (db == nullptr) ThrowResult(E_DB_NO_CONNECTION);
  // Stays outside the try block: if the transaction cannot be opened, there is none to roll back.
  ThrowIfFailed(db->BeginTransaction());
  try {
    SaveRequestTime();
    SendRequest();
    ThrowIfFailed(db->Commit());
  } catch (...) {
    (void)db->Rollback();
    // The rollback removed the rows of the held commands, so the commands must go as well;
    // otherwise the outbox would keep messages that have no row.
    outbox_.Discard();
    throw;
  }
  // The request is committed: its rows wait for the module if it does not
  // take them now, and the operator is told it was sent.
  const ResultCode posted = outbox_.PostAll(GetRequestNet());
  // Logged and not thrown: an exception here would make Execute report a failure for a request
  // that is already committed, while its saved time would hold off a repeat.
  if (Failed(posted))
    Log().Error("Сообщение для сервера ТАВ сохранено, но не передано модулю Net (запрос %1). RC: %2"_cp, GetClassName(),
                std::to_string(posted));
}

// The receipt is logged before any check, so refused requests leave a trace too.
void CServerQuery::Execute() {
  LogReceived();
  try {
    LoadLastUpdateTime();
    const std::string till_name = GetTillParamName();
    // Only a query that names a till parameter has its period replaced here. With 08:30 stored and
    // the clock at 12:10, the issues are asked for from 08:30 to 13:10.
    if (!till_name.empty()) {
      till_ = ReadParamTime(till_name);
      eutil::CSystemTime to = eutil::CSystemTime::Now();
      to.Add(eutil::CDateTimeSpan(eutil::CDateTimeSpan::kPerHour));
      // A stored time beyond the end of the period would refuse every
      // request from now on: the whole handbook is asked for instead.
      from_ = till_.IsAfter(to) ? eutil::CSystemTime() : till_;
      to_ = to;
      eutil::CDateTimeRange().Set(from_, to_);
    }
    // Comes before PrepareRequest, which may bring a document back from the archive and notify the
    // operators; without the right none of that may happen.
    CheckRights();
    PrepareRequest();
    Submit();
    ReplyOk();
  } catch (const CRightRefused& e) {
    // This handler must stand before the one for CTavException, its base class, which would
    // otherwise catch the refusal first.
    ReplyError(e.GetCode(), e.what());
  } catch (const eutil::CArgumentException& e) {
    ReplyError(E_FAIL, e.what());
  } catch (const CTavException& e) {
    ReplyException(e);
  }
}

// Log texts of the members.
#define TAV_SERVER_QUERY_TEXTS(Class, Received, Satisfied, NotSatisfied) \
  void Class::LogReceived() { Log().Info(Received##_cp, LogSafeText(GetUserName())); } \
  void Class::LogSatisfied() { Log().Info(Satisfied##_cp); } \
  void Class::LogNotSatisfied() { Log().Error(NotSatisfied##_cp); }

// The macro pastes _cp onto each text, so its arguments must be plain string literals. Only the
// first text is given a value, the user name for %1.
TAV_SERVER_QUERY_TEXTS(CTavParticipantsQuery, "Пользователь %1 запрашивает обновление справочника участников.",
                       "Запрос на обновление справочника участников переправлен на сервер.",
                       "Запрос на обновление справочника участников не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavSecurityIssuesQuery, "Пользователь %1 запрашивает обновление справочника выпусков ЦБ.",
                       "Запрос на обновление справочника выпусков ЦБ переправлен на сервер.",
                       "Запрос на обновление справочника выпусков ЦБ не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavCountriesQuery, "Пользователь %1 запрашивает обновление справочника стран.",
                       "Запрос на обновление справочника стран переправлен на сервер.",
                       "Запрос на обновление справочника стран не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavCurrenciesQuery, "Пользователь %1 запрашивает обновление справочника валют.",
                       "Запрос на обновление справочника валют переправлен на сервер.",
                       "Запрос на обновление справочника валют не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavBanksQuery, "Пользователь %1 запрашивает обновление справочника банков.",
                       "Запрос на обновление справочника банков переправлен на сервер.",
                       "Запрос на обновление справочника банков не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavDeposQuery, "Пользователь %1 запрашивает обновление справочника депозитариев.",
                       "Запрос на обновление справочника депозитариев переправлен на сервер.",
                       "Запрос на обновление справочника депозитариев не удалось переправить на сервер.")
TAV_SERVER_QUERY_TEXTS(CTavStationsQuery, "Пользователь %1 запрашивает обновление справочника станций.",
                       "Запрос на обновление справочника станций переправлен на сервер.",
                       "Запрос на обновление справочника станций не удалось переправить на сервер.")
#undef TAV_SERVER_QUERY_TEXTS

void CTavTradesQuery::LogReceived() {
  Log().Info("Пользователь %1 запрашивает реестр сделок."_cp, LogSafeText(GetUserName()));
}
void CTavTradesQuery::LogSatisfied() {
  Log().Info("Запрос реестра сделок за период с %1 по %2 отправлен на сервер."_cp, from_.ToString(), to_.ToString());
}
void CTavTradesQuery::LogNotSatisfied() { Log().Error("Запрос реестра сделок не удалось переправить на сервер."_cp); }

void CTavIssuesQuery::LogReceived() {
  Log().Info("Пользователь %1 запрашивает обновление справочника ЦБ."_cp, LogSafeText(GetUserName()));
}
// The period can be logged here but not in LogReceived, which Execute calls before it works out
// from_ and to_.
void CTavIssuesQuery::LogSatisfied() {
  Log().Info("Запрос на обновление справочника ЦБ за период с %1 по %2 отправлен на сервер."_cp, from_.ToString(),
             to_.ToString());
}
void CTavIssuesQuery::LogNotSatisfied() {
  Log().Error("Запрос на обновление справочника ЦБ не удалось переправить на сервер."_cp);
}

// ---- documents

CTavDocumentQuery::CTavDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload,
                                     const STavDocumentTexts& texts)
    : CServerQuery(source, cookie), texts_(texts) {
  // The payload holds a document number, not a period record, which is why the base constructor
  // without a payload is used.
  const char* text = payload ? static_cast<const char*>(payload->GetData()) : nullptr;
  // Reading stops at the first zero byte, at the payload's end or after 16 characters, whichever
  // comes first, so the number needs no terminator: 20 characters are cut to 16.
  if (text) number_.assign(text, ::strnlen(text, std::min<size_t>(payload->GetSize(), 16)));
}

void CTavDocumentQuery::CheckRights() {
  // Documents need the general edit right in place of the handbook one.
  if (GetSink() && !GetSink()->CheckEditRight()) throw CRightRefused();
}

// For a document the record of the request is its flag, not a time. The result is ignored because
// a document that is not stored is requested all the same.
void CTavDocumentQuery::SaveRequestTime() { (void)MarkRequested(); }

// Replaces the base version because no period is sent and Compose is not used. The module is
// checked before anything is composed, and a throw also rolls back the flag set just before.
void CTavDocumentQuery::SendRequest() {
  ITAVNet* net = GetRequestNet();
  RefuseWhileNetSwitchedOff(net);
  if (!IsNetWorking(net)) ThrowResult(E_NET_ERROR);
  ComposeResultPtr message = ComposeRequest();
  // Its Message row is written: the module must not store it again.
  message->saved = 1;
  HoldCommand(message);
}

void CTavDocumentQuery::LogReceived() { Log().Info(texts_.received, LogSafeText(GetUserName()), LogSafeText(number_)); }
void CTavDocumentQuery::LogSatisfied() { Log().Info(texts_.satisfied, LogSafeText(number_)); }
void CTavDocumentQuery::LogNotSatisfied() { Log().Error(texts_.not_satisfied, LogSafeText(number_)); }

namespace {

// The document of the number, not locked by another operator, brought
// back from the archive before the request's transaction (in the mover's
// own); the operators are told of a document brought back.
void PrepareDocument(tav::CAgreement& agreement, const std::string& number, TAVConnectionSink* sink) {
  agreement.SetAgrNum(number);
  // The lock is checked before the move, so a document held by another operator is not brought
  // back.
  CLockManager::Instance().CheckAgreementLock(&agreement, sink);
  if (tav::MoveAgreementFromArchive(number, nullptr))
    CConnectionPool::Instance()->BroadcastExtractAgreementNotify(nullptr, number);
}
void PrepareDocument(tav::CFreedoc& freedoc, const std::string& number, TAVConnectionSink* sink) {
  freedoc.SetDocNum(number);
  CLockManager::Instance().CheckFreedocLock(&freedoc, sink);
  if (tav::MoveFreedocFromArchive(number, nullptr))
    CConnectionPool::Instance()->BroadcastExtractFreedocNotify(nullptr, number);
}

// The composer of the kind's request message.
template <class Document>
struct SRequestComposer;
// The primary template is only declared, so a document kind without a specialisation fails to
// compile.
template <>
struct SRequestComposer<tav::CAgreement> {
  using Type = CRequestAgreementComposer;
};
template <>
struct SRequestComposer<tav::CFreedoc> {
  using Type = CRequestFreedocComposer;
};

// Queries keep a reference to these texts, not a copy, so they must be objects that live as long
// as the program.
const STavDocumentTexts kAgreementTexts{"Пользователь %1 запрашивает договор [%2] у сервера."_cp,
                                        "Запрос договора [%1] переправлен на сервер."_cp,
                                        "Запрос договора [%1] не удалось переправить на сервер."_cp};
const STavDocumentTexts kFreedocTexts{"Пользователь %1 запрашивает договор свободного формата [%2] у сервера."_cp,
                                      "Запрос договора свободного формата [%1] переправлен на сервер."_cp,
                                      "Запрос договора свободного формата [%1] не удалось переправить на сервер."_cp};

}  // namespace

// Runs before Submit opens its transaction. The document object serves only the lock check and the
// move; MarkRequested loads the stored row afresh, by then back from the archive.
template <class Document, uint32_t Code>
void CTavDocumentKindQuery<Document, Code>::PrepareRequest() {
  Document document;
  PrepareDocument(document, number_, GetSink());
}

template <class Document, uint32_t Code>
bool CTavDocumentKindQuery<Document, Code>::MarkRequested() {
  Document document;
  if (!document.Load(number_)) return false;
  document.GetRecord()->request = 1;
  document.Update();
  return true;
}

template <class Document, uint32_t Code>
ComposeResultPtr CTavDocumentKindQuery<Document, Code>::ComposeRequest() {
  typename SRequestComposer<Document>::Type composer;
  composer.Compose(number_);
  // Writes the message row inside Submit's transaction, so the row and the request flag are
  // committed or undone together.
  composer.StoreOutgoing();
  return composer.GetResult();
}

// The template's members are defined in this source file, so other units link only against the
// kinds instantiated here. A new kind also needs a PrepareDocument overload and a composer
// specialisation.
template class CTavDocumentKindQuery<tav::CAgreement, trs::eTavAgreementQuery>;
template class CTavDocumentKindQuery<tav::CFreedoc, trs::eTavFreedocQuery>;

CTavAgreementQuery::CTavAgreementQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CTavDocumentKindQuery(source, cookie, payload, kAgreementTexts) {}

CTavFreedocQuery::CTavFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CTavDocumentKindQuery(source, cookie, payload, kFreedocTexts) {}
