// Offers and acceptances of the counterparty on the real server: an
// amendment stored new or updated under the number built from its
// agreement, with the agreement's accounts and its view of the amendment
// in progress; a free-format document offered or accepted with the
// signatures of the message; an acceptance of a document stored nowhere
// refused, trashed and confirmed, with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/testing/recording_net.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/deliveries/net_edit_query.h"
#include "requests/frame/net_module.h"
#include "requests/testing/document_fixture.h"
#include "transport/message_types.h"

using namespace tav::literals;

namespace {

namespace agr = tav::agr_status;
namespace amd = tav::amd_status;
namespace doc = tav::doc_status;
using tav::test::Put;

// Fixture for offers and acceptances received from the centre. A test builds a message with
// Context, runs a query on it, then reads the tables through Sql, the notices through other_ and
// the network calls through net_.
class NetOfferQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last. The network pointer is cleared in between,
    // because net_ is a member of the test object and must not stay installed after it is gone.
    DocumentRequestDbTest::SetUp();
    SetRequestNet(&net_);
    net_source_.dwSource = kSourceNet;
  }
  void TearDown() override {
    SetRequestNet(nullptr);
    DocumentRequestDbTest::TearDown();
  }
  // Builds the received message with fixed ids, "M1" and "mail1". The confirmation is therefore
  // expected as "M1:mail1" and a trash row under "M1". The number goes into objNum alone; the
  // payload carries its own.
  std::unique_ptr<SInMsg> Context(const std::string& number) {
    auto c = std::make_unique<SInMsg>();
    Put(c->msgId, "M1");
    Put(c->objNum, number.c_str());
    c->mailMsgId = "mail1";
    c->type = 598;
    c->subtype = 1;
    c->msgClass = 1;
    const std::string body = "{1:F01 offer}";
    c->body.assign(body.begin(), body.end());
    // The third member of SYSTEMTIME is the day of the week, so 4 means Thursday and the 17 after
    // it is the day of the month. Both agree with the date in the signature below.
    c->arrivalTime = SYSTEMTIME{2026, 12, 4, 17, 9, 0, 0, 0};
    // The free-format test expects owner1 in offer_sign and owner3 in accept_sign, so the two
    // names must differ for a swap to show.
    c->owner1 = "offeror";
    c->owner3 = "acceptor";
    c->signatures.push_back({{"serial", "0A"}, {"date", "17.12.2026 09:00:00"}});
    return c;
  }
  // Runs one amendment delivery through the given query type, so that an offer and an acceptance
  // can be sent with the same payload.
  template <class Query>
  void DeliverAmendment(const char* agrnum, uint8_t tag, int32_t status) {
    tav::test::Payload<tavdata::CAmendmentStruct> payload;
    // Deliberately not the real number. The tests find the row under the number made of agreement,
    // tag and initiator: "A-1", 1 and 'c' give "A-1-1c". A query that trusted this field would
    // store it as "wrong".
    Put(payload->amdnum, "wrong");
    Put(payload->agrnum, agrnum);
    payload->amdtag = tag;
    payload->initiator = 'c';
    payload->status = status;
    payload->unitsn = 42;
    // Earlier records are dropped, so the checks after a second delivery in the same test cannot
    // be met by what the first one sent.
    other_.sent.clear();
    net_.calls.clear();
    // std::to_string takes the uint8_t tag as an integer, so 1 becomes "1" and not a control
    // character.
    Query query(&net_source_, Context(std::string(agrnum) + "-" + std::to_string(tag) + "c"), payload.get());
    query.Execute();
  }
  // Keeps the order of sending, so comparing the result with a list checks the sequence of the
  // notices as well as their kinds.
  std::vector<uint32_t> NoticeCodes() const {
    std::vector<uint32_t> codes;
    for (const auto& p : other_.sent) codes.push_back(p.header.type);
    return codes;
  }
  bool Confirmed() const {
    return std::find(net_.calls.begin(), net_.calls.end(), "PostConfirm M1:mail1") != net_.calls.end();
  }

  tav::test::CRecordingNet net_;
  CSignalSource net_source_;
};

// Offer first, then acceptance of the same amendment: the first adds the row, the second must find
// and update it.
TEST_F(NetOfferQueryDbTest, AnAmendmentOfferIsStoredWithTheAgreementsAccountsAndAnnounced) {
  StoreAgreement("A-1", agr::AGREEMENT_REGISTERED);
  // Two different values, so that the amendment's " 5 6" below can come from the agreement alone
  // and a mix-up of seller and buyer would show.
  Sql("UPDATE agr SET seller_sch_id = 5, buyer_bacc_id = 6 WHERE agrnum = 'A-1';");
  DeliverAmendment<CNetAmdOfferQuery>("A-1", 1, amd::OFFER_SENT);
  EXPECT_EQ(Sql("SELECT status || ' ' || request || ' ' || seller_sch_id || ' ' || buyer_bacc_id FROM amdagr WHERE "
                "amdnum = 'A-1-1c';"),
            std::to_string(amd::OFFER_RECEIVED) + " 1 5 6");
  EXPECT_EQ(Sql("SELECT a_id || ' ' || a_status FROM agr WHERE agrnum = 'A-1';"),
            "A-1-1c " + std::to_string(amd::OFFER_RECEIVED));
  // The event is journalled under the agreement's number, while the message row below is kept
  // under the amendment's.
  EXPECT_EQ(Sql("SELECT object || ':' || event || ':' || \"user\" FROM event WHERE agrnum = 'A-1';"),
            "0:" + std::to_string(amd::OFFER_RECEIVED) + ":tav");
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE agrnum = 'A-1-1c';"), "1");
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eAddAmendmentNotify, trs::eUpdateAgreementNotify}));
  EXPECT_TRUE(Confirmed());
  EXPECT_TRUE(LogHas("Получена оферта по допсоглашению wrong [OFFER_SENT]."_cp));
  EXPECT_TRUE(LogHas("Для допсоглашения [A-1-1c] [D_OFFER_RECEIVED] отсутствует Оферта."_cp));
  EXPECT_TRUE(LogHas("Оферта по допсоглашению [A-1-1c] сохранена в базе данных."_cp));

  // The offer left the flag at 1. With 0 here, an acceptance that wrote the flag anew could be
  // told from one that leaves it alone.
  Sql("UPDATE amdagr SET request = 0 WHERE amdnum = 'A-1-1c';");
  // The payload status is the same as for the offer. The stored ACCEPT_RECEIVED thus follows from
  // the query type and not from the status received.
  DeliverAmendment<CNetAmdAcceptQuery>("A-1", 1, amd::OFFER_SENT);
  EXPECT_EQ(Sql("SELECT status || ' ' || request FROM amdagr WHERE amdnum = 'A-1-1c';"),
            std::to_string(amd::ACCEPT_RECEIVED) + " 0")
      << "updated whatever its request flag, which is kept";
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateAmendmentNotify, trs::eUpdateAgreementNotify}));
  EXPECT_TRUE(LogHas("Акцепт по допсоглашению [A-1-1c] сохранен в базе данных."_cp));
}

// No agreement is stored beforehand, so there are no accounts to copy and no row to refresh. The
// delivery must still succeed, with tag 2 giving "NOAGR-2c".
TEST_F(NetOfferQueryDbTest, AnAmendmentOfAnUnknownAgreementIsStoredAloneAndBothNoticesGo) {
  DeliverAmendment<CNetAmdOfferQuery>("NOAGR", 2, amd::OFFER_SENT);
  EXPECT_EQ(Sql("SELECT status FROM amdagr WHERE amdnum = 'NOAGR-2c';"), std::to_string(amd::OFFER_RECEIVED));
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eAddAmendmentNotify, trs::eUpdateAgreementNotify}));
}

TEST_F(NetOfferQueryDbTest, AFreedocOfferAndItsAcceptanceCarryTheMessagesSignatures) {
  tav::test::Payload<tavdata::CFreedocStruct> payload;
  Put(payload->docnum, "D-1");
  payload->status = doc::OFFER_SENT;
  Put(payload->partinit, "CD2");
  Put(payload->partconf, "AB1");
  {
    CNetFreedocOfferQuery offer(&net_source_, Context("D-1"), payload.get());
    offer.Execute();
  }
  EXPECT_EQ(Sql("SELECT status || ' ' || request || ' ' || offer_sign FROM freedoc WHERE docnum = 'D-1';"),
            std::to_string(doc::OFFER_RECEIVED) + " 1 offeror");
  EXPECT_TRUE(LogHas("Для договора свободного формата [D-1] [D_OFFER_RECEIVED] отсутствует Оферта."_cp));
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eAddFreedocNotify}));
  other_.sent.clear();
  // The acceptance carries just the document number. Everything else, the offer's signature
  // included, has to come from the stored row, which is why offer_sign is checked again below.
  tav::test::Payload<tavdata::CObjnumStruct> number = tav::test::Payload<tavdata::CObjnumStruct>::Text("D-1");
  {
    CNetFreedocAcceptQuery accept(&net_source_, Context("D-1"), number.get());
    accept.Execute();
  }
  EXPECT_EQ(Sql("SELECT status || ' ' || offer_sign || ' ' || accept_sign FROM freedoc WHERE docnum = 'D-1';"),
            std::to_string(doc::ACCEPT_RECEIVED) + " offeror acceptor");
  // Free-format documents are journalled with object 2, where the amendment's event had 0.
  // Ordering by id shows the offer's event written before the acceptance's.
  EXPECT_EQ(Sql("SELECT string_agg(object || ':' || event, ' ' ORDER BY id) FROM event WHERE agrnum = 'D-1';"),
            "2:" + std::to_string(doc::OFFER_RECEIVED) + " 2:" + std::to_string(doc::ACCEPT_RECEIVED));
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eUpdateFreedocNotify}));
  EXPECT_TRUE(LogHas("Акцепт по договору свободного формата [D-1] сохранен в базе данных."_cp));
}

TEST_F(NetOfferQueryDbTest, AnArchivedFreedocIsBroughtBackBeforeItsAcceptance) {
  // The last argument puts the document into the archive, so the acceptance finds it in
  // freedochistory and not in freedoc.
  StoreFreedoc("D-H", doc::OFFER_DELIVERED, 0, true);
  tav::test::Payload<tavdata::CObjnumStruct> number = tav::test::Payload<tavdata::CObjnumStruct>::Text("D-H");
  CNetFreedocAcceptQuery accept(&net_source_, Context("D-H"), number.get());
  accept.Execute();
  EXPECT_EQ(Sql("SELECT status FROM freedoc WHERE docnum = 'D-H';"), std::to_string(doc::ACCEPT_RECEIVED));
  EXPECT_EQ(Sql("SELECT count(*) FROM freedochistory;"), "0");
  // The order matters: operators hear that the document is back before they hear that it changed.
  EXPECT_EQ(NoticeCodes(), (std::vector<uint32_t>{trs::eExtractFreedocNotify, trs::eUpdateFreedocNotify}));
}

// FinishReceivedMessage posts no confirmation for an uncommitted message, so the trash row and the
// confirmation checked together here show a refusal handled apart from an ordinary failure.
TEST_F(NetOfferQueryDbTest, AnAcceptanceOfAnUnknownFreedocWritesNothingAndIsTrashedAndConfirmed) {
  tav::test::Payload<tavdata::CObjnumStruct> number = tav::test::Payload<tavdata::CObjnumStruct>::Text("D-X");
  CNetFreedocAcceptQuery accept(&net_source_, Context("D-X"), number.get());
  accept.Execute();
  EXPECT_FALSE(accept.IsCommitted());
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM freedoc) || ' ' || (SELECT count(*) FROM message) || ' ' || (SELECT "
                "count(*) FROM event);"),
            "0 0 0");
  EXPECT_TRUE(LogHas("Получен Акцепт на отсутствующий договор свободного формата [D-X]."_cp));
  EXPECT_TRUE(LogHas("Акцепт по договору свободного формата [D-X] не удалось сохранить в базе данных."_cp));
  EXPECT_EQ(Sql("SELECT msg_id FROM trash;"), "M1");
  EXPECT_TRUE(Confirmed()) << "it can never apply";
  EXPECT_TRUE(other_.sent.empty());
}

// A failure of a write inside the transaction (the agreement's refresh)
// takes back the amendment, the journal row and the event.
TEST_F(NetOfferQueryDbTest, AFailedAgreementRefreshTakesTheAmendmentBack) {
  StoreAgreement("A-F", agr::AGREEMENT_REGISTERED);
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;");
  // The trigger fires on updates of agr alone, so storing the amendment is not refused in itself.
  // The exception raised aborts the whole transaction in PostgreSQL, and the three counts below
  // must then all be 0.
  Sql("CREATE TRIGGER fault BEFORE UPDATE ON agr FOR EACH ROW EXECUTE FUNCTION refuse();");
  DeliverAmendment<CNetAmdOfferQuery>("A-F", 1, amd::OFFER_SENT);
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM amdagr) || ' ' || (SELECT count(*) FROM message) || ' ' || (SELECT "
                "count(*) FROM event);"),
            "0 0 0");
  // Notices follow the commit, so a delivery that rolled back announces nothing.
  EXPECT_TRUE(other_.sent.empty());
  EXPECT_FALSE(Confirmed());
  // The trash row survives the rollback because it is written in a transaction of its own. Its
  // presence also shows that a raised exception does not count as a failure that a retry mends.
  EXPECT_EQ(Sql("SELECT msg_id FROM trash;"), "M1");
  EXPECT_TRUE(LogHas("Оферту по допсоглашению [A-F-1c] не удалось сохранить в базе данных."_cp));
}

}  // namespace
