// CMsg: the rows of table "Message" as the network module's command queue
// sees them: lookup by message id, the rows still to be handled (incoming
// 2: queued and not yet sent, 3: processed, confirmation still to send),
// insert, update, delete, and the processing state. It works on the
// connection handed to it, not on the object layer's binding.
//
// Threads: an object serves one thread (the network module's command
// thread or its start-up); every statement takes the connection's lock,
// so while the main thread holds a transaction open on the same
// connection these statements wait for its end. SetIncoming, ReplaceMsgId
// and the static helpers never throw; every other failure is thrown as a
// CTavException with its code (E_FAIL when the object holds no data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/payload/data.h"
#include "common/records/records.h"

namespace tav::db {
class IDatabase;
}

namespace tav {

class CMsg {
 public:
  // Processing states of the column incoming.
  static constexpr uint8_t kSent = 0;
  static constexpr uint8_t kConfirmed = 1;
  static constexpr uint8_t kQueued = 2;
  static constexpr uint8_t kAwaitingConfirmation = 3;

  explicit CMsg(db::IDatabase* db);
  virtual ~CMsg();
  CMsg(const CMsg&) = delete;
  CMsg& operator=(const CMsg&) = delete;

  // A fresh head with room for a text of length bytes.
  void AllocateText(uint32_t length);
  bool IsEmpty() const;
  tavdata::CMessageStruct* GetRecord();
  IData* GetData() const { return data_; }
  void SetId(int32_t id);
  // The message text (data size minus the head).
  std::string GetText();

  // The next row id, drawn atomically in the database: two servers
  // queueing at once never take the same number.
  int32_t NextId();
  bool LoadByMsgId(const std::string& msg_id);
  // The heads of the rows with incoming above 1, oldest first.
  const std::vector<tavdata::CMessageStruct>& LoadPending();
  // Whether another row of the document's messages of that type and
  // subtype holds the same text (a stored document sent again carries the
  // text of the message it came with).
  bool HasCopyOf(const std::string& msg_id, const std::string& agrnum, int32_t type, int32_t subtype,
                 const std::string& text);
  // A head with id 0 gets NextId first; the database assigns the row's id.
  void Insert();
  void Update();
  void DeleteByMsgId(const std::string& msg_id);
  void DeleteById(int32_t id);

  // True also when there is no such row; false on any failure.
  bool SetIncoming(const std::string& msg_id, uint8_t state);
  bool ReplaceMsgId(const std::string& msg_id, const std::string& new_msg_id);
  bool IsAwaitingConfirmation(const std::string& msg_id);

  static bool SetAwaitingConfirmation(db::IDatabase* db, const std::string& msg_id);
  static bool SetConfirmed(db::IDatabase* db, const std::string& msg_id);
  static bool RenameMessage(const std::string& msg_id, db::IDatabase* db, const std::string& new_msg_id);

 private:
  void Replace(IData* fresh);
  void DeleteWhere(const std::string& where);

  db::IDatabase* db_;
  IData* data_ = nullptr;
  IData* work_ = nullptr;
  std::vector<tavdata::CMessageStruct> pending_;
};

}  // namespace tav
