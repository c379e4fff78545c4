// The record names of the compound records: "Agreement",
// "AgreementHistory", "Amendment", "AmendmentHistory". Called once by the
// database's constructor, after the plain records; any thread.
#pragma once

#include "database/connection/database.h"

namespace tav::db {

void AddCompoundRecordFamily(CDatabase::RecordMap& map);

}  // namespace tav::db
