// Command line, versions, usage text, error texts and connection strings.
#include "db-setup/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "common/text/cp1251.h"
#include "db-setup/errors.h"
#include "db-setup/installer.h"
#include "db-setup/sql_dialect.h"

using namespace tav::dbsetup;
using namespace tav::literals;

namespace {

// Runs ParseOptions on args and hands back its result, with everything it wrote to standard error
// in err when the caller wants it. A program name goes in front because parsing starts at argv[1];
// without it the first argument of each case would be ignored.
bool Parse(std::vector<std::string> args, InstallerOptions& o, std::string* err = nullptr) {
  args.insert(args.begin(), "tavdbsetup");
  // The pointers refer to the strings inside args, so they are collected after the insert, which
  // may move those strings.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  ::testing::internal::CaptureStderr();
  bool ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
  std::string e = ::testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return ok;
}

// One command line with its expected outcome. Refused cases leave check null and are judged by the
// result and the message alone.
struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  // Compared as a whole, so an empty text demands that nothing was printed.
  std::string err;
  std::function<bool(const InstallerOptions&)> check;
};

TEST(Options, ParsesTheCommandLine) {
  // Several rows come in pairs that pin a difference: -ad changes the mode and --archdsn does not,
  // -d needs a value and -u does not, and for repeated options the last one wins.
  const ParseCase cases[] = {
      {{}, true, "", [](auto& o) { return !o.version.IsSet() && o.out == "out.txt" && !o.create; }},
      {{"-d"}, false, "", nullptr},
      {{"-v", "4.1", "-u"},
       true,
       "",
       [](auto& o) {
         // The -u at the end has no value; the version read before it must survive the early
         // return.
         return o.user.empty() && o.version == DbVersion{4, 1};
       }},
      {{"-ad", "arch"}, true, "", [](auto& o) { return o.dbMode == DbMode::kSplit && o.archDsn == "arch"; }},
      {{"-ad"}, false, "", nullptr},
      {{"--archdsn=arch"}, true, "", [](auto& o) { return o.dbMode == DbMode::kUnited && o.archDsn == "arch"; }},
      {{"--dbmode=Split"}, false, "", nullptr},
      {{"--dbmode="}, false, "", nullptr},
      {{"--dbmode=split"}, true, "", [](auto& o) { return o.dbMode == DbMode::kSplit; }},
      {{"--create=false"}, true, "", [](auto& o) { return !o.create; }},
      {{"--create=0"}, true, "", [](auto& o) { return !o.create; }},
      {{"--create=no"}, true, "", [](auto& o) { return o.create; }},
      {{"--create"}, true, "", [](auto& o) { return o.create; }},
      {{"--define=A"}, true, "", [](auto& o) { return o.defines.at("A").empty(); }},
      {{"--define=A=B.C"}, true, "", [](auto& o) { return o.defines.at("A") == "B.C"; }},
      {{"-D", "A=1", "-D", "A=2"}, true, "", [](auto& o) { return o.defines.at("A") == "2"; }},
      {{"--ZULID=MC0001", "-D", "zul_id=AB12"}, true, "", [](auto& o) { return o.defines.at("zul_id") == "AB12"; }},
      {{"positional", "-S"}, true, "", [](auto& o) { return o.silent; }},
      {{"-x"}, false, "Unknown parameter -x\n", nullptr},
      {{"-c"}, false, "Unknown parameter -c\n", nullptr},
      {{"--Install"}, false, "Unknown parameter --Install\n", nullptr},
      {{"-"}, false, "Unknown parameter -\n", nullptr},
      {{"--"}, false, "Unknown parameter --\n", nullptr},
      {{"-d", "-S"}, true, "", [](auto& o) { return o.dsn == "-S" && !o.silent; }},
      {{"--dsn="}, false, "", nullptr},
      {{"--out="}, false, "", nullptr},
      {{"--user=", "--password="}, true, "", [](auto& o) { return o.user.empty() && o.password.empty(); }},
      {{"-1", "-e", "-I", "-X", "-C"},
       true,
       "",
       [](auto& o) {
         return o.operation == Operation::kUpgrade && o.echoSql && o.initNonEmptyDb && o.forceEraseDb && o.create;
       }},
      {{"--upgrade", "--install"}, true, "", [](auto& o) { return o.operation == Operation::kInstall; }},
      {{"--password-stdin", "--archpassword-stdin"},
       true,
       "",
       [](auto& o) { return o.passwordFromStdin && o.archPasswordFromStdin; }},
      // Macro values reach SQL text: only plain literal values pass.
      {{"--ZULID=X'; drop table system; --"},
       false,
       "The value of macro zul_id is not a plain literal value\n",
       nullptr},
      {{"--ZULID=TOOLONG01"}, false, "The value of macro zul_id is not a plain literal value\n", nullptr},
      {{"-D", "DATABASE=tav\" owner x"}, false, "The value of macro DATABASE is not a plain literal value\n", nullptr},
      {{"-D", "NOTE=a -- b"}, false, "The value of macro NOTE is not a plain literal value\n", nullptr},
      {{"-D", "NOTE=it's"}, false, "The value of macro NOTE is not a plain literal value\n", nullptr},
      {{"-D", std::string("NOTE=Клиент 1.5"_cp)}, true, "", [](auto& o) { return o.defines.count("NOTE") == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh record for each row, because ParseOptions resets only dbMode and settings would
    // otherwise carry over from the previous row.
    InstallerOptions o;
    std::string err;
    EXPECT_EQ(Parse(c.args, o, &err), c.ok);
    EXPECT_EQ(err, c.err);
    if (c.check) {
      EXPECT_TRUE(c.check(o));
    }
  }
}

// A text without a dot gives the unset version 0.0 instead of an error, and parts after the minor
// number are ignored. Number reading follows std::stoul: leading blanks and "+" are skipped and
// reading stops at the first non-digit, so " +3. 7x" is 3.7.
TEST(Options, VersionTexts) {
  EXPECT_EQ(ParseVersion(""), (DbVersion{0, 0}));
  EXPECT_EQ(ParseVersion("3"), (DbVersion{0, 0}));
  EXPECT_EQ(ParseVersion("3.14"), (DbVersion{3, 14}));
  EXPECT_EQ(ParseVersion("3.14.2"), (DbVersion{3, 14}));
  EXPECT_EQ(ParseVersion(" +3. 7x"), (DbVersion{3, 7}));
  EXPECT_EQ(ParseVersion("4294967295.1"), (DbVersion{4294967295u, 1}));
  try {
    ParseVersion("3.x");
    // Reached only when nothing was thrown; the test then fails here instead of passing silently.
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The exact text matters because the program prints it in its error line, where
    // program_test.cpp expects it.
    EXPECT_STREQ(e.what(), "invalid stoul argument");
  }
  try {
    // One above the largest 32-bit value. Where unsigned long has 64 bits std::stoul accepts this
    // number, so a bare call to it would not satisfy this case.
    ParseVersion("4294967296.1");
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoul argument out of range");
  }
  // The step after 3.15 is 4.0, but 4.15 is followed by 4.16: the rollover at 15 does not apply to
  // major version 4.
  EXPECT_EQ((DbVersion{3, 14}).Next(), (DbVersion{3, 15}));
  EXPECT_EQ((DbVersion{3, 15}).Next(), (DbVersion{4, 0}));
  EXPECT_EQ((DbVersion{4, 15}).Next(), (DbVersion{4, 16}));
  EXPECT_TRUE((DbVersion{3, 15}) < (DbVersion{4, 0}));
  EXPECT_FALSE((DbVersion{0, 0}).IsSet());
  EXPECT_EQ((DbVersion{3, 5}).ToString(), "3.5");
}

TEST(Options, UsageTextKeepsItsLines) {
  ::testing::internal::CaptureStderr();
  PrintUsage();
  std::istringstream in(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  // std::getline keeps empty lines, so the blank separator still counts and the indexes below
  // match the positions in the usage table.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // ASSERT rather than EXPECT, because the accesses up to lines[22] would run past the end of a
  // shorter vector.
  ASSERT_GT(lines.size(), 23u);
  EXPECT_EQ(lines[0], "Usage:");
  EXPECT_EQ(lines[6], "--upgrade | -1      upgrade existing DB ");
  EXPECT_EQ(lines[10].back(), ' ');
  EXPECT_EQ(lines[13].back(), ' ');
  EXPECT_EQ(lines[20], "");
  EXPECT_EQ(lines[22], std::string(52, ' ') + "<macro definition>  is VARNAME=VALUE ");
  // Every exit code is listed.
  std::string rest;
  for (size_t i = 23; i < lines.size(); ++i) rest += lines[i] + "\n";
  // The blanks around the number make the match exact: "  1 " is not found in the line of code 10,
  // which reads "  10 ".
  for (int code : {0, 1, 4, 5, 10, 11, 12, 14, 15, 16, 42, 100, 249, 250, 251})
    EXPECT_NE(rest.find("  " + std::to_string(code) + " "), std::string::npos) << code;
}

TEST(Errors, TextsAndExitCodes) {
  // The given text comes first, then the category's message. With an empty text, as in the next
  // check, the ": " separator goes too.
  EXPECT_STREQ(TavDbSetupOptionsException(1, "Wrong parameters.").what(),
               "Wrong parameters.: TavDbSetupOptions error 1");
  EXPECT_STREQ(ODBCException(100, "").what(), "ODBC error 100");
  EXPECT_STREQ(TavDbSetupException(15).what(), "TavDbSetup error 15");
  EXPECT_EQ(ODBCException(-1).code().value(), -1);
  // RunProgram compares categories in the same way to choose between the usage text, the ODBC
  // mapping and the general exit code.
  EXPECT_EQ(ODBCException(-1).code().category(), OdbcCategory());
  EXPECT_EQ(ExceptionClassName(ODBCException(-1)), "class ODBCException");
  EXPECT_EQ(ExceptionClassName(std::invalid_argument("x")), "class std::invalid_argument");
  // ODBC reports failure as -1 and an invalid handle as -2, which do not fit an exit code from 0
  // to 255; they become 250 and 251, while 100 passes unchanged.
  EXPECT_EQ(ExitCodeOfOdbc(-1), 250);
  EXPECT_EQ(ExitCodeOfOdbc(-2), 251);
  EXPECT_EQ(ExitCodeOfOdbc(100), 100);
}

TEST(ConnectionString, ValuesCannotAddKeys) {
  EXPECT_EQ(ConnectionStringPart("PWD", "secret"), "PWD=secret;");
  // Without the braces the driver would read "DSN=other" as a key of its own. A "}" inside a
  // braced value is doubled, as the next check shows.
  EXPECT_EQ(ConnectionStringPart("PWD", "a;DSN=other"), "PWD={a;DSN=other};");
  EXPECT_EQ(ConnectionStringPart("PWD", "x}y"), "PWD={x}}y};");
  // The key is matched without regard to case, its old entry is removed and the new one goes to
  // the end. The password holds ";" inside braces, so cutting the string at every semicolon would
  // break it apart.
  EXPECT_EQ(ReplaceConnectionKey("DSN=tav;database=old;PWD={a;b}};c};", "Database", "new"),
            "DSN=tav;PWD={a;b}};c};Database=new;");
}

TEST(SqlDialect, FirstKeywordSkipsComments) {
  // Both comment styles and the blanks around them are skipped, and the word comes back in upper
  // case whatever its spelling. Text without a word gives an empty result.
  EXPECT_EQ(FirstKeyword("-- note\n /* x */ insert into t values (1)"), "INSERT");
  EXPECT_EQ(FirstKeyword("create table t (id int)"), "CREATE");
  EXPECT_EQ(FirstKeyword("   "), "");
  // The closing quote character is doubled inside the name, so it cannot end the identifier early.
  EXPECT_EQ(QuoteIdentifier(Dialect::kSqlServer, "a]b"), "[a]]b]");
  EXPECT_EQ(QuoteIdentifier(Dialect::kPostgreSql, "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(DropStatement(Dialect::kSqlServer, "F", "fk_x", "T1"), "alter table [T1] drop constraint [fk_x]");
  EXPECT_EQ(VersionQuery(Dialect::kSqlServer, "arch"),
            "SELECT name, value\nFROM [ArchSystem]\nWHERE name in( 'major', 'minor' )\n"
            "order by case name when 'major' then 1 when 'minor' then 2 else 100 end");
}

}  // namespace
