/*
 * Screens text for the recordsets: a joined table's name before it enters the SQL, and fetched
 * rows for values cut short.
 */
#include "database/recordset/recordset.h"

namespace tav::db {

bool IsPlainTableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool HasTruncation(const CHandle& handle) {
  for (const std::string& state : handle.SqlStates())
    if (state == "01004") return true;
  return false;
}

bool RowTextTruncated(const SColumn* columns, int32_t count, const SQLLEN* indicators) {
  for (int32_t i = 0; i < count; ++i) {
    if (columns[i].type != kTypeVarchar) continue;
    SQLLEN length;
    // memcpy needs no alignment of the indicators, which a direct read would.
    std::memcpy(&length, indicators + i, sizeof length);
    // NULL's negative length passes; in a column of size 16, length 16 fits and 17 is cut.
    if (length == SQL_NO_TOTAL || length > columns[i].size) return true;
  }
  return false;
}

}  // namespace tav::db
