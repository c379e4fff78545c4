// Life numbers and the revision list on the real server.
#include "database/compound/revision_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "database/compound/output_test_support.h"
#include "database/connection/test_support.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace tav::db {
namespace {

using test::Fill;
namespace want = test::want;

// db_, log_ and the schema come from the base fixture; what this class adds is the name that
// groups the tests below.
class RevisionRecordsTest : public test::SchemaTest {};

// Receives the first 12 bytes of a CurrentRevision row by memcpy, so the order and width of these
// three fields must stay those of the row.
struct Current {
  int32_t revision, maximum, lifenum;
};

TEST_F(RevisionRecordsTest, LifeNumbersAreDrawnAndRead) {
  // The factory answers with the interface; the cast proves which class the name is bound to. The
  // test owns the accessor until Release at its end.
  IRecord* r = db_->CreateRecord("CurrentRevision");
  ASSERT_NE(dynamic_cast<CLifeNumRec*>(r), nullptr);
  CData<tavdata::CCurrentRevisionStruct> row;
  ASSERT_EQ(row.Allocate(kDefaultRecordSize), S_OK);
  ASSERT_EQ(r->SetData(&row), S_OK);
  // No condition: nothing to select by, and nothing reaches the server.
  EXPECT_EQ(r->Read(), E_FAIL);
  // A condition that holds for any row: it meets the need for a condition without narrowing the
  // read.
  r->SetWhere("0=0");
  // A sequence not drawn from yet shows 0; each update draws one.
  ASSERT_EQ(r->Update(), S_OK);
  // The baseline is read after the first draw, so the difference checked below comes from the two
  // later updates alone.
  ASSERT_EQ(r->Read(), S_OK);
  ASSERT_EQ(r->GetData(&row), S_OK);
  Current before;
  std::memcpy(&before, row.GetData(), sizeof before);
  EXPECT_EQ(before.maximum, 2147483647);
  ASSERT_EQ(r->Update(), S_OK);
  ASSERT_EQ(r->Update(), S_OK);
  ASSERT_EQ(r->Read(), S_OK);
  ASSERT_EQ(r->GetData(&row), S_OK);
  Current after;
  std::memcpy(&after, row.GetData(), sizeof after);
  // Compared with the baseline instead of a fixed number: from life number 1, two updates must
  // give 3, one draw each.
  EXPECT_EQ(after.lifenum, before.lifenum + 2);
  EXPECT_EQ(Sql("SELECT last_value FROM lifenumsequence"), std::to_string(after.lifenum));
  // Update ran three times in this test, so its success text must be logged three times. The match
  // is exact, down to the two spaces after the first word.
  int updated = 0;
  for (const std::string& l : log_.Texts(test::kInfoDb))
    if (l == "Запись  в таблице CurrentRevision успешно обновлена"_cp) ++updated;
  EXPECT_EQ(updated, 3);
  r->Release();
}

TEST_F(RevisionRecordsTest, RevisionListReadsEveryMatchingRowInBlocks) {
  // Inserts signals 1 to 1200 with the texts "code 1" to "code 1200". desc is a reserved word of
  // SQL and needs its quotes; revision is left out, so the database supplies it.
  Sql("INSERT INTO notify (signal, lifenum, \"desc\") SELECT g, 1, 'code ' || g FROM generate_series(1, 1200) g");
  IRecordset* rs = db_->CreateRecordset("Notify");
  ASSERT_NE(dynamic_cast<CRevisionRset*>(rs), nullptr);
  CDataVector<tavdata::CRevisionStruct> rows;
  rs->SetWhere("signal > 0");
  ASSERT_EQ(rs->SelectAll(&rows), S_OK);
  // GetSize counts bytes, so the division gives the number of rows.
  ASSERT_EQ(rows.GetSize() / sizeof(tavdata::CRevisionStruct), 1200u);
  const auto* first = static_cast<const uint8_t*>(rows.GetData());
  int32_t revision = 0;
  // Reads the record by its raw layout: desc starts at byte 8 and revision at 263, which leaves
  // 255 bytes between them. 263 is no multiple of 4, hence memcpy and not a pointer to int32_t.
  std::memcpy(&revision, first + 263, 4);
  EXPECT_GT(revision, 0);
  // Looks through the whole vector because no row order is assumed. Exactly one hit means the last
  // inserted row was neither lost nor read twice.
  int found = 0;
  for (uint32_t i = 0; i < 1200; ++i)
    if (std::string(reinterpret_cast<const char*>(first + 8 + i * sizeof(tavdata::CRevisionStruct))) == "code 1200")
      ++found;
  EXPECT_EQ(found, 1);
  // Nothing matches: the vector keeps what it held.
  rs->SetWhere("signal > 5000");
  ASSERT_EQ(rs->SelectAll(&rows), S_OK);
  EXPECT_EQ(rows.GetSize() / sizeof(tavdata::CRevisionStruct), 1200u);
  rs->Release();
}

// The revision log's own texts: the revision is never sent; the update
// draws it and hands back the new and the old row from one statement.
TEST_F(RevisionRecordsTest, RevisionTextsOfBothDialects) {
  // o and r point to one object: the builders are reached through the class, and the single
  // Release goes through the interface.
  IRecordOutput* o = db_->CreateRecordOutput("Notify");
  auto* r = dynamic_cast<CRevisionRec*>(o);
  ASSERT_NE(r, nullptr);
  // The chosen dialect replaces the connection's, so SQL Server texts can be checked while
  // connected to PostgreSQL. The statements are built here but not run.
  r->SetTextDialect(Dialect::kSqlServer);
  r->BuildInsert();
  EXPECT_EQ(r->GetSql(),
            "INSERT INTO [Notify] ([signal],[lifenum],[desc])  OUTPUT INSERTED.[signal],INSERTED.[lifenum],"
            "INSERTED.[desc],INSERTED.[revision] VALUES (?, ?, ?)");
  r->BuildUpdate();
  // The key signal is missing from SET and bound last, in WHERE. The output order matters: columns
  // 1 to 4 are the new row, 5 to 8 the old one.
  EXPECT_EQ(r->GetSql(),
            "UPDATE [Notify] SET [lifenum]=?,[desc]=?,[revision]=NEXT VALUE FOR [RevisionSequence] OUTPUT "
            "INSERTED.[signal],INSERTED.[lifenum],INSERTED.[desc],INSERTED.[revision],DELETED.[signal],"
            "DELETED.[lifenum],DELETED.[desc],DELETED.[revision] WHERE signal = ?");
  r->SetTextDialect(Dialect::kPostgreSql);
  r->BuildInsert();
  EXPECT_EQ(AdaptSqlFor(Dialect::kPostgreSql, r->GetSql()),
            "INSERT INTO \"notify\" (\"signal\",\"lifenum\",\"desc\") VALUES (?, ?, ?) RETURNING "
            "\"signal\",\"lifenum\",\"desc\",\"revision\"");
  r->BuildUpdate();
  // The subquery o reads the old row and locks it with FOR UPDATE, so no other session can change
  // it before the update writes. RETURNING then lists the new row before the old one, the same
  // column order as the SQL Server text.
  EXPECT_EQ(AdaptSqlFor(Dialect::kPostgreSql, r->GetSql()),
            "UPDATE \"notify\" SET \"lifenum\"=?,\"desc\"=?,\"revision\"=nextval('revisionsequence') FROM (SELECT "
            "\"signal\",\"lifenum\",\"desc\",\"revision\" FROM \"notify\" WHERE signal = ? FOR UPDATE) AS o WHERE "
            "\"notify\".\"signal\" = o.\"signal\" RETURNING \"notify\".\"signal\",\"notify\".\"lifenum\","
            "\"notify\".\"desc\",\"notify\".\"revision\",o.\"signal\",o.\"lifenum\",o.\"desc\",o.\"revision\"");
  o->Release();
  // Accessor names are matched by case: "Notify" makes an accessor, "notify" gives null.
  EXPECT_EQ(db_->CreateRecordOutput("notify"), nullptr);
}

// Builds a zeroed row with a text cut to fit desc, terminator included. The -77 is a marker: if it
// reached the table, the comparisons with the sequence would fail.
tavdata::CRevisionStruct RevisionRow(int32_t signal, int32_t lifenum, const char* desc) {
  tavdata::CRevisionStruct row{};
  row.signal = signal;
  row.lifenum = lifenum;
  std::snprintf(row.desc, sizeof row.desc, "%s", desc);
  row.revision = -77;  // never sent
  return row;
}

TEST_F(RevisionRecordsTest, NotifyRowsDrawRevisionsFromTheSequence) {
  CData<tavdata::CRevisionStruct> data;
  ASSERT_EQ(data.Allocate(kDefaultRecordSize), S_OK);
  *static_cast<tavdata::CRevisionStruct*>(data.GetData()) = RevisionRow(0x01010007, 1, "eUpdateAgrQuery");
  CDataVector<tavdata::CRevisionStruct> rows, old_rows;

  // Row absent: the insert hands back the revision the database drew.
  IRecordOutput* probe = db_->CreateRecordOutput("Notify");
  // 16842759 is 0x01010007 in decimal, the signal of the row built above.
  probe->SetWhere("signal = 16842759");
  EXPECT_FALSE(probe->Exists());
  probe->Release();
  IRecordOutput* r = db_->CreateRecordOutput("Notify");
  ASSERT_EQ(r->SetData(&data), S_OK);
  // SQL_NO_DATA is the wanted answer here, not a failure; the row handed back is found in the
  // vector.
  EXPECT_EQ(r->Insert(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  const int32_t first = rows[0].revision;
  EXPECT_EQ(std::to_string(first), Sql("SELECT last_value FROM revisionsequence"));
  EXPECT_STREQ(rows[0].desc, "eUpdateAgrQuery");
  EXPECT_TRUE(Logged(test::kInfoDb, Fill(want::kInserted, "16842759", "Notify")));

  // Row present: one statement gives the new row and the row it replaced.
  *static_cast<tavdata::CRevisionStruct*>(data.GetData()) = RevisionRow(0x01010007, 2, "second");
  ASSERT_EQ(r->SetData(&data), S_OK);
  // rows still holds the inserted row at this point. A count of 1 afterwards shows that the call
  // replaces the contents instead of appending.
  EXPECT_EQ(r->UpdateOutput(&rows, &old_rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  ASSERT_EQ(old_rows.Count(), 1u);
  // The int32_t casts make copies, because EXPECT_EQ binds its arguments by reference and revision
  // lies at an unaligned offset.
  EXPECT_EQ(int32_t(rows[0].revision), first + 1);
  EXPECT_EQ(int32_t(rows[0].lifenum), 2);
  EXPECT_STREQ(rows[0].desc, "second");
  EXPECT_EQ(int32_t(old_rows[0].signal), 0x01010007);
  EXPECT_EQ(int32_t(old_rows[0].revision), first);
  EXPECT_EQ(int32_t(old_rows[0].lifenum), 1);
  EXPECT_STREQ(old_rows[0].desc, "eUpdateAgrQuery");
  EXPECT_EQ(Sql("SELECT lifenum || ' ' || \"desc\" || ' ' || revision FROM notify"),
            "2 second " + std::to_string(first + 1));
  EXPECT_TRUE(Logged(test::kInfoDb, Fill(want::kUpdated, "16842759", "Notify")));
  // Plain Update is refused for this accessor, and UpdateOutput needs both vectors. Neither call
  // draws a revision, as the sequence check at the end of the test confirms.
  EXPECT_EQ(r->Update(&rows), E_FAIL);
  EXPECT_EQ(r->UpdateOutput(&rows, nullptr), E_POINTER);
  r->Release();

  // No row for the signal: success, nothing handed back, no revision drawn.
  *static_cast<tavdata::CRevisionStruct*>(data.GetData()) = RevisionRow(0x02020002, 1, "");
  IRecordOutput* none = db_->CreateRecordOutput("Notify");
  ASSERT_EQ(none->SetData(&data), S_OK);
  // The result code is the same as for a row that was updated, so the empty vectors are what tells
  // a caller that the signal is absent.
  EXPECT_EQ(none->UpdateOutput(&rows, &old_rows), SQL_NO_DATA);
  EXPECT_EQ(rows.Count(), 0u);
  EXPECT_EQ(old_rows.Count(), 0u);
  none->Release();
  EXPECT_EQ(Sql("SELECT last_value FROM revisionsequence"), std::to_string(first + 1));
}

// The revision sequence ends at the largest 32-bit value and starts again
// at 1; CurrentRevision shows when the end is reached, so that the counter
// can draw a new life number first.
TEST_F(RevisionRecordsTest, RevisionSequenceWrapsAtItsMaximum) {
  // After setval the next draw gives the following value, 2147483647, which the insert below
  // takes.
  Sql("SELECT setval('revisionsequence', 2147483646)");
  CData<tavdata::CRevisionStruct> data;
  ASSERT_EQ(data.Allocate(kDefaultRecordSize), S_OK);
  *static_cast<tavdata::CRevisionStruct*>(data.GetData()) = RevisionRow(7, 1, "seven");
  CDataVector<tavdata::CRevisionStruct> rows, old_rows;
  IRecordOutput* r = db_->CreateRecordOutput("Notify");
  ASSERT_EQ(r->SetData(&data), S_OK);
  ASSERT_EQ(r->Insert(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  EXPECT_EQ(int32_t(rows[0].revision), 2147483647);

  IRecord* current = db_->CreateRecord("CurrentRevision");
  CData<tavdata::CCurrentRevisionStruct> now;
  ASSERT_EQ(now.Allocate(kDefaultRecordSize), S_OK);
  current->SetWhere("0=0");
  ASSERT_EQ(current->Read(), S_OK);
  ASSERT_EQ(current->GetData(&now), S_OK);
  Current c;
  std::memcpy(&c, now.GetData(), sizeof c);
  // Equality of revision and maximum is the sign that the next draw will wrap.
  EXPECT_EQ(c.revision, c.maximum);
  EXPECT_EQ(c.maximum, 2147483647);
  const int32_t lifenum = c.lifenum;
  // This update draws from the life number sequence and leaves the revision sequence alone;
  // otherwise the revision drawn below would be 2, not 1.
  ASSERT_EQ(current->Update(), S_OK);  // a new life number
  ASSERT_EQ(current->Read(), S_OK);
  ASSERT_EQ(current->GetData(&now), S_OK);
  std::memcpy(&c, now.GetData(), sizeof c);
  EXPECT_EQ(c.lifenum, lifenum + 1);
  current->Release();

  *static_cast<tavdata::CRevisionStruct*>(data.GetData()) = RevisionRow(7, c.lifenum, "seven");
  ASSERT_EQ(r->SetData(&data), S_OK);
  ASSERT_EQ(r->UpdateOutput(&rows, &old_rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  // With life number n the row goes from (n, 2147483647) to (n + 1, 1): the revision falls, but
  // the pair still grows when the life number is compared first.
  EXPECT_EQ(int32_t(rows[0].revision), 1);
  EXPECT_EQ(int32_t(old_rows[0].revision), 2147483647);
  EXPECT_EQ(int32_t(rows[0].lifenum), lifenum + 1);
  r->Release();
}

}  // namespace
}  // namespace tav::db
