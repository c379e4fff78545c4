// The local Device of a connection: LLMsg frames travel as packets of a
// local channel to the local router's server "lrpcqserv_<LRPCQ_PORT>", and
// the connection may in addition subscribe to one multicast group whose
// messages its receive loop takes beside the channel's. Writers are
// serialised by the write lock; joins, leaves and the receive loop's hold of
// the inputs by the input lock (the inputs themselves are reference counted).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kxsys/mq/device.h"
#include "kxsys/mq/nonblock_input.h"

namespace kxsys::mq {

class KX_INTERNAL LocalDevice : public Device {
 public:
  explicit LocalDevice(uint32_t handle) : handle_(handle) {}
  ~LocalDevice() override;

  KxError Connect(const char* connection_string, uint32_t timeout_ms) override;
  void Disconnect() override;
  KxError Read(LLMsgHolder* holder, uint32_t timeout_ms) override;
  KxError WriteFrame(const FrameSource& frame, uint32_t timeout_ms) override;
  bool Usable() const override { return usable_ && lrpcq_usable_; }
  KxError Ioctl(const KxMQIoctlArgs* args) override;

 private:
  KxError Join(const KxMQIoctlArgs* args);

  uint32_t handle_;
  bool lrpcq_usable_ = true;
  LrpcqChannel* channel_ = nullptr;
  std::mutex write_lock_;
  std::shared_ptr<NonBlockIO> inputs_[2] = {NullInput(), NullInput()};
  std::mutex input_lock_;
  bool usable_ = true;
  std::string options_;
};

}  // namespace kxsys::mq
