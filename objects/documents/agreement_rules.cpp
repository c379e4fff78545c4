/*
 * Builds agreement numbers and decides whether an agreement record may be saved, keeping no state
 * between calls. For a trade, the caller folds the numbers already given through FoldNumberSuffix,
 * starting from 0, and hands the result to TradeAgreementNumber, which picks the next free letter.
 * ValidateAgreement reads the record's text through bounded views and leaves by an exception at
 * the first broken rule. It looks the trade up once and keeps the answer for its last check, which
 * concerns signed agreements only.
 */
#include "objects/documents/agreement_rules.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/documents/agreement_status.h"

namespace tav {

using namespace tav::literals;

namespace {

// strnlen stops at the field's width, so a field filled to its last byte without a terminator is
// still read within bounds. The view points into the record and must not outlive it.
std::string_view Text(const char* field, size_t width) { return {field, ::strnlen(field, width)}; }

// Takes the width from the array type, so it works on the record's arrays themselves but not on a
// pointer to one.
template <size_t N>
std::string_view Text(const char (&field)[N]) {
  return Text(field, N);
}

// The weekday is not looked at: a record with only wDayOfWeek set counts as having no date.
bool DateIsSet(const SYSTEMTIME& t) {
  return t.wYear || t.wMonth || t.wDay || t.wHour || t.wMinute || t.wSecond || t.wMilliseconds;
}

// Exactly one of a date and a term (with its reckoning) is given.
bool TermsValid(const SYSTEMTIME& date, uint8_t term, char from) {
  // A reckoning letter left beside a date is refused even when the term is 0, and a term of 30
  // without a letter is refused as well.
  if (DateIsSet(date)) return term == 0 && from == 0;
  return term != 0 && from != 0;
}

[[noreturn]] void Refuse(ResultCode code, std::string_view text) { throw CTavException(code, std::string(text)); }

}  // namespace

std::string NumberPrefixOf(std::string_view participant_code) {
  // Padding comes before the cut, so substr always finds 5 characters: "AB1" becomes "AB1__" and
  // "ABCDEFG" becomes "ABCDE".
  std::string p(participant_code);
  while (p.size() < 5) p += '_';
  return p.substr(0, 5);
}

std::string OrdinaryAgreementNumber(std::string_view participant_code, std::string_view counter) {
  return NumberPrefixOf(participant_code) + "." + std::string(counter);
}

char FoldNumberSuffix(char c, std::string_view number) {
  if (number.empty()) return c;
  // As signed bytes, characters from 0x80 up, such as Cyrillic letters in cp1251, are negative;
  // they fall through both tests below and leave c alone.
  const signed char e = static_cast<signed char>(number.back());
  const signed char cur = static_cast<signed char>(c);
  if (e >= 'A') return static_cast<char>(e > cur ? e : cur);
  // With c = 0, "ZULT.12345" ends in '5' (0x35) and gives 0x40. Once c is 0x40 or a letter no
  // digit exceeds it, so starting from 0 the order of the numbers does not matter.
  if (e >= '0' && e <= '9' && e > cur) return 0x40;
  return c;
}

std::string TradeAgreementNumber(uint8_t agrtype, int32_t tradenum, char max_suffix) {
  std::string number = std::string(agrtype == 1 ? "ZULT" : "LOPW") + "." + std::to_string(tradenum);
  // From 0 the next value is 1, below 'A', so the first number gets no letter; 0x40 gives 'A', and
  // 'Z' gives 0x5B, for which the result is empty.
  const signed char next = static_cast<signed char>(static_cast<signed char>(max_suffix) + 1);
  if (next > 'Z') return {};
  if (next >= 'A') number += static_cast<char>(next);
  return number;
}

bool IsAnonymousTradeNumber(const tavdata::CAgreementStruct& agreement) {
  return agreement.tradenum != 0 && Text(agreement.agrnum).rfind("ZULA", 0) == 0;
}

void ValidateAgreement(const tavdata::CAgreementStruct& a, bool is_new, std::string_view own_code,
                       const TradeStatusLookup& trade_status) {
  using namespace agr_status;
  if (is_new && !Text(a.agrnum).empty())
    Refuse(E_INVALIDARG,
           "Для нового договора нельзя задавать номер договора. Номер договора формируется автоматически."_cp);
  if ((a.status == CANCEL_PRESIGN || a.status == UNICANCEL_SIGNED) && IsAnonymousTradeNumber(a))
    Refuse(E_FAIL, "Расторжение договора по анонимной сделке не допускается."_cp);
  // Stands before the field checks, so a record awaiting an answer gets this text even when its
  // fields are also wrong.
  if (a.request != 0) Refuse(E_FAIL, "Договор не может быть отредактирован т.к. ожидается ответ от сервера"_cp);
  if (a.agrtype != 1 && a.agrtype != 2) Refuse(E_INVALIDARG, "Недопустимое значение поля agrtype."_cp);
  if (Text(a.issuec).empty()) Refuse(E_INVALIDARG, "Не задан инструмент (ценная бумага или товар) (поле issuec)."_cp);
  // Written as "not greater than zero", the amount and price checks would refuse a NaN in a
  // floating-point field too.
  if (!(a.unitsn > 0)) Refuse(E_INVALIDARG, "Не задано количество ценной бумаги или товара (поле unitsn)."_cp);
  if (!(a.unitpr > 0)) Refuse(E_INVALIDARG, "Не задана цена одной ЦБ/единицы товара (поле unitpr)."_cp);
  if (!(a.dealpr > 0)) Refuse(E_INVALIDARG, "Не задана сумма договора, исчисляемая в валюте сделки (поле dealpr)."_cp);
  if (Text(a.trdcur).empty()) Refuse(E_INVALIDARG, "Не задана Валюта сделки (поле trdcur)."_cp);
  if (Text(a.paycur).empty()) Refuse(E_INVALIDARG, "Не задана Валюта платежа (поле paycur)."_cp);
  if (Text(a.bzulcd).empty()) Refuse(E_INVALIDARG, "Не задан Покупатель. Код Участника торгов (поле bzulcd)."_cp);
  // Only these two statuses tie the buyer to the own code; in other statuses the buyer may be
  // another participant.
  if ((a.status == DRAFT || a.status == CONF_PRESIGN) && Text(a.bzulcd) != own_code)
    Refuse(E_INVALIDARG, "Неверно задан Покупатель. Код Участника торгов (поле bzulcd)."_cp);
  if (Text(a.szulcd).empty()) Refuse(E_INVALIDARG, "Не задан Продавец. Код Участника торгов (поле szulcd)."_cp);
  if (!TermsValid(a.paydat_d, a.paydat_t, a.payfro))
    Refuse(E_INVALIDARG,
           "Неверно заданы поля 'Дата оплаты', 'срок оплаты' - должно быть указано одно и только одно поле. "
           "(поля paydat_d и paydat_t)"_cp);
  // The check above has already ensured that a term comes with some letter; this one limits which
  // letter. With a date the term is 0 and the test is skipped.
  if (a.paydat_t != 0 && a.payfro != 'A' && a.payfro != 'D' && a.payfro != 'N')
    Refuse(E_INVALIDARG,
           "Неверно задано поле 'Срок оплаты исчисляется', должно быть указано значение 'A', 'D' или 'N'. "
           "(поле payfro)"_cp);
  if (!TermsValid(a.deldat_d, a.deldat_t, a.delfro))
    Refuse(E_INVALIDARG,
           "Неверно заданы поля 'Дата поставки', 'срок поставки' - должно быть указано одно и только одно поле. "
           "(поля deldat_d и deldat_t)"_cp);
  if (a.deldat_t != 0 && a.delfro != 'A' && a.delfro != 'P' && a.delfro != 'N' && a.delfro != 'F')
    Refuse(E_INVALIDARG,
           "Неверно задано поле 'Срок перерегистрации исчисляется' (поле delfro), должно быть указано значение "
           "A - с даты договора, P - с даты оплаты, N - другое, F - с даты предоплаты(для товарных договоров)."_cp);
  std::optional<std::string> trade;
  if (a.tradenum != 0) {
    // An empty lookup function counts as "no such trade", so an agreement with a trade number is
    // then refused.
    trade = trade_status ? trade_status(a.tradenum) : std::nullopt;
    if (!trade) Refuse(E_INVALIDARG, "Неверно задан номер сделки, сделка не существует. (поле tradenum)."_cp);
  }
  // The remaining rules concern signed agreements; an unsigned one may still be saved on a deleted
  // trade.
  if (!(a.status & kStatusSignedBit)) return;
  if (a.status == CONF_SIGNED && Text(a.bclist).empty())
    Refuse(E_FAIL, "В подтверждении не указан код страны регистрации покупателя."_cp);
  if (a.status == OFFER_SIGNED && Text(a.sclist).empty())
    Refuse(E_FAIL, "В оферте не указан код страны регистрации продавца."_cp);
  // trade is empty when the agreement has no trade number, so it has to be tested before it is
  // read.
  if (trade && *trade == "CXL") Refuse(E_FAIL, "Недопустимо заключение договора по удаленной сделке."_cp);
}

}  // namespace tav
