// 10,000 MT598 agreement messages (subtype 101, about 1.5 KB each): written
// through the serialisation entry point and parsed back (header and body)
// through the parse entry points, against a plain pass that only splits the
// same CR LF texts into lines (the floor of any one-pass reader). Prints one
// ratio line per pair (messages per second, ours / reference).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt_body.h"
#include "formats/parsers/message_parser.h"

namespace {

constexpr int kMessages = 10000;

// One sample message, parsed once, serves as the template; the texts made from it differ only in
// the agreement number.
struct Corpus {
  tav::MessageHeaderRecord header{};
  // Held by pointer because the body is constructed from the header, which is known only after
  // ParseMtHeader has run in the constructor.
  std::unique_ptr<SMParser::MtBody> body;
  std::vector<std::string> texts;  // CR LF, as on the wire
  Corpus() {
    std::ifstream f(std::string(TAV_SOURCE_DIR) + "/formats/testdata/mt598_101.mt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string lf = ss.str();
    tav::ParseMtHeader(&header, lf.data(), lf.size());
    body = std::make_unique<SMParser::MtBody>(header);
    tav::ParseMtBody(&header, body->data(), lf.data(), lf.size());
    std::vector<char> buffer(65536);
    texts.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      // Three letters and ten digits make 13 characters, which fit the 17 bytes with the
      // terminator: i = 42 gives "AGR0000000042". All texts therefore carry a number of equal
      // length.
      std::snprintf(body->as<SMParser::Mt598AgreementData>()->agrnum, 17, "AGR%010d", i);
      tav::SerializeMessage(&header, body->data(), buffer.data(), buffer.size());
      // Takes the characters up to the first zero byte, so the serialised text has to be
      // terminated.
      texts.emplace_back(buffer.data());
    }
  }
};

// Built on the first call and then shared. The benchmarks call it before their timed loop, so
// reading the file and making the texts is not measured.
Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

void BM_Write(benchmark::State& state) {
  Corpus& c = TheCorpus();
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      // Changes the shared body, not the stored texts, so the benchmarks that read the texts are
      // unaffected. The cost of this formatting counts in the time.
      std::snprintf(c.body->as<SMParser::Mt598AgreementData>()->agrnum, 17, "AGR%010d", i);
      benchmark::DoNotOptimize(tav::SerializeMessage(&c.header, c.body->data(), buffer.data(), buffer.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_Parse(benchmark::State& state) {
  Corpus& c = TheCorpus();
  tav::MessageHeaderRecord h{};
  // A body separate from the corpus, reused for all messages, so its construction stays outside
  // the time.
  SMParser::MtBody body(c.header);
  for (auto _ : state) {
    for (const std::string& t : c.texts) {
      tav::ParseMtHeader(&h, t.data(), t.size());
      // Needs the header just parsed, so it stands between the two parse calls; the reused body is
      // initialised again before each message.
      SMParser::InitMtBody(h, body.data(), body.size());
      benchmark::DoNotOptimize(tav::ParseMtBody(&h, body.data(), t.data(), t.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_WriteAndParse(benchmark::State& state) {
  Corpus& c = TheCorpus();
  std::vector<char> buffer(65536);
  tav::MessageHeaderRecord h{};
  SMParser::MtBody body(c.header);
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      std::snprintf(c.body->as<SMParser::Mt598AgreementData>()->agrnum, 17, "AGR%010d", i);
      tav::SerializeMessage(&c.header, c.body->data(), buffer.data(), buffer.size());
      // The parsers take a length, so finding the end of the text is part of the measured round
      // trip.
      const size_t n = std::strlen(buffer.data());
      tav::ParseMtHeader(&h, buffer.data(), n);
      SMParser::InitMtBody(h, body.data(), body.size());
      benchmark::DoNotOptimize(tav::ParseMtBody(&h, body.data(), buffer.data(), n));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The reference: every text split into its lines, nothing more.
void BM_LineSplit(benchmark::State& state) {
  Corpus& c = TheCorpus();
  for (auto _ : state) {
    size_t lines = 0, bytes = 0;
    for (const std::string& t : c.texts) {
      std::string_view rest(t);
      // For "A\r\nB" the first pass finds the newline at 2, cuts the CR and counts 1 byte; the
      // second takes "B" and leaves. The result is 2 lines and 2 bytes. A text that ends with a
      // newline adds no empty last line.
      while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bytes += line.size();
        ++lines;
        // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
    // The sums have no other use; without these calls the compiler could drop the splitting.
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The last two arguments are registered benchmark names, so renaming a function means changing
  // them here too.
  reporter.Ratio("mt598_write", "BM_Write", "BM_LineSplit");
  reporter.Ratio("mt598_parse", "BM_Parse", "BM_LineSplit");
  reporter.Ratio("mt598_write_and_parse", "BM_WriteAndParse", "BM_LineSplit");
  benchmark::Shutdown();
  return 0;
}
