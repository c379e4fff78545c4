// The message-queue client of KxSys: connection handles to a middleware
// router, sending, posting and receiving messages, services, user low-level
// messages (LLMsgs), transport plug-ins and the configuration-service cache.
// Every function may be called from any thread; the library starts no
// thread of its own, waits happen on the callers' threads. Messages passed
// in stay the caller's, messages handed out become the caller's, messages
// passed to callbacks are lent for the call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kxsys_export.h"

#ifdef __cplusplus
#include "kxsys/kx_rc.h"
#endif

// Control codes of KxMQIoctl.
#define KXMQ_IOCTL_NOIOCTL 0
#define KXMQ_IOCTL_JOIN_MULTICAST_GROUP 1
#define KXMQ_IOCTL_LEAVE_MULTICAST_GROUP 2
#define KXMQ_IOCTL_SET_INCOMPLETE_SEND_HANDLER 3

// Status word bits (KxMQGetStatus): 1 not connected, 2 connected, 4 the
// channel is broken; OR-ed with the router state.
#define KXMQ_STATUS_NOT_CONNECTED 1u
#define KXMQ_STATUS_CONNECTED 2u
#define KXMQ_STATUS_BROKEN 4u

// Router states (the "Kx_RouterState" field of a router status notice).
#define KXMQ_ROUTER_DISCONNECTED 0x10000u
#define KXMQ_ROUTER_RECONNECTING 0x20000u
#define KXMQ_ROUTER_CONNECTED 0x40000u
#define KXMQ_ROUTER_LOGINFAILED 0x80000u
#define KXMQ_ROUTER_NOCONNECT 0x100000u

typedef struct KxMQIoctlArgs {
  int32_t code;
  void* text_or_function;   // code 1: the multicast URL; code 3: a KxMQIncompleteSendHandler
  uint32_t value;           // code 3: the handler's context; code 1: passed to the multicast input
  int64_t revision;         // code 1: the revision to start from
  int32_t session_timeout;  // code 1: ms
} KxMQIoctlArgs;

typedef void (*KxMQAsyncReplyCallback)(KxMsgHandle reply, void* context);
typedef void (*KxMQLLMsgHandlerFunc)(uint32_t connection, const void* data, uint32_t size, void* context);
typedef KxERR (*KxMQIncompleteSendHandler)(uint32_t context);

// A received low-level message as a transport leaves it: raw kinds as a copy
// of header and data (malloc), block kinds as a message.
typedef struct KxLLMsgHolder {
  uint32_t system_type;  // 0: nothing, or dropped
  void* raw;
  KxMsgHandle message;
} KxLLMsgHolder;

#ifdef __cplusplus
// A transport plug-in object: reaches the router its own way and moves whole
// frames (the 20-byte header and its data) in both directions.
class IMQTransport : public kxsys::IRc {
 public:
  virtual KxERR Connect(const char* connection_string, uint32_t timeout_ms) = 0;
  virtual void Disconnect() = 0;
  // Empties the holder first; 0x6004 when nothing came in time.
  virtual KxERR Read(KxLLMsgHolder* holder, uint32_t timeout_ms) = 0;
  // frame: a whole frame; its size is data_length + 20 from its header.
  virtual KxERR Write(const void* frame) = 0;
  virtual bool IsConnected() = 0;
};
#else
typedef struct IMQTransport IMQTransport;
#endif

typedef IMQTransport* (*KxMQPluginFactory)(void);

KX_API KxERR KxMQStartup(void);
KX_API void KxMQCleanup(void);
KX_API KxERR KxMQCreateConnection(uint32_t* handle);
KX_API KxERR KxMQConnect(uint32_t handle, const char* app_name, uint16_t port, uint32_t timeout_ms, const char* host,
                         const char* password, int* fatal);
KX_API KxERR KxMQConnectEx(uint32_t handle, const char* connection_string, uint32_t timeout_ms, int* fatal);
KX_API KxERR KxMQConnectEx2(uint32_t handle, const char* connection_string, int* fatal);
KX_API KxERR KxMQDisconnect(uint32_t handle);
KX_API KxERR KxMQFreeConnection(uint32_t handle);
KX_API KxERR KxMQLogin(uint32_t handle, const char* login, uint32_t* login_id);
KX_API KxERR KxMQLogout(uint32_t handle);
KX_API KxERR KxMQGetMsg(uint32_t handle, KxMsgHandle* msg, uint32_t timeout_ms);
KX_API KxERR KxMQPostMsg(uint32_t handle, KxMsgHandle msg);
KX_API KxERR KxMQPostMultipleMsgs(uint32_t handle, KxMsgHandle* msgs, uint32_t count, int* results);
KX_API KxERR KxMQSendMsg(uint32_t handle, KxMsgHandle msg, KxMsgHandle* reply, uint32_t timeout_ms);
KX_API KxERR KxMQAsyncSendMsg(uint32_t handle, KxMsgHandle msg, uint32_t timeout_ms, KxMQAsyncReplyCallback callback,
                              void* context);
KX_API KxERR KxMQPostReplyMsg(uint32_t handle, KxMsgHandle received, KxMsgHandle reply);
KX_API KxERR KxMQPostLLMsg(uint32_t handle, uint32_t system_type, uint32_t param, const void* data, uint32_t size);
KX_API KxERR KxMQRegisterLLMsgHandler(uint32_t handle, uint32_t system_type, KxMQLLMsgHandlerFunc function,
                                      void* context);
KX_API KxERR KxMQGetStatus(uint32_t handle, uint32_t* status);
KX_API KxERR KxMQGetLastLoginId(uint32_t handle, uint32_t* login_id);
KX_API KxERR KxMQGetStateLoginId(uint32_t handle, uint32_t* login_id);
KX_API KxERR KxMQGetAppName(uint32_t handle, char* buffer, uint32_t* length);
KX_API KxERR KxMQGetNodeName(uint32_t handle, char* buffer, uint32_t* length);
KX_API KxERR KxMQGetNodeLogin(uint32_t handle, char* buffer, uint32_t* length);
KX_API int KxMQIsAdmin(const char* login, uint32_t handle);
KX_API KxERR KxMQIoctl(uint32_t handle, KxMQIoctlArgs* args);
KX_API KxERR KxMQServiceRegister(uint32_t handle, const char* service, int flag);
KX_API KxERR KxMQServiceRegister2(uint32_t handle, const char* service, uint32_t flags);
KX_API KxERR KxMQServiceUnregister(uint32_t handle, const char* service);
KX_API KxERR KxMQServiceResolve(uint32_t handle, const char* service, char* buffer, uint32_t* length,
                                const char** texts, uint32_t count);
KX_API KxERR KxMQServiceAsyncResolve(uint32_t handle, const char* service, KxMQAsyncReplyCallback callback,
                                     void* context, const char** texts, uint32_t count);
KX_API KxERR KxMQRegisterPlugin(const char* name, KxMQPluginFactory factory);
KX_API KxERR KxMQUnregisterPlugin(const char* name);
KX_API KxERR KxMQRegisterTimeSync(void);
KX_API KxERR KxMQUnRegisterTimeSync(void);
KX_API KxERR KxMQAddrCompose(const char* node, const char* app, char* buffer, uint32_t* length);
KX_API KxERR KxMQGetNodeNameFromAddr(const char* address, char* buffer, uint32_t* length);
KX_API KxERR KxMQGetAppNameFromAddr(const char* address, char* buffer, uint32_t* length);

// The configuration-service cache.
KX_API KxERR KxMQConfigRequest(void* connection);
KX_API KxERR KxMQConfigGet(const char* key, char* buffer, uint32_t size);
KX_API KxERR KxMQConfigGetUInt32(const char* key, uint32_t* value);
KX_API void KxMQConfigClear(void);
