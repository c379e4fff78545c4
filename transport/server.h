// The operator-protocol server: listening sockets with one accept thread
// each, the accepted connections, and the builders that make a connection
// and its sink for every accepted socket. The connection pool of the
// application derives from it and adds its list of sinks and the notices.
//
// Connections that close by themselves (the peer closed, a read or write
// failed) leave the live list for the closed list, where they wait until
// the owner of their sink has handled the disconnect and calls
// ReleaseConnection; Shutdown releases what is left.
//
// Strangers: connections whose session has not logged in are capped (a
// setting); an accepted connection beyond the cap makes room by closing the
// oldest of them, with a log line, so that strangers can neither exhaust
// the server nor keep an operator out: first those whose login was refused
// and that only wait for their close, then the idle ones, then those whose
// login is queued or being checked; a login of a name whose password
// proved right from its address lately (tav::security::ProvenLogins) goes
// after all of them, and so does a connection from such an address until
// its login is read (then another name's login there is a stranger's like
// any other). When the cap is full of logins being checked, a newcomer of
// an address no such login came from is closed as soon as it is accepted,
// before it costs a thread, so that the accept queue keeps moving under a
// flood. Each has the login deadline.
//
// Threads: Listen, Stop, StopAll, Shutdown and ReleaseConnection on one
// controlling thread (the main thread); the accept threads add
// connections; connection threads move themselves to the closed list. The
// two lists share one mutex, never held while a connection or sink is
// called.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/sync/connection_sink.h"
#include "platform/tcp_socket.h"

namespace trs {

class Connection;

class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  virtual void AddConnection(Connection* connection) = 0;
  // Takes the connection out of both lists; absent: nothing.
  virtual void RemoveConnection(Connection* connection) = 0;
  virtual size_t ConnectionCount() const = 0;
  // A live connection has closed by itself: it moves to the closed list.
  virtual void ConnectionClosed(Connection* connection) = 0;
};

class ConnectionBuilder {
 public:
  virtual ~ConnectionBuilder() = default;
  // A new connection, not yet started, attached to sink.
  virtual Connection* CreateConnection(ConnectionOwner* owner, platform::SocketHandle socket, ConnectionSink* sink) = 0;
  virtual ConnectionSink* CreateSink(ConnectionOwner* owner) = 0;
};

// Makes binary server connections; the sink is the subclass's.
class BinaryConnectionBuilder : public ConnectionBuilder {
 public:
  Connection* CreateConnection(ConnectionOwner* owner, platform::SocketHandle socket, ConnectionSink* sink) override;
};

class Server : public ConnectionOwner {
 public:
  // The keep-alive of accepted connections.
  static constexpr uint32_t kKeepAliveIdleMs = 30000;
  static constexpr uint32_t kKeepAliveIntervalMs = 1000;
  // How long accepting pauses when the process has no descriptor left.
  static constexpr uint32_t kAcceptBackoffMs = 200;
  static constexpr size_t kDefaultStrangerLimit = 256;

  Server();
  // Stops and releases everything still there.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void AddConnection(Connection* connection) override;
  void RemoveConnection(Connection* connection) override;
  size_t ConnectionCount() const override;
  void ConnectionClosed(Connection* connection) override;

  // A keep-alive TCP socket recorded for the port (0 or a failure code).
  virtual ResultCode CreateListenSocket(uint16_t port);
  // Waits for one connection on the port and accepts it: 0, the mapped
  // error of a failed accept, or E_Q_ERROR_CLOSEWITHOUTACCEPT on stop.
  virtual ResultCode AcceptLoop(uint16_t port, ConnectionBuilder* builder);
  // Stops every live connection gracefully.
  virtual void StopAll();
  // StopAll, closes the listening sockets, releases the closed connections.
  virtual void Shutdown();
  // Binds the port's socket to the listen address and listens.
  ResultCode BindAndListen(uint16_t port);
  // The numeric IPv4 address the listeners bind (empty: every local
  // address); set before Listen.
  void SetListenAddress(const std::string& address) { listen_address_ = address; }
  // "address:port: the system's reason" of the last listener that could not
  // be bound; empty when none failed.
  const std::string& LastListenFailure() const { return last_listen_failure_; }

  // Listens on the port (0: a free one, see BoundPort) with an accept
  // thread that builds each connection with builder: 0 or a failure code.
  ResultCode Listen(uint16_t port, ConnectionBuilder* builder);
  // Ends accepting and closes every connection.
  void Stop();
  // The local port of the listener of port.
  uint16_t BoundPort(uint16_t port) const;

  // The cap on connections that have not logged in (0: none) and their
  // deadline (0: none); set before Listen.
  void SetStrangerLimit(size_t limit) { stranger_limit_ = limit; }
  void SetLoginDeadline(uint32_t ms) { login_deadline_ms_ = ms; }

  // Releases a connection of the closed list (joins its ended thread,
  // detaches its sink, deletes it); false when it is not there.
  bool ReleaseConnection(Connection* connection);
  size_t ClosedConnectionCount() const;

 protected:
  // Ends the accept threads and shuts down; what the destructor does, for a
  // derived class that must do it before its own clean-up. Idempotent.
  void StopServing();

  CLogHandle log_;

 private:
  void AcceptThreadProc(uint16_t port, ConnectionBuilder* builder);
  void JoinAcceptThreads();
  bool IsLive(Connection* connection) const;
  // Whether a newcomer from peer is closed at once, before it has a sink
  // and a thread: the cap is full and every stranger in it goes after it
  // (their logins are queued or being checked), and no name's password has
  // proved right from its address.
  bool Shed(const std::string& peer) const;
  // Closes the strangers beyond the cap, in their order.
  void MakeRoom();

  platform::SocketWakeup stop_{platform::SocketWakeup::Mode::kManual};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  mutable std::mutex ports_mutex_;
  std::map<uint16_t, platform::SocketHandle> ports_;
  std::map<uint16_t, std::thread> accept_threads_;
  mutable std::mutex mutex_;
  std::vector<Connection*> connections_;
  std::vector<Connection*> closed_;
  std::atomic<size_t> stranger_limit_{kDefaultStrangerLimit};
  std::atomic<uint32_t> login_deadline_ms_{30000};
  std::string listen_address_;
  std::string last_listen_failure_;
};

}  // namespace trs
