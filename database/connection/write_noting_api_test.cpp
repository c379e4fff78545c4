// Which statement texts count as ones that may write: a transaction of
// reads alone asks the database for nothing before its commit.
#include "database/connection/write_noting_api.h"

#include <gtest/gtest.h>

namespace tav::db {
namespace {

TEST(WriteNotingOdbcApi, OnlyReadingTextsAreNoWrite) {
  struct Case {
    const char* text;
    bool may_write;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM \"agr\"", false},
      {"  select 1", false},
      {"(SELECT 1) UNION (SELECT 2)", false},
      {"SET LOCAL plan_cache_mode = force_generic_plan", false},
      {"SHOW transaction_isolation", false},
      {"VALUES (1)", false},
      {"INSERT INTO \"agr\" (\"agrnum\") VALUES (?)", true},
      {"UPDATE \"agr\" SET \"status\" = ?", true},
      {"DELETE FROM \"event\" WHERE \"id\" = ?", true},
      {"MERGE [Bank] WITH (HOLDLOCK) AS t USING ...", true},
      {"WITH moved AS (DELETE FROM a RETURNING *) INSERT INTO b SELECT * FROM moved", true},
      {"CREATE TABLE t (id integer)", true},
      {"SELECTED", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteNotingOdbcApi::MayWrite(c.text, SQL_NTS), c.may_write) << c.text;
  // A length shorter than the text counts.
  EXPECT_TRUE(WriteNotingOdbcApi::MayWrite("SELECT", 3));
  EXPECT_FALSE(WriteNotingOdbcApi::MayWrite(nullptr, SQL_NTS));
}

}  // namespace
}  // namespace tav::db
