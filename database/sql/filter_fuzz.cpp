// Fuzz target: any caller text through the filter parser, as a WHERE
// condition and as an ORDER BY list, over a table of every column type.
// A refused text leaves nothing; an accepted one yields SQL made only of
// the table's column names in brackets, "?" for each bound value, the
// operators and words of the grammar, parentheses and commas: no byte of
// the caller's text may reach the SQL unbound.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "database/sql/filter.h"
#include "tests/support/fuzz_support.h"

namespace {

using tav::db::ColumnSet;

const ColumnSet& Columns() {
  static const ColumnSet columns = {
      {"agrnum", tav::db::kTypeVarchar}, {"status", tav::db::kTypeInt},  {"amount", tav::db::kTypeDouble},
      {"time", tav::db::kTypeTimestamp}, {"flag", tav::db::kTypeTinyint}, {"note", tav::db::kTypeLongText}};
  return columns;
}

bool IsColumn(std::string_view name) {
  for (const char* c : {"agrnum", "status", "amount", "time", "flag", "note"})
    if (name == c) return true;
  return false;
}

// A "[name]" at at: its length, 0 when there is none.
size_t ColumnAt(std::string_view sql, size_t at) {
  if (sql[at] != '[') return 0;
  const size_t close = sql.find(']', at);
  if (close == std::string_view::npos || !IsColumn(sql.substr(at + 1, close - at - 1))) return 0;
  return close - at + 1;
}

// Counts the "?" of a condition; fails at anything the grammar does not
// write.
size_t CheckCondition(std::string_view sql) {
  static const std::string_view kPieces[] = {"0=0", "<>", "<=", ">=", "=", "<", ">", "(", ")", ",", " ",
                                             "AND", "OR",  "NOT", "IN", "LIKE", "IS", "NULL", "BETWEEN"};
  size_t marks = 0;
  for (size_t at = 0; at < sql.size();) {
    if (const size_t n = ColumnAt(sql, at)) {
      at += n;
      continue;
    }
    if (sql[at] == '?') {
      ++marks, ++at;
      continue;
    }
    const std::string_view* piece = std::find_if(std::begin(kPieces), std::end(kPieces), [&](std::string_view p) {
      // A word ends where the letters end.
      const size_t end = at + p.size();
      return sql.substr(at, p.size()) == p && !(std::isalpha(uint8_t(p.back())) && end < sql.size() &&
                                                std::isalpha(uint8_t(sql[end])));
    });
    TAV_FUZZ_CHECK(piece != std::end(kPieces));
    at += piece->size();
  }
  return marks;
}

// "[a],[b] DESC,[c] ASC": columns only, each with an optional direction.
void CheckOrder(std::string_view sql) {
  for (size_t at = 0; at < sql.size();) {
    const size_t n = ColumnAt(sql, at);
    TAV_FUZZ_CHECK(n > 0);
    at += n;
    for (std::string_view direction : {" ASC", " DESC"})
      if (sql.substr(at, direction.size()) == direction) at += direction.size();
    TAV_FUZZ_CHECK(at == sql.size() || sql[at++] == ',');
    TAV_FUZZ_CHECK(at < sql.size() || sql.back() != ',');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view key : {"agrnum", "status", ""}) {
    tav::db::SqlFilter filter;
    std::string why;
    if (tav::db::ParseWhereFilter(text, Columns(), key, filter, &why)) {
      TAV_FUZZ_CHECK(filter.values.size() <= tav::db::kMaxFilterValues);
      TAV_FUZZ_CHECK(CheckCondition(filter.sql) == filter.values.size());
    } else {
      TAV_FUZZ_CHECK(filter.sql.empty() && filter.values.empty() && !why.empty());
    }
  }
  std::string order;
  if (tav::db::ParseOrderBy(text, Columns(), order)) CheckOrder(order);
  return 0;
}
