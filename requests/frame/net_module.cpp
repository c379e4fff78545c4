#include "requests/frame/net_module.h"

#include <atomic>

#include "net/module/xtav_net.h"

namespace {

std::atomic<ITAVNet*> g_net{nullptr};

}  // namespace

ITAVNet* GetRequestNet() { return g_net.load(); }

void SetRequestNet(ITAVNet* net) { g_net.store(net); }

bool IsNetWorking(ITAVNet* net) { return net != nullptr && net->GetState() != eNSTurnedOff; }
