#include "objects/lists/data_object.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include <atomic>
#include <sstream>

#include "database/connection/database.h"
#include "database/recordset/recordset.h"

namespace tav {
namespace {

std::atomic<db::IDatabase*> g_main{nullptr};
std::atomic<db::IDatabase*> g_archive{nullptr};

db::IRecordset* SelectOn(db::IDatabase* db, const char* table, const char* where) {
  db::IRecordset* rs = db ? db->CreateRecordset(table ? table : "") : nullptr;
  if (!rs) throw E_OUTOFMEMORY;
  rs->SetWhere(where ? where : "");
  ResultCode r = E_FAIL;
  try {
    r = rs->Select();
  } catch (ResultCode code) {
    r = code;
  }
  if (Failed(r)) {
    // The half-open statement is given back before the failure travels on.
    rs->Close();
    rs->Release();
    throw r;
  }
  return rs;
}

}  // namespace

void SetObjectDatabases(db::IDatabase* main, db::IDatabase* archive) {
  g_main = main;
  g_archive = archive;
}
db::IDatabase* MainObjectDatabase() { return g_main; }
db::IDatabase* ArchiveObjectDatabase() { return g_archive; }

const void* CDataObject::GetBuffer() {
  IData* d = GetData();
  return d ? d->GetData() : nullptr;
}

uint32_t CDataObject::GetSize() {
  IData* d = GetData();
  return d ? d->GetSize() : 0;
}

CDbObject::CDbObject() : db_(MainObjectDatabase()) {}
void CDbObject::UseMainDb() { db_ = MainObjectDatabase(); }
void CDbObject::UseArchiveDb() { db_ = ArchiveObjectDatabase(); }

db::IRecordset* CDbObject::SelectMain(const char* table, const char* where) {
  return SelectOn(MainObjectDatabase(), table, where);
}
db::IRecordset* CDbObject::SelectArchive(const char* table, const char* where) {
  return SelectOn(ArchiveObjectDatabase(), table, where);
}

db::IRecordset* CDbObject::CreateRecordset(const std::string& table) {
  db::IRecordset* rs = db_ ? db_->CreateRecordset(table.c_str()) : nullptr;
  if (!rs) throw E_OUTOFMEMORY;
  return rs;
}

std::string CListObject::ToJsonString(IData* data) {
  if (!data) throw E_POINTER;
  const Poco::Dynamic::Var value = data->ToJson();
  if (value.isEmpty()) throw Poco::InvalidAccessException("Can not convert empty value.");
  // Compact text: one line, keys in byte order.
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(value, out);
  return out.str();
}

void CListObject::DeleteWhere(const char* table, const char* where) {
  db::IRecordset* rs = db_ ? db_->CreateRecordset(table ? table : "") : nullptr;
  if (!rs) throw E_OUTOFMEMORY;
  db::CRecordsetHolder owner(rs);
  rs->SetWhere(where ? where : "");
  ResultCode r = rs->DeleteWhere();
  if (Failed(r)) throw r;
}

void MergeObject::MergeRows(const char* table, IData* /*input*/, IData* /*result*/) {
  db::IMerge* merge = db_ ? db_->CreateMerge(table ? table : "") : nullptr;
  if (!merge) throw E_OUTOFMEMORY;
  // Binding the rows and running the MERGE belong to the merge family,
  // which registers no merge object yet.
  throw E_FAIL;
}

}  // namespace tav
