// The update and status-change requests of the three document kinds. An
// update carries the whole edited document (and possibly a new status); a
// status change carries the number, the requested status and a note.
//
//   CUpdateAgrQuery / CChangeAgrStatusQuery          agreements
//   CUpdateAmdQuery / CChangeAmdStatusQuery          amendments
//   CUpdateFreedocQuery / CChangeFreedocStatusQuery  freedocs
//
// Each checks the document's edit lock (agreements and freedocs) and the
// operator's rights, checks the transition against the kind's status table,
// writes the document and its journal event, and for a sending status
// (agreements: the *_SIGNED statuses, amendments and freedocs: the *_SENT
// ones) composes the message to the centre and journals it in the same
// transaction; the message goes to the network module after the commit.
// Then the lock is released and the other operators are told.
//
// An update owns the document made from its payload; a status change
// works on a blank document of its own (which carries the number for the
// lock check) until the validation makes the stored document, with the
// requested status, the one that is written.
//
// Threads: the main thread, one request at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "requests/update/update_query.h"

// The hooks the three document kinds add to the frame, in slot order.
class CUpdateDocumentQuery : public CUpdateQuery {
 public:
  using CUpdateQuery::CUpdateQuery;

  // The Error line of a refused transition (names of both statuses).
  virtual void LogRefusedChange(const std::string& from, const std::string& to) = 0;
  virtual std::string GetDocNumber() = 0;
  virtual int32_t GetNewStatus() = 0;
  virtual std::string GetNote() { return note_; }
  // Reads the stored document; absent: E_ABSENT without a text.
  virtual void LoadStored() = 0;
  virtual void ValidateDocument() {}

  bool IsStatusChanged() const { return status_changed_; }

 protected:
  // The transition check shared by the three kinds: refused: the Error
  // line and E_INVALIDARG with the given text; allowed: the changed flag,
  // then ValidateDocument.
  void CheckTransition(int32_t stored_status, bool allowed, const std::string& stored_name, const std::string& new_name,
                       const std::string& refusal_text);
  // The rights of an update: edit, and for a sending status the sign right
  // (or, for a deposit agreement freedoc, the certificate check).
  void RequireUpdateRights(bool sending, bool certificate);
  // The rights of a status change: a sending status the sign right (or the
  // certificate); else a stored *_PRESIGN status the sign or the edit
  // right; else the edit right.
  void RequireChangeRights(bool sending, bool certificate, int32_t stored_status);
  // The journal event of a status change: kind, note, number, new status,
  // requesting user.
  void InsertEvent(int32_t object_kind);

  std::string note_;
  bool status_changed_ = false;
};

// ---- agreements -------------------------------------------------------------

class CUpdateAgrQuery : public CUpdateDocumentQuery {
 public:
  // The payload must hold at least a whole agreement record, else
  // eutil::CArgumentNullException "Not initialized IData".
  CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eUpdateAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  void CheckLock() override;
  void ReleaseLock() override;
  void ValidateChange() override;
  void PrepareRecord() override;
  void UpdateRecord() override;
  void WriteEvent() override;
  void SendToCentre() override;
  void NotifyOthers() override;

  void LogRefusedChange(const std::string& from, const std::string& to) override;
  std::string GetDocNumber() override;
  int32_t GetNewStatus() override;
  void LoadStored() override;
  void ValidateDocument() override;

  tav::CAgreement& GetDocument() { return *document_; }

 protected:
  // A status change: no document of its own.
  CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie);

  std::unique_ptr<tav::CAgreement> owned_;
  tav::CAgreement* document_ = nullptr;
  tav::CAgreement stored_;
};

class CChangeAgrStatusQuery : public CUpdateAgrQuery {
 public:
  // A CChangeStatusStruct payload (a null or short one: eutil::
  // CArgumentNullException "Not initialized IData").
  CChangeAgrStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eChangeAgrStatusQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  std::string GetDocNumber() override { return number_; }
  int32_t GetNewStatus() override { return requested_; }
  void ValidateDocument() override;

  // The document becomes the request's, with the number and the status.
  void SetDocument(tav::CAgreement* document);

 private:
  std::string number_;
  int32_t requested_ = 0;
  tav::CAgreement target_;
};

// ---- amendments -------------------------------------------------------------

class CUpdateAmdQuery : public CUpdateDocumentQuery {
 public:
  CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eUpdateAmdQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  void ValidateChange() override;
  void PrepareRecord() override;
  void UpdateRecord() override;
  void WriteEvent() override;
  void SendToCentre() override;
  void NotifyOthers() override;

  void LogRefusedChange(const std::string& from, const std::string& to) override;
  std::string GetDocNumber() override;
  int32_t GetNewStatus() override { return new_status_; }
  void LoadStored() override;
  void ValidateDocument() override;

 protected:
  CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie);

  std::unique_ptr<tav::CAmendment> owned_;
  tav::CAmendment* document_ = nullptr;
  tav::CAmendment stored_;
  int32_t new_status_ = 0;
  // The parent agreement's number, kept for the notice.
  std::string parent_number_;
};

class CChangeAmdStatusQuery : public CUpdateAmdQuery {
 public:
  CChangeAmdStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eChangeAmdStatusQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  std::string GetDocNumber() override { return number_; }
  void ValidateDocument() override;

  void SetDocument(tav::CAmendment* document);

 private:
  std::string number_;
  tav::CAmendment target_;
};

// ---- freedocs ---------------------------------------------------------------

class CUpdateFreedocQuery : public CUpdateDocumentQuery {
 public:
  CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eUpdateFreedocQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  void CheckLock() override;
  void ReleaseLock() override;
  void ValidateChange() override;
  void PrepareRecord() override;
  void UpdateRecord() override;
  void WriteEvent() override;
  void SendToCentre() override;
  void NotifyOthers() override;

  void LogRefusedChange(const std::string& from, const std::string& to) override;
  std::string GetDocNumber() override;
  int32_t GetNewStatus() override;
  void LoadStored() override;
  void ValidateDocument() override;

 protected:
  CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie);

  std::unique_ptr<tav::CFreedoc> owned_;
  tav::CFreedoc* document_ = nullptr;
  tav::CFreedoc stored_;
};

class CChangeFreedocStatusQuery : public CUpdateFreedocQuery {
 public:
  CChangeFreedocStatusQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eChangeFreedocStatusQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  std::string GetDocNumber() override { return number_; }
  int32_t GetNewStatus() override { return requested_; }
  void ValidateDocument() override;

  // Signatures cleared for the requested status first, then number and
  // status.
  void SetDocument(tav::CFreedoc* document);

 private:
  std::string number_;
  int32_t requested_ = 0;
  tav::CFreedoc target_;
};
