/*
 * Checks the parsing of transport URLs, then drives a multicast receive queue with datagrams sent
 * over loopback. The queue tests share a fixture whose UDP socket both sends the data and receives
 * the queue's retransmit requests, so the test plays the publisher in both directions. A typical
 * test builds a datagram, sends it, polls the queue's handle, peeks, checks the delivered bytes
 * and consumes them. Failures are compared as text and code taken from a caught std::system_error.
 * The last test, built only when TAV_PYTHON3 is defined, runs a separate publisher process that
 * drops and reorders data.
 */
#include "kxsys/mq/subqueue_mcast.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kxsys/mq/transport_url.h"
#include "tests/support/private_net.h"
#include "tests/support/scratch_dir.h"

namespace kxsys::transport {
namespace {

// ---- URLs ----

struct UrlCase {
  const char* text;
  std::map<std::string, std::string> expected;  // empty: an empty map
};

TEST(TransportUrl, ParsesTheTable) {
  // The rows cover whitespace removal and key lowercasing, parameters without an address, and the
  // odd segments: "x" has no '=' and is skipped, as is the empty one, and the second "k" replaces
  // the first while keeping everything after its first '='.
  const UrlCase cases[] = {
      {"mcast://239.1.2.3:5000;Session_Timeout=500",
       {{"__type__", "mcast"}, {"__ip__", "239.1.2.3"}, {"__port__", "5000"}, {"session_timeout", "500"}}},
      {"mcast :// 239.0.0.1 : 7000 ; SUBCACHE_BUFFER = 8",
       {{"__type__", "mcast"}, {"__ip__", "239.0.0.1"}, {"__port__", "7000"}, {"subcache_buffer", "8"}}},
      {"mcast://a=1;b=2", {{"__type__", "mcast"}, {"a", "1"}, {"b", "2"}}},
      {"mcast://239.0.0.1:7000;k=1;x;;k=a=b",
       {{"__type__", "mcast"}, {"__ip__", "239.0.0.1"}, {"__port__", "7000"}, {"k", "a=b"}}},
      {"239.0.0.1:7000", {}},
  };
  for (const UrlCase& c : cases) {
    url u(c.text);
    // Get throws on an empty URL, so these rows can only be checked through Empty().
    if (c.expected.empty()) {
      EXPECT_TRUE(u.Empty()) << c.text;
      continue;
    }
    for (const auto& [k, v] : c.expected) EXPECT_EQ(u.Get(k, "<none>"), v) << c.text << " " << k;
  }
  EXPECT_EQ(url("mcast://a=1;b=2").Get("__ip__", "<none>"), "<none>");
}

// Runs f and returns the what() text, which ends in the category's message. Only std::system_error
// is caught; anything else escapes to the test framework. When nothing is thrown, *code keeps its
// old value.
std::string ErrorOf(const std::function<void()>& f, int* code = nullptr) {
  try {
    f();
  } catch (const std::system_error& e) {
    if (code) *code = e.code().value();
    return e.what();
  }
  return "<no error>";
}

TEST(TransportUrl, AccessorsAndTheirErrors) {
  int code = 0;
  // Without "://" nothing is stored, so the lookup fails as an incorrect URL before the port can
  // be reported as missing.
  EXPECT_EQ(ErrorOf([] { url("239.0.0.1:7000").Port(); }, &code), "incorrect url: COMMON:WRONG_ARGUMENTS");
  EXPECT_EQ(code, 2);
  // Keys are lowercased but values are not, so the type is compared with its case intact.
  EXPECT_EQ(ErrorOf([] { url("MCAST://239.0.0.1:7000").MulticastGroup(); }),
            "wrong url type MCAST: COMMON:WRONG_ARGUMENTS");
  EXPECT_EQ(ErrorOf([] { url("mcast://10.0.0.1:7000").MulticastGroup(); }),
            "address 10.0.0.1 is not multicast address. Use OrganizationLocal-scoped address 239.0.0.0 - "
            "239.255.255.255: COMMON:WRONG_ARGUMENTS");
  EXPECT_EQ(url("mcast://224.0.0.1:7000").MulticastGroup(), inet_addr("224.0.0.1"));
  // A key with an empty value counts as absent, hence the fallback.
  EXPECT_EQ(url("mcast://239.0.0.1:7000;session_timeout=").GetInt("session_timeout", 77), 77);
  // The port keeps its low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(url("mcast://239.0.0.1:70000").Port(), 4464);
  EXPECT_EQ(ErrorOf([] { url("mcast://a=1").GetRequired("x"); }),
            "mcast url: no required parameter x: COMMON:WRONG_ARGUMENTS");
  // An empty type is stored here and treated as missing, which is why the expected text begins
  // with a space.
  EXPECT_EQ(ErrorOf([] { url("://a=1").Type(); }), " url: no required parameter __type__: COMMON:WRONG_ARGUMENTS");
  EXPECT_EQ(url("mcast://1.2.3.4:5;n= 12x").GetRequiredInt("n"), 12);
  EXPECT_STREQ(kxerr_category().name(), "kxerr_category");
}

// ---- the queue against a sender in the test ----

std::vector<uint8_t> Message(uint64_t seq, uint32_t length) {
  // Layout: sequence number at 0, four zero bytes at 8, payload length at 12, payload at 16.
  // Payload byte i is the low byte of seq + i, so Parse can verify the contents from the sequence
  // number alone.
  std::vector<uint8_t> m(16 + length);
  std::memcpy(m.data(), &seq, 8);
  std::memcpy(m.data() + 12, &length, 4);
  for (uint32_t i = 0; i < length; ++i) m[16 + i] = static_cast<uint8_t>(seq + i);
  return m;
}

// Messages are numbered consecutively from seq: seq 98 with count 5 carries 98 to 102, which at
// the default length is 14 + 5 * 26 = 144 bytes. Count 0 and kNoticeCount produce a bare header.
std::vector<uint8_t> Datagram(uint32_t session, uint64_t seq, uint16_t count, uint32_t length = 10) {
  datagram_header h{session, seq, count};
  std::vector<uint8_t> d(sizeof h);
  std::memcpy(d.data(), &h, sizeof h);
  if (count != 0 && count != kNoticeCount)
    for (uint16_t k = 0; k < count; ++k) {
      auto m = Message(seq + k, length);
      d.insert(d.end(), m.begin(), m.end());
    }
  return d;
}

// Sequence numbers of the delivered messages, checking their contents.
std::vector<uint64_t> Parse(const void* data, uint32_t size) {
  std::vector<uint64_t> seqs;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t off = 0;
  // A size of 0 skips the loop and yields an empty list, which is how the tests recognise that
  // nothing was delivered.
  while (off + 16 <= size) {
    uint64_t seq;
    uint32_t l;
    std::memcpy(&seq, p + off, 8);
    std::memcpy(&l, p + off + 12, 4);
    EXPECT_LE(off + 16 + l, size);
    for (uint32_t i = 0; i < l; ++i)
      if (p[off + 16 + i] != static_cast<uint8_t>(seq + i)) {
        ADD_FAILURE() << "message " << seq << " byte " << i;
        break;
      }
    seqs.push_back(seq);
    off += 16 + l;
  }
  // Catches a tail too short to hold another message header.
  EXPECT_EQ(off, size);
  return seqs;
}

// Gives each test a sending socket plus a group and port derived from the process id, so that test
// processes running side by side seldom share a stream.
class McastQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavtest::OnlyLoopbackIsUp()) GTEST_SKIP() << tavtest::kNoPrivateNet;
    const unsigned pid = static_cast<unsigned>(getpid());
    group_ = "239.201." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
    port_ = static_cast<uint16_t>(20000 + pid % 30000);
    sender_ = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned char loop = 1, ttl = 1;
    // Loopback copies must be on for a receiver on this host to get the datagrams; the interface
    // set below keeps them on the loopback device.
    setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel choose, so the socket has an address for requests before the first
    // send.
    bind(sender_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  void TearDown() override { close(sender_); }

  std::string Url(const std::string& extra = "") const {
    return "mcast://" + group_ + ":" + std::to_string(port_) + extra;
  }
  void Send(const std::vector<uint8_t>& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = inet_addr(group_.c_str());
    // A fatal assertion in a helper leaves only the helper; the test that called Send carries on.
    ASSERT_EQ(sendto(sender_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  // Waits until the queue's socket has a datagram, then peeks.
  std::vector<uint64_t> PeekAfterArrival(subqueue_mcast& q) {
    pollfd p{q.Handle(), POLLIN, 0};
    poll(&p, 1, 2000);
    return PeekNow(q);
  }
  std::vector<uint64_t> PeekNow(subqueue_mcast& q) {
    const void* data = nullptr;
    uint32_t size = 0;
    // When Peek throws, Parse and Consume are skipped and the exception reaches the caller; the
    // failure tests wrap this method in ErrorOf for that reason.
    q.Peek(&data, &size);
    auto seqs = Parse(data, size);
    q.Consume();
    return seqs;
  }
  // The next request the queue sent, {seq, count}; {0, 0} when none came.
  std::pair<uint64_t, uint32_t> Request(int wait_ms = 2000) {
    pollfd p{sender_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return {0, 0};
    datagram_header h{};
    EXPECT_EQ(recv(sender_, &h, sizeof h + 1, 0), static_cast<ssize_t>(sizeof h));
    // The header is packed into 14 bytes, so its fields may be misaligned. They are copied to
    // locals because EXPECT_EQ binds its arguments by reference.
    const uint32_t session = h.session;
    const uint64_t seq = h.seq;
    const uint32_t count = h.count;
    EXPECT_EQ(session, kSession);
    return {seq, count};
  }

  static constexpr uint32_t kSession = 4711;
  std::string group_;
  uint16_t port_ = 0;
  int sender_ = -1;
};

TEST_F(McastQueue, SkipsWhatWasAlreadyDelivered) {
  subqueue_mcast q(Url(), kSession, 100);
  // Carries 98 to 102. The first two lie below the starting number 100 and are cut off, leaving
  // three messages and 103 as the next expected.
  Send(Datagram(kSession, 98, 5));
  EXPECT_EQ(PeekAfterArrival(q), (std::vector<uint64_t>{100, 101, 102}));
  EXPECT_EQ(q.Expected(), 103u);
  Send(Datagram(kSession, 101, 2));  // old: nothing
  EXPECT_TRUE(PeekAfterArrival(q).empty());
}

TEST_F(McastQueue, EarlyMessagesWaitWhileTheGapIsAskedFor) {
  subqueue_mcast q(Url(), kSession, 100);
  Send(Datagram(kSession, 105, 2));
  // 105 and 106 cannot be delivered before 100 to 104, so the peek is empty, the two go to the
  // cache, and the request asks for 105 - 100 = 5 messages from 100.
  EXPECT_TRUE(PeekAfterArrival(q).empty());
  EXPECT_TRUE(q.Cache().Holds(105) && q.Cache().Holds(106));
  EXPECT_EQ(q.Cache().Base(), 105u);
  EXPECT_EQ(Request(), (std::pair<uint64_t, uint32_t>{100, 5}));
  // Nothing arrives: a repeat of the outstanding request follows 1 ms later.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(PeekNow(q).empty());
  EXPECT_EQ(Request(), (std::pair<uint64_t, uint32_t>{100, 5}));
  Send(Datagram(kSession, 100, 5));
  // The retransmitted messages come out alone. The cached pair follows on the next peek, which
  // needs no new datagram and so does not poll.
  EXPECT_EQ(PeekAfterArrival(q), (std::vector<uint64_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(PeekNow(q), (std::vector<uint64_t>{105, 106}));
  EXPECT_TRUE(q.Cache().Empty());
  EXPECT_EQ(q.Expected(), 107u);
}

TEST_F(McastQueue, HeartbeatAnnouncesWhatIsMissing) {
  subqueue_mcast q(Url(), kSession, 100);
  Send(Datagram(kSession, 120, 0));
  EXPECT_TRUE(PeekAfterArrival(q).empty());
  // A heartbeat carries the next number to be sent, so 120 means 100 to 119 are missing: 20
  // messages.
  EXPECT_EQ(Request(), (std::pair<uint64_t, uint32_t>{100, 20}));
}

TEST_F(McastQueue, GapLimitIs30000Messages) {
  {
    // The scope destroys this queue before the second one joins the same group. Its gap, 30100 -
    // 100, is exactly the 30000 allowed; the next case is one more.
    subqueue_mcast q(Url(), kSession, 100);
    Send(Datagram(kSession, 30100, 1));
    EXPECT_TRUE(PeekAfterArrival(q).empty());
    EXPECT_EQ(Request(), (std::pair<uint64_t, uint32_t>{100, 30000}));
  }
  subqueue_mcast q(Url(), kSession, 100);
  Send(Datagram(kSession, 30101, 1));
  int code = 0;
  pollfd p{q.Handle(), POLLIN, 0};
  poll(&p, 1, 2000);
  EXPECT_EQ(ErrorOf([&] { PeekNow(q); }, &code),
            "subqueue_mcast: Request for retransmit is too large; retransmit seq 30101;seq 100;cached 30101;"
            "heartbeat 0: COMMON:OVERFLOW");
  EXPECT_EQ(code, 14);
  // The condition persists and is reported again.
  EXPECT_EQ(ErrorOf([&] { PeekNow(q); }, &code).substr(0, 51), "subqueue_mcast: Request for retransmit is too large");
}

// Covers a foreign session number, a notice with seq 0, which means the session was closed, and a
// notice with a real seq, which means that number cannot be resent. Each case gets a fresh queue.
TEST_F(McastQueue, ServerFailuresEndTheSessionWithTheirCodes) {
  struct Case {
    std::vector<uint8_t> datagram;
    int code;
    std::string text;
  } cases[] = {
      {Datagram(99, 100, 1), 0xA008, "subqueue_mcast: server session changed to 99; my session 4711"},
      {Datagram(kSession, 0, kNoticeCount), 0xA008, "subqueue_mcast: session closed by server"},
      {Datagram(kSession, 100, kNoticeCount), 14, "subqueue_mcast: server couldn't retransmit for seq 100"},
  };
  for (const Case& c : cases) {
    subqueue_mcast q(Url(), kSession, 100);
    Send(c.datagram);
    pollfd p{q.Handle(), POLLIN, 0};
    poll(&p, 1, 2000);
    int code = 0;
    std::string what = ErrorOf([&] { PeekNow(q); }, &code);
    // Only the front is compared, because the category's message follows it.
    EXPECT_EQ(what.substr(0, c.text.size()), c.text);
    EXPECT_EQ(code, c.code);
    // The datagram is gone; the next one is read on.
    Send(Datagram(kSession, 100, 1));
    // Unlike the gap overflow, these errors do not persist: the offending datagram is removed and
    // message 100 is still accepted.
    EXPECT_EQ(PeekAfterArrival(q), (std::vector<uint64_t>{100}));
  }
}

TEST_F(McastQueue, MalformedDatagramsAreNotRead) {
  subqueue_mcast q(Url(), kSession, 100);
  auto d = Datagram(kSession, 100, 2);
  uint32_t huge = 0xFFFFFFF0;
  // The offset is the 14-byte header plus 12 to the length field. In 32-bit arithmetic 16 +
  // 0xFFFFFFF0 wraps to 0, so a bounds check has to hold without relying on that sum.
  std::memcpy(d.data() + 14 + 12, &huge, 4);  // first length runs past the payload
  Send(d);
  EXPECT_TRUE(PeekAfterArrival(q).empty());
  auto extra = Datagram(kSession, 100, 1);
  extra.push_back(0);  // one byte more than its messages
  Send(extra);
  EXPECT_TRUE(PeekAfterArrival(q).empty());
  Send(std::vector<uint8_t>(5, 0));  // shorter than a header
  EXPECT_TRUE(PeekAfterArrival(q).empty());
  Send(Datagram(kSession, 100, 2));
  // Still starting at 100 shows that none of the rejected datagrams moved the expected number, not
  // even the one whose first message was intact.
  EXPECT_EQ(PeekAfterArrival(q), (std::vector<uint64_t>{100, 101}));
}

TEST_F(McastQueue, SilenceEndsTheSession) {
  subqueue_mcast q(Url(";session_timeout=30"), kSession, 100);
  // Twice the configured timeout passes without a datagram, so the silence is counted even though
  // the session never delivered anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  int code = 0;
  EXPECT_EQ(ErrorOf([&] { PeekNow(q); }, &code), "subqueue_mcast: session timeout: REPL:CHANNEL_DISCONNECT_ON_TIMEOUT");
  EXPECT_EQ(code, 0xA006);
}

TEST_F(McastQueue, ConstructionChecksItsArguments) {
  EXPECT_EQ(ErrorOf([&] { subqueue_mcast q(Url(), kSession, 0); }),
            "subqueue_mcast: seqnum is 0: COMMON:WRONG_ARGUMENTS");
  // The text comes from url::MulticastGroup, so an address outside the multicast range already
  // fails in the constructor.
  EXPECT_EQ(ErrorOf([&] { subqueue_mcast q("mcast://10.1.1.1:5000", kSession, 1); }).substr(0, 16), "address 10.1.1.1");
}

TEST_F(McastQueue, CacheLimitKeepsNoMoreThanItsBytes) {
  // 1 MiB of cache: early messages beyond it are not stored.
  subqueue_mcast q(Url(";subcache_buffer=1"), kSession, 1);
  // Each early datagram is taken in before the next is sent, so the socket's
  // own buffer never drops one; the gap requests that follow are ignored.
  for (uint64_t s = 1000; s < 1000 + 1200; ++s) {
    // With 1 expected, every message from 1000 on is early, and the gap of 999 stays below the
    // 30000 limit, so no overflow is raised.
    Send(Datagram(kSession, s, 1, 1400));
    pollfd p{q.Handle(), POLLIN, 0};
    poll(&p, 1, 2000);
    PeekNow(q);
  }
  // A message takes 16 + 1400 = 1416 bytes. 740 of them make 1047840, still under 1048576; one
  // more makes 1049256. The total may thus pass the limit, but by less than one message.
  EXPECT_GE(q.Cache().CachedBytes(), 1u << 20);
  EXPECT_LT(q.Cache().CachedBytes(), (1u << 20) + 1416);
}

// ---- end to end against the stand-in publisher, a separate process ----

#ifdef TAV_PYTHON3
TEST_F(McastQueue, DeliversEveryMessageOnceInOrderThroughDropsAndReordering) {
  const uint64_t first = 1000, count = 20000;
  const std::string stats = tavtest::ProcessScratch() + "mcast_stats_" + std::to_string(getpid());
  // Removes any leftover of the same name, so the counters read at the end belong to this run.
  std::remove(stats.c_str());
  const std::string cmd = std::string(TAV_PYTHON3) + " " + TAV_SOURCE_DIR +
                          "/tools/mcast-publisher/mcast_publisher.py --group " + group_ + " --port " +
                          std::to_string(port_) + " --session " + std::to_string(kSession) + " --first " +
                          std::to_string(first) + " --count " + std::to_string(count) +
                          " --drop 0.05 --reorder 0.05 --seed 7 --heartbeat-ms 20 --stats " + stats;
  // Built before the publisher starts, so the group is joined before the first datagram. The long
  // timeout covers the start of the interpreter.
  subqueue_mcast q(Url(";session_timeout=60000"), kSession, first);
  FILE* publisher = popen(cmd.c_str(), "w");
  ASSERT_NE(publisher, nullptr);
  uint64_t next = first;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (next < first + count && std::chrono::steady_clock::now() < give_up) {
    pollfd p{q.Handle(), POLLIN, 0};
    // The short wait keeps the loop peeking even when nothing arrives, since cached messages and
    // repeated requests do not depend on a new datagram.
    poll(&p, 1, 5);
    const void* data = nullptr;
    uint32_t size = 0;
    q.Peek(&data, &size);
    for (uint64_t seq : Parse(data, size)) {
      // One comparison covers loss, duplication and wrong order, because each number must be
      // exactly one above the last.
      ASSERT_EQ(seq, next);
      ++next;
    }
    q.Consume();
  }
  // Waits for the publisher to exit, so its statistics are complete before they are read.
  pclose(publisher);
  EXPECT_EQ(next, first + count);
  std::ifstream in(stats);
  std::map<std::string, long> counters;
  std::string line;
  while (std::getline(in, line)) counters[line.substr(0, line.find('='))] = std::stol(line.substr(line.find('=') + 1));
  // Proves that the run really met drops, reordering and retransmits. If the file is missing,
  // operator[] yields 0 and these checks fail.
  EXPECT_GT(counters["dropped"], 0);
  EXPECT_GT(counters["reordered"], 0);
  EXPECT_GT(counters["requests"], 0);
  EXPECT_GT(counters["retransmitted"], 0);
  EXPECT_EQ(counters["bad_requests"], 0);
}
#endif

}  // namespace
}  // namespace kxsys::transport
