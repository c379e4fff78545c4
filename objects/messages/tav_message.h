// CTavMessage: one stored EDI message of the journal, sent to or received
// from the centre: table "Message" on the main database, "MessageHistory"
// on the archive one. Its writes hand back the rows as stored (the
// record-output accessors): Merge stores a message by its msg_id, inserting
// it the first time and updating it afterwards, and GetMergeAction tells
// which of the two happened.
//
// A message is filled field by field: AllocText with the body length, the
// number and message id, the body, the date and, for a received one, type,
// subtype and direction; then Merge. The record is a 64-byte head with the
// text behind it; the fields are read and written through memcpy, never
// through pointers into the packed record.
//
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code. One thread at a
// time, like every business object (the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records/records.h"
#include "common/time/date_time.h"
#include "objects/base/rec_output.h"

namespace tav {

class CTavMessage : public CRecOutput<tavdata::CMessageStruct> {
 public:
  CTavMessage() = default;
  ~CTavMessage() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Message", or "MessageHistory" on the archive.
  std::string GetTableName() override;
  // The database gives a new message its id: 0 here.
  void AssignNewKey() override;
  // Stores the message by its msg_id (inserted or updated). In the history
  // table, where rows carry the id they were given, a message with id 0
  // takes the id of the stored row with its msg_id, or a newly drawn one.
  void Merge() override;

  // The message with that id in the bound table; false when there is none.
  bool LoadById(int32_t id);
  // The message with that msg_id (bound as data); false when there is none.
  bool LoadByMsgId(const std::string& msg_id);

  // A fresh record with room for n text bytes and their terminator: the
  // default head for 0, 64 + n zero bytes otherwise.
  void AllocText(uint32_t n);
  // Each cut to 16 characters and terminated.
  void SetMsgId(const std::string& msg_id);
  void SetAgrNum(const std::string& number);
  void SetType(int32_t type);
  void SetSubtype(int32_t subtype);
  void SetIncoming(uint8_t incoming);
  // date := local time now, or the given value.
  void StampDate();
  void SetDate(const eutil::CDateTime& date);
  // The bytes into the text area (at most its size; the terminator is the
  // zero the allocation left behind it).
  void SetText(const std::string& text);
  void SetTextBytes(const std::vector<uint8_t>& bytes);

  std::string GetMsgId();
  std::string GetAgrNum();
  int32_t GetId();
  int32_t GetType();
  int32_t GetSubtype();
  uint8_t GetIncoming();
  SYSTEMTIME GetDate();
  // The text up to its terminator.
  std::string GetText();

  bool IsLive() const { return live_ != 0; }

 private:
  uint8_t* Bytes();
  uint32_t TextRoom();
  void CopyText(const void* bytes, size_t n);

  uint8_t live_ = 1;
};

}  // namespace tav
