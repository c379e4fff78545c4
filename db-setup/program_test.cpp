// The program run as a process: exit codes, messages, passwords and runs
// without a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "db-setup/test_support.h"

using dbsetup_test::ReadFile;
using dbsetup_test::RunProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

struct BadInput {
  std::vector<std::string> args;
  int code;
  std::string err;  // standard error starts with this
};

TEST(Program, RefusesBadInputWithItsExitCode) {
  const std::string missing = dbsetup_test::TempDir() + "/no/such/dir/out.txt";
  const BadInput cases[] = {
      {{},
       5,
       "Error: class TavDbSetupOptionsException, Target version is unknown or incorrect.: "
       "TavDbSetupOptions error 5.\nUsage:\n"},
      {{"-x"},
       1,
       "Unknown parameter -x\nError: class TavDbSetupOptionsException, Wrong parameters.: "
       "TavDbSetupOptions error 1.\nUsage:\n"},
      {{"-v", "4.1", "-d"}, 1, "Error: class TavDbSetupOptionsException, Wrong parameters."},
      {{"--dbmode=Split"}, 1, "Error: class TavDbSetupOptionsException, Wrong parameters."},
      {{"-v", "3.0", "-d", "tav"}, 5, "Error: class TavDbSetupOptionsException, Target version is unknown"},
      {{"-v", "3", "-d", "tav"}, 5, "Error: class TavDbSetupOptionsException, Target version is unknown"},
      {{"-v", "3.x", "-d", "tav"}, 100, "Error: class std::invalid_argument, invalid stoul argument.\n"},
      {{"-v", "99999999999.1"}, 100, "Error: class std::out_of_range, stoul argument out of range.\n"},
      {{"-v", "4.1"}, 5, "Error: class TavDbSetupOptionsException, ODBC DSN must be specified.: "},
      {{"-v", "4.1", "-d", "tav", "--dbmode=split"},
       5,
       "Error: class TavDbSetupOptionsException, ODBC DSN of archive DB must be specified.: "},
      {{"-S", "-v", "4.1", "-d", "tav", "-o", missing}, 10, ""},
      {{"-S", "-v", "4.1", "-d", "no_such_dsn", "-o", dbsetup_test::TempDir() + "/o.txt"}, 250, "[IM002] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = RunProcess(c.args, dbsetup_test::kTestData);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, StartsWith(c.err));
    }
  }
}

// With no terminal and without -S the run never waits for input, and a
// password read from standard input reaches neither output.
TEST(Program, RunsWithoutTerminalAndKeepsPasswordsOut) {
  const std::string db = dbsetup_test::NewDb("dbsetup_p1");
  const std::string out = dbsetup_test::TempDir() + "/p1.txt";
  auto r = RunProcess({"--install", "-v", "4.1", "-d", db, "-e", "--password-stdin", "--ZULID=MC1", "-o", out},
                      dbsetup_test::kTestData, "Pw-s3cret;x\n", /*close_stdin=*/false, 60);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string transcript = ReadFile(out);
  EXPECT_THAT(transcript, HasSubstr("insert into system (name, value) values ('major', '4'), ('minor', '1'), "
                                    "('zul_id', 'MC1')\n\nGO\n3 rows affected\n"));
  EXPECT_THAT(r.err + transcript, Not(HasSubstr("s3cret")));
  EXPECT_EQ(dbsetup_test::VersionIn(db, "system"), "4.1");

  setenv("TAVDBSETUP_PASSWORD", "Env-s3cret", 1);
  r = RunProcess({"-S", "--upgrade", "-v", "4.1", "-d", db, "-o", out}, dbsetup_test::kTestData);
  unsetenv("TAVDBSETUP_PASSWORD");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err + ReadFile(out), Not(HasSubstr("s3cret")));

  const std::string empty = dbsetup_test::NewDb("dbsetup_p2");
  r = RunProcess({"-S", "-v", "9.1", "-d", empty, "-o", out}, dbsetup_test::kTestData);
  EXPECT_EQ(r.code, 12);
  EXPECT_THAT(r.err, HasSubstr("Error: class TavDbSetupException, Can't open script file create_full_9.1.sql: "
                               "TavDbSetup error 12.\n"));
}

// A folder of scripts of its own: the fixture's install script of 3.15
// replaced by content (or by a folder when content is null).
std::string ScriptDir(const std::string& name, const char* content, size_t size = 0) {
  const std::string dir = dbsetup_test::TempDir() + "/" + name;
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const std::string script = dir + "/create_full_3.15.sql";
  if (content)
    std::ofstream(script, std::ios::binary).write(content, static_cast<std::streamsize>(size));
  else
    std::system(("mkdir '" + script + "'").c_str());
  return dir;
}

std::vector<std::string> Install(const std::string& db, const std::string& out) {
  return {"-S", "--install", "-v", "3.15", "-d", db, "--ZULID=MC1", "-o", out};
}

// Scripts that cannot install: a folder, an empty file, a script without
// version rows, a NUL byte inside a batch. None leaves anything behind.
TEST(Program, RefusesScriptsThatInstallNothing) {
  const std::string db = dbsetup_test::NewDb("dbsetup_p3");
  const std::string out = dbsetup_test::TempDir() + "/p3.txt";
  const std::string no_version = "create table left_over (id integer)\nGO\n";
  using namespace std::string_literals;
  const std::string nul =
      "create table left_over (id integer)\nGO\n"
      "create table system (name varchar(32), value varchar(255))\nGO\n"
      "insert into system values ('major', '3'), ('minor', '15') -- \0 cut\n"
      "GO\n"s;
  struct Case {
    const char* name;
    std::string dir;
    int code;
    std::string err;
  } cases[] = {
      {"folder", ScriptDir("s_dir", nullptr), 12, "Can't open script file create_full_3.15.sql"},
      {"empty", ScriptDir("s_empty", ""), 17,
       "The script create_full_3.15.sql did not leave the version rows of version 3.15 (the database holds none)"},
      {"no version", ScriptDir("s_nover", no_version.data(), no_version.size()), 17,
       "did not leave the version rows of version 3.15"},
      {"NUL", ScriptDir("s_nul", nul.data(), nul.size()), 17, "The script file create_full_3.15.sql holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProcess(Install(db, out), c.dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_FALSE(dbsetup_test::HasTable(db, "left_over"));
    EXPECT_FALSE(dbsetup_test::HasTable(db, "system"));
  }
}

// The transcript can never overwrite a script of the run, and a transcript
// that cannot be written fails the run.
TEST(Program, TranscriptNeverEatsAScriptAndItsLossIsReported) {
  const std::string db = dbsetup_test::NewDb("dbsetup_p4");
  const std::string fixture = ReadFile(dbsetup_test::kTestData + "/create_full_3.15.sql");
  const std::string dir = ScriptDir("s_out", fixture.data(), fixture.size());
  for (const std::string& out : {std::string("create_full_3.15.sql"), dir + "/./create_full_3.15.sql"}) {
    auto r = RunProcess(Install(db, out), dir);
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is the script create_full_3.15.sql"));
    EXPECT_EQ(ReadFile(dir + "/create_full_3.15.sql"), fixture);
  }
  EXPECT_FALSE(dbsetup_test::HasTable(db, "system"));

  auto r = RunProcess(Install(db, "/dev/full"), dir);
  EXPECT_EQ(r.code, 10) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Cannot write the output file /dev/full: No space left on device\n"));
}

// A program that talks to the driver ends cleanly under the sanitizers
// without any LSAN_OPTIONS: the driver's own leaks are suppressed inside.
TEST(Program, DriverLeaksNeedNoLeakSanitizerOptions) {
  const std::string db = dbsetup_test::NewDb("dbsetup_p6");
  const char* saved = std::getenv("LSAN_OPTIONS");
  const std::string keep = saved ? saved : "";
  unsetenv("LSAN_OPTIONS");
  auto r =
      RunProcess({"-S", "-v", "9.1", "-d", db, "-o", dbsetup_test::TempDir() + "/p6.txt"}, dbsetup_test::kTestData);
  if (saved) setenv("LSAN_OPTIONS", keep.c_str(), 1);
  EXPECT_EQ(r.code, 12) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("LeakSanitizer")));
}

// A user name the driver can read plainly logs in; one it cannot carry is
// refused before any connection.
TEST(Program, UserNamesThatNeedCare) {
  const std::string db = dbsetup_test::NewDb("dbsetup_p5");
  const std::string out = dbsetup_test::TempDir() + "/p5.txt";
  const std::string odd = " odd=us}er" + std::to_string(::getpid());
  tavtest::Psql("postgres", "drop role if exists \"" + odd + "\"; create role \"" + odd + "\" login;");
  // It reaches the server: the run ends at the missing script, not at the login.
  auto r = RunProcess({"-S", "-v", "9.1", "-d", db, "-u", odd, "-o", out}, dbsetup_test::kTestData);
  EXPECT_EQ(r.code, 12) << r.err;
  tavtest::Psql("postgres", "drop role \"" + odd + "\";");
  for (const std::string user : {"we;ird", "{braced}"}) {
    r = RunProcess({"-S", "-v", "9.1", "-d", db, "-u", user, "-o", out}, dbsetup_test::kTestData);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("The user name \"" + user + "\" cannot be passed to the ODBC driver"));
  }
}

}  // namespace
