// Runs a fuzz target's entry point where no fuzzing engine is built: the
// files named on the command line (a folder stands for the files in it: the
// target's seed corpus), then mutations of them and of the inputs that came
// before (tests/support/fuzz_mutate.h: small edits, long runs, repeated
// chunks, splices) and random byte strings, for a bounded time
// (TAV_FUZZ_SECONDS, default 3) under the sanitizers. A crash or a
// sanitizer report ends the process with a failure; the seed is printed
// first so a run can be repeated (TAV_FUZZ_SEED).
//
// The loop also fails when it did not do its work: a seed file that cannot
// be read, no input run beyond the seeds, or (with seeds) no input of at
// least kLongInput bytes tried, since then no fault that needs a long input
// was within its reach.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fuzz_mutate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kLongInput = 32 * 1024;

bool ReadSeeds(const char* argument, std::vector<std::string>& pool) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_directory(argument, error)) {
    for (const auto& e : fs::directory_iterator(argument, error))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else {
    files.emplace_back(argument);
  }
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fuzz loop: cannot read %s\n", f.c_str());
      return false;
    }
    pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return true;
}

void Run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

int main(int argc, char** argv) {
  const char* seconds_env = std::getenv("TAV_FUZZ_SECONDS");
  const char* seed_env = std::getenv("TAV_FUZZ_SEED");
  const double seconds = seconds_env ? std::atof(seconds_env) : 3.0;
  const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                                 : static_cast<unsigned>(std::random_device{}());
  std::printf("fuzz loop: seed %u, %.1f s\n", seed, seconds);
  std::fflush(stdout);

  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i)
    if (!ReadSeeds(argv[i], pool)) return 1;
  const size_t seeds = pool.size();
  for (const std::string& s : pool) Run(s);

  std::mt19937 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  // A slow machine runs fewer inputs in the time: it goes on (ten times as
  // long at most) until the inputs have grown long.
  const auto last = start + std::chrono::duration<double>(seconds * 10);
  long runs = 0;
  size_t longest = 0;
  for (auto now = start; now < end || (seeds > 0 && longest < kLongInput && now < last);
       now = std::chrono::steady_clock::now()) {
    std::string input;
    if (!pool.empty() && rng() % 4 != 0) {
      input = tavtest::FuzzMutate(pool[rng() % pool.size()], rng, pool);
    } else {
      for (size_t n = rng() % 256; n > 0; --n) input += tavtest::FuzzByte(rng);
    }
    Run(input);
    longest = std::max(longest, input.size());
    // The seeds stay; the rest of the pool turns over.
    if (pool.size() < seeds + 256)
      pool.push_back(std::move(input));
    else
      pool[seeds + rng() % 256] = std::move(input);
    ++runs;
  }
  std::printf("fuzz loop: %zu seeds, %ld inputs, the longest %zu bytes\n", seeds, runs, longest);
  if (runs == 0) {
    std::fprintf(stderr, "fuzz loop: no input was run in %.1f s\n", seconds);
    return 1;
  }
  if (seeds > 0 && longest < kLongInput) {
    std::fprintf(stderr, "fuzz loop: no input reached %zu bytes\n", kLongInput);
    return 1;
  }
  return 0;
}
