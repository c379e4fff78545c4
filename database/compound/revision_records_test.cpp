// Life numbers and the revision list on the real server.
#include "database/compound/revision_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "database/connection/test_support.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace tav::db {
namespace {

class RevisionRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = tavtest::CreateTestDatabase("rev");
    std::ifstream in(std::string(TAV_SOURCE_DIR) + "/db-setup/scripts/create_full_3.15.sql", std::ios::binary);
    std::stringstream script;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "GO") line = ";";
      size_t macro = line.find("$(zul_id)");
      if (macro != std::string::npos) line.replace(macro, 9, "ZUL0001");
      script << line << "\n";
    }
    tavtest::Psql(name_, script.str());
    IDatabase* db = nullptr;
    ASSERT_EQ(CreateDatabase(&db), S_OK);
    db_ = AsDatabase(db);
    db_->SetDSN(tavtest::ConnectionString(name_).c_str());
    ASSERT_EQ(db_->Open(db_->GetDSN().c_str()), S_OK);
    ASSERT_EQ(db_->SetLogger(log_.logger()), S_OK);
  }
  void TearDown() override {
    db_->Close();
    db_->Release();
  }
  std::string Sql(const std::string& sql) {
    std::string out = tavtest::Psql(name_, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::string name_;
  test::TempLog log_;
  CDatabase* db_ = nullptr;
};

struct Current {
  int32_t revision, maximum, lifenum;
};

TEST_F(RevisionRecordsTest, LifeNumbersAreDrawnAndRead) {
  IRecord* r = db_->CreateRecord("CurrentRevision");
  ASSERT_NE(dynamic_cast<CLifeNumRec*>(r), nullptr);
  CData<tavdata::CCurrentRevisionStruct> row;
  ASSERT_EQ(row.Allocate(kDefaultRecordSize), S_OK);
  ASSERT_EQ(r->SetData(&row), S_OK);
  // No condition: nothing to select by, and nothing reaches the server.
  EXPECT_EQ(r->Read(), E_FAIL);
  r->SetWhere("0=0");
  // A fresh sequence shows its start value before the first draw.
  ASSERT_EQ(r->Update(), S_OK);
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
  EXPECT_EQ(after.lifenum, before.lifenum + 2);
  EXPECT_EQ(Sql("SELECT last_value FROM lifenumsequence"), std::to_string(after.lifenum));
  int updated = 0;
  for (const std::string& l : log_.Texts(test::kInfoDb))
    if (l == "Запись  в таблице CurrentRevision успешно обновлена"_cp) ++updated;
  EXPECT_EQ(updated, 3);
  r->Release();
}

TEST_F(RevisionRecordsTest, RevisionListReadsEveryMatchingRowInBlocks) {
  Sql("INSERT INTO notify (signal, lifenum, \"desc\") SELECT g, 1, 'code ' || g FROM generate_series(1, 1200) g");
  IRecordset* rs = db_->CreateRecordset("Notify");
  ASSERT_NE(dynamic_cast<CRevisionRset*>(rs), nullptr);
  CDataVector<tavdata::CRevisionStruct> rows;
  rs->SetWhere("signal > 0");
  ASSERT_EQ(rs->SelectAll(&rows), S_OK);
  ASSERT_EQ(rows.GetSize() / sizeof(tavdata::CRevisionStruct), 1200u);
  const auto* first = static_cast<const uint8_t*>(rows.GetData());
  int32_t revision = 0;
  std::memcpy(&revision, first + 263, 4);
  EXPECT_GT(revision, 0);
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

}  // namespace
}  // namespace tav::db
