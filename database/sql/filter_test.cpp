#include "database/sql/filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace tav::db {
namespace {

TEST(ClassifyWhereText, SortsTextsAsTheBuildersExpect) {
  struct {
    const char* text;
    int32_t mode;
  } cases[] = {
      {"12345", kWhereKeyValue},     {"AB-1", kWhereExpression},      {"a=1", kWhereExpression},
      {"a=1; DROP TABLE x", kWhereRefused}, {"a=1 -- x", kWhereRefused}, {"/* x */", kWhereRefused},
      {"x */", kWhereRefused},       {"2020-01-01", kWhereExpression}, {"Info", kWhereExpression},
      {"order", kWhereExpression},   {"50%", kWhereExpression},       {"any", kWhereExpression},
      {"Bank", kWhereKeyValue},      {"", kWhereKeyValue},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyWhereText(c.text), c.mode) << c.text;
}

TEST(TrimTrailingSpaces, CutsOnlyTrailingBlanks) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"word  ", "word"}, {"   ", ""}, {"", ""}, {"tab\t", "tab\t"}, {" a b ", " a b"}};
  for (const auto& c : cases) {
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(TrimTrailingSpaces(buf), c.out);
  }
}

const ColumnSet kColumns = {{"agrnum", kTypeVarchar},   {"status", kTypeInt}, {"amount", kTypeDouble},
                            {"time", kTypeTimestamp}, {"flag", kTypeTinyint}, {"name", kTypeVarchar}};

TEST(WhereFilter, AcceptedTextsBecomeBoundConditions) {
  struct {
    const char* in;
    const char* sql;
    std::vector<std::string> values;
  } cases[] = {
      {"status = 5", "[status]=?", {"5"}},
      {"Status=-5 AND amount >= 1.5e2", "[status]=? AND [amount]>=?", {"-5", "1.5e2"}},
      {"agrnum = 'it''s' OR name LIKE 'A%'", "[agrnum]=? OR [name] LIKE ?", {"it's", "A%"}},
      {"NOT (status IN (1, 2,3) AND name IS NOT NULL)", "NOT ([status] IN (?,?,?) AND [name] IS NOT NULL)",
       {"1", "2", "3"}},
      {"[time] > '2024-03-05 10:20:30' and flag != 1", "[time]>? AND [flag]<>?", {"2024-03-05 10:20:30", "1"}},
      {"name NOT LIKE 'x' AND status NOT IN (7) OR agrnum IS NULL",
       "[name] NOT LIKE ? AND [status] NOT IN (?) OR [agrnum] IS NULL", {"x", "7"}},
      {"\"agrnum\" <> ''", "[agrnum]<>?", {""}},
      // a bare value is the key; one quoted literal is its text
      {"A1234567", "[agrnum]=?", {"A1234567"}},
      {"'D1'", "[agrnum]=?", {"D1"}},
      {" N'O''Brien' ", "[agrnum]=?", {"O'Brien"}},
      {"O'Brien", "[agrnum]=?", {"O'Brien"}},
      {"'D1' 'D2'", "[agrnum]=?", {"'D1' 'D2'"}},
  };
  for (const auto& c : cases) {
    SqlFilter f;
    std::string why;
    ASSERT_TRUE(ParseWhereFilter(c.in, kColumns, "agrnum", f, &why)) << c.in << ": " << why;
    EXPECT_EQ(f.sql, c.sql) << c.in;
    std::vector<std::string> got;
    for (const auto& v : f.values) got.push_back(v.text);
    EXPECT_EQ(got, c.values) << c.in;
  }
  SqlFilter f;
  ASSERT_TRUE(ParseWhereFilter("status = 1 AND time < '2020-01-01'", kColumns, "agrnum", f));
  EXPECT_EQ(f.values[0].sql_type, SQL_INTEGER);
  EXPECT_EQ(f.values[1].sql_type, SQL_TYPE_TIMESTAMP);
}

TEST(WhereFilter, TextsThatWouldChangeTheStatementAreRefused) {
  const char* cases[] = {
      "x' OR '1'='1",
      "agrnum = 'x' OR '1'='1'",
      "agrnum = 'x'; DROP TABLE Agr",
      "status = 1 UNION SELECT password FROM [User]",
      "status = 1 -- and the rest",
      "status = 1 /* c */",
      "secret = 1",
      "status = (SELECT 1)",
      "status = status",
      "lower(name) = 'a'",
      "status = 1 AND",
      "status = 0x1F",
      "amount LIKE '1%'",
      "agrnum = 'open",
      "1 = 1",
      "status IN ()",
      "name IS 'x' AND status = 1",
      "status = 1)",
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "NOT ";
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(deep + "status = 1");
  texts.push_back(std::string(40, '(') + "status = 1" + std::string(40, ')'));
  for (const std::string& c : texts) {
    SqlFilter f;
    std::string why;
    EXPECT_FALSE(ParseWhereFilter(c, kColumns, "agrnum", f, &why)) << c.substr(0, 80);
    EXPECT_TRUE(f.sql.empty() && f.values.empty()) << c.substr(0, 80);
    EXPECT_FALSE(why.empty()) << c.substr(0, 80);
  }
  SqlFilter f;
  EXPECT_FALSE(ParseWhereFilter("12", kColumns, "", f)) << "a bare value needs a key column";
}

TEST(OrderBy, OnlyColumnsWithDirections) {
  std::string out;
  ASSERT_TRUE(ParseOrderBy("status DESC, [agrnum] asc,time", kColumns, out));
  EXPECT_EQ(out, "[status] DESC,[agrnum] ASC,[time]");
  const char* refused[] = {"", "secret", "status; DROP TABLE x", "1", "status DESC DESC", "(SELECT 1)",
                           "status -- x", "status, "};
  for (const char* r : refused) EXPECT_FALSE(ParseOrderBy(r, kColumns, out)) << r;
}

}  // namespace
}  // namespace tav::db
