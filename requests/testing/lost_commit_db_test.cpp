// Operator requests whose commit loses its answer: the main connection
// goes through a proxy that cuts it at the COMMIT of the request's own
// transaction, after forwarding it (stored, its answer lost) or before
// (nothing stored), and, for the case in which what became of it cannot
// be learned, takes no new connection for a while. The operator is told
// the truth: done (the number, the stored record), refused with nothing
// stored, or not known with where to look; an operator who tries again
// after a refusal and looks first when told the outcome is not known ends
// with one agreement and one signature sent, as psql shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/connection/database.h"
#include "database/connection/host_watch.h"
#include "objects/documents/agreement_status.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/reads/read_query.h"
#include "requests/testing/operator_round_fixture.h"
#include "requests/update/document_update.h"
#include "tests/support/pg_cut_proxy.h"
#include "tests/support/valid_agreement.h"

namespace {

using namespace tav::test;
namespace agr = tav::agr_status;
using Cut = tavtest::PgCutProxy::Cut;

const char* const kUnknown = "The outcome is not known: the commit was sent to the database, but the connection was "
                             "lost before its answer, and within 2 s it could not be learned whether it was stored (";

class LostCommitRequestDbTest : public OperatorRoundDbTest {
 protected:
  void SetUp() override {
    OperatorRoundDbTest::SetUp();
    const auto& pg = tavtest::PrivateDb();
    proxy_ = std::make_unique<tavtest::PgCutProxy>(pg.dir + "/.s.PGSQL." + pg.port);
    ASSERT_TRUE(proxy_->ok());
    // The main connection from now on through the proxy.
    main_db_->Close();
    main_db_->SetDSN(proxy_->ConnectionText(pg.main_dsn, name_).c_str());
    ASSERT_EQ(main_db_->Open(""), S_OK);
    tav::db::HostWatch::SetBound(2);
  }
  void TearDown() override {
    tav::db::HostWatch::SetBound(0);
    OperatorRoundDbTest::TearDown();
    proxy_.reset();
  }

  SAnswer NewAgreement() {
    Payload<tavdata::CAgreementStruct> fresh;
    tav::test::FillValidAgreement(*fresh, agr::DRAFT);
    return Oper<CInsertAgrQuery>(fresh.get());
  }
  // What the operator does with the answer to a new agreement: tries again
  // after a refusal; when the outcome is not known, looks for the
  // agreement the refusal names first and tries again only when it is not
  // there. The number the operator ends with.
  std::string AsTheOperator(const SAnswer& first) {
    if (first.rc() == S_OK) return first.text();
    const std::string said = first.text();
    if (said.find("The outcome is not known") != std::string::npos) {
      const size_t at = said.find("Look for agreement ");
      const size_t from = at + 19;
      const std::string number = at == std::string::npos ? "" : said.substr(from, said.find(' ', from) - from);
      if (!number.empty() && OperText<CReadAgrQuery>(number).rc() == S_OK) return number;
    }
    const SAnswer second = NewAgreement();
    EXPECT_EQ(second.rc(), S_OK) << second.text();
    return second.text();
  }

  // A stored agreement of the status, complete enough to be signed.
  static void Store(const std::string& number, int32_t status) {
    tav::CAgreement a;
    tavdata::CAgreementStruct* r = a.GetRecord();
    tav::test::FillValidAgreement(*r, status);
    Put(r->agrnum, number.c_str());
    Put(r->bclist, "RU");
    Put(r->sclist, "RU");
    a.StampTimes();
    a.Insert();
  }

  std::unique_ptr<tavtest::PgCutProxy> proxy_;
};

TEST_F(LostCommitRequestDbTest, AnAgreementsInsertIsAnsweredByWhatWasStoredAndMadeOnce) {
  struct Case {
    const char* what;
    Cut cut;
    bool refuse_new;
    ResultCode first_answer;
    const char* stored_after_first;  // agreements psql finds after the first answer
  };
  const Case cases[] = {
      {"stored, its answer lost", Cut::kAfterCommit, false, S_OK, "1"},
      {"never committed", Cut::kBeforeCommit, false, E_DB_NO_CONNECTION, "0"},
      {"stored, and no session within the bound", Cut::kAfterCommit, true, E_DB_NO_CONNECTION, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM agr; DELETE FROM event;");
    const int cuts = proxy_->Cuts();
    proxy_->Arm("INSERT INTO \"agr\"", c.cut);
    proxy_->RefuseNew(c.refuse_new);
    const SAnswer first = NewAgreement();
    proxy_->RefuseNew(false);
    EXPECT_EQ(proxy_->Cuts(), cuts + 1);
    EXPECT_EQ(first.rc(), c.first_answer) << first.text();
    EXPECT_EQ(Sql("SELECT count(*) FROM agr;"), c.stored_after_first);
    if (c.first_answer == S_OK) {
      EXPECT_EQ(first.type(), trs::eAddReply);
      // The stored record read back is the one answered.
      const SAnswer read = OperText<CReadAgrQuery>(first.text());
      EXPECT_EQ(read.rc(), S_OK);
      EXPECT_EQ(read.field("agrnum"), first.text());
    } else if (c.refuse_new) {
      EXPECT_EQ(first.text().rfind(kUnknown, 0), 0u) << first.text();
      EXPECT_NE(first.text().find("). Look for agreement "), std::string::npos) << first.text();
      EXPECT_NE(first.text().find(" in the list of agreements before creating it again: if it is there, it was "
                                  "stored."),
                std::string::npos)
          << first.text();
    } else {
      // Refused as a lost connection, nothing stored: never "not known".
      EXPECT_EQ(first.text().find("not known"), std::string::npos) << first.text();
    }
    const std::string kept = AsTheOperator(first);
    // One agreement for the operator's one intent, its journal event once.
    EXPECT_EQ(Sql("SELECT string_agg(agrnum, ',') FROM agr;"), kept);
    EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE agrnum = '" + kept + "';"), "1");
  }
}

// A status change and a signature (the signed status composes the message
// to the centre in the same transaction and hands it over after the
// commit): stored with its answer lost, it is answered as done and its
// message handed over once; a second try is refused as no transition and
// sends nothing more. Never committed: refused, nothing changed or sent,
// and the second try does it.
TEST_F(LostCommitRequestDbTest, AStatusChangeAndASignatureAreAnsweredByWhatWasStoredAndSignedOnce) {
  struct Case {
    const char* what;
    Cut cut;
    int32_t from;
    int32_t to;
    int32_t stored;  // the status stored once it was done
    size_t sent;     // messages handed to the module once it was done
  };
  const Case cases[] = {
      {"a status change, stored", Cut::kAfterCommit, agr::DRAFT, agr::CONF_PRESIGN, agr::CONF_PRESIGN, 0},
      {"a status change, never committed", Cut::kBeforeCommit, agr::DRAFT, agr::CONF_PRESIGN, agr::CONF_PRESIGN, 0},
      {"a signature, stored", Cut::kAfterCommit, agr::CONF_PRESIGN, agr::CONF_SIGNED, agr::CONF_SENT, 1},
      {"a signature, never committed", Cut::kBeforeCommit, agr::CONF_PRESIGN, agr::CONF_SIGNED, agr::CONF_SENT, 1},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = "AB1__." + std::to_string(900 + ++serial);
    Store(n, c.from);
    net_.posted.clear();
    const std::string messages_before = Sql("SELECT count(*) FROM message;");
    proxy_->Arm("UPDATE \"agr\"", c.cut);
    const SAnswer first = Change<CChangeAgrStatusQuery>(source_, n, c.to, "");
    EXPECT_EQ(proxy_->Cuts(), serial);
    const bool stored = c.cut == Cut::kAfterCommit;
    EXPECT_EQ(first.rc(), stored ? S_OK : E_DB_NO_CONNECTION) << first.text();
    EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = '" + n + "';"), Num(stored ? c.stored : c.from));
    EXPECT_EQ(net_.posted.size(), stored ? c.sent : 0u);
    // The operator tries again after a refusal (and a signature, to be
    // sure, after its success too): the change is made once, the
    // signature sent once.
    if (!stored || c.sent > 0) {
      const SAnswer second = Change<CChangeAgrStatusQuery>(source_, n, c.to, "");
      EXPECT_EQ(second.rc(), stored ? E_INVALIDARG : S_OK) << second.text();
    }
    EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = '" + n + "';"), Num(c.stored));
    EXPECT_EQ(net_.posted.size(), c.sent);
    EXPECT_EQ(std::stoi(Sql("SELECT count(*) FROM message;")) - std::stoi(messages_before), static_cast<int>(c.sent));
    // Its journal holds the steps an uncut one's does, each once.
    const std::string control = "AB1__." + std::to_string(800 + serial);
    Store(control, c.from);
    net_.posted.clear();
    ASSERT_EQ(Change<CChangeAgrStatusQuery>(source_, control, c.to, "").rc(), S_OK);
    const std::string steps = "SELECT string_agg(event::text, ' ' ORDER BY event) FROM event WHERE agrnum = '";
    EXPECT_EQ(Sql(steps + n + "';"), Sql(steps + control + "';"));
    EXPECT_FALSE(Sql(steps + n + "';").empty());
  }
}

// What cannot be learned is said with the document and where to look, for
// a status change as for an insert.
TEST_F(LostCommitRequestDbTest, AStatusChangeWhoseOutcomeIsNotKnownSaysWhereToLook) {
  const std::string n = "AB1__.950";
  StoreAgreement(n.c_str(), agr::DRAFT);
  proxy_->Arm("UPDATE \"agr\"", Cut::kAfterCommit);
  proxy_->RefuseNew(true);
  const SAnswer answer = Change<CChangeAgrStatusQuery>(source_, n, agr::CONF_PRESIGN, "");
  proxy_->RefuseNew(false);
  EXPECT_EQ(answer.rc(), E_DB_NO_CONNECTION);
  EXPECT_EQ(answer.text().rfind(kUnknown, 0), 0u) << answer.text();
  EXPECT_NE(answer.text().find("). Look at agreement " + n +
                               " and its status in the list of agreements before sending the change again: the "
                               "change may be stored."),
            std::string::npos)
      << answer.text();
  // It was stored.
  EXPECT_EQ(Sql("SELECT status FROM agr WHERE agrnum = '" + n + "';"), Num(agr::CONF_PRESIGN));
}

// A user's record: stored with its answer lost, the administrator is told
// it was added; when that cannot be learned, where to look.
TEST_F(LostCommitRequestDbTest, AUsersRecordIsAnsweredByWhatWasStored) {
  struct Case {
    const char* name;
    bool refuse_new;
    ResultCode answer;
  };
  const Case cases[] = {{"newbie", false, S_OK}, {"nobody", true, E_DB_NO_CONNECTION}};
  int32_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload<tavdata::CUserStruct> user;
    user->id = ++id;
    Put(user->name, c.name);
    Put(user->fio, "New Operator");
    user->perms = static_cast<int32_t>(TAVConnectionSink::kViewRight);
    proxy_->Arm("INSERT INTO \"user\"", Cut::kAfterCommit);
    proxy_->RefuseNew(c.refuse_new);
    const SAnswer answer = Oper<CInsertUserQuery>(user.get());
    proxy_->RefuseNew(false);
    EXPECT_EQ(answer.rc(), c.answer) << answer.text();
    if (c.refuse_new) {
      EXPECT_EQ(answer.text().rfind(kUnknown, 0), 0u) << answer.text();
      EXPECT_NE(answer.text().find("). Look for user " + std::string(c.name) +
                                   " in the list of users before adding it again: if it is there, it was stored."),
                std::string::npos)
          << answer.text();
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE name = '" + std::string(c.name) + "';"), "1");
  }
}

}  // namespace
