// The database path end to end: unixODBC, the psqlODBC ANSI driver and the
// private server keep cp1251 bytes exactly as they were sent.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "common/text/cp1251.h"
#include "database/connection/diagnostics.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace {

// Releases the handles on each way out of the test, a failed ASSERT included. The connection goes
// before the environment, as ODBC requires, and SQLDisconnect also frees a statement still
// allocated on it. Handles never allocated stay null and are skipped.
struct Odbc {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ~Odbc() {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

std::string Diag(SQLSMALLINT type, SQLHANDLE h) { return tav::db::FirstDiagnostic(type, h); }

TEST(DatabasePath, Cp1251TextRoundTripsByteForByte) {
  const auto& db = tavtest::PrivateDb();
  Odbc o;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &o.env)));
  // Must come before the connection handle is allocated: the driver manager refuses one on an
  // environment with no declared version.
  SQLSetEnvAttr(o.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, o.env, &o.dbc)));
  std::string conn = "DSN=" + db.main_dsn + ";";
  SQLRETURN rc =
      SQLDriverConnect(o.dbc, nullptr, (SQLCHAR*)conn.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, o.dbc);

  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st)));
  SQLExecDirect(st, (SQLCHAR*)"DROP TABLE IF EXISTS roundtrip", SQL_NTS);
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE roundtrip (id integer, txt varchar(200))", SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, st);

  // Cyrillic, the undefined byte 0x98, the high punctuation and a quote.
  std::string text = std::string("Договор №5 — «Ёлка» "_cp) + "\x98" + "'q\"";
  SQLLEN len = static_cast<SQLLEN>(text.size());
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO roundtrip (id, txt) VALUES (1, ?)", SQL_NTS)));
  // The binding is deferred: text and len are read at SQLExecute, so both must stay alive and
  // unchanged until then. len gives the size in bytes, so no terminator is looked for.
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, text.data(), len, &len)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << Diag(SQL_HANDLE_STMT, st);
  // Drops the binding to text and len before the handle is used again for the SELECT, which has no
  // parameters.
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLFreeStmt(st, SQL_CLOSE);

  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT txt FROM roundtrip WHERE id = 1", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  char buf[256] = {};
  SQLLEN got = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &got)));
  // got counts the bytes without the terminator, so the comparison covers length as well as
  // content.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), text);
  SQLFreeHandle(SQL_HANDLE_STMT, st);

  // The server holds the same bytes: their hex through psql, an independent client.
  std::string hex;
  // unsigned char matters here: as a negative char, 0x98 would print as "ffffff98", cut to "ff" by
  // the three-byte buffer, instead of "98".
  for (unsigned char c : text) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  EXPECT_EQ(tavtest::Psql(db.main_dsn, "SELECT encode(convert_to(txt, 'WIN1251'), 'hex') FROM roundtrip;"), hex);
}

}  // namespace
