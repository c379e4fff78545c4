// The document lists on the real server: their live and history names,
// their orders, the open amendments of an agreement and the changes of the
// revision log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "objects/base/object_test_support.h"
#include "objects/lists/document_lists.h"

namespace tav {
namespace {

class DocumentListsDbTest : public tav::test::ObjectDbTest {};

TEST_F(DocumentListsDbTest, AgreementsAndFreedocsFromTheLiveOrTheHistoryTable) {
  // The rows go straight into the physical tables agr and agrhistory, while the lists address them
  // by the logical names Agreement and AgreementHistory.
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time) VALUES ('A1', 1, 5, now()), ('A''2', 1, 5, now()), "
      "('A3', 2, 6, now()); INSERT INTO agrhistory (agrnum, agrtype, status, modify_time) VALUES ('H1', 1, 7, now());");
  CAgreementList list;
  ASSERT_TRUE(list.Load(""));
  EXPECT_EQ(list.GetCount(), 3);
  // Three rows of 288 bytes each make 864.
  EXPECT_EQ(list.GetSize(), 864u);
  ASSERT_TRUE(list.Load("status = 6"));
  EXPECT_EQ(list.GetCount(), 1) << "replaced entirely";
  EXPECT_STREQ(list.GetAt(0)->agrnum, "A3");
  EXPECT_FALSE(list.Load("status = 99"));
  EXPECT_EQ(list.GetSize(), 0u);
  // Rebinding also clears the live flag, which is what switches GetTableName; the rows change with
  // the next Load.
  EXPECT_EQ(list.UseArchiveDb(), archive_.get());
  EXPECT_EQ(list.GetTableName(), "AgreementHistory");
  ASSERT_TRUE(list.Load(""));
  EXPECT_STREQ(list.GetAt(0)->agrnum, "H1");

  Sql("INSERT INTO freedoc (docnum, status, partinit, partconf) VALUES ('D1', 1, 'AB1', 'CD2');");
  CFreedocList docs;
  EXPECT_EQ(docs.GetTableName(), "FreedocShort");
  ASSERT_TRUE(docs.Load(""));
  EXPECT_STREQ(docs.GetAt(0)->docnum, "D1");
  docs.UseArchiveDb();
  EXPECT_EQ(docs.GetTableName(), "FreedocShortHistory");
  // The one freedoc was inserted into the live table, so its history twin matches nothing.
  EXPECT_FALSE(docs.Load(""));
}

TEST_F(DocumentListsDbTest, OpenAmendmentsNewestFirst) {
  // The agreement number is A'1, its quote doubled for SQL. Of its three live amendments M3
  // carries the registered status and drops out, M4 belongs to another agreement, and M2 is newer
  // than M1, which leaves M2, M1.
  Sql("INSERT INTO amdagr (amdnum, agrnum, agrtype, amdtag, initiator, status, modify_time) VALUES "
      "('M1', 'A''1', 1, 0, 1, 5, '2024-01-01'), ('M2', 'A''1', 1, 0, 1, 6, '2024-01-03'), "
      "('M3', 'A''1', 1, 0, 1, 400556163, '2024-01-05'), ('M4', 'B', 1, 0, 1, 5, '2024-01-04'); "
      "INSERT INTO amdagrhistory (amdnum, agrnum, agrtype, amdtag, initiator, status, modify_time) VALUES "
      "('H1', 'A''1', 1, 0, 1, 8, '2024-01-01'), ('H2', 'A''1', 1, 0, 1, 9, '2024-01-02');");
  CAmendmentList list;
  ASSERT_TRUE(list.LoadOpen("A'1"));
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAmdNum(0), "M2");
  EXPECT_EQ(list.GetLatestStatus(), 6);
  // SqlText keeps the whole text one literal, so it is compared as an agreement number and matches
  // none. Were the quotes not doubled, the OR would become part of the condition and match rows.
  EXPECT_FALSE(list.LoadOpen("A'1' OR '1'='1"));
  EXPECT_ANY_THROW(list.GetLatestStatus()) << "no rows";
  list.UseArchiveDb();
  EXPECT_EQ(list.GetTableName(), "AmendmentHistory");
  ASSERT_TRUE(list.Load(""));
  EXPECT_EQ(list.GetAmdNum(0), "H2");
  EXPECT_EQ(list.GetLatestStatus(), 9);
}

TEST_F(DocumentListsDbTest, RevisionChangesAndMessages) {
  EXPECT_EQ(CRevisionList::ChangesCondition(10, "12,15", 3),
            "[revision] > 10 AND [revision] NOT IN (12,15) AND [lifenum] = 3");
  EXPECT_EQ(CRevisionList::ChangesCondition(10, "", 3), "[revision] > 10 AND [lifenum] = 3");
  // After revision 10 in life number 3, revision 9 is too old and 20 belongs to life number 2.
  // Leaving out 12 and 15 gives 11 and 16; without the exclusion four rows remain.
  Sql("INSERT INTO notify (signal, lifenum, revision) VALUES (1, 3, 11), (2, 3, 12), (3, 3, 15), (4, 2, 20), "
      "(5, 3, 9), (6, 3, 16);");
  CRevisionList revisions;
  ASSERT_TRUE(revisions.LoadChanges(10, "12,15", 3));
  ASSERT_EQ(revisions.GetCount(), 2);
  // The revision list names no order, so the sum checks both rows without relying on which comes
  // first.
  EXPECT_EQ(revisions.GetAt(0)->revision + revisions.GetAt(1)->revision, 11 + 16);
  ASSERT_TRUE(revisions.LoadChanges(10, "", 3));
  EXPECT_EQ(revisions.GetCount(), 4);

  // The later message is inserted first, so that insertion order cannot pass for the order by
  // date.
  Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming) VALUES "
      "('m2', '2024-01-02', 1, 0, 'A1', 0), ('m1', '2024-01-01', 1, 0, 'A1', 0);");
  CTavMessageList messages;
  ASSERT_TRUE(messages.Load("agrnum = 'A1'"));
  ASSERT_EQ(messages.GetCount(), 2);
  EXPECT_STREQ(messages.GetAt(0)->msg_id, "m1") << "by date";
  // A vector built by hand replaces the two loaded rows, and the count comes from its size: five
  // records of 64 bytes are 320.
  auto* five = new CDataVector<tavdata::CMessageStruct>();
  ASSERT_EQ(five->Resize(5), S_OK);
  messages.SetData(five);
  five->Release();
  EXPECT_EQ(messages.GetCount(), 5);
  EXPECT_EQ(messages.GetSize(), 320u);
}

// Conditions on the small integer columns of the agreements' table: those
// the list rows carry (bexec, incoming) and agrtype, which they do not.
TEST_F(DocumentListsDbTest, AgreementsFilteredBySmallIntegerColumns) {
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, bexec, incoming) VALUES ('A1', 1, 5, now(), 0, 1), "
      "('A2', 2, 5, now(), 1, 0), ('A3', 2, 6, now(), 1, 1); "
      "INSERT INTO agrhistory (agrnum, agrtype, status, modify_time) VALUES ('H1', 1, 7, now()), ('H2', 3, 7, now());");
  // The expected numbers are sorted and joined by commas; an empty string means that Load must
  // answer false.
  const struct {
    const char* where;
    const char* numbers;
  } cases[] = {
      {"agrtype = 2", "A2,A3"},
      {"[agrtype] <> 2", "A1"},
      {"agrtype IN (1, 3) OR bexec = 1", "A1,A2,A3"},
      {"incoming = 1 AND NOT agrtype = 1", "A3"},
      {"bexec BETWEEN 1 AND 1 AND agrtype >= 2", "A2,A3"},
      {"agrtype = '2'", "A2,A3"},
      {"agrtype = 7", ""},
  };
  CAgreementList list;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    bool found = false;
    ASSERT_NO_THROW(found = list.Load(c.where));
    // The list has no order of its own, so the set sorts the numbers before they are compared.
    std::set<std::string> rows;
    for (int32_t i = 0; i < list.GetCount(); ++i) rows.insert(list.GetAt(i)->agrnum);
    std::string numbers;
    for (const std::string& n : rows) numbers += (numbers.empty() ? "" : ",") + n;
    EXPECT_EQ(found, *c.numbers != 0);
    EXPECT_EQ(numbers, c.numbers);
  }
  // The condition must be refused as a whole; the count of 3 at the end shows that the DELETE did
  // not run.
  EXPECT_THROW(list.Load("agrtype = 2; DELETE FROM agr"), CTavException);
  EXPECT_THROW(list.Load("nosuchcolumn = 2"), CTavException);
  list.UseArchiveDb();
  ASSERT_TRUE(list.Load("agrtype = 3"));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_STREQ(list.GetAt(0)->agrnum, "H2");
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "3");
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// The rows of a list as byte strings, in the order of their agreement numbers.
std::vector<std::string> RowsByNumber(CAgreementList& list) {
  // Each string holds the complete record, including bytes after a text's terminator, so comparing
  // two of them covers every field.
  std::vector<std::string> rows;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    rows.emplace_back(reinterpret_cast<const char*>(list.GetAt(i)), sizeof(tavdata::CAgrListRecStruct));
  std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    // strcmp stops at the terminator of agrnum, so the later fields do not affect the order. It
    // compares bytes: A'2 comes before A1, and Z before b1.
    return std::strcmp(a.c_str(), b.c_str()) < 0;  // agrnum opens the row
  });
  return rows;
}

TEST_F(DocumentListsDbTest, AListReadInSlicesHoldsTheRowsOfTheWholeList) {
  // The numbers are chosen to tell key orders apart: a quote, a space, a lower-case letter, and
  // A10, which sorts between A1 and A3. The nulls, empty text and negative value check that slices
  // fill the other fields as a whole load does.
  Sql("INSERT INTO agr (agrnum, agrtype, status, modify_time, cc_state, unitpr) VALUES "
      "('A1', 1, 5, now(), 'one', 1.5), ('A''2', 1, 5, now(), NULL, NULL), ('A10', 2, 6, now(), 'ten', 0), "
      "('B 1', 1, 5, '2026-12-01 10:11:12', 'bee', -2), ('b1', 2, 5, now(), '', 3), ('Z', 1, 6, now(), 'zed', 4), "
      "('A3', 2, 5, now(), 'three', 5);");
  const char* const filters[] = {"", "status = 5", "agrtype = 2 OR status = 6", "status = 99", "A10"};
  for (const char* filter : filters) {
    CAgreementList whole;
    // The answer is not checked, because "status = 99" rightly finds nothing and its empty result
    // is compared too.
    whole.Load(filter);
    const std::vector<std::string> expected = RowsByNumber(whole);
    for (int32_t rows : {1, 2, 3, 100}) {
      SCOPED_TRACE(std::string(filter) + " by " + std::to_string(rows));
      CAgreementList sliced;
      db::ListSlice slice;
      int32_t slices = 0;
      while (!slice.done) {
        ASSERT_NO_THROW(sliced.LoadSlice(filter, slice, rows));
        // Stops a load that never reports done. The longest valid run is seven rows one at a time,
        // which takes 8 slices.
        ASSERT_LE(++slices, 10) << "slices end";
      }
      EXPECT_EQ(sliced.GetCount(), static_cast<int32_t>(expected.size()));
      // Slices come in key order: the rows need no sorting to match.
      std::vector<std::string> got;
      for (int32_t i = 0; i < sliced.GetCount(); ++i)
        got.emplace_back(reinterpret_cast<const char*>(sliced.GetAt(i)), sizeof(tavdata::CAgrListRecStruct));
      // Here expected is sorted but got is not, so a slice out of byte order, a repeated row or a
      // skipped one fails the comparison.
      EXPECT_EQ(got, expected);
      // A slice that comes back short ends the load, so an exact multiple needs one more, empty
      // slice. Seven rows by 2 take 7 / 2 + 1 = 4 slices, four rows by 2 take 3, and no rows take
      // 1.
      EXPECT_EQ(slices, static_cast<int32_t>(expected.size()) / rows + 1);
    }
  }
  // A refused filter fails the first slice and holds nothing.
  CAgreementList refused;
  db::ListSlice slice;
  EXPECT_THROW(refused.LoadSlice("agrtype = 2; DELETE FROM agr", slice, 2), CTavException);
  // The slice is marked done although the call threw, so a loop that runs until done does not
  // repeat a refused condition.
  EXPECT_TRUE(slice.done);
  EXPECT_EQ(refused.GetCount(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), "7");
}

}  // namespace
}  // namespace tav
