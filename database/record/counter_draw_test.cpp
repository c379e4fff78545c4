// Statements kept prepared on a real server: the counter draws prepare
// each text once on their connection and draw from it again and again, a
// draw after the server ended the session prepares it anew and goes on
// from the number drawn; an accessor whose kept statements went with a
// closed connection never frees them again.
#include "database/record/counter_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/compound/revision_records.h"
#include "database/compound/status_note_read.h"
#include "database/connection/test_support.h"

namespace tav::db {
namespace {

// Counts the texts prepared on the connection and the statement handles
// freed that the driver manager no longer knew.
class PrepareCountingApi : public test::ShapingApi {
 public:
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++prepared;
    return OdbcApi::Prepare(stmt, text, length);
  }
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override {
    const SQLRETURN rc = OdbcApi::FreeHandle(type, handle);
    if (type == SQL_HANDLE_STMT && rc == SQL_INVALID_HANDLE) ++stale_frees;
    return rc;
  }
  int prepared = 0;
  int stale_frees = 0;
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

class KeptStatementTest : public test::OwnDatabaseTest<PrepareCountingApi> {
 protected:
  KeptStatementTest() : OwnDatabaseTest("keptstmt") {}
};

// The revision entry and the agreement read with its note keep their
// statements; the connection is closed and opened again (which frees
// every statement of the old one) before the accessors are released.
TEST_F(KeptStatementTest, StatementsOfAClosedConnectionAreNotFreedAgain) {
  Psql(tavtest::FullSchemaScript("ZUL0001"));
  Psql("INSERT INTO notify (signal, lifenum, revision) VALUES (7, 0, 0);"
       "SELECT setval('revisionsequence', 5000);");
  // Opened again over the schema, as a server opens its database.
  db_->Close();
  ASSERT_EQ(db_->Open(""), S_OK);
  IRecord* entry = db_->CreateRecord("RevisionEntry");
  IRecord* agreement = db_->CreateRecord("Agreement");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(agreement, nullptr);
  CRevisionEntryRec::Entry written;
  ASSERT_EQ(dynamic_cast<CRevisionEntryRec*>(entry)->WriteEntry(7, "", &written), S_OK);
  EXPECT_EQ(written.revision, 5001);
  CData<tavdata::CAgreementStruct> key;
  ASSERT_EQ(key.Allocate(sizeof(tavdata::CAgreementStruct)), S_OK);
  std::strcpy(static_cast<tavdata::CAgreementStruct*>(key.GetData())->agrnum, "NONE");
  ASSERT_EQ(agreement->SetData(&key), S_OK);
  std::string note;
  auto* with_note = dynamic_cast<IStatusNoteRead*>(agreement);
  ASSERT_NE(with_note, nullptr);
  EXPECT_EQ(with_note->ReadWithNote(note), S_DB_RECORD_IS_ABSENT);
  const int prepared = api_.prepared;
  EXPECT_GE(prepared, 2);
  db_->Close();
  ASSERT_EQ(db_->Open(""), S_OK);
  entry->Release();
  agreement->Release();
  EXPECT_EQ(api_.stale_frees, 0);
}

}  // namespace
}  // namespace tav::db
