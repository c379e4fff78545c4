// Operator connections: one accepted TCP socket of the operator protocol
// and the thread that serves it. The thread assembles incoming packages and
// hands each to the connection's sink, and writes the packages that any
// thread queues (replies from the main thread, notices from the pool).
//
// Connection is the abstract connection whose contract every kind of
// connection follows; BinaryTRSConnection speaks the binary packages;
// BinaryServerConnection is an accepted one with its own thread, registered
// with the owner (the server) that accepted it.
//
// Threads: Send and SendData from any thread; Start and Stop from a thread
// other than the connection's own; everything else runs on the connection's
// thread. The send queue and the socket's closing are guarded by the
// connection's mutex, which is never held while the sink is called. A
// caller may hold the pool's sink-list lock while it calls Send. On an
// accepted connection whose queue is empty, while no request waits in the
// main queue, Send writes the package at once from the calling thread as far
// as the socket takes it without waiting; the connection's thread writes the
// rest, and handles any failure.
//
// Bounds: the send queue counts the unsolicited notices apart from the
// replies. A notice beyond the send-queue limit closes the connection; a
// reply is always queued whole. While the queue (replies and notices
// together) holds more than the limit, the thread stops reading the socket
// and the session's requests already in the main queue are held there (the
// sink's share), so a peer that does not read costs at most the limit and
// one reply. A connection whose session has not logged in
// within the login deadline is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors/result_codes.h"
#include "common/log/log_tally.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/sync/connection_sink.h"
#include "platform/event.h"
#include "platform/tcp_socket.h"
#include "transport/package.h"

namespace trs {

class ConnectionOwner;

// The transport code of a socket error (errno); 0 for an error without one.
ResultCode MapSocketError(int error);

class Connection {
 public:
  static constexpr uint32_t kChunkSize = 4096;
  // Send waits this many times 100 ms for a closing connection to be ready.
  static constexpr int kReadyChecks = 16;
  // Bytes of notices the send queue may hold for a peer that does not read
  // (a notice beyond them is refused and the connection closes), and the
  // bytes above which the connection stops reading.
  static constexpr uint64_t kDefaultSendQueueLimit = 4ull << 20;
  // How long a session may take to log in.
  static constexpr uint32_t kDefaultLoginDeadlineMs = 30000;
  // How long a close asked for lets the thread write out its queue.
  static constexpr uint32_t kCloseGraceMs = 3000;

  explicit Connection(ConnectionSink* sink);
  Connection(platform::SocketHandle socket, ConnectionSink* sink);
  // Deletes the packages still queued; does not close the socket.
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual void Start() {}
  virtual void Stop(bool graceful) { (void)graceful; }
  // Queues an owned package: 0, E_Q_ERROR_NOTCONN when the connection is
  // closed or stays closing for 1600 ms, E_Q_ERROR_NOBUFS when it is a
  // notice and the notices queued fill the limit (the connection then
  // closes). A refused package is deleted.
  virtual ResultCode Send(std::unique_ptr<Package> package);
  // Makes and queues the package of header and payload (a notice when
  // notice is set); releases the payload once when release is set. A large
  // payload given away (release set) that nobody else holds goes out
  // without a copy: the package holds it (MakeSharedPackage).
  virtual ResultCode SendData(const DataHeader& header, IData* payload, bool release, bool notice = false);
  // Asks the connection's thread to write out its queue and close (within
  // kCloseGraceMs); returns at once. The close is then the connection's
  // own: it goes to the closed list and its sink is told.
  void CloseAfterWrites();
  // Takes the next package number.
  virtual std::unique_ptr<Package> MakePackage(const DataHeader& header, const IData* payload) = 0;
  // The same for a payload whose one reference the package takes over
  // (released by the package or here, also when this throws): a copy by
  // MakePackage unless the kind of connection holds payloads.
  virtual std::unique_ptr<Package> MakeSharedPackage(const DataHeader& header, IData* payload);
  virtual void SelectEvents() = 0;
  // True ends the thread.
  virtual bool OnConnect(ResultCode code) {
    (void)code;
    return false;
  }
  virtual bool OnRead() = 0;
  // Closes the socket and tells the sink (once).
  virtual void Close(ResultCode code, bool reset_stop);
  virtual bool OnWrite(bool reset_send_event);
  virtual bool IsReady() const = 0;

  // The thread body.
  void Run();
  // Milliseconds waited until IsReady, or -1 after 1600 ms.
  int WaitReady();
  // Hands a complete package to the sink.
  void DeliverPackage(const DataHeader& header, IData* payload);

  platform::SocketHandle GetSocket() const;
  ConnectionSink* GetSink() const { return sink_; }
  static constexpr uint32_t GetChunkSize() { return kChunkSize; }
  // For tests and the pool's configuration; set before the thread starts.
  void SetSendQueueLimit(uint64_t bytes) { send_queue_limit_ = bytes; }
  // 0: no deadline.
  void SetLoginDeadline(uint32_t ms) { login_deadline_ms_ = ms; }
  // A close from another thread, without waiting (the oldest stranger made
  // room for a new connection); false when it was asked before.
  bool Evict();
  bool Evicted() const { return evicted_; }
  // The peer's address, told in the strangers' count of the log.
  void SetPeerAddress(const std::string& address) { tally_.SetAddress(address); }

 protected:
  uint32_t NextPackageId() { return ++package_counter_; }
  std::string UserName() const;
  // The handle of the lines the peer caused: a stranger's before its login.
  CLogHandle ClientLog() const { return UserName().empty() ? log_.ByStranger() : log_.ByClient(); }
  // Makes the bytes of the front package that is not yet prepared; one that
  // fails is dropped and its failure thrown. The connection's thread only.
  void PrepareFront();
  // Holds the session's queued requests while more than the limit is
  // unsent, and releases them once it is not (or the connection closed).
  // Under mutex_.
  void UpdateHold();

  platform::SocketHandle socket_ = platform::kInvalidSocket;
  ConnectionSink* sink_;
  std::atomic<uint32_t> package_counter_{0};
  std::atomic<bool> closing_{false};
  std::deque<std::unique_ptr<Package>> send_queue_;
  // Changed under mutex_; the thread's wait reads it without the lock.
  std::atomic<uint64_t> queued_bytes_{0};
  uint64_t notice_bytes_ = 0;  // of queued_bytes_, the notices'
  uint64_t send_queue_limit_ = kDefaultSendQueueLimit;
  uint32_t login_deadline_ms_ = kDefaultLoginDeadlineMs;
  std::atomic<bool> evicted_{false};
  std::atomic<bool> close_asked_{false};  // CloseAfterWrites
  // A send would block: wait until writable. Changed under mutex_, read
  // as queued_bytes_.
  std::atomic<bool> write_blocked_{false};
  bool send_now_ = false;       // Send may write an empty queue's package at once
  std::atomic<int> unprepared_{0};  // queued packages whose bytes are not made yet
  mutable std::mutex mutex_;
  // The stop and send events, and the wake-up of the thread's wait.
  std::atomic<bool> stop_{false};
  std::atomic<bool> send_{false};
  std::atomic<bool> overflow_{false};
  bool peer_closed_ = false;  // thread only
  bool closed_ = false;       // under mutex_
  CQueueShare* hold_share_ = nullptr;  // the sink's; set at construction
  bool holding_ = false;               // under mutex_
  platform::SocketWakeup wakeup_;
  FrameReader reader_;
  uint8_t receive_buffer_[kChunkSize];
  CLogHandle log_;
  CLogTally tally_;  // the connection's own lines of bad input
};

class BinaryTRSConnection : public Connection {
 public:
  using Connection::Connection;
  std::unique_ptr<Package> MakePackage(const DataHeader& header, const IData* payload) override;
  std::unique_ptr<Package> MakeSharedPackage(const DataHeader& header, IData* payload) override;
  bool OnRead() override;

 private:
  // Receives per wake before the thread looks at its other events.
  static constexpr int kChunksPerPass = 16;
};

// The accepted form of a kind of connection (binary or JSON): its own
// thread running Run, registered with the owner that accepted it.
template <class Kind>
class ServerConnection : public Kind {
 public:
  // How long a graceful stop lets the thread write out its queue before it
  // closes the connection anyway (a peer that does not read).
  static constexpr uint32_t kStopGraceMs = 3000;

  ServerConnection(ConnectionOwner* owner, platform::SocketHandle socket, ConnectionSink* sink);
  // Joins the thread (stopping it first if it still runs).
  ~ServerConnection() override;

  // Starts the thread; std::system_error when it cannot be created.
  void Start() override;
  // Stops the thread (gracefully: the queue is written first), unregisters,
  // detaches the sink and deletes the connection. Never from its own thread.
  void Stop(bool graceful) override;
  void SelectEvents() override;
  void Close(ResultCode code, bool reset_stop) override;
  bool IsReady() const override { return !this->closing_; }

 private:
  void ThreadMain();

  ConnectionOwner* owner_;
  std::thread thread_;
  std::atomic<bool> started_{false};  // thread_ is set
  platform::Event finished_{platform::Event::Mode::Manual};
};

class BinaryServerConnection final : public ServerConnection<BinaryTRSConnection> {
 public:
  using ServerConnection::ServerConnection;
};

}  // namespace trs
