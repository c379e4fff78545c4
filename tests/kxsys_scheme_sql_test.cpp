// The SQL texts of table schemes run on the private PostgreSQL server: the
// CREATE TABLE text with its indexes, the SELECT of a table and of a view
// over two source tables, and the DROP TABLE text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kxsys/kx_scheme.h"
#include "tests/support/private_db.h"

namespace {

// PostgreSQL column types for the scheme's field types.
class PgConnection final : public KxDBConnection {
 public:
  explicit PgConnection(const char* qualifier) : qualifier_(qualifier) {}
  KxERR ConvertType(const char* type, uint32_t size, uint32_t scale, char* buffer, uint32_t* length) override {
    switch (type[0]) {
      case 'a':
        std::snprintf(buffer, *length, "char(1)");
        break;
      case 'c':
        std::snprintf(buffer, *length, "varchar(%u)", size);
        break;
      case 'd':
      case 's':
        std::snprintf(buffer, *length, "numeric(%u,%u)", size, scale);
        break;
      case 'f':
        std::snprintf(buffer, *length, "double precision");
        break;
      case 'i':
      case 'u':
        std::snprintf(buffer, *length, size <= 2 ? "smallint" : size == 4 ? "integer" : "bigint");
        break;
      case 't':
        std::snprintf(buffer, *length, "timestamp without time zone");
        break;
      case 'b':
      case 'z':
        std::snprintf(buffer, *length, "bytea");
        break;
      case 'w':
        std::snprintf(buffer, *length, "text");
        break;
      default:
        return 0x800A;
    }
    return 0;
  }
  const char* SchemaQualifier() override { return qualifier_; }

 private:
  const char* qualifier_;
};

std::string Text(KxERR (*fn)(KxDBTableScheme*, char*, uint32_t*, KxDBConnection*), KxDBTableScheme* t,
                 KxDBConnection* c) {
  uint32_t len = 0;
  EXPECT_EQ(fn(t, nullptr, &len, c), 15u);
  std::string s(len, '\0');
  EXPECT_EQ(fn(t, s.data(), &len, c), 0u);
  s.resize(len - 1);
  return s;
}

TEST(SchemeSqlOnServer, CreateSelectAndDropRun) {
  const std::string db = tavtest::CreateTestDatabase("kxscheme");
  tavtest::Psql(db, "CREATE SCHEMA \"Kx\"");
  static const KxSchemeStringItem scheme[] = {
      {"table", "Goods"}, {"table", "prices"}, {"view", "cheap"}, {nullptr, nullptr}};
  static const KxSchemeStringItem goods[] = {{"field", "id,i4"},
                                             {"field", "name,c40"},
                                             {"field", "price,d10.2"},
                                             {"field", "flag,a"},
                                             {"field", "weight,f"},
                                             {"field", "added,t"},
                                             {"field", "raw,b16"},
                                             {"field", "big,u8"},
                                             {"field", "title,w20"},
                                             {"field", "odd\"name,i2"},
                                             {"index", "ix_goods_id,unique,id"},
                                             {"index", "ix_goods_name,name,desc,id"},
                                             {nullptr, nullptr}};
  static const KxSchemeStringItem prices[] = {{"field", "id,i4"}, {"field", "amount,d12.4"}, {nullptr, nullptr}};
  static const KxSchemeStringItem cheap[] = {{"field", "id,i4"},
                                             {"field", "name,c40"},
                                             {"field", "amount,d12.4,prices.amount"},
                                             {"primary_table", "Goods"},
                                             {nullptr, nullptr}};
  static const KxSchemeStringSection sections[] = {{"dbscheme:shop", scheme},
                                                   {"table:shop:Goods", goods},
                                                   {"table:shop:prices", prices},
                                                   {"view:shop:cheap", cheap},
                                                   {nullptr, nullptr}};
  const KxSchemeStrings strings{sections};
  KxDBScheme* s = nullptr;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&s, &strings, "shop"), 0u);
  KxDBTableScheme *g = nullptr, *p = nullptr, *v = nullptr;
  ASSERT_EQ(KxSchemeGetItemByName(s, "Goods", &g, 0), 0u);
  ASSERT_EQ(KxSchemeGetItemByName(s, "prices", &p, 0), 0u);
  ASSERT_EQ(KxSchemeGetItemByName(s, "cheap", &v, 0), 0u);
  PgConnection plain(""), qualified("Kx");
  tavtest::Psql(db, Text(KxDBGetTableCreationSQL, g, &plain));
  tavtest::Psql(db, Text(KxDBGetTableCreationSQL, p, &plain));
  tavtest::Psql(db, Text(KxDBGetTableCreationSQL, g, &qualified));
  EXPECT_EQ(tavtest::Psql(db,
                          "SELECT indexname FROM pg_indexes WHERE tablename = 'Goods' AND schemaname = 'public' "
                          "ORDER BY indexname"),
            "ix_goods_id\nix_goods_name");
  EXPECT_EQ(tavtest::Psql(db,
                          "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'Kx' AND "
                          "table_name = 'Goods'"),
            "10");
  tavtest::Psql(db, "INSERT INTO \"Goods\" (id, name) VALUES (7, 'seven'); INSERT INTO prices VALUES (7, 1.5)");
  EXPECT_EQ(tavtest::Psql(db, Text(KxDBGetRecordsetCreationSQL, g, &plain)).substr(0, 8), "7|seven|");
  // The view reads from two tables; no join condition is written, so it is their product.
  EXPECT_EQ(tavtest::Psql(db, Text(KxDBGetRecordsetCreationSQL, v, &plain)), "7|seven|1.5000");
  tavtest::Psql(db, Text(KxDBGetTableDeleteSQL, g, &qualified));
  tavtest::Psql(db, Text(KxDBGetTableDeleteSQL, g, &plain));
  EXPECT_EQ(tavtest::Psql(db, "SELECT count(*) FROM information_schema.tables WHERE table_name = 'Goods'"), "0");
  KxSchemeFreeTableScheme(g);
  KxSchemeFreeTableScheme(p);
  KxSchemeFreeTableScheme(v);
  KxSchemeFreeScheme(s);
}

}  // namespace
