// The printf engine against glibc snprintf on the same formats, and decimal
// parse, format, add and multiply against references doing the same work:
// strtod and snprintf for the texts, scaled int64_t / __int128 integers with
// the same precision checks and half-up rounding for the arithmetic. Prints
// one ratio line per pair (our speed / the reference's).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kxsys/kx_bcd.h"
#include "kxsys/kx_printf.h"

namespace {

std::vector<std::string>& Pairs() {
  static std::vector<std::string> names;
  return names;
}

#define PAIR(name, lib_body, ref_body)                 \
  void BM_##name##_Kx(benchmark::State& state) {       \
    for (auto _ : state) {                             \
      lib_body;                                        \
    }                                                  \
  }                                                    \
  void BM_##name##_Ref(benchmark::State& state) {      \
    for (auto _ : state) {                             \
      ref_body;                                        \
    }                                                  \
  }                                                    \
  BENCHMARK(BM_##name##_Kx);                           \
  BENCHMARK(BM_##name##_Ref);                          \
  const bool name##_listed = (Pairs().push_back(#name), true);

char g_buf[256];

PAIR(PrintfInts, benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "%d|%5u|%08x|%-6d|", 123456, 42u, 0xBEEFu, -7)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%d|%5u|%08x|%-6d|", 123456, 42u, 0xBEEFu, -7)))
PAIR(PrintfStrings, benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "user %s logged in from %-12s port %d", "operator1", "10.0.0.15", 702)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "user %s logged in from %-12s port %d", "operator1", "10.0.0.15", 702)))
PAIR(PrintfDouble, benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "%.2f %e", 12345.678, 0.000123)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%.2f %e", 12345.678, 0.000123)))

KxBCDII Make(const char* text) {
  KxBCDII v;
  KxBCDIIInit(&v, KxBCDII_TYPE(17, 2));
  KxBCDIIGetFromStr(&v, text);
  return v;
}
KxBCDII g_a = Make("1234567.89"), g_b = Make("-98765.43"), g_r = Make("0");

// The reference decimal: precision 17, scale 2, held as hundredths.
constexpr int64_t kLimit = 100000000000000000;  // 10^17: the first value precision 17 cannot hold
int64_t g_x = 123456789, g_y = -9876543, g_z = 0;

// a + b with the overflow check of the result type; returns the flags.
inline uint32_t FixedAdd(int64_t& r, int64_t a, int64_t b) {
  const int64_t s = a + b;
  if (s >= kLimit || s <= -kLimit) return KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
  r = s;
  return s == 0 ? KxBCDII_ZERO : (s < 0 ? KxBCDII_NEGATIVE : 0);
}
// a x b at scale 4, rounded half away from zero back to scale 2.
inline uint32_t FixedMul(int64_t& r, int64_t a, int64_t b) {
  const __int128 p = static_cast<__int128>(a) * b;
  const __int128 m = p < 0 ? -p : p;
  const __int128 q = (m + 50) / 100;
  if (q >= kLimit) return KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
  r = static_cast<int64_t>(p < 0 ? -q : q);
  uint32_t flags = (m % 100) ? KxBCDII_ROUNDED : 0;
  return flags | (r == 0 ? KxBCDII_ZERO : (r < 0 ? KxBCDII_NEGATIVE : 0));
}

PAIR(DecimalParse, benchmark::DoNotOptimize(KxBCDIIGetFromStr(&g_r, "1234567.89")),
     benchmark::DoNotOptimize(std::strtod("1234567.89", nullptr)))
PAIR(DecimalFormat, benchmark::DoNotOptimize(KxBCDIIFormat(g_buf, &g_a, -1, 0)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%lld.%02lld", static_cast<long long>(g_x / 100),
                                            static_cast<long long>(g_x % 100))))
PAIR(DecimalAdd, benchmark::DoNotOptimize(g_a); benchmark::DoNotOptimize(KxBCDIIAdd(&g_r, &g_a, &g_b));
     benchmark::DoNotOptimize(g_r),
     benchmark::DoNotOptimize(g_x); benchmark::DoNotOptimize(FixedAdd(g_z, g_x, g_y)); benchmark::DoNotOptimize(g_z))
PAIR(DecimalMul, benchmark::DoNotOptimize(g_a); benchmark::DoNotOptimize(KxBCDIIMul(&g_r, &g_a, &g_b));
     benchmark::DoNotOptimize(g_r),
     benchmark::DoNotOptimize(g_x); benchmark::DoNotOptimize(FixedMul(g_z, g_x, g_y)); benchmark::DoNotOptimize(g_z))

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& name : Pairs()) reporter.Ratio(name, "BM_" + name + "_Kx", "BM_" + name + "_Ref");
  benchmark::Shutdown();
  return 0;
}
