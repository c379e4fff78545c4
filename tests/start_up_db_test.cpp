// The real tavserver's start-up over a database where a move between the
// main and the archive tables stopped between its two commits: a freedoc
// and its journal event are in both. Once the server has started, only
// the main copy is left; a document in one place stays where it is.
// And a start whose part cache is full of the server's own parts (a long
// handbook list that came while its disk filled): it starts and says so.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"

namespace {

using tavtest::TavServerProcess;

const char* const kOwnCode = "ZUL01";

std::string Sql(const std::string& db, const std::string& sql) {
  std::string out = tavtest::Psql(db, sql);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The freedoc and its event, written into the table pair given.
std::string Freedoc(const std::string& docs, const std::string& events, const std::string& number, int event_id) {
  return "INSERT INTO " + docs + " (docnum, status, partinit, partconf, subject, modify_time) VALUES ('" + number +
         "', 1, 'ZUL01', 'CD2', 'letter', '2026-12-01 10:00');"
         "INSERT INTO " +
         events + " (id, object, agrnum, time, event, \"user\", description) VALUES (" + std::to_string(event_id) +
         ", 2, '" + number + "', '2026-12-01 10:00', 1, 'operator', 'registered');";
}

TEST(StartUp, ADocumentLeftInBothDatabasesKeepsOnlyItsMainCopy) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("start");
  tavtest::Psql(db, tavtest::FullSchemaScript(kOwnCode));
  // A server without users does not start.
  TavServerProcess::AddUser(db, 1, "operator", "unused", 0x3);
  Sql(db, Freedoc("freedoc", "event", "F''BOTH", 1) + Freedoc("freedochistory", "eventhistory", "F''BOTH", 1) +
              Freedoc("freedoc", "event", "F''MAIN", 2) + Freedoc("freedochistory", "eventhistory", "F''ARCH", 2));
  const auto where = [&] {
    return Sql(db,
               "SELECT (SELECT string_agg(docnum, ',' ORDER BY docnum) FROM freedoc) || ' | ' ||"
               " (SELECT string_agg(docnum, ',' ORDER BY docnum) FROM freedochistory) || ' | ' ||"
               " (SELECT string_agg(agrnum, ',' ORDER BY agrnum) FROM eventhistory);");
  };
  ASSERT_EQ(where(), "F'BOTH,F'MAIN | F'ARCH,F'BOTH | F'ARCH,F'BOTH");

  TavServerProcess server(tavtest::ConnectionString(db));
  ASSERT_TRUE(server.Start()) << "status " << server.StartStatus() << "\n" << server.Output() << server.Log();
  EXPECT_EQ(where(), "F'BOTH,F'MAIN | F'ARCH | F'ARCH");
  EXPECT_EQ(Sql(db, "SELECT string_agg(agrnum, ',' ORDER BY agrnum) FROM event;"), "F'BOTH,F'MAIN")
      << "the main copy keeps its journal";
}

// The part cache on a file system of its own (1 MB), full of the parts of
// one list the server was gathering when it stopped: the start does not
// stop there (a stop never empties the cache, so it would never start
// again); it starts, and its log says the cache is full.
TEST(StartUp, ACacheFullOfTheServersOwnPartsDoesNotStopTheStart) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("startcache");
  tavtest::Psql(db, tavtest::FullSchemaScript(kOwnCode));
  TavServerProcess::AddUser(db, 1, "operator", "unused", 0x3);
  TavServerProcess server(tavtest::ConnectionString(db));
  const std::filesystem::path cache = std::filesystem::path(server.Dir()) / "cache";
  std::filesystem::create_directories(cache);
  ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=1m"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
  } unmount{cache.string()};
  // Parts 1 to 100 of 1,250 of the countries (8 records of 90 bytes each)
  // and the index that lists them, as the cache wrote them; then the rest
  // of the file system taken.
  const int stored = 100;
  std::string index = "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<Cache>\r\n";
  index += "\t<Message\r\n\t\tmsgid=\"REQ9_mt598_630_4\"\r\n\t\ttotal=\"1250\"\r\n\t\trecnum=\"" +
           std::to_string(8 * stored) + "\">\r\n";
  for (int n = 1; n <= 1250; ++n) {
    const std::string name = n <= stored ? "cache/REQ9_mt598_630_4#" + std::to_string(n) + ".msg" : std::string();
    index += "\t\t<Part\r\n\t\t\tnum=\"" + std::to_string(n - 1) + "\"\r\n\t\t\tfile=\"" + name + "\"/>\r\n";
    if (name.empty()) continue;
    std::ofstream out(std::filesystem::path(server.Dir()) / name, std::ios::binary);
    const std::string records(8 * 90, 'x');
    out.write(records.data(), static_cast<std::streamsize>(records.size()));
    out.flush();
    ASSERT_TRUE(out) << name;
  }
  index += "\t</Message>\r\n</Cache>\r\n";
  index.push_back('\0');
  {
    std::ofstream out(cache / "cache.cfg", std::ios::binary);
    out.write(index.data(), static_cast<std::streamsize>(index.size()));
    out.flush();
    ASSERT_TRUE(out) << "no room for the index";
  }
  {
    // And whatever room is left taken.
    std::ofstream filler(cache / "filler", std::ios::binary);
    const std::string block(512, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  ASSERT_TRUE(server.Start()) << "status " << server.StartStatus() << "\n" << server.Output() << server.Log();
  EXPECT_NE(server.Log().find("is full"), std::string::npos) << server.Log();
  EXPECT_TRUE(server.Running());
}

}  // namespace
