/*
 * Opens a non-blocking IPv4 UDP socket and moves single datagrams between it and a scatter list of
 * up to three pieces. Open makes the descriptor and sets its buffer sizes; OpenReceiver builds on
 * Open, then binds the port and joins a multicast group. Sending and receiving both work on the
 * shared fd_, so one of these two calls must come first. Failures throw, and a failed open closes
 * the descriptor before it throws.
 */
#include "kxsys/mq/udp_socket.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kxsys/mq/transport_url.h"

namespace kxsys::transport {

namespace {

void FillIov(const scatter_list& list, iovec* iov) {
  for (uint32_t i = 0; i < list.count && i < 3; ++i) {
    iov[i].iov_base = list.items[i].data;
    iov[i].iov_len = list.items[i].length;
  }
}

// The pause between two would-block attempts: a short spin, not a sleep.
void Spin10Microseconds() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
  while (std::chrono::steady_clock::now() < until) __builtin_ia32_pause();
}

}  // namespace

// Closes a socket already held, so a repeated Open does not leak the earlier descriptor.
void udp_socket::Open(int send_size, int receive_size) {
  Close();
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) ThrowSystemError(errno, "WSASocket");
  if (send_size != -1 && setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_size, sizeof send_size) != 0) {
    // errno is saved first because Close calls close, which may overwrite it.
    int e = errno;
    Close();
    ThrowSystemError(e, "set SO_SNDBUF failed");
  }
  if (receive_size != -1 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_size, sizeof receive_size) != 0) {
    int e = errno;
    Close();
    ThrowSystemError(e, "set SO_RCVBUF failed");
  }
}

void udp_socket::OpenReceiver(int receive_size, in_addr_t group, uint16_t port) {
  Open(-1, receive_size);
  auto fail = [this](const char* text) {
    int e = errno;
    Close();
    ThrowSystemError(e, text);
  };
  // Must be set before bind: it lets several sockets on one machine share the multicast port.
  int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("Couldn't set SO_RESUSEADDR option");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = port;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fail("Couldn't bind socket");
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = group;
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    fail("Join to multicast group (IP_ADD_MEMBERSHIP) failed");
  // Only the groups this socket joined, not every group joined on the
  // machine at the same port.
  int all = 0;
  setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
}

// Fills the pieces in order: with a first piece of 16 bytes, byte 16 of the datagram lands at the
// start of the second piece.
uint32_t udp_socket::ReceiveFrom(const scatter_list& list, sockaddr_in* sender) {
  iovec iov[3];
  FillIov(list, iov);
  msghdr m{};
  m.msg_name = sender;
  m.msg_namelen = sizeof *sender;
  m.msg_iov = iov;
  m.msg_iovlen = list.count;
  ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    ThrowSystemError(errno, "recvfrom failed");
  }
  // A datagram longer than the buffers is an error, as the receive itself
  // would report it on the original platform.
  if (m.msg_flags & MSG_TRUNC) ThrowSystemError(EMSGSIZE, "recvfrom failed");
  return static_cast<uint32_t>(n);
}

// list.total must equal the sum of the piece lengths, because the number of bytes sent is compared
// with it.
void udp_socket::SendTo(const scatter_list& list, const sockaddr_in& destination) {
  iovec iov[3];
  FillIov(list, iov);
  msghdr m{};
  m.msg_name = const_cast<sockaddr_in*>(&destination);
  m.msg_namelen = sizeof destination;
  m.msg_iov = iov;
  m.msg_iovlen = list.count;
  for (int attempt = 1;; ++attempt) {
    ssize_t n = sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (static_cast<uint32_t>(n) != list.total)
        ThrowSystemError(EMSGSIZE, "udp sendto function sends less then required");
      return;
    }
    // Only would-block errors are retried. With 100 attempts and 99 pauses of 10 microseconds
    // between them, the call gives up after about 1 ms.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || attempt == 100) ThrowSystemError(errno, "sendto failed");
    Spin10Microseconds();
  }
}

void udp_socket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace kxsys::transport
