// The watch over real loopback connections: each phase ends its connection
// at its own deadline, heads and answers share the cap (only heads make
// room; bodies are not counted), and a phase ended in time leaves the
// connection open.
#include "rest/request_heads.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tav::rest::RequestHeadWatch;

// A connected pair on loopback: the server's end and the client's.
struct Pair {
  Poco::Net::StreamSocket server;
  Poco::Net::StreamSocket client;
};

Pair Connect(Poco::Net::ServerSocket& listener) {
  Pair p;
  p.client.connect(Poco::Net::SocketAddress("127.0.0.1", listener.address().port()));
  p.server = listener.acceptConnection();
  return p;
}

// Whether the client sees its connection end (EOF) within the bound.
bool EndsWithin(Poco::Net::StreamSocket& client, std::chrono::milliseconds bound) {
  pollfd p{client.impl()->sockfd(), POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + bound;
  char byte;
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (::poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0) continue;
    return ::recv(p.fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  return false;
}

TEST(RequestHeadWatch, EachPhaseEndsItsConnectionAtItsDeadline) {
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  // A head 5 s, a body 200 ms, an answer 300 ms: only the short ones run out here.
  RequestHeadWatch watch(5000ms, 8, {}, 200ms, 300ms);
  struct Case {
    const char* phase;
    void (RequestHeadWatch::*begin)(const Poco::Net::StreamSocket&);
    bool ended;
  };
  const Case cases[] = {
      {"body", &RequestHeadWatch::BeginBody, true},
      {"send", &RequestHeadWatch::BeginSend, true},
      {"head", &RequestHeadWatch::BeginHead, false},
  };
  std::vector<Pair> pairs;
  for (const Case& c : cases) {
    pairs.push_back(Connect(listener));
    (watch.*c.begin)(pairs.back().server);
  }
  // A body that came in time: its connection stays.
  pairs.push_back(Connect(listener));
  watch.BeginBody(pairs.back().server);
  watch.End(pairs.back().server);
  EXPECT_EQ(watch.HeadsInProgress(), 2u) << "the answer and the head";
  EXPECT_EQ(watch.BodiesInProgress(), 1u) << "the first body";
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(EndsWithin(pairs[i].client, cases[i].ended ? 3000ms : 600ms), cases[i].ended) << cases[i].phase;
  EXPECT_FALSE(EndsWithin(pairs.back().client, 100ms));
  EXPECT_EQ(watch.HeadsInProgress(), 1u) << "the head";
  for (Pair& p : pairs) watch.Forget(p.server);
  EXPECT_EQ(watch.Connections(), 0u);
}

// Heads and answers share the cap, bodies do not, and only a connection
// still in its head makes room: of the address with the most heads (of
// equals, the one whose latest head began last), the head that began
// first; the newcomer itself when it is the only head, answered 503. A
// body or an answer is never shut down to make room.
TEST(RequestHeadWatch, HeadsAndAnswersShareTheCapBodiesDoNotAndOnlyHeadsMakeRoom) {
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  RequestHeadWatch watch(5000ms, 3, {}, 5000ms, 5000ms);
  enum Begin { kHead, kBody, kSend };
  struct Step {
    const char* from;
    Begin begin;
    bool ends;  // shut down to make room at some step
  };
  const Step steps[] = {
      {"127.0.0.1", kBody, false},  // 0: an authenticated request's body, not counted
      {"127.0.0.2", kHead, true},   // 1: goes at step 4: the first head of the address with the most
      {"127.0.0.2", kHead, true},   // 2: goes at step 5, the same way
      {"127.0.0.3", kHead, true},   // 3: goes at step 9, the only head left
      {"127.0.0.2", kHead, true},   // 4: goes at step 8: of two addresses with one head each, the later
      {"127.0.0.1", kSend, false},  // 5
      {"127.0.0.1", kBody, false},  // 6: bodies past the cap take no room
      {"127.0.0.1", kBody, false},  // 7
      {"127.0.0.1", kSend, false},  // 8
      {"127.0.0.1", kSend, false},  // 9
      {"127.0.0.1", kHead, true},   // 10: the only head: itself, answered 503
      {"127.0.0.4", kBody, false},  // 11
  };
  std::vector<Pair> pairs;
  for (const Step& step : steps) {
    Pair p;
    p.client = Poco::Net::StreamSocket(Poco::Net::SocketAddress::IPv4);
    p.client.impl()->bind(Poco::Net::SocketAddress(step.from, 0));
    p.client.connect(Poco::Net::SocketAddress("127.0.0.1", listener.address().port()));
    p.server = listener.acceptConnection();
    pairs.push_back(p);
    if (step.begin == kHead) watch.BeginHead(pairs.back().server);
    if (step.begin == kBody) watch.BeginBody(pairs.back().server);
    if (step.begin == kSend) watch.BeginSend(pairs.back().server);
    std::this_thread::sleep_for(2ms);  // each begins after the one before
  }
  EXPECT_EQ(watch.HeadsInProgress(), 3u) << "the three answers";
  EXPECT_EQ(watch.BodiesInProgress(), 4u);
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (i == 10) continue;
    EXPECT_EQ(EndsWithin(pairs[i].client, steps[i].ends ? 3000ms : 100ms), steps[i].ends) << i;
  }
  // The newcomer hears why before its connection ends.
  std::string answer;
  char buffer[256];
  pollfd p{pairs[10].client.impl()->sockfd(), POLLIN, 0};
  for (int i = 0; i < 100 && ::poll(&p, 1, 30) >= 0;) {
    const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0)
      answer.append(buffer, size_t(n));
    else
      ++i;
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  // It says when to come back and why, its body as long as it announces.
  EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  const std::string body = R"({"m_str":"The server reads as many request heads as it may: try again later"})";
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body), std::string::npos)
      << answer;
  for (Pair& p : pairs) watch.Forget(p.server);
}

}  // namespace
