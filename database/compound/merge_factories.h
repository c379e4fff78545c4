// The names of the handbook merges: "Bank", "Country", "Currency", "Depo",
// "Issue", "Part", "SecurityIssue", "Trade". Called once by the database's
// constructor; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddMergeFamily(CDatabase::MergeMap& map);

}  // namespace tav::db
