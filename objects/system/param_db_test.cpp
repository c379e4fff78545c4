// Parameters on the real server: absent and stored names, names and values
// of the full widths stored whole and longer ones cut, the archive table.
#include <gtest/gtest.h>

#include <string>

#include "objects/base/object_test_support.h"
#include "objects/system/param.h"

namespace tav {
namespace {

using ParamDbTest = test::ObjectDbTest;

TEST_F(ParamDbTest, NamesAndValuesOfTheFullWidthAreStoredWhole) {
  CParam p;
  // An absent name returns false, and the value is that of the fresh record.
  EXPECT_FALSE(p.Load("last_bank_date"));
  EXPECT_EQ(p.GetValue(), "");

  const std::string name(30, 'n');
  const std::string value(254, 'v');
  // Both "-cut" endings lie beyond the 30 and 254 characters that fit, so they must vanish.
  p.Set(name + "-cut", value + "-cut");
  EXPECT_EQ(p.GetName(), name);
  EXPECT_EQ(p.GetValue(), value);
  p.Insert();
  EXPECT_EQ(Sql("SELECT length(name) || ' ' || length(value) FROM system WHERE name = '" + name + "';"), "30 254");

  CParam read;
  ASSERT_TRUE(read.Load(name));
  EXPECT_EQ(read.GetValue(), value);
  // SetValue leaves the loaded name alone, so Update finds the same row; no tail of the longer old
  // value may remain.
  read.SetValue("20240506070809");
  read.Update();
  EXPECT_EQ(Sql("SELECT value FROM system WHERE name = '" + name + "';"), "20240506070809");
  // Quotes in a name are plain text: read as SQL, this name would match the stored row and Load
  // would return true.
  EXPECT_FALSE(read.Load("x' OR '1'='1"));
}

TEST_F(ParamDbTest, TheArchiveBindingUsesItsOwnTable) {
  CParam p;
  p.UseArchiveDb();
  EXPECT_EQ(p.GetTableName(), "ArchSystem");
  p.Set("last_trade_date", "20240101000000");
  p.Insert();
  EXPECT_EQ(Sql("SELECT value FROM archsystem WHERE name = 'last_trade_date';"), "20240101000000");
  EXPECT_EQ(Sql("SELECT count(*) FROM system WHERE name = 'last_trade_date';"), "0");
  // A new object starts on the main table, where the archive's row must not appear.
  CParam main;
  EXPECT_FALSE(main.Load("last_trade_date"));
  ASSERT_TRUE(p.Load("last_trade_date"));
  EXPECT_EQ(p.GetName(), "last_trade_date");
}

}  // namespace
}  // namespace tav
