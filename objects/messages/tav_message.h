// CTavMessage: one row of the message journal, "Message" on the main
// database and "MessageHistory" on the archive, as a business object of the
// object layer. Its writes hand back the rows as the database wrote them:
// an insert into "Message" leaves the id to the database and the output
// row carries it; a merge updates the row of the same msg_id (on the
// archive: the same id) or inserts it. The document deletion and the
// archive movers find a document's messages by msg_id (a bound parameter),
// delete them from one table and merge them into the other.
//
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code. Main thread only,
// like every business object; built for one operation.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "common/time/date_time.h"
#include "objects/base/rec_output.h"

namespace tav {

class CTavMessage
    : public CRecOutput<tavdata::CMessageStruct, CData<tavdata::CMessageStruct>, CDataVector<tavdata::CMessageStruct>> {
 public:
  CTavMessage() = default;
  ~CTavMessage() override = default;

  CTAVDb* UseMainDb() override;
  CTAVDb* UseArchiveDb() override;
  // "Message" on the main database, "MessageHistory" on the archive.
  std::string GetTableName() override;
  // The database assigns the id of a new row.
  void AssignNewKey() override;

  // The row with that id in the bound table; false when there is none.
  bool LoadById(int32_t id);
  // The row with that msg_id, text included; false when there is none.
  bool LoadByMsgId(const std::string& msg_id);

  // A fresh zeroed record with room for a text of length bytes and its
  // terminating zero (64 + length bytes).
  void AllocText(uint32_t length);
  // Cut to 16 characters.
  void SetMsgId(const std::string& msg_id);
  void SetAgrNum(const std::string& number);
  void SetType(int32_t type);
  void SetSubtype(int32_t subtype);
  void SetIncoming(uint8_t incoming);
  // date = local time now.
  void StampDate();
  eutil::CSystemTime GetDate();
  // Copies the bytes into the text area; a text longer than the room
  // AllocText made is refused with E_INVALIDARG (nothing is copied).
  void SetText(const std::string& text);
  void SetTextBytes(const uint8_t* bytes, size_t length);
  // The text: the bytes behind the head (data size minus 64).
  std::string GetText();

  bool IsLive() const { return live_ != 0; }

 private:
  uint8_t live_ = 1;
};

}  // namespace tav
