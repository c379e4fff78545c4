/*
 * Checks the name tables through the public functions: which name wins for a shared code, that
 * lookups are exact, that named codes survive a round trip, and that first use from several
 * threads works.
 */
#include "json/doc_status.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace tav::json {
namespace {

TEST(DocStatusNames, BothWays) {
  struct Case {
    uint32_t code;
    const char* name;  // the name the code is written as
  };
  const Case cases[] = {
      {0x0, "amAgreementSign"},       {0x30000000, "amObjTypeMask"},  {0x4000000, "amTerminateMask"},
      {0x3E00000, "amStateMask"},     {0x1000, "amDenialMask"},       {0x2100021, "asDraft"},
      {0x80000000, "amEvent"},        {0x11080022, "dsOfferPresign"}, {0x37E00080, "fsFreedocFailed"},
      {0x2100022, "<UNKNOWN VALUE>"}, {0x8000000, "<UNKNOWN VALUE>"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocStatusToName(static_cast<int32_t>(c.code)), c.name) << std::hex << c.code;

  // Names that lose the code-to-name direction, such as amFreedocSign, must still be readable.
  // Changed case, added spaces and hex text all count as unknown and give 0.
  const std::pair<const char*, uint32_t> names[] = {
      {"amAgreementSign", 0},
      {"asNone", 0},
      {"dsNone", 0},
      {"fsNone", 0},
      {"", 0},
      {"amFreedocSign", 0x30000000},
      {"amAgreement", 0x3E00000},
      {"amDenial", 0x1000},
      {"asdraft", 0},
      {" asDraft", 0},
      {"asDraft ", 0},
      {"0x2100021", 0},
      {"asCancelRegistered", 0x440008C},
      {"fsCancelRegistered", 0x3440008C},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(DocStatusFromName(name), static_cast<int32_t>(code)) << name;
}

TEST(DocStatusNames, EveryNamedCodeComesBack) {
  // Every code that has a name reads back from that name.
  std::set<int32_t> named;
  // The shift is unsigned so that bit 31 is well defined. 29 of the 32 single bits have a name.
  for (uint32_t bit = 0; bit < 32; ++bit) named.insert(static_cast<int32_t>(1u << bit));
  const uint32_t samples[] = {0x2100021,  0x2080021,  0x1100422,  0x7E00283,  0x4208084, 0x10880021, 0x17E00083,
                              0x31100021, 0x30402844, 0x3440008C, 0x30000000, 0x1FE000,  0xC,        0x3};
  for (uint32_t c : samples) named.insert(static_cast<int32_t>(c));
  int with_names = 0;
  for (int32_t code : named) {
    const std::string name = DocStatusToName(code);
    if (name == kUnknownValueName) continue;
    ++with_names;
    EXPECT_EQ(DocStatusFromName(name), code) << name;
  }
  // Keeps the loop from passing by skipping everything: the 29 named bits and 14 named samples
  // make 43.
  EXPECT_GE(with_names, 30);
}

TEST(DocStatusNames, FreedocTypes) {
  const std::pair<int32_t, const char*> types[] = {
      {-1, "eUndefined"}, {0, "eFreedoc"}, {1, "eFKAgreement"}, {2, "eFKAccountStatement"}, {3, "<UNKNOWN VALUE>"}};
  for (const auto& [type, name] : types) {
    EXPECT_EQ(FreedocTypeToName(type), name);
    // Type 3 has no name, so it cannot be read back.
    if (type <= 2) {
      EXPECT_EQ(FreedocTypeFromName(name), type);
    }
  }
  EXPECT_EQ(FreedocTypeFromName("efreedoc"), -1);
  EXPECT_EQ(FreedocTypeFromName(""), -1);
}

// Odd threads use the state maps and even ones the type maps, so both are requested concurrently.
// Each thread writes its own element of a vector that is not resized, and the results are read
// after the joins.
TEST(DocStatusNames, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = i % 2 ? DocStatusToName(0x2100021) : FreedocTypeToName(1); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? "asDraft" : "eFKAgreement");
}

}  // namespace
}  // namespace tav::json
