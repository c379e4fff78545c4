// MqConn: the connection object behind a connected handle. It owns its
// Device (TCP, local channel or plug-in), connects and logs in, follows the
// router's state notices, posts, sends and receives messages with matched
// replies, registers and resolves services, dispatches user LLMsgs and
// answers pings and statistics queries met on the way. Any thread may call
// any operation; the locks are taken in the order connection lock, reader
// lock, waiter table lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kxsys/mq/connection.h"
#include "kxsys/mq/device.h"
#include "kxsys/mq/reply_waiters.h"
#include "platform/critical_section.h"

namespace kxsys::mq {

struct AdminList {
  std::string node;
  std::set<std::string> admins;
  bool all = false;
  void Parse(const std::string& text, const std::string& node_name);
  // Whether a sender address may query statistics.
  bool Allows(const char* sender) const;
};

class MqConn final : public IMQConnection {
 public:
  MqConn(uint32_t handle, std::unique_ptr<Device> device);
  ~MqConn() override;

  int32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  int32_t Release() override;

  KxERR Connect(const char* connection_string, uint32_t timeout_ms, int* fatal) override;
  void Disconnect() override;
  KxERR Login(const char* login, uint32_t* login_id) override;
  KxERR Logout() override;
  KxERR GetMsg(KxMsgHandle* msg, uint32_t timeout_ms) override;
  KxERR PostMsg(KxMsgHandle msg) override;
  KxERR AsyncSendMsg(KxMsgHandle msg, uint32_t timeout_ms, KxMQAsyncReplyCallback callback, void* context) override;
  KxERR SendMsg(KxMsgHandle msg, KxMsgHandle* reply, uint32_t timeout_ms) override;
  KxERR PostReplyMsg(KxMsgHandle received, KxMsgHandle reply) override;
  uint32_t GetStatus() override;
  uint32_t GetLastLoginId() override;
  uint32_t GetStateLoginId() override;
  KxERR GetNodeName(char* buffer, uint32_t* length) override;
  KxERR GetAppName(char* buffer, uint32_t* length) override;
  KxERR ServiceRegister(const char* service, uint8_t flag) override;
  KxERR ServiceUnregister(const char* service) override;
  KxERR ServiceResolve(const char* service, char* buffer, uint32_t* length, const char** texts, uint32_t count,
                       KxMQAsyncReplyCallback callback, void* context) override;
  bool IsAdmin(const char* login) override;
  KxERR RegisterLLMsgHandler(uint32_t system_type, const LLMsgHandlerEntry* entry) override;
  KxERR PostLLMsg(uint32_t system_type, uint32_t param, const void* data, uint32_t size) override;
  KxERR Ioctl(KxMQIoctlArgs* args) override;

 private:
  // Memory ran out inside an operation: the connection answers 0x6009 from now on.
  KxError Invalidate();
  uint64_t NextSendId();
  void SetAddrFrom(KxMsgHandle msg);
  KxError ProcessRouterStatus(LLMsgHolder* h, KxMsgHandle* out);
  // A request answered by a router result (login, logout, post confirmed,
  // service register); result_data receives the result LLMsg.
  KxError Request(uint32_t system_type, uint32_t expected, const void* payload, uint32_t size, KxMsgHandle block,
                  LLMsgHolder* result);
  KxError WaitForReply(ReplyWaiter* w, LLMsgHolder* h, uint32_t timeout_ms);
  void HandleSystem(LLMsgHolder* h);
  void AnswerPing(KxMsgHandle ping);
  void AnswerStat(KxMsgHandle query);
  void Deliver(const AsyncReplyTable::Entry& entry, KxError code, KxMsgHandle* out);
  void DispatchUser(LLMsgHolder* h);

  std::atomic<int32_t> refs_{1};
  platform::CriticalSection lock_;
  platform::CriticalSection reader_lock_;
  const uint32_t handle_;
  std::unique_ptr<Device> device_;
  std::atomic<uint32_t> status_;
  ReplyWaiterTable waiters_;
  AsyncReplyTable async_;
  platform::CriticalSection handlers_lock_;
  std::map<uint32_t, LLMsgHandlerEntry> handlers_;
  std::atomic<uint32_t> request_counter_{0};
  std::atomic<uint32_t> send_counter_{0};
  uint16_t seed_;
  bool time_sync_ = false;
  uint32_t local_timeout_ = 30000;
  std::string app_name_;
  uint32_t last_login_id_ = 0;
  AdminList admins_;
  std::string node_name_;
  uint32_t router_state_ = 0;
  uint32_t state_login_id_ = 0;
  std::string full_address_;
};

// A failed reply: category "Kx_System", type 0, reply id, source ".router",
// body the u32 code.
KxError MakeFailedReply(uint64_t send_id, KxError code, KxMsgHandle* out);
const char* RouterStateName(uint32_t state);

}  // namespace kxsys::mq
