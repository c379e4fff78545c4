// The fuzz entries in a seeded loop under the sanitizers, a few seconds at
// most: mutations of the golden texts, of the seed corpus and of a written
// TAVDoc that also grow them to tens of kilobytes (long names and values,
// repeated fields, spliced pieces). Each entry checks what it read (every
// text field terminated inside its array; no exception leaves the parser);
// the loop checks that it reached what it is for: every golden text gets
// past the header, mutated inputs still get past it and some read whole,
// and long inputs were tried.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "formats/fuzz/fuzz_entries.h"
#include "tests/support/fuzz_mutate.h"

namespace {

using formats_fuzz::Reach;

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> ReadAll(const std::string& dir, const std::string& extension) {
  std::vector<std::string> texts;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (extension.empty() || e.path().extension() == extension) texts.push_back(Read(e.path().string()));
  return texts;
}

struct LoopCounts {
  int runs = 0;
  int header = 0;       // mutated inputs that got past the header
  int body = 0;         // mutated inputs read whole
  size_t longest = 0;   // the longest input tried
};

LoopCounts Loop(const std::vector<std::string>& seeds, Reach (*entry)(const uint8_t*, size_t)) {
  std::mt19937 rng(20210305);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  LoopCounts counts;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = tavtest::FuzzMutate(seeds[rng() % seeds.size()], rng, seeds);
    const Reach reach = entry(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ++counts.runs;
    counts.header += reach != Reach::kRefused;
    counts.body += reach == Reach::kBody;
    counts.longest = std::max(counts.longest, text.size());
  }
  return counts;
}

Reach Entry(Reach (*entry)(const uint8_t*, size_t), const std::string& text) {
  return entry(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(FuzzLoop, MtScannerAndReader) {
  std::vector<std::string> seeds = ReadAll(TAV_FORMATS_TESTDATA, ".mt");
  ASSERT_EQ(seeds.size(), 33u);
  for (const std::string& s : seeds) EXPECT_NE(Entry(formats_fuzz::MtText, s), Reach::kRefused) << s.substr(0, 60);
  for (const std::string& s : ReadAll(TAV_FORMATS_FUZZ_CORPUS "/mt_scanner_fuzz", "")) seeds.push_back(s);
  const LoopCounts c = Loop(seeds, formats_fuzz::MtText);
  EXPECT_GT(c.header, c.runs / 20) << c.runs;
  EXPECT_GT(c.body, 0);
  EXPECT_GE(c.longest, 32u * 1024);
}

TEST(FuzzLoop, TavDocReader) {
  tav::MessageHeaderRecord h{};
  h.type = 700;
  std::strcpy(h.id, "2021030509070312");
  static TAVSP::TavDocBody b;
  std::strcpy(b.DocNum, "FD0001");
  std::strcpy(b.PartInit, "BUY01");
  std::strcpy(b.PartConf, "SELL01");
  std::strcpy(b.Subject, "s");
  std::strcpy(b.Letter, "l");
  std::strcpy(b.AttachName, "a.bin");
  b.AttachSize = 40;
  b.DocTime.year = 2021, b.DocTime.month = 3, b.DocTime.day = 5;
  std::vector<char> buffer(1 << 16);
  const size_t n = TAVSP::WriteTAVDoc(h, b, buffer.data(), buffer.size());
  std::vector<std::string> seeds = {std::string(buffer.data(), n)};
  EXPECT_EQ(Entry(formats_fuzz::TavDoc, seeds[0]), Reach::kBody);
  for (const std::string& s : ReadAll(TAV_FORMATS_FUZZ_CORPUS "/tavdoc_reader_fuzz", "")) seeds.push_back(s);
  const LoopCounts c = Loop(seeds, formats_fuzz::TavDoc);
  EXPECT_GT(c.header, c.runs / 20) << c.runs;
  EXPECT_GT(c.body, 0);
  EXPECT_GE(c.longest, 32u * 1024);
}

}  // namespace
