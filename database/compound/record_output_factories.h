// The names of the record-output accessors: "Notify" (revision log),
// "Message", "MessageHistory" (message journal) and "Trash".
// Called once by the database's constructor; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddRecordOutputFamily(CDatabase::RecordOutputMap& map);

}  // namespace tav::db
