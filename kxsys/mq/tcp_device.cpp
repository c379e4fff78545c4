/*
 * Carries message frames over one non-blocking TCP socket, bounding its socket waits with a
 * deadline made for each call. Connect performs the login exchange and only then allocates the
 * buffers, so reads and writes need a successful Connect first. Read gathers a whole frame with
 * Receive, hands it to the holder and drops it with Consume, keeping bytes of later frames for the
 * next call. WriteFrame builds and sends a frame under the write lock. Failures that leave the
 * stream position unknown clear usable_, and both directions then refuse to work; a read timeout
 * does not.
 */
#include "kxsys/mq/tcp_device.h"

#include <cerrno>
#include <cstring>

#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"
#include "platform/socket.h"

namespace kxsys::mq {

TCPIoDevice::~TCPIoDevice() { platform::SocketClose(socket_); }

// Set last_error_ before calling, since the first branch prints it. That branch depends on the
// socket codes being numbered contiguously. A code that matches no branch is not logged.
void TCPIoDevice::LogIoError(const char* operation, KxError code) {
  if (code == kConnSockMakeAddr || (code >= kMqSockCreate && code <= kMqWinsockInit)) {
    KXMQ_LOG(KxLogErrorWithCodeEx, code, kCategory, "IO err: %s failed; mq-conn 0x%p; err %r", operation,
             HandlePtr(handle_), last_error_);
  } else if (code == kMqSockClosed) {
    KXMQ_LOG(KxLogErrorWithCodeEx, code, kCategory, "IO err: %s failed; mq-conn 0x%p; socket closed by peer;",
             operation, HandlePtr(handle_));
  } else if (code == kMqTimeout) {
    KXMQ_LOG(KxLogErrorWithCodeEx, code, kCategory, "IO err: %s operation finished with timeout; mq-conn 0x%p",
             operation, HandlePtr(handle_));
  }
}

// kOk means "try the operation again", not that it will succeed. An error state on the socket also
// returns kOk, so that the next send or receive fetches the actual errno.
KxError TCPIoDevice::WaitSocket(bool write, IoDeadline& deadline) {
  switch (platform::SocketWait(socket_, write, deadline.RemainingMicroseconds())) {
    case platform::WaitResult::Ready:
    case platform::WaitResult::Error:
      return kOk;
    case platform::WaitResult::Timeout:
      return kMqTimeout;
    case platform::WaitResult::Failed:
      last_error_ = errno;
      return kMqSockError;
  }
  return kMqSockError;
}

KxError TCPIoDevice::ConnectWithDeadline(const char* host, uint16_t port, IoDeadline& deadline) {
  sockaddr_in address{};
  if (!platform::ResolveIPv4(host, port, &address)) return kConnSockMakeAddr;
  switch (platform::SocketConnectStart(socket_, address)) {
    case platform::ConnectStart::Done:
      return kOk;
    case platform::ConnectStart::Failed:
      last_error_ = errno;
      return kMqSockError;
    case platform::ConnectStart::InProgress:
      break;
  }
  switch (platform::SocketWait(socket_, true, deadline.RemainingMicroseconds())) {
    case platform::WaitResult::Timeout:
      return kMqTimeout;
    case platform::WaitResult::Failed:
      last_error_ = errno;
      return kMqSockError;
    case platform::WaitResult::Ready:
    case platform::WaitResult::Error:
      break;
  }
  // Becoming writable only says that the attempt has ended. The pending error tells how: 0 is
  // connected, a positive value is the connect error itself, and a negative one means the query
  // failed and errno applies.
  const int pending = platform::SocketPendingError(socket_);
  if (pending < 0) {
    last_error_ = errno;
    return kMqSockConnect;
  }
  if (pending == 0) return kOk;
  last_error_ = pending;
  return kMqSockConnect;
}

KxError TCPIoDevice::SendLoop(const uint8_t* data, uint32_t length, IoDeadline& deadline, bool use_handler) {
  uint32_t sent = 0;
  while (sent < length) {
    const ssize_t n = platform::SocketSend(socket_, data + sent, length - sent);
    if (n >= 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (!platform::WouldBlock(errno)) {
      last_error_ = errno;
      return kMqSockError;
    }
    // An installed handler replaces the wait. While it returns kOk the send is retried at once
    // without looking at the deadline, so the handler decides how long to go on; any other code
    // ends the send.
    if (use_handler && handler_ != nullptr) {
      const KxError e = handler_(handler_context_);
      if (e != kOk) return e;
      continue;
    }
    deadline.Refresh();
    if (deadline.Expired()) return kMqTimeout;
    const KxError e = WaitSocket(true, deadline);
    if (e != kOk) return e;
  }
  return kOk;
}

// Makes one receive attempt and at most one wait. kOk with *received at 0 means the socket was
// waited for and the caller should call again.
KxError TCPIoDevice::ReadStep(uint8_t* buffer, uint32_t wanted, IoDeadline& deadline, uint32_t* received) {
  *received = 0;
  const ssize_t n = platform::SocketReceive(socket_, buffer, wanted);
  if (n > 0) {
    *received = static_cast<uint32_t>(n);
    return kOk;
  }
  // Zero bytes means the peer closed the stream. This holds only while wanted is above 0, which
  // callers must ensure.
  if (n == 0) return kMqSockClosed;
  if (!platform::WouldBlock(errno)) {
    last_error_ = errno;
    return kMqSockError;
  }
  // Checked after the receive, so data that has already arrived is returned even when the time is
  // up.
  if (deadline.RemainingMicroseconds() == 0) return kMqTimeout;
  return WaitSocket(false, deadline);
}

KxError TCPIoDevice::Connect(const char* s, uint32_t timeout_ms) {
  IoDeadline deadline(timeout_ms);
  // Later steps run only while e is kOk, so any failure falls through to the single log call at
  // the end.
  KxError e = kOk;
  if (socket_ < 0) {
    socket_ = platform::TcpSocketCreate();
    if (socket_ < 0) {
      last_error_ = errno;
      e = kMqSockCreate;
    } else if (!platform::SocketSetNonBlocking(socket_)) {
      last_error_ = errno;
      e = kMqSockError;
    }
  }
  const std::string app = ConnOption(s, "APPNAME");
  const std::string password = ConnOption(s, "PASSWORD");
  std::string host = ConnOption(s, "HOST");
  const uint16_t port = static_cast<uint16_t>(ConnOptionInt(s, "PORT"));
  bool nodelay_given = false;
  const std::string nodelay = ConnOption(s, "TCP_NODELAY", &nodelay_given);
  if (e == kOk && (app.empty() || app.size() + password.size() > 512)) e = kWrongArguments;
  // Small writes go out undelayed unless the string contains TCP_NODELAY with value 0; leaving the
  // key out keeps this on.
  if (e == kOk && !(nodelay_given && ConnOptionInt(s, "TCP_NODELAY") == 0) &&
      !platform::SocketSetNoDelay(socket_, true)) {
    last_error_ = errno;
    e = kMqSockError;
  }
  if (host.empty()) host = "127.0.0.1";
  if (e == kOk) e = ConnectWithDeadline(host.c_str(), port, deadline);
  if (e == kOk) {
    const std::vector<uint8_t> login = BuildLoginBlock(app, password);
    e = SendLoop(login.data(), static_cast<uint32_t>(login.size()), deadline, false);
  }
  uint8_t result[4];
  uint32_t have = 0;
  while (e == kOk && have < 4) {
    uint32_t n = 0;
    // Asks for exactly the missing bytes of the 4-byte result, so nothing sent after it is
    // swallowed here.
    e = ReadStep(result + have, 4 - have, deadline, &n);
    have += n;
    deadline.Refresh();
  }
  if (e == kOk) {
    uint32_t code;
    std::memcpy(&code, result, 4);
    // The router's answer becomes the result of Connect.
    e = code;
  }
  if (e == kOk) {
    try {
      block_.assign(kReceiveBlock, 0);
      send_buffer_.assign(kSendBuffer, 0);
    } catch (const std::bad_alloc&) {
      e = kNoMemory;
    }
    read_ = block_.data();
    end_ = block_.data() + kReceiveBlock;
    buffered_ = 0;
  }
  if (e != kOk) LogIoError("Connect", e);
  return e;
}

// Shuts the connection down but keeps the descriptor, which the destructor closes.
void TCPIoDevice::Disconnect() {
  if (socket_ >= 0 && !platform::SocketShutdown(socket_)) {
    last_error_ = errno;
    LogIoError("shutdown", kMqSockError);
  }
  usable_ = true;
}

// On kOk a complete frame starts at read_, possibly followed by bytes of later ones. After a
// timeout the partial frame stays in place and the next call continues it.
KxError TCPIoDevice::Receive(uint32_t timeout_ms) {
  IoDeadline deadline(timeout_ms);
  while (buffered_ < static_cast<int32_t>(kLLHeaderSize)) {
    const uint32_t space = static_cast<uint32_t>(end_ - read_) - static_cast<uint32_t>(buffered_);
    uint32_t n = 0;
    const KxError e = ReadStep(read_ + buffered_, space, deadline, &n);
    if (e != kOk) return e;
    buffered_ += static_cast<int32_t>(n);
    deadline.Refresh();
  }
  LLMsgHeader h;
  // Copied because a frame can start at any offset in the block, with no alignment guaranteed.
  std::memcpy(&h, read_, sizeof h);
  const KxError check = CheckStreamHeader(h);
  if (check != kOk) {
    // Frame boundaries come only from these headers, so after a bad one the next frame cannot be
    // found.
    usable_ = false;
    return check;
  }
  const uint32_t total = h.data_length + kLLHeaderSize;
  // Compares with the room left after read_, not with the whole block: with read_ at offset 3000,
  // 1096 bytes remain and a 1200-byte frame gets its own buffer.
  if (total > static_cast<uint32_t>(end_ - read_)) {
    std::vector<uint8_t> own;
    try {
      own.resize(total);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    std::memcpy(own.data(), read_, static_cast<size_t>(buffered_));
    big_.swap(own);
    read_ = big_.data();
    // Ending exactly at the frame keeps bytes of the next one out of this buffer, so Consume
    // always finds it empty and can release it.
    end_ = big_.data() + total;
  }
  while (static_cast<uint32_t>(buffered_) < total) {
    uint32_t n = 0;
    const uint32_t space = static_cast<uint32_t>(end_ - read_) - static_cast<uint32_t>(buffered_);
    const KxError e = ReadStep(read_ + buffered_, space, deadline, &n);
    if (e != kOk) return e;
    buffered_ += static_cast<int32_t>(n);
    deadline.Refresh();
  }
  return kOk;
}

// Needs a complete frame at read_. With 300 bytes buffered and a 100-byte frame, read_ moves on by
// 100 and 200 bytes remain.
void TCPIoDevice::Consume() {
  LLMsgHeader h;
  std::memcpy(&h, read_, sizeof h);
  const int32_t total = static_cast<int32_t>(h.data_length + kLLHeaderSize);
  buffered_ -= total;
  if (buffered_ == 0) {
    if (!big_.empty() && read_ == big_.data()) std::vector<uint8_t>().swap(big_);
    read_ = block_.data();
    end_ = block_.data() + kReceiveBlock;
    return;
  }
  read_ += total;
  // Receive must have room for a whole header after read_. When the block's tail is too short, the
  // few leftover bytes move to the front.
  if (end_ - read_ < static_cast<ptrdiff_t>(kLLHeaderSize)) {
    std::memmove(block_.data(), read_, static_cast<size_t>(buffered_));
    read_ = block_.data();
    end_ = block_.data() + kReceiveBlock;
  }
}

KxError TCPIoDevice::Read(LLMsgHolder* holder, uint32_t timeout_ms) {
  if (!usable_) return kMqInvalidConnection;
  holder->Empty();
  const KxError e = Receive(timeout_ms);
  if (e != kOk) {
    if (e != kMqTimeout) {
      LogIoError("Recv", e);
      usable_ = false;
    }
    return e;
  }
  // The holder must take the frame before Consume, which may free or overwrite those bytes.
  holder->Take(read_);
  KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg received; conn %d, system_type 0x%x;", static_cast<int>(handle_),
             reinterpret_cast<const LLMsgHeader*>(read_)->system_type);
  Consume();
  return kOk;
}

uint8_t* TCPIoDevice::GetSendBuffer(uint32_t size) {
  if (size < kSendBuffer) return send_buffer_.data();
  return new (std::nothrow) uint8_t[size];
}

// Takes over data: a buffer other than send_buffer_ is deleted on success and on failure, so the
// caller must not touch it afterwards.
KxError TCPIoDevice::Send(uint8_t* data, uint32_t length, uint32_t timeout_ms) {
  IoDeadline deadline(timeout_ms);
  const KxError e = SendLoop(data, length, deadline, true);
  if (data != send_buffer_.data()) delete[] data;
  if (e != kOk) LogIoError("Send", e);
  return e;
}

KxError TCPIoDevice::WriteFrame(const FrameSource& frame, uint32_t timeout_ms) {
  // Held from filling to sending, because writers share send_buffer_ and their frames must not mix
  // on the stream.
  platform::CriticalSectionGuard g(write_lock_);
  if (!usable_) return kMqInvalidConnection;
  const uint32_t total = frame.Total();
  uint8_t* buffer = GetSendBuffer(total);
  if (buffer == nullptr) return kNoMemory;
  KxError e = frame.Fill(buffer);
  // Nothing has been sent yet, so the connection stays usable and only the buffer is released.
  if (e != kOk) {
    if (buffer != send_buffer_.data()) delete[] buffer;
    return e;
  }
  e = Send(buffer, total, timeout_ms);
  if (e != kOk) {
    // Part of the frame may already be on the stream, so even a timeout rules out further frames.
    usable_ = false;
    return e;
  }
  KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg sent; conn %d, system_type 0x%x;", static_cast<int>(handle_),
             frame.header().system_type);
  return kOk;
}

KxError TCPIoDevice::Ioctl(const KxMQIoctlArgs* args) {
  if (args->code == KXMQ_IOCTL_SET_INCOMPLETE_SEND_HANDLER) {
    // The lock makes function and context change together, and never while WriteFrame is sending.
    platform::CriticalSectionGuard g(write_lock_);
    handler_ = reinterpret_cast<KxMQIncompleteSendHandler>(args->text_or_function);
    handler_context_ = args->value;
    return kOk;
  }
  KXMQ_LOG(KxLogErrorWithCodeEx, kNotSupported, kCategory,
           "Ioctl %d ('%s') is not supported on TCP connection; mq-conn 0x%P", args->code, IoctlName(args),
           HandlePtr(handle_));
  return kNotSupported;
}

}  // namespace kxsys::mq
