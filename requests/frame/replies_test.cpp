// The reply objects of the request families as the sink writes them: the
// code, the payload bytes and the JSON value of each, from the same object;
// and the process-wide handbook flags over the handbook objects' own.
#include "requests/frame/replies.h"

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/text/cp1251.h"
#include "objects/handbooks/handbook_records.h"
#include "requests/frame/handbook_flags.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

// Works only for text replies: the default ToJson is an empty value, from which no object can be
// extracted.
std::string JsonText(const CReplySignal& reply) {
  return reply.ToJson().extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("m_str");
}

TEST(Replies, TextRepliesCarryTheTextWithItsZeroAndTheSameTextInJson) {
  struct Case {
    std::unique_ptr<CStringReply> reply;
    uint32_t code;
    std::string text;
  };
  // The _cp literal is cp1251, one byte per Cyrillic letter, so the payload sizes below count
  // characters.
  const std::string cyrillic = std::string("Не достаточно прав для редактирования справочников."_cp);
  Case cases[] = {
      {std::make_unique<CAddReply>(1, "AB1-000001"), 0x06010003u, "AB1-000001"},
      {std::make_unique<CAddAmendmentReply>(2, "AB1-000001-1"), 0x061D0002u, "AB1-000001-1"},
      {std::make_unique<CAddFreedocReply>(3, ""), 0x061E0003u, ""},
      {std::make_unique<CUpdateErrorReply>(4, cyrillic), 0x06000006u, cyrillic},
      {std::make_unique<CLockErrorReply>(5, "x"), 0x06000004u, "x"},
      {std::make_unique<CUnlockErrorReply>(6, "y"), 0x06000005u, "y"},
      {std::make_unique<CDeleteErrorReply>(7, "z"), 0x06000007u, "z"},
  };
  CCapturingSink sink;
  for (Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.reply->GetCode(), c.code);
    EXPECT_EQ(c.reply->GetKind(), kReplySignalKind);
    // HasPayload speaks of a document delivered by the centre, not of reply bytes, so it is 0 even
    // though these replies carry a text.
    EXPECT_EQ(c.reply->HasPayload(), 0);
    // The terminating zero is counted: "AB1-000001" gives 11 bytes, and the empty text of the
    // third case still gives 1.
    EXPECT_EQ(c.reply->GetSize(), c.text.size() + 1);
    EXPECT_EQ(std::string(static_cast<const char*>(c.reply->GetData()), c.reply->GetSize()), c.text + '\0');
    EXPECT_EQ(JsonText(*c.reply), tav::text::Cp1251ToUtf8(c.text));
    // Read before the next line, because release() hands the reply to the sink and leaves c.reply
    // null.
    const uint32_t cookie = c.reply->GetCookie();
    sink.ReplyError(c.reply.release(), E_INVALIDARG);
    ASSERT_FALSE(sink.sent.empty());
    EXPECT_EQ(sink.sent.back().header.cookie, cookie);
    EXPECT_EQ(sink.sent.back().header.type, c.code);
    EXPECT_EQ(sink.sent.back().header.subtype, 0);
    // The result code comes from the ReplyError call, not from the reply's class: the
    // number-carrying replies get E_INVALIDARG too.
    EXPECT_EQ(sink.sent.back().header.rc, E_INVALIDARG);
    EXPECT_EQ(sink.sent.back().bytes, c.text + '\0');
  }
  // The loop compares with the same converter that ToJson uses; this compares with a plain UTF-8
  // literal, so a wrong conversion cannot agree with itself.
  EXPECT_EQ(JsonText(CUpdateErrorReply(8, cyrillic)), "Не достаточно прав для редактирования справочников.");
}

TEST(Replies, RepliesWithoutPayloadSendNoBytesAndAnEmptyJsonValue) {
  CCapturingSink sink;
  // Same order as the replies sent below, whose cookies run from 11: index 2 is the CUpdateReply
  // with cookie 13 and code 0x06000006.
  const uint32_t codes[] = {0x06000004u, 0x06000005u, 0x06000006u, 0x06000007u};
  sink.ReplyOk(new CLockReply(11));
  sink.ReplyOk(new CUnlockReply(12));
  sink.ReplyOk(new CUpdateReply(13));
  sink.ReplyOk(new CDeleteReply(14));
  ASSERT_EQ(sink.sent.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink.sent[i].header.type, codes[i]);
    EXPECT_EQ(sink.sent[i].header.cookie, 11u + i);
    EXPECT_EQ(sink.sent[i].header.rc, S_OK);
    EXPECT_TRUE(sink.sent[i].bytes.empty());
  }
  CLockReply lock(1);
  // The default payload pointer is the reply object itself, so only the size of 0 tells that there
  // is nothing to write; a null check would not.
  EXPECT_NE(lock.GetPayload(), nullptr);
  EXPECT_EQ(lock.GetPayloadSize(), 0u);
  EXPECT_TRUE(lock.ToJson().isEmpty());
}

TEST(HandbookModifiedFlags, TheFlagsAreTheHandbookObjectsOwn) {
  // The flags are shared by the whole process, so whatever ran earlier must be cleared first.
  HandbookModifiedFlags::ClearAll();
  HandbookModifiedFlags::Set(Handbook::kBanks);
  EXPECT_TRUE(tav::CBank::IsChanged());
  EXPECT_TRUE(HandbookModifiedFlags::IsSet(Handbook::kBanks));
  EXPECT_FALSE(HandbookModifiedFlags::IsSet(Handbook::kDepos));
  // The other direction: set on the handbook object, seen through HandbookModifiedFlags.
  tav::CDepoAccount::SetChanged(true);
  EXPECT_TRUE(HandbookModifiedFlags::IsSet(Handbook::kDepoAccounts));
  HandbookModifiedFlags::Clear(Handbook::kBanks);
  EXPECT_FALSE(tav::CBank::IsChanged());
  HandbookModifiedFlags::Set(Handbook::kStations);
  // Two flags are set at this point, stations and depo accounts, one from each side; both must
  // fall.
  HandbookModifiedFlags::ClearAll();
  EXPECT_FALSE(tav::CStation::IsChanged());
  EXPECT_FALSE(tav::CDepoAccount::IsChanged());
}

}  // namespace
