// What the connection factory asks of the handle table: the plug-in
// registry, looked up under the table lock. Safe on any thread.
#pragma once

#include <string>

#include "kxsys/kx_mq.h"

namespace kxsys::mq {

// The factory registered under the exact name, or null.
KxMQPluginFactory FindPlugin(const std::string& name);

}  // namespace kxsys::mq
