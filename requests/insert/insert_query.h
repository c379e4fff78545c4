// The insert requests of operators: a new agreement, amendment or freedoc,
// a new row of one of seven handbooks, a new user. One frame for all of
// them (CInsertQuery::Execute):
//
//   receipt; rights; status checks; lock check; number; record stamps;
//   then in one transaction of the main database the row and the journal
//   event; after the commit the lock release, the success reply and the
//   notices to the other operators.
//
// A failure before or inside the transaction is answered with the family's
// error reply (the failure's code; its text, or an empty text for a bare
// result code) and rolls the transaction back. Once the transaction has
// committed the row is stored, so the request answers success: a failure of
// the lock release or of a notice after that is logged, never answered as
// an error. The document counters drawn by the numbering are not part of
// the transaction: a number taken by a request that fails later is skipped.
//
// A handbook insert sets its handbook's flag in HandbookModifiedFlags; the
// other operators learn of it when the handbook's lock is released.
//
// Each request owns its business object, which works on the payload's bytes
// (no copy). The constructors refuse a null payload or one of the wrong
// size with eutil::CArgumentNullException ("Not initialized IData"). A new
// document starts the fields the server or the centre set at their initial
// values, whatever the payload holds (requests/frame/document_fields.h).
//
// Threads: the main thread; one request per dispatch, executed once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "objects/base/tav_db.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/handbooks/handbook_records.h"
#include "requests/frame/handbook_flags.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

class CInsertQuery : public CConnSignal {
 public:
  CInsertQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  // The handbook and user inserts: eUpdateReply, empty or with the text.
  CReplySignal* MakeReply() override { return new CUpdateReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override { return new CUpdateErrorReply(GetCookie(), text); }

  virtual void CheckLock() {}
  virtual void ReleaseLock() {}
  virtual void ValidateStatus() {}
  virtual void AssignNumber() {}
  // Whether AssignNumber draws the number from the database.
  virtual bool DrawsNumber() const { return false; }
  virtual void PrepareRecord() {}
  virtual void InsertRecord() = 0;
  virtual void WriteEvent() {}
  virtual void AfterInsert() {}
  virtual void NotifyOthers() {}
  virtual tav::CTAVDb* GetDatabase();

 protected:
  // The journal event of a new document: kind 0 (agreements, amendments)
  // or 2 (freedocs), the number, the status as event code, the user.
  void InsertEvent(int32_t object_kind, const std::string& number, int32_t status);

 private:
  // After the commit: runs a step; a failure is logged, the request goes on.
  template <class Step>
  void AfterCommit(std::string_view what, Step step);
};

// The document inserts: the edit right, refused with the kind's text.
class CInsertDocumentQuery : public CInsertQuery {
 public:
  CInsertDocumentQuery(const CSignalSource* source, uint32_t cookie, std::string_view rights_refusal)
      : CInsertQuery(source, cookie), rights_refusal_(rights_refusal) {}
  void CheckRights() override;

 protected:
  // The refusal of a new document's status or number: its Error line,
  // then the code with the same text.
  [[noreturn]] void LogAndRefuse(ResultCode code, std::string_view text);

 private:
  std::string_view rights_refusal_;
};

// The log lines and the journal kind of one document insert (cp1251;
// %1 of the receipt: the user; %1 and %2 of the success: the number and
// the status's name). An empty line is one the kind writes itself.
struct SNewDocumentTexts {
  std::string_view rights_refusal;
  std::string_view received;
  std::string_view satisfied;
  std::string_view not_satisfied;
  // The journal event's object kind: 0 agreements and amendments, 2 freedocs.
  int32_t event_kind;
};

// A document insert over the document's business object: the steps the
// kinds share (the receipt and result lines, the number drawn, the row
// and its event, the replies with the new number); each kind adds its
// status checks, its record stamps and its notices.
template <class Document, uint32_t Code, class Reply, class ErrorReply>
class CInsertDocumentRowQuery : public CInsertDocumentQuery {
 public:
  uint32_t GetCode() const override { return Code; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // Reply with the new number; a failure answers ErrorReply with its text.
  CReplySignal* MakeReply() override;
  CReplySignal* MakeErrorReply(const std::string& text) override { return new ErrorReply(GetCookie(), text); }
  // A new number; none without the participant's code is refused.
  void AssignNumber() override;
  bool DrawsNumber() const override { return true; }
  void InsertRecord() override { document_->Insert(); }
  void WriteEvent() override;
  // The new document's number and its list.
  std::string LostCommitCheck() override;

 protected:
  CInsertDocumentRowQuery(const CSignalSource* source, uint32_t cookie, const SNewDocumentTexts& texts)
      : CInsertDocumentQuery(source, cookie, texts.rights_refusal), texts_(texts) {}

  std::unique_ptr<Document> document_;

 private:
  const SNewDocumentTexts& texts_;
};

class CInsertAgrQuery
    : public CInsertDocumentRowQuery<tav::CAgreement, trs::eInsertAgrQuery, CAddReply, CUpdateErrorReply> {
 public:
  // payload: a tavdata::CAgreementStruct (13816 bytes).
  CInsertAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  // The failure's code and text.
  void LogNotSatisfied() override;
  void ValidateStatus() override;
  void PrepareRecord() override;
  void NotifyOthers() override;

  tav::CAgreement& GetAgreement() { return *document_; }
};

class CInsertAmdQuery : public CInsertDocumentRowQuery<tav::CAmendment, trs::eInsertAmdQuery, CAddAmendmentReply,
                                                       CAddAmendmentReply> {
 public:
  // payload: a tavdata::CAmendmentStruct (11338 bytes).
  CInsertAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  // The receipt names the parent agreement, the success only the number.
  void LogReceived() override;
  void LogSatisfied() override;
  // The status, then the parent agreement read and free of another
  // amendment in progress.
  void ValidateStatus() override;
  // The parent agreement must not be locked by another operator.
  void CheckLock() override;
  // The parent's lock is released after the commit, whoever held it.
  void ReleaseLock() override;
  void PrepareRecord() override;
  // The amendment, then the parent agreement's amendment fields.
  void InsertRecord() override;
  // The event of the parent agreement's number.
  void WriteEvent() override;
  void NotifyOthers() override;
  // a_flag, a_id, a_status, a_count and the times of the parent, written.
  void UpdateParentAgreement();

  tav::CAmendment& GetAmendment() { return *document_; }
  tav::CAgreement& GetParent() { return parent_; }

 private:
  tav::CAgreement parent_;
};

class CInsertFreedocQuery
    : public CInsertDocumentRowQuery<tav::CFreedoc, trs::eInsertFreedocQuery, CAddFreedocReply, CAddFreedocReply> {
 public:
  // payload: a tavdata::CFreedocStruct with its attachment; at least the
  // 1185 bytes of the short record (a shorter one is completed with an
  // empty reason and no attachment).
  CInsertFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  void ValidateStatus() override;
  void PrepareRecord() override;
  void NotifyOthers() override;

  tav::CFreedoc& GetFreedoc() { return *document_; }

 private:
  // The attachment bytes the payload carries after the record.
  uint32_t attachment_received_ = 0;
};

// The handbook inserts: the handbook edit right.
class CInsertHandbookQuery : public CInsertQuery {
 public:
  using CInsertQuery::CInsertQuery;
  void CheckRights() override;
};

// The log lines of one handbook insert (cp1251; %1 of the receipt: the
// user).
struct SInsertTexts {
  std::string_view received;
  std::string_view satisfied;
  std::string_view not_satisfied;
};

// A handbook insert over the handbook's record object: the object's lock
// check, its insert and then its handbook's flag.
template <class Object, Handbook Kind, uint32_t Code>
class CInsertHandbookRowQuery : public CInsertHandbookQuery {
 public:
  CInsertHandbookRowQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SInsertTexts& texts);

  uint32_t GetCode() const override { return Code; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckLock() override { object_->CheckLock(GetSink()); }
  void InsertRecord() override {
    object_->Insert();
    HandbookModifiedFlags::Set(Kind);
  }

  Object& GetObject() { return *object_; }

 protected:
  std::unique_ptr<Object> object_;

 private:
  const SInsertTexts& texts_;
};

class CInsertBankQuery : public CInsertHandbookRowQuery<tav::CBank, Handbook::kBanks, trs::eInsertBankQuery> {
 public:
  CInsertBankQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // system := 0, modify_time.
  void PrepareRecord() override;
};

class CInsertDepoQuery : public CInsertHandbookRowQuery<tav::CDepo, Handbook::kDepos, trs::eInsertDepoQuery> {
 public:
  CInsertDepoQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // system := 0, modify_time.
  void PrepareRecord() override;
};

class CInsertClientQuery : public CInsertHandbookRowQuery<tav::CClient, Handbook::kClients, trs::eInsertClientQuery> {
 public:
  CInsertClientQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  void PrepareRecord() override;
};

class CInsertClientAgrQuery
    : public CInsertHandbookRowQuery<tav::CClientAgr, Handbook::kClientAgrs, trs::eInsertClientAgrQuery> {
 public:
  CInsertClientAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
};

class CInsertBankAccQuery
    : public CInsertHandbookRowQuery<tav::CBankAccount, Handbook::kBankAccounts, trs::eInsertBankAccQuery> {
 public:
  CInsertBankAccQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // name := the decimal text of the row's id.
  void PrepareRecord() override;
};

class CInsertDepoAccQuery
    : public CInsertHandbookRowQuery<tav::CDepoAccount, Handbook::kDepoAccounts, trs::eInsertDepoAccQuery> {
 public:
  CInsertDepoAccQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // name := the decimal text of the row's id.
  void PrepareRecord() override;
};

class CInsertSchemaQuery : public CInsertHandbookRowQuery<tav::CSchema, Handbook::kSchemas, trs::eInsertSchemaQuery> {
 public:
  CInsertSchemaQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // A new key, modify_time.
  void PrepareRecord() override;
};

class CInsertUserQuery : public CInsertQuery {
 public:
  // payload: a tavdata::CUserStruct (1115 bytes).
  CInsertUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eInsertUserQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // The administrator right; a refusal is the bare code (empty text).
  void CheckRights() override;
  // The user list must not be locked by another administrator.
  void CheckLock() override { user_->CheckLock(GetSink()); }
  // The password replaced by its stored form (an empty one stays all
  // zero), no password history, modify_time and pwd_modify_time.
  void PrepareRecord() override;
  void InsertRecord() override { user_->Insert(); }
  // The new user's name in the list of users.
  std::string LostCommitCheck() override;

  tav::CUser& GetUser() { return *user_; }

 private:
  std::unique_ptr<tav::CUser> user_;
};
