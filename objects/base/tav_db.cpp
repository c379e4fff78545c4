/*
 * Creates and tears down the process's two database wrappers, and gives business objects
 * transactions, accessors and kept values on one connection. The pair lives in one static
 * structure, filled step by step so that a failure part-way can be undone by the same routine as a
 * normal release. A transaction begins only after the connection was checked, and reopening is
 * limited to the outermost level. Kept values are validated against process-wide write counters,
 * so a write noted through one wrapper also outdates what the other holds.
 */
#include "objects/base/tav_db.h"

#include <string>

#include "common/errors/exceptions.h"
#include "common/log/logger.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "database/connection/statement_base.h"
#include "database/record/record.h"

using namespace tav::literals;

namespace tav {
namespace {

// The process's pair, touched on the main thread only.
struct DatabasePair {
  // Set before the work starts and cleared again on failure, so it is true after CreateDatabases
  // only when both halves exist.
  bool created = false;
  CTAVDb* main = nullptr;
  CTAVDb* archive = nullptr;
  db::IDatabase* main_db = nullptr;
  db::IDatabase* archive_db = nullptr;
};
DatabasePair g_pair;

std::atomic<uint64_t> g_user_changes{0};
// Writes of a parameter table through any wrapper: both wrappers read the
// participant code from the same table.
std::atomic<uint64_t> g_param_changes{0};

// The parameters whose values stay the same while the server runs.
bool IsSteadyParam(std::string_view name) { return name == "zul_id"; }

ResultCode DefaultFactory(db::IDatabase** out) { return db::CreateDatabase(out); }
CTAVDb::DatabaseFactory g_factory = &DefaultFactory;

void Log(CLogger* log, uint32_t level, std::string_view text) {
  (void)log->Write(level, kLogKernel, std::string(text).c_str());
}

// Deletes the wrappers, then releases the connection objects, each only
// when present.
void DropPair() {
  // The wrappers go first because their destructor still locks and closes the connection object;
  // releasing that object earlier would leave them a dangling pointer.
  delete g_pair.archive;
  g_pair.archive = nullptr;
  delete g_pair.main;
  g_pair.main = nullptr;
  if (g_pair.archive_db) g_pair.archive_db->Release();
  g_pair.archive_db = nullptr;
  if (g_pair.main_db) g_pair.main_db->Release();
  g_pair.main_db = nullptr;
}

}  // namespace

CTAVDb::CTAVDb(db::IDatabase* database) : database_(database) {}

CTAVDb::~CTAVDb() {
  // Kept accessors belong to the open connection and need its lock, so they are released before
  // Close.
  ReleaseKept();
  if (database_) database_->Close();
  database_ = nullptr;
}

void CTAVDb::CreateDatabases() {
  if (g_pair.created) return;
  g_pair.created = true;
  CLogger* log = CLogger::Instance();
  try {
    db::IDatabase* created = nullptr;
    if (Failed(g_factory(&created)) || !created) {
      Log(log, kLogError, "Не удалось создать объект Database"_cp);
      throw CTavException(E_FAIL);
    }
    // Stored at once, so that DropPair can release it if a later step throws.
    g_pair.main_db = created;
    Log(log, kLogInfo, "Объект Database для основной БД создан"_cp);
    (void)g_pair.main_db->SetLogger(log);
    g_pair.main = new CTAVDb(g_pair.main_db);
    Log(log, kLogInfo, "Объект CTAVDb для основной БД создан"_cp);

    // Cleared so that the null check below judges the second factory call and not the main
    // connection left from the first.
    created = nullptr;
    if (Failed(g_factory(&created)) || !created) {
      Log(log, kLogError, "Не удалось создать объект Archive"_cp);
      throw CTavException(E_FAIL);
    }
    g_pair.archive_db = created;
    Log(log, kLogInfo, "Объект Database для архивной БД создан"_cp);
    (void)g_pair.archive_db->SetLogger(log);
    g_pair.archive = new CTAVDb(g_pair.archive_db);
    Log(log, kLogInfo, "Объект CTAVDb для архивной БД создан"_cp);
  } catch (const eutil::CException&) {
    // The exception ends here; callers learn of the failure from IsCreated. A failure at the
    // archive step also drops the finished main half.
    g_pair.created = false;
    DropPair();
  }
}

void CTAVDb::ReleaseDatabases() {
  DropPair();
  g_pair.created = false;
}

bool CTAVDb::IsCreated() { return g_pair.created; }
CTAVDb* CTAVDb::GetMain() { return g_pair.main; }
CTAVDb* CTAVDb::GetArchive() { return g_pair.archive; }
db::IDatabase* CTAVDb::GetMainDatabase() { return g_pair.main_db; }
db::IDatabase* CTAVDb::GetArchiveDatabase() { return g_pair.archive_db; }
void CTAVDb::SetDatabaseFactory(DatabaseFactory factory) { g_factory = factory ? factory : &DefaultFactory; }

void CTAVDb::EnsureConnected() {
  if (!database_) return;
  // Inside an open transaction a reopened connection would carry on the
  // transaction's work in autocommit: the connection is left as it is.
  if (db::AsDatabase(database_)->GetTransactionLevel() > 0) return;
  db::CDatabase* connection = db::AsDatabase(database_);
  // CheckConnection runs only when neither flag has already settled the matter. A connection that
  // is gone, read-only or fails the check is reopened.
  if (!connection->IsGone() && !connection->IsReadOnlySession() && database_->CheckConnection()) return;
  (void)connection->Reconnect();  // a failed reopening is logged by the connection
}

ResultCode CTAVDb::BeginTransaction() {
  if (!database_) return E_FAIL;
  db::CDatabase* connection = db::AsDatabase(database_);
  // Example: at level 1 with a dropped session the check fails, the transaction is marked lost and
  // E_DB_NO_CONNECTION is returned; the level stays 1, so the outer owner still has one level to
  // end.
  if (connection->GetTransactionLevel() > 0) {
    // A nested level: the transaction is lost, never repaired, when its
    // connection went away; the outermost level's end rolls it back.
    if (!connection->IsTransactionConnectionLost() && !database_->CheckConnection())
      connection->MarkTransactionLost(true);
    if (connection->IsTransactionConnectionLost()) return E_DB_NO_CONNECTION;
    return database_->BeginTrans();
  }
  EnsureConnected();
  // EnsureConnected reports nothing, so the open state tells whether the reopening worked.
  if (!database_->IsOpen()) return E_DB_NO_CONNECTION;
  return database_->BeginTrans();
}

ResultCode CTAVDb::Commit() { return database_ ? database_->CommitTrans() : E_FAIL; }
ResultCode CTAVDb::Rollback() { return database_ ? database_->Rollback() : E_FAIL; }

db::IRecord* CTAVDb::CreateRecord(const char* name) {
  return database_ ? database_->CreateRecord(name ? name : "") : nullptr;
}
db::IRecordset* CTAVDb::CreateRecordset(const char* name) {
  return database_ ? database_->CreateRecordset(name ? name : "") : nullptr;
}
db::IRecordOutput* CTAVDb::CreateRecordOutput(const char* name) {
  return database_ ? database_->CreateRecordOutput(name ? name : "") : nullptr;
}
db::IMerge* CTAVDb::CreateMerge(const char* name) {
  return database_ ? database_->CreateMerge(name ? name : "") : nullptr;
}

db::IRecord* CTAVDb::KeptRecord(const std::string& name) {
  if (!database_) return nullptr;
  // The lock covers both lookup and creation, so two threads asking for the same name cannot each
  // create an accessor.
  db::OperationLock lock(database_);
  const auto it = kept_records_.find(name);
  if (it != kept_records_.end()) return it->second;
  db::IRecord* record = database_->CreateRecord(name.c_str());
  // A null result is not kept, so an unknown name is asked for again on the next call.
  if (record) kept_records_.emplace(name, record);
  return record;
}

void CTAVDb::ReleaseKept() {
  if (!database_) return;
  db::OperationLock lock(database_);
  for (auto& [name, record] : kept_records_) record->Release();
  kept_records_.clear();
  kept_params_.clear();
}

bool CTAVDb::FindKeptParam(const std::string& name, std::string& value) {
  if (!database_ || !IsSteadyParam(name)) return false;
  db::OperationLock lock(database_);
  const auto it = kept_params_.find(name);
  // A value kept at count 4 is served while the count is 4; one noted parameter write makes it 5,
  // and the caller must read the value again.
  if (it == kept_params_.end() || it->second.changes != g_param_changes.load()) return false;
  value = it->second.value;
  return true;
}

void CTAVDb::KeepParam(const std::string& name, const std::string& value, uint64_t changes) {
  if (!database_ || !IsSteadyParam(name)) return;
  db::OperationLock lock(database_);
  // The count comes from before the read. If it was 4 and a write made it 5 meanwhile, the entry
  // is stored with 4 and never matches, so a possibly outdated value is not served.
  kept_params_[name] = KeptParam{value, changes};
}

uint64_t CTAVDb::ParamChanges() { return g_param_changes.load(); }

void CTAVDb::NoteWrite(const std::string& table) {
  // Names are compared exactly, so callers must pass the table name in this spelling.
  if (table == "User") g_user_changes.fetch_add(1);
  if (table == "System" || table == "ArchSystem") g_param_changes.fetch_add(1);
}

uint64_t CTAVDb::UserChanges() { return g_user_changes.load(); }

}  // namespace tav
