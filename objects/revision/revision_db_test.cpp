// The revision counter on the real server: own changes recorded and left
// out, a change made elsewhere reported, and a new life of the sequence
// whose changes are not hidden by the highest revision of the old one.
#include <gtest/gtest.h>

#include <string>

#include "objects/base/object_test_support.h"
#include "objects/lists/document_lists.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"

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
