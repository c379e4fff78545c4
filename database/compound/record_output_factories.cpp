#include "database/compound/record_output_factories.h"

#include "database/compound/revision_records.h"
#include "database/connection/registry.h"

namespace tav::db {

void AddRecordOutputFamily(CDatabase::RecordOutputMap& map) {
  map.emplace("Notify", &MakeAccessor<CRevisionRec, IRecordOutput>);
}

}  // namespace tav::db
