/*
 * Checks the defaults, the description, the classification and the ids of new message headers,
 * with no input but the clock.
 */
#include "formats/header/message_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace tav {
namespace {

TEST(MessageInfo, NewHeaderAndItsClassification) {
  MessageInfoPtr m = MakeMessageInfo(598, 101);
  EXPECT_EQ(m->GetPartNumber(), 1u);
  EXPECT_EQ(m->GetPartCount(), 1u);
  EXPECT_EQ(m->GetRecordCount(), 1u);
  const std::string id = m->GetId();
  ASSERT_EQ(id.size(), 16u);
  for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));
  EXPECT_EQ(KxTimeCmp(&m->Record()->time1, &m->Record()->time2), 0);
  EXPECT_EQ(m->Describe(), "ID: '" + id + "' - MT598_101_0 [1 of 1, 1 recs]");
  // Sixteen characters are the most that the 17-byte field holds beside its zero, so the value
  // must come back uncut.
  m->SetObjectNumber("1234567890123456");
  EXPECT_EQ(m->GetObjectNumber(), "1234567890123456");

  // The rows include neighbours with different results: subtype 107 against 108, and 830 with info
  // type 13 against 14.
  const struct {
    uint32_t type, subtype, info;
    bool document, notice;
  } cases[] = {{598, 101, 0, true, false},   {598, 103, 0, true, false},  {598, 104, 0, false, false},
               {598, 107, 0, false, false},  {598, 108, 0, true, false},  {700, 9, 0, true, false},
               {702, 0, 0, true, false},     {598, 630, 0, false, true},  {598, 772, 0, false, true},
               {598, 830, 13, false, false}, {598, 830, 14, false, true}, {599, 0, 0, false, false}};
  for (const auto& c : cases) {
    auto h = MakeMessageInfo(c.type, c.subtype, c.info);
    EXPECT_EQ(h->IsDocumentMessage(), c.document) << c.type << "/" << c.subtype;
    EXPECT_EQ(h->IsNoticeMessage(), c.notice) << c.type << "/" << c.subtype << "/" << c.info;
  }
  // The constructor has drawn an id, so it is emptied through the record; the nine characters
  // compared show the quotes with nothing between them.
  MessageInfoImp empty;
  empty.Record()->id[0] = '\0';
  EXPECT_EQ(empty.Describe().substr(0, 9), "ID: '' - ");
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(MessageInfo, IdsAskedForWithinOneHundredthStayDistinct) {
  std::set<std::string> ids;
  MessageInfoImp info;
  // A tight loop can ask for several ids within one hundredth, where NewId has to count on; insert
  // reports false for a repeated id.
  for (int i = 0; i < 1000; ++i) {
    info.NewId();
    const std::string id = info.GetId();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace tav
