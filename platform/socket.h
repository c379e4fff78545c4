// A small layer of BSD stream sockets for clients that wait with time
// limits: non-blocking IPv4 TCP sockets, name resolution, waits for
// readiness with poll and microsecond time-outs, sends that never raise
// SIGPIPE. Plain functions over a descriptor; one owner per socket, though
// one thread may send while another receives.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kInvalidSocket = -1;

// A non-blocking IPv4 stream socket, or kInvalidSocket (errno set).
int TcpSocketCreate();
bool SocketSetNonBlocking(int fd);
bool SocketSetNoDelay(int fd, bool on);
void SocketClose(int fd);
bool SocketShutdown(int fd);

// The host as a dotted address, else resolved (IPv4, stream); false when
// it cannot be resolved.
bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in* out);

enum class ConnectStart { Done, InProgress, Failed };
ConnectStart SocketConnectStart(int fd, const sockaddr_in& address);
// The pending error of a socket (SO_ERROR); -1 when it cannot be read.
int SocketPendingError(int fd);

enum class WaitResult { Ready, Timeout, Failed, Error };
// Waits for the socket to become readable (or writable) for the given
// microseconds. Error: the socket reported an error condition (connects).
WaitResult SocketWait(int fd, bool write, int64_t microseconds);

// One send (MSG_NOSIGNAL) or receive; -1 with errno on failure.
ssize_t SocketSend(int fd, const void* data, size_t length);
ssize_t SocketReceive(int fd, void* buffer, size_t length);
bool WouldBlock(int error);

// A listening loopback socket on an ephemeral port (tests and benchmarks);
// port receives the port.
int TcpListenLoopback(uint16_t* port);
int TcpAccept(int listener);

}  // namespace platform
