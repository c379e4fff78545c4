// The delete requests of operators: agreements and freedocs from the main
// or the archive database, amendments, users, the rows of seven handbooks,
// and trades.
//
// Two frames. CDeleteQuery::Execute (documents and users): receipt, the
// right, the edit lock, the member's checks, then the deletion in one
// transaction of the database the member writes (the archive members
// write, and so bracket, the archive database), the lock released, the
// reply, and the other operators told. CDeleteHandbookQuery::Execute
// (handbook rows, trades): the same checks and the deletion without a
// transaction; the handbook's flag in HandbookModifiedFlags makes its
// next unlock tell the other operators. A failure is answered with the family's error reply;
// nothing is released or told then.
//
// Every deletion is keyed by a bound value (a number or an identifier);
// none deletes by an operator's condition.
//
// The dispatch handler builds a request on its stack, runs Execute once
// and destroys it. Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/handbooks/handbook_records.h"
#include "objects/handbooks/trade.h"
#include "requests/frame/handbook_flags.h"
#include "requests/frame/refusal.h"
#include "requests/frame/replies.h"
#include "requests/frame/request_args.h"
#include "requests/frame/request_texts.h"
#include "requests/frame/signal.h"

class CDeleteQuery : public CConnSignal {
 public:
  CDeleteQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  CReplySignal* MakeReply() override { return new CDeleteReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override { return new CDeleteErrorReply(GetCookie(), text); }

  virtual void CheckLock() {}
  virtual void ReleaseLock() {}
  virtual void ValidateDelete() {}
  virtual void DeleteRecord() {}
  virtual void AfterDelete() {}
  virtual void NotifyOthers() {}
  // The database the deletion writes, whose transaction brackets it: the
  // main one unless the member says otherwise.
  virtual tav::CTAVDb* GetDatabase();
};

// A document deleted under its own edit lock, in a transaction of the
// database its object is bound to: the edit right; the archive members
// bind it to the archive database and take the archive right.
template <class Document>
class CDeleteDocumentQuery : public CDeleteQuery {
 public:
  void CheckRights() override;
  void CheckLock() override { document_.CheckLock(GetSink()); }
  void ReleaseLock() override { document_.Unlock(); }
  // An agreement goes with its events and stored messages.
  void DeleteRecord() override { document_.Delete(); }
  tav::CTAVDb* GetDatabase() override { return document_.GetDb(); }

 protected:
  CDeleteDocumentQuery(const CSignalSource* source, uint32_t cookie, bool archive);

  bool archive_;
  Document document_;
};

extern template class CDeleteDocumentQuery<tav::CAgreement>;
extern template class CDeleteDocumentQuery<tav::CFreedoc>;

class CDeleteAgrQuery : public CDeleteDocumentQuery<tav::CAgreement> {
 public:
  // payload: the agreement number as zero-terminated text.
  CDeleteAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive = false);

  uint32_t GetCode() const override { return trs::eDeleteAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // Only a DRAFT or OFFER_NEW agreement of the main database.
  void ValidateDelete() override;
  void NotifyOthers() override;

  std::string GetNumber() const { return document_.GetAgrNum(); }
};

class CArchiveDeleteQuery : public CDeleteAgrQuery {
 public:
  CArchiveDeleteQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CDeleteAgrQuery(source, cookie, payload, true) {}

  uint32_t GetCode() const override { return trs::eArchiveAgrDeleteQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // Only an archived agreement in a final status; a registered one only
  // when executed by both sides and without an amendment in progress.
  void ValidateDelete() override;
  void NotifyOthers() override;
};

class CDeleteAmdQuery : public CDeleteQuery {
 public:
  CDeleteAmdQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eDeleteAmdQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void CheckRights() override;
  // Only an amendment in one of the five statuses that end an offer.
  void ValidateDelete() override;
  // The amendment, then its agreement's amendment in progress and times.
  void DeleteRecord() override;
  void NotifyOthers() override;

  bool IsAgreementUpdated() const { return agreement_updated_; }

 protected:
  tav::CAmendment amendment_;
  std::string number_;
  std::string agrnum_;
  bool agreement_updated_ = false;
};

class CDeleteFreedocQuery : public CDeleteDocumentQuery<tav::CFreedoc> {
 public:
  CDeleteFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive = false);

  uint32_t GetCode() const override { return trs::eDeleteFreedocQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // Only a freedoc of the main database in one of six early or failed statuses.
  void ValidateDelete() override;
  void NotifyOthers() override;

  std::string GetNumber() { return document_.GetDocNum(); }
};

class CArchiveFreedocDeleteQuery : public CDeleteFreedocQuery {
 public:
  CArchiveFreedocDeleteQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CDeleteFreedocQuery(source, cookie, payload, true) {}

  uint32_t GetCode() const override { return trs::eArchiveFreedocDeleteQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // Only an archived freedoc in a final status.
  void ValidateDelete() override;
  void NotifyOthers() override;
};

class CDeleteUserQuery : public CDeleteQuery {
 public:
  // payload: exactly the four bytes of the user id; anything else throws
  // CArgumentNullException ("Not initialized IData").
  CDeleteUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eDeleteUserQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // The administrator right (a bare E_ACCESSDENIED: an empty text).
  void CheckRights() override;
  // The users handbook's lock.
  void CheckLock() override { user_->CheckLock(GetSink()); }
  // The row of the user id; the name is read first for the log lines.
  void DeleteRecord() override;

 protected:
  std::unique_ptr<tav::CUser> user_;
  int32_t id_ = 0;
  std::string name_;
};

class CDeleteHandbookQuery : public CDeleteQuery {
 public:
  CDeleteHandbookQuery(const CSignalSource* source, uint32_t cookie, const SRequestTexts& texts)
      : CDeleteQuery(source, cookie), texts_(texts) {}

  // The handbook frame: no transaction, no release, no notice.
  void Execute() override;
  // The handbook edit right.
  void CheckRights() override;
  void ValidateDelete() override {}
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;

 protected:
  SRequestTexts texts_;
};

// "Попытка удалить системную запись." (cp1251).
std::string SystemRowText();

// The row with the payload's identifier of one handbook.
template <class Object, Handbook Flag>
class CHandbookRowDeleteQuery : public CDeleteHandbookQuery {
 public:
  CHandbookRowDeleteQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const SRequestTexts& texts)
      : CDeleteHandbookQuery(source, cookie, texts), id_(PayloadInt32(payload)) {}

  // Client agreements, bank and depository accounts are edited under the
  // clients' lock, as their updates are.
  static constexpr bool kUnderClientsLock = std::is_same_v<Object, tav::CClientAgr> ||
                                            std::is_same_v<Object, tav::CBankAccount> ||
                                            std::is_same_v<Object, tav::CDepoAccount>;

  // The handbook's lock (none for the handbooks without one of their own),
  // and the clients' lock for the rows that have none.
  void CheckLock() override {
    object_.CheckLock(GetSink());
    if constexpr (kUnderClientsLock) tav::CClient().CheckLock(GetSink());
  }
  // A fresh record holding only the id; the row deleted; the handbook marked changed.
  void DeleteRecord() override {
    object_.NewData();
    object_.GetRecord()->id = id_;
    object_.Delete();
    HandbookModifiedFlags::Set(Flag);
  }

  int32_t GetId() const { return id_; }

 protected:
  Object object_;
  int32_t id_;
};

// The handbooks with system rows (banks, depositories): a system row is
// refused (E_LOCK); an id that matches no row passes on to the deletion.
template <class Object, Handbook Flag>
class CSystemRowDeleteQuery : public CHandbookRowDeleteQuery<Object, Flag> {
 public:
  using CHandbookRowDeleteQuery<Object, Flag>::CHandbookRowDeleteQuery;
  void ValidateDelete() override {
    (void)this->object_.LoadById(this->id_);
    if (this->object_.GetRecord()->system != 0) throw CTavException(E_LOCK, SystemRowText());
  }
};

#define TAV_HANDBOOK_DELETE(Name, Frame, Code) \
  class Name : public Frame { \
   public: \
    using Base = Frame; \
    Name(const CSignalSource* source, uint32_t cookie, IData* payload); \
    uint32_t GetCode() const override { return Code; } \
  };
using CBankDelete = CSystemRowDeleteQuery<tav::CBank, Handbook::kBanks>;
using CDepoDelete = CSystemRowDeleteQuery<tav::CDepo, Handbook::kDepos>;
using CClientDelete = CHandbookRowDeleteQuery<tav::CClient, Handbook::kClients>;
using CClientAgrDelete = CHandbookRowDeleteQuery<tav::CClientAgr, Handbook::kClientAgrs>;
using CBankAccDelete = CHandbookRowDeleteQuery<tav::CBankAccount, Handbook::kBankAccounts>;
using CDepoAccDelete = CHandbookRowDeleteQuery<tav::CDepoAccount, Handbook::kDepoAccounts>;
using CSchemaDelete = CHandbookRowDeleteQuery<tav::CSchema, Handbook::kSchemas>;
TAV_HANDBOOK_DELETE(CDeleteBankQuery, CBankDelete, trs::eDeleteBankQuery)
TAV_HANDBOOK_DELETE(CDeleteDepoQuery, CDepoDelete, trs::eDeleteDepoQuery)
TAV_HANDBOOK_DELETE(CDeleteClientQuery, CClientDelete, trs::eDeleteClientQuery)
TAV_HANDBOOK_DELETE(CDeleteClientAgrQuery, CClientAgrDelete, trs::eDeleteClientAgrQuery)
TAV_HANDBOOK_DELETE(CDeleteBankAccQuery, CBankAccDelete, trs::eDeleteBankAccQuery)
TAV_HANDBOOK_DELETE(CDeleteDepoAccQuery, CDepoAccDelete, trs::eDeleteDepoAccQuery)
TAV_HANDBOOK_DELETE(CDeleteSchemaQuery, CSchemaDelete, trs::eDeleteSchemaQuery)
#undef TAV_HANDBOOK_DELETE

// The trade of the first "tr_num=<digits>" item of the request text. A
// number that is not stored is answered with E_ABSENT; a text without the
// item deletes nothing and succeeds.
class CDeleteTradesQuery : public CDeleteHandbookQuery {
 public:
  CDeleteTradesQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  uint32_t GetCode() const override { return trs::eDeleteTradesQuery; }
  void DeleteRecord() override;

  const std::string& GetText() const { return text_; }

 protected:
  tav::CTrade trade_;
  std::string text_;
};
