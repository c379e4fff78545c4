// The scheme reader reaches the schema repository through the message-queue
// client: the service name is resolved on the caller's connection and the
// request is sent there, synchronously or with the reply delivered by the
// connection's GetMsg. Installed when the library loads.
#include <new>

#include "kxsys/kx_mq.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/scheme/scheme_repository.h"

namespace kxsys::mq {
namespace {

uint32_t HandleOf(void* connection) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(connection)); }

struct Pending {
  scheme::ReplyHandler handler;
  void* context;
};

void OnReply(KxMsgHandle reply, void* context) {
  auto* p = static_cast<Pending*>(context);
  p->handler(kOk, reply, p->context);
  delete p;
}

class MqSchemeRepository final : public scheme::SchemeRepositoryTransport {
 public:
  KxERR Resolve(void* connection, const char* service, char* address, uint32_t size) override {
    uint32_t length = size;
    return KxMQServiceResolve(HandleOf(connection), service, address, &length, nullptr, 0);
  }
  KxERR Send(void* connection, KxMsgHandle request, KxMsgHandle* reply, uint32_t wait) override {
    return KxMQSendMsg(HandleOf(connection), request, reply, wait);
  }
  KxERR AsyncSend(void* connection, KxMsgHandle request, uint32_t wait, scheme::ReplyHandler handler,
                  void* context) override {
    auto* p = new (std::nothrow) Pending{handler, context};
    if (p == nullptr) return kNoMemory;
    const KxERR e = KxMQAsyncSendMsg(HandleOf(connection), request, wait, &OnReply, p);
    if (e != kOk) delete p;
    return e;
  }
};

MqSchemeRepository g_repository;

struct Install {
  Install() { scheme::SetSchemeRepositoryTransport(&g_repository); }
} g_install;

}  // namespace
}  // namespace kxsys::mq
