#include "rest/request_heads.h"

#include <Poco/Exception.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

namespace tav::rest {

namespace {

const void* KeyOf(const Poco::Net::StreamSocket& socket) { return socket.impl(); }

}  // namespace

RequestHeadWatch::RequestHeadWatch(std::chrono::milliseconds deadline, size_t max_heads,
                                   std::function<void()> housekeeping, std::chrono::milliseconds body_deadline,
                                   std::chrono::milliseconds send_deadline)
    : deadline_(deadline),
      body_deadline_(body_deadline),
      send_deadline_(send_deadline),
      housekeeping_(std::move(housekeeping)),
      max_heads_(std::max<size_t>(1, max_heads)) {
  thread_ = std::thread([this] { Run(); });
}

RequestHeadWatch::~RequestHeadWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::chrono::milliseconds RequestHeadWatch::DeadlineOf(Phase phase) const {
  switch (phase) {
    case Phase::kHead:
      return deadline_;
    case Phase::kBody:
      return body_deadline_;
    case Phase::kSend:
      return send_deadline_;
    case Phase::kNone:
      break;
  }
  return std::chrono::milliseconds::max();
}

void RequestHeadWatch::BeginLocked(const Poco::Net::StreamSocket& socket, Phase phase) {
  const auto now = std::chrono::steady_clock::now();
  const auto [at, added] = entries_.try_emplace(KeyOf(socket));
  Entry& entry = at->second;
  if (added) {
    entry.socket = socket;
    try {
      entry.peer = socket.peerAddress().host().toString();
    } catch (const Poco::Exception&) {
      // A connection already gone has no peer; it ends at once anyway.
    }
  }
  if (entry.Reading()) --heads_;
  entry.since = now;
  entry.phase = phase;
  if (entry.Reading()) ++heads_;
  while (heads_ > max_heads_) {
    Entry* head = HeadToCutLocked();
    if (head == nullptr) break;
    // The newcomer itself: nothing else can make room, so it hears why.
    CutLocked(*head, head == &entry);
  }
  wake_.notify_all();
}

RequestHeadWatch::Entry* RequestHeadWatch::HeadToCutLocked() {
  struct Peer {
    size_t heads = 0;
    std::chrono::steady_clock::time_point latest;
    Entry* oldest = nullptr;
  };
  std::map<std::string_view, Peer> peers;
  for (auto& [key, entry] : entries_) {
    if (entry.phase != Phase::kHead) continue;
    Peer& peer = peers[entry.peer];
    if (peer.heads++ == 0 || entry.since > peer.latest) peer.latest = entry.since;
    if (peer.oldest == nullptr || entry.since < peer.oldest->since) peer.oldest = &entry;
  }
  const Peer* chosen = nullptr;
  for (const auto& [address, peer] : peers)
    if (chosen == nullptr || peer.heads > chosen->heads || (peer.heads == chosen->heads && peer.latest > chosen->latest))
      chosen = &peer;
  return chosen == nullptr ? nullptr : chosen->oldest;
}

void RequestHeadWatch::BeginHead(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  BeginLocked(socket, Phase::kHead);
}

void RequestHeadWatch::BeginBody(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  BeginLocked(socket, Phase::kBody);
}

void RequestHeadWatch::BeginSend(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  BeginLocked(socket, Phase::kSend);
}

void RequestHeadWatch::EndHead(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(KeyOf(socket));
  if (it == entries_.end() || it->second.phase == Phase::kNone) return;
  if (it->second.Reading()) --heads_;
  it->second.phase = Phase::kNone;
}

void RequestHeadWatch::Forget(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(KeyOf(socket));
  if (it == entries_.end()) return;
  if (it->second.Reading()) --heads_;
  entries_.erase(it);
}

size_t RequestHeadWatch::Connections() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t RequestHeadWatch::HeadsInProgress() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

size_t RequestHeadWatch::BodiesInProgress() const {
  std::lock_guard lock(mutex_);
  return size_t(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.phase == Phase::kBody; }));
}

void RequestHeadWatch::CutLocked(Entry& entry, bool refused) {
  if (entry.Reading()) --heads_;
  entry.phase = Phase::kNone;
  if (refused && !entry.socket.secure()) {
    // Never blocks: what the socket does not take at once is not sent.
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
        "Content-Type: application/json; charset=UTF-8\r\nContent-Length: 77\r\n\r\n"
        R"({"m_str":"The server reads as many request heads as it may: try again later"})";
    (void)::send(entry.socket.impl()->sockfd(), kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // The descriptor itself, not the TLS layer: the worker thread may be
  // inside a TLS read or write of this socket. The watch's reference keeps
  // the descriptor open until the connection is forgotten.
  ::shutdown(entry.socket.impl()->sockfd(), SHUT_RDWR);
}

void RequestHeadWatch::Run() {
  constexpr std::chrono::seconds kHousekeepingEvery{1};
  auto housekeeping_due = std::chrono::steady_clock::now() + kHousekeepingEvery;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= housekeeping_due) {
      housekeeping_due = now + kHousekeepingEvery;
      if (housekeeping_) {
        lock.unlock();
        housekeeping_();
        lock.lock();
        continue;
      }
    }
    auto next = housekeeping_due;
    for (auto& [key, entry] : entries_) {
      if (entry.phase == Phase::kNone) continue;
      const auto due = entry.since + DeadlineOf(entry.phase);
      if (due <= now) {
        CutLocked(entry);
      } else {
        next = std::min(next, due);
      }
    }
    wake_.wait_until(lock, next);
  }
}

}  // namespace tav::rest
