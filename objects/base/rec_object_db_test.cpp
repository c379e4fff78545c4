// The record-object bases on the real server: keys drawn in the database
// (also by two connections at once), named parameters and their limits,
// a key with quotes as data, the binding to the main or archive database.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/records/records.h"
#include "common/settings/settings.h"
#include "database/connection/odbc_api.h"
#include "database/record/counter_draw.h"
#include "database/recordset/recordset.h"
#include "objects/base/object_test_support.h"
#include "objects/base/rec_object.h"
#include "objects/journal/event.h"
#include "objects/system/param.h"

namespace tav {
namespace {

struct EventRec : CRec<tavdata::CEventStruct> {
  std::string GetTableName() override { return "Event"; }
  void AssignNewKey() override { GetRecord()->id = NextId(); }
};

class RecObjectDbTest : public test::ObjectDbTest {};

// What a connection sends to the driver: texts prepared, statements run,
// statement handles freed (a freed prepared statement is a DEALLOCATE).
class CountingApi : public db::OdbcApi {
 public:
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++prepared;
    return OdbcApi::Prepare(stmt, text, length);
  }
  SQLRETURN Execute(SQLHSTMT stmt) override {
    ++executed;
    return OdbcApi::Execute(stmt);
  }
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    ++executed;
    return OdbcApi::ExecDirect(stmt, text, length);
  }
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override {
    if (type == SQL_HANDLE_STMT) ++freed;
    return OdbcApi::FreeHandle(type, handle);
  }
  int prepared = 0, executed = 0, freed = 0;
};

// The object layer's main database on a counted connection of its own.
class CountedDbTest : public RecObjectDbTest {
 protected:
  void SetUp() override {
    RecObjectDbTest::SetUp();
    ASSERT_EQ(db::CreateDatabase(&counted_db_, &api_), S_OK);
    counted_db_->SetDSN(tavtest::ConnectionString(name_).c_str());
    ASSERT_EQ(counted_db_->Open(counted_db_->GetDSN().c_str()), S_OK);
    counted_ = std::make_unique<CTAVDb>(counted_db_);
    CDbObject::SetDatabases(counted_.get(), archive_.get());
  }
  void TearDown() override {
    CDbObject::SetDatabases(nullptr, nullptr);
    counted_.reset();
    if (counted_db_) counted_db_->Release();
    RecObjectDbTest::TearDown();
  }
  CountingApi api_;
  db::IDatabase* counted_db_ = nullptr;
  std::unique_ptr<CTAVDb> counted_;
};

// Reads by key and by a filter, from one object and from fresh ones, as
// requests make them: each text is prepared once on the connection and
// never freed between reads; a reopened connection prepares it again.
TEST_F(CountedDbTest, StatementsStayPreparedFromOneReadToTheNext) {
  Sql("INSERT INTO event (id, object, event, time, agrnum, description) VALUES "
      "(1, 0, 5, '2024-01-01', 'N1', 'first'), (2, 0, 5, '2024-01-03', 'N1', 'second'), "
      "(3, 0, 5, '2024-01-02', 'N2', 'other'), (4, 0, 6, '2024-01-04', 'N2', 'six');");
  {
    CTavEvent warm;
    ASSERT_TRUE(warm.FindLatest("N1", 5));
    EXPECT_EQ(warm.GetDescription(), "second");
    ASSERT_TRUE(warm.Load(3));
  }
  const int prepared = api_.prepared, freed = api_.freed, executed = api_.executed;
  const struct {
    const char* number;
    uint32_t code;
    const char* note;  // nullptr: no such event
  } notes[] = {{"N2", 5, "other"}, {"N2", 6, "six"}, {"N1", 5, "second"}, {"N3", 5, nullptr}};
  for (const auto& c : notes) {
    CTavEvent event;  // a new object for every request, as the requests make them
    EXPECT_EQ(event.FindLatest(c.number, c.code), c.note != nullptr) << c.number;
    if (c.note) {
      EXPECT_EQ(event.GetDescription(), c.note);
    }
    ASSERT_TRUE(event.Load(c.note ? 4 : 1));
  }
  EXPECT_EQ(api_.executed - executed, 8);
  EXPECT_EQ(api_.prepared - prepared, 0) << "a kept statement is not prepared again";
  EXPECT_EQ(api_.freed - freed, 0) << "no statement is freed between reads";

  // A connection reopened: the statements are prepared on it again.
  counted_db_->Close();
  ASSERT_EQ(counted_db_->Open(counted_db_->GetDSN().c_str()), S_OK);
  const int before_reopened = api_.prepared;
  CTavEvent again;
  ASSERT_TRUE(again.FindLatest("N2", 6));
  EXPECT_EQ(again.GetDescription(), "six");
  EXPECT_EQ(api_.prepared - before_reopened, 1);

  // A connection the server ended under it: the read that meets the loss
  // may fail with it; the next one runs on a new connection, its statement
  // prepared there.
  Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
      "' AND pid <> pg_backend_pid();");
  try {
    (void)again.FindLatest("N1", 5);
  } catch (const CTavException&) {
  }
  const int before_lost = api_.prepared;
  CTavEvent after;
  ASSERT_TRUE(after.FindLatest("N1", 5));
  EXPECT_EQ(after.GetDescription(), "second");
  ASSERT_TRUE(after.FindLatest("N2", 5));
  EXPECT_EQ(after.GetDescription(), "other");
  EXPECT_LE(api_.prepared - before_lost, 1);
}

// The participant code is read from the database once; a write of the
// parameter through the object layer, on either binding, is read anew.
TEST_F(CountedDbTest, TheParticipantCodeIsReadOnceUntilItIsWritten) {
  EventRec ev;
  EXPECT_EQ(ev.GetParam("zul_id"), "ZUL01");
  const int executed = api_.executed;
  EXPECT_EQ(EventRec().GetParam("zul_id"), "ZUL01");
  EXPECT_EQ(api_.executed, executed) << "kept, not read again";
  EXPECT_EQ(ev.GetParam("max_agr_num"), "0") << "other parameters are read each time";
  EXPECT_GT(api_.executed, executed);
  ev.UpdateParam("zul_id", "AB2");
  EXPECT_EQ(ev.GetParam("zul_id"), "AB2");
  CParam p;
  p.Set("zul_id", "AB3");
  p.Update();
  EXPECT_EQ(ev.GetParam("zul_id"), "AB3");
  EventRec archived;
  archived.UseArchiveDb();
  EXPECT_EQ(archived.GetParam("zul_id"), "AB3");
  ev.UpdateParam("zul_id", "AB4");
  EXPECT_EQ(archived.GetParam("zul_id"), "AB4") << "the other binding's kept value goes too";
}

TEST_F(RecObjectDbTest, NextIdIsOneMoreThanTheHighestIdAndNeverDrawnTwice) {
  EventRec ev;
  EXPECT_EQ(ev.NextId(), 1) << "empty table";
  Sql("INSERT INTO event (id, object, event, time) VALUES (41, 0, 1, now());");
  EXPECT_EQ(ev.NextId(), 42);
  EXPECT_EQ(ev.NextId(), 43) << "a drawn key is not handed out again";
  Sql("INSERT INTO event (id, object, event, time) VALUES (100, 0, 1, now());");
  EXPECT_EQ(ev.NextId(), 101) << "rows written by other means count";
  ev.AssignNewKey();
  ev.GetRecord()->time.wYear = 2024;
  ev.GetRecord()->time.wMonth = 1;
  ev.GetRecord()->time.wDay = 2;
  ev.Insert();
  EXPECT_EQ(Sql("SELECT max(id) FROM event;"), "102");
  // The archive binding keeps its counters in ArchSystem.
  ev.UseArchiveDb();
  EXPECT_EQ(ev.NextId(), 103);
  EXPECT_EQ(Sql("SELECT value FROM archsystem WHERE name = 'id:Event';"), "103");
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'id:Event';"), "102");
}

// Two connections (as two servers would have) drawing at the same time,
// each inside transactions that also write the row.
TEST_F(RecObjectDbTest, TwoConnectionsDrawDistinctKeysAndCounters) {
  constexpr int kDraws = 1000;
  db::IDatabase* second_db = test::OpenConnection(name_, nullptr);
  std::vector<int32_t> ids[2], counters[2];
  // The object layer's pair is process-wide, so each thread draws through
  // the database functions the objects use, on its own connection.
  auto run = [&](int who, db::IDatabase* db) {
    for (int i = 0; i < kDraws; ++i) {
      ASSERT_EQ(db->BeginTrans(), S_OK);
      int32_t id = 0, n = 0;
      ASSERT_EQ(db::DrawNextId(db, "System", "Event", &id), S_OK);
      ASSERT_EQ(db::DrawCounter(db, "System", "max_agr_num", &n), S_OK);
      ASSERT_EQ(db->CommitTrans(), S_OK);
      ids[who].push_back(id);
      counters[who].push_back(n);
    }
  };
  Sql("DELETE FROM system WHERE name = 'max_agr_num';");
  std::thread a(run, 0, main_db_);
  std::thread b(run, 1, second_db);
  a.join();
  b.join();
  std::set<int32_t> all_ids(ids[0].begin(), ids[0].end()), all_counters(counters[0].begin(), counters[0].end());
  all_ids.insert(ids[1].begin(), ids[1].end());
  all_counters.insert(counters[1].begin(), counters[1].end());
  EXPECT_EQ(all_ids.size(), 2u * kDraws);
  EXPECT_EQ(all_counters.size(), 2u * kDraws);
  EXPECT_EQ(*all_counters.begin(), 1);
  EXPECT_EQ(*all_counters.rbegin(), 2 * kDraws);
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), std::to_string(2 * kDraws + 1));
  second_db->Close();
  second_db->Release();
}

TEST_F(RecObjectDbTest, DrawParamStartsAtOneAndRefusesANonNumber) {
  EventRec ev;
  EXPECT_EQ(ev.DrawParam("new_counter"), 1);
  EXPECT_EQ(ev.DrawParam("new_counter"), 2);
  EXPECT_EQ(ev.GetParam("new_counter"), "3");
  EXPECT_EQ(ev.DrawParam("max_agr_num"), 0) << "as the installation leaves it";
  Sql("UPDATE system SET value = '41' WHERE name = 'max_agr_num';");
  EXPECT_EQ(ev.DrawParam("max_agr_num"), 41);
  EXPECT_EQ(ev.GetParam("max_agr_num"), "42");
  Sql("UPDATE system SET value = '' WHERE name = 'max_agr_num';");
  EXPECT_EQ(ev.DrawParam("max_agr_num"), 1) << "empty counts as absent";
  Sql("UPDATE system SET value = 'x7' WHERE name = 'max_agr_num';");
  EXPECT_THROW(ev.DrawParam("max_agr_num"), CTavException);
  EXPECT_EQ(ev.GetParam("max_agr_num"), "x7");
}

TEST_F(RecObjectDbTest, ParametersAndTheirLimits) {
  EventRec ev;
  EXPECT_EQ(ev.GetParam("no_such_name"), "");
  EXPECT_EQ(Sql("SELECT count(*) FROM system WHERE name = 'no_such_name';"), "0") << "reading writes nothing";
  const std::string name40(40, 'n');
  EXPECT_EQ(ev.InsertParam(name40, std::string(300, 'v')), 0);
  EXPECT_EQ(Sql("SELECT length(name) || ' ' || length(value) FROM system WHERE name LIKE 'nnn%';"), "30 254");
  EXPECT_EQ(ev.GetParam(name40), std::string(254, 'v')) << "matched by its first 30 characters";
  EXPECT_EQ(ev.UpdateParam(name40, std::string(254, 'w')), 0);
  EXPECT_EQ(ev.GetParam(name40.substr(0, 30)), std::string(254, 'w'));
  EXPECT_THROW(ev.InsertParam(name40, "again"), CTavException) << "duplicate name";
  // A name with quotes is data.
  const std::string quoted = "it's' OR '1'='1";
  ev.InsertParam(quoted, "q");
  EXPECT_EQ(ev.GetParam(quoted), "q");
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'it''s'' OR ''1''=''1';"), "q");
  EXPECT_EQ(ev.GetParam("it"), "");
}

TEST_F(RecObjectDbTest, CParamFollowsItsBindingAndFeedsTheCompanyCode) {
  Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id'; "
      "INSERT INTO archsystem (name, value) VALUES ('zul_id', 'ARCH');");
  CParam p;
  EXPECT_EQ(p.GetTableName(), "[System]");
  ASSERT_TRUE(p.Load("zul_id"));
  EXPECT_EQ(p.GetValue(), "AB1");
  p.UseArchiveDb();
  EXPECT_EQ(p.GetTableName(), "ArchSystem");
  ASSERT_TRUE(p.Load("zul_id"));
  EXPECT_EQ(p.GetValue(), "ARCH");
  EXPECT_FALSE(p.Load("absent"));
  EXPECT_EQ(std::string(p.GetRecord()->name), "absent");
  EXPECT_EQ(p.GetValue(), "");
  p.UseMainDb();
  EXPECT_EQ(p.GetTableName(), "[System]");
  // Writing a parameter: Set, then Update.
  p.Set("zul_id", "CD2");
  p.Update();
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'zul_id';"), "CD2");
  p.SetValue(std::string(260, 'z'));
  EXPECT_EQ(p.GetValue().size(), 254u);
  // The inherited operations name System even on the archive binding.
  p.UseArchiveDb();
  EXPECT_EQ(p.GetParam("zul_id"), "CD2");

  InstallParamSource();
  CSettings settings;
  ASSERT_TRUE(settings.LoadCompanyCode());
  EXPECT_EQ(settings.CompanyCode, "CD2");
  SetParamSource(nullptr);
}

TEST_F(RecObjectDbTest, ARecordWithoutABufferWritesNothing) {
  EventRec ev;
  auto* empty = new CData<tavdata::CEventStruct>();
  ev.SetData(empty);
  empty->Release();
  try {
    ev.Insert();
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_THROW(ev.GetRecord(), CTavException);
  EXPECT_EQ(Sql("SELECT count(*) FROM event;"), "0");
  // A name the database does not know.
  try {
    ev.InsertRecord("NoSuchTable", ev.GetData());
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_OUTOFMEMORY);
  }
}

TEST_F(RecObjectDbTest, ReadExistsAndDeleteByKeyOrCondition) {
  Sql("INSERT INTO event (id, object, event, time, agrnum) VALUES (1, 0, 5, '2024-01-01', 'A''1'), "
      "(2, 0, 5, '2024-01-03', 'A''1'), (3, 2, 5, '2024-01-02', 'B');");
  EventRec ev;
  ev.GetRecord()->id = 3;
  ASSERT_TRUE(ev.ReadRecord("Event", ev.GetData(), "", "", false));
  EXPECT_EQ(std::string(ev.GetRecord()->agrnum), "B");
  ev.NewData();
  ASSERT_TRUE(ev.ReadRecord("Event", ev.GetData(), "agrnum = " + SqlText("A'1"), "[time]", true));
  EXPECT_EQ(ev.GetRecord()->id, 2) << "latest by time";
  EXPECT_FALSE(ev.ReadRecord("Event", ev.GetData(), "agrnum = " + SqlText("none"), "", false));
  EXPECT_TRUE(ev.Exists("Event", "object = 2"));
  EXPECT_FALSE(ev.Exists("Event", "object = 7"));
  ev.NewData();
  ev.GetRecord()->id = 1;
  ev.Delete();
  EXPECT_EQ(Sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM event;"), "2,3");
}

TEST_F(RecObjectDbTest, ArchiveBindingStillSelectsMainThroughSelectMain) {
  Sql("INSERT INTO event (id, object, event, time) VALUES (1, 0, 5, '2024-01-01');");
  EventRec ev;
  EXPECT_EQ(ev.UseArchiveDb(), archive_.get());
  EXPECT_EQ(ev.GetDb(), archive_.get());
  db::IRecordset* rs = ev.SelectMain("Event", "id = 1");
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(rs->Fetch(), S_OK);
  EXPECT_FALSE(rs->IsEof());
  rs->Close();
  rs->Release();
  EXPECT_EQ(ev.UseMainDb(), main_.get());
  try {
    ev.Select("Event", "nosuchcolumn = 1");
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
}

}  // namespace
}  // namespace tav
