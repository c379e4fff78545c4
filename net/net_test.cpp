// The net object as the module's sink: what each delivery puts into the
// main queue (code, source, cookie, payload bytes, confirmation text).
#include "net/net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "net/message_context.h"

namespace {

// Drives the net object through its sink calls and reads back what it queued. The fixture gives
// the single CNet instance a queue of its own; a test then makes a delivery, pops the result into
// an Entry and checks its code, source, cookie, payload and text. A context copy does not travel
// in the queue: the entry's cookie names it, and CNetContextRegistry::Take hands it over. The
// instance is shared by the whole process, so it is freed at the end of each test. The
// configuration test needs neither queue nor fixture.
struct Entry {
  uint32_t type = 0;
  CMainQueueSource source;
  uint32_t cookie = 0;
  IData* payload = nullptr;
  std::string text;
  // Gives up the payload reference that Pop left here. A copied Entry would release the same
  // reference twice, so entries stay where they are declared.
  ~Entry() {
    if (payload) payload->Release();
  }
  // The length is passed explicitly, so zero bytes inside a record survive; without a payload the
  // result is an empty string.
  std::string Bytes() const {
    return payload ? std::string(static_cast<const char*>(payload->GetData()), payload->GetSize()) : std::string();
  }
};

class NetSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)CNet::Instance().Init(nullptr, nullptr, &queue_); }
  // Empties the queue before the instance goes. Popping an entry does not remove its context copy,
  // so each left-over cookie is also taken and the copy dropped, or it would outlast the test.
  void TearDown() override {
    Entry e;
    while (Pop(e)) {
      (void)CNetContextRegistry::Take(e.cookie);
    }
    CNet::FreeInstance();
  }
  // Releases the previous payload first, so one Entry can serve a whole loop. The pointer is
  // cleared before the queue is asked, so a pop that delivers nothing leaves no released pointer
  // for the destructor. An entry of type 0 counts as none.
  bool Pop(Entry& e) {
    if (e.payload) e.payload->Release();
    e.payload = nullptr;
    return queue_.Pop(e.type, e.source, e.cookie, e.payload, e.text) == S_OK && e.type != 0;
  }
  CNet& net() { return CNet::Instance(); }
  CMainQueue queue_;
};

TEST_F(NetSinkTest, DocumentDeliveryCarriesAContextCopyAndTheConfirmationText) {
  CNetMessageContext ctx;
  std::strcpy(ctx.msgId, "A1");
  ctx.mailMsgId = "M7";
  ctx.body = {'x', 'y'};
  // Zeroed as a whole because the payload is compared byte for byte, the unused tail of the number
  // included.
  tavdata::CObjnumStruct number{};
  std::strcpy(number.objnum, "AGR1");
  net().OnNetCancelConf(ctx, number);
  Entry e;
  ASSERT_TRUE(Pop(e));
  EXPECT_EQ(e.type, netcode::eNetCancelConfQuery);
  EXPECT_EQ(e.source.dwSource, -1);
  // Message id and mail message id joined by ':', the form in which PostConfirm expects a message
  // to be named.
  EXPECT_EQ(e.text, "A1:M7");
  // The explicit 21 keeps the zeros: 4 characters and 17 zero bytes. Without it the string would
  // end after "AGR1".
  EXPECT_EQ(e.Bytes(), std::string("AGR1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 21));
  std::unique_ptr<CNetMessageContext> copy = CNetContextRegistry::Take(e.cookie);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->body, ctx.body);
  EXPECT_STREQ(copy->msgId, "A1");
}

TEST_F(NetSinkTest, RecordSizesOfTheFixedDeliveries) {
  CNetMessageContext ctx;
  std::strcpy(ctx.relatedId, "R5");
  struct Case {
    std::function<void()> deliver;
    uint32_t code;
    size_t size;
    uint32_t cookieKind;  // 1: a context copy
  };
  // One buffer holds the record and its attachment: 1440 + 1000 bytes, the 2440 expected below.
  // The marker in the last byte, index 2439, shows that the attachment is carried to its end.
  std::vector<uint8_t> freedoc(1440 + 1000, 0);
  auto* doc = reinterpret_cast<tavdata::CFreedocStruct*>(freedoc.data());
  doc->attachment_size = 1000;
  freedoc.back() = 0x5A;
  const std::vector<Case> cases = {
      {[&] { net().OnFatalError(E_NET_ERROR, ""); }, netcode::eNetFatalError, 5, 0},
      {[&] { net().OnNetTrash(CNetMessageContext(), "bad"); }, netcode::eNetTrashQuery, 327, 0},
      {[&] { net().OnNetFreedoc(ctx, *doc); }, netcode::eNetFreedocQuery, 2440, 1},
      {[&] { net().OnNetNotify(ctx, CNotifyInfo()); }, netcode::eNetNotifyQuery, 333, 1},
      {[&] { net().OnStateChange(5, 3); }, netcode::eNetStateChange, 4, 0},
  };
  // Each delivery is popped before the next is made, so the queue's priorities cannot reorder the
  // cases.
  for (const Case& c : cases) {
    c.deliver();
    Entry e;
    ASSERT_TRUE(Pop(e));
    EXPECT_EQ(e.type, c.code);
    EXPECT_EQ(e.payload->GetSize(), c.size);
    // The trash delivery is given a context too, yet its cookie is 0: the message is named by the
    // record and the text instead.
    if (c.cookieKind == 0) {
      EXPECT_EQ(e.cookie, 0u);
    }
    if (c.code == netcode::eNetFatalError) {
      EXPECT_EQ(e.Bytes().back(), '\0');
    }
    if (c.code == netcode::eNetTrashQuery) {
      const auto* t = static_cast<const tavdata::CTrashStruct*>(e.payload->GetData());
      EXPECT_EQ(t->incoming, 1);
      EXPECT_STREQ(t->reason, "bad");
      EXPECT_STREQ(t->e_mail, "-");  // no sender known: the required column is not left empty
      // Both ids of the empty context are empty, so only the separator remains.
      EXPECT_EQ(e.text, ":");
    }
    if (c.code == netcode::eNetFreedocQuery) {
      EXPECT_EQ(static_cast<uint8_t>(e.Bytes().back()), 0x5A);
    }
    // The notification itself is a default one, so "R5" can only come from the context's
    // relatedId.
    if (c.code == netcode::eNetNotifyQuery) {
      EXPECT_STREQ(static_cast<const tavdata::CNotifyStruct*>(e.payload->GetData())->src_id, "R5");
    }
    if (c.code == netcode::eNetStateChange) {
      // The four-byte record holds the first argument of OnStateChange(5, 3).
      const int32_t state = static_cast<const tavdata::CLongStruct*>(e.payload->GetData())->m_long;
      EXPECT_EQ(state, 5);
    }
    (void)CNetContextRegistry::Take(e.cookie);
  }
}

TEST_F(NetSinkTest, ATrashedMessageNamesItsSender) {
  CNetMessageContext ctx;
  std::strcpy(ctx.msgId, "M9");
  ctx.senderEmail = "centre@tav.test";
  net().OnNetTrash(ctx, "bad");
  Entry e;
  ASSERT_TRUE(Pop(e));
  ASSERT_EQ(e.type, netcode::eNetTrashQuery);
  const auto* t = static_cast<const tavdata::CTrashStruct*>(e.payload->GetData());
  EXPECT_STREQ(t->e_mail, "centre@tav.test");
  EXPECT_STREQ(t->msg_id, "M9");
}

// The attributes are kept in a std::map, so they come out sorted by name whatever order they are
// written in here: ticker, dn, serial becomes dn, serial, ticker.
TEST_F(NetSinkTest, SentSignaturesBecomeOneRowPerAttributeInNameOrder) {
  const std::vector<CSignatureAttrs> signatures = {{{"ticker", "A"}, {"dn", "CN=A"}, {"serial", "1"}},
                                                   {{"ticker", "B"}, {"dn", "CN=B"}, {"serial", "2"}}};
  net().OnSentSignAttrs(1, 1, "AGR1", signatures);
  Entry e;
  ASSERT_TRUE(Pop(e));
  EXPECT_EQ(e.type, netcode::eNetSaveSentSignAttrs);
  EXPECT_EQ(e.cookie, 1u);
  // Two signatures of three attributes make 6 rows. The check is an ASSERT because the loop below
  // would otherwise read past a shorter payload.
  ASSERT_EQ(e.payload->GetSize(), 6 * sizeof(tavdata::CSignatureAttributeStruct));
  const auto* rows = static_cast<const tavdata::CSignatureAttributeStruct*>(e.payload->GetData());
  const char* names[] = {"dn", "serial", "ticker", "dn", "serial", "ticker"};
  for (int i = 0; i < 6; ++i) {
    const int32_t signature = rows[i].signature;
    // Rows 0 to 2 belong to signature 0 and rows 3 to 5 to signature 1.
    EXPECT_EQ(signature, i / 3);
    EXPECT_STREQ(rows[i].attribute, names[i]);
    EXPECT_STREQ(rows[i].obj_num, "AGR1");
  }
  // Messages of no document are only logged.
  net().OnSentSignAttrs(0, 1, "AGR1", signatures);
  Entry none;
  EXPECT_FALSE(Pop(none));
}

// The tick is queued first and still popped second, so the order seen here comes from priority and
// not from arrival.
TEST_F(NetSinkTest, TickGoesLastAtPriorityZero) {
  net().OnTick();
  net().OnStateChange(3, 2);
  Entry first, second;
  ASSERT_TRUE(Pop(first));
  ASSERT_TRUE(Pop(second));
  EXPECT_EQ(first.type, netcode::eNetStateChange);
  EXPECT_EQ(second.type, netcode::eSysRevisionCheck);
  EXPECT_EQ(second.source.dwSource, 1);
  EXPECT_EQ(second.payload, nullptr);
}

}  // namespace

// The configuration is set on the net object through its setters, and the
// module gets every field of it in its own copy.
TEST(NetConfig, TheModuleGetsEveryFieldThatWasSet) {
  CNet& net = CNet::Instance();
  net.SetMailIni("mail.ini");
  net.SetCentreEmail("centre@tav");
  net.SetCentreTicker("TAV");
  net.SetCompanyCode("ZUL01");
  net.SetAgrPreamble("agr");
  net.SetSuretyPreamble("surety");
  net.SetCancelPreamble("cancel");
  net.SetBuyerSuretyText("buyer");
  net.SetSellerSuretyText("seller");
  net.SetAmdPreamble("amd");
  net.SetGoodsPreamble("goods");
  net.SetAmdGoodsPreamble("amdgoods");
  // Config() gives access to the object's own record, so these writes are seen by the later
  // net.Config(). Every number differs, so two swapped fields would show.
  tav::SNetConfig& c = net.Config();
  c.m_skipCount = 1;
  c.m_sendAttempts = 2;
  c.m_sendInterval = 3;
  c.m_netOff = true;
  c.m_notifyTimeout = 4;
  c.m_recvAttempts = 5;
  c.m_recvInterval = 6;
  const CNetConfig m = CNet::ModuleConfig(net.Config());
  EXPECT_EQ(m.mailIni + "|" + m.centreEmail + "|" + m.centreTicker + "|" + m.companyCode + "|" + m.agrPreamble + "|" +
                m.suretyPreamble + "|" + m.cancelPreamble + "|" + m.buyerSuretyText + "|" + m.sellerSuretyText + "|" +
                m.amdPreamble + "|" + m.goodsPreamble + "|" + m.goodsAmdPreamble,
            "mail.ini|centre@tav|TAV|ZUL01|agr|surety|cancel|buyer|seller|amd|goods|amdgoods");
  // Two fields change on the way: m_notifyTimeout arrives as pollPeriod (4), and the flag m_netOff
  // arrives as the number 1.
  EXPECT_EQ(std::vector<int32_t>(
                {m.skipCount, m.sendAttempts, m.sendInterval, m.netOff, m.pollPeriod, m.recvAttempts, m.recvInterval}),
            std::vector<int32_t>({1, 2, 3, 1, 4, 5, 6}));
  // There is no fixture here to do this, and the settings must not stay with the shared instance
  // for later tests.
  CNet::FreeInstance();
}
