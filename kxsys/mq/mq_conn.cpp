/*
 * Runs one client connection to a message router over a Device. Connect reads until the router
 * reports its state, fills in names and waiters, and sets status_ to kOk, which the sending and
 * receiving calls require. Outgoing messages become frames written to the device; answers return
 * through waiters_ to the thread that waits, or through async_ when some thread calls GetMsg.
 * lock_ guards the router state and admin list, handlers_lock_ the handler map, and reader_lock_
 * the reading of incoming messages. A bad_alloc in a request or message call invalidates the
 * connection until Disconnect.
 */
#include "kxsys/mq/mq_conn.h"

#include <x86intrin.h>

#include <cstring>
#include <new>
#include <vector>

#include "kxsys/kx_mq_stat.h"
#include "kxsys/kx_time.h"
#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"

namespace kxsys::mq {

namespace {

bool IsBlankOrComma(char c) { return c == ' ' || c == ',' || c == '\t'; }

// *length is the capacity on entry and the needed size on return, so the old value is saved first.
// For "app" it becomes 4: a null buffer yields kRealSizeReturned, a capacity of 3 yields
// kBufferTooSmall, and 4 gets the text with its terminator.
KxError CopyOutText(const std::string& text, char* buffer, uint32_t* length) {
  if (length == nullptr) return kWrongArguments;
  const uint32_t previous = *length;
  *length = static_cast<uint32_t>(text.size() + 1);
  if (buffer == nullptr) return kRealSizeReturned;
  if (previous < *length) return kBufferTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kOk;
}

// Returns a copy that does not depend on the message's lifetime. A missing field reads as empty
// text, and callers that must tell the two apart pass an error pointer.
std::string StrField(KxMsgHandle m, const char* name, KxError* error = nullptr) {
  const char* text = nullptr;
  KxError e = KxMsgGetStrField(m, name, &text);
  if (error != nullptr) *error = e;
  return e == kOk && text != nullptr ? std::string(text) : std::string();
}

// The result code of a router result LLMsg (0x6005 when too short).
KxError ResultCode(const LLMsgHolder& h) {
  // The first four data bytes repeat the request id, so the code lies at offset 4 and needs 8
  // bytes in all.
  if (h.raw == nullptr || h.RawSize() < 8) return kMqIncorrectLLMsg;
  return Le32(h.RawData() + 4);
}

}  // namespace

// Matches whole values, so a status from GetStatus, which has lower bits added, would come out as
// "undefined".
const char* RouterStateName(uint32_t state) {
  switch (state) {
    case 0x10000:
      return "disconnected";
    case 0x20000:
      return "reconnecting";
    case 0x40000:
      return "connected";
    case 0x80000:
      return "loginfailed";
    case 0x100000:
      return "noconnect";
    default:
      return "undefined";
  }
}

// Splits at blanks, tabs and commas, and runs of them yield no empty names: "a, b" gives a and b.
// A "*" replaces the names found so far and ends the scan, but the node name is still stored
// afterwards.
void AdminList::Parse(const std::string& text, const std::string& node_name) {
  admins.clear();
  all = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlankOrComma(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsBlankOrComma(text[j])) ++j;
    if (j > i) {
      std::string token = text.substr(i, j - i);
      if (token == "*") {
        all = true;
        admins.clear();
        break;
      }
      admins.insert(token);
    }
    i = j;
  }
  node = node_name;
}

// Judges the part of the address before the first dot: "n1.app" is allowed if n1 is this node or a
// listed admin. An address without a dot is refused even when "*" allows everyone.
bool AdminList::Allows(const char* sender) const {
  if (sender == nullptr) return false;
  const char* dot = std::strchr(sender, '.');
  if (dot == nullptr) return false;
  if (all) return true;
  const std::string node_part(sender, static_cast<size_t>(dot - sender));
  return node_part == node || admins.count(node_part) != 0;
}

// Builds locally a message of the kind that reports a failed send: type 0, from ".router", with
// the 4-byte code as its body. A timeout or a disconnect therefore reaches the caller in the form
// of a reply. The caller frees the message.
KxError MakeFailedReply(uint64_t send_id, KxError code, KxMsgHandle* out) {
  KxMsgHandle m = nullptr;
  KxError e = KxMsgCreateMessage(&m);
  if (e == kOk) e = KxMsgSetCategory(m, "Kx_System");
  if (e == kOk) e = KxMsgSetType(m, 0);
  if (e == kOk) e = KxMsgSetReplyId(m, send_id);
  if (e == kOk) e = KxMsgSetAddrFrom(m, ".router");
  if (e == kOk) e = KxMsgSetBody(m, &code, 4);
  if (e != kOk) {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Can't create failed reply");
    if (m != nullptr) KxMsgFreeMessage(m);
    return e;
  }
  *out = m;
  return kOk;
}

// The low 16 bits of the counter become a fixed part of this connection's send ids.
MqConn::MqConn(uint32_t handle, std::unique_ptr<Device> device)
    : handle_(handle),
      device_(std::move(device)),
      status_(kMqNotConnectedYet),
      seed_(static_cast<uint16_t>(__rdtsc() & 0xFFFF)) {}

MqConn::~MqConn() = default;

// Returns kNoMemory so that the catch blocks can pass it straight on. Later calls fail with
// kMqInvalidConnection, Connect included, until Disconnect resets the status.
KxError MqConn::Invalidate() {
  status_.store(kMqInvalidConnection);
  KXMQ_LOG(KxLogErrorWithCodeEx, kNoMemory, kCategory, "Connection Invalidated after fatal error; mq-conn 0x%p",
           HandlePtr(handle_));
  return kNoMemory;
}

int32_t MqConn::Release() {
  // fetch_sub gives the old count, so one is subtracted again. The result sits in a local because
  // the object may be gone when it is returned.
  const int32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

// Packs, from the top, a set bit 63, 23 counter bits, 24 time stamp bits and the 16-bit seed. A
// counter of 1 makes the top 24 bits 0x800001. The set top bit keeps an id from being 0, the value
// PostReplyMsg takes to mean "not sent".
uint64_t MqConn::NextSendId() {
  const uint64_t counter = (send_counter_.fetch_add(1) + 1) & 0x7FFFFF;
  const uint64_t tsc = __rdtsc() & 0xFFFFFF;
  return 0x8000000000000000ULL | counter << 40 | tsc << 16 | seed_;
}

void MqConn::SetAddrFrom(KxMsgHandle msg) {
  std::string address;
  {
    // The address is copied under the lock because a router status can replace it at the same
    // moment; the message is then changed without holding the lock.
    platform::CriticalSectionGuard g(lock_);
    address = full_address_;
  }
  KxError e = KxMsgSetAddrFrom(msg, address.c_str());
  if (e != kOk)
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "KxMsgSetAddrFrom() called from SetAddrFrom() return error");
}

// Opens the device, then reads until the router has told its state. *fatal is 1 for failures that
// the same call would only repeat, such as bad arguments or a connection already in use, and 0 for
// those worth another try.
KxERR MqConn::Connect(const char* s, uint32_t timeout_ms, int* fatal) {
  IoDeadline deadline(timeout_ms);
  if (fatal != nullptr) *fatal = 1;
  if (s == nullptr) return kWrongArguments;
  platform::CriticalSectionGuard g(lock_);
  const uint32_t st = status_.load();
  if (st != kMqNotConnectedYet) return st == kOk ? kMqAlreadyConnected : st;
  if (fatal != nullptr) *fatal = 0;
  KxError e = device_->Connect(s, timeout_ms);
  if (e != kOk) {
    if ((e == kWrongArguments || e == kInvalidInterfaceVersion) && fatal != nullptr) *fatal = 1;
    return e;
  }
  const bool wait = ConnOptionInt(s, "WAITROUTER") != 0;
  uint32_t state = 0;
  LLMsgHolder holder;
  LLMsgHolder status_notice;
  KxError read_error = kOk;
  for (;;) {
    // The first non-zero state ends the loop. With WAITROUTER set, "reconnecting" does not count,
    // so the notices "reconnecting" and then "connected" take two reads.
    if (state != 0 && (!wait || state != KXMQ_ROUTER_RECONNECTING)) break;
    read_error = device_->Read(&holder, deadline.RemainingMilliseconds());
    if (read_error == kOk) {
      KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg received; conn %d, system_type 0x%x;", static_cast<int>(handle_),
                 holder.system_type);
      if (holder.system_type == LL_ROUTER_STATUS && holder.message != nullptr) {
        uint32_t v = 0;
        KxError fe = KxMsgCopyFieldUINT32(holder.message, "Kx_RouterState", &v);
        if (fe != kOk) KXMQ_LOG(KxLogErrorEx, kCategory, "KxMsgCopyFieldUINT32 failed. Error %R", fe);
        // A notice without a readable state puts the state back to 0, so reading goes on.
        state = fe == kOk ? v : 0;
        // The latest notice is kept because it can be processed only after app_name_ is known.
        holder.MoveTo(&status_notice);
      } else {
        holder.Empty();
      }
      deadline.Refresh();
      continue;
    }
    deadline.Refresh();
    // A failed read ends the attempt here only if no state has arrived. With a state in hand, the
    // check for WAITROUTER below decides.
    if (state == 0) {
      KXMQ_LOG(KxLogErrorWithCodeEx, read_error, kCategory,
               "Connect failed; couldn't receive router state; mq-conn 0x%p", HandlePtr(handle_));
      device_->Disconnect();
      return read_error;
    }
    break;
  }
  if (wait && state != KXMQ_ROUTER_CONNECTED) {
    // The loop can end without a read error, for instance on "loginfailed". kInvalidObjectState
    // then makes sure that the failure is not returned as kOk.
    const KxError code = read_error != kOk ? read_error : kInvalidObjectState;
    KXMQ_LOG(KxLogErrorWithCodeEx, code, kCategory,
             "Connect failed: couldn't receive 'connected' router state; received router state is '%s'; mq-conn "
             "0x%p",
             RouterStateName(state), HandlePtr(handle_));
    device_->Disconnect();
    return code;
  }
  app_name_ = ConnOption(s, "APPNAME");
  time_sync_ = ConnOptionInt(s, "TIMESYNC") != 0;
  const int32_t local = ConnOptionInt(s, "LOCALTIMEOUT");
  const int32_t readers = ConnOptionInt(s, "READERS");
  // A missing READERS or LOCALTIMEOUT reads as 0 and selects the default, 32 readers or 30000 ms.
  e = waiters_.Setup(readers != 0 ? static_cast<uint32_t>(readers) : 32u, time_sync_, device_.get(), handle_);
  if (e != kOk) return e;
  local_timeout_ = local != 0 ? static_cast<uint32_t>(local) : 30000u;
  full_address_ = node_name_ + "." + app_name_;
  // Takes node name, admins and state from the saved notice and rebuilds the address, "n" and
  // "app" giving "n.app", so app_name_ must be set before. It enters lock_ again while Connect
  // holds it, so the lock must stay recursive.
  ProcessRouterStatus(&status_notice, nullptr);
  const std::string masked = MaskPassword(s);
  KXMQ_LOG(KxLogInfoEx, kCategory, "Connection 0x%p connected; mq-conn 0x%p; router state '%s'; '%s'",
           static_cast<const void*>(this), HandlePtr(handle_), RouterStateName(router_state_), masked.c_str());
  // Set last, because calls in other threads go ahead as soon as they see kOk and then use the
  // names, waiters and timeout filled in above.
  status_.store(kOk);
  return kOk;
}

// Checks the whole notice before it changes a member, so an incorrect one leaves the old state in
// place. With a null out the message stays in the holder; otherwise it passes to the caller.
KxError MqConn::ProcessRouterStatus(LLMsgHolder* h, KxMsgHandle* out) {
  KxMsgHandle m = h->message;
  KxError e = m == nullptr ? kMqIncorrectLLMsg : kOk;
  std::string admins, router;
  uint32_t state = 0, login = 0;
  if (e == kOk) {
    uint32_t type = 0;
    KxError te = KxMsgGetType(m, &type);
    if (StrField(m, "Kx_Category") != "Kx_System" || te != kOk || type != 1) e = kMqIncorrectLLMsg;
  }
  if (e == kOk) {
    admins = StrField(m, "Kx_ListAdmins");
    router = StrField(m, "Kx_RouterName");
    e = KxMsgCopyFieldUINT32(m, "Kx_RouterState", &state);
    if (e == kOk) e = KxMsgCopyFieldUINT32(m, "Kx_LoginId", &login);
  }
  if (e != kOk) {
    LogSkipped(*h, "Incorrect router status received");
    return e;
  }
  {
    platform::CriticalSectionGuard g(lock_);
    router_state_ = state;
    state_login_id_ = login;
    node_name_ = router;
    full_address_ = node_name_ + "." + app_name_;
    admins_.Parse(admins, node_name_);
  }
  KXMQ_TRACE(KxLogInfoEx, kCategory, "Router status received;mq-conn 0x%p;state 0x%X;node_name '%s'",
             static_cast<const void*>(this), state, router.c_str());
  if (out != nullptr) *out = h->TakeMessage();
  return kOk;
}

// Stops traffic first, then closes the table of asynchronous requests and answers what is left in
// it with a failed reply. The callbacks run after lock_ is released. An entry without a callback
// gets no notice, since its message is freed here.
void MqConn::Disconnect() {
  if (status_.load() == kMqNotConnectedYet) return;
  {
    platform::CriticalSectionGuard g(lock_);
    status_.store(kMqNotConnectedYet);
    device_->Disconnect();
  }
  async_.Close();
  AsyncReplyTable::Entry entry;
  while (async_.TakeAny(&entry)) {
    KxMsgHandle failed = nullptr;
    if (MakeFailedReply(entry.id, kMqNotConnectedYet, &failed) != kOk) continue;
    if (entry.callback != nullptr) entry.callback(failed, entry.context);
    KxMsgFreeMessage(failed);
  }
  KXMQ_LOG(KxLogInfoEx, kCategory, "Connection disconnected; mq-conn 0x%p", HandlePtr(handle_));
}

// Combines a base with the router state: a usable connection to a connected router gives 2 |
// 0x40000 = 0x40002, and a broken or invalidated one 0x40006. The value 1 means not connected.
uint32_t MqConn::GetStatus() {
  const uint32_t st = status_.load();
  if (st == kMqNotConnectedYet) return 1;
  uint32_t state;
  {
    platform::CriticalSectionGuard g(lock_);
    state = router_state_;
  }
  const uint32_t base = device_->Usable() && st != kMqInvalidConnection ? 2u : 6u;
  return base | state;
}

uint32_t MqConn::GetLastLoginId() {
  platform::CriticalSectionGuard g(lock_);
  return last_login_id_;
}

uint32_t MqConn::GetStateLoginId() {
  platform::CriticalSectionGuard g(lock_);
  return state_login_id_;
}

KxERR MqConn::GetNodeName(char* buffer, uint32_t* length) {
  if (const uint32_t st = status_.load(); st != kOk) return st;
  platform::CriticalSectionGuard g(lock_);
  return CopyOutText(node_name_, buffer, length);
}

KxERR MqConn::GetAppName(char* buffer, uint32_t* length) {
  if (const uint32_t st = status_.load(); st != kOk) return st;
  platform::CriticalSectionGuard g(lock_);
  return CopyOutText(app_name_, buffer, length);
}

// Whichever thread is waiting also serves the system messages that turn up: it answers them here
// and resumes its wait under the same deadline. Callers do not release the waiter after this call,
// only when they never get as far as waiting.
KxError MqConn::WaitForReply(ReplyWaiter* w, LLMsgHolder* h, uint32_t timeout_ms) {
  IoDeadline deadline(timeout_ms);
  for (;;) {
    bool system = false;
    KxError e = waiters_.Wait(w, h, deadline, &system);
    if (!system) return e;
    HandleSystem(h);
    h->Empty();
    deadline.Refresh();
  }
}

void MqConn::HandleSystem(LLMsgHolder* h) {
  if (h->system_type == LL_NOTICE_SKIPPED) {
    KXMQ_LOG(KxLogInfoEx, kCategory, "LLMsg skipped;  system_type 0x%X", h->system_type);
    return;
  }
  // Whatever is not a statistics query is treated as a ping, and AnswerPing checks the type
  // itself.
  if (StrField(h->message, "Kx_Category") == "Kx_MQ_STAT")
    AnswerStat(h->message);
  else
    AnswerPing(h->message);
}

void MqConn::AnswerPing(KxMsgHandle ping) {
  KxTIME now{};
  // Read before the checks and the building of the answer, so that the reported receive time does
  // not include that work.
  KxTimeGetCurrent(&now);
  uint32_t type = 0;
  KxError e = KxMsgGetType(ping, &type);
  if (e == kOk && type != 2) e = kMqIncorrectLLMsg;
  std::string to, from;
  uint64_t send_id = 0;
  if (e == kOk) to = StrField(ping, "Kx_To", &e);
  if (e == kOk) e = KxMsgCopyFieldUINT64(ping, "Kx_SendId", &send_id);
  // Without a send id the answer could not be matched to its ping, so nothing is sent.
  if (e == kOk && send_id == 0) e = kMqOrigMsgNotSend;
  if (e == kOk) {
    from = StrField(ping, "Kx_From");
    if (from.empty()) e = kMqOrigMsgBadAddrFrom;
  }
  if (e != kOk) {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Incorrect PING message received");
    return;
  }
  KxMsgHandle answer = nullptr;
  e = KxMsgCreateMessage(&answer);
  if (e == kOk) e = KxMsgSetCategory(answer, "Kx_System");
  if (e == kOk) e = KxMsgSetType(answer, 2);
  // The answer swaps the addresses: it comes from the one the ping was sent to and goes to the
  // ping's sender.
  if (e == kOk) e = KxMsgSetAddrFrom(answer, to.c_str());
  const void* body = nullptr;
  uint32_t body_size = 0;
  if (e == kOk && KxMsgGetBody(ping, &body, &body_size) == kOk && body_size > 0)
    e = KxMsgSetBody(answer, body, body_size);
  if (e == kOk) e = KxMsgSetField(answer, "KxMQPing_RecvTime", &now, sizeof now);
  if (e == kOk) e = KxMsgSetReplyId(answer, send_id);
  if (e == kOk) e = KxMsgSetAddrTo(answer, from.c_str());
  FrameSource frame;
  if (e == kOk) e = FrameSource::Block(LL_POST_REPLY, 0, answer, &frame);
  if (e == kOk) {
    e = device_->WriteFrame(frame, local_timeout_);
    if (e != kOk) KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Couldn't send ping reply");
  } else {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Incorrect PING message received");
  }
  if (answer != nullptr) KxMsgFreeMessage(answer);
}

// Statistics go only to senders the admin list allows. A refused query is logged but not answered,
// so the asking side sees no reply from here.
void MqConn::AnswerStat(KxMsgHandle query) {
  // The sender is the source address the router stamped on the query.
  const char* sender = nullptr;
  // The pointer belongs to the query message and is used until the answer is addressed. A missing
  // field becomes null, which Allows refuses.
  if (KxMsgGetStrField(query, "Kx_From", &sender) != kOk) sender = nullptr;
  bool allowed;
  {
    platform::CriticalSectionGuard g(lock_);
    allowed = admins_.Allows(sender);
  }
  if (!allowed) {
    KXMQ_LOG(KxLogErrorWithCodeEx, kMqAccessDeny, kCategory, "Couldn't process stat request from '%s'",
             sender != nullptr ? sender : "");
    return;
  }
  KxMsgHandle answer = nullptr;
  KxError e = KxMQStatInternalCreateReply(query, &answer);
  uint64_t send_id = 0;
  if (e == kOk) e = KxMsgCopyFieldUINT64(query, "Kx_SendId", &send_id);
  if (e == kOk) e = KxMsgSetReplyId(answer, send_id);
  if (e == kOk) e = KxMsgSetAddrTo(answer, sender);
  FrameSource frame;
  if (e == kOk) e = FrameSource::Block(LL_POST_REPLY, 0, answer, &frame);
  if (e != kOk) {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Couldn't create stat reply");
  } else if ((e = device_->WriteFrame(frame, local_timeout_)) != kOk) {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Couldn't send stat reply");
  }
  if (answer != nullptr) KxMsgFreeMessage(answer);
}

// Sends one numbered request and waits for the result with the same number. A block travels with
// the id as its prefix; other payloads are copied behind the 4 id bytes, so the login "bob" makes
// 7 bytes.
KxError MqConn::Request(uint32_t system_type, uint32_t expected, const void* payload, uint32_t size, KxMsgHandle block,
                        LLMsgHolder* result) {
  const uint32_t id = request_counter_.fetch_add(1) + 1;
  ReplyWaiter* w = nullptr;
  // Registered before the frame is written, because the result could otherwise arrive while nobody
  // is waiting for its id.
  KxError e = waiters_.Register(expected, id, &w);
  if (e != kOk) return e;
  FrameSource frame;
  std::vector<uint8_t> data;
  if (block != nullptr) {
    e = FrameSource::Prefixed(system_type, id, block, &frame);
  } else {
    data.resize(4 + size);
    std::memcpy(data.data(), &id, 4);
    if (size > 0) std::memcpy(data.data() + 4, payload, size);
    frame = FrameSource::Raw(system_type, 0, data.data(), static_cast<uint32_t>(data.size()));
  }
  if (e == kOk) e = device_->WriteFrame(frame, local_timeout_);
  if (e != kOk) {
    // Nothing was sent, so no answer will free this waiter.
    waiters_.Release(w);
    return e;
  }
  return WaitForReply(w, result, local_timeout_);
}

KxERR MqConn::Login(const char* login, uint32_t* login_id) try {
  if (login == nullptr || login_id == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  LLMsgHolder result;
  KxError e = Request(LL_LOGIN, LL_LOGIN_RESULT, login, static_cast<uint32_t>(std::strlen(login)), nullptr, &result);
  if (e != kOk) return e;
  // The router's code is examined before the length, so a refusal that carries just 8 bytes keeps
  // its own error. Only a success must also hold the login id at offset 8.
  e = ResultCode(result);
  if (e != kOk) return e;
  if (result.RawSize() < 12) return kMqIncorrectLLMsg;
  const uint32_t id = Le32(result.RawData() + 8);
  *login_id = id;
  platform::CriticalSectionGuard g(lock_);
  last_login_id_ = id;
  return kOk;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

KxERR MqConn::Logout() try {
  if (const uint32_t st = status_.load(); st != kOk) return st;
  LLMsgHolder result;
  KxError e = Request(LL_LOGOUT, LL_RESULT, nullptr, 0, nullptr, &result);
  if (e != kOk) return e;
  return ResultCode(result);
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// A message of type 3 waits for the router's confirmation and returns its code. For other types
// kOk means only that the frame was written. The sender address is set on the caller's own
// message.
KxERR MqConn::PostMsg(KxMsgHandle msg) try {
  if (msg == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  SetAddrFrom(msg);
  const char* to = nullptr;
  if (KxMsgGetAddrTo(msg, &to) != kOk) return kMqInvalidDestination;
  uint32_t type = 0;
  KxMsgGetType(msg, &type);
  if (type == 3) {
    LLMsgHolder result;
    KxError e = Request(LL_POST_CONFIRMED, LL_RESULT, nullptr, 0, msg, &result);
    if (e != kOk) return e;
    return ResultCode(result);
  }
  FrameSource frame;
  KxError e = FrameSource::Block(LL_MESSAGE, 3, msg, &frame);
  if (e != kOk) return e;
  return device_->WriteFrame(frame, local_timeout_);
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// Sends and waits for the one matching reply, which the caller must free. A timeout or a failure
// reported by the router also returns kOk, with a failed reply of type 0 in *reply, so callers
// have to look at the message too.
KxERR MqConn::SendMsg(KxMsgHandle msg, KxMsgHandle* reply, uint32_t timeout_ms) try {
  if (msg == nullptr || reply == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  const uint64_t id = NextSendId();
  KxMsgSetSendId(msg, id);
  SetAddrFrom(msg);
  ReplyWaiter* w = nullptr;
  KxError e = waiters_.Register(LL_REPLY, id, &w);
  if (e != kOk) return e;
  FrameSource frame;
  e = FrameSource::Prefixed(LL_SEND, timeout_ms, msg, &frame);
  if (e == kOk) e = device_->WriteFrame(frame, local_timeout_);
  if (e != kOk) {
    waiters_.Release(w);
    return e;
  }
  LLMsgHolder h;
  e = WaitForReply(w, &h, timeout_ms);
  if (e == kOk && h.system_type == LL_FAILED_REPLY) {
    // The 8-byte send id comes first in the data, so the code at offset 8 needs 12 bytes.
    const KxError code = h.RawSize() >= 12 ? Le32(h.RawData() + 8) : kMqIncorrectLLMsg;
    return MakeFailedReply(id, code, reply);
  }
  if (e == kOk) {
    *reply = h.TakeMessage();
    return kOk;
  }
  if (e == kMqTimeout) return MakeFailedReply(id, kMqTimeout, reply);
  return e;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// Records the request and returns without waiting; the reply or the timeout is delivered by a
// later GetMsg. With a null message nothing is sent, and the entry acts as a timer that ends in a
// failed reply with kMqTimeout.
KxERR MqConn::AsyncSendMsg(KxMsgHandle msg, uint32_t timeout_ms, KxMQAsyncReplyCallback callback, void* context) try {
  if (const uint32_t st = status_.load(); st != kOk) return st;
  const uint64_t id = NextSendId();
  KxError e = async_.Add(id, callback, context, timeout_ms);
  if (e != kOk) return e;
  if (msg == nullptr) return kOk;
  SetAddrFrom(msg);
  KxMsgSetSendId(msg, id);
  FrameSource frame;
  e = FrameSource::Prefixed(LL_SEND, timeout_ms, msg, &frame);
  if (e == kOk) e = device_->WriteFrame(frame, local_timeout_);
  if (e != kOk) {
    AsyncReplyTable::Entry gone;
    // Takes the entry back, so that the caller gets this error alone and not a timeout reply later
    // as well.
    async_.Take(id, &gone);
    return e;
  }
  return kOk;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// Turns the received message's send id into the reply id and its sender into the destination. An
// id of 0 means that the original was posted, not sent, so nobody waits for a reply.
KxERR MqConn::PostReplyMsg(KxMsgHandle received, KxMsgHandle reply) try {
  if (received == nullptr || reply == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  SetAddrFrom(reply);
  uint64_t send_id = 0;
  KxError e = KxMsgCopyFieldUINT64(received, "Kx_SendId", &send_id);
  if (e != kOk) return e;
  if (send_id == 0) return kMqOrigMsgNotSend;
  KxMsgSetReplyId(reply, send_id);
  const std::string from = StrField(received, "Kx_From", &e);
  if (e != kOk) return e;
  if (from.empty()) return kMqOrigMsgBadAddrFrom;
  KxMsgSetAddrTo(reply, from.c_str());
  FrameSource frame;
  e = FrameSource::Block(LL_POST_REPLY, 0, reply, &frame);
  if (e != kOk) return e;
  return device_->WriteFrame(frame, local_timeout_);
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// With a callback the failed reply lives only for the length of that call; without one it passes
// to GetMsg's caller, who frees it.
void MqConn::Deliver(const AsyncReplyTable::Entry& entry, KxError code, KxMsgHandle* out) {
  KxMsgHandle failed = nullptr;
  if (MakeFailedReply(entry.id, code, &failed) != kOk) return;
  if (entry.callback != nullptr) {
    entry.callback(failed, entry.context);
    KxMsgFreeMessage(failed);
  } else {
    *out = failed;
  }
}

void MqConn::DispatchUser(LLMsgHolder* h) {
  LLMsgHandlerEntry entry;
  bool found = false;
  {
    // The entry is copied so that the handler runs without the lock and may itself register
    // handlers.
    platform::CriticalSectionGuard g(handlers_lock_);
    auto it = handlers_.find(h->system_type);
    if (it != handlers_.end()) {
      entry = it->second;
      found = true;
    }
  }
  if (!found || h->raw == nullptr) {
    LogSkipped(*h, "no registered llmsg handler");
    return;
  }
  entry.function(handle_, h->RawData(), h->RawSize(), entry.context);
}

// Handles one event per call. kOk with a null *r is normal: a callback or handler may have taken
// the event, or it may have been skipped. Overdue asynchronous requests are noticed only here, so
// some thread has to keep calling.
KxERR MqConn::GetMsg(KxMsgHandle* r, uint32_t timeout_ms) try {
  if (r == nullptr) return kWrongArguments;
  *r = nullptr;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  uint32_t n = 0xFFFFFFFFu;
  const bool pending = async_.EarliestMs(&n);
  AsyncReplyTable::Entry entry;
  // An asynchronous request that is already overdue is settled before reader_lock_ is taken, so it
  // does not wait for another reading thread.
  if (pending && n == 0) {
    if (async_.TakeEarliest(&entry)) Deliver(entry, kMqTimeout, r);
    return kOk;
  }
  platform::CriticalSectionGuard reader(reader_lock_);
  LLMsgHolder h;
  // Sleeps no longer than the nearest asynchronous deadline: with a timeout of 5000 and a request
  // due in 200 ms the wait is 200. A timeout after that belongs to the request, so the call
  // returns kOk instead of kMqTimeout.
  const uint32_t wait = pending && n < timeout_ms ? n : timeout_ms;
  KxError e = WaitForReply(waiters_.incoming(), &h, wait);
  if (e == kMqTimeout && pending && n < timeout_ms) {
    if (async_.TakeEarliest(&entry)) Deliver(entry, kMqTimeout, r);
    return kOk;
  }
  if (e != kOk) return e;
  const uint32_t t = h.system_type;
  if (t >= kUserTypeFirst && t <= kUserTypeLast) {
    DispatchUser(&h);
  } else if (t == LL_MESSAGE || t == LL_SYSTEM_MESSAGE || t == LL_TIME_SYNC) {
    *r = h.TakeMessage();
  } else if (t == LL_ROUTER_STATUS) {
    ProcessRouterStatus(&h, r);
  } else if (t == LL_ROUTER_VALIDATING) {
    KXMQ_LOG(KxLogInfoEx, kCategory,
             "Router is validating connection - possible another application with this name('%s') is connected to "
             "router",
             app_name_.c_str());
  } else if (t == LL_REPLY) {
    uint64_t id = 0;
    KxMsgGetReplyId(h.message, &id);
    // Taking the entry out means that one id is delivered once. A reply that comes after its
    // timeout finds no entry and is skipped.
    if (async_.Take(id, &entry)) {
      if (entry.callback != nullptr)
        entry.callback(h.message, entry.context);
      else
        *r = h.TakeMessage();
    } else {
      LogSkipped(h, "Too late reply skipped");
    }
  } else if (t == LL_FAILED_REPLY) {
    const uint64_t id = h.Id();
    const KxError code = h.RawSize() >= 12 ? Le32(h.RawData() + 8) : kMqIncorrectLLMsg;
    if (async_.Take(id, &entry)) Deliver(entry, code, r);
  } else {
    LogSkipped(h, "llmsg with unknown system_type received");
  }
  return kOk;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

KxERR MqConn::ServiceRegister(const char* service, uint8_t flag) try {
  if (service == nullptr || *service == '\0') return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  KxMsgComposeState c{};
  KxError e = KxMsgInitCompose(&c);
  if (e == kOk) e = KxMsgCompose(&c, "cu1", service, static_cast<uint32_t>(flag));
  if (e != kOk) {
    KxMsgFreeCompose(&c);
    return e;
  }
  LLMsgHolder result;
  e = Request(LL_SERVICE_REGISTER, LL_RESULT, c.data, c.size, nullptr, &result);
  // Request has copied the composed bytes and finished writing by now, so they can be freed on
  // success and failure alike.
  KxMsgFreeCompose(&c);
  if (e == kOk) e = ResultCode(result);
  // A lost or late result leaves it unknown whether the router registered the service, so it is
  // withdrawn. The first error is the one returned.
  if (e != kOk) ServiceUnregister(service);
  return e;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

// Only writes the frame, so kOk does not mean that the router has carried it out.
KxERR MqConn::ServiceUnregister(const char* service) try {
  if (service == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  KxMsgComposeState c{};
  KxError e = KxMsgInitCompose(&c);
  if (e == kOk) e = KxMsgCompose(&c, "c", service);
  if (e == kOk) e = device_->WriteFrame(FrameSource::Raw(LL_SERVICE_UNREGISTER, 0, c.data, c.size), local_timeout_);
  KxMsgFreeCompose(&c);
  return e;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

KxERR MqConn::ServiceResolve(const char* service, char* buffer, uint32_t* length, const char** texts, uint32_t count,
                             KxMQAsyncReplyCallback callback, void* context) try {
  if (service == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  const uint32_t n = texts == nullptr ? 0 : count;
  for (uint32_t i = 0; i < n; ++i)
    if (texts[i] == nullptr) return kWrongArguments;
  // The buffer and its length are needed only without a callback, since the asynchronous form
  // delivers the answer to the callback instead.
  if (callback == nullptr && (buffer == nullptr || length == nullptr)) return kWrongArguments;
  KxMsgComposeState c{};
  KxError e = KxMsgInitCompose(&c);
  if (e == kOk) e = KxMsgCompose(&c, "cu4", service, n);
  for (uint32_t i = 0; e == kOk && i < n; ++i) e = KxMsgCompose(&c, "c", texts[i]);
  KxMsgHandle request = nullptr;
  if (e == kOk) e = KxMsgCreateMessage(&request);
  if (e == kOk) e = KxMsgSetCategory(request, "Kx_System");
  if (e == kOk) e = KxMsgSetType(request, 9);
  if (e == kOk) e = KxMsgSetBody(request, c.data, c.size);
  KxMsgFreeCompose(&c);
  if (e != kOk) {
    if (request != nullptr) KxMsgFreeMessage(request);
    return e;
  }
  if (callback != nullptr) {
    e = AsyncSendMsg(request, 3000, callback, context);
    KxMsgFreeMessage(request);
    return e;
  }
  KxMsgHandle answer = nullptr;
  e = SendMsg(request, &answer, 3000);
  KxMsgFreeMessage(request);
  if (e != kOk) return e;
  uint32_t type = 0;
  KxMsgGetType(answer, &type);
  const void* body = nullptr;
  uint32_t size = 0;
  KxMsgGetBody(answer, &body, &size);
  // Type 0 marks a failed reply, including the one SendMsg builds on a timeout. Its body is the
  // error code, which becomes the result here.
  if (type == 0) {
    uint32_t code = kMqIncorrectLLMsg;
    if (size >= 4) std::memcpy(&code, body, 4);
    KxMsgFreeMessage(answer);
    return code;
  }
  // Works like a size query: an answer of 6 bytes with a capacity of 4 sets *length to 6, copies
  // nothing and returns kRealSizeReturned.
  const uint32_t previous = *length;
  *length = size;
  if (previous < size) {
    KxMsgFreeMessage(answer);
    return kRealSizeReturned;
  }
  std::memcpy(buffer, body, size);
  // The length is bounded because the body need not end with a zero byte.
  KXMQ_LOG(KxLogInfoEx, kCategory, "Service '%s' resolved at '%s'; mq-conn 0x%p", service,
           std::string(static_cast<const char*>(body), strnlen(static_cast<const char*>(body), size)).c_str(),
           HandlePtr(handle_));
  KxMsgFreeMessage(answer);
  return kOk;
} catch (const std::bad_alloc&) {
  return Invalidate();
}

bool MqConn::IsAdmin(const char* login) {
  if (login == nullptr) return false;
  platform::CriticalSectionGuard g(lock_);
  // Unlike Allows, this compares the whole login and does not count the own node as an admin.
  return admins_.all || admins_.admins.count(login) != 0;
}

// Stores a copy of the entry and replaces an earlier handler for the type. It needs no connection,
// so handlers can be in place before Connect.
KxERR MqConn::RegisterLLMsgHandler(uint32_t system_type, const LLMsgHandlerEntry* entry) {
  platform::CriticalSectionGuard g(handlers_lock_);
  handlers_[system_type] = *entry;
  return kOk;
}

KxERR MqConn::PostLLMsg(uint32_t system_type, uint32_t param, const void* data, uint32_t size) try {
  // A null pointer is accepted with size 0, which sends a frame without data.
  if (data == nullptr && size != 0) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  return device_->WriteFrame(FrameSource::Raw(system_type, param, data, size), local_timeout_);
} catch (const std::bad_alloc&) {
  return Invalidate();
}

KxERR MqConn::Ioctl(KxMQIoctlArgs* args) {
  if (args == nullptr) return kWrongArguments;
  if (const uint32_t st = status_.load(); st != kOk) return st;
  return device_->Ioctl(args);
}

}  // namespace kxsys::mq
