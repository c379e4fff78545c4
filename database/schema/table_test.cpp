// The DDL accessor: its texts in SQL Server's form, and every physical table
// created, indexed, unindexed and dropped on the real server through the
// connection's table factory.
#include "database/schema/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/schema/table_factories.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

// The quote characters keep the struct's defaults, so names come out in square brackets unless a
// test changes them.
DdlContext SqlServer() {
  DdlContext ctx;
  ctx.dbms_name = "Microsoft SQL Server";
  // The list is indexed by type code, so its order has to follow the codes. A later test clears
  // the entries at kTypeVarchar and kTypeTinyint and expects exactly "varchar" and "tinyint" to
  // vanish.
  ctx.type_names = {"varchar", "int", "int identity", "float", "datetime", "tinyint", "text", "image"};
  return ctx;
}

TEST(TableDdl, TextsTakeTheSqlServerForm) {
  const DdlContext ctx = SqlServer();
  EXPECT_EQ(BuildCreateTableText(ctx, CRevisionDescriptor::kTableName, CRevisionDescriptor::kColumns, 4),
            "CREATE TABLE [Notify] ([signal] int PRIMARY KEY,[lifenum] int NOT NULL,[desc] varchar(254) NULL,"
            "[revision] int NOT NULL)");
  // A column without a constraint keeps its blank before the comma and the parenthesis.
  EXPECT_EQ(BuildCreateTableText(ctx, "Station", CStationDescriptor::kColumns, 4),
            "CREATE TABLE [Station] ([id] int PRIMARY KEY,[code] varchar(6) UNIQUE,[name] varchar(254) ,"
            "[active] tinyint NOT NULL)");
  // Long columns write only their type name.
  const std::string event = BuildCreateTableText(ctx, "Event", CEventDescriptor::kColumns, 9);
  // The closing parenthesis in the search text pins two things: description is the last column
  // written, and the blank stays where a constraint would stand.
  EXPECT_NE(event.find(",[description] text )"), std::string::npos) << event;
  // The index name is plain concatenation: "Agr" and "agrnum" give "Agragrnum", with no separator
  // and no change of case.
  EXPECT_EQ(BuildCreateIndexText(ctx, "Agr", "agrnum"), "CREATE INDEX [Agragrnum] ON [Agr] ([agrnum])");
  EXPECT_EQ(BuildDropTableText(ctx, "Agr"), "DROP TABLE [Agr]");
  EXPECT_EQ(BuildDropIndexText(ctx, "Agr", "agrnum"), "DROP INDEX [Agr].[Agragrnum]");
}

// The comparison is case-sensitive: "Paradox" gets the ON form while "PARADOX" falls through to
// the table.index form, as any unlisted name does here.
TEST(TableDdl, DbmsNameSelectsTheDropIndexFormExactly) {
  struct Case {
    const char* dbms;
    char quote;
    const char* text;
  };
  const Case cases[] = {
      {"ACCESS", '[', "DROP INDEX [Agragrnum] ON [Agr]"},  {"dBASE", '[', "DROP INDEX [Agragrnum] ON [Agr]"},
      {"Paradox", '`', "DROP INDEX `Agragrnum` ON `Agr`"}, {"PARADOX", '`', "DROP INDEX `Agr`.`Agragrnum`"},
      {"PostgreSQL", '[', "DROP INDEX [Agr].[Agragrnum]"},
  };
  for (const Case& c : cases) {
    DdlContext ctx = SqlServer();
    ctx.dbms_name = c.dbms;
    // One character serves for both sides, as the backtick needs; only the bracket has a different
    // partner, which the next line sets.
    ctx.open_quote = ctx.close_quote = c.quote;
    if (c.quote == '[') ctx.close_quote = ']';
    EXPECT_EQ(BuildDropIndexText(ctx, "Agr", "agrnum"), c.text) << c.dbms;
  }
}

// Only the type word disappears. The length, the constraint and the blanks around the word stay,
// hence "[code] (6)" and the two blanks in "[active]  NOT NULL".
TEST(TableDdl, TypeCodeWithoutANameWritesNoTypeWord) {
  DdlContext ctx = SqlServer();
  ctx.type_names[kTypeVarchar].clear();
  ctx.type_names[kTypeTinyint].clear();
  EXPECT_EQ(BuildCreateTableText(ctx, "Station", CStationDescriptor::kColumns, 4),
            "CREATE TABLE [Station] ([id] int PRIMARY KEY,[code] (6) UNIQUE,[name] (254) ,[active]  NOT NULL)");
}

std::string Lower(std::string_view s) {
  std::string t(s);
  // The cast to unsigned char comes first because tolower is undefined for negative values, which
  // a plain char can hold for bytes above 0x7F.
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return t;
}

struct Connection {
  IDatabase* db = nullptr;
  explicit Connection(const std::string& database) {
    EXPECT_EQ(CreateDatabase(&db), S_OK);
    const std::string conn = tavtest::ConnectionString(database);
    db->SetDSN(conn.c_str());
    open = db->Open(conn.c_str()) == S_OK;
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT.
  ~Connection() {
    db->Close();
    db->Release();
  }
  bool open = false;
};

// Tables that others refer to come first.
std::vector<std::string> CreationOrder() {
  std::vector<std::string> first, last;
  // The split looks at the table name, but the list holds factory names, since those are what the
  // connection's CreateTable looks up ("Param" for System).
  TableDescriptors::ForEach([&]<class D>() {
    std::string_view t = D::kTableName;
    (t == "BankAcc" || t == "DepoAcc" || t == "Schema" ? last : first).push_back(TableFactoryName<D>());
  });
  // Puts Schema behind everything else and sorts the rest by name, which gives BankAcc, DepoAcc,
  // Schema.
  std::sort(last.begin(), last.end(), [](const std::string& a, const std::string& b) {
    return (a == "Schema") < (b == "Schema") || ((a == "Schema") == (b == "Schema") && a < b);
  });
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

TEST(TableDdl, EveryPhysicalTableIsCreatedIndexedAndDroppedOnTheServer) {
  tavtest::PrivateDb();
  const std::string name = tavtest::CreateTestDatabase("ddl");
  Connection c(name);
  ASSERT_TRUE(c.open);
  const std::vector<std::string> order = CreationOrder();
  // Each descriptor adds one name, so this number has to change whenever a table descriptor is
  // added or removed.
  ASSERT_EQ(order.size(), 44u);
  struct Made {
    ITable* table;
    std::string relation;
    std::string column;
  };
  std::vector<Made> made;
  for (const std::string& factory : order) {
    SCOPED_TRACE(factory);
    ITable* t = c.db->CreateTable(factory.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->CreateTable(), S_OK) << t->GetSql() << " " << (t->GetNextErrorText() ? t->GetNextErrorText() : "");
    std::string sql = t->GetSql();
    EXPECT_EQ(sql.rfind("CREATE TABLE \"", 0), 0u) << sql;
    // The prefix CREATE TABLE with its blank and opening quote is 14 characters long, so the name
    // starts at 14 and runs to the next quote: for "agr" that quote is at 17 and the length is 3.
    const std::string relation = sql.substr(14, sql.find('"', 14) - 14);
    // The accessor is kept for the index and drop steps below and is released only after its table
    // is dropped.
    made.push_back({t, relation, ""});
  }
  // Indexes: one per table, on its first column.
  TableDescriptors::ForEach([&]<class D>() {
    // The accessors stand in creation order, not descriptor order, so they are matched by name;
    // the descriptor's name is lowered first because the relation was read from the text sent to
    // PostgreSQL.
    for (Made& m : made)
      if (m.relation == Lower(D::kTableName)) m.column = D::kColumns[0].name;
  });
  for (Made& m : made) {
    SCOPED_TRACE(m.relation);
    ASSERT_EQ(m.table->CreateIndex(m.column.c_str()), S_OK) << m.table->GetSql();
    // The catalogue has to confirm the index, not just the result code: for relation agr and
    // column agrnum it is asked for agragrnum and must answer agr.
    EXPECT_EQ(
        tavtest::Psql(name, "SELECT tablename FROM pg_indexes WHERE indexname = '" + m.relation + m.column + "';"),
        m.relation);
  }
  // Creating a table that exists fails with the server's diagnostics.
  EXPECT_EQ(made[0].table->CreateTable(), E_FAIL);
  ASSERT_NE(made[0].table->GetNextSqlState(), nullptr);
  EXPECT_EQ(std::string(made[0].table->GetSql()).rfind("CREATE TABLE", 0), 0u);
  // Reverse creation order drops referring tables before the tables they refer to, which the
  // server would otherwise refuse to drop.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    SCOPED_TRACE(it->relation);
    // The index goes first because dropping the table would take it along and leave nothing for
    // DropIndex to find.
    EXPECT_EQ(it->table->DropIndex(it->column.c_str()), S_OK) << it->table->GetSql();
    EXPECT_EQ(it->table->DropTable(), S_OK) << it->table->GetSql();
    EXPECT_EQ(std::string(it->table->GetSql()), "DROP TABLE \"" + it->relation + "\"");
    it->table->Release();
  }
  EXPECT_EQ(tavtest::Psql(name, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public';"), "0");
  EXPECT_EQ(c.db->CreateTable("AmdAgrHistory"), nullptr);
  // System is registered under "Param", so its physical table name is unknown to the factory.
  EXPECT_EQ(c.db->CreateTable("System"), nullptr);
}

}  // namespace
}  // namespace tav::db
