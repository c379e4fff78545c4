// The names of the record-output accessors: "Notify" (revision log).
// Called once by the database's constructor; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddRecordOutputFamily(CDatabase::RecordOutputMap& map);

}  // namespace tav::db
