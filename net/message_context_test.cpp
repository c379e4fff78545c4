// The received-message context: filling from a parsed header, the cookie
// registry, the confirmation text.
#include "net/message_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/errors/exceptions.h"
#include "formats/header/message_info.h"

namespace {

TEST(NetMessageContext, FromMessageInfo) {
  tav::MessageInfoImp info;
  // The id is generated here, so the check below compares with what the header returns, not with a
  // literal.
  info.NewId();
  info.SetType(598);
  info.SetSubtype(630);
  info.SetRelatedId("REL");
  info.SetInfoType(16);
  info.SetRecordCount(7);
  info.SetObjectNumber("OBJ");
  info.SetPartNumber(2);
  info.SetPartCount(3);
  info.SetTime1(KxTIME{});
  // 29 February exists only in leap years, so this date also shows that the calendar check accepts
  // a leap day.
  info.SetTime2(KxTIME{2024, 2, 29, 23, 59, 58, 0, 999});
  CNetMessageContext c;
  FromMessageInfo(c, info);
  EXPECT_EQ(std::string(c.msgId), info.GetId());
  EXPECT_STREQ(c.relatedId, "REL");
  EXPECT_STREQ(c.objNum, "OBJ");
  EXPECT_EQ(c.type, 598u);
  EXPECT_EQ(c.subtype, 630u);
  EXPECT_EQ(c.infoType, 16u);
  EXPECT_EQ(c.recordCount, 7u);
  EXPECT_EQ(c.partNumber, 2u);
  EXPECT_EQ(c.partCount, 3u);
  EXPECT_EQ(c.time1.wYear, 0);  // a null header time leaves the field
  EXPECT_EQ(c.time2.wYear, 2024);
  EXPECT_EQ(c.time2.wDay, 29);
  EXPECT_EQ(c.time2.wSecond, 58);
  EXPECT_EQ(c.time2.wMilliseconds, 990);  // whole hundredths only
  // That day was a Thursday, which SYSTEMTIME numbers 4; the 0 shows that the conversion does not
  // work out the weekday.
  EXPECT_EQ(c.time2.wDayOfWeek, 0);

  // Month 13 is not a null time, so it passes the null test and is refused by the calendar check.
  info.SetTime1(KxTIME{2024, 13, 1, 0, 0, 0, 0, 0});
  EXPECT_THROW(FromMessageInfo(c, info), eutil::CArgumentException);
}

TEST(NetMessageContext, RegistryHandsEachContextOverOnce) {
  CNetMessageContext c;
  c.body = {1, 2, 3};
  // Copied before c changes, so the two registered contexts differ in body[0], 1 against 9, and
  // mixed-up handles would show.
  CNetMessageContext copy = c;
  c.body[0] = 9;

  const uint32_t a = CNetContextRegistry::Add(std::make_unique<CNetMessageContext>(copy));
  const uint32_t b = CNetContextRegistry::Add(std::make_unique<CNetMessageContext>(c));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(CNetContextRegistry::Add(nullptr), 0u);
  auto taken = CNetContextRegistry::Take(a);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->body[0], 1);
  EXPECT_EQ(CNetContextRegistry::Take(a), nullptr);  // a handle is taken once
  EXPECT_EQ(CNetContextRegistry::Take(0), nullptr);
  EXPECT_EQ(CNetContextRegistry::Peek(b)->body[0], 9);
  // The registry outlives the test, so the second context is taken out too.
  CNetContextRegistry::Take(b);
}

TEST(NetMessageContext, ConfirmationTextJoinsIdsWithOneColon) {
  CNetMessageContext c;
  // strcpy writes 17 bytes here, the 16 characters and the terminator, so msgId must have room for
  // both.
  std::strcpy(c.msgId, "0123456789ABCDEF");
  c.mailMsgId = "<m@x>";
  EXPECT_EQ(ConfirmationText(c), "0123456789ABCDEF:<m@x>");
}

}  // namespace
