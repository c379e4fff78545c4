// CTAVDb: the object layer's handle on one database connection (the main
// or the archive database), and the once-only creation and release of the
// process's pair of them.
//
// The pair is created by CreateDatabases at start-up and released by
// ReleaseDatabases at clean-up, both on the main thread; every business
// object is bound to one of the two wrappers and reaches its connection
// through it. A wrapper does not own its connection object: destroying the
// wrapper closes the connection, ReleaseDatabases releases it.
// Threads: the transaction and accessor operations run under the
// connection's own lock; so do the kept accessors and the kept parameter
// values, which the wrapper guards with that lock.
//
// Kept accessors: a record accessor is created once per name and kept for
// the wrapper's life, so that the statements it keeps prepared serve every
// later request on the connection (a reopened connection prepares them
// again). The wrapper also keeps the values of the parameters that do not
// change while the server runs (the participant code), dropped by any
// write of the parameter table through the object layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "common/errors/result_codes.h"

namespace tav::db {
class IDatabase;
class IRecord;
class IRecordset;
class IRecordOutput;
class IMerge;
}  // namespace tav::db

namespace tav {

class CTAVDb {
 public:
  // How a connection object is made; the server's default is the real
  // driver manager's. Answers S_OK with the object, or a failure.
  using DatabaseFactory = ResultCode (*)(db::IDatabase** out);

  explicit CTAVDb(db::IDatabase* database);
  // Closes the wrapped connection (it is not released here).
  virtual ~CTAVDb();
  CTAVDb(const CTAVDb&) = delete;
  CTAVDb& operator=(const CTAVDb&) = delete;

  db::IDatabase* GetDatabase() const { return database_; }

  // Creates the main and the archive connection objects and their
  // wrappers, once: a second call while a pair exists does nothing. A
  // failure logs its line, leaves nothing behind and clears the once-flag,
  // so IsCreated tells the caller how it went.
  static void CreateDatabases();
  // Deletes the archive wrapper, then the main wrapper, then releases the
  // archive and the main connection objects.
  static void ReleaseDatabases();
  static bool IsCreated();
  static CTAVDb* GetMain();
  static CTAVDb* GetArchive();
  // The connection objects under the pair, for the application to open.
  static db::IDatabase* GetMainDatabase();
  static db::IDatabase* GetArchiveDatabase();
  // Replaces the factory CreateDatabases uses (null: the default).
  static void SetDatabaseFactory(DatabaseFactory factory);

  // Outside a transaction: reopens the connection with its stored data
  // source when the connection check fails. Inside one it does nothing.
  void EnsureConnected();
  // Begins one level of the connection's (nested) transaction. At the
  // outermost level the connection is checked and reopened first; when it
  // cannot be reopened the begin fails with E_DB_NO_CONNECTION. At an inner
  // level a connection that went away is never reopened: the transaction is
  // marked lost and the begin fails with E_DB_NO_CONNECTION.
  [[nodiscard]] ResultCode BeginTransaction();
  [[nodiscard]] ResultCode Commit();
  [[nodiscard]] ResultCode Rollback();

  // The accessors of the wrapped connection by name; null for a name it
  // does not know.
  db::IRecord* CreateRecord(const char* name);
  db::IRecordset* CreateRecordset(const char* name);
  db::IRecordOutput* CreateRecordOutput(const char* name);
  db::IMerge* CreateMerge(const char* name);

  // The accessor of that name kept by the wrapper (created on first use,
  // released with the wrapper); null for a name the connection does not
  // know. The caller holds the connection lock while it uses it and never
  // releases it.
  db::IRecord* KeptRecord(const std::string& name);

  // The kept value of a parameter that does not change while the server
  // runs ("zul_id"); false when it is not kept (not read yet, or not such a
  // parameter). KeepParam stores a value read from the database.
  bool FindKeptParam(const std::string& name, std::string& value);
  // changes: ParamChanges() taken before the value was read, so that a
  // write in between leaves the value unkept.
  void KeepParam(const std::string& name, const std::string& value, uint64_t changes);
  static uint64_t ParamChanges();

  // A row of the table was written through the object layer: the kept
  // parameter values of every wrapper go with a write of a parameter
  // table, and a write of the users' table counts one more user change.
  void NoteWrite(const std::string& table);
  // The count of user-table writes noted so far, in every wrapper of the
  // process: a user row kept elsewhere is good while it stays the same.
  static uint64_t UserChanges();

 private:
  // Releases the kept accessors (before the connection closes).
  void ReleaseKept();

  db::IDatabase* database_;
  std::map<std::string, db::IRecord*, std::less<>> kept_records_;
  struct KeptParam {
    std::string value;
    uint64_t changes = 0;  // the parameter writes counted when it was read
  };
  std::map<std::string, KeptParam, std::less<>> kept_params_;
};

}  // namespace tav
