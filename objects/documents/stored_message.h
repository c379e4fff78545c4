// A stored message (head and text) of "Message", or of "MessageHistory" on
// the archive, as the documents' deletion and the archive mover handle it:
// found by its msg_id (bound as a parameter), deleted by its key, written
// into the other table under the same key. Main thread only.
#pragma once

#include <string>

#include "common/records/records.h"
#include "objects/base/rec_object.h"

namespace tav {

class CStoredMessage : public CRec<tavdata::CMessageStruct> {
 public:
  // Binds to db, on the live table or the history twin.
  void Bind(CTAVDb* db, bool live);
  std::string GetTableName() override { return live_ ? "Message" : "MessageHistory"; }
  void AssignNewKey() override {}

  // The message with that msg_id; false when there is none.
  bool LoadByMsgId(const std::string& msg_id);
  // Deletes the held message from the bound table.
  void Remove();
  // Writes the held message, replacing a row of its key.
  void Store();

 private:
  db::IRecord* CreateMessageRecord();

  bool live_ = true;
};

}  // namespace tav
