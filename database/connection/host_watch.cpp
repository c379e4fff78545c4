/*
 * Detects database hosts that have stopped answering and shuts down the sockets connected to them,
 * so that driver calls blocked on those sockets return. Each forwarded ODBC call is bracketed by a
 * Busy object, which raises a flag and a counter in its HostWatch. The watchdog thread compares
 * both with what it saw on its previous look and probes the host of a call that has not moved. One
 * process-wide mutex guards the attachments, while each watch has its own mutex for the current
 * statement. SetBound must come before Attach, and Detach before the socket is closed.
 */
#include "database/connection/host_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tav::db {
namespace host_watch {

// Atomic because SetBound writes it and the watchdog reads it without sharing a lock. Zero makes
// Attach refuse and the watchdog skip every probe.
std::atomic<int32_t> g_bound{0};

uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// Port and address must both match, so two servers on one machine count as separate hosts.
// Families other than IPv4 and IPv6 never match, even against themselves.
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family || PortOf(a) != PortOf(b)) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

std::string AddressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(PortOf(a));
  }
  if (a.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    // The brackets keep the port apart from the colons of the address, as in "[::1]:5432".
    return "[" + std::string(text) + "]:" + std::to_string(PortOf(a));
  }
  return "?";
}

// Waits for the events on the socket until the deadline, in slices that
// let a stop of the watchdog end the wait: the events that came (0 when
// none did, or the watchdog stops).
short WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || (stop && stop->load())) return 0;
    pollfd p{fd, events, 0};
    // With 250 ms left the polls last at most 100, 100 and 50 ms, so a stop is noticed after about
    // 100 ms rather than at the deadline.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
    if (n > 0) return p.revents;
    // A failed poll is reported as an event, because 0 would be read as silence. An interrupted
    // one just goes round again with the time that is left.
    if (n < 0 && errno != EINTR) return POLLERR;
  }
}

bool Answers(const sockaddr_storage& address, int32_t seconds, const std::atomic<bool>* stop) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no socket to ask with: nothing is known of the host
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Connecting and waiting for the reply share this one deadline: with 10 seconds, a connect that
  // takes 4 leaves 6 for the reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno == ECONNREFUSED) return true;
    // Other immediate errors, such as an unreachable network, count as silence without waiting for
    // the deadline.
    if (errno != EINPROGRESS) return false;
    // Running out of time means silence, but a stop also yields 0 here. It is then reported as an
    // answer, so that an interrupted probe never leads to a cut.
    if (WaitFor(fd, POLLOUT, deadline, stop) == 0) return stop && stop->load();
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    // A refusal is the host's kernel answering: nothing listens there, and
    // the connection itself hears of it the same way.
    if (error == ECONNREFUSED) return true;
    if (error != 0) return false;
  }
  // The request for an encrypted session, which every server of the
  // protocol answers with one byte before anything else (or closes).
  static const unsigned char kSslRequest[8] = {0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F};
  // A reset or a broken pipe means that the other side closed the connection, which is an answer
  // too.
  if (::send(fd, kSslRequest, sizeof kSslRequest, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kSslRequest))
    return errno == ECONNRESET || errno == EPIPE;
  if (WaitFor(fd, POLLIN, deadline, stop) == 0) return stop && stop->load();
  return true;  // a byte, the end, or a reset: the host answered
}

}  // namespace host_watch

using namespace host_watch;

// The process's one watchdog, running while any watch exists.
class HostWatchdog {
 public:
  static HostWatchdog& Instance() {
    static HostWatchdog* dog = new HostWatchdog();  // outlives every watch
    return *dog;
  }

  void Add(HostWatch* w) {
    std::lock_guard lock(mutex_);
    watches_.push_back(w);
  }
  void Remove(HostWatch* w) {
    std::thread ending;
    {
      std::lock_guard lock(mutex_);
      watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
      // The last watch to go takes the thread with it. Moving thread_ out leaves it not joinable,
      // so a later Attach can start a new one.
      if (watches_.empty() && thread_.joinable()) {
        stop_ = true;
        wake_.notify_all();
        ending = std::move(thread_);
      }
    }
    // Joined after the lock is released, since Run needs the mutex to get out of its wait and
    // finish.
    if (ending.joinable()) ending.join();
  }
  // Under the lock: the watch takes the socket, the thread runs.
  std::mutex& Mutex() { return mutex_; }
  // Keeps two watches from claiming the same descriptor when several connections lead to the same
  // server port.
  bool Taken(int fd) const {
    return std::any_of(watches_.begin(), watches_.end(), [fd](const HostWatch* w) { return w->fd_ == fd; });
  }
  // The caller holds the mutex, so a new thread cannot look at the watches until Attach has
  // finished.
  void EnsureRunning() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      if (stop_) break;
      const int32_t bound = g_bound.load();
      // The hosts with a call pending since the last look.
      std::vector<sockaddr_storage> hosts;
      for (HostWatch* w : watches_) {
        const uint32_t calls = w->calls_.load(std::memory_order_relaxed);
        const bool busy = w->busy_.load(std::memory_order_relaxed);
        // Needs two looks in a row: busy with count 7 and then busy with count 7 is one call still
        // waiting, while 7 and then 8 means that a new call has begun.
        const bool pending = busy && w->seen_busy_ && calls == w->seen_calls_;
        w->seen_calls_ = calls;
        w->seen_busy_ = busy;
        if (!pending || w->fd_ < 0 || w->cut_ || bound <= 0) continue;
        // Connections to the same address and port share one probe in each round.
        if (std::none_of(hosts.begin(), hosts.end(),
                         [w](const sockaddr_storage& h) { return SameAddress(h, w->peer_); }))
          hosts.push_back(w->peer_);
      }
      for (const sockaddr_storage& host : hosts) {
        // A probe can last the whole bound, so the lock is dropped to let other threads attach,
        // detach or remove watches meanwhile. That is why hosts holds copies of the addresses and
        // watches_ is walked afresh afterwards.
        lock.unlock();
        const bool answers = Answers(host, bound, &stop_);
        lock.lock();
        if (answers || stop_) continue;
        // Every connection to the silent host goes, the idle ones too: the
        // next use of each reopens it.
        for (HostWatch* w : watches_) {
          if (w->fd_ < 0 || w->cut_ || !SameAddress(w->peer_, host)) continue;
          w->cut_ = true;
          // The handler runs with the mutex held, so it must not call Attach, Detach, Cut or Host,
          // which would lock it again.
          if (w->on_cut_) w->on_cut_(AddressText(host), bound);
          ::shutdown(w->fd_, SHUT_RDWR);
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<HostWatch*> watches_;
  std::thread thread_;
  // Atomic because a running probe polls it without holding the mutex.
  std::atomic<bool> stop_{false};
};

HostWatch::HostWatch(CutHandler on_cut) : on_cut_(std::move(on_cut)) { HostWatchdog::Instance().Add(this); }

// Once Remove returns, the watchdog no longer holds a pointer to this watch. Destroying the last
// one also waits for the thread to end.
HostWatch::~HostWatch() { HostWatchdog::Instance().Remove(this); }

void HostWatch::SetBound(int32_t seconds) { g_bound = seconds > 0 ? seconds : 0; }
int32_t HostWatch::Bound() { return g_bound.load(); }

bool HostWatch::Attach(uint16_t local_port, uint16_t server_port) {
  // Comes before the lock because Detach takes the same mutex. It also means that a failed Attach
  // leaves the watch detached.
  Detach();
  if (g_bound.load() <= 0 || local_port == 0 || server_port == 0) return false;
  HostWatchdog& dog = HostWatchdog::Instance();
  // Held from the scan to the assignment of fd_, so that no other watch can take the same socket
  // between the Taken check and the claim.
  std::lock_guard lock(dog.Mutex());
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  int found = -1;
  sockaddr_storage peer{};
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this scan itself has
    // open.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    // Fails for descriptors that are not sockets, such as files and pipes, which are passed over.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || PortOf(local) != local_port) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0 ||
        PortOf(remote) != server_port || dog.Taken(static_cast<int>(fd)))
      continue;
    found = static_cast<int>(fd);
    peer = remote;
    break;
  }
  ::closedir(dir);
  if (found < 0) return false;
  fd_ = found;
  peer_ = peer;
  cut_ = false;
  // A call must be seen busy on two looks after this attachment before the host is probed. The old
  // seen_calls_ can stay, as it counts only together with this flag.
  seen_busy_ = false;
  dog.EnsureRunning();
  return true;
}

// The kernel reuses descriptor numbers, so a number kept after the close could make a later
// shutdown hit an unrelated socket.
void HostWatch::Detach() {
  std::lock_guard lock(HostWatchdog::Instance().Mutex());
  fd_ = -1;
  cut_ = false;
}

bool HostWatch::Cut() {
  std::lock_guard lock(HostWatchdog::Instance().Mutex());
  if (fd_ < 0 || cut_) return false;
  // Also stops the watchdog from cutting this connection again and calling the handler for it.
  cut_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

std::string HostWatch::Host() const {
  std::lock_guard lock(HostWatchdog::Instance().Mutex());
  return fd_ < 0 ? std::string() : AddressText(peer_);
}

// The owner's End waits on call_mutex_ until the callback returns, which keeps the statement
// current meanwhile. The callback should be short and must not make a marked call on this same
// watch, which would deadlock.
bool HostWatch::WithPendingCall(const std::function<void(SQLHSTMT)>& what) {
  std::lock_guard lock(call_mutex_);
  if (!busy_.load(std::memory_order_relaxed)) return false;
  what(stmt_);
  return true;
}

bool HostWatch::HostAnswers(int32_t seconds) const {
  sockaddr_storage peer{};
  {
    std::lock_guard lock(HostWatchdog::Instance().Mutex());
    if (fd_ < 0) return true;
    // Copied so that the probe runs without the mutex and does not hold up the watchdog or other
    // connections.
    peer = peer_;
  }
  return Answers(peer, seconds, nullptr);
}

bool HostWatch::HostAnswers(const sockaddr_storage& address, int32_t seconds) {
  return Answers(address, seconds, nullptr);
}

// ---- the marked calls ---------------------------------------------------------

namespace host_watch {
// Marks the watch for the length of one call.
struct Busy {
  // The mark is a single flag, not a depth: marked calls on one watch must not nest, or the inner
  // End would clear the outer call's mark.
  explicit Busy(HostWatch& w, SQLHSTMT stmt = nullptr) : watch(w) { watch.Begin(stmt); }
  ~Busy() { watch.End(); }
  HostWatch& watch;
};
}  // namespace host_watch

// Passes no statement, so WithPendingCall hands its callback null rather than a handle that is
// being freed.
SQLRETURN WatchedOdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  Busy b(watch_);
  return ForwardingOdbcApi::FreeHandle(type, handle);
}
SQLRETURN WatchedOdbcApi::SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  Busy b(watch_);  // autocommit on ends an open transaction
  return ForwardingOdbcApi::SetConnectAttr(dbc, attr, value, length);
}
SQLRETURN WatchedOdbcApi::GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max,
                                  SQLSMALLINT* length) {
  Busy b(watch_);
  return ForwardingOdbcApi::GetInfo(dbc, info, value, max, length);
}
SQLRETURN WatchedOdbcApi::GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::GetTypeInfo(stmt, type);
}
SQLRETURN WatchedOdbcApi::EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  Busy b(watch_);
  return ForwardingOdbcApi::EndTran(type, handle, completion);
}
SQLRETURN WatchedOdbcApi::ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::ExecDirect(stmt, text, length);
}
SQLRETURN WatchedOdbcApi::Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::Prepare(stmt, text, length);
}
SQLRETURN WatchedOdbcApi::Execute(SQLHSTMT stmt) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::Execute(stmt);
}
// Each row is a call of its own and moves the counter, so a long run of quick fetches does not
// look like one stuck call.
SQLRETURN WatchedOdbcApi::Fetch(SQLHSTMT stmt) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::Fetch(stmt);
}
// Marked without its statement, unlike CloseCursor, so a callback gets null while this call is
// pending.
SQLRETURN WatchedOdbcApi::FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  Busy b(watch_);
  return ForwardingOdbcApi::FreeStmt(stmt, option);
}
SQLRETURN WatchedOdbcApi::CloseCursor(SQLHSTMT stmt) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::CloseCursor(stmt);
}
SQLRETURN WatchedOdbcApi::GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                                  SQLLEN length, SQLLEN* indicator) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::GetData(stmt, column, c_type, value, length, indicator);
}
SQLRETURN WatchedOdbcApi::ParamData(SQLHSTMT stmt, SQLPOINTER* token) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::ParamData(stmt, token);
}
// Each piece is marked separately, so the time the caller spends between pieces does not count as
// waiting on the host.
SQLRETURN WatchedOdbcApi::PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::PutData(stmt, data, length);
}
SQLRETURN WatchedOdbcApi::MoreResults(SQLHSTMT stmt) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::MoreResults(stmt);
}
SQLRETURN WatchedOdbcApi::NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  Busy b(watch_, stmt);
  return ForwardingOdbcApi::NumResultCols(stmt, count);
}

}  // namespace tav::db
