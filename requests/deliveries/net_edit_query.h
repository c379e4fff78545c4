// Documents the centre sends: an agreement (CNetAgreementQuery) or a
// free-format document (CNetFreedocQuery) that the network module received
// and parsed. One frame (CNetEditQuery::Execute): the document is brought
// back from the archive when it lies there, the stored row is read (its
// edit state decides insert or update), then in one transaction the
// received message is journalled with its signature attributes, the
// document is written while its request flag is set, and an event row is
// added; after the commit every operator is told and the message is
// confirmed to the network module. A failure rolls everything back, tells
// nobody, leaves the message unconfirmed and puts it in the trash; a
// delivery that can never apply (its document stored nowhere, a status
// that refuses it) is put in the trash and confirmed.
//
// The fields this participant keeps for itself (the request flag, the
// local handbook references, the signatures) always come from the stored
// row, never from the centre's record.
//
// Net requests answer nobody. Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "requests/frame/signal.h"

namespace tav {
class CTAVDb;
}

// What a delivery does with its document: insert or update it, and the
// notice that announces it.
class CNetEditState {
 public:
  virtual ~CNetEditState() = default;
  virtual void Save() = 0;
  virtual void Notify() = 0;
};

class CAddAgrState : public CNetEditState {
 public:
  explicit CAddAgrState(tav::CAgreement* agreement) : agreement_(agreement) {}
  void Save() override { agreement_->Insert(); }
  void Notify() override;

 protected:
  tav::CAgreement* agreement_;
};

class CUpdateAgrState : public CAddAgrState {
 public:
  using CAddAgrState::CAddAgrState;
  void Save() override { agreement_->Update(); }
  void Notify() override;
};

class CAddFreedocState : public CNetEditState {
 public:
  explicit CAddFreedocState(tav::CFreedoc* freedoc) : freedoc_(freedoc) {}
  void Save() override { freedoc_->Insert(); }
  void Notify() override;

 protected:
  tav::CFreedoc* freedoc_;
};

class CUpdateFreedocState : public CAddFreedocState {
 public:
  using CAddFreedocState::CAddFreedocState;
  void Save() override { freedoc_->Update(); }
  void Notify() override;
};

// An amendment of the centre: inserted or updated, and the amended
// agreement's view of its amendment in progress refreshed with it.
class CAddAmendmentState : public CNetEditState {
 public:
  explicit CAddAmendmentState(tav::CAmendment* amendment) : amendment_(amendment) {}
  void Save() override;
  void Notify() override;

 protected:
  tav::CAmendment* amendment_;
};

class CUpdateAmendmentState : public CAddAmendmentState {
 public:
  using CAddAmendmentState::CAddAmendmentState;
  void Save() override;
  void Notify() override;
};

// What differs per kind of delivery: the request code, the log texts and
// the kind of document whose signatures the message carries.
struct SNetEditTexts {
  uint32_t code;
  std::string_view received;  // %1 the number (and %2 the status's name)
  bool received_with_status;
  std::string_view satisfied;
  std::string_view not_satisfied;
  int32_t object_type;
};

class CNetEditQuery : public CNetSignal {
 public:
  // A delivery that the document's state can never take (the status table
  // refuses the change): kept in the trash and confirmed, like one about a
  // document stored nowhere (E_ABSENT).
  static constexpr ResultCode kRefusedForGood = 0x8001000Bu;

  CNetEditQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context);

  uint32_t GetCode() const override;
  int32_t GetObjectType() const override;
  // The document's record as the kind holds it.
  uint32_t GetSize() const override;
  void* GetData() const override;
  // The kind's three log texts, with LogSafeNumber (and, where the table
  // asks, ReceivedStatusName).
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Execute() override;

  virtual void PrepareDocument() {}
  virtual void CheckExisting() {}
  virtual void PrepareRecord() {}
  virtual void SaveMessage();
  virtual void SaveDocument() = 0;
  virtual void WriteEvent() {}
  // The kind's notice of what the delivery saved.
  virtual void AfterCommit();
  virtual tav::CTAVDb* GetDatabase();

  // Whether the transaction of the last Execute committed.
  bool IsCommitted() const { return committed_; }
  CNetEditState* GetState() const { return state_.get(); }

 protected:
  // What differs per kind of delivery.
  virtual const SNetEditTexts& Texts() const = 0;
  // The document the kind works on.
  virtual tav::CDataObject& Document() const = 0;
  // The document number as the log texts show it.
  virtual std::string LogSafeNumber() const = 0;
  virtual std::string ReceivedStatusName() { return {}; }
  void SetState(std::unique_ptr<CNetEditState> state) { state_ = std::move(state); }
  void saveSignatureAttributes();
  void addSignatureAttributes();
  // The event row: object kind, number and status of the document.
  void InsertEvent(int32_t object, const std::string& number, int32_t status, const std::string& description = "");
  // The document number at the start of the payload.
  std::string GetPayloadNumber() const;
  // Refuses the delivery for good (kept in the trash and confirmed) after
  // the refusal was logged and answered: no not-satisfied line follows.
  [[noreturn]] void RefuseAnswered(const std::string& reason);

 private:
  std::unique_ptr<CNetEditState> state_;
  bool committed_ = false;
  bool answered_refusal_ = false;
};

// A delivery whose payload is the whole document: a copy of its record,
// brought back from the archive with the stored document it belongs to
// (an amendment's: its agreement) and journalled under that one's number.
template <class Object>
class CNetDocumentQuery : public CNetEditQuery {
 public:
  // A copy of the payload's record (null: CArgumentNullException).
  CNetDocumentQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload);

  void PrepareDocument() override;
  // The stored row decides insert or update; an update keeps the fields
  // this participant keeps for itself, an insert is requested.
  void CheckExisting() override;
  // The received record's times stamped.
  void PrepareRecord() override;
  void WriteEvent() override;

 protected:
  tav::CDataObject& Document() const override { return *document_; }
  std::string LogSafeNumber() const override;
  std::unique_ptr<Object> document_;
};

class CNetAgreementQuery : public CNetDocumentQuery<tav::CAgreement> {
 public:
  using CNetDocumentQuery::CNetDocumentQuery;

  const SNetEditTexts& Texts() const override;
  void SaveDocument() override;

  tav::CAgreement& Agreement() { return *document_; }
};

// A free-format document with its attachment.
class CNetFreedocQuery : public CNetDocumentQuery<tav::CFreedoc> {
 public:
  using CNetDocumentQuery::CNetDocumentQuery;

  const SNetEditTexts& Texts() const override;
  void SaveDocument() override;

  tav::CFreedoc& Freedoc() { return *document_; }
};

// The counterparty's offer (CNetAmdOfferQuery) or acceptance
// (CNetAmdAcceptQuery) of an amendment: stored with the received status,
// whatever its request flag, under the number built from its agreement,
// tag and initiator.
class CNetAmdQuery : public CNetDocumentQuery<tav::CAmendment> {
 public:
  using CNetDocumentQuery::CNetDocumentQuery;

  // The received status, then the times.
  void PrepareRecord() override;
  void SaveDocument() override;

  tav::CAmendment& Amendment() { return *document_; }

 protected:
  virtual int32_t ReceivedStatus() const = 0;
};

class CNetAmdOfferQuery : public CNetAmdQuery {
 public:
  using CNetAmdQuery::CNetAmdQuery;
  const SNetEditTexts& Texts() const override;
  void SaveDocument() override;

 protected:
  int32_t ReceivedStatus() const override;
  std::string ReceivedStatusName() override;
};

class CNetAmdAcceptQuery : public CNetAmdQuery {
 public:
  using CNetAmdQuery::CNetAmdQuery;
  const SNetEditTexts& Texts() const override;

 protected:
  int32_t ReceivedStatus() const override;
};

// The counterparty's offer of a free-format document, signed by it: stored
// as received, whatever its request flag.
class CNetFreedocOfferQuery : public CNetFreedocQuery {
 public:
  using CNetFreedocQuery::CNetFreedocQuery;
  const SNetEditTexts& Texts() const override;

  // An offer under the number of a freedoc this participant wrote itself
  // is refused to the centre and leaves that freedoc as it is; any other
  // is brought back from the archive first.
  void PrepareDocument() override;
  void PrepareRecord() override;
  void SaveDocument() override;

 protected:
  std::string ReceivedStatusName() override;
};

// The counterparty's acceptance of a stored free-format document (the
// payload is its number): both signatures taken from the message. A
// document in neither database is refused (E_ABSENT).
class CNetFreedocAcceptQuery : public CNetEditQuery {
 public:
  CNetFreedocAcceptQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload);

  const SNetEditTexts& Texts() const override;

  void PrepareDocument() override;
  void CheckExisting() override;
  void PrepareRecord() override;
  void SaveDocument() override;
  void WriteEvent() override;

  tav::CFreedoc& Freedoc() { return freedoc_; }

 private:
  tav::CDataObject& Document() const override { return const_cast<tav::CFreedoc&>(freedoc_); }
  std::string LogSafeNumber() const override;
  std::string number_;
  tav::CFreedoc freedoc_;
};

// The counterparty's cancellation of a free-format document
// (CNetFreedocCancelDelivery: CANCEL_RECEIVED, the reason as the event's
// description) and its confirmation of this participant's cancellation
// (CNetFreedocCancelConfDelivery: CANCEL_CONF_RECEIVED), applied as the
// centre's cancellations of agreements are: the document is brought back
// from the archive, its status changed where the status table allows it,
// the received message journalled with its signature attributes and an
// event row written in one transaction. A document stored nowhere
// (E_ABSENT) and a status that does not take the change
// (kRefusedForGood) are kept in the trash and confirmed.
class CNetFreedocStatusDelivery : public CNetEditQuery {
 public:
  CNetFreedocStatusDelivery(const CSignalSource* source, std::unique_ptr<SInMsg> context, std::string number,
                            int32_t target, std::string description);

  void PrepareDocument() override;
  void CheckExisting() override;
  void PrepareRecord() override;
  void SaveDocument() override;
  void WriteEvent() override;

  tav::CFreedoc& Freedoc() { return freedoc_; }

 protected:
  tav::CDataObject& Document() const override { return const_cast<tav::CFreedoc&>(freedoc_); }
  std::string LogSafeNumber() const override;
  std::string number_;
  int32_t target_;
  std::string description_;
  tav::CFreedoc freedoc_;
};

class CNetFreedocCancelDelivery : public CNetFreedocStatusDelivery {
 public:
  // The document number and the reason of the cancellation record.
  CNetFreedocCancelDelivery(const CSignalSource* source, std::unique_ptr<SInMsg> context, const std::string& number,
                            const std::string& reason);
  const SNetEditTexts& Texts() const override;
};

class CNetFreedocCancelConfDelivery : public CNetFreedocStatusDelivery {
 public:
  CNetFreedocCancelConfDelivery(const CSignalSource* source, std::unique_ptr<SInMsg> context,
                                const std::string& number);
  const SNetEditTexts& Texts() const override;
};
