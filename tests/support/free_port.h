// Test support: a TCP port free right now on this machine, for a server
// that a test starts and that binds the port itself.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tavtest {

// Whether a TCP port can be bound on every address right now.
inline bool PortFree(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// A port the REST settings accept (1..49151), below the system's own picks
// (from 32768): a port the system hands to another test's listener or
// outgoing connection after the probe would keep the server from
// starting. Probed from a start of this process's own, spread apart so
// that test processes started one after another do not probe the same
// ports; 0 when none is free.
inline uint16_t FreePort() {
  constexpr uint16_t kFirst = 20000, kCount = 12000;
  static uint16_t next = static_cast<uint16_t>((static_cast<uint32_t>(::getpid()) * 97u) % kCount);
  for (int tries = 0; tries < kCount; ++tries) {
    const uint16_t port = static_cast<uint16_t>(kFirst + next);
    next = static_cast<uint16_t>((next + 1) % kCount);
    if (PortFree(port)) return port;
  }
  return 0;
}

}  // namespace tavtest
