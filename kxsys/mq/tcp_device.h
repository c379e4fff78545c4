// TCPIoDevice: the Device of a connection to a router over TCP. One
// non-blocking socket; frames are cut out of the received stream into a
// 4096-byte block (a frame that does not fit gets a buffer of its own) and
// written from a 1024-byte send buffer (larger frames from a temporary
// one). No thread of its own; writers serialise on the write lock, one
// reader at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kxsys/mq/device.h"
#include "kxsys/mq/io_deadline.h"
#include "platform/critical_section.h"

namespace kxsys::mq {

class TCPIoDevice final : public Device {
 public:
  static constexpr uint32_t kReceiveBlock = 4096;
  static constexpr uint32_t kSendBuffer = 1024;

  explicit TCPIoDevice(uint32_t handle) : handle_(handle) {}
  ~TCPIoDevice() override;

  KxError Connect(const char* connection_string, uint32_t timeout_ms) override;
  void Disconnect() override;
  KxError Read(LLMsgHolder* holder, uint32_t timeout_ms) override;
  KxError WriteFrame(const FrameSource& frame, uint32_t timeout_ms) override;
  bool Usable() const override { return usable_; }
  KxError Ioctl(const KxMQIoctlArgs* args) override;

  // The parts the reads and writes are made of.
  KxError Receive(uint32_t timeout_ms);
  const uint8_t* Frame() const { return read_; }
  void Consume();
  // The send buffer for size < 1024, else a new allocation (the caller's to
  // hand to Send).
  uint8_t* GetSendBuffer(uint32_t size);
  KxError Send(uint8_t* data, uint32_t length, uint32_t timeout_ms);
  void LogIoError(const char* operation, KxError code);

 private:
  KxError ConnectWithDeadline(const char* host, uint16_t port, IoDeadline& deadline);
  KxError SendLoop(const uint8_t* data, uint32_t length, IoDeadline& deadline, bool use_handler);
  KxError ReadStep(uint8_t* buffer, uint32_t wanted, IoDeadline& deadline, uint32_t* received);
  KxError WaitSocket(bool write, IoDeadline& deadline);

  const uint32_t handle_;
  int socket_ = -1;
  platform::CriticalSection write_lock_;
  std::vector<uint8_t> block_;  // the receive block
  std::vector<uint8_t> big_;    // an over-size frame
  uint8_t* read_ = nullptr;
  uint8_t* end_ = nullptr;
  int32_t buffered_ = 0;
  std::vector<uint8_t> send_buffer_;
  KxMQIncompleteSendHandler handler_ = nullptr;
  uint32_t handler_context_ = 0;
  std::atomic<bool> usable_{true};
  int last_error_ = 0;
};

}  // namespace kxsys::mq
