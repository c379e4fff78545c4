// Agreement numbers drawn by two server processes on one database: each
// process is this test program again, started with the drawing case of its
// own; both draw at once and no number comes out twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"

extern char** environ;

namespace tav {
namespace {

constexpr int kDraws = 1000;
constexpr const char* kChildCase = "AgreementNumberDraw.DISABLED_DrawsForTheParentProcess";

// One drawing process: its stdin is the start signal (it draws once the
// parent closes it), its numbers go to out, one a line.
class DrawingProcess {
 public:
  DrawingProcess(const std::string& database, const std::string& out) {
    int start[2];
    if (pipe(start) != 0) return;
    start_ = start[1];
    const std::string exe = ExePath();
    const std::string filter = std::string("--gtest_filter=") + kChildCase;
    std::vector<std::string> env_text = {"TAV_DRAW_DB=" + database, "TAV_DRAW_OUT=" + out};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TAV_DRAW_", 9) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()),
                               const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, start[0], 0);
    posix_spawn_file_actions_addclose(&actions, start[1]);
    // Its own test report would only repeat the parent's; failures show in
    // its exit status and on stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(start[0]);
  }
  ~DrawingProcess() {
    Start();
    if (pid_ > 0) Wait();
  }
  DrawingProcess(const DrawingProcess&) = delete;
  DrawingProcess& operator=(const DrawingProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Start() {
    if (start_ >= 0) close(start_);
    start_ = -1;
  }
  // The exit status of the process; -1 when it did not end normally.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string ExePath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  pid_t pid_ = -1;
  int start_ = -1;
};

class AgreementNumberDbTest : public test::ObjectDbTest {};

TEST_F(AgreementNumberDbTest, TwoProcessesDrawDistinctNumbers) {
  Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
  const std::string dir = tavtest::PrivateDb().dir;
  const std::string out[2] = {dir + "/draw_" + name_ + "_a.txt", dir + "/draw_" + name_ + "_b.txt"};
  std::vector<std::string> numbers[2];
  {
    DrawingProcess a(name_, out[0]);
    DrawingProcess b(name_, out[1]);
    ASSERT_TRUE(a.Started() && b.Started());
    a.Start();
    b.Start();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
  for (int i = 0; i < 2; ++i) {
    std::ifstream in(out[i]);
    for (std::string line; std::getline(in, line);) numbers[i].push_back(line);
    std::remove(out[i].c_str());
  }
  ASSERT_EQ(numbers[0].size(), static_cast<size_t>(kDraws));
  ASSERT_EQ(numbers[1].size(), static_cast<size_t>(kDraws));
  std::set<std::string> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(all.size(), 2u * kDraws);
  EXPECT_EQ(all.count("AB1__.0"), 1u) << "the installation's counter starts at 0";
  EXPECT_EQ(all.count("AB1__." + std::to_string(2 * kDraws - 1)), 1u);
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = 'max_agr_num';"), std::to_string(2 * kDraws));
}

// The drawing process: run only by the case above, in a process of its
// own, on the database it names.
TEST(AgreementNumberDraw, DISABLED_DrawsForTheParentProcess) {
  const char* database = std::getenv("TAV_DRAW_DB");
  const char* out_path = std::getenv("TAV_DRAW_OUT");
  if (!database || !out_path) GTEST_SKIP() << "started by TwoProcessesDrawDistinctNumbers only";
  tavtest::PrivateDb();
  db::IDatabase* db = test::OpenConnection(database, nullptr);
  {
    CTAVDb main(db);
    CDbObject::SetDatabases(&main, &main);
    // Connected: wait for the parent's start signal.
    char c;
    while (read(0, &c, 1) > 0) {
    }
    std::ofstream out(out_path);
    for (int i = 0; i < kDraws; ++i) {
      // As a request draws it: inside its own transaction.
      ASSERT_EQ(main.BeginTransaction(), S_OK);
      CAgreement a;
      const std::string number = a.NewAgrNum();
      ASSERT_EQ(main.Commit(), S_OK);
      out << number << "\n";
    }
    CDbObject::SetDatabases(nullptr, nullptr);
  }
  db->Release();
}

}  // namespace
}  // namespace tav
