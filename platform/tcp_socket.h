// TCP sockets of the operator protocol over the operating system's POSIX
// sockets: a listening socket on one or every local IPv4 address, non-blocking
// accepted sockets, sends that never raise SIGPIPE, and a wait on one
// socket together with a wake-up that other threads signal (the socket
// event loop of a connection's or an accept thread).
//
// Failures return -1 (or false) with the system's error code in errno;
// LastSocketError reads it. Any thread may use any function; a socket is
// used by the threads that own it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace platform {

// A descriptor; kInvalidSocket (platform/socket.h) for none.
using SocketHandle = int;

int LastSocketError();

// A TCP/IPv4 stream socket (close-on-exec).
SocketHandle CreateTcpSocket();
// Keep-alive on, first probe after idle_ms of silence, then every interval_ms.
bool SetKeepAlive(SocketHandle s, uint32_t idle_ms, uint32_t interval_ms);
// Binds to the numeric IPv4 address (null or empty: every local address)
// on port (0: a free port) and listens with the system's largest backlog.
// The address may be reused at once after a previous listener ended; a port
// another socket listens on is refused. An address that is no IPv4 address
// fails with EINVAL.
bool BindAndListen(SocketHandle s, uint16_t port, const char* address = nullptr);
// The local port a socket is bound to, 0 on failure.
uint16_t LocalPort(SocketHandle s);
// Accepts one connection as a non-blocking, close-on-exec socket.
SocketHandle Accept(SocketHandle listening);
// The peer's address of a connected socket as text ("127.0.0.1"); empty
// when it cannot be read.
std::string PeerAddress(SocketHandle s);
bool SetNonBlocking(SocketHandle s);
// Receives up to n bytes: the count, 0 when the peer has closed, -1 on failure.
ssize_t Receive(SocketHandle s, void* buffer, size_t n);
// Sends up to n bytes without raising SIGPIPE: the count accepted, -1 on failure.
ssize_t Send(SocketHandle s, const void* data, size_t n);
// The same, never waiting even on a blocking socket (EAGAIN when full).
ssize_t SendNow(SocketHandle s, const void* data, size_t n);
void CloseSocket(SocketHandle s);
// Connects to 127.0.0.1:port (blocking); for tools and tests.
SocketHandle ConnectLoopback(uint16_t port);
bool ConnectLoopback(SocketHandle s, uint16_t port);

// A wake-up another thread signals; WaitSocket returns when it is. An
// automatic one is cleared by the wait that sees it; a manual one stays
// signalled for every waiter until Drain.
//
// Release gives its descriptor back before the object goes, once nobody
// waits for it any more (a connection whose thread has ended, while the
// connection itself waits for its owner): a Signal after it does nothing.
// Signal and Release may come from any thread; fd, Drain and the waits
// only from the thread that waits, before its Release.
class SocketWakeup {
 public:
  enum class Mode { kAuto, kManual };
  explicit SocketWakeup(Mode mode = Mode::kAuto);
  ~SocketWakeup();
  SocketWakeup(const SocketWakeup&) = delete;
  SocketWakeup& operator=(const SocketWakeup&) = delete;
  bool ok() const { return fd_ >= 0; }
  void Signal();
  // Clears pending signals.
  void Drain();
  void Release();
  int fd() const { return fd_; }
  bool manual() const { return manual_; }

 private:
  // Keeps a Signal from writing to a descriptor Release has given back
  // (and the system may have given to another file meanwhile).
  std::mutex mutex_;
  int fd_;
  bool manual_;
};

struct SocketReadiness {
  bool readable = false;  // data, an end of stream or an error to read
  bool writable = false;
  bool hangup = false;   // the peer has closed or the socket failed
  bool woken = false;    // the wake-up was signalled (an automatic one is cleared)
  bool timeout = false;  // nothing within the time limit
};

// Waits for the socket (readable unless want_read is false; writable too
// when want_write; a hang-up or an error always) or the wake-up, at most
// timeout_ms (negative: without a limit). A socket of kInvalidSocket waits
// for the wake-up alone. Interruptions by signals are waited through.
SocketReadiness WaitSocket(SocketHandle s, bool want_write, SocketWakeup& wakeup, int timeout_ms,
                           bool want_read = true);

}  // namespace platform
