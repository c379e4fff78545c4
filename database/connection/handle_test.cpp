// A connection refused by a server whose messages are in another language:
// a database that does not exist is told by the server's words in every
// language PostgreSQL's catalogues hold here (the driver gives 08001, no
// SQLSTATE of the server's), a database that takes no connections now is
// not, and the server's UTF-8 text is kept in cp1251 (as iconv converts
// it). The server is the stand-in tools/pg-refuser, which reads the same
// catalogues.
#include "database/connection/handle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "database/connection/database.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

class RefusingServer {
 public:
  RefusingServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(TAV_SOURCE_DIR) + "/tools/pg-refuser/pg_refuser.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[32] = {};
    if (f && std::fgets(line, sizeof line, f)) port_ = std::stoi(line);
    if (f) std::fclose(f);
  }
  ~RefusingServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Opened {
  bool ok;
  bool missing;
  std::string message;
};

Opened OpenOn(int port, const std::string& database) {
  tavtest::PrivateDb();
  IDatabase* db = nullptr;
  EXPECT_EQ(CreateDatabase(&db), S_OK);
  AsDatabase(db)->SetDSN(
      ("DSN=tav;Servername=127.0.0.1;Port=" + std::to_string(port) + ";Database=" + database + ";SSLmode=disable;")
          .c_str());
  Opened out{Succeeded(db->Open("")), AsDatabase(db)->DatabaseMissing(), ""};
  if (!AsDatabase(db)->Messages().empty()) out.message = AsDatabase(db)->Messages().front();
  db->Close();
  db->Release();
  return out;
}

TEST(ConnectionRefusal, AMissingDatabaseIsToldInEveryLanguageOfTheServerAndItsTextKeptInCp1251) {
  std::set<std::string> languages = {"en"};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/locale", ec))
    if (std::filesystem::exists(e.path() / "LC_MESSAGES" / "postgres-15.mo")) languages.insert(e.path().filename());
  if (languages.size() == 1) GTEST_SKIP() << "no PostgreSQL message catalogue is installed here; not run";
  RefusingServer server;
  ASSERT_GT(server.port(), 0);
  for (const std::string& language : languages) {
    SCOPED_TRACE(language);
    const Opened missing = OpenOn(server.port(), "nodb__" + language);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.missing) << missing.message;
    const Opened closed = OpenOn(server.port(), "closed__" + language);
    EXPECT_FALSE(closed.ok);
    EXPECT_FALSE(closed.missing) << closed.message;
  }
  if (languages.count("ru")) {
    const Opened ru = OpenOn(server.port(), "nodb__ru");
    const std::string words = tavtest::CommandOutput(
        "printf '%s' 'ВАЖНО:  база данных \"nodb__ru\" не существует' | iconv -f UTF-8 -t CP1251");
    EXPECT_NE(ru.message.find(words), std::string::npos) << ru.message;
  }
}

}  // namespace
}  // namespace tav::db
