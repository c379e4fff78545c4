// The real tavserver's start-up over a database where a move between the
// main and the archive tables stopped between its two commits: a freedoc
// and its journal event are in both. Once the server has started, only
// the main copy is left; a document in one place stays where it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"

namespace {

using tavtest::TavServerProcess;

const char* const kOwnCode = "ZUL01";

std::string Sql(const std::string& db, const std::string& sql) {
  std::string out = tavtest::Psql(db, sql);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The freedoc and its event, written into the table pair given.
std::string Freedoc(const std::string& docs, const std::string& events, const std::string& number, int event_id) {
  return "INSERT INTO " + docs + " (docnum, status, partinit, partconf, subject, modify_time) VALUES ('" + number +
         "', 1, 'ZUL01', 'CD2', 'letter', '2026-12-01 10:00');"
         "INSERT INTO " +
         events + " (id, object, agrnum, time, event, \"user\", description) VALUES (" + std::to_string(event_id) +
         ", 2, '" + number + "', '2026-12-01 10:00', 1, 'operator', 'registered');";
}

TEST(StartUp, ADocumentLeftInBothDatabasesKeepsOnlyItsMainCopy) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("start");
  tavtest::Psql(db, tavtest::FullSchemaScript(kOwnCode));
  // A server without users does not start.
  TavServerProcess::AddUser(db, 1, "operator", "unused", 0x3);
  Sql(db, Freedoc("freedoc", "event", "F''BOTH", 1) + Freedoc("freedochistory", "eventhistory", "F''BOTH", 1) +
              Freedoc("freedoc", "event", "F''MAIN", 2) + Freedoc("freedochistory", "eventhistory", "F''ARCH", 2));
  const auto where = [&] {
    return Sql(db,
               "SELECT (SELECT string_agg(docnum, ',' ORDER BY docnum) FROM freedoc) || ' | ' ||"
               " (SELECT string_agg(docnum, ',' ORDER BY docnum) FROM freedochistory) || ' | ' ||"
               " (SELECT string_agg(agrnum, ',' ORDER BY agrnum) FROM eventhistory);");
  };
  ASSERT_EQ(where(), "F'BOTH,F'MAIN | F'ARCH,F'BOTH | F'ARCH,F'BOTH");

  TavServerProcess server(tavtest::ConnectionString(db));
  ASSERT_TRUE(server.Start()) << "status " << server.StartStatus() << "\n" << server.Output() << server.Log();
  EXPECT_EQ(where(), "F'BOTH,F'MAIN | F'ARCH | F'ARCH");
  EXPECT_EQ(Sql(db, "SELECT string_agg(agrnum, ',' ORDER BY agrnum) FROM event;"), "F'BOTH,F'MAIN")
      << "the main copy keeps its journal";
}

}  // namespace
