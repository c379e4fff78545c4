// The keys held by both a table and its history table on the real server:
// the texts in the SQL Server form and as PostgreSQL takes them, their
// plans through the key indexes, the keys found by the merge and by the
// lookups wherever they stand among slices shrunk to a few keys, and the
// statements an empty table and a stretch of one side's keys cost.
#include "database/recordset/keys_in_both.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/connection/test_support.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

TEST(KeysInBothTexts, TheSqlServerFormAndOnPostgreSqlTheOrderOfTheIndex) {
  struct Case {
    std::string sql_server;  // the builder's text for SQL Server
    std::string built;       // the builder's text for PostgreSQL
    std::string postgres;    // that text as the driver gets it
  };
  const Case cases[] = {
      {KeySliceSql(Dialect::kSqlServer, "AgrHistory", "agrnum", 1000, KeyStart::kFirst),
       KeySliceSql(Dialect::kPostgreSql, "AgrHistory", "agrnum", 1000, KeyStart::kFirst),
       R"(SELECT "agrnum" FROM "agrhistory" ORDER BY "agrnum" NULLS LAST LIMIT 1000)"},
      {KeySliceSql(Dialect::kSqlServer, "AgrHistory", "agrnum", 2, KeyStart::kAfter),
       KeySliceSql(Dialect::kPostgreSql, "AgrHistory", "agrnum", 2, KeyStart::kAfter),
       R"(SELECT "agrnum" FROM "agrhistory" WHERE "agrnum" > ? ORDER BY "agrnum" NULLS LAST LIMIT 2)"},
      {KeySliceSql(Dialect::kSqlServer, "Freedoc", "docnum", 2, KeyStart::kFrom),
       KeySliceSql(Dialect::kPostgreSql, "Freedoc", "docnum", 2, KeyStart::kFrom),
       R"(SELECT "docnum" FROM "freedoc" WHERE "docnum" >= ? ORDER BY "docnum" NULLS LAST LIMIT 2)"},
      {KeysAmongSql("Agr", "agrnum", 3), KeysAmongSql("Agr", "agrnum", 3),
       R"(SELECT "agrnum" FROM "agr" WHERE "agrnum" IN (?,?,?))"},
      {AnyKeySql("Freedoc", "docnum"), AnyKeySql("Freedoc", "docnum"), R"(SELECT "docnum" FROM "freedoc" LIMIT 1)"},
  };
  const char* const kSqlServer[] = {
      "SELECT TOP 1000 [agrnum] FROM [AgrHistory] ORDER BY [agrnum]",
      "SELECT TOP 2 [agrnum] FROM [AgrHistory] WHERE [agrnum] > ? ORDER BY [agrnum]",
      "SELECT TOP 2 [docnum] FROM [Freedoc] WHERE [docnum] >= ? ORDER BY [docnum]",
      "SELECT [agrnum] FROM [Agr] WHERE [agrnum] IN (?,?,?)",
      "SELECT TOP 1 [docnum] FROM [Freedoc]",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].sql_server, kSqlServer[i]);
    EXPECT_EQ(AdaptSqlFor(Dialect::kSqlServer, cases[i].sql_server), kSqlServer[i]) << "unchanged for SQL Server";
    EXPECT_EQ(AdaptSqlFor(Dialect::kPostgreSql, cases[i].built), cases[i].postgres);
  }
}

// Two tables of text keys in a database of their own, one connection for
// both; the texts the driver was given are kept.
class KeysInBothTest : public test::OwnDatabaseTest<test::CountingApi> {
 protected:
  KeysInBothTest() : OwnDatabaseTest("kib") {}

  void Fill(const std::vector<std::string>& live, const std::vector<std::string>& history) {
    std::string sql = "DROP TABLE IF EXISTS live, hist; CREATE TABLE live (k varchar(16) PRIMARY KEY);"
                      "CREATE TABLE hist (k varchar(16) PRIMARY KEY);";
    for (const std::string& k : live) sql += "INSERT INTO live VALUES ('" + k + "');";
    for (const std::string& k : history) sql += "INSERT INTO hist VALUES ('" + k + "');";
    Psql(sql);
  }
  // The keys in both by the merge (or by the lookups), the texts it sent kept.
  std::vector<std::string> Both(int32_t slice_rows, bool merged = true) {
    api_.executed.clear();
    return merged ? KeysInBothMerged(db_, "Live", db_, "Hist", "k", slice_rows)
                  : KeysInBothLookedUp(db_, "Live", db_, "Hist", "k", slice_rows);
  }
};

using Keys = std::vector<std::string>;

TEST_F(KeysInBothTest, BothWaysFindEveryKeyHeldInBothWhereverItStandsAmongTheSlices) {
  // History keys K1..K7 (slices of two: K1 K2 | K3 K4 | K5 K6 | K7); the
  // live table's own keys among them.
  const Keys history = {"K1", "K2", "K3", "K4", "K5", "K6", "K7"};
  struct Case {
    const char* what;
    Keys live;
    int32_t slice_rows;
    Keys both;
  };
  const Case cases[] = {
      {"the first", {"K0", "K1", "K8"}, 2, {"K1"}},
      {"the last of a full slice", {"K0", "K4", "K4a"}, 2, {"K4"}},
      {"the last, in a short slice", {"K7", "K8"}, 2, {"K7"}},
      {"the last of a full slice with nothing after it", {"K7"}, 7, {"K7"}},
      {"after a key of the live table's own in its last slice", {"K3a", "K4"}, 3, {"K4"}},
      {"every one, one at a time", history, 1, history},
      {"every one, in one slice", history, 1000, history},
      {"first, middle and last", {"A", "K1", "K4", "K7", "Z"}, 2, {"K1", "K4", "K7"}},
      {"among many of the live table's own", {"A1", "A2", "A3", "K2", "K21", "K22", "K23", "K6", "Z"}, 2, {"K2", "K6"}},
      {"none", {"K0", "K3a", "K8"}, 2, {}},
      {"none, all the live table's before", {"A", "B", "C"}, 2, {}},
      {"none, all after", {"L", "M", "N"}, 2, {}},
      {"another case is another key", {"k1", "k4"}, 2, {}},
  };
  for (const bool merged : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (merged ? ", merged" : ", looked up"));
      Fill(c.live, history);
      EXPECT_EQ(Both(c.slice_rows, merged), c.both);
    }
    // A stored key that ends in blanks continues its slice after itself,
    // and is found by its bytes.
    Fill({"K2 ", "K5"}, {"K1", "K2 ", "K3", "K5"});
    EXPECT_EQ(Both(2, merged), (Keys{"K2", "K5"}));
  }
  // On PostgreSQL the check merges.
  Fill({"K0", "K4"}, history);
  api_.executed.clear();
  EXPECT_EQ(KeysInBoth(db_, "Live", db_, "Hist", "k", 2), Keys{"K4"});
  EXPECT_EQ(api_.executed.front(), R"(SELECT "k" FROM "hist" ORDER BY "k" NULLS LAST LIMIT 2)");
  EXPECT_EQ(api_.executed.at(1), R"(SELECT "k" FROM "live" WHERE "k" >= ? ORDER BY "k" NULLS LAST LIMIT 2)");
}

TEST_F(KeysInBothTest, AnEmptyTableCostsOneOrTwoStatementsAndAStretchOfOneSidesKeysOne) {
  const std::string first_archived = R"(SELECT "k" FROM "hist" ORDER BY "k" NULLS LAST LIMIT 2)";
  const std::string live_from = R"(SELECT "k" FROM "live" WHERE "k" >= ? ORDER BY "k" NULLS LAST LIMIT 2)";
  const std::string archived_from = R"(SELECT "k" FROM "hist" WHERE "k" >= ? ORDER BY "k" NULLS LAST LIMIT 2)";
  Fill({"K1", "K2", "K3"}, {});
  for (const bool merged : {true, false}) {
    EXPECT_EQ(Both(2, merged), Keys{});
    EXPECT_EQ(api_.executed, Keys{first_archived}) << "an empty history is one statement";
  }
  Fill({}, {"K1", "K2", "K3"});
  EXPECT_EQ(Both(2), Keys{});
  EXPECT_EQ(api_.executed, (Keys{first_archived, live_from})) << "an empty live table is two";
  EXPECT_EQ(Both(2, false), Keys{});
  EXPECT_EQ(api_.executed, (Keys{first_archived, R"(SELECT "k" FROM "live" LIMIT 1)"}));

  // Short slices are the last: nothing is read after them.
  Fill({"K1"}, {"K1"});
  EXPECT_EQ(Both(2), Keys{"K1"});
  EXPECT_EQ(api_.executed, (Keys{first_archived, live_from}));

  // The merge steps over each side's own stretch by one read: the live
  // table's A* before the history's K1, the history's K2..K5 after it; the
  // live table's full slice K1 K6 asks once more after K6.
  Fill({"A1", "A2", "A3", "A4", "A5", "K1", "K6"}, {"K1", "K2", "K3", "K4", "K5", "K6"});
  EXPECT_EQ(Both(2), (Keys{"K1", "K6"}));
  EXPECT_EQ(api_.executed, (Keys{first_archived, live_from, archived_from,
                                 R"(SELECT "k" FROM "live" WHERE "k" > ? ORDER BY "k" NULLS LAST LIMIT 2)"}));
  // The lookups look up every history key.
  EXPECT_EQ(Both(2, false), (Keys{"K1", "K6"}));
  EXPECT_EQ(api_.executed,
            (Keys{first_archived, R"(SELECT "k" FROM "live" LIMIT 1)", R"(SELECT "k" FROM "live" WHERE "k" IN (?,?))",
                  R"(SELECT "k" FROM "hist" WHERE "k" > ? ORDER BY "k" NULLS LAST LIMIT 2)",
                  R"(SELECT "k" FROM "live" WHERE "k" IN (?,?))",
                  R"(SELECT "k" FROM "hist" WHERE "k" > ? ORDER BY "k" NULLS LAST LIMIT 2)",
                  R"(SELECT "k" FROM "live" WHERE "k" IN (?,?))",
                  R"(SELECT "k" FROM "hist" WHERE "k" > ? ORDER BY "k" NULLS LAST LIMIT 2)"}));
}

// PostgreSQL's plan of each text, with every other way than an index made
// the last resort: none sorts rows, each reads the key's index.
TEST_F(KeysInBothTest, EveryTextReadsThroughTheKeyIndexWithoutASort) {
  Fill({"K1"}, {"K1"});
  const std::string texts[] = {
      KeySliceSql(Dialect::kPostgreSql, "Hist", "k", 1000, KeyStart::kFirst),
      KeySliceSql(Dialect::kPostgreSql, "Hist", "k", 1000, KeyStart::kAfter),
      KeySliceSql(Dialect::kPostgreSql, "Hist", "k", 1000, KeyStart::kFrom),
      KeysAmongSql("Live", "k", 3),
  };
  for (const std::string& text : texts) {
    std::string sql = AdaptSqlFor(Dialect::kPostgreSql, text);
    for (size_t at = 0; (at = sql.find('?', at)) != std::string::npos;) sql.replace(at, 1, "'K1'");
    SCOPED_TRACE(sql);
    const std::string plan = Psql("SET enable_seqscan = off; SET enable_sort = off; SET enable_bitmapscan = off; "
                                  "EXPLAIN " + sql + ";");
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    EXPECT_NE(plan.find("_pkey"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace tav::db
