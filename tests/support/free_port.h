// Test support: a TCP port free right now on this machine, for a server
// that a test starts and that binds the port itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

// Claims the port for this process among the test processes of the
// machine: an abstract Unix socket per port ("tavtest-port-N", of the
// network namespace the port belongs to), bound until the process ends
// and then gone without a trace in the file system. A probe alone leaves a
// gap between the probe and the server's bind in which a test running
// beside it probes the same port. False when another live test process
// holds it.
inline bool ClaimPort(uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no claim to be had: the probe alone decides
  const std::string name = "tavtest-port-" + std::to_string(port);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    const bool held = errno == EADDRINUSE;
    ::close(fd);
    return !held;
  }
  return true;  // the socket stays open: the claim lasts as long as the process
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
    if (PortFree(port) && ClaimPort(port) && PortFree(port)) return port;
  }
  return 0;
}

// Whether a TCP connection to the numeric IPv4 address and port is accepted.
inline bool Accepts(const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A socket listening on 127.0.0.1:port while it lives, as another program
// holding the port.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace tavtest
