#include "database/connection/handle.h"

#include <string_view>

#include "common/errors/retry.h"
#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/diagnostics.h"
#include "database/connection/missing_database_texts.h"
#include "database/connection/odbc_api.h"

namespace tav::db {

CHandle::~CHandle() {
  utf8_messages_.clear();
  messages_.clear();
  natives_.clear();
  states_.clear();
}

bool CHandle::CheckResult(SQLRETURN rc) {
  if (rc == SQL_SUCCESS) return true;
  if (rc == SQL_SUCCESS_WITH_INFO) {
    error_ = false;
    CollectDiagnostics();
    return true;
  }
  error_ = true;
  CollectDiagnostics();
  return false;
}

const char* CHandle::GetNextSqlState() {
  if (cursor_ >= states_.size()) return nullptr;
  return states_[cursor_++].c_str();
}

const char* CHandle::GetNextErrorText() {
  if (cursor_ >= states_.size()) return nullptr;
  return messages_[cursor_++].c_str();
}

int32_t CHandle::GetNextNativeError() {
  if (cursor_ >= states_.size()) return 0;
  return natives_[cursor_++];
}

void CHandle::ClearLists() {
  states_.clear();
  natives_.clear();
  messages_.clear();
  utf8_messages_.clear();
}

namespace {

// Whether a text is well-formed UTF-8 with at least one character beyond
// ASCII (a cp1251 text with letters of its own almost never is).
bool IsUtf8BeyondAscii(std::string_view text) {
  bool beyond = false;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (n == 9 || (n == 1 && c < 0xC2) || i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    beyond = beyond || n > 0;
    i += n + 1;
  }
  return beyond;
}

// The server's words for a database that does not exist, in one of its
// languages: the text before the name, then the text after it.
bool SaysDatabaseMissing(std::string_view text) {
  for (const SMissingDatabaseText& t : kMissingDatabaseTexts) {
    const size_t before = text.find(t.before);
    if (before == std::string_view::npos) continue;
    if (text.find(t.after, before + std::string_view(t.before).size() + 1) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void CHandle::ReadDiagRecords(OdbcApi& api, SQLSMALLINT type, SQLHANDLE handle, ILogger* logger) {
  for (DiagRecord& r : ReadDiagnostics(api, type, handle)) {
    if (connecting_ && error_ && SaysDatabaseMissing(r.message)) database_missing_ = true;
    std::string utf8;
    if (connecting_ && IsUtf8BeyondAscii(r.message)) {
      utf8 = r.message;
      r.message = tav::text::Utf8ToCp1251(r.message);
    } else {
      utf8 = tav::text::Cp1251ToUtf8(r.message);
    }
    // A failure a retry can mend is noted for the thread that met it.
    if (error_) tav::retry::NoteMet(tav::retry::OfSqlState(r.state));
    // A write the database refused for itself (read-only, no space): its
    // own words answer the work that failed.
    if (error_ && CDatabase::IsDatabaseRefusalState(r.state)) CDatabase::NoteDatabaseRefusal(r.message);
    states_.push_back(std::move(r.state));
    natives_.push_back(r.native);
    messages_.push_back(std::move(r.message));
    utf8_messages_.push_back(std::move(utf8));
    if (logger) {
      std::string code = std::to_string(natives_.back());
      logger->Write3(error_ ? kLogError : kLogWarning, kLogDbms, "    [%1](%2) %3", states_.back().c_str(),
                     code.c_str(), messages_.back().c_str());
    }
  }
  cursor_ = 0;
}

bool SqlStateLosesTransaction(const std::string& sqlstate) {
  // Classes that end only the failing statement.
  static const char* const kStatementOnly[] = {"01", "02", "07", "21", "22", "23", "24", "44", "HY"};
  // HY000 is the driver's "general error": its cause is unknown.
  if (sqlstate.size() != 5 || sqlstate == "HY000") return true;
  for (const char* c : kStatementOnly)
    if (sqlstate.compare(0, 2, c) == 0) return false;
  return true;
}

bool IsConnectionLostState(const std::string& sqlstate) {
  return tav::retry::OfSqlState(sqlstate) == tav::retry::Cause::kConnection;
}

}  // namespace tav::db
