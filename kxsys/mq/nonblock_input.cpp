/*
 * Turns a never-signalled handle, a packet channel and a multicast queue into LLMsg sources for a
 * polling reader. Channel packets arrive already framed, while multicast payloads, failures and
 * idle periods are first wrapped in a new header. MakeSubscriptionUrl writes the session_timeout
 * that CreateInputMulticast reads from its URL as the idle period.
 */
#include "kxsys/mq/nonblock_input.h"

#include <sys/eventfd.h>

#include <cstring>
#include <vector>

#include "kxsys/kx_printf.h"
#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/mq_log.h"
#include "kxsys/mq/transport_url.h"

namespace kxsys::mq {

namespace {

constexpr KxError kIncorrectLLMsg = 0x6005;

class NullIO : public NonBlockIO {
 public:
  // The eventfd counter starts at 0 and nothing here writes to it, so it never polls readable.
  NullIO() { wait_handle_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  KxError Process(LLMsgHolder*) override { return kOk; }
};

void TakeRaw(LLMsgHolder* holder, uint32_t system_type, const void* data, uint32_t size) {
  std::vector<uint8_t> frame(kLLHeaderSize + size);
  const LLMsgHeader h = MakeHeader(system_type, size);
  std::memcpy(frame.data(), &h, sizeof h);
  if (size != 0) std::memcpy(frame.data() + kLLHeaderSize, data, size);
  holder->Take(frame.data());
}

}  // namespace

std::shared_ptr<NonBlockIO> NullInput() {
  static const std::shared_ptr<NonBlockIO> input = std::make_shared<NullIO>();
  return input;
}

KxError ChannelInput::Process(LLMsgHolder* holder) {
  const void* p = nullptr;
  uint32_t n = 0;
  // A wait of 0 makes this a poll: a timeout means no packet and returns kOk with the holder
  // untouched.
  KxError e = KxLRPCQRead(channel_, &p, &n, 0);
  if (e == KxERR_LRPCQ_TIMEOUT) return kOk;
  if (e != kOk) return e;
  // A packet must be exactly one frame: its header's length is checked
  // against the packet before anything is read behind the header.
  LLMsgHeader h{};
  if (n >= kLLHeaderSize) std::memcpy(&h, p, sizeof h);
  // The size test comes first because n - kLLHeaderSize would wrap for a shorter packet. A
  // rejected packet is still finished, just like an accepted one.
  if (n < kLLHeaderSize || h.data_length != n - kLLHeaderSize) {
    KxLRPCQFinishReading(channel_);
    return kIncorrectLLMsg;
  }
  holder->Take(static_cast<const uint8_t*>(p));
  return KxLRPCQFinishReading(channel_);
}

InputMulticast::InputMulticast(const std::string& url, uint32_t session, uint64_t first_seq, uint32_t idle_ms)
    : idle_ms_(idle_ms), idle_(idle_ms) {
  queue_ = std::make_unique<transport::subqueue_mcast>(url, session, first_seq);
  wait_handle_ = queue_->Handle();
}

KxError InputMulticast::Process(LLMsgHolder* holder) {
  KxError code = kOk;
  const void* data = nullptr;
  uint32_t size = 0;
  try {
    queue_->Peek(&data, &size);
  } catch (const std::system_error& e) {
    LogSystemError("transport", e);
    code = e.code().category() == std::system_category() ? kSyscallFailed : static_cast<KxError>(e.code().value());
  }
  // A queue failure reaches the reader as a status LLMsg carrying the 4-byte code; Process itself
  // still returns kOk.
  if (code != kOk) {
    TakeRaw(holder, kLLMulticastStatus, &code, 4);
  } else if (size != 0) {
    TakeRaw(holder, kLLMulticastData, data, size);
  } else {
    // With nothing queued, a status of 0 is delivered once idle_ expires, and restarting the timer
    // spaces out the next one.
    idle_.Refresh();
    if (idle_.Expired()) {
      const uint32_t zero = 0;
      TakeRaw(holder, kLLMulticastStatus, &zero, 4);
      idle_.Start(idle_ms_);
    }
  }
  queue_->Consume();
  return kOk;
}

std::string MakeSubscriptionUrl(const std::string& text, int32_t session_timeout) {
  const transport::url u(text);
  char buffer[512];
  KxSysSNPrintf(buffer, sizeof buffer, "%s://%s:%u;session_timeout=%d", u.Type().c_str(), u.Ip().c_str(),
                static_cast<unsigned>(u.Port()), session_timeout);
  return buffer;
}

std::string MakeSubscriptionOptions(const char* s) {
  std::string out;
  const std::string cache = ConnOption(s, "subcache_buffer");
  const std::string socket = ConnOption(s, "subsocket_buffer");
  // Each option brings its own leading semicolon, so the result can follow a URL directly; empty
  // options add nothing.
  if (!cache.empty()) out += ";subcache_buffer=" + cache;
  if (!socket.empty()) out += ";subsocket_buffer=" + socket;
  return out;
}

std::shared_ptr<NonBlockIO> CreateInputMulticast(const std::string& url, uint32_t session, uint64_t first_seq) {
  // A negative timeout becomes 0 before the cast, since -1 would turn into 4294967295 ms.
  const int idle = transport::url(url).GetRequiredInt("session_timeout");
  return std::make_shared<InputMulticast>(url, session, first_seq, static_cast<uint32_t>(idle < 0 ? 0 : idle));
}

void LogSystemError(const char* category, const std::system_error& e) {
  // System errors share kSyscallFailed, so the raw errno is logged beside it; other categories use
  // their own value as the code.
  if (e.code().category() == std::system_category()) {
    KxLogErrorWithCodeEx(kSyscallFailed, category, " %s %s; '%r'", "", e.what(), e.code().value());
  } else if (e.what() != nullptr && *e.what() != '\0') {
    KxLogErrorWithCodeEx(static_cast<KxError>(e.code().value()), category, " %s %s", "", e.what());
  }
}

}  // namespace kxsys::mq
