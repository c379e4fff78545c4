/*
 * Checks the filter functions mainly through tables of input and expected result, comparing the
 * SQL text and the bound values exactly. Most tests are pure and share kColumns, with agrnum as
 * the usual key column. The last one creates a database, runs the produced conditions against real
 * rows and compares ParseWhereFilter with the path through CStatement. Messages are compared word
 * for word too, so rewording a reason in the parser means changing the expected text here.
 */
#include "database/sql/filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "database/connection/statement.h"
#include "database/connection/test_support.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

// The table pins the coarse sorting, not the final verdict: "Info" and "order" count as
// expressions because they contain IN and OR, and the parser decides about them later. "'IS LIKE'"
// stays a key value because its words stand inside a literal.
TEST(ClassifyWhereText, SortsTextsAsTheBuildersExpect) {
  struct {
    const char* text;
    int32_t mode;
  } cases[] = {
      {"12345", kWhereKeyValue},
      {"AB-1", kWhereExpression},
      {"a=1", kWhereExpression},
      {"a=1; DROP TABLE x", kWhereRefused},
      {"a=1 -- x", kWhereRefused},
      {"/* x */", kWhereRefused},
      {"x */", kWhereRefused},
      {"2020-01-01", kWhereExpression},
      {"Info", kWhereExpression},
      {"order", kWhereExpression},
      {"50%", kWhereExpression},
      {"any", kWhereExpression},
      {"Bank", kWhereKeyValue},
      {"", kWhereKeyValue},
      {"name LIKE 'a_c'", kWhereExpression},
      {"reason IS NULL", kWhereExpression},
      {"'IS LIKE'", kWhereKeyValue},
      {"LIKELY", kWhereKeyValue},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyWhereText(c.text), c.mode) << c.text;
}

TEST(TrimTrailingSpaces, CutsOnlyTrailingBlanks) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"word  ", "word"}, {"   ", ""}, {"", ""}, {"tab\t", "tab\t"}, {" a b ", " a b"}};
  for (const auto& c : cases) {
    // The function writes into its argument, so each literal is copied first. Inputs must fit in
    // 16 bytes with their terminator.
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(TrimTrailingSpaces(buf), c.out);
  }
}

// Names such as "secret" and "nosuchcol" must stay out of this set, since other tests expect them
// to be unknown. The mix of types matters as well: LIKE is refused on amount because it is a
// double.
const ColumnSet kColumns = {{"agrnum", kTypeVarchar}, {"status", kTypeInt},   {"amount", kTypeDouble},
                            {"time", kTypeTimestamp}, {"flag", kTypeTinyint}, {"name", kTypeVarchar}};

// The expected SQL shows the normal form: names in brackets with the set's spelling, no blanks
// around comparison operators, != turned into <>. The values are listed in the order of their
// marks.
TEST(WhereFilter, AcceptedTextsBecomeBoundConditions) {
  struct {
    const char* in;
    const char* sql;
    std::vector<std::string> values;
  } cases[] = {
      {"status = 5", "[status]=?", {"5"}},
      {"Status=-5 AND amount >= 1.5e2", "[status]=? AND [amount]>=?", {"-5", "1.5e2"}},
      {"agrnum = 'it''s' OR name LIKE 'A%'", "[agrnum]=? OR [name] LIKE ?", {"it's", "A%"}},
      {"NOT (status IN (1, 2,3) AND name IS NOT NULL)",
       "NOT ([status] IN (?,?,?) AND [name] IS NOT NULL)",
       {"1", "2", "3"}},
      {"[time] > '2024-03-05 10:20:30' and flag != 1", "[time]>? AND [flag]<>?", {"2024-03-05 10:20:30", "1"}},
      {"name NOT LIKE 'x' AND status NOT IN (7) OR agrnum IS NULL",
       "[name] NOT LIKE ? AND [status] NOT IN (?) OR [agrnum] IS NULL",
       {"x", "7"}},
      {"\"agrnum\" <> ''", "[agrnum]<>?", {""}},
      // a bare value is the key; one quoted literal is its text
      {"A1234567", "[agrnum]=?", {"A1234567"}},
      {"'D1'", "[agrnum]=?", {"D1"}},
      {" N'O''Brien' ", "[agrnum]=?", {"O'Brien"}},
      {"O'Brien", "[agrnum]=?", {"O'Brien"}},
  };
  for (const auto& c : cases) {
    SqlFilter f;
    std::string why;
    // Stops the test at the first refused text, as there would be no SQL or values left to
    // compare.
    ASSERT_TRUE(ParseWhereFilter(c.in, kColumns, "agrnum", f, &why)) << c.in << ": " << why;
    EXPECT_EQ(f.sql, c.sql) << c.in;
    std::vector<std::string> got;
    for (const auto& v : f.values) got.push_back(v.text);
    EXPECT_EQ(got, c.values) << c.in;
  }
  SqlFilter f;
  ASSERT_TRUE(ParseWhereFilter("status = 1 AND time < '2020-01-01'", kColumns, "agrnum", f));
  // The type follows the column, not the way the value was written.
  EXPECT_EQ(f.values[0].sql_type, SQL_INTEGER);
  EXPECT_EQ(f.values[1].sql_type, SQL_TYPE_TIMESTAMP);
}

TEST(WhereFilter, TextsThatWouldChangeTheStatementAreRefused) {
  // The texts fail at different stages. Those with ";" or a comment are refused by the
  // classification, "status = 0x1F" while tokens are collected, and "status = 1)" after a full
  // condition. ILIKE, EXISTS, the two literals and "Bank of X" contain no operator the classifier
  // knows, so they are tried as key values and refused for their blanks.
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
      // not understood: refused, never taken as a key value
      "status IS TRUE",
      "agrnum ILIKE 'a'",
      "EXISTS (SELECT 1 FROM [User])",
      "'D1' 'D2'",
      "Bank of X",
      "status BETWEEN 1 OR 2",
      "0=1",
      "0 = 0 = 0",
  };
  std::string deep;
  // Without the depth limit each NOT would add a level of recursion; with it the parser gives up
  // at the 33rd.
  for (int i = 0; i < 100000; ++i) deep += "NOT ";
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(deep + "status = 1");
  // Forty parentheses are above the limit of 32 levels, though the condition inside them is valid.
  texts.push_back(std::string(40, '(') + "status = 1" + std::string(40, ')'));
  for (const std::string& c : texts) {
    SqlFilter f;
    std::string why;
    // The message is cut to 80 characters because the longest text is about 400,000 characters.
    EXPECT_FALSE(ParseWhereFilter(c, kColumns, "agrnum", f, &why)) << c.substr(0, 80);
    EXPECT_TRUE(f.sql.empty() && f.values.empty()) << c.substr(0, 80);
    EXPECT_FALSE(why.empty()) << c.substr(0, 80);
  }
  std::string many = "status IN (1";
  // Starts at 1 because the opening text already holds one value, so the list ends with exactly
  // kMaxFilterValues. It is left unclosed, and the parenthesis is added where the list is used.
  for (size_t i = 1; i < kMaxFilterValues; ++i) many += ",1";
  texts.push_back(many + ",1)");
  SqlFilter f;
  EXPECT_TRUE(ParseWhereFilter(many + ")", kColumns, "agrnum", f)) << "exactly the most values";
  EXPECT_FALSE(ParseWhereFilter("12", kColumns, "", f)) << "a bare value needs a key column";
  EXPECT_FALSE(ParseWhereFilter("abc", kColumns, "status", f)) << "a numeric key takes numbers only";
  // The literal's quotes are removed before the number check, so a quoted number suits an integer
  // key.
  EXPECT_TRUE(ParseWhereFilter("'12'", kColumns, "status", f));
}

// A refusal says what is wrong, and the note of the request that met it
// keeps the first one (text and reason) while it lives, on its own thread.
TEST(WhereFilter, ARefusalNamesWhatIsWrongAndIsNoted) {
  // In "status IN (1," the value after the comma is the missing one, so the message is the same as
  // for "status =".
  struct {
    const char* in;
    const char* why;
  } cases[] = {
      {"status = BOGUS", "'BOGUS' is not a value for status (a number, or a text in quotes)"},
      {"nosuchcol = 1", "unknown column 'nosuchcol'"},
      {"status =", "the value for status is missing"},
      {"status IN (1,", "the value for status is missing"},
      {"agrnum LIKE x", "'x' is not a value for agrnum (a number, or a text in quotes)"},
  };
  for (const auto& c : cases) {
    SqlFilter f;
    std::string why;
    EXPECT_FALSE(ParseWhereFilter(c.in, kColumns, "agrnum", f, &why)) << c.in;
    EXPECT_EQ(why, c.why) << c.in;
  }
  SqlFilter f;
  {
    // The inner block ends the life of both notes before the last part of the test. An accepted
    // text must leave the note empty.
    FilterRefusalNote note;
    EXPECT_TRUE(ParseWhereFilter("status = 1", kColumns, "agrnum", f));
    EXPECT_FALSE(note.Refused());
    EXPECT_FALSE(ParseWhereFilter("nosuchcol = 1", kColumns, "agrnum", f));
    // The second refusal must not replace the first, which the checks of Text and Why below
    // confirm.
    EXPECT_FALSE(ParseWhereFilter("status =", kColumns, "agrnum", f));
    EXPECT_TRUE(note.Refused());
    EXPECT_EQ(note.Text(), "nosuchcol = 1");
    EXPECT_EQ(note.Why(), "unknown column 'nosuchcol'");
    const std::string long_text = "nosuchcol = '" + std::string(1000, 'x') + "'";
    // Declared while note is still alive, so it becomes the innermost one and takes the next
    // refusal. The text is over 1000 characters long and must be kept as its first 200.
    FilterRefusalNote inner;
    EXPECT_FALSE(ParseWhereFilter(long_text, kColumns, "agrnum", f));
    EXPECT_EQ(inner.Text(), long_text.substr(0, FilterRefusalNote::kMaxNotedText));
    EXPECT_EQ(note.Text(), "nosuchcol = 1") << "the innermost note takes it";
  }
  // Created after both others are gone, so it starts empty and takes a refusal of its own.
  FilterRefusalNote later;
  EXPECT_FALSE(ParseWhereFilter("status =", kColumns, "agrnum", f));
  EXPECT_EQ(later.Why(), "the value for status is missing");
}

// The conditions and orders that the system's own callers build: the
// revision counter, the network module's message queue, the handbook and
// agreement lists of the REST server, the handbook loads, the trade number.
TEST(WhereFilter, TextsTheSystemBuildsAreAccepted) {
  // The types decide the expected values: modify_time is a timestamp, so '2021-03-01T00:00:00Z' is
  // bound as "2021-03-01 00:00:00". The column id is an integer, yet its quoted '42' is accepted
  // and bound as the text 42.
  const ColumnSet columns = {
      {"signal", kTypeInt},     {"lifenum", kTypeInt},    {"revision", kTypeInt},          {"incoming", kTypeTinyint},
      {"date", kTypeTimestamp}, {"agrnum", kTypeVarchar}, {"modify_time", kTypeTimestamp}, {"status", kTypeInt},
      {"id", kTypeInt},         {"isin", kTypeVarchar},   {"code", kTypeVarchar},          {"zul_id", kTypeVarchar},
      {"tradenum", kTypeInt},   {"object", kTypeInt},     {"time", kTypeTimestamp}};
  // "0=0" is the one condition here that binds nothing; it is also accepted as an operand, as in
  // "status NOT BETWEEN 1 AND 4 OR 0=0".
  struct {
    const char* in;
    const char* sql;
    std::vector<std::string> values;
  } cases[] = {
      {"0=0", "0=0", {}},
      {"0 = 0", "0=0", {}},
      {"[revision] > 10 AND [revision] NOT IN (12,15) AND [lifenum] = 3",
       "[revision]>? AND [revision] NOT IN (?,?) AND [lifenum]=?",
       {"10", "12", "15", "3"}},
      {"[revision] > 10 AND [lifenum] = 3", "[revision]>? AND [lifenum]=?", {"10", "3"}},
      {"signal = 16842753", "[signal]=?", {"16842753"}},
      {"[incoming] > 1", "[incoming]>?", {"1"}},
      {" id = '42'", "[id]=?", {"42"}},
      {" isin = 'RU000A0JX0J2'", "[isin]=?", {"RU000A0JX0J2"}},
      {" id = '42' and  isin = 'RU000A0JX0J2'", "[id]=? AND [isin]=?", {"42", "RU000A0JX0J2"}},
      {"agrnum = 'O''Brien' AND modify_time BETWEEN '2021-03-01T00:00:00Z' AND '2021-03-01T23:59:59Z' AND "
       "status = 3",
       "[agrnum]=? AND [modify_time] BETWEEN ? AND ? AND [status]=?",
       {"O'Brien", "2021-03-01 00:00:00", "2021-03-01 23:59:59", "3"}},
      {"modify_time >= '2021-03-01T00:00:00Z' AND modify_time <= '2021-03-01T23:59:59Z'",
       "[modify_time]>=? AND [modify_time]<=?",
       {"2021-03-01 00:00:00", "2021-03-01 23:59:59"}},
      {"status NOT BETWEEN 1 AND 4 OR 0=0", "[status] NOT BETWEEN ? AND ? OR 0=0", {"1", "4"}},
      {"code = 'RUB'", "[code]=?", {"RUB"}},
      {"zul_id = 'MC0042'", "[zul_id]=?", {"MC0042"}},
      {"object = 0 AND agrnum = 'A-1'", "[object]=? AND [agrnum]=?", {"0", "A-1"}},
      {"tradenum = 12345", "[tradenum]=?", {"12345"}},
      {"O'Brien", "[agrnum]=?", {"O'Brien"}},
  };
  for (const auto& c : cases) {
    SqlFilter f;
    std::string why;
    ASSERT_TRUE(ParseWhereFilter(c.in, columns, "agrnum", f, &why)) << c.in << ": " << why;
    EXPECT_EQ(f.sql, c.sql) << c.in;
    std::vector<std::string> got;
    for (const auto& v : f.values) got.push_back(v.text);
    EXPECT_EQ(got, c.values) << c.in;
  }
  for (const char* order : {"[date]", "[time]", "code", "modify_time", "[revision]"}) {
    std::string out;
    EXPECT_TRUE(ParseOrderBy(order, columns, out)) << order;
  }
}

TEST(OrderBy, OnlyColumnsWithDirections) {
  std::string out;
  // A direction is accepted in either case and written in capitals. A column without one is left
  // without one, so no ASC is added to time.
  ASSERT_TRUE(ParseOrderBy("status DESC, [agrnum] asc,time", kColumns, out));
  EXPECT_EQ(out, "[status] DESC,[agrnum] ASC,[time]");
  // Position numbers are refused like any other text that is not a column, and "status, " fails
  // because a name must follow the comma.
  const char* refused[] = {
      "", "secret", "status; DROP TABLE x", "1", "status DESC DESC", "(SELECT 1)", "status -- x", "status, "};
  for (const char* r : refused) EXPECT_FALSE(ParseOrderBy(r, kColumns, out)) << r;
}

// On the server: the agreement list's day range selects its rows, and the
// direct call and a statement's own text decide alike.
TEST(WhereFilterOnServer, BuiltTextsSelectTheirRowsAndEveryPathAgrees) {
  const std::string name = tavtest::CreateTestDatabase("filter");
  tavtest::Psql(name, test::kRowTableDdl);
  // The rows sit on the edges of a day: row 2 is the last second of 1 March and row 3 the first of
  // 2 March. The day range must therefore count exactly two.
  tavtest::Psql(name,
                "INSERT INTO rowtest (id, name, time) VALUES (1, 'O''Brien', '2021-03-01 00:00:00'),"
                " (2, 'x', '2021-03-01 23:59:59'), (3, 'y', '2021-03-02 00:00:00');");
  test::Connection conn(name);
  ASSERT_EQ(conn.open_result, S_OK);
  const ColumnSet columns = ColumnSet::Of<test::CRowDescriptor>();
  auto count = [&](const std::string& where) {
    SqlFilter f;
    // A refused text gives -9, which no COUNT can return, so it cannot be mistaken for a condition
    // that selects nothing.
    if (!ParseWhereFilter(where, columns, test::CRowDescriptor::kKeyName, f)) return -9L;
    return test::QueryInt(conn.db, "SELECT COUNT([id]) FROM [RowTest] WHERE " + f.sql, &f);
  };
  EXPECT_EQ(count("time BETWEEN '2021-03-01T00:00:00Z' AND '2021-03-01T23:59:59Z'"), 2);
  EXPECT_EQ(count("0=0"), 3);
  // Row 1 alone has this name, and its time lies before the excluded range. The dates without a
  // time part are bound as written.
  EXPECT_EQ(count("name = 'O''Brien' AND time NOT BETWEEN '2021-03-02' AND '2021-03-03'"), 1);
  // A bare literal is compared with the key column, so it must find one row.
  EXPECT_EQ(count("'3'"), 1);

  // One statement serves all the texts, so SetWhere has to replace the previous condition each
  // time.
  CStatement<test::CRowDescriptor> st(conn.db);
  for (const char* text : {"2", "'2'", "abc", "O'Brien", "status IS TRUE", "EXISTS (SELECT 1)", "id = 1",
                           "x' OR '1'='1", "name ILIKE 'a'"}) {
    SqlFilter direct, own;
    const bool accepted = ParseWhereFilter(text, columns, test::CRowDescriptor::kKeyName, direct);
    st.SetWhere(text);
    EXPECT_EQ(st.ParseWhere(own), accepted) << text;
    // Compared for refused texts as well: direct is then empty, and the statement's own filter
    // must be empty too.
    EXPECT_EQ(own.sql, direct.sql) << text;
    EXPECT_EQ(own.values.size(), direct.values.size()) << text;
  }
}

}  // namespace
}  // namespace tav::db
