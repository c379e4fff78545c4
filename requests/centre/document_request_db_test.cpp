// An operator asks the centre for one agreement or freedoc on the real
// server: the request flag set and the request message journalled in one
// transaction, the message handed to the network module only after the
// commit; an archived document brought back first; a number stored nowhere
// asked for all the same; refused under another operator's lock, without
// the edit right, or with the module switched off.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/testing/recording_net.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/centre/server_query.h"
#include "requests/frame/net_module.h"
#include "requests/testing/composer_net_stand_in.h"
#include "requests/testing/document_fixture.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

namespace agr = tav::agr_status;
namespace doc = tav::doc_status;

// The module's request composers, with the id and body the module gives
// the message.
class CRequestComposerNet : public tav::test::CComposerNetStandIn {
 public:
  using CComposerNetStandIn::CComposerNetStandIn;
  ResultCode RequestAgreement(const std::string& n, ComposeResultPtr& r) override {
    return Finish(CComposerNetStandIn::RequestAgreement(n, r), r);
  }
  ResultCode RequestFreedoc(const std::string& n, ComposeResultPtr& r) override {
    return Finish(CComposerNetStandIn::RequestFreedoc(n, r), r);
  }

 private:
  ResultCode Finish(ResultCode rc, ComposeResultPtr& r) {
    if (Failed(rc)) return rc;
    std::snprintf(r->msgId, sizeof r->msgId, "REQ%03d", ++count_);
    r->type = 596;
    const std::string body = "{1:F01}{4:request}";
    r->body.assign(body.begin(), body.end());
    return rc;
  }
  int count_ = 0;
};

class DocumentRequestCentreDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    Rights(TAVConnectionSink::kEditRight);
    SetRequestNet(&net_);
    IComposerNet::SetInstance(&composer_);
  }
  void TearDown() override {
    IComposerNet::SetInstance(nullptr);
    SetRequestNet(nullptr);
    DocumentRequestDbTest::TearDown();
  }
  std::vector<std::string> Posts() const {
    std::vector<std::string> out;
    for (const std::string& c : net_.calls)
      if (c.rfind("PostCommand", 0) == 0) out.push_back(c);
    return out;
  }

  tav::test::CRecordingNet net_;
  CRequestComposerNet composer_{net_};
};

TEST_F(DocumentRequestCentreDbTest, AStoredAgreementIsMarkedAndItsRequestJournalledThenPosted) {
  StoreAgreement("A-1", agr::AGREEMENT_REGISTERED);
  const auto reply = AskText<CTavAgreementQuery>("A-1");
  EXPECT_EQ(reply.header.type, trs::eSentReply);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT request FROM agr WHERE agrnum = 'A-1';"), "1");
  EXPECT_EQ(Sql("SELECT type || ':' || subtype || ':' || incoming FROM message WHERE agrnum = 'A-1';"), "596:25:2")
      << "journalled as a request, waiting to be sent";
  EXPECT_EQ(net_.calls, (std::vector<std::string>{"RequestAgreement A-1", "PostCommand A-1"}));
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(net_.posted[0]->saved, 1);
  EXPECT_TRUE(LogHas("Пользователь oper запрашивает договор [A-1] у сервера."_cp));
  EXPECT_TRUE(LogHas("Запрос договора [A-1] переправлен на сервер."_cp));
}

TEST_F(DocumentRequestCentreDbTest, AnArchivedFreedocComesBackAndANumberStoredNowhereIsAskedForAllTheSame) {
  StoreFreedoc("D-H", doc::FREEDOC_REGISTERED, 0, true);
  EXPECT_EQ(AskText<CTavFreedocQuery>("D-H").header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT request FROM freedoc WHERE docnum = 'D-H';"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM freedochistory;"), "0");
  ASSERT_FALSE(other_.sent.empty());
  EXPECT_EQ(other_.sent[0].header.type, trs::eExtractFreedocNotify);
  EXPECT_EQ(Sql("SELECT subtype FROM message WHERE agrnum = 'D-H';"), "28");

  EXPECT_EQ(AskText<CTavAgreementQuery>("NONE").header.rc, S_OK);
  EXPECT_EQ(Posts(), (std::vector<std::string>{"PostCommand D-H", "PostCommand NONE"}));
}

// The request committed but the module did not take its message: the
// operator is told it was sent (the work is done and kept), the message
// waits in its row for the next start, and the failed post is logged.
TEST_F(DocumentRequestCentreDbTest, APostFailingAfterTheCommitAnswersSuccessAndLeavesTheRowWaiting) {
  StoreAgreement("A-3", agr::AGREEMENT_REGISTERED);
  net_.post_result = E_NET_ERROR;
  const auto reply = AskText<CTavAgreementQuery>("A-3");
  EXPECT_EQ(reply.header.type, trs::eSentReply);
  EXPECT_EQ(reply.header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT request FROM agr WHERE agrnum = 'A-3';"), "1");
  EXPECT_EQ(Sql("SELECT incoming FROM message WHERE agrnum = 'A-3';"), "2");
  EXPECT_EQ(Posts(), (std::vector<std::string>{"PostCommand A-3"}));
  EXPECT_TRUE(LogHas(std::string("Сообщение для сервера ТАВ сохранено, но не передано модулю Net (запрос "
                                 "class CTavAgreementQuery). RC: "_cp) +
                     std::to_string(E_NET_ERROR)));
}

// A commit that fails posts nothing; a refusal before the transaction
// writes nothing.
TEST_F(DocumentRequestCentreDbTest, NothingIsSentUnlessTheRequestCommitted) {
  StoreAgreement("A-2", agr::AGREEMENT_REGISTERED);
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  Sql("CREATE CONSTRAINT TRIGGER fault AFTER INSERT ON message DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
      "FUNCTION refuse();");
  auto reply = AskText<CTavAgreementQuery>("A-2");
  EXPECT_EQ(reply.header.type, trs::eUpdateReply);
  EXPECT_NE(reply.header.rc, S_OK);
  EXPECT_TRUE(Posts().empty()) << "the commit failed: nothing sent";
  EXPECT_EQ(Sql("SELECT request || ' ' || (SELECT count(*) FROM message) FROM agr WHERE agrnum = 'A-2';"), "0 0");
  EXPECT_TRUE(LogHas("Запрос договора [A-2] не удалось переправить на сервер."_cp));
  Sql("DROP TRIGGER fault ON message;");

  net_.state = 7;  // switched off by the configuration
  reply = AskText<CTavAgreementQuery>("A-2");
  EXPECT_EQ(reply.header.rc, E_NET_ERROR);
  EXPECT_EQ(Sql("SELECT request || ' ' || (SELECT count(*) FROM message) FROM agr WHERE agrnum = 'A-2';"), "0 0");
  net_.state = 3;

  tav::CAgreement locked;
  locked.SetAgrNum("A-2");
  CLockManager::Instance().LockAgreement(&locked, &other_);
  EXPECT_EQ(AskText<CTavAgreementQuery>("A-2").header.rc, E_LOCK);
  CLockManager::Instance().UnlockAgreement(&locked);

  Rights(TAVConnectionSink::kHandbookEditRight);
  EXPECT_EQ(AskText<CTavAgreementQuery>("A-2").header.rc, E_ACCESSDENIED) << "the edit right is needed";
  EXPECT_TRUE(Posts().empty());
}

}  // namespace
