// The local shared-memory channel against a pipe carrying the same messages
// to another process: per batch, the writer sends 10000 messages of one size
// and waits until the reader process has taken them all (it answers each
// batch with one byte on a separate pipe, the same for both). Prints one
// ratio line per message size (our speed / the pipe's).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kxsys/kx_lrpcq.h"

namespace {

// Each benchmark forks a reader and keeps the writer in the benchmark process; starting the reader
// and connecting to it happen before the timed loop. The reader counts messages and acknowledges
// each full batch, and the writer blocks on that byte before it begins the next batch. The
// environment set in main has to be in place before the forks, because the children inherit it.
constexpr int kBatch = 10000;

// A pipe may hand over fewer bytes than asked, so the loop goes on until n are in. End of file or
// an error gives false, even after part of the data has arrived.
bool ReadFull(int fd, void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

struct Child {
  pid_t pid = -1;
  int ack = -1;
};

void Ack(int fd) {
  const char one = 1;
  // _exit ends the forked child without running the exit handlers or flushing the stdio buffers it
  // inherited from the parent.
  if (write(fd, &one, 1) != 1) _exit(3);
}

void Wait(Child& c) {
  if (c.ack >= 0) close(c.ack);
  if (c.pid > 0) waitpid(c.pid, nullptr, 0);
}

void BM_Channel(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  // Built before the fork, so both processes use the same name; process 4321 gives "bench4321".
  const std::string name = "bench" + std::to_string(getpid());
  int ack[2], ready[2];
  if (pipe(ack) != 0 || pipe(ready) != 0) return state.SkipWithError("pipe");
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    LrpcqServer* server = nullptr;
    if (KxLRPCQCreateServer(name.c_str(), &server) != 0) _exit(2);
    // Sent only once the server exists: the parent waits for this byte before it connects.
    Ack(ready[1]);
    LrpcqChannel* channel = nullptr;
    while (channel == nullptr)
      if (KxLRPCQListen(server, &channel, 10000) != 0) _exit(2);
    for (long n = 1;; ++n) {
      const void* p = nullptr;
      uint32_t got = 0;
      if (KxLRPCQRead(channel, &p, &got, 10000) != 0) break;
      KxLRPCQFinishReading(channel);
      // Counting from 1 puts the answer behind message 10000, 20000 and so on, after that message
      // has been released.
      if (n % kBatch == 0) Ack(ack[1]);
    }
    _exit(0);
  }
  // With the parent's copies of the write ends closed, a reader that exits early shows up as end
  // of file in ReadFull instead of blocking it forever.
  close(ack[1]);
  close(ready[1]);
  child.ack = ack[0];
  char c;
  if (!ReadFull(ready[0], &c, 1)) return state.SkipWithError("reader did not start");
  close(ready[0]);
  LrpcqChannel* channel = nullptr;
  KxLRPCQCreate(&channel);
  if (KxLRPCQConnect(channel, name.c_str(), 1 << 20, KxLRPCQ_WRITE, 5000) != 0) return state.SkipWithError("connect");
  std::vector<char> message(size, 'm');
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      if (KxLRPCQWrite(channel, message.data(), size, 10000) != 0) return state.SkipWithError("write");
    // Waiting inside the timed loop charges the reader's work on the batch to the iteration, not
    // just the writes.
    if (!ReadFull(child.ack, &c, 1)) return state.SkipWithError("ack");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  KxLRPCQFree(channel);
  Wait(child);
}

void BM_Pipe(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  int data[2], ack[2];
  if (pipe(data) != 0 || pipe(ack) != 0) return state.SkipWithError("pipe");
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    // Without this the child would itself hold a write end open and never see end of file when the
    // parent closes its own.
    close(data[1]);
    std::vector<char> buffer(size);
    for (long n = 1; ReadFull(data[0], buffer.data(), size); ++n)
      if (n % kBatch == 0) Ack(ack[1]);
    _exit(0);
  }
  close(data[0]);
  close(ack[1]);
  child.ack = ack[0];
  std::vector<char> message(size, 'm');
  char c;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      if (write(data[1], message.data(), size) != static_cast<ssize_t>(size)) return state.SkipWithError("write");
    if (!ReadFull(child.ack, &c, 1)) return state.SkipWithError("ack");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Must come before Wait: the end of file ends the reader's loop, and waitpid would otherwise
  // block on a reader still waiting for data.
  close(data[1]);
  Wait(child);
}

// Wall time is used because the reader's share runs in another process. Arg and UseRealTime extend
// the name, as in "BM_Channel/64/real_time", and main builds the same strings to find the results.
BENCHMARK(BM_Channel)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_Pipe)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/lrpcq_bench_XXXXXX";
  if (mkdtemp(dir) != nullptr) setenv("KXSYS_LRPCQ_DIR", (std::string(dir) + "/run").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"64", "1024"})
    reporter.Ratio(std::string("LocalChannelVsPipe_") + size, std::string("BM_Channel/") + size + "/real_time",
                   std::string("BM_Pipe/") + size + "/real_time");
  benchmark::Shutdown();
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
