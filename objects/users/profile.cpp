#include "objects/users/profile.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "common/errors/retry.h"
#include "common/log/log_tally.h"
#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "common/time/mw_time.h"
#include "database/connection/database.h"
#include "database/connection/statement.h"
#include "database/schema/system_descriptors.h"
#include "objects/base/tav_db.h"
#include "platform/clock.h"

namespace tav {

using namespace tav::literals;

namespace {

std::mutex g_instance_mutex;
Profile* g_instance = nullptr;

constexpr size_t kPasswordChars = sizeof(tavdata::CUserStruct::password) - 1;
constexpr size_t kSignChars = sizeof(tavdata::CUserStruct::sign) - 1;

// A stored form of the right shape that no password reaches: verifying
// against it costs what a real check costs, so an unknown login takes the
// time of a known one.
constexpr std::string_view kDummyCredential = "$p2$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Holds the main database's connection lock (the first lock of the order in
// the header) for a scope; nothing without a connection.
class ConnectionLock {
 public:
  explicit ConnectionLock(db::IDatabase* db) : db_(db) {
    if (db_) db_->Lock();
  }
  ~ConnectionLock() {
    if (db_) db_->Unlock();
  }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  db::IDatabase* db_;
};

// Wipes a password's bytes, its whole buffer, when the scope ends.
class Wipe {
 public:
  explicit Wipe(std::string& text) : text_(text) {}
  ~Wipe() { OPENSSL_cleanse(text_.data(), text_.capacity()); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  std::string& text_;
};

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool IsEmptyTime(const SYSTEMTIME& t) {
  static const SYSTEMTIME kZero{};
  return std::memcmp(&t, &kZero, sizeof t) == 0;
}

// Equality of two texts without stopping at the first difference.
bool SameProfileText(std::string_view a, std::string_view b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= unsigned(ca ^ cb);
  }
  return diff == 0;
}

// The time the users' table refuses the logins' writes of their rows for
// a cause that passes (a read-only database, no space, the database away):
// from the first refusal to the next write that succeeds. Its first
// refusal is logged, the others are counted and the count is told when
// the moment ends. Process-wide: the operator port's logins and REST's.
struct RefusedWrites {
  std::mutex mutex;
  bool on = false;
  retry::Cause cause = retry::Cause::kNone;
  ResultCode code = S_OK;
  std::string refusal;  // the database's words
  uint64_t refused = 0;
};
RefusedWrites& Refused() {
  static RefusedWrites refused;
  return refused;
}

// The cause, when it is one of the whole database's that passes (read-only,
// no space, the database away); kNone for any other.
retry::Cause OfTheDatabase(retry::Cause cause) {
  using retry::Cause;
  return cause == Cause::kReadOnly || cause == Cause::kResources || cause == Cause::kConnection ? cause
                                                                                                : Cause::kNone;
}

// The write a wrong password makes, for a name no row has: the users'
// table's update, of no row. It meets a read-only database and a database
// away as the update of a row does.
ResultCode WriteNoRow(db::IDatabase* database) {
  if (database == nullptr) return S_OK;
  db::CStatement<db::CUserDescriptor> statement(database);
  return db::RunOperation(
      statement,
      [&]() -> ResultCode {
        if (!statement.AllocOperationStatement()) return E_FAIL;
        statement.SetSql("UPDATE [User] SET [login_errors] = [login_errors] WHERE 1 = 0");
        return statement.Execute() ? S_OK : E_FAIL;
      },
      [](ResultCode) {});
}

}  // namespace

void Profile::WriteLoginRow(bool no_row) {
  ResultCode rc = S_OK;
  retry::Cause met = retry::Cause::kNone;
  // The database's words for this write alone (a thread's earlier ones
  // come back when it has none).
  const std::string outer_refusal = db::CDatabase::DatabaseRefusal();
  db::CDatabase::ClearDatabaseRefusal();
  struct Words {
    const std::string& outer;
    ~Words() {
      if (db::CDatabase::DatabaseRefusal().empty() && !outer.empty()) db::CDatabase::NoteDatabaseRefusal(outer);
    }
  } words{outer_refusal};
  {
    // What the write makes the database layer log is held: during a
    // moment it is said once, not at every login.
    CLineHold hold;
    const retry::CMetScope scope;
    try {
      if (no_row)
        rc = WriteNoRow(GetDatabase());
      else
        Update();
    } catch (const CTavException& e) {
      rc = e.GetCode();
    }
    // Only what the whole database does for a while makes a moment; a
    // lock or a conflict is the row's own.
    if (Failed(rc)) met = OfTheDatabase(retry::MetCause());
    // (A connection lost is told by the database layer, once an outage.)
    if (retry::Mends(met) && met != retry::Cause::kConnection) hold.Drop();
  }
  db::CDatabase* database = db::AsDatabase(GetDatabase());
  const CLogHandle log{database ? database->GetLogger() : nullptr, kLogDatabase};
  RefusedWrites& moment = Refused();
  std::unique_lock lock(moment.mutex);
  if (Succeeded(rc) && no_row && moment.on && moment.cause == retry::Cause::kResources) {
    // A write of no row needs no space: while the last write of a row
    // met none, a name no user has meets what a user's name would.
    rc = moment.code;
    met = moment.cause;
    retry::NoteMet(met);
    db::CDatabase::NoteDatabaseRefusal(moment.refusal);
  }
  if (Succeeded(rc)) {
    if (!moment.on) return;
    const uint64_t refused = moment.refused;
    moment.on = false;
    moment.cause = retry::Cause::kNone;
    moment.code = S_OK;
    moment.refusal.clear();
    moment.refused = 0;
    lock.unlock();
    if (log.logger)
      log.Kept().Info("Logins write the users' table again: %1 login writes were refused meanwhile",
                      std::to_string(refused));
    return;
  }
  if (!retry::Mends(met)) {
    lock.unlock();
    ThrowResult(rc);
  }
  // The moment's cause is what the last refused write met.
  const bool first = !moment.on;
  moment.on = true;
  moment.cause = met;
  moment.code = rc;
  moment.refusal = db::CDatabase::DatabaseRefusal();
  ++moment.refused;
  const std::string refusal = moment.refusal;
  lock.unlock();
  if (first && log.logger)
    log.Kept().Error("Logins cannot write the users' table (%1): %2; the refusals are counted until a write succeeds",
                     retry::CauseText(met), refusal);
  ThrowResult(rc);
}

Profile* Profile::Instance() {
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  if (!g_instance) g_instance = new Profile();
  // Made before the database pair was set (the certificate list's reset at
  // the network module's start): bind once the main database exists.
  if (!g_instance->GetDb()) g_instance->UseMainDb();
  return g_instance;
}

void Profile::Destroy() {
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

bool Profile::ReadUser(const std::string& login) {
  NewData();
  return ReadRecord(GetTableName(), data_, "name = " + SqlText(login), "", false);
}

std::map<std::string, Profile::CertEntry>::iterator Profile::HeldUserCertificate() {
  const tavdata::CUserStruct* user = GetRecord();
  const std::string snils = FieldText(user->snils, sizeof user->snils);
  // A certificate without an owner's SNILS belongs to no user: users without
  // a SNILS never take its state.
  if (snils.empty()) return certificates_.end();
  return certificates_.find(snils);
}

void Profile::MergeCertificate() {
  tavdata::CUserStruct* user = GetRecord();
  const auto it = HeldUserCertificate();
  const CertEntry entry = it != certificates_.end() ? it->second : CertEntry{};
  user->ready = entry.ready;
  user->can_sign_fk = entry.can_sign_fk;
  user->engine = certificates_stale_ ? -1 : entry.engine;
  CopyField(user->sign, kSignChars, entry.sign);
}

std::optional<tavdata::CUserStruct> Profile::FindUser(const std::string& login) {
  ConnectionLock connection(GetDatabase());
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ReadUser(login)) return std::nullopt;
  MergeCertificate();
  return *GetRecord();
}

bool Profile::IsPasswordExpired(const tavdata::CUserStruct& user) {
  const int32_t hours = CSettings::Instance()->PasswordLifeTime;
  if (hours == 0 || IsEmptyTime(user.pwd_modify_time)) return false;
  CKxTime until(user.pwd_modify_time);
  until.AddHours(hours);
  return until < CKxTime::Now();
}

bool Profile::IsAccountInactive(const tavdata::CUserStruct& user) {
  const int32_t days = CSettings::Instance()->MaxInactiveAccountTime;
  if (days == 0 || IsEmptyTime(user.last_login_time)) return false;
  CKxTime until(user.last_login_time);
  until.AddDays(days);
  return until < CKxTime::Now();
}

bool Profile::IsFrozen(const tavdata::CUserStruct* user) { return user == nullptr || user->is_frozen != 0; }

ResultCode Profile::CheckLogin(const std::string& login, std::string password, const Wanted& wanted) {
  Wipe wipe(password);
  // The row is read under both locks, the password derived outside them (no
  // statement of the main thread waits for a derivation), and the outcome
  // written under them again, to the row as it is then.
  const LoginCheck check = BeginLogin(login, wanted);
  if (check.decided) return check.code;
  if (wanted && !wanted()) return E_Q_ERROR_CONNABORTED;
  const LoginVerdict verdict = VerifyLogin(check, std::move(password));
  // The password was right: what the rest of the login logs is its user's,
  // no stranger's (when the caller opened a stranger's scope).
  if (verdict.match) CLogTally::StrangerScope::LeaveCurrent();
  return FinishLogin(login, check, verdict, wanted);
}

Profile::LoginCheck Profile::BeginLogin(const std::string& login, const Wanted& wanted) {
  LoginCheck check;
  ConnectionLock connection(GetDatabase());
  std::lock_guard<std::mutex> guard(mutex_);
  check.known = ReadUser(login);
  if (!check.known) return check;
  tavdata::CUserStruct* user = GetRecord();
  check.decided = true;
  if (IsFrozen(user)) {
    check.code = E_K_LOGIN_FROZEN;
  } else if (IsPasswordExpired(*user)) {
    check.code = E_K_PWD_EXPIRED;
  } else if (wanted && !wanted()) {
    check.code = E_Q_ERROR_CONNABORTED;
  } else if (IsAccountInactive(*user)) {
    user->is_frozen = 1;
    WriteLoginRow(false);
    check.code = E_ACCESSDENIED;
  } else {
    check.decided = false;
    check.stored = FieldText(user->password, sizeof user->password);
  }
  return check;
}

Profile::LoginVerdict Profile::VerifyLogin(const LoginCheck& check, std::string password) {
  Wipe wipe(password);
  // One derivation on every path, so the kind of stored value does not
  // show in the time taken. A value of another form (written before the
  // salted form) is compared as text and replaced by the salted form once
  // it matched; an empty one never matches. A login that matches no row
  // is answered as a frozen account is, after a real check's time.
  LoginVerdict verdict;
  if (check.known && security::IsPasswordHash(check.stored)) {
    verdict.match = security::VerifyPassword(password, check.stored);
  } else {
    security::VerifyPassword(password, kDummyCredential);
    verdict.match = check.known && !check.stored.empty() && SameProfileText(password, check.stored);
    verdict.rewrite = verdict.match;
  }
  if (verdict.rewrite) verdict.salted = security::HashPassword(password);
  return verdict;
}

ResultCode Profile::FinishLogin(const std::string& login, const LoginCheck& check, const LoginVerdict& verdict,
                                const Wanted& wanted) {
  if (check.decided) return check.code;
  ConnectionLock connection(GetDatabase());
  std::lock_guard<std::mutex> guard(mutex_);
  // Asked again once the connection is this login's and before its read:
  // a check nobody waits for writes nothing.
  const auto given_up = [&] { return wanted && !wanted(); };
  if (given_up()) return E_Q_ERROR_CONNABORTED;
  if (!check.known) {
    // A name no user has takes the way of a wrong password: the row read
    // again and the failure counter's write, of no row, so a moment that
    // refuses writes refuses it as it refuses a user's (and a row made
    // meanwhile was not the one checked).
    if (!ReadUser(login)) {
      if (given_up()) return E_Q_ERROR_CONNABORTED;
      WriteLoginRow(true);
    }
    return E_K_LOGIN_FROZEN;
  }
  // The row changed its password or was frozen or deleted meanwhile: the
  // check was against what is no longer there.
  if (!ReadUser(login)) return E_K_LOGIN_FROZEN;
  tavdata::CUserStruct* user = GetRecord();
  if (IsFrozen(user)) return E_K_LOGIN_FROZEN;
  if (FieldText(user->password, sizeof user->password) != check.stored) return E_K_WRONG_PASSWORD;
  if (given_up()) return E_Q_ERROR_CONNABORTED;

  if (!verdict.match) {
    const int32_t errors = user->login_errors;
    user->login_errors = errors < std::numeric_limits<int32_t>::max() ? errors + 1 : errors;
    const int32_t limit = CSettings::Instance()->MaxLoginFailures;
    if (limit != 0 && limit < user->login_errors) user->is_frozen = 1;
    WriteLoginRow(false);
    return E_K_WRONG_PASSWORD;
  }

  user->last_login_time = platform::Clock::Get().LocalTime();
  user->login_errors = 0;
  if (verdict.rewrite) CopyField(user->password, kPasswordChars, verdict.salted);
  WriteLoginRow(false);
  return user->snils[0] != 0 ? S_K_NEED_CERT_LOGIN : S_OK;
}

void Profile::SetCertificate(bool reset, const std::string& snils, bool ready, bool can_sign_fk, int32_t engine,
                             const std::string& sign) {
  std::lock_guard<std::mutex> guard(mutex_);
  certificate_changes_.fetch_add(1);
  if (reset) {
    certificates_stale_ = 1;
    for (auto& [key, entry] : certificates_) entry.engine = -1;
    return;
  }
  certificates_stale_ = 0;
  CertEntry& entry = certificates_[snils];
  entry.ready = ready ? 1 : 0;
  entry.can_sign_fk = can_sign_fk ? 1 : 0;
  entry.engine = engine;
  entry.sign = sign;
}

void Profile::ClearCertificate(const std::string& login) {
  ConnectionLock connection(GetDatabase());
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ReadUser(login)) return;
  const auto it = HeldUserCertificate();
  if (it == certificates_.end()) return;
  it->second.ready = 0;
  it->second.can_sign_fk = 0;
  certificate_changes_.fetch_add(1);
}

uint64_t Profile::ChangeStamp() const {
  // Each part only grows, so their sum changes whenever one of them does.
  db::IDatabase* database = GetDatabase();
  const uint64_t generation = database ? db::AsDatabase(database)->Generation() : 0;
  return CTAVDb::UserChanges() + certificate_changes_.load() + generation;
}

std::optional<Profile::CertEntry> Profile::FindCertificate(const std::string& snils) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = certificates_.find(snils);
  if (it == certificates_.end()) return std::nullopt;
  return it->second;
}

bool Profile::CertificatesStale() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return certificates_stale_ != 0;
}

std::string PasswordLengthRefusal(std::string_view password) {
  const int32_t minimum = CSettings::Instance()->MinPasswordLength;
  if (minimum <= 0 || password.size() >= static_cast<size_t>(minimum)) return std::string();
  return std::string("Длина пароля должна быть не меньше "_cp) + std::to_string(minimum) + ".";
}

}  // namespace tav
