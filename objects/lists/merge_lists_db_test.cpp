// The handbook merge lists on the real server: for each of the eight
// handbooks a delivery of one stored key and two new ones, with the columns
// a stored row takes from the delivery and those it keeps; the issue
// activity bits; the adopted input; the input without rows and the list
// that never held any.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/lists/merge_lists.h"

namespace tav {
namespace {

using namespace tav::literals;
using tavdata::FieldKind;

// Writes one field of a packed row by its name, through memcpy.
void PutMergeText(uint8_t* row, const tavdata::RecordInfo& info, const std::string& name, const std::string& value) {
  // An unknown name fails the test but returns only from this helper; the caller carries on with
  // the field unwritten.
  const tavdata::FieldInfo* f = info.Find(name);
  ASSERT_NE(f, nullptr) << name;
  uint8_t* at = row + f->offset;
  switch (f->kind) {
    case FieldKind::kText: {
      // The field is cleared first so no old bytes stay behind a shorter text. At most width - 1
      // bytes are copied, so the last byte remains the terminating zero and a longer value is cut
      // without notice.
      std::memset(at, 0, f->width);
      std::memcpy(at, value.data(), std::min<size_t>(value.size(), f->width - 1));
      break;
    }
    case FieldKind::kUInt8:
    case FieldKind::kBool: {
      // The value is given as a decimal number, also for flags, and must fit one byte: "255" sets
      // all eight bits.
      const uint8_t v = static_cast<uint8_t>(std::stoi(value));
      std::memcpy(at, &v, 1);
      break;
    }
    case FieldKind::kInt32: {
      const int32_t v = std::stoi(value);
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case FieldKind::kDouble: {
      const double v = std::stod(value);
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case FieldKind::kTime: {
      SYSTEMTIME t{};
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      // All six numbers must be read, so a date without a time fails here. The weekday and
      // milliseconds stay zero from the initialisation.
      ASSERT_EQ(std::sscanf(value.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << value;
      t.wYear = static_cast<uint16_t>(y);
      t.wMonth = static_cast<uint16_t>(mo);
      t.wDay = static_cast<uint16_t>(d);
      t.wHour = static_cast<uint16_t>(h);
      t.wMinute = static_cast<uint16_t>(mi);
      t.wSecond = static_cast<uint16_t>(s);
      std::memcpy(at, &t, sizeof t);
      break;
    }
    default:
      // A field kind without a text form stops the test instead of leaving the field silently at
      // zero.
      FAIL() << "no test form for " << name;
  }
}

// Reads one field of a packed row in the form psql prints it.
std::string Get(const uint8_t* row, const tavdata::RecordInfo& info, const std::string& name) {
  const tavdata::FieldInfo* f = info.Find(name);
  // A function that returns a value cannot use ASSERT, so an unknown field comes back as its name
  // with a question mark, and the caller's comparison fails showing it.
  if (!f) return "?" + name;
  const uint8_t* at = row + f->offset;
  char out[64];
  switch (f->kind) {
    case FieldKind::kText:
      // The search for the end stops at the field width, so a text that fills its field without a
      // terminating zero is still read correctly.
      return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), f->width));
    case FieldKind::kUInt8:
    case FieldKind::kBool:
      return std::to_string(at[0]);
    case FieldKind::kInt32: {
      int32_t v = 0;
      std::memcpy(&v, at, sizeof v);
      return std::to_string(v);
    }
    case FieldKind::kDouble: {
      double v = 0;
      std::memcpy(&v, at, sizeof v);
      // This form drops trailing zeros and keeps six significant digits: 1000.5 gives "1000.5",
      // but 1234567 would give "1.23457e+06". Numbers in the handbook table must therefore stay
      // short to compare equal.
      std::snprintf(out, sizeof out, "%g", v);
      return out;
    }
    case FieldKind::kTime: {
      SYSTEMTIME t{};
      std::memcpy(&t, at, sizeof t);
      std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                    t.wSecond);
      return out;
    }
    default:
      return "?" + name;
  }
}

// One column of a handbook: its value in the stored row, in the delivery,
// and what the stored row holds after the merge.
struct Column {
  std::string name;
  std::string stored;
  std::string delivered;
  // Equals delivered for a column the centre may change and stored for one the row keeps. The
  // bank's active flag is stored as 1, delivered as 0 and stays 1.
  std::string merged;
};

// Hides the list class and record type behind functions and a field description, so one test body
// can run all the handbooks.
struct Handbook {
  std::string table;  // as psql names it
  std::string key;
  // Must be in ascending order: Rows sorts by key while Expected writes the keys as they stand
  // here. The first one is the stored key.
  std::vector<std::string> keys;  // stored and delivered, then two new ones
  std::vector<Column> columns;
  std::function<std::unique_ptr<MergeObject>()> make;
  // The caller receives the creator's reference and must release it.
  std::function<IData*(uint32_t)> rows;  // n zeroed records in one payload
  // Not owned; it points at the record type's shared description, which has to outlive the
  // handbook.
  const tavdata::RecordInfo* info;
  uint32_t size;
};

// List and X must belong together: X is the record that List merges, and its size becomes the step
// from one delivered row to the next.
template <class List, class X>
Handbook Make(std::string table, std::string key, std::vector<std::string> keys, std::vector<Column> columns) {
  return Handbook{std::move(table),
                  std::move(key),
                  std::move(keys),
                  std::move(columns),
                  [] { return std::make_unique<List>(); },
                  [](uint32_t n) -> IData* {
                    auto* d = new CData<X>();
                    // The size is in bytes, not rows. The check is an EXPECT because a lambda that
                    // returns a value cannot leave through an ASSERT.
                    EXPECT_EQ(d->Allocate(n * static_cast<uint32_t>(sizeof(X))), S_OK);
                    // Fields that no column names, the id above all, are thus delivered as zero,
                    // so a match can only come from the key.
                    std::memset(d->GetData(), 0, d->GetSize());
                    return d;
                  },
                  &tavdata::InfoOf<X>(),
                  static_cast<uint32_t>(sizeof(X))};
}

// Both times are written as PutMergeText parses them and as psql prints them, so the same text
// serves for input and comparison.
const char* const kOld = "2020-01-02 03:04:05";
const char* const kNew = "2024-05-06 07:08:09";

// The stored and delivered values differ in each column, so a column wrongly taken or wrongly kept
// shows up. An issue's activity combines both sides: of the delivered 255, bits 1-3 and 7 give 14
// + 128 = 142, and the stored bit 0 adds 1, which makes 143.
std::vector<Handbook> Handbooks() {
  return {
      Make<CBankMergeList, tavdata::CBankStruct>("bank", "code", {"B1", "B2", "B3"},
                                                 {{"name", "Old bank", "New bank", "New bank"},
                                                  {"ru_bic", "040000001", "044525225", "044525225"},
                                                  {"swift_bic", "OLDXRUMM", "SABRRUMM", "SABRRUMM"},
                                                  {"cor_acc", "301", "302", "302"},
                                                  {"modify_time", kOld, kNew, kNew},
                                                  {"active", "1", "0", "1"},
                                                  {"system", "0", "1", "1"}}),
      Make<CCountryMergeList, tavdata::CCountryStruct>(
          "country", "code", {"AM", "BY", "KZ"},
          {{"name", "Old", "Russia", "Russia"}, {"modify_time", kOld, kNew, kNew}, {"active", "0", "1", "0"}}),
      Make<CCurrencyMergeList, tavdata::CCurrencyStruct>("currency", "code", {"CHF", "EUR", "USD"},
                                                         {{"name", "Old", "Rouble", "Rouble"},
                                                          {"code_n", "810", "643", "643"},
                                                          {"modify_time", kOld, kNew, kNew},
                                                          {"active", "1", "0", "1"}}),
      Make<CIssueMergeList, tavdata::CIssueStruct>("issue", "zul_id", {"I1", "I2", "I3"},
                                                   {{"type", "1", "2", "2"},
                                                    {"issue_type", "1", "3", "3"},
                                                    {"name", "Old issue", "New issue", "New issue"},
                                                    {"isin", "RU0000000001", "RU0000000002", "RU0000000002"},
                                                    {"reg_number", "R-1", "R-2", "R-2"},
                                                    {"nominal", "100", "1000.5", "1000.5"},
                                                    {"nom_currency", "USD", "RUB", "RUB"},
                                                    {"volume", "10", "20", "20"},
                                                    {"properties", "old", "new", "new"},
                                                    {"modify_time", kOld, kNew, kNew},
                                                    {"active", "1", "255", "143"}}),
      Make<CPartMergeList, tavdata::CParticipantStruct>("part", "code", {"P1", "P2", "P3"},
                                                        {{"name", "Old firm", "New firm", "New firm"},
                                                         {"e_mail", "old@firm", "new@firm", "new@firm"},
                                                         {"reg_dat", kOld, kNew, kNew},
                                                         {"fio", "Old", "New", "New"},
                                                         {"legal_address", "Old", "New", "New"},
                                                         {"inn", "111", "222", "222"},
                                                         {"okpo", "333", "444", "444"},
                                                         {"modify_time", kOld, kNew, kNew},
                                                         {"active", "1", "0", "1"}}),
      Make<CSecurityIssueMergeList, tavdata::CSecurityIssueStruct>(
          "securityissue", "icode", {"S1", "S2", "S3"},
          {{"dcode", "A", "B", "B"}, {"issue", "OLD", "NEW", "NEW"}, {"descr", "old", "new", "new"}}),
      Make<CDepoMergeList, tavdata::CDepoStruct>("depo", "code", {"D", "E", "F"},
                                                 {{"name", "Old depo", "New depo", "New depo"},
                                                  {"account", "A-1", "A-2", "A-2"},
                                                  {"modify_time", kOld, kNew, kNew},
                                                  {"active", "0", "1", "0"},
                                                  {"system", "0", "1", "1"}}),
      Make<CTradeMergeList, tavdata::CTradeStruct>("trade", "tr_num", {"101", "102", "103"},
                                                   {{"type", "A", "B", "B"},
                                                    {"status", "OLD", "NEW", "NEW"},
                                                    {"issue_name", "ISS1", "ISS2", "ISS2"},
                                                    {"price", "1.5", "2.25", "2.25"},
                                                    {"size", "1", "2", "2"},
                                                    {"volume", "3", "4", "4"},
                                                    {"trade_moment", kOld, kNew, kNew},
                                                    {"memo", "old memo", "new memo", "new memo"},
                                                    {"processed", "1", "0", "0"}}),
  };
}

// Store, Rows and Expected walk the columns of a handbook in the same order, which is what lets
// the table's content be compared as plain text.
class MergeListDbTest : public test::ObjectDbTest {
 protected:
  // The stored row of the handbook's first key (id 7 where the table has ids).
  void Store(const Handbook& h) {
    // The column and value texts grow in step, so each addition to one needs its partner in the
    // other. Values go in as quoted literals that the server converts to the column's type; they
    // are not escaped, so the handbook table must not contain a single quote.
    std::string names = "\"" + h.key + "\"";
    std::string values = "'" + h.keys[0] + "'";
    if (HasId(h)) {
      // The fixed id marks the stored row. Rows recognises it by this number, so a newly inserted
      // row must not receive 7.
      names += ", id";
      values += ", 7";
    }
    for (const Column& c : h.columns) {
      names += ", \"" + c.name + "\"";
      values += ", '" + c.stored + "'";
    }
    Sql("INSERT INTO \"" + h.table + "\" (" + names + ") VALUES (" + values + ");");
  }
  // Trades are the one handbook here without an id column; their number is the key.
  static bool HasId(const Handbook& h) { return h.key != "tr_num"; }
  // How often the log says the table's rows were merged, and how often
  // that they could not be.
  std::string MergeLines(const std::string& table) {
    // Log lines are compared whole and byte for byte, so the expected text is built in the log's
    // code page and with the list's own table name ("Bank"), not the lower-case name used for
    // psql.
    const std::string ok = "Записи в таблице "_cp.data() + table + " успешно соединены"_cp.data();
    const std::string failed = "Не удалось соединить записи в таблице "_cp.data() + table;
    int merged = 0, refused = 0;
    for (const std::string& l : log_.Texts(db::test::kInfoDb)) merged += l == ok;
    for (const std::string& l : log_.Texts(db::test::kErrorDb)) refused += l == failed;
    // The result reads "merged refused": "1 0" is one success, "0 1" one failure, and "0 0" means
    // no statement was logged for this table.
    return std::to_string(merged) + " " + std::to_string(refused);
  }
  // Every row of the table, one line each in key order: key, id, columns.
  std::string Rows(const Handbook& h) {
    std::string list = "\"" + h.key + "\"::text";
    // The ids of inserted rows are the database's choice, so only stored or new is printed and not
    // the number.
    if (HasId(h)) list += ", CASE WHEN id = 7 THEN 'stored' ELSE 'new' END";
    for (const Column& c : h.columns) list += ", \"" + c.name + "\"::text";
    // concat_ws leaves out a NULL together with its separator, so a column that ended up NULL
    // shortens the line and the comparison fails.
    return Sql("SELECT concat_ws('|', " + list + ") FROM \"" + h.table + "\" ORDER BY \"" + h.key + "\";");
  }
  // What Rows should answer after the merge.
  static std::string Expected(const Handbook& h) {
    std::string out;
    for (size_t i = 0; i < 3; ++i) {
      out += (i ? "\n" : "") + h.keys[i];
      if (HasId(h)) out += i ? "|new" : "|stored";
      // The matched row shows the merged values, an inserted one everything as delivered, even the
      // flags a stored row would keep. For depo D the line ends in "|0|1" (active kept, system
      // taken), for E and F in "|1|1".
      for (const Column& c : h.columns) out += "|" + (i ? c.delivered : c.merged);
    }
    return out;
  }
};

// Checks each merge in four places: the log, the counts, the table's content and the result rows.
// An ASSERT that fails here ends the whole test, so the handbooks after it do not run.
TEST_F(MergeListDbTest, EachHandbookUpdatesItsStoredKeyAndInsertsTheNewOnes) {
  for (const Handbook& h : Handbooks()) {
    SCOPED_TRACE(h.table);
    Store(h);
    IData* rows = h.rows(3);
    auto* bytes = static_cast<uint8_t*>(rows->GetData());
    for (uint32_t i = 0; i < 3; ++i) {
      PutMergeText(bytes + i * h.size, *h.info, h.key, h.keys[i]);
      // The three rows differ only in their key; any difference between them after the merge comes
      // from matching or inserting.
      for (const Column& c : h.columns) PutMergeText(bytes + i * h.size, *h.info, c.name, c.delivered);
    }
    std::unique_ptr<MergeObject> list = h.make();
    list->SetData(rows);
    rows->Release();  // the list holds its own reference
    // The count follows from the payload size, three records long, since the list was handed plain
    // bytes without a row count.
    ASSERT_EQ(list->GetCount(), 3);
    list->Merge();
    // Lines are counted per table name, so the merges of the handbooks before this one do not add
    // to it.
    EXPECT_EQ(MergeLines(list->GetTableName()), "1 0");
    EXPECT_EQ(list->GetResultCount(), 3);
    // The delivered rows remain in the list beside the result; merging does not use them up.
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_EQ(Rows(h), Expected(h));
    // The result holds the rows as stored, the matched one with its kept values.
    IData* result = list->GetResult();
    // Must hold before the loop below, which steps through three records of raw bytes without any
    // further bounds check.
    ASSERT_EQ(result->GetSize(), 3 * h.size);
    const auto* out = static_cast<const uint8_t*>(result->GetData());
    int matched = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint8_t* row = out + i * h.size;
      // The order of the result rows is not relied on: the matched row is looked up by its key,
      // and the counter after the loop makes sure it was there exactly once.
      if (Get(row, *h.info, h.key) != h.keys[0]) continue;
      ++matched;
      if (HasId(h)) {
        // The delivery carried id 0, so a 7 here was read back from the table and not copied from
        // the input.
        EXPECT_EQ(Get(row, *h.info, "id"), "7");
      }
      for (const Column& c : h.columns) EXPECT_EQ(Get(row, *h.info, c.name), c.merged) << "result, " << c.name;
    }
    EXPECT_EQ(matched, 1);
  }
}

TEST_F(MergeListDbTest, AnIssueKeepsItsLocalActivityBit) {
  // Two stored issues that differ in bit 0 alone, so one delivery shows both a cleared and a set
  // local bit surviving.
  Sql("INSERT INTO issue (zul_id, type, modify_time, active) VALUES ('Z0', 1, now(), 0), ('Z1', 1, now(), 1);");
  CIssueMergeList list;
  auto* rows = new CData<tavdata::CIssueStruct>();
  ASSERT_EQ(rows->Allocate(2 * sizeof(tavdata::CIssueStruct)), S_OK);
  auto* bytes = static_cast<uint8_t*>(rows->GetData());
  const auto& info = tavdata::InfoOf<tavdata::CIssueStruct>();
  for (int i = 0; i < 2; ++i) {
    uint8_t* row = bytes + i * sizeof(tavdata::CIssueStruct);
    PutMergeText(row, info, "zul_id", "Z" + std::to_string(i));
    PutMergeText(row, info, "type", "1");
    PutMergeText(row, info, "modify_time", kNew);
    // 0x81 is 129, bits 7 and 0. Bit 7 is taken and bit 0 is not: Z0 goes from 0 to 128, and Z1
    // from 1 to 129.
    PutMergeText(row, info, "active", std::to_string(0x81));
  }
  list.SetData(rows);
  rows->Release();
  list.Merge();
  EXPECT_EQ(list.GetResultCount(), 2);
  EXPECT_EQ(Sql("SELECT string_agg(zul_id || '=' || active, ',' ORDER BY zul_id) FROM issue;"), "Z0=128,Z1=129");
}

TEST_F(MergeListDbTest, AnInputWithoutRowsRunsNoStatementAndANewListFails) {
  CBankMergeList fresh;
  try {
    // A list that was never given any input is an error, unlike the input without rows further
    // down, which merges quietly with a result of zero.
    fresh.Merge();
    // FAIL returns from the test rather than throwing, so the handler below does not catch it.
    FAIL() << "a list that never held rows merged";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(fresh.GetResultCount(), 0);

  CCountryMergeList empty;
  auto* none = new CDataVector<tavdata::CCountryStruct>();
  // Allocating reserves room but adds no row, so the list receives a real payload whose count is
  // still 0.
  ASSERT_EQ(none->Allocate(4), S_OK);  // storage, no rows
  empty.SetData(none);
  none->Release();
  EXPECT_EQ(empty.GetCount(), 0);
  empty.Merge();
  EXPECT_EQ(empty.GetResultCount(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM country;"), "0");
  EXPECT_EQ(MergeLines(empty.GetTableName()), "0 0") << "no statement, no line";
}

TEST_F(MergeListDbTest, AFailedMergeThrowsAndTheTransactionLeavesTheTableUnchanged) {
  // The stored name must survive the failed merge, although the first delivered row on its own
  // would be a valid update of it.
  Sql("INSERT INTO currency (code, name, modify_time, active) VALUES ('RUB', 'Rouble', now(), 1);");
  CCurrencyMergeList list;
  auto* rows = new CData<tavdata::CCurrencyStruct>();
  ASSERT_EQ(rows->Allocate(2 * sizeof(tavdata::CCurrencyStruct)), S_OK);
  const auto& info = tavdata::InfoOf<tavdata::CCurrencyStruct>();
  auto* bytes = static_cast<uint8_t*>(rows->GetData());
  PutMergeText(bytes, info, "code", "RUB");
  PutMergeText(bytes, info, "name", "Changed");
  PutMergeText(bytes, info, "modify_time", kNew);
  // The second row has no modification time, which the table requires.
  PutMergeText(bytes + sizeof(tavdata::CCurrencyStruct), info, "code", "USD");
  PutMergeText(bytes + sizeof(tavdata::CCurrencyStruct), info, "name", "Dollar");
  list.SetData(rows);
  rows->Release();
  // The transaction is opened here because Merge only throws on failure and leaves undoing to its
  // caller.
  ASSERT_EQ(main_db_->BeginTrans(), S_OK);
  EXPECT_THROW(list.Merge(), CTavException);
  // The failure is logged as well as thrown, exactly once and without a success line.
  EXPECT_EQ(MergeLines(list.GetTableName()), "0 1");
  (void)main_db_->Rollback();
  // Neither the changed name nor the new USD row is left: the valid first row does not get through
  // without the second.
  EXPECT_EQ(Sql("SELECT string_agg(code || '=' || name, ',') FROM currency;"), "RUB=Rouble");
}

}  // namespace
}  // namespace tav
