// The one-record reads on the real server, driven with a capturing sink:
// each kind read from the main and the archive database with its exact
// reply code and bytes, an absent record answered E_ABSENT (never success
// with an empty record), and an operator without the view right refused
// before anything is read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "requests/reads/read_query.h"
#include "requests/testing/document_fixture.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;

class ReadQueryDbTest : public tav::test::DocumentRequestDbTest {
 protected:
  void SetUp() override {
    DocumentRequestDbTest::SetUp();
    Rights(TAVConnectionSink::kViewRight);
  }
  void StoreMessage(const char* table, int id, const char* body) {
    Sql(std::string("INSERT INTO ") + table + " (id, msg_id, date, type, subtype, agrnum, incoming, text) VALUES (" +
        std::to_string(id) + ", 'M" + std::to_string(id) + "', '2026-12-01 10:00', 598, 2, 'A-1', 1, '" + body + "');");
  }
};

TEST_F(ReadQueryDbTest, AnAgreementIsReadWithItsNoteFromTheDatabaseItLivesIn) {
  StoreAgreement("A-1", tav::agr_status::DRAFT);
  Journal(0, "A-1", tav::agr_status::DRAFT, "made by hand");
  StoreAgreement("R-1", tav::agr_status::AGREEMENT_EXECUTED, true);

  const CapturedPackage read = AskText<CReadAgrQuery>("A-1");
  EXPECT_EQ(read.header.type, trs::eAgrReply);
  EXPECT_EQ(read.header.rc, S_OK);
  EXPECT_EQ(read.header.cookie, 77u);
  ASSERT_EQ(read.bytes.size(), 13901u + sizeof("made by hand"));
  EXPECT_STREQ(read.bytes.data(), "A-1");
  EXPECT_STREQ(read.bytes.data() + 13901, "made by hand");
  EXPECT_TRUE(LogHas("Получен запрос на договор A-1 от пользователя oper."_cp));
  EXPECT_TRUE(LogHas("Запрос договора удовлетворен."_cp));

  // A number only the archive holds: absent in the main database.
  const CapturedPackage live = AskText<CReadAgrQuery>("R-1");
  EXPECT_EQ(live.header.type, trs::eAgrReply);
  EXPECT_EQ(live.header.rc, E_ABSENT);
  EXPECT_EQ(live.bytes, WithZero("E_ABSENT object is absent"_cp));
  EXPECT_TRUE(LogHas("Запрос договора не удовлетворен."_cp));
  const CapturedPackage archived = AskText<CArchiveReadAgrQuery>("R-1");
  EXPECT_EQ(archived.header.rc, S_OK);
  EXPECT_STREQ(archived.bytes.data(), "R-1");

  const CapturedPackage origin = AskText<CArchiveReadOriginAgrQuery>("X-9");
  EXPECT_EQ(origin.header.rc, E_ABSENT);
  EXPECT_TRUE(LogHas("Запрос архивного исходного договоране удовлетворен."_cp));
  EXPECT_EQ(AskText<CReadOriginAgrQuery>("A-1").header.rc, S_OK);
}

// The note beside an agreement is the text of the latest journal event of
// its number and its present status, from the journal of the database the
// agreement lives in; without such an event the note is empty.
TEST_F(ReadQueryDbTest, TheNoteIsTheLatestEventOfTheAgreementsStatus) {
  StoreAgreement("A-1", tav::agr_status::DRAFT);
  StoreAgreement("A-2", tav::agr_status::DRAFT);
  StoreAgreement("R-1", tav::agr_status::AGREEMENT_EXECUTED, true);
  const std::string draft = std::to_string(tav::agr_status::DRAFT);
  const std::string executed = std::to_string(tav::agr_status::AGREEMENT_EXECUTED);
  const std::string columns = " (id, object, event, time, agrnum, description) VALUES ";
  Sql("INSERT INTO event" + columns + "(9001, 0, " + draft + ", '2026-12-01 10:00', 'A-1', 'older'), (9002, 0, " +
      draft + ", '2026-12-01 12:00', 'A-1', 'latest'), (9003, 0, " + executed +
      ", '2026-12-01 13:00', 'A-1', 'another status'), (9004, 0, " + draft +
      ", '2026-12-01 14:00', 'A-10', 'another number'), (9005, 0, " + draft +
      ", '2026-12-01 11:00', 'A-1', 'between'), (9006, 0, " + executed +
      ", '2026-12-01 15:00', 'R-1', 'the live journal');");
  Sql("INSERT INTO eventhistory" + columns + "(9101, 0, " + executed + ", '2026-12-01 10:00', 'R-1', 'archived');");
  struct Case {
    const char* what;
    std::function<CapturedPackage()> run;
    std::string number, note;
  };
  const Case cases[] = {
      {"latest of its status", [&] { return AskText<CReadAgrQuery>("A-1"); }, "A-1", "latest"},
      {"no event", [&] { return AskText<CReadAgrQuery>("A-2"); }, "A-2", ""},
      {"the archive's journal", [&] { return AskText<CArchiveReadAgrQuery>("R-1"); }, "R-1", "archived"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedPackage reply = c.run();
    ASSERT_EQ(reply.header.rc, S_OK);
    ASSERT_EQ(reply.bytes.size(), 13901u + c.note.size() + 1);
    EXPECT_STREQ(reply.bytes.data(), c.number.c_str());
    int32_t length = -1;
    std::memcpy(&length, reply.bytes.data() + 13897, sizeof length);
    EXPECT_EQ(length, static_cast<int32_t>(c.note.size()));
    EXPECT_STREQ(reply.bytes.data() + 13901, c.note.c_str());
  }
}

TEST_F(ReadQueryDbTest, EveryRecordKindIsReadAndAnAbsentKeyIsAbsent) {
  StoreAmendment("A-1", "A-1-1c", tav::amd_status::OFFER_PRESIGN);
  StoreAmendment("R-1", "R-1-1c", tav::amd_status::AMENDMENT_FAILED, true);
  StoreFreedoc("D-1", tav::doc_status::DRAFT);
  StoreFreedoc("D-2", tav::doc_status::FREEDOC_REGISTERED, 0, true);
  StoreMessage("message", 5, "live body");
  StoreMessage("messagehistory", 6, "archived body");
  const int32_t event = Journal(0, "A-1", tav::agr_status::DRAFT, "live event");
  const int32_t archived_event = Journal(0, "R-1", tav::agr_status::DRAFT, "archived event", true);

  struct Case {
    const char* what;
    std::function<CapturedPackage()> run;
    uint32_t reply;
    std::string starts;  // the record's first bytes; empty: absent
  };
  const Case cases[] = {
      {"amendment", [&] { return AskText<CReadAmdQuery>("A-1-1c"); }, trs::eAmendmentReply, "A-1-1c"},
      {"archived amendment", [&] { return AskText<CArchiveReadAmdQuery>("R-1-1c"); }, trs::eAmendmentReply, "R-1-1c"},
      {"amendment elsewhere", [&] { return AskText<CArchiveReadAmdQuery>("A-1-1c"); }, trs::eAmendmentReply, ""},
      {"freedoc", [&] { return AskText<CReadFreedocQuery>("D-1"); }, trs::eFreedocReply, "D-1"},
      {"archived freedoc", [&] { return AskText<CArchiveReadFreedocQuery>("D-2"); }, trs::eFreedocReply, "D-2"},
      {"no freedoc", [&] { return AskText<CReadFreedocQuery>("D-9"); }, trs::eFreedocReply, ""},
      {"message", [&] { return AskId<CMessageQuery>(5); }, trs::eMessageReply, std::string("\5\0\0\0M5", 6)},
      {"archived message", [&] { return AskId<CArchiveMessageQuery>(6); }, trs::eMessageReply,
       std::string("\6\0\0\0M6", 6)},
      {"no message", [&] { return Ask<CMessageQuery>(nullptr); }, trs::eMessageReply, ""},
      {"event", [&] { return AskId<CEventQuery>(event); }, trs::eEventReply,
       std::string(reinterpret_cast<const char*>(&event), 4)},
      {"archived event", [&] { return AskId<CArchiveEventQuery>(archived_event); }, trs::eEventReply,
       std::string(reinterpret_cast<const char*>(&archived_event), 4)},
      {"no event", [&] { return AskId<CEventQuery>(archived_event + 100); }, trs::eEventReply, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedPackage reply = c.run();
    EXPECT_EQ(reply.header.type, c.reply);
    if (c.starts.empty()) {
      EXPECT_EQ(reply.header.rc, E_ABSENT);
      EXPECT_EQ(reply.bytes, WithZero("E_ABSENT object is absent"_cp));
    } else {
      EXPECT_EQ(reply.header.rc, S_OK);
      EXPECT_EQ(reply.bytes.substr(0, c.starts.size()), c.starts);
    }
  }
  // The message's text travels behind its record.
  const CapturedPackage message = AskId<CMessageQuery>(5);
  ASSERT_GE(message.bytes.size(), 63u + 9u);
  EXPECT_EQ(message.bytes.substr(63, 9), "live body");
}

TEST_F(ReadQueryDbTest, SignatureAttributesComeAsAVectorEvenWhenThereAreNone) {
  Sql("INSERT INTO signatureattribute (obj_type, obj_num, signature, attribute, value) VALUES "
      "(1, 'A-1', 0, 'CN', 'Anna'), (1, 'A-1', 1, 'CN', 'Boris');");
  std::string payload("\1A-1", 5);
  CData<tavdata::CObjnumStruct> data;
  ASSERT_EQ(data.Allocate(static_cast<uint32_t>(payload.size())), S_OK);
  std::memcpy(data.GetData(), payload.data(), payload.size());
  const CapturedPackage two = Ask<CGetSignatureAttributesQuery>(&data);
  EXPECT_EQ(two.header.type, trs::eSignatureAttributesReply);
  EXPECT_EQ(two.header.rc, S_OK);
  ASSERT_EQ(two.bytes.size(), 2u * 2330u);
  EXPECT_STREQ(two.bytes.data() + 2330 + 282, "Boris");
  EXPECT_TRUE(LogHas("Получен запрос атрибутов подписей документа типа 1 # A-1 от пользователя oper."_cp));

  const CapturedPackage none = Ask<CGetArchSignatureAttributesQuery>(&data);
  EXPECT_EQ(none.header.rc, S_OK);
  EXPECT_EQ(none.bytes.size(), 0u);
  EXPECT_THROW(CGetSignatureAttributesQuery(&source_, 1, nullptr), eutil::CArgumentNullException);
}

TEST_F(ReadQueryDbTest, WithoutTheViewRightNothingIsRead) {
  StoreAgreement("A-1", tav::agr_status::DRAFT);
  Rights(TAVConnectionSink::kEditRight);
  const std::function<CapturedPackage()> reads[] = {
      [&] { return AskText<CReadAgrQuery>("A-1"); },     [&] { return AskText<CArchiveReadAmdQuery>("A-1"); },
      [&] { return AskText<CReadFreedocQuery>("A-1"); }, [&] { return AskId<CMessageQuery>(1); },
      [&] { return AskId<CArchiveEventQuery>(1); },
  };
  for (const auto& read : reads) {
    const CapturedPackage reply = read();
    EXPECT_EQ(reply.header.rc, E_ACCESSDENIED);
    EXPECT_EQ(reply.bytes, WithZero("E_ACCESSDENIED доступ запрещён"_cp));
  }
  EXPECT_TRUE(LogHas("Пользователь oper не имеет права на просмотр"_cp));
  EXPECT_TRUE(LogHas("Запрос договора не удовлетворен."_cp));
}

}  // namespace
