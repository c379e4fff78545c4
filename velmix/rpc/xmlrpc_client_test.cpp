// The XML-RPC client against a scripted peer on loopback: replies in every
// accepted header form and in segments, and every way a service can fail
// (absent, hung, closing mid-reply, garbage, a fault, a huge or missing
// length); each ends in a failed call within the timeout, never a crash.
#include "velmix/rpc/xmlrpc_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velmix/rpc/loopback_test_support.h"

namespace Quoryx {
namespace {

// Accepts connections one after the other; serve() runs for each with the
// connected socket and the stop flag; the connection is closed after it.
class ScriptedPeer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;
  // The listening socket exists before the thread starts, so port() is valid once the constructor
  // returns. Connections are served one at a time: serve must return, or watch the stop flag,
  // before another can be accepted or the thread can end.
  explicit ScriptedPeer(Serve serve) : serve_(std::move(serve)) {
    const velmixtest::LoopbackListener l = velmixtest::ListenOnLoopback(8);
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] {
      while (!stop_) {
        // The wait is cut into 20 ms slices so that stop_ is noticed; a blocking accept without a
        // client would hold up the destructor's join.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++connections_;
        serve_(c, stop_);
        close(c);
      }
    });
  }
  // The join comes before the close because the thread goes on polling fd_ until it has seen
  // stop_.
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

  // Reads one request (header and announced body); false at end of stream.
  static bool ReadRequest(int fd, std::string* body = nullptr) {
    std::string in;
    char buf[4096];
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    // 16 is the length of the field name with its colon and space. A request without the field
    // counts as having an empty body.
    size_t at = in.find("Content-length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
    // Part of the body may have arrived with the header. If the blank line is found at 100 and the
    // length is 50, reading goes on until 154 bytes are in.
    while (in.size() < end + 4 + length) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    if (body) *body = in.substr(end + 4, length);
    return true;
  }
  // The client may have given up and closed by now; without MSG_NOSIGNAL the write could raise
  // SIGPIPE and end the test program.
  static void Send(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string Reply(const std::string& body, const char* lengthField = "Content-length: ", const char* end = "\r\n\r\n") {
  return std::string("HTTP/1.1 200 OK\r\nServer: peer\r\n") + lengthField + std::to_string(body.size()) + end + body;
}

const std::string kSeven = "<methodResponse><params><param><value><i4>7</i4></value></param></params></methodResponse>";

struct ClientCase {
  const char* name;
  std::vector<std::string> segments;  // written one by one, a pause between
  bool hang;                          // answer nothing until the test ends
  bool ok;
};

TEST(XmlRpcClientTest, RepliesAndFailuresOfThePeer) {
  const std::string fault =
      "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
      "</struct></value></fault></methodResponse>";
  const std::string full = Reply(kSeven);
  // The three segments cut the reply at byte 40, inside the name of the length field, and at byte
  // 90, which is 37 bytes into the 90-byte body. 99999999999 does not fit 32 bits, while
  // 2000000000 does and fails only on the cap of 268435456. The endless header sends 70000 filler
  // bytes against a limit of 65536.
  const ClientCase cases[] = {
      {"plain reply", {full}, false, true},
      {"length field in any letter case", {Reply(kSeven, "CONTENT-LENGTH: ")}, false, true},
      {"header ended by two line feeds", {Reply(kSeven, "Content-length: ", "\n\n")}, false, true},
      {"body in three segments", {full.substr(0, 40), full.substr(40, 50), full.substr(90)}, false, true},
      {"fault", {Reply(fault)}, false, false},
      {"garbage body", {Reply("this is not XML at all")}, false, false},
      {"no value in the reply",
       {Reply("<methodResponse><params><param></param></params></methodResponse>")},
       false,
       false},
      {"no length field", {"HTTP/1.1 200 OK\r\nServer: peer\r\n\r\n" + kSeven}, false, false},
      {"length zero", {"HTTP/1.1 200 OK\r\nContent-length: 0\r\n\r\n"}, false, false},
      {"huge length", {"HTTP/1.1 200 OK\r\nContent-length: 99999999999\r\n\r\n" + kSeven}, false, false},
      {"length beyond the cap", {"HTTP/1.1 200 OK\r\nContent-length: 2000000000\r\n\r\n" + kSeven}, false, false},
      {"closing mid-reply", {"HTTP/1.1 200 OK\r\nContent-length: 500\r\n\r\n" + kSeven}, false, false},
      {"closing mid-header", {"HTTP/1.1 200 OK\r\nContent-le"}, false, false},
      {"endless header", {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x')}, false, false},
      {"hung", {}, true, false},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](int fd, const std::atomic<bool>& stop) {
      if (!ScriptedPeer::ReadRequest(fd)) return;
      for (const std::string& segment : c.segments) {
        ScriptedPeer::Send(fd, segment);
        // The pause lets the client read one segment before the next arrives.
        usleep(5000);
      }
      while (c.hang && !stop) usleep(5000);
    });
    // The hung case has to run into the reply timeout, so half a second keeps it short.
    XmlRpcClient client("127.0.0.1", peer.port(), "/RPC2", {1.0, 0.5});
    XmlRpcVariant params, result;
    params.push(XmlRpcVariant(int32_t{1}));
    // A fault also makes execute return false, although the reply itself is well formed; isFault()
    // tells it from a broken reply.
    EXPECT_EQ(client.execute("M", params, result), c.ok);
    if (c.ok) {
      EXPECT_EQ(result.intValue(), 7);
    }
    if (std::string(c.name) == "fault") {
      EXPECT_TRUE(client.isFault());
      // Had the result been left untyped, asStruct() would turn it into an empty struct and the
      // code would read 0, not 4.
      EXPECT_EQ(result.asStruct()["faultCode"].asInt(), 4) << "the fault is left in the result";
    }
  }
}

TEST(XmlRpcClientTest, AbsentServiceAndReconnection) {
  int port;
  {
    ScriptedPeer gone([](int, const std::atomic<bool>&) {});
    port = gone.port();
  }
  XmlRpcClient nobody("127.0.0.1", port, "/RPC2", {1.0, 1.0});
  XmlRpcVariant none, result;
  EXPECT_FALSE(nobody.execute("M", none, result));

  // One request per connection: the second call finds the kept-open
  // connection closed, re-sends once on a new one and succeeds.
  std::vector<std::string> bodies;
  // The body is stored before the reply goes out, so it is in the list by the time execute
  // returns. The connection closes when this function ends.
  ScriptedPeer once([&](int fd, const std::atomic<bool>&) {
    std::string body;
    if (!ScriptedPeer::ReadRequest(fd, &body)) return;
    bodies.push_back(body);
    ScriptedPeer::Send(fd, Reply(kSeven));
  });
  struct Capture : XmlRpcLogHandler {
    std::vector<std::pair<int, std::string>> lines;
    void log(int level, const char* text) override { lines.emplace_back(level, text); }
  } capture;
  XmlRpcLogHandler::set(&capture);
  // The retry line is logged at level 4; at a lower verbosity logLine would drop it before the
  // handler saw it.
  setVerbosity(4);
  XmlRpcClient client("127.0.0.1", once.port(), "/RPC2", {1.0, 2.0});
  XmlRpcVariant params;
  params.push(XmlRpcVariant("a<b"));
  params.push(XmlRpcVariant(int32_t{-1}));
  ASSERT_TRUE(client.execute("First", params, result));
  // Gives the peer's close time to reach the client, so that the second call starts on a dead
  // connection.
  usleep(50000);
  ASSERT_TRUE(client.execute("Second", none, result));
  setVerbosity(0);
  XmlRpcLogHandler::set(nullptr);
  EXPECT_EQ(once.connections(), 2);
  bool retried = false, completed = false;
  // rfind with position 0 tests for a prefix, because the thread number that ends each line
  // varies.
  for (const auto& [level, text] : capture.lines) {
    retried |= level == 4 && text.rfind("XmlRpcClient::readHeader: re-trying connection;TID=", 0) == 0;
    completed |= level == 1 && text.rfind("XmlRpcClient::execute: method Second completed.;TID=", 0) == 0;
    EXPECT_LE(level, 4) << text;
  }
  EXPECT_TRUE(retried);
  EXPECT_TRUE(completed);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(
      bodies[0],
      "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>First</methodName>\r\n<params><param><value>a&lt;b</value>"
      "</param><param><value><i4>-1</i4></value></param></params></methodCall>\r\n");
  // An untyped parameter value writes no XML, so the params element is absent altogether.
  EXPECT_EQ(bodies[1], "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>Second</methodName>\r\n</methodCall>\r\n");

  // A peer that accepts and closes at once: the one retry also fails.
  ScriptedPeer closing([](int fd, const std::atomic<bool>&) { ScriptedPeer::ReadRequest(fd); });
  XmlRpcClient unlucky("127.0.0.1", closing.port(), "/RPC2", {1.0, 2.0});
  EXPECT_FALSE(unlucky.execute("M", none, result));
  // One connection for the first attempt and one for the retry; a third would mean that the client
  // keeps trying.
  EXPECT_EQ(closing.connections(), 2);
}

}  // namespace
}  // namespace Quoryx
