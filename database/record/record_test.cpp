// The single-row accessor on the real server: texts, round trips of every
// descriptor family, log lines, long values, hostile input.
#include "common/errors/retry.h"
#include "database/record/record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/test_support.h"
#include "database/schema/descriptors.h"
#include "platform/system_time.h"
#include "tests/support/private_db.h"

using namespace tav::literals;

namespace tav::db {
namespace {

// A server log of its own in a fresh directory; counts mask changes.
class TestLog : public CLogger {
 public:
  TestLog() {
    // mkdtemp overwrites the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavreclog_XXXXXX";
    dir_ = mkdtemp(tmpl);
    EXPECT_EQ(Open(dir_.c_str(), "tav"), S_OK);
  }
  ~TestLog() override {
    // The log file is closed before its directory is removed; a failed removal is reported as a
    // test failure, not ignored.
    Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  void SetCategoryMask(uint32_t mask) override {
    // Counts calls, not differences: setting the mask to the value it already has counts too. The
    // call still reaches the logger, so its behaviour stays the same.
    ++mask_changes;
    CLogger::SetCategoryMask(mask);
  }
  // The lines so far: level word, category word and text.
  std::vector<std::string> Lines() {
    // Flushed first, so that lines the logger still holds are in the file before it is read from
    // the start.
    Flush();
    std::ifstream in(GetFilePath(), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // Binary mode leaves a carriage return at the end of the line; it is cut so that texts
      // compare exactly.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The search for the level word's first letter starts at index 19, so the changing start of
      // the line is dropped and a letter within it is not mistaken for the level. A line that is
      // shorter, or has no such letter, is kept whole.
      size_t at = line.find_first_of("IWEF", 19);
      out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
  }
  // Compares the whole line, so extra text before or after makes it a miss. Count below matches
  // only the beginning, which lets it count a whole category or a line whose tail varies.
  bool Has(const std::string& head, std::string_view text) {
    for (const std::string& l : Lines())
      if (l == head + std::string(text)) return true;
    return false;
  }
  size_t Count(const std::string& head) {
    size_t n = 0;
    for (const std::string& l : Lines())
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
  int mask_changes = 0;

 private:
  std::string dir_;
};

// The heads carry the padding of the log's columns: the level word fills 8 characters and the
// category 10, so the message starts at the 19th character of a line returned by Lines.
const std::string kInfo = "Info    Database  ";
const std::string kWarn = "Warning Database  ";
const std::string kError = "Error   Database  ";
const std::string kDbms = "Error   DBMS      ";

// The accessor's log lines as the server log must show them (cp1251),
// written out here rather than taken from the code under test.
namespace want {
// The two read lines put their argument in square brackets and the write lines do not: key 643
// appears as [643] here and as plain 643 after an insert.
constexpr std::string_view kReadOk = "Запись [%1] из таблицы %2 успешно прочитана"_cp;
constexpr std::string_view kReadAbsent = "Попытка прочитать несуществующую запись [%1] из таблицы %2"_cp;
constexpr std::string_view kInserted = "Запись %1 успешно добавлена в таблицу %2"_cp;
constexpr std::string_view kUpdated = "Запись %1 в таблице %2 успешно обновлена"_cp;
constexpr std::string_view kUpdateFailed = "Не удалось обновить запись %1 в таблице %2"_cp;
constexpr std::string_view kDeleted = "Запись %1 успешно удалена из таблицы %2"_cp;
}  // namespace want

// Replaces the first %1, then the first %2, so a1 must not itself contain %2. With '643' and
// 'Country' the updated pattern names record 643 and table Country; an omitted a2 simply removes
// the %2.
std::string Fill(std::string_view pattern, std::string_view a1, std::string_view a2 = {}) {
  std::string out(pattern);
  for (auto [mark, value] : {std::pair{std::string("%1"), a1}, std::pair{std::string("%2"), a2}}) {
    size_t at = out.find(mark);
    if (at != std::string::npos) out.replace(at, 2, value);
  }
  return out;
}

// Forwards to unixODBC and records the length of every piece of long data.
class PieceApi : public OdbcApi {
 public:
  SQLRETURN PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) override {
    // The length is noted before forwarding, so a piece the driver refuses is counted as well.
    // Pieces of different statements pile up until a test clears the vector.
    pieces.push_back(length);
    return OdbcApi::PutData(stmt, data, length);
  }
  // With refuse set, a new statement cannot take its attributes.
  SQLRETURN SetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override {
    // Only this one attribute is refused, which makes the setup of a new statement fail while the
    // connection itself stays up. That separates E_FAIL for a missing statement from
    // E_DB_NO_CONNECTION.
    if (refuse && attr == SQL_ATTR_NOSCAN) return SQL_ERROR;
    return OdbcApi::SetStmtAttr(stmt, attr, value, length);
  }
  std::vector<SQLLEN> pieces;
  bool refuse = false;
};

// A database of its own with the full schema of the installer's script.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema is loaded through psql before the database object connects. The logger is
    // attached after Open, so the first opening leaves no line in log_.
    name_ = tavtest::CreateTestDatabase("rec");
    tavtest::Psql(name_, tavtest::FullSchemaScript("ZUL0001"));
    ASSERT_EQ(CreateDatabase(&db_, &api_), S_OK);
    db_->SetDSN(tavtest::ConnectionString(name_).c_str());
    ASSERT_EQ(db_->Open(db_->GetDSN().c_str()), S_OK);
    ASSERT_EQ(db_->SetLogger(&log_), S_OK);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT has ended SetUp early, and db_ may then still be null.
    if (db_) {
      db_->Close();
      db_->Release();
    }
  }

  template <class D>
  CRecord<D>* Create(const char* name) {
    // The dynamic_cast checks the registration itself: the name must lead to an accessor over
    // exactly this descriptor's layout. Both checks are EXPECT, so a failed one hands the caller
    // null. The caller ends the accessor with Release.
    IRecord* r = db_->CreateRecord(name);
    EXPECT_NE(r, nullptr) << name;
    auto* typed = dynamic_cast<CRecord<D>*>(r);
    EXPECT_NE(typed, nullptr) << name;
    return typed;
  }
  // Runs in a psql session of its own, so it sees committed rows only and does not depend on the
  // accessor being tested.
  std::string Sql(const std::string& sql) { return tavtest::Psql(name_, sql); }

  std::string name_;
  // The database was given the addresses of api_ and log_. TearDown releases it before the members
  // are destroyed, so both outlive it.
  PieceApi api_;
  IDatabase* db_ = nullptr;
  TestLog log_;
};

template <class D>
using Payload = std::conditional_t<CRecord<D>::kHasLong, RData<typename D::Record>, CData<typename D::Record>>;

template <class D>
std::unique_ptr<Payload<D>, void (*)(Payload<D>*)> NewPayload() {
  auto* p = new Payload<D>();
  // A payload that starts without storage is given some here, because the callers write the key
  // and the columns straight into its bytes.
  if (p->GetSize() == 0) p->Allocate(kDefaultRecordSize);
  // Zeroed so that gaps between columns are equal in two payloads; RoundTrip compares whole
  // records with memcmp and would otherwise trip over leftover bytes.
  std::memset(p->GetData(), 0, p->GetSize());
  return {p, [](Payload<D>* q) { q->Release(); }};
}

using test::FillColumns;

template <class D>
void SetKey(uint8_t* record, const std::string& text_key, int32_t int_key) {
  if constexpr (CRecord<D>::kTextKey) {
    // Clears the column's size plus its terminator before copying, so a shorter key leaves no tail
    // of the previous one. The text must not be longer than the column; the key is taken to lie at
    // the start of the record.
    std::memset(record, 0, static_cast<size_t>(D::kColumns[0].size) + 1);
    std::memcpy(record, text_key.data(), text_key.size());
  } else {
    std::memcpy(record, &int_key, 4);
  }
}

// The column fields of D in two records are equal byte for byte.
template <class D>
::testing::AssertionResult SameColumns(const uint8_t* a, const uint8_t* b) {
  const auto& cols = D::kColumns;
  for (size_t i = 0; i < std::size(cols); ++i) {
    // A long value has no field of fixed length in the record, so it cannot be compared here;
    // LongValuesTravelInPiecesAndClearWhenNull checks it instead.
    if (IsLongType(cols[i].type)) continue;
    int32_t n = FieldBufferLength(cols, i, D::kRecordSize);
    if (std::memcmp(a + cols[i].offset, b + cols[i].offset, static_cast<size_t>(n)) != 0)
      return ::testing::AssertionFailure()
             << "column " << cols[i].name << " differs: '"
             << std::string(reinterpret_cast<const char*>(a + cols[i].offset), static_cast<size_t>(n)) << "' vs '"
             << std::string(reinterpret_cast<const char*>(b + cols[i].offset), static_cast<size_t>(n)) << "'";
  }
  return ::testing::AssertionSuccess();
}

// The joined row of a compound record, which the component accessors of
// an agreement or an amendment share; each component sees its own window
// of the row's indicators and timestamp slots.
template <class Joined>
struct SharedRow {
  // Words of 64 bits give the row 8-byte alignment, and the extra word covers a stride that 8 does
  // not divide: a stride of 100 gives 13 words, 104 bytes. The pointer below refers to this
  // object's own storage, so a copied SharedRow would still point into the source.
  std::vector<uint64_t> storage = std::vector<uint64_t>(RowLayout<Joined>::kRowStride / 8 + 1);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(storage.data());
};

template <class Joined, class D>
void AttachRow(CRecord<D>* r, uint8_t* row) {
  const auto& joined = Joined::kColumns;
  int32_t first = 0, stamps = 0;
  for (size_t i = 0; i < std::size(joined); ++i) {
    // The search uses the component's second column, because its key is not repeated in the joined
    // row. Found at index 9, it gives a window starting at 8, the slot before it, which stands in
    // for the key. A match at index 1 gives window 0, the component at the head of the row.
    if (std::strcmp(joined[i].name, D::kColumns[1].name) == 0) {
      first = static_cast<int32_t>(i) - 1;
      break;
    }
    // Timestamp columns passed on the way belong to earlier components, and their number is the
    // index of this component's first timestamp slot.
    if (joined[i].type == kTypeTimestamp) ++stamps;
  }
  r->SetRow(row);
  // Without a match, first is still 0 while stamps has counted the whole joined row, so window 0
  // takes stamp slot 0 explicitly.
  r->SetWindow(first, first == 0 ? 0 : stamps);
}

// The rows the filter selects, counted by the accessor's own COUNT.
template <class D>
int32_t CountRows(IDatabase* db, CRecord<D>* r, const std::string& where) {
  // SelectCount expects its caller to hold the database lock, as Exists does. SetWhere takes the
  // same lock inside this scope, so the lock must let its owning thread take it again.
  record_detail::DbLock lock(db);
  r->SetWhere(where.c_str());
  // The answer -2 means no statement could be allocated, which keeps it apart from SelectCount's
  // own -1 for a refused filter or a failed count.
  const int32_t n = r->AllocStatement() ? r->SelectCount() : -2;
  r->FreeStatement();
  // The filter is cleared again, since the steps that follow address the row by its key.
  r->SetWhere("");
  return n;
}

// Insert, read back, update, insert-or-update over the row, count,
// existence and delete, with the log lines of each step.
template <class D, class Joined = void>
void RoundTrip(RecordTest* t, IDatabase* db, TestLog& log, const char* name, const std::string& text_key,
               int32_t int_key) {
  // Names the record in each failure message; the same assertions run for many descriptors and
  // their line numbers alone would not tell which one failed.
  SCOPED_TRACE(name);
  std::vector<uint64_t> shared;
  auto make = [&] {
    auto* r = dynamic_cast<CRecord<D>*>(db->CreateRecord(name));
    EXPECT_NE(r, nullptr);
    if constexpr (!std::is_void_v<Joined>) {
      // Sized once, on the first accessor. Later ones attach to the same bytes, so a component's
      // row outlives the accessor that filled it, as it would in a compound record.
      if (shared.empty()) shared.resize(RowLayout<Joined>::kRowStride / 8 + 1);
      AttachRow<Joined>(r, reinterpret_cast<uint8_t*>(shared.data()));
    }
    return r;
  };
  (void)t;
  auto in = NewPayload<D>();
  uint8_t* rec = static_cast<uint8_t*>(in->GetData());
  SetKey<D>(rec, text_key, int_key);
  FillColumns<D>(rec, 1);
  // The key as GetKeyText would write it: A0001 becomes 'A0001' with its quotes, integer 7 becomes
  // 7. It serves both the expected log lines and the filter text.
  const std::string key = CRecord<D>::kTextKey ? record_detail::QuoteKeyText(text_key) : std::to_string(int_key);
  const std::string table = D::kTableName;
  const std::string by_key = std::string(D::kKeyName) + " = " + key;

  CRecord<D>* r = make();
  r->SetWhere(by_key.c_str());
  // No row has been loaded yet. Exists can still answer, because with a filter the bound values
  // come from the parsed text and not from the current row.
  EXPECT_FALSE(r->Exists());
  r->SetWhere("");
  ASSERT_EQ(r->SetData(in.get()), S_OK);
  ASSERT_EQ(r->Insert(), S_OK);
  EXPECT_TRUE(log.Has(kInfo, Fill(want::kInserted, key, table)));
  EXPECT_EQ(CountRows(db, r, by_key), 1);
  r->Release();

  // Rebuilds the expected record for a seed in the payload "in", which rec points to as well, so
  // the caller's record holds that seed afterwards. A failing ASSERT leaves only this lambda, and
  // RoundTrip goes on.
  auto check_read = [&](int seed) {
    auto out = NewPayload<D>();
    uint8_t* want = static_cast<uint8_t*>(in->GetData());
    SetKey<D>(want, text_key, int_key);
    FillColumns<D>(want, seed);
    CRecord<D>* reader = make();
    // Only the key is set, the other columns are zero. Loading this wipes what a shared row still
    // holds from the writer, so equal columns afterwards must have come from the server.
    SetKey<D>(static_cast<uint8_t*>(out->GetData()), text_key, int_key);
    ASSERT_EQ(reader->SetData(out.get()), S_OK);
    ASSERT_EQ(reader->Read(), S_OK);
    ASSERT_EQ(reader->GetData(out.get()), S_OK);
    EXPECT_TRUE(SameColumns<D>(want, static_cast<const uint8_t*>(out->GetData()))) << "seed " << seed;
    // An accessor with a row of its own is compared over the full record, gaps between the columns
    // included; a component of a joined row is compared by its columns alone.
    if constexpr (std::is_void_v<Joined>) {
      EXPECT_EQ(std::memcmp(want, out->GetData(), D::kRecordSize), 0) << "seed " << seed;
    }
    reader->Release();
  };
  check_read(1);
  EXPECT_TRUE(log.Has(kInfo, Fill(want::kReadOk, key, table)));

  FillColumns<D>(rec, 2);
  r = make();
  ASSERT_EQ(r->SetData(in.get()), S_OK);
  ASSERT_EQ(r->Update(), S_OK);
  EXPECT_TRUE(log.Has(kInfo, Fill(want::kUpdated, key, table)));
  r->Release();
  check_read(2);

  size_t dbms_before = log.Count(kDbms);
  const std::string updated = kInfo + Fill(want::kUpdated, key, table);
  // The Update above already wrote this very line, so finding it would prove nothing. Its number
  // has to grow by exactly one, which also shows that InsertOrUpdate took its update branch.
  const size_t updated_before = log.Count(updated);
  FillColumns<D>(rec, 3);
  r = make();
  ASSERT_EQ(r->SetData(in.get()), S_OK);
  ASSERT_EQ(r->InsertOrUpdate(), S_OK);
  EXPECT_EQ(log.Count(kDbms), dbms_before) << "the refused insert was logged";
  EXPECT_EQ(log.Count(updated), updated_before + 1);
  EXPECT_EQ(CountRows(db, r, by_key), 1);
  r->Release();
  check_read(3);

  r = make();
  // A new accessor has no filter, so this asks whether the table has any row at all; the next
  // check narrows it to one key.
  EXPECT_TRUE(r->Exists());
  r->SetWhere(key.c_str());  // a bare key value
  EXPECT_TRUE(r->Exists());
  r->SetWhere("");
  ASSERT_EQ(r->SetData(in.get()), S_OK);
  ASSERT_EQ(r->Delete(), S_OK);
  EXPECT_TRUE(log.Has(kInfo, Fill(want::kDeleted, key, table)));
  // Asked by filter on purpose: without one, Exists would count the whole table and say nothing
  // about this key.
  r->SetWhere(by_key.c_str());
  EXPECT_FALSE(r->Exists());
  r->SetWhere("");
  EXPECT_EQ(CountRows(db, r, by_key), 0);
  // The row is gone: read, update and delete say so.
  EXPECT_EQ(r->Read(), S_DB_RECORD_IS_ABSENT);
  EXPECT_TRUE(log.Has(kWarn, Fill(want::kReadAbsent, key, table)));
  // The read found nothing, so the row is loaded again to give the two writes a key. They answer
  // E_FAIL for a missing row, whereas Read reports it with a code that is not a failure.
  ASSERT_EQ(r->SetData(in.get()), S_OK);
  EXPECT_EQ(r->Update(), E_FAIL);
  EXPECT_TRUE(log.Has(kError, Fill(want::kUpdateFailed, key, table)));
  EXPECT_EQ(r->Delete(), E_FAIL);
  r->Release();
}

TEST_F(RecordTest, EveryFamilyRoundTripsOnTheServer) {
  // Agreement components on one shared agreement row.
  RoundTrip<CAgrDescriptor, CAgreementDescriptor>(this, db_, log_, "Agr", "A0001", 0);
  // Each call builds a joined row of its own, and only one of the two keys is used, chosen by the
  // type of the descriptor's first column. RoundTrip deletes what it inserted, so the calls leave
  // no rows for one another.
  RoundTrip<CAddressDescriptor, CAgreementDescriptor>(this, db_, log_, "Address", "A0001", 0);
  RoundTrip<CGoodsDescriptor, CAgreementDescriptor>(this, db_, log_, "Goods", "A0001", 0);
  RoundTrip<COptionHistoryDescriptor, CAgreementHistoryDescriptor>(this, db_, log_, "OptionHistory", "A0002", 0);
  // Amendment components.
  RoundTrip<CAmdAgrDescriptor, CAmendmentDescriptor>(this, db_, log_, "AmdAgr", "AMD0001", 0);
  RoundTrip<CAmdSellerDescriptor, CAmendmentDescriptor>(this, db_, log_, "AmdSeller", "AMD0001", 0);
  // Documents.
  RoundTrip<CFreedocDescriptor>(this, db_, log_, "Freedoc", "D25", 0);
  RoundTrip<CFreedocShortHistoryDescriptor>(this, db_, log_, "FreedocShortHistory", "D26", 0);
  RoundTrip<CEventDescriptor>(this, db_, log_, "Event", "", 7);
  // Handbooks.
  RoundTrip<CCountryDescriptor>(this, db_, log_, "Country", "", 643);
  RoundTrip<CCurrencyDescriptor>(this, db_, log_, "Currency", "", 810);
  RoundTrip<CTradeDescriptor>(this, db_, log_, "Trade", "", 5);
  RoundTrip<CIssueDescriptor>(this, db_, log_, "Issue", "", 12);
  // Users and parameters.
  RoundTrip<CUserDescriptor>(this, db_, log_, "User", "", 12);
  RoundTrip<CParamDescriptor>(this, db_, log_, "Param", "max_rows", 0);
  RoundTrip<CArchParamDescriptor>(this, db_, log_, "ArchSystem", "max_rows", 0);
}

TEST_F(RecordTest, RecordNamesCreateTheirAccessors) {
  const char* const names[] = {"AgrListRec",
                               "Agr",
                               "Address",
                               "Buyer",
                               "Seller",
                               "Option",
                               "Goods",
                               "AgrHistory",
                               "AddressHistory",
                               "BuyerHistory",
                               "SellerHistory",
                               "OptionHistory",
                               "GoodsHistory",
                               "AmdAgr",
                               "AmdAddress",
                               "AmdBuyer",
                               "AmdSeller",
                               "AmdOption",
                               "AmdGoods",
                               "AmdAgrHistory",
                               "AmdAddressHistory",
                               "AmdBuyerHistory",
                               "AmdSellerHistory",
                               "AmdOptionHistory",
                               "AmdGoodsHistory",
                               "Freedoc",
                               "FreedocShort",
                               "FreedocHistory",
                               "FreedocShortHistory",
                               "AgrStatus",
                               "AgrStatusHistory",
                               "Trade",
                               "Issue",
                               "SecurityIssue",
                               "Part",
                               "Client",
                               "ClientAgr",
                               "BankAcc",
                               "DepoAcc",
                               "Currency",
                               "Country",
                               "MessageHistory",
                               "Offer",
                               "Event",
                               "EventHistory",
                               "User",
                               "Param",
                               "ArchParam",
                               "[System]",
                               "ArchSystem",
                               "Schema",
                               "Station"};
  // Lists only the names whose table is called differently; any name missing here must equal its
  // table name. A new alias therefore needs an entry in both lists.
  const std::map<std::string, std::string> tables = {{"AgrListRec", "Agr"},
                                                     {"AgrStatus", "Agr"},
                                                     {"AgrStatusHistory", "AgrHistory"},
                                                     {"FreedocShort", "Freedoc"},
                                                     {"FreedocShortHistory", "FreedocHistory"},
                                                     {"Param", "System"},
                                                     {"[System]", "System"},
                                                     {"ArchParam", "ArchSystem"}};
  for (const char* n : names) {
    IRecord* r = db_->CreateRecord(n);
    ASSERT_NE(r, nullptr) << n;
    auto it = tables.find(n);
    EXPECT_EQ(r->GetTableName(), it == tables.end() ? std::string(n) : it->second);
    EXPECT_EQ(r->GetWhere(), "");
    EXPECT_EQ(r->GetOrderBy(), "");
    EXPECT_FALSE(r->GetDescending());
    // Nothing has run yet, so there are no diagnostics: the texts are null pointers, not empty
    // strings, and the native code is 0.
    EXPECT_EQ(r->GetNextSqlState(), nullptr);
    EXPECT_EQ(r->GetNextErrorText(), nullptr);
    EXPECT_EQ(r->GetNextNativeError(), 0);
    r->Release();
  }
  // Names match exactly: a different case and a name cut by one letter both give null, not the
  // nearest accessor.
  EXPECT_EQ(db_->CreateRecord("country"), nullptr);
  EXPECT_EQ(db_->CreateRecord("Countr"), nullptr);
}

// The texts as built, before the connection's dialect adapts them.
TEST_F(RecordTest, SqlServerTextsWithBoundValues) {
  auto* c = Create<CCountryDescriptor>("Country");
  // The Build methods only fill the text and execute nothing, so their results can be compared
  // without a row in the table.
  c->BuildInsert();
  EXPECT_EQ(c->GetSql(), "INSERT INTO [Country] ([id],[code],[name],[modify_time],[active]) VALUES (?,?,?,?,?)");
  c->BuildUpdate();
  EXPECT_EQ(c->GetSql(), "UPDATE [Country] SET [code]=?,[name]=?,[modify_time]=?,[active]=? WHERE id = ?");
  c->BuildSelect();
  EXPECT_EQ(c->GetSql(), "SELECT [id],[code],[name],[modify_time],[active] FROM [Country] WHERE id = ?");
  // Called twice in a row: the text must be built anew on each call and not appended to the
  // previous one.
  c->BuildDelete();
  c->BuildDelete();
  EXPECT_EQ(c->GetSql(), "DELETE FROM [Country] WHERE id = ?");
  // The parser rewrites the condition: code = 'RUS' comes back as [code]=? and the value RUS is
  // left for binding. The order and direction set next must not show up in the DELETE.
  c->SetWhere("code = 'RUS'");
  c->SetOrderBy("name");
  c->SetDescending(true);
  c->BuildDelete();
  EXPECT_EQ(c->GetSql(), "DELETE FROM [Country] WHERE [code]=?");
  c->BuildUpdate();  // the update always names the key
  EXPECT_EQ(c->GetSql(), "UPDATE [Country] SET [code]=?,[name]=?,[modify_time]=?,[active]=? WHERE id = ?");
  // A bare value is a condition on the key column, hence [id]=?. Only a filtered read can match
  // several rows, so only this form gets TOP 1 and the ORDER BY.
  c->SetWhere("7");
  c->BuildSelect();
  EXPECT_EQ(c->GetSql(),
            "SELECT TOP 1 [id],[code],[name],[modify_time],[active] FROM [Country] WHERE [id]=? ORDER BY [name] DESC");
  // A refused filter empties the whole text. A DELETE cut off before its condition would address
  // every row, so the half-built text must not survive.
  c->SetWhere("x;");
  c->BuildSelect();
  EXPECT_EQ(c->GetSql(), "");
  c->BuildDelete();
  EXPECT_EQ(c->GetSql(), "");
  c->SetWhere("");
  // The order and direction are still set but do not appear: without a filter the SELECT goes by
  // key, and BuildSelect returns before adding them.
  c->BuildSelect();
  EXPECT_EQ(c->GetSql(), "SELECT [id],[code],[name],[modify_time],[active] FROM [Country] WHERE id = ?");
  c->Release();

  auto* e = Create<CEventDescriptor>("Event");
  e->SetWhere("agrnum = 'A0001' AND event = 3");
  // An order column may be given with or without brackets; [time] here and name above both come
  // out bracketed.
  e->SetOrderBy("[time]");
  e->SetDescending(true);
  e->BuildSelect();
  EXPECT_EQ(e->GetSql(),
            "SELECT TOP 1 [id],[object],[event],[time],[participant],[msg_id],[user],[agrnum],[description] FROM "
            "[Event] WHERE [agrnum]=? AND [event]=? ORDER BY [time] DESC");
  e->Release();

  auto* s = Create<CAgrStatusDescriptor>("AgrStatus");
  // This accessor covers only some columns of table Agr, so its UPDATE names just those and leaves
  // the agreement's other columns untouched.
  s->BuildInsert();
  EXPECT_EQ(s->GetSql(), "INSERT INTO [Agr] ([agrnum],[status],[time],[modify_time]) VALUES (?,?,?,?)");
  s->BuildUpdate();
  EXPECT_EQ(s->GetSql(), "UPDATE [Agr] SET [status]=?,[time]=?,[modify_time]=? WHERE agrnum = ?");
  s->Release();

  auto* o = Create<COfferDescriptor>("Offer");
  o->BuildInsert();
  EXPECT_EQ(o->GetSql(),
            "INSERT INTO [Offer] ([msg_id],[date],[obj_type],[obj_num],[state],[body]) VALUES (?,?,?,?,?,?)");
  o->BuildUpdate();
  EXPECT_EQ(o->GetSql(), "UPDATE [Offer] SET [date]=?,[obj_type]=?,[obj_num]=?,[state]=?,[body]=? WHERE msg_id = ?");
  o->Release();

  SharedRow<CAgreementDescriptor> row;
  auto* a = Create<CAddressDescriptor>("Address");
  AttachRow<CAgreementDescriptor>(a, row.bytes);
  // Nine bytes: five letters and digits, three blanks and the terminating zero. BuildSelect
  // reaches TrimKey through AppendCondition, which cuts the blanks in the shared row itself.
  std::memcpy(row.bytes, "A0001   ", 9);
  a->BuildSelect();
  EXPECT_EQ(a->GetSql(),
            "SELECT [agrnum],[bladdr],[baddrs],[bsurad],[bsurla],[sladdr],[saddrs],[ssurad],[ssurla] FROM [Address] "
            "WHERE agrnum = ?");
  EXPECT_STREQ(reinterpret_cast<char*>(row.bytes), "A0001");  // the key lost its blanks in the row
  a->Release();
}

TEST_F(RecordTest, KeyTextAndRowTransfer) {
  auto* u = Create<CUserDescriptor>("User");
  auto p = NewPayload<CUserDescriptor>();
  for (int32_t id : {12, -5, 0}) {
    std::memcpy(p->GetData(), &id, 4);
    ASSERT_EQ(u->SetData(p.get()), S_OK);
    EXPECT_EQ(u->GetKeyText(), std::to_string(id));
  }
  u->Release();

  auto* d = Create<CFreedocDescriptor>("Freedoc");
  auto f = NewPayload<CFreedocDescriptor>();
  // The pairs cover an inner quote, which is doubled, a key of blanks only, which shrinks to an
  // empty quoted text, an empty key, and trailing blanks, which are cut.
  for (auto [raw, text] : {std::pair{"A'01", "'A''01'"}, {"   ", "''"}, {"", "''"}, {"B1  ", "'B1'"}}) {
    SetKey<CFreedocDescriptor>(static_cast<uint8_t*>(f->GetData()), raw, 0);
    ASSERT_EQ(d->SetData(f.get()), S_OK);
    EXPECT_EQ(d->GetKeyText(), text);
  }
  d->Release();

  // Payloads of the wrong size are refused and change nothing.
  auto* c = Create<CCountryDescriptor>("Country");
  auto* small = new CData<uint8_t>();
  small->Allocate(40);
  auto* almost = new CData<uint8_t>();
  almost->Allocate(89);
  // Both payloads are shorter than the country record. The size is checked before any byte is
  // copied, so a refused call cannot leave half of one row mixed with another.
  EXPECT_EQ(c->SetData(small), E_FAIL);
  EXPECT_EQ(c->GetData(almost), E_FAIL);
  EXPECT_EQ(c->SetData(nullptr), E_POINTER);
  EXPECT_EQ(c->GetData(nullptr), E_POINTER);
  small->Release();
  almost->Release();
  c->Release();

  // A component that no compound row was given has no row to load.
  auto* a = Create<CAddressDescriptor>("Address");
  auto agr = NewPayload<CAddressDescriptor>();
  // Until AttachRow is called a component has no row, so both operations stop at HasRow and no SQL
  // is run.
  EXPECT_EQ(a->SetData(agr.get()), E_FAIL);
  EXPECT_EQ(a->Read(), E_FAIL);
  a->Release();
}

TEST_F(RecordTest, LogLinesOfReadInsertAndDelete) {
  auto* c = Create<CCountryDescriptor>("Country");
  auto p = NewPayload<CCountryDescriptor>();
  SetKey<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), "", 643);
  FillColumns<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), 1);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  EXPECT_EQ(c->Read(), S_DB_RECORD_IS_ABSENT);
  EXPECT_EQ(c->GetData(p.get()), S_DB_NO_DATA);
  // After the absent read the accessor had nothing to give out, as the S_DB_NO_DATA above shows.
  // Loading the payload again makes the row current for the insert.
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  ASSERT_EQ(c->Insert(), S_OK);
  const size_t dbms = log_.Count(kDbms);
  // A plain Insert logs the refusal, unlike InsertOrUpdate, which collects the same diagnostics
  // quietly.
  EXPECT_EQ(c->Insert(), E_FAIL);  // the same key again
  EXPECT_EQ(std::string(c->GetNextSqlState()), "23505");
  // The driver's one record, in category DBMS before the failure line.
  EXPECT_EQ(log_.Count(kDbms), dbms + 1);
  // The bracket right after the state marks a line of the ordinary diagnostics path. The
  // accessor's own LogDbms line has a blank there, so the two writers can be told apart.
  EXPECT_EQ(log_.Count(kDbms + "    [23505]("), 1u);
  ASSERT_EQ(c->Read(), S_OK);
  c->SetWhere("code = 'X';");
  EXPECT_EQ(c->Read(), E_FAIL);
  EXPECT_THROW(c->Exists(), CTavException);
  EXPECT_EQ(c->Delete(), E_FAIL);
  c->SetWhere("");
  ASSERT_EQ(c->Delete(), S_OK);
  c->Release();

  // A failed read names the filter text, while a failed delete names the key of the current row
  // even when a filter is set. Its SQL part is empty because the refused filter cleared the text.
  std::vector<std::pair<std::string, std::string>> want = {
      {kWarn, "Попытка прочитать несуществующую запись [643] из таблицы Country"_cp.data()},
      {kInfo, "Запись 643 успешно добавлена в таблицу Country"_cp.data()},
      {kError, "Не удалось добавить запись 643 в таблицу Country"_cp.data()},
      {kInfo, "Запись [643] из таблицы Country успешно прочитана"_cp.data()},
      {kError, "Не удалось прочитать запись [code = 'X';] из таблицы Country"_cp.data()},
      {kError, "Не удалось удалить запись 643 из таблицы Country [sql: ]"_cp.data()},
      {kInfo, "Запись 643 успешно удалена из таблицы Country"_cp.data()},
  };
  // The expected bytes are cp1251, so a failure message is converted to UTF-8 to be readable in
  // the test output.
  for (auto& [head, text] : want) EXPECT_TRUE(log_.Has(head, text)) << text::Cp1251ToUtf8(text);

  // No statement to be had: the count says so in its own line, and every
  // operation fails with its failure line.
  c = Create<CCountryDescriptor>("Country");
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  // The accessor is new and has no statement kept, so each operation below must obtain one and
  // fails. The connection is still up, hence E_FAIL and not E_DB_NO_CONNECTION.
  api_.refuse = true;
  try {
    c->Exists();
    ADD_FAILURE() << "Exists without a statement";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_EQ(c->Read(), E_FAIL);
  EXPECT_EQ(c->Update(), E_FAIL);
  api_.refuse = false;
  c->Release();
  EXPECT_TRUE(log_.Has(kError, "Не удалось открыть Country Recordset"_cp));
  // The earlier failed read had the filter text in its brackets, so this key's line belongs to the
  // refused statement alone and must be there once.
  EXPECT_EQ(log_.Count(kError + std::string("Не удалось прочитать запись [643] из таблицы Country"_cp)), 1u);
  EXPECT_TRUE(log_.Has(kError, "Не удалось обновить запись 643 в таблице Country"_cp));

  // A missing message is no warning; the key of a missing delete shows in
  // the failure line with the executed text.
  auto* m = Create<COfferDescriptor>("Offer");
  auto o = NewPayload<COfferDescriptor>();
  SetKey<COfferDescriptor>(static_cast<uint8_t*>(o->GetData()), "M1", 0);
  ASSERT_EQ(m->SetData(o.get()), S_OK);
  // The DELETE runs but removes nothing, and RowsAffected of 0 turns that into E_FAIL. The line
  // shows the text as adapted for PostgreSQL, with the key still a question mark.
  EXPECT_EQ(m->Delete(), E_FAIL);
  EXPECT_TRUE(log_.Has(
      kError,
      "Не удалось удалить запись 'M1' из таблицы Offer [sql: DELETE FROM \"offer\" WHERE msg_id = ?]"_cp.data()));
  m->Release();
}

// The server ends this connection's session (SQLSTATE 57P01, as a restart
// does), and the next operation meets it.
void EndServerSession(const std::string& database) {
  // The condition on pg_backend_pid spares the psql session that runs this query. The accessor's
  // side learns of the loss only when it next uses the connection.
  tavtest::Psql(database, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database +
                              "' AND pid <> pg_backend_pid()");
}

// The accessor's row becomes country `id` (its other columns of their own).
void PutCountry(CRecord<CCountryDescriptor>* r, int32_t id) {
  // Writes straight into the row, past SetData, so the indicators and the packed timestamps are
  // not prepared here; callers load the accessor with SetData once beforehand.
  SetKey<CCountryDescriptor>(r->Record(), "", id);
  FillColumns<CCountryDescriptor>(r->Record(), id);
}

// Folds the ids into one sorted line, so a stored set compares with a literal such as "643,840"
// whatever order the rows lie in.
const char* const kCountryIds = "SELECT string_agg(id::text, ',' ORDER BY id) FROM country";

TEST_F(RecordTest, AnOperationThatMeetsTheServerGoneRunsOnceMoreOutsideATransaction) {
  const std::string opened = std::string(kInfo) + std::string("База данных успешно открыта"_cp);
  struct Case {
    const char* name;
    ResultCode (*run)(CRecord<CCountryDescriptor>*);
    ResultCode expected;
    const char* stored;  // the rows afterwards, as psql lists their codes
  };
  // The order matters: the insert case adds 840, and the case after it expects that row to be
  // there still. The lambdas capture nothing, which lets them be stored as plain function
  // pointers.
  const Case cases[] = {
      {"read by key", [](CRecord<CCountryDescriptor>* r) { return r->Read(); }, S_OK, "643"},
      {"update", [](CRecord<CCountryDescriptor>* r) { return r->Update(); }, S_OK, "643"},
      {"insert",
       [](CRecord<CCountryDescriptor>* r) {
         PutCountry(r, 840);
         return r->Insert();
       },
       S_OK, "643,840"},
      {"read by filter",
       [](CRecord<CCountryDescriptor>* r) {
         r->SetWhere("id = 643");
         const ResultCode rc = r->Read();
         r->SetWhere("");
         return rc;
       },
       S_OK, "643,840"},
  };
  auto* c = Create<CCountryDescriptor>("Country");
  auto p = NewPayload<CCountryDescriptor>();
  SetKey<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), "", 643);
  FillColumns<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), 1);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  ASSERT_EQ(c->Insert(), S_OK);
  for (const Case& k : cases) {
    // Puts 643 back as the current row, because the insert case leaves 840 in it.
    ASSERT_EQ(c->SetData(p.get()), S_OK);
    ASSERT_EQ(c->Read(), S_OK) << k.name;  // its statements prepared on the live connection
    const size_t openings = log_.Count(opened);
    // Clears what earlier steps noted, so the Met check after the operation speaks of this case
    // alone.
    tav::retry::ForgetMet();
    EndServerSession(name_);
    // Success means the operation was repeated on a new connection, where its statements had to be
    // prepared again. For the insert, the stored list also shows that the row arrived once and met
    // no duplicate key.
    EXPECT_EQ(k.run(c), k.expected) << k.name;
    // Mended by the reopening: nothing a retry would wait for is left noted.
    EXPECT_FALSE(tav::retry::Met()) << k.name;
    EXPECT_EQ(log_.Count(opened), openings + 1) << k.name << ": reopened once";
    EXPECT_EQ(Sql(kCountryIds), k.stored) << k.name;
  }
  c->Release();
}

TEST_F(RecordTest, TheServerGoneFailsTheTransactionAndThenItsOutageIsLoggedOnce) {
  auto* c = Create<CCountryDescriptor>("Country");
  auto p = NewPayload<CCountryDescriptor>();
  SetKey<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), "", 643);
  FillColumns<CCountryDescriptor>(static_cast<uint8_t*>(p->GetData()), 1);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  ASSERT_EQ(c->Insert(), S_OK);

  // Inside a transaction nothing is run again: the work fails with the
  // no-connection code and nothing of it is kept.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  // The server rolls 840 back when the session ends. Repeating only the next insert on a new
  // connection would store 841 without 840, so the operation has to fail instead.
  PutCountry(c, 840);
  ASSERT_EQ(c->Insert(), S_OK);
  EndServerSession(name_);
  PutCountry(c, 841);
  tav::retry::ForgetMet();
  EXPECT_EQ(c->Insert(), E_DB_NO_CONNECTION);
  EXPECT_TRUE(tav::retry::Met()) << "a lost connection is a failure a retry mends";
  PutCountry(c, 643);
  // Even a read is refused here: answered on a fresh connection, it would hide from the caller
  // that the transaction is already lost. CommitTrans reports the loss and ends that state.
  EXPECT_EQ(c->Read(), E_DB_NO_CONNECTION);
  EXPECT_EQ(db_->CommitTrans(), E_DB_NO_CONNECTION);
  EXPECT_EQ(Sql(kCountryIds), "643");
  EXPECT_EQ(c->Read(), S_OK) << "outside the transaction the connection is reopened";

  // The server away for a while (here: the source cannot be reached): every
  // operation answers the no-connection code, and the outage is logged
  // once, not once per operation.
  const std::string dsn = db_->GetDSN();
  // Takes effect at the next reopening; the live connection is not touched until its session is
  // ended below.
  db_->SetDSN("DSN=no_such_source;");
  const std::string refused = std::string(kError) + std::string("Не удалось открыть базу данных"_cp);
  const size_t before = log_.Count(refused);
  const size_t lines = log_.Lines().size();
  EndServerSession(name_);
  EXPECT_EQ(c->Read(), E_DB_NO_CONNECTION);
  // Measured after the first failed read, which is the one that logs the outage. The loop must
  // leave the number of lines unchanged, so the usual failure lines of Read and Update are held
  // back too.
  const size_t first = log_.Lines().size();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->Read(), E_DB_NO_CONNECTION);
    EXPECT_EQ(c->Update(), E_DB_NO_CONNECTION);
    EXPECT_THROW(c->Exists(), CTavException);
  }
  EXPECT_EQ(log_.Count(refused), before + 1);
  EXPECT_GT(first, lines) << "the outage itself is logged";
  EXPECT_EQ(log_.Lines().size(), first) << "nothing more while it lasts";
  db_->SetDSN(dsn.c_str());
  // With the source name restored, an ordinary operation reopens the connection by itself; no
  // explicit Open is needed.
  EXPECT_EQ(c->Read(), S_OK);
  EXPECT_TRUE(log_.Has(kInfo, "Соединение с базой данных восстановлено"_cp));
  c->Release();
}

TEST_F(RecordTest, HostileKeysAndFiltersStayData) {
  const std::string key = "x'); DROP--";
  auto* d = Create<CFreedocDescriptor>("Freedoc");
  auto p = NewPayload<CFreedocDescriptor>();
  SetKey<CFreedocDescriptor>(static_cast<uint8_t*>(p->GetData()), key, 0);
  FillColumns<CFreedocDescriptor>(static_cast<uint8_t*>(p->GetData()), 1);
  ASSERT_EQ(d->SetData(p.get()), S_OK);
  ASSERT_EQ(d->Insert(), S_OK);
  // The stored text is compared through psql, so an alteration on the way in cannot be hidden by
  // the same alteration on the way out.
  EXPECT_EQ(Sql("SELECT docnum FROM freedoc"), key);
  ASSERT_EQ(d->Read(), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->GetRow())), key);
  d->SetWhere(("docnum = '" + std::string("x''); DROP--") + "'").c_str());  // refused: "--"
  // A row with this very key exists, so E_FAIL tells a refusal from an absent row: the same
  // characters pass as a bound key but not as part of a filter text.
  EXPECT_EQ(d->Read(), E_FAIL);
  d->SetWhere("docnum = 'x'') OR 1=1'");  // a quote inside a value stays in the value
  EXPECT_FALSE(d->Exists());
  // The filters try a UNION, constants in place of a column, a function call, a subselect and a
  // second statement. Delete is among the calls because a condition let through there would cost
  // rows.
  for (const char* filter : {"docnum = 'a' UNION SELECT 1", "1 = 1 OR docnum = 'a'", "docnum = 'a' OR 1 = 1",
                             "pg_sleep(1) = 0", "docnum = (SELECT 'a')", "docnum; DELETE FROM freedoc"}) {
    d->SetWhere(filter);
    EXPECT_EQ(d->Read(), E_FAIL) << filter;
    EXPECT_THROW(d->Exists(), CTavException) << filter;
    EXPECT_EQ(d->Delete(), E_FAIL) << filter;
  }
  // The filter itself is valid here, so the failure can come only from the order text.
  d->SetWhere("docnum = 'D1'");
  d->SetOrderBy("docnum; DROP TABLE freedoc");
  EXPECT_EQ(d->Read(), E_FAIL);
  d->SetOrderBy("");
  d->SetWhere("");
  EXPECT_EQ(Sql("SELECT count(*) FROM freedoc"), "1");
  // Refused reads fetch nothing, so the row still holds the odd key from the last good read and
  // the delete by key finds it.
  ASSERT_EQ(d->Delete(), S_OK);
  d->Release();
}

TEST_F(RecordTest, LongValuesTravelInPiecesAndClearWhenNull) {
  auto* d = Create<CFreedocDescriptor>("Freedoc");
  constexpr uint32_t R = CFreedocDescriptor::kRecordSize;
  auto p = NewPayload<CFreedocDescriptor>();
  // The long value begins in the record's last byte, so 10000 bytes of it need R - 1 + 10000 and
  // not R + 10000.
  ASSERT_EQ(p->Resize(R - 1 + 10000), S_OK);
  auto* bytes = static_cast<uint8_t*>(p->GetData());
  SetKey<CFreedocDescriptor>(bytes, "D1", 0);
  FillColumns<CFreedocDescriptor>(bytes, 1);
  // The pattern runs through all 256 byte values, zero among them and first, so a value treated as
  // text would be cut short and noticed.
  for (uint32_t i = 0; i < 10000; ++i) bytes[R - 1 + i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> attachment(bytes + R - 1, bytes + R - 1 + 10000);
  ASSERT_EQ(d->SetData(p.get()), S_OK);
  api_.pieces.clear();
  ASSERT_EQ(d->Insert(), S_OK);
  // Two full pieces of 4096 and a rest of 1808 make up the 10000 bytes.
  EXPECT_EQ(api_.pieces, (std::vector<SQLLEN>{4096, 4096, 1808}));
  EXPECT_EQ(Sql("SELECT length(attachment) FROM freedoc"), "10000");

  // A second document without an attachment.
  auto q = NewPayload<CFreedocDescriptor>();
  SetKey<CFreedocDescriptor>(static_cast<uint8_t*>(q->GetData()), "D2", 0);
  FillColumns<CFreedocDescriptor>(static_cast<uint8_t*>(q->GetData()), 2);
  // The attachment field is a single zero byte, which SetData takes as no value at all, so NULL is
  // stored and not one byte.
  ASSERT_EQ(d->SetData(q.get()), S_OK);
  ASSERT_EQ(d->Insert(), S_OK);
  EXPECT_EQ(Sql("SELECT attachment IS NULL FROM freedoc WHERE docnum = 'D2'"), "t");

  // Read D1 then D2 into the same payload: D2's empty attachment does not
  // carry D1's bytes.
  auto out = NewPayload<CFreedocDescriptor>();
  d->SetWhere("'D1'");
  ASSERT_EQ(d->Read(), S_OK);
  ASSERT_EQ(d->GetData(out.get()), S_OK);
  ASSERT_EQ(out->GetSize(), R - 1 + 10000);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(out->GetData()) + R - 1, attachment.data(), 10000), 0);
  // Both filters give the same SQL text, so the statement kept for 'D1' serves again with the new
  // value bound. The payload has to shrink from R - 1 + 10000 bytes back to R.
  d->SetWhere("'D2'");
  ASSERT_EQ(d->Read(), S_OK);
  ASSERT_EQ(d->GetData(out.get()), S_OK);
  EXPECT_EQ(out->GetSize(), R);
  EXPECT_EQ(static_cast<uint8_t*>(out->GetData())[R - 1], 0);
  ASSERT_EQ(d->SetData(out.get()), S_OK);  // and writing it back keeps NULL
  ASSERT_EQ(d->Update(), S_OK);
  EXPECT_EQ(Sql("SELECT attachment IS NULL FROM freedoc WHERE docnum = 'D2'"), "t");
  d->Release();

  // A long text read and written back does not grow by its terminator.
  auto* e = Create<CEventDescriptor>("Event");
  constexpr uint32_t E = CEventDescriptor::kRecordSize;
  auto ev = NewPayload<CEventDescriptor>();
  const std::string text(5000, 'z');
  // One byte more than the text for its terminator. SetData measures the text up to that zero, so
  // 5000 characters are stored, and GetData adds the terminator again.
  ASSERT_EQ(ev->Resize(E - 1 + 5001), S_OK);
  SetKey<CEventDescriptor>(static_cast<uint8_t*>(ev->GetData()), "", 1);
  FillColumns<CEventDescriptor>(static_cast<uint8_t*>(ev->GetData()), 1);
  std::memcpy(static_cast<uint8_t*>(ev->GetData()) + E - 1, text.c_str(), 5001);
  ASSERT_EQ(e->SetData(ev.get()), S_OK);
  ASSERT_EQ(e->Insert(), S_OK);
  // Several rounds, because a terminator counted as text would add one character per round trip:
  // 5001, then 5002.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(e->Read(), S_OK);
    ASSERT_EQ(e->GetData(ev.get()), S_OK);
    ASSERT_EQ(ev->GetSize(), E - 1 + 5001) << "round " << round;
    EXPECT_EQ(std::string(static_cast<const char*>(ev->GetData()) + E - 1), text) << "round " << round;
    ASSERT_EQ(e->SetData(ev.get()), S_OK);
    ASSERT_EQ(e->Update(), S_OK);
  }
  EXPECT_EQ(Sql("SELECT length(description) FROM event"), "5000");
  e->Release();
}

TEST_F(RecordTest, InsertOrUpdateKeepsTheTransactionAndTheLogMasks) {
  auto* c = Create<CCurrencyDescriptor>("Currency");
  auto p = NewPayload<CCurrencyDescriptor>();
  auto* rec = static_cast<uint8_t*>(p->GetData());
  SetKey<CCurrencyDescriptor>(rec, "", 810);
  FillColumns<CCurrencyDescriptor>(rec, 1);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  // The table is still empty, so the insert succeeds and the line says added, not updated.
  ASSERT_EQ(c->InsertOrUpdate(), S_OK);
  EXPECT_TRUE(log_.Has(kInfo, "Запись 810 успешно добавлена в таблицу Currency"_cp.data()));

  ASSERT_EQ(db_->BeginTrans(), S_OK);
  FillColumns<CCurrencyDescriptor>(rec, 2);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  size_t dbms = log_.Count(kDbms);
  // On PostgreSQL a failed statement normally spoils its whole transaction. The update, the later
  // insert and the commit succeed only if the refused insert is undone on its own.
  ASSERT_EQ(c->InsertOrUpdate(), S_OK);  // refused insert, then the update
  EXPECT_EQ(log_.Count(kDbms), dbms);
  // The refusal is absent from the log but still readable: quiet diagnostics fill the lists, and
  // the successful update leaves them in place.
  EXPECT_EQ(std::string(c->GetNextSqlState()).substr(0, 2), "23");
  EXPECT_TRUE(log_.Has(kInfo, "Запись 810 в таблице Currency успешно обновлена"_cp.data()));
  SetKey<CCurrencyDescriptor>(rec, "", 978);
  FillColumns<CCurrencyDescriptor>(rec, 4);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  ASSERT_EQ(c->Insert(), S_OK);  // the transaction goes on
  ASSERT_EQ(db_->CommitTrans(), S_OK);
  EXPECT_EQ(Sql("SELECT id FROM currency ORDER BY id"), "810\n978");
  // Silencing works through a flag of this one accessor; changing the logger's mask would have
  // muted other threads as well.
  EXPECT_EQ(log_.mask_changes, 0);

  // A constraint other than the key refuses the insert; the update by key
  // then meets no row, and the whole operation fails.
  SetKey<CCurrencyDescriptor>(rec, "", 999);
  FillColumns<CCurrencyDescriptor>(rec, 3);
  // A zero in the first byte makes the text empty. The refusal is of class 23, like that of a
  // duplicate key, so IsConstraintState cannot tell them apart and the update is tried.
  rec[CCurrencyDescriptor::kColumns[2].offset] = 0;  // the required name left empty
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  EXPECT_EQ(c->InsertOrUpdate(), E_FAIL);
  EXPECT_TRUE(log_.Has(kError, "Не удалось добавить или обновить запись 999 в таблице Currency"_cp.data()));
  EXPECT_EQ(Sql("SELECT count(*) FROM currency"), "2");

  // A refusal of another class is no duplicate: its records are logged by
  // the accessor as "    [state] text", once each, and no update follows.
  SetKey<CCurrencyDescriptor>(rec, "", 810);
  FillColumns<CCurrencyDescriptor>(rec, 5);
  SYSTEMTIME bad{};
  // Copied out and back with memcpy, since a field inside a record need not be aligned for a
  // SYSTEMTIME.
  std::memcpy(&bad, rec + CCurrencyDescriptor::kColumns[4].offset, sizeof bad);
  bad.wMonth = 13;
  std::memcpy(rec + CCurrencyDescriptor::kColumns[4].offset, &bad, sizeof bad);
  ASSERT_EQ(c->SetData(p.get()), S_OK);
  const std::string before = Sql("SELECT name FROM currency WHERE id = 810");
  dbms = log_.Count(kDbms);
  EXPECT_EQ(c->InsertOrUpdate(), E_FAIL);
  const std::string state = c->GetNextSqlState();
  EXPECT_NE(state.substr(0, 2), "23");
  EXPECT_EQ(log_.Count(kDbms), dbms + 1);
  EXPECT_EQ(log_.Count(kDbms + "    [" + state + "] "), 1u);
  EXPECT_TRUE(log_.Has(kError, "Не удалось добавить или обновить запись 810 в таблице Currency"_cp.data()));
  EXPECT_EQ(Sql("SELECT name FROM currency WHERE id = 810"), before);
  c->Release();
}

}  // namespace
}  // namespace tav::db
