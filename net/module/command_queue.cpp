#include "net/module/command_queue.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/errors/exceptions.h"
#include "common/time/date_time.h"
#include "formats/header/message_info.h"
#include "net/net_fields.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"

namespace {

using netfields::Text;
using netfields::TextOf;

bool IsUrgent(uint32_t type) { return type == eNCConfirm || type == eNCTick; }

}  // namespace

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
  std::vector<tavdata::CMessageStruct> pending;
  try {
    tav::CMsg rows(database_);
    pending = rows.LoadPending();
  } catch (...) {
    // Nothing can be restored; the rows stay as they are for the next start.
    Log(kLogError, "error during command queue initialization");
    return;
  }
  std::vector<ComposeResultPtr> collected;
  std::set<std::string> ids;
  awaitingAtStart_.clear();
  for (const tavdata::CMessageStruct& head : pending) {
    if (head.incoming == tav::CMsg::kAwaitingConfirmation) {
      awaitingAtStart_.insert(TextOf(head.msg_id));
      continue;
    }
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
      message->saved = 1;
      if (offerType != 0) {
        // A stored document sent again carries the signatures it came with:
        // its text is that of the message the Offer row names. The own
        // first offer (or cancellation, amendment, freedoc) has no such row
        // and goes out as it is, signed by the service.
        tav::COffer offer(database_);
        if (!offer.LoadByObject(offerType, TextOf(r->agrnum))) {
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
          if (originalId != msgId && original.LoadByMsgId(originalId) && original.GetText() == text) {
            const std::string signature = offer.GetBody();
            message->signature.assign(signature.begin(), signature.end());
            message->isSigned = 1;
          }
        }
      }
      if (!ids.insert(msgId).second) {
        row.DeleteById(head.id);
        continue;
      }
      collected.push_back(std::move(message));
    } catch (...) {
      Log(kLogError, "error during command queue initialization");
    }
  }
  for (const ComposeResultPtr& message : collected) Push(eNCSend, message);
}

void CNetCommandQueue::Push(const CommandPacketPtr& packet) {
  if (!packet) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (IsUrgent(packet->type) ? urgent_ : normal_).push_back(packet);
  }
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

CommandPacketPtr CNetCommandQueue::PopLocked() {
  std::deque<CommandPacketPtr>& q = !urgent_.empty() ? urgent_ : normal_;
  if (q.empty()) return nullptr;
  CommandPacketPtr p = q.front();
  q.pop_front();
  return p;
}

CommandPacketPtr CNetCommandQueue::WaitNext(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return woken_ || !urgent_.empty() || !normal_.empty(); });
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
      msgId = std::to_string(row.NextId());
    } else {
      found = row.LoadByMsgId(msgId);
    }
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
    if (!message->body.empty()) std::memcpy(r->text, message->body.data(), message->body.size());
    if (found) {
      row.Update();
    } else {
      row.Insert();
    }
    Text(message->msgId, msgId, 16);
    message->saved = 1;
    return true;
  } catch (...) {
    return false;
  }
}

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

void CNetCommandQueue::QueueNotification(const ComposeResultPtr& message) { Push(eNCNotify, message); }

void CNetCommandQueue::PushConfirmText(const std::string& text) {
  auto p = std::make_shared<CommandPacket>();
  p->type = eNCConfirm;
  p->text = text;
  Push(p);
}

void CNetCommandQueue::PushAgainText(const std::string& text) {
  auto p = std::make_shared<CommandPacket>();
  p->type = eNCAgain;
  p->text = text;
  Push(p);
}

std::vector<std::string> SplitTokens(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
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
