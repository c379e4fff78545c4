#include "requests/update/user_update.h"

#include <cstring>

#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "objects/users/profile.h"

using namespace tav::literals;

namespace {

// The password history: ten stored forms of 44 characters, newest first.
constexpr size_t kHistoryEntries = 10;
constexpr size_t kEntry = tav::security::kPasswordHashLength;
static_assert(kHistoryEntries * kEntry < sizeof(tavdata::CUserStruct::passwords));

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Entry i of a history field (empty: all zero).
std::string HistoryEntry(const tavdata::CUserStruct& user, size_t i) {
  const char* at = user.passwords + i * kEntry;
  return std::string(at, ::strnlen(at, kEntry));
}

// Wipes a text that held a password.
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

CUpdateUserQuery::CUpdateUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CUpdateQuery(source, cookie) {
  if (tav::GetPayloadSize(payload) != sizeof(tavdata::CUserStruct) || payload->GetData() == nullptr)
    throw eutil::CArgumentNullException("Not initialized IData", nullptr);
  user_ = std::make_unique<tav::CUser>();
  user_->SetData(payload);
  name_ = user_->GetName();
}

CUpdateUserQuery::~CUpdateUserQuery() {
  // Whatever the outcome, the plain password does not outlive the request.
  if (user_ && user_->GetData() && user_->GetData()->GetData()) {
    tavdata::CUserStruct* r = user_->GetUserStruct();
    if (!tav::security::IsPasswordHash(tavdata::FieldText(r->password)))
      std::memset(r->password, 0, sizeof r->password);
  }
}

void CUpdateUserQuery::LogReceived() {
  Log().Info("Получен запрос на обновление информации о пользователе от администратора %1."_cp,
             LogSafeText(GetUserName()));
}
std::string CUpdateUserQuery::LostCommitCheck() {
  return "Look at user " + name_ + " in the list of users before sending the change again: the change may be stored.";
}
void CUpdateUserQuery::LogSatisfied() { Log().Info("Информация о пользователе %1 обновлена."_cp, LogSafeText(name_)); }
void CUpdateUserQuery::LogNotSatisfied() {
  Log().Error("Не удалось обновить информацию о пользователе %1."_cp, LogSafeText(name_));
}
void CUpdateUserQuery::LogUpdateFailure(const std::string& reason) {
  Log().Error("Не удалось обновить информацию о пользователе %1 (%2)."_cp, LogSafeText(name_), reason);
}

void CUpdateUserQuery::Refuse(const std::string& reason) {
  LogUpdateFailure(reason);
  throw CUpdateRefusal(E_INVALIDARG, reason);
}

void CUpdateUserQuery::CheckLock() { user_->CheckLock(GetSink()); }
void CUpdateUserQuery::ReleaseLock() { user_->Unlock(); }

void CUpdateUserQuery::CheckRights() {
  TAVConnectionSink* sink = GetSink();
  admin_ = sink != nullptr && sink->CheckAdminRight();
  if (admin_) return;
  // A user may change his own record (exact name), not another's.
  if (name_ != GetUserName()) throw CUpdateRefusal(E_ACCESSDENIED);
}

void CUpdateUserQuery::ValidateChange() {
  // Without the administrator right the row is the session user's.
  const std::string login = admin_ ? name_ : GetUserName();
  const std::optional<tavdata::CUserStruct> stored = tav::Profile::Instance()->FindUser(login);
  if (!stored) Refuse(std::string("Попытка изменить несуществующего пользователя."_cp));
  stored_ = *stored;

  std::string offered = tavdata::FieldText(user_->GetUserStruct()->password);
  password_changed_ = !offered.empty() && !tav::security::VerifyPassword(offered, tavdata::FieldText(stored_.password));
  if (password_changed_) {
    const std::string too_short = tav::PasswordLengthRefusal(offered);
    if (!too_short.empty()) {
      Wipe(offered);
      Refuse(too_short);
    }
  }
  if (password_changed_ && CSettings::Instance()->CheckOldPasswords) {
    for (size_t i = 0; i < kHistoryEntries; ++i) {
      const std::string entry = HistoryEntry(stored_, i);
      if (!entry.empty() && tav::security::VerifyPassword(offered, entry)) {
        Wipe(offered);
        Refuse(std::string("Выбранный пароль использовался ранее."_cp));
      }
    }
  }
  Wipe(offered);
}

void CUpdateUserQuery::PrepareRecord() {
  tavdata::CUserStruct* request = user_->GetUserStruct();
  tavdata::CUserStruct out;
  if (admin_) {
    out = *request;
  } else {
    // His own record: only the full name and the password are his to change.
    out = stored_;
    std::memcpy(out.fio, request->fio, sizeof out.fio);
  }
  // The row that was found is the row written.
  out.id = stored_.id;
  SetText(out.name, tavdata::FieldText(stored_.name));

  if (password_changed_) {
    std::string offered = tavdata::FieldText(request->password);
    // The stored form heads the history; the oldest entry drops out. A user
    // who had no password adds no empty entry (it would end the history).
    std::memset(out.passwords, 0, sizeof out.passwords);
    size_t at = 0;
    const std::string current = tavdata::FieldText(stored_.password);
    if (!current.empty()) {
      std::memcpy(out.passwords, current.data(), std::min(current.size(), kEntry));
      at = 1;
    }
    for (size_t i = 0; at < kHistoryEntries && i < kHistoryEntries; ++i) {
      const std::string entry = HistoryEntry(stored_, i);
      if (entry.empty()) break;
      std::memcpy(out.passwords + at * kEntry, entry.data(), entry.size());
      ++at;
    }
    SetText(out.password, tav::security::HashPassword(offered));
    Wipe(offered);
    out.need_to_change_pwd = request->need_to_change_pwd;
    out.pwd_modify_time = eutil::CSystemTime::Now().Get();
  } else {
    std::memcpy(out.password, stored_.password, sizeof out.password);
    std::memcpy(out.passwords, stored_.passwords, sizeof out.passwords);
    if (!admin_) out.need_to_change_pwd = stored_.need_to_change_pwd;
  }
  if (stored_.is_frozen != 0 && out.is_frozen == 0) std::memset(&out.last_login_time, 0, sizeof out.last_login_time);
  out.modify_time = eutil::CSystemTime::Now().Get();
  // Over the payload's bytes: the plain password is gone from here on.
  user_->SetUserStruct(out);
  std::memset(out.password, 0, sizeof out.password);
}

void CUpdateUserQuery::UpdateRecord() { user_->Update(); }
