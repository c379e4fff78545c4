// Classification of the centre's notifications by info type and number,
// the renumbering of the old types and the sharing of the payload.
#include "objects/notify/notify.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/errors/exceptions.h"

namespace tav {
namespace {

// The cases sit at the edges of the number ranges: 4 to 9 are agreement types, 10 and 12 clearing,
// 34 and 38 amendment, 41 and 50 freedoc, while neighbours such as 13, 39, 40 and 51 match no
// kind. Types 1 and 3 are legacy and have no kind, though their renumbered forms 20 and 22 are
// agreement types.
TEST(Notify, ClassifiesByInfoTypeWhenANumberIsGiven) {
  struct Case {
    int32_t type;
    bool agreement, amendment, freedoc, clearing, legacy;
  } cases[] = {
      {1, false, false, false, false, true},   {3, false, false, false, false, true},
      {4, true, false, false, false, false},   {9, true, false, false, false, false},
      {10, false, false, false, true, false},  {12, false, false, false, true, false},
      {13, false, false, false, false, false}, {20, true, false, false, false, false},
      {22, true, false, false, false, false},  {23, false, false, false, false, false},
      {28, true, false, false, false, false},  {29, false, false, false, false, false},
      {30, true, false, false, false, false},  {31, false, false, false, false, false},
      {32, true, false, false, false, false},  {33, true, false, false, false, false},
      {34, false, true, false, false, false},  {38, false, true, false, false, false},
      {39, false, false, false, false, false}, {40, false, false, false, false, false},
      {41, false, false, true, false, false},  {50, false, false, true, false, false},
      {51, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    CNotify n;
    n.GetRecord()->info_type = c.type;
    std::strcpy(n.GetRecord()->objnum, "AB1__.7");
    EXPECT_EQ(n.IsAgreementNotify(), c.agreement) << c.type;
    EXPECT_EQ(n.IsAmendmentNotify(), c.amendment) << c.type;
    EXPECT_EQ(n.IsFreedocNotify(), c.freedoc) << c.type;
    EXPECT_EQ(n.IsClearingNotify(), c.clearing) << c.type;
    EXPECT_EQ(n.IsLegacyInfoType(), c.legacy) << c.type;
    // Emptying the number in place keeps the info type, so a kind that disappears here can only
    // have depended on the number.
    n.GetRecord()->objnum[0] = 0;
    EXPECT_FALSE(n.IsAgreementNotify() || n.IsAmendmentNotify() || n.IsFreedocNotify() || n.IsClearingNotify())
        << "no number, no kind: " << c.type;
  }
}

// The value 22 staying 22 matters: a record that was already renumbered can go through again
// without moving on. 4 and 0 border the old types 1 to 3 and must stay too.
TEST(Notify, NormalizeRenumbersTheOldTypes) {
  const int32_t from[] = {1, 2, 3, 4, 0, 22};
  const int32_t to[] = {20, 21, 22, 4, 0, 22};
  for (size_t i = 0; i < std::size(from); ++i) {
    CNotify n;
    n.GetRecord()->info_type = from[i];
    n.NormalizeInfoType();
    EXPECT_EQ(n.GetInfoType(), to[i]) << from[i];
  }
}

TEST(Notify, SharesThePayloadAndRefusesNoRecord) {
  auto* payload = new CData<tavdata::CNotifyStruct>();
  ASSERT_EQ(payload->Allocate(333), S_OK);
  static_cast<tavdata::CNotifyStruct*>(payload->GetData())->info_type = 41;
  {
    CNotify n(payload);
    // Three references are the creator's, the holder's and the one this AddRef has just added; the
    // Release below takes the last one back.
    EXPECT_EQ(payload->AddRef(), 3) << "the holder took one reference";
    EXPECT_EQ(payload->Release(), 2);
    EXPECT_EQ(n.GetInfoType(), 41);
    EXPECT_EQ(n.GetSize(), 333u);
  }
  // The holder's destructor has given up its reference, which leaves the creator's plus this
  // temporary one.
  EXPECT_EQ(payload->AddRef(), 2);
  EXPECT_EQ(payload->Release(), 1);
  payload->Release();

  auto* empty = new CData<tavdata::CNotifyStruct>();
  // This payload was never allocated, so it has no record to read. After the Release below the
  // holder owns the last reference.
  CNotify n(empty);
  empty->Release();
  EXPECT_THROW(n.GetInfoType(), CTavException);
  EXPECT_THROW(n.IsAgreementNotify(), CTavException);
  CCCNotify cc;
  EXPECT_THROW(cc.GetObjNum(), CTavException) << "nothing allocated until a payload is adopted";
  auto* notice = new CData<tavdata::CCCNotifyStruct>();
  ASSERT_EQ(notice->Allocate(kDefaultRecordSize), S_OK);
  auto* r = static_cast<tavdata::CCCNotifyStruct*>(notice->GetData());
  std::strcpy(r->objnum, "AB1__.9");
  r->type = 3;
  std::strcpy(r->state, "paid");
  std::strcpy(r->status, "settled");
  cc.SetData(notice);
  // From here the notice lives only through the reference cc took in SetData, so the reads below
  // also show that adopting a payload keeps it alive.
  notice->Release();
  EXPECT_EQ(cc.GetObjNum(), "AB1__.9");
  EXPECT_EQ(cc.GetType(), 3);
  EXPECT_EQ(cc.GetState(), "paid");
  EXPECT_EQ(cc.GetStatus(), "settled");
}

}  // namespace
}  // namespace tav
