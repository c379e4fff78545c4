// Tests only: a database of its own with the whole schema of a
// one-database installation (live and history tables, System and
// ArchSystem, the revision sequences), the main and the archive connection
// on it, each behind a CTAVDb, bound as the object layer's pair, and a
// real server log. A test that clears united_ in its constructor gets a
// second such database for the archive connection, so it sees which of
// the two a write went to (ArchiveSql reads the archive one). Also the
// moment the user and session tests set the clock to.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "database/connection/database.h"
#include "database/connection/test_support.h"
#include "objects/base/tav_db.h"
#include "objects/lists/data_object.h"
#include "platform/system_time.h"
#include "tests/support/private_db.h"

namespace tav::test {

// 2026-03-10 12:00:00, a Tuesday.
inline SYSTEMTIME Noon() {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDayOfWeek = 2;
  t.wDay = 10;
  t.wHour = 12;
  return t;
}

// A connection of its own on the database, logging into log.
inline db::IDatabase* OpenConnection(const std::string& name, ILogger* log) {
  db::IDatabase* db = nullptr;
  EXPECT_EQ(db::CreateDatabase(&db), S_OK);
  db->SetDSN(tavtest::ConnectionString(name).c_str());
  EXPECT_EQ(db->Open(db->GetDSN().c_str()), S_OK);
  if (log) {
    EXPECT_EQ(db->SetLogger(log), S_OK);
  }
  return db;
}

class ObjectDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavtest::PrivateDb();
    name_ = tavtest::CreateSchemaDatabase("obj", "ZUL01");
    archive_name_ = united_ ? name_ : tavtest::CreateSchemaDatabase("objarch", "ZUL01");
    main_db_ = OpenConnection(name_, log_.logger());
    archive_db_ = OpenConnection(archive_name_, log_.logger());
    main_ = std::make_unique<CTAVDb>(main_db_);
    archive_ = std::make_unique<CTAVDb>(archive_db_);
    CDbObject::SetDatabases(main_.get(), archive_.get());
  }
  void TearDown() override {
    CDbObject::SetDatabases(nullptr, nullptr);
    archive_.reset();
    main_.reset();
    archive_db_->Release();
    main_db_->Release();
  }
  // psql's answer without the trailing line end, on the main database.
  std::string Sql(const std::string& sql) { return SqlOn(name_, sql); }
  // The same on the archive database.
  std::string ArchiveSql(const std::string& sql) { return SqlOn(archive_name_, sql); }
  std::string SqlOn(const std::string& database, const std::string& sql) {
    std::string out = tavtest::Psql(database, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  bool united_ = true;  // both connections on the one database
  db::test::TempLog log_;
  std::string name_;
  std::string archive_name_;
  db::IDatabase* main_db_ = nullptr;
  db::IDatabase* archive_db_ = nullptr;
  std::unique_ptr<CTAVDb> main_;
  std::unique_ptr<CTAVDb> archive_;
};

}  // namespace tav::test
