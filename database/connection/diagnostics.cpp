/*
 * Copies a handle's diagnostic records into owned strings, reusing one message buffer and bounding
 * each text by both the reported length and the first zero byte.
 */
#include "database/connection/diagnostics.h"

#include <cstring>
#include <vector>

#include "database/connection/odbc_api.h"

namespace tav::db {

std::vector<DiagRecord> ReadDiagnostics(OdbcApi& api, SQLSMALLINT type, SQLHANDLE handle, size_t max_message) {
  std::vector<DiagRecord> out;
  std::vector<SQLCHAR> message(max_message + 1);
  // The driver takes the size as a signed 16-bit number, terminator included.
  const auto room = static_cast<SQLSMALLINT>(message.size() > 32767 ? 32767 : message.size());
  for (SQLSMALLINT n = 1;; ++n) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    message.assign(message.size(), 0);
    SQLRETURN rc = api.GetDiagRec(type, handle, n, state, &native, message.data(), room, &length);
    // SQL_SUCCESS_WITH_INFO goes on: a cut message is still kept.
    if (rc == SQL_NO_DATA || rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) break;
    size_t len = length < 0 ? 0 : static_cast<size_t>(length);
    // The driver reports the uncut length: 2000 with room 512 becomes 511.
    if (len > static_cast<size_t>(room) - 1) len = static_cast<size_t>(room) - 1;
    len = strnlen(reinterpret_cast<const char*>(message.data()), len);
    DiagRecord record;
    record.state.assign(reinterpret_cast<const char*>(state), strnlen(reinterpret_cast<const char*>(state), 5));
    record.native = native;
    record.message.assign(reinterpret_cast<const char*>(message.data()), len);
    out.push_back(std::move(record));
  }
  return out;
}

std::string FirstDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  // Reads every record, though only the first is used.
  std::vector<DiagRecord> records = ReadDiagnostics(OdbcApi::Default(), type, handle, 1023);
  if (records.empty()) return {};
  return records.front().state + " " + records.front().message;
}

}  // namespace tav::db
