/*
 * Keeps one process-wide pointer to the network module and tells from its state whether requests
 * may use it.
 */
#include "requests/frame/net_module.h"

#include <atomic>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "net/module/xtav_net.h"

using namespace tav::literals;

namespace {

std::atomic<ITAVNet*> g_net{nullptr};

}  // namespace

ITAVNet* GetRequestNet() { return g_net.load(); }

void SetRequestNet(ITAVNet* net) { g_net.store(net); }

bool IsNetWorking(ITAVNet* net) { return net != nullptr && net->GetState() != eNSTurnedOff; }

// Not the opposite of IsNetWorking: for a null module both are false, so RefuseWhileNetSwitchedOff
// lets requests through when no module is installed.
bool IsNetSwitchedOff(ITAVNet* net) { return net != nullptr && net->GetState() == eNSTurnedOff; }

const std::string& NetSwitchedOffText() {
  static const std::string text(
      "Обмен документами с сервером ТАВ выключен (TurnNetOff): запрос, требующий отправки на сервер, не выполнен"_cp);
  return text;
}

void RefuseWhileNetSwitchedOff(ITAVNet* net) {
  if (IsNetSwitchedOff(net)) throw CTavException(E_NET_ERROR, NetSwitchedOffText());
}
