// The printf engine against glibc snprintf on the same formats, and decimal
// parse, format, add and multiply against references doing the same work:
// strtod and snprintf for the texts, typed scaled int64_t / __int128 integers
// with the same precision checks, flags and half-up rounding for the
// arithmetic. Prints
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

#define PAIR(name, lib_body, ref_body) \
  void BM_##name##_Kx(benchmark::State& state) { \
    for (auto _ : state) { \
      lib_body; \
    } \
  } \
  void BM_##name##_Ref(benchmark::State& state) { \
    for (auto _ : state) { \
      ref_body; \
    } \
  } \
  BENCHMARK(BM_##name##_Kx); \
  BENCHMARK(BM_##name##_Ref); \
  const bool name##_listed = (Pairs().push_back(#name), true);

char g_buf[256];

PAIR(PrintfInts,
     benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "%d|%5u|%08x|%-6d|", 123456, 42u, 0xBEEFu, -7)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%d|%5u|%08x|%-6d|", 123456, 42u, 0xBEEFu, -7)))
PAIR(PrintfStrings,
     benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "user %s logged in from %-12s port %d", "operator1",
                                            "10.0.0.15", 702)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "user %s logged in from %-12s port %d", "operator1",
                                            "10.0.0.15", 702)))
PAIR(PrintfDouble, benchmark::DoNotOptimize(KxSysSNPrintf(g_buf, sizeof(g_buf), "%.2f %e", 12345.678, 0.000123)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%.2f %e", 12345.678, 0.000123)))

KxBCDII Make(const char* text) {
  KxBCDII v;
  KxBCDIIInit(&v, KxBCDII_TYPE(17, 2));
  KxBCDIIGetFromStr(&v, text);
  return v;
}
KxBCDII g_a = Make("1234567.89"), g_b = Make("-98765.43"), g_r = Make("0");

// The reference decimal: a scaled 64-bit integer carrying its precision and
// scale, as the library's values carry their type word. Add and multiply
// bring the operands to a common scale, compute exactly in 64 or 128 bits,
// round half up to the result's scale and check its precision, with the
// same result flags.
struct Fixed {
  int64_t v;
  int8_t p, s;
};

constexpr int64_t kPow10[19] = {1,
                                10,
                                100,
                                1000,
                                10000,
                                100000,
                                1000000,
                                10000000,
                                100000000,
                                1000000000,
                                10000000000,
                                100000000000,
                                1000000000000,
                                10000000000000,
                                100000000000000,
                                1000000000000000,
                                10000000000000000,
                                100000000000000000,
                                1000000000000000000};

// value * 10^-scale into r: rounded half up to r.s, NaN when it does not fit r.p.
inline uint32_t FixedFit(Fixed& r, __int128 value, int scale) {
  const bool neg = value < 0;
  unsigned __int128 m = neg ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  uint32_t flags = 0;
  if (scale > r.s) {
    const unsigned __int128 unit = kPow10[scale - r.s];
    const unsigned __int128 rem = m % unit;
    m /= unit;
    if (rem) {
      flags |= KxBCDII_ROUNDED;
      if (rem >= unit / 2) ++m;
    }
  } else if (scale < r.s) {
    m *= kPow10[r.s - scale];
  }
  if (m >= static_cast<unsigned __int128>(kPow10[r.p])) return flags | KxBCDII_OVERFLOW | KxBCDII_NAN_RESULT;
  r.v = neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  return flags | (m == 0 ? KxBCDII_ZERO : neg ? KxBCDII_NEGATIVE : 0u);
}
inline uint32_t FixedAdd(Fixed& r, const Fixed& a, const Fixed& b) {
  const int s = a.s > b.s ? a.s : b.s;
  return FixedFit(r, static_cast<__int128>(a.v) * kPow10[s - a.s] + static_cast<__int128>(b.v) * kPow10[s - b.s], s);
}
inline uint32_t FixedMul(Fixed& r, const Fixed& a, const Fixed& b) {
  return FixedFit(r, static_cast<__int128>(a.v) * b.v, a.s + b.s);
}

Fixed g_x{123456789, 17, 2}, g_y{-9876543, 17, 2}, g_z{0, 17, 2};

PAIR(DecimalParse, benchmark::DoNotOptimize(KxBCDIIGetFromStr(&g_r, "1234567.89")),
     benchmark::DoNotOptimize(std::strtod("1234567.89", nullptr)))
PAIR(DecimalFormat, benchmark::DoNotOptimize(KxBCDIIFormat(g_buf, &g_a, -1, 0)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%lld.%02lld", static_cast<long long>(g_x.v / 100),
                                            static_cast<long long>(g_x.v % 100))))
PAIR(DecimalAdd, benchmark::DoNotOptimize(g_a); benchmark::DoNotOptimize(KxBCDIIAdd(&g_r, &g_a, &g_b));
     benchmark::DoNotOptimize(g_r), benchmark::DoNotOptimize(g_x); benchmark::DoNotOptimize(FixedAdd(g_z, g_x, g_y));
     benchmark::DoNotOptimize(g_z))
PAIR(DecimalMul, benchmark::DoNotOptimize(g_a); benchmark::DoNotOptimize(KxBCDIIMul(&g_r, &g_a, &g_b));
     benchmark::DoNotOptimize(g_r), benchmark::DoNotOptimize(g_x); benchmark::DoNotOptimize(FixedMul(g_z, g_x, g_y));
     benchmark::DoNotOptimize(g_z))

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
