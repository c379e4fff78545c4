// The statistics endpoint of a local router: a pseudo-connection "@MQ_STAT@"
// that the router registers among its connections; queries delivered to it
// run against the process's registry and their replies are posted from the
// router's dedicated thread. At most one endpoint per process; its
// reference count and each reply object's are atomic.
#pragma once

#include <atomic>
#include <string>

#include "kxsys/kx_mq_stat.h"
#include "kxsys/mq/stat_registry.h"

namespace NS_Stat {

class KX_INTERNAL CMQStatRouter : public IMsgConnection, public OnRouterStartedHandler {
 public:
  CMQStatRouter(IStatRouterHost* host, CMQStat* registry);
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override;
  uint64_t GetConnectionId() override { return id_; }
  uint64_t Reserved5() override { return 0; }
  bool Reserved6() override { return false; }
  void GetPeerName(char* buffer, uint32_t size) override;
  uint32_t Reserved8() override { return 0; }
  bool Reserved9() override { return false; }
  bool Reserved10() override { return false; }
  uint32_t Reserved11() override { return 0; }
  void GetAddress(char* buffer, uint32_t size) override;
  uint32_t Reserved13(kxsys::IRc* object) override;
  void Reserved14(uint64_t, uint64_t, kxsys::IRc* object) override;
  KxERR PostData(uint32_t system_type, const void* data, uint32_t size, kxsys::IRc* completion,
                 uint32_t param) override;
  KxERR PostMessage(KxMsgHandle message, kxsys::IRc* completion) override;
  KxERR SendMessage(KxMsgHandle message) override;
  KxERR SendData(uint32_t system_type, const void* data, uint32_t size, uint32_t param) override;
  void Reserved19(uint64_t, uint64_t) override {}
  void Reserved20(uint64_t, uint64_t) override {}
  uint32_t Reserved21() override { return 1; }

  KxERR OnRouterStarted(IMsgRouter* router) override;

 private:
  KxERR Dispatch(uint32_t system_type, const void* data, uint32_t size, uint32_t param);
  KxERR Process(KxMsgHandle query);
  KxERR PostReply(KxMsgHandle query, uint32_t result, const void* body, uint32_t size, int64_t id);

  std::atomic<int32_t> refs_{1};
  IStatRouterHost* host_;
  IMsgRouter* router_ = nullptr;
  uint64_t id_;
  CMQStat* registry_;
};

// A reply waiting for the router's dedicated thread.
class KX_INTERNAL ReplyPostStruct : public ICallInDedicatedThread {
 public:
  ReplyPostStruct(IStatRouterHost* host, KxMsgHandle reply, int64_t id, std::string destination)
      : host_(host), reply_(reply), id_(id), destination_(std::move(destination)) {}
  ~ReplyPostStruct() override;
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override;
  void Call() override;

 private:
  IStatRouterHost* host_;
  KxMsgHandle reply_;
  int64_t id_;
  std::string destination_;
  std::atomic<int32_t> refs_{1};
};

}  // namespace NS_Stat
