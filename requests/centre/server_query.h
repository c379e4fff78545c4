// Requests to the centre for handbooks and the trade register. Each one
// checks the operator's right, refuses a handbook request that comes within
// five minutes of the previous one (participants, issues, security issues,
// countries, currencies, banks, depositories; the server's own start-up and
// daily requests too), writes the request time into its stored parameter
// and the request message into the Message table in one transaction, and
// hands the message to the network module after the commit: a command that
// cannot be built leaves the time as it was, a failed commit sends nothing,
// and a committed request whose post fails waits in its row for the next
// start of the module. The operator's reply only says that the request was
// sent; the answer comes later as a delivery.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/records/records.h"
#include "common/time/date_time.h"
#include "requests/frame/outbox.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"

namespace tav {
class CAgreement;
class CFreedoc;
}  // namespace tav

class CServerQuery : public CConnSignal {
 public:
  // The server's own request: From parsed from since ("%Y%m%d%H%M%S") when
  // it has 14 characters or more, else empty; To now.
  explicit CServerQuery(const std::string& since);
  // An operator's request: From empty, To now.
  CServerQuery(const CSignalSource* source, uint32_t cookie);
  // The trade register: the period record of the payload (null: an
  // eutil::CArgumentNullException; From after To: eutil::CArgumentException).
  CServerQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

  void Execute() override;
  // The handbook-edit right of the sink; nothing without a sink.
  void CheckRights() override;
  CReplySignal* MakeReply() override { return new CSentReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<trs::eUpdateReply>(GetCookie(), text);
  }

  virtual void PrepareRequest() {}
  virtual bool IsRequestAllowed() { return true; }
  // The period record through the member's operation of the module, its
  // row written and the command held for the commit; a negative result is
  // thrown.
  virtual void SendRequest();
  // The current local time into the member's parameter (the row is made
  // when it is absent).
  virtual void SaveRequestTime();
  virtual std::string GetDateParamName() const = 0;
  virtual std::string GetTillParamName() const { return {}; }
  virtual void LoadLastUpdateTime();
  // The member's request operation of the network module.
  virtual ResultCode Compose(ITAVNet& net, const tavdata::CRollQueryStruct& period, ComposeResultPtr& command) = 0;

  // Refused by the interval rule: nothing written, E_FAIL with the text.
  // Otherwise the request is recorded and its command built in one
  // transaction; held commands go to the module after the commit.
  void Submit();
  // More than 300 whole seconds since the last request, or none recorded.
  bool IsIntervalElapsed() const;
  // From and To; a side whose year is 0 stays 16 zero bytes.
  tavdata::CRollQueryStruct BuildPeriod() const;
  // The stored parameter's time; the empty time when the row is absent.
  static eutil::CSystemTime ReadParamTime(const std::string& name);

  const eutil::CSystemTime& GetFrom() const { return from_; }
  const eutil::CSystemTime& GetTo() const { return to_; }

 protected:
  // Holds a command whose row the transaction writes until the commit.
  void HoldCommand(const ComposeResultPtr& command) { outbox_.Add(command); }

  eutil::CSystemTime from_;
  eutil::CSystemTime to_;
  eutil::CSystemTime last_;
  eutil::CSystemTime till_;
  COutbox outbox_;
};

// The members: code, texts, parameter, network operation, interval rule.
#define TAV_SERVER_QUERY(Class, Code, Param, Operation, Interval) \
  class Class : public CServerQuery { \
   public: \
    using CServerQuery::CServerQuery; \
    uint32_t GetCode() const override { return Code; } \
    void LogReceived() override; \
    void LogSatisfied() override; \
    void LogNotSatisfied() override; \
    bool IsRequestAllowed() override { return !(Interval) || IsIntervalElapsed(); } \
    std::string GetDateParamName() const override { return Param; } \
    ResultCode Compose(ITAVNet& net, const tavdata::CRollQueryStruct& period, ComposeResultPtr& command) override { \
      return net.Operation(period, command); \
    } \
  };

TAV_SERVER_QUERY(CTavTradesQuery, trs::eTavTradesQuery, "last_trade_date", RequestTrades, false)
TAV_SERVER_QUERY(CTavParticipantsQuery, trs::eTavParticipantsQuery, "last_part_date", RequestParticipants, true)
TAV_SERVER_QUERY(CTavSecurityIssuesQuery, trs::eTavSecurityIssuesQuery, "last_sec_issue_date", RequestSecurityIssues,
                 true)
TAV_SERVER_QUERY(CTavCountriesQuery, trs::eTavCountriesQuery, "last_country_date", RequestCountries, true)
TAV_SERVER_QUERY(CTavCurrenciesQuery, trs::eTavCurrenciesQuery, "last_currency_date", RequestCurrencies, true)
TAV_SERVER_QUERY(CTavBanksQuery, trs::eTavBanksQuery, "last_bank_date", RequestBanks, true)
TAV_SERVER_QUERY(CTavDeposQuery, trs::eTavDeposQuery, "last_depo_date", RequestDepos, true)
#undef TAV_SERVER_QUERY

// The stations handbook: the request goes to the centre, but its answer is
// not applied (the server keeps it in the trash for the operators), so no
// update time is recorded for a handbook that did not change.
class CTavStationsQuery : public CServerQuery {
 public:
  using CServerQuery::CServerQuery;
  uint32_t GetCode() const override { return trs::eTavStationsQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void SaveRequestTime() override {}
  std::string GetDateParamName() const override { return "last_station_date"; }
  ResultCode Compose(ITAVNet& net, const tavdata::CRollQueryStruct& period, ComposeResultPtr& command) override {
    return net.RequestStations(period, command);
  }
};

// The issues handbook: asked from the stored "issues_updated_till" to now
// plus one hour.
class CTavIssuesQuery : public CServerQuery {
 public:
  using CServerQuery::CServerQuery;
  uint32_t GetCode() const override { return trs::eTavIssuesQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  bool IsRequestAllowed() override { return IsIntervalElapsed(); }
  std::string GetDateParamName() const override { return "last_issue_date"; }
  std::string GetTillParamName() const override { return "issues_updated_till"; }
  ResultCode Compose(ITAVNet& net, const tavdata::CRollQueryStruct& period, ComposeResultPtr& command) override {
    return net.RequestIssues(period, command);
  }
};

// The request of one agreement (CTavAgreementQuery) or freedoc
// (CTavFreedocQuery) from the centre: refused while another operator holds
// its edit lock; brought back from the archive first; its request flag set
// (so that the delivery is written) and the request message journalled in
// one transaction; the message handed to the module after the commit. A
// number stored nowhere is asked for all the same.
// The log lines of one document request (cp1251; %1 of the receipt: the
// user, %2 the number; %1 of the others: the number).
struct STavDocumentTexts {
  std::string_view received;
  std::string_view satisfied;
  std::string_view not_satisfied;
};

class CTavDocumentQuery : public CServerQuery {
 public:
  // The payload's number, at most 16 characters; none gives an empty one.
  CTavDocumentQuery(const CSignalSource* source, uint32_t cookie, IData* payload, const STavDocumentTexts& texts);

  // The edit right of the sink.
  void CheckRights() override;
  bool IsRequestAllowed() override { return true; }
  void SaveRequestTime() override;
  void SendRequest() override;
  std::string GetDateParamName() const override { return {}; }
  void LoadLastUpdateTime() override { last_ = eutil::CSystemTime(); }
  ResultCode Compose(ITAVNet&, const tavdata::CRollQueryStruct&, ComposeResultPtr&) override { return E_NOTIMPL; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;

  const std::string& GetNumber() const { return number_; }

 protected:
  // Sets the stored document's request flag; false when it is not stored.
  virtual bool MarkRequested() = 0;
  // The request message, journalled.
  virtual ComposeResultPtr ComposeRequest() = 0;

  std::string number_;

 private:
  const STavDocumentTexts& texts_;
};

// A request of one kind of document (an agreement or a freedoc): the
// document must not be locked by another operator and is brought back
// from the archive before the request; its stored row is marked requested
// and the kind's request message composed.
template <class Document, uint32_t Code>
class CTavDocumentKindQuery : public CTavDocumentQuery {
 public:
  using CTavDocumentQuery::CTavDocumentQuery;
  uint32_t GetCode() const override { return Code; }
  void PrepareRequest() override;

 protected:
  bool MarkRequested() override;
  ComposeResultPtr ComposeRequest() override;
};

class CTavAgreementQuery : public CTavDocumentKindQuery<tav::CAgreement, trs::eTavAgreementQuery> {
 public:
  CTavAgreementQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
};

class CTavFreedocQuery : public CTavDocumentKindQuery<tav::CFreedoc, trs::eTavFreedocQuery> {
 public:
  CTavFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
};
