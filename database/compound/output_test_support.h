// Shared pieces of the record-output tests (header only, tests only): a
// database of its own with the installer's full schema, opened with a
// server log read back line by line, and the accessor lines as the log must
// show them, written out here rather than taken from the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/test_support.h"
#include "tests/support/private_db.h"

namespace tav::db::test {

using namespace tav::literals;

namespace want {
inline constexpr std::string_view kReadOk = "Запись [%1] из таблицы %2 успешно прочитана"_cp;
inline constexpr std::string_view kReadAbsent = "Попытка прочитать несуществующую запись [%1] из таблицы %2"_cp;
inline constexpr std::string_view kInserted = "Запись %1 успешно добавлена в таблицу %2"_cp;
inline constexpr std::string_view kInsertFailed = "Не удалось добавить запись %1 в таблицу %2"_cp;
inline constexpr std::string_view kUpdated = "Запись %1 в таблице %2 успешно обновлена"_cp;
inline constexpr std::string_view kUpdateFailed = "Не удалось обновить запись %1 в таблице %2"_cp;
inline constexpr std::string_view kDeleted = "Запись %1 успешно удалена из таблицы %2"_cp;
inline constexpr std::string_view kMerged = "Запись %1 в таблице %2 успешно соединена"_cp;
inline constexpr std::string_view kMergeFailed = "Не удалось соединить запись %1 в таблице %2"_cp;
}  // namespace want

inline std::string Fill(std::string_view pattern, std::string_view a1, std::string_view a2 = {}) {
  std::string out(pattern);
  for (auto [mark, value] : {std::pair{std::string("%1"), a1}, std::pair{std::string("%2"), a2}}) {
    size_t at = out.find(mark);
    if (at != std::string::npos) out.replace(at, 2, value);
  }
  return out;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = tavtest::CreateTestDatabase("out");
    tavtest::Psql(name_, tavtest::FullSchemaScript("ZUL0001"));
    IDatabase* db = nullptr;
    ASSERT_EQ(CreateDatabase(&db), S_OK);
    db_ = AsDatabase(db);
    db_->SetDSN(tavtest::ConnectionString(name_).c_str());
    ASSERT_EQ(db_->Open(db_->GetDSN().c_str()), S_OK);
    ASSERT_EQ(db_->SetLogger(log_.logger()), S_OK);
  }
  void TearDown() override {
    if (!db_) return;
    db_->Close();
    db_->Release();
  }
  // psql's answer without its trailing newline and blanks.
  std::string Sql(const std::string& sql) {
    std::string out = tavtest::Psql(name_, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  bool Logged(const std::string& head, const std::string& text) {
    for (const std::string& l : log_.Texts(head))
      if (l == text) return true;
    return false;
  }
  size_t CountLogged(const std::string& head, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : log_.Texts(head))
      if (l == text) ++n;
    return n;
  }

  std::string name_;
  TempLog log_;
  CDatabase* db_ = nullptr;
};

inline const std::string kWarnDb = "Warning Database  ";

}  // namespace tav::db::test
