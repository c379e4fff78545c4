// The program run as a process: exit codes, messages, passwords and runs
// without a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
      {{}, 5, "Error: class TavDbSetupOptionsException, Target version is unknown or incorrect.: "
              "TavDbSetupOptions error 5.\nUsage:\n"},
      {{"-x"}, 1, "Unknown parameter -x\nError: class TavDbSetupOptionsException, Wrong parameters.: "
                  "TavDbSetupOptions error 1.\nUsage:\n"},
      {{"-v", "4.1", "-d"}, 1, "Error: class TavDbSetupOptionsException, Wrong parameters."},
      {{"--dbmode=Split"}, 1, "Error: class TavDbSetupOptionsException, Wrong parameters."},
      {{"-v", "3.0", "-d", "tav"}, 5, "Error: class TavDbSetupOptionsException, Target version is unknown"},
      {{"-v", "3", "-d", "tav"}, 5, "Error: class TavDbSetupOptionsException, Target version is unknown"},
      {{"-v", "3.x", "-d", "tav"}, 100, "Error: class std::invalid_argument, invalid stoul argument.\n"},
      {{"-v", "99999999999.1"}, 100, "Error: class std::out_of_range, stoul argument out of range.\n"},
      {{"-v", "4.1"}, 5, "Error: class TavDbSetupOptionsException, ODBC DSN must be specified.: "},
      {{"-v", "4.1", "-d", "tav", "--dbmode=split"}, 5,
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

}  // namespace
