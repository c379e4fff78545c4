// Tests only: a plain blocking loopback client that writes bytes and reads
// whole binary packages or NUL-ended JSON texts, for tests that run many
// workstations in one process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/tcp_socket.h"
#include "transport/message_types.h"
#include "transport/package.h"

namespace trstest {

struct RawPackage {
  trs::DataHeader header;
  std::string payload;
};

class RawClient {
 public:
  // receive_buffer: a small socket receive buffer (a slow reader), 0 the
  // system's own.
  explicit RawClient(uint16_t port, int receive_buffer = 0) {
    s_ = platform::CreateTcpSocket();
    if (receive_buffer > 0) setsockopt(s_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (!platform::ConnectLoopback(s_, port)) Close();
  }
  // From a loopback source address of its own (127.x.y.z: all of
  // 127.0.0.0/8 is loopback here), as a peer elsewhere.
  RawClient(uint16_t port, const std::string& source) {
    s_ = platform::CreateTcpSocket();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(s_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 || !platform::ConnectLoopback(s_, port))
      Close();
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return s_ != platform::kInvalidSocket; }
  platform::SocketHandle Handle() const { return s_; }
  // Reads give up (as at the connection's end) after this many seconds
  // without data; for peers that may never answer.
  void SetReceiveTimeout(int seconds) {
    timeval t{seconds, 0};
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  void Close() {
    if (s_ != platform::kInvalidSocket) platform::CloseSocket(s_);
    s_ = platform::kInvalidSocket;
  }
  bool Write(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = platform::Send(s_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // One binary package; false when the connection ends first.
  bool Read(RawPackage& out) {
    uint8_t head[trs::kPackageHeadersSize];
    if (!ReadExact(head, sizeof head)) return false;
    uint32_t size;
    std::memcpy(&size, head + 4, 4);
    std::memcpy(&out.header, head + 8, sizeof out.header);
    out.payload.resize(size);
    return ReadExact(out.payload.data(), size);
  }
  // One JSON text without its NUL; false when the connection ends first.
  bool ReadText(std::string& out) {
    out.clear();
    for (char c; ReadExact(&c, 1);) {
      if (c == '\0') return true;
      out += c;
    }
    return false;
  }

  // The binary package of a request.
  static std::string Request(uint32_t cookie, uint32_t type, const std::string& payload = {}) {
    std::string p(trs::kPackageHeadersSize, '\0');
    const uint32_t size = uint32_t(payload.size());
    std::memcpy(p.data() + 4, &size, 4);
    std::memcpy(p.data() + 8, &cookie, 4);
    std::memcpy(p.data() + 12, &type, 4);
    return p + payload;
  }

 private:
  bool ReadExact(void* buffer, size_t n) {
    auto* at = static_cast<char*>(buffer);
    while (n > 0) {
      const ssize_t got = platform::Receive(s_, at, n);
      if (got <= 0) return false;
      at += got;
      n -= size_t(got);
    }
    return true;
  }

  platform::SocketHandle s_ = platform::kInvalidSocket;
};

// One request and its reply; false when the connection ends first.
// Notices of other sessions may come between: the reply is the package of
// the reply class that carries the request's cookie.
inline bool Ask(RawClient& ws, uint32_t cookie, uint32_t type, const std::string& payload, RawPackage& reply) {
  if (!ws.Write(RawClient::Request(cookie, type, payload))) return false;
  while (ws.Read(reply))
    if (reply.header.cookie == cookie && (reply.header.type >> 24) == trs::scReply) return true;
  return false;
}

}  // namespace trstest
