/*
 * Wraps the POSIX socket calls, passing failures on as the raw return value with errno intact, and
 * adds an eventfd-based wake-up that can be polled beside a socket. A server thread creates, binds
 * and listens, accepts non-blocking sockets, then loops on WaitSocket and reads or writes as the
 * returned flags tell it. Other threads interrupt that wait through SocketWakeup::Signal. The
 * mutex inside SocketWakeup orders Signal against Release; the waiting side reads the descriptor
 * without it.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

int LastSocketError() { return errno; }

SocketHandle CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// The kernel takes both times in whole seconds and refuses zero, so milliseconds are cut down to
// seconds with a floor of one: 2500 becomes 2, and 400 becomes 1.
bool SetKeepAlive(SocketHandle s, uint32_t idle_ms, uint32_t interval_ms) {
  const int on = 1;
  const int idle = int(idle_ms / 1000 ? idle_ms / 1000 : 1);
  const int interval = int(interval_ms / 1000 ? interval_ms / 1000 : 1);
  return ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

bool BindAndListen(SocketHandle s, uint16_t port, const char* host) {
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // inet_pton gives 0 for malformed text without touching errno, so EINVAL is set by hand for
  // LastSocketError to find. On success it overwrites the INADDR_ANY set above.
  if (host && *host && ::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  address.sin_port = htons(port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(s, SOMAXCONN) == 0;
}

uint16_t LocalPort(SocketHandle s) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

SocketHandle Accept(SocketHandle listening) {
  // The flags are set as part of the accept itself, so no other thread can fork and exec in
  // between and leak the descriptor. The non-blocking state of the listening socket is not
  // inherited on Linux.
  return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

std::string PeerAddress(SocketHandle s) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  // The storage is large enough for either family; the address sits at a different offset in each,
  // so the family picks the cast.
  const void* address = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  if (::inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr) return {};
  return text;
}

bool SetNonBlocking(SocketHandle s) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

ssize_t Receive(SocketHandle s, void* buffer, size_t n) {
  for (;;) {
    const ssize_t r = ::recv(s, buffer, n, 0);
    // Only an interruption is retried. EAGAIN on an empty non-blocking socket comes back as -1,
    // and the caller has to tell it from a real failure.
    if (r >= 0 || errno != EINTR) return r;
  }
}

ssize_t Send(SocketHandle s, const void* data, size_t n) {
  for (;;) {
    const ssize_t r = ::send(s, data, n, MSG_NOSIGNAL);
    if (r >= 0 || errno != EINTR) return r;
  }
}

ssize_t SendNow(SocketHandle s, const void* data, size_t n) {
  for (;;) {
    // MSG_DONTWAIT affects this one call, so the descriptor's own blocking mode stays as it was.
    const ssize_t r = ::send(s, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void CloseSocket(SocketHandle s) {
  if (s >= 0) ::close(s);
}

bool ConnectLoopback(SocketHandle s, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

SocketHandle ConnectLoopback(uint16_t port) {
  const SocketHandle s = CreateTcpSocket();
  if (s < 0) return kInvalidSocket;
  if (!ConnectLoopback(s, port)) {
    // close may overwrite errno, so the reason for the failed connect is kept across it.
    const int error = errno;
    ::close(s);
    errno = error;
    return kInvalidSocket;
  }
  return s;
}

// The counter starts at zero, unsignalled. Being non-blocking, a Drain with nothing pending
// returns at once instead of hanging.
SocketWakeup::SocketWakeup(Mode mode) : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), manual_(mode == Mode::kManual) {}

SocketWakeup::~SocketWakeup() { Release(); }

void SocketWakeup::Signal() {
  const uint64_t one = 1;
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    // Signals add up in the counter and one read resets it, so three signals before a Drain make
    // one wake-up. A write refused because the counter is full loses nothing: the descriptor is
    // already readable.
    [[maybe_unused]] ssize_t r = ::write(fd_, &one, sizeof one);
  }
}

void SocketWakeup::Release() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, which turns a later Signal or the destructor's second Release
  // into a no-op.
  fd_ = -1;
}

void SocketWakeup::Drain() {
  uint64_t value;
  if (fd_ >= 0) {
    [[maybe_unused]] ssize_t r = ::read(fd_, &value, sizeof value);
  }
}

SocketReadiness WaitSocket(SocketHandle s, bool want_write, SocketWakeup& wakeup, int timeout_ms, bool want_read) {
  SocketReadiness ready;
  pollfd fds[2] = {};
  fds[0].fd = wakeup.fd();
  fds[0].events = POLLIN;
  fds[1].fd = s;
  fds[1].events = short((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
  const nfds_t count = s >= 0 ? 2 : 1;
  // A fixed deadline keeps interruptions from restarting the limit: with 1000 ms and a signal
  // after 300, the next poll gets about 700.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait_ms = timeout_ms;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? int(left.count()) : 0;
    }
    const int r = ::poll(fds, count, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) ready.timeout = true;
    break;
  }
  if (fds[0].revents & POLLIN) {
    if (!wakeup.manual()) wakeup.Drain();
    ready.woken = true;
  }
  if (count == 2) {
    const short ev = fds[1].revents;
    // Errors and hang-ups count as readable so that the caller goes on to Receive and learns the
    // cause there. poll reports them even when no events were asked for.
    ready.readable = (ev & (POLLIN | POLLERR | POLLHUP)) != 0;
    ready.writable = (ev & POLLOUT) != 0;
    ready.hangup = (ev & (POLLHUP | POLLERR)) != 0;
  }
  return ready;
}

}  // namespace platform
