/*
 * Runs the INI file functions against real files in a scratch directory and checks both what the
 * readers return and the exact bytes a rewrite leaves. Tests put raw text into t.ini, pass its
 * path to the functions, then compare looked-up values or the whole content. No handle is kept
 * between calls, so the file itself carries all state from one step to the next. Later tests look
 * at the replacement of the file: its inode and mode, leftover temporaries, a read-only directory
 * and two processes writing at once.
 */
#include "kxsys/ini/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kxsys::ini {
namespace {

namespace fs = std::filesystem;

// The process id and test name in the directory name keep tests that run at the same time apart.
// SetUp still clears the directory, because an id can come round again after a run that never
// reached TearDown.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kxini_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "t.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the byte order mark and line endings as given. The stream is a temporary, so
  // the file is closed before the next statement reads it.
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "<none>") {
    char buf[256];
    IniFileGetString(section, key, def, buf, sizeof buf, path_.c_str());
    return buf;
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsByTheFileRules) {
  Put("\xEF\xBB\xBF[main]\r\n"
      "Port = 702\r\n"
      "; comment=1\r\n"
      "note = a ; b\r\n"
      "quoted=\"a\\\"b\"\r\n"
      "doubled=\"x\"\"y\"\r\n"
      "bare line\r\n"
      "#hash=1\r\n"
      "[ main ]\r\n"
      "other=1\r\n"
      "[Second]\r\n"
      "k=v\r\n");
  // Names match without regard to case, and blanks around the requested key are dropped. Blanks
  // inside the brackets count, though: [ main ] is a section of its own, so "other" is missing
  // from main. A line without '=' is a key with an empty value.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"main", "port", "702"},     {"MAIN", " PORT ", "702"}, {"main", "note", "a ; b"}, {"main", "quoted", "a\"b"},
      {"main", "doubled", "x\"y"}, {"main", "bare line", ""}, {"main", "#hash", "1"},    {"main", "comment", "<none>"},
      {"main", "other", "<none>"}, {" main ", "other", "1"},  {"second", "k", "v"},      {"missing", "k", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(Get("main", "port"), "702");
  char name[32];
  // Positions count from 0 in file order: main, " main ", Second. Position 3 is past the end and
  // gives length 0 with an empty string.
  EXPECT_EQ(IniFileGetSectionName(1, name, sizeof name, path_.c_str()), 6);
  EXPECT_STREQ(name, " main ");
  EXPECT_EQ(IniFileGetSectionName(3, name, sizeof name, path_.c_str()), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(IniFileTest, MissingFileAndBadValuesGiveDefaults) {
  EXPECT_EQ(Get("main", "k", "dflt"), "dflt");
  EXPECT_EQ(IniFileGetInt("main", "k", 42, path_.c_str()), 42);
  Put("[n]\nnum=12abc\nempty=\nbig=99999999999\nneg=-7\nnodigit=x\n");
  EXPECT_EQ(IniFileGetInt("n", "num", 5, path_.c_str()), 12);
  EXPECT_EQ(IniFileGetInt("n", "empty", 5, path_.c_str()), 5);
  // A number too large for 32 bits is clamped, not wrapped. An empty value gives the default, but
  // text without a leading digit, as in "nodigit", gives 0.
  EXPECT_EQ(IniFileGetInt("n", "big", 5, path_.c_str()), INT32_MAX);
  EXPECT_EQ(IniFileGetInt("n", "neg", 5, path_.c_str()), -7);
  EXPECT_EQ(IniFileGetInt("n", "nodigit", 5, path_.c_str()), 0);
  char buf[8];
  EXPECT_EQ(IniFileGetString("n", nullptr, "d", buf, sizeof buf, path_.c_str()), 0);
  // The value has 11 digits and the buffer 8 bytes, so 7 digits and the NUL are stored and 7 is
  // returned.
  EXPECT_EQ(IniFileGetString("n", "big", "d", buf, sizeof buf, path_.c_str()), 7);
  EXPECT_STREQ(buf, "9999999");
}

// A line longer than the line buffer is read as several lines: the keys
// after it are still found and a rewrite keeps its bytes.
TEST_F(IniFileTest, OverLongLinesAreReadInPieces) {
  // 0x50000 is more than one line buffer holds: the line of 327685 bytes is read as a piece of
  // 262143 and one of 65542.
  std::string value(0x50000, 'v');
  Put("[s]\nlong=" + value + "\nafter=1\n");
  EXPECT_EQ(Get("s", "after"), "1");
  // Larger than the whole value, so the length returned below is set by the line piece and not by
  // this buffer.
  std::vector<char> buf(0x60000);
  int n = IniFileGetString("s", "long", "", buf.data(), static_cast<int>(buf.size()), path_.c_str());
  EXPECT_EQ(n, 0x3FFFF - 5);  // the first piece of the line, after "long="
  ASSERT_TRUE(IniFileWriteInt("s", "after", 2, path_.c_str()));
  EXPECT_EQ(Content(), "[s]\r\nlong=" + value + "\r\nafter=2\r\n");
}

TEST_F(IniFileTest, SectionListIsCutWithTwoNuls) {
  Put("[s]\n a = 1 \n;c\n\nflag\nlong=0123456789\n[t]\nx=1\n");
  char buf[64];
  int n = IniFileGetSection("s", buf, sizeof buf, path_.c_str());
  // The length 25 is 4 + 5 + 16, each entry with its NUL; the closing second NUL is not counted.
  // It must be given explicitly, since a string built from the bare literal would end at the first
  // NUL.
  EXPECT_EQ(std::string(buf, n), std::string("a=1\0flag\0long=0123456789\0", 25));
  EXPECT_EQ(buf[n], '\0');
  char small[10];
  // A cut list reports the capacity minus 2: "a=1", its NUL and "flag" fill 8 bytes, and two NULs
  // fill the rest.
  EXPECT_EQ(IniFileGetSection("s", small, sizeof small, path_.c_str()), 8);
  EXPECT_EQ(std::string(small, 10), std::string("a=1\0flag\0\0", 10));
}

TEST_F(IniFileTest, RewritesKeepOtherLinesAndQuote) {
  Put("\xEF\xBB\xBF  [a]\r\nx=1\r\n\r\n   [b]\r\ny=2\r\n");
  // The new key goes behind the last entry of the section, before the blank line, and [a] keeps
  // its spelling. The ';' makes the writer add quotes.
  ASSERT_TRUE(IniFileWriteString("A", "New", "v;1", path_.c_str()));
  EXPECT_EQ(Content(), "\xEF\xBB\xBF[a]\r\nx=1\r\nNew=\"v;1\"\r\n\r\n[b]\r\ny=2\r\n");
  ASSERT_TRUE(IniFileWriteString("b", "z", "trail ", path_.c_str()));
  EXPECT_EQ(Content(), "\xEF\xBB\xBF[a]\r\nx=1\r\nNew=\"v;1\"\r\n\r\n[b]\r\ny=2\r\n\r\nz=\"trail \"\r\n");
  // The quotes preserve the trailing blank, as blanks around an unquoted value are trimmed on
  // reading.
  EXPECT_EQ(Get("b", "z"), "trail ");
  ASSERT_TRUE(IniFileWriteString("c", "q", "say \"hi\"", path_.c_str()));
  EXPECT_EQ(Get("c", "q"), "say \"hi\"");
  // A null value deletes the key.
  ASSERT_TRUE(IniFileWriteString("b", "y", nullptr, path_.c_str()));
  ASSERT_TRUE(IniFileWriteInt("a", "x", -15, path_.c_str()));
  EXPECT_EQ(
      Content(),
      "\xEF\xBB\xBF[a]\r\nx=-15\r\nNew=\"v;1\"\r\n\r\n[b]\r\nz=\"trail \"\r\n\r\n[c]\r\nq=\"say \\\"hi\\\"\"\r\n");
  // Writing a section replaces all its entries, so z disappears.
  ASSERT_TRUE(IniFileWriteSection("b", "k1=1\nk2=2\n", path_.c_str()));
  EXPECT_EQ(Content(),
            "\xEF\xBB\xBF[a]\r\nx=-15\r\nNew=\"v;1\"\r\n\r\n[b]\r\nk1=1\r\nk2=2\r\n[c]\r\nq=\"say \\\"hi\\\"\"\r\n");
}

TEST_F(IniFileTest, UnchangedValueLeavesFileUntouchedAndDeleteInMissingFileCreatesNothing) {
  EXPECT_TRUE(IniFileWriteString("s", "k", nullptr, path_.c_str()));
  EXPECT_FALSE(fs::exists(path_));
  Put("[s]\nk=\"a;b\"\n");
  chmod(path_.c_str(), 0640);
  struct stat before {};
  stat(path_.c_str(), &before);
  EXPECT_TRUE(IniFileWriteString("s", "k", "a;b", path_.c_str()));
  struct stat after {};
  stat(path_.c_str(), &after);
  // A rewrite would give the path a new inode and turn the LF endings into CRLF; neither happens,
  // because the comparison uses the value without its quotes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Content(), "[s]\nk=\"a;b\"\n");
  // A real change replaces the file but keeps its mode; no temporary remains.
  EXPECT_TRUE(IniFileWriteString("s", "k", "c", path_.c_str()));
  stat(path_.c_str(), &after);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A rewrite killed half-way leaves its temporary; the next rewrite of the
// same file removes it and leaves other files alone.
TEST_F(IniFileTest, NextRewriteRemovesStaleTemporaries) {
  Put("[s]\nk=1\n");
  // Only the first two names match the target's name, '~' and exactly six characters. "short" has
  // five, and other.ini~a1B2c3 belongs to another file.
  for (const char* name : {"t.ini~a1B2c3", "t.ini~zzzzzz", "t.ini~short", "other.ini~a1B2c3", "t.ini.bak"})
    std::ofstream((dir_ / name).string()) << "x";
  ASSERT_TRUE(IniFileWriteString("s", "k", "2", path_.c_str()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.ini~a1B2c3", "t.ini", "t.ini.bak", "t.ini~short"}));
  EXPECT_EQ(Get("s", "k"), "2");
}

TEST_F(IniFileTest, WriteFailsAndKeepsFileWhenDirectoryIsReadOnly) {
  Put("[s]\nk=1\n");
  chmod(dir_.c_str(), 0555);
  bool ok = IniFileWriteString("s", "k", "2", path_.c_str());
  // Write permission must be back before TearDown, which has to delete the file from this
  // directory.
  chmod(dir_.c_str(), 0755);
  // Root is not bound by permission bits, so the write may succeed there.
  if (geteuid() != 0) {
    EXPECT_FALSE(ok);  // no temporary file can be created
    EXPECT_EQ(Content(), "[s]\nk=1\n");
  }
  EXPECT_FALSE(IniFileWriteString("s", "k", "2", (dir_ / "no" / "such.ini").c_str()));
}

// Two processes rewriting one file at once, each its own keys, lose nothing:
// every rewrite happens under the exclusive lock of the current file.
TEST_F(IniFileTest, TwoProcessesRewritingOneFileLoseNoKey) {
  constexpr int kKeys = 150;
  Put("[shared]\n");
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
        // The write stands before "&& ok" so that it is still attempted after an earlier one
        // failed.
        ok = IniFileWriteInt("shared", key.c_str(), i, path_.c_str()) && ok;
      }
      // _exit keeps the child from returning into the test framework, where TearDown would delete
      // the directory the other process is using.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
      // The default -1 cannot equal any written number, so a lost key is always noticed.
      EXPECT_EQ(IniFileGetInt("shared", key.c_str(), -1, path_.c_str()), i) << key;
    }
}

}  // namespace
}  // namespace kxsys::ini
