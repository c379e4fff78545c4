/*
 * Judges statement text by its first word and raises one shared flag before the call goes on to
 * the driver. ExecDirect judges at once; Prepare stores the verdict under the statement handle for
 * Execute to look up, until FreeHandle or Forget drops it. The mutex guards only the map, since
 * the flag is atomic.
 */
#include "database/connection/write_noting_api.h"

#include <cctype>
#include <cstring>
#include <string>

namespace tav::db {

bool WriteNotingOdbcApi::MayWrite(const char* text, SQLINTEGER length) {
  if (text == nullptr) return false;
  const size_t n = length == SQL_NTS ? std::strlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
  size_t at = 0;
  while (at < n && (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '(')) ++at;
  std::string word;
  // The cap of 8 exceeds the longest reading word, 6 letters, so "SELECTED" stays distinct; a cap
  // of 6 would cut it to "SELECT".
  while (at < n && std::isalpha(static_cast<unsigned char>(text[at])) && word.size() < 8)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
  return word != "SELECT" && word != "SHOW" && word != "SET" && word != "VALUES";
}

void WriteNotingOdbcApi::Forget() {
  std::lock_guard lock(mutex_);
  prepared_.clear();
}

SQLRETURN WriteNotingOdbcApi::ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  // Set before forwarding, so a statement that then fails still counts as a write.
  if (MayWrite(reinterpret_cast<const char*>(text), length)) wrote_ = true;
  return ForwardingOdbcApi::ExecDirect(stmt, text, length);
}
SQLRETURN WriteNotingOdbcApi::Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  {
    std::lock_guard lock(mutex_);
    prepared_[stmt] = MayWrite(reinterpret_cast<const char*>(text), length);
  }
  return ForwardingOdbcApi::Prepare(stmt, text, length);
}
SQLRETURN WriteNotingOdbcApi::Execute(SQLHSTMT stmt) {
  {
    std::lock_guard lock(mutex_);
    const auto it = prepared_.find(stmt);
    // A statement prepared elsewhere is judged as one that may write.
    if (it == prepared_.end() || it->second) wrote_ = true;
  }
  return ForwardingOdbcApi::Execute(stmt);
}
SQLRETURN WriteNotingOdbcApi::FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (type == SQL_HANDLE_STMT) {
    std::lock_guard lock(mutex_);
    // A later statement may get the same handle value and must not inherit this verdict.
    prepared_.erase(handle);
  }
  return ForwardingOdbcApi::FreeHandle(type, handle);
}

}  // namespace tav::db
