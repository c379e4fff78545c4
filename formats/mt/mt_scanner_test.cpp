/*
 * Checks the scanner by running short texts through it and comparing token codes, values and line
 * numbers. The table test flattens each token stream into one string through Tokens, while the
 * others call Scan step by step to look at the line counter and at the limits of the value area
 * and of 32-bit numbers.
 */
#include "formats/mt/mt_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace SMParser {
namespace {

// "code:value" for value tokens and modifiers, the code alone otherwise.
std::string Tokens(const std::string& text) {
  MtScanner s(text);
  std::string out;
  // The limit of 100 tokens ends the loop even if a scanner error kept kTokEnd from coming. The
  // end code is appended before the break, so each expected string closes with 0.
  for (int i = 0; i < 100; ++i) {
    const int t = s.Scan();
    if (!out.empty()) out += ' ';
    out += std::to_string(t);
    if (t == kTokNumber || t == kTokReal || t == kTokString || t == kTokField || t == kTokCustomField ||
        t == kTokModifier)
      out += std::string(":") + s.Value().text;
    // The byte goes through unsigned char so that it prints as 0 to 255: '<' gives 267:60.
    if (t == kTokOther) out += ":" + std::to_string(static_cast<unsigned char>(s.TokenText()[0]));
    if (t == kTokEnd) break;
  }
  return out;
}

TEST(MtScanner, TokensOfTheRules) {
  // The text is a std::string because one case holds a NUL byte, which a plain C string would cut
  // off. Several cases come in pairs that differ by one condition, such as "|TYPE|" at a line
  // start and after "a".
  const struct {
    std::string text;
    const char* tokens;
  } cases[] = {
      {":MT:592\n", "261 258:592 0"},
      {":20:1234567890123456\n", "262:20 258:1234567890123456 0"},
      {":77E:\n:11S:\n", "262:77E 262:11S 0"},
      {":7:\n", "260::7: 0"},
      {":123:\n", "260::123: 0"},
      {"|TYPE|\n", "263:TYPE 0"},
      {"a|TYPE|\n", "260:a 265 260:TYPE 265 0"},
      {"<d>20210305<h>090703\n", "264:d 258:20210305 264:h 258:090703 0"},
      {"<abc>\n", "267:60 260:abc 267:62 0"},
      {"12,50\n", "259:12.50 0"},
      {"12 34\n", "260:12 34 0"},
      {"12\n//34\n", "258:1234 0"},
      {"12\n//3,4\n", "259:123.4 0"},
      {"+12\n", "260:+12 0"},
      {"--12,5\n", "259:--12.5 0"},
      {"-\n", "266 0"},
      {"-12\n", "260:-12 0"},
      {"x-\n", "260:x- 0"},
      {"//\n12\n", "258:12 0"},
      {"12/34\n", "260:12/34 0"},
      {"AB\r\n", "260:AB 267:13 0"},
      {"\r\n", "267:13 0"},
      {"12", "0"},
      {"\xE0\xE1 \xE2\n", "260:\xE0\xE1 \xE2 0"},
      {std::string("A\0B\n", 4), "260:A 267:0 260:B 0"},
      {"x<d>\n", "260:x 264:d 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
  }
}

TEST(MtScanner, LinesCountedInsideContinuations) {
  MtScanner s(":20:\n12\n//34\n|A|\n");
  EXPECT_EQ(s.Scan(), kTokField);
  EXPECT_EQ(s.LineNo(), 1);
  EXPECT_EQ(s.Scan(), kTokNumber);
  EXPECT_EQ(s.LineNo(), 3);  // the newline that ends the value is not consumed yet
  EXPECT_EQ(s.Scan(), kTokCustomField);
  // The newline after "//34" was consumed on the way to "|A|", which raises the count from 3 to 4.
  EXPECT_EQ(s.LineNo(), 4);
}

TEST(MtScanner, LongValueKeptWithinItsArea) {
  // The scanner only views the text, so the string must be a named variable that outlives it.
  const std::string text = std::string(5000, 'x') + "\n";
  MtScanner s(text);
  EXPECT_EQ(s.Scan(), kTokString);
  EXPECT_EQ(s.Value().length, 5000);
  EXPECT_TRUE(s.Value().Overflow());
  EXPECT_EQ(std::string(s.Value().text).size(), 2047u);
}

TEST(MtScanner, LongCustomFieldNameKeptWithinItsArea) {
  // 2047 is the last length that fits beside the terminating NUL and 2048 the first that does not;
  // the larger ones lie well past the edge.
  for (const int letters : {2047, 2048, 2052, 70000}) {
    SCOPED_TRACE(letters);
    const std::string text = "|" + std::string(static_cast<size_t>(letters), 'A') + "|1\n";
    MtScanner s(text);
    EXPECT_EQ(s.Scan(), kTokCustomField);
    EXPECT_EQ(s.Value().length, letters);
    EXPECT_EQ(s.Value().Overflow(), letters > 2047);
    EXPECT_EQ(std::string(s.Value().text), std::string(static_cast<size_t>(std::min(letters, 2047)), 'A'));
    // The name is cut only in the value area. The scanner still moves past all its letters and the
    // closing bar, so the 1 is read as usual.
    EXPECT_EQ(s.Scan(), kTokNumber);
    EXPECT_EQ(s.Value().int_value, 1);
  }
}

TEST(MtScanner, NumberBeyond32BitsIsMarked) {
  // The value exceeds INT32_MAX but fits the area, so the -1 comes from the range test and not
  // from Overflow.
  MtScanner s("99999999999\n");
  EXPECT_EQ(s.Scan(), kTokNumber);
  EXPECT_EQ(s.Value().int_value, -1);
}

}  // namespace
}  // namespace SMParser
