/*
 * Drives a LocalDevice against a router end that the test itself plays through the channel API.
 * Tests that connect create a LocalRouter, start Accept on its thread and only then call Connect,
 * because the login is answered from that thread. After Join the test thread uses the router's
 * channel directly, to inspect frames and to send its own. A scratch directory per test and a port
 * taken from the process id keep runs apart, and captured log lines sit in a global list under a
 * mutex.
 */
#include "kxsys/mq/local_device.h"

#include <gtest/gtest.h>

#include <mutex>

#include "kxsys/kx_log.h"
#include "kxsys/kx_printf.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_net.h"
#include "tests/support/scratch_dir.h"

namespace kxsys::mq {
namespace {

// The local router's side of the channel, on a thread of the test: takes the
// connect request and the login block and answers the login with `result`.
class LocalRouter {
 public:
  explicit LocalRouter(const std::string& port) {
    EXPECT_EQ(KxLRPCQCreateServer(("lrpcqserv_" + port).c_str(), &server_), 0u);
  }
  // The thread is joined before the channel and the server are freed, since its lambda uses both.
  // joinable() is false once the test has called Join itself.
  ~LocalRouter() {
    if (thread_.joinable()) thread_.join();
    if (channel_) KxLRPCQFree(channel_);
    KxLRPCQFreeServer(server_);
  }
  // `result` is captured by value because the thread outlives this call. A failed ASSERT inside
  // the lambda ends only the lambda; the test body runs on.
  void Accept(uint32_t result) {
    thread_ = std::thread([this, result] {
      ASSERT_EQ(KxLRPCQListen(server_, &channel_, 5000), 0u);
      ASSERT_NE(channel_, nullptr);
      std::vector<uint8_t> login(2048);
      uint32_t n = static_cast<uint32_t>(login.size());
      ASSERT_EQ(KxLRPCQReadBuffer(channel_, login.data(), &n, 5000), 0u);
      login_size = n;
      ASSERT_EQ(KxLRPCQWrite(channel_, &result, 4, 5000), 0u);
    });
  }
  // The join also lets the test thread read channel_ and login_size, which the router thread
  // writes without a lock.
  void Join() { thread_.join(); }
  LrpcqServer* server_ = nullptr;
  LrpcqChannel* channel_ = nullptr;
  uint32_t login_size = 0;
  std::thread thread_;
};

// The library's log lines as "category|text".
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

// Formats with the library's own printf because its messages use conversions such as %r that
// standard printf does not have. A null category gives a line that begins with "|".
KxERR CatchLog(int, const char* category, const char* format, va_list args) {
  char text[2048];
  KxSysVSNPrintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> g(g_log_mutex);
  g_log_lines.push_back(std::string(category ? category : "") + "|" + text);
  return 0;
}

bool Logged(const std::string& line) {
  std::lock_guard<std::mutex> g(g_log_mutex);
  for (const std::string& l : g_log_lines)
    if (l == line) return true;
  return false;
}

class LocalDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // literal.
    char dir[] = "/tmp/lrpcq_dev_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("KXSYS_LRPCQ_DIR", (dir_ + "/run").c_str(), 1);
    port_ = std::to_string(getpid());
  }
  // gtest calls this after the test body has returned, so the body's routers and devices are
  // destroyed before the directory goes.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // `extra` brings its own leading semicolon, as in ";HOST=localhost".
  std::string Conn(const std::string& extra = "") const {
    return "APPNAME=probe;PASSWORD=secret;LRPCQ_PORT=" + port_ + extra;
  }
  std::string dir_, port_;
};

TEST_F(LocalDeviceTest, FramesTravelBothWaysAfterTheLogin) {
  LocalRouter router(port_);
  router.Accept(0);
  LocalDevice device(7);
  ASSERT_EQ(device.Connect(Conn().c_str(), 5000), 0u);
  router.Join();
  EXPECT_GT(router.login_size, 0u);
  ASSERT_EQ(device.WriteFrame(FrameSource::Raw(0x4010, 3, "hello", 5), 1000), 0u);
  uint8_t frame[64];
  uint32_t n = sizeof frame;
  ASSERT_EQ(KxLRPCQReadBuffer(router.channel_, frame, &n, 1000), 0u);
  // One frame is one channel packet: the LLMsg header followed directly by the five payload bytes.
  ASSERT_EQ(n, kLLHeaderSize + 5);
  LLMsgHeader h;
  std::memcpy(&h, frame, sizeof h);
  EXPECT_EQ(h.system_type, 0x4010u);
  EXPECT_EQ(h.param, 3u);
  EXPECT_EQ(std::memcmp(frame + kLLHeaderSize, "hello", 5), 0);
  // The router's frame back, and then one whose length lies.
  ASSERT_EQ(KxLRPCQWrite(router.channel_, frame, n, 1000), 0u);
  LLMsgHolder holder;
  ASSERT_EQ(device.Read(&holder, 1000), 0u);
  EXPECT_EQ(holder.system_type, 0x4010u);
  ASSERT_EQ(holder.RawSize(), 5u);
  EXPECT_EQ(std::memcmp(holder.RawData(), "hello", 5), 0);
  // Nothing is queued and the time-out is zero, so Read gives 0x6004, the code the multicast test
  // takes as "try again".
  EXPECT_EQ(device.Read(&holder, 0), 0x6004u);
  // The header now claims 500 bytes while the packet still carries 5. Read answers 0x6005, and
  // from then on the device reports itself unusable.
  h.data_length = 500;
  std::memcpy(frame, &h, sizeof h);
  ASSERT_EQ(KxLRPCQWrite(router.channel_, frame, n, 1000), 0u);
  EXPECT_EQ(device.Read(&holder, 1000), 0x6005u);
  EXPECT_FALSE(device.Usable());
}

// A host other than this machine is warned of; the connection goes on.
TEST_F(LocalDeviceTest, AHostThatIsNotLocalIsWarnedOfAndPassedOver) {
  KxSysLogSetCustLogger(KX_LOG_DEFAULT, &CatchLog, nullptr);
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "", "router.example", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    {
      std::lock_guard<std::mutex> g(g_log_mutex);
      g_log_lines.clear();
    }
    // Each pass reuses the same server name. That works because the device and then the router of
    // the previous pass are destroyed at the end of the loop body.
    LocalRouter router(port_);
    router.Accept(0);
    LocalDevice device(7);
    EXPECT_EQ(device.Connect(Conn(std::string(";HOST=") + host).c_str(), 5000), 0u);
    router.Join();
    const bool remote = std::string(host) == "router.example" || std::string(host) == "127.0.0.2";
    EXPECT_EQ(Logged(std::string("kxmq-cli|Lrpcq used, but host '") + host + "' is not local"), remote);
  }
  KxSysLogSetCustLogger(KX_LOG_DEFAULT, nullptr, nullptr);
}

TEST_F(LocalDeviceTest, ALoginRefusalIsTheConnectResult) {
  LocalRouter router(port_);
  router.Accept(0x601C);
  LocalDevice device(7);
  EXPECT_EQ(device.Connect(Conn().c_str(), 5000), 0x601Cu);
  router.Join();
  LocalDevice nobody(8);
  EXPECT_EQ(nobody.Connect("APPNAME=probe;LRPCQ_PORT=none", 500), KxERR_LRPCQ_NO_SERVER);
  // The port is that of the running router, but the string has no APPNAME, so Connect fails with
  // 2.
  EXPECT_EQ(nobody.Connect(("LRPCQ_PORT=" + port_).c_str(), 500), 2u);
}

TEST_F(LocalDeviceTest, SubscriptionUrlsAndOptions) {
  // The URL's own subcache_buffer is dropped and the time-out argument becomes session_timeout,
  // while from the connection string only subsocket_buffer is carried over.
  EXPECT_EQ(MakeSubscriptionUrl("mcast://239.1.1.1:5000;subcache_buffer=8", 3000) +
                MakeSubscriptionOptions("APPNAME=a;subsocket_buffer=4"),
            "mcast://239.1.1.1:5000;session_timeout=3000;subsocket_buffer=4");
}

#ifdef TAV_PYTHON3
TEST_F(LocalDeviceTest, AJoinedConnectionReceivesTheMulticastStreamInOrder) {
  if (!tavtest::OnlyLoopbackIsUp()) GTEST_SKIP() << tavtest::kNoPrivateNet;
  LocalRouter router(port_);
  router.Accept(0);
  LocalDevice device(9);
  ASSERT_EQ(device.Connect(Conn().c_str(), 5000), 0u);
  router.Join();
  const unsigned pid = static_cast<unsigned>(getpid());
  const std::string group = "239.202." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
  const uint16_t port = static_cast<uint16_t>(20000 + (pid + 7) % 30000);
  const std::string url = "mcast://" + group + ":" + std::to_string(port);
  KxMQIoctlArgs bad{KXMQ_IOCTL_JOIN_MULTICAST_GROUP, const_cast<char*>("mcast://10.0.0.1:5000"), 9, 1, 60000};
  EXPECT_EQ(device.Ioctl(&bad), 2u);
  KxMQIoctlArgs join{KXMQ_IOCTL_JOIN_MULTICAST_GROUP, const_cast<char*>(url.c_str()), 9, 1, 60000};
  ASSERT_EQ(device.Ioctl(&join), 0u);
  EXPECT_EQ(device.Ioctl(&join), 17u);
  const std::string stats = tavtest::ProcessScratch() + "mcast_dev_stats_" + std::to_string(pid);
  const std::string cmd = std::string(TAV_PYTHON3) + " " + TAV_SOURCE_DIR +
                          "/tools/mcast-publisher/mcast_publisher.py --group " + group + " --port " +
                          std::to_string(port) +
                          " --session 9 --first 1 --count 3000 --drop 0.05 --reorder 0.05 "
                          "--seed 3 --heartbeat-ms 20 --stats " +
                          stats;
  FILE* publisher = popen(cmd.c_str(), "w");
  ASSERT_NE(publisher, nullptr);
  uint64_t next = 1;
  LLMsgHolder holder;
  // The iteration limit ends the test even if messages stop coming, since a read that times out
  // also counts as a pass.
  for (int i = 0; i < 20000 && next <= 3000; ++i) {
    const KxError e = device.Read(&holder, 100);
    if (e == 0x6004u) continue;
    ASSERT_EQ(e, 0u);
    ASSERT_EQ(holder.system_type, kLLMulticastData);
    const uint8_t* p = holder.RawData();
    uint32_t off = 0;
    // One LLMsg may hold several records: the sequence number in bytes 0 to 7, the payload length
    // in bytes 12 to 15, then the payload. A record with l = 20 moves off by 36.
    while (off + 16 <= holder.RawSize()) {
      uint64_t seq;
      uint32_t l;
      std::memcpy(&seq, p + off, 8);
      std::memcpy(&l, p + off + 12, 4);
      ASSERT_EQ(seq, next);
      ++next;
      off += 16 + l;
    }
    EXPECT_EQ(off, holder.RawSize());
  }
  pclose(publisher);
  EXPECT_EQ(next, 3001u);
  KxMQIoctlArgs leave{KXMQ_IOCTL_LEAVE_MULTICAST_GROUP, nullptr, 0, 0, 0};
  EXPECT_EQ(device.Ioctl(&leave), 0u);
  // A silent group reports the session time-out through a status LLMsg.
  KxMQIoctlArgs quiet{KXMQ_IOCTL_JOIN_MULTICAST_GROUP, const_cast<char*>(url.c_str()), 9, 1, 50};
  ASSERT_EQ(device.Ioctl(&quiet), 0u);
  // Idle notices (status 0) may come first; the time-out follows.
  uint32_t status = 0;
  // Up to 200 reads of 20 ms allow about four seconds for a session time-out of 50 ms.
  for (int i = 0; i < 200 && status != 0xA006u; ++i) {
    if (device.Read(&holder, 20) != 0 || holder.system_type != kLLMulticastStatus) continue;
    std::memcpy(&status, holder.RawData(), 4);
    EXPECT_TRUE(status == 0 || status == 0xA006u) << status;
  }
  EXPECT_EQ(status, 0xA006u);
}
#endif

}  // namespace
}  // namespace kxsys::mq
