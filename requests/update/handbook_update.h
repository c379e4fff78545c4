// The handbook update requests: one row of one of twelve handbooks,
// written on behalf of an operator who holds the handbook edit right.
// The row is read by the incoming row's key; for participants, issues,
// currencies and countries (rows the centre delivers) only the active flag
// is taken, for banks and depositories the same holds for their system
// rows, every other row is replaced whole. The handbook's modified flag is
// set; the other operators hear of the change when the handbook's edit
// lock is released. Nothing is journalled, sent or announced here.
//
// The lock checked is the handbook's own; client agreements, bank and
// depository accounts and settlement schemas are edited under the
// clients' lock, which they check too.
//
// Threads: the main thread, one request at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "objects/handbooks/handbook_records.h"
#include "requests/update/update_query.h"

class CUpdateHandbookQuery : public CUpdateQuery {
 public:
  using CUpdateQuery::CUpdateQuery;

  // The handbook edit right; refused with "Не достаточно прав для
  // редактирования справочников.".
  void CheckRights() override;
  // The stored row; absent: the absent text logged and E_ABSENT with it.
  void ValidateChange() override;
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;

  virtual std::string GetAbsentText() = 0;
  virtual bool LoadStored() = 0;

 protected:
  // The member's receipt, success and failure texts (cp1251).
  virtual std::string_view ReceivedText() const = 0;
  virtual std::string_view SatisfiedText() const = 0;
  virtual std::string_view NotSatisfiedText() const = 0;
};

// A member over the record object Object.
template <class Object>
class CUpdateHandbookRowQuery : public CUpdateHandbookQuery {
 public:
  using Record = std::remove_pointer_t<decltype(std::declval<Object&>().GetRecord())>;
  static constexpr bool kUnderClientsLock =
      std::is_same_v<Object, tav::CClientAgr> || std::is_same_v<Object, tav::CBankAccount> ||
      std::is_same_v<Object, tav::CDepoAccount> || std::is_same_v<Object, tav::CSchema>;

  // The payload must be exactly one record, else eutil::
  // CArgumentNullException "Not initialized IData". The incoming object
  // references it (no copy).
  CUpdateHandbookRowQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CUpdateHandbookQuery(source, cookie) {
    if (tav::GetPayloadSize(payload) != sizeof(Record) || payload->GetData() == nullptr)
      throw eutil::CArgumentNullException("Not initialized IData", nullptr);
    incoming_ = std::make_unique<Object>();
    incoming_->SetData(payload);
  }

  // The handbook's own lock; the rows edited under the clients' lock
  // check that one too.
  void CheckLock() override {
    stored_.CheckLock(GetSink());
    if constexpr (kUnderClientsLock) tav::CClient().CheckLock(GetSink());
  }
  void UpdateRecord() override {
    stored_.Update();
    Object::SetChanged(true);
  }

 protected:
  Record& Incoming() { return *incoming_->GetRecord(); }
  Record& Stored() { return *stored_.GetRecord(); }
  // The stored object gets a fresh copy of the incoming record.
  void TakeWhole() {
    stored_.NewData();
    std::memcpy(static_cast<void*>(stored_.GetRecord()), incoming_->GetRecord(), sizeof(Record));
  }
  void StampModifyTime() { Stored().modify_time = eutil::CSystemTime::Now().Get(); }
  int32_t IncomingId() { return tav::LoadAt<int32_t>(incoming_->GetRecord(), 0); }

  std::unique_ptr<Object> incoming_;
  Object stored_;
};

// The members. Each names its code, object, key, what it takes, whether it
// stamps modify_time and its texts.
#define TAV_UPDATE_HANDBOOK_QUERY(Class, Code, Object) \
  class Class : public CUpdateHandbookRowQuery<Object> { \
   public: \
    using CUpdateHandbookRowQuery<Object>::CUpdateHandbookRowQuery; \
    uint32_t GetCode() const override { return Code; } \
    std::string GetAbsentText() override; \
    bool LoadStored() override; \
    void PrepareRecord() override; \
\
   protected: \
    std::string_view ReceivedText() const override; \
    std::string_view SatisfiedText() const override; \
    std::string_view NotSatisfiedText() const override; \
  };

TAV_UPDATE_HANDBOOK_QUERY(CUpdatePartQuery, trs::eUpdatePartQuery, tav::CParticipant)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateIssueQuery, trs::eUpdateIssueQuery, tav::CIssue)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateBankQuery, trs::eUpdateBankQuery, tav::CBank)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateStationQuery, trs::eUpdateStationQuery, tav::CStation)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateDepoQuery, trs::eUpdateDepoQuery, tav::CDepo)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateClientQuery, trs::eUpdateClientQuery, tav::CClient)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateCurrencyQuery, trs::eUpdateCurrencyQuery, tav::CCurrency)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateCountryQuery, trs::eUpdateCountryQuery, tav::CCountry)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateClientAgrQuery, trs::eUpdateClientAgrQuery, tav::CClientAgr)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateBankAccQuery, trs::eUpdateBankAccQuery, tav::CBankAccount)
TAV_UPDATE_HANDBOOK_QUERY(CUpdateDepoAccQuery, trs::eUpdateDepoAccQuery, tav::CDepoAccount)

#undef TAV_UPDATE_HANDBOOK_QUERY

// Settlement schemas name the schema in their log lines.
class CUpdateSchemaQuery : public CUpdateHandbookRowQuery<tav::CSchema> {
 public:
  using CUpdateHandbookRowQuery<tav::CSchema>::CUpdateHandbookRowQuery;
  uint32_t GetCode() const override { return trs::eUpdateSchemaQuery; }
  std::string GetAbsentText() override;
  bool LoadStored() override;
  void PrepareRecord() override;
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;

 protected:
  std::string_view ReceivedText() const override;
  std::string_view SatisfiedText() const override;
  std::string_view NotSatisfiedText() const override;
};
