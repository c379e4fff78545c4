// The composers on the real server: the Message row and the log line of
// each kind of message, the Event row of each document composer, the
// journal subtypes of the requests, and the failures that store or queue
// nothing. The net object is a recording stand-in that builds the bodies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/messages/msg.h"

using namespace tav::literals;

namespace {

// Builds a message of the given head for every compose call, or nothing;
// records what is posted.
class FakeNet : public IComposerNet {
 public:
  void ComposeAgreementMessage(ComposeResultPtr& r, const tavdata::CAgreementStruct& a, const std::string&) override {
    Fill(r, a.agrnum);
  }
  void ComposeAmendmentMessage(ComposeResultPtr& r, const tavdata::CAmendmentStruct& a, const std::string&) override {
    // Passes the amendment's own number, not the agreement's, which is how a number longer than
    // the agrnum column reaches the Message row.
    Fill(r, a.amdnum);
  }
  void ComposeFreedocMessage(ComposeResultPtr& r, const tavdata::CFreedocStruct& d, const std::string&) override {
    // Seen after the composer has limited the size, so the tests read here what would really be
    // sent.
    freedoc_attachment = d.attachment_size;
    Fill(r, d.docnum);
  }
  void ComposeOfferRefusal(ComposeResultPtr& r, int32_t, const std::string& number, const std::string&,
                           const std::string&) override {
    Fill(r, number);
  }
  ResultCode RequestAgreement(const std::string& number, ComposeResultPtr& r) override {
    // The message is filled even when rc is a failure, so a test that expects a throw proves the
    // composer goes by the code and not by the content.
    Fill(r, number);
    return rc;
  }
  ResultCode RequestFreedoc(const std::string& number, ComposeResultPtr& r) override {
    Fill(r, number);
    return rc;
  }
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    Fill(r, a.agrnum);
    return rc;
  }
  ResultCode PostCommand(const ComposeResultPtr& r) override {
    // Keeps a copy rather than the shared pointer, so a later change to the message, such as the
    // temporary subtype, cannot alter what was recorded as posted.
    posted.push_back(*r);
    return post_rc;
  }

  // Like the net object: the number always, the rest only for a status
  // that sends a message.
  void Fill(ComposeResultPtr& r, const std::string& number) {
    std::strncpy(r->objNum, number.c_str(), sizeof r->objNum - 1);
    // Type 0 leaves id and body empty and does not advance the counter.
    if (type == 0) return;
    // Three letters and thirteen digits give a 16-character id. The counter starts at 0 for each
    // test's fixture, so the first message is MSG0000000000001 and expected rows can name their
    // ids outright.
    std::snprintf(r->msgId, sizeof r->msgId, "MSG%013d", ++count);
    r->type = type;
    r->subtype = subtype;
    r->body.assign(body.begin(), body.end());
    r->body.push_back('\0');
  }

  uint32_t type = 598, subtype = 102;
  std::string body = "{1:F01}{4:\r\n:20:X\r\n-}";
  ResultCode rc = S_OK;
  // Separate from rc, so a test can let the message be built and have only the posting fail.
  ResultCode post_rc = S_OK;
  int count = 0;
  uint32_t freedoc_attachment = 0;
  std::vector<CComposeResult> posted;
};

// Gives each test a database, a log in its own temporary directory and a registered fake net. The
// fake must be registered before a test constructs a composer, since the constructor throws
// without one.
class ComposerDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    Sql("UPDATE system SET value = 'OWN' WHERE name = 'zul_id';");
    char tmpl[] = "/tmp/tavcomposer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    log_dir_ = tmpl;
    ASSERT_EQ(CLogger::Instance()->Open(log_dir_.c_str(), "tav"), S_OK);
    IComposerNet::SetInstance(&net_);
    // The execution mark composer compares the buyer code with this setting; the system table gets
    // the same code above.
    CSettings::Instance()->CompanyCode = "OWN";
  }
  void TearDown() override {
    // Unregistered first, because net_ dies with the fixture and the process-wide pointer would
    // otherwise dangle into the next test.
    IComposerNet::SetInstance(nullptr);
    // The log file is closed before its directory is removed.
    CLogger::Instance()->Close();
    EXPECT_EQ(std::system(("rm -rf '" + log_dir_ + "'").c_str()), 0);
    tav::test::ObjectDbTest::TearDown();
  }
  // The log's texts after date, time, level and category.
  std::vector<std::string> LogLines() {
    // Pushes pending lines to the file, which is then read back from disk.
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Drops the first 20 characters of a line. Level and category remain, which is why the
      // expected texts begin with "Info    Kernel".
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }
  // Hands the payload over by reference count: the object takes its own reference in SetData, then
  // the helper drops the one it created. The record pointer stays valid only while the object
  // holds that payload. A failed ASSERT here leaves this helper, not the calling test, and the
  // record pointer is then still null.
  template <class O, class R>
  static void Give(O& object, IData* payload, R*& record) {
    ASSERT_EQ(payload->Allocate(kDefaultRecordSize), S_OK);
    object.SetData(payload);
    payload->Release();
    record = object.GetRecord();
  }
  std::string Messages() {
    return Sql(
        "SELECT msg_id || '|' || type || '|' || subtype || '|' || agrnum || '|' || incoming FROM message "
        "ORDER BY id;");
  }
  // The stored text of a message: the body with its terminating zero.
  std::string TextOf(const std::string& msg_id) {
    tav::CMsg row(main_db_);
    // The marker tells a missing row from a row with empty text.
    return row.LoadByMsgId(msg_id) ? row.GetText() : "<none>";
  }
  std::string Events() {
    return Sql(
        "SELECT object || '|' || agrnum || '|' || event || '|' || \"user\" || '|' || msg_id || '|' || "
        "participant FROM event ORDER BY id;");
  }

  FakeNet net_;
  std::string log_dir_;
};

TEST_F(ComposerDbTest, AgreementRequestJournalsSubtype25AndQueuesSubtype0) {
  net_.type = 596;
  net_.subtype = 0;
  CRequestAgreementComposer c;
  EXPECT_EQ(c.Compose("AGR-7"), S_OK);
  c.StoreOutgoing();
  EXPECT_EQ(c.GetResult()->subtype, 0u);
  EXPECT_EQ(c.Send(), S_OK);
  EXPECT_EQ(Messages(), "MSG0000000000001|596|25|AGR-7|2");
  // The added zero is compared too, so a store that stopped at the terminator would fail here.
  EXPECT_EQ(TextOf("MSG0000000000001"), net_.body + '\0');
  ASSERT_EQ(net_.posted.size(), 1u);
  EXPECT_EQ(net_.posted[0].subtype, 0u);
  EXPECT_EQ(
      LogLines().back(),
      "Info    Kernel    Сохранено сформированное сообщение (MSG0000000000001,MT:596:25,AGR-7) для отправки на сервер"_cp);
  // Stored again under its msg_id, the message keeps one row.
  c.StoreOutgoing();
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'MSG0000000000001';"), "1");
  EXPECT_EQ(
      LogLines().back(),
      "Info    Kernel    Модифицировано сформированное сообщение (MSG0000000000001,MT:596:25,AGR-7) для отправки на сервер"_cp);

  // The fake still builds type 596 here; the subtype 28 comes from the composer alone.
  CRequestFreedocComposer f;
  f.Compose("FD-1");
  f.StoreOutgoing();
  EXPECT_EQ(Sql("SELECT subtype FROM message WHERE agrnum = 'FD-1';"), "28");
  EXPECT_EQ(Events(), "");  // requests write no journal row
}

TEST_F(ComposerDbTest, DocumentComposersStoreAndJournal) {
  tav::CAgreement agr;
  tavdata::CAgreementStruct* a = nullptr;
  Give(agr, new CData<tavdata::CAgreementStruct>(), a);
  std::strcpy(a->agrnum, "A-1");
  a->status = 0x2010041;
  CAgreementComposer ac;
  ac.Compose(agr, "");
  ac.StoreOutgoing();
  ac.WriteEvent(agr);
  ac.Send();

  tav::CAmendment amd;
  tavdata::CAmendmentStruct* m = nullptr;
  Give(amd, new CData<tavdata::CAmendmentStruct>(), m);
  std::strcpy(m->agrnum, "A-1");
  // The row keeps the first 16 characters, A-1/AMD-00000000, while the event is journaled under
  // A-1.
  std::strcpy(m->amdnum, "A-1/AMD-000000000001");  // 20 characters: agrnum holds 16
  m->status = 0x1010042;
  CAmendmentComposer mc;
  mc.Compose(amd, "why");
  mc.StoreOutgoing();
  mc.WriteEvent(amd);

  tav::CFreedoc doc;
  tavdata::CFreedocStruct* d = nullptr;
  Give(doc, new CData<tavdata::CFreedocStruct>(), d);
  std::strcpy(d->docnum, "FD-9");
  d->status = 0x31010041;
  // Affects only messages composed from here on; the two rows already stored keep 598 and 102.
  net_.type = 700;
  net_.subtype = 0;
  CFreedocComposer fc;
  fc.Compose(doc, "");
  fc.StoreOutgoing();
  fc.WriteEvent(doc);

  EXPECT_EQ(
      Messages(),
      "MSG0000000000001|598|102|A-1|2\nMSG0000000000002|598|102|A-1/AMD-00000000|2\nMSG0000000000003|700|0|FD-9|2");
  // The event column shows the statuses in decimal: 0x2010041 is 33620033, 0x1010042 is 16842818
  // and 0x31010041 is 822149185.
  EXPECT_EQ(Events(),
            "0|A-1|33620033|tav|MSG0000000000001|OWN\n"
            "0|A-1|16842818|tav|MSG0000000000002|OWN\n"
            "2|FD-9|822149185|tav|MSG0000000000003|OWN");
  // Three messages were stored but only the agreement's was sent, so storing by itself posts
  // nothing.
  EXPECT_EQ(net_.posted.size(), 1u);
}

// A record whose size field claims more attachment bytes than it holds is
// sent with the bytes it holds.
TEST_F(ComposerDbTest, FreedocAttachmentBoundByTheBytesTheRecordHolds) {
  // A claim above the held bytes is cut to them, even to zero, and a smaller claim of 5 passes
  // unchanged.
  const struct { uint32_t claimed, held, sent; } cases[] = {{250000, 10, 10}, {0x7FFFFFFF, 0, 0}, {5, 10, 5}};
  net_.type = 700;
  net_.subtype = 0;
  for (const auto& c : cases) {
    tav::CFreedoc doc;
    auto* payload = new CData<tavdata::CFreedocStruct>();
    // 1440 is the offset of the attachment in the record, so exactly c.held bytes are left for it.
    // The expected sizes depend on that layout and shift if fields before the attachment change.
    ASSERT_EQ(payload->Allocate(static_cast<uint32_t>(1440 + c.held)), S_OK);
    doc.SetData(payload);
    payload->Release();
    tavdata::CFreedocStruct* d = doc.GetRecord();
    std::strcpy(d->docnum, "FD-5");
    d->status = 0x31010041;
    d->attachment_size = c.claimed;
    CFreedocComposer fc;
    fc.Compose(doc, "");
    EXPECT_EQ(net_.freedoc_attachment, c.sent) << c.claimed;
  }
}

TEST_F(ComposerDbTest, ExecutionMarkJournalsWhoReportsIt) {
  tav::CAgreement agr;
  tavdata::CAgreementStruct* a = nullptr;
  Give(agr, new CData<tavdata::CAgreementStruct>(), a);
  std::strcpy(a->agrnum, "A-2");
  std::strcpy(a->bzulcd, "OWN");
  net_.type = 594;
  net_.subtype = 0;
  CExecMessageComposer buyer;
  EXPECT_EQ(buyer.Compose(agr), S_OK);
  buyer.WriteEvent(agr);
  // Editing the record in place is enough, as the buyer code is read again at each WriteEvent. A
  // buyer other than OWN makes the own side the seller.
  std::strcpy(a->bzulcd, "OTHER");
  CExecMessageComposer seller;
  seller.Compose(agr);
  seller.WriteEvent(agr);
  EXPECT_EQ(Sql("SELECT event FROM event ORDER BY id;"),
            std::to_string(0x40000046) + "\n" + std::to_string(0x40000045));

  net_.rc = E_FAIL;
  CExecMessageComposer failing;
  try {
    failing.Compose(agr);
    ADD_FAILURE() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(LogLines().back(),
            "Error   Kernel    Фатальная ошибка. Не удалось создать сообщение для отправки на сервер."_cp);
  net_.rc = E_NET_INVALID_CALL_SEQ;
  // Counted before the call: a failure other than E_FAIL must throw without adding a log line.
  const size_t lines = LogLines().size();
  CExecMessageComposer refused;
  EXPECT_THROW(refused.Compose(agr), CTavException);
  EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(ComposerDbTest, FailuresStoreAndQueueNothing) {
  tav::CAgreement empty;
  empty.SetData(nullptr);
  CAgreementComposer c;
  try {
    // Throws while fetching the record, before the fake net is called.
    c.Compose(empty, "");
    ADD_FAILURE() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  // The status is read before the journal call, so no Event row is written.
  EXPECT_THROW(c.WriteEvent(empty), CTavException);

  tav::CAgreement agr;
  tavdata::CAgreementStruct* a = nullptr;
  Give(agr, new CData<tavdata::CAgreementStruct>(), a);
  std::strcpy(a->agrnum, "A-3");
  net_.type = 0;  // the status sends nothing
  CAgreementComposer nothing;
  nothing.Compose(agr, "");
  try {
    nothing.StoreOutgoing();
    ADD_FAILURE() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_ABSENT);
  }
  // The id is empty and the type 0 because nothing was built, but the number is there since the
  // fake sets it first.
  EXPECT_EQ(LogLines().back(), "Error   Kernel    Не удалось сохранить исходящее сообщение (,MT:0:0,A-3)."_cp);
  EXPECT_EQ(Messages(), "");

  net_.type = 598;
  net_.rc = E_NET_ERROR;
  CRequestAgreementComposer request;
  // Here the failing code is returned by the net call and turned into an exception by the
  // composer.
  EXPECT_THROW(request.Compose("A-3"), CTavException);

  net_.post_rc = E_NET_INVALID_CALL_SEQ;
  CAgreementComposer unsent;
  // Still succeeds although rc is a failure, because the agreement call returns no code; only the
  // post fails below.
  unsent.Compose(agr, "");
  try {
    unsent.Send();
    ADD_FAILURE() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_NET_INVALID_CALL_SEQ);
  }

  // Composers built above keep their reference to net_; only new construction is refused. TearDown
  // clears the pointer again, which changes nothing.
  IComposerNet::SetInstance(nullptr);
  EXPECT_THROW(CAgreementComposer(), CTavException);
}

}  // namespace
