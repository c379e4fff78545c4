// The fuzz entries in a seeded loop under the sanitizers, a few seconds at
// most: mutations of the golden texts and of a written TAVDoc.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "formats/fuzz/fuzz_entries.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char alphabet[] = ":|<>/-,\n\r\0019AZaz\xE0 ";
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0:
        s[at] = alphabet[rng() % (sizeof alphabet - 1)];
        break;
      case 1:
        s.erase(at, 1 + rng() % 16);
        break;
      case 2:
        s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 32));
        break;
      default:
        s[at] = static_cast<char>(rng());
        break;
    }
  }
  return s;
}

void Loop(const std::vector<std::string>& seeds, void (*entry)(const uint8_t*, size_t)) {
  std::mt19937 rng(20210305);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = Mutate(seeds[rng() % seeds.size()], rng);
    entry(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ++runs;
  }
  EXPECT_GT(runs, 100);
}

TEST(FuzzLoop, MtScannerAndReader) {
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(TAV_FORMATS_TESTDATA))
    if (e.path().extension() == ".mt") seeds.push_back(Read(e.path().string()));
  ASSERT_GT(seeds.size(), 10u);
  Loop(seeds, formats_fuzz::MtText);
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
  Loop({std::string(buffer.data(), n)}, formats_fuzz::TavDoc);
}

}  // namespace
