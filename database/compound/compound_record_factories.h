// The names of the accessors of this folder. Records: "Agreement",
// "AgreementHistory", "Amendment", "AmendmentHistory", "CurrentRevision",
// "Bank", "Depo", "Message"
// (after the plain records); recordsets: "Notify" (before the plain
// recordsets, whose "Notify" it replaces). Called once by the database's
// constructor; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddCompoundRecordFamily(CDatabase::RecordMap& map);
void AddCompoundRecordsetFamily(CDatabase::RecordsetMap& map);

}  // namespace tav::db
