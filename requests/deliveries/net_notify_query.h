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
// An agreement or a freedoc that an operator holds under an edit lock is
// not changed under the operator, and its lock is no reason to stop the
// server: the notification is logged, nothing of it is kept, and it is
// given back to the network module unconfirmed, which hands it again
// later; once the lock is gone it is applied and confirmed.
//
// The handlers live by family: the frame, the routing table and the steps
// every family shares in net_notify_query.cpp, the agreement and clearing
// handlers in net_notify_agreement.cpp, the freedoc and amendment handlers
// in net_notify_documents.cpp; net_notify_steps.h holds the status rules
// and the steps the document kinds share.
//
// Owned by the main queue's dispatch, which builds one per notification
// and runs Execute once. Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  enum class Outcome { kNone, kApplied, kAbsent, kFailed, kLocked, kDatabaseAway, kPassing };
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

  // ---- agreements and the clearing state (net_notify_agreement.cpp)
  void OpenAgreement(tav::CAgreement& agreement);
  void CheckNoEditLock(tav::CAgreement& agreement);
  void ReloadAgreement(tav::CAgreement& agreement);
  void OnAgreementAccepted();
  void OnAgreementRejected();
  void OnAgreementDelivered();
  void OnExecutionMarkRejected();
  void OnConfirmationRefused();
  void OnOfferRefused();
  void OnAgreementRegistered();
  void OnCancelConfirmed();
  void OnCancelRefused();
  void OnAgreementCancelled();
  void OnAgreementExecuted();
  void OnAgreementTerminated();
  void OnAgreementFailed();
  void OnAgreementNotFound();
  void OnSettlementWait();
  void OnSettlementError();
  void OnSettlementDone();
  // The shared bodies the named agreement handlers call.
  void ApplyFixedAgreementStatus(int32_t info_type);
  void FinishAgreement(int32_t info_type);
  void ApplySettlement(int32_t info_type);

  // ---- freedocs and amendments (net_notify_documents.cpp)
  void OpenFreedoc(tav::CFreedoc& freedoc);
  void OpenAmendment(tav::CAmendment& amendment);
  void OnFreedocAccepted();
  void OnFreedocRejected();
  void OnFreedocDelivered();
  void OnFreedocRefused();
  void OnFreedocRegistered();
  void OnFreedocCancelConfirmed();
  void OnFreedocCancelRefused();
  void OnFreedocCancelled();
  void OnFreedocFailed();
  void OnAmendmentAccepted();
  void OnAmendmentRejected();
  void OnAmendmentDelivered();
  void OnAmendmentOfferRefused();
  void OnAmendmentRegistered();
  void OnAmendmentFailed();
  void RefreshAgreementOfAmendment(tav::CAmendment& amendment);
  void ApplyRegisteredAmendment(tav::CAmendment& amendment);
  // The shared body the named freedoc handlers of a fixed status call.
  void ApplyFixedFreedocStatus(int32_t info_type);

  // ---- the steps every document kind shares (net_notify_steps.h)
  // What a delivery report (accepted, rejected, delivered) of one kind
  // writes and logs.
  struct SDeliveryReport {
    std::string_view applied;  // Info: the number, the new status's name
    std::string_view refused;  // Warning: the number, the current status's name; empty: silent
    bool clear_request;
    bool bump_version;  // agreements: a rejected one is signed again
  };
  // What a notice of a fixed target status of one kind writes and logs.
  struct SFixedStatus {
    int32_t target;
    int32_t event;  // 0: the status now held
    std::string_view applied;  // Info: the number, the status now held
    int32_t failed;  // set where the target is refused
    std::string_view refused;  // Error: the number
  };
  template <class Doc>
  void ApplyDeliveryReport(Doc& doc, std::optional<int32_t> next, const SDeliveryReport& report, bool warn = true);
  template <class Doc, class Before, class After>
  void ApplyFixedStatus(Doc& doc, const SFixedStatus& rule, bool keep, Before before_update, After after_update);
  template <class Doc>
  void MarkFailed(Doc& doc, int32_t failed, int32_t event_kind, std::string_view text);
  // Per kind: the event row of a status, what follows the document's
  // update, the change notice.
  void WriteStatusEvent(tav::CAgreement& agreement, int32_t code);
  void WriteStatusEvent(tav::CFreedoc& freedoc, int32_t code);
  void WriteStatusEvent(tav::CAmendment& amendment, int32_t code);
  void AfterUpdate(tav::CAgreement&) {}
  void AfterUpdate(tav::CFreedoc&) {}
  void AfterUpdate(tav::CAmendment& amendment) { RefreshAgreementOfAmendment(amendment); }
  void BroadcastChange(tav::CAgreement& agreement) { BroadcastAgreementChange(agreement, false); }
  void BroadcastChange(tav::CFreedoc& freedoc) { BroadcastFreedocChange(freedoc); }
  void BroadcastChange(tav::CAmendment& amendment) { BroadcastAmendmentChange(amendment); }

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
