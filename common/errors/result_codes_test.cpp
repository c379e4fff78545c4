#include "common/errors/result_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

TEST(ResultCodes, TableHasItsRowsNamesAndTexts) {
  EXPECT_EQ(tav::ResultCodeTableSize(), 72u);
  struct Case {
    ResultCode code;
    const char* name;
    std::string text;
  } cases[] = {
      {0x00000000u, "SUCCESS", ""},
      {S_K_SHUTDOWN, "S_K_SHUTDOWN", "sutdown"},
      {E_NET_ERROR, "E_NET_ERROR", ""},
      {E_Q_ERROR_NOTCONNECT, "E_Q_ERROR_NOTCONNECT", ""},
      {E_DB_FAIL, "E_DB_FAIL", "general database error (check SQL State for details)"},
      {E_ACCESSDENIED, "E_ACCESSDENIED", std::string("доступ запрещён"_cp)},
      {0x8005000Au, "unknown error", ""},
      {E_K_VERSION_MISMATCH, "unknown error", ""},
  };
  for (const auto& c : cases) {
    auto info = tav::GetResultCodeInfo(c.code);
    EXPECT_EQ(info.name, c.name) << std::hex << c.code;
    EXPECT_EQ(std::string(info.text), c.text) << std::hex << c.code;
    EXPECT_EQ(tav::GetResultCodeName(c.code), c.name);
  }
}

// Every known code of a family, found by scanning the family's whole range.
std::vector<ResultCode> KnownCodes(ResultCode family) {
  std::vector<ResultCode> known;
  for (ResultCode low = 0; low <= 0xFFFFu; ++low)
    if (tav::GetResultCodeName(family | low) != "unknown error") known.push_back(family | low);
  return known;
}

TEST(ResultCodes, FamiliesHoldExactlyTheirCodes) {
  // The transport codes count in decimal within their last two hexadecimal digits.
  std::vector<ResultCode> transport;
  for (ResultCode tens = 0; tens <= 3; ++tens)
    for (ResultCode units = 0; units <= 9; ++units)
      if (const ResultCode low = tens * 16 + units; low >= 1 && low <= 0x34) transport.push_back(0x80050000u | low);
  struct Case {
    ResultCode family;
    std::vector<ResultCode> codes;
  };
  const Case cases[] = {
      {0x00000000u, {0x00000000u}},
      {0x00010000u, {0x00010001u, 0x00010002u, 0x00010003u}},
      {0x80010000u,
       {0x80010001u, 0x80010002u, 0x80010003u, 0x80010004u, 0x80010005u, 0x80010006u, 0x80010007u, 0x80010008u,
        0x80010009u, 0x8001000Au}},
      {0x00020000u, {0x00020001u, 0x00020002u}},
      {0x80020000u, {0x80020001u, 0x80020002u, 0x80020003u}},
      {0x00030000u, {0x00030001u, 0x00030002u}},
      {0x80030000u, {0x80030001u, 0x80030002u, 0x80030003u, 0x80030004u, 0x80030005u, 0x80030006u}},
      {0x80040000u, {0x80040000u, 0x80040001u, 0x80040002u, 0x80040010u, 0x80040100u, 0x80041000u}},
      {0x80050000u, transport},
      {0x80070000u, {0x80070005u}},
      {0x80080000u, {0x80080001u}},
      {0x80090000u, {0x80090001u, 0x80090002u}},
      {0x800C0000u, {0x800C0001u}},
  };
  size_t total = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(KnownCodes(c.family), c.codes) << std::hex << c.family;
    total += c.codes.size();
  }
  EXPECT_EQ(total, 72u);
  EXPECT_EQ(transport.size(), 34u);
  EXPECT_EQ(tav::GetResultCodeName(0x80050034u), "E_Q_ERROR_JSONFORMAT");
  EXPECT_EQ(tav::GetResultCodeName(0x80040100u), "E_N_ERROR_TAV_PARSER");
  EXPECT_EQ(std::string(tav::GetResultCodeInfo(0x80050001u).text), "Sockets not initialized");
}

TEST(ResultCodes, NamesGiveTheirCodesWholeAndCaseSensitive) {
  EXPECT_EQ(tav::GetResultCodeByName("E_LOCK"), E_LOCK);
  EXPECT_EQ(tav::GetResultCodeByName("SUCCESS"), 0u);
  EXPECT_EQ(tav::GetResultCodeByName("e_lock"), tav::kUnknownResultCodeName);
  EXPECT_EQ(tav::GetResultCodeByName(""), tav::kUnknownResultCodeName);
  EXPECT_EQ(tav::GetResultCodeByName("E_LOC"), tav::kUnknownResultCodeName);
  // Known by its code only.
  EXPECT_EQ(tav::GetResultCodeName(E_ACCESSDENIED), "E_ACCESSDENIED");
  EXPECT_EQ(tav::GetResultCodeByName("E_ACCESSDENIED"), tav::kUnknownResultCodeName);
  // Every other row's name leads back to its code.
  EXPECT_EQ(tav::GetResultCodeByName(tav::GetResultCodeName(E_Q_ERROR_CONNRESET)), E_Q_ERROR_CONNRESET);
}

TEST(ResultCodes, LoginMessagesFallBackToTheMessageOfZero) {
  const std::string wrong_user(std::string("Неверный пользователь или логин"_cp));
  EXPECT_EQ(tav::GetLoginResultMessage(0), wrong_user);
  EXPECT_EQ(tav::GetLoginResultMessage(E_LOCK), wrong_user);
  EXPECT_EQ(tav::GetLoginResultMessage(E_K_VERSION_MISMATCH), "Несоответствующие версии ПО Midserver и клиента"_cp);
  EXPECT_EQ(tav::GetLoginResultMessage(E_K_WRONG_PASSWORD), "Введен неверный пароль"_cp);
  EXPECT_TRUE(Succeeded(S_Q_TIMEOUT));
  EXPECT_TRUE(Failed(E_Q_WRONG_PRIORITY));
}

}  // namespace
