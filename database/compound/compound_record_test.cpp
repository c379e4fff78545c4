// The compound records on the real server: a document spread over six
// tables is written, read (through the view and through the tables),
// updated, inserted-or-updated and deleted as one; a failing table leaves
// nothing behind.
#include "database/compound/compound_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "database/connection/test_support.h"
#include "database/schema/descriptors.h"
#include "platform/system_time.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

// Answers that the server cannot create views, so the compound reads the
// six tables itself.
class NoViewsApi : public OdbcApi {
 public:
  // The driver answers first, so its return code and length stand; just the SQL_CREATE_VIEW
  // bitmask is then replaced by 0, the ODBC value for no CREATE VIEW support.
  SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) override {
    SQLRETURN rc = OdbcApi::GetInfo(dbc, info, value, max, length);
    if (info == SQL_CREATE_VIEW && value) *static_cast<SQLUINTEGER*>(value) = 0;
    return rc;
  }
};

using test::SameColumns;

// One family of a compound: the names, the tables and the key.
struct Family {
  const char* name;
  std::vector<std::string> tables;  // as PostgreSQL names them
  const char* key;
};

// The tables stand in the order of the compound's components, because Rows and the case patterns
// below go by position: the third digit is buyer, the fifth option.
const Family kAgreement{"Agreement", {"agr", "address", "buyer", "seller", "option", "goods"}, "agrnum"};
const Family kAgreementHistory{
    "AgreementHistory",
    {"agrhistory", "addresshistory", "buyerhistory", "sellerhistory", "optionhistory", "goodshistory"},
    "agrnum"};
const Family kAmendment{
    "Amendment", {"amdagr", "amdaddress", "amdbuyer", "amdseller", "amdoption", "amdgoods"}, "amdnum"};
const Family kAmendmentHistory{"AmendmentHistory",
                               {"amdagrhistory", "amdaddresshistory", "amdbuyerhistory", "amdsellerhistory",
                                "amdoptionhistory", "amdgoodshistory"},
                               "amdnum"};

// One database serves the whole suite and its rows outlive a test, so the tests must keep to
// different keys. The connection is opened anew for each test.
class CompoundRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    name_ = new std::string(tavtest::CreateTestDatabase("cmp"));
    tavtest::Psql(*name_, tavtest::FullSchemaScript("ZUL0001"));
  }
  static void TearDownTestSuite() { delete name_; }

  void SetUp() override { db_ = Open(nullptr); }
  void TearDown() override {
    db_->Close();
    db_->Release();
  }
  // The caller ends the result with Close and then Release. The checks are EXPECT because gtest's
  // ASSERT macros need a function that returns void.
  CDatabase* Open(OdbcApi* api) {
    IDatabase* db = nullptr;
    EXPECT_EQ(CreateDatabase(&db, api), S_OK);
    db->SetDSN(tavtest::ConnectionString(*name_).c_str());
    EXPECT_EQ(db->Open(db->GetDSN().c_str()), S_OK);
    EXPECT_EQ(db->SetLogger(log_.logger()), S_OK);
    return AsDatabase(db);
  }
  static std::string Sql(const std::string& sql) { return tavtest::Psql(*name_, sql); }
  // How many rows each of the six tables holds for the key, as "111111".
  static std::string Rows(const Family& f, const std::string& key) {
    // The empty string makes the whole expression text, so the six counts are appended as digits:
    // a lone option row gives "000010".
    std::string sql = "SELECT ''";
    for (const std::string& t : f.tables)
      sql += " || (SELECT count(*) FROM \"" + t + "\" WHERE " + f.key + " = '" + key + "')";
    std::string out = Sql(sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  static std::string* name_;
  NoViewsApi no_views_;
  test::TempLog log_;
  CDatabase* db_ = nullptr;
};
std::string* CompoundRecordTest::name_ = nullptr;

template <class D>
struct Doc {
  // The zero fill ends the copied key with a NUL, provided the key is shorter than its column. The
  // key column lies at offset 0.
  explicit Doc(const std::string& key, int seed = 1) : bytes(static_cast<size_t>(D::kRecordSize), 0) {
    std::memcpy(bytes.data(), key.data(), key.size());
    test::FillColumns<D>(bytes.data(), seed);
    EXPECT_EQ(data.Allocate(static_cast<uint32_t>(D::kRecordSize)), S_OK);
    (void)data.Write(bytes.data(), static_cast<uint32_t>(D::kRecordSize));
  }
  // The expected image for comparisons. data got its content through Write, so a later change to
  // bytes needs another Write to reach a record.
  std::vector<uint8_t> bytes;
  CData<typename D::Record> data;
};

// Insert, read through the view and the tables, update, insert-or-update,
// delete: every step reaches all six tables.
template <class D>
void Lifecycle(CompoundRecordTest* t, CDatabase* db, CDatabase* joined, const Family& f, const std::string& key,
               std::string (*rows)(const Family&, const std::string&)) {
  SCOPED_TRACE(f.name);
  // Uses a new record, so nothing left in the writer's row can pass for a value read. A failed
  // ASSERT leaves just this lambda; the steps after the call still run.
  auto read_back = [&](CDatabase* on, const Doc<D>& want) {
    IRecord* r = on->CreateRecord(f.name);
    // The read takes its key from this row. Seed 0 is none of the written seeds (1 to 3), so the
    // row does not start out as the expected document.
    Doc<D> out(key, 0);
    ASSERT_EQ(r->SetData(&out.data), S_OK);
    ASSERT_EQ(r->Read(), S_OK);
    ASSERT_EQ(r->GetData(&out.data), S_OK);
    EXPECT_TRUE(SameColumns<D>(want.bytes.data(), static_cast<const uint8_t*>(out.data.GetData())));
    r->Release();
  };
  (void)t;
  IRecord* r = db->CreateRecord(f.name);
  ASSERT_NE(r, nullptr);
  Doc<D> doc(key, 1);
  ASSERT_EQ(r->SetData(&doc.data), S_OK);
  ASSERT_EQ(r->Insert(), S_OK);
  EXPECT_EQ(rows(f, key), "111111");
  read_back(db, doc);
  // This connection sees committed rows only, so the read checks the commit as well as the
  // six-table SELECT.
  read_back(joined, doc);

  Doc<D> changed(key, 2);
  ASSERT_EQ(r->SetData(&changed.data), S_OK);
  ASSERT_EQ(r->Update(), S_OK);
  read_back(db, changed);
  read_back(joined, changed);

  Doc<D> again(key, 3);
  ASSERT_EQ(r->SetData(&again.data), S_OK);
  ASSERT_EQ(r->InsertOrUpdate(), S_OK);
  // All six rows exist by now, so each component has to take the update path and the counts stay
  // at 1.
  EXPECT_EQ(rows(f, key), "111111");
  read_back(joined, again);

  ASSERT_EQ(r->Delete(), S_OK);
  EXPECT_EQ(rows(f, key), "000000");
  EXPECT_EQ(r->Read(), S_DB_RECORD_IS_ABSENT);
  r->Release();
}

TEST_F(CompoundRecordTest, DocumentsLiveInSixTablesAsOne) {
  CDatabase* joined = Open(&no_views_);
  ASSERT_FALSE(joined->HasViews());
  // Rows is a protected member of the fixture; the test body derives from the fixture and hands
  // its address to Lifecycle, a free function that could not name it.
  Lifecycle<CAgreementDescriptor>(this, db_, joined, kAgreement, "A-0001", &Rows);
  Lifecycle<CAgreementHistoryDescriptor>(this, db_, joined, kAgreementHistory, "A-0002", &Rows);
  Lifecycle<CAmendmentDescriptor>(this, db_, joined, kAmendment, "M-0001", &Rows);
  Lifecycle<CAmendmentHistoryDescriptor>(this, db_, joined, kAmendmentHistory, "M-0002", &Rows);
  joined->Close();
  joined->Release();
}

// A failing table rolls the whole document back (or, for an insert-or-update,
// each table decides alone); the database never holds half a document.
TEST_F(CompoundRecordTest, AFailingTableLeavesNoHalfDocument) {
  struct Case {
    const char* what;
    const char* before;  // rows that exist before, "agr..goods"
    int op;              // 0 insert, 1 update, 2 insert-or-update, 3 delete
    bool ok;
    const char* after;
  };
  // The components run from agr to goods and stop at the first failure. In the first case agr,
  // address, buyer and seller are inserted, option hits the existing row, goods is not tried, and
  // the rollback removes the four: "000010" again. In the second, two updates are undone when
  // buyer has no row; in the third, five deletes are undone when goods has none. An
  // insert-or-update over "111110" updates five tables and inserts goods.
  const Case cases[] = {
      {"insert over an existing option row", "000010", 0, false, "000010"},
      {"update with no buyer row", "110111", 1, false, "110111"},
      {"delete with no goods row", "111110", 3, false, "111110"},
      {"insert-or-update mixing inserts and updates", "111110", 2, true, "111111"},
      {"insert-or-update with nothing there", "000000", 2, true, "111111"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = "F-" + std::to_string(++n);
    // The rows that exist before, written table by table.
    {
      // Seed 5 is the state before, seed 6 the attempted write. The whole document goes in first,
      // then the rows marked 0 are deleted.
      Doc<CAgreementDescriptor> seed(key, 5);
      IRecord* whole = db_->CreateRecord("Agreement");
      ASSERT_EQ(whole->SetData(&seed.data), S_OK);
      ASSERT_EQ(whole->Insert(), S_OK);
      whole->Release();
      for (size_t k = 0; k < 6; ++k)
        if (c.before[k] == '0') Sql("DELETE FROM \"" + kAgreement.tables[k] + "\" WHERE agrnum = '" + key + "'");
      ASSERT_EQ(Rows(kAgreement, key), c.before);
    }
    IRecord* r = db_->CreateRecord("Agreement");
    Doc<CAgreementDescriptor> doc(key, 6);
    ASSERT_EQ(r->SetData(&doc.data), S_OK);
    ResultCode rc = S_OK;
    switch (c.op) {
      case 0:
        rc = r->Insert();
        break;
      case 1:
        rc = r->Update();
        break;
      case 2:
        rc = r->InsertOrUpdate();
        break;
      default:
        rc = r->Delete();
        break;
    }
    EXPECT_EQ(rc, c.ok ? S_OK : E_FAIL);
    EXPECT_EQ(Rows(kAgreement, key), c.after);
    // FanOut has to end its transaction on success and on failure; a level left above 0 would draw
    // the next case's writes into an open transaction.
    EXPECT_EQ(db_->GetTransactionLevel(), 0);
    // 3005 is the vernum of the seed 5 document. Agr had already been updated when buyer failed,
    // so finding the old value shows that the rollback reached the first table.
    if (c.op == 1) {
      // The update of the first tables was undone with the rest.
      EXPECT_EQ(Sql("SELECT count(*) FROM agr WHERE agrnum = '" + key + "' AND vernum = 3005").substr(0, 1), "1");
    }
    r->Release();
  }
}

TEST_F(CompoundRecordTest, InsideTheCallersTransactionTheCallerDecides) {
  IRecord* r = db_->CreateRecord("Amendment");
  Doc<CAmendmentDescriptor> doc("M-T1", 1);
  ASSERT_EQ(r->SetData(&doc.data), S_OK);
  // Insert begins and commits a transaction of its own inside this one. Its commit brings the
  // level back to 1 and makes nothing permanent, so the rollback below still removes all six rows.
  ASSERT_EQ(db_->BeginTrans(), S_OK);
  ASSERT_EQ(r->Insert(), S_OK);
  EXPECT_EQ(db_->GetTransactionLevel(), 1);
  ASSERT_EQ(db_->Rollback(), S_OK);
  EXPECT_EQ(Rows(kAmendment, "M-T1"), "000000");
  r->Release();
}

TEST_F(CompoundRecordTest, DiagnosticsComeFromTheFailingTable) {
  // The planted row makes the fourth component fail after agr, address and buyer were inserted.
  // The rollback takes those three back and leaves this row, hence "000100".
  Sql("INSERT INTO seller (agrnum) VALUES ('D-1')");
  IRecord* r = db_->CreateRecord("Agreement");
  Doc<CAgreementDescriptor> doc("D-1", 1);
  ASSERT_EQ(r->SetData(&doc.data), S_OK);
  ASSERT_EQ(r->Insert(), E_FAIL);
  EXPECT_EQ(Rows(kAgreement, "D-1"), "000100");
  // Ask passes over components that have no answer, so the first state comes from the seller
  // accessor, and it outlives the rollback. Reading until null drains the states.
  std::vector<std::string> states;
  while (const char* s = r->GetNextSqlState()) states.push_back(s);
  ASSERT_FALSE(states.empty());
  // SQLSTATE class 23 is an integrity constraint violation, here the duplicate key.
  EXPECT_EQ(states.front().substr(0, 2), "23");
  EXPECT_EQ(r->GetNextSqlState(), nullptr);
  r->Release();
}

TEST_F(CompoundRecordTest, ReadTexts) {
  auto* agr = dynamic_cast<CAgreementRec*>(db_->CreateRecord("Agreement"));
  ASSERT_NE(agr, nullptr);
  // Set to show that it plays no part: the text built still ends in the key condition.
  agr->SetWhere("status = 5");
  agr->BuildSelect();
  const std::string& text = agr->GetSql();
  EXPECT_EQ(text.substr(0, 30), "SELECT [agrnum],[agrtype],[sta");
  EXPECT_EQ(text.substr(text.size() - 48), "[spost],[sdoc] FROM [Agreement] WHERE agrnum = ?");
  agr->Release();

  CDatabase* joined = Open(&no_views_);
  auto* agr2 = dynamic_cast<CAgreementRec*>(joined->CreateRecord("Agreement"));
  agr2->BuildSelect();
  const std::string& j = agr2->GetSql();
  EXPECT_EQ(j.substr(0, 31), "SELECT C.agrnum, C.agrtype, C.s");
  // The alias changes at a window boundary. If Agr has n columns, they are joined columns 0 to n-1
  // and Start(1) is n-1; PartOf gives column n-1 to C and column n, the first past Start(1), to A.
  // The key of Address is left out, as the row holds one key.
  EXPECT_NE(j.find("C.accept_sign, A.bladdr, "), std::string::npos);
  EXPECT_EQ(j.substr(j.find(" FROM ")),
            " FROM [Agr] C, [Address] A, [Buyer] B, [Seller] S, [Option] O, [Goods] G WHERE C.agrnum = ? AND "
            "A.agrnum = ? AND B.agrnum = ? AND S.agrnum = ? AND O.agrnum = ? AND G.agrnum = ?");
  agr2->Release();

  auto* amd = dynamic_cast<CAmendmentRec*>(joined->CreateRecord("Amendment"));
  amd->BuildSelect();
  // The double spaces belong to the text: each join piece begins and ends with a space, and so
  // does the WHERE.
  const std::string from =
      " FROM [AmdAgr] C  LEFT JOIN [AmdAddress] A ON A.amdnum = C.amdnum  LEFT JOIN [AmdBuyer] B "
      "ON B.amdnum = C.amdnum  LEFT JOIN [AmdSeller] S ON S.amdnum = C.amdnum  LEFT JOIN "
      "[AmdOption] O ON O.amdnum = C.amdnum  LEFT JOIN [AmdGoods] G ON G.amdnum = C.amdnum  WHERE ";
  EXPECT_EQ(amd->GetSql().substr(amd->GetSql().find(" FROM ")), from + "C.amdnum = ?");
  // A bare value is taken as a condition on the key column, which QualifyFilter prefixes with C.
  // The missing spaces around "=" show that the text came from the parsed filter and not from the
  // key branch.
  amd->SetWhere("'M1'");
  amd->BuildSelect();
  EXPECT_EQ(amd->GetSql().substr(amd->GetSql().find(" FROM ")), from + "C.amdnum=?");
  amd->Release();
  joined->Close();
  joined->Release();
}

// The amendment reads by its WHERE text: an expression, a bare key value,
// and a refused text that fails the read and leaves the row alone.
TEST_F(CompoundRecordTest, AmendmentReadsByItsCondition) {
  for (int seed : {1, 2}) {
    Doc<CAmendmentDescriptor> doc("MW" + std::to_string(seed), seed);
    // Both amendments get the same agrnum, so one condition can cover them. The 17 bytes are
    // cleared first so that no filler stays behind the short value, and the row is written to data
    // again because the constructor filled it earlier.
    std::memset(doc.bytes.data() + 21, 0, 17);
    std::memcpy(doc.bytes.data() + 21, "AW", 3);  // agrnum of the amended agreement
    (void)doc.data.Write(doc.bytes.data(), static_cast<uint32_t>(doc.bytes.size()));
    IRecord* w = db_->CreateRecord("Amendment");
    ASSERT_EQ(w->SetData(&doc.data), S_OK);
    ASSERT_EQ(w->Insert(), S_OK);
    w->Release();
  }
  CDatabase* joined = Open(&no_views_);
  for (CDatabase* on : {db_, joined}) {
    IRecord* r = on->CreateRecord("Amendment");
    Doc<CAmendmentDescriptor> row("MW1", 0);
    ASSERT_EQ(r->SetData(&row.data), S_OK);
    // The WHERE text takes precedence over the key MW1 in the row. The read has no ORDER BY, so
    // the check accepts either amendment and compares just the prefix "MW".
    r->SetWhere("agrnum = 'AW' AND unitsn > 1");
    ASSERT_EQ(r->Read(), S_OK);
    ASSERT_EQ(r->GetData(&row.data), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(row.data.GetData())).substr(0, 2), "MW");
    r->SetWhere("'MW2'");
    ASSERT_EQ(r->Read(), S_OK);
    ASSERT_EQ(r->GetData(&row.data), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(row.data.GetData())), "MW2");
    // The second statement makes the parser refuse the text, so the read fails before any fetch
    // and the row keeps MW2 from the read above.
    r->SetWhere("amdnum = 'MW1'; DROP TABLE amdagr");
    EXPECT_EQ(r->Read(), E_FAIL);
    ASSERT_EQ(r->GetData(&row.data), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(row.data.GetData())), "MW2");
    r->Release();
  }
  // The count includes amdagr, so it also shows that the refused DROP TABLE did not run.
  EXPECT_EQ(Rows(kAmendment, "MW1"), "111111");
  // Without the view the amendment is read though its goods row is gone.
  Sql("DELETE FROM amdgoods WHERE amdnum = 'MW1'");
  // No WHERE text is set, so the key MW1 selects. The LEFT JOIN keeps the amendment when goods has
  // no match; the agreement's form, which requires the key in all six tables, would find nothing.
  IRecord* r = joined->CreateRecord("Amendment");
  Doc<CAmendmentDescriptor> row("MW1", 0);
  ASSERT_EQ(r->SetData(&row.data), S_OK);
  EXPECT_EQ(r->Read(), S_OK);
  r->Release();
  joined->Close();
  joined->Release();
}

}  // namespace
}  // namespace tav::db
