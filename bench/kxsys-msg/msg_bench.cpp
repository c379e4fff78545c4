// Messages of ten fields composed into their block and parsed back, against
// packing and unpacking the same ten values with memcpy into a flat buffer
// (the floor). Each iteration handles 1,000,000 messages. Prints one ratio
// line (our speed / the floor's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "kxsys/kx_msg.h"

namespace {

// Both benchmarks derive the same values from the message index, store them, read them back and
// add them to a sum, so the two differ in how the values are stored and not in what is computed.
// The message type is written but read back in neither. main runs both first and only then asks
// the reporter for the ratio, which needs both results.
constexpr int kMessages = 1000000;
const char* const kNames[10] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};

void MessageBlocks(benchmark::State& state) {
  std::vector<uint8_t> block(1024);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      KxMsgHandle m = nullptr;
      KxMsgCreateMessage(&m);
      KxMsgSetType(m, 5);
      for (int f = 0; f < 8; ++f) KxMsgSetFieldUINT32(m, kNames[f], static_cast<uint32_t>(i + f));
      KxMsgSetFieldUINT64(m, kNames[8], static_cast<uint64_t>(i));
      KxMsgSetFieldStr(m, kNames[9], "text value");
      uint32_t size = 0;
      KxMsgGetMessageBlockSize(m, &size);
      KxMsgSaveMessageToBlock(m, block.data(), size);
      KxMsgFreeMessage(m);
      KxMsgHandle r = nullptr;
      uint32_t consumed = 0;
      KxMsgCreateMessageFromBlock(block.data(), size, &r, &consumed);
      for (int f = 0; f < 8; ++f) {
        uint32_t v = 0;
        KxMsgCopyFieldUINT32(r, kNames[f], &v);
        sum += v;
      }
      uint64_t v64 = 0;
      KxMsgCopyFieldUINT64(r, kNames[8], &v64);
      const char* text = nullptr;
      KxMsgGetStrField(r, kNames[9], &text);
      // For i = 0 the eight fields add 0 + 1 + ... + 7 = 28, v64 adds 0 and the letter 't' adds
      // 116, so the message adds 144, as in FlatMemcpy. The text is read before r is freed.
      sum += v64 + static_cast<uint8_t>(text[0]);
      KxMsgFreeMessage(r);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void FlatMemcpy(benchmark::State& state) {
  std::vector<uint8_t> flat(1024);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      uint8_t* p = flat.data();
      const uint32_t type = 5;
      std::memcpy(p, &type, 4);
      p += 4;
      for (int f = 0; f < 8; ++f) {
        const uint32_t v = static_cast<uint32_t>(i + f);
        std::memcpy(p, &v, 4);
        p += 4;
      }
      const uint64_t v64 = static_cast<uint64_t>(i);
      std::memcpy(p, &v64, 8);
      p += 8;
      // Eleven bytes are the ten characters and the terminating zero, which brings the message to
      // 4 + 32 + 8 + 11 = 55 bytes.
      std::memcpy(p, "text value", 11);
      benchmark::ClobberMemory();
      const uint8_t* q = flat.data() + 4;
      for (int f = 0; f < 8; ++f) {
        uint32_t v;
        std::memcpy(&v, q, 4);
        q += 4;
        sum += v;
      }
      uint64_t r64;
      std::memcpy(&r64, q, 8);
      // q has passed the eight 32-bit values but not the 64-bit one, so q[8] is the first letter
      // of the text.
      sum += r64 + q[8];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// One iteration is already a million messages, so the count is fixed at one instead of being
// searched for by the library.
BENCHMARK(MessageBlocks)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FlatMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("msg_compose_parse", "MessageBlocks", "FlatMemcpy");
  benchmark::Shutdown();
  return 0;
}
