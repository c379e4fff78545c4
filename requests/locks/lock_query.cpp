/*
 * Handles the requests that lock and unlock a single document or a whole handbook. Two frames fix
 * the order of steps, and a CTavException thrown by a step inside their try blocks becomes an
 * error reply. Documents and handbooks each have a lock and an unlock class on top of the frames,
 * and a constant spec supplies what differs: how to make the object, the log texts and, for
 * handbooks, the notices. The concrete queries at the end do little more than pick a spec. Locking
 * a handbook clears its modified flags, and unlocking sends notices for the flags set since, so
 * the two halves work through that shared state.
 */
#include "requests/locks/lock_query.h"

#include <cstring>

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

// A missing right: E_ACCESSDENIED whose text is the code's name and text.
void RequireRight(bool granted) {
  // Called from the CheckRights steps, which both frames run first, so a refusal leaves every lock
  // as it was.
  if (!granted) throw CTavException(E_ACCESSDENIED);
}

}  // namespace

// ---- the frames -----------------------------------------------------------------

// Both frames answer a failure with its code and its text (what(): the
// code's name and text when the failure carries no text of its own).
void CLockQuery::Execute() {
  // Logged before any check, so refused requests leave a trace too.
  LogReceived();
  try {
    // The order decides which error is reported: a user without the right gets E_ACCESSDENIED
    // whether or not the object is locked. CheckLock comes before Lock so that a refusal there
    // stops the request with nothing taken.
    CheckRights();
    CheckLock();
    Lock();
    ReplyOk();
  } catch (const CTavException& e) {
    // Only CTavException is turned into a reply; an exception of another type leaves Execute.
    ReplyError(e.GetCode(), e.what());
  }
}

void CUnlockQuery::Execute() {
  LogReceived();
  try {
    // The unlock frame has no CheckLock step, so a check on the request's data has to be made
    // inside Unlock itself.
    CheckRights();
    Unlock();
    ReplyOk();
    // Runs last, when the lock is released and the requester has been answered. A failed Unlock
    // jumps to the catch, so nothing is announced for a lock that was not released.
    AfterUnlock();
  } catch (const CTavException& e) {
    ReplyError(e.GetCode(), e.what());
  }
}

CDocumentNumber::CDocumentNumber(IData* payload) {
  // Without a payload, or with one that has no data, the number stays empty. The constructor does
  // not throw for it, and the request goes on with an empty number.
  if (payload == nullptr) return;
  const char* data = static_cast<const char*>(payload->GetData());
  // The number ends at the first zero byte or at the end of the payload, whichever comes first. A
  // 20-byte payload that starts with "A-1" and a zero gives 3 characters, and one without any zero
  // is read for its 20 bytes and no further.
  if (data != nullptr) number_.assign(data, strnlen(data, payload->GetSize()));
}

// The length is tested here and not in the constructor because the queries call this from inside
// Execute, where the exception becomes an E_INVALIDARG reply with the given text. A number of
// exactly kMaxLength characters passes.
const std::string& CDocumentNumber::Checked(std::string_view refusal) const {
  if (number_.size() > kMaxLength) throw CTavException(E_INVALIDARG, std::string(refusal));
  return number_;
}

// ---- documents ------------------------------------------------------------------

CLockDocumentQuery::CLockDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload,
                                       const SDocumentLockSpec& spec)
    : CLockQuery(source, cookie), spec_(spec), number_(payload), document_(spec.make_document(number_.Text())) {}

// This runs before the length check, so the number is still whatever the client sent, of any
// length. It goes through LogSafeText for that reason, and so does the user name.
void CLockDocumentQuery::LogReceived() {
  Log().Info(spec_.lock_received, LogSafeText(number_.Text()), LogSafeText(GetUserName()));
}
void CLockDocumentQuery::LogSatisfied() { Log().Info(spec_.lock_satisfied); }
void CLockDocumentQuery::LogNotSatisfied() { Log().Error(spec_.lock_not_satisfied); }
// Locking a document takes the edit right; the handbook queries below ask for a different one.
void CLockDocumentQuery::CheckRights() { RequireRight(GetSink()->CheckEditRight()); }
void CLockDocumentQuery::CheckLock() {
  (void)number_.Checked(spec_.number_too_long);
  // The number was handed to document_ at construction, so the check above is made only for its
  // exception, and it must come first to keep an overlong number from reaching the lock check.
  document_->CheckLock(GetSink());
}

// document_ is made from number_, so number_ has to stay declared before it in the class: C++
// initialises members in the order of declaration, whatever this list says. The document gets the
// number unchecked, as the length is tested only when Unlock runs.
CUnlockDocumentQuery::CUnlockDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload,
                                           const SDocumentLockSpec& spec, bool forced)
    : CUnlockQuery(source, cookie),
      spec_(spec),
      forced_(forced),
      number_(payload),
      document_(spec.make_document(number_.Text())) {}

void CUnlockDocumentQuery::LogReceived() {
  // Both texts take the same two arguments, the number and the user, so the flag changes the
  // wording alone.
  Log().Info(forced_ ? spec_.forced_unlock_received : spec_.unlock_received, LogSafeText(number_.Text()),
             LogSafeText(GetUserName()));
}
void CUnlockDocumentQuery::LogSatisfied() { Log().Info(spec_.unlock_satisfied); }
void CUnlockDocumentQuery::LogNotSatisfied() { Log().Error(spec_.unlock_not_satisfied); }
// A forced unlock asks for the administrator's right instead of the edit right, not in addition to
// it.
void CUnlockDocumentQuery::CheckRights() {
  RequireRight(forced_ ? GetSink()->CheckAdminRight() : GetSink()->CheckEditRight());
}
// Tests the length here for want of an earlier step in the unlock frame. An overlong number throws
// before the document is asked to release anything.
void CUnlockDocumentQuery::Unlock() {
  (void)number_.Checked(spec_.number_too_long);
  document_->Unlock();
}

namespace {

// The fields are filled by position: the factory, three texts for locking (received, done,
// failed), three for unlocking, the forced request and the overlong number. Two texts swapped by
// mistake would still compile and only show in the log. In the received texts %1 is the number and
// %2 the user.
const SDocumentLockSpec kAgreementLocks{
    [](const std::string& number) -> std::unique_ptr<tav::CRecObject> {
      // Only the number is set on the new agreement; nothing is loaded here, since the number is
      // what the lock goes by.
      auto agreement = std::make_unique<tav::CAgreement>();
      agreement->SetAgrNum(number);
      return agreement;
    },
    "Получен запрос на блокировку договора %1 от пользователя %2."_cp,
    "Договор успешно заблокирован."_cp,
    "Договор не удалось заблокировать."_cp,
    "Получен запрос на сброс блокировки договора %1 от пользователя %2."_cp,
    "Договор успешно разблокирован."_cp,
    "Договор не удалось разблокировать."_cp,
    "Получен запрос на принудительный сброс блокировки договора %1 от администратора %2."_cp,
    "Номер договора длиннее 16 символов."_cp};

// The same fields in the same order as for agreements. The factory sets the number through
// SetDocNum, and both specs return the common base, which lets the document queries work without
// knowing the kind.
const SDocumentLockSpec kFreedocLocks{
    [](const std::string& number) -> std::unique_ptr<tav::CRecObject> {
      auto freedoc = std::make_unique<tav::CFreedoc>();
      freedoc->SetDocNum(number);
      return freedoc;
    },
    "Получен запрос на блокировку договора свободного формата %1 от пользователя %2."_cp,
    "Договор свободного формата успешно заблокирован."_cp,
    "Договор свободного формата не удалось заблокировать."_cp,
    "Получен запрос на сброс блокировки договора свободного формата %1 от пользователя %2."_cp,
    "Договор свободного формата успешно разблокирован."_cp,
    "Договор свободного формата не удалось разблокировать."_cp,
    "Получен запрос на принудительный сброс блокировки договора свободного формата %1 от администратора %2."_cp,
    "Номер договора свободного формата длиннее 16 символов."_cp};

}  // namespace

// The four document queries add nothing but the choice of spec, so a change in how documents are
// locked belongs in the two classes above and reaches both kinds.
CLockAgrQuery::CLockAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CLockDocumentQuery(source, cookie, payload, kAgreementLocks) {}
// The caller decides whether the unlock is forced; the flag then selects both the required right
// and the log text.
CUnlockAgrQuery::CUnlockAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool forced)
    : CUnlockDocumentQuery(source, cookie, payload, kAgreementLocks, forced) {}
CLockFreedocQuery::CLockFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CLockDocumentQuery(source, cookie, payload, kFreedocLocks) {}
CUnlockFreedocQuery::CUnlockFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool forced)
    : CUnlockDocumentQuery(source, cookie, payload, kFreedocLocks, forced) {}

// ---- handbooks ------------------------------------------------------------------

CLockHandbookQuery::CLockHandbookQuery(const CSignalSource* source, uint32_t cookie, const SHandbookLockSpec& spec)
    : CLockQuery(source, cookie), spec_(spec), object_(spec.make_object()) {}

// A handbook is locked as a whole, so there is no number to log and %1 is the user here, unlike in
// the document texts.
void CLockHandbookQuery::LogReceived() { Log().Info(spec_.lock_received, LogSafeText(GetUserName())); }
void CLockHandbookQuery::LogSatisfied() { Log().Info(spec_.lock_satisfied); }
void CLockHandbookQuery::LogNotSatisfied() { Log().Error(spec_.lock_not_satisfied); }
// The default for handbooks; the queries for the list of users replace it with a stricter demand.
void CLockHandbookQuery::CheckRights() { RequireRight(GetSink()->CheckHandbookEditRight()); }
// The lock is taken first and the flags are cleared after it. If Lock throws, the flags stay as
// they are; cleared beforehand, a failed attempt would wipe the marks of changes made under
// someone else's lock, and that holder's unlock would then announce nothing.
void CLockHandbookQuery::Lock() {
  object_->Lock(GetSink());
  for (const SHandbookNotice& n : spec_.notices) HandbookModifiedFlags::Clear(n.handbook);
}

// The object comes from the same factory as in the lock query, this time without any argument, as
// the type alone tells which handbook is meant.
CUnlockHandbookQuery::CUnlockHandbookQuery(const CSignalSource* source, uint32_t cookie, const SHandbookLockSpec& spec)
    : CUnlockQuery(source, cookie), spec_(spec), object_(spec.make_object()) {}

void CUnlockHandbookQuery::LogReceived() { Log().Info(spec_.unlock_received, LogSafeText(GetUserName())); }
void CUnlockHandbookQuery::LogSatisfied() { Log().Info(spec_.unlock_satisfied); }
void CUnlockHandbookQuery::LogNotSatisfied() { Log().Error(spec_.unlock_not_satisfied); }
// The same right as for locking, so whoever may take a handbook lock may also ask to release it.
void CUnlockHandbookQuery::CheckRights() { RequireRight(GetSink()->CheckHandbookEditRight()); }
// Announces only what was changed since the lock was taken. If just bank accounts were modified
// under the clients' lock, one of its five notices goes out, and after an unlock without changes
// none does.
void CUnlockHandbookQuery::AfterUnlock() {
  CConnectionPool* pool = CConnectionPool::Instance();
  // The flags are read but not reset here; the next successful lock of the same handbook clears
  // them. The requester's sink goes along with each notice.
  for (const SHandbookNotice& n : spec_.notices)
    if (HandbookModifiedFlags::IsSet(n.handbook)) pool->BroadcastEmptyNotice(GetSink(), n.notice);
}

namespace {

// Turns a class into a plain function that returns it through the common base, so a spec can name
// Make<tav::CBank> where the document specs need a lambda to set the number.
template <class Object>
std::unique_ptr<tav::CRecObject> Make() {
  return std::make_unique<Object>();
}

// Each entry pairs a modified flag with the notice sent when it is set. The arrays live as long as
// the program, so the specs may refer to them freely.
constexpr SHandbookNotice kPartNotices[] = {{Handbook::kParticipants, trs::eUpdatePartNotify}};
constexpr SHandbookNotice kIssueNotices[] = {{Handbook::kIssues, trs::eUpdateIssueNotify}};
constexpr SHandbookNotice kCountryNotices[] = {{Handbook::kCountries, trs::eUpdateCountryNotify}};
constexpr SHandbookNotice kCurrencyNotices[] = {{Handbook::kCurrencies, trs::eUpdateCurrencyNotify}};
constexpr SHandbookNotice kBankNotices[] = {{Handbook::kBanks, trs::eUpdateBankNotify}};
constexpr SHandbookNotice kDepoNotices[] = {{Handbook::kDepos, trs::eUpdateDepoNotify}};
// One lock covers five handbooks: clients, bank accounts, depository accounts, client agreements
// and schemas. Locking clears all five flags, and an unlock sends between none and five notices.
constexpr SHandbookNotice kClientNotices[] = {{Handbook::kClients, trs::eUpdateClientNotify},
                                              {Handbook::kBankAccounts, trs::eUpdateBankAccNotify},
                                              {Handbook::kDepoAccounts, trs::eUpdateDepoAccNotify},
                                              {Handbook::kClientAgrs, trs::eUpdateClientAgrNotify},
                                              {Handbook::kSchemas, trs::eUpdateSchemaNotify}};
constexpr SHandbookNotice kStationNotices[] = {{Handbook::kStations, trs::eUpdateStationNotify}};

// Filled by position like the document specs, but shorter: the factory, three lock texts, three
// unlock texts and the notices. The notices must belong to the handbook that the factory makes,
// and the compiler does not check that they match.
const SHandbookLockSpec kParts{Make<tav::CParticipant>,
                               "Получен запрос на блокировку справочника Участников от пользователя %1."_cp,
                               "Справочник Участников успешно заблокирован."_cp,
                               "Справочник Участников не удалось заблокировать."_cp,
                               "Получен запрос на сброс блокировки справочника Участников от пользователя %1."_cp,
                               "Справочник Участников успешно разблокирован."_cp,
                               "Справочник Участников не удалось разблокировать."_cp,
                               kPartNotices};
const SHandbookLockSpec kIssues{Make<tav::CIssue>,
                                "Получен запрос на блокировку справочника Ценных Бумаг от пользователя %1."_cp,
                                "Справочник Ценных Бумаг успешно заблокирован."_cp,
                                "Справочник Ценных Бумаг не удалось заблокировать."_cp,
                                "Получен запрос на сброс блокировки справочника Ценных Бумаг от пользователя %1."_cp,
                                "Справочник Ценных Бумаг успешно разблокирован."_cp,
                                "Справочник Ценных Бумаг не удалось разблокировать."_cp,
                                kIssueNotices};
const SHandbookLockSpec kCountries{Make<tav::CCountry>,
                                   "Получен запрос на блокировку справочника Стран от пользователя %1."_cp,
                                   "Справочник Стран успешно заблокирован."_cp,
                                   "Справочник Стран не удалось заблокировать."_cp,
                                   "Получен запрос на сброс блокировки справочника Стран от пользователя %1."_cp,
                                   "Справочник Стран успешно разблокирован."_cp,
                                   "Справочник Стран не удалось разблокировать."_cp,
                                   kCountryNotices};
const SHandbookLockSpec kCurrencies{Make<tav::CCurrency>,
                                    "Получен запрос на блокировку справочника Валют от пользователя %1."_cp,
                                    "Справочник Валют успешно заблокирован."_cp,
                                    "Справочник Валют не удалось заблокировать."_cp,
                                    "Получен запрос на сброс блокировки справочника Валют от пользователя %1."_cp,
                                    "Справочник Валют успешно разблокирован."_cp,
                                    "Справочник Валют не удалось разблокировать."_cp,
                                    kCurrencyNotices};
const SHandbookLockSpec kBanks{Make<tav::CBank>,
                               "Получен запрос на блокировку справочника Банков от пользователя %1."_cp,
                               "Справочник Банков успешно заблокирован."_cp,
                               "Справочник Банков не удалось заблокировать."_cp,
                               "Получен запрос на сброс блокировки справочника Банков от пользователя %1."_cp,
                               "Справочник Банков успешно разблокирован."_cp,
                               "Справочник Банков не удалось разблокировать."_cp,
                               kBankNotices};
const SHandbookLockSpec kDepos{Make<tav::CDepo>,
                               "Получен запрос на блокировку справочника Депозитариев от пользователя %1."_cp,
                               "Справочник Депозитариев успешно заблокирован."_cp,
                               "Справочник Депозитариев не удалось заблокировать."_cp,
                               "Получен запрос на сброс блокировки справочника Депозитариев от пользователя %1."_cp,
                               "Справочник Депозитариев успешно разблокирован."_cp,
                               "Справочник Депозитариев не удалось разблокировать."_cp,
                               kDepoNotices};
// The texts speak of clients alone, yet this lock also stands for the accounts, agreements and
// schemas in kClientNotices, which have no lock query of their own here.
const SHandbookLockSpec kClients{Make<tav::CClient>,
                                 "Получен запрос на блокировку справочника Клиентов от пользователя %1."_cp,
                                 "Справочник Клиентов успешно заблокирован."_cp,
                                 "Справочник Клиентов не удалось заблокировать."_cp,
                                 "Получен запрос на сброс блокировки справочника Клиентов от пользователя %1."_cp,
                                 "Справочник Клиентов успешно разблокирован."_cp,
                                 "Справочник Клиентов не удалось разблокировать."_cp,
                                 kClientNotices};
const SHandbookLockSpec kStations{Make<tav::CStation>,
                                  "Получен запрос на блокировку справочника станций от пользователя %1."_cp,
                                  "Справочник станций успешно заблокирован."_cp,
                                  "Справочник станций не удалось заблокировать."_cp,
                                  "Получен запрос на сброс блокировки справочника станций от пользователя %1."_cp,
                                  "Справочник станций успешно разблокирован."_cp,
                                  "Справочник станций не удалось разблокировать."_cp,
                                  kStationNotices};
// With no notices, locking clears no flag and unlocking broadcasts nothing. The texts name an
// administrator, in line with the right that the two users queries demand.
const SHandbookLockSpec kUsers{Make<tav::CUser>,
                               "Получен запрос на блокировку списка пользователей от администратора %1."_cp,
                               "Список пользователей успешно заблокирован."_cp,
                               "Список пользователей не удалось заблокировать."_cp,
                               "Получен запрос на сброс блокировки списка пользователей от администратора %1."_cp,
                               "Список пользователей успешно разблокирован."_cp,
                               "Список пользователей не удалось разблокировать."_cp,
                               {}};

}  // namespace

// The payload parameter is left unnamed because a handbook request reads nothing from it; it keeps
// the constructor in the same shape as those of the document queries.
CLockPartsQuery::CLockPartsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kParts) {}
CUnlockPartsQuery::CUnlockPartsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kParts) {}
CLockIssuesQuery::CLockIssuesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kIssues) {}
CUnlockIssuesQuery::CUnlockIssuesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kIssues) {}
CLockCountriesQuery::CLockCountriesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kCountries) {}
CUnlockCountriesQuery::CUnlockCountriesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kCountries) {}
CLockCurrenciesQuery::CLockCurrenciesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kCurrencies) {}
CUnlockCurrenciesQuery::CUnlockCurrenciesQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kCurrencies) {}
CLockBanksQuery::CLockBanksQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kBanks) {}
CUnlockBanksQuery::CUnlockBanksQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kBanks) {}
CLockDeposQuery::CLockDeposQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kDepos) {}
CUnlockDeposQuery::CUnlockDeposQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kDepos) {}
CLockClientsQuery::CLockClientsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kClients) {}
CUnlockClientsQuery::CUnlockClientsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kClients) {}
CLockStationsQuery::CLockStationsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kStations) {}
CUnlockStationsQuery::CUnlockStationsQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kStations) {}

// Differs from the other handbook queries in the required right alone; locking, logging and
// replies come from the base.
CLockUsersQuery::CLockUsersQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CLockHandbookQuery(source, cookie, kUsers) {}
// Replaces the base check, so the handbook edit right does not count for the list of users.
void CLockUsersQuery::CheckRights() { RequireRight(GetSink()->CheckAdminRight()); }
CUnlockUsersQuery::CUnlockUsersQuery(const CSignalSource* source, uint32_t cookie, IData*)
    : CUnlockHandbookQuery(source, cookie, kUsers) {}
// Repeated because the lock and unlock queries have separate bases; an override in one has no
// effect on the other, and the two must be kept alike.
void CUnlockUsersQuery::CheckRights() { RequireRight(GetSink()->CheckAdminRight()); }
