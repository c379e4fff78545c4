// The watch over real loopback connections: each phase ends its connection
// at its own deadline, heads, bodies and answers share the cap, and a phase
// ended in time leaves the connection open.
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
  EXPECT_EQ(watch.HeadsInProgress(), 3u) << "the first body, the answer and the head";
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(EndsWithin(pairs[i].client, cases[i].ended ? 3000ms : 600ms), cases[i].ended) << cases[i].phase;
  EXPECT_FALSE(EndsWithin(pairs.back().client, 100ms));
  EXPECT_EQ(watch.HeadsInProgress(), 1u) << "the head";
  for (Pair& p : pairs) watch.Forget(p.server);
  EXPECT_EQ(watch.Connections(), 0u);
}

TEST(RequestHeadWatch, HeadsBodiesAndAnswersShareTheCap) {
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  RequestHeadWatch watch(5000ms, 2, {}, 5000ms, 5000ms);
  std::vector<Pair> pairs;
  for (int i = 0; i < 4; ++i) pairs.push_back(Connect(listener));
  watch.BeginHead(pairs[0].server);
  std::this_thread::sleep_for(2ms);  // the head is the oldest
  watch.BeginSend(pairs[1].server);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(watch.HeadsInProgress(), 2u);
  // A third makes room: the one at it longest goes, then the next.
  watch.BeginBody(pairs[2].server);
  EXPECT_EQ(watch.HeadsInProgress(), 2u);
  EXPECT_TRUE(EndsWithin(pairs[0].client, 3000ms));
  watch.BeginSend(pairs[3].server);
  EXPECT_EQ(watch.HeadsInProgress(), 2u);
  EXPECT_TRUE(EndsWithin(pairs[1].client, 3000ms));
  for (int i : {2, 3}) EXPECT_FALSE(EndsWithin(pairs[i].client, 100ms)) << i;
  for (Pair& p : pairs) watch.Forget(p.server);
}

}  // namespace
