// The message-queue client over TCP on loopback against a raw TCP exchange
// of frames of the same size, in the same run: request/reply round trips
// (SendMsg answered by a minimal router) and one-way throughput (PostMsg),
// each against a plain socket ping-pong or stream of equal frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "kxsys/kx_mq.h"
#include "kxsys/kx_msg.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t kSig = 0x29292D3B;
constexpr uint32_t kSend = 0x4015, kReply = 0x4005, kMessage = 0x4004, kStatus = 0x5002, kEcho = 0x12001;

bool ReadAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t k = platform::SocketReceive(fd, b, n);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool WriteAll(int fd, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t k = platform::SocketSend(fd, b, n);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

std::vector<uint8_t> Frame(uint32_t type, const void* data, uint32_t size) {
  std::vector<uint8_t> f(20 + size);
  const uint32_t h[5] = {kSig, 1, size, type, 0};
  std::memcpy(f.data(), h, 20);
  if (size) std::memcpy(f.data() + 20, data, size);
  return f;
}

// A router as small as the protocol allows: login result, one status
// notice, then sends answered with their own block as the reply, posts
// taken, echo LLMsgs returned. Without a login block (the reference
// client) send frames are echoed as they came and posts are taken.
class MiniRouter {
 public:
  explicit MiniRouter(bool protocol) : protocol_(protocol) {
    listener_ = platform::TcpListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~MiniRouter() {
    platform::SocketShutdown(listener_);
    platform::SocketClose(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    const int fd = platform::TcpAccept(listener_);
    if (fd < 0) return;
    platform::SocketSetNoDelay(fd, true);
    if (protocol_ && !Login(fd)) return platform::SocketClose(fd);
    std::vector<uint8_t> data;
    for (;;) {
      uint32_t h[5];
      if (!ReadAll(fd, h, 20)) break;
      data.resize(h[2]);
      if (h[2] && !ReadAll(fd, data.data(), h[2])) break;
      if (h[3] == kEcho || (!protocol_ && h[3] == kSend)) {
        if (!WriteAll(fd, h, 20) || (h[2] && !WriteAll(fd, data.data(), h[2]))) break;
      } else if (h[3] == kSend) {
        uint64_t send_id = 0, reply_id = 0;
        uint32_t type = 0, body_size = 0;
        const char *from = nullptr, *to = nullptr, *category = nullptr;
        const void* body = nullptr;
        const uint8_t* block = data.data() + 4;
        const uint32_t size = h[2] - 4;
        if (KxMsgGetStandartFieldsFromBlock(block, size, &type, &send_id, &reply_id, &from, &to, &category, &body,
                                            &body_size) != 0)
          break;
        // The reply id follows the tag item (9 bytes), the signature, the type and the send id.
        std::memcpy(data.data() + 4 + 25, &send_id, 8);
        const uint32_t r[5] = {kSig, 1, size, kReply, 0};
        if (!WriteAll(fd, r, 20) || !WriteAll(fd, block, size)) break;
      }
    }
    platform::SocketClose(fd);
  }

  bool Login(int fd) {
    char ch = 1;
    int zeros = 0;
    while (zeros < 2) {
      if (!ReadAll(fd, &ch, 1)) return false;
      if (ch == 0) ++zeros;
    }
    const uint32_t ok = 0;
    if (!WriteAll(fd, &ok, 4)) return false;
    KxMsgHandle m = nullptr;
    KxMsgCreateMessage(&m);
    KxMsgSetCategory(m, "Kx_System");
    KxMsgSetType(m, 1);
    KxMsgSetFieldUINT32(m, "Kx_RouterState", 0x40000);
    KxMsgSetFieldUINT32(m, "Kx_LoginId", 0);
    KxMsgSetFieldStr(m, "Kx_RouterName", "bench");
    uint32_t size = 0;
    KxMsgGetMessageBlockSize(m, &size);
    std::vector<uint8_t> block(size);
    KxMsgSaveMessageToBlock(m, block.data(), size);
    KxMsgFreeMessage(m);
    const std::vector<uint8_t> f = Frame(kStatus, block.data(), size);
    return WriteAll(fd, f.data(), f.size());
  }

  bool protocol_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::thread thread_;
};

// Sets a body of n bytes (and the fields a send fills in); the size of the
// LL_SEND frame that carries the message.
uint32_t SetBody(KxMsgHandle msg, uint32_t n) {
  std::vector<char> body(n, 'x');
  KxMsgSetBody(msg, body.data(), n);
  KxMsgSetSendId(msg, 0x8000000000000001ULL);
  KxMsgSetAddrFrom(msg, "bench.bench");
  uint32_t size = 0;
  KxMsgGetMessageBlockSize(msg, &size);
  return 20 + 4 + size;
}

uint32_t SendFrameSize(uint32_t n) {
  KxMsgHandle m = nullptr;
  KxMsgCreateMessage(&m);
  KxMsgSetAddrTo(m, "bench.peer");
  KxMsgSetCategory(m, "bench");
  const uint32_t size = SetBody(m, n);
  KxMsgFreeMessage(m);
  return size;
}

struct Client {
  explicit Client(uint16_t port) {
    KxMQStartup();
    KxMQCreateConnection(&handle);
    const std::string s = "APPNAME=bench;PORT=" + std::to_string(port);
    int fatal = 0;
    ok = KxMQConnectEx(handle, s.c_str(), 3000, &fatal) == 0;
    KxMsgCreateMessage(&msg);
    KxMsgSetAddrTo(msg, "bench.peer");
    KxMsgSetCategory(msg, "bench");
  }
  ~Client() {
    KxMsgFreeMessage(msg);
    KxMQFreeConnection(handle);
    KxMQCleanup();
  }
  // Gives the message a body of n bytes; the size of its send frame.
  uint32_t SendFrameSize(uint32_t n) { return SetBody(msg, n); }
  uint32_t handle = 0;
  KxMsgHandle msg = nullptr;
  bool ok = false;
};

struct RawClient {
  explicit RawClient(uint16_t port) {
    fd = platform::TcpSocketCreate();
    sockaddr_in a{};
    platform::ResolveIPv4("127.0.0.1", port, &a);
    ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    platform::SocketSetNoDelay(fd, true);
  }
  ~RawClient() { platform::SocketClose(fd); }
  int fd = -1;
  bool ok = false;
};

void BM_RoundTrip_Mq(benchmark::State& state) {
  MiniRouter router(true);
  Client c(router.port());
  if (!c.ok) return state.SkipWithError("connect failed");
  c.SendFrameSize(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    KxMsgHandle reply = nullptr;
    if (KxMQSendMsg(c.handle, c.msg, &reply, 5000) != 0 || reply == nullptr) return state.SkipWithError("send");
    KxMsgFreeMessage(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTrip_Raw(benchmark::State& state) {
  MiniRouter router(false);
  RawClient c(router.port());
  const uint32_t total = SendFrameSize(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> f = Frame(kSend, std::vector<uint8_t>(total - 20, 'x').data(), total - 20);
  std::vector<uint8_t> in(total);
  for (auto _ : state) {
    if (!WriteAll(c.fd, f.data(), f.size()) || !ReadAll(c.fd, in.data(), in.size())) return state.SkipWithError("io");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OneWay_Mq(benchmark::State& state) {
  MiniRouter router(true);
  Client c(router.port());
  if (!c.ok) return state.SkipWithError("connect failed");
  c.SendFrameSize(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    if (KxMQPostMsg(c.handle, c.msg) != 0) return state.SkipWithError("post");
  }
  // All posts have reached the router once an echo comes back behind them.
  KxMQPostLLMsg(c.handle, kEcho, 0, nullptr, 0);
  KxMsgHandle x = nullptr;
  KxMQGetMsg(c.handle, &x, 5000);
  state.SetItemsProcessed(state.iterations());
}

void BM_OneWay_Raw(benchmark::State& state) {
  MiniRouter router(false);
  RawClient c(router.port());
  const uint32_t total = SendFrameSize(static_cast<uint32_t>(state.range(0))) - 4;  // a post has no prefix
  std::vector<uint8_t> f = Frame(kMessage, std::vector<uint8_t>(total - 20, 'x').data(), total - 20);
  for (auto _ : state) {
    if (!WriteAll(c.fd, f.data(), f.size())) return state.SkipWithError("io");
  }
  // All frames have reached the peer once an echo comes back behind them.
  const std::vector<uint8_t> sync = Frame(kEcho, nullptr, 0);
  uint8_t back[20];
  if (!WriteAll(c.fd, sync.data(), sync.size()) || !ReadAll(c.fd, back, 20)) state.SkipWithError("io");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RoundTrip_Mq)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_RoundTrip_Raw)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_OneWay_Mq)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_OneWay_Raw)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"64", "4096"}) {
    const std::string s = size;
    reporter.Ratio("mq_round_trip_" + s, "BM_RoundTrip_Mq/" + s + "/real_time", "BM_RoundTrip_Raw/" + s + "/real_time");
    reporter.Ratio("mq_one_way_" + s, "BM_OneWay_Mq/" + s + "/real_time", "BM_OneWay_Raw/" + s + "/real_time");
  }
  benchmark::Shutdown();
  return 0;
}
