// Handbooks the centre sends (banks, countries, currencies, issues,
// participants, security issues, depositories) and the trade register, in
// answer to the requests to the centre. One frame
// (MergeCNetHandbookSignal::Execute): the delivered rows are stamped, then
// in one transaction merged into their table with one statement and the
// handbook's update time stored in its parameter row (inserted on a fresh
// database); after the commit every operator is told that the handbook
// changed and the message is confirmed to the network module. A failure
// rolls both back and tells nobody: a merge refused for its content puts
// the message in the trash and confirms it; one that met a cause that
// passes gives the message back unconfirmed, to be merged again once the
// cause has passed (the later lists of the same handbook wait behind it).
//
// Net requests answer nobody. Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/time/date_time.h"
#include "objects/lists/merge_lists.h"
#include "requests/frame/signal.h"

namespace tav {
class CTAVDb;
}

class MergeCNetHandbookSignal : public CNetSignal {
 public:
  MergeCNetHandbookSignal(const CSignalSource* source, std::unique_ptr<SInMsg> context);

  void Execute() override;

  virtual void BuildMergeList() = 0;
  virtual void ReportDelivery() {}
  virtual void Merge() = 0;
  virtual void SaveUpdateDate();
  virtual std::string GetDateParamName() const = 0;
  virtual eutil::CSystemTime GetUpdateTime() const;
  virtual void AfterCommit() = 0;
  virtual tav::CTAVDb* GetDatabase();

  bool IsCommitted() const { return committed_; }

 private:
  bool committed_ = false;
};

// One member: its merge list over the delivered rows, its parameter, its
// notice and its texts.
template <class List, class Row>
class CNetHandbookQuery : public MergeCNetHandbookSignal {
 public:
  CNetHandbookQuery(const CSignalSource* source, std::unique_ptr<SInMsg> context, IData* payload)
      : MergeCNetHandbookSignal(source, std::move(context)) {
    list_.SetData(payload);
  }
  void Merge() override { list_.Merge(); }
  List& GetList() { return list_; }

 protected:
  int32_t RowCount() { return static_cast<int32_t>(list_.GetSize() / sizeof(Row)); }
  Row* Rows() { return static_cast<Row*>(list_.GetData() ? list_.GetData()->GetData() : nullptr); }
  // modify_time now (read per row, or once for all), and the flags.
  void Stamp(bool active, bool system, bool one_time);

  List list_;
};

#define TAV_NET_HANDBOOK(Class, List, Row) \
  class Class : public CNetHandbookQuery<tav::List, tavdata::Row> { \
   public: \
    using CNetHandbookQuery::CNetHandbookQuery; \
    uint32_t GetCode() const override; \
    void LogReceived() override; \
    void LogSatisfied() override; \
    void LogNotSatisfied() override; \
    void BuildMergeList() override; \
    std::string GetDateParamName() const override; \
    void AfterCommit() override; \
  };

TAV_NET_HANDBOOK(CNetBanksQuery, CBankMergeList, CBankStruct)
TAV_NET_HANDBOOK(CNetCountriesQuery, CCountryMergeList, CCountryStruct)
TAV_NET_HANDBOOK(CNetCurrenciesQuery, CCurrencyMergeList, CCurrencyStruct)
TAV_NET_HANDBOOK(CNetParticipantsQuery, CPartMergeList, CParticipantStruct)
TAV_NET_HANDBOOK(CNetSecurityIssuesQuery, CSecurityIssueMergeList, CSecurityIssueStruct)
TAV_NET_HANDBOOK(CNetDeposQuery, CDepoMergeList, CDepoStruct)
TAV_NET_HANDBOOK(CNetTradeListQuery, CTradeMergeList, CTradeStruct)

#undef TAV_NET_HANDBOOK

// Issues: every row gets one time, the delivery is logged row by row, and
// the time stored is the message's second time stamp ("issues_updated_till").
class CNetIssuesQuery : public CNetHandbookQuery<tav::CIssueMergeList, tavdata::CIssueStruct> {
 public:
  using CNetHandbookQuery::CNetHandbookQuery;
  uint32_t GetCode() const override;
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void BuildMergeList() override;
  void ReportDelivery() override;
  std::string GetDateParamName() const override;
  eutil::CSystemTime GetUpdateTime() const override;
  void AfterCommit() override;
};
