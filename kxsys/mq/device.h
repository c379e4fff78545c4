// The Device of a connection: the transport that carries whole LLMsg frames
// between the connection core and its router. The core (MqConn) calls it
// in this order: Connect once; any number of Read and WriteFrame; Disconnect;
// destruction with the connection. Writers may call WriteFrame from any
// thread (the device serialises them); Read is called by one thread at a
// time (the connection's reader role). Every result is a registry code.
//
// Contract:
// - construct(handle): remembers the handle for log lines; usable; nothing opened.
// - Connect(s, t): opens the transport, sends the login block (BuildLoginBlock
//   from APPNAME and PASSWORD) and reads the router's 4-byte result; 0 only when
//   that result is 0, else the result itself or the transport's own error.
// - Usable(): false after a failed write (timeouts included) and after a
//   failed read other than 0x6004; while false, reads and writes return 0x6009.
// - Read(holder, t): waits up to t ms for one whole frame and takes it into
//   the holder (LLMsgHolder::Take); 0x6004 when nothing came.
// - WriteFrame(frame, t): writes the whole frame (frame.Fill into the
//   device's own buffer); a Fill error sends nothing and is returned.
// - Disconnect(): shuts the transport down; the device becomes usable again.
// - Ioctl(args): the device's control codes; 16 for those it does not support.
#pragma once

#include <cstdint>
#include <memory>

#include "kxsys/core/error_codes.h"
#include "kxsys/kx_mq.h"
#include "kxsys/mq/llmsg.h"

namespace kxsys::mq {

class Device {
 public:
  virtual ~Device() = default;
  virtual KxError Connect(const char* connection_string, uint32_t timeout_ms) = 0;
  virtual void Disconnect() = 0;
  virtual KxError Read(LLMsgHolder* holder, uint32_t timeout_ms) = 0;
  virtual KxError WriteFrame(const FrameSource& frame, uint32_t timeout_ms) = 0;
  virtual bool Usable() const = 0;
  virtual KxError Ioctl(const KxMQIoctlArgs* args) = 0;
};

// The local shared-memory device for a connection string with LRPCQ_PORT;
// null when the library has none (the connect then fails with 16).
std::unique_ptr<Device> MakeLocalDevice(uint32_t handle);

// The name of an Ioctl code for log lines ("NOIOCTL" .. "unknown", "null").
const char* IoctlName(const KxMQIoctlArgs* args);

}  // namespace kxsys::mq
