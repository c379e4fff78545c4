// The library's own INI machinery behind the exports of kxsys/kx_ini.h:
// the handle registry, the implementation object and the "{{env.NAME}}"
// substitution. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "kxsys/core/rc.h"
#include "kxsys/kx_ini.h"

namespace kxsys::ini {
// The INI registry is built at library load and destroyed at unload.
KX_INTERNAL void CreateIniRegistry();
KX_INTERNAL void DestroyIniRegistry();
// Creates a new, closed instance of the library's own implementation.
KX_INTERNAL IKxIni* CreateIniImpl();
// Environment substitution of "{{env.NAME}}" references; counts the
// references and reports whether every variable existed.
KX_INTERNAL std::string SubstituteEnvironment(std::string_view text, const char* section, const char* key,
                                              int* references, bool* ok);
}  // namespace kxsys::ini
