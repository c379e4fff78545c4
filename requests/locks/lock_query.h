// The edit locks of operators: the lock requests take a document's or a
// handbook's edit lock for the requesting connection, the unlock requests
// release one whoever holds it. The locks live in the lock manager; the
// holder is the connection's sink.
//
//   lock frame   (CLockQuery::Execute):   receipt; rights; lock check;
//                                         lock; eLockReply.
//   unlock frame (CUnlockQuery::Execute): receipt; rights; unlock;
//                                         eUnlockReply; after the reply
//                                         the unlock's notices.
//
// A refusal (a missing right, a lock held by another connection, a number
// the number fields cannot hold) is answered with the frame's code, the
// failure's code and its text, and changes no lock.
//
// Taking a handbook's lock clears its flags in HandbookModifiedFlags;
// releasing it announces, to every other connection, each handbook whose
// flag is set (the flags stay set until the next lock). The clients' lock
// stands for the clients and the four handbooks edited under it.
//
// Threads: the main thread; one request per dispatch, executed once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "objects/handbooks/handbook_records.h"
#include "requests/frame/handbook_flags.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

class CLockQuery : public CConnSignal {
 public:
  CLockQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  CReplySignal* MakeReply() override { return new CLockReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override { return new CLockErrorReply(GetCookie(), text); }

  virtual void CheckLock() = 0;
  virtual void Lock() = 0;
};

class CUnlockQuery : public CConnSignal {
 public:
  CUnlockQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  CReplySignal* MakeReply() override { return new CUnlockReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override { return new CUnlockErrorReply(GetCookie(), text); }

  virtual void Unlock() = 0;
  virtual void AfterUnlock() {}
};

// The number of the document a lock request names: the payload's bytes up
// to their zero (empty without a payload); a number longer than the number
// fields hold (16 characters) is refused when the request runs.
class CDocumentNumber {
 public:
  explicit CDocumentNumber(IData* payload);
  // The number; E_INVALIDARG with the refusal's text when it is too long.
  const std::string& Checked(std::string_view refusal) const;
  const std::string& Text() const { return number_; }

  static constexpr size_t kMaxLength = 16;

 private:
  std::string number_;
};

// ---- documents ------------------------------------------------------------------

// What tells the lock requests of the two document kinds apart: the
// document object made for the number (only its lock slot is used), the
// log lines (cp1251; %1 of a receipt: the number, %2 the user) and the
// refusal of a number the number fields cannot hold.
struct SDocumentLockSpec {
  std::unique_ptr<tav::CRecObject> (*make_document)(const std::string& number);
  std::string_view lock_received, lock_satisfied, lock_not_satisfied;
  std::string_view unlock_received, unlock_satisfied, unlock_not_satisfied;
  std::string_view forced_unlock_received;
  std::string_view number_too_long;
};

// The lock of the document the payload names (its number as a
// zero-terminated text): the edit right.
class CLockDocumentQuery : public CLockQuery {
 public:
  CLockDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SDocumentLockSpec& spec);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;
  void CheckLock() override;
  void Lock() override { document_->Lock(GetSink()); }

 private:
  const SDocumentLockSpec& spec_;
  CDocumentNumber number_;
  std::unique_ptr<tav::CRecObject> document_;
};

// A document's lock released, whoever holds it: the edit right, or for the
// administrator's forced release the administrator right.
class CUnlockDocumentQuery : public CUnlockQuery {
 public:
  CUnlockDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SDocumentLockSpec& spec,
                       bool forced);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;
  void Unlock() override;

 private:
  const SDocumentLockSpec& spec_;
  bool forced_;
  CDocumentNumber number_;
  std::unique_ptr<tav::CRecObject> document_;
};

// The members: (source, cookie, payload).
class CLockAgrQuery : public CLockDocumentQuery {
 public:
  CLockAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  uint32_t GetCode() const override { return trs::eLockAgrQuery; }
};
class CUnlockAgrQuery : public CUnlockDocumentQuery {
 public:
  CUnlockAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool forced = false);
  uint32_t GetCode() const override { return trs::eReleaseAgrQuery; }
};
class CSysUnlockAgrQuery : public CUnlockAgrQuery {
 public:
  CSysUnlockAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUnlockAgrQuery(source, cookie, payload, true) {}
  uint32_t GetCode() const override { return trs::eUnlockAgrQuery; }
};

class CLockFreedocQuery : public CLockDocumentQuery {
 public:
  CLockFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  uint32_t GetCode() const override { return trs::eLockFreedocQuery; }
};
class CUnlockFreedocQuery : public CUnlockDocumentQuery {
 public:
  CUnlockFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool forced = false);
  uint32_t GetCode() const override { return trs::eReleaseFreedocQuery; }
};
class CSysUnlockFreedocQuery : public CUnlockFreedocQuery {
 public:
  CSysUnlockFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUnlockFreedocQuery(source, cookie, payload, true) {}
  uint32_t GetCode() const override { return trs::eUnlockFreedocQuery; }
};

// ---- handbooks ------------------------------------------------------------------

// One handbook whose flag a lock clears and whose notice its unlock sends.
struct SHandbookNotice {
  Handbook handbook;
  uint32_t notice;
};

// What tells the lock requests of one handbook apart: the handbook's
// record object (only its lock slot is used), the three log lines of
// each request (cp1251; %1 of the receipt: the user) and the handbooks
// that the lock clears and the unlock announces, in the order announced.
struct SHandbookLockSpec {
  std::unique_ptr<tav::CRecObject> (*make_object)();
  std::string_view lock_received, lock_satisfied, lock_not_satisfied;
  std::string_view unlock_received, unlock_satisfied, unlock_not_satisfied;
  std::span<const SHandbookNotice> notices;
};

// The handbook locks: the handbook edit right.
class CLockHandbookQuery : public CLockQuery {
 public:
  CLockHandbookQuery(const CSignalSource* source, uint32_t cookie, const SHandbookLockSpec& spec);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;
  void CheckLock() override { object_->CheckLock(GetSink()); }
  // The handbook's slot takes the requesting connection, then its flags
  // are cleared.
  void Lock() override;

 private:
  const SHandbookLockSpec& spec_;
  std::unique_ptr<tav::CRecObject> object_;
};

class CUnlockHandbookQuery : public CUnlockQuery {
 public:
  CUnlockHandbookQuery(const CSignalSource* source, uint32_t cookie, const SHandbookLockSpec& spec);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;
  void Unlock() override { object_->Unlock(); }
  // The notice of every handbook whose flag is set, to the others.
  void AfterUnlock() override;

 private:
  const SHandbookLockSpec& spec_;
  std::unique_ptr<tav::CRecObject> object_;
};

// The members: (source, cookie); a payload that comes with the request
// code is not looked at.
class CLockPartsQuery : public CLockHandbookQuery {
 public:
  CLockPartsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockPartsQuery; }
};
class CUnlockPartsQuery : public CUnlockHandbookQuery {
 public:
  CUnlockPartsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockPartsQuery; }
};

class CLockIssuesQuery : public CLockHandbookQuery {
 public:
  CLockIssuesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockIssuesQuery; }
};
class CUnlockIssuesQuery : public CUnlockHandbookQuery {
 public:
  CUnlockIssuesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockIssuesQuery; }
};

class CLockCountriesQuery : public CLockHandbookQuery {
 public:
  CLockCountriesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockCountriesQuery; }
};
class CUnlockCountriesQuery : public CUnlockHandbookQuery {
 public:
  CUnlockCountriesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockCountriesQuery; }
};

class CLockCurrenciesQuery : public CLockHandbookQuery {
 public:
  CLockCurrenciesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockCurrenciesQuery; }
};
class CUnlockCurrenciesQuery : public CUnlockHandbookQuery {
 public:
  CUnlockCurrenciesQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockCurrenciesQuery; }
};

class CLockBanksQuery : public CLockHandbookQuery {
 public:
  CLockBanksQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockBanksQuery; }
};
class CUnlockBanksQuery : public CUnlockHandbookQuery {
 public:
  CUnlockBanksQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockBanksQuery; }
};

class CLockDeposQuery : public CLockHandbookQuery {
 public:
  CLockDeposQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockDeposQuery; }
};
class CUnlockDeposQuery : public CUnlockHandbookQuery {
 public:
  CUnlockDeposQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockDeposQuery; }
};

class CLockClientsQuery : public CLockHandbookQuery {
 public:
  CLockClientsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockClientsQuery; }
};
class CUnlockClientsQuery : public CUnlockHandbookQuery {
 public:
  CUnlockClientsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockClientsQuery; }
};

class CLockStationsQuery : public CLockHandbookQuery {
 public:
  CLockStationsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockStationsQuery; }
};
class CUnlockStationsQuery : public CUnlockHandbookQuery {
 public:
  CUnlockStationsQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockStationsQuery; }
};

// The user list: the administrator right; nothing is cleared or announced.
class CLockUsersQuery : public CLockHandbookQuery {
 public:
  CLockUsersQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eLockUsersQuery; }
  void CheckRights() override;
};

class CUnlockUsersQuery : public CUnlockHandbookQuery {
 public:
  CUnlockUsersQuery(const CSignalSource* source, uint32_t cookie, IData* payload = nullptr);
  uint32_t GetCode() const override { return trs::eUnlockUsersQuery; }
  void CheckRights() override;
};
