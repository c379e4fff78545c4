// The revision counter on the real server: own changes recorded and left
// out, a change made elsewhere reported, and a new life of the sequence
// whose changes are not hidden by the highest revision of the old one; two
// processes registering at once commit in the order of their revisions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "objects/base/object_test_support.h"
#include "objects/lists/document_lists.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"

extern char** environ;

namespace tav {
namespace {

std::string Describe(uint32_t code) { return code == 0x01010007 ? "eUpdateAgrQuery = (scUser | dtAgreement | 7)" : ""; }

class RevisionDbTest : public test::ObjectDbTest {
 protected:
  void SetUp() override {
    test::ObjectDbTest::SetUp();
    CRevisionState::Instance().TakeOwnChanges();
    CCurrentRevision current;
    ASSERT_TRUE(current.Read());
    CRevisionState::Instance().Load(*current.GetRecord());
    CRevision::SetDescriber(&Describe);
  }
  void TearDown() override {
    CRevision::SetDescriber(nullptr);
    CRevisionState::Instance().TakeOwnChanges();
    CRevisionState::Instance().Load({});
    test::ObjectDbTest::TearDown();
  }
  // The revision check: the changes since the cached revision, without
  // this process's own.
  int32_t CheckCount() {
    CRevisionState& state = CRevisionState::Instance();
    const CRevisionState::Taken taken = state.TakeOwnChanges();
    std::string not_in;
    for (int32_t r : taken.revisions) not_in += (not_in.empty() ? "" : ",") + std::to_string(r);
    const tavdata::CCurrentRevisionStruct cached = state.GetCurrent();
    CRevisionList list;
    list.LoadChanges(cached.revision, not_in, cached.lifenum);
    int32_t highest = std::max(cached.revision, taken.highest);
    for (int32_t i = 0; i < list.GetCount(); ++i) {
      const int32_t revision = list.GetAt(i)->revision;
      highest = std::max(highest, revision);
    }
    state.SetRevision(highest);
    return list.GetCount();
  }
};

TEST_F(RevisionDbTest, OwnChangesAreLeftOutAndForeignOnesReported) {
  CRevision first;
  first.Register(0x01010007);
  EXPECT_EQ(Sql("SELECT \"desc\" FROM notify WHERE signal = 16842759;"),
            "eUpdateAgrQuery = (scUser | dtAgreement | 7)");
  EXPECT_EQ(CheckCount(), 0) << "the first registration is our own";
  // Two registrations before a check: the map keeps the first, the row
  // carries the second, which the check reports.
  CRevision().Register(0x01010007);
  CRevision().Register(0x01010007);
  EXPECT_EQ(CheckCount(), 1);
  // Another process changes the row after our cached revision: our next
  // registration does not count as our own.
  CRevision().Register(0x01020003);
  EXPECT_EQ(CheckCount(), 0);
  Sql("UPDATE notify SET revision = nextval('revisionsequence') WHERE signal = 16908291;");
  CRevision().Register(0x01020003);
  EXPECT_EQ(CheckCount(), 1);
  EXPECT_EQ(Sql("SELECT coalesce(\"desc\", '') FROM notify WHERE signal = 16908291;"), "") << "unknown code";
}

// Far from both ends of the sequence a registration is written at once;
// it means the same as the step-by-step one: the row carries the current
// life number and its description, our own changes stay out of the check
// and a change made elsewhere in between is reported.
TEST_F(RevisionDbTest, RegistrationsFarFromTheEndsOfTheSequenceKeepTheirMeaning) {
  Sql("SELECT setval('revisionsequence', 50000000);");
  CRevision().Register(0x01010007);  // the row is made
  const std::string life = Sql("SELECT lifenum FROM currentrevision;");
  (void)CheckCount();
  CRevision().Register(0x01010007);
  EXPECT_EQ(Sql("SELECT revision || ':' || lifenum || ':' || \"desc\" FROM notify WHERE signal = 16842759;"),
            "50000002:" + life + ":eUpdateAgrQuery = (scUser | dtAgreement | 7)");
  EXPECT_EQ(CheckCount(), 0) << "our own change";
  Sql("UPDATE notify SET revision = nextval('revisionsequence') WHERE signal = 16842759;");
  CRevision().Register(0x01010007);
  EXPECT_EQ(Sql("SELECT revision FROM notify WHERE signal = 16842759;"), "50000004");
  EXPECT_EQ(CheckCount(), 1) << "the change made elsewhere before ours";
  CRevision().Register(0x01010007);
  EXPECT_EQ(CheckCount(), 0);
}

// Registrations alone carry the sequence past its maximum (the cached
// values know nothing of it): the registration whose revision wraps starts
// one new life, and its row already carries the new life number.
TEST_F(RevisionDbTest, ANewLifeStartsWhenRegistrationsCarryTheSequencePastItsMaximum) {
  Sql("SELECT setval('revisionsequence', 2147483647 - 1);");
  CRevisionState& state = CRevisionState::Instance();
  const std::string old_life = Sql("SELECT lifenum FROM currentrevision;");
  const std::string new_life = std::to_string(std::stoi(old_life) + 1);
  CRevision().Register(0x01010007);
  EXPECT_EQ(Sql("SELECT revision || ':' || lifenum FROM notify WHERE signal = 16842759;"), "2147483647:" + old_life);
  CRevision().Register(0x01020003);
  EXPECT_EQ(Sql("SELECT lifenum FROM notify WHERE signal = 16908291;"), new_life);
  EXPECT_LT(std::stoll(Sql("SELECT revision FROM notify WHERE signal = 16908291;")), 10) << "counted from the start";
  EXPECT_EQ(std::to_string(state.GetCurrent().lifenum), new_life);
  CRevision().Register(0x01030001);
  CRevision().Register(0x01010007);
  EXPECT_EQ(Sql("SELECT lifenum FROM currentrevision;"), new_life) << "one new life, not one per registration";
  EXPECT_EQ(Sql("SELECT string_agg(DISTINCT lifenum::text, ',') FROM notify;"), new_life);
  // Changes of the new life made elsewhere reach the check; our own do not.
  (void)CheckCount();
  CRevision().Register(0x01030001);
  Sql("UPDATE notify SET revision = nextval('revisionsequence') WHERE signal = 16908291;");
  EXPECT_EQ(CheckCount(), 1);
}

// The other process of the test below: this program again, registering
// one change of the signal on the database it is given.
int RegisterInAnotherProcess(const std::string& database, int32_t signal) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> env_text = {"TAV_REVISION_DB=" + database, "TAV_REVISION_SIGNAL=" + std::to_string(signal)};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TAV_REVISION_", 13) != 0) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char filter[] = "--gtest_filter=RevisionRegistrar.DISABLED_RegistersForTheParentProcess";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, filter, disabled, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RevisionRegistrar, DISABLED_RegistersForTheParentProcess) {
  const char* database = std::getenv("TAV_REVISION_DB");
  const char* signal = std::getenv("TAV_REVISION_SIGNAL");
  ASSERT_TRUE(database && signal);
  tavtest::PrivateDb();
  db::IDatabase* main_db = test::OpenConnection(database, nullptr);
  ASSERT_NE(main_db, nullptr);
  {
    CTAVDb main(main_db);
    CDbObject::SetDatabases(&main, &main);
    CRevision().Register(std::atoi(signal));
    CDbObject::SetDatabases(nullptr, nullptr);
  }
  main_db->Release();
}

// Two processes register at once: ours draws its revision first and is
// slow to commit it (a trigger holds its statement), the other draws the
// next one meanwhile. The other's registration ends only after ours was
// committed, so a check that sees the later revision has seen the earlier
// change too instead of skipping it for good.
TEST_F(RevisionDbTest, ARevisionDrawnFirstIsCommittedBeforeOneDrawnAfterIt) {
  constexpr int32_t kOurs = 0x01010007, kTheirs = 0x01020003;
  Sql("SELECT setval('revisionsequence', 50000000);");
  CRevision().Register(kOurs);  // both rows are made
  CRevision().Register(kTheirs);
  const std::string ours = "SELECT revision FROM notify WHERE signal = " + std::to_string(kOurs);
  const std::string before = Sql(ours);
  Sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$;");
  Sql("CREATE TRIGGER slow AFTER UPDATE ON notify FOR EACH ROW WHEN (NEW.signal = " + std::to_string(kOurs) +
      ") EXECUTE FUNCTION slow();");
  std::thread registering([] { CRevision().Register(kOurs); });
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    held = Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = '" + name_ + "'") ==
           "1";
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(held) << "our revision is drawn and not committed yet";
  EXPECT_EQ(RegisterInAnotherProcess(name_, kTheirs), 0);
  const std::string seen = Sql(ours);
  const std::string theirs = Sql("SELECT revision FROM notify WHERE signal = " + std::to_string(kTheirs));
  registering.join();
  EXPECT_NE(seen, before) << "the earlier draw is committed once the later one is";
  EXPECT_LT(std::stoll(seen), std::stoll(theirs));
}

TEST(RevisionState, TakeOwnChangesAnswersInSignalOrder) {
  CRevisionState& state = CRevisionState::Instance();
  state.TakeOwnChanges();
  EXPECT_TRUE(state.TakeOwnChanges().revisions.empty());
  state.RecordOwnChange(7, 30);
  state.RecordOwnChange(3, 40);
  state.RecordOwnChange(7, 50);
  const CRevisionState::Taken taken = state.TakeOwnChanges();
  EXPECT_EQ(taken.revisions, (std::vector<int32_t>{40, 30}));
  EXPECT_EQ(taken.highest, 40);
  EXPECT_EQ(state.TakeOwnChanges().highest, 0);
}

}  // namespace
}  // namespace tav
