// The document field accessors the centre's messages use: trade numbers
// from agreement numbers, execution marks, the clearing centre's fields,
// the party references and the time views, on records whose multi-byte
// members sit at odd offsets (run under UBSan).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/errors/exceptions.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc.h"

namespace tav {
namespace {

// Copies at most one character less than the field holds. strncpy fills the rest of that length
// with zeros, and the memset clears the one last byte it never writes, so the field ends in a zero
// and nothing of an earlier number remains.
void SetNumber(CAgreement& a, const char* number) {
  std::memset(a.GetRecord()->agrnum, 0, sizeof a.GetRecord()->agrnum);
  std::strncpy(a.GetRecord()->agrnum, number, sizeof a.GetRecord()->agrnum - 1);
}

TEST(AgreementFields, TheTradeNumberFollowsOneOfTheThreePrefixes) {
  // The rows fix how the text after the dot is read: "LOPW. +42x" gives 42, so a leading blank and
  // a sign are taken and reading stops at the first non-digit. No digits give 0, and a value too
  // large for 32 bits stops at INT32_MAX. The prefix has to match in case and stand at the very
  // start.
  const struct {
    const char* agrnum;
    int32_t tradenum;
  } cases[] = {
      {"ZULT.12345", 12345},
      {"ZULA.77/1", 77},
      {"LOPW. +42x", 42},
      {"LOPW.-5", -5},
      {"ZULT.", 0},
      {"ZULT.abc", 0},
      {"zult.12345", 0},
      {"XZULT.1", 0},
      {"ZUL.12", 0},
      {"ZULA.99999999999", INT32_MAX},
      {"", 0},
  };
  CAgreement a;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agrnum);
    // No row expects -1, so a call that left the field untouched would fail even in the rows that
    // expect 0.
    a.GetRecord()->tradenum = -1;
    SetNumber(a, c.agrnum);
    EXPECT_EQ(a.TradeNumFromAgrNum(), a.GetRecord());
    EXPECT_EQ(+a.GetRecord()->tradenum, c.tradenum);
  }
}

TEST(AgreementFields, ExecutionMarksTakeOneAndTwoAndIgnoreTheRest) {
  CAgreement a;
  a.SetBuyerExecuted(1);
  EXPECT_EQ(+a.GetRecord()->bexec, 1);
  EXPECT_FALSE(a.IsExecutedByBoth()) << "only the buyer";
  // The mark is already 1 here, so a setter that stored the raw value or treated unknown input as
  // "clear" would show.
  a.SetBuyerExecuted(3);
  EXPECT_EQ(+a.GetRecord()->bexec, 1) << "an unknown value keeps the mark";
  a.SetSellerExecuted(1);
  EXPECT_TRUE(a.IsExecutedByBoth());
  // 2 is the value that clears a mark: it is stored as 0, not as 2, and the seller's mark stays as
  // it was.
  a.SetBuyerExecuted(2);
  EXPECT_EQ(+a.GetRecord()->bexec, 0);
  EXPECT_EQ(+a.GetRecord()->sexec, 1);
  EXPECT_FALSE(a.IsExecutedByBoth());
  // 0 is among the ignored values, although 0 is what a cleared mark holds in the record.
  a.SetSellerExecuted(0);
  EXPECT_EQ(+a.GetRecord()->sexec, 1);
}

TEST(AgreementFields, ClearingTextsAreCutToTheirFieldsAndTerminated) {
  CAgreement a;
  auto* bytes = reinterpret_cast<unsigned char*>(a.GetRecord());
  // The field takes 32 characters and a terminator, so offset 33 from its start is the first byte
  // that a write one too long would reach.
  constexpr size_t kAfterState = offsetof(tavdata::CAgreementStruct, cc_state) + 33;
  // With no zero left in the field, the string comparison below can succeed only if the setter
  // writes the terminator itself.
  std::memset(a.GetRecord()->cc_state, 'x', sizeof a.GetRecord()->cc_state);
  bytes[kAfterState] = 0x5A;  // the byte after the field must stay
  const std::string state32(32, 'S');
  a.SetCcState(state32);
  EXPECT_EQ(std::string(a.GetRecord()->cc_state), state32);
  a.SetCcState(std::string(40, 'T'));
  EXPECT_EQ(std::string(a.GetRecord()->cc_state), std::string(32, 'T'));
  // The longer field follows the same rule: 300 characters are cut to 254. The guard byte is
  // checked after all three text writes.
  a.SetCcStatus(std::string(300, 'U'));
  EXPECT_EQ(std::string(a.GetRecord()->cc_status), std::string(254, 'U'));
  EXPECT_EQ(bytes[kAfterState], 0x5A);
  a.SetCcDealPrice(101.25);
  EXPECT_EQ(+a.GetRecord()->cc_dealpr, 101.25);
  a.SetVersion(3);
  EXPECT_EQ(a.GetVersion(), 3);
  a.GetRecord()->a_count = 4;
  a.IncrementAmdCount();
  EXPECT_EQ(+a.GetRecord()->a_count, 5);
  a.MarkIncoming();
  EXPECT_EQ(+a.GetRecord()->incoming, 1);
  // SYSTEMTIME holds the weekday between month and day, so 4 is Thursday and 17 is the day; the
  // formatted text leaves out the 250 milliseconds.
  a.GetRecord()->cc_status_time = SYSTEMTIME{2026, 12, 4, 17, 9, 30, 15, 250};
  eutil::CSystemTime t;
  a.GetCcStatusTime(t);
  EXPECT_EQ(t.Format("%Y%m%d%H%M%S"), "20261217093015");
}

// Each reference gets a value of its own, 101 to 108, so a getter or setter that used a
// neighbouring field would give a wrong number below.
TEST(AgreementFields, CopyingThePartyReferencesChangesNothingElse) {
  CAgreement stored;
  CAgreement received;
  int32_t id = 100;
  // Writing through the result shows that the setter returns the record; the next line then
  // replaces this 0 with 102.
  stored.SetSellerId(++id)->seller_sch_id = 0;
  stored.SetSellerSchemaId(++id);
  stored.SetSellerBankAccId(++id);
  stored.SetSellerDepoAccId(++id);
  stored.SetBuyerId(++id);
  stored.SetBuyerSchemaId(++id);
  stored.SetBuyerBankAccId(++id);
  stored.SetBuyerDepoAccId(++id);
  // The number and the amount are not references; they give the byte comparison something non-zero
  // to protect.
  SetNumber(received, "R1");
  received.GetRecord()->unitsn = 10;
  tavdata::CAgreementStruct before;
  // The snapshot has to come after the setup above and before the first copied reference, or the
  // comparison would blame the setters for the setup.
  std::memcpy(static_cast<void*>(&before), received.GetRecord(), sizeof before);

  received.SetSellerId(stored.GetSellerId());
  received.SetSellerSchemaId(stored.GetSellerSchemaId());
  received.SetSellerBankAccId(stored.GetSellerBankAccId());
  received.SetSellerDepoAccId(stored.GetSellerDepoAccId());
  received.SetBuyerId(stored.GetBuyerId());
  received.SetBuyerSchemaId(stored.GetBuyerSchemaId());
  received.SetBuyerBankAccId(stored.GetBuyerBankAccId());
  received.SetBuyerDepoAccId(stored.GetBuyerDepoAccId());

  const tavdata::CAgreementStruct& r = *received.GetRecord();
  EXPECT_EQ(+r.seller_id, 101);
  EXPECT_EQ(+r.seller_sch_id, 102);
  EXPECT_EQ(+r.seller_bacc_id, 103);
  EXPECT_EQ(+r.seller_dacc_id, 104);
  EXPECT_EQ(+r.buyer_id, 105);
  EXPECT_EQ(+r.buyer_sch_id, 106);
  EXPECT_EQ(+r.buyer_bacc_id, 107);
  EXPECT_EQ(+r.buyer_dacc_id, 108);
  // Packed members are compared by value (unary +), never bound to a
  // reference. Every byte outside the 32 bytes of references is as it was.
  const auto* after = reinterpret_cast<const unsigned char*>(&r);
  const auto* old = reinterpret_cast<const unsigned char*>(&before);
  const size_t from = offsetof(tavdata::CAgreementStruct, seller_id);
  const size_t to = offsetof(tavdata::CAgreementStruct, buyer_dacc_id) + 4;
  // Eight ids of 4 bytes lie side by side, 8 * 4 = 32. If another member came between them, the
  // two memcmp ranges would no longer cover everything outside the references.
  EXPECT_EQ(to - from, 32u);
  EXPECT_EQ(std::memcmp(after, old, from), 0);
  EXPECT_EQ(std::memcmp(after + to, old + to, sizeof before - to), 0);
}

TEST(AgreementFields, TimesAreViewsOfTheRecordAndBadPartsAreNamed) {
  CAgreement a;
  EXPECT_FALSE(a.HasAgrTime()) << "all zero";
  a.GetRecord()->agrtime = SYSTEMTIME{2026, 12, 4, 17, 0, 0, 0, 0};
  EXPECT_TRUE(a.HasAgrTime()) << "midnight is a time";
  // Each row puts one part just past its range, and the error text has to end in the name of that
  // part. The last row sets only the milliseconds: the time is then no longer all zero, so it is
  // checked, and month 0 is refused.
  const struct {
    SYSTEMTIME time;
    const char* part;
  } bad[] = {
      {{2026, 13, 0, 1, 0, 0, 0, 0}, "[month]"}, {{2026, 1, 0, 32, 0, 0, 0, 0}, "[day]"},
      {{2026, 1, 0, 1, 24, 0, 0, 0}, "[hour]"},  {{2026, 1, 0, 1, 0, 60, 0, 0}, "[min]"},
      {{2026, 1, 0, 1, 0, 0, 60, 0}, "[sec]"},   {{2026, 1, 0, 1, 0, 0, 0, 1000}, "[csec]"},
      {{0, 0, 0, 0, 0, 0, 0, 5}, "[month]"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.part);
    a.GetRecord()->agrtime = c.time;
    try {
      (void)a.HasAgrTime();
      ADD_FAILURE() << "accepted";
    } catch (const eutil::CArgumentException& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.substr(text.size() - std::strlen(c.part)), c.part);
    }
  }

  a.GetModifyTime() = eutil::CSystemTime(2026, 12, 17, 8, 0, 0);
  EXPECT_EQ(+a.GetRecord()->modify_time.wHour, 8) << "written through to the record";
  a.StampCreateTime();
  EXPECT_GE(+a.GetRecord()->create_time.wYear, 2026);

  CFreedoc f;  // modify_time at an odd offset
  // SYSTEMTIME is made of 16-bit members, so an odd offset misaligns every one of them. If the
  // layout changed to an even offset, this stops the build instead of letting the test lose its
  // purpose.
  static_assert(offsetof(tavdata::CFreedocStruct, modify_time) % 2 == 1);
  f.GetRecord()->modify_time = SYSTEMTIME{2026, 12, 4, 17, 9, 0, 0, 0};
  EXPECT_EQ(f.GetModifyTime().GetHour(), 9);
  f.GetRecord()->modify_time.wHour = 10;
  EXPECT_EQ(f.GetModifyTime().GetHour(), 10) << "a view, not a copy";
  f.GetRecord()->modify_time.wMonth = 13;
  // The bad month is refused when the view is requested, before any part of it is read.
  EXPECT_THROW(f.GetModifyTime(), eutil::CArgumentException);

  CAmendment m;
  m.SetStatus(amd_status::OFFER_PRESIGN);
  EXPECT_TRUE(m.IsOfferPresign());
  m.SetStatus(amd_status::OFFER_PRESIGN + 1);
  EXPECT_FALSE(m.IsOfferPresign());
  m.StampCreateTime();
  EXPECT_GE(+m.GetRecord()->create_time.wYear, 2026);
}

TEST(AgreementFields, WithoutARecordEveryAccessorFailsWithEFail) {
  CAgreement a;
  a.SetData(nullptr);
  // Turns the outcome into a code: a call that returns normally gives S_OK and so fails the E_FAIL
  // comparison, while an exception of another type escapes and fails the test.
  auto code = [](auto&& f) -> ResultCode {
    try {
      f();
    } catch (const CTavException& e) {
      return e.GetCode();
    }
    return S_OK;
  };
  EXPECT_EQ(code([&] { a.TradeNumFromAgrNum(); }), E_FAIL);
  EXPECT_EQ(code([&] { (void)a.HasAgrTime(); }), E_FAIL);
  EXPECT_EQ(code([&] { a.SetCcState("x"); }), E_FAIL);
  EXPECT_EQ(code([&] { (void)a.GetBuyerDepoAccId(); }), E_FAIL);
  EXPECT_EQ(code([&] { (void)a.IsExecutedByBoth(); }), E_FAIL);
  CFreedoc f;
  f.SetData(nullptr);
  EXPECT_EQ(code([&] { (void)f.GetModifyTime(); }), E_FAIL);
}

}  // namespace
}  // namespace tav
