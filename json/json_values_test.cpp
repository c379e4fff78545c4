/*
 * Pins the JSON value conversions down from three sides: worked texts with known bytes, the POCO
 * converter as a reference, and refusals with their exact parameter names. The code page tests go
 * both ways, and the date tests write a field and read it back through the formatter. Where a
 * setter must clear a field or leave bytes alone, the buffer is first filled with a known pattern,
 * so a missed or extra write shows up. The cases share no state and can run in any order.
 */
#include "json/json_values.h"

#include <Poco/Exception.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1251Encoding.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/errors/exceptions.h"
#include "common/payload/record_json.h"

namespace tav::json {
namespace {

TEST(JsonText, CodePagesBothWays) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  };
  // The sizes differ between the two sides: the six Cyrillic letters of the third case take twelve
  // bytes in UTF-8 and six in cp1251.
  const Case cases[] = {
      {"", ""},
      {"plain ASCII {}\"\\", "plain ASCII {}\"\\"},
      {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"ёЁ№€", "\xB8\xA8\xB9\x88"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
    EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8) << c.utf8;
  }
  // What cp1251 cannot hold, and bytes that are not UTF-8, become "?".
  EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD"
                         "b"),
            "a?b");
  // A four-byte character gives one "?" for the whole sequence, not one for each byte.
  EXPECT_EQ(Utf8ToCp1251("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(Utf8ToCp1251("\xFF"), "?");
  // Every defined cp1251 byte survives the trip through UTF-8.
  std::string all;
  // The counter is an int because a char could not reach 256 to end the loop. Byte 0x98 is left
  // out here as undefined; the comparison with the library below includes it.
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

// The code page's library converter, the reference for the conversions.
std::string LibraryConvert(const Poco::TextEncoding& from, const Poco::TextEncoding& to, const std::string& in) {
  // The third argument is the substitute for a character that the target encoding lacks, and must
  // be the same "?" that the tested functions write.
  Poco::TextConverter converter(from, to, '?');
  std::string out;
  // convert appends to out and returns the number of encoding errors; the count is dropped because
  // the resulting bytes are what gets compared.
  converter.convert(in.data(), static_cast<int>(in.size()), out);
  return out;
}

TEST(JsonText, CodePageConversionsAreTheLibraryConverters) {
  const Poco::UTF8Encoding utf8;
  const Poco::Windows1251Encoding cp1251;
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp1251ToUtf8(one), LibraryConvert(cp1251, utf8, one)) << b;
  }
  // Every code point of the basic plane outside the surrogates, alone and
  // between ASCII letters.
  for (unsigned cp = 1; cp < 0x10000; ++cp) {
    // Surrogates are not characters of their own in UTF-8. The encoded form of U+D800 is tried
    // among the malformed texts below.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string u = "a";
    if (cp < 0x80) {
      u += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // The shift binds tighter than the bitwise or. U+0416 gives 0xC0 | 0x10 = 0xD0 and then 0x80
      // | 0x16 = 0x96.
      u += static_cast<char>(0xC0 | cp >> 6);
      u += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // U+4E2D splits into 4, 0x38 and 0x2D, which makes the bytes E4 B8 AD.
      u += static_cast<char>(0xE0 | cp >> 12);
      u += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      u += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // The letter behind the character shows whether the conversion consumed exactly the
    // character's own bytes.
    u += "z";
    // ASSERT ends the test at the first difference, where EXPECT could report tens of thousands of
    // them.
    ASSERT_EQ(Utf8ToCp1251(u), LibraryConvert(utf8, cp1251, u)) << cp;
  }
  // Cut-off sequences, a wrong or stray continuation byte, overlong forms, a surrogate and a
  // five-byte form. The expected text is not spelled out, since the library's answer is the rule.
  const std::string malformed[] = {"\xC3", "\xC3\x28x", "\xE2\x82", "\xC0\xAF", "a\x80z", "\xED\xA0\x80",
                                   "\xF0\x9F\x98\x80", "\xF8\x88\x80\x80\x80", "\xE0\x80\x80"};
  for (const std::string& m : malformed) EXPECT_EQ(Utf8ToCp1251(m), LibraryConvert(utf8, cp1251, m));
}

// Exactly one outcome is set: a case with a wanted value has a null refusal, and a case without
// one must name its refusal, because the test builds a string from it.
struct DateCase {
  const char* text;
  std::optional<SYSTEMTIME> want;  // nullopt: refused
  const char* refusal;             // the exception's parameter
};

std::string Describe(const SYSTEMTIME& t) {
  // Eight 16-bit numbers of up to five digits and eleven separator characters make 51 characters,
  // so 64 bytes hold the text and its zero.
  char s[64];
  std::snprintf(s, sizeof s, "%u-%u-%u %u:%u:%u.%u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds, t.wDayOfWeek);
  return s;
}

TEST(JsonDate, TextsIntoDateFields) {
  // SYSTEMTIME keeps the day of week between month and day, so the third number in these
  // initializers is the weekday and the fourth is the day.
  const DateCase cases[] = {
      {"", SYSTEMTIME{}, nullptr},
      {"20240131 23:59:59", SYSTEMTIME{2024, 1, 0, 31, 23, 59, 59, 0}, nullptr},
      {"20240131", SYSTEMTIME{2024, 1, 0, 31, 0, 0, 0, 0}, nullptr},
      {"20240131 10:05:07 and more", SYSTEMTIME{2024, 1, 0, 31, 10, 5, 7, 0}, nullptr},
      {"00000515 00:00:00", SYSTEMTIME{}, nullptr},  // year and time all zero: no date
      {"00000000 00:00:00", SYSTEMTIME{}, nullptr},
      {"00050102 03:04:05", SYSTEMTIME{5, 1, 0, 2, 3, 4, 5, 0}, nullptr},
      {"2024-01-31 10:00:00", std::nullopt, "Parameter mismatch (wrong format of input string)."},
      {"20240131T10:00:00", std::nullopt, "Parameter mismatch (wrong format of input string)."},
      {"20241331 10:00:00", std::nullopt, "month"},
      {"20240132 10:00:00", std::nullopt, "day"},
      {"20240131 24:00:00", std::nullopt, "hour"},
      {"20240131 10:60:00", std::nullopt, "min"},
      {"20240131 10:00:60", std::nullopt, "sec"},
      // A month or day of 0 with a real year is refused, as the writer refuses it.
      {"20240031 10:00:00", std::nullopt, "month"},
      {"20240100 10:00:00", std::nullopt, "day"},
      {"2024", std::nullopt, "month"},
  };
  for (const DateCase& c : cases) {
    SYSTEMTIME field;
    // The pattern makes a part that the setter fails to write differ from the expected bytes.
    std::memset(&field, 0x5A, sizeof field);
    if (c.want) {
      CDateFieldSetter{&field}(c.text);
      EXPECT_EQ(std::memcmp(&field, &*c.want, sizeof field), 0) << c.text << " gave " << Describe(field);
      // What was read is written back in the same form.
      if (std::strlen(c.text) == 17 && c.want->wYear != 0) {
        // Seventeen characters are the full form. Year 0 is left out because "00000515 00:00:00"
        // is stored as zeros and would come back as "00000000 00:00:00".
        EXPECT_EQ(FormatDateField(field), c.text);
      }
    } else {
      try {
        CDateFieldSetter{&field}(c.text);
        ADD_FAILURE() << c.text << " was accepted";
      } catch (const eutil::CArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("[") + c.refusal + "]"), std::string::npos)
            << c.text << ": " << e.what();
      }
      // The field held the 0x5A pattern before the call, so zeros here prove that a refusal
      // happens after the clearing.
      const SYSTEMTIME zero{};
      EXPECT_EQ(std::memcmp(&field, &zero, sizeof field), 0) << "cleared first: " << c.text;
    }
  }
}

TEST(JsonDate, FieldsIntoTexts) {
  EXPECT_EQ(FormatDateField(SYSTEMTIME{}), "00000000 00:00:00");
  // The weekday 3 and the 999 milliseconds do not appear in the text.
  EXPECT_EQ(FormatDateField(SYSTEMTIME{5, 1, 3, 2, 3, 4, 5, 999}), "00050102 03:04:05");
  // The year is not cut to four digits, so this text is 18 characters long.
  EXPECT_EQ(FormatDateField(SYSTEMTIME{12345, 12, 0, 31, 23, 59, 59, 0}), "123451231 23:59:59");
  // The last entry has just the weekday set: that is enough to make the field not all zero, and
  // its month 0 is then refused.
  const std::pair<SYSTEMTIME, const char*> bad[] = {
      {{2024, 0, 0, 1, 0, 0, 0, 0}, "[month]"},   {{2024, 13, 0, 1, 0, 0, 0, 0}, "[month]"},
      {{2024, 1, 0, 0, 0, 0, 0, 0}, "[day]"},     {{2024, 1, 0, 1, 24, 0, 0, 0}, "[hour]"},
      {{2024, 1, 0, 1, 0, 60, 0, 0}, "[min]"},    {{2024, 1, 0, 1, 0, 0, 60, 0}, "[sec]"},
      {{2024, 1, 0, 1, 0, 0, 0, 1000}, "[csec]"}, {{0, 0, 1, 0, 0, 0, 0, 0}, "[month]"},
  };
  for (const auto& [value, param] : bad) {
    try {
      FormatDateField(value);
      ADD_FAILURE() << Describe(value);
    } catch (const eutil::CArgumentException& e) {
      EXPECT_NE(std::string(e.what()).find(param), std::string::npos) << e.what();
    }
  }
}

TEST(JsonBase64, LinesPaddingAndZeroBytes) {
  // 54 bytes are 18 groups of three and give 72 characters, so the line break follows even though
  // no more data comes: 72 + 2 = 74.
  const std::string b54(54, 'x');
  const std::string e54 = Base64Encode(b54);
  ASSERT_EQ(e54.size(), 74u);
  EXPECT_EQ(e54.substr(72), "\r\n");
  const std::string b55 = b54 + 'y';
  const std::string e55 = Base64Encode(b55);
  EXPECT_EQ(e55.substr(0, 74), e54);
  EXPECT_EQ(e55.substr(74), "eQ==");
  EXPECT_EQ(Base64Decode(e55), b55);
  // Zero bytes are data like any other.
  const std::string zeros("\x41\x00\x42\x00\x00", 5);
  EXPECT_EQ(Base64Encode(zeros), "QQBCAAA=");
  EXPECT_EQ(Base64Decode("QQBC AAA=\n"), zeros);
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_THROW(Base64Decode("QQ@C"), Poco::DataFormatException);
}

TEST(JsonTail, BinaryTailRunsToThePayloadsEnd) {
  uint8_t tail[6];
  std::memset(tail, 0x77, sizeof tail);
  // Capacity 4 covers bytes 0 to 4; the sixth byte stands outside the tail and must keep its 0x77.
  CTailBinSetter(tail, 4)(std::string("\x01\x00\x02", 3));  // room for 5 bytes
  EXPECT_EQ(std::memcmp(tail, "\x01\x00\x02\x00\x00\x77", 6), 0) << "the room behind the data is zeroed";
  CTailBinSetter(tail, 4)(std::string("\x09\x08\x07\x06\x05", 5));
  EXPECT_EQ(std::memcmp(tail, "\x09\x08\x07\x06\x05\x77", 6), 0);
  try {
    // Eight bytes against room for five leave three missing.
    CTailBinSetter(tail, 4)(std::string(8, '\x01'));
    ADD_FAILURE();
  } catch (const dynamic_object_size_too_small& e) {
    EXPECT_EQ(e.missing(), 3u);
  }
  EXPECT_EQ(tail[0], 0x09) << "nothing written";
  // Even with capacity 0 there is the one byte that empty data needs, and it replaces the 0x09
  // left from before.
  CTailBinSetter(tail, 0)("");
  EXPECT_EQ(tail[0], 0);
}

}  // namespace
}  // namespace tav::json

// A text field's setter: converted, cut to N-1 bytes with its terminating
// zero, and nothing after the zero touched.
TEST(JsonText, FixedFieldSettersCutAndTerminate) {
  struct Case {
    std::string_view text;
    const char* expected;  // the field's eight bytes after the write
  };
  // The expected texts hold a zero inside, so both sides are compared as strings of explicit
  // length 8.
  for (const Case& c : {Case{"abc", "abc\0xxxx"}, Case{"abcdefghij", "abcdefg\0"}, Case{"", "\0xxxxxxx"}}) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    tav::json::CFixedStrSetter<8>{field}(c.text);
    EXPECT_EQ(std::string(field, 8), std::string(c.expected, 8)) << c.text;
  }
  // The cp1251 setter converts first (two UTF-8 bytes are one cp1251 byte),
  // and a one-byte field keeps the empty text whatever it is given.
  char name[4];
  // Eight UTF-8 bytes become four cp1251 letters, of which three fit. Cutting before the
  // conversion would have kept one letter and half of the next.
  tav::json::MakeCp1251Setter(name)("\xD0\x96\xD0\x96\xD0\x96\xD0\x96");
  EXPECT_EQ(std::string(name, 4), std::string("\xC6\xC6\xC6\0", 4));
  char one[1] = {'x'};
  int calls = 0;
  tav::json::CFixedStrSetter<1>(one, [&](std::string_view t) {
    ++calls;
    return std::string(t);
  })("text");
  EXPECT_EQ(one[0], '\0');
  // The converter runs even though the field has no room for any of its result.
  EXPECT_EQ(calls, 1);
}
