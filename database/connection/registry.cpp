#include "database/connection/registry.h"

#include <set>
#include <string_view>

#include "database/compound/compound_record_factories.h"
#include "database/compound/merge_factories.h"
#include "database/compound/record_output_factories.h"
#include "database/record/record_factories.h"
#include "database/recordset/recordset_factories.h"
#include "database/schema/descriptors.h"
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

std::vector<SRelationUse> UsedRelations() {
  // The compound records, the merges and the outputs reach their rows
  // through the tables and views of these descriptors too.
  std::vector<SRelationUse> out;
  std::set<std::string_view> seen;
  AllDescriptors::ForEach([&]<class D>() {
    const std::string_view name = D::kTableName;
    if (!seen.insert(name).second) return;
    const bool archive = name == "ArchSystem" || name.ends_with("History");
    const char* privileges = name == CCurrentRevisionDescriptor::kTableName ? "SELECT" : "SELECT,INSERT,UPDATE,DELETE";
    out.push_back({std::string(name), archive, privileges});
  });
  return out;
}

}  // namespace tav::db
