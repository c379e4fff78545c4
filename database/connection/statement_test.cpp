// The typed statement against the server: the row layout, binding
// round-trips of every column type (NULL, empty, trailing blanks,
// milliseconds, long values of 0, 4096 and 4097 bytes, cp1251 bytes), bulk
// parameter arrays, the SQL building blocks, and caller filters bound as
// parameters.
#include "database/connection/statement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <new>
#include <thread>

#include "common/text/cp1251.h"
#include "database/connection/test_support.h"

using namespace tav::literals;

namespace tav::db {
namespace {

using test::CBlobDescriptor;
using test::Connection;
using test::CRowDescriptor;
using test::SBlobRecord;
using test::SRowRecord;

// The row test table without its long column, for parameter arrays.
struct CShortRowDescriptor {
  // Same table as the full row descriptor but without its long column: a long value is sent as
  // data at execution, one per statement, while a parameter array carries many rows at once.
  static constexpr const char* kTableName = "RowTest";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The fourth value of each entry is the field's byte offset in the packed SRowRecord. The name
  // takes 20 bytes and a terminator, so 4 + 21 = 25 is where the amount starts; 8 bytes of double
  // lead to 33 and 16 bytes of SYSTEMTIME to 49.
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"}, {"name", kTypeVarchar, 20, 4, ""}, {"amount", kTypeDouble, 0, 25, ""},
      {"time", kTypeTimestamp, 19, 33, ""},  {"flag", kTypeTinyint, 0, 49, ""},
  };
  // Still the size of the whole SRowRecord, including the body byte that no column here covers, so
  // a complete record can be copied into a row without running into the indicators behind it.
  static constexpr int32_t kRecordSize = sizeof(SRowRecord);
};

// The row test table read into a record whose name field (8 bytes) is
// narrower than its column, varchar(20).
#pragma pack(push, 1)
struct SNarrowRecord {
  int32_t id;
  // Room for 7 characters and the terminator.
  char name[8];
  uint8_t flag;
};
#pragma pack(pop)
struct CNarrowNameDescriptor {
  static constexpr const char* kTableName = "RowTest";
  static constexpr const char* kKeyName = "id";
  static constexpr const char* kAltKeyName = "";
  // The declared length stays 20 while the next offset, 12, leaves the name only 12 - 4 = 8 bytes.
  // The field's real room therefore follows from the offsets, not from the column's length.
  static constexpr SColumn kColumns[] = {
      {"id", kTypeInt, 0, 0, "PRIMARY KEY"}, {"name", kTypeVarchar, 20, 4, ""}, {"flag", kTypeTinyint, 0, 12, ""}};
  static constexpr int32_t kRecordSize = sizeof(SNarrowRecord);
};

TEST(Statement, RowStridesFollowTheSizeOfSqllen) {
  // A row is the 51-byte record, one length indicator for each of the 6 columns, then one 16-byte
  // timestamp slot: 51 + 48 + 16 = 115 bytes where SQLLEN has 8 bytes.
  static_assert(RowLayout<CRowDescriptor>::kRowStride == 51 + 6 * static_cast<int>(sizeof(SQLLEN)) + 16);
  static_assert(RowLayout<CBlobDescriptor>::kRowTimestamps == 1, "one slot even without timestamp columns");
  tavtest::PrivateDb();
  IDatabase* db = nullptr;
  EXPECT_EQ(CreateDatabase(&db), S_OK);
  CStatement<CRowDescriptor> st(db);
  EXPECT_EQ(st.GetRowSize(), 51 + 6 * 8 + 16);
  uint8_t* row = st.GetRow();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(st.GetRowIndicators(0)), row + 51);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(st.GetTimestamps(0)), row + 51 + 48);
  // Row 1 starts one stride after row 0 and the amount lies 25 bytes into it, at 115 + 25 = 140.
  // Only the address is compared; nothing is read there.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(st.GetColumnData(1, 2)), row + st.GetRowSize() + 25);
  // The window moves GetIndicators by two columns and GetTimestamps by one 16-byte slot, while
  // GetRowIndicators keeps pointing at the row's first indicator.
  st.SetWindow(2, 1);
  EXPECT_EQ(st.GetIndicators(0), st.GetRowIndicators(0) + 2);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(st.GetTimestamps(0)), row + 51 + 48 + 16);
  EXPECT_FALSE(st.IsEof());
  EXPECT_TRUE(st.GetSql().empty());
  EXPECT_EQ(st.GetWhereMode(), 0);
  db->Release();
}

TEST(Statement, BuildsColumnLists) {
  tavtest::PrivateDb();
  IDatabase* db = nullptr;
  EXPECT_EQ(CreateDatabase(&db), S_OK);
  CStatement<CShortRowDescriptor> st(db);
  // The last two arguments are the first column and the count; a count of 0 means all columns from
  // the first one on.
  EXPECT_EQ(st.BuildColumnList("", ",", 0, 0), "[id],[name],[amount],[time],[flag]");
  EXPECT_EQ(st.BuildColumnList("=?", ",", 1, 0), "[name]=?,[amount]=?,[time]=?,[flag]=?");
  // A count beyond the last column is cut to the columns there are: 10 asked for from index 2
  // gives three.
  EXPECT_EQ(st.BuildColumnList("", ",", 2, 10), "[amount],[time],[flag]");
  // A first index equal to the column count gives an empty list, without a stray separator.
  EXPECT_EQ(st.BuildColumnList("", ",", 5, 0), "");
  EXPECT_EQ(st.BuildColumnList("", ",", 4, 1), "[flag]");
  EXPECT_EQ(st.BuildPrefixedColumnList("", ",", "[Source].", 3, 0), "[Source].[time],[Source].[flag]");
  EXPECT_EQ(st.BuildOutputColumnList("INSERTED.", ","),
            "INSERTED.[id],INSERTED.[name],INSERTED.[amount],"
            "INSERTED.[time],INSERTED.[flag]");
  // Before Open the quote characters are 0; the builders that use them
  // write what the connection learned.
  EXPECT_EQ(st.BuildTableColumnList("T", ",").substr(0, 1), std::string(1, '\0'));
  db->Release();
}

// Round trip of one row: payload in, INSERT, SELECT, payload out.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = tavtest::CreateTestDatabase("bind");
    tavtest::Psql(name_, test::kRowTableDdl);
    conn_ = std::make_unique<Connection>(name_);
    // A fatal failure in SetUp keeps the test body from running, so the tests may use conn_->db
    // without checking it again.
    ASSERT_EQ(conn_->open_result, S_OK);
  }

  template <class D>
  void Insert(IData* payload) {
    // The row is loaded before anything is bound, since the bindings point into the statement's
    // row buffer and the indicators there must already describe this payload.
    CStatement<D> st(conn_->db);
    ASSERT_EQ(st.LoadRow(payload), S_OK);
    OperationLock lock(conn_->db);
    // Parameters are bound on a handle, so the allocation has to come first; the SQL text may
    // follow the binding because it is only used by Execute.
    ASSERT_TRUE(st.AllocStatement());
    ASSERT_TRUE(st.BindParameters());
    st.SetSql(std::string("INSERT INTO [") + D::kTableName + "] (" + st.BuildColumnList("", ",", 0, 0) + ") VALUES (" +
              Placeholders(st.GetColumnCount()) + ")");
    // A non-fatal check, so that the statement is freed after a failed insert too.
    EXPECT_TRUE(st.Execute()) << st.GetSql() << " " << (st.Messages().empty() ? "" : st.Messages()[0]);
    st.FreeStatement();
  }

  // Reads the row with the given id into a fresh payload of the record size.
  template <class D, class X>
  CData<X>* Select(int id) {
    // The caller owns the returned payload and must release it. The checks are EXPECT because the
    // ASSERT macros return without a value and cannot be used in a function that returns one.
    CStatement<D> st(conn_->db);
    auto* out = new CData<X>();
    out->Allocate(kDefaultRecordSize);
    OperationLock lock(conn_->db);
    EXPECT_TRUE(st.AllocStatement());
    EXPECT_TRUE(st.BindColumns());
    st.SetSql(std::string("SELECT ") + st.BuildColumnList("", ",", 0, 0) + " FROM [" + D::kTableName +
              "] WHERE [id]=" + std::to_string(id));
    EXPECT_TRUE(st.Execute()) << st.GetSql();
    st.SetEof(false);
    EXPECT_TRUE(st.Fetch());
    EXPECT_FALSE(st.IsEof());
    // The long value belongs to the current row, so it is read after the fetch and before StoreRow
    // puts it into the payload.
    EXPECT_TRUE(st.ReadLongColumn());
    EXPECT_EQ(st.StoreRow(out), S_OK);
    // The id is the primary key, so a second fetch finds no row. Reaching the end is no failure:
    // Fetch still answers true and only the end flag changes, which StoreRow then reports as
    // S_DB_NO_DATA.
    EXPECT_TRUE(st.Fetch());
    EXPECT_TRUE(st.IsEof());
    EXPECT_EQ(st.StoreRow(out), S_DB_NO_DATA);
    st.FreeStatement();
    return out;
  }

  static std::string Placeholders(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
  }

  std::string Sql(const std::string& q) { return tavtest::Psql(name_, q); }

  std::string name_;
  std::unique_ptr<Connection> conn_;
};

std::string Hex(std::string_view bytes) {
  std::string out;
  char b[3];
  // Taken as unsigned char so that a byte such as 0x98 prints as 98; a negative char would be
  // widened to ffffff98 and cut to fit the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  // Letters only, so the text has no zero byte inside. The pattern repeats every 26 bytes, and
  // 4096 is no multiple of 26, so a block of 4096 bytes lost or put in the wrong place shows up in
  // the comparison.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return s;
}

TEST_F(RoundTrip, EveryColumnTypeComesBackAsTheLayerPromises) {
  struct Case {
    int id;
    std::string name;       // written
    std::string name_back;  // read back
    double amount;
    SYSTEMTIME time;
    uint8_t flag;
    bool has_body;
    std::string body;
  };
  // 18 bytes in code page 1251, within the column's 20. The last one, 0x98, has no character
  // assigned in that code page and shows whether the conversion keeps it.
  const std::string cyr(std::string("Договор №5 «Ёлка»"_cp) + "\x98");
  std::vector<Case> cases = {
      {1, "", "", 0.0, {}, 0, false, ""},                                            // all empty: NULLs, 0
      {2, "   ", "", -1.25, {2024, 3, 2, 5, 10, 20, 30, 456}, 255, true, ""},        // blanks, milliseconds
      {3, "word  ", "word", 1e300, {1999, 12, 0, 31, 23, 59, 59, 0}, 1, true, "x"},  // trailing blanks
      {4, cyr, cyr, 3.5, {2000, 1, 0, 1, 0, 0, 0, 0}, 7, true, Bytes(4096, 1)},
      {5, "12345678901234567890", "12345678901234567890", 0.0, {}, 0, true, Bytes(4097, 2)},
      {6, "b", "b", 2.0, {}, 0, true, cyr + "\x01 text"},
  };
  for (const Case& c : cases) {
    auto* in = new CData<SRowRecord>();
    // The fixed part is 50 bytes, the record without its one body byte. A body of "x" gives 50 + 2
    // = 52 with its terminator; no body gives 51, the same size as an empty one.
    uint32_t size = sizeof(SRowRecord) - 1 + (c.has_body ? static_cast<uint32_t>(c.body.size()) + 1 : 1);
    in->Allocate(size);
    auto* r = static_cast<SRowRecord*>(in->GetData());
    r->id = c.id;
    std::snprintf(r->name, sizeof r->name, "%s", c.name.c_str());
    r->amount = c.amount;
    r->time = c.time;
    r->flag = c.flag;
    if (c.has_body) std::memcpy(r->body, c.body.c_str(), c.body.size() + 1);
    Insert<CRowDescriptor>(in);
    in->Release();
  }
  // What the server holds, by an independent client.
  EXPECT_EQ(Sql("SELECT name IS NULL, amount, time IS NULL, flag, body IS NULL FROM rowtest WHERE id=1"), "t|0|t|0|t");
  // The blanks are stored as written, so their removal happens on reading. The 456 milliseconds
  // are dropped on writing.
  EXPECT_EQ(Sql("SELECT '[' || name || ']', to_char(time, 'YYYY-MM-DD HH24:MI:SS.US') FROM rowtest WHERE id=2"),
            "[   ]|2024-03-05 10:20:30.000000");
  EXPECT_EQ(Sql("SELECT body IS NULL FROM rowtest WHERE id=2"), "t") << "an empty long text is no long data";
  EXPECT_EQ(Sql("SELECT encode(convert_to(name, 'WIN1251'), 'hex') FROM rowtest WHERE id=4"), Hex(cyr));
  EXPECT_EQ(Sql("SELECT length(body) FROM rowtest WHERE id IN (4, 5) ORDER BY id"), "4096\n4097");
  EXPECT_EQ(Sql("SELECT encode(convert_to(body, 'WIN1251'), 'hex') FROM rowtest WHERE id=6"), Hex(cyr + "\x01 text"));

  for (const Case& c : cases) {
    CData<SRowRecord>* out = Select<CRowDescriptor, SRowRecord>(c.id);
    auto* r = static_cast<const SRowRecord*>(out->GetData());
    int32_t id = r->id;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(std::string(r->name), c.name_back) << c.id;
    double amount = r->amount;  // packed field: copy before comparing
    EXPECT_EQ(amount, c.amount) << c.id;
    SYSTEMTIME want = c.time;
    // The day of the week has no place in a timestamp column and the milliseconds were not stored,
    // so both are cleared before the structures are compared byte by byte.
    want.wDayOfWeek = 0;
    want.wMilliseconds = 0;
    EXPECT_EQ(std::memcmp(&r->time, &want, sizeof want), 0) << c.id;
    uint8_t flag = r->flag;
    EXPECT_EQ(flag, c.flag);
    // An empty body was stored as NULL and comes back like a missing one.
    bool body_back = c.has_body && !c.body.empty();
    // The record's own body byte holds the terminator, so 4096 characters give 51 + 4096 = 4147
    // bytes.
    uint32_t expect_size = body_back ? static_cast<uint32_t>(sizeof(SRowRecord) + c.body.size()) : sizeof(SRowRecord);
    EXPECT_EQ(out->GetSize(), expect_size) << c.id;
    if (body_back)
      EXPECT_EQ(std::string(r->body), c.body) << c.id;
    else
      EXPECT_EQ(r->body[0], 0) << c.id;
    out->Release();
  }

  // A stored fraction of 999999 microseconds reads back as 999 milliseconds,
  // and an empty (not NULL) long text as one zero byte.
  Sql("INSERT INTO rowtest (id, time, body) VALUES (7, '2024-03-05 10:20:30.999999', '')");
  CData<SRowRecord>* out = Select<CRowDescriptor, SRowRecord>(7);
  auto* r = static_cast<const SRowRecord*>(out->GetData());
  SYSTEMTIME t = r->time;
  // The fraction is cut, not rounded: rounding would give 1000, outside the field's range, or
  // carry into second 31.
  EXPECT_EQ(t.wMilliseconds, 999);
  EXPECT_EQ(t.wSecond, 30);
  EXPECT_EQ(out->GetSize(), sizeof(SRowRecord));
  out->Release();
}

TEST_F(RoundTrip, LongBinaryValuesOfEveryLength) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{10000}}) {
    std::string data(n, '\0');
    // The values run through all 256 bytes, zeroes included, so a length taken from a terminator
    // would be wrong.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 31 + n) & 0xFF);
    auto* in = new CData<SBlobRecord>();
    // A length of 0 still gets one tail byte, so the payload is never smaller than the record; the
    // insert then sees the same size as for a length of 1.
    in->Allocate(static_cast<uint32_t>(sizeof(SBlobRecord) - 1 + n + (n ? 0 : 1)));
    auto* r = static_cast<SBlobRecord*>(in->GetData());
    r->id = static_cast<int32_t>(n);
    if (n) std::memcpy(r->data, data.data(), n);
    Insert<CBlobDescriptor>(in);
    in->Release();
    // A one-byte payload tail (a zero) is still one byte of binary data.
    std::string expect_hex = n ? Hex(data) : "00";
    EXPECT_EQ(Sql("SELECT encode(data, 'hex') FROM blobtest WHERE id=" + std::to_string(n)), expect_hex) << n;

    CData<SBlobRecord>* out = Select<CBlobDescriptor, SBlobRecord>(static_cast<int>(n));
    // Built with an explicit length, because the data contains zero bytes.
    std::string got(static_cast<const char*>(out->GetData()) + sizeof(SBlobRecord) - 1,
                    out->GetSize() - (sizeof(SBlobRecord) - 1));
    EXPECT_EQ(got, n ? data : std::string(1, '\0')) << n;
    out->Release();
  }
  Sql("INSERT INTO blobtest (id, data) VALUES (-1, NULL)");
  CData<SBlobRecord>* out = Select<CBlobDescriptor, SBlobRecord>(-1);
  // NULL gives the same size as a one-byte value, so the size alone does not tell them apart.
  EXPECT_EQ(out->GetSize(), sizeof(SBlobRecord));
  out->Release();
}

TEST_F(RoundTrip, AParameterArrayInsertsManyRowsInOneExecution) {
  constexpr int kRows = 50;
  CStatement<CShortRowDescriptor> st(conn_->db);
  std::vector<uint8_t> rows(static_cast<size_t>(kRows) * static_cast<size_t>(st.GetRowSize()));
  // From here the statement works on the vector's memory. The vector is destroyed before the
  // statement, so the inline row is put back at the end.
  st.SetRow(rows.data());
  for (int i = 0; i < kRows; ++i) {
    SRowRecord rec{};
    rec.id = i;
    std::snprintf(rec.name, sizeof rec.name, "row %d", i);
    rec.amount = i * 0.5;
    rec.time = SYSTEMTIME{2024, 1, 0, static_cast<uint16_t>(1 + i % 28), 12, 0, 0, 0};
    std::memcpy(st.GetColumnData(i, 0), &rec, sizeof rec);
    // The indicators and timestamp slots lie outside the 51 bytes just copied, so both are filled
    // for each row, after its record is in place.
    st.PrepareIndicators(i);
    st.PackTimestamps(i);
  }
  conn_->db->Lock();
  ASSERT_TRUE(st.AllocStatement());
  // The array size is an attribute of the statement handle, so it is set after the allocation and
  // before the execution.
  ASSERT_TRUE(st.SetParamArraySize(kRows));
  ASSERT_TRUE(st.BindParameters());
  st.SetSql("INSERT INTO [RowTest] (" + st.BuildColumnList("", ",", 0, 0) + ") VALUES (?,?,?,?,?)");
  EXPECT_TRUE(st.Execute());
  EXPECT_EQ(st.ParamsProcessed(), static_cast<SQLULEN>(kRows));
  st.FreeStatement();
  conn_->db->Unlock();
  st.SetRow(st.InlineRow());
  // The amounts sum to 0.5 * (0 + ... + 49) = 612.5. The days run from 1 to 28 and start over, so
  // the latest is 28 January, from row 27.
  EXPECT_EQ(Sql("SELECT count(*), sum(amount), min(name), max(time) FROM rowtest"),
            "50|612.5|row 0|2024-01-28 12:00:00");
}

TEST_F(RoundTrip, ARowArrayFetchesBlocksOfRows) {
  Sql("INSERT INTO rowtest (id, name, time) SELECT i, 'row ' || i, '2024-01-02 03:04:05' FROM generate_series(1, 5) i");
  constexpr int kRows = 3;
  CStatement<CShortRowDescriptor> st(conn_->db);
  std::vector<uint8_t> rows(static_cast<size_t>(kRows) * static_cast<size_t>(st.GetRowSize()));
  st.SetRow(rows.data());
  conn_->db->Lock();
  ASSERT_TRUE(st.AllocStatement());
  ASSERT_TRUE(st.SetRowArraySize(kRows));
  ASSERT_TRUE(st.BindColumns());
  st.SetSql("SELECT " + st.BuildColumnList("", ",", 0, 0) + " FROM [RowTest] ORDER BY [id]");
  ASSERT_TRUE(st.Execute());
  std::vector<std::string> got;
  std::vector<SQLULEN> blocks;
  for (;;) {
    ASSERT_TRUE(st.Fetch());
    if (st.IsEof()) break;
    // The counter is overwritten by the next fetch, so it is copied for each block. Only that many
    // rows are valid: the last block fills 2 of its 3 rows.
    blocks.push_back(st.RowsFetched());
    for (SQLULEN i = 0; i < st.RowsFetched(); ++i) {
      const int32_t row = static_cast<int32_t>(i);
      EXPECT_EQ(st.RowStatus()[i], SQL_ROW_SUCCESS);
      // The driver writes timestamps into the slots behind the record; until they are unpacked the
      // record's time field does not hold the fetched value.
      st.UnpackTimestamps(row);
      st.TrimTextColumns(row);
      const auto* r = static_cast<const SRowRecord*>(st.GetColumnData(row, 0));
      SYSTEMTIME t = r->time;
      got.push_back(std::string(r->name) + "@" + std::to_string(t.wSecond));
    }
  }
  st.FreeStatement();
  conn_->db->Unlock();
  st.SetRow(st.InlineRow());
  EXPECT_EQ(blocks, (std::vector<SQLULEN>{3, 2}));
  EXPECT_EQ(got, (std::vector<std::string>{"row 1@5", "row 2@5", "row 3@5", "row 4@5", "row 5@5"}));
}

// A row text whose text is longer than the record's field, though within
// its column, is refused, as the driver refuses it into a bound column; a
// text that fits the field is read.
TEST_F(RoundTrip, ARowTextLongerThanItsFieldIsRefused) {
  // "7 bytes" with its terminator fills the 8-byte field exactly; "8 bytes!" would need 9.
  Sql("INSERT INTO rowtest (id, name, flag) VALUES (1, '7 bytes', 1), (2, '8 bytes!', 2), (3, '', 3)");
  constexpr int kRows = 3;
  CStatement<CNarrowNameDescriptor> st(conn_->db);
  std::vector<uint8_t> rows(static_cast<size_t>(kRows) * static_cast<size_t>(st.GetRowSize()));
  st.SetRow(rows.data());
  conn_->db->Lock();
  const int32_t width = st.RowTextWidth();
  ASSERT_GT(width, 0);
  std::vector<uint8_t> texts(static_cast<size_t>(kRows) * static_cast<size_t>(width));
  ASSERT_TRUE(st.AllocStatement());
  ASSERT_TRUE(st.SetRowArraySize(kRows));
  // The select list a block read makes of the columns.
  st.SetSql("SELECT CAST(ROW(id, name, flag) AS text) FROM rowtest ORDER BY id");
  ASSERT_TRUE(st.BindRowText(texts.data(), width));
  ASSERT_TRUE(st.Execute()) << st.GetSql();
  st.SetEof(false);
  ASSERT_TRUE(st.Fetch());
  ASSERT_EQ(st.RowsFetched(), 3u);
  // A refusal concerns its own row only: the third row is read after the second was refused.
  const bool expected[kRows] = {true, false, true};
  const char* names[kRows] = {"7 bytes", "", ""};
  for (int32_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(st.UnpackRowText(row, texts.data(), width), expected[row]);
    if (expected[row]) {
      EXPECT_STREQ(static_cast<const SNarrowRecord*>(st.GetColumnData(row, 0))->name, names[row]);
    }
  }
  st.FreeStatement();
  conn_->db->Unlock();
  st.SetRow(st.InlineRow());
}

TEST_F(RoundTrip, CallerFiltersReachTheServerAsBoundValues) {
  Sql("INSERT INTO rowtest (id, name, amount) VALUES (1, 'it''s', 1.5), (2, 'x', 2.5), (3, NULL, 3.5)");
  ColumnSet columns = ColumnSet::Of<CShortRowDescriptor>();
  auto count = [&](const std::string& where) {
    SqlFilter f;
    std::string why;
    // A filter that cannot be parsed never reaches the server; -9 cannot be mistaken for a count.
    if (!ParseWhereFilter(where, columns, CShortRowDescriptor::kKeyName, f, &why)) return -9L;
    // The values of f are bound in place, so it has to live unchanged until the query has run.
    return test::QueryInt(conn_->db, "SELECT COUNT([id]) FROM [RowTest] WHERE " + f.sql, &f);
  };
  EXPECT_EQ(count("name = 'it''s'"), 1);
  EXPECT_EQ(count("amount > 2 AND NOT name IS NULL"), 1);
  EXPECT_EQ(count("id IN (1, 3) OR name LIKE 'x%'"), 3);
  // AND binds tighter than OR. No row has a flag of 0, and comparing a NULL time is never true, so
  // neither side matches.
  EXPECT_EQ(count("time IS NULL AND flag = 0 OR time > '2020-01-01'"), 0);
  EXPECT_EQ(count("2"), 1) << "a bare value is the key";
  EXPECT_EQ(count("x' OR '1'='1"), -9) << "refused";
  // The statement's own texts go the same way.
  CStatement<CShortRowDescriptor> st(conn_->db);
  SqlFilter f;
  std::string order;
  st.SetWhere("name LIKE 'i%' OR id = 2");
  st.SetOrderBy("amount, id", true);
  ASSERT_TRUE(st.ParseWhere(f));
  ASSERT_TRUE(st.ParseOrder(order));
  EXPECT_EQ(f.sql, "[name] LIKE ? OR [id]=?");
  // The direction is not part of the parsed text; it stays in the statement's descending flag.
  EXPECT_EQ(order, "[amount],[id]");
  st.SetWhere("1=1 UNION SELECT 1");
  // Not a column of the descriptor, so the order is refused.
  st.SetOrderBy("password", false);
  EXPECT_FALSE(st.ParseWhere(f));
  EXPECT_FALSE(st.ParseOrder(order));
  EXPECT_EQ(count("id = 1; DELETE FROM rowtest"), -9) << "refused";
  EXPECT_EQ(Sql("SELECT count(*) FROM rowtest"), "3");
}

// An operation whose body throws after it began a transaction of its own
// (memory ran out) leaves neither the transaction nor the connection's lock
// behind: another thread takes the lock at once.
TEST_F(RoundTrip, AnOperationThatThrowsInsideItsTransactionLeavesTheConnectionFree) {
  CStatement<CRowDescriptor> st(conn_->db);
  // RunOperation notes transaction level 0 before the body runs. While the exception leaves, the
  // statement is freed first, then every level above 0 is rolled back, and the operation's own
  // lock goes last.
  EXPECT_THROW((void)RunOperation(
                   st,
                   [&]() -> ResultCode {
                     EXPECT_EQ(conn_->db->BeginTrans(), S_OK);
                     throw std::bad_alloc();
                   },
                   [](ResultCode) {}),
               std::bad_alloc);
  EXPECT_EQ(AsDatabase(conn_->db)->GetTransactionLevel(), 0);
  // Shared with the thread, so the promise still exists for it if the wait below gives up and the
  // test ends first.
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  // The lock is re-entrant, so only another thread can show that it is free. Detached, because a
  // join would hang for good if the lock were still held.
  std::thread([db = conn_->db, taken] {
    OperationLock lock(db);
    taken->set_value();
  }).detach();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tav::db
