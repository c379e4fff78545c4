#include "requests/frame/net_module.h"

#include <atomic>

namespace {

std::atomic<ITAVNet*> g_net{nullptr};

}  // namespace

ITAVNet* GetRequestNet() { return g_net.load(); }

void SetRequestNet(ITAVNet* net) { g_net.store(net); }
