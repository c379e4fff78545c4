/*
 * Tests the INI interface at three levels: handles from KxIniCustOpen, the one process-wide file
 * behind KxIniOpen, and IKxIni objects used directly. Most calls are checked by their numeric
 * result code as well as by the text they return or write. A log sink collects system log records,
 * so that warnings and errors can be checked too. The process-wide open count, the open option and
 * the sink outlive a single test, so the fixture puts them back after each one.
 */
#include "kxsys/ini/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_log.h"

namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kxini2_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "a.ini").string();
    // The sink writes into this fixture, so the previous one is kept here and must be reinstalled
    // before the fixture is destroyed.
    previous_ = platform::InstallSystemLogSink([this](const platform::SystemLogRecord& r) { records_.push_back(r); });
  }
  void TearDown() override {
    platform::InstallSystemLogSink(previous_);
    // Each successful open needs its own close. Looping until an error comes back undoes whatever
    // a failed test left open, which would otherwise upset the counts in the next test.
    while (KxIniClose() == 0) {
    }
    // Option 1 lets an open create missing files and would carry over into later tests.
    KxIniSetOpt(0);
    fs::remove_all(dir_);
  }
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Content() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
  std::vector<platform::SystemLogRecord> records_;
  platform::SystemLogSink previous_;
};

TEST_F(IniTest, GetStrTrimsSubstitutesAndCuts) {
  setenv("KXT_HOME", "/h", 1);
  setenv("KXT_D1", "1", 1);
  setenv("KXT_D2", "2", 1);
  // Removes a value the environment may already hold, so that "miss" stays unresolved.
  unsetenv("KXT_MISSING");
  Put("[s]\nq=\"  x  \"\nhome={{env.KXT_HOME}}/log\nmiss={{env.KXT_MISSING}}/x\nopen={{env.KXT_HOME\n"
      "long=01234567890123456789\ntwo={{env.KXT_D1}}{{env.KXT_D2}}\nnum=12abc\none={{env.KXT_D1}}5\n");
  KxIniHandle h = 0;
  ASSERT_EQ(KxIniCustOpen(&h, path_.c_str()), 0u);
  char buf[64];
  // Blanks are trimmed even inside quotes. A reference to an unset variable stays in the text and
  // logs one record, while one without its closing braces is plain text and logs nothing.
  struct Case {
    const char* key;
    const char* expected;
    size_t warnings;
  } cases[] = {{"q", "x", 0},
               {"home", "/h/log", 0},
               {"miss", "{{env.KXT_MISSING}}/x", 1},
               {"open", "{{env.KXT_HOME", 0},
               {"none", "dflt", 0}};
  for (const Case& c : cases) {
    // Cleared for each key so that the count below belongs to this look-up alone.
    records_.clear();
    KxIniCustGetStr(h, buf, sizeof buf, "s", c.key, "dflt");
    EXPECT_STREQ(buf, c.expected) << c.key;
    EXPECT_EQ(records_.size(), c.warnings) << c.key;
  }
  char small[8];
  EXPECT_EQ(KxIniCustGetStr(h, small, sizeof small, "s", "long", ""), 7u);
  EXPECT_STREQ(small, "0123456");
  EXPECT_EQ(KxIniCustGetInt(h, "s", "two", 9), 0);
  EXPECT_EQ(KxIniCustGetInt(h, "s", "miss", 9), 9);
  EXPECT_EQ(KxIniCustGetInt(h, "s", "num", 9), 12);
  // References are replaced before the number is read: "1" followed by 5 gives 15.
  EXPECT_EQ(KxIniCustGetInt(h, "s", "one", 9), 15);
  EXPECT_EQ(KxIniCustGetInt(h, "s", "absent", 9), 9);
  EXPECT_EQ(KxIniCustClose(h), 0u);
  // An unregistered handle: the default, cut the same way, and 0x4005.
  EXPECT_EQ(KxIniCustGetStr(h, small, sizeof small, "s", "q", "defaulttext"), 7u);
  EXPECT_STREQ(small, "default");
  EXPECT_EQ(KxIniCustWriteStr(h, "s", "k", "v"), 0x4005u);
  // Closing a handle that is already closed still reports success.
  EXPECT_EQ(KxIniCustClose(h), 0u);
}

TEST_F(IniTest, ProcessWideOpenCountsAndNames) {
  Put("[s]\nk=1\n");
  EXPECT_EQ(KxIniClose(), 24u);
  EXPECT_EQ(KxIniCustGetInt(KX_INI_PROCESS, "s", "k", 5), 5);  // not open yet
  EXPECT_EQ(KxIniOpen(path_.c_str()), 0u);
  EXPECT_EQ(KxIniOpen(path_.c_str()), 0u);
  EXPECT_EQ(KxIniOpen((dir_ / "other.ini").c_str()), 19u);
  EXPECT_EQ(KxIniCustGetInt(KX_INI_PROCESS, "s", "k", 5), 1);
  // The second open of the same path only raised the count, so this first close leaves the file
  // open and the next one ends it.
  EXPECT_EQ(KxIniClose(), 0u);
  EXPECT_EQ(KxIniIsOpened(), 1);
  EXPECT_EQ(KxIniClose(), 0u);
  EXPECT_EQ(KxIniIsOpened(), 0);
  EXPECT_EQ(KxIniClose(), 24u);
  char name[8];
  uint32_t size = sizeof name;
  // The buffer of 8 bytes is too small for the path: the call returns 7 and stores the size
  // needed, including the NUL. It still knows the path after the last close.
  EXPECT_EQ(KxIniGetFileName(KX_INI_PROCESS, name, &size), 7u);
  EXPECT_EQ(size, path_.size() + 1);
}

TEST_F(IniTest, OpenFailuresAndCreation) {
  KxIniHandle h = 0;
  std::string nested = (dir_ / "x" / "y" / "new.ini").string();
  EXPECT_EQ(KxIniCustOpen(&h, nested.c_str()), 0x4004u);
  EXPECT_EQ(KxIniCustOpen(&h, ""), 2u);
  EXPECT_EQ(KxIniCustOpen(&h, std::string(300, 'a').c_str()), 3u);
  EXPECT_EQ(KxIniSetOpt(2), 2u);
  EXPECT_EQ(KxIniSetOpt(1), 0u);
  // With option 1 the missing directories x and y are created along with the file.
  ASSERT_EQ(KxIniCustOpen(&h, nested.c_str()), 0u);
  EXPECT_TRUE(fs::exists(nested));
  KxIniCustClose(h);
  // The string made from this literal ends at its first NUL, so the file holds just FF FE and '['.
  // The byte order mark alone is enough for the refusal.
  Put("\xFF\xFE[\0s\0]\0");
  records_.clear();
  EXPECT_EQ(KxIniCustOpen(&h, path_.c_str()), 16u);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].type, platform::SystemLogType::Error);
  EXPECT_EQ(records_[0].strings.back(), "Unsupported ini file encoding UTF16");
}

TEST_F(IniTest, SectionsEnumerationsAndWrites) {
  Put("[one]\n a = 1 \nb=2\nc=3\n[two]\n[three]\nx=\n");
  KxIniHandle h = 0;
  ASSERT_EQ(KxIniCustOpen(&h, path_.c_str()), 0u);
  std::vector<std::string> seen;
  auto keys = [](const char*, const char* key, const char* value, void* p) -> int {
    auto* v = static_cast<std::vector<std::string>*>(p);
    v->push_back(std::string(key) + "=" + value);
    // A result other than 0 stops the enumeration and becomes its return value, so c=3 is never
    // delivered.
    return v->size() == 2 ? 7 : 0;
  };
  EXPECT_EQ(KxIniCustEnumKeys(h, " one", keys, &seen), 7u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2"}));
  std::vector<std::string> sections;
  auto names = [](const char* s, void* p) -> int {
    static_cast<std::vector<std::string>*>(p)->push_back(s);
    return 0;
  };
  EXPECT_EQ(KxIniCustEnumSections(h, names, &sections), 0u);
  EXPECT_EQ(sections, (std::vector<std::string>{"one", "two", "three"}));
  // An empty text leaves only the header, which takes the caller's spelling: [two] becomes [TWO].
  EXPECT_EQ(KxIniCustWriteSection(h, "TWO", ""), 0u);
  // Entries are separated by NULs and the list ends at an empty one; the literal's own terminator
  // supplies that last NUL.
  EXPECT_EQ(KxIniCustWriteSection(h, "three", "p=1\0q=2\0"), 0u);
  EXPECT_EQ(Content(), "[one]\r\na = 1 \r\nb=2\r\nc=3\r\n\r\n[TWO]\r\n\r\n[three]\r\np=1\r\nq=2\r\n");
  EXPECT_EQ(KxIniCustWriteStr(h, "", "k", "v"), 2u);
  EXPECT_EQ(KxIniCustWriteInt(h, "one", "n", -3), 0u);
  EXPECT_EQ(KxIniCustGetInt(h, "one", "n", 0), -3);
  KxIniCustClose(h);
}

TEST_F(IniTest, GetSectionAfterCloseAndNotStarted) {
  Put("[s]\nk = v\n");
  IKxIni* o = kxsys::ini::CreateIniImpl();
  ASSERT_EQ(o->Open(path_.c_str(), 0), 0u);
  EXPECT_EQ(o->Open(path_.c_str(), 0), 0x4000u);
  o->Close();
  char buf[32];
  uint32_t size = sizeof buf;
  // The section can still be read after Close, whereas GetStr falls back to its default and writes
  // are refused with 0x4001.
  EXPECT_EQ(o->GetSection(buf, &size, "s"), 0u);
  EXPECT_EQ(std::string(buf, size), std::string("k=v\0", 4));
  char v[8];
  o->GetStr(v, sizeof v, "s", "k", "d");
  EXPECT_STREQ(v, "d");
  EXPECT_EQ(o->WriteStr("s", "k", "x"), 0x4001u);
  EXPECT_EQ(o->EnumSections([](const char*, void*) { return 0; }, nullptr), 0x4001u);
  o->Release();
}

TEST_F(IniTest, OpenExInstallsCallersObject) {
  Put("[s]\nk=4\n");
  IKxIni* mine = kxsys::ini::CreateIniImpl();
  ASSERT_EQ(KxIniOpen(path_.c_str()), 0u);
  // Refused because another object is already installed as the process-wide file; the caller's
  // object stays usable and is accepted after the close.
  EXPECT_EQ(KxIniOpenEx(path_.c_str(), mine), 0x4000u);
  EXPECT_EQ(KxIniClose(), 0u);
  EXPECT_EQ(KxIniOpenEx(path_.c_str(), mine), 0u);
  EXPECT_EQ(KxIniCustGetInt(KX_INI_PROCESS, "s", "k", 0), 4);
  EXPECT_EQ(KxIniClose(), 0u);
  EXPECT_EQ(mine->IsOpened(), 0);  // closed, and the registry's reference released
  // The count reaches 0 here, which shows that neither the refused nor the finished open kept a
  // reference.
  EXPECT_EQ(mine->Release(), 0);
}

}  // namespace
