/*
 * Checks the command builder, the line splitter and the child process, with a script in place of
 * the real installer. One set of records feeds both the builder cases and the process cases, so
 * the password lines expected from the builder are also the ones the child must receive. The
 * process test follows the call order the class needs: Start, Next up to the finished event, then
 * WaitInstaller. It sets environment variables of the test process and removes them afterwards.
 */
#include "config-tool/installer_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "config-tool/config_load.h"
#include "config-tool/result_codes.h"
#include "config-tool/test_support.h"

namespace tav::config {
namespace {

// The values mix "1" and "true" to cover both spellings of a set flag. The archive source is not
// set and its user is empty, while its password is filled, so each is seen to be handled by
// itself.
ConfigSchema Records(bool one_db) {
  ConfigSchema r = BuildConfigSchema();
  SetParamValue(r, "Config", "oneDB", one_db ? "1" : "0");
  SetParamValue(r, "Config", "createDB", "1");
  SetParamValue(r, "Config", "eraseDB", "true");
  SetParamValue(r, "Config", "initNonEmptyDB", "0");
  SetParamValue(r, "Common", "zul_code", "ZUL");
  SetParamValue(r, "Common", "main_dsn", "main dsn");
  SetParamValue(r, "Common", "main_user", "bob");
  // The password itself is five characters: p, a quote, w and two backslashes, which any quoting
  // or escaping on the way would alter.
  SetParamValue(r, "Common", "main_pwd", "p\"w\\\\");
  SetParamValue(r, "Common", "arch_user", "");
  SetParamValue(r, "Common", "arch_pwd", "ap;");
  return r;
}

TEST(InstallerRun, CommandLineFromRecords) {
  // initNonEmptyDB is "0" and gives no switch, and united mode drops the archive password although
  // the records have one.
  const InstallerCommand c = BuildInstallerCommandLine(Records(true), Action::kInstall, {3, 15}, "/opt/tav", "/t/x.txt");
  const std::vector<std::string> expected = {"/opt/tav/tavdbsetup",
                                             "--install",
                                             "-e",
                                             "--out=/t/x.txt",
                                             "--version=3.15",
                                             "--dbmode=united",
                                             "--create",
                                             "--force-erase-db",
                                             "-D",
                                             "DATABASE=TAVCLI",
                                             "-D",
                                             "DBMAIN=TAVCLIMAIN",
                                             "-D",
                                             "DBARCH=TAVCLIARCH",
                                             "-D",
                                             "zul_id=ZUL",
                                             "--dsn=main dsn",
                                             "--user=bob",
                                             "--password-stdin"};
  EXPECT_EQ(c.args, expected);
  // The password arrives unescaped, with one line feed added.
  EXPECT_EQ(c.input, "p\"w\\\\\n");
  EXPECT_EQ(c.display.find("p\"w"), std::string::npos);
  EXPECT_NE(c.display.find(" \"--dsn=main dsn\" \"--user=bob\" --password-stdin"), std::string::npos);

  // The same flags under an upgrade give no create or erase switch. The empty archive source still
  // gives "--archdsn=", whereas the empty archive user gives nothing.
  const InstallerCommand u = BuildInstallerCommandLine(Records(false), Action::kUpgrade, {4, 1}, "/d", "/t");
  const std::vector<std::string> upgrade = {"/d/tavdbsetup",  "--upgrade",           "-e",
                                            "--out=/t",       "--version=4.1",       "--dbmode=split",
                                            "--dsn=main dsn", "--user=bob",          "--password-stdin",
                                            "--archdsn=",     "--archpassword-stdin"};
  EXPECT_EQ(u.args, upgrade);
  EXPECT_EQ(u.input, "p\"w\\\\\nap;\n");

  // With no user and no password the source is the last argument and standard input stays empty.
  ConfigSchema bare = BuildConfigSchema();
  SetParamValue(bare, "Config", "oneDB", "1");
  const InstallerCommand b = BuildInstallerCommandLine(bare, Action::kUpgrade, {3, 15}, "/d", "/t");
  EXPECT_EQ(b.args.back(), "--dsn=");
  EXPECT_TRUE(b.input.empty());
}

TEST(InstallerRun, LinesAcrossReads) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto take = [&](const std::string& l) { lines.push_back(l); };
  // The first piece reports nothing, as no line feed has come. The second completes "a" without
  // its "\r", then gives "b" and an empty line; "c" waits for Finish.
  s.Feed("a\r", 2, take);
  s.Feed("\nb\n\nc", 5, take);
  s.Finish(take);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
}

// exit_mode reaches the script through FAKE_DBSETUP_EXIT; expected is what WaitInstaller has to
// return.
struct ChildCase {
  const char* exit_mode;
  int expected;
};

TEST(InstallerRun, ChildProcessOutputAndExitCodes) {
  for (const ChildCase c : {ChildCase{"0", 0}, ChildCase{"15", 15}, ChildCase{"kill", kResultNoExitCode}}) {
    const std::string dir = configtool_test::TestDir();
    // The script takes the installer's name in the folder given to the builder, and "db" becomes
    // its working directory, where the files checked below appear.
    std::system(("mkdir -p '" + dir + "/db' && cp '" + configtool_test::kTestData + "/fake_dbsetup.py' '" + dir +
                 "/tavdbsetup'")
                    .c_str());
    ::setenv("FAKE_DBSETUP_EXIT", c.exit_mode, 1);
    ::setenv("TAVDBSETUP_PASSWORD", "inherited", 1);
    // A fresh object for each case, because one object handles a single run.
    InstallerProcess p;
    const InstallerCommand cmd = BuildInstallerCommandLine(Records(false), Action::kInstall, {3, 15}, dir, "/t");
    ASSERT_EQ(p.Start(cmd, dir + "/db"), 0);
    std::vector<std::string> lines;
    for (;;) {
      auto e = p.Next(-1);
      // Without a time limit Next has to return an event, so an empty result is an error.
      ASSERT_TRUE(e);
      if (e->finished) break;
      lines.push_back(e->line);
    }
    EXPECT_EQ(p.WaitInstaller(), c.expected) << c.exit_mode;
    ::unsetenv("TAVDBSETUP_PASSWORD");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "first line");
    // Text from standard error arrives through the same pipe, in its place among the other lines.
    EXPECT_EQ(lines[1], "from stderr");
    // 3000 characters exceed the reader's buffer of 1024 bytes, so this line has to be joined from
    // at least three reads.
    EXPECT_EQ(lines[2], std::string(3000, 'x'));
    EXPECT_EQ(lines[3], "last without a line feed");
    // Split mode sends both passwords, the main one first.
    EXPECT_EQ(configtool_test::ReadFile(dir + "/db/stdin.txt"), "p\"w\\\\\nap;\n");
    // The value "inherited" set above must not get through to the child.
    EXPECT_EQ(configtool_test::ReadFile(dir + "/db/env.txt"), "-");
    const std::string args = configtool_test::ReadFile(dir + "/db/args.txt");
    EXPECT_EQ(args.find("p\"w"), std::string::npos);
    EXPECT_NE(args.find("--password-stdin"), std::string::npos);
  }
  ::unsetenv("FAKE_DBSETUP_EXIT");
  InstallerProcess missing;
  // The working directory "/" exists, so the error comes from the missing program and is returned
  // by Start, with no child to wait for.
  EXPECT_EQ(missing.Start(BuildInstallerCommandLine(Records(true), Action::kInstall, {3, 15}, "/nonexistent", "/t"), "/"),
            ENOENT);
}

}  // namespace
}  // namespace tav::config
