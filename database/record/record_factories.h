// The record names under which a database creates its single-row
// accessors: CRecord<D> for every descriptor with a plain accessor. The
// named subclasses of the compound records add their own names from
// database/compound/compound_record_factories.h when that folder is built.
// Called once by the database's constructor; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddRecordFamily(CDatabase::RecordMap& map);

}  // namespace tav::db
