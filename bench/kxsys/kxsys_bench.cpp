// The printf engine against glibc snprintf on formats both understand, and
// decimal parse, format, add and multiply against double parsing and
// formatting; each pair prints the ratio (library time / reference time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_printf.h"

namespace {

std::map<std::string, double>& Times() {
  static std::map<std::string, double> t;
  return t;
}


#define PAIR(name, lib_body, ref_body)                       \
  void BM_##name##_Kx(benchmark::State& state) {            \
    for (auto _ : state) {                                    \
      lib_body;                                               \
    }                                                         \
  }                                                           \
  void BM_##name##_Ref(benchmark::State& state) {           \
    for (auto _ : state) {                                    \
      ref_body;                                               \
    }                                                         \
  }                                                           \
  BENCHMARK(BM_##name##_Kx);                                  \
  BENCHMARK(BM_##name##_Ref);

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
volatile double g_x = 1234567.89, g_y = -98765.43;

PAIR(DecimalParse, benchmark::DoNotOptimize(KxBCDIIGetFromStr(&g_r, "1234567.89")),
     benchmark::DoNotOptimize(std::strtod("1234567.89", nullptr)))
PAIR(DecimalFormat, benchmark::DoNotOptimize(KxBCDIIFormat(g_buf, &g_a, -1, 0)),
     benchmark::DoNotOptimize(std::snprintf(g_buf, sizeof(g_buf), "%.2f", g_x)))
PAIR(DecimalAdd, benchmark::DoNotOptimize(KxBCDIIAdd(&g_r, &g_a, &g_b)), benchmark::DoNotOptimize(g_x + g_y))
PAIR(DecimalMul, benchmark::DoNotOptimize(KxBCDIIMul(&g_r, &g_a, &g_b)), benchmark::DoNotOptimize(g_x * g_y))

// Prints library / reference for every pair after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) Times()[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, t] : Times()) {
      const auto pos = name.rfind("_Kx");
      if (pos == std::string::npos) continue;
      const auto ref = Times().find(name.substr(0, pos) + "_Ref");
      if (ref != Times().end() && ref->second > 0)
        std::printf("ratio %-20s %.2f (library / reference)\n", name.substr(3, pos - 3).c_str(), t / ref->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
