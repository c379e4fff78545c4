// The numbering and validation rules of agreements as tables: one good
// agreement, and for each rule a change that breaks it with the code and
// text of its refusal, plus changes that pass.
#include "objects/documents/agreement_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/documents/agreement_status.h"
#include "tests/support/valid_agreement.h"

namespace tav {
namespace {

using tavdata::CAgreementStruct;

void PutRuleText(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  std::strncpy(field, text, width - 1);
}
// sizeof is taken where the macro is used, so f has to be the array member itself; a pointer would
// give the pointer's size as the width.
#define PUT(f, t) PutRuleText(f, sizeof(f), t)

// The rows below depend on what this record holds: buyer "AB1", no number and no trade, a payment
// date without a term, and a delivery term with its letter. Changing the shared helper can make a
// row break a different rule from the one it names.
CAgreementStruct Good() {
  CAgreementStruct a;
  test::FillValidAgreement(a, agr_status::DRAFT);
  return a;
}

// Trades 7 (open) and 8 (deleted) exist.
std::optional<std::string> Trades(int32_t tr_num) {
  // These statuses matter to one rule only: "CXL" bars a signed agreement, while any other text
  // passes.
  if (tr_num == 7) return std::string("ACT");
  if (tr_num == 8) return std::string("CXL");
  return std::nullopt;
}

// change edits a fresh copy of the good record, so rows do not affect one another. The text is
// kept in UTF-8 and compared after the refusal is converted from cp1251.
struct Rule {
  const char* what;
  std::function<void(CAgreementStruct&)> change;
  bool is_new;
  ResultCode code;   // S_OK: passes
  const char* text;  // UTF-8
};

TEST(AgreementRules, ValidationRefusesEachRuleInItsOrder) {
  using namespace agr_status;
  const Rule rules[] = {
      {"new with a number", [](auto& a) { PUT(a.agrnum, "AB1__.1"); }, true, E_INVALIDARG,
       "Для нового договора нельзя задавать номер договора. Номер договора формируется автоматически."},
      {"new with a number, nothing else set",
       [](auto& a) {
         // The blanked record breaks nearly every later rule too, and request is set besides, so
         // only a number check that comes first gives the expected text.
         a = CAgreementStruct();
         PUT(a.agrnum, "X");
         a.request = 1;
       },
       true, E_INVALIDARG,
       "Для нового договора нельзя задавать номер договора. Номер договора формируется автоматически."},
      {"cancel of an anonymous trade",
       [](auto& a) {
         a.status = CANCEL_PRESIGN;
         // Trade 7 exists, so the refusal cannot come from the trade lookup; it comes from the
         // "ZULA" prefix together with the cancelling status.
         a.tradenum = 7;
         PUT(a.agrnum, "ZULA.7");
       },
       false, E_FAIL, "Расторжение договора по анонимной сделке не допускается."},
      {"unilateral cancel of an anonymous trade",
       [](auto& a) {
         a.status = UNICANCEL_SIGNED;
         a.tradenum = 7;
         PUT(a.agrnum, "ZULA.7");
       },
       false, E_FAIL, "Расторжение договора по анонимной сделке не допускается."},
      {"awaiting the server, even an empty draft",
       [](auto& a) {
         // A blank record also has agrtype 0 and no texts, so this row proves that the pending
         // request is reported before any field is checked.
         a = CAgreementStruct();
         a.request = 1;
       },
       false, E_FAIL, "Договор не может быть отредактирован т.к. ожидается ответ от сервера"},
      {"agrtype 3", [](auto& a) { a.agrtype = 3; }, false, E_INVALIDARG, "Недопустимое значение поля agrtype."},
      {"agrtype 0", [](auto& a) { a.agrtype = 0; }, false, E_INVALIDARG, "Недопустимое значение поля agrtype."},
      {"no issue", [](auto& a) { PUT(a.issuec, ""); }, false, E_INVALIDARG,
       "Не задан инструмент (ценная бумага или товар) (поле issuec)."},
      {"no amount", [](auto& a) { a.unitsn = 0; }, false, E_INVALIDARG,
       "Не задано количество ценной бумаги или товара (поле unitsn)."},
      {"negative price", [](auto& a) { a.unitpr = -1; }, false, E_INVALIDARG,
       "Не задана цена одной ЦБ/единицы товара (поле unitpr)."},
      {"no sum", [](auto& a) { a.dealpr = 0; }, false, E_INVALIDARG,
       "Не задана сумма договора, исчисляемая в валюте сделки (поле dealpr)."},
      {"no trade currency", [](auto& a) { PUT(a.trdcur, ""); }, false, E_INVALIDARG,
       "Не задана Валюта сделки (поле trdcur)."},
      {"no payment currency", [](auto& a) { PUT(a.paycur, ""); }, false, E_INVALIDARG,
       "Не задана Валюта платежа (поле paycur)."},
      {"no buyer", [](auto& a) { PUT(a.bzulcd, ""); }, false, E_INVALIDARG,
       "Не задан Покупатель. Код Участника торгов (поле bzulcd)."},
      {"draft of another buyer", [](auto& a) { PUT(a.bzulcd, "ZZ9"); }, false, E_INVALIDARG,
       "Неверно задан Покупатель. Код Участника торгов (поле bzulcd)."},
      {"presigned of another buyer",
       [](auto& a) {
         PUT(a.bzulcd, "ZZ9");
         // The same foreign buyer passes in a later row under CONF_SENT; together the two rows
         // mark where the own-code rule ends.
         a.status = CONF_PRESIGN;
       },
       false, E_INVALIDARG, "Неверно задан Покупатель. Код Участника торгов (поле bzulcd)."},
      {"no seller", [](auto& a) { PUT(a.szulcd, ""); }, false, E_INVALIDARG,
       "Не задан Продавец. Код Участника торгов (поле szulcd)."},
      {"payment date and reckoning", [](auto& a) { a.payfro = 'A'; }, false, E_INVALIDARG,
       "Неверно заданы поля 'Дата оплаты', 'срок оплаты' - должно быть указано одно и только одно поле. (поля "
       "paydat_d и paydat_t)"},
      {"no payment date nor term", [](auto& a) { a.paydat_d = SYSTEMTIME{}; }, false, E_INVALIDARG,
       "Неверно заданы поля 'Дата оплаты', 'срок оплаты' - должно быть указано одно и только одно поле. (поля "
       "paydat_d и paydat_t)"},
      {"payment term reckoned from X",
       [](auto& a) {
         // The date has to go first: a term beside a date would break the either-or rule and never
         // reach the check of the letter.
         a.paydat_d = SYSTEMTIME{};
         a.paydat_t = 30;
         a.payfro = 'X';
       },
       false, E_INVALIDARG,
       "Неверно задано поле 'Срок оплаты исчисляется', должно быть указано значение 'A', 'D' или 'N'. (поле "
       "payfro)"},
      {"delivery term without reckoning", [](auto& a) { a.delfro = 0; }, false, E_INVALIDARG,
       "Неверно заданы поля 'Дата поставки', 'срок поставки' - должно быть указано одно и только одно поле. (поля "
       "deldat_d и deldat_t)"},
      {"delivery term reckoned from D", [](auto& a) { a.delfro = 'D'; }, false, E_INVALIDARG,
       "Неверно задано поле 'Срок перерегистрации исчисляется' (поле delfro), должно быть указано значение A - с "
       "даты договора, P - с даты оплаты, N - другое, F - с даты предоплаты(для товарных договоров)."},
      {"no such trade", [](auto& a) { a.tradenum = 99; }, false, E_INVALIDARG,
       "Неверно задан номер сделки, сделка не существует. (поле tradenum)."},
      {"signed confirmation without buyer country",
       [](auto& a) {
         a.status = CONF_SIGNED;
         // The seller's country is filled in and the buyer's left empty, so a rule that looked at
         // the wrong one would let this row pass.
         PUT(a.sclist, "RU");
       },
       false, E_FAIL, "В подтверждении не указан код страны регистрации покупателя."},
      {"signed offer without seller country",
       [](auto& a) {
         a.status = OFFER_SIGNED;
         // The mirror of the row above: an offer needs the seller's country, and having the
         // buyer's does not help.
         PUT(a.bclist, "RU");
       },
       false, E_FAIL, "В оферте не указан код страны регистрации продавца."},
      {"signed on a deleted trade",
       [](auto& a) {
         // This status is signed but is neither a confirmation nor an offer, so no country is
         // asked for and the check of the deleted trade is reached.
         a.status = ACCEPT_SIGNED;
         a.tradenum = 8;
       },
       false, E_FAIL, "Недопустимо заключение договора по удаленной сделке."},
      // Changes that pass.
      {"the good agreement", [](auto&) {}, false, S_OK, ""},
      {"new without a number", [](auto&) {}, true, S_OK, ""},
      {"payment term of 30 days reckoned N",
       [](auto& a) {
         // Replaces the date by a complete term, the other permitted form; 'N' is one of the three
         // letters a payment term may have.
         a.paydat_d = SYSTEMTIME{};
         a.paydat_t = 30;
         a.payfro = 'N';
       },
       false, S_OK, ""},
      {"delivery reckoned F", [](auto& a) { a.delfro = 'F'; }, false, S_OK, ""},
      {"another buyer once sent",
       [](auto& a) {
         PUT(a.bzulcd, "ZZ9");
         a.status = CONF_SENT;
       },
       false, S_OK, ""},
      {"unsigned status on a deleted trade", [](auto& a) { a.tradenum = 8; }, false, S_OK, ""},
      {"unsigned confirmation without countries", [](auto& a) { a.status = CONF_SENT; }, false, S_OK, ""},
      {"cancel of a trade not anonymous",
       [](auto& a) {
         a.status = CANCEL_PRESIGN;
         a.tradenum = 7;
         // Differs from the refused cancellation only in the prefix, "ZULT" in place of "ZULA".
         PUT(a.agrnum, "ZULT.7");
       },
       false, S_OK, ""},
      {"ZULA without a trade",
       [](auto& a) {
         a.status = CANCEL_PRESIGN;
         // The prefix alone does not make the agreement anonymous: the trade number is 0 here, so
         // the cancellation passes.
         PUT(a.agrnum, "ZULA.7");
       },
       false, S_OK, ""},
  };
  int refusals = 0;
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.what);
    CAgreementStruct a = Good();
    r.change(a);
    // Taken after the change and before validation, so the byte comparison below sees only what
    // the validator did, whether it returned or threw.
    const CAgreementStruct before = a;
    int asked = 0;
    // Counts the calls as well as answering them, which shows that a record without a trade number
    // causes no lookup.
    auto lookup = [&](int32_t n) {
      ++asked;
      return Trades(n);
    };
    if (r.code == S_OK) {
      EXPECT_NO_THROW(ValidateAgreement(a, r.is_new, "AB1", lookup));
    } else {
      ++refusals;
      try {
        ValidateAgreement(a, r.is_new, "AB1", lookup);
        // Reached only when nothing was thrown; it records the failure and lets the remaining rows
        // run.
        ADD_FAILURE() << "passed";
      } catch (const CTavException& e) {
        EXPECT_EQ(e.GetCode(), r.code);
        EXPECT_EQ(text::Cp1251ToUtf8(e.what()), r.text);
      }
    }
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0) << "the record is unchanged";
    if (a.tradenum == 0) {
      EXPECT_EQ(asked, 0) << "no trade asked for without a trade number";
    }
  }
  // Counts the rows that expect a refusal. A row added, removed or turned into a passing one by
  // mistake changes the total, so the number has to be updated together with the table.
  EXPECT_EQ(refusals, 26);
}

TEST(AgreementRules, NumbersFromTheCounterAndFromTheTrade) {
  EXPECT_EQ(OrdinaryAgreementNumber("AB1", "41"), "AB1__.41");
  EXPECT_EQ(OrdinaryAgreementNumber("ABCDEFG", "1"), "ABCDE.1");
  EXPECT_EQ(OrdinaryAgreementNumber("", "7"), "_____.7");
  EXPECT_EQ(NumberPrefixOf("AB"), "AB___");

  // suffix is the value after all the numbers have been folded, not the letter the next number
  // gets. In the fourth row 'B' comes first and neither the plain number nor 'A' lowers it. A
  // final '-' (0x2D) lies below '0' and changes nothing, and a start of 'C' is kept because '5'
  // (0x35) is smaller.
  struct Case {
    const char* numbers;  // the agreements already on the trade, blank-separated
    char start;
    char suffix;
  } cases[] = {
      {"", 0, 0},
      {"ZULT.12345", 0, 0x40},
      {"ZULT.12345 ZULT.12345A", 0, 'A'},
      {"ZULT.12345B ZULT.12345 ZULT.12345A", 0, 'B'},
      {"ZULT.12345-", 0, 0},
      {"ZULT.12345", 'C', 'C'},
      {"ZULT.12345Z", 0, 'Z'},
  };
  for (const Case& c : cases) {
    char s = c.start;
    std::string all = c.numbers, n;
    // Runs one step past the last character so that the final number is folded without a blank
    // behind it. For the empty list that single step finds no text and s keeps its start value.
    for (size_t i = 0; i <= all.size(); ++i) {
      if (i == all.size() || all[i] == ' ') {
        if (!n.empty()) s = FoldNumberSuffix(s, n);
        n.clear();
      } else {
        n += all[i];
      }
    }
    EXPECT_EQ(s, c.suffix) << c.numbers;
  }
  // The suffix values are those the folding yields: 0 for a trade with no agreement gives the
  // plain number, 0x40 for one with only the plain number gives 'A', and a letter gives the one
  // after it.
  EXPECT_EQ(TradeAgreementNumber(1, 12345, 0), "ZULT.12345");
  EXPECT_EQ(TradeAgreementNumber(1, 12345, 0x40), "ZULT.12345A");
  EXPECT_EQ(TradeAgreementNumber(2, 12345, 'A'), "LOPW.12345B");
  EXPECT_EQ(TradeAgreementNumber(1, 12345, 'Y'), "ZULT.12345Z");
  EXPECT_EQ(TradeAgreementNumber(1, 12345, 'Z'), "") << "no letter after Z";
}

}  // namespace
}  // namespace tav
