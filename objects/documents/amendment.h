// CAmendment: one amendment to a registered agreement. Its record is read
// and written across six tables through the compound record "Amendment"
// ("AmendmentHistory" on the archive). It numbers new amendments after the
// agreement's count, builds amendment zero from an agreement, checks every
// change of its status against the amendment table and advances its status
// by the centre's notices. Amendments take no edit locks.
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "common/time/date_time.h"
#include "objects/base/rec_object.h"

namespace tav {

class CAgreement;

class CAmendment : public CRec<tavdata::CAmendmentStruct> {
 public:
  CAmendment() = default;
  // A copy of the record bytes; null throws CArgumentNullException.
  explicit CAmendment(IData* payload);
  ~CAmendment() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Amendment", or "AmendmentHistory" on the archive.
  std::string GetTableName() override;
  void AssignNewKey() override;

  std::string GetAmdNum();
  // At most 20 characters are stored.
  void SetAmdNum(const std::string& number);
  std::string GetAgrNum();
  int32_t GetStatus();
  void SetStatus(int32_t status);
  uint8_t GetAmdTag();
  void SetAmdTag(uint8_t tag);
  char GetInitiator();
  // At most 254 characters are stored.
  void SetReason(const std::string& reason);
  void StampModifyTime();
  // create_time: now; the amendment insert stamps a new amendment.
  void StampCreateTime();
  const eutil::CSystemTime& GetModifyTime();
  // Whether the status is OFFER_PRESIGN, the one status a new amendment
  // may be inserted with.
  bool IsOfferPresign();

  bool Load(const std::string& number);
  // Load, and the note of the current status in reason.
  bool LoadWithNote(const std::string& number);
  std::string GetStatusNote();
  bool Exists(const std::string& number);
  // a_count of the amended agreement.
  int32_t GetAgreementAmdCount();
  bool IsDeletable();

  // agrnum "-" (a_count + 1) initiator; stored with its amdtag and answered.
  // A number longer than 20 characters is refused (CTavException, E_FAIL).
  std::string NewAmdNum();
  // amdnum from agrnum, amdtag and initiator (same refusal).
  void MakeAmdNum();
  // Amendment zero of the agreement: the terms in force before the first
  // amendment.
  void InitBaseFromAgreement(CAgreement& agreement);

  bool IsTransitionAllowed(int32_t status);
  std::string GetStatusName();
  bool SetDelivered();
  bool AdvanceOnNotice();
  bool SetRejected();

  bool IsLive() const { return live_ != 0; }

 private:
  // Stores status when the table allows it; false otherwise.
  bool MoveTo(int32_t status);

  eutil::CSystemTime time_;
  uint8_t live_ = 1;
};

}  // namespace tav
