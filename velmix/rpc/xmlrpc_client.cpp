#include "velmix/rpc/xmlrpc_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace Quoryx {

namespace {

bool wouldBlock(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

int toMilliseconds(double seconds) {
  if (seconds <= 0) return 0;
  double ms = seconds * 1000.0 + 0.999;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::string ShownResponse(const std::string& response) {
  // The error line holds at most 2047 characters: what lies beyond them is
  // never shown.
  const size_t end = std::min({response.find('\0'), response.size(), size_t{2048}});
  std::string shown;
  shown.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(response[i]);
    const bool line_end = c == '\n' || (c == '\r' && i + 1 < end && response[i + 1] == '\n');
    if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) {
      char code[8];
      snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// ---------------------------------------------------------------- sources

XmlRpcSource::~XmlRpcSource() = default;

void XmlRpcSource::close() {
  if (fd_ != -1) {
    logLine(2, "XmlRpcSource::close: closing socket %d.", fd_);
    XmlRpcSocket::close(fd_);
    logLine(2, "XmlRpcSource::close: done closing socket %d.", fd_);
    fd_ = -1;
  }
}

// ---------------------------------------------------------------- dispatcher

double XmlRpcDispatch::now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void XmlRpcDispatch::monitor(XmlRpcSource* source, unsigned mask) { sources_.push_back({source, mask}); }

void XmlRpcDispatch::forget(XmlRpcSource* source) {
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    if (it->source == source) {
      sources_.erase(it);
      return;
    }
  }
}

bool XmlRpcDispatch::work(double timeout) {
  endTime_ = timeout < 0.0 ? -1.0 : now() + timeout;
  timedOut_ = false;
  std::vector<pollfd> fds;
  std::vector<XmlRpcSource*> watched;
  while (!sources_.empty()) {
    fds.clear();
    watched.clear();
    for (const Entry& e : sources_) {
      if (e.mask == 0 || e.source->getfd() < 0) continue;
      short events = 0;
      if (e.mask & EventRead) events |= POLLIN;
      if (e.mask & EventWrite) events |= POLLOUT;
      fds.push_back({e.source->getfd(), events, 0});
      watched.push_back(e.source);
    }
    int wait = -1;
    if (endTime_ >= 0.0) {
      double left = endTime_ - now();
      if (left <= 0.0) {
        timedOut_ = endTime_ > 0.0;
        break;
      }
      wait = toMilliseconds(left);
    }
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      errorLine("Error in XmlRpcDispatch::work: error in select (%d).", n);
      return false;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      XmlRpcSource* src = watched[i];
      unsigned newMask = ~0u;
      if (fds[i].revents & (POLLIN | POLLHUP)) newMask &= src->handleEvent(EventRead);
      if (newMask && (fds[i].revents & POLLOUT)) newMask &= src->handleEvent(EventWrite);
      if (newMask && (fds[i].revents & (POLLERR | POLLNVAL)) && !(fds[i].revents & (POLLIN | POLLOUT | POLLHUP)))
        newMask &= src->handleEvent(EventError);
      auto it = sources_.begin();
      while (it != sources_.end() && it->source != src) ++it;
      if (newMask == 0) {
        if (it != sources_.end()) sources_.erase(it);
        if (!src->getKeepOpen()) src->close();
      } else if (newMask != ~0u && it != sources_.end()) {
        it->mask = newMask;
      }
    }
    if (endTime_ == 0.0) break;
  }
  return true;
}

// ---------------------------------------------------------------- sockets

namespace XmlRpcSocket {

bool nbRead(int fd, std::string& text, bool& eof) {
  eof = false;
  char buf[4095];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  logLine(5, "XmlRpcSocket::nbRead: read/recv returned %d.", static_cast<int>(n));
  if (n > 0) {
    text.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n == 0) {
    eof = true;
    return true;
  }
  return wouldBlock(errno);
}

bool nbWrite(int fd, const std::string& text, int& bytesWritten) {
  while (static_cast<size_t>(bytesWritten) < text.size()) {
    ssize_t n = send(fd, text.data() + bytesWritten, text.size() - static_cast<size_t>(bytesWritten), MSG_NOSIGNAL);
    logLine(5, "XmlRpcSocket::nbWrite: send/write returned %d.", static_cast<int>(n));
    if (n > 0) {
      bytesWritten += static_cast<int>(n);
    } else if (n < 0 && wouldBlock(errno)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

void close(int fd) {
  logLine(4, "XmlRpcSocket::close: fd %d.", fd);
  ::close(fd);
}

std::string getErrorMsg(int error) {
  char buf[32];
  snprintf(buf, sizeof buf, "error %d", error);
  return buf;
}

}  // namespace XmlRpcSocket

// ---------------------------------------------------------------- client

XmlRpcClient::XmlRpcClient(const char* host, int port, const char* uri, XmlRpcTimeouts timeouts)
    : host_(host), uri_(uri), port_(port), timeouts_(timeouts) {
  logLine(1, "XmlRpcClient new client: host %s, port %d.", host, port);
  setKeepOpen(true);
}

XmlRpcClient::~XmlRpcClient() { XmlRpcSource::close(); }

void XmlRpcClient::close() {
  logLine(4, "XmlRpcClient::close: fd %d.", getfd());
  connectionState_ = Disconnected;
  disp_.stop();
  disp_.forget(this);
  XmlRpcSource::close();
}

bool XmlRpcClient::execute(const char* method, const XmlRpcVariant& params, XmlRpcVariant& result) {
  logLine(1, "XmlRpcClient::execute: method %s (_connectionState %d).", method, connectionState_);
  if (executing_) return false;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{executing_};
  executing_ = true;

  sendAttempts_ = 0;
  isFault_ = false;
  const double deadline = XmlRpcDispatch::now() + timeouts_.replySeconds;
  if (!prepareConnection()) return false;
  if (!generateRequest(method, params)) return false;
  result.reset();
  disp_.work(timeouts_.replySeconds);
  if (connectionState_ != Idle) {
    if (disp_.timedOut() || XmlRpcDispatch::now() >= deadline) {
      errorLine("Error in XmlRpcClient::execute: no reply to %s within %.0f seconds.", method, timeouts_.replySeconds);
      close();
    }
    return false;
  }
  if (!parseResponse(result)) return false;
  logLine(1, "XmlRpcClient::execute: method %s completed.", method);
  response_.clear();
  return true;
}

bool XmlRpcClient::prepareConnection() {
  if ((connectionState_ != Disconnected && connectionState_ != Idle) || eof_) close();
  eof_ = false;
  if (connectionState_ == Disconnected && !doConnect()) return false;
  connectionState_ = SendingRequest;
  bytesWritten_ = 0;
  disp_.forget(this);
  disp_.monitor(this, XmlRpcDispatch::EventWrite | XmlRpcDispatch::EventError);
  return true;
}

bool XmlRpcClient::doConnect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorLine("Error in XmlRpcClient::doConnect: Could not create socket (%s).", XmlRpcSocket::getErrorMsg(errno).c_str());
    return false;
  }
  logLine(3, "XmlRpcClient::doConnect: fd %d.", fd);
  setfd(fd);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  bool resolved = inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) == 1;
  if (!resolved) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host_.c_str(), nullptr, &hints, &res) == 0 && res) {
      addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
      resolved = true;
    }
    if (res) freeaddrinfo(res);
  }
  int error = 0;
  if (!resolved) {
    error = EHOSTUNREACH;
  } else if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno;
    if (wouldBlock(error)) {
      // The connect runs in the background: wait for it, bounded.
      pollfd p{fd, POLLOUT, 0};
      const double end = XmlRpcDispatch::now() + timeouts_.connectSeconds;
      int n;
      do {
        n = poll(&p, 1, toMilliseconds(end - XmlRpcDispatch::now()));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        error = ETIMEDOUT;
      } else if (n < 0) {
        error = errno;
      } else {
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    XmlRpcSource::close();
    errorLine("Error in XmlRpcClient::doConnect: Could not connect to server (%s).",
         XmlRpcSocket::getErrorMsg(error).c_str());
    return false;
  }
  return true;
}

bool XmlRpcClient::generateRequest(const char* method, const XmlRpcVariant& params) {
  std::string body = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>";
  body += method;
  body += "</methodName>\r\n";
  if (params.valid()) {
    body += "<params>";
    if (params.kind() == XmlRpcVariant::TypeArray) {
      for (size_t i = 0; i < params.size(); ++i) {
        body += "<param>";
        params.at(i).writeXml(body);
        body += "</param>";
      }
    } else {
      body += "<param>";
      params.writeXml(body);
      body += "</param>";
    }
    body += "</params>";
  }
  body += "</methodCall>\r\n";
  std::string header = composeHeader(body);
  logLine(4, "XmlRpcClient::generateRequest: header is %d bytes, content-length is %d.",
          static_cast<int>(header.size()), static_cast<int>(body.size()));
  request_ = std::move(header);
  request_ += body;
  return true;
}

std::string XmlRpcClient::composeHeader(const std::string& body) {
  char buf[64];
  std::string header = "POST ";
  header += uri_;
  header += " HTTP/1.1\r\nUser-Agent: ";
  header += "Quoryx XML-RPC";
  header += "\r\nHost: ";
  header += host_;
  snprintf(buf, sizeof buf, ":%d\r\n", port_);
  header += buf;
  header += "Content-Type: text/xml\r\nContent-length: ";
  snprintf(buf, sizeof buf, "%d\r\n\r\n", static_cast<int>(body.size()));
  header += buf;
  return header;
}

unsigned XmlRpcClient::handleEvent(unsigned eventType) {
  if (eventType == XmlRpcDispatch::EventError) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(getfd(), SOL_SOCKET, SO_ERROR, &error, &len);
    if (connectionState_ == SendingRequest && bytesWritten_ == 0)
      errorLine("Error in XmlRpcClient::handleEvent: could not connect to server (%s).",
           XmlRpcSocket::getErrorMsg(error).c_str());
    else
      errorLine("Error in XmlRpcClient::handleEvent (state %d): %s.", connectionState_,
           XmlRpcSocket::getErrorMsg(error).c_str());
    return 0;
  }
  if (connectionState_ == SendingRequest && !writeRequest()) return 0;
  if (connectionState_ == ReadingHeader && !readHeader()) return 0;
  if (connectionState_ == ReadingBody && !readResponse()) return 0;
  return connectionState_ == SendingRequest ? XmlRpcDispatch::EventWrite : XmlRpcDispatch::EventRead;
}

bool XmlRpcClient::writeRequest() {
  if (bytesWritten_ == 0)
    logLine(5, "XmlRpcClient::writeRequest (attempt %d):\n%s\n", sendAttempts_ + 1, request_.c_str());
  if (!XmlRpcSocket::nbWrite(getfd(), request_, bytesWritten_)) {
    errorLine("Error in XmlRpcClient::writeRequest: write error (%s).", XmlRpcSocket::getErrorMsg(errno).c_str());
    return false;
  }
  logLine(3, "XmlRpcClient::writeRequest: wrote %d of %d bytes.", bytesWritten_, static_cast<int>(request_.size()));
  if (static_cast<size_t>(bytesWritten_) == request_.size()) {
    header_.clear();
    response_.clear();
    connectionState_ = ReadingHeader;
  }
  return true;
}

bool XmlRpcClient::readHeader() {
  if (!XmlRpcSocket::nbRead(getfd(), header_, eof_) || (eof_ && header_.empty())) {
    // The kept-open connection may have been closed by the service between
    // calls: send the whole request once more on a new connection.
    if (getKeepOpen() && header_.empty() && sendAttempts_++ == 0) {
      logLine(4, "XmlRpcClient::readHeader: re-trying connection");
      XmlRpcSource::close();
      connectionState_ = Disconnected;
      eof_ = false;
      return prepareConnection();
    }
    errorLine("Error in XmlRpcClient::readHeader: error while reading header (%s) on fd %d.",
         XmlRpcSocket::getErrorMsg(errno).c_str(), getfd());
    return false;
  }
  logLine(4, "XmlRpcClient::readHeader: client has read %d bytes", static_cast<int>(header_.size()));

  const char* hp = header_.data();
  const size_t n = header_.size();
  const char* lp = nullptr;
  const char* bp = nullptr;
  for (size_t i = 0; i < n && bp == nullptr; ++i) {
    size_t r = n - i;
    if (r > 16 && strncasecmp(hp + i, "Content-length: ", 16) == 0) {
      lp = hp + i + 16;
    } else if (r > 4 && memcmp(hp + i, "\r\n\r\n", 4) == 0) {
      bp = hp + i + 4;
    } else if (r > 2 && memcmp(hp + i, "\n\n", 2) == 0) {
      bp = hp + i + 2;
    }
  }
  if (bp == nullptr) {
    if (eof_) {
      errorLine("Error in XmlRpcClient::readHeader: EOF while reading header");
      return false;
    }
    if (n > static_cast<size_t>(kMaxHeaderBytes)) {
      errorLine("Error in XmlRpcClient::readHeader: header too long (%d bytes).", static_cast<int>(n));
      return false;
    }
    return true;
  }
  if (lp == nullptr || lp >= bp) {
    errorLine("Error XmlRpcClient::readHeader: No Content-length specified");
    return false;
  }
  long long length = strtoll(lp, nullptr, 10);
  if (length > kMaxContentLength) {
    errorLine("Error in XmlRpcClient::readHeader: Content-length too large (%lld).", length);
    return false;
  }
  contentLength_ = static_cast<int>(length < INT_MIN ? INT_MIN : length);
  if (contentLength_ <= 0) {
    errorLine("Error in XmlRpcClient::readHeader: Invalid Content-length specified (%d).", contentLength_);
    return false;
  }
  logLine(4, "client read content length: %d", contentLength_);
  response_.assign(bp, static_cast<size_t>(hp + n - bp));
  header_.clear();
  connectionState_ = ReadingBody;
  return true;
}

bool XmlRpcClient::readResponse() {
  if (response_.size() < static_cast<size_t>(contentLength_)) {
    if (!XmlRpcSocket::nbRead(getfd(), response_, eof_)) {
      errorLine("Error in XmlRpcClient::readResponse: read error (%s).", XmlRpcSocket::getErrorMsg(errno).c_str());
      return false;
    }
    if (response_.size() < static_cast<size_t>(contentLength_)) {
      if (eof_) {
        errorLine("Error in XmlRpcClient::readResponse: EOF while reading response");
        return false;
      }
      return true;
    }
  }
  logLine(3, "XmlRpcClient::readResponse (read %d bytes)", static_cast<int>(response_.size()));
  logLine(5, "response:\n%s", response_.c_str());
  connectionState_ = Idle;
  return false;  // the dispatcher stops watching the client: the call is complete
}

bool XmlRpcClient::parseReply(const std::string& response, XmlRpcVariant& result, bool& fault, const char*& reason) {
  fault = false;
  reason = nullptr;
  size_t offset = 0;
  if (!XmlRpcText::skipPastTag("<methodResponse>", response, offset)) {
    reason = "Invalid response - no methodResponse";
    return false;
  }
  if (XmlRpcText::nextTagEquals("<params>", response, offset) &&
      XmlRpcText::nextTagEquals("<param>", response, offset)) {
  } else if (XmlRpcText::nextTagEquals("<fault>", response, offset)) {
    fault = true;
  } else {
    reason = "Invalid response - no param or fault tag";
    return false;
  }
  if (!result.readXml(response, offset)) {
    reason = "Invalid response value";
    return false;
  }
  return true;
}

bool XmlRpcClient::parseResponse(XmlRpcVariant& result) {
  const char* reason = nullptr;
  const bool read = parseReply(response_, result, isFault_, reason);
  if (!read) errorLine("Error in XmlRpcClient::parseResponse: %s. Response:\n%s", reason, ShownResponse(response_).c_str());
  response_.clear();
  return read && result.valid() && !isFault_;
}

}  // namespace Quoryx
