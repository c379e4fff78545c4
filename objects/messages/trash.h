// CTrash: one rejected incoming message, a row of "Trash" on the main
// database: a message of the centre that the server did not recognise or
// could not process, kept with the sender, the reason and its text for an
// operator to look at. Its writes hand back the written rows (the
// record-output accessor "Trash"); GetCount is the number of rows the last
// write handed back, 0 after construction and after a write that touched
// no row.
//
// The record is 327 bytes and the text behind them; fields are read and
// written through memcpy, never through pointers into the packed record.
// Operations that need the record throw E_FAIL without one; database
// failures are thrown as a CTavException with their code (the row count
// keeps its value). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/base/rec_output.h"

namespace tav {

class CTrash : public CRecOutput<tavdata::CTrashStruct> {
 public:
  CTrash() = default;
  ~CTrash() override = default;

  std::string GetTableName() override { return "Trash"; }
  // id := the next key of the table, drawn in the database.
  void AssignNewKey() override;

  // The row with that id; false when there is none.
  bool LoadById(int32_t id);

  std::string GetReason();
  void SetReason(const std::string& reason);
  std::string GetMsgId();
  void SetMsgId(const std::string& msg_id);
  void SetEMail(const std::string& e_mail);
  void SetIncoming(uint8_t incoming);
  int32_t GetId();
  // date := local time now.
  void StampDate();
  SYSTEMTIME GetDate();
  // The record becomes 327 + text length bytes (its fields kept) with the
  // text and a terminating zero behind them.
  void SetText(const std::string& text);
  // The text up to its terminator.
  std::string GetText();

  tavdata::CTrashStruct* GetStruct() { return GetRecord(); }

 private:
  uint8_t* Bytes();
};

}  // namespace tav
