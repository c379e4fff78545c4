// The network module the requests talk to: start-up installs the module
// once it is initialised; until then (and while the server runs without
// one) the requests find none. Installed and read on the main thread.
#pragma once

#include "net/tav_net.h"

// The installed module, or null.
ITAVNet* GetRequestNet();
// Installs the module (not owned; null removes it).
void SetRequestNet(ITAVNet* net);
// Whether the module is there and not switched off by the configuration
// (a module that is still starting queues what it is handed).
bool IsNetWorking(ITAVNet* net);
