// The connection against the private server: opening and closing with the
// step lines, what it learns of the driver, nested transactions, the
// connection's diagnostics, shaped driver results through the ODBC seam,
// and the reconnect and lost-transaction rules.
#include "database/connection/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <map>
#include <regex>
#include <thread>

#include "common/text/cp1251.h"
#include "database/connection/connection_text.h"
#include "database/connection/test_support.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace tav::db {
namespace {

using test::Connection;
using test::CRowDescriptor;
using test::kErrorDb;
using test::kErrorDbms;
using test::kInfoDb;
using test::kWarnDbms;
using test::RunSql;
using test::ShapingApi;
using test::TempLog;
using tavtest::ReadAll;

std::vector<std::string> OpenLines(const std::string& driver_line) {
  return {std::string("Аллокация дескриптора окружения ODBC"_cp),
          std::string("Установка версии ODBC в SQL_OV_ODBC3"_cp),
          std::string("Аллокация дескриптора подключения"_cp),
          std::string("Установка таймаута для подключения в 15 сек"_cp),
          std::string("Установка соединения с БД"_cp),
          std::string("База данных успешно открыта"_cp),
          driver_line,
          std::string("Типы столбцов для PostgreSQL: "_cp) +
              "0=varchar, 1=integer, 2=serial, 3=double precision, 4=timestamp without time zone, 5=smallint, "
              "6=text, 7=bytea"};
}

TEST(Database, OpensAndClosesTheMainAndArchiveSourcesWithTheirLines) {
  const auto& pg = tavtest::PrivateDb();
  for (const std::string& dsn : {pg.main_dsn, pg.arch_dsn}) {
    TempLog log;
    IDatabase* db = nullptr;
    ASSERT_EQ(CreateDatabase(&db), S_OK);
    ASSERT_EQ(db->SetLogger(log.logger()), S_OK);
    EXPECT_EQ(db->SetLogger(nullptr), E_POINTER);
    db->SetDSN(dsn.c_str());
    db->SetUser("tav");
    db->SetPassword("");
    ASSERT_EQ(db->Open(dsn.c_str()), S_OK);
    EXPECT_TRUE(db->IsOpen());
    EXPECT_TRUE(db->CheckConnection());
    EXPECT_EQ(db->GetDBMSName(), "PostgreSQL");
    EXPECT_EQ(db->GetDatabaseName(), dsn);
    CDatabase* c = AsDatabase(db);
    EXPECT_EQ(c->OpenQuote(), '[');
    EXPECT_EQ(c->CloseQuote(), ']');
    EXPECT_TRUE(c->HasViews());
    EXPECT_EQ(c->GetTypeName(kTypeTimestamp), "timestamp without time zone");
    std::string version = c->GetDriverVersion();
    EXPECT_FALSE(version.empty());
    db->Close();
    EXPECT_FALSE(db->IsOpen());
    EXPECT_FALSE(db->CheckConnection());
    db->Close();  // closing again writes nothing
    db->Release();

    auto expected = OpenLines("ODBC Driver : PostgreSQL version " + version);
    expected.push_back(std::string("База данных успешно закрыта"_cp));
    EXPECT_EQ(log.Texts(kInfoDb), expected) << dsn;
  }
}

// The highest timeline the server wrote to on a database system is kept
// in its file, one line per system: a database of that system on a lower
// timeline (an old primary started again) is refused with the line that
// names its host and both timelines, and so is one behind the WAL
// position written to on its timeline; without the line it is taken, and
// the file gets it. A file that does not parse takes nothing and is kept.
TEST(Database, ADatabaseOnALowerTimelineThanWrittenToIsRefused) {
  const std::string name = tavtest::CreateTestDatabase("timeline");
  const tavtest::ScratchDir scratch("tavtimeline");
  const std::string dir = scratch.path().string();
  const std::string file = dir + "/db_timeline";
  const std::string system = tavtest::Psql(name, "SELECT system_identifier FROM pg_control_system();");
  const std::string timeline = tavtest::Psql(name, "SELECT timeline_id FROM pg_control_checkpoint();");
  ASSERT_FALSE(system.empty());
  ASSERT_EQ(timeline, "1") << "a cluster of its own, never promoted";
  const std::string old_primary = "refused: its timeline 1 is lower than timeline 2 of the database system " + system +
                                  " this server has written to (an old primary); the data source's next host is tried";
  const std::string behind = "is behind position FFFFFF/0 this server has written to on timeline 1 of the database "
                             "system " + system + " (a copy that lacks what was written); the data source's next host "
                             "is tried";
  struct Case {
    std::string kept;    // the file's text before the opening
    bool opens;
    std::string after;   // the file's text after it
    std::string said;    // the refusal's line after the host's name
  } cases[] = {
      {"", true, system + " 1\n", ""},
      {"1 7\n" + system + " 1\n", true, "1 7\n" + system + " 1\n", ""},
      {system + " 2\n", false, system + " 2\n", old_primary},
      {"1 7\n", true, "1 7\n" + system + " 1\n", ""},
      {system + " 1 - FFFFFF/0\n", false, system + " 1\n", behind},
      {"zzz\n", false, "zzz\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    std::remove(file.c_str());
    if (!c.kept.empty()) std::ofstream(file) << c.kept;
    CDatabase::SetTimelineFile(file);
    TempLog log;
    {
      test::Connection conn(name, nullptr, log.logger());
      EXPECT_EQ(conn.open_result == S_OK, c.opens);
      EXPECT_EQ(conn->IsOpen(), c.opens);
    }
    // Each system line's system and timeline (the host and position written
    // beside them, the marks' key and databases are other tests').
    std::ifstream in(file);
    std::string after, line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string system_field, timeline_field;
      fields >> system_field >> timeline_field;
      if (system_field == "key" || system_field == "main" || system_field == "archive") continue;
      after += system_field + (timeline_field.empty() ? "" : " " + timeline_field) + "\n";
    }
    EXPECT_EQ(after, c.after);
    const std::vector<std::string> errors = log.Texts(kErrorDb);
    const bool said = std::any_of(errors.begin(), errors.end(), [&](const std::string& l) {
      return l.rfind("Database host local:", 0) == 0 && l.find(c.said) != std::string::npos;
    });
    EXPECT_EQ(said, !c.said.empty()) << ::testing::PrintToString(errors);
    if (!c.opens && c.said.empty()) {
      EXPECT_NE(std::find(errors.begin(), errors.end(),
                          "the timeline file " + file +
                              " does not parse (line 1): what this server has written to is not known, so no host is "
                              "accepted (docs/replication.md)"),
                errors.end())
          << ::testing::PrintToString(errors);
    }
  }
  CDatabase::SetTimelineFile("");
}

// A timeline file that could not be written is tried again at each
// opening and closing of a connection, said once when it fails and once
// more when it is written at last.
TEST(Database, ATimelineFileThatCouldNotBeWrittenIsWrittenAtALaterOpeningOrClosing) {
  const std::string name = tavtest::CreateTestDatabase("timelinesave");
  char dir_template[] = "/tmp/tavtimeline_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string file = dir + "/db_timeline";
  const std::string system = tavtest::Psql(name, "SELECT system_identifier FROM pg_control_system();");
  // A folder where the new file would be made: no write succeeds.
  std::filesystem::create_directory(file + ".new");
  CDatabase::SetTimelineFile(file);
  TempLog log;
  {
    test::Connection first(name, nullptr, log.logger());
    ASSERT_EQ(first.open_result, S_OK);
    {
      test::Connection second(name, nullptr, log.logger());
      EXPECT_EQ(second.open_result, S_OK);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::remove(file + ".new");
  }
  std::ifstream in(file);
  std::string system_field, timeline_field;
  in >> system_field >> timeline_field;
  EXPECT_EQ(system_field + " " + timeline_field, system + " 1");
  const std::vector<std::string> errors = log.Texts(kErrorDb);
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       "The timeline file " + file +
                           " could not be written (Is a directory): it is tried again at each opening of a database "
                           "connection and at the stop"),
            1)
      << ::testing::PrintToString(errors);
  const std::vector<std::string> infos = log.Texts(kInfoDb);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "The timeline file " + file + " is written again"), 1)
      << ::testing::PrintToString(infos);
  CDatabase::SetTimelineFile("");
  std::filesystem::remove_all(dir);
}

// The table of named parameters alone (the replication mark's too).
const char* const kParamTableDdl =
    "CREATE TABLE system (name varchar(30) PRIMARY KEY, value varchar(254) NOT NULL, \"desc\" varchar(50));";

// What the timeline file keeps of the main database: the secret of the
// marks, the database's identity and the counter last written there.
struct KeptMark {
  std::string key;
  std::string identity;
  uint64_t counter = 0;
};
KeptMark ReadKept(const std::string& file) {
  KeptMark kept;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first, second, third;
    fields >> first >> second >> third;
    if (first == "key") kept.key = second;
    if (first == "main") {
      kept.identity = second;
      kept.counter = std::strtoull(third.c_str(), nullptr, 10);
    }
  }
  return kept;
}

// HMAC-SHA256 by the openssl command, an independent hand.
std::string Hmac(const std::string& key, const std::string& message) {
  const std::string path = std::filesystem::temp_directory_path() / ("tavhmac" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << message;
  std::string out = tavtest::CommandOutput("openssl dgst -sha256 -hmac '" + key + "' -r < '" + path + "'");
  std::remove(path.c_str());
  return out.substr(0, out.find(' '));
}
// This server's row and the value it writes there for a counter.
std::string MarkRow(const KeptMark& k) { return "replication_mark_" + Hmac(k.key, "row").substr(0, 12); }
std::string Token(const KeptMark& k, uint64_t counter, const std::string& table = "system") {
  return std::to_string(counter) + "-" +
         Hmac(k.key, "mark\n" + k.identity + "\n" + table + "\n" + MarkRow(k) + "\n" + std::to_string(counter))
             .substr(0, 32);
}

// Runs the command a refusal's remedy gives ("(sed -i '...' FILE)"), as
// the administrator types it; false when there is none.
bool RunRemedy(const std::string& remedy) {
  const size_t at = remedy.find("(sed -i '");
  if (at == std::string::npos) return false;
  const size_t end = remedy.find("), and start it", at);
  if (end == std::string::npos) return false;
  return std::system(remedy.substr(at + 1, end - at - 1).c_str()) == 0;
}

// The mark: each opening on a database with a parameter table gives it an
// identity of its own (once) and raises this server's own row there, a
// counter sealed with the secret in the timeline file; so does each
// transaction that wrote (a read leaves it), in the statement that takes
// its id, and the file keeps what was raised. A database whose row holds a
// lower mark (a copy restored from before the last writes, a twin) or a
// value this server never sealed (a number raised by hand) is refused
// whatever its timeline and position, with the line that names the
// database, both marks and what to do, at most once a minute; an opening
// the guard refuses is neither "opened" nor "restored" in the log, and one
// asked for again at once is not tried: openings keep a slowing pace.
TEST(Database, ADatabaseThatLacksTheMarkThisServerRaisedIsRefused) {
  const std::string name = tavtest::CreateTestDatabase("mark");
  ASSERT_EQ(tavtest::Psql(name, std::string(kParamTableDdl) + " CREATE TABLE t (a integer);"), "");
  const tavtest::ScratchDir scratch("tavmark");
  const std::string file = (scratch.path() / "db_timeline").string();
  const std::string system = tavtest::Psql(name, "SELECT system_identifier FROM pg_control_system();");
  CDatabase::SetTimelineFile(file);
  TempLog log;
  KeptMark kept;
  const auto row = [&] { return tavtest::Psql(name, "SELECT value FROM system WHERE name = '" + MarkRow(kept) + "';"); };
  {
    test::CountingApi api;
    test::Connection conn(name, &api, log.logger(), "main");
    ASSERT_EQ(conn.open_result, S_OK);
    kept = ReadKept(file);
    ASSERT_EQ(kept.key.size(), 64u) << ReadAll(file);
    EXPECT_EQ(kept.identity, tavtest::Psql(name, "SELECT value FROM system WHERE name = 'database_id';"));
    EXPECT_EQ(kept.identity.size(), 32u);
    EXPECT_EQ(kept.counter, 1u) << "raised at the opening";
    EXPECT_EQ(row(), Token(kept, 1));
    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "SELECT count(*) FROM t"));
    ASSERT_EQ(conn->CommitTrans(), S_OK);
    EXPECT_EQ(row(), Token(kept, 1)) << "a transaction that only read";
    // Transactions whose statement may have written but wrote nothing (past
    // the server's first plans of the mark's statement, its later one
    // kept): no row locked, nothing raised.
    api.executed.clear();
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(conn->BeginTrans(), S_OK);
      ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "UPDATE t SET a = 0 WHERE a < 0"));
      ASSERT_EQ(conn->CommitTrans(), S_OK);
    }
    // The session's mark statement, prepared on the server at its first
    // commit.
    const auto prepare = std::find_if(api.executed.begin(), api.executed.end(),
                                      [](const std::string& sql) { return sql.rfind("PREPARE ", 0) == 0; });
    ASSERT_NE(prepare, api.executed.end()) << ::testing::PrintToString(api.executed);
    const std::string prepared = *prepare;
    const std::string statement = prepared.substr(8, prepared.find(' ', 8) - 8);
    EXPECT_NE(prepared.find("pg_current_xact_id_if_assigned()"), std::string::npos) << prepared;
    EXPECT_NE(prepared.find("FOR UPDATE SKIP LOCKED"), std::string::npos) << prepared;
    EXPECT_EQ(std::count_if(api.executed.begin(), api.executed.end(),
                            [&](const std::string& sql) { return sql.rfind("EXECUTE " + statement + " (", 0) == 0; }),
              7)
        << "the first commit's statement reads the server too: " << ::testing::PrintToString(api.executed);
    EXPECT_EQ(tavtest::Psql(name, "SELECT value || ' ' || xmax FROM system WHERE name = '" + MarkRow(kept) + "';"),
              Token(kept, 1) + " 0")
        << "no lock taken on the row";
    // The statement as the commits run it, in a transaction that wrote
    // nothing: no transaction id given, no lock held.
    EXPECT_EQ(tavtest::Psql(name, prepared + "; BEGIN; UPDATE t SET a = 0 WHERE a < 0; SELECT count(*) FROM t; " + [&] {
                std::string runs;
                for (int i = 0; i < 7; ++i)
                  runs += "EXECUTE " + statement + " ('" + MarkRow(kept) + "', '" + Token(kept, 2) + "', '" +
                          Token(kept, 1) + "'); ";
                return runs;
              }() + "SELECT coalesce(pg_current_xact_id_if_assigned()::text, 'none') || ' ' || "
                    "(SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND locktype = 'transactionid'); "
                    "ROLLBACK;"),
              [] {
                std::string out = "0\n";  // the count, then each run: no id, nothing raised
                for (int i = 0; i < 7; ++i) out += "|\n";
                return out + "none 0";
              }())
        << "the last line: the id and the locks";
    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (1)"));
    api.executed.clear();
    api.executed_prepared.clear();
    ASSERT_EQ(conn->CommitTrans(), S_OK);
    EXPECT_EQ(row(), Token(kept, 2)) << "raised with the writes";
    // The mark and the transaction's id (for a commit whose answer is
    // lost) cost the commit one statement together, the session's
    // prepared one, which never waits for the row.
    EXPECT_EQ(api.executed_prepared.size(), 0u) << ::testing::PrintToString(api.executed_prepared);
    ASSERT_EQ(api.executed.size(), 1u) << ::testing::PrintToString(api.executed);
    EXPECT_EQ(api.executed[0].rfind("EXECUTE " + statement + " (", 0), 0u) << api.executed[0];
    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (2)"));
    ASSERT_EQ(conn->Rollback(), S_OK);
    EXPECT_EQ(row(), Token(kept, 2)) << "a rollback raises nothing";
  }
  EXPECT_EQ(ReadKept(file).counter, 2u) << "kept at the closing";
  const std::string host = "Database host local:" + tavtest::Psql(name, "SHOW port;");
  struct Case {
    const char* what;
    std::string value;  // the row's value in the copy
    std::string said;   // the line after the host, up to the cause
  } cases[] = {
      {"a copy from before the last writes", Token(kept, 1),
       " refused: it lacks what this server wrote to the database " + name + " of the database system " + system +
           " on timeline 1: its replication_mark in system is 1 (row " + MarkRow(kept) +
           "), below mark 2 this server last wrote there (a copy that took writes beside the host this server wrote "
           "to"},
      {"a number raised by hand", "99",
       " refused: it lacks what this server wrote to the database " + name + " of the database system " + system +
           " on timeline 1: its replication_mark in system is '99' (row " + MarkRow(kept) +
           "), which is no mark this server wrote, where mark 2 this server last wrote there (a row changed by hand, "
           "or a copy another server raised)"},
      {"a mark of the form with another seal", "3-" + std::string(32, '0'),
       "), which is no mark this server wrote, where mark 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(tavtest::Psql(name, "UPDATE system SET value = '" + c.value + "' WHERE name = '" + MarkRow(kept) + "';"), "");
    // A start of its own: what the file keeps, its lines said anew.
    CDatabase::SetTimelineFile(file);
    TempLog seen;
    const size_t before = seen.Texts(kInfoDb).size();
    {
      test::Connection conn(name, nullptr, seen.logger(), "main");
      EXPECT_EQ(conn.open_result, E_FAIL);
      // The data source names the host alone: no waiting mends it.
      EXPECT_TRUE(conn->GuardRefusalLasts());
      EXPECT_NE(conn->GuardRefusal().find("point the data source at the host that holds mark 2 (SELECT value FROM "
                                          "system WHERE name = '" + MarkRow(kept) + "' answers '2-...' there)"),
                std::string::npos)
          << conn->GuardRefusal();
      EXPECT_NE(conn->GuardRefusal().find("stop the server, remove the line of the database system " + system +
                                          " from db_timeline, with those of its database " + kept.identity +
                                          " (sed -i '/^" + system + " /d; / " + kept.identity + " /d' " + file +
                                          "), and start it"),
                std::string::npos)
          << conn->GuardRefusal();
      // Asked again at once: not tried, nothing more said.
      EXPECT_FALSE(conn->Reconnect());
      EXPECT_FALSE(conn->IsOpen());
    }
    EXPECT_EQ(row(), c.value) << "nothing written to the copy";
    EXPECT_EQ(ReadKept(file).counter, 2u);
    const std::vector<std::string> errors = seen.Texts(kErrorDb);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& l) {
                              return l.rfind(host + " refused: ", 0) == 0 && l.find(c.said) != std::string::npos;
                            }),
              2)
        << "the line and the opening's refusal: " << ::testing::PrintToString(errors);
    std::vector<std::string> infos = seen.Texts(kInfoDb);
    infos.erase(infos.begin(), infos.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(std::count(infos.begin(), infos.end(), std::string("Установка соединения с БД"_cp)), 1)
        << ::testing::PrintToString(infos);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), std::string("База данных успешно открыта"_cp)), 0)
        << ::testing::PrintToString(infos);
  }
  // The copy holds what was written once the mark is back.
  ASSERT_EQ(tavtest::Psql(name, "UPDATE system SET value = '" + Token(kept, 2) + "' WHERE name = '" + MarkRow(kept) + "';"),
            "");
  {
    test::Connection conn(name, nullptr, log.logger(), "main");
    EXPECT_EQ(conn.open_result, S_OK);
  }
  EXPECT_EQ(ReadKept(file).counter, 3u);
  EXPECT_EQ(row(), Token(kept, 3));
  CDatabase::SetTimelineFile("");
}

// A database made new is no copy: another identity, none, no parameter
// table, or one the role may not read and write. Each is refused with its
// cause, as no waiting mends, and the remedy it names, run as written,
// lets the next opening in: the server forgets the database it wrote to
// (or the role gets its rights back) and takes this one as new.
TEST(Database, ADatabaseMadeNewIsToldAsSuchAndItsRemedyAsWrittenLetsItIn) {
  const std::string name = tavtest::CreateTestDatabase("madenew");
  const std::string role = "tavmadenew" + std::to_string(::getpid());
  ASSERT_EQ(tavtest::Psql(name, "CREATE ROLE " + role + " LOGIN; CREATE TABLE t (a integer); GRANT ALL ON t TO " +
                                    role + ";"),
            "");
  const tavtest::ScratchDir scratch("tavmadenew");
  const std::string file = (scratch.path() / "db_timeline").string();
  CDatabase::SetTimelineFile(file);
  const std::string table = std::string(kParamTableDdl) + " GRANT ALL ON system TO " + role + ";";
  struct Case {
    const char* what;
    std::string change;  // what is done to the database after the server wrote to it
    std::string said;    // the refusal's cause
    std::string remedy;  // a part of what to do
  } cases[] = {
      {"installed again", "DROP TABLE system; " + table,
       "it has no database_id row in system (a database made new: created or installed again)",
       "point the data source at the database this server wrote to; if this one was made new on purpose (a new "
       "installation: docs/install.md), stop the server, remove the lines of the database "},
      {"another database's identity", "UPDATE system SET value = '0123456789abcdef0123456789abcdef' WHERE name = 'database_id';",
       "its database_id in system is '0123456789abcdef0123456789abcdef' (a database made new: created or installed "
       "again)",
       "if this one was made new on purpose"},
      {"created again, empty", "DROP TABLE system;",
       "it has no table system (a database made new: created again, and not installed)", "if this one was made new on purpose"},
      {"a table the role may not write", "REVOKE UPDATE ON system FROM " + role + ";",
       "cannot be told to be the one this server wrote to", "GRANT SELECT, INSERT, UPDATE ON system TO " + role},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)tavtest::Psql(name, "DROP TABLE IF EXISTS system; " + table);
    std::remove(file.c_str());
    CDatabase::SetTimelineFile(file);
    TempLog log;
    // As the database's own role, which only grants make what it is.
    const auto open = [&](ResultCode expected) {
      IDatabase* created = nullptr;
      EXPECT_EQ(CreateDatabase(&created), S_OK);
      CDatabase* db = AsDatabase(created);
      (void)db->SetLogger(log.logger());
      db->SetDSN(tavtest::ConnectionString(name).c_str());
      db->SetUser(role.c_str());
      db->SetGuardRole("main");
      EXPECT_EQ(db->Open(""), expected);
      const auto said = std::make_pair(db->GuardRefusal(), db->GuardRefusalLasts());
      db->Close();
      db->Release();
      return said;
    };
    (void)open(S_OK);
    const KeptMark before = ReadKept(file);
    ASSERT_EQ(before.counter, 1u) << ReadAll(file);
    ASSERT_EQ(tavtest::Psql(name, c.change), "");
    const auto [refusal, lasts] = open(E_FAIL);
    EXPECT_NE(refusal.find(c.said), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.remedy), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("fence"), std::string::npos) << "no copy to fence: " << refusal;
    EXPECT_TRUE(lasts);
    // The remedy as written, and the start it names.
    if (c.remedy.rfind("GRANT", 0) == 0) {
      ASSERT_EQ(tavtest::Psql(name, c.remedy + ";"), "");
    } else {
      ASSERT_TRUE(RunRemedy(refusal)) << refusal;
    }
    CDatabase::SetTimelineFile(file);
    EXPECT_EQ(open(S_OK).first, "");
    const KeptMark after = ReadKept(file);
    if (c.change == "DROP TABLE system;")
      EXPECT_EQ(after.identity, "") << "no table: nothing to mark";
    else if (c.remedy.rfind("GRANT", 0) == 0)
      EXPECT_EQ(after.identity, before.identity);
    else
      EXPECT_NE(after.identity, before.identity);
  }
  (void)tavtest::Psql(name, "DROP OWNED BY " + role + "; DROP ROLE " + role + ";");
  CDatabase::SetTimelineFile("");
}

// The mark's row changed by another session while the server writes:
// the first write that meets it says what it found (a value of no mark of
// this server's, an older mark of its own, no row at all), commits, and
// writes the row again, so the next opening takes the host; a change the
// server did not meet before an opening is refused with the remedy for a
// row changed by hand, which, run as written, lets it in.
TEST(Database, AnEditedMarkRowIsSaidAtTheFirstWriteThatMeetsItAndWrittenAgain) {
  const std::string name = tavtest::CreateTestDatabase("markedit");
  ASSERT_EQ(tavtest::Psql(name, std::string(kParamTableDdl) + " CREATE TABLE t (a integer);"), "");
  const tavtest::ScratchDir scratch("tavmarkedit");
  const std::string file = (scratch.path() / "db_timeline").string();
  CDatabase::SetTimelineFile(file);
  TempLog log;
  KeptMark kept;
  {
    test::Connection conn(name, nullptr, log.logger(), "main");
    ASSERT_EQ(conn.open_result, S_OK);
    kept = ReadKept(file);
  }
  const std::string row = MarkRow(kept);
  const std::string where = "The replication_mark row of system (DSN '" + tavtest::ConnectionString(name) + "') (" +
                            row + ") ";
  struct Case {
    const char* what;
    std::string edit;
    std::string said;
  } cases[] = {
      {"set to 0", "UPDATE system SET value = '0' WHERE name = '" + row + "'",
       "holds '0', which is no mark this server wrote (its last there is "},
      {"set to text", "UPDATE system SET value = 'abc' WHERE name = '" + row + "'",
       "holds 'abc', which is no mark this server wrote (its last there is "},
      {"set back to an older mark", "UPDATE system SET value = '" + Token(kept, 1) + "' WHERE name = '" + row + "'",
       "holds the mark 1, which this server wrote before its last mark "},
      {"deleted", "DELETE FROM system WHERE name = '" + row + "'", "was deleted by another session: this server's mark "},
  };
  int a = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempLog seen;
    test::Connection conn(name, nullptr, seen.logger(), "main");
    ASSERT_EQ(conn.open_result, S_OK);
    const uint64_t last = ReadKept(file).counter;
    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (" + std::to_string(++a) + ")"));
    ASSERT_EQ(conn->CommitTrans(), S_OK);
    ASSERT_EQ(tavtest::Psql(name, c.edit + ";"), "");
    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (" + std::to_string(++a) + ")"));
    EXPECT_EQ(conn->CommitTrans(), S_OK) << "served";
    EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM t WHERE a = " + std::to_string(a) + ";"), "1");
    const std::vector<std::string> errors = seen.Texts(kErrorDb);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& l) {
                              return l.rfind(where + c.said + (c.said.back() == ' ' ? std::to_string(last + 1) : ""),
                                             0) == 0;
                            }),
              1)
        << ::testing::PrintToString(errors);
    // Written again with the next mark, which the next opening takes.
    EXPECT_EQ(tavtest::Psql(name, "SELECT value FROM system WHERE name = '" + row + "';"), Token(kept, last + 2));
    test::Connection next(name, nullptr, seen.logger(), "main");
    EXPECT_EQ(next.open_result, S_OK) << next->GuardRefusal();
  }
  // Changed while no write met it: the next opening refuses it, with the
  // remedy for a row changed by hand.
  ASSERT_EQ(tavtest::Psql(name, "UPDATE system SET value = 'abc' WHERE name = '" + row + "';"), "");
  std::string refusal;
  {
    test::Connection conn(name, nullptr, log.logger(), "main");
    EXPECT_EQ(conn.open_result, E_FAIL);
    refusal = conn->GuardRefusal();
  }
  EXPECT_NE(refusal.find("if its row was changed by hand and no other copy of the database took writes, stop the "
                         "server, remove the line of the database system "),
            std::string::npos)
      << refusal;
  ASSERT_TRUE(RunRemedy(refusal)) << refusal;
  CDatabase::SetTimelineFile(file);
  {
    test::Connection conn(name, nullptr, log.logger(), "main");
    EXPECT_EQ(conn.open_result, S_OK) << conn->GuardRefusal();
  }
  CDatabase::SetTimelineFile("");
}

// A mark row another session holds (a transaction of its own that locked
// it), whatever the lock time-out (0: none): no commit and no opening
// waits for it. The writing transactions commit without raising the mark;
// the first one says once which session holds the row (its process and
// application), and the first that raises it again says how many went
// without it.
TEST(Database, AMarkRowAnotherSessionHoldsLetsTheTransactionCommit) {
  const std::string name = tavtest::CreateTestDatabase("marklock");
  ASSERT_EQ(tavtest::Psql(name, std::string(kParamTableDdl) + " CREATE TABLE t (a integer);"), "");
  const tavtest::ScratchDir scratch("tavmarklock");
  const std::string file = (scratch.path() / "db_timeline").string();
  for (const int32_t timeout : {1, 0}) {
    SCOPED_TRACE(timeout);
    std::remove(file.c_str());
    CDatabase::SetTimelineFile(file);
    CDatabase::SetLockTimeout(timeout);
    TempLog log;
    Connection holder(name, nullptr, log.logger(), "main");
    ASSERT_EQ(holder.open_result, S_OK);
    const KeptMark kept = ReadKept(file);
    const auto row = [&] {
      return tavtest::Psql(name, "SELECT value FROM system WHERE name = '" + MarkRow(kept) + "';");
    };
    ASSERT_EQ(holder->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(holder.db, "SET application_name = 'holder'"));
    const long pid = test::QueryInt(holder.db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(RunSql<CRowDescriptor>(holder.db, "SELECT value FROM system WHERE name = '" + MarkRow(kept) +
                                                      "' FOR UPDATE"));
    const std::string held = row();
    // An opening while it is held.
    Connection conn(name, nullptr, log.logger(), "main");
    ASSERT_EQ(conn.open_result, S_OK);
    for (int a = 1; a <= 2; ++a) {
      ASSERT_EQ(conn->BeginTrans(), S_OK);
      ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (" + std::to_string(a) + ")"));
      EXPECT_EQ(conn->CommitTrans(), S_OK);
    }
    EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM t;"), "2");
    EXPECT_EQ(row(), held) << "not raised past the session that holds it";
    const std::string said = "The replication_mark row of system (DSN '" + tavtest::ConnectionString(name) +
                             "') is held by another session (process " + std::to_string(pid) +
                             ", application 'holder', user 'tav'): writing transactions are committed without "
                             "raising the mark until it is free";
    const std::vector<std::string> warnings = log.Texts("Warning Database  ");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), said), 1)
        << "once for the opening's connection: " << ::testing::PrintToString(warnings);
    const std::vector<std::string> refusals = log.Texts(kWarnDbms);
    EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(),
                            [](const std::string& l) { return l.find("[55P03]") != std::string::npos; }),
              0)
        << "never waited for: " << ::testing::PrintToString(refusals);
    ASSERT_EQ(holder->Rollback(), S_OK);

    ASSERT_EQ(conn->BeginTrans(), S_OK);
    ASSERT_TRUE(RunSql<CRowDescriptor>(conn.db, "INSERT INTO t VALUES (3)"));
    EXPECT_EQ(conn->CommitTrans(), S_OK);
    EXPECT_NE(row(), held) << "raised once it is free";
    const std::vector<std::string> infos = log.Texts(kInfoDb);
    EXPECT_EQ(std::count(infos.begin(), infos.end(),
                         "The replication_mark row of system (DSN '" + tavtest::ConnectionString(name) +
                             "') is free again: 3 transaction(s) were committed without raising the mark meanwhile"),
              1)
        << ::testing::PrintToString(infos);
    (void)tavtest::Psql(name, "DELETE FROM t;");
  }
  CDatabase::SetLockTimeout(0);
  CDatabase::SetTimelineFile("");
}

// A user name that a connection text cannot carry (a ';', a leading '{')
// with a list of hosts: the hosts cannot be asked, so the opening is
// refused in words, never made unjudged.
TEST(Database, AUserNameTheHostsCannotBeAskedWithIsRefusedInWords) {
  const std::string name = tavtest::CreateTestDatabase("listuser");
  const std::string source = tavtest::ConnectionString(name);
  const std::vector<std::string> hosts = DataSourceHosts(source, &ReadDataSourceKey);
  ASSERT_EQ(hosts.size(), 1u) << source;
  TempLog log;
  for (const char* user : {"ta;v", "{tav}"}) {
    SCOPED_TRACE(user);
    IDatabase* db = nullptr;
    ASSERT_EQ(CreateDatabase(&db), S_OK);
    ASSERT_EQ(db->SetLogger(log.logger()), S_OK);
    const std::string listed = source + (source.back() == ';' ? "" : ";") + "Servername=" + hosts[0] + "," +
                               hosts[0] + ";";
    db->SetDSN(listed.c_str());
    db->SetUser(user);
    EXPECT_EQ(db->Open(""), E_FAIL);
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(AsDatabase(db)->GuardRefusal(),
              "the database user name '" + std::string(user) +
                  "' holds a ';' or begins with '{', which the driver's connection text cannot carry, so the hosts "
                  "of the data source's list cannot be asked what they hold: no host is accepted; use a role name "
                  "without them");
    db->Close();
    db->Release();
  }
  const std::vector<std::string> errors = log.Texts(kErrorDb);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string("Не удалось открыть базу данных"_cp)), 2)
      << ::testing::PrintToString(errors);
}

TEST(Database, AnUnknownSourceFailsAfterTheFiveSteps) {
  tavtest::PrivateDb();
  TempLog log;
  IDatabase* db = nullptr;
  EXPECT_EQ(CreateDatabase(&db), S_OK);
  db->SetLogger(log.logger());
  db->SetDSN("no_such_source");
  EXPECT_EQ(db->Open(""), E_FAIL);
  EXPECT_FALSE(db->IsOpen());
  db->Close();
  db->Release();
  auto info = log.Texts(kInfoDb);
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[4], std::string("Установка соединения с БД"_cp));
  EXPECT_EQ(log.Texts(kErrorDb), std::vector<std::string>{std::string("Не удалось открыть базу данных"_cp)});
  ASSERT_FALSE(log.Texts(kErrorDbms).empty());
  EXPECT_EQ(log.Texts(kErrorDbms)[0].substr(0, 11), "    [IM002]");
}

TEST(Database, NestedTransactionsReachTheDriverOnce) {
  std::string name = tavtest::CreateTestDatabase("nested");
  tavtest::Psql(name, test::kRowTableDdl);
  TempLog log;
  ShapingApi api;
  Connection c(name, &api, log.logger());
  ASSERT_EQ(c.open_result, S_OK);

  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  EXPECT_EQ(c->CommitTrans(), S_OK);
  EXPECT_EQ(api.end_tran_calls, 0);
  EXPECT_EQ(c->CommitTrans(), S_OK);
  EXPECT_EQ(api.end_tran_calls, 1);
  EXPECT_EQ(api.last_completion, SQL_COMMIT);
  EXPECT_EQ(api.autocommit_off, 1);
  EXPECT_EQ(api.autocommit_on, 1);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "1");

  // An inner rollback only counts down; the outer end decides for all.
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (3)"));
  EXPECT_EQ(c->Rollback(), S_OK);
  EXPECT_EQ(api.end_tran_calls, 1);
  EXPECT_EQ(c->Rollback(), S_OK);
  EXPECT_EQ(api.end_tran_calls, 2);
  EXPECT_EQ(api.last_completion, SQL_ROLLBACK);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "1");

  EXPECT_EQ(c->CommitTrans(), S_OK);  // no transaction: nothing happens
  EXPECT_EQ(c->Rollback(), S_OK);
  EXPECT_EQ(api.end_tran_calls, 2);

  std::vector<std::string> tx;
  for (const std::string& t : log.Texts(kInfoDb))
    if (t.find("[level - ") != std::string::npos) tx.push_back(t);
  EXPECT_EQ(tx, (std::vector<std::string>{"BeginTrans [level - 1]", "BeginTrans [level - 2]", "CommitTrans [level - 2]",
                                          "CommitTrans [level - 1]", "BeginTrans [level - 1]", "BeginTrans [level - 2]",
                                          "Rollback [level - 2]", "Rollback [level - 1]"}));
}

TEST(Database, AnotherThreadWaitsForTheTransaction) {
  std::string name = tavtest::CreateTestDatabase("txlock");
  tavtest::Psql(name, test::kRowTableDdl);
  Connection c(name);
  ASSERT_EQ(c->BeginTrans(), S_OK);
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (20)"));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (10)"));
  EXPECT_EQ(c->CommitTrans(), S_OK);
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(tavtest::Psql(name, "SELECT string_agg(id::text, ',' ORDER BY id) FROM rowtest"), "10,20");
}

TEST(Database, AFailedEndOfTransactionStillEndsIt) {
  std::string name = tavtest::CreateTestDatabase("endfail");
  tavtest::Psql(name, test::kRowTableDdl);
  ShapingApi api;
  Connection c(name, &api);
  ASSERT_EQ(c->BeginTrans(), S_OK);
  api.fail_end_tran = true;
  EXPECT_EQ(c->CommitTrans(), E_FAIL);
  api.fail_end_tran = false;
  EXPECT_EQ(c->GetTransactionLevel(), 0);
  EXPECT_EQ(api.autocommit_on, 1);
  std::thread other([&] { EXPECT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)")); });
  other.join();

  api.fail_autocommit_off = true;
  EXPECT_EQ(c->BeginTrans(), E_FAIL);
  EXPECT_EQ(c->GetTransactionLevel(), 0);
  std::thread again([&] { EXPECT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)")); });
  again.join();
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "2");
}

TEST(Database, AFailingStatementLeavesStateNativeCodeAndMessageInTheLog) {
  std::string name = tavtest::CreateTestDatabase("diag");
  TempLog log;
  Connection c(name, nullptr, log.logger());
  CStatement<CRowDescriptor> st(c.db);
  c->Lock();
  ASSERT_TRUE(st.AllocStatement());
  st.SetSql("SELECT [x] FROM [NoSuchTable]");
  EXPECT_FALSE(st.Execute());
  st.FreeStatement();
  c->Unlock();
  ASSERT_FALSE(st.SqlStates().empty());
  EXPECT_EQ(st.SqlStates()[0], "42P01");
  EXPECT_TRUE(st.HasError());
  auto lines = log.Texts(kErrorDbms);
  ASSERT_EQ(lines.size(), st.SqlStates().size());
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(    \[42P01\]\(-?\d+\) .*relation "nosuchtable" does not exist.*)")))
      << lines[0];
  std::string message = st.Messages()[0];
  std::replace(message.begin(), message.end(), '\n', ' ');  // the log keeps a line on one line
  EXPECT_EQ(lines[0], "    [42P01](" + std::to_string(st.NativeErrors()[0]) + ") " + message);
  // One walk shared by the three iterators.
  EXPECT_STREQ(st.GetNextSqlState(), "42P01");
  for (size_t i = 1; i < st.SqlStates().size(); ++i) st.GetNextSqlState();
  EXPECT_EQ(st.GetNextErrorText(), nullptr);
  EXPECT_EQ(st.GetNextNativeError(), 0);
}

// Driver results a real server does not give on demand, through the seam.
TEST(Database, ShapedDiagnosticsAreListedCutAndLoggedByLevel) {
  std::string name = tavtest::CreateTestDatabase("shaped");
  TempLog log;
  ShapingApi api;
  Connection c(name, &api, log.logger());
  std::string long_message(600, 'm');
  api.records = {{"01004", 5, "first warning"}, {"01S02", -42, long_message}};
  const SQLRETURN info = SQL_SUCCESS_WITH_INFO;
  api.exec_result = &info;
  CStatement<CRowDescriptor> st(c.db);
  c->Lock();
  ASSERT_TRUE(st.AllocStatement());
  st.SetSql("SELECT 1");
  EXPECT_TRUE(st.Execute());
  EXPECT_FALSE(st.HasError());
  ASSERT_EQ(st.SqlStates(), (std::vector<std::string>{"01004", "01S02"}));
  EXPECT_EQ(st.Messages()[1], std::string(511, 'm'));
  EXPECT_EQ(log.Texts(kWarnDbms),
            (std::vector<std::string>{"    [01004](5) first warning", "    [01S02](-42) " + std::string(511, 'm')}));
  // Plain success afterwards keeps the lists.
  EXPECT_TRUE(st.CheckResult(SQL_SUCCESS));
  EXPECT_EQ(st.SqlStates().size(), 2u);
  // An error without records: false, flag set, empty lists, no line.
  api.records.clear();
  EXPECT_FALSE(st.CheckResult(SQL_INVALID_HANDLE));
  EXPECT_TRUE(st.HasError());
  EXPECT_TRUE(st.SqlStates().empty());
  EXPECT_EQ(st.GetNextSqlState(), nullptr);
  // Without the DBMS category the records are still collected.
  api.records = {{"23505", 7, "duplicate"}};
  uint32_t mask = log.logger()->GetCategoryMask();
  log.logger()->SetCategoryMask(mask & ~0x400u);
  EXPECT_FALSE(st.CheckResult(SQL_ERROR));
  log.logger()->SetCategoryMask(mask);
  EXPECT_EQ(st.SqlStates(), std::vector<std::string>{"23505"});
  EXPECT_TRUE(log.Texts(kErrorDbms).empty());
  st.FreeStatement();
  c->Unlock();
  api.exec_result = nullptr;

  // The connection's lists: its own records first, then the statement's.
  api.connection_records = {{"01000", 1, "connection note"}};
  api.records = {{"22001", 2, "first"}, {"22003", 3, "second"}};
  c->CollectErrors(api.shaped_handle);
  EXPECT_EQ(c->SqlStates(), (std::vector<std::string>{"01000", "22001", "22003"}));
  EXPECT_STREQ(c->GetNextSqlState(), "01000");
  EXPECT_STREQ(c->GetNextErrorText(), "first");
  EXPECT_EQ(c->GetNextNativeError(), 3);
  EXPECT_EQ(c->GetNextSqlState(), nullptr);
  c->CollectStatementErrors(api.shaped_handle, true);
  EXPECT_EQ(c->SqlStates().size(), 5u) << "appended";
  c->CollectStatementErrors(api.shaped_handle, false);
  EXPECT_EQ(c->SqlStates().size(), 2u) << "replaced";
  c->ClearErrors();
  EXPECT_EQ(c->GetNextNativeError(), 0);
  api.connection_records.clear();
  api.records.clear();
}

// A stop cancels a statement that waits on a host that still answers (a
// row another session holds, with no lock time-out): it fails with the
// server's cancel, its transaction ends rolled back, and the log says so.
TEST(Database, AStopCancelsAStatementThatWaitsForALock) {
  const std::string name = tavtest::CreateTestDatabase("stopcancel");
  tavtest::Psql(name, std::string(test::kRowTableDdl) + "INSERT INTO rowtest (id, name) VALUES (1, 'a');");
  TempLog log;
  Connection holder(name);
  Connection waiter(name, nullptr, log.logger());
  ASSERT_EQ(holder.open_result, S_OK);
  ASSERT_EQ(waiter.open_result, S_OK);
  ASSERT_EQ(holder->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(holder.db, "UPDATE rowtest SET name = 'b' WHERE id = 1"));
  std::atomic<bool> updated{true};
  std::atomic<bool> done{false};
  ResultCode ended = S_OK;
  std::thread waiting([&] {
    EXPECT_EQ(waiter->BeginTrans(), S_OK);
    updated = RunSql<CRowDescriptor>(waiter.db, "UPDATE rowtest SET name = 'c' WHERE id = 1");
    ended = waiter->CommitTrans();
    done = true;
  });
  // Until the update waits for the lock.
  bool waits = false;
  for (int i = 0; i < 400 && !waits; ++i) {
    waits = tavtest::Psql(name, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock';") != "0";
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(waits);
  CDatabase::CancelPendingWork();
  for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const bool cancelled = done;
  ASSERT_EQ(holder->Rollback(), S_OK);
  waiting.join();
  EXPECT_TRUE(cancelled) << "ended by the cancel, not by the holder's rollback";
  EXPECT_FALSE(updated);
  EXPECT_TRUE(Failed(ended)) << "the transaction is rolled back";
  EXPECT_EQ(tavtest::Psql(name, "SELECT name FROM rowtest WHERE id = 1;"), "a");
  const std::vector<std::string> lines = log.Lines();
  const auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("The stop cancels the database work in progress (DSN '")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("[57014]")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("The transaction the stop cancelled was rolled back (DSN '")) << ::testing::PrintToString(lines);
}

TEST(Database, ALostConnectionIsReopenedOutsideATransaction) {
  std::string name = tavtest::CreateTestDatabase("reopen");
  tavtest::Psql(name, test::kRowTableDdl);
  TempLog log;
  Connection c(name, nullptr, log.logger());
  long pid = test::QueryInt(c.db, "SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  EXPECT_NE(test::QueryInt(c.db, "SELECT pg_backend_pid()"), pid);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "1");
  auto info = log.Texts(kInfoDb);
  EXPECT_EQ(std::count(info.begin(), info.end(), std::string("База данных успешно закрыта"_cp)), 1);
  EXPECT_EQ(std::count(info.begin(), info.end(), std::string("База данных успешно открыта"_cp)), 2);
}

TEST(Database, ALostConnectionInsideATransactionFailsItWithNothingCommitted) {
  std::string name = tavtest::CreateTestDatabase("lostconn");
  tavtest::Psql(name, test::kRowTableDdl);
  TempLog log;
  Connection c(name, nullptr, log.logger());
  long pid = test::QueryInt(c.db, "SELECT pg_backend_pid()");
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  bool lost = false;
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)", &lost));
  EXPECT_TRUE(lost) << "the accessor reports E_DB_NO_CONNECTION";
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (3)", &lost));
  EXPECT_TRUE(lost);
  EXPECT_EQ(c->CommitTrans(), E_DB_NO_CONNECTION);
  EXPECT_EQ(c->GetTransactionLevel(), 0);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "0");
  // Outside the transaction the next statement reconnects.
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (4)"));
  EXPECT_EQ(tavtest::Psql(name, "SELECT string_agg(id::text, ',') FROM rowtest"), "4");
  auto errors = log.Texts(kErrorDb);
  EXPECT_NE(std::find(errors.begin(), errors.end(), std::string("Транзакция потеряна: изменения отменены"_cp)),
            errors.end());
}

// A driver that tells of every failure by its general code, as it tells
// of the server closing the connection while a statement's parameters
// are being prepared, and calls the connection alive.
class GeneralCodeApi : public OdbcApi {
 public:
  SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n, SQLCHAR* state, SQLINTEGER* native,
                       SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) override {
    const SQLRETURN rc = OdbcApi::GetDiagRec(type, h, n, state, native, message, max, length);
    if (SQL_SUCCEEDED(rc)) std::memcpy(state, "HY000", 6);
    return rc;
  }
  SQLRETURN GetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER max,
                           SQLINTEGER* length) override {
    if (attr != SQL_ATTR_CONNECTION_DEAD) return OdbcApi::GetConnectAttr(dbc, attr, value, max, length);
    *static_cast<SQLUINTEGER*>(value) = SQL_CD_FALSE;
    return SQL_SUCCESS;
  }
};

TEST(Database, AConnectionTheDriverLosesUnderItsGeneralCodeIsLostAndReopened) {
  std::string name = tavtest::CreateTestDatabase("generalloss");
  tavtest::Psql(name, test::kRowTableDdl);
  GeneralCodeApi api;
  Connection c(name, &api);
  // A failure the server answered (an unknown table) is no lost connection.
  bool lost = true;
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [NoSuchTable] ([id]) VALUES (1)", &lost));
  EXPECT_FALSE(lost);
  EXPECT_FALSE(c->IsGone());
  const long pid = test::QueryInt(c.db, "SELECT pg_backend_pid()");
  ASSERT_GT(pid, 0);
  tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  {
    // As an operation runs it: the connection judged by the driver alone.
    CStatement<CRowDescriptor> st(c.db);
    c->Lock();
    ASSERT_TRUE(st.AllocOperationStatement());
    st.SetSql("INSERT INTO [RowTest] ([id]) VALUES (1)");
    EXPECT_FALSE(st.Execute());
    EXPECT_TRUE(st.IsConnectionLost()) << "the accessor reports E_DB_NO_CONNECTION";
    st.FreeStatement();
    c->Unlock();
  }
  EXPECT_TRUE(c->IsGone());
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
  EXPECT_NE(test::QueryInt(c.db, "SELECT pg_backend_pid()"), pid);
  EXPECT_EQ(tavtest::Psql(name, "SELECT string_agg(id::text, ',') FROM rowtest"), "2");
}

TEST(Database, AFailedReopeningReportsTheLostConnection) {
  std::string name = tavtest::CreateTestDatabase("noreopen");
  tavtest::Psql(name, test::kRowTableDdl);
  TempLog log;
  Connection c(name, nullptr, log.logger());
  long pid = test::QueryInt(c.db, "SELECT pg_backend_pid()");
  c->SetDSN("DSN=no_such_source;");
  tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  CStatement<CRowDescriptor> st(c.db);
  c->Lock();
  EXPECT_FALSE(st.AllocStatement());
  EXPECT_TRUE(st.IsConnectionLost()) << "08003: the accessor fails with E_DB_NO_CONNECTION";
  ASSERT_FALSE(st.SqlStates().empty());
  EXPECT_EQ(st.SqlStates().back(), "08003");
  st.FreeStatement();  // harmless after a failed allocation
  c->Unlock();
  EXPECT_FALSE(c->IsOpen());
  auto errors = log.Texts(kErrorDb);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string("Не удалось открыть базу данных"_cp)), 1);
}

// A write on the table of named parameters through an accessor operation:
// a DELETE that removes nothing when it may write.
ResultCode DeleteNothing(IDatabase* db) {
  test::Rs rs(db, "Param");
  rs.p->SetWhere("name = 'none'");
  CDatabase::ClearDatabaseRefusal();
  return rs.p->DeleteWhere();
}
long SessionPid(CDatabase* db) { return test::QueryInt(db, "SELECT pg_backend_pid()"); }

// The database set read-only and its sessions ended, as a switch-over
// does: the session opened meanwhile refuses writes. While the database
// refuses them it keeps its place (the refusal is the database's own,
// never a connection missing); once it takes them again, the next
// operation runs on a new session.
TEST(Database, ASessionOpenedWhileTheDatabaseWasReadOnlyIsReplacedOnceItTakesWrites) {
  const std::string name = tavtest::CreateTestDatabase("romoment");
  tavtest::Psql(name, kParamTableDdl);
  TempLog log;
  Connection c(name, nullptr, log.logger());
  ASSERT_EQ(c.open_result, S_OK);
  const long before = SessionPid(c.db);
  tavtest::Psql("postgres", "ALTER DATABASE \"" + name + "\" SET default_transaction_read_only = on");
  tavtest::Psql("postgres", "SELECT pg_terminate_backend(" + std::to_string(before) + ")");
  EXPECT_EQ(DeleteNothing(c.db), E_FAIL);
  const long during = SessionPid(c.db);
  EXPECT_NE(during, before);
  EXPECT_EQ(DeleteNothing(c.db), E_FAIL);
  EXPECT_EQ(CDatabase::DatabaseRefusal(), "ERROR: cannot execute DELETE in a read-only transaction");
  EXPECT_EQ(SessionPid(c.db), during) << "the session stays while the database refuses writes";
  EXPECT_FALSE(c->IsGone());
  tavtest::Psql("postgres", "ALTER DATABASE \"" + name + "\" RESET default_transaction_read_only");
  // A try opens a session: one a second at most.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(DeleteNothing(c.db), S_OK) << ::testing::PrintToString(log.Lines());
  EXPECT_NE(SessionPid(c.db), during);
}

// A session that turned read-only by itself meets the refusal once; the
// next transaction begins on a new session, which takes the write.
TEST(Database, ASessionThatMetAReadOnlyRefusalIsOpenedAgainBeforeTheNextTransaction) {
  const std::string name = tavtest::CreateTestDatabase("rosession");
  tavtest::Psql(name, kParamTableDdl);
  Connection c(name);
  ASSERT_EQ(c.open_result, S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "SET SESSION default_transaction_read_only = on"));
  const long refused = SessionPid(c.db);
  EXPECT_EQ(DeleteNothing(c.db), E_FAIL);
  EXPECT_EQ(CDatabase::DatabaseRefusal(), "ERROR: cannot execute DELETE in a read-only transaction");
  ASSERT_EQ(c->BeginTrans(), S_OK);
  EXPECT_NE(SessionPid(c.db), refused);
  EXPECT_EQ(DeleteNothing(c.db), S_OK);
  EXPECT_EQ(c->CommitTrans(), S_OK);
}

// Records where each parameter's length/indicator lives.
class IndicatorApi : public OdbcApi {
 public:
  SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                          SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
                          SQLLEN* indicator) override {
    indicators.push_back(indicator);
    numbers.push_back(number);
    return OdbcApi::BindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
  }
  std::vector<SQLLEN*> indicators;
  std::vector<SQLUSMALLINT> numbers;
};

TEST(Database, AComponentBindsItsKeyToTheRowsFirstIndicator) {
  std::string name = tavtest::CreateTestDatabase("window");
  IndicatorApi api;
  Connection c(name, &api);
  CStatement<CRowDescriptor> st(c.db);
  st.SetWindow(3, 0);
  c->Lock();
  ASSERT_TRUE(st.AllocStatement());
  ASSERT_TRUE(st.BindParameters());
  st.FreeStatement();
  ASSERT_EQ(api.indicators.size(), 6u);
  EXPECT_EQ(api.indicators[0], st.GetRowIndicators(0));
  EXPECT_EQ(api.indicators[1], st.GetRowIndicators(0) + 3 + 1);
  EXPECT_EQ(api.indicators[5], st.GetRowIndicators(0) + 3 + 5);

  // Skipping the first column: column i is parameter i.
  api.indicators.clear();
  api.numbers.clear();
  st.SetWindow(0, 0);
  st.SetSkipFirstColumn(true);
  ASSERT_TRUE(st.AllocStatement());
  ASSERT_TRUE(st.BindParameters());
  st.FreeStatement();
  c->Unlock();
  EXPECT_EQ(api.numbers, (std::vector<SQLUSMALLINT>{1, 2, 3, 4, 5}));
  EXPECT_EQ(api.indicators[0], st.GetRowIndicators(0) + 1);
}

TEST(Database, AStatementTheServerCannotParseLosesTheTransaction) {
  std::string name = tavtest::CreateTestDatabase("lostparse");
  tavtest::Psql(name, test::kRowTableDdl);
  Connection c(name);
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] VALUES VALUES"));
  bool lost = true;
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)", &lost));
  EXPECT_FALSE(lost) << "the connection is fine: E_FAIL, not E_DB_NO_CONNECTION";
  EXPECT_EQ(c->CommitTrans(), E_FAIL);
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM rowtest"), "0");

  // A constraint violation rolls back only its own statement.
  ASSERT_EQ(c->BeginTrans(), S_OK);
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  EXPECT_FALSE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (1)"));
  ASSERT_TRUE(RunSql<CRowDescriptor>(c.db, "INSERT INTO [RowTest] ([id]) VALUES (2)"));
  EXPECT_EQ(c->CommitTrans(), S_OK);
  EXPECT_EQ(tavtest::Psql(name, "SELECT string_agg(id::text, ',' ORDER BY id) FROM rowtest"), "1,2");
}

TEST(Database, LostTransactionClassesFollowTheSqlState) {
  struct {
    const char* state;
    bool loses;
  } cases[] = {{"23505", false}, {"23000", false}, {"22P02", false}, {"01004", false},
               {"HY010", false}, {"42601", true},  {"42P01", true},  {"08S01", true},
               {"40P01", true},  {"HY000", true},  {"XX000", true},  {"", true}};
  for (const auto& c : cases) EXPECT_EQ(SqlStateLosesTransaction(c.state), c.loses) << c.state;
}

TEST(Database, TheServerGoingAwayCountsAsALostConnection) {
  struct {
    const char* state;
    bool lost;
  } cases[] = {{"08S01", true},  {"08003", true},  {"08006", true},  {"08001", true},  {"57P01", true},
               {"57P02", true},  {"57P03", true},  {"57P04", false}, {"57014", false}, {"40001", false},
               {"23505", false}, {"42601", false}, {"HY000", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsConnectionLostState(c.state), c.lost) << c.state;
}

}  // namespace
}  // namespace tav::db

namespace tav::db {
namespace {

// A driver whose DBMS name and type list the test chooses; everything else
// reaches the real server.
class DriverFactsApi : public OdbcApi {
 public:
  struct TypeRow {
    const char* name;
    SQLINTEGER column_size;
    SQLINTEGER auto_unique;
  };

  SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) override {
    if (info == SQL_DBMS_NAME && dbms_name) {
      std::snprintf(static_cast<char*>(value), static_cast<size_t>(max), "%s", dbms_name);
      if (length) *length = static_cast<SQLSMALLINT>(std::strlen(dbms_name));
      return SQL_SUCCESS;
    }
    return OdbcApi::GetInfo(dbc, info, value, max, length);
  }
  SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override {
    if (attr == 65501) {
      ++access_attribute;
      return SQL_SUCCESS;
    }
    return OdbcApi::SetConnectAttr(dbc, attr, value, length);
  }
  SQLRETURN BindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                    SQLLEN* indicator) override {
    if (column == 1) name_ = static_cast<char*>(value);
    if (column == 3) size_ = static_cast<SQLINTEGER*>(value);
    if (column == 12) auto_ = static_cast<SQLINTEGER*>(value);
    return OdbcApi::BindCol(stmt, column, c_type, value, length, indicator);
  }
  SQLRETURN GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) override {
    if (types.empty()) return OdbcApi::GetTypeInfo(stmt, type);
    if (type == fail_type) return SQL_ERROR;
    rows_ = types[type];
    next_ = 0;
    faking_ = stmt;
    return SQL_SUCCESS;
  }
  SQLRETURN Fetch(SQLHSTMT stmt) override {
    if (stmt != faking_) return OdbcApi::Fetch(stmt);
    if (next_ >= rows_.size()) return SQL_NO_DATA;
    const TypeRow& r = rows_[next_++];
    std::snprintf(name_, 30, "%s", r.name);
    *size_ = r.column_size;
    *auto_ = r.auto_unique;
    return SQL_SUCCESS;
  }
  SQLRETURN CloseCursor(SQLHSTMT stmt) override { return stmt == faking_ ? SQL_SUCCESS : OdbcApi::CloseCursor(stmt); }

  const char* dbms_name = nullptr;
  int access_attribute = 0;
  std::map<SQLSMALLINT, std::vector<TypeRow>> types;
  SQLSMALLINT fail_type = 9999;

 private:
  char* name_ = nullptr;
  SQLINTEGER* size_ = nullptr;
  SQLINTEGER* auto_ = nullptr;
  std::vector<TypeRow> rows_;
  size_t next_ = 0;
  SQLHSTMT faking_ = nullptr;
};

TEST(Database, QuoteCharactersAndDriverAttributeFollowTheExactDbmsName) {
  std::string name = tavtest::CreateTestDatabase("dbmsname");
  struct {
    const char* dbms;
    char quote;
    int access;
  } cases[] = {{"Paradox", '`', 0}, {"PARADOX", '`', 0}, {"paradox", '[', 0},
               {"ACCESS", '[', 1},  {"Access", '[', 0},  {"PostgreSQL", '[', 0}};
  for (const auto& c : cases) {
    DriverFactsApi api;
    api.dbms_name = c.dbms;
    Connection conn(name, &api);
    EXPECT_EQ(conn->OpenQuote(), c.quote) << c.dbms;
    EXPECT_EQ(conn->CloseQuote(), c.quote == '[' ? ']' : c.quote) << c.dbms;
    EXPECT_EQ(api.access_attribute, c.access) << c.dbms;
    CStatement<CRowDescriptor> st(conn.db);
    std::string q1(1, c.quote), q2(1, conn->CloseQuote());
    EXPECT_EQ(st.BuildTableColumnList("T", ",").substr(0, 8), q1 + "T" + q2 + "." + q1 + "id" + q2) << c.dbms;
    EXPECT_EQ(st.BuildColumnList("", ",", 0, 1), "[id]") << "plain lists keep brackets";
    EXPECT_EQ(conn->GetDialect(), std::string(c.dbms) == "PostgreSQL" ? Dialect::kPostgreSql : Dialect::kSqlServer);
  }
}

TEST(Database, TypeNamesComeFromTheDriversTypeList) {
  std::string name = tavtest::CreateTestDatabase("typeinfo");
  DriverFactsApi api;
  Connection conn(name, &api);
  ASSERT_EQ(conn.open_result, S_OK);
  api.types = {
      {SQL_VARCHAR, {{"varchar", 255, 0}, {"nvarchar", 255, 0}}},
      {SQL_INTEGER, {{"counter", 10, 1}, {"int", 10, 0}}},
      {SQL_DOUBLE, {}},
      {SQL_FLOAT, {{"float", 15, 0}, {"real8", 15, 0}}},
      {SQL_TYPE_TIMESTAMP, {{"smalldatetime", 16, 0}, {"datetime", 23, 0}}},
      {SQL_TINYINT, {{"tinyint identity", 3, 1}}},
      {SQL_SMALLINT, {{"smallint", 5, 0}}},
      {SQL_LONGVARCHAR, {{"text", 2147483647, 0}}},
      {SQL_LONGVARBINARY, {{"short blob", 254, 0}}},
  };
  EXPECT_EQ(conn->LoadTypeInfo(), S_OK);
  const char* expected[8] = {"nvarchar", "int", "counter", "real8", "datetime", "smallint", "text", ""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(conn->GetTypeName(i), expected[i]) << i;

  // A failing third query keeps the names learned before it.
  api.fail_type = SQL_DOUBLE;
  EXPECT_EQ(conn->LoadTypeInfo(), E_FAIL);
  EXPECT_EQ(conn->GetTypeName(0), "nvarchar");
  EXPECT_EQ(conn->GetTypeName(2), "counter");
  EXPECT_EQ(conn->GetTypeName(3), "");
  EXPECT_TRUE(conn->IsOpen());
}

}  // namespace
}  // namespace tav::db
