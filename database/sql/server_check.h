// Test helper (header only): the private server's own verdict on an SQL
// text as the PostgreSQL dialect hands it to the driver. Queries are
// prepared (PREPARE), statements that cannot be prepared (DDL) run inside a
// transaction that is rolled back; "?" parameters become $1, $2, ... as the
// driver sends them. Throws, through tavtest::Psql, when the server refuses.
#pragma once

#include <string>

#include "database/sql/dialect.h"
#include "tests/support/private_db.h"

namespace tav::db::test {

inline std::string NumberParameters(const std::string& text) {
  std::string out;
  int n = 0;
  for (const SqlToken& t : TokenizeSql(text))
    out += t.kind == SqlToken::kPunct && t.text == "?" ? "$" + std::to_string(++n) : t.text;
  return out;
}

// sql is a SQL Server text as the builders write it.
inline void ServerAccepts(const std::string& database, const std::string& sql) {
  static int counter = 0;
  std::string pg = NumberParameters(RewriteForPostgreSql(sql));
  std::string first = UpperAscii(pg.substr(0, pg.find_first_of(" (")));
  if (first == "SELECT" || first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "VALUES")
    tavtest::Psql(database, "PREPARE tav_check_" + std::to_string(++counter) + " AS " + pg + ";");
  else
    tavtest::Psql(database, "BEGIN; " + pg + "; ROLLBACK;");
}

}  // namespace tav::db::test
