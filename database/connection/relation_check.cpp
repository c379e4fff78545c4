/*
 * Asks the server in one query which of the listed tables and views are missing or closed to the
 * connection's role, and words the answer for a reader. FindRelationProblems passes every name and
 * privilege list through PlainWord first, since RelationQuery pastes them into the SQL as
 * literals, then reads one problem per fetched row. It works under the connection's lock, and a
 * failed query ends in false with a reason. DescribeRelationProblems needs no connection.
 */
#include "database/connection/relation_check.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <set>

#include "database/connection/database.h"
#include "database/connection/odbc_api.h"
#include "database/connection/odbc_handle.h"
#include "database/connection/statement_base.h"
#include "database/sql/dialect.h"

namespace tav::db {
namespace {

// A name or privilege list of the server's own (letters, digits, '_' and
// ','): it goes into the query's text as a literal.
bool PlainWord(const std::string& text) {
  // An empty privilege list would split into no privileges at all, and the query would then find
  // nothing refused.
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ',') return false;
  return true;
}

// PostgreSQL folds unquoted names to lower case, so AgrHistory in a statement means the stored
// agrhistory.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One row per relation that is missing or not open to the role: its name,
// whether it is missing, and the privileges the role lacks. A name is found
// as the server's statements find it, through the search path.
std::string RelationQuery(const std::vector<SRelationUse>& relations) {
  std::string values;
  // The index goes along as the first value so that the result can be sorted back into list order;
  // {"User", "SELECT,INSERT"} at 0 becomes (0,'user','SELECT,INSERT').
  for (size_t i = 0; i < relations.size(); ++i)
    values += (i ? "," : "") + std::string("(") + std::to_string(i) + ",'" + Lower(relations[i].name) + "','" +
              relations[i].privileges + "')";
  // to_regclass gives NULL for an unknown name instead of an error, so the LEFT JOIN leaves c.oid
  // NULL and the relation counts as missing. The WHERE drops relations with nothing wrong: no rows
  // means no problems.
  return "SELECT v.n, CASE WHEN c.oid IS NULL THEN 1 ELSE 0 END, "
         "COALESCE((SELECT string_agg(p.p, ', ' ORDER BY p.o) FROM unnest(string_to_array(v.p, ',')) "
         "WITH ORDINALITY AS p(p, o) WHERE c.oid IS NOT NULL AND NOT has_table_privilege(c.oid, p.p)), ''), "
         "current_user::text "
         "FROM (VALUES " +
         values +
         ") AS v(i, n, p) LEFT JOIN pg_catalog.pg_class c ON c.oid = to_regclass(quote_ident(v.n)) "
         "WHERE c.oid IS NULL OR EXISTS (SELECT 1 FROM unnest(string_to_array(v.p, ',')) AS q(p) "
         "WHERE NOT has_table_privilege(c.oid, q.p)) ORDER BY v.i";
}

}  // namespace

bool FindRelationProblems(IDatabase* database, const std::vector<SRelationUse>& relations,
                          std::vector<SRelationProblem>& problems, std::string& failure) {
  problems.clear();
  failure.clear();
  auto* connection = AsDatabase(database);
  if (!connection) {
    failure = "no connection";
    return false;
  }
  OperationLock lock(database);
  // An empty list would leave VALUES without a row, which is a syntax error.
  if (connection->GetDialect() != Dialect::kPostgreSql || relations.empty()) return true;
  for (const SRelationUse& r : relations)
    if (!PlainWord(r.name) || !PlainWord(r.privileges)) {
      failure = "a relation name or privilege that is no plain word: " + r.name;
      return false;
    }
  OdbcApi& api = connection->Api();
  // Declared after the lock, so on every return the statement is freed while the lock is still
  // held.
  StatementHandle stmt;
  if (!SQL_SUCCEEDED(stmt.Allocate(api, connection->GetConnectionHandle()))) {
    failure = "no statement can be made";
    return false;
  }
  const std::string sql = AdaptSqlFor(connection->GetDialect(), RelationQuery(relations));
  const auto fail = [&] {
    // The errors are collected before SQL_CLOSE, because the next call on a handle clears its
    // diagnostics.
    connection->CollectStatementErrors(stmt.get(), false);
    const auto& states = connection->SqlStates();
    const auto& messages = connection->Messages();
    failure = states.empty() ? "the query failed" : "[" + states[0] + "] " + (messages.empty() ? "" : messages[0]);
    api.FreeStmt(stmt.get(), SQL_CLOSE);
    return false;
  };
  if (!SQL_SUCCEEDED(api.ExecDirect(stmt.get(), (SQLCHAR*)sql.c_str(), SQL_NTS))) return fail();
  for (;;) {
    const SQLRETURN rc = api.Fetch(stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return fail();
    char name[128] = {}, refused[256] = {}, role[128] = {};
    SQLINTEGER missing = 0;
    SQLLEN ind[4] = {SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA, SQL_NULL_DATA};
    // Columns are read from left to right, the order every ODBC driver accepts for SQLGetData.
    api.GetData(stmt.get(), 1, SQL_C_CHAR, name, sizeof name, &ind[0]);
    api.GetData(stmt.get(), 2, SQL_C_SLONG, &missing, 0, &ind[1]);
    api.GetData(stmt.get(), 3, SQL_C_CHAR, refused, sizeof refused, &ind[2]);
    api.GetData(stmt.get(), 4, SQL_C_CHAR, role, sizeof role, &ind[3]);
    problems.push_back({ind[0] == SQL_NULL_DATA ? std::string() : std::string(name), missing != 0,
                        ind[2] == SQL_NULL_DATA ? std::string() : std::string(refused),
                        ind[3] == SQL_NULL_DATA ? std::string() : std::string(role)});
  }
  api.FreeStmt(stmt.get(), SQL_CLOSE);
  return true;
}

std::string DescribeRelationProblems(const std::vector<SRelationProblem>& problems, size_t shown) {
  std::string text;
  for (size_t i = 0; i < problems.size() && i < shown; ++i) {
    const SRelationProblem& p = problems[i];
    text += (i ? ", " : "") + p.name + (p.missing ? " is missing" : " is not open to the role for " + p.refused);
  }
  // The test also keeps the unsigned subtraction from wrapping; 8 problems with shown 6 end in "
  // and 2 more".
  if (problems.size() > shown) text += " and " + std::to_string(problems.size() - shown) + " more";
  return text;
}

}  // namespace tav::db
