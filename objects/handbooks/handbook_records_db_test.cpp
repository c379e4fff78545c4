// Handbook keys and the security-issue lookup on the real server: the
// first key of an empty table, keys after stored rows, a row stored under
// its drawn key, and codes with quotes compared as data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objects/base/object_test_support.h"
#include "objects/handbooks/handbook_records.h"

namespace tav {
namespace {

class HandbookRecordsDbTest : public test::ObjectDbTest {};

TEST_F(HandbookRecordsDbTest, NewKeysStartAtOneAndFollowTheStoredRows) {
  CSchema schema;
  schema.AssignNewKey();
  EXPECT_EQ(schema.GetId(), 1) << "an empty table";
  Sql("INSERT INTO country (id, code, name, modify_time, active) VALUES (41, 'RUS', 'Russia', now(), 1);");
  CCountry country;
  country.AssignNewKey();
  EXPECT_EQ(country.GetId(), 42);
  CCountry next;
  next.AssignNewKey();
  EXPECT_EQ(next.GetId(), 43) << "each draw is a new key";
  std::strcpy(next.GetRecord()->code, "KAZ");
  std::strcpy(next.GetRecord()->name, "Kazakhstan");
  next.GetRecord()->modify_time = SYSTEMTIME{2026, 12, 4, 17, 10, 0, 0, 0};
  next.GetRecord()->active = 1;
  next.Insert();
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || code, ',' ORDER BY id) FROM country;"), "41:RUS,43:KAZ");
}

TEST_F(HandbookRecordsDbTest, KeyIsDrawnEvenWithoutARecord) {
  CCurrency currency;
  currency.SetData(nullptr);
  EXPECT_THROW(currency.AssignNewKey(), CTavException);
  CCurrency after;
  after.AssignNewKey();
  EXPECT_EQ(after.GetId(), 2) << "the first draw was spent";
}

TEST_F(HandbookRecordsDbTest, SecurityIssuesAreFoundByBothCodesAsData) {
  Sql("INSERT INTO securityissue (id, icode, dcode, issue, descr) VALUES "
      "(7, 'GAZP', 'A', 'RU0007661625', 'shares'), (8, 'O''X', 'B', 'X1', 'quoted');");
  CSecurityIssue sec;
  ASSERT_TRUE(sec.LoadByCodes("GAZP", "A"));
  EXPECT_EQ(sec.GetRecord()->id, 7);
  EXPECT_STREQ(sec.GetRecord()->issue, "RU0007661625");
  EXPECT_FALSE(sec.LoadByCodes("GAZP", "B")) << "both codes must match";
  ASSERT_TRUE(sec.LoadByCodes("O'X", "B"));
  EXPECT_EQ(sec.GetRecord()->id, 8);
  EXPECT_FALSE(sec.LoadByCodes("x' OR '1'='1", "B"));
  EXPECT_EQ(sec.GetSize(), 60u);
}

}  // namespace
}  // namespace tav
