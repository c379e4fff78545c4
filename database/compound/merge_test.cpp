// The handbook merges: their SQL Server texts as built, and on the real
// server blocks of mixed inserts and updates reported row by row, the
// columns each handbook keeps, a repeated delivery, and the failures that
// must not pass for success.
#include "database/compound/merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "database/connection/test_support.h"
#include "database/recordset/recordset.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace tav::db {
namespace {

// Fails chosen output reads: the n-th Fetch, or the n-th MoreResults.
class FailingReadApi : public test::ShapingApi {
 public:
  // The counter goes up before the comparison, so fail_fetch counts from 1, and -1 can't match a
  // counter that starts at 0. The count runs over every statement of the connection, so a test has
  // to zero it just before the merge it wants to break.
  SQLRETURN Fetch(SQLHSTMT stmt) override {
    if (++fetches == fail_fetch) return SQL_ERROR;
    return OdbcApi::Fetch(stmt);
  }
  SQLRETURN MoreResults(SQLHSTMT stmt) override {
    if (++more == fail_more) return SQL_ERROR;
    return OdbcApi::MoreResults(stmt);
  }
  // Only statement handles are refused. Environment and connection handles still pass, so the
  // object can serve an open connection and fail just the next statement.
  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override {
    if (type == SQL_HANDLE_STMT && fail_alloc) return SQL_ERROR;
    return OdbcApi::AllocHandle(type, input, output);
  }
  // Each parameter number is noted before the real call. The set keeps a number once even when it
  // is bound again, so its size is the count of different markers that got a value.
  SQLRETURN BindParameter(SQLHSTMT stmt, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                          SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length, SQLLEN* ind) override {
    bound.insert(n);
    return OdbcApi::BindParameter(stmt, n, io, c_type, sql_type, size, digits, value, length, ind);
  }
  int fetches = 0, more = 0;
  int fail_fetch = -1, fail_more = -1;
  bool fail_alloc = false;
  std::set<SQLUSMALLINT> bound;
};

// Sql is public because MixedBlock, a free function template, calls it through a MergeTest
// pointer. The rest is protected and reaches such helpers as arguments.
class MergeTest : public ::testing::Test {
 public:
  std::string Sql(const std::string& sql) { return tavtest::Psql(name_, sql); }

 protected:
  void SetUp() override {
    name_ = tavtest::CreateSchemaDatabase("merge", "ZUL0001");
    conn_ = std::make_unique<test::Connection>(name_, &api_, log_.logger());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
    // db_.
    ASSERT_EQ(conn_->open_result, S_OK);
    db_ = conn_->db;
  }
  // Returns one entry per matching log line: first each success, then each failure, whatever their
  // order in the log. A line counts only if it equals the whole text, table name included, so
  // merges of other tables don't show up.
  std::vector<std::string> Merged(const char* table) {
    std::vector<std::string> out;
    const std::string ok = std::string("Записи в таблице "_cp) + table + " успешно соединены"_cp.data();
    const std::string failed = std::string("Не удалось соединить записи в таблице "_cp) + table;
    for (const std::string& l : log_.Texts(test::kInfoDb))
      if (l == ok) out.push_back("ok");
    for (const std::string& l : log_.Texts(test::kErrorDb))
      if (l == failed) out.push_back("failed");
    return out;
  }

  std::string name_;
  test::TempLog log_;
  FailingReadApi api_;
  // Declared after log_ and api_ because it is built with pointers to both: members are destroyed
  // in reverse order, so the connection goes first. db_ is borrowed from it and is not released by
  // the fixture.
  std::unique_ptr<test::Connection> conn_;
  CDatabase* db_ = nullptr;
};

// The texts as built, before the connection's dialect adapts them.
TEST_F(MergeTest, SqlServerTextsAsBuilt) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"Country",
       "MERGE INTO [Country] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?)) AS Source "
       "([code],[name],[modify_time],[active])  ON [Target].[code] = [Source].[code] WHEN MATCHED THEN UPDATE SET "
       "[Target].[name]=[Source].[name],[Target].[modify_time]=[Source].[modify_time] WHEN NOT MATCHED THEN INSERT "
       "([code],[name],[modify_time],[active]) VALUES "
       "([Source].[code],[Source].[name],[Source].[modify_time],[Source].[active]) OUTPUT "
       "INSERTED.[id],INSERTED.[code],INSERTED.[name],INSERTED.[modify_time],INSERTED.[active];"},
      {"Issue",
       "MERGE INTO [Issue] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?,?,?,?,?,?,?,?,?)) AS Source "
       "([zul_id],[type],[issue_type],[name],[isin],[reg_number],[nominal],[nom_currency],[volume],[properties],["
       "modify_time],[active])  ON [Target].[zul_id] = [Source].[zul_id] WHEN MATCHED THEN UPDATE SET "
       "[Target].[type]=[Source].[type],[Target].[issue_type]=[Source].[issue_type],[Target].[name]=[Source].[name],"
       "[Target].[isin]=[Source].[isin],[Target].[reg_number]=[Source].[reg_number],[Target].[nominal]=[Source].["
       "nominal],[Target].[nom_currency]=[Source].[nom_currency],[Target].[volume]=[Source].[volume],[Target].["
       "properties]=[Source].[properties],[Target].[modify_time]=[Source].[modify_time], [Target].[active] = "
       "([Source].[active] & 0x8e) | ([Target].[active] & 0x01)  WHEN NOT MATCHED THEN INSERT "
       "([zul_id],[type],[issue_type],[name],[isin],[reg_number],[nominal],[nom_currency],[volume],[properties],["
       "modify_time],[active]) VALUES "
       "([Source].[zul_id],[Source].[type],[Source].[issue_type],[Source].[name],[Source].[isin],[Source].[reg_"
       "number],[Source].[nominal],[Source].[nom_currency],[Source].[volume],[Source].[properties],[Source].[modify_"
       "time],[Source].[active]) OUTPUT "
       "INSERTED.[id],INSERTED.[zul_id],INSERTED.[type],INSERTED.[issue_type],INSERTED.[name],INSERTED.[isin],"
       "INSERTED.[reg_number],INSERTED.[nominal],INSERTED.[nom_currency],INSERTED.[volume],INSERTED.[properties],"
       "INSERTED.[modify_time],INSERTED.[active], CASE WHEN $action = 'INSERT' THEN 1 ELSE 2 END AS [output];"},
      {"Bank",
       "MERGE INTO [Bank] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?,?,?,?,?)) AS Source "
       "([code],[name],[ru_bic],[swift_bic],[cor_acc],[modify_time],[active],[system])  ON [Target].[code] = "
       "[Source].[code] WHEN MATCHED THEN UPDATE SET "
       "[Target].[name]=[Source].[name],[Target].[ru_bic]=[Source].[ru_bic],[Target].[swift_bic]=[Source].[swift_"
       "bic],[Target].[cor_acc]=[Source].[cor_acc],[Target].[modify_time]=[Source].[modify_time],[Target].[system]"
       "=[Source].[system] WHEN NOT MATCHED THEN INSERT "
       "([code],[name],[ru_bic],[swift_bic],[cor_acc],[modify_time],[active],[system]) VALUES "
       "([Source].[code],[Source].[name],[Source].[ru_bic],[Source].[swift_bic],[Source].[cor_acc],[Source].["
       "modify_time],[Source].[active],[Source].[system]) OUTPUT "
       "INSERTED.[id],INSERTED.[code],INSERTED.[name],INSERTED.[ru_bic],INSERTED.[swift_bic],INSERTED.[cor_acc],"
       "INSERTED.[modify_time],INSERTED.[active],INSERTED.[system] ;"},
      {"Depo",
       "MERGE INTO [Depo] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?,?,?)) AS Source "
       "([code],[name],[account],[modify_time],[active],[system])  ON [Target].[code] = [Source].[code] WHEN "
       "MATCHED THEN UPDATE SET "
       "[Target].[name]=[Source].[name],[Target].[account]=[Source].[account],[Target].[modify_time]=[Source].["
       "modify_time],[Target].[system]=[Source].[system] WHEN NOT MATCHED THEN INSERT "
       "([code],[name],[account],[modify_time],[active],[system]) VALUES "
       "([Source].[code],[Source].[name],[Source].[account],[Source].[modify_time],[Source].[active],[Source].["
       "system]) OUTPUT "
       "INSERTED.[id],INSERTED.[code],INSERTED.[name],INSERTED.[account],INSERTED.[modify_time],INSERTED.[active],"
       "INSERTED.[system] ;"},
      {"SecurityIssue",
       "MERGE INTO [SecurityIssue] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?)) AS Source "
       "([icode],[dcode],[issue],[descr])  ON [Target].[icode] = [Source].[icode] WHEN MATCHED THEN UPDATE SET "
       "[Target].[dcode]=[Source].[dcode],[Target].[issue]=[Source].[issue],[Target].[descr]=[Source].[descr] WHEN "
       "NOT MATCHED THEN INSERT ([icode],[dcode],[issue],[descr]) VALUES "
       "([Source].[icode],[Source].[dcode],[Source].[issue],[Source].[descr]) OUTPUT "
       "INSERTED.[id],INSERTED.[icode],INSERTED.[dcode],INSERTED.[issue],INSERTED.[descr] ;"},
      {"Currency",
       "MERGE INTO [Currency] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,?,?,?)) AS Source "
       "([code],[name],[code_n],[modify_time],[active])  ON [Target].[code] = [Source].[code] WHEN MATCHED THEN "
       "UPDATE SET "
       "[Target].[name]=[Source].[name],[Target].[code_n]=[Source].[code_n],[Target].[modify_time]=[Source].["
       "modify_time] WHEN NOT MATCHED THEN INSERT ([code],[name],[code_n],[modify_time],[active]) VALUES "
       "([Source].[code],[Source].[name],[Source].[code_n],[Source].[modify_time],[Source].[active]) OUTPUT "
       "INSERTED.[id],INSERTED.[code],INSERTED.[name],INSERTED.[code_n],INSERTED.[modify_time],INSERTED.[active];"},
  };
  for (const Case& c : cases) {
    IMerge* m = db_->CreateMerge(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    // IMerge gives no access to the SQL text here, so the object is cast across to its statement
    // base. The pointer is a second view of the same object, which m->Release() below gives up.
    auto* built = dynamic_cast<CStatementBase*>(m);
    ASSERT_NE(built, nullptr);
    // BuildMerge is called on the concrete class, so each class is tried in turn and casts that
    // don't fit give null and do nothing. A handbook added to the table above with another class
    // needs its own line here.
    if (auto* b = dynamic_cast<CBankMerge*>(m)) b->BuildMerge();
    if (auto* b = dynamic_cast<CIssueMerge*>(m)) b->BuildMerge();
    if (auto* b = dynamic_cast<CDepoMerge*>(m)) b->BuildMerge();
    if (auto* b = dynamic_cast<CSecurityIssueMerge*>(m)) b->BuildMerge();
    if (auto* b = dynamic_cast<CMerge<CCountryDescriptor>*>(m)) b->BuildMerge();
    if (auto* b = dynamic_cast<CMerge<CCurrencyDescriptor>*>(m)) b->BuildMerge();
    EXPECT_EQ(built->GetSql(), c.text) << c.name;
    m->Release();
  }
  // Trades send their number and update every other column; Part updates
  // name to modify_time.
  auto* t = static_cast<CTradeMerge*>(db_->CreateMerge("Trade"));
  t->BuildMerge();
  const std::string trade = t->GetSql();
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix without scanning the long text.
  EXPECT_EQ(trade.rfind("MERGE INTO [Trade] WITH (HOLDLOCK, NOWAIT) AS Target  USING (VALUES (?,?,", 0), 0u);
  EXPECT_NE(trade.find(")) AS Source ([tr_num],[type],"), std::string::npos);
  EXPECT_NE(trade.find(" ON [Target].[tr_num] = [Source].[tr_num] WHEN MATCHED THEN UPDATE SET [Target].[type]="),
            std::string::npos);
  EXPECT_NE(trade.find("[Target].[processed]=[Source].[processed] WHEN NOT MATCHED THEN INSERT ([tr_num],"),
            std::string::npos);
  EXPECT_NE(trade.find(") OUTPUT INSERTED.[tr_num],INSERTED.[type],"), std::string::npos);
  EXPECT_TRUE(trade.ends_with("INSERTED.[nkd1],INSERTED.[processed] ;"));
  // One marker for tr_num and one for each of the 22 columns a matched trade updates: 1 + 22 = 23.
  EXPECT_EQ(std::count(trade.begin(), trade.end(), '?'), 23);
  t->Release();
  auto* p = static_cast<CMerge<CPartDescriptor>*>(db_->CreateMerge("Part"));
  p->BuildMerge();
  const std::string part = p->GetSql();
  // The 17 updated columns, the match key and one column that is sent but not updated: 17 + 1 + 1
  // = 19.
  EXPECT_EQ(std::count(part.begin(), part.end(), '?'), 19);
  EXPECT_NE(part.find("UPDATE SET [Target].[name]=[Source].[name],[Target].[e_mail]"), std::string::npos);
  EXPECT_NE(part.find("[Target].[okpo]=[Source].[okpo],[Target].[modify_time]=[Source].[modify_time] WHEN NOT"),
            std::string::npos);
  p->Release();
  // An unknown name gives null instead of an error, and names are matched with their case, so
  // "country" is not "Country". Callers have to test the pointer before using it.
  EXPECT_EQ(db_->CreateMerge("Client"), nullptr);
  EXPECT_EQ(db_->CreateMerge("country"), nullptr);
}

// The PostgreSQL form of a set of rows, as the server receives it.
TEST_F(MergeTest, PostgreSqlTextOfASet) {
  auto* c = static_cast<CMerge<CCountryDescriptor>*>(db_->CreateMerge("Country"));
  // The argument is the number of rows in one statement: 2 gives two groups of four markers, eight
  // in all, and the bound values must follow in the same order.
  c->BuildUpsert(2);
  // In PostgreSQL a freshly inserted row has xmax 0, while one updated through ON CONFLICT carries
  // the updating transaction's mark. The last output column uses that to tell 1 (inserted) from 2
  // (updated).
  EXPECT_EQ(
      c->AdaptSql(c->GetSql()),
      "INSERT INTO \"country\" AS \"target\" (\"code\",\"name\",\"modify_time\",\"active\") VALUES "
      "(?,?,?,?),(?,?,?,?) ON CONFLICT (\"code\") DO UPDATE SET "
      "\"name\"=EXCLUDED.\"name\",\"modify_time\"=EXCLUDED.\"modify_time\" RETURNING "
      "\"target\".\"id\",\"target\".\"code\",\"target\".\"name\",\"target\".\"modify_time\",\"target\".\"active\","
      "CASE WHEN \"target\".xmax = 0 THEN 1 ELSE 2 END");
  c->Release();
  auto* i = static_cast<CIssueMerge*>(db_->CreateMerge("Issue"));
  i->BuildUpsert(1);
  // These are the masks of the SQL Server text written in decimal: 0x8e is 142 and 0x01 is 1. If
  // one form changes, the other must follow, or the two servers would store different flags.
  EXPECT_NE(i->AdaptSql(i->GetSql())
                .find("\"modify_time\"=EXCLUDED.\"modify_time\",\"active\" = (EXCLUDED.\"active\" & 142) | "
                      "(\"target\".\"active\" & 1) RETURNING "),
            std::string::npos);
  i->Release();
}

// A record of D for delivery row i: the match key from key(i), every other
// column from (i, seed).
template <class D>
using KeyOf = std::string (*)(int);

// The content depends only on i and seed, so a second call with the same numbers gives the same
// bytes, which the repeated delivery relies on. D can't be deduced from the arguments, so callers
// name it.
template <class D>
void FillRow(uint8_t* record, int i, int seed, KeyOf<D> key) {
  const auto& cols = D::kColumns;
  constexpr int32_t match = merge_detail::MatchColumn<D>();
  // Clearing the record first supplies the end of every text, since the copies below write no
  // terminator, and leaves no stale bytes from the previous row in a reused buffer.
  std::memset(record, 0, static_cast<size_t>(D::kRecordSize));
  for (size_t c = 0; c < std::size(cols); ++c) {
    const SColumn& col = cols[c];
    uint8_t* f = record + col.offset;
    // For i = 2, seed = 1 and column 3 this is 14 + 13 + 3 = 30. Another seed moves every value by
    // 13, so an update that was not applied shows up as a difference.
    const int v = i * 7 + seed * 13 + static_cast<int>(c);
    if (static_cast<int32_t>(c) == match) {
      const std::string k = key(i);
      if (col.type == kTypeVarchar) {
        std::memcpy(f, k.data(), k.size());
      } else {
        // A numeric key goes through text as well, so one key function type serves both kinds:
        // "500003" becomes the integer 500003.
        const int32_t n = std::stoi(k);
        std::memcpy(f, &n, 4);
      }
      continue;
    }
    switch (col.type) {
      case kTypeVarchar: {
        // One byte of the field is kept back for the terminator. A one-character column therefore
        // gets the letter alone, and longer texts are cut to fit.
        const int32_t room = FieldBufferLength(cols, c, D::kRecordSize) - 1;
        // The first byte lies between 0xC0 and 0xDF, the capital Cyrillic letters of Windows-1251,
        // so each text also tests the code page conversion. With v = 30 it is 0xDE followed by
        // "30".
        const std::string text = std::string(1, static_cast<char>(0xC0 + v % 32)) + std::to_string(v);
        std::memcpy(f, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(room)));
        break;
      }
      case kTypeInt: {
        const int32_t n = c == 0 ? 777000 + i : v;  // column 0 of a handbook with its own ids is ignored
        std::memcpy(f, &n, 4);
        break;
      }
      case kTypeDouble: {
        // Quarters are exact in binary floating point, so the value can be compared for equality
        // after its trip through the server.
        const double d = v / 4.0;
        std::memcpy(f, &d, 8);
        break;
      }
      // The day stops at 28, so every month and year combination is a real date. Milliseconds and
      // the day of the week stay zero.
      case kTypeTimestamp: {
        SYSTEMTIME st{};
        st.wYear = static_cast<uint16_t>(2020 + v % 5);
        st.wMonth = static_cast<uint16_t>(1 + v % 12);
        st.wDay = static_cast<uint16_t>(1 + v % 28);
        st.wHour = static_cast<uint16_t>(v % 24);
        st.wMinute = static_cast<uint16_t>(v % 60);
        st.wSecond = static_cast<uint16_t>((v / 3) % 60);
        std::memcpy(f, &st, sizeof st);
        break;
      }
      // Values stay between 0 and 250. For an issue with i = 3 and seed = 2, column 12 gives 21 +
      // 26 + 12 = 59, or 0x3B, which the mask below turns into 0x0B.
      case kTypeTinyint:
        *f = static_cast<uint8_t>(v % 251);
        // An update clears bits 4 to 6 of an issue's active flag: a block
        // that is to come twice unchanged carries none.
        if (std::string_view(D::kTableName) == "Issue" && std::string_view(col.name) == "active") *f &= 0x8F;
        break;
      // A column of another type keeps the zeros from the start of the function.
      default:
        break;
    }
  }
}

// Gives the key as text in the same form the key functions produce, so it can index the map of
// stored rows. A text key is read up to its zero byte and must have one.
template <class D>
std::string KeyText(const uint8_t* record) {
  const SColumn& c = D::kColumns[merge_detail::MatchColumn<D>()];
  if (c.type == kTypeVarchar) return reinterpret_cast<const char*>(record + c.offset);
  int32_t n;
  std::memcpy(&n, record + c.offset, 4);
  return std::to_string(n);
}

// Column by column, the day of the week left out, texts up to their end.
template <class D>
::testing::AssertionResult SameColumnsAsStrings(const uint8_t* a, const uint8_t* b, int32_t from) {
  // Comparison starts at column `from`: 1 leaves out the id, which is checked separately, and 0
  // takes in the whole row.
  return test::SameColumns<D>(a, b, from, test::TextCompare::kString);
}

// What each handbook's merge does, written out: whether the database
// assigns the row's id (else the delivery sends column 0), and the columns
// a matched row takes from the delivery, by name.
struct Rule {
  // Decides which check Deliver makes on column 0: a new, unique number or the value that was
  // delivered.
  bool assigns_id;
  std::vector<std::string_view> updated;
};

// The indexes of the named columns of D.
template <class D>
std::vector<int32_t> ColumnIndexes(const std::vector<std::string_view>& names) {
  std::vector<int32_t> out;
  for (std::string_view name : names) {
    int32_t at = -1;
    for (size_t c = 0; c < std::size(D::kColumns); ++c)
      if (D::kColumns[c].name == name) at = static_cast<int32_t>(c);
    // An EXPECT does not stop the function, so a misspelt name is reported here and then skipped
    // below; -1 never gets into the list as an index.
    EXPECT_GE(at, 0) << name;
    if (at >= 0) out.push_back(at);
  }
  return out;
}

// What the stored row becomes when `delivered` meets `stored` (null: a new row).
template <class D>
std::vector<uint8_t> Expected(const std::vector<int32_t>& updated, const uint8_t* delivered, const uint8_t* stored,
                              const char* table) {
  std::vector<uint8_t> out(delivered, delivered + D::kRecordSize);
  // A new row takes every column as delivered, the active flag unmasked. Column 0 may still differ
  // when the database assigns it.
  if (!stored) return out;
  out.assign(stored, stored + D::kRecordSize);
  for (int32_t c : updated) {
    const SColumn& col = D::kColumns[c];
    const int32_t n = FieldBufferLength(D::kColumns, static_cast<size_t>(c), D::kRecordSize);
    // The whole field is copied, not just the text, so a shorter new text leaves no tail of the
    // stored one.
    std::memcpy(out.data() + col.offset, delivered + col.offset, static_cast<size_t>(n));
  }
  // The active flag is missing from the issue's list of updated columns because it mixes both
  // sides. The test on the name matters: this template is built for every handbook, and the offset
  // below is right only for an issue record.
  if (std::string(table) == "Issue") {
    const int32_t at = CIssueDescriptor::kColumns[12].offset;
    // Index 12 is the place of active in the issue's columns, so a column added before it moves
    // this number. Delivered 0x0B on stored 0x04 gives 0x0A | 0x00 = 0x0A.
    out[static_cast<size_t>(at)] = static_cast<uint8_t>((delivered[at] & 0x8e) | (stored[at] & 0x01));
  }
  return out;
}

// Every stored row of the table, ordered by the match key.
template <class D>
std::vector<uint8_t> Stored(IDatabase* db, const char* table) {
  IRecordset* rs = db->CreateRecordset(table);
  EXPECT_NE(rs, nullptr);
  CRecordsetHolder owner(rs);
  // MixedBlock walks these rows beside a map sorted by key, so the order is part of the result and
  // not just a convenience.
  rs->SetOrderBy(D::kAltKeyName);
  CDataVector<typename D::Record> rows;
  EXPECT_EQ(rs->SelectAll(&rows), S_OK);
  const auto* p = static_cast<const uint8_t*>(rows.GetData());
  // An empty table may leave no data pointer, and that case gives an empty vector.
  return p ? std::vector<uint8_t>(p, p + rows.GetSize()) : std::vector<uint8_t>{};
}

// Delivers rows `first`, `first + step`, ... below 1000 with seed and checks
// each result row against what the table held: its note, its columns, its
// identifier. `stored` follows the table by key.
template <class D, class M>
void Deliver(MergeTest* t, CDatabase* db, const char* table, KeyOf<D> key, int first, int step, int seed,
             const Rule& rule, std::map<std::string, std::vector<uint8_t>>& stored) {
  CDataVector<typename D::Record> input, result;
  std::vector<uint8_t> row(static_cast<size_t>(D::kRecordSize));
  // Starting at 0 with step 2 gives 500 rows, with step 1 the full 1,000.
  for (int i = first; i < 1000; i += step) {
    FillRow<D>(row.data(), i, seed, key);
    ASSERT_EQ(input.WriteAll(row.data()), S_OK);
  }
  IMerge* m = db->CreateMerge(table);
  ASSERT_NE(m, nullptr);
  // The cast only proves that the factory chose the expected class; the calls after it go through
  // the interface.
  auto* typed = dynamic_cast<M*>(m);
  ASSERT_NE(typed, nullptr);
  ASSERT_EQ(m->SetData(&input), S_OK);
  ASSERT_EQ(m->Merge(&input, &result), S_OK) << table;
  const uint32_t k = input.GetSize() / sizeof(typename D::Record);
  ASSERT_EQ(result.GetSize(), input.GetSize());
  ASSERT_EQ(m->GetActions().size(), k);
  const std::vector<int32_t> updated = ColumnIndexes<D>(rule.updated);
  const auto* in = static_cast<const uint8_t*>(input.GetData());
  const auto* out = static_cast<const uint8_t*>(result.GetData());
  std::set<int32_t> ids;
  for (uint32_t j = 0; j < k; ++j) {
    const uint8_t* d = in + size_t(j) * D::kRecordSize;
    const uint8_t* r = out + size_t(j) * D::kRecordSize;
    const std::string k_text = KeyText<D>(d);
    ASSERT_EQ(KeyText<D>(r), k_text) << "the output of each row in delivery order";
    // The look-up comes before the map is changed at the end of the loop. When a key repeats
    // within one delivery, the later row is thus judged against what the earlier one left, and
    // must be reported as an update.
    auto was = stored.find(k_text);
    const bool update = was != stored.end();
    EXPECT_EQ(m->GetActions()[j], update ? MergeAction::kUpdated : MergeAction::kInserted) << table << " " << j;
    const std::vector<uint8_t> want = Expected<D>(updated, d, update ? was->second.data() : nullptr, table);
    EXPECT_TRUE(SameColumnsAsStrings<D>(want.data(), r, 1)) << table << " row " << j;
    int32_t id;
    std::memcpy(&id, r, 4);
    if (rule.assigns_id) {
      if (update) {
        EXPECT_EQ(std::memcmp(r, was->second.data(), 4), 0) << "a matched row keeps its id";
      } else {
        // Delivered ids start at 777000, so a smaller number can't have come from the record. The
        // set then makes sure that no two inserted rows share one.
        EXPECT_LT(id, 777000) << "the database assigns the id";
        EXPECT_TRUE(ids.insert(id).second);
      }
    } else {
      EXPECT_EQ(std::memcmp(r, d, 4), 0);
    }
    // The map keeps the row the merge reported, not the one computed here. MixedBlock later
    // compares it with the table, which catches an output that differs from what was stored.
    stored[k_text] = std::vector<uint8_t>(r, r + D::kRecordSize);
  }
  m->Release();
  (void)t;
}

// Runs three deliveries for one handbook, carrying `stored` from one to the next. `order` names
// the column that sorts the digest, and `sql_table` is the table's PostgreSQL name.
template <class D, class M>
void MixedBlock(MergeTest* t, CDatabase* db, const char* table, const char* sql_table, const char* order, KeyOf<D> key,
                const Rule& rule) {
  SCOPED_TRACE(table);
  std::map<std::string, std::vector<uint8_t>> stored;
  // Half of the keys first, then the whole block of 1,000 rows: inserts and
  // updates alternate.
  Deliver<D, M>(t, db, table, key, 0, 2, 1, rule, stored);
  // Seed 2 changes the values of every row. With unique keys the even rows meet a stored one and
  // the odd rows are new: 500 updates and 500 inserts.
  Deliver<D, M>(t, db, table, key, 0, 1, 2, rule, stored);
  const std::vector<uint8_t> before = Stored<D>(db, table);
  // Must hold before the loop below, which moves through `before` one record at a time and has no
  // bound of its own.
  ASSERT_EQ(before.size(), stored.size() * D::kRecordSize);
  size_t at = 0;
  // The map sorts keys as text and the table by its column, so both orders have to agree. Trade
  // numbers do, because 500000 to 502997 all have six digits.
  for (const auto& [k, row] : stored) {
    (void)k;
    EXPECT_TRUE(SameColumnsAsStrings<D>(row.data(), before.data() + at, 0)) << "stored as reported";
    at += D::kRecordSize;
  }
  // The server turns every row into text and hashes them in a fixed order, so a change in any
  // column shows, the id included. Without ORDER BY the same rows could give another sum.
  const std::string digest =
      "SELECT md5(string_agg(t::text, '|' ORDER BY " + std::string(order) + ")) FROM \"" + sql_table + "\" t;";
  const std::string sum = t->Sql(digest);
  // The same block again changes nothing.
  Deliver<D, M>(t, db, table, key, 0, 1, 2, rule, stored);
  // This time the rows are compared byte by byte, ids included, so a row replaced under a new id
  // would fail even with the same content.
  EXPECT_EQ(Stored<D>(db, table), before);
  EXPECT_EQ(t->Sql(digest), sum);
}

// Zero padding gives exactly three characters, "000" to "999", which is just enough for 1,000
// different keys.
std::string Code3(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", i);
  return b;
}
// Steps of three give "K0", "K3" up to "K2997". Their lengths vary, so the text order differs from
// the order of i.
std::string Code7(int i) { return "K" + std::to_string(i * 3); }
std::string TradeNumber(int i) { return std::to_string(500000 + i * 3); }
// A depository's code is one character: the block reuses 150 of them.
std::string DepoCode(int i) { return std::string(1, static_cast<char>(i % 150 < 90 ? 0x21 + i % 150 : 0xC0 + i % 60)); }

TEST_F(MergeTest, CountryBlockOfMixedRows) {
  MixedBlock<CCountryDescriptor, CMerge<CCountryDescriptor>>(this, db_, "Country", "country", "id", &Code3,
                                                             Rule{true, {"name", "modify_time"}});
  // One success line per delivery, however many rows it had: three deliveries give three.
  EXPECT_EQ(Merged("Country"), (std::vector<std::string>{"ok", "ok", "ok"}));
}
TEST_F(MergeTest, CurrencyBlockOfMixedRows) {
  MixedBlock<CCurrencyDescriptor, CMerge<CCurrencyDescriptor>>(this, db_, "Currency", "currency", "id", &Code3,
                                                               Rule{true, {"name", "code_n", "modify_time"}});
}
TEST_F(MergeTest, PartBlockOfMixedRows) {
  MixedBlock<CPartDescriptor, CMerge<CPartDescriptor>>(
      this, db_, "Part", "part", "id", &Code7,
      Rule{true,
           {"name", "e_mail", "reg_num", "reg_dat", "reg_auth", "prop_form", "fio", "position", "city", "address",
            "legal_address", "phone", "fax", "inn", "okonh", "okpo", "modify_time"}});
}
TEST_F(MergeTest, BankBlockOfMixedRows) {
  MixedBlock<CBankDescriptor, CBankMerge>(
      this, db_, "Bank", "bank", "id", &Code7,
      Rule{true, {"name", "ru_bic", "swift_bic", "cor_acc", "modify_time", "system"}});
  EXPECT_EQ(Merged("Bank"), (std::vector<std::string>{"ok", "ok", "ok"}));
}
// active is left out of the list on purpose, since Expected works it out from both the delivered
// and the stored value.
TEST_F(MergeTest, IssueBlockOfMixedRows) {
  MixedBlock<CIssueDescriptor, CIssueMerge>(this, db_, "Issue", "issue", "id", &Code7,
                                            Rule{true,
                                                 {"type", "issue_type", "name", "isin", "reg_number", "nominal",
                                                  "nom_currency", "volume", "properties", "modify_time"}});
}
TEST_F(MergeTest, SecurityIssueBlockOfMixedRows) {
  MixedBlock<CSecurityIssueDescriptor, CSecurityIssueMerge>(this, db_, "SecurityIssue", "securityissue", "id", &Code7,
                                                            Rule{true, {"dcode", "issue", "descr"}});
}
// The codes are the bytes 0x21 to 0x7A and 0xC0 to 0xFB, 90 + 60 = 150 in all, among them quotes
// and the question mark. In 1,000 rows each comes six or seven times.
TEST_F(MergeTest, DepoBlockOfMixedRowsWithRepeatedCodes) {
  // Each code comes several times in one delivery: every row meets what the
  // rows before it left.
  MixedBlock<CDepoDescriptor, CDepoMerge>(this, db_, "Depo", "depo", "id", &DepoCode,
                                          Rule{true, {"name", "account", "modify_time", "system"}});
}
// Column 0 is the trade number itself, so no id is assigned, and both the match and the digest's
// order use tr_num.
TEST_F(MergeTest, TradeBlockOfMixedRows) {
  MixedBlock<CTradeDescriptor, CTradeMerge>(
      this, db_, "Trade", "trade", "tr_num", &TradeNumber,
      Rule{false, {"type",        "status",       "issue_name",    "price",          "size",
                   "volume",      "trade_moment", "affirm_moment", "price_currency", "payment_currency",
                   "clear",       "dcc",          "delivery_date", "payment_date",   "init_name",
                   "init_action", "conf_name",    "conf_action",   "memo",           "pair",
                   "nkd1",        "processed"}});
  EXPECT_EQ(Merged("Trade"), (std::vector<std::string>{"ok", "ok", "ok"}));
}

// The active flag: kept by banks, depositories and the template's
// handbooks, combined bit by bit by issues.
TEST_F(MergeTest, ActiveFlagOnUpdate) {
  // Each stored bank, depository and country flag is the opposite of the one delivered below, so a
  // flag taken over by mistake can't go unnoticed.
  Sql("INSERT INTO bank (code, name, modify_time, active, system) VALUES ('B1', 'old', now(), 1, 0);"
      "INSERT INTO depo (code, name, modify_time, active, system) VALUES ('D', 'old', now(), 0, 1);"
      "INSERT INTO country (code, name, modify_time, active) VALUES ('RUS', 'old', now(), 1);"
      "INSERT INTO issue (zul_id, type, modify_time, active) VALUES ('I1', 1, now(), 1), ('I2', 1, now(), 0);");
  // The record comes by value as `auto`, so one lambda serves all record types and decltype gives
  // the vector the right one.
  auto deliver = [&](const char* table, auto record) {
    CDataVector<decltype(record)> in, out;
    ASSERT_EQ(in.WriteAll(&record), S_OK);
    IMerge* m = db_->CreateMerge(table);
    ASSERT_EQ(m->Merge(&in, &out), S_OK);
    m->Release();
  };
  tavdata::CBankStruct bank{};
  std::strcpy(bank.code, "B1");
  std::strcpy(bank.name, "new");
  // The third field is the day of the week, so this is 2 January 2024, 03:04:05.
  bank.modify_time = SYSTEMTIME{2024, 1, 0, 2, 3, 4, 5, 0};
  bank.active = 0;
  bank.system = 1;
  deliver("Bank", bank);
  // The name and system are the delivered ones, while active is still the stored 1 although 0 was
  // sent.
  EXPECT_EQ(Sql("SELECT name || ' ' || active || ' ' || system FROM bank WHERE code = 'B1';"), "new 1 1");
  tavdata::CDepoStruct depo{};
  std::strcpy(depo.code, "D");
  std::strcpy(depo.name, "new");
  depo.modify_time = bank.modify_time;
  depo.active = 1;
  depo.system = 0;
  deliver("Depo", depo);
  EXPECT_EQ(Sql("SELECT name || ' ' || active || ' ' || system FROM depo WHERE code = 'D';"), "new 0 0");
  tavdata::CCountryStruct country{};
  std::strcpy(country.code, "RUS");
  std::strcpy(country.name, "new");
  country.modify_time = bank.modify_time;
  country.active = 0;
  deliver("Country", country);
  EXPECT_EQ(Sql("SELECT name || ' ' || active FROM country WHERE code = 'RUS';"), "new 1");
  struct IssueCase {
    const char* zul_id;
    uint8_t delivered;
    const char* stored;
  };
  // I1: 0xFF & 0x8e is 142, plus the stored bit 1 makes 143. I2: 0x71 & 0x8e is 0 and the stored
  // bit is 0, so 0. I3 is not stored yet, so the insert takes 0x71 whole, which is 113.
  for (const IssueCase& c : {IssueCase{"I1", 0xFF, "143"}, IssueCase{"I2", 0x71, "0"}, IssueCase{"I3", 0x71, "113"}}) {
    tavdata::CIssueStruct issue{};
    std::strcpy(issue.zul_id, c.zul_id);
    issue.type = 2;
    issue.modify_time = bank.modify_time;
    issue.active = c.delivered;
    deliver("Issue", issue);
    EXPECT_EQ(Sql(std::string("SELECT active FROM issue WHERE zul_id = '") + c.zul_id + "';"), c.stored) << c.zul_id;
  }
}

// Failures never pass for success, and the table keeps nothing of a failed
// delivery, also when the caller's transaction goes on.
TEST_F(MergeTest, FailuresFailAndStoreNothing) {
  enum Kind { kRefusedWithInfo, kFetchFails, kMoreResultsFails, kNoTable, kConstraint, kNoStatement };
  struct Case {
    const char* what;
    Kind kind;
    bool in_transaction;
    ResultCode code;
  };
  const Case cases[] = {
      {"success whose first state is 42000", kRefusedWithInfo, false, E_FAIL},
      {"an output fetch fails", kFetchFails, false, E_FAIL},
      {"the next output set fails", kMoreResultsFails, true, E_FAIL},
      {"no table", kNoTable, false, E_FAIL},
      {"a row breaks a constraint", kConstraint, true, E_FAIL},
      {"the connection is gone", kNoStatement, false, E_DB_NO_CONNECTION},
  };
  // Declared outside the loop because the api keeps its address while a merge runs.
  const SQLRETURN with_info = SQL_SUCCESS_WITH_INFO;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM country;");
    // The counters still hold the calls of earlier cases; without the reset, the failure would
    // come at another read or not at all.
    api_.fetches = api_.more = 0;
    // By the 700th fetch many output rows have been read, so the empty result checked below shows
    // that they were thrown away.
    api_.fail_fetch = c.kind == kFetchFails ? 700 : -1;
    api_.fail_more = c.kind == kMoreResultsFails ? 2 : -1;
    api_.fail_alloc = c.kind == kNoStatement;
    api_.exec_result = c.kind == kRefusedWithInfo ? &with_info : nullptr;
    api_.records = {};
    if (c.kind == kRefusedWithInfo)
      api_.records = {{"42000", 156, "Incorrect syntax near the keyword"}, {"01000", 0, "statement"}};
    if (c.kind == kNoStatement) api_.connection_records = {{"08003", 0, "Connection not open"}};
    if (c.kind == kNoTable) Sql("ALTER TABLE country RENAME TO country_away;");
    CDataVector<tavdata::CCountryStruct> in, out;
    std::vector<uint8_t> row(static_cast<size_t>(CCountryDescriptor::kRecordSize));
    for (int i = 0; i < 1000; ++i) {
      FillRow<CCountryDescriptor>(row.data(), i, 1, &Code3);
      // Row 900 comes late in the delivery, so the many good rows before it must not stay in the
      // table either.
      if (c.kind == kConstraint && i == 900) row[8] = 0;  // NULL name
      ASSERT_EQ(in.WriteAll(row.data()), S_OK);
    }
    if (c.in_transaction) {
      ASSERT_EQ(db_->BeginTrans(), S_OK);
    }
    // Counted before the merge so that the check at the end can ask for exactly one more line,
    // with earlier cases still in the log.
    const size_t lines = Merged("Country").size();
    IMerge* m = db_->CreateMerge("Country");
    EXPECT_EQ(m->Merge(&in, &out), c.code);
    EXPECT_EQ(out.GetSize(), 0u) << "no rows of a failed merge";
    m->Release();
    if (c.in_transaction) {
      // The failed merge leaves the outer transaction unable to commit. CommitTrans must say so,
      // and the level must still return to 0.
      EXPECT_EQ(db_->CommitTrans(), E_FAIL) << "the caller's transaction can only roll back";
    }
    EXPECT_EQ(db_->GetTransactionLevel(), 0);
    // The injected failures are switched off after the checks on the merge. connection_records has
    // to be cleared here because the start of the loop doesn't do it.
    api_.exec_result = nullptr;
    api_.records = {};
    api_.connection_records = {};
    api_.fail_fetch = api_.fail_more = -1;
    api_.fail_alloc = false;
    // The table gets its name back before the count, which would otherwise find no country table,
    // as would the next case.
    if (c.kind == kNoTable) Sql("ALTER TABLE country_away RENAME TO country;");
    EXPECT_EQ(Sql("SELECT count(*) FROM country;"), "0");
    const std::vector<std::string> after = Merged("Country");
    ASSERT_EQ(after.size(), lines + 1);
    EXPECT_EQ(after.back(), "failed");
  }
}

// Three records and a part of one: the whole ones merged, every marker of
// the executed text with its bound value and no value unmarked.
template <class D>
void WholeRecordsAndTheirMarkers(CDatabase* db, FailingReadApi& api, const char* table, KeyOf<D> key, size_t sent) {
  SCOPED_TRACE(table);
  api.bound.clear();
  // The 17 extra bytes stay zero and stand for the beginning of a fourth record, which must be
  // neither sent nor reported.
  std::vector<uint8_t> bytes(static_cast<size_t>(D::kRecordSize) * 3 + 17);
  for (int i = 0; i < 3; ++i) FillRow<D>(bytes.data() + static_cast<size_t>(i) * D::kRecordSize, i, 1, key);
  CData<typename D::Record> in;  // a plain block of bytes
  ASSERT_EQ(in.Resize(static_cast<uint32_t>(bytes.size())), S_OK);
  std::memcpy(in.GetData(), bytes.data(), bytes.size());
  CDataVector<typename D::Record> out;
  IMerge* m = db->CreateMerge(table);
  ASSERT_EQ(m->Merge(&in, &out), S_OK);
  EXPECT_EQ(out.GetSize(), static_cast<uint32_t>(3 * D::kRecordSize)) << "only whole records";
  // Read after the merge, so this is the text for three rows and not that of a single one.
  const std::string sql = dynamic_cast<CStatementBase*>(m)->GetSql();
  const auto markers = static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
  // `sent` is the number of columns sent per row: 4 for a country gives 12 markers, 23 for a trade
  // gives 69.
  EXPECT_EQ(markers, 3 * sent);
  EXPECT_EQ(api.bound.size(), markers);
  // Together with the size check this rules out gaps: n different numbers from 1 up, the largest
  // being n, are exactly 1 to n.
  EXPECT_EQ(*api.bound.rbegin(), markers);
  m->Release();
}

TEST_F(MergeTest, BoundValuesMatchTheMarkers) {
  WholeRecordsAndTheirMarkers<CCountryDescriptor>(db_, api_, "Country", &Code3, 4);
  WholeRecordsAndTheirMarkers<CTradeDescriptor>(db_, api_, "Trade", &TradeNumber, 23);
  WholeRecordsAndTheirMarkers<CIssueDescriptor>(db_, api_, "Issue", &Code7, 12);
  WholeRecordsAndTheirMarkers<CBankDescriptor>(db_, api_, "Bank", &Code7, 8);
  // Trades refuse missing arguments before touching the connection or the log.
  const size_t lines = log_.Lines().size();
  IMerge* t = db_->CreateMerge("Trade");
  CDataVector<tavdata::CTradeStruct> some;
  EXPECT_EQ(t->Merge(nullptr, &some), E_POINTER);
  EXPECT_EQ(t->Merge(&some, nullptr), E_POINTER);
  t->Release();
  EXPECT_EQ(log_.Lines().size(), lines);
}

}  // namespace
}  // namespace tav::db
