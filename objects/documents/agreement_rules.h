// The rules that decide under which number and in which state an agreement
// may enter the database, as pure functions of its record: the ordinary
// number from the own participant code and the counter, the number of an
// agreement bound to a trade from the highest suffix letter already given,
// and the field-by-field validation with the Russian refusal texts that the
// operator sees. The agreement object feeds them its parameters and trades.
// Pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/records/agreement_record.h"

namespace tav {

// The participant code as a number prefix: padded on the right with "_" to
// 5 characters and cut to its first 5.
std::string NumberPrefixOf(std::string_view participant_code);

// The number of an agreement without a trade: prefix, ".", counter text.
std::string OrdinaryAgreementNumber(std::string_view participant_code, std::string_view counter);

// Folds the last character of one agreement number into the running
// highest suffix c (characters compare as signed bytes): a letter "A" or
// above raises c to it; a digit above c makes c 0x40, just below "A"; any
// other last character leaves c.
char FoldNumberSuffix(char c, std::string_view number);

// The number of an agreement bound to trade tradenum: "ZULT." for agrtype 1,
// else "LOPW.", the trade number, and for every agreement but the trade's
// first the letter after max_suffix; empty when that letter is above "Z".
std::string TradeAgreementNumber(uint8_t agrtype, int32_t tradenum, char max_suffix);

// An agreement on an anonymous trade: a trade number and a number that
// begins with "ZULA".
bool IsAnonymousTradeNumber(const tavdata::CAgreementStruct& agreement);

// The status of trade tr_num, or none when there is no such trade.
using TradeStatusLookup = std::function<std::optional<std::string>(int32_t tr_num)>;

// Returns when the agreement may be saved, else throws CTavException with
// the refusal's code and cp1251 text; the checks run in their fixed order
// and the first that fails decides. own_code is the own participant code;
// trade_status is asked only for an agreement with a trade number.
void ValidateAgreement(const tavdata::CAgreementStruct& agreement, bool is_new, std::string_view own_code,
                       const TradeStatusLookup& trade_status);

}  // namespace tav
