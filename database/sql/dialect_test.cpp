// The PostgreSQL rewrite, text in and text out, and the server's own
// verdict on the rewritten texts (PREPARE for queries, DDL in a transaction
// that is rolled back).
#include "database/sql/dialect.h"

#include <gtest/gtest.h>

#include "database/sql/server_check.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

// One rewrite: the SQL Server text and the exact PostgreSQL text expected, blanks included.
struct Case {
  const char* in;
  const char* out;
};

// Each pair is independent of the others. Where two rules meet, the expected text also fixes the
// order of their clauses: TOP 1 with ORDER BY [id] DESC must end in DESC NULLS LAST LIMIT 1.
// Lower-case top and the trailing blanks in one input check that keywords match in any case and
// that the limit goes before the blanks.
const Case kCases[] = {
    // names
    {"SELECT [agrnum],[Status] FROM [Agr]", "SELECT \"agrnum\",\"status\" FROM \"agr\""},
    {"SELECT [Agr].[agrnum] FROM [Agr]", "SELECT \"agr\".\"agrnum\" FROM \"agr\""},
    {"SELECT * FROM [System] WHERE [name]=?", "SELECT * FROM \"system\" WHERE \"name\"=?"},
    {"SELECT [a]]b] FROM t", "SELECT \"a]b\" FROM t"},
    // string literals and quoted names are left alone
    {"SELECT 'x [Agr] TOP 1 0x10 -- no' FROM [T]", "SELECT 'x [Agr] TOP 1 0x10 -- no' FROM \"t\""},
    {"SELECT 'it''s [A]' FROM [T]", "SELECT 'it''s [A]' FROM \"t\""},
    {"SELECT \"MixedCase\" FROM [T]", "SELECT \"MixedCase\" FROM \"t\""},
    {"SELECT N'[x]'", "SELECT N'[x]'"},
    // TOP n
    {"SELECT TOP 1 [id] FROM [Bank] WHERE [code]=?", "SELECT \"id\" FROM \"bank\" WHERE \"code\"=? LIMIT 1"},
    {"SELECT TOP 1 [id] FROM [Bank] ORDER BY [id] DESC",
     "SELECT \"id\" FROM \"bank\" ORDER BY \"id\" DESC NULLS LAST LIMIT 1"},
    {"SELECT DISTINCT TOP (5) [a] FROM [T]", "SELECT DISTINCT \"a\" FROM \"t\" LIMIT 5"},
    {"SELECT [a] FROM [T] WHERE [a] IN (SELECT TOP 3 [b] FROM [U])",
     "SELECT \"a\" FROM \"t\" WHERE \"a\" IN (SELECT \"b\" FROM \"u\" LIMIT 3)"},
    {"SELECT top 2 a FROM t  ", "SELECT a FROM t LIMIT 2  "},
    {"SELECT [top] FROM [T]", "SELECT \"top\" FROM \"t\""},
    // sequences
    {"SELECT NEXT VALUE FOR [RevisionSequence]", "SELECT nextval('revisionsequence')"},
    {"INSERT INTO [T] ([id]) VALUES (NEXT VALUE FOR LifenumSequence)",
     "INSERT INTO \"t\" (\"id\") VALUES (nextval('lifenumsequence'))"},
    // hex literals
    {"SELECT [a] FROM [T] WHERE [f] & 0x1F = 0x10", "SELECT \"a\" FROM \"t\" WHERE \"f\" & 31 = 16"},
    {"SELECT 0xffffffff", "SELECT 4294967295"},
    // DROP INDEX
    {"DROP INDEX [Agr].[Agragrnum]", "DROP INDEX \"agragrnum\""},
    {"DROP INDEX [Agragrnum] ON [Agr]", "DROP INDEX \"agragrnum\""},
    {"DROP TABLE [Agr]", "DROP TABLE \"agr\""},
    // NULL ordering as SQL Server sorts
    {"SELECT a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a NULLS FIRST"},
    {"SELECT a FROM t ORDER BY [a] ASC, [b] DESC, c",
     "SELECT a FROM t ORDER BY \"a\" ASC NULLS FIRST, \"b\" DESC NULLS LAST, c NULLS FIRST"},
    {"SELECT a FROM t ORDER BY a NULLS LAST", "SELECT a FROM t ORDER BY a NULLS LAST"},
    {"SELECT a FROM t ORDER BY coalesce(a, b) DESC", "SELECT a FROM t ORDER BY coalesce(a, b) DESC NULLS LAST"},
    {"SELECT a FROM (SELECT a FROM t ORDER BY a) x", "SELECT a FROM (SELECT a FROM t ORDER BY a NULLS FIRST) x"},
    {"SELECT row_number() OVER (ORDER BY [a] DESC) FROM t",
     "SELECT row_number() OVER (ORDER BY \"a\" DESC NULLS LAST) FROM t"},
    // nothing to do
    {"SELECT 'checking connection'", "SELECT 'checking connection'"},
    {"", ""},
    {"UPDATE t SET a=? WHERE b=? -- [x]", "UPDATE t SET a=? WHERE b=? -- [x]"},
};

TEST(PostgreSqlDialect, RewritesTextByText) {
  // The input is added to the failure message because all pairs share this one check.
  for (const Case& c : kCases) EXPECT_EQ(RewriteForPostgreSql(c.in), c.out) << "input: " << c.in;
}

TEST(PostgreSqlDialect, OnlyThePostgreSqlNameSelectsTheRewrite) {
  EXPECT_EQ(DialectOf("PostgreSQL"), Dialect::kPostgreSql);
  // The match is on exact case, so a lower-case spelling keeps the SQL Server texts.
  EXPECT_EQ(DialectOf("postgresql"), Dialect::kSqlServer);
  EXPECT_EQ(DialectOf("Microsoft SQL Server"), Dialect::kSqlServer);
  // The same input goes through both dialects: unchanged for SQL Server, fully rewritten for
  // PostgreSQL.
  EXPECT_EQ(AdaptSqlFor(Dialect::kSqlServer, "SELECT TOP 1 [a] FROM [T]"), "SELECT TOP 1 [a] FROM [T]");
  EXPECT_EQ(AdaptSqlFor(Dialect::kPostgreSql, "SELECT TOP 1 [a] FROM [T]"), "SELECT \"a\" FROM \"t\" LIMIT 1");
}

// The rewriter copies tokens it does not know, so a byte lost in tokenising would be lost from the
// statement. The first text mixes doubled closers, both comment forms, an exponent, a hex literal
// and two-character operators; the others never close.
TEST(PostgreSqlDialect, TokensJoinBackToTheInput) {
  const char* texts[] = {"SELECT 'a''b' , [c]]d] -- x\n /* y */ 1.5e3 0x1F \"q\"\"r\" <= <>", "'open", "[open",
                         "/* open"};
  for (const char* text : texts) {
    std::string joined;
    for (const SqlToken& t : TokenizeSql(text)) joined += t.text;
    EXPECT_EQ(joined, text);
  }
  // Joining alone would not show this: an unclosed string must also carry its own kind, or it
  // could pass for a complete literal.
  EXPECT_EQ(TokenizeSql("'open").back().kind, SqlToken::kUnterminated);
}

// Comparing texts shows only what the rewrite writes; here PostgreSQL has to parse the results and
// find the objects they name.
TEST(PostgreSqlDialect, ServerAcceptsTheRewrittenTexts) {
  std::string db = tavtest::CreateTestDatabase("dialect");
  // The objects are made directly in lower case, without the rewrite, so a bracketed name such as
  // [Agr] is found only if it really comes out as "agr". The sequence and the index are there for
  // the NEXT VALUE and DROP INDEX texts below.
  tavtest::Psql(
      db,
      "CREATE TABLE agr (agrnum varchar(16) PRIMARY KEY, status integer, flags integer, amount double precision);"
      "CREATE TABLE bank (id serial PRIMARY KEY, code varchar(12));"
      "CREATE SEQUENCE revisionsequence; CREATE INDEX agragrnum ON agr (agrnum);");
  // Between them the queries use TOP at the top level and in a subquery, hex literals, a sequence,
  // qualified names in ORDER BY and parameters, which PREPARE has to accept after the driver's
  // question marks are dealt with.
  const char* queries[] = {
      "SELECT TOP 1 [agrnum],[status] FROM [Agr] WHERE [agrnum]=? ORDER BY [status] DESC",
      "SELECT [Agr].[agrnum] FROM [Agr] WHERE [flags] & 0x1F = 0x10 ORDER BY [Agr].[agrnum], [amount] DESC",
      "SELECT NEXT VALUE FOR [RevisionSequence]",
      "INSERT INTO [Bank] ([code]) VALUES (?)",
      "UPDATE [Agr] SET [status]=?,[amount]=? WHERE [agrnum]=?",
      "DELETE FROM [Agr] WHERE [agrnum] IN (SELECT TOP 10 [agrnum] FROM [Agr] ORDER BY [agrnum])",
      "SELECT COUNT([agrnum]) FROM [Agr]",
      "SELECT MAX([id]) FROM [Bank]",
      "SELECT 'checking connection'",
  };
  // A refusal arrives as an exception, so a failing query is reported with its text and the
  // remaining ones still run.
  for (const char* q : queries) EXPECT_NO_THROW(test::ServerAccepts(db, q)) << q;
  // Each statement is rolled back, so dropping the index or the table leaves the objects in place
  // for the checks that follow.
  const char* ddl[] = {
      "CREATE TABLE [Offer] ([msg_id] varchar(16) NOT NULL,[body] text )",
      "CREATE INDEX [Bankcode] ON [Bank] ([code])",
      "DROP INDEX [Agr].[Agragrnum]",
      "DROP TABLE [Bank]",
  };
  for (const char* d : ddl) EXPECT_NO_THROW(test::ServerAccepts(db, d)) << d;
  // The check does refuse what the server refuses.
  EXPECT_ANY_THROW(test::ServerAccepts(db, "SELECT [nosuch] FROM [Agr]"));
  // This is refused because agr already exists, which also shows that [Agr] in a CREATE TABLE
  // reaches the lower-case name.
  EXPECT_ANY_THROW(test::ServerAccepts(db, "CREATE TABLE [Agr] ([x] integer )"));
}

}  // namespace
}  // namespace tav::db
