// A commit whose answer the connection's loss takes, on the private server
// through a proxy that cuts the connection at the COMMIT of the chosen
// transaction: after forwarding it (the server commits, the answer never
// comes), before forwarding it (the server rolls back), or with the
// transaction's session kept open on the server; and a proxy that then
// takes no new connection (no session within the bound). What psql finds
// stored is what the commit answered; what cannot be learned is answered
// as not known, never as a plain lost connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/host_watch.h"
#include "database/connection/test_support.h"
#include "tests/support/own_cluster.h"
#include "tests/support/pg_cut_proxy.h"
#include "tests/support/scratch_dir.h"

using namespace tav::literals;

namespace tav::db {
namespace {

using test::CRowDescriptor;
using test::RunSql;
using test::TempLog;
using Cut = tavtest::PgCutProxy::Cut;

// A connection to a database of its own through the proxy.
struct ProxiedConnection {
  ProxiedConnection(const std::string& prefix, OdbcApi* api = nullptr)
      : name(tavtest::CreateTestDatabase(prefix)),
        proxy(tavtest::PrivateDb().dir + "/.s.PGSQL." + tavtest::PrivateDb().port) {
    tavtest::Psql(name, test::kRowTableDdl);
    IDatabase* created = nullptr;
    EXPECT_EQ(CreateDatabase(&created, api), S_OK);
    db = AsDatabase(created);
    EXPECT_EQ(db->SetLogger(log.logger()), S_OK);
    db->SetDSN(proxy.ConnectionText(tavtest::PrivateDb().main_dsn, name).c_str());
    EXPECT_EQ(db->Open(""), S_OK);
  }
  ~ProxiedConnection() {
    db->Close();
    db->Release();
  }
  std::string Stored() { return tavtest::Psql(name, "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM rowtest"); }
  // The log's lines of the level and category that hold the words.
  size_t Lines(const std::string& kind, const std::string& words) {
    const std::vector<std::string> texts = log.Texts(kind);
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(words) != std::string::npos; }));
  }

  std::string name;
  tavtest::PgCutProxy proxy;
  TempLog log;
  CDatabase* db = nullptr;
};

// The bound within which the outcome is sought, short for the test.
class LostCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    tavtest::PrivateDb();
    HostWatch::SetBound(2);
  }
  void TearDown() override {
    HostWatch::SetBound(0);
    CDatabase::ClearDatabaseRefusal();
  }
};

using test::kErrorDb;
using test::kInfoDb;
const std::string kWarnDb = "Warning Database  ";

TEST_F(LostCommit, IsAnsweredByWhatTheDatabaseDidWithTheTransaction) {
  struct Case {
    const char* what;
    Cut cut;
    bool refuse_new;  // no session can be opened again
    ResultCode answer;
    bool unknown;
    const char* stored;
    const char* logged;  // the line that tells the outcome
  };
  const Case cases[] = {
      {"the COMMIT reached the server, its answer did not", Cut::kAfterCommit, false, S_OK, false, "1,2",
       "was committed: its work is answered as done"},
      {"the COMMIT never reached the server", Cut::kBeforeCommit, false, E_DB_NO_CONNECTION, false, "1",
       "was not committed: its work is answered as failed"},
      {"the session stays open on the server, the COMMIT unsent", Cut::kHoldSession, false, E_DB_NO_CONNECTION, false,
       "1", "was not committed: its work is answered as failed"},
      {"committed, and no session within the bound", Cut::kAfterCommit, true, E_DB_NO_CONNECTION, true, "1,2",
       "The outcome is not known"},
      {"not committed, and no session within the bound", Cut::kBeforeCommit, true, E_DB_NO_CONNECTION, true, "1",
       "The outcome is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProxiedConnection p("lostcommit");
    ASSERT_TRUE(p.proxy.ok());
    ASSERT_EQ(p.db->IsOpen(), true);
    // One committed transaction before, untouched.
    ASSERT_EQ(p.db->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(p.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
    ASSERT_EQ(p.db->CommitTrans(), S_OK);

    CDatabase::ClearDatabaseRefusal();
    p.proxy.Arm("VALUES (2)", c.cut);
    if (c.refuse_new) p.proxy.RefuseNew(true);
    ASSERT_EQ(p.db->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(p.db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
    EXPECT_EQ(p.db->CommitTrans(), c.answer);
    EXPECT_EQ(p.proxy.Cuts(), 1);
    EXPECT_TRUE(p.proxy.CommitWasSimpleQuery()) << "psqlODBC commits with a simple query";
    EXPECT_EQ(p.db->GetTransactionLevel(), 0);
    EXPECT_EQ(CDatabase::CommitOutcomeUnknown(), c.unknown);
    const std::string refusal = CDatabase::DatabaseRefusal();
    if (c.unknown) {
      EXPECT_EQ(refusal.rfind("The outcome is not known: the commit was sent to the database, but the connection was "
                              "lost before its answer, and within 2 s it could not be learned whether it was stored (",
                              0),
                0u)
          << refusal;
      EXPECT_EQ(p.Lines(kErrorDb, c.logged), 1u);
    } else {
      EXPECT_EQ(refusal.find("The outcome is not known"), std::string::npos) << refusal;
      EXPECT_EQ(p.Lines(kInfoDb, c.logged), 1u);
    }
    EXPECT_EQ(p.Lines(kWarnDb, "was lost while transaction"), 1u);
    EXPECT_EQ(p.Stored(), c.stored);
    // The transaction's own session is gone from the server either way.
    if (!c.refuse_new) {
      EXPECT_EQ(tavtest::Psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + p.name +
                                              "' AND state LIKE 'idle in transaction%'"),
                "0");
    }
    if (c.cut == Cut::kHoldSession) {
      EXPECT_EQ(p.Lines(kWarnDb, "that session is ended"), 1u);
    }

    // The connection serves again once a session can be opened.
    p.proxy.RefuseNew(false);
    EXPECT_TRUE(RunSql<CRowDescriptor>(p.db, "INSERT INTO [RowTest] ([id]) VALUES (3)"));
    EXPECT_EQ(p.Stored(), std::string(c.stored) + ",3");
  }
}

// What is asked stays small: one statement before each commit of a
// transaction that wrote (the server's identity once per opening), none
// for one that only read; such a transaction stores nothing, and its lost
// commit is the plain lost connection it was.
TEST_F(LostCommit, CostsOneStatementPerCommitAndNothingForATransactionThatWroteNothing) {
  test::CountingApi api;
  ProxiedConnection p("lostcost", &api);
  ASSERT_TRUE(p.proxy.ok());
  api.executed.clear();
  for (int id = 1; id <= 3; ++id) {
    ASSERT_EQ(p.db->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(p.db, "INSERT INTO [RowTest] ([id]) VALUES (" + std::to_string(id) + ")"));
    ASSERT_EQ(p.db->CommitTrans(), S_OK);
  }
  // A transaction that only reads asks nothing.
  ASSERT_EQ(p.db->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(p.db, "SELECT count(*) FROM [RowTest]"));
  ASSERT_EQ(p.db->CommitTrans(), S_OK);
  const auto marks = std::count_if(api.executed.begin(), api.executed.end(), [](const std::string& sql) {
    return sql.find("pg_current_xact_id_if_assigned()") != std::string::npos;
  });
  const auto identities = std::count_if(api.executed.begin(), api.executed.end(), [](const std::string& sql) {
    return sql.find("pg_postmaster_start_time()") != std::string::npos;
  });
  EXPECT_EQ(marks, 3);
  EXPECT_EQ(identities, 1);

  p.proxy.Arm("only reads", Cut::kAfterCommit);
  ASSERT_EQ(p.db->BeginTrans(), S_OK);
  EXPECT_TRUE(RunSql<CRowDescriptor>(p.db, "SELECT 'only reads'"));
  EXPECT_EQ(p.db->CommitTrans(), E_DB_NO_CONNECTION);
  EXPECT_EQ(p.proxy.Cuts(), 1);
  EXPECT_FALSE(CDatabase::CommitOutcomeUnknown());
  EXPECT_EQ(p.Lines(kWarnDb, "was lost while transaction"), 0u);
  EXPECT_EQ(p.Stored(), "1,2,3");
}

// A commit that reached a server whose commits wait for a synchronous
// standby is not done before the standby confirms it, as its own
// session's COMMIT would not have been: while it waits, what became of it
// is not known; once the wait ends (here: the administrator names no
// standby any more), it is there.
TEST_F(LostCommit, ACommitThatWaitsForASynchronousStandbyIsNotDoneBeforeItEnds) {
  tavtest::OwnCluster cluster;
  ASSERT_TRUE(cluster.ok());
  ASSERT_EQ(cluster.Psql(test::kRowTableDdl), "");
  // The test cluster commits without waiting; its database's sessions wait.
  ASSERT_EQ(cluster.Psql("ALTER DATABASE tav SET synchronous_commit = on", "postgres"), "");
  tavtest::PgCutProxy proxy(cluster.Dir() + "/.s.PGSQL." + cluster.Port());
  ASSERT_TRUE(proxy.ok());
  ASSERT_EQ(cluster.Psql("ALTER SYSTEM SET synchronous_standby_names = 'nobody';\nSELECT pg_reload_conf();",
                         "postgres"),
            "t");
  // Until a commit waits for it: a probe's that does not end within a
  // second.
  bool waits = false;
  for (int i = 0; i < 20 && !waits; ++i)
    waits = tavtest::RunCommand("timeout 1 psql -X -q -h '" + cluster.Dir() + "' -p " + cluster.Port() +
                                " -U tav -d tav -c 'CREATE TABLE probe" + std::to_string(i) +
                                " (id integer)' >/dev/null 2>&1")
                .code == 124;
  ASSERT_TRUE(waits);
  TempLog log;
  IDatabase* created = nullptr;
  ASSERT_EQ(CreateDatabase(&created), S_OK);
  CDatabase* db = AsDatabase(created);
  ASSERT_EQ(db->SetLogger(log.logger()), S_OK);
  db->SetDSN(proxy.ConnectionText(tavtest::PrivateDb().main_dsn, "tav").c_str());
  ASSERT_EQ(db->Open(""), S_OK);

  CDatabase::ClearDatabaseRefusal();
  proxy.Arm("VALUES (2)", Cut::kAfterCommit);
  ASSERT_EQ(db->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
  EXPECT_EQ(db->CommitTrans(), E_DB_NO_CONNECTION);
  EXPECT_TRUE(CDatabase::CommitOutcomeUnknown());
  EXPECT_NE(CDatabase::DatabaseRefusal().find(
                "(its commit still waited for the confirmation of a synchronous standby)."),
            std::string::npos)
      << CDatabase::DatabaseRefusal();
  EXPECT_EQ(cluster.Psql("SELECT count(*) FROM rowtest"), "0") << "not seen while it waits";
  if (HasFailure())
    for (const std::string& line : log.Lines()) std::printf("%s\n", line.c_str());

  ASSERT_EQ(cluster.Psql("ALTER SYSTEM RESET synchronous_standby_names;\nSELECT pg_reload_conf();", "postgres"), "t");
  std::string seen;
  for (int i = 0; i < 100 && (seen = cluster.Psql("SELECT count(*) FROM rowtest")) != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen, "1");
  db->Close();
  db->Release();
}

// A lost commit whose session stays open on the server, holding the
// replication mark's row its mark statement raised, with no lock time-out
// (0: none): the opening that asks its outcome never waits for that row
// (it names the session that holds it and goes on), so the outcome is
// answered within the bound: that session is ended and nothing was
// stored.
TEST_F(LostCommit, ItsOwnSessionHoldingTheMarkRowNeverHoldsTheOpeningThatAsksItsOutcome) {
  const std::string name = tavtest::CreateTestDatabase("lostmark");
  ASSERT_EQ(tavtest::Psql(name, std::string(test::kRowTableDdl) +
                                    " CREATE TABLE system (name varchar(30) PRIMARY KEY, value varchar(254) NOT NULL);"),
            "");
  const tavtest::ScratchDir scratch("tavlostmark");
  CDatabase::SetTimelineFile((scratch.path() / "db_timeline").string());
  CDatabase::SetLockTimeout(0);
  tavtest::PgCutProxy proxy(tavtest::PrivateDb().dir + "/.s.PGSQL." + tavtest::PrivateDb().port);
  ASSERT_TRUE(proxy.ok());
  TempLog log;
  IDatabase* created = nullptr;
  ASSERT_EQ(CreateDatabase(&created), S_OK);
  CDatabase* db = AsDatabase(created);
  ASSERT_EQ(db->SetLogger(log.logger()), S_OK);
  db->SetDSN(proxy.ConnectionText(tavtest::PrivateDb().main_dsn, name).c_str());
  ASSERT_EQ(db->Open(""), S_OK);
  const long orphan = test::QueryInt(db, "SELECT pg_backend_pid()");
  ASSERT_GT(orphan, 0);

  CDatabase::ClearDatabaseRefusal();
  proxy.Arm("VALUES (2)", Cut::kHoldSession);
  ASSERT_EQ(db->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
  EXPECT_EQ(db->CommitTrans(), E_DB_NO_CONNECTION);
  EXPECT_FALSE(CDatabase::CommitOutcomeUnknown()) << CDatabase::DatabaseRefusal();
  const auto lines = [&](const std::string& kind, const std::string& words) {
    const std::vector<std::string> texts = log.Texts(kind);
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(words) != std::string::npos; });
  };
  EXPECT_EQ(lines(kInfoDb, "was not committed: its work is answered as failed"), 1);
  EXPECT_EQ(lines(kWarnDb, "is held by another session (process " + std::to_string(orphan) + ", "), 1);
  EXPECT_EQ(lines(kWarnDb, "that session is ended"), 1);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "0");
  // Served again, and the mark raised once the row is free.
  ASSERT_EQ(db->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(db, "INSERT INTO [RowTest] ([id]) VALUES (3)"));
  EXPECT_EQ(db->CommitTrans(), S_OK);
  EXPECT_EQ(lines(kInfoDb, "is free again: "), 1);
  db->Close();
  db->Release();
  CDatabase::SetTimelineFile("");
}

}  // namespace
}  // namespace tav::db
