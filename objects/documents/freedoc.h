// The freedoc objects:
//   CFreedoc           one free-format document (a letter with an optional
//                      attached file) in "Freedoc" ("FreedocHistory" on the
//                      archive): numbered from the counter max_doc_num,
//                      its attachment size guarded, its edit lock kept and
//                      every change of its status checked against the
//                      freedoc table.
//   CFreedocArchMover  moves one freedoc with its journal events and stored
//                      messages between the main and the archive database.
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "common/sync/connection_sink.h"
#include "common/time/date_time.h"
#include "objects/base/rec_object.h"
#include "objects/documents/arch_mover.h"

namespace tav {

class CFreedoc : public CRec<tavdata::CFreedocStruct> {
 public:
  // The largest attachment a freedoc may carry, in bytes.
  static constexpr uint32_t kMaxAttachmentSize = 250000;

  CFreedoc() = default;
  // A copy of the record bytes (with the attachment); null throws
  // CArgumentNullException.
  explicit CFreedoc(IData* payload);
  ~CFreedoc() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Freedoc", or "FreedocHistory" on the archive.
  std::string GetTableName() override;
  void AssignNewKey() override;

  // Edit locks of operator connections (the process's lock table).
  void Lock(const trs::ConnectionSink* holder) override;
  void Unlock() override;
  void CheckLock(const trs::ConnectionSink* holder) override;

  std::string GetDocNum() const;
  // At most 16 characters are stored.
  void SetDocNum(const std::string& number);
  int32_t GetStatus();
  void SetStatus(int32_t status);
  void SetOfferSign(const std::string& sign);
  void SetAcceptSign(const std::string& sign);
  void SetReason(const std::string& reason);
  uint32_t GetAttachmentSize();
  void StampModifyTime();
  // A view of modify_time, attached anew at each call (writes go to the
  // record), valid while the object holds this record; a non-zero time
  // with a bad part throws eutil::CArgumentException naming the part.
  const eutil::CSystemTime& GetModifyTime();

  bool Load(const std::string& number);
  // Load, and the note of the current status in reason.
  bool LoadWithNote(const std::string& number);
  std::string GetStatusNote();
  bool Exists(const std::string& number);
  // Whether a freedoc of the number is stored in the main or the archive
  // database (counted: an absent number logs nothing).
  static bool NumberTaken(const std::string& number);
  // Whether the freedoc stored under the number, in the main or the
  // archive database, is this participant's own: own_code wrote it
  // (partinit). A document received from the centre never replaces it.
  static bool IsOwnStored(const std::string& number, const std::string& own_code);
  // Whether the document's row (without its attachment) is on the bound
  // database.
  bool ReadShortRow();
  bool IsDraft();
  bool IsDeletable();
  bool IsConcluded();

  // The participant code cut or padded to 5 characters, "^" and the
  // counter max_doc_num (drawn atomically in the database); stored in
  // docnum and answered.
  std::string NewDocNum();
  // Throws CTavException (E_FAIL) for an attachment above 250000 bytes.
  void CheckAttachmentSize();
  void ClearSignaturesForStatus(int32_t status);

  bool IsTransitionAllowed(int32_t status);
  std::string GetStatusName();
  bool SetDelivered();
  bool AdvanceOnNotice();
  bool SetRejected();

  bool IsLive() const { return live_ != 0; }

 private:
  bool MoveTo(int32_t status);

  eutil::CSystemTime time_;
  uint8_t live_ = 1;
};

class CFreedocArchMover : public CArchMover {
 public:
  explicit CFreedocArchMover(bool to_archive) : CArchMover(to_archive) {}
  ~CFreedocArchMover() override = default;

  CFreedoc& Freedoc() { return freedoc_; }

 protected:
  void MoveDependants(const std::string&) override {}
  bool LoadDocument(const std::string& number) override { return freedoc_.Load(number); }
  bool DocumentStored(const std::string& number) override { return freedoc_.Exists(number); }
  bool LoadEvents(const std::string& number) override { return events_.LoadByObject(2, number); }
  void InsertDocument() override { freedoc_.Insert(); }
  void DeleteDocument() override { freedoc_.Delete(); }
  void UseSourceDb() override;
  void UseTargetDb() override;
  void DeleteArchiveCopy(int32_t kind, const std::string& number) override;

  CFreedoc freedoc_;
};

// Moves the freedoc out of the archive, or into it; true when it was moved.
bool ExtractFreedocFromArchive(const std::string& number, const trs::ConnectionSink* connection);
bool ArchiveFreedoc(const std::string& number, const trs::ConnectionSink* connection);
// The move out of the archive, telling a document that is not there from a
// move that failed.
CArchMover::Result RestoreFreedocFromArchive(const std::string& number, const trs::ConnectionSink* connection);
// The name the request layer knows the move out of the archive by.
inline bool MoveFreedocFromArchive(const std::string& number, const trs::ConnectionSink* connection) {
  return ExtractFreedocFromArchive(number, connection);
}

}  // namespace tav
