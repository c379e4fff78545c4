// CNetNotifyQuery: a notification of the centre about one of this
// participant's messages or documents (accepted, rejected, delivered,
// refused, registered, cancelled, executed, terminated, damaged, unknown,
// a clearing state), as the network module parsed it into a 333-byte
// notification record.
//
// Execute: the older info types 1-3 are brought to 20-22 (the document
// number taken from the journalled message they answer); a document kept
// in the archive is brought back first where the kind asks for it (in the
// mover's own transactions); then one transaction on the main database
// (and one on the archive database, for the documents that stay there)
// journals the message, applies the handler of the info type, writes its
// event rows and commits. Only after the commit are the operators told
// and the message confirmed to the network module.
//
// A notification about a document that is not stored is logged, recorded
// in the trash and confirmed: it can never apply. Any other failure rolls
// everything back, records the message in the trash, leaves it
// unconfirmed (the centre's mail comes again) and asks the server to stop.
//
// Notifications are the centre's word: a document that an operator holds
// under an edit lock is changed all the same (the holder keeps the lock and
// is told like everyone else), instead of stopping the server.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/notify/notify.h"
#include "requests/frame/signal.h"

namespace tav {
class CAgreement;
class CAmendment;
class CFreedoc;
class CTAVDb;
}  // namespace tav

// The names of the 50 info types, for the log texts; empty for others.
const char* NotifyInfoTypeName(int32_t info_type);

class CNetNotifyQuery : public CNetSignal {
 public:
  // A null payload: CArgumentNullException ("Not initialized IData"); a
  // payload that is not 333 bytes: CArgumentException ("data").
  CNetNotifyQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload);

  uint32_t GetCode() const override;
  void LogNotSatisfied() override;
  void Execute() override;
  virtual tav::CTAVDb* GetDatabase();

  // What the last Execute came to.
  enum class Outcome { kNone, kApplied, kAbsent, kFailed };
  Outcome GetOutcome() const { return outcome_; }

 protected:
  // ---- routing and the common steps
  void PrepareInfoType();
  std::string FindRelatedObjNum();
  bool ShouldRestoreFromArchive();
  // The archive restore of the document the notification names, before
  // the transaction.
  void RestoreFromArchive();
  void Route();
  void ProcessAgreementNotify();
  void ProcessFreedocNotify();
  void ProcessAmendmentNotify();
  void ProcessClearingNotify();
  void ProcessOtherNotify();
  void SaveIncomingMessage(bool to_archive);
  void WriteEvent(int32_t kind, const std::string& number, uint32_t code, bool to_archive);
  void WriteNotifyEvent(int32_t kind, uint32_t code);
  void WriteDocumentEvent(tav::CAgreement& agreement);
  void BroadcastAgreementChange(tav::CAgreement& agreement, bool with_amendment);
  void BroadcastFreedocChange(tav::CFreedoc& freedoc);
  void BroadcastAmendmentChange(tav::CAmendment& amendment);
  void BroadcastDescription();
  bool DeleteAnsweredRequest(int32_t subtype);
  void RequestShutdown();
  void LogUnrecognised();

  // ---- agreements and the clearing state
  void OpenAgreement(tav::CAgreement& agreement);
  void ReloadAgreement(tav::CAgreement& agreement);
  void OnAgreementAccepted();
  void OnAgreementRejected();
  void OnAgreementDelivered();
  void OnExecutionMarkRejected();
  void OnFixedAgreementStatus(int32_t info_type);
  void OnAgreementFinished(int32_t info_type);
  void OnAgreementFailed();
  void OnAgreementNotFound();
  void OnSettlement(int32_t info_type);

  // ---- freedocs and amendments
  void OpenFreedoc(tav::CFreedoc& freedoc);
  void OpenAmendment(tav::CAmendment& amendment);
  void OnFreedocAccepted();
  void OnFreedocRejected();
  void OnFreedocDelivered();
  void OnFixedFreedocStatus(int32_t info_type);
  void OnFreedocFailed();
  void OnAmendmentAccepted();
  void OnAmendmentRejected();
  void OnAmendmentDelivered();
  void OnAmendmentOfferRefused();
  void OnAmendmentRegistered();
  void OnAmendmentFailed();
  void RefreshAgreementOfAmendment(tav::CAmendment& amendment);
  void ApplyRegisteredAmendment(tav::CAmendment& amendment);

  tavdata::CNotifyStruct& Record() { return *notify_.GetRecord(); }
  std::string ObjNum();
  std::string Descr();
  std::string MsgId() const;
  // Queued for after the commit.
  void Later(std::function<void()> notice) { notices_.push_back(std::move(notice)); }

 private:
  tav::CNotify notify_;
  std::string amdnum_;
  // Whether the message is journalled (and the document found) in the
  // archive database: decided before the transaction.
  bool journal_to_archive_ = false;
  std::vector<std::function<void()>> notices_;
  Outcome outcome_ = Outcome::kNone;
};
