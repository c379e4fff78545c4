// Profile: the server's one place for user look-ups and password logins.
// It reads one row of table "User" by login name, decides whether a
// password login is allowed (frozen account, password lifetime, inactivity,
// failure counter), keeps the failure counter and the last login time, and
// merges into the user record what the server knows of the user's signing
// certificate. That knowledge is a registry keyed by the user's SNILS,
// filled from the certificate list of the mail and crypto service
// (ApplyCertificateList) and cleared per user at logout.
//
// One process-wide object (Instance / Destroy), bound to the main database.
// Callers: the login queries, rights checks, logout and the certificate
// list on the main thread, the REST login check on HTTP threads. Every
// operation is whole under the profile's own mutex; callers get copies,
// never a pointer into the cached record, so the next look-up by another
// thread cannot change what they hold.
//
// Lock order (never take them the other way round):
//   1. the connection lock of the main database (IDatabase::Lock), taken
//      first by every operation that reads or writes the User table; it is
//      re-entrant, so a caller already inside a transaction on the main
//      database goes straight on;
//   2. the profile mutex.
// The process-wide instance mutex guards only creation and destruction and
// is never held while either of the two above is taken. Destroy runs at
// shutdown, once no other thread can call in any more.
//
// Passwords: the password column holds the salted one-way form of
// common/security/password_hash; checks compare in constant time and the
// given password is wiped before CheckLogin returns. An unknown login gets
// the answer of a frozen account, after a verification of the same cost as
// a known user's and the same write (of no row), so a moment in which the
// database refuses writes refuses it as it refuses a user's login.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/records/records.h"
#include "objects/base/rec_object.h"

namespace tav {

class Profile : public CRec<tavdata::CUserStruct> {
 public:
  // What the certificate list says of one user's certificate.
  struct CertEntry {
    uint8_t ready = 0;
    uint8_t can_sign_fk = 0;
    int32_t engine = -1;  // -1: no usable certificate
    std::string sign;
  };

  // The process-wide object, created on the first call and bound to the
  // main database of the object layer's pair (when the pair is not set yet,
  // on the first call after it is).
  static Profile* Instance();
  // Deletes the process-wide object; the next Instance makes a new one.
  static void Destroy();

  ~Profile() override = default;

  std::string GetTableName() override { return "User"; }
  // Users are written by the user-management queries; nothing to draw.
  void AssignNewKey() override {}

  // A copy of the user's record with the certificate state merged in, or
  // nothing when no row has that login. A user without a registry entry
  // (and every user without a SNILS, whatever the list gave for a
  // certificate without one) shows ready 0, can_sign_fk 0, engine -1 and
  // an empty sign; while the
  // registry is stale every user shows engine -1. Database failures are
  // thrown as a CTavException.
  std::optional<tavdata::CUserStruct> FindUser(const std::string& login);

  // Whether the password login is allowed and right: 0; S_K_NEED_CERT_LOGIN
  // when the user has a SNILS (the login goes on with the certificate);
  // E_K_LOGIN_FROZEN for a frozen account and for a login that matches no
  // row; E_K_PWD_EXPIRED for an expired password; E_ACCESSDENIED when the
  // account has just been frozen for inactivity; E_K_WRONG_PASSWORD for a
  // wrong password. Updates the failure counter, the freeze flag and
  // the last login time in the row. The password is taken by value (pass
  // it with std::move) and wiped before the call returns. The password's
  // derivation runs outside both locks; a row whose password changed
  // meanwhile gives E_K_WRONG_PASSWORD and is not written. Database
  // failures are thrown as a CTavException. wanted, when given, is asked
  // before each write and before the derivation: once it is false (whoever
  // waited for the check has answered without it) the login is no try,
  // nothing more is written or derived, and E_Q_ERROR_CONNABORTED is
  // returned.
  using Wanted = std::function<bool()>;
  ResultCode CheckLogin(const std::string& login, std::string password, const Wanted& wanted = {});

  // CheckLogin in its three steps, for a caller that derives the password
  // on another thread: BeginLogin reads the row (decided: the answer
  // without a derivation, in code), VerifyLogin derives (no lock, any
  // thread, wipes the password), FinishLogin writes the outcome to the row
  // as it is then and answers as CheckLogin does.
  struct LoginCheck {
    bool decided = false;
    ResultCode code = S_OK;
    bool known = false;  // the login has a row
    std::string stored;  // its password column
  };
  struct LoginVerdict {
    bool match = false;
    bool rewrite = false;  // a password of the old form matched: stored salted from now on
    std::string salted;
  };
  LoginCheck BeginLogin(const std::string& login, const Wanted& wanted = {});
  static LoginVerdict VerifyLogin(const LoginCheck& check, std::string password);
  ResultCode FinishLogin(const std::string& login, const LoginCheck& check, const LoginVerdict& verdict,
                         const Wanted& wanted = {});

  // The tests of CheckLogin on a record, by the current settings and the
  // process clock. IsFrozen is also true for no record.
  static bool IsPasswordExpired(const tavdata::CUserStruct& user);
  static bool IsAccountInactive(const tavdata::CUserStruct& user);
  static bool IsFrozen(const tavdata::CUserStruct* user);

  // reset: the registry becomes stale and every entry's engine -1 (the
  // other fields stay). Otherwise the registry is no longer stale and the
  // entry of the SNILS is stored, replacing an earlier one.
  void SetCertificate(bool reset, const std::string& snils, bool ready, bool can_sign_fk, int32_t engine,
                      const std::string& sign);
  // Logout: when the user's row exists and the registry has an entry for
  // its SNILS, that entry's ready and can_sign_fk become 0.
  void ClearCertificate(const std::string& login);

  // A stamp that changes whenever a user record FindUser answers may have
  // changed: a write of the users' table through the object layer, a
  // change of the certificate registry, a reopened main connection. A copy
  // of a user record is good while the stamp stays the same.
  uint64_t ChangeStamp() const;

  // The registry's entry of a SNILS (a copy) and its stale flag.
  std::optional<CertEntry> FindCertificate(const std::string& snils) const;
  bool CertificatesStale() const;

 private:
  Profile() = default;

  // The login's write of the held record (no_row: the same write of no
  // row, for a name no user has). A refusal for a cause that passes
  // (read-only, no space, the database away) is logged once per moment,
  // the moment's refusals counted and the count told at its first write
  // that succeeds; while a moment of no space lasts, the write of no row
  // is refused as the moment's writes are. Throws the write's failure.
  // Called under both locks.
  void WriteLoginRow(bool no_row);
  // Reads the row of the login into the held record (a fresh one, so no
  // field of an earlier user is left); false when there is none. Called
  // under both locks.
  bool ReadUser(const std::string& login);
  // The registry entry of the held user's SNILS; end() for none and for a
  // user without a SNILS.
  std::map<std::string, CertEntry>::iterator HeldUserCertificate();
  // Copies the registry's state of the held user into the held record.
  void MergeCertificate();

  mutable std::mutex mutex_;
  std::atomic<uint64_t> certificate_changes_{0};
  uint32_t certificates_stale_ = 0;
  std::map<std::string, CertEntry> certificates_;
};

// The refusal of a password being set that is shorter than [Password
// Policy] MinPasswordLength, or an empty text when its length is allowed.
// The length counts the password's bytes (cp1251: one per character).
std::string PasswordLengthRefusal(std::string_view password);

}  // namespace tav
