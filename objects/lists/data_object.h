// The bases of the data objects that the list templates build on: a data
// object holds one payload; a database object is bound to the main or the
// archive database and names its table; a list object keeps a row count
// and loads, deletes and bulk-inserts rows of its table; a merge object
// keeps the input and result counts of a handbook merge.
//
// The two databases are set once at start-up (CDbObject::SetDatabases)
// and only read afterwards; every object starts bound to the main one. A
// data object is used by one thread at a time; the database work runs
// under the connection's own lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"
#include "database/recordset/list_slice.h"

namespace tav::db {
class IDatabase;
class IRecordset;
class IMerge;
}  // namespace tav::db

namespace tav {

class CTAVDb;

class CDataObject {
 public:
  virtual int32_t GetCount() { return 1; }
  virtual IData* GetData() = 0;
  virtual void SetData(IData* data) = 0;
  virtual const void* GetBuffer();
  virtual uint32_t GetSize();
  virtual ~CDataObject() = default;
};

class CDbObject : public CDataObject {
 public:
  CDbObject();
  ~CDbObject() override = default;
  // Bind the object to the main or the archive database of the pair and
  // answer it.
  virtual CTAVDb* UseMainDb();
  virtual CTAVDb* UseArchiveDb();
  // The logical name under which the object's accessors are created.
  virtual std::string GetTableName() = 0;
  // The open recordset of table on the main or the archive database with
  // the condition where; the caller closes and releases it. A failure is
  // thrown as a CTavException with its code, a missing recordset with
  // E_OUTOFMEMORY.
  virtual db::IRecordset* SelectMain(const char* table, const char* where);
  virtual db::IRecordset* SelectArchive(const char* table, const char* where);

  // The pair that new objects bind to (the wrappers are not owned).
  static void SetDatabases(CTAVDb* main, CTAVDb* archive);
  static CTAVDb* GetMainDb();
  static CTAVDb* GetArchiveDb();
  // The connection losses of the pair's databases so far (a lost
  // connection counts, whether or not it was opened again since), those of
  // them that cost an open transaction, and whether either is away now.
  static uint64_t ConnectionLosses();
  static uint64_t TransactionLosses();
  static bool AnyGone();
  // Whether the driver already knows an open connection of the pair dead
  // (a statement failed on it before anything marked it gone).
  static bool AnyConnectionDead();

  // The database the object is bound to, and its connection.
  CTAVDb* GetDb() const { return db_; }
  db::IDatabase* GetDatabase() const;
  bool IsBoundToArchive() const;

  // The next integer key of the object's own table: one more than its
  // highest id, drawn atomically in the database (db::DrawNextId), so two
  // servers on one database never draw the same key. Failures thrown.
  int32_t NextId();
  // The open recordset of table on the bound database with the condition
  // where; the caller closes and releases it.
  db::IRecordset* Select(const char* table, const char* where);
  // Every row of table that meets where, in the given order, into rows.
  void SelectAll(IData* rows, const char* table, const char* where, const char* order_by, bool descending);

 protected:
  // The recordset of table on the bound database; E_OUTOFMEMORY thrown
  // (CTavException) for none.
  db::IRecordset* CreateRecordset(const std::string& table);
  // The physical parameter table of the bound database, where its
  // counters live: "ArchSystem" on the archive database, else "System".
  const char* CounterTable() const;

  CTAVDb* db_;
};

class CListObject : public CDbObject {
 public:
  int32_t GetCount() override { return count_; }
  virtual void Hook11() {}
  // Replaces the rows by those of the table that meet where; true when
  // at least one row was read. Failures are thrown as a CTavException
  // carrying their code.
  virtual bool Load(const char* where) = 0;
  // Deletes the table's rows that meet where; the held rows stay.
  virtual void DeleteRows(const char* where) = 0;
  virtual std::string GetOrderBy() { return ""; }
  virtual bool IsOrderDescending() { return false; }
  // The compact JSON text of a payload's JSON value: an object for a record,
  // an array for a vector ("[]" when it is empty). A payload without a JSON
  // value (no block) is refused with Poco::InvalidAccessException; the
  // records convert once the JSON layer has installed its mapping.
  virtual std::string ToJsonString(IData* data);
  // Inserts every held row with one statement.
  virtual void InsertAll() = 0;
  // The next slice of a load in slices: up to `rows` more rows of those
  // that meet where appended to the held rows (the first slice replaces
  // them); slice.done once the last is in. A list that is not read in key
  // order is loaded whole by its first slice. Failures as Load's.
  virtual void LoadSlice(const char* where, db::ListSlice& slice, int32_t rows);

  // DELETE of the rows of table that meet where.
  void DeleteWhere(const char* table, const char* where);

 protected:
  int32_t count_ = 0;
};

class MergeObject : public CDbObject {
 public:
  int32_t GetCount() override { return input_count_; }
  virtual void Merge() = 0;
  virtual int32_t GetResultCount() { return result_count_; }
  virtual IData* GetResult() = 0;

  // The merge object of table on the bound database; the caller releases
  // it. E_OUTOFMEMORY thrown (CTavException) when there is none.
  db::IMerge* CreateMerge(const char* table);
  // One merge of the input rows on a merge object the caller holds, the
  // rows as stored going to result; a failure throws its code.
  static void RunMerge(db::IMerge* merge, IData* input, IData* result);
  // Merges the input rows into table through the database's merge object
  // (one merge for all of them), the rows as stored going to result. No
  // merge object for the table: E_OUTOFMEMORY thrown; a failed merge throws
  // its code (CTavException), its rows not kept. The merge object is
  // released on every path.
  void MergeRows(const char* table, IData* input, IData* result);

 protected:
  int32_t input_count_ = 0;
  int32_t result_count_ = 0;
};

}  // namespace tav
