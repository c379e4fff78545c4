// Install and upgrade on the real server, united (full) and split (main +
// arch) modes, through the program entry with the fixture scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "db-setup/test_support.h"

using dbsetup_test::HasTable;
using dbsetup_test::NewDb;
using dbsetup_test::RunInProcess;
using dbsetup_test::VersionIn;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Arguments for one database holding everything, the kind "full". The ZULID value is expected back
// in the system table.
std::vector<std::string> United(const std::string& db, const std::string& version) {
  return {"-S", "--install", "--version=" + version, "-d", db, "--ZULID=MC0042"};
}
// The same for two databases: -d names the main one and -ad the archive.
std::vector<std::string> Split(const std::string& main, const std::string& arch, const std::string& version) {
  return {"-S", "--install", "--version=" + version, "--dbmode=split", "-d", main, "-ad", arch, "--ZULID=MC0042"};
}
// Takes the list by value, so the caller's arguments stay unchanged and the additions come last.
std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// A second run with the same arguments must recognise the first one's work and change nothing.
TEST(InstallUnited, CreatesOnEmptyDatabaseThenHasNothingToDo) {
  const std::string db = NewDb("dbsetup_u1");
  auto r = RunInProcess(United(db, "3.15"));
  EXPECT_EQ(r.code, 0) << r.err;
  // A first install reports no driver error for the missing version table.
  EXPECT_EQ(r.err,
            "The target database is empty\n"
            "The target database doesn't contain TAV tables.\n"
            "Executing install script of version 3.15, create_full_3.15.sql ...\n");
  // The transcript has one line for each batch of the fixture script: two statements without a row
  // count, then three inserted rows.
  EXPECT_EQ(r.transcript, "OK\nOK\n1 row affected\n1 row affected\n1 row affected\n");
  EXPECT_EQ(VersionIn(db, "system"), "3.15");
  // Shows that the command line value reached the script.
  EXPECT_EQ(tavtest::Psql(db, "select value from system where name = 'zul_id';"), "MC0042");

  r = RunInProcess(United(db, "3.15"));
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.err, HasSubstr("The target database is not empty\n"
                               "The target database already contains TAV version 3.15\n"
                               "TAV DB version 3.15 has been already installed. Nothing to do.\n"));
  // Neither the install script nor an update script may run: the fixtures are expected to offer no
  // update for 3.15.
  EXPECT_THAT(r.err, Not(HasSubstr("Executing")));
}

// The target is two steps away, so the run must pass through 4.0 instead of jumping to 4.1.
TEST(InstallUnited, UpgradesStepByStepAndRefusesNewer) {
  const std::string db = NewDb("dbsetup_u2");
  ASSERT_EQ(RunInProcess(United(db, "3.15")).code, 0);
  auto r = RunInProcess(United(db, "4.1"));
  EXPECT_EQ(r.code, 0) << r.err;
  // The step after 3.15 is 4.0 because DbVersion::Next rolls the 3 series over; the text fixes
  // both the order and the file names.
  EXPECT_THAT(r.err, HasSubstr("TAV DB version 3.15 is going to be upgraded to version 4.1.\n"
                               "Executing upgrade script to version 4.0, upgrade_full_3.15_to_4.0.sql ...\n"
                               "Executing upgrade script to version 4.1, upgrade_full_4.0_to_4.1.sql ...\n"));
  EXPECT_EQ(VersionIn(db, "system"), "4.1");
  EXPECT_TRUE(HasTable(db, "step_full"));

  // The major number decides first: 4.1 is newer than 3.14 although its minor number is smaller.
  // Exit code 15 is kExitNewerDatabase.
  r = RunInProcess(United(db, "3.14"));
  EXPECT_EQ(r.code, 15);
  EXPECT_THAT(r.err, HasSubstr("Error: class TavDbSetupException, Existing database `full` is of highter version 4.1 "
                               "then the version of software being installed 3.14: TavDbSetup error 15.\n"));
}

TEST(InstallUnited, RefusesForeignDatabaseUnlessErasedOrAllowed) {
  const std::string db = NewDb("dbsetup_u3");
  // The objects depend on each other: a foreign key, a view on a view, and a serial column with
  // its own sequence. The erase below must therefore cope with dependencies, not just with single
  // tables.
  tavtest::Psql(db,
                "create table foreign_a (id integer primary key);"
                "create table foreign_b (id serial primary key, a integer references foreign_a (id));"
                "create view foreign_v as select * from foreign_b;"
                "create view foreign_w as select * from foreign_v;"
                "create sequence foreign_s;");
  auto r = RunInProcess(United(db, "4.1"));
  // kExitNotEmpty: there are objects but no version rows, and no option allows going on.
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("The target database is not empty\n"));
  EXPECT_THAT(r.err, HasSubstr("The target database doesn't contain TAV tables.\n"));
  // The message ends in a line break of its own, so the category text starts on the next line.
  EXPECT_THAT(r.err, HasSubstr("Error: class TavDbSetupException, Cannot create database because the database full "
                               "is not empty\n: TavDbSetup error 4.\n"));
  // The refusal must come before anything is touched.
  EXPECT_TRUE(HasTable(db, "foreign_a"));

  // With this option the install goes in beside the foreign objects, which must survive it.
  r = RunInProcess(With(United(db, "4.1"), {"--init-nonempty-db"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(HasTable(db, "foreign_a"));
  EXPECT_EQ(VersionIn(db, "system"), "4.1");

  // The erase drops every view, constraint, table and sequence, whatever the version.
  r = RunInProcess(With(United(db, "4.1"), {"-X"}));
  EXPECT_EQ(r.code, 0) << r.err;
  // Lists ordinary tables, views and sequences; exactly the three tables of the 4.1 script may
  // remain, which also proves that the foreign sequences are gone.
  EXPECT_EQ(tavtest::Psql(db,
                          "select string_agg(relname, ',' order by relname) from pg_class c "
                          "where relnamespace = 'public'::regnamespace and relkind in ('r', 'v', 'S');"),
            "item_full,step_full,system");
  EXPECT_EQ(VersionIn(db, "system"), "4.1");
}

// Upgrade, unlike install, does not look whether the database is empty. It reads version 0.0 and
// asks for the first step from there.
TEST(InstallUnited, UpgradeOfEmptyDatabaseNeedsTheFirstScript) {
  const std::string db = NewDb("dbsetup_u4");
  auto r = RunInProcess({"-S", "--upgrade", "-v", "4.1", "-d", db});
  // kExitNoUpgradeScript, as the fixtures hold no script for that step.
  EXPECT_EQ(r.code, 14);
  EXPECT_THAT(r.err, HasSubstr("Executing upgrade script to version 0.1, upgrade_full_0.0_to_0.1.sql ...\n"
                               "Error: class TavDbSetupException, Can't open script file upgrade_full_0.0_to_0.1.sql: "
                               "TavDbSetup error 14.\n"));
}

// On PostgreSQL the install is one transaction: a batch failing half-way
// leaves nothing of the earlier ones.
TEST(InstallUnited, ScriptFailingHalfWayLeavesNothing) {
  const std::string db = NewDb("dbsetup_u5");
  auto r = RunInProcess(United(db, "1.1"), dbsetup_test::kTestData + "/failing");
  // The driver's return code -1 leaves the program as 250, kExitOdbcError.
  EXPECT_EQ(r.code, 250);
  EXPECT_THAT(r.err, HasSubstr("[22P02] ERROR: invalid input syntax for type integer"));
  EXPECT_THAT(r.err, HasSubstr("Error: class ODBCException, [22P02] (1)ERROR: invalid input syntax"));
  // The exception still carries the raw ODBC code; only the exit code is mapped.
  EXPECT_THAT(r.err, HasSubstr(": ODBC error -1.\n"));
  // This table must be gone although its batch succeeded: the failure of a later batch rolls back
  // the whole install.
  EXPECT_FALSE(HasTable(db, "kept"));
  EXPECT_FALSE(HasTable(db, "never_created"));
  // The transcript records batches as they ran, so it still shows the successes that were rolled
  // back afterwards.
  EXPECT_THAT(r.transcript, HasSubstr("OK\n1 row affected\n[22P02] ERROR: invalid input syntax"));
}

// The creation script runs over the connection to one database, and the install must then go into
// another.
TEST(InstallUnited, CreatesTheDatabaseAndInstallsIntoIt) {
  const std::string server = NewDb("dbsetup_u6");
  // The process id keeps test runs going on at the same time from using one name.
  const std::string created = "dbsetup_new_" + std::to_string(::getpid());
  // Clears what an earlier process with the same id may have left; force also ends sessions still
  // connected to it.
  tavtest::Psql("postgres", "drop database if exists " + created + " with (force);");
  auto r = RunInProcess(With(United(server, "4.1"), {"-C", "-D", "DATABASE=" + created}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Executing db creation script of version 4.1, db_full.sql ...\n"
                               "Executing install script of version 4.1, create_full_4.1.sql ...\n"));
  EXPECT_EQ(VersionIn(created, "system"), "4.1");
  // The database used only for connecting must stay without the schema.
  EXPECT_FALSE(HasTable(server, "system"));
  tavtest::Psql("postgres", "drop database " + created + " with (force);");

  // Without the define the run stops before any script is started, with kExitNoDatabaseName.
  r = RunInProcess(With(United(server, "4.1"), {"-C"}));
  EXPECT_EQ(r.code, 16);
  EXPECT_THAT(r.err, HasSubstr("The name of the database to create is not defined: -D DATABASE=<name>"));
  // Here the name is defined, so the first check passes and the absent creation script is what
  // ends the run, with kExitNoDbScript.
  r = RunInProcess(With(United(server, "1.1"), {"-C", "-D", "DATABASE=" + created}),
                   dbsetup_test::kTestData + "/failing");
  EXPECT_EQ(r.code, 11);
  EXPECT_THAT(r.err, HasSubstr("Can't open script file db_full.sql: TavDbSetup error 11.\n"));
}

// An archive that differs while main is already at the target is reported but not upgraded.
TEST(InstallSplit, CreatesBothThenReportsDifferentArchive) {
  const std::string main = NewDb("dbsetup_s1m"), arch = NewDb("dbsetup_s1a");
  auto r = RunInProcess(Split(main, arch, "4.1"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Executing install script of version 4.1, create_main_4.1.sql ...\n"));
  EXPECT_THAT(r.err, HasSubstr("Executing install script of version 4.1, create_arch_4.1.sql ...\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("ERROR")));
  EXPECT_EQ(VersionIn(main, "system"), "4.1");
  EXPECT_EQ(VersionIn(arch, "archsystem"), "4.1");
  // Each database gets only its own version table: system in main, archsystem in the archive.
  EXPECT_FALSE(HasTable(main, "archsystem"));

  // Sets the archive back from 4.1 to 4.0 by its version row alone.
  tavtest::Psql(arch, "update archsystem set value = '0' where name = 'minor';");
  r = RunInProcess(Split(main, arch, "4.1"));
  // The difference is no error: the exit code stays 0.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("TAV DB version 4.1 has been already installed. Nothing to do.\n"));
  EXPECT_THAT(r.err, HasSubstr("TAV has two DB configuration and versions of main and archive DBs are different. "
                               "TAV arch DB version is 4.0.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Executing")));
  // The archive must still hold the version set by hand, so nothing was run on it.
  EXPECT_EQ(VersionIn(arch, "archsystem"), "4.0");
}

// An outdated main database starts the upgrade, and that upgrade covers the archive too.
TEST(InstallSplit, UpgradesMainThenArchive) {
  const std::string main = NewDb("dbsetup_s2m"), arch = NewDb("dbsetup_s2a");
  ASSERT_EQ(RunInProcess(Split(main, arch, "3.15")).code, 0);
  auto r = RunInProcess(Split(main, arch, "4.1"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("TAV DB version 3.15 is going to be upgraded to version 4.1.\n"
                               "Executing upgrade script to version 4.0, upgrade_main_3.15_to_4.0.sql ...\n"
                               "Executing upgrade script to version 4.1, upgrade_main_4.0_to_4.1.sql ...\n"));
  // Main goes through all its steps before the archive takes its first one.
  EXPECT_THAT(r.err, HasSubstr("Executing upgrade script to version 4.0, upgrade_arch_3.15_to_4.0.sql ...\n"
                               "Executing upgrade script to version 4.1, upgrade_arch_4.0_to_4.1.sql ...\n"));
  EXPECT_EQ(VersionIn(main, "system"), "4.1");
  EXPECT_EQ(VersionIn(arch, "archsystem"), "4.1");
  r = RunInProcess(Split(main, arch, "3.15"));
  EXPECT_EQ(r.code, 15);
  // Main is checked first, so the message names it and the archive is not reached.
  EXPECT_THAT(r.err, HasSubstr("Existing database `main` is of highter version 4.1"));
}

// A refusal of the archive does not undo the main database, since each has its own transaction.
TEST(InstallSplit, ForeignArchiveIsRefusedThenErased) {
  const std::string main = NewDb("dbsetup_s3m"), arch = NewDb("dbsetup_s3a");
  tavtest::Psql(arch, "create table foreign_t (id integer);");
  auto r = RunInProcess(Split(main, arch, "4.1"));
  EXPECT_EQ(r.code, 4);
  // The message names the kind, arch, and not the database name.
  EXPECT_THAT(r.err, HasSubstr("Cannot create database because the database arch is not empty\n"));
  EXPECT_EQ(VersionIn(main, "system"), "4.1");  // main comes first and is installed

  // The option applies to both databases, so main is erased and installed anew as well.
  r = RunInProcess(With(Split(main, arch, "4.1"), {"--force-erase-db"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(HasTable(arch, "foreign_t"));
  EXPECT_EQ(VersionIn(main, "system"), "4.1");
  EXPECT_EQ(VersionIn(arch, "archsystem"), "4.1");
}

}  // namespace

namespace {

// The project's own scripts install both modes.
TEST(ProjectScripts, InstallUnitedAndSplit) {
  // TAV_SOURCE_DIR is a macro set outside this source; it leads to the real scripts instead of the
  // fixtures.
  const std::string scripts = std::string(TAV_SOURCE_DIR) + "/db-setup/scripts";
  const std::string full = NewDb("dbsetup_ps_f"), main = NewDb("dbsetup_ps_m"), arch = NewDb("dbsetup_ps_a");
  auto r = RunInProcess(United(full, "3.15"), scripts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(VersionIn(full, "system"), "3.15");
  r = RunInProcess(Split(main, arch, "3.15"), scripts);
  EXPECT_EQ(r.code, 0) << r.err;
  // r holds the split run by now; its error output and its transcript must both be free of server
  // errors.
  EXPECT_THAT(r.err + r.transcript, Not(HasSubstr("ERROR")));
  EXPECT_EQ(VersionIn(main, "system"), "3.15");
  EXPECT_EQ(VersionIn(arch, "archsystem"), "3.15");
  // The schema itself is there: agreements in main, their archive twins in arch.
  EXPECT_EQ(tavtest::Psql(main, "select count(*) from information_schema.tables where table_name = 'agreement';"), "1");
  EXPECT_EQ(tavtest::Psql(full, "select count(*) from information_schema.tables where table_name = 'agreement';"), "1");
}

// A database installed before the journal had its index gets it from the
// update script of its version, in both modes; the script may run again.
TEST(ProjectScripts, InstalledVersionGainsTheJournalIndex) {
  const std::string scripts = std::string(TAV_SOURCE_DIR) + "/db-setup/scripts";
  const std::string full = NewDb("dbsetup_pu_f"), main = NewDb("dbsetup_pu_m"), arch = NewDb("dbsetup_pu_a");
  ASSERT_EQ(RunInProcess(United(full, "3.15"), scripts).code, 0);
  ASSERT_EQ(RunInProcess(Split(main, arch, "3.15"), scripts).code, 0);
  // Counts both names in one query, so the expected number depends on the mode.
  const auto indexes = [](const std::string& db) {
    return tavtest::Psql(db,
                         "select count(*) from pg_indexes where indexname in "
                         "('event_agrnum_event_time', 'eventhistory_agrnum_event_time');");
  };
  // The united database holds both tables and so both indexes; in split mode main has the one on
  // event and the archive the one on eventhistory.
  EXPECT_EQ(indexes(full), "2");
  EXPECT_EQ(indexes(main), "1");
  EXPECT_EQ(indexes(arch), "1");
  // Dropping the indexes stands for a database that was installed without them; its version rows
  // remain at 3.15.
  tavtest::Psql(full, "drop index event_agrnum_event_time; drop index eventhistory_agrnum_event_time;");
  tavtest::Psql(main, "drop index event_agrnum_event_time;");
  tavtest::Psql(arch, "drop index eventhistory_agrnum_event_time;");
  // The first pass must bring the indexes back, and the second shows that the script also succeeds
  // where they already exist.
  for (int run = 0; run < 2; ++run) {
    auto r = RunInProcess(United(full, "3.15"), scripts);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Executing update script of version 3.15, update_full_3.15.sql ...\n"));
    EXPECT_EQ(indexes(full), "2");
    r = RunInProcess(Split(main, arch, "3.15"), scripts);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("update_main_3.15.sql"));
    EXPECT_THAT(r.err, HasSubstr("update_arch_3.15.sql"));
    EXPECT_EQ(indexes(main), "1");
    EXPECT_EQ(indexes(arch), "1");
    // An update adds to a version and must leave the version rows as they were.
    EXPECT_EQ(VersionIn(full, "system"), "3.15");
    EXPECT_EQ(VersionIn(arch, "archsystem"), "3.15");
  }
}

// The indexes of the messages still to be handled (only the rows above 1,
// their dates with NULLs first), of the messages by document and type and
// of the offers by kind and number: a new installation has them, and an
// installed one without them gets the same from its update script, in both
// modes, again and again; the archive has none of them.
TEST(ProjectScripts, InstalledVersionGainsTheMessageAndOfferIndexes) {
  const std::string scripts = std::string(TAV_SOURCE_DIR) + "/db-setup/scripts";
  const std::string full = NewDb("dbsetup_pm_f"), main = NewDb("dbsetup_pm_m"), arch = NewDb("dbsetup_pm_a");
  ASSERT_EQ(RunInProcess(United(full, "3.15"), scripts).code, 0);
  ASSERT_EQ(RunInProcess(Split(main, arch, "3.15"), scripts).code, 0);
  // PostgreSQL's own account of each index.
  const std::string expected =
      "CREATE INDEX message_agrnum_type_subtype ON public.message USING btree (agrnum, type, subtype)\n"
      "CREATE INDEX message_date_pending ON public.message USING btree (date NULLS FIRST) WHERE (incoming > 1)\n"
      "CREATE INDEX offer_obj_type_obj_num ON public.offer USING btree (obj_type, obj_num)";
  // Compares the full definitions, not just a count, so a wrong column order, null order or
  // condition fails too. With no match string_agg gives NULL, which is expected to arrive as an
  // empty text.
  const auto indexes = [](const std::string& db) {
    return tavtest::Psql(db,
                         "select string_agg(indexdef, E'\\n' order by indexname) from pg_indexes where indexname in "
                         "('message_date_pending', 'message_agrnum_type_subtype', 'offer_obj_type_obj_num');");
  };
  EXPECT_EQ(indexes(full), expected);
  EXPECT_EQ(indexes(main), expected);
  // The archive has no index of these names from the start.
  EXPECT_EQ(indexes(arch), "");
  const std::string drop =
      "drop index message_date_pending; drop index message_agrnum_type_subtype; drop index offer_obj_type_obj_num;";
  tavtest::Psql(full, drop);
  tavtest::Psql(main, drop);
  // Makes sure the drops worked; otherwise the checks below could pass on the old indexes.
  ASSERT_EQ(indexes(full), "");
  // Two passes, to cover an update both with and without the indexes in place.
  for (int run = 0; run < 2; ++run) {
    auto r = RunInProcess(United(full, "3.15"), scripts);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Executing update script of version 3.15, update_full_3.15.sql ...\n"));
    EXPECT_EQ(indexes(full), expected);
    r = RunInProcess(Split(main, arch, "3.15"), scripts);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("update_main_3.15.sql"));
    EXPECT_EQ(indexes(main), expected);
    // The archive must not gain them from its own update either.
    EXPECT_EQ(indexes(arch), "");
    EXPECT_EQ(VersionIn(full, "system"), "3.15");
    EXPECT_EQ(VersionIn(main, "system"), "3.15");
  }
}

}  // namespace

namespace {

// Shared by the tests below, which need the complete schema and not the small fixture one.
const std::string kProjectScripts = std::string(TAV_SOURCE_DIR) + "/db-setup/scripts";

// What of the project's full schema a database holds: relations, routines
// and triggers of the public schema, and the version rows.
std::string SchemaState(const std::string& db) {
  // Gives a text such as "40/6/3 3.15": relations, routines and triggers, then the version.
  // Internal triggers, which the server makes for constraints, are left out.
  std::string state =
      tavtest::Psql(db,
                    "select (select count(*) from pg_class where relnamespace = 'public'::regnamespace) || '/' || "
                    "(select count(*) from pg_proc where pronamespace = 'public'::regnamespace) || '/' || "
                    "(select count(*) from pg_trigger where not tgisinternal);");
  // The table is looked for first, so an empty database gives "-" and its version is not asked
  // for.
  return state + (HasTable(db, "system") ? " " + VersionIn(db, "system") : std::string(" -"));
}

// -X over the project's own complete install erases functions and
// triggers too, and installs again.
TEST(ProjectScripts, ForcedEraseOfOwnSchemaInstallsAgain) {
  const std::string db = NewDb("dbsetup_px");
  ASSERT_EQ(RunInProcess(United(db, "3.15"), kProjectScripts).code, 0);
  const std::string installed = SchemaState(db);
  // Checks the reference itself: without the version the comparisons below would prove little.
  EXPECT_THAT(installed, ::testing::EndsWith(" 3.15"));
  auto r = RunInProcess(With(United(db, "3.15"), {"-X"}), kProjectScripts);
  EXPECT_EQ(r.code, 0) << r.err;
  // Equal counts mean that nothing was left behind and nothing was lost.
  EXPECT_EQ(SchemaState(db), installed);
  // The two functions share a name and differ only in their argument type, so a drop by name alone
  // would be ambiguous. The enum and the domain are types, which the erase must remove as well.
  tavtest::Psql(db,
                "create type foreign_mood as enum ('a', 'b');"
                "create function foreign_f(x integer) returns integer language sql as 'select x';"
                "create function foreign_f(x text) returns text language sql as 'select x';"
                "create domain foreign_d as integer check (value > 0);");
  r = RunInProcess(With(United(db, "3.15"), {"-X"}), kProjectScripts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SchemaState(db), installed);
  // SchemaState does not count types, so the enum and the domain need a query of their own.
  EXPECT_EQ(tavtest::Psql(db,
                          "select count(*) from pg_type where typnamespace = 'public'::regnamespace "
                          "and typname like 'foreign%';"),
            "0");
}

// Runs killed at random moments leave the database empty or completely
// installed, and a plain run then always ends with a complete install.
TEST(ProjectScripts, KilledRunsLeaveNoHalfInstall) {
  const std::string db = NewDb("dbsetup_pk");
  // The runs below are separate processes, since a kill within the test's own process would end
  // the test.
  const std::vector<std::string> plain = {
      "-S", "--install", "--version=3.15", "-d", db, "--ZULID=MC0042", "-o", dbsetup_test::TempDir() + "/pk.txt"};
  std::vector<std::string> erase = plain;
  // Same arguments plus the erase, for the runs that start by clearing the database.
  erase.push_back("-X");
  // The time of one whole install bounds the moments of the kills.
  auto start = std::chrono::steady_clock::now();
  auto r = dbsetup_test::RunProcess(plain, kProjectScripts);
  ASSERT_EQ(r.code, 0) << r.err;
  const int install_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  const std::string complete = SchemaState(db);
  // Back to an empty database, so that both permitted states, complete and empty, are taken from
  // real ones.
  tavtest::RecreateDatabase(db);
  const std::string empty = SchemaState(db);

  const unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  // A failure prints the seed, with which the same sequence of delays can be drawn again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The loop is bounded by time and not by a count, so the number of kills depends on the machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    // Gives 1 to install_ms + 1: with a measured 800 ms the kill comes after 1 to 801 ms, from the
    // very start to about the end of an install.
    const int after = 1 + static_cast<int>(random() % static_cast<unsigned>(install_ms + 1));
    // Even runs are plain and odd ones erase first, so kills also hit the drops. The last argument
    // is the delay before the kill.
    r = dbsetup_test::RunProcess(i % 2 ? erase : plain, kProjectScripts, "", true, 60, after);
    const std::string state = SchemaState(db);
    // Nothing between the two states is allowed. This holds because the erase and the install
    // share one transaction, which the server discards when the connection is lost before the
    // commit.
    ASSERT_TRUE(state == empty || state == complete) << "run " << i << " killed after " << after << " ms: " << state;
  }
  // Runs to its end without a kill. It finds the database either empty or complete, and both must
  // lead to the same complete schema.
  r = dbsetup_test::RunProcess(plain, kProjectScripts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SchemaState(db), complete);
}

}  // namespace
