// SQL dialects of the data-access layer.
//
// The builders write SQL Server texts. Every text on its way to the driver
// passes AdaptSqlFor with the dialect of its connection, chosen once from
// the DBMS name the driver reports when the connection opens: SQL Server
// texts go out unchanged; for PostgreSQL a tokenising rewrite that leaves
// string literals, quoted names and comments alone turns
//   [Name]                      into "name" (objects are created in lower case)
//   SELECT TOP n ...            into SELECT ... LIMIT n (at the end of that SELECT)
//   NEXT VALUE FOR [Seq]        into nextval('seq')
//   0x1F                        into 31
//   DROP INDEX [T].[I], DROP INDEX [I] ON [T]   into DROP INDEX "i"
//   ORDER BY a, b DESC          into ORDER BY a NULLS FIRST, b DESC NULLS LAST
// so that NULLs sort as SQL Server sorts them (lowest).
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::db {

enum class Dialect { kSqlServer, kPostgreSql };

// "PostgreSQL" (exact text) selects PostgreSQL; every other DBMS name keeps
// the SQL Server texts.
Dialect DialectOf(std::string_view dbms_name);

std::string AdaptSqlFor(Dialect dialect, std::string_view text);

// " ORDER BY <column>" for a key column that is never NULL, in the order its
// index gives: the SQL Server text unchanged; on PostgreSQL with
// "NULLS LAST", which the rewrite keeps, since the SQL Server order of NULLs
// that it gives every other ORDER BY is one no index of PostgreSQL's gives
// (every row would be sorted).
std::string KeyOrderBy(Dialect dialect, std::string_view column);
std::string RewriteForPostgreSql(std::string_view text);

// The lexical pieces of an SQL text, as the rewriter and the filter parser
// see them. Joining the texts of all tokens gives the input back.
struct SqlToken {
  enum Kind {
    kSpace,
    kWord,         // letters, digits, '_', '@', '#', '$', not starting with a digit
    kNumber,       // 12, 1.5, 2e10
    kHex,          // 0x1F
    kString,       // 'it''s', also N'...'
    kQuoted,       // "name"
    kBracketed,    // [name]
    kComment,      // -- ... or /* ... */
    kPunct,        // one or two characters: ( ) , ; . = <> <= >= != ...
    kUnterminated  // a string, name or comment that does not end
  };
  Kind kind;
  std::string text;
};

std::vector<SqlToken> TokenizeSql(std::string_view text);

// Upper-cases ASCII letters ("C" locale rule); other bytes stay.
std::string UpperAscii(std::string_view text);

}  // namespace tav::db
