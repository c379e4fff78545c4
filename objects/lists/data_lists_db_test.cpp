// The list templates on the real server: loading in blocks inside the
// caller's transaction, a merge list's input, bulk insert and delete by a
// condition through the recordset of the list's table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/compound/merge.h"
#include "database/connection/test_support.h"
#include "database/recordset/recordset.h"
#include "database/schema/table.h"
#include "objects/base/tav_db.h"
#include "objects/lists/data_lists.h"
#include "tests/support/private_db.h"

namespace tav {
namespace {

using namespace tav::db;
using tavdata::CBankStruct;

// A database of its own, a real log file and the counting ODBC seam.
class DataListsDbTest : public test::OwnDatabaseTest<test::CountingApi> {
 protected:
  DataListsDbTest() : OwnDatabaseTest("lists") {}
};

using test::Rs;

// Bank rows 1..n through psql: code "B<i>" padded with blanks, every tenth
// row with NULL name.
void FillBanks(const std::string& db, int n) {
  tavtest::Psql(db,
                "INSERT INTO bank (id, code, name, ru_bic, modify_time, active) SELECT i, 'B' || i || '  ', "
                "CASE WHEN i % 10 = 0 THEN NULL ELSE 'Bank ' || i || '   ' END, NULL, "
                "timestamp '2024-05-01 10:20:30.456' + ((i % 28) || ' days')::interval, i % 2 "
                "FROM generate_series(1, " +
                    std::to_string(n) + ") i;");
}

struct BankList : CLst<CBankStruct> {
  std::string GetTableName() override { return "Bank"; }
  std::string GetOrderBy() override { return "code"; }
  bool IsOrderDescending() override { return true; }
};
struct EventList : CLst<tavdata::CEventStruct> {
  std::string GetTableName() override { return "Event"; }
  std::string GetOrderBy() override { return "[time]"; }
};
struct StationList : CLst<tavdata::CStationStruct> {
  std::string GetTableName() override { return "Station"; }
};
struct BankMergeList : CMergeList<CBankStruct> {
  std::string GetTableName() override { return "Bank"; }
};

TEST_F(DataListsDbTest, ListsLoadInsertAndDeleteThroughTheRecordset) {
  MakeTable("Bank");
  MakeTable("Event");
  MakeTable("Station");
  FillBanks(name_, 250);
  Psql(
      "INSERT INTO event (id, object, event, time, participant, description) SELECT i, i, 1, "
      "timestamp '2024-01-01' - (i || ' minutes')::interval, NULL, repeat('d', 5000) FROM generate_series(1, 120) i;");
  CTAVDb main(db_);
  CDbObject::SetDatabases(&main, nullptr);
  // Read in blocks inside the caller's transaction.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  BankList banks;
  ASSERT_TRUE(banks.Load("active = 1"));
  ASSERT_EQ(banks.GetCount(), 125);
  EXPECT_EQ(std::string(banks.GetAt(0)->code), "B99") << "descending by code";
  EXPECT_EQ(std::string(banks.GetAt(124)->code), "B1");
  EventList events;
  ASSERT_TRUE(events.Load(""));
  ASSERT_EQ(events.GetCount(), 120);
  EXPECT_EQ(events.GetAt(0)->id, 120) << "ordered by time";
  EXPECT_EQ(events.GetAt(0)->object, 120) << "the long column touches no fixed column";
  EXPECT_STREQ(events.GetAt(0)->participant, "");
  EXPECT_EQ(AsDatabase(db_)->GetTransactionLevel(), 1);
  ASSERT_EQ(db_->CommitTrans(), S_OK);
  // The merge list's input filled by a read-all.
  BankMergeList merge;
  {
    Rs rs(db_, "Bank");
    rs->SetWhere("id <= 150");
    rs->SetOrderBy("id");
    ASSERT_EQ(rs->SelectAll(merge.GetData()), S_OK);
  }
  merge.SetData(merge.GetData());
  ASSERT_EQ(merge.GetCount(), 150);
  const auto* input = static_cast<const CBankStruct*>(merge.GetBuffer());
  for (int i = 0; i < 150; ++i) ASSERT_EQ(input[i].id, i + 1);
  EXPECT_EQ(std::string(input[148].code), "B149");
  EXPECT_STREQ(input[149].name, "") << "NULL text zeroed";
  // A load that matches nothing leaves no rows.
  EXPECT_FALSE(banks.Load("id > 1000"));
  EXPECT_EQ(banks.GetCount(), 0);
  EXPECT_EQ(banks.GetSize(), 0u);
  // Bulk insert and delete of a list's table.
  StationList stations;
  auto* rows = new CDataVector<tavdata::CStationStruct>();
  for (int i = 1; i <= 5; ++i) {
    tavdata::CStationStruct st{};
    st.id = i;
    std::snprintf(st.code, sizeof st.code, "S%d", i);
    st.active = 1;
    rows->WriteAll(&st);
  }
  stations.SetData(rows);
  rows->Release();
  stations.InsertAll();
  EXPECT_EQ(Psql("SELECT count(*) FROM station;"), "5");
  stations.DeleteRows("id >= 4");
  EXPECT_EQ(stations.GetCount(), 5) << "the held rows stay";
  EXPECT_TRUE(stations.Load(""));
  EXPECT_EQ(stations.GetCount(), 3);
  try {
    stations.DeleteRows("");
    ADD_FAILURE() << "an empty condition must not delete";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  try {
    stations.InsertAll();  // the same keys again
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM station;"), "3");
  CDbObject::SetDatabases(nullptr, nullptr);
  EXPECT_EQ(api_.open, 0);
}

// A merge list merges its rows through the table's merge accessor and keeps
// the stored rows as its result; a failed merge throws its code and keeps
// no row, and nothing is stored.
TEST_F(DataListsDbTest, MergeListMergesThroughTheMergeAccessor) {
  MakeTable("Bank");
  Psql(
      "ALTER TABLE bank ALTER id ADD GENERATED BY DEFAULT AS IDENTITY (START WITH 100);"
      "INSERT INTO bank (code, name, modify_time, active, system) VALUES ('B1', 'old', now(), 1, 0);");
  CTAVDb main(db_);
  CDbObject::SetDatabases(&main, nullptr);
  auto delivery = [](const char* second_name) {
    auto* rows = new CDataVector<CBankStruct>();
    for (int i = 1; i <= 3; ++i) {
      CBankStruct b{};
      std::snprintf(b.code, sizeof b.code, "B%d", i);
      std::snprintf(b.name, sizeof b.name, "%s", i == 2 ? second_name : "new");
      b.modify_time = SYSTEMTIME{2024, 5, 0, 1, 10, 20, 30, 0};
      b.active = 0;
      b.system = 1;
      EXPECT_EQ(rows->WriteAll(&b), S_OK);
    }
    return rows;
  };
  BankMergeList merge;
  CDataVector<CBankStruct>* rows = delivery("new");
  merge.SetData(rows);
  rows->Release();
  merge.Merge();
  ASSERT_EQ(merge.GetCount(), 3);
  ASSERT_EQ(merge.GetResultCount(), 3);
  const auto* out = static_cast<const CBankStruct*>(merge.GetResult()->GetData());
  EXPECT_EQ(out[0].id, 100) << "the stored bank keeps its id";
  EXPECT_EQ(out[0].active, 1) << "and its active flag";
  // New banks draw their ids from the table's identity (an upsert that
  // meets a stored key draws one too, so the numbers may skip).
  EXPECT_GT(out[1].id, 100);
  EXPECT_GT(out[2].id, out[1].id);
  EXPECT_EQ(Psql("SELECT string_agg(code || ' ' || name || ' ' || active || ' ' || system, ',' ORDER BY id) FROM "
                 "bank;"),
            "B1 new 1 1,B2 new 0 1,B3 new 0 1");
  // A name longer than its column fails the whole delivery.
  BankMergeList failing;
  rows = delivery(std::string(250, 'x').c_str());
  failing.SetData(rows);
  rows->Release();
  Psql("ALTER TABLE bank ALTER name TYPE varchar(20);");
  try {
    failing.Merge();
    ADD_FAILURE() << "a failed merge must throw";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(failing.GetResultCount(), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM bank;"), "3");
  // A merge object the caller holds runs one delivery after another.
  db::IMerge* held = merge.CreateMerge("Bank");
  for (const char* name : {"first", "second"}) {
    rows = delivery(name);
    CDataVector<CBankStruct> result;
    MergeObject::RunMerge(held, rows, &result);
    rows->Release();
    EXPECT_EQ(result.GetSize(), 3 * sizeof(CBankStruct));
    EXPECT_EQ(Psql("SELECT name FROM bank WHERE code = 'B2';"), name);
  }
  held->Release();
  EXPECT_EQ(Psql("SELECT count(*) FROM bank;"), "3");
  try {
    (void)merge.CreateMerge("NoSuchTable");
    ADD_FAILURE() << "no merge object for an unknown table";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_OUTOFMEMORY);
  }
  CDbObject::SetDatabases(nullptr, nullptr);
  EXPECT_EQ(api_.open, 0);
}

}  // namespace
}  // namespace tav
