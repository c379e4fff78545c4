// The counter draws on a real server: each text is prepared once on its
// connection and drawn from again and again, and a draw after the server
// ended the session prepares it anew and goes on from the number drawn.
#include "database/record/counter_draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/connection/test_support.h"

namespace tav::db {
namespace {

// Counts the texts prepared on the connection.
class PrepareCountingApi : public test::ShapingApi {
 public:
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++prepared;
    return OdbcApi::Prepare(stmt, text, length);
  }
  int prepared = 0;
};

class CounterDrawTest : public test::OwnDatabaseTest<PrepareCountingApi> {
 protected:
  CounterDrawTest() : OwnDatabaseTest("counterdraw") {}
  void SetUp() override {
    OwnDatabaseTest::SetUp();
    Psql("CREATE TABLE system (name varchar(30) PRIMARY KEY, value varchar(254), \"desc\" varchar(254));"
         "CREATE TABLE widget (id integer PRIMARY KEY);"
         "INSERT INTO widget VALUES (40);");
  }
  int32_t Counter() {
    int32_t n = 0;
    EXPECT_EQ(DrawCounter(db_, "System", "max_agr_num", &n), S_OK);
    return n;
  }
  int32_t NextId() {
    int32_t n = 0;
    EXPECT_EQ(DrawNextId(db_, "System", "Widget", &n), S_OK);
    return n;
  }
};

TEST_F(CounterDrawTest, EachTextIsPreparedOnceAndDrawsOnAfterTheSessionEnds) {
  std::vector<int32_t> drawn;
  for (int i = 0; i < 3; ++i) {
    drawn.push_back(Counter());
    drawn.push_back(NextId());
  }
  EXPECT_EQ(drawn, (std::vector<int32_t>{1, 41, 2, 42, 3, 43}));
  EXPECT_EQ(api_.prepared, 2) << "one text per kind of draw";
  // Inside a transaction that is rolled back the number is handed out again.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  EXPECT_EQ(Counter(), 4);
  ASSERT_EQ(db_->Rollback(), S_OK);
  EXPECT_EQ(Counter(), 4);
  EXPECT_EQ(api_.prepared, 2);
  // The server ends the session: the statements went with it; the draw is
  // run again on the reopened connection and prepared there once more.
  Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
       "' AND pid <> pg_backend_pid()");
  EXPECT_EQ(Counter(), 5);
  EXPECT_EQ(NextId(), 44);
  EXPECT_EQ(Counter(), 6);
  EXPECT_EQ(api_.prepared, 4);
  EXPECT_EQ(Psql("SELECT value FROM system WHERE name = 'max_agr_num';"), "7");
}

}  // namespace
}  // namespace tav::db
