// XML-RPC client of the local mail and crypto service: one HTTP/1.1 POST per
// call over one kept-open TCP connection to 127.0.0.1, driven by a small
// poll loop (XmlRpcDispatch) over non-blocking sockets (XmlRpcSocket).
// Every call is bounded: the connect by the connect timeout, the whole
// exchange (request written, reply read) by the reply timeout. Replies are
// bounded in size (header and body). A client is used by one thread at a
// time (the owning context's call lock); a nested call fails at once.
#pragma once

#include <stdint.h>

#include <list>
#include <string>

#include "velmix/rpc/xmlrpc_value.h"

namespace Quoryx {

class XmlRpcSource {
 public:
  virtual ~XmlRpcSource();
  virtual void close();
  virtual unsigned handleEvent(unsigned eventType) = 0;

  int getfd() const { return fd_; }
  void setfd(int fd) { fd_ = fd; }
  bool getKeepOpen() const { return keepOpen_; }
  void setKeepOpen(bool keep) { keepOpen_ = keep; }

 private:
  int fd_ = -1;
  bool keepOpen_ = false;
};

class XmlRpcDispatch {
 public:
  enum EventType : unsigned { EventRead = 1, EventWrite = 2, EventError = 4 };

  void monitor(XmlRpcSource* source, unsigned mask);
  void forget(XmlRpcSource* source);
  void stop() { endTime_ = 0.0; }
  // Runs until no source is watched, stop() or the timeout (seconds; a
  // negative timeout waits without limit). Returns false on a poll error.
  bool work(double timeout);
  bool timedOut() const { return timedOut_; }

  static double now();

 private:
  struct Entry {
    XmlRpcSource* source;
    unsigned mask;
  };
  std::list<Entry> sources_;
  double endTime_ = -1.0;
  bool timedOut_ = false;
};

namespace XmlRpcSocket {
bool nbRead(int fd, std::string& text, bool& eof);
bool nbWrite(int fd, const std::string& text, int& bytesWritten);
void close(int fd);
std::string getErrorMsg(int error);
}  // namespace XmlRpcSocket

struct XmlRpcTimeouts {
  double connectSeconds = 10.0;
  double replySeconds = 300.0;
};

// A response as an error line shows it: up to its first NUL byte (and at
// most the line's length), each control character but a tab and a line end
// (LF, or CR LF) written as \xNN, so that what the peer sent cannot move a
// terminal's cursor or hide the line it stands in.
std::string ShownResponse(const std::string& response);

// Largest reply header and body the client accepts.
inline constexpr int kMaxHeaderBytes = 64 * 1024;
inline constexpr int kMaxContentLength = 256 * 1024 * 1024;

class XmlRpcClient : public XmlRpcSource {
 public:
  enum ConnectionState { Disconnected = 0, SendingRequest = 2, ReadingHeader = 3, ReadingBody = 4, Idle = 5 };

  XmlRpcClient(const char* host, int port, const char* uri, XmlRpcTimeouts timeouts = {});
  ~XmlRpcClient() override;

  // One complete call. The result is reset first and holds the parsed value
  // afterwards, also the fault struct when the reply was a fault.
  bool execute(const char* method, const XmlRpcVariant& params, XmlRpcVariant& result);
  bool isFault() const { return isFault_; }
  int port() const { return port_; }
  const XmlRpcTimeouts& timeouts() const { return timeouts_; }

  void close() override;
  unsigned handleEvent(unsigned eventType) override;

  // Reads a reply body into its result or fault value. False with a reason
  // when it is no method response or its value does not read.
  static bool parseReply(const std::string& response, XmlRpcVariant& result, bool& fault, const char*& reason);

 protected:
  virtual bool doConnect();
  virtual bool prepareConnection();
  virtual bool generateRequest(const char* method, const XmlRpcVariant& params);
  virtual std::string composeHeader(const std::string& body);
  virtual bool writeRequest();
  virtual bool readHeader();
  virtual bool readResponse();
  virtual bool parseResponse(XmlRpcVariant& result);

 private:
  int connectionState_ = Disconnected;
  std::string host_;
  std::string uri_;
  int port_;
  XmlRpcTimeouts timeouts_;
  std::string request_;
  std::string header_;
  std::string response_;
  int sendAttempts_ = 0;
  int bytesWritten_ = 0;
  bool executing_ = false;
  bool eof_ = false;
  bool isFault_ = false;
  int contentLength_ = 0;
  XmlRpcDispatch disp_;
};

}  // namespace Quoryx
