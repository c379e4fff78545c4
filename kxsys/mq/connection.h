// IMQConnection: the connection interface behind every MQ connection handle,
// and the two process-wide stand-by objects for a handle that holds no
// connection (created) and for a handle that does not exist. Connection
// objects are reference counted; any thread may call any operation.
#pragma once

#include <cstdint>

#include "kxsys/kx_mq.h"
#include "kxsys/kx_rc.h"

namespace kxsys::mq {

struct LLMsgHandlerEntry {
  KxMQLLMsgHandlerFunc function = nullptr;
  void* context = nullptr;
};

class IMQConnection : public kxsys::IRc {
 public:
  virtual KxERR Connect(const char* connection_string, uint32_t timeout_ms, int* fatal) = 0;
  virtual void Disconnect() = 0;
  virtual KxERR Login(const char* login, uint32_t* login_id) = 0;
  virtual KxERR Logout() = 0;
  virtual KxERR GetMsg(KxMsgHandle* msg, uint32_t timeout_ms) = 0;
  virtual KxERR PostMsg(KxMsgHandle msg) = 0;
  virtual KxERR AsyncSendMsg(KxMsgHandle msg, uint32_t timeout_ms, KxMQAsyncReplyCallback callback, void* context) = 0;
  virtual KxERR SendMsg(KxMsgHandle msg, KxMsgHandle* reply, uint32_t timeout_ms) = 0;
  virtual KxERR PostReplyMsg(KxMsgHandle received, KxMsgHandle reply) = 0;
  virtual uint32_t GetStatus() = 0;
  virtual uint32_t GetLastLoginId() = 0;
  virtual uint32_t GetStateLoginId() = 0;
  virtual KxERR GetNodeName(char* buffer, uint32_t* length) = 0;
  virtual KxERR GetAppName(char* buffer, uint32_t* length) = 0;
  virtual KxERR ServiceRegister(const char* service, uint8_t flag) = 0;
  virtual KxERR ServiceUnregister(const char* service) = 0;
  virtual KxERR ServiceResolve(const char* service, char* buffer, uint32_t* length, const char** texts, uint32_t count,
                               KxMQAsyncReplyCallback callback, void* context) = 0;
  virtual bool IsAdmin(const char* login) = 0;
  virtual KxERR RegisterLLMsgHandler(uint32_t system_type, const LLMsgHandlerEntry* entry) = 0;
  virtual KxERR PostLLMsg(uint32_t system_type, uint32_t param, const void* data, uint32_t size) = 0;
  virtual KxERR Ioctl(KxMQIoctlArgs* args) = 0;
};

// A handle that is created but holds no connection.
IMQConnection* NullConnection();
// A handle that does not exist.
IMQConnection* InvalidHandleConnection();

// Chooses the kind from the connection string and creates the connection
// object (reference count 1) for the handle; 0, 2, 16 or 1.
KxERR CreateConnectionObject(const char* connection_string, uint32_t handle, IMQConnection** out);

// The silent handler (type 0x12004 from start-up on, and null handlers).
void SilentLLMsgHandler(uint32_t, const void*, uint32_t, void*);

}  // namespace kxsys::mq
