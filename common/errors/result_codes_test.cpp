#include "common/errors/result_codes.h"

#include <gtest/gtest.h>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

TEST(ResultCodes, TableHasItsRowsNamesAndTexts) {
  EXPECT_EQ(tav::ResultCodeTableSize(), 72u);
  struct Case { ResultCode code; const char* name; std::string text; } cases[] = {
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
