// lrpcq_peer <server name>: creates the local-channel server, prints
// "ready <pid>", takes one channel and reads messages until the writer
// closes it. A message is a u64 sequence number followed by bytes
// (seq + i) & 0xFF; numbers must follow each other from the first one.
// Prints "received <n> first <seq> last <seq> bad <n>" and exits 0 (2 when
// no channel came, 3 on a read failure other than the close).
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kxsys/kx_lrpcq.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lrpcq_peer <server name>\n");
    return 1;
  }
  LrpcqServer* server = nullptr;
  if (KxLRPCQCreateServer(argv[1], &server) != 0) return 1;
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  LrpcqChannel* channel = nullptr;
  for (int i = 0; i < 100 && channel == nullptr; ++i) KxLRPCQListen(server, &channel, 200);
  if (channel == nullptr) return 2;
  uint64_t received = 0, first = 0, last = 0, bad = 0;
  KxERR e = 0;
  for (;;) {
    const void* p = nullptr;
    uint32_t n = 0;
    e = KxLRPCQRead(channel, &p, &n, 10000);
    if (e != 0) break;
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t seq = 0;
    if (n < 8) {
      ++bad;
    } else {
      std::memcpy(&seq, b, 8);
      if (received == 0) first = seq;
      if (received != 0 && seq != last + 1) ++bad;
      for (uint32_t i = 8; i < n; ++i)
        if (b[i] != static_cast<uint8_t>(seq + i)) {
          ++bad;
          break;
        }
      last = seq;
    }
    ++received;
    KxLRPCQFinishReading(channel);
  }
  std::printf("received %" PRIu64 " first %" PRIu64 " last %" PRIu64 " bad %" PRIu64 "\n", received, first, last, bad);
  KxLRPCQFree(channel);
  KxLRPCQFreeServer(server);
  return e == 0x16001u ? 0 : 3;
}
