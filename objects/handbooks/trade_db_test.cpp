// Trades on the real server: read by number, the type-A check, a new
// trade's number after deletions, a trade written and read field by field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "objects/base/object_test_support.h"
#include "objects/handbooks/trade.h"

namespace tav {
namespace {

class TradeDbTest : public test::ObjectDbTest {
 protected:
  // Number and type are what the tests vary; the other columns get fixed filler.
  void AddTrade(int32_t number, const std::string& type) {
    Sql("INSERT INTO trade (tr_num, type, status, issue_name, price, size, volume) VALUES (" + std::to_string(number) +
        ", '" + type + "', 'OK', 'ISS', 1, 1, 1);");
  }
};

TEST_F(TradeDbTest, LoadByNumAndTheTypeACheck) {
  AddTrade(1, "A");
  AddTrade(2, "B");
  // Lower-case "a" shows that the type check is case-sensitive.
  AddTrade(3, "a");
  CTrade t;
  // The miss comes first on the same object, so the next load also shows that a failed read leaves
  // it usable.
  EXPECT_FALSE(t.LoadByNum(99));
  ASSERT_TRUE(t.LoadByNum(2));
  EXPECT_EQ(t.GetNum(), 2);
  EXPECT_EQ(t.GetType(), "B");
  EXPECT_EQ(std::string(t.GetStruct()->status), "OK");
  const struct {
    int32_t number;
    bool type_a;
  } cases[] = {{1, true}, {2, false}, {3, false}, {99, false}};
  for (const auto& c : cases) EXPECT_EQ(CTrade::IsTypeA(c.number), c.type_a) << c.number;
}

TEST_F(TradeDbTest, ANewNumberNeverRepeatsAStoredOneAfterDeletions) {
  AddTrade(1, "A");
  AddTrade(2, "A");
  AddTrade(3, "A");
  Sql("DELETE FROM trade WHERE tr_num = 2;");
  CTrade t;
  t.NewData();
  t.AssignNewKey();
  // The highest stored number is 3, so the draw gives 3 + 1 = 4; counting the two rows would give
  // 3 again.
  EXPECT_EQ(t.GetNum(), 4) << "two rows left, but 3 is taken";
  tavdata::CTradeStruct* r = t.GetStruct();
  // The lengths include the terminating zero: 1 + 1, 3 + 1 and 4 + 1 bytes.
  std::memcpy(r->type, "B", 2);
  std::memcpy(r->status, "NEW", 4);
  std::memcpy(r->issue_name, "GAZP", 5);
  const double price = 101.25;
  std::memcpy(reinterpret_cast<uint8_t*>(r) + offsetof(tavdata::CTradeStruct, price), &price, sizeof price);
  t.Insert();
  CTrade second;
  // Trade 4 is now both the highest stored and the last drawn number, hence 5.
  second.AssignNewKey();
  EXPECT_EQ(second.GetNum(), 5);
  EXPECT_EQ(Sql("SELECT tr_num || ' ' || type || ' ' || status || ' ' || issue_name || ' ' || price FROM trade "
                "WHERE tr_num = 4;"),
            "4 B NEW GAZP 101.25");
  // A separate object, so the name checked below comes from the table and not from the record
  // filled above.
  CTrade read;
  ASSERT_TRUE(read.LoadByNum(4));
  EXPECT_EQ(std::string(read.GetStruct()->issue_name), "GAZP");
}

}  // namespace
}  // namespace tav
