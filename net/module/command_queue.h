// The command queue of the EDI network module: the commands its command
// thread runs (send, confirm, receive, tick, notification), kept in two
// first-in first-out queues (confirmations and ticks overtake the rest),
// and the outgoing messages' rows in the Message table, written before a
// message is queued so that a restart of the server sends again what was
// not sent. Also the small helpers the module's commands share.
//
// Owned by the module. Threads: pushes come from the main thread, the
// poller and the command thread; one mutex guards both queues, and the
// command thread waits on it for the next packet. Database
// work runs on the caller's thread through the module's database object,
// which serialises its statements.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log/logger.h"
#include "net/tav_net.h"

namespace tav {
class MessageInfo;
namespace db {
class IDatabase;
}
}  // namespace tav

enum ENetCommand : uint32_t { eNCSend = 0, eNCConfirm = 1, eNCReceive = 2, eNCTick = 3, eNCNotify = 4, eNCAgain = 5 };
inline constexpr uint32_t kNetCommandSlots = 9;

struct CommandPacket {
  uint32_t type = 0;
  int32_t param = -1;
  ComposeResultPtr result;
  std::string text;
  // Runs of this command that failed at the mail service so far.
  int32_t attempts = 0;
};
using CommandPacketPtr = std::shared_ptr<CommandPacket>;

class CNetCommandQueue {
 public:
  // Remembers the database and queues again the outgoing messages whose
  // rows wait to be sent (incoming 2), oldest first; the ids of the rows
  // processed with their confirmation still due (incoming 3) are kept for
  // TakeAwaitingAtStart.
  // A row whose restoring met a failure a retry mends (the database away,
  // a lock not granted, no space) is not given up: it stays waiting, and
  // RestoreLeft queues it once the cause is gone; so does every waiting
  // row when their selection itself met such a failure.
  void Init(tav::db::IDatabase* database, ILogger* logger);
  std::set<std::string> TakeAwaitingAtStart() { return std::exchange(awaitingAtStart_, {}); }
  // Whether rows are left for RestoreLeft.
  bool HasLeftToRestore();
  // Restores the rows Init left for a cause that passes (the command
  // thread, from its tick): each one that can be read now is queued, once,
  // behind what is queued; one that still fails is tried at the next call.
  void RestoreLeft();

  void Push(const CommandPacketPtr& packet);
  void Push(uint32_t type);
  void Push(uint32_t type, int32_t param);
  void Push(uint32_t type, const ComposeResultPtr& result);
  // The next packet, urgent first, waiting at most `wait` for one to be
  // pushed; null when none came in that time or when Wake was called.
  CommandPacketPtr WaitNext(std::chrono::milliseconds wait);
  // Ends the current and the next wait of WaitNext at once (a stop).
  void Wake();
  size_t Count();
  // Pushes a receive command only when both queues are empty (one lock).
  bool PushReceiveIfIdle();

  // Writes the message's row (incoming 2); true also when nothing had to
  // be written (the version message, a saved message).
  bool SaveOutgoing(const ComposeResultPtr& message);
  // Marks the received message processed (incoming 3) and queues its
  // confirmation; false when the database work failed (nothing queued).
  bool QueueConfirm(const std::string& text);
  bool QueueSend(const ComposeResultPtr& message);
  void QueueNotification(const ComposeResultPtr& message);
  void PushConfirmText(const std::string& text);
  // Queues the giving back of a received message (eNCAgain).
  void PushAgainText(const std::string& text);

 private:
  enum class ERowRestore { kCollected, kSkipped, kFailed, kAgain };
  CommandPacketPtr PopLocked();
  void Log(uint32_t level, const char* text);
  // Restores the pending row of that head into collected (its msg_id not
  // among ids, which then holds it); kAgain when it failed for a cause a
  // retry mends.
  ERowRestore RestoreRow(const tavdata::CMessageStruct& head, std::set<std::string>& ids,
                         std::vector<ComposeResultPtr>& collected);

  std::mutex mutex_;
  // Signalled on every push and by Wake; woken_ is set by Wake only.
  std::condition_variable ready_;
  bool woken_ = false;
  std::deque<CommandPacketPtr> urgent_;
  std::deque<CommandPacketPtr> normal_;
  tav::db::IDatabase* database_ = nullptr;
  ILogger* logger_ = nullptr;
  std::set<std::string> awaitingAtStart_;
  // Left by Init for a cause that passes (the command thread's once the
  // threads run): the msg_ids of rows to restore again, or every waiting
  // row when their selection failed.
  std::vector<std::string> restoreAgain_;
  bool selectAgain_ = false;
  // While rows are left: set under the mutex, and the msg_ids of the sends
  // queued meanwhile, which a selection made again must not queue twice.
  bool leftToRestore_ = false;
  std::set<std::string> queuedMeanwhile_;
};

// The parts of the text between ':' characters, each trimmed of ASCII
// white space; an empty text gives no part.
std::vector<std::string> SplitTokens(const std::string& text);

// The head of an outgoing message from its header.
void FillComposeResult(CComposeResult& result, bool isSigned, uint32_t format, const tav::MessageInfo& info);

// 1 document message (MT598/101, MT700-702), 2 informational (MT598/102
// to 108), 0 any other.
int32_t GetMessageClass(uint32_t type, uint32_t subtype);
// The object type of a message of that type and subtype, and that of the
// Offer row its document keeps (0: none).
void ObjectTypes(uint32_t type, uint32_t subtype, uint32_t& message, uint8_t& offer);
