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

// The update of one kind's document (an update owns the document made from
// its payload) with the steps the three kinds share; what tells the kinds
// apart (texts, the sending status bit, the number field, the composer, the
// notice) is the kind's table beside the members.
template <class DocumentT>
class CUpdateDocumentOf : public CUpdateDocumentQuery {
 public:
  using Document = DocumentT;

  // The payload must hold at least a whole record of the kind, else
  // eutil::CArgumentNullException "Not initialized IData".
  CUpdateDocumentOf(const CSignalSource* source, uint32_t cookie, IData* payload);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  // The document's own edit lock (an amendment has none).
  void CheckLock() override { document_->CheckLock(GetSink()); }
  void ReleaseLock() override { document_->Unlock(); }
  void ValidateChange() override;
  void UpdateRecord() override { document_->Update(); }
  void WriteEvent() override;
  void SendToCentre() override;
  void NotifyOthers() override;

  void LogRefusedChange(const std::string& from, const std::string& to) override;
  std::string GetDocNumber() override;
  int32_t GetNewStatus() override { return document_->GetStatus(); }
  void LoadStored() override;
  // The document (its status) in its list.
  std::string LostCommitCheck() override;

  Document& GetDocument() { return *document_; }

 protected:
  // A status change: no document of its own.
  CUpdateDocumentOf(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentQuery(source, cookie) {}

  // Whether the status is one that sends the document to the centre.
  static bool IsSending(int32_t status);
  // Whether sending the stored document takes the certificate check
  // rather than the sign right.
  bool NeedsCertificate();

  std::unique_ptr<Document> owned_;
  Document* document_ = nullptr;
  Document stored_;
};

extern template class CUpdateDocumentOf<tav::CAgreement>;
extern template class CUpdateDocumentOf<tav::CAmendment>;
extern template class CUpdateDocumentOf<tav::CFreedoc>;

// The status change of one kind over its update: a CChangeStatusStruct
// payload (a null or short one: eutil::CArgumentNullException "Not
// initialized IData").
template <class Update>
class CChangeStatusOf : public Update {
 public:
  using Document = typename Update::Document;

  CChangeStatusOf(const CSignalSource* source, uint32_t cookie, IData* payload);

  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;

  std::string GetDocNumber() override { return number_; }
  int32_t GetNewStatus() override { return requested_; }
  // The stored document, with the requested status, is the one written.
  void ValidateDocument() override;

  // The document becomes the request's, with the number and the status
  // (a freedoc's signatures are cleared for the requested status first).
  void SetDocument(Document* document);

 private:
  std::string number_;
  int32_t requested_ = 0;
  Document target_;
};

// ---- agreements -------------------------------------------------------------

class CUpdateAgrQuery : public CUpdateDocumentOf<tav::CAgreement> {
 public:
  CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUpdateDocumentOf(source, cookie, payload) {}

  uint32_t GetCode() const override { return trs::eUpdateAgrQuery; }
  void ValidateDocument() override;
  void PrepareRecord() override { document_->StampTimes(); }
  void SendToCentre() override;

 protected:
  CUpdateAgrQuery(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentOf(source, cookie) {}
};

extern template class CChangeStatusOf<CUpdateAgrQuery>;

class CChangeAgrStatusQuery : public CChangeStatusOf<CUpdateAgrQuery> {
 public:
  using CChangeStatusOf::CChangeStatusOf;
  uint32_t GetCode() const override { return trs::eChangeAgrStatusQuery; }
};

// ---- amendments -------------------------------------------------------------

class CUpdateAmdQuery : public CUpdateDocumentOf<tav::CAmendment> {
 public:
  CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUpdateDocumentOf(source, cookie, payload) {}

  uint32_t GetCode() const override { return trs::eUpdateAmdQuery; }
  void ValidateDocument() override;
  void PrepareRecord() override;
  // The amendment, then for a changed status its agreement's.
  void UpdateRecord() override;
  // The amendment's notice, then its agreement's to every operator.
  void NotifyOthers() override;

 protected:
  CUpdateAmdQuery(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentOf(source, cookie) {}

  // The parent agreement's number, kept for the notice.
  std::string parent_number_;
};

extern template class CChangeStatusOf<CUpdateAmdQuery>;

class CChangeAmdStatusQuery : public CChangeStatusOf<CUpdateAmdQuery> {
 public:
  using CChangeStatusOf::CChangeStatusOf;
  uint32_t GetCode() const override { return trs::eChangeAmdStatusQuery; }
};

// ---- freedocs ---------------------------------------------------------------

class CUpdateFreedocQuery : public CUpdateDocumentOf<tav::CFreedoc> {
 public:
  CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUpdateDocumentOf(source, cookie, payload) {}

  uint32_t GetCode() const override { return trs::eUpdateFreedocQuery; }
  void ValidateDocument() override;
  // The sender's signature text goes with a sent freedoc.
  void PrepareRecord() override;
  // A sent freedoc is journalled by its composer.
  void WriteEvent() override;

 protected:
  CUpdateFreedocQuery(const CSignalSource* source, uint32_t cookie) : CUpdateDocumentOf(source, cookie) {}
};

extern template class CChangeStatusOf<CUpdateFreedocQuery>;

class CChangeFreedocStatusQuery : public CChangeStatusOf<CUpdateFreedocQuery> {
 public:
  using CChangeStatusOf::CChangeStatusOf;
  uint32_t GetCode() const override { return trs::eChangeFreedocStatusQuery; }
};
