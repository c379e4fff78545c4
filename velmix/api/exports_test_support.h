// Test support of the export tests: the settings file of the stand-in's
// participant and an allocator that counts its calls. One thread at a time.
#pragma once

#include <atomic>
#include <cstdlib>

namespace velmixtest {

inline std::atomic<int> g_allocations{0};
inline void* CountingAlloc(unsigned int size) {
  ++g_allocations;
  return malloc(size ? size : 1);
}

inline constexpr char kSettings[] =
    "[self]\nticker=SELF01\nservice=TAV\nemail=\n"
    "[recvParam]\nurl=imap://standin/recv\nmailbox=SELF01\n"
    "[sendParam]\nurl=smtp://standin/send\n"
    "[profile0]\nkind=0\ndn=CN=TEST01,O=Member\nticker=TEST01\nready=1\nsignTreasury=\nkey=k0\n"
    "[profile1]\nkind=0\ndn=CN=TEST02,O=Member\nticker=TEST02\nready=1\nsignTreasury=ST\nkey=k1\n"
    "[parameters]\ngreeting=hello\n";

}  // namespace velmixtest
