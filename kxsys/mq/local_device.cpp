/*
 * Carries LLMsg frames over a shared-memory LRPCQ channel and can add a multicast subscription as
 * a second source. Slot 1 of inputs_ reads the channel and slot 0 the joined group, or NullInput
 * when there is none; Read serves both, while WriteFrame uses the channel only. input_lock_ guards
 * the slots, so Ioctl can change the group while a Read waits, and write_lock_ keeps writers
 * apart. A failed channel write or input read clears usable_, after which Read and WriteFrame
 * return kMqInvalidConnection.
 */
#include "kxsys/mq/local_device.h"

#include <poll.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"

namespace kxsys::mq {

namespace {

// Gives callers the one timeout code of the message-queue layer; other errors pass unchanged.
KxError MapTimeout(KxError e) { return e == KxERR_LRPCQ_TIMEOUT ? kMqTimeout : e; }

}  // namespace

std::unique_ptr<Device> MakeLocalDevice(uint32_t handle) { return std::make_unique<LocalDevice>(handle); }

LocalDevice::~LocalDevice() {
  {
    // The slots are released before the channel is freed, because the input in slot 1 was built on
    // channel_.
    std::lock_guard<std::mutex> guard(input_lock_);
    inputs_[0] = inputs_[1] = NullInput();
  }
  if (channel_ != nullptr) KxLRPCQFree(channel_);
}

// Works on a local channel and stores it only once the router has accepted the login, so a failed
// attempt leaves the members as they were. Each step runs only while e is kOk, and every failure
// ends at the one place that frees the new channel. Connecting, writing the login and reading the
// result each get the full timeout_ms, not a share of it.
KxError LocalDevice::Connect(const char* s, uint32_t timeout_ms) {
  LrpcqChannel* channel = nullptr;
  KxError e = KxLRPCQCreate(&channel);
  if (e != kOk) return e;
  const std::string app = ConnOption(s, "APPNAME");
  const std::string password = ConnOption(s, "PASSWORD");
  const std::string port = ConnOption(s, "LRPCQ_PORT");
  // The channel reaches only this machine: a host named for it is told of
  // and passed over.
  const std::string host = ConnOption(s, "HOST");
  if (!host.empty() && ::strcasecmp(host.c_str(), "LOCALHOST") != 0 && host != "127.0.0.1")
    KxLogWarningEx(kCategory, "Lrpcq used, but host '%s' is not local", host.c_str());
  const int32_t bufsz = ConnOptionInt(s, "BUFSZ");
  // A missing, zero or negative BUFSZ falls back to 0xA00000 bytes, which is 10 MiB.
  const uint32_t size = bufsz > 0 ? static_cast<uint32_t>(bufsz) : 0xA00000;
  if (app.empty() || app.size() + password.size() > 512) e = kWrongArguments;
  if (e == kOk) e = MapTimeout(KxLRPCQConnect(channel, ("lrpcqserv_" + port).c_str(), size, 3, timeout_ms));
  if (e == kOk) {
    const std::vector<uint8_t> login = BuildLoginBlock(app, password);
    e = MapTimeout(KxLRPCQWrite(channel, login.data(), static_cast<uint32_t>(login.size()), timeout_ms));
  }
  if (e == kOk) {
    uint32_t result = 0;
    uint32_t length = sizeof result;
    e = MapTimeout(KxLRPCQReadBuffer(channel, &result, &length, timeout_ms));
    // length comes back as the size actually read; an answer that is not exactly 4 bytes is an
    // error, not a result code.
    if (e == kOk && length != sizeof result) e = 0x6005;
    if (e == kOk) e = result;
  }
  if (e != kOk) {
    KxLRPCQFree(channel);
    return e;
  }
  if (channel_ != nullptr) KxLRPCQFree(channel_);
  channel_ = channel;
  KxLRPCQWaitHandle handle = -1;
  if (KxLRPCQGetReadWaitHandle(channel_, &handle) != kOk || handle < 0) {
    KxLogErrorEx("VERIFY", "CRITICAL ERROR in  %s (%d). Program aborted.", "Lrpcq", __LINE__);
    std::exit(13);
  }
  {
    std::lock_guard<std::mutex> guard(input_lock_);
    inputs_[1] = std::make_shared<ChannelInput>(channel_, handle);
  }
  // Kept for Join, which appends these options to the subscription URL.
  options_ = MakeSubscriptionOptions(s);
  usable_ = true;
  lrpcq_usable_ = true;
  return kOk;
}

// The channel is shut down but not freed; the next successful Connect or the destructor does that.
void LocalDevice::Disconnect() {
  if (channel_ != nullptr) {
    const KxError e = KxLRPCQDisconnect(channel_);
    if (e != kOk)
      KxLogErrorWithCodeEx(e, kCategory, "Disconnect lrpcq connection failed; mq-conn 0x%p", HandlePtr(handle_));
  }
  lrpcq_usable_ = true;
}

KxError LocalDevice::Read(LLMsgHolder* holder, uint32_t timeout_ms) {
  if (!usable_ || !lrpcq_usable_ || channel_ == nullptr) return kMqInvalidConnection;
  IoDeadline deadline(timeout_ms);
  std::shared_ptr<NonBlockIO> inputs[2];
  {
    // Read works on its own references, so the lock is not held during poll and an input replaced
    // meanwhile lives until this call returns. A group joined during the wait is seen by the next
    // Read.
    std::lock_guard<std::mutex> guard(input_lock_);
    inputs[0] = inputs_[0];
    inputs[1] = inputs_[1];
  }
  holder->Empty();
  int i = 0;
  for (;;) {
    for (int k = 0; k < 2; ++k) {
      // Starts with input i and then tries the other: i = 1 gives the order 1, 0.
      const int which = (i + k) % 2;
      const KxError e = inputs[which]->Process(holder);
      if (e != kOk) {
        usable_ = false;
        return e;
      }
      if (holder->system_type != 0) {
        KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg received mq-conn 0x%p; syst 0x%X", HandlePtr(handle_),
                   holder->system_type);
        return kOk;
      }
    }
    // A timeout of 0 makes a single pass over both inputs and never waits.
    if (timeout_ms == 0) return kMqTimeout;
    deadline.Refresh();
    const uint32_t left = deadline.RemainingMilliseconds();
    if (left == 0) return kMqTimeout;
    pollfd p[2] = {{inputs[0]->WaitHandle(), POLLIN, 0}, {inputs[1]->WaitHandle(), POLLIN, 0}};
    // poll takes a signed int and treats a negative value as no time limit, so larger waits are
    // capped.
    const int n = poll(p, 2, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
    if (n == 0) return kMqTimeout;
    if (n < 0) {
      // A signal only restarts the loop; the deadline is not reset, so the total wait does not
      // grow.
      if (errno == EINTR) continue;
      KxLogErrorEx("VERIFY", "critical syscall error %s (%d); %r. Program aborted.", "Multicast", __LINE__, errno);
      std::exit(13);
    }
    // The channel's data event is consumed here and the ring tested again.
    if (p[1].revents & POLLIN) {
      // Reading the event before the inputs are tested again keeps a later signal pending for the
      // next poll.
      uint64_t v;
      if (read(p[1].fd, &v, sizeof v) < 0) {
      }
    }
    // The input that woke the poll is tried first; when both are ready, the multicast one is.
    i = (p[0].revents & POLLIN) ? 0 : 1;
  }
}

// Fills the frame directly in space allocated from the channel, then publishes it with
// KxLRPCQFinishWriting. A Fill error cancels the write and leaves the device usable, whereas a
// channel error, timeouts included, clears usable_. Waiting for write_lock_ does not count towards
// timeout_ms.
KxError LocalDevice::WriteFrame(const FrameSource& frame, uint32_t timeout_ms) {
  std::lock_guard<std::mutex> guard(write_lock_);
  if (!usable_ || channel_ == nullptr) return kMqInvalidConnection;
  KxError e = KxLRPCQStartWriting(channel_);
  void* p = nullptr;
  if (e == kOk) e = KxLRPCQAllocate(channel_, &p, frame.Total(), timeout_ms);
  if (e == kOk) {
    e = frame.Fill(static_cast<uint8_t*>(p));
    if (e != kOk) {
      // A frame that could not be filled is never published.
      KxLRPCQCancelWriting(channel_);
      return e;
    }
    e = KxLRPCQFinishWriting(channel_);
  } else {
    KxLRPCQCancelWriting(channel_);
  }
  if (e != kOk) {
    usable_ = false;
    return MapTimeout(e);
  }
  KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg sent; mq-conn 0x%p, system_type 0x%X", HandlePtr(handle_),
             frame.header().system_type);
  return kOk;
}

KxError LocalDevice::Ioctl(const KxMQIoctlArgs* args) {
  if (args == nullptr) return kWrongArguments;
  switch (args->code) {
    case KXMQ_IOCTL_JOIN_MULTICAST_GROUP:
      return Join(args);
    case KXMQ_IOCTL_LEAVE_MULTICAST_GROUP: {
      std::lock_guard<std::mutex> guard(input_lock_);
      // Leaving without a joined group also succeeds. A Read already under way may still deliver
      // from the old input.
      if (inputs_[0] != NullInput()) {
        inputs_[0] = NullInput();
        KxLogInfoEx(kCategory, "Leave multicast group; mq-conn 0x%P", HandlePtr(handle_));
      }
      return kOk;
    }
    case KXMQ_IOCTL_SET_INCOMPLETE_SEND_HANDLER:
      KxLogErrorWithCodeEx(kNotSupported, kCategory,
                           "Ioctl %d ('%s') is not supported on 'LRPCQ without multicast' connection; mq-conn 0x%P",
                           args->code, IoctlName(args), HandlePtr(handle_));
      return kNotSupported;
    default:
      KxLogErrorWithCodeEx(kNotSupported, kCategory,
                           "Ioctl %d ('%s') is not supported on Multicast connection; mq-conn 0x%P", args->code,
                           IoctlName(args), HandlePtr(handle_));
      return kNotSupported;
  }
}

KxError LocalDevice::Join(const KxMQIoctlArgs* args) {
  std::lock_guard<std::mutex> guard(input_lock_);
  // One group at a time: the caller must leave the current one before joining another.
  if (inputs_[0] != NullInput()) {
    KxLogErrorWithCodeEx(kAlreadyInitialized, kCategory, "Already joined a multicast group; mq-conn 0x%P",
                         HandlePtr(handle_));
    return kAlreadyInitialized;
  }
  const char* text = static_cast<const char*>(args->text_or_function);
  try {
    const std::string url = MakeSubscriptionUrl(text != nullptr ? text : "", args->session_timeout) + options_;
    // If creation throws, the slot is not assigned and keeps NullInput, so a later join can be
    // tried.
    inputs_[0] = CreateInputMulticast(url, args->value, static_cast<uint64_t>(args->revision));
    KxLogInfoEx(kCategory, "Successfully joined a multicast group '%s'; rev %I64d; mq-conn 0x%P ", url.c_str(),
                args->revision, HandlePtr(handle_));
  } catch (const std::system_error& e) {
    LogSystemError(kCategory, e);
    // Operating system errors become the single code kSyscallFailed; for other categories the
    // error's own value is returned as the result code.
    return e.code().category() == std::system_category() ? kSyscallFailed : static_cast<KxError>(e.code().value());
  }
  return kOk;
}

}  // namespace kxsys::mq
