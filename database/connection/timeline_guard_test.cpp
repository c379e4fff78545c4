// The replication guard's memory and judgement: the timeline file read
// without waiting on what is in its place and refused whole when it is not
// what the server writes, written whole or not at all; and the verdict on a
// host by what the other listed hosts show and what the server wrote to.
#include "database/connection/timeline_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tav::db {
namespace {

namespace fs = std::filesystem;

class TimelineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavtimelinefile_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    file_ = (dir_ / "db_timeline").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string file_;
};

// Whatever is in the file's place that is not a file of the server's own
// lines is refused with what it is; a FIFO or a device is never read (the
// read would wait, or never end).
TEST_F(TimelineFileTest, WhatIsNotTheServersOwnTextIsRefusedWithWhatItIs) {
  struct Case {
    const char* name;
    std::string text;  // the file's bytes ("<folder>", "<fifo>", "<device>": that in its place)
    const char* problem;
  } cases[] = {
      {"a folder", "<folder>", "is not a regular file (a folder)"},
      {"a FIFO", "<fifo>", "is not a regular file (a FIFO)"},
      {"a device", "<device>", "is not a regular file (a device)"},
      {"garbage", "zzz\n", "does not parse (line 1)"},
      {"empty", "", "is empty"},
      {"blank lines", "\n\n", "is empty"},
      {"NUL bytes", std::string(16, '\0'), "holds NUL bytes"},
      {"a timeline too big", "7311 99999999999\n", "does not parse (line 1)"},
      {"a timeline past 32 bits", "7311 4294967296\n", "does not parse (line 1)"},
      {"a system past 64 bits", "99999999999999999999 2\n", "does not parse (line 1)"},
      {"three fields", "7311 2 10.0.0.1:5432\n", "does not parse (line 1)"},
      {"a position that is none", "7311 2 10.0.0.1:5432 12\n", "does not parse (line 1)"},
      {"a good line, then a bad one", "7311 2\n7312 x\n", "does not parse (line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(file_, ec);
    if (c.text == "<folder>") {
      fs::create_directory(file_);
    } else if (c.text == "<fifo>") {
      ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    } else if (c.text == "<device>") {
      fs::create_symlink("/dev/zero", file_);
    } else {
      std::ofstream(file_, std::ios::binary) << c.text;
    }
    TimelineMemory read;
    std::string problem;
    EXPECT_FALSE(ReadTimelineFile(file_, read, problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_TRUE(read.systems.empty() && read.databases.empty() && read.key.empty());
  }
}

// The lines of an earlier version (system and timeline) and of this one
// (host and WAL position beside them) are read; no file is nothing written
// to yet; a write is the whole text or nothing (a folder in the way of the
// new file: the old one stays as it was).
TEST_F(TimelineFileTest, ReadsBothFormsAndWritesWholeOrNotAtAll) {
  TimelineMemory memory;
  WrittenSystems& read = memory.systems;
  std::string problem;
  EXPECT_TRUE(ReadTimelineFile(file_, memory, problem)) << problem;
  EXPECT_TRUE(read.empty());

  std::ofstream(file_, std::ios::binary) << "7311 2\r\n\n7400 5 10.0.0.2:5432 16/B374D848\n7311 1\n";
  ASSERT_TRUE(ReadTimelineFile(file_, memory, problem)) << problem;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read["7311"].timeline, 2u) << "the highest of a system's lines";
  EXPECT_EQ(read["7311"].host, "");
  EXPECT_EQ(read["7311"].position, 0u);
  EXPECT_EQ(read["7400"].timeline, 5u);
  EXPECT_EQ(read["7400"].host, "10.0.0.2:5432");
  EXPECT_EQ(read["7400"].position, 0x16B374D848ull);

  std::string reason;
  ASSERT_TRUE(WriteTimelineFile(file_, memory, reason)) << reason;
  EXPECT_EQ(Text(), "7311 2 - 0/0\n7400 5 10.0.0.2:5432 16/B374D848\n");
  EXPECT_FALSE(fs::exists(file_ + ".new"));

  fs::create_directory(file_ + ".new");
  read["7311"].timeline = 3;
  EXPECT_FALSE(WriteTimelineFile(file_, memory, reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_EQ(Text(), "7311 2 - 0/0\n7400 5 10.0.0.2:5432 16/B374D848\n");
}

HostState Host(const std::string& host, uint64_t timeline, bool in_recovery = false, uint64_t position = 0x5000000,
               const std::string& system = "7311") {
  HostState s;
  s.host = host;
  s.started = "started " + host;
  s.system = system;
  s.timeline = timeline;
  s.in_recovery = in_recovery;
  s.position = position;
  return s;
}

// A host whose database tav shows the mark (its parameter table there).
HostState Marked(HostState s, uint64_t mark, const std::string& started = "") {
  s.database = "tav";
  s.mark_table = "system";
  s.mark = mark;
  if (!started.empty()) s.started = started;
  return s;
}

WrittenSystem Written(uint64_t timeline, const std::string& host, uint64_t position,
                      std::map<std::string, uint64_t> marks = {}) {
  WrittenSystem w;
  w.timeline = timeline;
  w.host = host;
  w.position = position;
  w.marks = std::move(marks);
  return w;
}

// The rules of the guard, host A reached by the connection: older than
// what was written to, older than another listed host, two writable hosts
// of one timeline (a split brain: only the host written to there, and
// neither without that memory), a copy behind what was written; once the
// server has marked the database, a host that lacks the mark is refused
// whatever its numbers and address, one that holds it is taken whatever
// its address, and one server reached at two addresses is one host.
TEST(TimelineGuard, AHostIsJudgedByTheListedHostsAndWhatWasWrittenTo) {
  const std::string a = "10.0.0.1:5432", b = "10.0.0.2:5432";
  const WrittenSystem none{};
  struct Case {
    const char* name;
    HostState host;
    std::vector<HostState> listed;
    WrittenSystem written;  // timeline 0: nothing written to on the system
    bool by_list;
    bool accepted;
    std::string why;  // a part of the verdict's text, empty for none
  } cases[] = {
      {"alone, nothing written to", Host(a, 1), {}, none, true, true, ""},
      {"the host written to, on its timeline", Host(a, 2), {Host(b, 2, true)}, Written(2, a, 0x4000000), true, true,
       ""},
      {"the host written to, promoted since", Host(a, 3), {}, Written(2, b, 0x9000000), true, true, ""},
      {"older than written to", Host(a, 1), {}, Written(2, b, 0), true, false,
       "Database host 10.0.0.1:5432 refused: its timeline 1 is lower than timeline 2 of the database system 7311 "
       "this server has written to (an old primary)"},
      {"older than a listed host, the server away at the promotion", Host(a, 1), {Host(b, 2)},
       Written(1, a, 0x4000000), true, false,
       "Database host 10.0.0.1:5432 refused: its timeline 1 is lower than timeline 2 of host 10.0.0.2:5432 of the "
       "same database system 7311 (an old primary)"},
      {"older than a listed standby", Host(a, 1), {Host(b, 2, true)}, none, true, false, "(an old primary)"},
      {"a standby older than the primary", Host(a, 1, true), {Host(b, 2)}, none, true, true, ""},
      {"another system's host is higher", Host(a, 1), {Host(b, 9, false, 1, "7400")}, none, true, true, ""},
      {"the same server listed twice", Host(a, 2), {Host(a, 2)}, none, true, true, ""},
      {"one server at two addresses, nothing written to", Host(a, 1, false, 0x5000000), {[&] {
         HostState other = Host(b, 1, false, 0x5000100);
         other.started = "started " + a;
         return other;
       }()},
       none, true, true, ""},
      {"a split brain, B written to", Host(a, 2), {Host(b, 2)}, Written(2, b, 0), true, false,
       "Database host 10.0.0.1:5432 refused: it takes writes on timeline 2 of the database system 7311, as host "
       "10.0.0.2:5432 does, which this server has written to (two primaries: a split brain)"},
      {"a split brain, A written to", Host(a, 2), {Host(b, 2)}, Written(2, a, 0), true, true,
       "Database hosts 10.0.0.1:5432 and 10.0.0.2:5432 both take writes on timeline 2 of the database system 7311 "
       "(two primaries: a split brain): this server writes only to 10.0.0.1:5432, which it has written to; fence "
       "10.0.0.2:5432"},
      {"a split brain, neither written to on the timeline", Host(a, 2), {Host(b, 2)}, Written(1, a, 0), true, false,
       "Database hosts 10.0.0.1:5432 and 10.0.0.2:5432 both take writes on timeline 2 of the database system 7311 "
       "(two primaries: a split brain), and this server has written to neither on it: both are refused"},
      {"a split brain, no memory", Host(a, 2), {Host(b, 2)}, none, true, false, "both are refused"},
      {"writable beside the host written to, which does not answer", Host(a, 2), {}, Written(2, b, 0), true, false,
       "as host 10.0.0.2:5432 does, which this server has written to (two primaries: a split brain)"},
      {"one host listed, its address another", Host(a, 2), {}, Written(2, b, 0), false, true, ""},
      {"behind the position written to", Host(a, 2, false, 0x4000000), {}, Written(2, a, 0x5000000), true, false,
       "Database host 10.0.0.1:5432 refused: its WAL position 0/4000000 is behind position 0/5000000 this server "
       "has written to on timeline 2 of the database system 7311"},
      // By the mark.
      {"a twin promoted from the same point, ahead by its own writes", Marked(Host(a, 2, false, 0x9000000), 40),
       {}, Written(2, b, 0x5000000, {{"tav", 41}}), false, false,
       "Database host 10.0.0.1:5432 refused: it lacks what this server wrote to the database tav of the database "
       "system 7311 on timeline 2: its replication_mark in system is 40, below mark 41 this server last wrote there "
       "(a copy that took writes beside the host this server wrote to"},
      {"a twin behind the address written to", Marked(Host(b, 2, false, 0x9000000), 40), {},
       Written(2, b, 0x5000000, {{"tav", 41}}), true, false, "below mark 41 this server last wrote there"},
      {"a restore to a point, promoted", Marked(Host(a, 2), 12), {}, Written(1, a, 0x5000000, {{"tav", 41}}), true,
       false, "its replication_mark in system is 12, below mark 41 this server last wrote there (a copy promoted "
              "after an earlier point than this server's last writes: a restore to a point"},
      {"a copy without the row", Marked(Host(a, 2), 0), {}, Written(2, a, 0, {{"tav", 41}}), true, false,
       "it has no replication_mark row in system, below mark 41"},
      {"the successor holds the mark, promoted", Marked(Host(b, 3), 41), {Host(a, 2, true)},
       Written(2, a, 0x5000000, {{"tav", 41}}), true, true, ""},
      {"a moved primary holds the mark", Marked(Host(b, 2, false, 0x5000000), 42), {},
       Written(2, a, 0x5000000, {{"tav", 41}}), true, true, ""},
      {"one server at two addresses beside the host written to", Marked(Host(b, 2), 41, "started " + a),
       {Marked(Host(a, 2), 41)}, Written(2, a, 0x5000000, {{"tav", 41}}), true, true, ""},
      {"a twin that lacks the mark beside the host that holds it", Marked(Host(a, 2), 41),
       {Marked(Host(b, 2), 40)}, Written(2, a, 0, {{"tav", 41}}), true, true,
       "this server writes only to 10.0.0.1:5432, which holds what it wrote; fence 10.0.0.2:5432"},
      {"two twins that both hold the mark, A written to", Marked(Host(a, 2), 41), {Marked(Host(b, 2), 41)},
       Written(2, a, 0, {{"tav", 41}}), true, true,
       "(two primaries: a split brain): this server writes only to 10.0.0.1:5432, which it has written to"},
      {"two twins that both hold the mark, B written to", Marked(Host(a, 2), 41), {Marked(Host(b, 2), 41)},
       Written(2, b, 0, {{"tav", 41}}), true, false,
       "Database host 10.0.0.1:5432 refused: it takes writes on timeline 2 of the database system 7311, as host "
       "10.0.0.2:5432 does, which this server has written to (two primaries: a split brain)"},
      {"another database's mark", Marked(Host(a, 2), 1), {}, Written(2, a, 0, {{"tav2", 41}}), true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardMemory memory;
    memory.written = c.written.timeline ? &c.written : nullptr;
    const Verdict v = JudgeHost(c.host, c.listed, memory, c.by_list);
    EXPECT_EQ(v.accepted, c.accepted) << v.why;
    if (c.why.empty())
      EXPECT_EQ(v.why, "");
    else
      EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
    EXPECT_EQ(v.remedy.empty(), c.accepted) << v.remedy;
    // Every line has its key: at most once a minute per host and cause.
    EXPECT_EQ(v.once_a_minute_key.empty(), v.why.empty()) << v.why;
  }
}

// The remedy fits the cause: a copy that lacks the mark is fenced, or,
// after a restore on purpose or with the writes lost with their host, the
// system's line is removed from the file; an old primary is fenced too, or
// its line removed after a restore of an older backup.
TEST(TimelineGuard, TheRemedyNamesWhatToDoForEachCause) {
  const WrittenSystem marked = Written(2, "10.0.0.1:5432", 0x5000000, {{"tav", 41}});
  GuardMemory memory;
  memory.written = &marked;
  const Verdict lacks = JudgeHost(Marked(Host("10.0.0.2:5432", 3), 7), {}, memory, true);
  ASSERT_FALSE(lacks.accepted);
  EXPECT_NE(lacks.remedy.find("find the host that holds mark 41 (SELECT value FROM system WHERE name = "
                              "'replication_mark') and fence this one"),
            std::string::npos)
      << lacks.remedy;
  EXPECT_NE(lacks.remedy.find("stop the server, remove the line of the database system 7311 from db_timeline and "
                              "start it"),
            std::string::npos)
      << lacks.remedy;
  const Verdict lower = JudgeHost(Host("10.0.0.2:5432", 1), {}, memory, true);
  ASSERT_FALSE(lower.accepted);
  EXPECT_NE(lower.remedy.find("fence the old primary"), std::string::npos) << lower.remedy;
  EXPECT_NE(lower.remedy.find("after a restore of a backup made on purpose, stop the server, remove the line of the "
                              "database system 7311 from db_timeline"),
            std::string::npos)
      << lower.remedy;
}

// The marks of each database are kept beside their system's line, a name
// with blanks or '=' written so that it reads back whole.
TEST_F(TimelineFileTest, TheMarksOfEachDatabaseAreKeptWithTheirSystem) {
  TimelineMemory systems;
  systems.systems["7311"] = Written(2, "10.0.0.1:5432", 0x16B374D848ull, {{"tav", 41}, {"a b=c%", 7}});
  std::string reason;
  ASSERT_TRUE(WriteTimelineFile(file_, systems, reason)) << reason;
  EXPECT_EQ(Text(), "7311 2 10.0.0.1:5432 16/B374D848 a%20b%3Dc%25=7 tav=41\n");
  TimelineMemory read;
  std::string problem;
  ASSERT_TRUE(ReadTimelineFile(file_, read, problem)) << problem;
  EXPECT_EQ(read.systems["7311"].marks, (std::map<std::string, uint64_t>{{"tav", 41}, {"a b=c%", 7}}));
  for (const char* bad : {"7311 2 - 0/0 tav\n", "7311 2 - 0/0 tav=x\n", "7311 2 - 0/0 tav=0\n",
                          "7311 2 - 0/0 tav=1 tav=2\n", "7311 2 - 0/0 %zz=1\n"}) {
    SCOPED_TRACE(bad);
    std::ofstream(file_, std::ios::binary) << bad;
    EXPECT_FALSE(ReadTimelineFile(file_, read, problem));
    EXPECT_EQ(problem, "does not parse (line 1)");
  }
}

// A file the server's user may not read names its owner and who the
// server runs as (a start as root left it root's).
TEST_F(TimelineFileTest, AFileTheServersUserMayNotReadNamesItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to leave a file another user may not read";
  std::ofstream(file_, std::ios::binary) << "7311 2\n";
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string said;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      said = "no setuid";
    } else {
      TimelineMemory read;
      std::string problem;
      said = ReadTimelineFile(file_, read, problem) ? "read" : problem + "\n" + OwnerRemedy(file_);
    }
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(said.find("cannot be opened (Permission denied): it belongs to root (user id 0, mode 600), the server "
                      "runs as "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("(user id 65534)"), std::string::npos) << said;
  EXPECT_NE(said.find("give it to the server's user (chown "), std::string::npos) << said;
  EXPECT_NE(said.find(" " + file_ + "), as a start as root leaves it root's"), std::string::npos) << said;
}

// HMAC-SHA256 by the openssl command, an independent hand.
std::string OpensslHmac(const std::string& key, const std::string& message) {
  char tmpl[] = "/tmp/tavhmac_XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return {};
  (void)!::write(fd, message.data(), message.size());
  ::close(fd);
  std::string out;
  if (FILE* p = ::popen(("openssl dgst -sha256 -hmac '" + key + "' -r < " + tmpl).c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  ::unlink(tmpl);
  return out.substr(0, out.find(' '));
}

// The seal is the secret's HMAC over what it seals: its row's name and
// each value are what an independent HMAC makes of them, and a value of
// another counter, identity, table or secret, or of another form, is none
// of the server's.
TEST(MarkSeal, SealsTheCounterWithTheIdentityAndTheTable) {
  const std::string key = MarkSeal::NewKey();
  ASSERT_TRUE(MarkSeal::IsKey(key)) << key;
  EXPECT_NE(MarkSeal::NewKey(), key);
  const std::string identity = MarkSeal::NewIdentity();
  ASSERT_TRUE(MarkSeal::IsIdentity(identity)) << identity;
  const MarkSeal seal(key);
  const std::string row = "replication_mark_" + OpensslHmac(key, "row").substr(0, 12);
  EXPECT_EQ(seal.RowName(), row);
  EXPECT_LE(row.size(), 30u) << "the parameter table's names";
  const std::string token = seal.Token(identity, "system", 41);
  EXPECT_EQ(token, "41-" + OpensslHmac(key, "mark\n" + identity + "\nsystem\n" + row + "\n41").substr(0, 32));
  EXPECT_EQ(seal.CounterOf(token, identity, "system"), 41u);
  const std::string other_identity = MarkSeal::NewIdentity();
  struct Case {
    const char* what;
    std::string value;
    std::string identity;
    std::string table;
  } refused[] = {
      {"another counter with the same seal", "42" + token.substr(2), identity, "system"},
      {"another identity", token, other_identity, "system"},
      {"another table", token, identity, "archsystem"},
      {"another secret", MarkSeal(MarkSeal::NewKey()).Token(identity, "system", 41), identity, "system"},
      {"a number", "41", identity, "system"},
      {"text", "abc", identity, "system"},
      {"a seal cut short", token.substr(0, token.size() - 1), identity, "system"},
      {"upper-case digits", "41-" + std::string(32, 'A'), identity, "system"},
      {"a leading zero", "041" + token.substr(2), identity, "system"},
      {"empty", "", identity, "system"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(seal.CounterOf(c.value, c.identity, c.table), 0u);
  }
}

// The lines of this build (a role's database, the key) are read and
// written back as they were; a role's line twice, a malformed one, or
// marks without the key are no memory; a file of the key alone is one.
TEST_F(TimelineFileTest, TheDatabasesOfEachRoleAndTheKeyAreKept) {
  const std::string key(64, 'a'), identity(32, 'b');
  const std::string text = "7311 2 10.0.0.1:5432 16/B374D848\narchive " + identity + " 7\nmain " + identity +
                           " 41\nkey " + key + "\n";
  std::ofstream(file_, std::ios::binary) << text;
  TimelineMemory read;
  std::string problem;
  ASSERT_TRUE(ReadTimelineFile(file_, read, problem)) << problem;
  EXPECT_EQ(read.key, key);
  EXPECT_EQ(read.databases["main"], (MarkedDatabase{identity, 41}));
  EXPECT_EQ(read.databases["archive"], (MarkedDatabase{identity, 7}));
  std::string reason;
  ASSERT_TRUE(WriteTimelineFile(file_, read, reason)) << reason;
  EXPECT_EQ(Text(), text);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the secret";
  // What a connection without a role knew is not written.
  read.databases["@" + identity] = MarkedDatabase{identity, 3};
  ASSERT_TRUE(WriteTimelineFile(file_, read, reason)) << reason;
  EXPECT_EQ(Text(), text);

  std::ofstream(file_, std::ios::binary) << "key " << key << "\n";
  EXPECT_TRUE(ReadTimelineFile(file_, read, problem)) << "the key alone: " << problem;
  struct Bad {
    std::string text;
    const char* problem;
  } bad[] = {
      {"main " + identity + " 41\n", "does not parse (the marks of its databases have no key line)"},
      {"main " + identity + " 41\nmain " + identity + " 42\nkey " + key + "\n", "does not parse (line 2)"},
      {"main " + identity + "\nkey " + key + "\n", "does not parse (line 1)"},
      {"main xyz 41\nkey " + key + "\n", "does not parse (line 1)"},
      {"main " + identity + " 0\nkey " + key + "\n", "does not parse (line 1)"},
      {"key " + key + "\nkey " + key + "\n", "does not parse (line 2)"},
      {"key abc\n", "does not parse (line 1)"},
      {"other " + identity + " 41\nkey " + key + "\n", "does not parse (line 1)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << b.text;
    EXPECT_FALSE(ReadTimelineFile(file_, read, problem));
    EXPECT_EQ(problem, b.problem);
  }
}

// Once the server knows the database of the role by its identity and the
// counter it last wrote there: a database of another identity, of none,
// without its table or with one the role may not write is made new (for
// good, whatever the list; never fenced); a copy whose row holds a lower
// counter, none, or a value it never sealed lacks what was written (for
// good when the data source names the host alone); one that holds the
// counter or a later one is taken, whatever its address; each refusal's
// remedy names its step and the command that forgets what it must.
TEST(TimelineGuard, ADatabaseIsJudgedByItsIdentityAndTheServersOwnMark) {
  const std::string key(64, 'c'), identity(32, 'd'), other(32, 'e');
  const MarkSeal seal(key);
  const MarkedDatabase kept{identity, 41};
  const WrittenSystem written = Written(2, "10.0.0.1:5432", 0x5000000);
  const auto host = [&](const std::string& ident, const std::string& value, bool row = true) {
    HostState s = Host("10.0.0.2:5432", 2);
    s.database = "tav";
    s.mark_table = "system";
    s.role_table = "system";
    s.identity = ident;
    s.own_row = row;
    s.own_value = value;
    s.user = "tav";
    return s;
  };
  const std::string forget = "stop the server, remove the line of the database system 7311 from db_timeline, with "
                             "those of its database " + identity + " (sed -i '/^7311 /d; / " + identity +
                             " /d' /var/lib/tav/db_timeline), and start it";
  const std::string forget_database = "stop the server, remove the lines of the database " + identity +
                                      " from db_timeline (sed -i '/ " + identity + " /d' /var/lib/tav/db_timeline), "
                                      "and start it";
  HostState no_table = host(identity, "");
  no_table.mark_table.clear();
  no_table.role_table.clear();
  HostState unwritable = host(identity, seal.Token(identity, "system", 41));
  unwritable.unreadable = "system";
  HostState other_system = host(identity, seal.Token(identity, "system", 40));
  other_system.system = "7400";
  struct Case {
    const char* what;
    HostState h;
    bool by_list;
    bool accepted;
    bool lasting;
    std::string why;     // a part of the verdict
    std::string remedy;  // a part of the remedy
  } cases[] = {
      {"the mark last written", host(identity, seal.Token(identity, "system", 41)), true, true, false, "", ""},
      {"a later mark of its own (a file a second behind)", host(identity, seal.Token(identity, "system", 45)), false,
       true, false, "", ""},
      {"another identity", host(other, seal.Token(other, "system", 41)), true, false, true,
       "refused: the database tav is not the one this server wrote to (database_id " + identity +
           "): its database_id in system is '" + other + "' (a database made new: created or installed again)",
       "point the data source at the database this server wrote to; if this one was made new on purpose (a new "
       "installation: docs/install.md), " + forget_database},
      {"no identity", host("", ""), true, false, true,
       "it has no database_id row in system (a database made new: created or installed again)", forget_database},
      {"no table", no_table, false, false, true,
       "it has no table system (a database made new: created again, and not installed)", forget_database},
      {"a table the role may not write", unwritable, true, false, true,
       "cannot be told to be the one this server wrote to (database_id " + identity +
           "): the role tav may not read and write its table system",
       "give the role tav its rights on system again (GRANT SELECT, INSERT, UPDATE ON system TO tav; "
       "docs/install.md)"},
      {"an older mark, another host listed", host(identity, seal.Token(identity, "system", 40)), true, false, false,
       "refused: it lacks what this server wrote to the database tav of the database system 7311 on timeline 2: its "
       "replication_mark in system is 40 (row " + seal.RowName() + "), below mark 41 this server last wrote there "
       "(a copy that took writes beside the host this server wrote to",
       "find the host that holds mark 41 (SELECT value FROM system WHERE name = '" + seal.RowName() +
           "' answers '41-...' there) and fence this one"},
      {"an older mark, the only host", host(identity, seal.Token(identity, "system", 40)), false, false, true,
       "below mark 41", "it is the data source's only host: point the data source at the host that holds mark 41"},
      {"an older mark, the remedy when no host holds it", host(identity, seal.Token(identity, "system", 40)), true,
       false, false, "below mark 41", forget + " (the agreement and document numbers given after that point"},
      {"in another database system", other_system, false, false, true,
       "(a copy of it in another database system: a restore of a backup or of a dump, or the database left behind "
       "when it was moved)",
       "stop the server, remove the line of the database system 7400 from db_timeline, with those of its database "},
      {"no row", host(identity, "", false), true, false, false,
       "its replication_mark in system is missing (row " + seal.RowName() + "), below mark 41", "fence this one"},
      {"a row raised by hand", host(identity, "141-" + seal.Token(identity, "system", 41).substr(3)), false, false,
       true,
       "its replication_mark in system is '141-" + seal.Token(identity, "system", 41).substr(3) + "' (row " +
           seal.RowName() + "), which is no mark this server wrote, where mark 41 this server last wrote there (a row "
           "changed by hand, or a copy another server raised)",
       "if its row was changed by hand and no other copy of the database took writes, " + forget},
      {"a number raised by hand, another host listed", host(identity, "825"), true, false, false,
       "is '825' (row " + seal.RowName() + "), which is no mark this server wrote",
       "if this host holds what this server wrote and only its row was changed by hand, " + forget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardMemory memory;
    memory.role = "main";
    memory.written = c.h.system == "7311" ? &written : nullptr;
    memory.database = &kept;
    memory.seal = &seal;
    memory.file = "/var/lib/tav/db_timeline";
    const Verdict v = JudgeHost(c.h, {}, memory, c.by_list);
    EXPECT_EQ(v.accepted, c.accepted) << v.why;
    EXPECT_EQ(v.lasting, c.lasting) << v.why;
    if (c.why.empty())
      EXPECT_EQ(v.why, "");
    else
      EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
    if (c.remedy.empty())
      EXPECT_EQ(v.remedy, "");
    else
      EXPECT_NE(v.remedy.find(c.remedy), std::string::npos) << v.remedy;
    if (!c.accepted && v.why.find("made new") != std::string::npos) {
      EXPECT_EQ(v.remedy.find("fence"), std::string::npos) << v.remedy;
    }
  }
}

}  // namespace
}  // namespace tav::db
