// The script runner on the real server: batches, macros, the transcript
// format and failing batches.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "db-setup/errors.h"
#include "db-setup/installer.h"
#include "db-setup/test_support.h"

using namespace tav::dbsetup;
using dbsetup_test::ReadFile;

namespace {

class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tavtest::CreateTestDatabase("dbsetup_runner");
    out_ = dbsetup_test::TempDir() + "/runner_" + db_ + ".txt";
  }
  std::unique_ptr<Installer> Open(bool echo, std::map<std::string, std::string> defines = {}) {
    InstallerOptions o;
    o.silent = true;
    o.echoSql = echo;
    o.out = out_;
    o.defines = std::move(defines);
    auto in = std::make_unique<Installer>(o);
    in->PromptConnection(tavtest::ConnectionString(db_), false);
    EXPECT_EQ(in->Connect(), 0);
    return in;
  }
  // Runs the script; returns the transcript. err receives standard error.
  std::string Run(Installer& in, const std::string& script, std::string* err = nullptr) {
    std::istringstream s(script);
    ::testing::internal::CaptureStderr();
    try {
      EXPECT_EQ(in.RunScript(in.ConnectionOf("full"), s), 0);
    } catch (...) {
      std::string e = ::testing::internal::GetCapturedStderr();
      if (err) *err = e;
      throw;
    }
    std::string e = ::testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return ReadFile(out_);
  }
  std::string db_, out_;
};

TEST_F(ScriptRunner, TranscriptShowsEachAnswer) {
  auto in = Open(false);
  const std::string script =
      "create table t (id integer, name varchar(3))\r\n"
      "GO\r\n"
      "insert into t values (7, 'abc')\n"
      "  go  \n"
      "insert into t values (null, 'x');\n"
      "insert into t values (8, null)\n"
      "\tGo\n"
      "update t set id = 1 where id = 100\n"
      "GO\n"
      "select id, name from t order by id nulls first\n";
  // The widths are 11 (integer) and 6 (the minimum); a line of 25 blanks ends the table.
  EXPECT_EQ(Run(*in, script),
            "OK\n"
            "1 row affected\n"
            "1 row affected\n"
            "1 row affected\n"
            "0 rows affected\n"
            "| id          | name    |\n"
            "| <NULL>      | x       |\n"
            "|           7 | abc     |\n"
            "|           8 | <NULL>  |\n" +
                std::string(25, ' ') + "\n");
}

TEST_F(ScriptRunner, EchoAndMacros) {
  auto in = Open(true, {{"TABLE", "m"}, {"A", "1"}, {"B", "2"}, {"V", "$(A)"}});
  EXPECT_EQ(in->SubstituteMacros("use $(TABLE)"), "use m");
  EXPECT_EQ(in->SubstituteMacros("$(A)$(B) $(UNDEFINED) $(V) $(A"), "12 $(UNDEFINED) $(A) $(A");
  EXPECT_EQ(in->SubstituteMacros("$(A $() x"), "$(A $() x");
  EXPECT_EQ(Run(*in, "create table $(TABLE) (v varchar(10))\nGO\ninsert into m values ('$(A)$(B)')"),
            "create table m (v varchar(10))\n\nGO\nOK\n"
            "insert into m values ('12')\n\nGO\n1 row affected\n");
  EXPECT_EQ(tavtest::Psql(db_, "select v from m;"), "12");
}

TEST_F(ScriptRunner, NoticesReachTranscriptAndStandardError) {
  auto in = Open(false);
  std::string err;
  std::string t = Run(*in, "do $$ begin raise notice 'hello'; end $$\n", &err);
  EXPECT_EQ(t, "[00000] NOTICE: hello (-1)\nOK\n");
  EXPECT_EQ(err, "[00000] NOTICE: hello (-1)\n");
}

TEST_F(ScriptRunner, GoWithACountIsNoSeparator) {
  auto in = Open(false);
  std::string err;
  EXPECT_THROW(Run(*in, "create table g (id integer)\nGO 2\n", &err), ODBCException);
  EXPECT_NE(err.find("[42601] ERROR: syntax error at or near \"GO\""), std::string::npos) << err;
  EXPECT_FALSE(dbsetup_test::HasTable(db_, "g"));
}

// Every statement of a batch counts: a failure after the first one fails
// the batch, later batches do not run and earlier ones stay.
TEST_F(ScriptRunner, LaterStatementOfBatchFailsTheRun) {
  auto in = Open(false);
  std::string err;
  try {
    Run(*in,
        "create table k (id integer)\nGO\ninsert into k values (1); insert into k values ('x')\nGO\n"
        "create table never (id integer)\n",
        &err);
    FAIL() << "no failure";
  } catch (const ODBCException& e) {
    EXPECT_EQ(e.code().value(), -1);
    EXPECT_NE(std::string(e.what()).find("[22P02] (1)ERROR: invalid input syntax for type integer"), std::string::npos)
        << e.what();
  }
  EXPECT_NE(ReadFile(out_).find("OK\n[22P02] ERROR: invalid input syntax"), std::string::npos);
  EXPECT_NE(err.find("[22P02] ERROR: invalid input syntax"), std::string::npos);
  EXPECT_TRUE(dbsetup_test::HasTable(db_, "k"));
  EXPECT_FALSE(dbsetup_test::HasTable(db_, "never"));
}

}  // namespace

namespace {

// A column name wider than its values sets the column's width.
TEST_F(ScriptRunner, WideColumnNameSetsTheWidth) {
  auto in = Open(false);
  // Widths 25 (the name) and 6 (the minimum): T = 28 + 9, a line of T + 2 blanks.
  EXPECT_EQ(Run(*in, "select 7 as a_rather_long_column_name, cast(null as varchar(3)) as n\nGO\n"),
            "| a_rather_long_column_name | n       |\n"
            "|                         7 | <NULL>  |\n" +
                std::string(39, ' ') + "\n");
}

// Two GO lines in a row send an empty statement text and the server's
// answer decides: PostgreSQL's driver refuses it, which ends the run.
TEST_F(ScriptRunner, EmptyBatchIsSentToTheServer) {
  auto in = Open(false);
  std::string err;
  EXPECT_THROW(Run(*in, "create table w (id integer)\nGO\nGO\ncreate table never (id integer)\n", &err), ODBCException);
  EXPECT_EQ(ReadFile(out_), "OK\n[HY000] Error while executing the query (1)\n");
  EXPECT_TRUE(dbsetup_test::HasTable(db_, "w"));
  EXPECT_FALSE(dbsetup_test::HasTable(db_, "never"));
}

}  // namespace
