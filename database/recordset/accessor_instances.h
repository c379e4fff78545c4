// The accessor templates over the descriptors, instantiated once in the
// database library instead of in every unit that uses them: CStatement<D>,
// CRecord<D> and CRecordset<D> for every descriptor, CTable<D> for every
// physical table. The instances live in accessor_instances_*.cpp, a part
// of the descriptors each, so that they build side by side. Include this
// header where many accessors are created (the registry, the builders'
// tests); units that do not see it instantiate what they use themselves.
#pragma once

#include "database/record/record.h"
#include "database/recordset/recordset.h"
#include "database/schema/descriptors.h"
#include "database/schema/table.h"

namespace tav::db {

#define TAV_EXTERN_ACCESSORS(D)            \
  extern template class CStatement<D>;     \
  extern template class CRecord<D>;        \
  extern template class CRecordset<D>;
#define TAV_EXTERN_TABLE(D) extern template class CTable<D>;
TAV_ALL_DESCRIPTORS(TAV_EXTERN_ACCESSORS)
TAV_TABLE_DESCRIPTORS(TAV_EXTERN_TABLE)
#undef TAV_EXTERN_ACCESSORS
#undef TAV_EXTERN_TABLE

}  // namespace tav::db
