// Runs a fuzz target's entry point where no fuzzing engine is built: seeded
// random byte strings, mutations of the inputs that came before, and the
// files named on the command line, for a bounded time (TAV_FUZZ_SECONDS,
// default 3) under the sanitizers. A crash or a sanitizer report ends the
// process with a failure; the seed is printed first so a run can be
// repeated (TAV_FUZZ_SEED).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  const char* seconds_env = std::getenv("TAV_FUZZ_SECONDS");
  const char* seed_env = std::getenv("TAV_FUZZ_SEED");
  const double seconds = seconds_env ? std::atof(seconds_env) : 3.0;
  const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                                 : static_cast<unsigned>(std::random_device{}());
  std::printf("fuzz loop: seed %u, %.1f s\n", seed, seconds);
  std::fflush(stdout);

  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Bytes that structured texts are made of weigh more than the others.
  static const char kAlphabet[] = "<>/=\"' \n\t&;:!?-[]abcxyz0123456789#%";
  std::mt19937 rng(seed);
  auto byte = [&]() -> char {
    return rng() % 4 ? kAlphabet[rng() % (sizeof kAlphabet - 1)] : static_cast<char>(rng() % 256);
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  for (const std::string& s : pool) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  while (std::chrono::steady_clock::now() < end) {
    std::string input;
    if (!pool.empty() && rng() % 2) {
      input = pool[rng() % pool.size()];
      for (unsigned k = 1 + rng() % 8; k > 0; --k) {
        const size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
        switch (rng() % 3) {
          case 0:
            input.insert(at, 1, byte());
            break;
          case 1:
            if (at < input.size()) input.erase(at, 1 + rng() % 4);
            break;
          default:
            if (at < input.size()) input[at] = byte();
            break;
        }
      }
    } else {
      for (size_t n = rng() % 256; n > 0; --n) input += byte();
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    if (pool.size() < 256)
      pool.push_back(input);
    else
      pool[rng() % pool.size()] = input;
    ++runs;
  }
  std::printf("fuzz loop: %ld inputs\n", runs);
  return 0;
}
