// The reads and writes in progress on the REST port. A connection reads a
// request head, and a request's body, on a worker thread of its own; a
// client that sends slowly (or not at all), or does not read its answer,
// would hold that thread for good. The watch gives every head, every body
// and every answer a deadline and caps how many connections may be in a
// head or an answer at once, so that a share of the worker threads always
// stays for requests that are complete:
// - a head (the first of a connection, or the next one of a kept-alive
//   connection, the wait for it included), a body or an answer not
//   complete within its deadline has its connection shut down;
// - a body is not counted against the cap: only a user whose credentials
//   were right reads one, within its share of the workers and the share
//   of all users (http_server.h), so users' slow uploads never fill the
//   cap that another user's heads need;
// - a connection that starts a head or an answer while the cap is reached
//   makes room by shutting down a connection still in its head: of the
//   peer address with the most such connections (of equals, the one whose
//   latest head began last), the one that has been in its head longest.
//   When that is the newcomer itself (the only head), it is answered 503
//   before it is shut down (on plain HTTP; a TLS connection is only shut
//   down). A body or an answer (a request past its head) is never shut
//   down to make room, only by its own deadline.
// Shutting a connection down wakes the worker blocked in its read or
// write, which then ends the connection.
//
// The watch's thread also runs a housekeeping step about once a second
// (the server gives back its idle worker threads there).
//
// Threads: the operations are called on the worker threads, several at
// once; the watch's own thread enforces the deadlines and runs the
// housekeeping step outside the mutex. All state is under one mutex.
#pragma once

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tav::rest {

class RequestHeadWatch {
 public:
  // deadline: a head's; body_deadline: a body's; send_deadline: an
  // answer's.
  RequestHeadWatch(std::chrono::milliseconds deadline, size_t max_heads, std::function<void()> housekeeping = {},
                   std::chrono::milliseconds body_deadline = std::chrono::milliseconds(10000),
                   std::chrono::milliseconds send_deadline = std::chrono::milliseconds(30000));
  ~RequestHeadWatch();
  RequestHeadWatch(const RequestHeadWatch&) = delete;
  RequestHeadWatch& operator=(const RequestHeadWatch&) = delete;

  // The connection starts waiting for a head (the watch keeps a reference
  // to the socket until Forget).
  void BeginHead(const Poco::Net::StreamSocket& socket);
  // The connection's head is complete.
  void EndHead(const Poco::Net::StreamSocket& socket);
  // The connection reads a request's body, or writes an answer (both
  // counted with the heads); End: done with it.
  void BeginBody(const Poco::Net::StreamSocket& socket);
  void BeginSend(const Poco::Net::StreamSocket& socket);
  void End(const Poco::Net::StreamSocket& socket) { EndHead(socket); }
  // The connection has ended.
  void Forget(const Poco::Net::StreamSocket& socket);

  // While it lives, the connection reads a body or writes an answer (with
  // no watch, nothing happens).
  class Scope {
   public:
    enum Kind { kBody, kSend };
    Scope(RequestHeadWatch* watch, const Poco::Net::StreamSocket& socket, Kind kind) : watch_(watch), socket_(socket) {
      if (watch_ == nullptr) return;
      if (kind == kBody)
        watch_->BeginBody(socket_);
      else
        watch_->BeginSend(socket_);
    }
    ~Scope() {
      if (watch_ != nullptr) watch_->End(socket_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RequestHeadWatch* watch_;
    const Poco::Net::StreamSocket& socket_;
  };

  // Connections known, and those of them reading a head or writing an
  // answer now (the bodies being read are not counted).
  size_t Connections() const;
  size_t HeadsInProgress() const;
  size_t BodiesInProgress() const;
  size_t MaxHeads() const { return max_heads_; }

 private:
  enum class Phase { kNone, kHead, kBody, kSend };
  struct Entry {
    Poco::Net::StreamSocket socket;
    std::string peer;  // the peer's address, without its port
    std::chrono::steady_clock::time_point since;
    Phase phase = Phase::kNone;
    // Counted against the cap: a head or an answer.
    bool Reading() const { return phase == Phase::kHead || phase == Phase::kSend; }
  };

  void Run();
  void BeginLocked(const Poco::Net::StreamSocket& socket, Phase phase);
  std::chrono::milliseconds DeadlineOf(Phase phase) const;
  // Shuts the entry's connection down (answering 503 first when refused is
  // set and the connection is plain HTTP); it is no longer in a phase.
  void CutLocked(Entry& entry, bool refused = false);
  // The head to shut down to make room (null when no connection is in its head).
  Entry* HeadToCutLocked();

  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds body_deadline_;
  const std::chrono::milliseconds send_deadline_;
  const std::function<void()> housekeeping_;
  const size_t max_heads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<const void*, Entry> entries_;
  size_t heads_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tav::rest
