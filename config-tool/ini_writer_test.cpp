/*
 * Checks the INI writer against real files in a test folder: the backup name, the text built from
 * the schema, the mode and owner after a replacement, and the clearing of leftover temporary
 * files. The expected modes follow from masking the old mode with 0770. Ownership is checked in
 * full only as root, and the last test also starts the configuration tool as a process of its own.
 */
#include "config-tool/ini_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "config-tool/config_load.h"
#include "config-tool/test_support.h"

namespace tav::config {
namespace {

// Covers dots in folder names, both kinds of slash, a name with two dots, where only the last part
// is replaced, and a name without any.
TEST(IniWriter, BackupName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Prog.Files/Tav/TavServer.ini", "/opt/Prog.Files/Tav/TavServer.bak"},
      {"C:\\Prog.Files\\Tav\\TavServer.ini", "C:\\Prog.Files\\Tav\\TavServer.bak"},
      {"/etc/tav.d/TavServer", "/etc/tav.d/TavServer.bak"},
      {"TavServer.conf.ini", "TavServer.conf.bak"},
      {"plain", "plain.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BackupFileName(in), out) << in;
}

TEST(IniWriter, SectionsGatheredInSchemaOrder) {
  ConfigSchema records = BuildConfigSchema();
  // Set with blanks around it and expected below as "Port=703", so the trimming is covered too.
  SetParamValue(records, "Common", "port", " 703 ");
  SetParamValue(records, "Common", "mail_user", "never");
  SetParamValue(records, "Config", "oneDB", "1");
  for (auto& r : records)
    if (r.section == "Preambles") r.value = "";
  // Two blanks are not an empty value: this one record brings the section back after the loop
  // above emptied it.
  SetParamValue(records, "Preambles", "goods_pbl", "  ");
  SetParamValue(records, "self", "email", "a b");
  const std::string text = FormatOutputIni(records);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[Common]\r\n", 0), 0u);
  // A second header would mean that records of one section were not gathered under the first.
  EXPECT_EQ(text.find("[Common]", 1), std::string::npos);
  EXPECT_NE(text.find("Port=703\r\n"), std::string::npos);
  EXPECT_LT(text.find("TAV Notifytimeout="), text.find("Port=703"));
  EXPECT_LT(text.find("Port=703"), text.find("[crypto]"));
  EXPECT_EQ(text.find("Mail User"), std::string::npos);
  EXPECT_EQ(text.find("oneDB"), std::string::npos);
  // A section whose values are all blank keeps its header only.
  EXPECT_EQ(text.substr(text.size() - 17), "\r\n\r\n[Preambles]\r\n");
  EXPECT_NE(text.find("email=a b\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(IniWriter, BackupAndPrivateFiles) {
  const std::string dir = configtool_test::TestDir();
  const std::string out = dir + "/TavServer.ini";
  std::string error;
  EXPECT_TRUE(BackupOutputIni(out, &error));  // nothing to keep yet
  struct stat st;
  EXPECT_NE(::stat((dir + "/TavServer.bak").c_str(), &st), 0);
  configtool_test::WriteFile(out, "[Common]\r\nPwd=old\r\n");
  ::chmod(out.c_str(), 0644);
  ASSERT_TRUE(BackupOutputIni(out, &error)) << error;
  EXPECT_EQ(configtool_test::ReadFile(dir + "/TavServer.bak"), "[Common]\r\nPwd=old\r\n");
  ASSERT_EQ(::stat((dir + "/TavServer.bak").c_str(), &st), 0);
  // The backup is a new file, so it gets 0600 although its source is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteOutputIni(out, BuildConfigSchema()));
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file's mode, without the rights of others
  // The temporary file belongs in the same folder as the target, so a missing folder already fails
  // the open.
  EXPECT_FALSE(WriteOutputIni(dir + "/missing/TavServer.ini", BuildConfigSchema()));
  // A backup that cannot be written (its name is taken by a folder).
  configtool_test::WriteFile(dir + "/y.ini", "x");
  ::mkdir((dir + "/y.bak").c_str(), 0700);
  // Here the temporary file is written in full and only the rename fails, since a file cannot
  // replace a folder.
  EXPECT_FALSE(BackupOutputIni(dir + "/y.ini", &error));
}

TEST(IniWriter, ReplacedFileKeepsOwnerGroupAndMode) {
  const std::string dir = configtool_test::TestDir();
  // Each expected value is mode & 0770: 0664 loses the read right of others and gives 0660, and
  // 02640 loses its setgid bit and gives 0640.
  struct Case {
    const char* name;
    int mode;  // of the file replaced; -1: no file yet
    unsigned expected;
  } cases[] = {
      {"new.ini", -1, 0600},      {"group.ini", 0640, 0640}, {"owner.ini", 0600, 0600},
      {"shared.ini", 0664, 0660}, {"world.ini", 0604, 0600}, {"setgid.ini", 02640, 0640},
  };
  // Giving a file to another owner takes root, so other users check the modes and only their own
  // ownership.
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    if (c.mode >= 0) {
      configtool_test::WriteFile(path, "[Common]\r\nPwd=old\r\n");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
      // As root the file goes to another owner and group, as a package
      // leaves root:tav.
      if (root) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
      }
    }
    std::string error;
    ASSERT_TRUE(WritePrivateFile(path, "[Common]\r\nPwd=new\r\n", &error)) << c.name << ": " << error;
    EXPECT_EQ(configtool_test::ReadFile(path), "[Common]\r\nPwd=new\r\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the setgid bit, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    if (c.mode >= 0 && root) {
      EXPECT_EQ(st.st_uid, 4321u) << c.name;
      EXPECT_EQ(st.st_gid, 4322u) << c.name;
    } else {
      // Holds for a new file, and for a replaced one when the test does not run as root, as the
      // test itself created it.
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
    }
  }
  // A symbolic link is written through: the link stays, its file is replaced.
  const std::string target = dir + "/group.ini", link = dir + "/link.ini";
  // The link text is relative, so it resolves against the link's folder, not the working folder of
  // the test. It points to the file the loop left with mode 0640.
  ASSERT_EQ(::symlink("group.ini", link.c_str()), 0);
  ASSERT_TRUE(WritePrivateFile(link, "[Common]\r\nPwd=linked\r\n"));
  struct stat st;
  // lstat looks at the link itself; stat would report the file behind it and hide a link that had
  // been replaced.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(configtool_test::ReadFile(target), "[Common]\r\nPwd=linked\r\n");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mode kept is that of the file behind the link, not of the link.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Comes last so that the checks above run for every user.
  if (!root) GTEST_SKIP() << "owner and group kept: checked only as root";
}

TEST(IniWriter, TemporaryFilesOfKilledWritersAreRemoved) {
  const std::string dir = configtool_test::TestDir();
  const std::string out = dir + "/TavServer.ini";
  // The number of a process that has ended.
  const pid_t ended = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the buffers it shares by
  // copy with the test. The parent then has to reap it: an unreaped child still answers kill with
  // signal 0 and would pass for running.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string stale = out + ".tmp" + std::to_string(ended);
  const std::string own = out + ".tmp" + std::to_string(::getpid());
  // The parent process is alive during the test, so its number stands for a writer still at work,
  // whose file must stay.
  const std::string running = out + ".tmp" + std::to_string(::getppid());
  // The last two must stay as well: "x1" is not a number, and Other.ini belongs to a different
  // target even though its writer has ended.
  for (const std::string& f : {stale, own, running, out + ".tmpx1", dir + "/Other.ini.tmp" + std::to_string(ended)})
    configtool_test::WriteFile(f, "partial");
  ASSERT_TRUE(WriteOutputIni(out, BuildConfigSchema()));
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  ::closedir(d);
  // The stale file and the one with this process's number are gone; the latter name was used again
  // for the write and then renamed to TavServer.ini.
  const std::set<std::string> expected = {"TavServer.ini", "TavServer.ini.tmp" + std::to_string(::getppid()),
                                          "TavServer.ini.tmpx1", "Other.ini.tmp" + std::to_string(ended)};
  EXPECT_EQ(names, expected);
  // A run removes them as it starts, also one that writes nothing (an
  // upgrade without a mail settings file to merge).
  const std::string next = dir + "/next.ini";
  configtool_test::WriteFile(next, "[Common]\r\nDSN=d\r\n");
  // One leftover beside the output and one beside its backup name, next.bak, because both are
  // targets of their own with their own prefix.
  for (const std::string& f : {next + ".tmp" + std::to_string(ended), dir + "/next.bak.tmp" + std::to_string(ended)})
    configtool_test::WriteFile(f, "partial");
  // The tool runs with its own process number, so it can tell these files are stale only from the
  // ended writer's number.
  const auto r = configtool_test::Run({configtool_test::kTavConfig, "--upgrade", "--installdir=" + dir, "-i",
                                       "next.ini", "-o", "next.ini", "--headless"},
                                      {"FAKE_DBSETUP_EXIT=0"});
  struct stat st;
  EXPECT_NE(::stat((next + ".tmp" + std::to_string(ended)).c_str(), &st), 0) << r.out;
  EXPECT_NE(::stat((dir + "/next.bak.tmp" + std::to_string(ended)).c_str(), &st), 0) << r.out;
  // The output file keeps its content, so the clearing did not depend on a write.
  EXPECT_EQ(configtool_test::ReadFile(next), "[Common]\r\nDSN=d\r\n");
}

}  // namespace
}  // namespace tav::config
