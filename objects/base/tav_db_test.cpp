// The database pair's creation and release, its log lines and its failure
// paths; the small payload helpers of the object layer.
#include "objects/base/tav_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "common/records/records.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "objects/base/data_assembler.h"
#include "objects/base/fake_data.h"
#include "objects/lists/data_lists.h"

using namespace tav::literals;

namespace tav {
namespace {

// The process's log in a directory of its own; the lines without their
// date and time.
class InstanceLog {
 public:
  // Opens the process-wide logger in a fresh directory, so the lines read back belong to this test
  // alone. mkdtemp replaces the X characters in place, which is why the template is a writable
  // array.
  InstanceLog() {
    char tmpl[] = "/tmp/tavobjlog_XXXXXX";
    dir_ = mkdtemp(tmpl);
    EXPECT_EQ(CLogger::Instance()->Open(dir_.c_str(), "tav"), S_OK);
  }
  ~InstanceLog() {
    CLogger::Instance()->Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::vector<std::string> Lines() {
    // Buffered lines must reach the file before it is opened for reading.
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Cuts the 20-character date and time prefix, so that lines can be compared with fixed
      // texts; shorter lines stay whole.
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }

 private:
  std::string dir_;
};

std::string Kernel(const char* level, std::string_view text) {
  std::string head = level;
  // Pads the level to 8 characters: "Info" gets four spaces, "Error" three.
  head.resize(8, ' ');
  return head + "Kernel    " + std::string(text);
}

int g_calls = 0;
int g_fail_at = 0;
ResultCode CountingFactory(db::IDatabase** out) {
  // The count is raised before the comparison, so 1 fails the main connection, 2 fails the archive
  // one, and 0 never matches.
  if (++g_calls == g_fail_at) return E_FAIL;
  return db::CreateDatabase(out);
}

TEST(TavDb, CreatesThePairOnceAndLogsEachStep) {
  InstanceLog log;
  g_calls = 0;
  g_fail_at = 0;
  CTAVDb::SetDatabaseFactory(&CountingFactory);
  CTAVDb::CreateDatabases();
  ASSERT_TRUE(CTAVDb::IsCreated());
  ASSERT_NE(CTAVDb::GetMain(), nullptr);
  ASSERT_NE(CTAVDb::GetArchive(), nullptr);
  EXPECT_EQ(CTAVDb::GetMain()->GetDatabase(), CTAVDb::GetMainDatabase());
  EXPECT_EQ(CTAVDb::GetArchive()->GetDatabase(), CTAVDb::GetArchiveDatabase());
  EXPECT_EQ(db::AsDatabase(CTAVDb::GetMainDatabase())->GetLogger(), CLogger::Instance());
  CTAVDb* main = CTAVDb::GetMain();
  CTAVDb::CreateDatabases();
  // Two calls are one for each database; a repeated creation would have raised the count to 4.
  EXPECT_EQ(g_calls, 2) << "a second call creates nothing";
  EXPECT_EQ(CTAVDb::GetMain(), main);
  CTAVDb::ReleaseDatabases();
  EXPECT_FALSE(CTAVDb::IsCreated());
  EXPECT_EQ(CTAVDb::GetMain(), nullptr);
  EXPECT_EQ(CTAVDb::GetArchiveDatabase(), nullptr);
  // The order matters: the main connection and its wrapper are finished before the archive ones
  // are begun.
  const std::vector<std::string> expected = {
      Kernel("Info", "Объект Database для основной БД создан"_cp),
      Kernel("Info", "Объект CTAVDb для основной БД создан"_cp),
      Kernel("Info", "Объект Database для архивной БД создан"_cp),
      Kernel("Info", "Объект CTAVDb для архивной БД создан"_cp),
  };
  std::vector<std::string> kernel;
  for (const std::string& l : log.Lines())
    if (l.find("Kernel") != std::string::npos) kernel.push_back(l);
  EXPECT_EQ(kernel, expected);
  // The factory is process-wide, so the default is put back for the tests that follow.
  CTAVDb::SetDatabaseFactory(nullptr);
}

TEST(TavDb, AFailedCreationLeavesNothingAndMayBeTriedAgain) {
  // Case 1 fails with nothing built yet; case 2 fails when the main half already exists and has to
  // be taken down again.
  struct Case {
    int fail_at;
    std::string_view line;
  } cases[] = {{1, "Не удалось создать объект Database"_cp}, {2, "Не удалось создать объект Archive"_cp}};
  for (const Case& c : cases) {
    InstanceLog log;
    g_calls = 0;
    g_fail_at = c.fail_at;
    CTAVDb::SetDatabaseFactory(&CountingFactory);
    CTAVDb::CreateDatabases();
    EXPECT_FALSE(CTAVDb::IsCreated()) << c.fail_at;
    EXPECT_EQ(CTAVDb::GetMain(), nullptr);
    EXPECT_EQ(CTAVDb::GetArchive(), nullptr);
    EXPECT_EQ(CTAVDb::GetMainDatabase(), nullptr);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because in case 2 the two lines about the main database come
    // before the error.
    EXPECT_EQ(lines.back(), Kernel("Error", c.line));
    // With the failure switched off the same process creates the pair, which works only if the
    // failed attempt cleared the once-flag.
    g_fail_at = 0;
    CTAVDb::CreateDatabases();
    EXPECT_TRUE(CTAVDb::IsCreated()) << "tried again";
    CTAVDb::ReleaseDatabases();
  }
  CTAVDb::SetDatabaseFactory(nullptr);
}

struct Rows : CLst<tavdata::CLongStruct> {
  std::string GetTableName() override { return "Rows"; }
};

TEST(DataAssembler, PartsAreCodeCountAndBytes) {
  Rows rows;
  auto* v = new CDataVector<tavdata::CLongStruct>();
  for (int32_t i = 0; i < 5; ++i) {
    tavdata::CLongStruct l{};
    l.m_long = 100 + i;
    (void)v->WriteAll(&l);
  }
  rows.SetData(v);
  // Gives up the test's own reference; the list's reference keeps the vector alive for the
  // comparison further down.
  v->Release();
  EXPECT_EQ(rows.GetCount(), 5);
  CDataAssembler a(7, &rows, 9, nullptr);
  const uint8_t* end = a.Assemble();
  // 28 bytes are a 4-byte code, a 4-byte count and five 4-byte values.
  ASSERT_EQ(a.GetBlockSize(), 28);
  EXPECT_EQ(end, a.GetBlock() + 28);
  int32_t head[2];
  std::memcpy(head, a.GetBlock(), 8);
  EXPECT_EQ(head[0], 7);
  EXPECT_EQ(head[1], 5);
  EXPECT_EQ(std::memcmp(a.GetBlock() + 8, v->GetData(), 20), 0);
  // The second part has the same five rows, so the block becomes 2 × 28 = 56 bytes; appending to
  // the earlier block instead would give 84.
  a.AddPart(3, &rows);
  a.Assemble();
  EXPECT_EQ(a.GetBlockSize(), 56) << "assembled again from all parts";
}

TEST(FakeData, StandsForTheWrappedObject) {
  // Without an inner object the wrapper must still answer each call: empty on reading, E_NOTIMPL
  // on changing, 0 from the reference counting.
  CFakeData none(nullptr);
  EXPECT_EQ(none.GetSize(), 0u);
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_EQ(none.Resize(4), E_NOTIMPL);
  EXPECT_EQ(none.Allocate(4), E_NOTIMPL);
  EXPECT_EQ(none.AddRef(), 0);
  EXPECT_EQ(none.Release(), 0);
  auto* inner = new CData<tavdata::CLongStruct>();
  ASSERT_EQ(inner->Allocate(kDefaultRecordSize), S_OK);
  {
    CFakeData wrapped(inner);
    EXPECT_EQ(wrapped.GetSize(), 4u);
    // The same pointer is expected, which shows that the wrapper passes the inner bytes through
    // without copying them.
    EXPECT_EQ(wrapped.GetData(), inner->GetData());
    EXPECT_EQ(wrapped.Write("abcd", 4), E_NOTIMPL);
  }  // deletes inner (the sanitizer sees a leak otherwise)
}

}  // namespace
}  // namespace tav
