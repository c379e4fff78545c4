/*
 * Fills the maps from which a database makes its accessors: an entry pairs a table name, as later
 * given to CreateRecord, with the address of a MakeAccessor instance for one class, so registering
 * creates no accessor.
 */
#include "database/compound/compound_record_factories.h"

#include "database/compound/compound_record.h"
#include "database/compound/identity_records.h"
#include "database/compound/revision_records.h"
#include "database/connection/registry.h"
#include "database/recordset/accessor_instances.h"

namespace tav::db {

void AddCompoundRecordFamily(CDatabase::RecordMap& map) {
  map.emplace("Agreement", &MakeAccessor<CAgreementRec, IRecord>);
  map.emplace("AgreementHistory", &MakeAccessor<CAgreementHistoryRec, IRecord>);
  map.emplace("Amendment", &MakeAccessor<CAmendmentRec, IRecord>);
  map.emplace("AmendmentHistory", &MakeAccessor<CAmendmentHistoryRec, IRecord>);
  map.emplace("CurrentRevision", &MakeAccessor<CLifeNumRec, IRecord>);
  map.emplace("RevisionLock", &MakeAccessor<CRevisionLockRec, IRecord>);
  map.emplace("RevisionEntry", &MakeAccessor<CRevisionEntryRec, IRecord>);
  map.emplace("Bank", &MakeAccessor<CBankRec, IRecord>);
  map.emplace("Depo", &MakeAccessor<CDepoRec, IRecord>);
  map.emplace("Message", &MakeAccessor<CMessageRec, IRecord>);
}

void AddCompoundRecordsetFamily(CDatabase::RecordsetMap& map) {
  // emplace keeps an entry already present under the name, so this one counts only if it is added
  // before the plain "Notify".
  map.emplace("Notify", &MakeAccessor<CRevisionRset, IRecordset>);
}

}  // namespace tav::db
