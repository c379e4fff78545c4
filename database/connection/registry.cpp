#include "database/connection/registry.h"

#include "database/compound/compound_record_factories.h"
#include "database/compound/merge_factories.h"
#include "database/compound/record_output_factories.h"
#include "database/record/record_factories.h"
#include "database/recordset/recordset_factories.h"
#include "database/schema/table_factories.h"

// Each accessor family registers its names from its own folder; a new
// family (record outputs, merges) adds its include and call here.
namespace tav::db {

void AddRecordsetFactories(CDatabase::RecordsetMap& map) {
  AddCompoundRecordsetFamily(map);
  AddRecordsetFamily(map);
}

void AddRecordFactories(CDatabase::RecordMap& map) {
  AddRecordFamily(map);
  AddCompoundRecordFamily(map);
}

void AddTableFactories(CDatabase::TableMap& map) { AddTableFamily(map); }

void AddRecordOutputFactories(CDatabase::RecordOutputMap& map) { AddRecordOutputFamily(map); }

void AddMergeFactories(CDatabase::MergeMap& map) { AddMergeFamily(map); }

}  // namespace tav::db
