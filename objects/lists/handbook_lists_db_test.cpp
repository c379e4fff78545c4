// The handbook and record lists on the real server: every list loaded with
// and without a condition, the sorted lists in their order, trades
// bulk-inserted and deleted by a condition, and hostile conditions refused
// or bound without touching a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "objects/base/object_test_support.h"
#include "objects/lists/handbook_lists.h"

namespace tav {
namespace {

// Checks each list twice over: by what the list object reports (count, buffer, rows) and by what a
// separate Sql query finds in the table. Case packs a list class and its conditions into a
// ListCase, and LoadTheSeed then drives every class through the common CListObject interface.
// kSeed gives each table exactly three rows, and the expected counts, the row size and the key 2
// all rest on that. The later tests use the typed lists directly, for row order, bulk insert and
// delete, and the handling of condition texts.
class HandbookListsDbTest : public test::ObjectDbTest {};

// One list and two conditions: one that every seeded row meets (so its
// negation meets none) and one that only the row with key 2 meets.
struct ListCase {
  // A factory rather than an object, so one array can hold cases for different list classes and
  // each case starts with a list that has held nothing.
  std::function<std::unique_ptr<CListObject>()> make;
  // LoadTheSeed also runs this text inside NOT (...), so it must be true for the seeded rows and
  // not NULL: the negation of NULL is NULL too and would prove nothing.
  const char* all;
  const char* second;
};

// Three rows in every handbook and record table.
const char kSeed[] =
    "INSERT INTO client (id, code, name, modify_time, active) VALUES (1, 'C1', 'a', now(), 1), (2, 'C2', 'b', now(), "
    "1),"
    " (3, 'C3', 'c', now(), 0);"
    "INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume) VALUES (1, 'B', 'M', 'GAZP', 1, 1, 1),"
    " (2, 'S', 'M', 'GAZP', 2, 2, 4), (3, 'B', 'M', 'SBER', 3, 3, 9);"
    "INSERT INTO part (id, code, name, modify_time, active) VALUES (1, 'MC3', 'c', now(), 1), (2, 'MC1', 'a', now(), "
    "1),"
    " (3, 'MC2', 'b', now(), 1);"
    "INSERT INTO issue (id, zul_id, type, modify_time, active) VALUES (1, 'Z3', 1, now(), 1), (2, 'Z1', 1, now(), 1),"
    " (3, 'Z2', 1, now(), 1);"
    "INSERT INTO securityissue (id, icode, dcode, issue) VALUES (1, 'I1', 'A', 'X1'), (2, 'I2', 'A', 'X2'),"
    " (3, 'I3', 'B', 'X3');"
    "INSERT INTO bank (id, code, name, modify_time, active) VALUES (1, 'B1', 'a', now(), 1), (2, 'B2', 'b', now(), 1),"
    " (3, 'B3', 'c', now(), 1);"
    "INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'RUS', 'r', now(), 1),"
    " (2, 'ARM', 'a', now(), 1), (3, 'KAZ', 'k', now(), 1);"
    "INSERT INTO currency (id, code, name, modify_time, active) VALUES (1, 'RUB', 'r', now(), 1),"
    " (2, 'USD', 'u', now(), 1), (3, 'EUR', 'e', now(), 1);"
    "INSERT INTO depo (id, code, name, modify_time, active) VALUES (1, 'A', 'a', now(), 1), (2, 'B', 'b', now(), 1),"
    " (3, 'C', 'c', now(), 1);"
    "INSERT INTO clientagr (id, client_id, client_agr) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c');"
    "INSERT INTO bankacc (id, client_id, bank, name) VALUES (1, 1, 1, '1'), (2, 1, 2, '2'), (3, 2, 3, '3');"
    "INSERT INTO depoacc (id, client_id, depo, name) VALUES (1, 1, 1, '1'), (2, 1, 2, '2'), (3, 2, 3, '3');"
    "INSERT INTO schema (id, name, client_id, modify_time) VALUES (1, 's1', 1, now()), (2, 's2', 1, now()),"
    " (3, 's3', 2, now());"
    "INSERT INTO trash (id, msg_id, date, e_mail, incoming, text) VALUES (1, 'M1', now(), 'a@b', 1, 'x'),"
    " (2, 'M2', now(), 'a@b', 1, 'y'), (3, 'M3', now(), 'a@b', 0, 'z');"
    "INSERT INTO \"user\" (id, name, perms, fio, modify_time, is_frozen) VALUES (1, 'u1', 0, 'f', now(), 0),"
    " (2, 'u2', 0, 'f', now(), 0), (3, 'u3', 0, 'f', now(), 0);"
    "INSERT INTO station (id, code, name, active) VALUES (1, 'S1', 'a', 1), (2, 'S2', 'b', 1), (3, 'S3', 'c', 1);";

// The default conditions suit tables with an id column. Trades are keyed by tr_num and must pass
// their own; the other overrides exercise LIKE, IN, IS NULL, AND, OR and NOT in the filter.
template <class L>
ListCase Case(const char* all = "id > 0", const char* second = "id = 2") {
  return {[] { return std::make_unique<L>(); }, all, second};
}

// The key of row i of a list: its first four bytes.
int32_t KeyAt(CListObject& list, int32_t i, size_t row_size) {
  int32_t key = 0;
  // The buffer is untyped bytes, so the key is copied out and no alignment is assumed. The index
  // is not checked here: the caller must have asserted the count first.
  std::memcpy(&key, static_cast<const unsigned char*>(list.GetBuffer()) + size_t(i) * row_size, sizeof key);
  return key;
}

// Loads list with no condition, with c.all, its negation and c.second.
void LoadTheSeed(CListObject* list, const ListCase& c) {
  const std::string table = list->GetTableName();
  // A failed ASSERT leaves only this helper, so the caller still goes on to the next list.
  ASSERT_TRUE(list->Load("")) << table;
  // The rows lie back to back, so a third of the buffer is one row. This holds only for the load
  // of all three rows and must be taken before the list is loaded again.
  const size_t row = list->GetSize() / 3;
  EXPECT_EQ(list->GetCount(), 3) << table;
  // The same object is loaded again: a count of 3 and not 6 shows that a load replaces the held
  // rows.
  ASSERT_TRUE(list->Load(c.all)) << table;
  EXPECT_EQ(list->GetCount(), 3) << table;
  ASSERT_TRUE(list->Load(c.second)) << table;
  ASSERT_EQ(list->GetCount(), 1) << table;
  EXPECT_EQ(KeyAt(*list, 0, row), 2) << table;
  // Finding no row is a plain false, not an exception. For bank accounts the text becomes NOT (NOT
  // (id > 3)), which no seeded row meets.
  EXPECT_FALSE(list->Load(("NOT (" + std::string(c.all) + ")").c_str())) << table;
  EXPECT_EQ(list->GetCount(), 0) << table;
  ASSERT_NE(list->GetData(), nullptr) << table << ": an empty vector, not a null handle";
  EXPECT_EQ(list->GetSize(), 0u) << table;
}

TEST_F(HandbookListsDbTest, EveryListLoadsItsTableWithAFilter) {
  Sql(kSeed);
  const ListCase cases[] = {
      Case<CTradeList>("tr_num > 0", "tr_num = 2"),
      Case<CParticipantList>("code LIKE 'MC%'", "code = 'MC1'"),
      Case<CIssueList>(),
      Case<CSecurityIssueList>("icode <> 'x'", "icode = 'I2' AND dcode = 'A'"),
      Case<CBankList>(),
      Case<CClientList>("code IN ('C1', 'C2', 'C3')", "id = 2 AND active = 1"),
      Case<CCountryList>("name IS NOT NULL", "code = 'ARM'"),
      Case<CCurrencyList>(),
      Case<CDepoList>(),
      Case<CClientAgrList>(),
      Case<CBankAccountList>("NOT (id > 3)", "name = '2'"),
      Case<CDepoAccountList>(),
      Case<CSchemaList>("(client_id = 1 OR client_id = 2)", "name LIKE 's2'"),
      Case<CTrashList>("reason IS NULL", "msg_id = 'M2'"),
      Case<CUserList>(),
      Case<CStationList>(),
  };
  for (const ListCase& c : cases) {
    std::unique_ptr<CListObject> list = c.make();
    // Caught inside the loop, so a condition refused for one table is reported with its code and
    // the remaining lists still run.
    try {
      LoadTheSeed(list.get(), c);
    } catch (const CTavException& e) {
      ADD_FAILURE() << list->GetTableName() << ": " << std::hex << e.GetCode();
    }
  }
}

// The seed stores these rows out of order (participants as MC3, MC1, MC2), so rows returned as
// inserted would fail the checks.
TEST_F(HandbookListsDbTest, SortedListsComeInTheirColumnsOrder) {
  Sql(kSeed);
  CParticipantList parts;
  ASSERT_TRUE(parts.Load(""));
  ASSERT_EQ(parts.GetCount(), 3);
  EXPECT_STREQ(parts.GetAt(0)->code, "MC1");
  EXPECT_STREQ(parts.GetAt(2)->code, "MC3");
  CIssueList issues;
  ASSERT_TRUE(issues.Load("type = 1"));
  EXPECT_STREQ(issues.GetAt(0)->zul_id, "Z1");
  EXPECT_STREQ(issues.GetAt(1)->zul_id, "Z2");
  EXPECT_STREQ(issues.GetAt(2)->zul_id, "Z3");
  CCountryList countries;
  ASSERT_TRUE(countries.Load("active = 1"));
  EXPECT_STREQ(countries.GetAt(0)->code, "ARM");
  EXPECT_STREQ(countries.GetAt(1)->code, "KAZ");
  EXPECT_STREQ(countries.GetAt(2)->code, "RUS");
  // Three rows make 0 to 2 the valid indexes; 3 is the first one past the end.
  EXPECT_THROW(countries.GetAt(3), eutil::CArgumentOutOfRangeException);
  EXPECT_THROW(countries.GetAt(-1), eutil::CArgumentOutOfRangeException);
}

TEST_F(HandbookListsDbTest, TradesAreInsertedInBulkAndDeletedByACondition) {
  auto* rows = new CDataVector<tavdata::CTradeStruct>();
  // Gives numbers 1001 to 1250, with odd i bought and even i sold; the totals below are worked out
  // from this.
  for (int i = 1; i <= 250; ++i) {
    tavdata::CTradeStruct t{};
    t.tr_num = 1000 + i;
    tavdata::SetText(t.type, i % 2 ? "B" : "S");
    tavdata::SetText(t.status, "M");
    tavdata::SetText(t.issue_name, "GAZP");
    t.price = 100.25 + i;
    t.size = i;
    t.volume = t.price * i;
    std::snprintf(t.memo, sizeof t.memo, "trade %d", i);
    ASSERT_EQ(rows->WriteAll(&t), S_OK);
  }
  CTradeList trades;
  trades.SetData(rows);
  // The list keeps its own reference, so the creator's is given up here and the rows live as long
  // as the list holds them.
  rows->Release();
  ASSERT_EQ(trades.GetCount(), 250);
  trades.InsertAll();
  EXPECT_EQ(trades.GetCount(), 250) << "the list is unchanged";
  // The sizes add up to 250 * 251 / 2 = 31375. The largest memo is the largest as text: "trade 99"
  // sorts after "trade 250" because 9 follows 2.
  EXPECT_EQ(Sql("SELECT count(*) || ':' || sum(size) || ':' || max(memo) FROM trade;"), "250:31375:trade 99");

  CTradeList loaded;
  ASSERT_TRUE(loaded.Load("tr_num > 1100 AND type = 'S'"));
  // Numbers above 1100 come from i = 101 to 250, and the even ones among them, 102 to 250, are 75.
  EXPECT_EQ(loaded.GetCount(), 75);
  for (int32_t i = 0; i < loaded.GetCount(); ++i) ASSERT_STREQ(loaded.GetAt(i)->type, "S");

  // The condition picks rows in the table, not in the list: none of the held trades meets it, yet
  // 100 stored rows go and 1101 becomes the lowest number.
  loaded.DeleteRows("tr_num <= 1100");
  EXPECT_EQ(loaded.GetCount(), 75) << "the held rows stay";
  EXPECT_EQ(Sql("SELECT count(*) || ':' || min(tr_num) FROM trade;"), "150:1101");
  // An empty condition deletes nothing; it is refused.
  try {
    loaded.DeleteRows("");
    ADD_FAILURE() << "an empty condition must not delete";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM trade;"), "150");
  // An empty list inserts nothing.
  CTradeList none;
  none.InsertAll();
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM trade;"), "150");
}

TEST_F(HandbookListsDbTest, HostileConditionsAreRefusedOrBound) {
  Sql(kSeed);
  Sql("INSERT INTO country (id, code, name, modify_time, active) VALUES (4, 'O''X', 'quoted', now(), 1);");
  // Values are bound: a quote inside a literal is data.
  CCountryList countries;
  ASSERT_TRUE(countries.Load("code = 'O''X'"));
  ASSERT_EQ(countries.GetCount(), 1);
  EXPECT_STREQ(countries.GetAt(0)->name, "quoted");
  // The doubled quotes keep the whole text one literal, which equals no code. Had a quote ended
  // it, the OR would have matched every row.
  EXPECT_FALSE(countries.Load("code = 'x'' OR ''1''=''1'"));

  const char* const hostile[] = {
      "1=1; DROP TABLE country",
      "code = 'RUS' OR 1=1 --",
      "id = 1 UNION SELECT * FROM \"user\"",
      "id = (SELECT max(id) FROM \"user\")",
      "password = 'x'",
      "pg_sleep(1) IS NULL",
      "code = 'RUS' /* */",
      "id = 1)",
      "code = 'unterminated",
  };
  for (const char* text : hostile) {
    // Fills the list before each text. Without this the list would still be empty from the
    // previous failure, and the zero count below would show nothing.
    ASSERT_TRUE(countries.Load(""));
    try {
      countries.Load(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CTavException& e) {
      EXPECT_TRUE(Failed(e.GetCode())) << text;
    }
    EXPECT_EQ(countries.GetCount(), 0) << "a failed load keeps no rows: " << text;
    ASSERT_NE(countries.GetData(), nullptr) << text;
    EXPECT_EQ(countries.GetSize(), 0u) << text;
    // Deleting takes the same texts, and the counts at the end show that no row went: four
    // countries with the quoted one, three users.
    EXPECT_THROW(countries.DeleteRows(text), CTavException) << text;
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM country;"), "4");
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\";"), "3");
}

}  // namespace
}  // namespace tav
