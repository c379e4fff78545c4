#include "requests/sessions/login.h"

#include <openssl/crypto.h>

#include <cstring>
#include <optional>

#include "common/log/log_tally.h"
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "common/time/mw_time.h"
#include "database/connection/database.h"
#include "objects/users/profile.h"
#include "requests/frame/net_module.h"
#include "requests/sessions/password_checks.h"
#include "transport/connection_pool.h"

using namespace tav::literals;

namespace {

constexpr uint32_t kLoginSize = sizeof(tavdata::CLoginStruct);
constexpr uint32_t kCertStepPriority = 4;
constexpr uint32_t kAdminBit = 0x100;

bool IsEmptyTime(const SYSTEMTIME& t) {
  return t.wYear == 0 && t.wMonth == 0 && t.wDay == 0 && t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0 &&
         t.wMilliseconds == 0;
}

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

CLoginQuery::CLoginQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SProductVersion& expected)
    : CConnSignal(source, cookie), payload_(payload), expected_(expected) {
  if (payload_ == nullptr || payload_->GetData() == nullptr) return;
  // Fields are read from a whole record within their widths; a short
  // payload leaves the rest of the record at its default.
  tavdata::CLoginStruct record;
  std::memcpy(static_cast<void*>(&record), payload_->GetData(), std::min(payload_->GetSize(), kLoginSize));
  login_ = tavdata::FieldText(record.name);
  password_ = tavdata::FieldText(record.password);
  client_ = {record.majVer, record.minVer, record.buildNo};
  OPENSSL_cleanse(record.password, sizeof(record.password));
}

CLoginQuery::~CLoginQuery() {
  Wipe(password_);
  // The offered password leaves memory with the request.
  if (payload_ && payload_->GetData() && payload_->GetSize() > offsetof(tavdata::CLoginStruct, password)) {
    const uint32_t end = std::min<uint32_t>(payload_->GetSize(), offsetof(tavdata::CLoginStruct, majVer));
    const uint32_t begin = offsetof(tavdata::CLoginStruct, password);
    OPENSSL_cleanse(static_cast<char*>(payload_->GetData()) + begin, end - begin);
  }
}

void CLoginQuery::LogSatisfied() { Log().Kept().Info("Пользователь %1 вошел в систему."_cp, LogSafeText(login_)); }

void CLoginQuery::LogNotSatisfied() {
  // Counted by the peer's address: a refused login ends its session, and a
  // peer may try again at once from a new one. Kept for a user that
  // exists; a name no user has is a stranger's.
  const std::string text = FormatArgs("Пользователю %1 не удалось войти в систему."_cp, LogSafeText(login_));
  if (GetSink())
    GetSink()->AddressLog().WriteText(FailureLog(), kLogError, text, login_, true);
  else
    FailureLog().Error("%1", text);
}

void CLoginQuery::CheckVersion() const {
  if (payload_ == nullptr || payload_->GetData() == nullptr || payload_->GetSize() < kLoginSize ||
      client_.major != expected_.major || client_.minor != expected_.minor || client_.build != expected_.build)
    ThrowResult(E_K_VERSION_MISMATCH);
}

void CLoginQuery::CheckSingleSession(const tavdata::CUserStruct& user) const {
  if (CSettings::Instance()->AllowMultipleLogins) return;
  if (static_cast<uint32_t>(user.perms) & kAdminBit) return;
  if (CConnectionPool::Instance()->FindSinkByUser(login_) != nullptr) ThrowResult(E_K_ALREADY_LOGGEDIN);
}

void CLoginQuery::FillReply(const tavdata::CUserStruct& user) {
  reply_.m_user = user;
  std::memset(reply_.m_user.password, 0, sizeof(reply_.m_user.password));
  std::memset(reply_.m_user.passwords, 0, sizeof(reply_.m_user.passwords));
  const CSettings& settings = *CSettings::Instance();
  tavdata::CPasswordPolicyStruct& policy = reply_.m_policy;
  policy.m_minPasswordLength = settings.MinPasswordLength;
  policy.m_useTangledPassword = settings.UseTangledPassword;
  policy.m_checkOldPasswords = settings.CheckOldPasswords;
  policy.m_breakInactiveConnectionTime = settings.BreakInactiveConnectionTime;
  policy.m_allowMultipleLogins = settings.AllowMultipleLogins;
  policy.m_passwordLifeTimeLeft = 0;
  if (settings.PasswordLifeTime > 0) {
    // A password that was never set has its whole lifetime ahead.
    if (IsEmptyTime(user.pwd_modify_time)) {
      policy.m_passwordLifeTimeLeft = settings.PasswordLifeTime;
    } else {
      CKxTime until(user.pwd_modify_time);
      until.AddHours(settings.PasswordLifeTime);
      policy.m_passwordLifeTimeLeft = until.DiffHours(CKxTime::Now());
    }
  }
}

void CLoginQuery::Refuse(ResultCode code) {
  std::string text(tav::GetLoginResultMessage(code));
  // A code the login's table has no text for, after the database refused
  // a write as read-only (the user row's update on a standby): the
  // database's words, not a wrong user's.
  const std::string refusal = tav::db::CDatabase::DatabaseRefusal();
  if (code != 0 && text == tav::GetLoginResultMessage(0) && !refusal.empty()) text = refusal;
  // Each user name's refusal is a kind of its own.
  if (GetSink())
    GetSink()->AddressLog().WriteAs(FailureLog(), kLogError, text + '\n' + login_, text, login_);
  else
    FailureLog().Error("%1", text);
  ReplyError(code, text);
  if (GetSink()) GetSink()->CloseConnection();
}

bool CLoginQuery::LoadCertificates() {
  ITAVNet* net = GetRequestNet();
  if (net == nullptr) return true;
  const std::optional<tavdata::CUserStruct> user = tav::Profile::Instance()->FindUser(login_);
  const int32_t engine = (user && user->snils[0] != '\0') ? user->engine : -1;
  // Fails closed: any refusal of the crypto engine ends the login. A
  // service that cannot be reached now is no wrong login: the operator is
  // told there is no connection and may try again.
  const ResultCode loaded = net->LoadCertificates(engine);
  if (loaded == E_N_MAIL_NOTINITED) {
    const std::string text =
        FormatArgs("Нет связи с почтовой службой: вход пользователя %1 не выполнен"_cp, LogSafeText(login_));
    Log().Error("%1", text);
    ReplyError(E_DB_NO_CONNECTION, text);
    if (GetSink()) GetSink()->CloseConnection();
    return false;
  }
  if (Failed(loaded)) ThrowResult(E_NET_ERROR);
  return true;
}

void CLoginQuery::QueueCertificateStep() {
  auto* copy = new CData<tavdata::CLoginStruct>();
  ResultCode rc = copy->Allocate(kDefaultRecordSize);
  if (Succeeded(rc)) rc = copy->Write(payload_->GetData(), kLoginSize);
  if (Succeeded(rc))
    rc = CMainQueue::Instance().PostFromConnection(kCertStepPriority, nullptr, GetSink(), trs::eLoginCertQuery,
                                                   GetCookie(), copy, std::string());
  if (Failed(rc)) {
    copy->Release();
    ThrowResult(rc);
  }
}

void CLoginQuery::Execute() {
  // Until the login succeeds, what it makes the layers below log (the
  // reads of the user's row) is a stranger's.
  const CLogTally::StrangerScope stranger(GetSink() ? GetSink()->PeerAddress() : std::string(), login_);
  try {
    CheckVersion();
    tav::Profile* profile = tav::Profile::Instance();
    known_ = profile->FindUser(login_).has_value();
    Check(profile->BeginLogin(login_), false);
  } catch (const CTavException& e) {
    Refuse(e.GetCode());
  }
}

void CLoginQuery::Check(const tav::Profile::LoginCheck& begun, bool certificate_step) {
  CPasswordChecks& checks = CPasswordChecks::Instance();
  if (begun.decided || !checks.Started() || GetSink() == nullptr) {
    tav::Profile* profile = tav::Profile::Instance();
    ResultCode rc = begun.code;
    if (!begun.decided) {
      const tav::Profile::LoginVerdict verdict = tav::Profile::VerifyLogin(begun, TakePassword());
      // The password was right: what the login logs from here on is its
      // user's, and the name has proved itself from the address.
      if (verdict.match) CLogTally::StrangerScope::LeaveCurrent();
      rc = profile->FinishLogin(login_, begun, verdict);
    }
    Conclude(rc, begun.known);
    return;
  }
  auto check = std::make_unique<CPasswordChecks::Check>();
  check->sink = GetSink();
  check->cookie = GetCookie();
  check->certificate_step = certificate_step;
  check->login = login_;
  if (payload_ && payload_->GetData())
    check->record.assign(static_cast<const char*>(payload_->GetData()), std::min(payload_->GetSize(), kLoginSize));
  check->begun = begun;
  checks.Submit(std::move(check), TakePassword());
}

void CLoginQuery::Resume(uint32_t id, const SProductVersion& expected) {
  const std::unique_ptr<CPasswordChecks::Check> check = CPasswordChecks::Instance().Take(id);
  if (!check) return;
  CData<tavdata::CLoginStruct> record;
  if (Failed(record.Allocate(kDefaultRecordSize)) ||
      Failed(record.Write(check->record.data(), uint32_t(check->record.size()))))
    return;
  const CSignalSource source{nullptr, check->sink, 0};
  std::unique_ptr<CLoginQuery> query;
  if (check->certificate_step)
    query = std::make_unique<CLoginCertQuery>(&source, check->cookie, &record, expected);
  else
    query = std::make_unique<CLoginQuery>(&source, check->cookie, &record, expected);
  query->known_ = check->begun.known;
  const CLogTally::StrangerScope stranger(check->sink ? check->sink->PeerAddress() : std::string(), check->login);
  if (check->verdict.match) CLogTally::StrangerScope::LeaveCurrent();
  try {
    query->Conclude(tav::Profile::Instance()->FinishLogin(check->login, check->begun, check->verdict),
                    check->begun.known);
  } catch (const CTavException& e) {
    query->Refuse(e.GetCode());
  }
}

void CLoginQuery::Conclude(ResultCode rc, bool known) {
  known_ = known;
  // A name without a user gets the answer of a wrong password (after the
  // same verification), so the answer does not tell which names exist.
  if (!known && rc == E_K_LOGIN_FROZEN) rc = E_K_WRONG_PASSWORD;
  if (rc == S_K_NEED_CERT_LOGIN) {
    if (LoadCertificates()) QueueCertificateStep();
    return;
  }
  ThrowIfFailed(rc);
  tav::Profile* profile = tav::Profile::Instance();
  // The check has just written the record (last login time, failures).
  const std::optional<tavdata::CUserStruct> current = profile->FindUser(login_);
  if (!current) ThrowResult(E_K_LOGIN_FROZEN);
  CheckSingleSession(*current);
  GetSink()->SetUserName(login_);
  FillReply(*current);
  ReplyOk();
}

void CLoginCertQuery::LogSatisfied() {
  Log().Kept().Info("Пользователь %1 вошел в систему. Сертификат подтвержден."_cp, LogSafeText(login_));
}

void CLoginCertQuery::LogNotSatisfied() {
  Log().Kept().Error("Пользователю %1 не удалось войти в систему с сертификатом."_cp, LogSafeText(login_));
}

void CLoginCertQuery::Execute() {
  // The operator left before the step came round.
  if (GetSink() == nullptr || !CConnectionPool::Instance()->ContainsSink(GetSink())) return;
  // The step follows a password that was right: its user exists.
  known_ = true;
  Log().Info("Обработка LoginCertQuery"_cp);
  try {
    CheckVersion();
    Check(tav::Profile::Instance()->BeginLogin(login_), true);
  } catch (const CTavException& e) {
    Refuse(e.GetCode());
  }
}

void CLoginCertQuery::Conclude(ResultCode rc, bool) {
  tav::Profile* profile = tav::Profile::Instance();
  if (rc == E_K_LOGIN_FROZEN || rc == E_K_PWD_EXPIRED) Log().Kept().Error("%1", tav::GetLoginResultMessage(rc));
  const std::optional<tavdata::CUserStruct> user = profile->FindUser(login_);
    // Fails closed: a certificate that is not ready refuses the login,
    // also while the certificate list is being reloaded.
    if (!user || !user->ready) ThrowResult(E_K_CERT_UNAVAILABLE);
    ThrowIfFailed(rc);
    CheckSingleSession(*user);
    FillReply(*user);
    GetSink()->SetUserName(login_);
    if (ITAVNet* net = GetRequestNet()) net->LoadUserCertificate(reply_.m_user.engine);
    ReplyOk();
}

void CLogoutQuery::Execute() {
  TAVConnectionSink* sink = GetSink();
  if (sink) CLockManager::Instance().ReleaseAll(sink);
  ReplyOk();
  if (sink == nullptr) return;
  const std::string name = sink->GetUserName();
  bool known = false;
  try {
    known = !name.empty() && tav::Profile::Instance()->FindUser(name).has_value();
  } catch (const CTavException& e) {
    Log().Error("%1", LogSafeText(e.what()));
  }
  sink->CloseConnection();
  try {
    if (known) tav::Profile::Instance()->ClearCertificate(name);
  } catch (const CTavException& e) {
    Log().Error("%1", LogSafeText(e.what()));
  }
  CLogHandle{CLogger::Instance(), kLogSession}.Kept().Info("Пользователь %1 вышел из системы"_cp, LogSafeText(name));
  if (CConnectionPool::Instance()->SinkCount() == 0) {
    if (ITAVNet* net = GetRequestNet()) net->LoadUserCertificate(-1);
  }
}
