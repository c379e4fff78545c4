// A row read from PostgreSQL as one text, the server's own text form of a
// row value ("(v1,v2,,\"v 4\")"): its fields, and the field conversions
// the ODBC driver applies to a bound column of each type, done here by
// hand so that the row's buffer ends as the driver would have left it.
//
// One row text costs the driver a single field instead of one per column;
// a block read on PostgreSQL asks for its rows in this form (see
// CStatementBase::UnpackRowText). Pure functions over bytes; any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tav::db {

// Reads the fields of a row text one after another. An unquoted field is
// its bytes up to the next ',' or the closing ')', an empty one is NULL; a
// quoted field ("...") is never NULL, and inside it a doubled quote or a
// backslash before any byte stands for that byte.
class RowTextReader {
 public:
  // text: the whole row text, parentheses included; scratch: room for at
  // least text.size() bytes, where unescaped fields are copied.
  RowTextReader(std::string_view text, char* scratch);

  // The next field (false when the text is malformed or has no more
  // fields). A field's bytes stay valid until the reader is gone.
  bool Next(std::string_view& field, bool& is_null);
  // Whether the text ended exactly after the last field read.
  bool AtEnd() const { return done_; }

 private:
  std::string_view text_;
  size_t at_ = 1;
  char* scratch_;
  bool done_ = false;
};

// The driver's conversions of a column's text (the server's output form).
// SQL_C_SLONG: the decimal number as the C library's atol reads it, kept
// to 32 bits.
int32_t IntegerFromText(std::string_view text);
// SQL_C_UTINYINT: atoi kept to 8 bits.
uint8_t TinyintFromText(std::string_view text);
// SQL_C_DOUBLE: "NaN", "Infinity", "-Infinity" (any case) or the number.
double DoubleFromText(std::string_view text);
// SQL_C_TYPE_TIMESTAMP from a timestamp's ISO text "YYYY-MM-DD HH:MM:SS"
// with an optional fraction (nanoseconds in .fraction), a time zone
// (ignored) or " BC" (a negative year); a date alone is midnight;
// "infinity" is 9999-12-31 23:59:59 and "-infinity" -9999-01-01 00:00:00.
TIMESTAMP_STRUCT TimestampFromText(std::string_view text);

}  // namespace tav::db
