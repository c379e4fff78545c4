// The library's log registry behind the exports of kxsys/kx_log.h: created
// at library load, destroyed at unload; ResolveLog reaches the object behind
// a handle. Callable from any thread.
#pragma once

#include "kxsys/core/rc.h"
#include "kxsys/kx_log.h"

namespace kxsys::log {
// The log registry is created when the library is loaded and destroyed when
// it is unloaded (library start-up).
KX_INTERNAL void CreateLogRegistry();
KX_INTERNAL void DestroyLogRegistry();
class KxLogImpl;
// The object behind an export handle, with a reference (tests).
KX_INTERNAL KxLogImpl* ResolveLog(KxLogHandle handle);
}  // namespace kxsys::log
