// The accessor factories of a connection, by kind and name.
//
// The connection's constructor fills its five maps once through the Add...
// functions below; each accessor family contributes its names from a header
// of its own folder, found at compile time:
//   database/recordset/recordset_factories.h     void AddRecordsetFamily(CDatabase::RecordsetMap&)
//   database/record/record_factories.h           void AddRecordFamily(CDatabase::RecordMap&)
//   database/schema/table_factories.h            void AddTableFamily(CDatabase::TableMap&)
//   database/compound/record_output_factories.h  void AddRecordOutputFamily(CDatabase::RecordOutputMap&)
//   database/compound/merge_factories.h          void AddMergeFamily(CDatabase::MergeMap&)
// (all in namespace tav::db). A family inserts its names in registration
// order with MakeAccessor<Class, Interface>; an insert of a name already
// present keeps the first entry. The maps are read-only afterwards, so
// creating accessors needs no lock.
#pragma once

#include <vector>

#include "database/connection/database.h"
#include "database/connection/relation_check.h"

namespace tav::db {

template <class Accessor, class Interface>
Interface* MakeAccessor(IDatabase* db) {
  return new Accessor(db);
}

void AddRecordsetFactories(CDatabase::RecordsetMap& map);
void AddRecordFactories(CDatabase::RecordMap& map);
void AddTableFactories(CDatabase::TableMap& map);
void AddRecordOutputFactories(CDatabase::RecordOutputMap& map);
void AddMergeFactories(CDatabase::MergeMap& map);

// Every table and view the registered accessors use, once each, with the
// database that holds it (the history tables and ArchSystem the archive,
// the rest the main one) and the privileges the server needs on it (all
// four; the CurrentRevision view is only read). The start checks them.
std::vector<SRelationUse> UsedRelations();

}  // namespace tav::db
