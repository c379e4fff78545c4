/*
 * Adapts an IMQTransport to the device interface by forwarding calls to it, holding one reference
 * from construction to destruction. Outgoing frames are first assembled in one contiguous buffer,
 * because the transport's Write takes a single pointer.
 */
#include "kxsys/mq/plugin_device.h"

#include <vector>

#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"

namespace kxsys::mq {

TransportPlugin::TransportPlugin(uint32_t handle, IMQTransport* transport) : handle_(handle), transport_(transport) {
  transport_->AddRef();
}

TransportPlugin::~TransportPlugin() { transport_->Release(); }

KxError TransportPlugin::Connect(const char* s, uint32_t timeout_ms) { return transport_->Connect(s, timeout_ms); }

void TransportPlugin::Disconnect() { transport_->Disconnect(); }

KxError TransportPlugin::Read(LLMsgHolder* holder, uint32_t timeout_ms) {
  const KxError e = transport_->Read(holder, timeout_ms);
  // The trace reads system_type from the holder, so it runs only after a successful read.
  if (e == kOk)
    KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg received; mq-conn 0x%p, syst 0x%X", HandlePtr(handle_),
               holder->system_type);
  return e;
}

KxError TransportPlugin::WriteFrame(const FrameSource& frame, uint32_t) {
  // Held through both Fill and Write, so concurrent callers send their frames one at a time.
  platform::CriticalSectionGuard g(write_lock_);
  const uint32_t total = frame.Total();
  uint8_t small[512];
  std::vector<uint8_t> large;
  uint8_t* buffer = small;
  // A frame of 512 bytes still fits the stack buffer; 513 goes to the heap, where a failed
  // allocation becomes kNoMemory instead of an exception.
  if (total > sizeof small) {
    try {
      large.resize(total);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    buffer = large.data();
  }
  KxError e = frame.Fill(buffer);
  // If filling fails, the transport is never given the partial frame.
  if (e != kOk) return e;
  e = transport_->Write(buffer);
  if (e == kOk)
    KXMQ_TRACE(KxLogInfoEx, kCategory, "LLMsg sent; mq-conn 0x%p, system_type 0x%X", HandlePtr(handle_),
               frame.header().system_type);
  return e;
}

bool TransportPlugin::Usable() const { return transport_->IsConnected(); }

KxError TransportPlugin::Ioctl(const KxMQIoctlArgs* args) {
  KXMQ_LOG(KxLogErrorWithCodeEx, kNotSupported, kCategory,
           "Ioctl %d('%s') is not supported on MqPlugin connection; mq-conn 0x%P", args->code, IoctlName(args),
           HandlePtr(handle_));
  return kNotSupported;
}

}  // namespace kxsys::mq
