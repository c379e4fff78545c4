/*
 * Queues commands for the module's command thread in two deques behind one mutex, and stores
 * outgoing messages as database rows so that they survive a restart. QueueSend writes the row
 * first and pushes the send only when that worked. At start Init reads the waiting rows back and
 * pushes them; rows that met a passing failure stay listed until RestoreLeft can queue them. The
 * Push overloads build a packet and meet in the one that takes the lock, and WaitNext hands the
 * packets out, urgent ones first.
 */
#include "net/module/command_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/time/date_time.h"
#include "formats/header/message_info.h"
#include "net/net_fields.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"

namespace {

using netfields::Text;
using netfields::TextOf;

// Picks the queue in Push: these two types go to the urgent one, which PopLocked empties before it
// looks at the other.
bool IsUrgent(uint32_t type) { return type == eNCConfirm || type == eNCTick; }

}  // namespace

// Pairs not listed keep the defaults set first, message 1 and offer 0. For example 598/105 gives 2
// and 2, while 598/104 gives message 2 with no offer row.
void ObjectTypes(uint32_t type, uint32_t subtype, uint32_t& message, uint8_t& offer) {
  offer = 0;
  message = 1;
  if (type == 598) {
    if (subtype == 104 || subtype == 106) {
      message = 2;
    } else if (subtype == 105) {
      message = 2;
      offer = 2;
    } else if (subtype == 108) {
      message = 3;
      offer = 3;
    } else if (subtype == 102 || subtype == 103) {
      offer = 1;
    }
  } else if (type == 599) {
    message = 4;
  } else if (type == 700 || type == 702) {
    message = 4;
    offer = 4;
  }
}

void CNetCommandQueue::Log(uint32_t level, const char* text) {
  if (logger_) (void)logger_->Write(level, kLogNet, text);
}

void CNetCommandQueue::Init(tav::db::IDatabase* database, ILogger* logger) {
  database_ = database;
  logger_ = logger;
  Log(kLogInfo, "Command queue initialization");
  awaitingAtStart_.clear();
  restoreAgain_.clear();
  selectAgain_ = false;
  std::vector<tavdata::CMessageStruct> pending;
  try {
    // The inner handler runs while this scope still lives and can ask Met() about the failure; by
    // the time the outer handler runs, the scope is gone.
    tav::retry::CMetScope scope;
    try {
      tav::CMsg rows(database_);
      pending = rows.LoadPending();
    } catch (...) {
      // Nothing can be restored now; the rows stay as they are, selected
      // again once the cause is gone when it passes.
      selectAgain_ = tav::retry::Met();
      throw;
    }
  } catch (...) {
    Log(kLogError, "error during command queue initialization");
  }
  std::vector<ComposeResultPtr> collected;
  std::set<std::string> ids;
  for (const tavdata::CMessageStruct& head : pending) {
    // Such a row is not sent again; only its id is kept, and it never reaches RestoreRow.
    if (head.incoming == tav::CMsg::kAwaitingConfirmation) {
      awaitingAtStart_.insert(TextOf(head.msg_id));
      continue;
    }
    if (RestoreRow(head, ids, collected) == ERowRestore::kAgain) {
      restoreAgain_.push_back(TextOf(head.msg_id));
      char line[128];
      snprintf(line, sizeof line, "Command queue: pending message [%s] is restored once the database answers",
               TextOf(head.msg_id).c_str());
      Log(kLogWarning, line);
    }
  }
  {
    // Set before the pushes below, because Push notes the id of a send only while leftToRestore_
    // is true. The ids collected so far are kept only if RestoreLeft will have to compare against
    // them.
    std::lock_guard<std::mutex> lock(mutex_);
    leftToRestore_ = selectAgain_ || !restoreAgain_.empty();
    queuedMeanwhile_ = leftToRestore_ ? ids : std::set<std::string>();
  }
  // Done after the lock is released: Push locks the same mutex, which is not recursive.
  for (const ComposeResultPtr& message : collected) Push(eNCSend, message);
}

// Loads the full row by message id, rebuilds the message from it and, for a type with an offer
// row, looks for its signature. The message is added to collected only at the end, so a failure on
// the way leaves nothing half restored there; the handler turns the exception into kAgain or
// kFailed.
CNetCommandQueue::ERowRestore CNetCommandQueue::RestoreRow(const tavdata::CMessageStruct& head,
                                                           std::set<std::string>& ids,
                                                           std::vector<ComposeResultPtr>& collected) {
  tav::retry::CMetScope scope;
  try {
    const std::string msgId = TextOf(head.msg_id);
    tav::CMsg row(database_);
    if (!row.LoadByMsgId(msgId)) ThrowResult(E_FAIL);
    const tavdata::CMessageStruct* r = row.GetRecord();
    auto message = std::make_shared<CComposeResult>();
    Text(message->msgId, msgId, 16);
    message->type = static_cast<uint32_t>(r->type);
    message->subtype = static_cast<uint32_t>(r->subtype);
    Text(message->objNum, TextOf(r->agrnum));
    uint8_t offerType = 0;
    ObjectTypes(message->type, message->subtype, message->objType, offerType);
    message->isSigned = 0;
    const std::string text = row.GetText();
    message->body.assign(text.begin(), text.end());
    // The row exists already, so SaveOutgoing returns true for this message without writing
    // another.
    message->saved = 1;
    if (offerType != 0) {
      // A stored document sent again carries the signatures it came with:
      // its text is that of the message the Offer row names. The own
      // first offer (or cancellation, amendment, freedoc) has no such row
      // and goes out as it is, signed by the service; it is looked for
      // first, so its absence is no warning of the read.
      tav::COffer offer(database_);
      if (!offer.ExistsByObject(offerType, TextOf(r->agrnum)) || !offer.LoadByObject(offerType, TextOf(r->agrnum))) {
        if (row.HasCopyOf(msgId, TextOf(r->agrnum), r->type, r->subtype, text)) {
          // A stored document whose signatures are gone: without them it
          // is not the document the centre sent, so it is not sent.
          Log(kLogWarning, "can not find offer in the Database");
          (void)row.ReplaceMsgId(msgId, msgId);
          ThrowResult(E_FAIL);
        }
      } else {
        tav::CMsg original(database_);
        const std::string originalId = TextOf(offer.GetRecord()->msg_id);
        // A signature fits only the exact bytes it was made over, so it is attached only when the
        // offer row names another message with an identical text. Otherwise isSigned stays 0 and
        // the message is collected unsigned.
        if (originalId != msgId && original.LoadByMsgId(originalId) && original.GetText() == text) {
          const std::string signature = offer.GetBody();
          message->signature.assign(signature.begin(), signature.end());
          message->isSigned = 1;
        }
      }
    }
    // insert reports false when the id was collected before, so two pending rows with one message
    // id lead to a single send.
    if (!ids.insert(msgId).second) {
      row.DeleteById(head.id);
      return ERowRestore::kSkipped;
    }
    collected.push_back(std::move(message));
    return ERowRestore::kCollected;
  } catch (...) {
    // A failure that passes leaves the row waiting, restored again later;
    // any other is the row's own, and it is left out.
    if (tav::retry::Met()) return ERowRestore::kAgain;
    Log(kLogError, "error during command queue initialization");
    return ERowRestore::kFailed;
  }
}

bool CNetCommandQueue::HasLeftToRestore() {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftToRestore_;
}

// Copies the queued ids under the lock, does the database work without it so that pushes are not
// held up, then takes it again to update the shared state. restoreAgain_ and selectAgain_ are used
// here without the mutex, so calls must not overlap each other or Init.
void CNetCommandQueue::RestoreLeft() {
  std::set<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!leftToRestore_) return;
    ids = queuedMeanwhile_;
  }
  std::vector<tavdata::CMessageStruct> heads;
  if (selectAgain_) {
    try {
      tav::CMsg rows(database_);
      for (const tavdata::CMessageStruct& head : rows.LoadPending())
        if (head.incoming != tav::CMsg::kAwaitingConfirmation) heads.push_back(head);
    } catch (...) {
      // selectAgain_ and leftToRestore_ are still true here, so the next call repeats the
      // selection.
      return;
    }
    selectAgain_ = false;
    restoreAgain_.clear();
  } else {
    for (const std::string& msgId : restoreAgain_) {
      tavdata::CMessageStruct head{};
      // A failed row left only its message id behind; RestoreRow loads the rest of the row by it.
      Text(head.msg_id, msgId, 16);
      head.id = -1;
      heads.push_back(head);
    }
    // Emptied before the loop below, which puts back the ids that fail again.
    restoreAgain_.clear();
  }
  std::vector<ComposeResultPtr> collected;
  for (const tavdata::CMessageStruct& head : heads) {
    // A row queued already (restored before, or sent by the application
    // meanwhile) is not queued again.
    if (ids.count(TextOf(head.msg_id)) != 0) continue;
    if (RestoreRow(head, ids, collected) == ERowRestore::kAgain) restoreAgain_.push_back(TextOf(head.msg_id));
  }
  for (const ComposeResultPtr& message : collected) {
    char line[96];
    snprintf(line, sizeof line, "Command queue: pending message [%s] restored", TextOf(message->msgId).c_str());
    Log(kLogInfo, line);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // While a row is still left, the ids just restored must be known to the next call. Once none
    // is left the set has no use; it is cleared, and Push stops adding to it.
    leftToRestore_ = !restoreAgain_.empty();
    for (const ComposeResultPtr& message : collected) queuedMeanwhile_.insert(TextOf(message->msgId));
    if (!leftToRestore_) queuedMeanwhile_.clear();
  }
  for (const ComposeResultPtr& message : collected) Push(eNCSend, message);
}

void CNetCommandQueue::Push(const CommandPacketPtr& packet) {
  if (!packet) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is noted under the same lock as the append, so RestoreLeft cannot find a send queued
    // whose id is missing from the set.
    if (leftToRestore_ && packet->type == eNCSend && packet->result)
      queuedMeanwhile_.insert(TextOf(packet->result->msgId));
    (IsUrgent(packet->type) ? urgent_ : normal_).push_back(packet);
  }
  // Signalled after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  ready_.notify_one();
}

void CNetCommandQueue::Push(uint32_t type) { Push(type, -1); }

void CNetCommandQueue::Push(uint32_t type, int32_t param) {
  auto p = std::make_shared<CommandPacket>();
  p->type = type;
  p->param = param;
  Push(p);
}

void CNetCommandQueue::Push(uint32_t type, const ComposeResultPtr& result) {
  auto p = std::make_shared<CommandPacket>();
  p->type = type;
  p->result = result;
  Push(p);
}

// The caller must hold mutex_. A tick pushed after ten sends is still returned before them, while
// packets within one queue keep their order.
CommandPacketPtr CNetCommandQueue::PopLocked() {
  std::deque<CommandPacketPtr>& q = !urgent_.empty() ? urgent_ : normal_;
  if (q.empty()) return nullptr;
  CommandPacketPtr p = q.front();
  q.pop_front();
  return p;
}

CommandPacketPtr CNetCommandQueue::WaitNext(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the wait and after each wakeup, so a packet pushed earlier is
  // found at once and a spurious wakeup does not end the wait.
  ready_.wait_for(lock, wait, [&] { return woken_ || !urgent_.empty() || !normal_.empty(); });
  // The flag stays set until a wait uses it up, so a Wake that comes before the wait is not lost.
  // Packets in the queues stay there for the next call.
  if (woken_) {
    woken_ = false;
    return nullptr;
  }
  return PopLocked();
}

void CNetCommandQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  ready_.notify_all();
}

size_t CNetCommandQueue::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return urgent_.size() + normal_.size();
}

// Testing and appending happen under one lock; Count followed by Push would let another thread
// queue a packet in between. The packet is appended directly because Push would lock the mutex a
// second time.
bool CNetCommandQueue::PushReceiveIfIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!urgent_.empty() || !normal_.empty()) return false;
  auto p = std::make_shared<CommandPacket>();
  p->type = eNCReceive;
  normal_.push_back(p);
  ready_.notify_one();
  return true;
}

bool CNetCommandQueue::SaveOutgoing(const ComposeResultPtr& message) {
  if (!message) return false;
  if ((message->type == 598 && message->subtype == 910) || message->saved) return true;
  try {
    tav::CMsg row(database_);
    std::string msgId = TextOf(message->msgId);
    bool found = false;
    if (msgId.empty()) {
      // A message without an id gets the next row number as its id; found stays false, so the row
      // is inserted.
      msgId = std::to_string(row.NextId());
    } else {
      found = row.LoadByMsgId(msgId);
    }
    // Read before AllocateText and written back into the record after it, so that Update addresses
    // the row that was loaded. A new row gets 0.
    const int32_t id = found ? row.GetRecord()->id : 0;
    row.AllocateText(static_cast<uint32_t>(message->body.size()));
    tavdata::CMessageStruct* r = row.GetRecord();
    r->id = id;
    Text(r->msg_id, msgId, 16);
    r->date = eutil::CSystemTime::Now().Get();
    r->type = static_cast<int32_t>(message->type);
    r->subtype = static_cast<int32_t>(message->subtype);
    Text(r->agrnum, TextOf(message->objNum), 16);
    r->incoming = tav::CMsg::kQueued;
    // An empty body is left out because its data() may be null, which memcpy does not allow even
    // for zero bytes.
    if (!message->body.empty()) std::memcpy(r->text, message->body.data(), message->body.size());
    if (found) {
      row.Update();
    } else {
      row.Insert();
    }
    // The id and the saved mark reach the message only after the write succeeded, so a failed save
    // can be tried again.
    Text(message->msgId, msgId, 16);
    message->saved = 1;
    return true;
  } catch (...) {
    return false;
  }
}

// The first part of the text names the row to mark, while the whole text travels in the packet:
// "A:B" marks row A and queues "A:B". The mark is stored before the push, so after a restart in
// between Init lists the id as awaiting confirmation.
bool CNetCommandQueue::QueueConfirm(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.empty()) return false;
  try {
    tav::CMsg row(database_);
    if (!row.SetIncoming(parts[0], tav::CMsg::kAwaitingConfirmation)) return false;
  } catch (...) {
    return false;
  }
  PushConfirmText(text);
  return true;
}

bool CNetCommandQueue::QueueSend(const ComposeResultPtr& message) {
  if (!SaveOutgoing(message)) return false;
  Push(eNCSend, message);
  return true;
}

// No row is written for a notification, so one still queued when the server stops is not restored.
void CNetCommandQueue::QueueNotification(const ComposeResultPtr& message) { Push(eNCNotify, message); }

void CNetCommandQueue::PushConfirmText(const std::string& text) {
  auto p = std::make_shared<CommandPacket>();
  p->type = eNCConfirm;
  p->text = text;
  Push(p);
}

// eNCAgain is not urgent, so it waits behind the packets already in the normal queue.
void CNetCommandQueue::PushAgainText(const std::string& text) {
  auto p = std::make_shared<CommandPacket>();
  p->type = eNCAgain;
  p->text = text;
  Push(p);
}

// Empty parts are kept, so positions stay meaningful: "a: b :" gives "a", "b" and "". A text of
// blanks alone gives one empty part.
std::vector<std::string> SplitTokens(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // A fixed set of characters does not depend on the locale and, unlike isspace, is defined for
  // negative char values.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t start = 0;
  while (true) {
    const size_t end = text.find(':', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t a = 0, b = part.size();
    while (a < b && space(part[a])) ++a;
    while (b > a && space(part[b - 1])) --b;
    out.push_back(part.substr(a, b - a));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// objType, body, signature and saved are not touched and remain for the caller to set.
void FillComposeResult(CComposeResult& result, bool isSigned, uint32_t format, const tav::MessageInfo& info) {
  result.isSigned = isSigned ? 1 : 0;
  result.format = format;
  Text(result.msgId, info.GetId(), 16);
  result.type = info.GetType();
  result.subtype = info.GetSubtype();
  result.infoType = info.GetInfoType();
  Text(result.objNum, info.GetObjectNumber(), 20);
}

int32_t GetMessageClass(uint32_t type, uint32_t subtype) {
  if (type == 598) {
    if (subtype == 101) return 1;
    if (subtype >= 102 && subtype <= 108) return 2;
    return 0;
  }
  if (type >= 700 && type <= 702) return 1;
  return 0;
}
