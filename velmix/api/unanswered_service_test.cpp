// A mail service that does not listen, or that answers what is no XML-RPC
// (an HTML page, raw bytes, XML of another kind): the library's last-error
// texts and return codes, and the client's report on the standard error
// stream (the error sink in use writes each report there as one line
// followed by the calling thread's id), for a context being made and for
// one already made. The peer is a real socket on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/captured_stderr.h"
#include "velmix/rpc/loopback_test_support.h"
#include "velmix/velmix.h"

namespace {

// A service at a loopback port: while good it answers the version, the
// context and every other call as a service does; otherwise it answers each
// request with the bytes given and closes the connection, or, with no bytes,
// does not listen at all (its port held bound, so nothing else is handed it).
class FailingService {
 public:
  FailingService() {
    const velmixtest::LoopbackListener l = velmixtest::ListenOnLoopback(8);
    listener_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FailingService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    if (held_ >= 0) close(held_);
  }
  int port() const { return port_; }
  void AnswerWith(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    good_ = false;
    answer_ = bytes;
  }
  // Stops listening; the port stays bound.
  void Leave() {
    stop_ = true;
    thread_.join();
    close(listener_);
    listener_ = -1;
    held_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(held_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    bind(held_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }

 private:
  static std::string Reply(const std::string& value) {
    const std::string body = "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
    return "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        const size_t end = in.find("</methodCall>\r\n");
        if (end == std::string::npos) continue;
        const size_t a = in.find("<methodName>") + 12;
        const std::string method = in.substr(a, in.find("</methodName>") - a);
        in.erase(0, end + 15);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!good_) {
          send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
          break;
        }
        const std::string reply =
            method == "system.version" ? Reply("<value><array><data><value>26.0.3.21</value></data></array></value>")
            : method == "InitContext"
                ? Reply("<value><array><data><value><i4>5</i4></value><value></value><value><i4>0</i4></value>"
                        "</data></array></value>")
                : Reply("<value><array><data><value><i4>1</i4></value><value></value></data></array></value>");
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  int listener_ = -1;
  int held_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool good_ = true;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Http(const char* status, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct FailureCase {
  const char* name;
  bool listens;
  std::string answer;
  std::string report;  // the client's line, without the thread's id
};

TEST(UnansweredServiceTest, EachFailureGivesTheLibrarysTextAndTheClientsReport) {
  const std::string page = "<html><head><title>503</title></head>\r\n<body>\x1b[2J Service Unavailable</body></html>\r\n";
  const std::string xml = "<?xml version=\"1.0\"?>\n<status>ok</status>\n";
  const std::string other = "<methodResponse><result>26.0.3.21</result></methodResponse>";
  const FailureCase cases[] = {
      {"does not listen", false, "", "Error in XmlRpcClient::doConnect: Could not connect to server (error 111)."},
      // What the peer sent is in the report, its control characters but the
      // line ends written as \xNN: the ESC of the page cannot reach a terminal.
      {"answers an HTML page", true, Http("503 Service Unavailable", page),
       "Error in XmlRpcClient::parseResponse: Invalid response - no methodResponse. Response:\n"
       "<html><head><title>503</title></head>\r\n<body>\\x1b[2J Service Unavailable</body></html>\r\n"},
      {"answers raw bytes", true, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x1b[2J", 15),
       "Error in XmlRpcClient::readHeader: EOF while reading header"},
      {"answers XML that is no method response", true, Http("200 OK", xml),
       "Error in XmlRpcClient::parseResponse: Invalid response - no methodResponse. Response:\n" + xml},
      {"answers a method response without a value", true, Http("200 OK", other),
       "Error in XmlRpcClient::parseResponse: Invalid response - no param or fault tag. Response:\n" + other},
  };
  const std::string thread = ";TID=" + std::to_string(syscall(SYS_gettid)) + "\n";
  const std::string settings = "/tmp/velmix-unanswered.ini";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A context being made: the version call fails.
      FailingService service;
      if (c.listens)
        service.AnswerWith(c.answer);
      else
        service.Leave();
      setenv("XMLRPCPORT", std::to_string(service.port()).c_str(), 1);
      tavtest::CapturedStderr err;
      int code = 0;
      EXPECT_EQ(InitContext(settings.c_str(), nullptr, &code), nullptr);
      EXPECT_EQ(err.Read(), c.report + thread);
      err.Restore();
      EXPECT_EQ(code, -1);
      EXPECT_STREQ(GetLastVelmixError(nullptr), "Failed to get service version");
    }
    // A context made while the service answered; then the service fails.
    FailingService service;
    setenv("XMLRPCPORT", std::to_string(service.port()).c_str(), 1);
    int code = -1;
    VelmixDLLContext* ctx = InitContext(settings.c_str(), nullptr, &code);
    ASSERT_NE(ctx, nullptr) << GetLastVelmixError(nullptr);
    EXPECT_EQ(code, 0);
    if (c.listens)
      service.AnswerWith(c.answer);
    else
      service.Leave();
    tavtest::CapturedStderr err;
    int v[4] = {};
    EXPECT_EQ(GetServiceVersion(ctx, &v[0], &v[1], &v[2], &v[3]), 2);
    EXPECT_EQ(err.Read(), c.report + thread);
    EXPECT_STREQ(GetLastVelmixError(ctx), "Failed to get service version");
    EXPECT_EQ(GetCryptoNum(ctx, 0), -3);
    EXPECT_EQ(err.Read(), c.report + thread);
    EXPECT_STREQ(GetLastVelmixError(ctx), "RPC call GetCryptoNum failed");
    FreeContext(ctx);
    err.Restore();
  }
  unsetenv("XMLRPCPORT");
}

}  // namespace
