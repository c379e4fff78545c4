// Tests only: a proxy on loopback TCP between a client of PostgreSQL (the
// server's connection through psqlODBC) and the PostgreSQL server (its unix
// socket), which reads the client's half of the protocol just enough to tell
// its messages apart (the untyped start-up packets, then the typed
// messages) and cuts the connection at the COMMIT of one chosen
// transaction: the first one, after Arm, that ran a statement whose text
// holds the given words.
//
//   Cut::kAfterCommit   the COMMIT is forwarded (the server commits), then
//                       both sides are closed before its answer reaches the
//                       client;
//   Cut::kBeforeCommit  both sides are closed and the COMMIT is never
//                       forwarded (the server rolls back);
//   Cut::kHoldSession   the client's side is closed, the COMMIT is never
//                       forwarded and the server's side is kept open: the
//                       transaction stays in progress on the server until
//                       the proxy goes.
//
// A statement's text is read from a simple query or an extended query's
// Parse (a named statement's text again at each Bind of it). A COMMIT is
// a simple query whose statements include COMMIT or END, or the same text
// in a Parse (its group is forwarded up to its Sync). RefuseNew(true) closes every new connection at once, so no session
// can be opened through the proxy. Send-only to loopback.
//
// One accepting thread and one thread per connection, all ended with the
// object; the test's thread calls the rest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavtest {

class PgCutProxy {
 public:
  enum class Cut { kAfterCommit, kBeforeCommit, kHoldSession };

  // unix_socket: the server's socket file (DIR/.s.PGSQL.PORT).
  explicit PgCutProxy(std::string unix_socket) : target_(std::move(unix_socket)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) {
      port_ = 0;
      return;
    }
    accepter_ = std::thread([this] { AcceptLoop(); });
  }
  ~PgCutProxy() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard lock(mutex_);
      relays.swap(relays_);
    }
    for (std::thread& t : relays) t.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  PgCutProxy(const PgCutProxy&) = delete;
  PgCutProxy& operator=(const PgCutProxy&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // The ODBC connection text of the database through the proxy (the DSN's
  // other settings kept).
  std::string ConnectionText(const std::string& dsn, const std::string& database) const {
    return "DSN=" + dsn + ";Database=" + database + ";Servername=127.0.0.1;Port=" + std::to_string(port_) + ";";
  }

  // The next transaction that runs a statement holding words is cut at its
  // COMMIT (once).
  void Arm(const std::string& words, Cut how) {
    std::lock_guard lock(mutex_);
    words_ = words;
    how_ = how;
    armed_ = true;
  }
  void RefuseNew(bool refuse) { refuse_ = refuse; }
  // How many cuts were made so far.
  int Cuts() const { return cuts_.load(); }
  // Whether the COMMIT of the cut was seen as a simple query (false: an
  // extended one), for what the driver sends.
  bool CommitWasSimpleQuery() const { return simple_commit_.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stop_ || (fds[1].revents & POLLIN)) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (refuse_) {
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un u{};
      u.sun_family = AF_UNIX;
      std::strncpy(u.sun_path, target_.c_str(), sizeof u.sun_path - 1);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client, server] { Relay(client, server); });
    }
  }

  static bool SendAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  static uint32_t Int32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  }
  // Whether one of the statements of a query text is COMMIT (or END).
  static bool IsCommit(const std::string& text) {
    size_t from = 0;
    for (;;) {
      const size_t end = text.find(';', from);
      std::string s = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
      std::string word;
      for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '\0') word += static_cast<char>(std::toupper(c));
      if (word == "COMMIT" || word == "END" || word == "COMMITWORK" || word == "COMMITTRANSACTION") return true;
      if (end == std::string::npos) return false;
      from = end + 1;
    }
  }
  static bool IsRollback(const std::string& text) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("ROLLBACK") != std::string::npos && upper.find("ROLLBACK TO") == std::string::npos;
  }
  // Reads from the server until it closes (its answers dropped), within a
  // bound only a hung server reaches.
  void DrainServer(int server) {
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{server, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::recv(server, buf, sizeof buf, 0) <= 0) return;
    }
  }

  void Relay(int client, int server) {
    std::string in;  // the client's bytes not yet forwarded
    std::map<std::string, std::string> prepared;  // named statements' texts
    bool typed = false, raw = false, matched = false;
    bool cut_after_sync = false;
    bool held = false;
    char buf[16384];
    auto finish = [&] {
      ::close(client);
      if (held) {
        // The server's session stays until the proxy goes.
        while (!stop_) {
          pollfd p[2] = {{server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
          if (::poll(p, 2, 200) > 0 && (p[1].revents & POLLIN)) break;
          if (p[0].revents & POLLIN) {
            if (::recv(server, buf, sizeof buf, 0) <= 0) break;
          }
        }
      }
      ::close(server);
    };
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop_ || (fds[2].revents & POLLIN)) break;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(client, buf, static_cast<size_t>(n))) break;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (raw) {
        if (!SendAll(server, buf, static_cast<size_t>(n))) break;
        continue;
      }
      in.append(buf, static_cast<size_t>(n));
      bool cut = false;
      for (;;) {
        size_t size = 0;
        if (!typed) {
          if (in.size() < 8) break;
          size = Int32(in, 0);
          if (size < 8 || size > (1u << 20)) {
            raw = true;
            size = in.size();
          } else if (in.size() < size) {
            break;
          } else {
            const uint32_t code = Int32(in, 4);
            // An SSL or GSS request stays before the start-up packet; a
            // cancel request is the connection's only packet.
            if (code == 80877102u) raw = true;
            if (code != 80877103u && code != 80877104u && code != 80877102u) typed = true;
          }
        } else {
          if (in.size() < 5) break;
          size = 1 + Int32(in, 1);
          if (in.size() < size) break;
          const char type = in[0];
          std::string text;
          if (type == 'Q') text = in.substr(5, size - 5);
          if (type == 'P') {
            const size_t name_end = in.find('\0', 5);
            if (name_end != std::string::npos && name_end < size) {
              text = in.substr(name_end + 1, size - name_end - 1);
              text = text.substr(0, text.find('\0'));
              // A named statement runs later by its name alone.
              if (name_end > 5) prepared[in.substr(5, name_end - 5)] = text;
            }
          }
          if (type == 'B') {
            const size_t portal_end = in.find('\0', 5);
            const size_t name_end = portal_end == std::string::npos ? portal_end : in.find('\0', portal_end + 1);
            if (name_end != std::string::npos && name_end < size && name_end > portal_end + 1) {
              const auto it = prepared.find(in.substr(portal_end + 1, name_end - portal_end - 1));
              // Matched for its words, never taken for a COMMIT again.
              if (it != prepared.end() && !IsCommit(it->second)) text = it->second;
            }
          }
          if (!text.empty()) {
            std::unique_lock lock(mutex_);
            if (armed_ && !words_.empty() && text.find(words_) != std::string::npos) matched = true;
            if (IsCommit(text)) {
              if (matched && armed_) {
                armed_ = false;
                simple_commit_ = type == 'Q';
                ++cuts_;
                const Cut how = how_;
                lock.unlock();
                if (how == Cut::kAfterCommit) {
                  if (type == 'Q') {
                    (void)SendAll(server, in.data(), size);
                    cut = true;
                  } else {
                    cut_after_sync = true;
                  }
                } else {
                  held = how == Cut::kHoldSession;
                  cut = true;
                }
                if (cut) break;
              }
              matched = false;
            } else if (IsRollback(text)) {
              matched = false;
            }
          }
          if (cut_after_sync) {
            (void)SendAll(server, in.data(), size);
            in.erase(0, size);
            if (type == 'S') {
              cut = true;
              break;
            }
            continue;
          }
        }
        if (!SendAll(server, in.data(), size)) {
          cut = true;
          break;
        }
        in.erase(0, size);
        if (raw) {
          if (!in.empty()) (void)SendAll(server, in.data(), in.size());
          in.clear();
          break;
        }
      }
      if (cut) {
        // The client learns nothing more; the server reads what it was
        // sent, then the end of the stream (unless the session is held).
        ::shutdown(client, SHUT_RDWR);
        if (!held) {
          ::shutdown(server, SHUT_WR);
          DrainServer(server);
        }
        finish();
        return;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::string target_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> cuts_{0};
  std::atomic<bool> simple_commit_{false};
  std::mutex mutex_;
  std::string words_;
  Cut how_ = Cut::kAfterCommit;
  bool armed_ = false;
  std::thread accepter_;
  std::vector<std::thread> relays_;
};

}  // namespace tavtest
