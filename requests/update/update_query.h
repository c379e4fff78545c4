// The update family: the requests that change a stored record on behalf of
// an operator connection (documents, users, handbook rows). CUpdateQuery
// holds the one execution frame all of them run; the members fill its
// hooks.
//
// The frame: the received line; the lock check, the rights, the
// validation and the preparation of the record (nothing written yet); then
// one transaction of the request's database with the write, the journal
// event and the messages to the centre (composed and journalled there,
// held in the request's outbox); the commit; after it the held messages go
// to the network module, the lock is released, the success reply is sent
// and the other operators are told. A failure before or inside the
// transaction rolls it back, discards the outbox and is answered with the
// family's error reply; once the commit is made the change is stored, so
// nothing after it turns the answer into an error.
//
// Ownership: a request is built by its dispatch handler on the main
// thread, executed once and destroyed there.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/exceptions.h"
#include "requests/frame/outbox.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

namespace tav {
class CTAVDb;
}

// A refusal of one of the family's checks: answered with its code and its
// text as the exception gives it (for a refusal without a text of its own,
// the code's name and table text).
class CUpdateRefusal : public CTavException {
 public:
  explicit CUpdateRefusal(ResultCode code) : CTavException(code) {}
  CUpdateRefusal(ResultCode code, const std::string& text) : CTavException(code, text) {}
};

// Status bits the family's rights and sending rules read.
inline constexpr int32_t kPresignStatusBit = 0x80000;
inline constexpr int32_t kSignedStatusBit = 0x40000;
inline constexpr int32_t kSentStatusBit = 0x20000;

class CUpdateQuery : public CConnSignal {
 public:
  CUpdateQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}
  ~CUpdateQuery() override = default;

  // The frame; a CTavException never leaves it, other exceptions do (after
  // the transaction was rolled back).
  void Execute() override;
  CReplySignal* MakeReply() override { return new CUpdateReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<trs::eUpdateReply>(GetCookie(), text);
  }

  // The hooks, in the frame's order of slots.
  virtual void CheckLock() {}
  virtual void ReleaseLock() {}
  virtual void ValidateChange() {}
  virtual void PrepareRecord() {}
  virtual void UpdateRecord() = 0;
  virtual void WriteEvent() {}
  virtual void SendToCentre() {}
  virtual void NotifyOthers() {}
  // The main database.
  virtual tav::CTAVDb* GetDatabase();

 protected:
  // A message whose Message row the open transaction wrote: posted to the
  // network module after the commit, forgotten after a rollback.
  void HoldForCentre(const ComposeResultPtr& message);
  // The error reply of a failure: a refusal with its text, a failure that
  // carries only its code with the code's name, any other with its text.
  void ReplyFailure(const CTavException& failure);

 private:
  // After the commit: the held messages to the module; a failure is
  // logged (the rows stay, a restart sends them).
  void PostHeldMessages();
  // After the commit: lock release, reply, notices; a failure of these is
  // logged and never answered as an error.
  void FinishCommitted();

  COutbox outbox_;
};
