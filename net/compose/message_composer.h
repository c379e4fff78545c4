// The message composers: short-lived objects on the stack of one request
// that create one outgoing message, have the net module build it, write it
// into the Message table and the Event journal and hand it to the module's
// send queue. The one place where an outgoing message enters the database
// before it is queued.
//
// The composers reach the module through IComposerNet, the operations of
// the application's net object they use; the net object registers itself
// as the process-wide one when it is created.
//
// Threads: composers run on the application's main thread inside the
// request handlers, like their database work. After Send the message is
// shared with the module's command thread; the composer only drops its
// share. Failures leave every operation as a thrown CTavException with the
// result code.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/records/records.h"
#include "net/message_context.h"

namespace tav {
class CAgreement;
class CAmendment;
class CFreedoc;
}  // namespace tav

// What the composers use of the application's net object.
class IComposerNet {
 public:
  virtual void ComposeAgreementMessage(ComposeResultPtr& result, const tavdata::CAgreementStruct& agreement,
                                       const std::string& reason) = 0;
  virtual void ComposeAmendmentMessage(ComposeResultPtr& result, const tavdata::CAmendmentStruct& amendment,
                                       const std::string& reason) = 0;
  virtual void ComposeFreedocMessage(ComposeResultPtr& result, const tavdata::CFreedocStruct& freedoc,
                                     const std::string& reason) = 0;
  // The refusal of a received offer this participant does not take, by
  // the refusal's status (an agreement's OFFER_DENIAL_SIGNED or
  // CONF_DENIAL_SIGNED, a freedoc's OFFER_DENIAL_SENT), answering the
  // message of that id; failures are thrown.
  virtual void ComposeOfferRefusal(ComposeResultPtr& result, int32_t refusal, const std::string& number,
                                   const std::string& msg_id, const std::string& reason) = 0;
  virtual ResultCode RequestAgreement(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode RequestFreedoc(const std::string& number, ComposeResultPtr& result) = 0;
  virtual ResultCode SendExecutionMark(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) = 0;
  virtual ResultCode PostCommand(const ComposeResultPtr& result) = 0;

  // The process-wide net object, null until one is registered.
  static IComposerNet* Instance();
  static void SetInstance(IComposerNet* net);

 protected:
  ~IComposerNet() = default;
};

// Stores the message in the Message table by its msg_id (incoming 2,
// waiting to be sent) and logs it: the merge's action, 1 when the row was
// inserted, another value when a row of that msg_id was updated. A failure
// is logged and thrown.
int32_t StoreOutgoingMessage(const CComposeResult& message, const CLogHandle& log);

class CMessageComposer {
 public:
  // A new message; E_FAIL thrown while no net object is registered.
  CMessageComposer();
  virtual ~CMessageComposer() = default;
  CMessageComposer(const CMessageComposer&) = delete;
  CMessageComposer& operator=(const CMessageComposer&) = delete;

  // Stores and queues the message; a negative result is thrown.
  virtual ResultCode Send();
  // Writes the message into the Message table (incoming 2, waiting to be
  // sent) and logs it.
  virtual void StoreOutgoing();

  const ComposeResultPtr& GetResult() const { return result_; }

 protected:
  // One Event row for the message: kind, document number, event code.
  void Journal(int32_t kind, const std::string& number, uint32_t event);
  // Stores the message as StoreOutgoing does, its row journaled under
  // that subtype; the message itself keeps subtype 0.
  void StoreOutgoingJournaledAs(int32_t subtype);

  ComposeResultPtr result_;
  CLogHandle log_;
  IComposerNet& net_;
};

class CAgreementComposer : public CMessageComposer {
 public:
  void Compose(tav::CAgreement& agreement, const std::string& reason);
  void WriteEvent(tav::CAgreement& agreement);
};

class CAmendmentComposer : public CMessageComposer {
 public:
  void Compose(tav::CAmendment& amendment, const std::string& reason);
  // Journaled under the number of the amended agreement.
  void WriteEvent(tav::CAmendment& amendment);
};

class CFreedocComposer : public CMessageComposer {
 public:
  void Compose(tav::CFreedoc& freedoc, const std::string& reason);
  void WriteEvent(tav::CFreedoc& freedoc);
};

// The refusal of a received offer whose number names a document of this
// participant's own: it answers the received message, by its id, and
// changes no stored document (no event is journalled for it).
class COfferRefusalComposer : public CMessageComposer {
 public:
  void Compose(int32_t refusal, const std::string& number, const std::string& msg_id, const std::string& reason);
};

class CExecMessageComposer : public CMessageComposer {
 public:
  ResultCode Compose(tav::CAgreement& agreement);
  // 0x40000046 when the own participant is the buyer, else 0x40000045.
  void WriteEvent(tav::CAgreement& agreement);
};

class CRequestAgreementComposer : public CMessageComposer {
 public:
  ResultCode Compose(const std::string& number);
  // Journals subtype 25; the message itself keeps subtype 0.
  void StoreOutgoing() override;
};

class CRequestFreedocComposer : public CMessageComposer {
 public:
  ResultCode Compose(const std::string& number);
  // Journals subtype 28; the message itself keeps subtype 0.
  void StoreOutgoing() override;
};
