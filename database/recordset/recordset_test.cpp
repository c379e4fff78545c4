// The multi-row accessor on the real server: creation by name, its SQL
// texts, the cursor, reading all rows, count and highest id, bulk insert,
// delete by condition, its log lines and the refusal of unsafe settings.
#include "database/recordset/recordset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/connection/test_support.h"
#include "database/recordset/bank_rows.h"
#include "database/recordset/recordset_factories.h"
#include "database/schema/table.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

using namespace tav::literals;

// The recordset's log lines as the server log must show them (cp1251),
// written out here rather than taken from the code under test.
namespace texts {
constexpr std::string_view kOpened = "Открыт %1 Recordset"_cp;
constexpr std::string_view kClosed = "Закрыт %1 Recordset"_cp;
constexpr std::string_view kSelectFailed = "Не удалось выполнить Select из таблицы %1"_cp;
constexpr std::string_view kFetchFailed = "Не удалось получить данные (Fetch) из таблицы %1"_cp;
// Here %1 is the count and %2 the table, while the lines with one argument put the table in %1, so
// Line() must be given the count first. Swapped arguments would still format but match no real
// line.
constexpr std::string_view kDeleted = "%1 записей из таблицы %2 успешно удалено"_cp;
constexpr std::string_view kDeleteFailed = "Не удалось удалить записи из таблицы %1"_cp;
constexpr std::string_view kInserted = "%1 записи добавлено в таблицу %2"_cp;
constexpr std::string_view kInsertFailed = "Не удалось добавить записи в таблицу %1"_cp;
}  // namespace texts

// A database of its own, a real log file and the counting ODBC seam.
class RecordsetTest : public test::OwnDatabaseTest<test::CountingApi> {
 protected:
  RecordsetTest() : OwnDatabaseTest("rs") {}

  // The texts of the Database lines written since the last call.
  std::vector<std::string> DatabaseLog() {
    // Reads the whole log afresh and skips the first read_ lines, so two calls in a row never
    // return the same line twice.
    std::vector<std::string> lines = log_.Lines(), out;
    // The category fills ten characters from position 8 and the text begins at 18. The length is
    // tested first because compare() and substr() throw when their start lies behind the end of a
    // short line.
    for (size_t i = read_; i < lines.size(); ++i)
      if (lines[i].size() >= 18 && lines[i].compare(8, 10, "Database  ") == 0) out.push_back(lines[i].substr(18));
    // Moves past lines of other categories too. read_ is an index into the full log, not into the
    // filtered result.
    read_ = lines.size();
    return out;
  }
  // Drops the lines written so far, such as those of the table setup, so that the next
  // DatabaseLog() holds just what the tested call wrote.
  void TakeLog() { DatabaseLog(); }
  // Both arguments are handed over even for a format with one placeholder; a2 is then the empty
  // default.
  static std::string Line(std::string_view format, const std::string& a1, const std::string& a2 = "") {
    return FormatArgs(format, a1, a2);
  }

  // Index of the first log line not yet looked at by DatabaseLog(), counted over all categories.
  size_t read_ = 0;
};

using test::Rs;

TEST(RecordsetFamily, FiftySevenNamesEachWithItsTable) {
  IDatabase* db = nullptr;
  ASSERT_EQ(CreateDatabase(&db), S_OK);
  CDatabase::RecordsetMap map;
  AddRecordsetFamily(map);
  // emplace() keeps the first entry of a name and ignores a second one, so two descriptors that
  // came to share a name would show here as a smaller count.
  EXPECT_EQ(map.size(), 57u);
  struct Case {
    const char* name;
    const char* table;
  };
  // A name and its table are separate things: "Agreement", "AgrStatus" and "Agr" are three
  // recordsets with different descriptors over the one table Agr.
  const Case cases[] = {{"Agreement", "Agr"},        {"AgreementHistory", "AgrHistory"},
                        {"AgrStatus", "Agr"},        {"Agr", "Agr"},
                        {"FreedocShort", "Freedoc"}, {"Param", "System"},
                        {"ArchParam", "ArchSystem"}, {"Amendment", "Amendment"},
                        {"Notify", "Notify"},        {"Station", "Station"}};
  for (const Case& c : cases) {
    IRecordset* rs = db->CreateRecordset(c.name);
    ASSERT_NE(rs, nullptr) << c.name;
    EXPECT_EQ(rs->GetTableName(), c.table);
    EXPECT_EQ(rs->GetWhere(), "");
    EXPECT_EQ(rs->GetOrderBy(), "");
    EXPECT_EQ(rs->GetJoinTable(), "");
    EXPECT_FALSE(rs->GetDescending());
    EXPECT_FALSE(rs->IsEof());
    rs->Release();
  }
  // The lookup is exact: another case or a trailing blank finds nothing. "System" fails although
  // it is a table, because its recordset goes by the name "Param".
  for (const char* none : {"agr", "AGR", "Agr ", "", "AgrList", "System", "ArchSystem", "AgrListRec"})
    EXPECT_EQ(db->CreateRecordset(none), nullptr) << none;
  // Two recordsets of one name are independent.
  IRecordset* a = db->CreateRecordset("Bank");
  IRecordset* b = db->CreateRecordset("Bank");
  a->SetWhere("[incoming] > 1");
  EXPECT_EQ(a->GetWhere(), "[incoming] > 1");
  EXPECT_EQ(b->GetWhere(), "");
  a->Release();
  b->Release();
  db->Release();
}

TEST_F(RecordsetTest, TextsTakeTheSqlServerFormWithBoundValues) {
  Rs station(db_, "Station");
  // The cast to the concrete class gives access to BuildSelect() and GetSql(), so the text can be
  // compared without running anything on the server.
  auto* st = static_cast<CRecordset<CStationDescriptor>*>(station.p);
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(), "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM [Station]");
  // A bare value is no expression; it is taken as a value of the key column, and the 5 itself
  // leaves the text to become a bound parameter.
  station->SetWhere("5");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(),
            "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM [Station] WHERE [id]=?");
  // The direction needs an order; a refused text builds nothing at all.
  station->SetDescending(true);
  st->BuildSelect();
  EXPECT_EQ(st->GetSql().find("DESC"), std::string::npos);
  // The order and the join set below are valid by themselves, yet the refused filter alone makes
  // BuildSelect() leave an empty text. The SELECT built before must not survive, or a caller could
  // run a statement that ignores the new filter.
  station->SetWhere("5; DROP TABLE [Station]");
  station->SetOrderBy("code");
  station->SetJoinTable("Bank");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(), "");
  // Clearing the filter is enough to recover. The direction set earlier, without effect until now,
  // and the order and join set beside the refused filter are still in force and all appear in the
  // next text.
  station->SetWhere("");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(),
            "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM "
            "[Station], [Bank] ORDER BY [code] DESC");

  Rs message(db_, "Message");
  // The filter is parsed and written anew rather than copied: the blanks around the operator
  // vanish and the 1 turns into a marker. Names come out in brackets whether they were given with
  // them, as here, or without, as "code" above.
  message->SetWhere("[incoming] > 1");
  message->SetOrderBy("[date]");
  auto* msg = static_cast<CRecordset<CMessageDescriptor>*>(message.p);
  msg->BuildSelect();
  EXPECT_EQ(msg->GetSql(),
            "SELECT [Message].[id],[Message].[msg_id],[Message].[date],[Message].[type],[Message].[subtype],"
            "[Message].[agrnum],[Message].[incoming],[Message].[text] FROM [Message] WHERE [incoming]>? "
            "ORDER BY [date]");

  Rs param(db_, "Param");
  // The filter is set to show that BuildInsert() takes no notice of it: the expected text has no
  // WHERE, and its three markers stand for the three columns.
  param->SetWhere("name = 'x'");
  auto* pr = static_cast<CRecordset<CParamDescriptor>*>(param.p);
  pr->BuildInsert();
  EXPECT_EQ(pr->GetSql(), "INSERT INTO [System] ([name],[value],[desc]) VALUES (?,?,?)");
  Rs address(db_, "Address");
  auto* ad = static_cast<CRecordset<CAddressDescriptor>*>(address.p);
  ad->BuildInsert();
  EXPECT_EQ(ad->GetSql(),
            "INSERT INTO [Address] ([agrnum],[bladdr],[baddrs],[bsurad],[bsurla],[sladdr],[saddrs],"
            "[ssurad],[ssurla]) VALUES (?,?,?,?,?,?,?,?,?)");

  Rs bank(db_, "Bank");
  auto* bk = static_cast<CRecordset<CBankDescriptor>*>(bank.p);
  // A missing filter means all rows for a select but is refused for a delete, so a forgotten
  // SetWhere() cannot empty the table.
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "") << "no condition deletes nothing";
  bank->SetWhere("id > 100");
  bk->BuildDelete();
  // The comparison is exact, down to the two blanks before WHERE.
  EXPECT_EQ(bk->GetSql(), "DELETE FROM [Bank]  WHERE [id]>?");
  bank->SetWhere("7");
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "DELETE FROM [Bank]  WHERE [id]=?");
  // The comment mark spoils a value that was accepted just before. The text must become empty and
  // not stay at the delete for key 7.
  bank->SetWhere("7 /* x */");
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "");
}

using tavdata::CBankStruct;

using test::FillBanks;

TEST_F(RecordsetTest, CursorSelectsByConditionAndOrderAndCleansEachRow) {
  MakeTable("Bank");
  FillBanks(name_, 30);
  TakeLog();
  Rs rs(db_, "Bank");
  // Of the 30 rows, ids 1 to 20 pass the first condition and the even ones among them the second,
  // which leaves ten rows.
  rs->SetWhere("id <= 20 AND active = 0");
  rs->SetOrderBy("id");
  rs->SetDescending(true);
  ASSERT_EQ(rs->Select(), S_OK);
  EXPECT_FALSE(rs->IsEof()) << "before the first fetch";
  std::vector<int> ids;
  CData<CBankStruct> row;
  // One buffer serves all rows: GetData() writes the current row into it, so whatever is to be
  // kept must be copied out before the next turn.
  ASSERT_EQ(row.Allocate(kDefaultRecordSize), S_OK);
  for (;;) {
    // Reaching the end is no error: Fetch() still answers S_OK and sets the end flag. That is why
    // IsEof() has to be asked after the fetch and before GetData().
    ASSERT_EQ(rs->Fetch(), S_OK);
    if (rs->IsEof()) break;
    ASSERT_EQ(rs->GetData(&row), S_OK);
    const CBankStruct& b = *static_cast<CBankStruct*>(row.GetData());
    ids.push_back(b.id);
    EXPECT_EQ(std::string(b.code), "B" + std::to_string(b.id)) << "trailing blanks cut";
    if (b.id % 10 == 0)
      EXPECT_STREQ(b.name, "") << "NULL text zeroed";
    else
      EXPECT_EQ(std::string(b.name), "Bank " + std::to_string(b.id));
    EXPECT_STREQ(b.ru_bic, "");
    EXPECT_EQ(b.modify_time.wYear, 2024);
    EXPECT_EQ(b.modify_time.wMonth, b.id % 28 + 1 > 31 ? 6 : 5);
    // The day follows from the id and stays within 1 to 28: id 20 gives 20 % 28 + 1 = 21.
    EXPECT_EQ(b.modify_time.wDay, b.id % 28 + 1);
    EXPECT_EQ(b.modify_time.wHour, 10);
    EXPECT_EQ(b.modify_time.wSecond, 30);
    EXPECT_EQ(b.modify_time.wMilliseconds, 456);
  }
  EXPECT_EQ(ids, (std::vector<int>{20, 18, 16, 14, 12, 10, 8, 6, 4, 2}));
  // The cursor now stands behind the last row, so there is no row to hand out, although the buffer
  // itself is good.
  EXPECT_EQ(rs->GetData(&row), S_DB_NO_DATA);
  EXPECT_EQ(rs->GetData(nullptr), E_POINTER);
  CData<CBankStruct> small;
  (void)small.Allocate(sizeof(CBankStruct) - 1);
  // One byte short of the record is refused. The answer is E_FAIL and not S_DB_NO_DATA although
  // there is no row either, so the buffer's size is judged before the row.
  EXPECT_EQ(rs->GetData(&small), E_FAIL);
  rs->Close();
  EXPECT_EQ(api_.open, 0);
  // The text that ran is the PostgreSQL form, with lower-case names in double quotes. NULLS LAST
  // is needed because PostgreSQL puts NULLs first in a descending order, while SQL Server, which
  // ranks them lowest, puts them last.
  EXPECT_EQ(api_.executed.back(),
            "SELECT \"bank\".\"id\",\"bank\".\"code\",\"bank\".\"name\",\"bank\".\"ru_bic\","
            "\"bank\".\"swift_bic\",\"bank\".\"cor_acc\",\"bank\".\"modify_time\","
            "\"bank\".\"active\",\"bank\".\"system\" FROM \"bank\" WHERE \"id\"<=? AND "
            "\"active\"=? ORDER BY \"id\" DESC NULLS LAST");
  // The lines are spelt as bytes here, so this check does not lean on the _cp conversion that the
  // constants above go through.
  EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{"\xCE\xF2\xEA\xF0\xFB\xF2 Bank Recordset",
                                                     "\xC7\xE0\xEA\xF0\xFB\xF2 Bank Recordset"}));
  // A fetch with no cursor fails with its line; the end flag stays.
  EXPECT_EQ(rs->Fetch(), E_FAIL);
  EXPECT_TRUE(rs->IsEof());
  EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{Line(texts::kFetchFailed, "Bank")}));
}

TEST_F(RecordsetTest, ReleaseWithAnOpenCursorGivesTheStatementBack) {
  MakeTable("Bank");
  FillBanks(name_, 3);
  // A plain pointer instead of Rs, so that the test chooses the moment of Release() and can look
  // at the statement count after it.
  IRecordset* rs = db_->CreateRecordset("Bank");
  ASSERT_EQ(rs->Select(), S_OK);
  ASSERT_EQ(rs->Fetch(), S_OK);
  // A second select gives the first statement back instead of losing it.
  ASSERT_EQ(rs->Select(), S_OK);
  // Two selects have run but one statement is open: the second Select() closed what the first had
  // opened. Release() must then close the remaining one, as nobody calls Close().
  EXPECT_EQ(api_.open, 1);
  rs->Release();
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, RowCutShortByTheDriverIsAFailure) {
  // The server's column is wider than the descriptor's 254 characters.
  Psql(
      "CREATE TABLE station (id integer PRIMARY KEY, code varchar(6), name varchar(400), active smallint);"
      "INSERT INTO station VALUES (1, 'S1', 'short', 1), (2, 'S2', repeat('x', 300), 1);");
  {
    Rs rs(db_, "Station");
    rs->SetOrderBy("id");
    ASSERT_EQ(rs->Select(), S_OK);
    EXPECT_EQ(rs->Fetch(), S_OK);
    // Row 2 holds 300 characters for a field of 254. The fetch fails rather than hand out a
    // shortened name that would look like a real one; row 1 before it was read normally.
    EXPECT_EQ(rs->Fetch(), E_FAIL);
    rs->Close();
  }
  CDataVector<tavdata::CStationStruct>* rows = new CDataVector<tavdata::CStationStruct>();
  Rs rs(db_, "Station");
  // The block read fails as a whole even though the first row would fit, and the check of
  // api_.open below shows that it also gives its statement back on this path.
  EXPECT_EQ(rs->SelectAll(rows), E_FAIL);
  rows->Release();
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, SelectAllReadsBlocksInsideATransaction) {
  MakeTable("Bank");
  struct Case {
    int rows;
    const char* where;
    size_t expected;
  };
  const Case cases[] = {{0, "", 0}, {100, "", 100}, {101, "", 101}, {250, "", 250}, {250, "id > 240", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // FillBanks() numbers its rows from 1 in each round, so rows left from the round before would
    // clash with the new ones and falsify the counts.
    Psql("DELETE FROM bank;");
    FillBanks(name_, c.rows);
    TakeLog();
    auto* rows = new CDataVector<CBankStruct>();
    // The payload already holds a row when SelectAll() gets it. The result must replace that row:
    // were the rows appended, Count() would be one too high and the first id -5.
    CBankStruct stale{};
    stale.id = -5;
    rows->WriteAll(&stale);
    Rs rs(db_, "Bank");
    rs->SetWhere(c.where);
    rs->SetOrderBy("id");
    ASSERT_EQ(rs->SelectAll(rows), S_OK);
    ASSERT_EQ(rows->Count(), c.expected);
    for (uint32_t i = 0; i < rows->Count(); ++i) {
      const CBankStruct& b = (*rows)[i];
      // The filtered round is known by its ten rows and starts behind id 240: for i = 0 the id is
      // 0 + 1 + 240 = 241. In the other rounds the ids start at 1.
      ASSERT_EQ(b.id, int(i + 1 + (c.expected == 10 ? 240 : 0)));
      EXPECT_EQ(std::string(b.code), "B" + std::to_string(b.id));
      if (b.id % 10 == 0)
        EXPECT_STREQ(b.name, "");
      else
        EXPECT_EQ(std::string(b.name), "Bank " + std::to_string(b.id));
      // Ids run beyond 28 here, so the day wraps: id 28 gives 1, and id 250 gives 250 % 28 + 1 =
      // 27.
      EXPECT_EQ(b.modify_time.wDay, b.id % 28 + 1);
      EXPECT_EQ(b.modify_time.wMilliseconds, 456);
    }
    rows->Release();
    // The recordset is still alive and nobody called Close(), so SelectAll() itself ends its
    // transaction and then closes the cursor. An empty table gives the same four lines as a full
    // one.
    EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{"BeginTrans [level - 1]", Line(texts::kOpened, "Bank"),
                                                       "CommitTrans [level - 1]", Line(texts::kClosed, "Bank")}));
    EXPECT_EQ(api_.open, 0);
  }
  // Inside the caller's transaction only the level moves.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  auto* rows = new CDataVector<CBankStruct>();
  {
    Rs rs(db_, "Bank");
    ASSERT_EQ(rs->SelectAll(rows), S_OK);
  }
  // The last round left 250 rows in the table; its filter merely picked ten of them, and this
  // recordset has none.
  EXPECT_EQ(rows->Count(), 250u);
  // The level is back at the caller's 1, neither 0 nor 2, so the CommitTrans() below still belongs
  // to the caller.
  EXPECT_EQ(AsDatabase(db_)->GetTransactionLevel(), 1);
  ASSERT_EQ(db_->CommitTrans(), S_OK);
  rows->Release();
  EXPECT_EQ(api_.open, 0);
}

// A block read on PostgreSQL takes each row as one text and converts its
// fields by hand: the rows must come as the driver's own conversion of
// each column gives them to a cursor read, for texts that need quoting,
// NULLs, fractions of a second, the edges of the range of numbers.
TEST_F(RecordsetTest, ABlockReadGivesTheRowsACursorReadGives) {
  MakeTable("Agr");
  Psql(
      "INSERT INTO agr (agrnum, agrtype, status, vernum, issuec, unitsn, unitpr, dealpr, trdcur, paycur, bzulcd, "
      "szulcd, paydat_d, paydat_t, payfro, deldat_d, deldat_t, delfro, sgnter, agrtime, time, modify_time, incoming, "
      "trade_moment, regist_c, cc_state, icon, bexec, sexec, bclicd, sclicd, a_status, a_id, a_flag) VALUES "
      "('A1', 2, -2147483648, 2147483647, 'a,b', 1.5, -0.000125, 1e300, 'R\"', '\\x', '(x)', ' y ', "
      "'1900-01-01 00:00:00', 0, 255, '2099-12-31 23:59:59.999', 1, 65, '2020-02-29 12:00:00.5', NULL, "
      "'2024-05-06 07:08:09.123456', '2026-12-19 14:11:52', 2, NULL, '', repeat('\"', 32), -1, 1, 0, "
      "chr(192) || chr(193), 'a''b', 5, 'x y,z(', 7),"
      "('A2', 2, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, '2000-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      "('A3', 2, 1, 0, '', 'Infinity', '-Infinity', 'NaN', ' ', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, '2021-06-30 00:00:00.000001', NULL, '2000-01-01 00:00:00', NULL, NULL, NULL, repeat('\\', 32), "
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
  using Row = tavdata::CAgrListRecStruct;
  std::vector<Row> by_cursor;
  {
    Rs rs(db_, "Agreement");
    rs->SetOrderBy("agrnum");
    ASSERT_EQ(rs->Select(), S_OK);
    CData<Row> row;
    ASSERT_EQ(row.Allocate(kDefaultRecordSize), S_OK);
    for (;;) {
      ASSERT_EQ(rs->Fetch(), S_OK);
      if (rs->IsEof()) break;
      ASSERT_EQ(rs->GetData(&row), S_OK);
      // Copies the record out, since the next GetData() overwrites the buffer.
      by_cursor.push_back(*static_cast<Row*>(row.GetData()));
    }
    rs->Close();
  }
  auto* rows = new CDataVector<Row>();
  {
    Rs rs(db_, "Agreement");
    rs->SetOrderBy("agrnum");
    ASSERT_EQ(rs->SelectAll(rows), S_OK);
  }
  // Proves that the block read took the path of one text per row. Without this check both reads
  // might use the driver's conversion, and the comparison below would show nothing.
  EXPECT_NE(api_.executed.back().find("CAST(ROW("), std::string::npos) << api_.executed.back();
  ASSERT_EQ(by_cursor.size(), 3u);
  ASSERT_EQ(rows->Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const auto* a = reinterpret_cast<const uint8_t*>(&by_cursor[i]);
    const auto* b = reinterpret_cast<const uint8_t*>(&(*rows)[i]);
    // Fields are compared one by one at their offsets, not the records as a whole, so bytes behind
    // the terminator of a text do not count. Both reads were ordered by agrnum, which makes row i
    // the same agreement in both.
    for (const SColumn& c : CAgrListDescriptor::kColumns) {
      SCOPED_TRACE(std::to_string(i) + " " + c.name);
      const uint8_t* x = a + c.offset;
      const uint8_t* y = b + c.offset;
      if (c.type == kTypeVarchar) {
        EXPECT_STREQ(reinterpret_cast<const char*>(y), reinterpret_cast<const char*>(x));
      } else if (c.type == kTypeDouble) {
        // Copied into aligned variables first, because a field of a packed record may lie at an
        // address at which a double must not be read directly.
        double u, v;
        std::memcpy(&u, x, sizeof u);
        std::memcpy(&v, y, sizeof v);
        // NaN is unequal even to itself, so two NaNs need a test of their own; row A3 has one in
        // dealpr.
        EXPECT_TRUE(u == v || (std::isnan(u) && std::isnan(v))) << u << " " << v;
      } else {
        // A timestamp is compared over its whole SYSTEMTIME, a tinyint over one byte; the
        // remaining types take four bytes.
        const size_t n = c.type == kTypeTimestamp ? sizeof(SYSTEMTIME) : c.type == kTypeTinyint ? 1 : 4;
        EXPECT_EQ(std::memcmp(x, y, n), 0);
      }
    }
  }
  // And as written above (the packed fields read by value).
  const auto Value = [](auto field) { return field; };
  const Row& r = (*rows)[0];
  // EXPECT_EQ takes its arguments by reference, which a possibly misaligned packed field cannot
  // offer; Value() passes it a copy.
  EXPECT_EQ(Value(r.status), INT32_MIN);
  EXPECT_EQ(Value(r.vernum), INT32_MAX);
  EXPECT_STREQ(r.issuec, "a,b");
  EXPECT_EQ(Value(r.dealpr), 1e300);
  EXPECT_STREQ(r.trdcur, "R\"");
  EXPECT_STREQ(r.paycur, "\\x");
  EXPECT_STREQ(r.bzulcd, "(x)");
  // Stored as ' y ': the trailing blank is cut while the leading one stays.
  EXPECT_STREQ(r.szulcd, " y");
  EXPECT_EQ(Value(r.paydat_d.wYear), 1900);
  // The cast lets 255 compare equal even if the field's own type is signed, where the same byte
  // would read as -1.
  EXPECT_EQ(static_cast<uint8_t>(r.payfro), 255);
  EXPECT_EQ(Value(r.deldat_d.wYear), 2099);
  EXPECT_EQ(Value(r.deldat_d.wSecond), 59);
  EXPECT_EQ(Value(r.deldat_d.wMilliseconds), 999);
  EXPECT_EQ(Value(r.sgnter.wMilliseconds), 500);
  // A NULL timestamp arrives as a zeroed SYSTEMTIME, so year 0 stands for no value.
  EXPECT_EQ(Value(r.agrtime.wYear), 0);
  // The fraction .123456 is cut down to 123 milliseconds. In the same way .000001 in row A3 gives
  // 0, as checked further down.
  EXPECT_EQ(Value(r.time.wMilliseconds), 123);
  EXPECT_EQ(Value(r.trade_moment.wYear), 0);
  // A quote or backslash inside a row's text form is written twice by the server, so 32 of them
  // arrive as 64 characters and must shrink to 32 again. Row A3 does the same with backslashes.
  EXPECT_EQ(std::string(r.cc_state), std::string(32, '"'));
  EXPECT_EQ(Value(r.icon), -1);
  EXPECT_STREQ(r.bclicd, "\xC0\xC1");
  EXPECT_STREQ(r.sclicd, "a'b");
  EXPECT_STREQ(r.a_id, "x y,z(");
  EXPECT_EQ(Value(r.a_flag), 7);
  // A NULL number reads as 0, so after a read it cannot be told from a stored 0.
  EXPECT_EQ(Value((*rows)[1].vernum), 0);
  EXPECT_EQ(Value((*rows)[1].modify_time.wYear), 2000);
  EXPECT_EQ(Value((*rows)[2].unitsn), INFINITY);
  EXPECT_EQ(Value((*rows)[2].unitpr), -INFINITY);
  EXPECT_TRUE(std::isnan(Value((*rows)[2].dealpr)));
  EXPECT_STREQ((*rows)[2].trdcur, "");
  EXPECT_EQ(Value((*rows)[2].agrtime.wDay), 30);
  EXPECT_EQ(Value((*rows)[2].agrtime.wMilliseconds), 0);
  EXPECT_EQ(std::string((*rows)[2].cc_state), std::string(32, '\\'));
  rows->Release();
  EXPECT_EQ(api_.open, 0);

  // A stored text longer than the record's field but within its column (a
  // user's password: 44 bytes of the record, varchar(64); the old passwords:
  // 440 bytes, varchar(640)) fails both reads alike; one that fits is read.
  MakeTable("User");
  // The first case fills both record fields exactly. The others break one limit each, either by a
  // single character (45, 441) or by filling the column (64, 640).
  const struct {
    int password, passwords;
    bool read;
  } users[] = {{44, 440, true}, {45, 0, false}, {64, 1, false}, {1, 441, false}, {1, 640, false}};
  for (const auto& u : users) {
    SCOPED_TRACE(std::to_string(u.password) + " " + std::to_string(u.passwords));
    // The table name is quoted because user is a reserved word in PostgreSQL. The old row goes
    // first, as each case inserts id 1 again.
    Psql("DELETE FROM \"user\"; INSERT INTO \"user\" (id, name, password, perms, fio, modify_time, is_frozen, "
         "passwords) VALUES (1, 'u', repeat('p', " + std::to_string(u.password) + "), 0, 'f', now(), 0, repeat('q', " +
         std::to_string(u.passwords) + "));");
    const ResultCode expected = u.read ? S_OK : E_FAIL;
    tavdata::CUserStruct cursor_row{};
    {
      Rs rs(db_, "User");
      ASSERT_EQ(rs->Select(), S_OK);
      // Select() succeeds in each case, since no row has been read by then; a text that is too
      // long first shows at the fetch. SelectAll() below reports the same failure as its own
      // result.
      EXPECT_EQ(rs->Fetch(), expected);
      if (u.read) {
        CData<tavdata::CUserStruct> row;
        ASSERT_EQ(row.Allocate(kDefaultRecordSize), S_OK);
        ASSERT_EQ(rs->GetData(&row), S_OK);
        cursor_row = *static_cast<tavdata::CUserStruct*>(row.GetData());
      }
      rs->Close();
    }
    auto* block = new CDataVector<tavdata::CUserStruct>();
    {
      Rs rs(db_, "User");
      EXPECT_EQ(rs->SelectAll(block), expected);
    }
    if (u.read) {
      ASSERT_EQ(block->Count(), 1u);
      EXPECT_EQ(std::string((*block)[0].password), std::string(44, 'p'));
      EXPECT_STREQ((*block)[0].password, cursor_row.password);
      EXPECT_EQ(std::string((*block)[0].passwords), std::string(440, 'q'));
      EXPECT_STREQ((*block)[0].passwords, cursor_row.passwords);
    }
    block->Release();
  }
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, CountAndHighestIdNumberNewRowsFromOne) {
  MakeTable("Bank");
  MakeTable("Agr");
  Rs rs(db_, "Bank");
  // Starts at 7 so that the 0 expected below can come only from Count() itself.
  int32_t n = 7;
  EXPECT_EQ(rs->Count(nullptr), E_POINTER);
  EXPECT_EQ(rs->Count(&n), S_OK);
  EXPECT_EQ(n, 0);
  // An empty table has no highest id: the next id is 0 + 1.
  EXPECT_EQ(rs->GetMaxId(&n), S_DB_NO_DATA);
  EXPECT_EQ(n, 0);
  Psql(
      "INSERT INTO bank (id, code, modify_time, active) VALUES (5, 'a', now(), 1), (9, 'b', now(), 0), "
      "(-1, 'c', now(), 1);");
  EXPECT_EQ(rs->Count(&n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(rs->GetMaxId(&n), S_OK);
  // The ids are 5, 9 and -1. With the filter active = 1 set below, row 9 drops out, so the count
  // becomes 2 and the highest id 5.
  EXPECT_EQ(n, 9);
  rs->SetWhere("active = 1");
  EXPECT_EQ(rs->Count(&n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(rs->GetMaxId(&n), S_OK);
  EXPECT_EQ(n, 5);
  rs->SetWhere("id < 0");
  EXPECT_EQ(rs->GetMaxId(&n), S_OK) << "a highest id of -1 is a value, not a failure";
  EXPECT_EQ(n, -1);
  rs->SetWhere("");
  // The join adds no condition, so the count is the product of both tables: 3 * 0 = 0.
  rs->SetJoinTable("Agr");
  EXPECT_EQ(rs->Count(&n), S_OK);
  EXPECT_EQ(n, 0) << "cross product with the empty Agr";
  // Agr has no id column: refused without asking the server.
  const size_t executed = api_.executed.size();
  Rs agr(db_, "Agr");
  EXPECT_EQ(agr->GetMaxId(&n), E_FAIL);
  // The variable held 0 before, so the refused call wrote -1 into it. As -1 can also be a true
  // highest id, as shown above, callers must go by the result code and not by the number.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(api_.executed.size(), executed);
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, BulkInsertStoresAllRowsInOneTransactionOrNone) {
  MakeTable("Bank");
  auto* rows = new CDataVector<CBankStruct>();
  for (int i = 1; i <= 10000; ++i) {
    CBankStruct b{};
    b.id = i;
    std::snprintf(b.code, sizeof b.code, "C%d", i);
    // Each third row keeps an empty name, which is stored as NULL. Up to 10000 there are 3333 of
    // them, so count(name) below gives 10000 - 3333 = 6667.
    if (i % 3) std::snprintf(b.name, sizeof b.name, "Банк %d"_cp.data(), i);
    // The third value is the day of the week, left at 0 and not needed for the stored date. The
    // 999 milliseconds are there to show what becomes of a fraction.
    b.modify_time = SYSTEMTIME{2025, 2, 0, 28, 23, 59, 58, 999};
    b.active = static_cast<uint8_t>(i % 2);
    rows->WriteAll(&b);
  }
  TakeLog();
  Rs rs(db_, "Bank");
  ASSERT_EQ(rs->InsertAll(rows), S_OK);
  // The line with the count comes after the commit, so the log reports rows as added only once
  // they are really stored.
  EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{"BeginTrans [level - 1]", "CommitTrans [level - 1]",
                                                     Line(texts::kInserted, "10000", "Bank")}));
  EXPECT_EQ(Psql("SELECT count(*), count(name), min(id), max(id), sum(active) FROM bank;"), "10000|6667|1|10000|5000");
  // Reads back one row as the server holds it, with the name as cp1251 bytes in hex. The time ends
  // in 23:59:58: the 999 milliseconds were dropped and not rounded up to the next second.
  EXPECT_EQ(Psql("SELECT code || '/' || convert_to(name, 'WIN1251')::text || '/' || modify_time FROM bank "
                 "WHERE id = 2;"),
            "C2/\\xc1e0edea2032/2025-02-28 23:59:58");
  // One bad row (a duplicate key) among new ones: nothing of the call is stored.
  auto* more = new CDataVector<CBankStruct>();
  // Id 500 exists from the first insert and stands third, so two good rows go before it and one
  // after. None of the three may remain.
  for (int i : {20001, 20002, 500, 20003}) {
    CBankStruct b{};
    b.id = i;
    b.modify_time = SYSTEMTIME{2025, 1, 0, 1, 0, 0, 0, 0};
    more->WriteAll(&b);
  }
  EXPECT_EQ(rs->InsertAll(more), E_FAIL);
  EXPECT_EQ(Psql("SELECT count(*) FROM bank WHERE id > 20000;"), "0");
  std::vector<std::string> log = DatabaseLog();
  // Guards back(), which is undefined on an empty vector. Only the last line is compared, leaving
  // open what was logged before it.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Line(texts::kInsertFailed, "Bank"));
  // The same inside a caller's transaction: it can no longer commit them.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  EXPECT_EQ(rs->InsertAll(more), E_FAIL);
  EXPECT_EQ(db_->CommitTrans(), E_FAIL);
  EXPECT_EQ(Psql("SELECT count(*) FROM bank WHERE id > 20000;"), "0");
  more->Release();
  // Null and empty payloads.
  EXPECT_EQ(rs->InsertAll(nullptr), E_POINTER);
  auto* empty = new CDataVector<CBankStruct>();
  TakeLog();
  EXPECT_EQ(rs->InsertAll(empty), S_OK);
  // An empty payload succeeds without even a BeginTrans line, so no transaction is started for it.
  EXPECT_TRUE(DatabaseLog().empty());
  empty->Release();
  rows->Release();
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, BulkInsertBindsTheLongColumnOfEachRow) {
  MakeTable("Trash");
  // Three records back to back in one raw block, each with its own first
  // byte of the long text.
  auto* rows = new CData<tavdata::CTrashStruct>();
  // Room for exactly three records without gaps between them, so record i starts at (i - 1) times
  // the record size.
  ASSERT_EQ(rows->Allocate(3 * sizeof(tavdata::CTrashStruct)), S_OK);
  for (int i = 1; i <= 3; ++i) {
    tavdata::CTrashStruct t{};
    t.id = i;
    std::snprintf(t.msg_id, sizeof t.msg_id, "M%d", i);
    std::snprintf(t.e_mail, sizeof t.e_mail, "a@b");
    t.date = SYSTEMTIME{2025, 1, 0, 2, 3, 4, 5, 0};
    char* at = static_cast<char*>(rows->GetData()) + (i - 1) * sizeof t;
    std::memcpy(at, &t, sizeof t);
    // The record's last byte is where its long text begins. It is set after the memcpy, which
    // would overwrite it with the zero from t. This gives 'b' for i = 1, nothing for i = 2 and 'd'
    // for i = 3.
    at[sizeof t - 1] = i == 2 ? 0 : static_cast<char>('a' + i);
  }
  Rs rs(db_, "Trash");
  ASSERT_EQ(rs->InsertAll(rows), S_OK);
  // Three different results show that each row was bound to its own byte; one shared address would
  // repeat a single value. coalesce() is needed because joining a NULL to a text would make the
  // whole line NULL.
  EXPECT_EQ(Psql("SELECT id || ':' || coalesce(text, 'NULL') FROM trash ORDER BY id;"), "1:b\n2:NULL\n3:d");
  rows->Release();
}

TEST_F(RecordsetTest, DeleteWhereDeletesOnlyByACondition) {
  MakeTable("Bank");
  FillBanks(name_, 50);
  TakeLog();
  Rs rs(db_, "Bank");
  rs->SetWhere("id > 40");
  ASSERT_EQ(rs->DeleteWhere(), S_OK);
  EXPECT_EQ(DatabaseLog(),
            (std::vector<std::string>{Line(texts::kOpened, "Bank"), Line(texts::kDeleted, "10", "Bank")}));
  // Matching no row is a success with a count of 0, so callers cannot tell from the result code
  // whether anything was deleted.
  ASSERT_EQ(rs->DeleteWhere(), S_OK) << "nothing left to match";
  EXPECT_EQ(DatabaseLog(),
            (std::vector<std::string>{Line(texts::kOpened, "Bank"), Line(texts::kDeleted, "0", "Bank")}));
  rs->SetWhere("7");
  ASSERT_EQ(rs->DeleteWhere(), S_OK);
  // 50 rows less the ten above id 40 and the one with key 7 leave 39.
  EXPECT_EQ(Psql("SELECT count(*) FROM bank;"), "39");
  // No condition: nothing is deleted and nothing executed.
  rs->SetWhere("");
  const size_t executed = api_.executed.size();
  TakeLog();
  EXPECT_EQ(rs->DeleteWhere(), E_FAIL);
  EXPECT_EQ(api_.executed.size(), executed);
  // The refusal is logged without an opened line before it, since no statement was ever started.
  EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{Line(texts::kDeleteFailed, "Bank")}));
  EXPECT_EQ(Psql("SELECT count(*) FROM bank;"), "39");
  EXPECT_EQ(api_.open, 0);
}

// Settings that would change the statement are refused before anything
// reaches the server.
TEST_F(RecordsetTest, FilterThatTriesToChangeTheStatementIsRefusedFirst) {
  MakeTable("Bank");
  FillBanks(name_, 5);
  // Beside a second statement, comment marks and nested selects, a plain comparison with an
  // unknown column is refused as well: names are checked against the descriptor before the server
  // sees them.
  const char* const wheres[] = {"1=1; DROP TABLE bank",        "id = 1 -- x", "id = 1 OR 1=1) UNION SELECT 1",
                                "id IN (SELECT id FROM bank)", "nosuch = 1",  "id = 1 /* x */"};
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    Rs rs(db_, "Bank");
    rs->SetWhere(where);
    TakeLog();
    const size_t executed = api_.executed.size();
    int32_t n = 0;
    EXPECT_EQ(rs->Select(), E_FAIL);
    auto* rows = new CDataVector<CBankStruct>();
    EXPECT_EQ(rs->SelectAll(rows), E_FAIL);
    rows->Release();
    EXPECT_EQ(rs->Count(&n), E_FAIL);
    EXPECT_EQ(rs->GetMaxId(&n), E_FAIL);
    EXPECT_EQ(rs->DeleteWhere(), E_FAIL);
    rs->Close();
    EXPECT_EQ(api_.executed.size(), executed) << "nothing ran, not even the connection check";
    // Six calls leave four lines: Count() and GetMaxId() fail without a line, and SelectAll()
    // fails before it begins a transaction. Close() writes its line even though nothing was
    // opened.
    EXPECT_EQ(DatabaseLog(),
              (std::vector<std::string>{Line(texts::kSelectFailed, "Bank"), Line(texts::kSelectFailed, "Bank"),
                                        Line(texts::kDeleteFailed, "Bank"), Line(texts::kClosed, "Bank")}));
  }
  for (const char* order : {"id; DROP TABLE bank", "(SELECT 1)", "nosuch"}) {
    Rs rs(db_, "Bank");
    rs->SetOrderBy(order);
    EXPECT_EQ(rs->Select(), E_FAIL) << order;
  }
  Rs join(db_, "Bank");
  // Set between brackets, this text would close the first pair early and name a second table:
  // [Agr] x, [Bank].
  join->SetJoinTable("Agr] x, [Bank");
  EXPECT_EQ(join->Select(), E_FAIL);
  EXPECT_EQ(Psql("SELECT count(*) FROM bank;"), "5");
  EXPECT_EQ(api_.open, 0);
}

TEST_F(RecordsetTest, DiagnosticsOfTheLastFailureShareOneReadPosition) {
  Rs rs(db_, "Bank");  // no such table on the server
  // Before any failure there is nothing to read, which shows as null for the state and 0 for the
  // native error.
  EXPECT_EQ(rs->GetNextSqlState(), nullptr);
  EXPECT_EQ(rs->GetNextNativeError(), 0);
  TakeLog();
  EXPECT_EQ(rs->Select(), E_FAIL);
  EXPECT_EQ(DatabaseLog(), (std::vector<std::string>{Line(texts::kSelectFailed, "Bank")}));
  const char* state = rs->GetNextSqlState();
  ASSERT_NE(state, nullptr);
  // 42P01 is PostgreSQL's state for an undefined table.
  EXPECT_EQ(std::string(state), "42P01");
  // State, native error and text are read through one position, each call using up a whole record.
  // With a single record, asking for the state first means its text can no longer be had.
  EXPECT_EQ(rs->GetNextErrorText(), nullptr) << "one record, and the position moved past it";
  EXPECT_EQ(rs->GetNextSqlState(), nullptr);
  rs->Close();
  EXPECT_EQ(api_.open, 0) << "the half-open statement is given back by Close";
  // The full log is searched, because DatabaseLog() would leave out lines of the category DBMS.
  std::vector<std::string> lines = log_.Lines();
  bool dbms = false;
  for (const std::string& l : lines)
    if (l.rfind(test::kErrorDbms + "    [42P01](", 0) == 0) dbms = true;
  EXPECT_TRUE(dbms) << "the driver's record is logged in category DBMS";
}

TEST_F(RecordsetTest, BareKeyValueSelectsByTheKey) {
  MakeTable("Offer");
  Psql("INSERT INTO offer (msg_id, date, obj_type, obj_num) VALUES ('M1', now(), 1, 'A'), ('M2', now(), 2, 'B');");
  struct Case {
    const char* where;
    ResultCode result;
    int32_t count;
  };
  // A quoted value with operators inside is an expression, and no condition.
  for (const Case& c : {Case{"'M2'", S_OK, 1}, Case{"'M3'", S_OK, 0}, Case{"'x'' OR ''1''=''1'", E_FAIL, -1}}) {
    Rs rs(db_, "Offer");
    rs->SetWhere(c.where);
    // Starts at 7, a value none of the cases expects, so the count must come from the call: 1 for
    // a key that exists, 0 for an unknown one, -1 when the filter is refused.
    int32_t n = 7;
    EXPECT_EQ(rs->Count(&n), c.result) << c.where;
    EXPECT_EQ(n, c.count) << c.where;
  }
  Rs rs(db_, "Offer");
  // The same bare key now drives a cursor; the row it finds must be the second one inserted, whose
  // obj_num is B.
  rs->SetWhere("'M2'");
  ASSERT_EQ(rs->Select(), S_OK);
  ASSERT_EQ(rs->Fetch(), S_OK);
  CData<tavdata::COfferStruct> row;
  (void)row.Allocate(kDefaultRecordSize);
  ASSERT_EQ(rs->GetData(&row), S_OK);
  EXPECT_STREQ(static_cast<tavdata::COfferStruct*>(row.GetData())->obj_num, "B");
  rs->Close();
}
}  // namespace
}  // namespace tav::db
