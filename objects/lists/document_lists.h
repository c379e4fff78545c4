// The document lists: the rows of agreements, amendments, revision-log
// changes, stored messages and freedocs that one SELECT returned, bound to
// the main database (the live table) or the archive database (its history
// twin). Request handlers load them by condition, send their raw rows or
// JSON, walk them, delete by condition or insert them all at once.
// Keys that come from requests reach the condition as quoted literals,
// which the statement layer binds as parameters. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/lists/data_lists.h"

namespace tav {

// A list with a live table on the main database and a history twin on the
// archive database; the live flag follows the binding.
template <class X>
class CLiveList : public CLst<X> {
 public:
  CLiveList(const char* live, const char* history) : live_name_(live), history_name_(history) {}
  CTAVDb* UseMainDb() override {
    live_ = 1;
    return CDbObject::UseMainDb();
  }
  CTAVDb* UseArchiveDb() override {
    live_ = 0;
    return CDbObject::UseArchiveDb();
  }
  std::string GetTableName() override { return live_ ? live_name_ : history_name_; }
  bool IsLive() const { return live_ != 0; }

 private:
  const char* live_name_;
  const char* history_name_;
  uint8_t live_ = 1;
};

class CAgreementList : public CLiveList<tavdata::CAgrListRecStruct> {
 public:
  CAgreementList() : CLiveList("Agreement", "AgreementHistory") {}
};

class CAmendmentList : public CLiveList<tavdata::CAmendmentStruct> {
 public:
  // The amendment status that closes an amendment.
  static constexpr int32_t kRegistered = 400556163;  // 0x17E00083

  CAmendmentList() : CLiveList("Amendment", "AmendmentHistory") {}
  std::string GetOrderBy() override { return "modify_time"; }
  bool IsOrderDescending() override { return true; }

  std::string GetAmdNum(int32_t index);
  // The status of row 0, the most recently modified amendment.
  int32_t GetLatestStatus();
  // The amendments of one agreement that are not registered, newest first.
  bool LoadOpen(const std::string& agrnum);
};

class CRevisionList : public CLst<tavdata::CRevisionStruct> {
 public:
  std::string GetTableName() override { return "Notify"; }
  // The revision-log rows of life number lifenum changed after revision
  // since, leaving out the revisions of not_in (decimal numbers joined by
  // ","; may be empty).
  bool LoadChanges(int32_t since, const std::string& not_in, int32_t lifenum);
  // The condition LoadChanges selects with.
  static std::string ChangesCondition(int32_t since, const std::string& not_in, int32_t lifenum);
};

class CTavMessageList : public CLiveList<tavdata::CMessageStruct> {
 public:
  CTavMessageList() : CLiveList("Message", "MessageHistory") {}
  std::string GetOrderBy() override { return "[date]"; }
};

class CFreedocList : public CLiveList<tavdata::CFreedocShortStruct> {
 public:
  CFreedocList() : CLiveList("FreedocShort", "FreedocShortHistory") {}
};

}  // namespace tav
