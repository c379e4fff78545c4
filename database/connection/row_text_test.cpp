// A row's text form and the driver's conversions done by hand: the fields
// of texts as the server writes row values (quoting and escaping as its
// documentation gives them), timestamps, numbers.
#include "database/connection/row_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tav::db {
namespace {

// The flag is kept beside the text because an empty string and NULL have the same bytes but must
// compare as different.
struct Field {
  std::string text;
  bool null;
  bool operator==(const Field&) const = default;
};

// All fields of a row text; an empty list for a malformed one.
std::vector<Field> Fields(const std::string& text) {
  // One byte more than the reader asks for, so an empty text still gets a buffer.
  std::vector<char> scratch(text.size() + 1);
  RowTextReader reader(text, scratch.data());
  std::vector<Field> out;
  std::string_view v;
  bool null = false;
  while (!reader.AtEnd()) {
    // A failed Next drops the fields already read, so a text broken late also gives an empty list.
    if (!reader.Next(v, null)) return {};
    // Copied because the view may point into scratch, which ends with this function.
    out.push_back(Field{std::string(v), null});
  }
  return out;
}

TEST(RowText, FieldsUnquotedQuotedEscapedAndNull) {
  const Field null{"", true};
  struct Case {
    std::string text;
    std::vector<Field> fields;
  };
  // The second and third texts differ only in the quotes: the first field is NULL in one and an
  // empty string in the other.
  const Case cases[] = {
      {"(1)", {{"1", false}}},
      {"(,)", {null, null}},
      {"(\"\",)", {{"", false}, null}},
      {"(L000000001,34603041,,\"2026-12-19 14:11:52\",-1.5)",
       {{"L000000001", false}, {"34603041", false}, null, {"2026-12-19 14:11:52", false}, {"-1.5", false}}},
      {"(\"a,b\",\"(x)\",\" y \")", {{"a,b", false}, {"(x)", false}, {" y ", false}}},
      {"(\"say \"\"hi\"\"\",\"back\\\\slash\",\"\\\"\")", {{"say \"hi\"", false}, {"back\\slash", false}, {"\"", false}}},
      // Bytes above 0x7F are plain bytes (cp1251 letters).
      {"(\xC0\xE1\xE2,\"\xC0 \xFF\")", {{"\xC0\xE1\xE2", false}, {"\xC0 \xFF", false}}},
      // Quoting may cover part of a field only.
      {"(ab\"c,d\"e)", {{"abc,de", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.text), c.fields) << c.text;
  // The first two are refused by the constructor, the others by Next: the text ends inside a
  // field, inside quotes or after a backslash, or goes on after ')'. A good text has at least one
  // field, so an empty list means refused.
  for (const char* bad : {"", "1,2", "(1,2", "(\"open)", "(1)x", "(a\\"})
    EXPECT_TRUE(Fields(bad).empty()) << bad;
}

TEST(RowText, TimestampsAsTheDriverReadsThem) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
    unsigned fraction;
  };
  // Fractions are padded on the right to nine digits, so .000123 is 123000. A zone is dropped
  // without shifting the hour: 10:00:00+03 stays at 10. Every text gives a date, so no result
  // depends on the clock.
  const Case cases[] = {
      {"2026-12-19 14:11:52", 2026, 12, 19, 14, 11, 52, 0},
      {"1900-01-01 00:00:00", 1900, 1, 1, 0, 0, 0, 0},
      {"2099-12-31 23:59:59.999", 2099, 12, 31, 23, 59, 59, 999000000},
      {"2099-12-31 23:59:59.999999", 2099, 12, 31, 23, 59, 59, 999999000},
      {"2020-02-29 12:00:00.5", 2020, 2, 29, 12, 0, 0, 500000000},
      {"2024-05-06 07:08:09.000123", 2024, 5, 6, 7, 8, 9, 123000},
      {"2020-01-01 10:00:00+03", 2020, 1, 1, 10, 0, 0, 0},
      {"2020-01-01 10:00:00.25-05:30", 2020, 1, 1, 10, 0, 0, 250000000},
      {"0044-03-15 12:00:00 BC", -44, 3, 15, 12, 0, 0, 0},
      {"0044-03-15 12:00:00.5 BC", -44, 3, 15, 12, 0, 0, 500000000},
      {"2021-06-30", 2021, 6, 30, 0, 0, 0, 0},
      {"infinity", 9999, 12, 31, 23, 59, 59, 0},
      {"-infinity", -9999, 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TIMESTAMP_STRUCT ts = TimestampFromText(c.text);
    EXPECT_EQ(ts.year, c.year);
    EXPECT_EQ(ts.month, c.month);
    EXPECT_EQ(ts.day, c.day);
    EXPECT_EQ(ts.hour, c.hour);
    EXPECT_EQ(ts.minute, c.minute);
    EXPECT_EQ(ts.second, c.second);
    EXPECT_EQ(ts.fraction, c.fraction);
  }
}

TEST(RowText, NumbersAsTheDriverReadsThem) {
  struct IntCase {
    const char* text;
    int32_t value;
  };
  // The last three leave the fast path and follow strtol: leading blanks are skipped, reading
  // stops at the first non-digit, and no digits give 0.
  for (const IntCase& c : {IntCase{"0", 0}, IntCase{"34603041", 34603041}, IntCase{"-2147483648", INT32_MIN},
                           IntCase{"2147483647", INT32_MAX}, IntCase{"-7", -7}, IntCase{" 12", 12},
                           IntCase{"12abc", 12}, IntCase{"abc", 0}})
    EXPECT_EQ(IntegerFromText(c.text), c.value) << c.text;
  struct TinyCase {
    const char* text;
    uint8_t value;
  };
  // The low 8 bits remain: 256 gives 0, 300 gives 44 and -1 gives 255.
  for (const TinyCase& c : {TinyCase{"0", 0}, TinyCase{"1", 1}, TinyCase{"255", 255}, TinyCase{"256", 0},
                            TinyCase{"-1", 255}, TinyCase{"300", 44}})
    EXPECT_EQ(TinyintFromText(c.text), c.value) << c.text;
  struct DoubleCase {
    const char* text;
    double value;
  };
  // 1e400 and +2.5 are the texts from_chars does not accept; strtod then gives HUGE_VAL and 2.5.
  for (const DoubleCase& c :
       {DoubleCase{"0", 0.0}, DoubleCase{"1.5", 1.5}, DoubleCase{"-0.000125", -0.000125},
        DoubleCase{"1e+300", 1e300}, DoubleCase{"1e-05", 1e-05}, DoubleCase{"0.1", 0.1},
        DoubleCase{"12345678.901234567", 12345678.901234567}, DoubleCase{"Infinity", INFINITY},
        DoubleCase{"-Infinity", -INFINITY}, DoubleCase{"1e400", HUGE_VAL}, DoubleCase{"+2.5", 2.5}})
    EXPECT_EQ(DoubleFromText(c.text), c.value) << c.text;
  // NaN is unequal even to itself, so the table above cannot hold it.
  EXPECT_TRUE(std::isnan(DoubleFromText("NaN")));
}

}  // namespace
}  // namespace tav::db
