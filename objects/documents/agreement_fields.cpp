// The agreement's field accessors for the centre's messages, the execution
// marks and the party references.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/records/record_fields.h"
#include "objects/documents/agreement.h"
#include "objects/documents/packed_field.h"

namespace tav {

using Agr = tavdata::CAgreementStruct;

#define AGR_GET(member) TAV_PACKED_GET(GetRecord(), Agr, member)
#define AGR_SET(member, value) TAV_PACKED_SET(GetRecord(), Agr, member, value)

namespace {

constexpr const char* kTradePrefixes[] = {"ZULT.", "ZULA.", "LOPW."};
constexpr size_t kTradePrefixLength = 5;

// The decimal number at the start of text as strtol reads it, clamped to 32 bits.
int32_t LeadingNumber(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The parts of a time field: false when all the date and time parts are 0.
bool IsSet(const SYSTEMTIME& t) {
  return t.wYear || t.wMonth || t.wDay || t.wHour || t.wMinute || t.wSecond || t.wMilliseconds;
}

// v = 1 marks, v = 2 clears, anything else keeps.
bool ExecutionMark(int32_t v, uint8_t* mark) {
  if (v == 1)
    *mark = 1;
  else if (v == 2)
    *mark = 0;
  else
    return false;
  return true;
}

}  // namespace

Agr* CAgreement::TradeNumFromAgrNum() {
  Agr* a = GetRecord();
  const std::string number(a->agrnum, ::strnlen(a->agrnum, sizeof a->agrnum - 1));
  int32_t trade = 0;
  for (const char* prefix : kTradePrefixes) {
    if (number.compare(0, kTradePrefixLength, prefix) == 0) {
      trade = LeadingNumber(number.substr(kTradePrefixLength));
      break;
    }
  }
  AGR_SET(tradenum, trade);
  return a;
}

Agr* CAgreement::StampCreateTime() {
  AGR_SET(create_time, eutil::CSystemTime::Now().Get());
  return GetRecord();
}

bool CAgreement::HasAgrTime() {
  SYSTEMTIME t = AGR_GET(agrtime);
  eutil::CSystemTime view;
  view.Attach(&t);  // checks the parts of a non-zero time
  return IsSet(t);
}

eutil::CSystemTime& CAgreement::GetModifyTime() {
  // SYSTEMTIME is a packed record of its own: a pointer to it needs no alignment.
  modify_time_.Attach(&GetRecord()->modify_time);
  return modify_time_;
}

void CAgreement::GetCcStatusTime(eutil::CDateTime& out) { out.Assign(eutil::CSystemTime(AGR_GET(cc_status_time))); }

Agr* CAgreement::SetBuyerExecuted(int32_t v) {
  uint8_t mark = AGR_GET(bexec);
  if (ExecutionMark(v, &mark)) AGR_SET(bexec, mark);
  return GetRecord();
}

Agr* CAgreement::SetSellerExecuted(int32_t v) {
  uint8_t mark = AGR_GET(sexec);
  if (ExecutionMark(v, &mark)) AGR_SET(sexec, mark);
  return GetRecord();
}

bool CAgreement::IsExecutedByBoth() { return AGR_GET(bexec) == 1 && AGR_GET(sexec) == 1; }

Agr* CAgreement::MarkIncoming() {
  AGR_SET(incoming, uint8_t{1});
  return GetRecord();
}

Agr* CAgreement::SetCcState(const std::string& state) {
  Agr* a = GetRecord();
  tavdata::SetText(a->cc_state, state);
  return a;
}

Agr* CAgreement::SetCcStatus(const std::string& status) {
  Agr* a = GetRecord();
  tavdata::SetText(a->cc_status, status);
  return a;
}

Agr* CAgreement::SetCcDealPrice(double price) {
  AGR_SET(cc_dealpr, price);
  return GetRecord();
}

int32_t CAgreement::GetVersion() { return AGR_GET(vernum); }

Agr* CAgreement::SetVersion(int32_t version) {
  AGR_SET(vernum, version);
  return GetRecord();
}

Agr* CAgreement::IncrementAmdCount() {
  // Wraps like the 32-bit counter it is rather than overflowing.
  AGR_SET(a_count, static_cast<int32_t>(static_cast<uint32_t>(AGR_GET(a_count)) + 1u));
  return GetRecord();
}

#define TAV_REFERENCE(Name, member) \
  int32_t CAgreement::Get##Name() { return AGR_GET(member); } \
  Agr* CAgreement::Set##Name(int32_t id) { \
    AGR_SET(member, id); \
    return GetRecord(); \
  }

TAV_REFERENCE(SellerId, seller_id)
TAV_REFERENCE(SellerSchemaId, seller_sch_id)
TAV_REFERENCE(SellerBankAccId, seller_bacc_id)
TAV_REFERENCE(SellerDepoAccId, seller_dacc_id)
TAV_REFERENCE(BuyerId, buyer_id)
TAV_REFERENCE(BuyerSchemaId, buyer_sch_id)
TAV_REFERENCE(BuyerBankAccId, buyer_bacc_id)
TAV_REFERENCE(BuyerDepoAccId, buyer_dacc_id)

#undef TAV_REFERENCE
#undef AGR_GET
#undef AGR_SET

}  // namespace tav
