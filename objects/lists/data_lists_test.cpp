// The list templates without a database: ownership of the held payloads,
// row counts, row access and the failures that need no server.
#include "objects/lists/data_lists.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "common/records/records.h"
#include "json/record_mapping.h"

namespace tav {
namespace {

using tavdata::CBankStruct;

struct PlainBankList : CLst<CBankStruct> {
  std::string GetTableName() override { return "Bank"; }
};
struct PlainBankMergeList : CMergeList<CBankStruct> {
  std::string GetTableName() override { return "Bank"; }
};

// The vector starts with one reference, which passes to the caller. Ids run from 1 to n, so row
// index i holds id i + 1.
CDataVector<CBankStruct>* Banks(int n) {
  auto* v = new CDataVector<CBankStruct>();
  for (int i = 1; i <= n; ++i) {
    CBankStruct b{};
    b.id = i;
    v->WriteAll(&b);
  }
  return v;
}

// Reference counts traced: Banks hands over one, SetData adds the list's, and the AddRef below
// makes three. Release brings that to two, the list's destructor drops its own, and the last
// Release reaches zero and frees the vector.
TEST(DataLists, SetDataTakesAReferenceAndCountsRows) {
  auto* rows = Banks(3);
  {
    PlainBankList list;
    EXPECT_EQ(list.GetCount(), 0);
    list.SetData(rows);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetSize(), 3 * sizeof(CBankStruct));
    EXPECT_EQ(list.GetBuffer(), rows->GetData());
    EXPECT_EQ(list.GetAt(2)->id, 3);
    EXPECT_THROW(list.GetAt(3), eutil::CArgumentOutOfRangeException);
    EXPECT_THROW(list.GetAt(-1), eutil::CArgumentOutOfRangeException);
    // A row added to the held vector counts once the list recounts.
    CBankStruct more{};
    more.id = 4;
    ASSERT_EQ(rows->WriteAll(&more), S_OK);
    // The count is cached by SetData, so it stays at 3 although the shared vector already holds
    // four rows.
    EXPECT_EQ(list.GetCount(), 3);
    list.RecountRows();
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetAt(3)->id, 4);
    // The list keeps its own reference: ours can go.
    EXPECT_EQ(rows->AddRef(), 3);
    EXPECT_EQ(rows->Release(), 2);
  }
  EXPECT_EQ(rows->Release(), 0);
}

TEST(DataLists, FailuresWithoutADatabase) {
  // This has to come before the list is built, because a database object copies the main pointer
  // in its constructor.
  CDbObject::SetDatabases(nullptr, nullptr);
  PlainBankList list;
  EXPECT_THROW(list.GetAt(0), CTavException) << "no buffer yet";
  EXPECT_THROW(list.Load(""), CTavException);
  EXPECT_EQ(list.GetCount(), 0);
  try {
    list.DeleteRows("id = 1");
    ADD_FAILURE();
  } catch (const CTavException& e) {
    // The code tells a missing database apart from a refused condition, which gives E_FAIL.
    EXPECT_EQ(e.GetCode(), E_OUTOFMEMORY);
  }
  // Nothing was allocated, so the payload has no JSON value at all; an empty vector differs, since
  // it converts to "[]".
  CData<CBankStruct> empty;
  EXPECT_THROW(list.ToJsonString(&empty), Poco::InvalidAccessException);
}

TEST(DataLists, ListsWriteTheirRowsAsJson) {
  json::InstallRecordJson();
  PlainBankList list;
  EXPECT_EQ(list.ToJsonString(list.GetData()), "[]");
  auto* rows = Banks(2);
  list.SetData(rows);
  rows->Release();
  const std::string text = list.ToJsonString(list.GetData());
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The trailing comma ends the number, so an id such as 10 could not match by its first digit.
  EXPECT_NE(text.find("\"id\":1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"id\":2,"), std::string::npos) << text;
  // A payload of one record becomes a JSON object, where a vector becomes an array.
  CData<CBankStruct> one;
  (void)one.Allocate(kDefaultRecordSize);
  EXPECT_EQ(list.ToJsonString(&one).front(), '{');
}

TEST(DataLists, MergeNeedsInputAndSkipsAnEmptyOne) {
  PlainBankMergeList merge;
  try {
    merge.Merge();
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  auto* rows = Banks(2);
  merge.SetData(rows);
  rows->Release();
  EXPECT_EQ(merge.GetCount(), 2);
  merge.GetData()->Free();  // storage kept, no rows
  // No database is set in these tests, so creating a merge object would throw E_OUTOFMEMORY. The
  // call passes because an input without rows ends the merge before that point.
  merge.Merge();
  EXPECT_EQ(merge.GetResultCount(), 0);
  EXPECT_EQ(merge.GetResult()->GetSize(), 0u);
}

TEST(DataLists, DataListCountsTheRecordsOfOnePayload) {
  CDataList<tavdata::CALockedStruct> list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetSize(), 0u);
  auto* payload = new CData<tavdata::CALockedStruct>();
  // The row count follows from the payload's bytes: four record sizes give a count of 4.
  ASSERT_EQ(payload->Allocate(4 * sizeof(tavdata::CALockedStruct)), S_OK);
  list.SetData(payload);
  payload->Release();
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetData(), payload);
}

}  // namespace
}  // namespace tav
