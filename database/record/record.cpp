/*
 * Supplies the message patterns for reading, inserting, updating and deleting records, and a
 * helper that quotes a key as an SQL string literal. The patterns are bare pointers that outlive
 * the expressions initialising them, so the characters behind each must last as long as the
 * pointer is used. Placeholders are numbered, which lets a text name the table before or after the
 * record.
 */
#include "database/record/record.h"

#include "common/text/cp1251.h"
#include "database/recordset/recordset.h"

using namespace tav::literals;

namespace tav::db::record_detail {

const char* const Texts::kReadOk = "Запись [%1] из таблицы %2 успешно прочитана"_cp.data();
const char* const Texts::kReadAbsent = "Попытка прочитать несуществующую запись [%1] из таблицы %2"_cp.data();
const char* const Texts::kReadFailed = "Не удалось прочитать запись [%1] из таблицы %2"_cp.data();
const char* const Texts::kOpenFailed = recordset_texts::kOpenFailed.data();  // one text for both families
const char* const Texts::kInserted = "Запись %1 успешно добавлена в таблицу %2"_cp.data();
const char* const Texts::kInsertFailed = "Не удалось добавить запись %1 в таблицу %2"_cp.data();
const char* const Texts::kUpdated = "Запись %1 в таблице %2 успешно обновлена"_cp.data();
const char* const Texts::kUpdateFailed = "Не удалось обновить запись %1 в таблице %2"_cp.data();
const char* const Texts::kInsertOrUpdateFailed = "Не удалось добавить или обновить запись %1 в таблице %2"_cp.data();
const char* const Texts::kDeleted = "Запись %1 успешно удалена из таблицы %2"_cp.data();
const char* const Texts::kDeleteFailed = "Не удалось удалить запись %1 из таблицы %2 [sql: %3]"_cp.data();
const char* const Texts::kDbmsRecord = "    [%1] %2";

std::string QuoteKeyText(std::string_view key) {
  std::string out = "'";
  for (char c : key) {
    out += c;
    // Doubling the quote keeps it inside the literal: O'Neil becomes 'O''Neil'. Other bytes,
    // backslashes included, pass unchanged.
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace tav::db::record_detail
