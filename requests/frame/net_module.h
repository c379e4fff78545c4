// The network module the requests talk to: start-up installs the module
// once it is initialised; until then (and while the server runs without
// one) the requests find none. Installed and read on the main thread.
#pragma once

#include <string>

#include "net/tav_net.h"

// The installed module, or null.
ITAVNet* GetRequestNet();
// Installs the module (not owned; null removes it).
void SetRequestNet(ITAVNet* net);
// Whether the module is there and not switched off by the configuration
// (a module that is still starting queues what it is handed).
bool IsNetWorking(ITAVNet* net);
// Whether the module is there and switched off by the configuration: the
// server then works on its own data only, and nothing goes to the centre.
bool IsNetSwitchedOff(ITAVNet* net);
// The refusal of a request that would send to the centre while the module
// is switched off, with its text.
const std::string& NetSwitchedOffText();
// Throws that refusal (E_NET_ERROR with its text) when the module is
// switched off: the request changes nothing, so no document waits for a
// send that cannot happen, and no operator is told it was sent.
void RefuseWhileNetSwitchedOff(ITAVNet* net);
