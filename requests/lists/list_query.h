// The list requests of operators: the rows of one table (archived
// agreements, the amendments of one agreement, freedocs, trades, the
// handbooks, stored messages, users), the event history of one document,
// and the documents locked for editing at this moment. One frame for all
// (CGetListQuery::Execute): receipt, the right, the load, then one list
// reply that takes the rows over.
//
// An operator's filter text reaches SQL only through the filter parser,
// which binds every value and refuses anything but a condition over the
// table's columns (a refusal is answered with the select's code and a
// text that says which filter was refused and why, logged as well). The
// amendment lists and the histories select by the
// document number as a bound value. The freedoc lists add the operator's
// FK rights to the condition: rows of a kind the operator may not see are
// left out by the statement itself.
//
// The dispatch handler builds a request on its stack, runs Execute once
// and destroys it. Threads: the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/sync/lock_manager.h"
#include "common/text/log_text.h"
#include "objects/base/rec_object.h"
#include "objects/journal/event.h"
#include "objects/lists/document_lists.h"
#include "objects/lists/handbook_lists.h"
#include "requests/frame/data_replies.h"
#include "requests/frame/refusal.h"
#include "requests/frame/replies.h"
#include "requests/frame/request_args.h"
#include "requests/frame/request_texts.h"
#include "requests/frame/signal.h"
#include "requests/frame/slices.h"

class CGetListQuery : public CConnSignal {
 public:
  CGetListQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  virtual void Load() = 0;
};

// A list read from a table with a WHERE text: whole by Execute, or in
// slices by Slice, one per turn of the main thread (requests/frame/slices.h),
// with the same receipt, rights check and one reply at the end.
class CReadListQuery : public CGetListQuery {
 public:
  // The filter: the payload's text up to its zero (empty without one).
  CReadListQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  CReadListQuery(const CSignalSource* source, uint32_t cookie) : CGetListQuery(source, cookie) {}

  // The list's rows that meet the condition.
  void Load() override;
  virtual tav::CListObject* GetList() = 0;
  // The condition the list loads with: the filter.
  virtual std::string Condition() { return filter_; }
  // One slice of the request: the receipt and the rights first, then the
  // next rows; the reply once the last slice is in or a slice failed.
  // True while more slices remain.
  bool Slice();

  const std::string& GetFilter() const { return filter_; }

 protected:
  std::string filter_;

 private:
  tav::db::ListSlice slice_;
  std::string condition_;
};

// A list request as sliced work.
class CListSlices : public CSlicedWork {
 public:
  explicit CListSlices(std::unique_ptr<CReadListQuery> query) : query_(std::move(query)) {}
  bool Step() override { return query_->Slice(); }

 private:
  std::unique_ptr<CReadListQuery> query_;
};

// A list of List's rows answered under ReplyCode; the rights check is the
// view right.
template <class List, uint32_t RequestCode, uint32_t ReplyCode>
class CTableListQuery : public CReadListQuery {
 public:
  // archive: the list reads the history table of the archive database.
  CTableListQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive,
                  const SRequestTexts& texts)
      : CReadListQuery(source, cookie, payload), list_(std::make_unique<List>()), texts_(texts) {
    if (archive) list_->UseArchiveDb();
  }

  uint32_t GetCode() const override { return RequestCode; }
  void CheckRights() override { CheckViewRight(); }
  tav::CListObject* GetList() override { return list_.get(); }
  CReplySignal* MakeReply() override { return new CLstReply<List, ReplyCode>(GetCookie(), list_.release()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<ReplyCode>(GetCookie(), text);
  }
  void LogReceived() override { LogLine(texts_.received, false); }
  void LogSatisfied() override { LogLine(texts_.satisfied, false); }
  void LogNotSatisfied() override { LogLine(texts_.not_satisfied, true); }

 protected:
  // Without the sink's view right: E_ACCESSDENIED with its table text.
  void CheckViewRight();
  // The line with the login as %1.
  virtual void LogLine(std::string_view text, bool error);

  std::unique_ptr<List> list_;
  SRequestTexts texts_;
};

// A list of the rows whose agrnum is one document's number: the payload is
// that number, bound as a value; %1 of the log lines is the number, %2 the
// login.
template <class List, uint32_t RequestCode, uint32_t ReplyCode>
class CNumberListQuery : public CTableListQuery<List, RequestCode, ReplyCode> {
 public:
  CNumberListQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive,
                   const SRequestTexts& texts);
  const std::string& GetNumber() const { return number_; }

 protected:
  void LogLine(std::string_view text, bool error) override;

  std::string number_;
};

// The table lists.
#define TAV_LIST_MEMBER(Name, Frame, List, Code, Reply) \
  class Name : public Frame<List, Code, Reply> { \
   public: \
    using Base = Frame<List, Code, Reply>; \
    Name(const CSignalSource* source, uint32_t cookie, IData* payload); \
  };
TAV_LIST_MEMBER(CArchiveAgrsQuery, CTableListQuery, tav::CAgreementList, trs::eArchiveAgrsQuery, trs::eAgrsReply)
TAV_LIST_MEMBER(CAmendmentsQuery, CNumberListQuery, tav::CAmendmentList, trs::eAmendmentsQuery, trs::eAmendmentsReply)
TAV_LIST_MEMBER(CArchiveAmendmentsQuery, CNumberListQuery, tav::CAmendmentList, trs::eArchiveAmendmentsQuery,
                trs::eAmendmentsReply)
TAV_LIST_MEMBER(CTradesQuery, CTableListQuery, tav::CTradeList, trs::eTradesQuery, trs::eTradesReply)
TAV_LIST_MEMBER(CReadPartsQuery, CTableListQuery, tav::CParticipantList, trs::eReadPartsQuery, trs::ePartsReply)
TAV_LIST_MEMBER(CReadIssuesQuery, CTableListQuery, tav::CIssueList, trs::eReadIssuesQuery, trs::eIssuesReply)
TAV_LIST_MEMBER(CReadSecurityIssuesQuery, CTableListQuery, tav::CSecurityIssueList, trs::eReadSecurityIssuesQuery,
                trs::eSecurityIssuesReply)
TAV_LIST_MEMBER(CReadCountriesQuery, CTableListQuery, tav::CCountryList, trs::eReadCountriesQuery, trs::eCountriesReply)
TAV_LIST_MEMBER(CReadCurrenciesQuery, CTableListQuery, tav::CCurrencyList, trs::eReadCurrenciesQuery,
                trs::eCurrenciesReply)
TAV_LIST_MEMBER(CReadBanksQuery, CTableListQuery, tav::CBankList, trs::eReadBanksQuery, trs::eBanksReply)
TAV_LIST_MEMBER(CReadStationsQuery, CTableListQuery, tav::CStationList, trs::eReadStationsQuery, trs::eStationsReply)
TAV_LIST_MEMBER(CReadDeposQuery, CTableListQuery, tav::CDepoList, trs::eReadDeposQuery, trs::eDeposReply)
TAV_LIST_MEMBER(CReadClientsQuery, CTableListQuery, tav::CClientList, trs::eReadClientsQuery, trs::eClientsReply)
TAV_LIST_MEMBER(CReadClientAgrQuery, CTableListQuery, tav::CClientAgrList, trs::eReadClientAgrQuery,
                trs::eClientAgrReply)
TAV_LIST_MEMBER(CReadBankAccQuery, CTableListQuery, tav::CBankAccountList, trs::eReadBankAccQuery, trs::eBankAccReply)
TAV_LIST_MEMBER(CReadDepoAccQuery, CTableListQuery, tav::CDepoAccountList, trs::eReadDepoAccQuery, trs::eDepoAccReply)
TAV_LIST_MEMBER(CReadSchemaQuery, CTableListQuery, tav::CSchemaList, trs::eReadSchemaQuery, trs::eSchemasReply)
TAV_LIST_MEMBER(CMessagesQuery, CTableListQuery, tav::CTavMessageList, trs::eMessagesQuery, trs::eMessagesReply)
TAV_LIST_MEMBER(CAgrHistoryQuery, CNumberListQuery, tav::CTavEventList, trs::eAgrHistoryQuery, trs::eAgrHistoryReply)
TAV_LIST_MEMBER(CArchiveAgrHistoryQuery, CNumberListQuery, tav::CTavEventList, trs::eArchiveAgrHistoryQuery,
                trs::eAgrHistoryReply)
TAV_LIST_MEMBER(CFreedocHistoryQuery, CNumberListQuery, tav::CTavEventList, trs::eFreedocHistoryQuery,
                trs::eFreedocHistoryReply)
TAV_LIST_MEMBER(CArchiveFreedocHistoryQuery, CNumberListQuery, tav::CTavEventList, trs::eArchiveFreedocHistoryQuery,
                trs::eFreedocHistoryReply)
#undef TAV_LIST_MEMBER

// The freedoc lists: the operator's filter, restricted to the freedoc
// kinds the operator may see (FK agreements, type 1, need the FK agreement
// right; FK statements, type 2, the FK statement right).
template <uint32_t RequestCode>
class CFreedocListQuery : public CTableListQuery<tav::CFreedocList, RequestCode, trs::eFreedocsReply> {
 public:
  using CTableListQuery<tav::CFreedocList, RequestCode, trs::eFreedocsReply>::CTableListQuery;
  std::string Condition() override;
};

class CFreedocsQuery : public CFreedocListQuery<trs::eFreedocsQuery> {
 public:
  CFreedocsQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
};

class CArchiveFreedocsQuery : public CFreedocListQuery<trs::eArchiveFreedocsQuery> {
 public:
  CArchiveFreedocsQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
};

// The users: the administrator right; the rows go without passwords.
class CUsersQuery : public CTableListQuery<tav::CUserList, trs::eUsersQuery, trs::eUsersReply> {
 public:
  CUsersQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // Without the sink's administrator right: E_ACCESSDENIED with its table text.
  void CheckRights() override;
};

// The condition a freedoc list loads with: the filter, and without the FK
// agreement right (fk_agreements false) or the FK statement right
// (fk_statements false) only the rows of the other types. A filter the
// parser refuses stays refused.
std::string RestrictFreedocFilter(const std::string& filter, bool fk_agreements, bool fk_statements);

// The documents locked for editing now, with the holders' logins and full
// names; the administrator right.
class CSysLockedQuery : public CGetListQuery {
 public:
  using LockMap = std::map<std::string, CLockManager::Holder>;
  using Rows = tav::CDataList<tavdata::CALockedStruct>;

  CSysLockedQuery(const CSignalSource* source, uint32_t cookie);

  uint32_t GetCode() const override { return trs::eLockedAgrsQuery; }
  // Without the sink's administrator right: E_ACCESSDENIED with its table text.
  void CheckRights() override;
  // One row per lock of the leaf's map, in the map's order.
  void Load() override;
  virtual size_t GetLockCount() = 0;
  virtual LockMap::const_iterator LocksBegin() = 0;
  virtual LockMap::const_iterator LocksEnd() = 0;

 protected:
  const CLockManager* locks_ = nullptr;
  std::unique_ptr<Rows> rows_;
};

// The locks of one of the lock manager's maps, answered under ReplyCode.
template <uint32_t ReplyCode, const CSysLockedQuery::LockMap& (CLockManager::*Locks)() const>
class CLockedListQuery : public CSysLockedQuery {
 public:
  using CSysLockedQuery::CSysLockedQuery;
  CReplySignal* MakeReply() override { return new CLstReply<Rows, ReplyCode>(GetCookie(), rows_.release()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<ReplyCode>(GetCookie(), text);
  }
  size_t GetLockCount() override { return (locks_->*Locks)().size(); }
  LockMap::const_iterator LocksBegin() override { return (locks_->*Locks)().begin(); }
  LockMap::const_iterator LocksEnd() override { return (locks_->*Locks)().end(); }
};

class CLockedAgrsQuery : public CLockedListQuery<trs::eALockedReply, &CLockManager::GetAgreementLocks> {
 public:
  using CLockedListQuery::CLockedListQuery;
  uint32_t GetCode() const override { return trs::eLockedAgrsQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
};

class CLockedFreedocsQuery : public CLockedListQuery<trs::eFLockedReply, &CLockManager::GetFreedocLocks> {
 public:
  using CLockedListQuery::CLockedListQuery;
  uint32_t GetCode() const override { return trs::eLockedFreedocsQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
};

// ---- the templates' members -------------------------------------------------

template <class List, uint32_t RequestCode, uint32_t ReplyCode>
void CTableListQuery<List, RequestCode, ReplyCode>::CheckViewRight() {
  if (!this->GetSink() || !this->GetSink()->CheckViewRight()) throw CCodeRefusal(E_ACCESSDENIED);
}

template <class List, uint32_t RequestCode, uint32_t ReplyCode>
void CTableListQuery<List, RequestCode, ReplyCode>::LogLine(std::string_view text, bool error) {
  const std::string user = LogSafeText(this->GetUserName());
  if (error)
    this->Log().Error(text, user);
  else
    this->Log().Info(text, user);
}

template <class List, uint32_t RequestCode, uint32_t ReplyCode>
CNumberListQuery<List, RequestCode, ReplyCode>::CNumberListQuery(const CSignalSource* source, uint32_t cookie,
                                                                 IData* payload, bool archive,
                                                                 const SRequestTexts& texts)
    : CTableListQuery<List, RequestCode, ReplyCode>(source, cookie, nullptr, archive, texts),
      number_(PayloadText(payload)) {
  this->filter_ = "agrnum = " + tav::SqlText(number_);
}

template <class List, uint32_t RequestCode, uint32_t ReplyCode>
void CNumberListQuery<List, RequestCode, ReplyCode>::LogLine(std::string_view text, bool error) {
  const std::string number = LogSafeText(number_);
  const std::string user = LogSafeText(this->GetUserName());
  if (error)
    this->Log().Error(text, number, user);
  else
    this->Log().Info(text, number, user);
}

template <uint32_t RequestCode>
std::string CFreedocListQuery<RequestCode>::Condition() {
  TAVConnectionSink* sink = this->GetSink();
  const bool agreements = sink && sink->CheckRight(TAVConnectionSink::kFkAgreementViewRight, {}, false);
  const bool statements = sink && sink->CheckRight(TAVConnectionSink::kFkStatementViewRight, {}, false);
  return RestrictFreedocFilter(this->filter_, agreements, statements);
}
