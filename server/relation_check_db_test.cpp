// The start's check of the tables and views: the server's list is the
// installer's (its main and archive scripts, read here), and every one of
// them renamed away, or not open to the role for one of its rights, is
// refused by name with its database, through the start's own code on the
// fixture's two databases; each case in a transaction rolled back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/connection/database.h"
#include "database/connection/statement.h"
#include "database/connection/test_support.h"
#include "server/brasko_app_db_fixture.h"

namespace tav::test {
namespace {

// The tables and views an installer's script makes, in lower case.
std::set<std::string> ScriptRelations(const std::string& script) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/db-setup/scripts/" + script, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::set<std::string> out;
  const std::regex create(R"re(CREATE (TABLE|VIEW) "([a-z0-9_]+)")re");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), create); it != std::sregex_iterator(); ++it)
    out.insert((*it)[2]);
  return out;
}

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class RelationCheckTest : public AppDbTest {
 protected:
  RelationCheckTest() { united_ = false; }
  void SetUp() override {
    AppDbTest::SetUp();
    role_ = "relcheck" + std::to_string(::getpid());
    for (const std::string& db : {name_, archive_name_})
      SqlOn(db, "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role_ + "') THEN CREATE ROLE " +
                    role_ + "; END IF; END$$; GRANT USAGE ON SCHEMA public TO " + role_ +
                    "; GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role_ + ";");
  }
  void TearDown() override {
    for (const std::string& db : {name_, archive_name_}) SqlOn(db, "DROP OWNED BY " + role_ + ";");
    SqlOn(name_, "DROP ROLE IF EXISTS " + role_ + ";");
    AppDbTest::TearDown();
  }
  bool Run(db::IDatabase* db, const std::string& sql) {
    return db::test::RunSql<db::test::CRowDescriptor>(db::AsDatabase(db), sql);
  }
  // What the start's check says with the statements run first on the
  // connection of the database (rolled back afterwards): "" when it passes,
  // "refused: ..." or "failed: ...".
  std::string CheckAfter(db::IDatabase* db, const std::vector<std::string>& statements) {
    EXPECT_EQ(db->BeginTrans(), S_OK);
    for (const std::string& sql : statements) EXPECT_TRUE(Run(db, sql)) << sql;
    std::string said;
    CBraskoApp app;
    try {
      app.CheckRelations();
    } catch (const CStartRefused& e) {
      said = std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
      said = std::string("failed: ") + e.what();
    }
    (void)db->Rollback();
    return said;
  }
  std::string role_;
};

TEST_F(RelationCheckTest, TheServersListIsTheInstallersTablesAndViewsOfEachDatabase) {
  std::set<std::string> main, archive;
  for (const auto& r : ServerRelations()) (r.archive ? archive : main).insert(Lowered(r.name));
  EXPECT_EQ(main, ScriptRelations("create_main_3.15.sql"));
  EXPECT_EQ(archive, ScriptRelations("create_arch_3.15.sql"));
  EXPECT_EQ(main.size() + archive.size(), 57u);
  EXPECT_EQ(CheckAfter(main_db_, {}), "");
}

TEST_F(RelationCheckTest, EveryTableOrViewRenamedAwayOrNotOpenToTheRoleIsNamedWithItsDatabase) {
  const std::string main_name = main_db_->GetDatabaseName(), archive_name = archive_db_->GetDatabaseName();
  int cases = 0;
  for (const bool archive : {false, true}) {
    db::IDatabase* db = archive ? archive_db_ : main_db_;
    const std::string which =
        std::string(archive ? "the archive database " : "the main database ") + (archive ? archive_name : main_name);
    for (const std::string& name : ScriptRelations(archive ? "create_arch_3.15.sql" : "create_main_3.15.sql")) {
      SCOPED_TRACE(which + ": " + name);
      const std::string quoted = "\"" + name + "\"";
      EXPECT_EQ(CheckAfter(db, {"ALTER TABLE " + quoted + " RENAME TO \"" + name + "_away\""}),
                "refused: " + which + " lacks what the server uses: " + name + " is missing");
      // The view of the current revision is only read; everything else is
      // written too.
      const std::vector<std::string> rights = name == "currentrevision"
                                                  ? std::vector<std::string>{"SELECT"}
                                                  : std::vector<std::string>{"SELECT", "INSERT", "UPDATE", "DELETE"};
      for (const std::string& right : rights) {
        EXPECT_EQ(CheckAfter(db, {"REVOKE " + right + " ON " + quoted + " FROM " + role_, "SET LOCAL ROLE " + role_}),
                  "refused: " + which + " lacks what the server uses: " + name + " is not open to the role for " +
                      right + " (role " + role_ + ")");
        ++cases;
      }
      ++cases;
    }
  }
  EXPECT_EQ(cases, 57 + 56 * 4 + 1);
}

TEST_F(RelationCheckTest, SeveralAtOnceAreNamedInOrderAndAnEmptyDatabaseIsNotThisSystems) {
  const std::string main_name = main_db_->GetDatabaseName();
  EXPECT_EQ(CheckAfter(main_db_, {"ALTER TABLE \"user\" RENAME TO user_away",
                                  "REVOKE UPDATE, DELETE ON \"agr\" FROM " + role_, "SET LOCAL ROLE " + role_}),
            "refused: the main database " + main_name +
                " lacks what the server uses: agr is not open to the role "
                "for UPDATE, DELETE, user is missing (role " +
                role_ + ")");
  std::vector<std::string> drops = {"DROP SCHEMA public CASCADE", "CREATE SCHEMA public"};
  EXPECT_EQ(CheckAfter(archive_db_, drops),
            "refused: the archive database " + archive_db_->GetDatabaseName() +
                " holds none of the 19 tables and views the server uses (it is not this system's database, or it "
                "was never installed)");
}

}  // namespace
}  // namespace tav::test
