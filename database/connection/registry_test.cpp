// Accessor creation by name: exact, case-sensitive lookups, a new object per
// call, null for names a map does not hold.
#include "database/connection/registry.h"

#include <gtest/gtest.h>

#include "database/connection/statement.h"
#include "database/connection/test_support.h"

// Until the record family lands, a stand-in record interface shows the
// registry's behaviour; the family's own tests take over afterwards.
#if !__has_include("database/record/record_factories.h")
namespace tav::db {

// Stand-ins for an accessor family: an interface first, the statement second.
class IRecord {
 public:
  virtual void Release() = 0;

 protected:
  ~IRecord() = default;
};

namespace {

class CProbeRecord : public IRecord, public CStatement<test::CRowDescriptor> {
 public:
  explicit CProbeRecord(IDatabase* db) : CStatement<test::CRowDescriptor>(db) {}
  void Release() override { delete this; }
};

TEST(Registry, CreatesAccessorsByExactName) {
  tavtest::PrivateDb();
  IDatabase* idb = nullptr;
  CreateDatabase(&idb);
  CDatabase* db = AsDatabase(idb);
  EXPECT_EQ(db->CreateRecord("RowTest"), nullptr);
  db->RecordFactories().emplace("RowTest", &MakeAccessor<CProbeRecord, IRecord>);
  db->RecordFactories().emplace("[System]", &MakeAccessor<CProbeRecord, IRecord>);
  IRecord* a = db->CreateRecord("RowTest");
  IRecord* b = db->CreateRecord("RowTest");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(static_cast<CProbeRecord*>(a))) << "interface first";
  EXPECT_EQ(static_cast<CProbeRecord*>(a)->GetDatabase(), idb);
  a->Release();
  IRecord* system = db->CreateRecord("[System]");
  EXPECT_NE(system, nullptr);
  system->Release();
  EXPECT_EQ(db->CreateRecord("rowtest"), nullptr);
  EXPECT_EQ(db->CreateRecord("ROWTEST"), nullptr);
  EXPECT_EQ(db->CreateRecord(nullptr), nullptr);
  EXPECT_EQ(db->CreateRecordset("RowTest"), nullptr) << "each kind has its own map";
  EXPECT_EQ(db->CreateTable("Agreement"), nullptr);
  EXPECT_EQ(db->CreateMerge("Client"), nullptr);
  EXPECT_EQ(db->CreateRecordOutput("Notify"), nullptr);
  b->Release();
  idb->Release();
}

}  // namespace
}  // namespace tav::db
#endif
