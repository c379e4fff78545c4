// The installer's PostgreSQL scripts against the descriptors: each kind of
// database (full, main, arch) is built on an empty database by running its
// scripts batch by batch, and every relation a descriptor names must then
// exist with the descriptor's columns, types and sizes, as the server's
// catalogue reports them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/connection/diagnostics.h"
#include "database/connection/test_support.h"
#include "database/record/record.h"
#include "database/recordset/recordset_factories.h"
#include "database/schema/catalogue.h"
#include "database/schema/descriptors.h"
#include "database/sql/server_check.h"
#include "db-setup/installer.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

// Builds PostgreSQL databases from the installer's scripts and checks what the server then holds
// and accepts. BuildDatabase creates an empty database and has ScriptRunner execute one script on
// it over ODBC; the checks afterwards mostly go through psql, whose text output is compared
// directly or cut into cells by Rows. ExpectDescriptorsMatch sets that catalogue against the C++
// descriptors, and later tests exercise sequences, identities, unique keys and writable views by
// running SQL. The last test generates the builders' statements for the descriptors and has the
// server prepare them without executing them.
const std::string kScripts = std::string(TAV_SOURCE_DIR) + "/db-setup/scripts/";

std::string Diag(SQLSMALLINT type, SQLHANDLE h) { return tav::db::FirstDiagnostic(type, h); }

// Runs the installer's scripts with the installer's own batch splitter:
// each batch is one SQLExecDirect in autocommit mode.
class ScriptRunner {
 public:
  // Does not throw when the connection fails: the outcome is kept in connected_ and error_, and
  // Run reports it. The ODBC version has to be set on the environment before a connection handle
  // can be allocated from it.
  explicit ScriptRunner(const std::string& database) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string conn = tavtest::ConnectionString(database);
    SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)conn.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    if (!connected_) error_ = Diag(SQL_HANDLE_DBC, dbc_);
  }
  // ODBC wants this order: a connection is disconnected before its handle is freed, and the
  // environment goes last, once no connection handle hangs on it. A connection that never opened
  // has nothing to disconnect.
  ~ScriptRunner() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // Runs the script; false with error() set at the first failing batch.
  bool Run(const std::string& file, const std::map<std::string, std::string>& macros) {
    // error_ still holds the connect diagnostic here, so the caller prints the real cause.
    if (!connected_) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      error_ = "cannot open " + file;
      return false;
    }
    bool ok = true;
    // The callback returns nothing with which to end the loop, so ok does it: after a failure the
    // remaining batches are passed over and error_ keeps the first failure. Batches of white space
    // alone are not sent to the server.
    dbsetup::ForEachBatch(in, macros, [&](const std::string& batch) {
      if (ok && batch.find_first_not_of(" \t\r\n") != std::string::npos) ok = Execute(batch);
    });
    return ok;
  }

  const std::string& error() const { return error_; }

 private:
  bool Execute(const std::string& batch) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)batch.c_str(), SQL_NTS);
    // SQL_SUCCEEDED covers only SQL_SUCCESS and SQL_SUCCESS_WITH_INFO. ODBC 3 answers SQL_NO_DATA
    // to a searched UPDATE or DELETE that touches no row, which is no failure on a fresh database.
    bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    // The diagnostic belongs to the statement handle, so it is read before the handle is freed.
    if (!ok) error_ = Diag(SQL_HANDLE_STMT, st) + "\nin batch:\n" + batch;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::string error_;
};

// The spelling must equal, character for character, what ReadCatalogue's query composes: the
// information_schema type name, followed by the length in parentheses where there is one. A
// varchar of size 20 becomes "character varying(20)".
std::string PgType(const SColumn& c) {
  switch (c.type) {
    case kTypeVarchar:
      return "character varying(" + std::to_string(c.size) + ")";
    case kTypeInt:
      return "integer";
    case kTypeDouble:
      return "double precision";
    case kTypeTimestamp:
      return "timestamp without time zone";
    // PostgreSQL has no one-byte integer; smallint is its narrowest.
    case kTypeTinyint:
      return "smallint";
    case kTypeLongText:
      return "text";
    case kTypeLongBinary:
      return "bytea";
  }
  // Matches no type name of the server, so a column type without a case above fails the
  // comparison.
  return "?";
}

// PostgreSQL folds unquoted names to lower case, while descriptors spell tables in mixed case. The
// cast to unsigned char is needed because tolower is undefined for negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string t(s);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

struct PgColumn {
  std::string name;
  std::string type;
  bool nullable;
};

// What the server's catalogue says of the public relations: their kinds
// ("r" table, "v" view) and their columns in ordinal order.
struct Catalogue {
  // The query does not filter on relkind, so indexes and sequences of the public schema land here
  // as well, under their own letters.
  std::map<std::string, std::string> kind;
  std::map<std::string, std::vector<PgColumn>> columns;
};

// Splits psql's unaligned output: one row for each line, one cell more than the line has bars.
// "agr|r" gives "agr" and "r", and "a||b" keeps its empty middle cell. Empty output gives no rows.
// The values queried must hold neither a bar nor a line break.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    size_t pos = 0;
    for (size_t bar; (bar = line.find('|', pos)) != std::string::npos; pos = bar + 1)
      cells.push_back(line.substr(pos, bar - pos));
    cells.push_back(line.substr(pos));
    rows.push_back(cells);
  }
  return rows;
}

Catalogue ReadCatalogue(const std::string& db) {
  Catalogue cat;
  for (auto& r : Rows(tavtest::Psql(db,
                                    "SELECT relname, relkind FROM pg_class "
                                    "WHERE relnamespace = 'public'::regnamespace;")))
    cat.kind[r[0]] = r[1];
  // Concatenating a null length yields null, which coalesce turns into an empty suffix, so
  // "integer" stays bare while a varchar gets its "(n)". The ORDER BY matters: the vectors are
  // filled in arrival order, and ExpectDescriptorsMatch compares positions.
  for (auto& r : Rows(tavtest::Psql(
           db,
           "SELECT table_name, column_name, data_type || coalesce('(' || character_maximum_length || ')', ''), "
           "is_nullable FROM information_schema.columns WHERE table_schema = 'public' "
           "ORDER BY table_name, ordinal_position;")))
    cat.columns[r[0]].push_back({r[1], r[2], r[3] == "YES"});
  return cat;
}

// Gives an empty string when the relation does not exist, which is how the tests assert absence.
// The name goes into the SQL as it is, so it must be in the catalogue's lower case and free of
// quotes.
std::string RelationKind(const std::string& db, const std::string& relation) {
  return tavtest::Psql(
      db, "SELECT relkind FROM pg_class WHERE relname = '" + relation + "' AND relnamespace = 'public'::regnamespace;");
}

// The length test comes first because size() - 7 is unsigned and would wrap for shorter names.
// "AgrHistory" has 10 characters, so its tail from position 3 is compared.
bool ArchiveRelation(std::string_view table) {
  return table == "ArchSystem" || (table.size() > 7 && table.substr(table.size() - 7) == "History");
}

// Descriptors that may name fewer columns than their relation has. They are excused from the
// column count and order only; each column they do name must still exist with its type.
bool Subset(std::string_view descriptor) {
  return descriptor.find("AgrList") != std::string_view::npos ||
         descriptor.find("AgrStatus") != std::string_view::npos ||
         descriptor.find("FreedocShort") != std::string_view::npos;
}

// Every descriptor of the kind's relations against the catalogue.
void ExpectDescriptorsMatch(const std::string& db, bool main, bool arch) {
  const Catalogue cat = ReadCatalogue(db);
  int checked = 0;
  for (const DescriptorInfo& d : DescriptorCatalogue()) {
    const bool archive = ArchiveRelation(d.table);
    // Skips relations of the side that was not built; with both flags set nothing is skipped.
    if ((archive && !arch) || (!archive && !main)) continue;
    SCOPED_TRACE(std::string(d.descriptor));
    const std::string relation = Lower(d.table);
    const bool view = d.table == "Agreement" || d.table == "AgreementHistory" || d.table == "Amendment" ||
                      d.table == "AmendmentHistory" || d.table == "CurrentRevision";
    auto kind = cat.kind.find(relation);
    // A fatal assertion here returns from this helper, so the descriptors after the failing one go
    // unchecked while the calling test continues. It also protects the dereference of kind below.
    ASSERT_NE(kind, cat.kind.end()) << relation;
    EXPECT_EQ(kind->second, view ? "v" : "r") << relation;
    const std::vector<PgColumn>& cols = cat.columns.at(relation);
    const bool subset = Subset(d.descriptor);
    if (!subset) {
      // Fatal because the loop below indexes cols with the descriptor's position; equal sizes keep
      // cols[i] in range.
      ASSERT_EQ(cols.size(), d.columns.size()) << relation;
    }
    for (size_t i = 0; i < d.columns.size(); ++i) {
      const SColumn& c = d.columns[i];
      // Looked up by name so that subset descriptors can be checked too. Column names are compared
      // exactly, without the lower-casing applied to the table name.
      const PgColumn* pg = nullptr;
      for (const PgColumn& p : cols)
        if (p.name == c.name) pg = &p;
      ASSERT_NE(pg, nullptr) << relation << "." << c.name;
      if (!subset) {
        EXPECT_EQ(cols[i].name, c.name) << relation << " column " << i;
      }
      EXPECT_EQ(pg->type, PgType(c)) << relation << "." << c.name;
      // PostgreSQL reports a view's columns as nullable whatever the underlying tables demand, so
      // only tables are held to the constraint.
      if (!view) {
        std::string_view cons = c.constraint;
        // "NOT NULL" is matched as a prefix, so further clauses may follow it, while "PRIMARY KEY"
        // must be the whole text. A primary key column is implicitly not null in PostgreSQL.
        const bool required = cons.starts_with("NOT NULL") || cons == "PRIMARY KEY";
        EXPECT_EQ(pg->nullable, !required) << relation << "." << c.name;
      }
    }
    ++checked;
  }
  // Without this, a filter that skipped everything would pass without one comparison.
  EXPECT_GT(checked, 0);
}

// The kind is part of the file name: "main" runs create_main_3.15.sql. The check is a non-fatal
// EXPECT since gtest's ASSERT cannot be used in a function that returns a value; after a failed
// script the name is still returned and the caller's checks go on.
std::string BuildDatabase(const std::string& kind, const std::string& zul_id) {
  const std::string db = tavtest::CreateTestDatabase("schema_" + kind);
  ScriptRunner runner(db);
  const std::map<std::string, std::string> macros = {{"zul_id", zul_id}};
  EXPECT_TRUE(runner.Run(kScripts + "create_" + kind + "_3.15.sql", macros)) << runner.error();
  return db;
}

TEST(SchemaScripts, FullDatabaseHoldsEveryDescriptorsRelation) {
  const std::string db = BuildDatabase("full", "TST01");
  ExpectDescriptorsMatch(db, true, true);
  // The zul_id line shows that the macro given to BuildDatabase reached the script's text.
  EXPECT_EQ(tavtest::Psql(db, "SELECT name || '=' || value FROM \"system\" ORDER BY name;"),
            "major=3\nmax_agr_num=0\nmax_doc_num=1\nminor=15\nzul_id=TST01");
  EXPECT_EQ(tavtest::Psql(db, "SELECT name || '=' || value FROM \"archsystem\" ORDER BY name;"), "major=3\nminor=15");
  // The amendment history tables and the signature attributes exist as tables.
  EXPECT_EQ(RelationKind(db, "amdgoodshistory"), "r");
  EXPECT_EQ(RelationKind(db, "signatureattribute"), "r");
  EXPECT_EQ(RelationKind(db, "signatureattributehistory"), "r");
}

TEST(SchemaScripts, MainAndArchiveDatabasesHoldTheirOwnRelations) {
  const std::string main = BuildDatabase("main", "TST02");
  ExpectDescriptorsMatch(main, true, false);
  // An empty kind means that the archive's table is absent from the main database.
  EXPECT_EQ(RelationKind(main, "agrhistory"), "");
  EXPECT_EQ(tavtest::Psql(main, "SELECT value FROM \"system\" WHERE name IN ('major','minor') ORDER BY name;"),
            "3\n15");
  const std::string arch = BuildDatabase("arch", "TST02");
  ExpectDescriptorsMatch(arch, false, true);
  EXPECT_EQ(RelationKind(arch, "agr"), "");
  EXPECT_EQ(RelationKind(arch, "system"), "");
  EXPECT_EQ(tavtest::Psql(arch, "SELECT value FROM \"archsystem\" WHERE name IN ('major','minor') ORDER BY name;"),
            "3\n15");
}

// The statements depend on their order: each expected number follows from the draws made before it
// on the same sequences.
TEST(SchemaScripts, RevisionsAndLifeNumbersComeFromTheirSequences) {
  const std::string db = BuildDatabase("main", "TST03");
  // Neither sequence drawn from yet: both show 0, the value before their first.
  EXPECT_EQ(tavtest::Psql(db, "SELECT revision, maximum_value, lifenum FROM currentrevision WHERE 0=0 LIMIT 1;"),
            "0|2147483647|0");
  // A Notify row inserted without its revision takes the next one.
  EXPECT_EQ(tavtest::Psql(db, "INSERT INTO notify (signal, lifenum, \"desc\") VALUES (7, 1, NULL) RETURNING revision;"),
            "1");
  // A column default applies to inserts only, so the update draws its revision explicitly and gets
  // the second value.
  EXPECT_EQ(tavtest::Psql(db,
                          "UPDATE notify SET revision = nextval('revisionsequence') WHERE signal = 7 "
                          "RETURNING revision;"),
            "2");
  EXPECT_EQ(tavtest::Psql(db, "SELECT nextval('lifenumsequence');"), "1");
  EXPECT_EQ(tavtest::Psql(db, "SELECT nextval('lifenumsequence');"), "2");
  // Two draws were made from each sequence, the insert and the update for revisions and two
  // selects for life numbers, and the view shows the last value of both.
  EXPECT_EQ(tavtest::Psql(db, "SELECT revision || ',' || lifenum FROM currentrevision;"), "2,2");
}

// The closing count of 8 covers identity columns named id across the whole public schema, so a
// table that gains or loses one changes it.
TEST(SchemaScripts, HandbookIdentifiersAndMergeKeys) {
  const std::string db = BuildDatabase("main", "TST04");
  // Identifiers the merges and bank/depository inserts leave out come from the database.
  EXPECT_EQ(tavtest::Psql(db,
                          "INSERT INTO bank (code, name, modify_time, active) VALUES ('B1', 'x', now(), 1) "
                          "RETURNING id;"),
            "1");
  EXPECT_EQ(tavtest::Psql(db,
                          "INSERT INTO message (msg_id, date, type, subtype) VALUES ('M1', now(), 1, 2) "
                          "RETURNING id;"),
            "1");
  // Upserts by the match columns need a unique key on each of them.
  struct Case {
    const char* table;
    const char* column;
  };
  const Case keys[] = {{"bank", "code"},      {"country", "code"}, {"currency", "code"},       {"depo", "code"},
                       {"issue", "zul_id"},   {"part", "code"},    {"securityissue", "icode"}, {"trade", "tr_num"},
                       {"message", "msg_id"}, {"trash", "msg_id"}, {"notify", "signal"}};
  for (const Case& k : keys) {
    // Counts unique indexes made of this column alone: indnatts = 1 excludes composite keys, and
    // indkey counts from 0. Exactly one is expected, so a second unique index on the same column
    // fails as well.
    EXPECT_EQ(tavtest::Psql(db, std::string("SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = "
                                            "i.indrelid AND a.attnum = i.indkey[0] WHERE i.indisunique AND "
                                            "i.indnatts = 1 AND i.indrelid = '") +
                                    k.table + "'::regclass AND a.attname = '" + k.column + "';"),
              "1")
        << k.table << "." << k.column;
  }
  // Client, ClientAgr, BankAcc, DepoAcc, Schema and Event take the ids they are given.
  EXPECT_EQ(tavtest::Psql(db,
                          "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' AND "
                          "column_name = 'id' AND is_identity = 'YES';"),
            "8");
}

TEST(SchemaScripts, WritesThroughTheJoinedViewsReachTheirTables) {
  const std::string db = BuildDatabase("full", "TST05");
  // One insert through the view has to leave a row in each of the six component tables, including
  // those for which the statement may supply little beyond the agreement's number.
  tavtest::Psql(db,
                "INSERT INTO agreement (agrnum, agrtype, status, modify_time, bladdr, gadd) "
                "VALUES ('A1', 1, 2, now(), 'addr', 'goods');");
  EXPECT_EQ(tavtest::Psql(db,
                          "SELECT (SELECT count(*) FROM agr), (SELECT count(*) FROM address), "
                          "(SELECT count(*) FROM buyer), (SELECT count(*) FROM seller), "
                          "(SELECT count(*) FROM option), (SELECT count(*) FROM goods);"),
            "1|1|1|1|1|1");
  tavtest::Psql(db, "UPDATE agreement SET gadd = 'g2', comments = 'c' WHERE agrnum = 'A1';");
  EXPECT_EQ(tavtest::Psql(db, "SELECT gadd || '/' || comments FROM agreement;"), "g2/c");
  tavtest::Psql(db, "DELETE FROM agreement WHERE agrnum = 'A1';");
  EXPECT_EQ(tavtest::Psql(db, "SELECT (SELECT count(*) FROM agr) + (SELECT count(*) FROM goods);"), "0");
  // An amendment without component rows still reads through its view.
  tavtest::Psql(db,
                "INSERT INTO amdagrhistory (amdnum, agrnum, agrtype, amdtag, initiator, status, modify_time) "
                "VALUES ('A1-1B', 'A1', 1, 1, 66, 3, now());");
  // The amendment has no goods row, so gadd reads as null and coalesce shows it as "-". If the
  // view dropped amendments lacking components, the result would be empty instead.
  EXPECT_EQ(tavtest::Psql(db, "SELECT amdnum || ':' || coalesce(gadd, '-') FROM amendmenthistory;"), "A1-1B:-");
}

// Every text the statement, record and recordset builders write for D,
// with no filter, with a caller's condition and order, and with a bare key.
template <class D>
std::vector<std::string> BuilderTexts(IDatabase* db) {
  std::vector<std::string> texts;
  const std::string table = std::string("[") + D::kTableName + "]";
  CStatement<D> st(db);
  texts.push_back("SELECT " + st.BuildTableColumnList(D::kTableName, ",") + " FROM " + table);
  // Joins the table to itself over the column pairs, so the server must resolve each paired name
  // and find an equality operator for its type.
  texts.push_back("SELECT COUNT(*) FROM " + table + " [Target], " + table + " [Source] WHERE " +
                  st.BuildColumnPairList("Target", "Source", "=", " AND ", 0, 0));
  const SColumn* key = nullptr;
  for (const SColumn& c : D::kColumns)
    if (std::string_view(c.name) == D::kKeyName) key = &c;
  // A descriptor whose key name is not among its columns yields just the two texts above, as the
  // rest needs a key to filter on.
  if (!key) return texts;
  // The literal must suit the key's type. For a varchar key the condition starts with the key name
  // followed by > 'K1', otherwise by > 1.
  const std::string value = key->type == kTypeVarchar ? "'K1'" : "1";
  const SColumn& last = D::kColumns[RowLayout<D>::kColumnCount - 1];
  // Names in brackets: a column may be called like a keyword ("desc").
  const std::string where = std::string(D::kKeyName) + " > " + value + " AND [" + last.name + "] IS NOT NULL";
  const std::string order = std::string("[") + last.name + "], " + D::kKeyName;
  // An empty text is reported as a failure and left out, so the remaining texts can still be tried
  // on the server.
  auto add = [&](const std::string& sql) {
    EXPECT_FALSE(sql.empty()) << "a builder refused its settings";
    if (!sql.empty()) texts.push_back(sql);
  };
  // One record serves all the builds, so GetSql is read after each Build call, before the next
  // one. The first four are built before a condition or order is set.
  CRecord<D> rec(db);
  rec.BuildSelect();
  add(rec.GetSql());
  rec.BuildInsert();
  add(rec.GetSql());
  rec.BuildUpdate();
  add(rec.GetSql());
  rec.BuildDelete();
  add(rec.GetSql());
  rec.SetWhere(where.c_str());
  rec.SetOrderBy(order.c_str());
  rec.SetDescending(true);
  rec.BuildSelect();
  add(rec.GetSql());
  rec.BuildDelete();
  add(rec.GetSql());
  // A bare value in place of a condition: the builder has to turn it into a comparison with the
  // key for the server to accept the statement.
  rec.SetWhere(value.c_str());
  rec.BuildSelect();
  add(rec.GetSql());
  // The discarded branch of if constexpr is not instantiated in a template, so CRecordset<D> is
  // needed only for descriptors that have a factory name.
  if constexpr (RecordsetFactoryName<D>() != nullptr) {
    CRecordset<D> rs(db);
    rs.BuildSelect();
    add(rs.GetSql());
    rs.BuildInsert();
    add(rs.GetSql());
    rs.SetWhere(where.c_str());
    rs.SetOrderBy(order.c_str());
    rs.BuildSelect();
    add(rs.GetSql());
    rs.BuildDelete();
    add(rs.GetSql());
    rs.SetWhere(value.c_str());
    rs.BuildDelete();
    add(rs.GetSql());
  }
  return texts;
}

TEST(SchemaScripts, TheServerPreparesEveryBuilderTextOfEveryDescriptor) {
  const std::string db = BuildDatabase("full", "TST06");
  test::Connection c(db);
  ASSERT_EQ(c.open_result, S_OK);
  int checked = 0;
  // The body is a templated lambda called with a descriptor type. A fatal assertion inside it
  // leaves this call only, and the other descriptors are still visited.
  AllDescriptors::ForEach([&]<class D>() {
    SCOPED_TRACE(D::kTableName);
    std::vector<std::string> texts = BuilderTexts<D>(c.db);
    std::string batch;
    for (const std::string& t : texts) {
      // What the accessors send is the connection's PostgreSQL form.
      CStatement<D> st(c.db);
      // Ties the text prepared below to the one the connection would send; if the two rewrites
      // differed, the server's verdict would say nothing about the real statements.
      ASSERT_EQ(st.AdaptSql(t), RewriteForPostgreSql(t));
      // PREPARE has the server parse the text and resolve its names and types without running it.
      // The counter is never reset, so statement names stay distinct; the first is tav_builder_1.
      // Parameters are numbered because PREPARE takes $1, $2 and so on, not ODBC's question marks.
      batch += "PREPARE tav_builder_" + std::to_string(++checked) + " AS " +
               test::NumberParameters(RewriteForPostgreSql(t)) + ";\n";
    }
    // A descriptor's texts go to psql in one call to save a process for each. Only when that call
    // throws are they tried singly, so the failure names the statement at fault.
    try {
      tavtest::Psql(db, batch);
    } catch (const std::exception&) {
      for (const std::string& t : texts) EXPECT_NO_THROW(test::ServerAccepts(db, t)) << t;
    }
  });
  // The factor 2 matches the two texts BuilderTexts writes even for a descriptor without a usable
  // key; the strict comparison requires more than that minimum.
  EXPECT_GT(checked, 61 * 2);
}

}  // namespace
}  // namespace tav::db
