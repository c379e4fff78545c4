#include "config-tool/grid_row.h"

#include <gtest/gtest.h>

#include "common/text/cp1251.h"
#include "config-tool/config_load.h"
#include "config-tool/editor_model.h"

using namespace tav::literals;

namespace tav::config {
namespace {

const std::string kUnset = std::string("<не задано>"_cp);

TEST(GridRow, OptionalNumbersAndTexts) {
  GridRow n = GridRow::Make(RowKind::kOptional, "n", GridValue(), GridValue::UInt(0));
  EXPECT_EQ(n.FormatProperty(), kUnset);
  EXPECT_EQ(n.OnEdit(), "0");
  EXPECT_FALSE(n.CommitEdit("x1", nullptr));
  EXPECT_TRUE(n.CommitEdit("", nullptr));  // emptied: 0
  EXPECT_TRUE(n.HasValue());
  EXPECT_EQ(n.GetValue().number, 0);
  GridRow t = GridRow::Make(RowKind::kOptional, "t", GridValue::Text(""), GridValue::Text(""));
  EXPECT_EQ(t.FormatProperty(), "");
  EXPECT_TRUE(t.HasValue());
}

// Each kind built from its own arguments: its value, its typed empty value
// and whether it offers a button.
TEST(GridRow, NamedKindsFromTheirArguments) {
  struct Case {
    GridRow row;
    bool has_value;
    std::string first_edit;  // the text an edit starts with
    bool button;
  };
  const Case cases[] = {
      {CBooleanProp("c", true), true, "V", false},
      {CYesNoProp("y", GridValue()), false, "Нет"_cp.data(), false},
      {CPasswordProp("p", "abc"), true, "***", false},
      {CBoundedNumberSubProp("b", GridValue(), 6, 20), false, "6", false},
      {CSliderProp("s", GridValue(), 1, 10), false, "1", false},
      {CPropertyGridFileURLProperty("u", "/c/a.gdbm", "\"file://%s\""), true, "\"file:///c/a.gdbm\"", true},
  };
  for (const Case& c : cases) {
    GridRow row = c.row;
    EXPECT_EQ(row.HasValue(), c.has_value) << row.name;
    EXPECT_EQ(row.HasButton(), c.button) << row.name;
    EXPECT_EQ(row.OnEdit(), c.first_edit) << row.name;
  }
  GridRow b = CBoundedNumberSubProp("b", GridValue(), 6, 20);
  EXPECT_FALSE(b.CommitEdit("21", nullptr));
  GridRow u = CPropertyGridFileURLProperty("u", "/c/a.gdbm", "\"file://%s\"");
  EXPECT_TRUE(u.GetValue().Empty());  // never touched: nothing to read back
}

TEST(GridRow, BoundedSliderPasswordCheckBox) {
  GridRow b = GridRow::Make(RowKind::kBounded, "b", GridValue(), GridValue::UInt(6));
  b.lower = 6;
  b.upper = 20;
  EXPECT_EQ(b.OnEdit(), "6");
  std::string message;
  EXPECT_TRUE(b.CommitEdit("6", &message));  // unchanged text: set without a check
  EXPECT_TRUE(b.HasValue());
  // Out of the bounds (an emptied text reads as 0): refused by the row's
  // name and the text, as -P refuses it.
  for (const char* bad : {"5", "21", ""}) {
    EXPECT_FALSE(b.CommitEdit(bad, &message)) << bad;
    EXPECT_EQ(message, std::string("Не принято значение b: "_cp) + bad + ". " +
                           std::string("Значение должно быть в диапазоне от 6 до 20."_cp));
  }
  // What is not wholly a number is refused as the run without a screen
  // refuses it, by the parameter's key.
  b.key = "Password Policy.MinPasswordLength";
  for (const char* bad : {"abc", "7l1", "1 2"}) {
    EXPECT_FALSE(b.CommitEdit(bad, &message)) << bad;
    EXPECT_EQ(message, std::string("Не принято значение Password Policy.MinPasswordLength: "_cp) + bad);
  }
  EXPECT_TRUE(b.CommitEdit(" 20", &message));
  EXPECT_EQ(b.GetValue().number, 20);

  GridRow s = GridRow::Make(RowKind::kSlider, "s", GridValue::Int(7), GridValue::Int(1));
  s.lower = 1;
  s.upper = 10;
  EXPECT_FALSE(s.MoveSlider(7));
  EXPECT_TRUE(s.MoveSlider(99));
  EXPECT_EQ(s.GetValue().number, 10);

  GridRow p = GridRow::Make(RowKind::kPassword, "p", GridValue::Text("abc"), GridValue::Text(""));
  EXPECT_EQ(p.FormatProperty(), "***");
  EXPECT_TRUE(p.CommitEdit(p.OnEdit(), nullptr));
  EXPECT_EQ(p.GetValue().text, "abc");
  p.CommitEdit("n;w#", nullptr);
  EXPECT_EQ(p.GetValue().text, "n;w#");

  GridRow c = GridRow::Make(RowKind::kCheckBox, "c", GridValue::Bool(true), GridValue::Bool(false));
  EXPECT_EQ(c.FormatProperty(), "V");
  c.PushChar(' ');
  EXPECT_EQ(c.FormatProperty(), "x");
}

TEST(GridRow, FileUrlRow) {
  GridRow u = GridRow::Make(RowKind::kFileUrl, "u", GridValue::Text("C:/k/l.gdbm"), GridValue::Text(""));
  u.urlPattern = "\"file://%s\"";
  EXPECT_EQ(u.FormatProperty(), "\"file://C:/k/l.gdbm\"");
  EXPECT_TRUE(u.GetValue().Empty());  // never touched
  const std::string chosen = "C:\\certs\\a.gdbm";
  u.OnClickButton(&chosen);
  EXPECT_EQ(u.GetValue().text, "\"file://C:\\certs\\a.gdbm\"");
  EXPECT_EQ(StripUrlPattern(u.urlPattern, "\"file://C:/k/l.gdbm\""), "C:/k/l.gdbm");
}

TEST(GridRow, ConnectionStrings) {
  const OdbcConnectionString a("DSN=Main;UID=user;Database=x");
  EXPECT_EQ(a.Size(), 3u);
  for (const char* k : {"dsn", "Dsn", "DSN"}) EXPECT_EQ(a.Get(k), "Main");
  EXPECT_EQ(a.Get("Server"), "");
  EXPECT_EQ(OdbcConnectionString("X=;Y;A=1;A=2;a=3").Get("A"), "1");
  EXPECT_EQ(OdbcConnectionString("X=;Y;A=1").Size(), 1u);
  EXPECT_EQ(OdbcConnectionString(";;DSN=Main;;").Size(), 1u);
  const OdbcConnectionString braced("DSN=m;PWD={p;w=}}x};UID=u;B=c=d");
  EXPECT_EQ(braced.Get("PWD"), "p;w=}x");
  EXPECT_EQ(braced.Get("UID"), "u");
  EXPECT_EQ(braced.Get("B"), "");

  GridRow d = GridRow::Make(RowKind::kDataSource, "d", GridValue::Text("old"), GridValue::Text(""));
  d.dsnOnly = true;
  EXPECT_FALSE(d.TakeConnection(""));
  EXPECT_EQ(d.GetValue().text, "old");
  EXPECT_TRUE(d.TakeConnection("DSN=Main;UID=user;APP=x"));
  EXPECT_EQ(d.GetValue().text, "Main");
  EXPECT_TRUE(d.TakeConnection("UID=user"));
  EXPECT_EQ(d.GetValue().text, "Main");
  d.dsnOnly = false;
  d.TakeConnection("DSN=Main;UID=user;APP=x");
  EXPECT_EQ(d.GetValue().text, "DSN=Main;UID=user;APP=x");
}

TEST(EditorModel, FiltersReadBackValidationAndDsnChoice) {
  ConfigSchema records = BuildConfigSchema();
  ASSERT_EQ(FindConfigParam(records, "Password Policy", "check_old_passwords")->value, "");
  EditorModel m(Action::kInstall, records);
  m.FillGrid();
  for (const auto& row : m.Rows()) EXPECT_TRUE(records[row.record].isMain) << row.name;
  EXPECT_EQ(m.Groups()[0].section, "Config");
  EXPECT_EQ(m.RowOf(FindConfigParam(records, "Config", "createDB") - records.begin()), nullptr);  // hidden

  // Typed values survive a filter change; the unfilled filter lists empty records only.
  const size_t zul = FindConfigParam(records, "Common", "zul_code") - records.begin();
  m.RowOf(zul)->OnEdit();
  m.RowOf(zul)->CommitEdit("Z42", nullptr);
  m.OnFilterChanged(EditorFilter::kUnfilled);
  EXPECT_EQ(records[zul].value, "Z42");
  EXPECT_EQ(m.RowOf(zul), nullptr);
  for (size_t i : m.SelectFilteredParams()) EXPECT_TRUE(records[i].value.empty());
  m.OnFilterChanged(EditorFilter::kAll);

  // An empty yes/no stays empty; an empty check box starts ticked (an
  // empty value counts as true) and reads back as 1.
  const size_t verbose = FindConfigParam(records, "sendParam", "verbose") - records.begin();
  const size_t old_pw = FindConfigParam(records, "Password Policy", "check_old_passwords") - records.begin();
  EXPECT_EQ(m.RowOf(verbose)->FormatProperty(), kUnset);
  EXPECT_EQ(m.RowOf(old_pw)->FormatProperty(), "V");

  EXPECT_FALSE(m.OnOK());
  EXPECT_EQ(records[verbose].value, "");
  EXPECT_EQ(records[old_pw].value, "1");
  const size_t dsn = FindConfigParam(records, "Common", "main_dsn") - records.begin();
  const size_t dsn_row = m.RowOf(dsn) - m.Rows().data();
  m.TakeConnection(dsn_row, "DSN=tav;UID=bob;PWD={x;y}");
  EXPECT_TRUE(m.TakeRefill());
  EXPECT_EQ(ParamValue(records, "Common", "main_dsn"), "tav");
  EXPECT_EQ(ParamValue(records, "Common", "main_user"), "bob");
  EXPECT_EQ(ParamValue(records, "Common", "main_pwd"), "x;y");
  EXPECT_EQ(m.RowOf(FindConfigParam(records, "Common", "main_user") - records.begin())->FormatProperty(), "bob");
  m.TakeConnection(m.RowOf(dsn) - m.Rows().data(), "DSN=tav");
  EXPECT_EQ(ParamValue(records, "Common", "main_user"), "");

  for (const char* k : {"zul_code", "mail_user", "mail_pwd", "main_user", "main_pwd"})
    SetParamValue(records, "Common", k, "v");
  m.FillGrid();
  SetParamValue(records, "Config", "oneDB", "1");
  m.FillGrid();
  EXPECT_TRUE(m.OnOK());  // archive values are not needed with one database
  m.RowOf(FindConfigParam(records, "Config", "oneDB") - records.begin())->PushChar(' ');
  EXPECT_FALSE(m.OnOK());
  EXPECT_EQ(ParamValue(records, "Config", "oneDB"), "0");
}

}  // namespace
}  // namespace tav::config
