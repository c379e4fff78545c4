// TransportPlugin: the Device over a transport object that a registered
// plug-in made. Frames are assembled in one buffer and handed over whole;
// the plug-in's results pass through unchanged and its IsConnected stands
// for the usable flag. Same threading as every Device.
#pragma once

#include "kxsys/mq/device.h"
#include "platform/critical_section.h"

namespace kxsys::mq {

class TransportPlugin final : public Device {
 public:
  // Takes its own reference to the transport.
  TransportPlugin(uint32_t handle, IMQTransport* transport);
  ~TransportPlugin() override;

  KxError Connect(const char* connection_string, uint32_t timeout_ms) override;
  void Disconnect() override;
  KxError Read(LLMsgHolder* holder, uint32_t timeout_ms) override;
  KxError WriteFrame(const FrameSource& frame, uint32_t timeout_ms) override;
  bool Usable() const override;
  KxError Ioctl(const KxMQIoctlArgs* args) override;

 private:
  const uint32_t handle_;
  IMQTransport* transport_;
  platform::CriticalSection write_lock_;
};

}  // namespace kxsys::mq
