// The journal of document events: CTavEvent is one row of "Event" (on the
// archive database "EventHistory"), CTavEventList the rows of one document
// in time order. A request writes an event inside its own transaction,
// after the document: Create, SetAgrNum, SetEvent, SetUser, optionally
// SetMsgId, then Insert. Keys are drawn in the database (NextId).
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code. One thread at a
// time, like every business object.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/base/rec_object.h"
#include "objects/lists/data_lists.h"

namespace tav {

class CTavEvent : public CRec<tavdata::CEventStruct> {
 public:
  CTavEvent() = default;
  ~CTavEvent() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Event" on the main database, "EventHistory" on the archive.
  std::string GetTableName() override;
  void AssignNewKey() override;

  // Starts a new row: a fresh record with the description as its tail,
  // a key drawn from the bound table, the kind, the time now and the own
  // participant code. Nothing is stored yet.
  void Create(int32_t object_kind, const std::string& description);
  void SetAgrNum(const std::string& number);
  void SetEvent(uint32_t code);
  void SetUser(const std::string& user);
  void SetMsgId(const std::string& msg_id);
  std::string GetDescription();
  // The parameter zul_id of the main database, whatever the binding.
  std::string GetOwnParticipantCode();
  // The row with that id in the bound table; false when there is none.
  bool Load(int32_t id);
  // The latest row (by time) of the document with that event code.
  bool FindLatest(const std::string& number, uint32_t code);

  bool IsLive() const { return live_ != 0; }

 private:
  uint8_t live_ = 1;
};

class CTavEventList : public CLst<tavdata::CEventStruct> {
 public:
  CTavEventList() = default;
  ~CTavEventList() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  std::string GetTableName() override;
  std::string GetOrderBy() override { return "[time]"; }

  // The events of one document of one kind (0 agreement, 2 freedoc).
  bool LoadByObject(int32_t object_kind, const std::string& number);
  // The events with that code of the document with that number.
  bool LoadByEventAndAgrNum(uint32_t code, const std::string& number);
  // The offer-received and acceptance-received events of the document.
  bool LoadOfferOrAcceptReceived(const std::string& number);
  const tavdata::CEventStruct* GetRow(int32_t index) { return GetAt(index); }
  // The msg_id of row index.
  std::string GetText(int32_t index);

 private:
  uint8_t live_ = 1;
};

}  // namespace tav
