/*
 * Maps table names to functions that create merge accessors; no accessor is created here.
 */
#include "database/compound/merge_factories.h"

#include "database/compound/merge.h"
#include "database/connection/registry.h"
#include "database/recordset/accessor_instances.h"

namespace tav::db {

void AddMergeFamily(CDatabase::MergeMap& map) {
  map.emplace("Bank", &MakeAccessor<CBankMerge, IMerge>);
  // Tables registered with plain CMerge use the template's shape, so a matched row keeps its last
  // column; a different column choice needs a subclass overriding Shape().
  map.emplace("Country", &MakeAccessor<CMerge<CCountryDescriptor>, IMerge>);
  map.emplace("Currency", &MakeAccessor<CMerge<CCurrencyDescriptor>, IMerge>);
  map.emplace("Issue", &MakeAccessor<CIssueMerge, IMerge>);
  map.emplace("Part", &MakeAccessor<CMerge<CPartDescriptor>, IMerge>);
  map.emplace("SecurityIssue", &MakeAccessor<CSecurityIssueMerge, IMerge>);
  map.emplace("Depo", &MakeAccessor<CDepoMerge, IMerge>);
  map.emplace("Trade", &MakeAccessor<CTradeMerge, IMerge>);
}

}  // namespace tav::db
