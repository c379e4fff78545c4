// Tests only: whether this process sees no network interface up but
// loopback, as inside the namespace that tests/support/private_net makes
// for the test programs that use multicast. A test that joins or sends to
// a multicast group skips itself otherwise, so it never runs on the
// machine's own interfaces. Any thread.
#pragma once

#include <ifaddrs.h>
#include <net/if.h>

#include <string>

namespace tavtest {

inline bool OnlyLoopbackIsUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool only = true;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) only = false;
  freeifaddrs(list);
  return only;
}

inline const char* kNoPrivateNet =
    "multicast tests run only where no interface but lo is up (CTest runs them through "
    "tests/support/private_net, in a network namespace of their own); not run here";

}  // namespace tavtest
