/*
 * Checks the compile-time literals and both run-time conversions, using the iconv program as an
 * independent reference for the byte table.
 */
#include "common/text/cp1251.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tav::literals;

namespace {

// Independent oracle: iconv converts every defined cp1251 byte to UTF-8.
std::string IconvCp1251ToUtf8(const std::string& cp1251) {
  // iconv reads its input from a file, so the bytes go there in binary mode and the result comes
  // back through a pipe.
  std::string path = tavtest::ProcessScratch() + "cp1251_in.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(cp1251.data(), 1, cp1251.size(), f);
  std::fclose(f);
  std::string cmd = "iconv -f CP1251 -t UTF-8 " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Cp1251, LiteralsConvertAtCompileTime) {
  constexpr std::string_view start = "Старт"_cp;
  // Ten UTF-8 bytes shrink to five, one for each letter.
  static_assert(start.size() == 5);
  EXPECT_EQ(std::string(start), "\xD1\xF2\xE0\xF0\xF2");
  EXPECT_EQ(std::string("Ёё№ —"_cp), "\xA8\xB8\xB9\x20\x97");
  // The terminator lies just past the view's size, which lets data() serve as a C string.
  EXPECT_EQ(start.data()[start.size()], '\0');
}

TEST(Cp1251, RuntimeConversionAgreesWithIconvOnEveryDefinedByte) {
  std::string all;
  // Zero is left out along with the undefined 0x98.
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all.push_back(static_cast<char>(b));
  std::string utf8 = tav::text::Cp1251ToUtf8(all);
  EXPECT_EQ(utf8, IconvCp1251ToUtf8(all));
  EXPECT_EQ(tav::text::Utf8ToCp1251(utf8), all);
}

TEST(Cp1251, UnmappableAndMalformedBecomeQuestionMarks) {
  // The literal is split because a b right after \xAD would be read as another hex digit.
  EXPECT_EQ(tav::text::Utf8ToCp1251("a\xE4\xB8\xAD"
                                    "b"),
            "a?b");                                             // CJK
  EXPECT_EQ(tav::text::Utf8ToCp1251("\xF0\x9F\x98\x80"), "?");  // emoji
  EXPECT_EQ(tav::text::Utf8ToCp1251("x\xD0"), "x?");            // truncated
  EXPECT_EQ(tav::text::Utf8ToCp1251("\x80z"), "?z");            // stray continuation
  EXPECT_EQ(tav::text::Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

}  // namespace
