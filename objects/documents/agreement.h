// The agreement objects:
//   CAgreement           one agreement: its record, read and written across
//                        its six tables through the compound record
//                        "Agreement" ("AgreementHistory" on the archive),
//                        the amendment in progress, the version rule, the
//                        deletion with its journal and stored messages, the
//                        edit lock, numbering, validation and the status
//                        check.
//   CAgreementArchMover  moves one agreement with its amendments between
//                        the main and the archive database.
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code; refusals of the
// validation carry their own code and text. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "common/sync/connection_sink.h"
#include "common/time/date_time.h"
#include "objects/base/rec_object.h"
#include "objects/documents/arch_mover.h"
#include "objects/handbooks/trade.h"
#include "objects/lists/document_lists.h"

namespace tav {

namespace db {
class IRecordset;
}

class CAmendment;

class CAgreement : public CRec<tavdata::CAgreementStruct> {
 public:
  CAgreement() = default;
  // A copy of the payload's record; null throws CArgumentNullException.
  explicit CAgreement(IData* payload);
  ~CAgreement() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Agreement", or "AgreementHistory" on the archive.
  std::string GetTableName() override;
  // Draws a new number (NewAgrNum).
  void AssignNewKey() override;
  // The agreement with its journal events and stored messages.
  void Delete() override;

  // Edit locks of operator connections (the process's lock table).
  void Lock(const trs::ConnectionSink* holder) override;
  void Unlock() override;
  void CheckLock(const trs::ConnectionSink* holder) override;

  // Fields.
  std::string GetAgrNum() const;
  void SetAgrNum(const std::string& number);
  int32_t GetStatus();
  void SetStatus(int32_t status);
  std::string GetActiveAmdNum();
  void SetActiveAmdNum(const std::string& number);
  int32_t GetActiveAmdStatus();
  void SetActiveAmdStatus(int32_t status);
  uint8_t GetActiveAmdFlag();
  void SetActiveAmdFlag(uint8_t flag);
  std::string GetBuyerCode();
  std::string GetSellerCode();
  uint8_t GetBuyerExec();
  uint8_t GetSellerExec();
  // time and modify_time: now.
  void StampTimes();

  // A new number: from the counter max_agr_num (drawn atomically in the
  // database) and the own participant code, a number already held in the
  // main or the archive database passed over, or, for an agreement bound
  // to a trade, from the trade and the suffixes of its other agreements in
  // both databases. Stored in agrnum and answered.
  std::string NewAgrNum();
  // Whether an agreement of the number is stored in the main or the
  // archive database (counted: an absent number logs nothing).
  static bool NumberTaken(const std::string& number);
  // Whether the bound database holds an agreement of the number (counted).
  bool Stored(const std::string& number);
  // Whether the agreement stored under the number, in the main or the
  // archive database, is this participant's own rather than the received
  // document (its seller and buyer codes given): it names own_code as the
  // party that sends what was received (the seller of an offer, the buyer
  // of a confirmation), or it is another document, between other parties
  // (a seller or a buyer that differs: our own draft as the buyer under a
  // number another seller's offer also takes). Only the same document (a
  // document that comes again, a new version of it) has the same two
  // parties. A document received from the centre never replaces a row that
  // is not its own. When it is not, holder (when given) names the party
  // whose document holds the number: the stored row's party in the
  // sender's place (its seller for an offer, its buyer for a
  // confirmation), own_code when that place is empty.
  static bool IsOwnStored(const std::string& number, const std::string& own_code, bool sender_is_seller,
                          const std::string& received_seller, const std::string& received_buyer,
                          std::string* holder = nullptr);
  // The highest suffix letter among the numbers of the recordset's rows
  // (agreement rows of "Agr" or "AgrHistory").
  char MaxNumberSuffix(char start, db::IRecordset* rows);
  bool IsAnonymousTrade();
  // Throws CTavException with the refusal when the agreement may not be saved.
  void Validate(bool is_new);
  bool IsTransitionAllowed(int32_t status);
  std::string GetStatusName();
  // The version rule, applied before a write.
  void BumpVersion();

  bool Load(const std::string& number);
  // Load, then the record extended by the trade memo and the status note.
  bool LoadWithNote(const std::string& number);
  std::string GetStatusNote();
  // Load, with the draft amendment (number + "-0") laid over the record
  // when an amendment is in progress.
  bool LoadWithDraftAmendment(const std::string& number);
  void ApplyAmendment(CAmendment& amendment);
  // Whether the agreement's number has a status row; the record stays.
  bool Exists();

  void RefreshActiveAmendment();
  bool FailActiveAmendment();
  void ClearSellerDetails();

  bool IsLive() const { return live_ != 0; }

  // ---- the fields the centre's messages and the execution marks change
  // (agreement_fields.cpp). Every one throws E_FAIL without a record; the
  // setters answer the record. Fields are read and written byte-wise, so
  // no pointer to a misaligned member of the packed record is formed.

  // tradenum from agrnum: the number after a trade prefix ("ZULT.",
  // "ZULA.", "LOPW.", case-sensitive) read as strtol reads it (clamped to
  // 32 bits), 0 without a prefix or without digits.
  tavdata::CAgreementStruct* TradeNumFromAgrNum();
  tavdata::CAgreementStruct* StampCreateTime();
  // Whether agrtime is set; a non-zero time with a bad part throws
  // eutil::CArgumentException naming the part.
  bool HasAgrTime();
  // A view of modify_time (writes through to the record), valid while the
  // object holds this record; a bad part throws as in HasAgrTime.
  eutil::CSystemTime& GetModifyTime();
  // Copies cc_status_time into out.
  void GetCcStatusTime(eutil::CDateTime& out);
  // v = 1: executed (1), v = 2: not executed (0), any other v: unchanged.
  tavdata::CAgreementStruct* SetBuyerExecuted(int32_t v);
  tavdata::CAgreementStruct* SetSellerExecuted(int32_t v);
  bool IsExecutedByBoth();
  tavdata::CAgreementStruct* MarkIncoming();
  // At most 32 characters.
  tavdata::CAgreementStruct* SetCcState(const std::string& state);
  // At most 254 characters.
  tavdata::CAgreementStruct* SetCcStatus(const std::string& status);
  tavdata::CAgreementStruct* SetCcDealPrice(double price);
  int32_t GetVersion();
  tavdata::CAgreementStruct* SetVersion(int32_t version);
  // a_count + 1: the amendment insert records its new amendment.
  tavdata::CAgreementStruct* IncrementAmdCount();
  // The eight local handbook references of the two sides.
  int32_t GetSellerId();
  int32_t GetSellerSchemaId();
  int32_t GetSellerBankAccId();
  int32_t GetSellerDepoAccId();
  int32_t GetBuyerId();
  int32_t GetBuyerSchemaId();
  int32_t GetBuyerBankAccId();
  int32_t GetBuyerDepoAccId();
  tavdata::CAgreementStruct* SetSellerId(int32_t id);
  tavdata::CAgreementStruct* SetSellerSchemaId(int32_t id);
  tavdata::CAgreementStruct* SetSellerBankAccId(int32_t id);
  tavdata::CAgreementStruct* SetSellerDepoAccId(int32_t id);
  tavdata::CAgreementStruct* SetBuyerId(int32_t id);
  tavdata::CAgreementStruct* SetBuyerSchemaId(int32_t id);
  tavdata::CAgreementStruct* SetBuyerBankAccId(int32_t id);
  tavdata::CAgreementStruct* SetBuyerDepoAccId(int32_t id);

 private:
  uint8_t live_ = 1;
  eutil::CSystemTime modify_time_;
};

class CAgreementArchMover : public CArchMover {
 public:
  explicit CAgreementArchMover(bool to_archive) : CArchMover(to_archive) {}
  ~CAgreementArchMover() override = default;

  CAgreement& Agreement() { return agreement_; }

 protected:
  void MoveDependants(const std::string& number) override;
  bool LoadDocument(const std::string& number) override { return agreement_.Load(number); }
  bool DocumentStored(const std::string& number) override { return agreement_.Stored(number); }
  bool LoadEvents(const std::string& number) override { return events_.LoadByObject(0, number); }
  void InsertDocument() override { agreement_.Insert(); }
  void DeleteDocument() override { agreement_.Delete(); }
  void UseSourceDb() override;
  void UseTargetDb() override;
  void DeleteArchiveCopy(int32_t kind, const std::string& number) override;

  CAgreement agreement_;
  CAmendmentList amendments_;
};

// The signature-attribute kinds of the documents.
inline constexpr int32_t kAgreementSignatureKind = 1;
inline constexpr int32_t kAmendmentSignatureKind = 3;
inline constexpr int32_t kFreedocSignatureKind = 4;

// Moves the agreement (with its amendments) out of the archive; true when
// it was moved.
bool MoveAgreementFromArchive(const std::string& number, const trs::ConnectionSink* connection);
// The same move, telling an agreement that is not in the archive from a
// move that failed.
CArchMover::Result RestoreAgreementFromArchive(const std::string& number, const trs::ConnectionSink* connection);

}  // namespace tav
