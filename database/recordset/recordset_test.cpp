// The multi-row accessor on the real server: creation by name, its SQL
// texts, the cursor, reading all rows, count and highest id, bulk insert,
// delete by condition, its log lines and the refusal of unsafe settings.
#include "database/recordset/recordset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/records/records.h"
#include "database/recordset/recordset_factories.h"
#include "database/schema/table.h"
#include "tests/support/private_db.h"

namespace tav::db {
namespace {

using namespace tav::literals;
namespace texts = recordset_texts;

// Counts the statement handles allocated and freed on the connection.
class CountingApi : public OdbcApi {
 public:
  SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) override {
    SQLRETURN rc = OdbcApi::AllocHandle(type, input, output);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc)) ++open;
    return rc;
  }
  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override {
    SQLRETURN rc = OdbcApi::FreeHandle(type, handle);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc)) --open;
    return rc;
  }
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    executed.emplace_back(reinterpret_cast<const char*>(text));
    return OdbcApi::ExecDirect(stmt, text, length);
  }
  int open = 0;
  std::vector<std::string> executed;
};

struct LogLine {
  std::string level;
  std::string category;
  std::string text;
};

// A database of its own with the given tables, a real log file and the
// counting ODBC seam.
class RecordsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavtest::PrivateDb();
    name_ = tavtest::CreateTestDatabase("rs");
    CreateDatabase(&db_, &api_);
    const std::string conn = tavtest::ConnectionString(name_);
    db_->SetDSN(conn.c_str());
    ASSERT_EQ(db_->Open(conn.c_str()), S_OK);
    log_dir_ = std::filesystem::temp_directory_path() / ("rs_log_" + name_);
    std::filesystem::create_directories(log_dir_);
    ASSERT_EQ(logger_.Open((log_dir_.string() + "/").c_str(), "rs"), S_OK);
    db_->SetLogger(&logger_);
  }
  void TearDown() override {
    db_->Close();
    db_->Release();
    logger_.Close();
    std::filesystem::remove_all(log_dir_);
  }

  void MakeTable(const char* name) {
    ITable* t = db_->CreateTable(name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_EQ(t->CreateTable(), S_OK) << t->GetSql();
    t->Release();
  }
  std::string Psql(const std::string& sql) { return tavtest::Psql(name_, sql); }

  // Lines written since the last call.
  std::vector<LogLine> TakeLog() {
    std::ifstream in(logger_.GetFilePath(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<LogLine> lines;
    size_t at = read_;
    for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = all.substr(at, end - at);
      lines.push_back({Trim(line.substr(20, 8)), Trim(line.substr(28, 10)), line.substr(38)});
    }
    read_ = at;
    return lines;
  }
  // The texts of the Database lines since the last call.
  std::vector<std::string> DatabaseLog() {
    std::vector<std::string> out;
    for (const LogLine& l : TakeLog())
      if (l.category == "Database") out.push_back(l.text);
    return out;
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  static std::string Line(std::string_view format, const std::string& a1, const std::string& a2 = "") {
    return FormatArgs(format, a1, a2);
  }

  CountingApi api_;
  IDatabase* db_ = nullptr;
  CLogger logger_;
  std::string name_;
  std::filesystem::path log_dir_;
  size_t read_ = 0;
};

// Owns a recordset for a scope.
struct Rs {
  IRecordset* p;
  Rs(IDatabase* db, const char* name) : p(db->CreateRecordset(name)) {}
  ~Rs() {
    if (p) p->Release();
  }
  IRecordset* operator->() const { return p; }
};

template <class D>
std::string SqlOf(IRecordset* rs) {
  return static_cast<CRecordset<D>*>(rs)->GetSql();
}

TEST(RecordsetFamily, FiftySevenNamesEachWithItsTable) {
  IDatabase* db = nullptr;
  ASSERT_EQ(CreateDatabase(&db), S_OK);
  CDatabase::RecordsetMap map;
  AddRecordsetFamily(map);
  EXPECT_EQ(map.size(), 57u);
  struct Case {
    const char* name;
    const char* table;
  };
  const Case cases[] = {{"Agreement", "Agr"},        {"AgreementHistory", "AgrHistory"}, {"AgrStatus", "Agr"},
                        {"Agr", "Agr"},              {"FreedocShort", "Freedoc"},        {"Param", "System"},
                        {"ArchParam", "ArchSystem"}, {"Amendment", "Amendment"},         {"Notify", "Notify"},
                        {"Station", "Station"}};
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
  auto* st = static_cast<CRecordset<CStationDescriptor>*>(station.p);
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(), "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM [Station]");
  station->SetWhere("5");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(),
            "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM [Station] WHERE [id]=?");
  // The direction needs an order; a refused text builds nothing at all.
  station->SetDescending(true);
  st->BuildSelect();
  EXPECT_EQ(st->GetSql().find("DESC"), std::string::npos);
  station->SetWhere("5; DROP TABLE [Station]");
  station->SetOrderBy("code");
  station->SetJoinTable("Bank");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(), "");
  station->SetWhere("");
  st->BuildSelect();
  EXPECT_EQ(st->GetSql(), "SELECT [Station].[id],[Station].[code],[Station].[name],[Station].[active] FROM "
                          "[Station], [Bank] ORDER BY [code] DESC");

  Rs message(db_, "Message");
  message->SetWhere("[incoming] > 1");
  message->SetOrderBy("[date]");
  auto* msg = static_cast<CRecordset<CMessageDescriptor>*>(message.p);
  msg->BuildSelect();
  EXPECT_EQ(msg->GetSql(),
            "SELECT [Message].[id],[Message].[msg_id],[Message].[date],[Message].[type],[Message].[subtype],"
            "[Message].[agrnum],[Message].[incoming],[Message].[text] FROM [Message] WHERE [incoming]>? "
            "ORDER BY [date]");

  Rs param(db_, "Param");
  param->SetWhere("name = 'x'");
  auto* pr = static_cast<CRecordset<CParamDescriptor>*>(param.p);
  pr->BuildInsert();
  EXPECT_EQ(pr->GetSql(), "INSERT INTO [System] ([name],[value],[desc]) VALUES (?,?,?)");
  Rs address(db_, "Address");
  auto* ad = static_cast<CRecordset<CAddressDescriptor>*>(address.p);
  ad->BuildInsert();
  EXPECT_EQ(ad->GetSql(), "INSERT INTO [Address] ([agrnum],[bladdr],[baddrs],[bsurad],[bsurla],[sladdr],[saddrs],"
                          "[ssurad],[ssurla]) VALUES (?,?,?,?,?,?,?,?,?)");

  Rs bank(db_, "Bank");
  auto* bk = static_cast<CRecordset<CBankDescriptor>*>(bank.p);
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "") << "no condition deletes nothing";
  bank->SetWhere("id > 100");
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "DELETE FROM [Bank]  WHERE [id]>?");
  bank->SetWhere("7");
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "DELETE FROM [Bank]  WHERE [id]=?");
  bank->SetWhere("7 /* x */");
  bk->BuildDelete();
  EXPECT_EQ(bk->GetSql(), "");
}

}  // namespace
}  // namespace tav::db
