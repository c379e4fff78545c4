// The request heads in progress on the REST port. A connection reads a
// request head on a worker thread of its own; a client that sends its head
// slowly (or not at all) would hold that thread for good. The watch gives
// every head a deadline and caps how many connections may read a head at
// once, so that a share of the worker threads always stays for requests
// whose head is complete:
// - a head (the first of a connection, or the next one of a kept-alive
//   connection, the wait for it included) not complete within the deadline
//   has its connection shut down;
// - a connection that starts a head while the cap is reached makes room by
//   shutting down the one that has been reading its head longest.
// Shutting a connection down wakes the worker blocked in its read, which
// then ends the connection.
//
// The watch's thread also runs a housekeeping step about once a second
// (the server gives back its idle worker threads there).
//
// Threads: the operations are called on the worker threads, several at
// once; the watch's own thread enforces the deadline and runs the
// housekeeping step outside the mutex. All state is under one mutex.
#pragma once

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tav::rest {

class RequestHeadWatch {
 public:
  RequestHeadWatch(std::chrono::milliseconds deadline, size_t max_heads, std::function<void()> housekeeping = {});
  ~RequestHeadWatch();
  RequestHeadWatch(const RequestHeadWatch&) = delete;
  RequestHeadWatch& operator=(const RequestHeadWatch&) = delete;

  // The connection starts waiting for a head (the watch keeps a reference
  // to the socket until Forget).
  void BeginHead(const Poco::Net::StreamSocket& socket);
  // The connection's head is complete.
  void EndHead(const Poco::Net::StreamSocket& socket);
  // The connection has ended.
  void Forget(const Poco::Net::StreamSocket& socket);

  // Connections known, and those of them reading a head now.
  size_t Connections() const;
  size_t HeadsInProgress() const;
  size_t MaxHeads() const { return max_heads_; }

 private:
  struct Entry {
    Poco::Net::StreamSocket socket;
    std::chrono::steady_clock::time_point since;
    bool head = false;
  };

  void Run();
  // Shuts the entry's connection down; it is no longer a head in progress.
  void CutLocked(Entry& entry);

  const std::chrono::milliseconds deadline_;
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
