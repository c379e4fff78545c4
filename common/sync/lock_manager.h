// Operators' edit locks, kept in memory for the life of the process: one
// per agreement (by number), one per free-form document (by number) and one
// per lockable handbook (ten slots). A lock belongs to the connection sink
// of the operator who took it; the manager never owns a sink. Conflicts are
// reported by the lock exceptions.
//
// Threads: main thread only (all requests run there); there is no lock.
// The agreement and document arguments are any object with GetAgrNum() or
// GetDocNum() (the business objects); null ones throw CArgumentNullException.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "common/errors/exceptions.h"
#include "common/sync/connection_sink.h"
#include "common/sync/lock_exception.h"

// A pointer that is never null once made from a value: constructing it from
// null throws CArgumentNullException. The default form holds null.
template <class T>
class NotNullPtr {
 public:
  NotNullPtr() = default;
  NotNullPtr(T* p) : p_(p) {  // NOLINT: converts like the pointer it holds
    if (!p_) throw eutil::CArgumentNullException();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The lockable handbooks, one slot each.
enum HandbookSlot : int {
  kUserHandbook = 0,
  kParticipantHandbook = 1,
  kIssueHandbook = 2,
  kBankHandbook = 3,
  kDepoHandbook = 4,
  kClientHandbook = 5,
  kCurrencyHandbook = 6,
  kCountryHandbook = 7,
  kSchemaHandbook = 8,
  kStationHandbook = 9,
};
inline constexpr int kHandbookSlotCount = 10;

// The title a handbook shows in its lock texts ("Пользователей"...), cp1251.
std::string_view HandbookTitle(int slot);

class CLockManager {
 public:
  using Holder = const trs::ConnectionSink*;

  CLockManager() = default;
  virtual ~CLockManager() = default;
  CLockManager(const CLockManager&) = delete;
  CLockManager& operator=(const CLockManager&) = delete;

  static CLockManager& Instance();

  // Adds the lock unless the agreement is already locked (the caller checks first).
  template <class Agreement>
  void LockAgreement(const Agreement* agreement, Holder holder) {
    Add(agreements_, AgreementNumber(agreement), holder);
  }
  template <class Agreement>
  void UnlockAgreement(const Agreement* agreement) {
    agreements_.erase(AgreementNumber(agreement));
  }
  // Returns when the agreement is free or held by this holder; throws
  // CAgreementLockException naming the holder otherwise.
  template <class Agreement>
  void CheckAgreementLock(const Agreement* agreement, Holder holder) const {
    Check<CAgreementLockException>(agreements_, AgreementNumber(agreement), holder);
  }
  template <class Agreement>
  Holder GetAgreementLockHolder(const Agreement* agreement) const {
    return Find(agreements_, AgreementNumber(agreement));
  }

  template <class Freedoc>
  void LockFreedoc(const Freedoc* freedoc, Holder holder) {
    Add(freedocs_, FreedocNumber(freedoc), holder);
  }
  template <class Freedoc>
  void UnlockFreedoc(const Freedoc* freedoc) {
    freedocs_.erase(FreedocNumber(freedoc));
  }
  template <class Freedoc>
  void CheckFreedocLock(const Freedoc* freedoc, Holder holder) const {
    Check<CFreedocLockException>(freedocs_, FreedocNumber(freedoc), holder);
  }
  template <class Freedoc>
  Holder GetFreedocLockHolder(const Freedoc* freedoc) const {
    return Find(freedocs_, FreedocNumber(freedoc));
  }

  // The slot's holder is replaced by this one.
  void LockHandbook(int slot, Holder holder);
  void UnlockHandbook(int slot);
  Holder GetHandbookLockHolder(int slot) const;
  // Returns when the slot is free or held by this holder; throws
  // CHandbookLockException (title) otherwise.
  void CheckHandbookLock(int slot, const std::string& title, Holder holder) const;

  // The agreement and freedoc locks by number, ascending byte by byte.
  const std::map<std::string, Holder>& GetAgreementLocks() const { return agreements_; }
  const std::map<std::string, Holder>& GetFreedocLocks() const { return freedocs_; }

  // Frees every lock this holder has (logout, lost connection).
  void ReleaseAll(Holder holder);
  void Clear();

 private:
  using LockMap = std::map<std::string, Holder>;

  template <class Agreement>
  static std::string AgreementNumber(const Agreement* agreement) {
    if (!agreement) throw eutil::CArgumentNullException();
    return std::string(agreement->GetAgrNum());
  }
  template <class Freedoc>
  static std::string FreedocNumber(const Freedoc* freedoc) {
    if (!freedoc) throw eutil::CArgumentNullException();
    return std::string(freedoc->GetDocNum());
  }
  template <class LockError>
  static void Check(const LockMap& locks, const std::string& number, Holder holder) {
    if (Holder owner = Find(locks, number); owner && owner != holder) throw LockError(number, holder ? owner : nullptr);
  }
  static void Add(LockMap& locks, std::string number, Holder holder);
  static Holder Find(const std::map<std::string, Holder>& locks, const std::string& number);
  static void CheckSlot(int slot);

  std::map<std::string, Holder> agreements_;
  std::map<std::string, Holder> freedocs_;
  std::array<Holder, kHandbookSlotCount> handbooks_{};
};
