/*
 * Binds data objects to one of two process-wide databases and runs their selects, deletes, key
 * draws and merges there. SetDatabases has to run before objects are constructed, since the
 * constructor copies the main pointer and later calls work on that copy until the object is
 * rebound. Each operation creates a recordset or merge object by table name, sets it up and turns
 * a failed result into an exception. Select hands its open recordset to the caller, while the
 * other operations give back what they create before they return or throw.
 */
#include "objects/lists/data_object.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include <atomic>
#include <sstream>
#include <utility>

#include "common/errors/exceptions.h"
#include "database/compound/merge.h"
#include "database/connection/database.h"
#include "database/record/counter_draw.h"
#include "database/recordset/recordset.h"
#include "objects/base/tav_db.h"

namespace tav {
namespace {

// Neither pointer is owned: the wrappers must outlive the objects that have copied them.
std::atomic<CTAVDb*> g_main{nullptr};
std::atomic<CTAVDb*> g_archive{nullptr};

// Closes and releases a recordset unless it is handed on: a failed or
// thrown Select gives the half-open statement back before the failure
// travels on.
class OpenRecordset {
 public:
  explicit OpenRecordset(db::IRecordset* rs) : rs_(rs) {}
  ~OpenRecordset() {
    if (!rs_) return;
    rs_->Close();
    rs_->Release();
  }
  OpenRecordset(const OpenRecordset&) = delete;
  OpenRecordset& operator=(const OpenRecordset&) = delete;
  db::IRecordset* operator->() const { return rs_; }
  // Clearing the member makes the destructor do nothing, so closing and releasing pass to the
  // caller.
  db::IRecordset* HandOn() { return std::exchange(rs_, nullptr); }

 private:
  db::IRecordset* rs_;
};

// An unset database and a refused recordset end alike, in E_OUTOFMEMORY. Null table or condition
// texts are passed on as empty strings.
db::IRecordset* SelectOn(CTAVDb* db, const char* table, const char* where) {
  db::IRecordset* created = db ? db->CreateRecordset(table ? table : "") : nullptr;
  if (!created) ThrowResult(E_OUTOFMEMORY);
  OpenRecordset rs(created);
  rs->SetWhere(where ? where : "");
  ThrowIfFailed(rs->Select());
  return rs.HandOn();
}

}  // namespace

const void* CDataObject::GetBuffer() {
  IData* d = GetData();
  return d ? d->GetData() : nullptr;
}

uint32_t CDataObject::GetSize() {
  IData* d = GetData();
  return d ? d->GetSize() : 0;
}

void CDbObject::SetDatabases(CTAVDb* main, CTAVDb* archive) {
  g_main = main;
  g_archive = archive;
}
CTAVDb* CDbObject::GetMainDb() { return g_main; }
CTAVDb* CDbObject::GetArchiveDb() { return g_archive; }

// Sums over both databases, skipping one that is unset or has no connection: 2 losses on main and
// 1 on the archive give 3.
uint64_t CDbObject::ConnectionLosses() {
  uint64_t losses = 0;
  for (CTAVDb* d : {g_main.load(), g_archive.load()})
    if (d && d->GetDatabase()) losses += db::AsDatabase(d->GetDatabase())->LossCount();
  return losses;
}

uint64_t CDbObject::TransactionLosses() {
  uint64_t losses = 0;
  for (CTAVDb* d : {g_main.load(), g_archive.load()})
    if (d && d->GetDatabase()) losses += db::AsDatabase(d->GetDatabase())->TransactionLossCount();
  return losses;
}

bool CDbObject::AnyConnectionDead() {
  for (CTAVDb* d : {g_main.load(), g_archive.load()}) {
    db::IDatabase* database = d ? d->GetDatabase() : nullptr;
    // IsOpen is asked first, so a connection that is not open does not count as dead.
    if (database && database->IsOpen() && db::AsDatabase(database)->IsConnectionDead()) return true;
  }
  return false;
}

bool CDbObject::AnyGone() {
  for (CTAVDb* d : {g_main.load(), g_archive.load()})
    if (d && d->GetDatabase() && db::AsDatabase(d->GetDatabase())->IsGone()) return true;
  return false;
}

CDbObject::CDbObject() : db_(GetMainDb()) {}
CTAVDb* CDbObject::UseMainDb() { return db_ = GetMainDb(); }
CTAVDb* CDbObject::UseArchiveDb() { return db_ = GetArchiveDb(); }

db::IDatabase* CDbObject::GetDatabase() const { return db_ ? db_->GetDatabase() : nullptr; }
// If both slots hold the same wrapper, the object counts as bound to main, and CounterTable then
// answers "System".
bool CDbObject::IsBoundToArchive() const { return db_ && db_ == GetArchiveDb() && db_ != GetMainDb(); }
const char* CDbObject::CounterTable() const { return IsBoundToArchive() ? "ArchSystem" : "System"; }

db::IRecordset* CDbObject::SelectMain(const char* table, const char* where) {
  return SelectOn(GetMainDb(), table, where);
}
db::IRecordset* CDbObject::SelectArchive(const char* table, const char* where) {
  return SelectOn(GetArchiveDb(), table, where);
}
db::IRecordset* CDbObject::Select(const char* table, const char* where) { return SelectOn(db_, table, where); }

// Reads the rows in one go into the caller's payload; unlike Select, it leaves no open recordset
// for the caller to close.
void CDbObject::SelectAll(IData* rows, const char* table, const char* where, const char* order_by, bool descending) {
  db::CRecordsetHolder rs(CreateRecordset(table ? table : ""));
  rs->SetWhere(where ? where : "");
  rs->SetOrderBy(order_by ? order_by : "");
  rs->SetDescending(descending);
  ThrowIfFailed(rs->SelectAll(rows));
}

// The recordset serves just to translate the logical name and is never selected; its scope ends
// before the draw. CreateRecordset also throws for an unbound object, so the draw is not reached
// without a database wrapper.
int32_t CDbObject::NextId() {
  std::string table;
  {
    // The physical table behind the object's name.
    db::CRecordsetHolder rs(CreateRecordset(GetTableName()));
    table = rs->GetTableName();
  }
  int32_t id = 0;
  ThrowIfFailed(db::DrawNextId(GetDatabase(), CounterTable(), table.c_str(), &id));
  return id;
}

db::IRecordset* CDbObject::CreateRecordset(const std::string& table) {
  db::IRecordset* rs = db_ ? db_->CreateRecordset(table.c_str()) : nullptr;
  if (!rs) ThrowResult(E_OUTOFMEMORY);
  return rs;
}

std::string CListObject::ToJsonString(IData* data) {
  if (!data) ThrowResult(E_POINTER);
  const Poco::Dynamic::Var value = data->ToJson();
  // An empty Var means no value at all; an array without elements is a value and passes.
  if (value.isEmpty()) throw Poco::InvalidAccessException("Can not convert empty value.");
  // Compact text: one line, keys in byte order.
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(value, out);
  return out.str();
}

// Fallback for lists without slicing of their own: the first call loads everything, whatever rows
// says. Load's answer is dropped because finding no rows also completes the load. If Load throws,
// both flags stay unset and a further call loads again.
void CListObject::LoadSlice(const char* where, db::ListSlice& slice, int32_t /*rows*/) {
  if (slice.done) return;
  (void)Load(where);
  slice.started = true;
  slice.done = true;
}

// Neither the held payload nor count_ changes: with five rows held and two of them deleted, the
// count stays 5 until the next Load.
void CListObject::DeleteWhere(const char* table, const char* where) {
  db::IRecordset* rs = db_ ? db_->CreateRecordset(table ? table : "") : nullptr;
  if (!rs) ThrowResult(E_OUTOFMEMORY);
  db::CRecordsetHolder owner(rs);
  rs->SetWhere(where ? where : "");
  ThrowIfFailed(rs->DeleteWhere());
}

db::IMerge* MergeObject::CreateMerge(const char* table) {
  db::IMerge* merge = db_ ? db_->CreateMerge(table ? table : "") : nullptr;
  if (!merge) ThrowResult(E_OUTOFMEMORY);
  return merge;
}

// Does not release merge, so a caller can run several deliveries on one object. The input is set
// before Merge is called with it.
void MergeObject::RunMerge(db::IMerge* merge, IData* input, IData* result) {
  if (!merge) ThrowResult(E_FAIL);
  ThrowIfFailed(merge->SetData(input));
  ThrowIfFailed(merge->Merge(input, result));
}

void MergeObject::MergeRows(const char* table, IData* input, IData* result) {
  db::IMerge* merge = CreateMerge(table);
  // Built once the merge object is known to exist; its destructor releases that object whether
  // RunMerge returns or throws.
  struct Release {
    db::IMerge* merge;
    ~Release() { merge->Release(); }
  } release{merge};
  // One merge for all input rows; the result receives the rows as stored.
  RunMerge(merge, input, result);
}

}  // namespace tav
