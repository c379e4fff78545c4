// Caller-supplied conditions and orders, made safe for SQL.
//
// ClassifyWhereText sorts a WHERE text into refused (0), expression (1) or
// bare key value (2). ParseWhereFilter is the one road by which such a text
// reaches SQL, whichever accessor it came through: it accepts only the
// columns of the table, comparison operators, [NOT] BETWEEN … AND …,
// AND/OR/NOT, [NOT] IN, [NOT] LIKE, IS [NOT] NULL, parentheses, literals and
// the always-true 0=0, and writes a condition whose values are bound "?"
// parameters (at most kMaxFilterValues); everything else is refused. A bare
// key value becomes "[key]=?" with the value bound: a value written as one
// string literal ('D1') binds the literal's text (D1); one run without
// blanks, parentheses or commas binds as written; any other text is refused.
// ParseOrderBy checks an ORDER BY text against the columns.
// Pure functions, safe on any thread.
#pragma once

#include <sql.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection/column.h"

namespace tav::db {

inline constexpr int32_t kWhereRefused = 0;
inline constexpr int32_t kWhereExpression = 1;
inline constexpr int32_t kWhereKeyValue = 2;

int32_t ClassifyWhereText(std::string_view text);

// Most values one filter may bind (below the 2100 parameters SQL Server
// takes in one statement).
inline constexpr size_t kMaxFilterValues = 2000;

// Cuts the trailing blanks (only ' ') of a terminated string in place.
char* TrimTrailingSpaces(char* text);

// The columns a filter may name: name and type code.
struct FilterColumn {
  std::string name;
  int32_t type;
};

class ColumnSet {
 public:
  ColumnSet() = default;
  ColumnSet(std::initializer_list<FilterColumn> columns) : columns_(columns) {}
  ColumnSet(const SColumn* columns, int32_t count);
  template <class D>
  static ColumnSet Of() {
    return ColumnSet(D::kColumns, RowLayout<D>::kColumnCount);
  }
  // The columns a condition or an order on D's rows may name: every column
  // of the table D reads from. A descriptor that reads only some of its
  // table's columns names the whole table's descriptor as TableDescriptor.
  template <class D>
  static ColumnSet OfTable() {
    if constexpr (requires { typename D::TableDescriptor; })
      return Of<typename D::TableDescriptor>();
    else
      return Of<D>();
  }
  // Case-insensitive lookup; null when the table has no such column.
  const FilterColumn* Find(std::string_view name) const;

 private:
  std::vector<FilterColumn> columns_;
};

// One bound value of a filter: sent as text, typed by its column.
struct FilterValue {
  std::string text;
  SQLSMALLINT sql_type;
  SQLULEN size;
};

struct SqlFilter {
  std::string sql;  // condition with "?" for each value, names as [name]
  std::vector<FilterValue> values;
};

// While one lives, the first refusal of a WHERE text on this thread is
// kept: the text (cut to kMaxNotedText bytes) and the reason, so that the
// request whose list or delete met it can say what was wrong. One at a
// time per thread; the innermost one notes.
class FilterRefusalNote {
 public:
  static constexpr size_t kMaxNotedText = 200;
  FilterRefusalNote();
  ~FilterRefusalNote();
  FilterRefusalNote(const FilterRefusalNote&) = delete;
  FilterRefusalNote& operator=(const FilterRefusalNote&) = delete;

  bool Refused() const { return !why_.empty(); }
  const std::string& Text() const { return text_; }
  const std::string& Why() const { return why_; }
  // Notes a refusal unless one is noted already.
  void Note(std::string_view text, const std::string& why);

 private:
  FilterRefusalNote* outer_;
  std::string text_;
  std::string why_;
};

// Parses a WHERE text; false (with the reason in *why) when it is refused.
bool ParseWhereFilter(std::string_view text, const ColumnSet& columns, std::string_view key_column, SqlFilter& out,
                      std::string* why = nullptr);

// Checks an ORDER BY text: column [ASC|DESC], separated by commas. Writes
// the canonical list ("[a],[b] DESC") into out; false when refused.
bool ParseOrderBy(std::string_view text, const ColumnSet& columns, std::string& out, std::string* why = nullptr);

}  // namespace tav::db
