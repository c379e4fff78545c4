// The recordset family of the connection's accessor registry: one
// multi-row accessor per descriptor, under its name. "Agreement" and
// "AgreementHistory" name the agreement list rows, "Param" and "ArchParam"
// the parameter tables, "Notify" the revision rows; the whole agreement
// rows, the archive status rows and the current revision have no recordset.
#pragma once

#include <string_view>

#include "database/connection/registry.h"
#include "database/recordset/accessor_instances.h"
#include "database/schema/descriptors.h"

namespace tav::db {

// The name under which the recordset of D is created; null for none.
template <class D>
constexpr const char* RecordsetFactoryName() {
  if constexpr (std::is_same_v<D, CAgreementDescriptor> || std::is_same_v<D, CAgreementHistoryDescriptor> ||
                std::is_same_v<D, CArchAgrStatusDescriptor> || std::is_same_v<D, CCurrentRevisionDescriptor>) {
    return nullptr;
  } else if constexpr (std::is_same_v<D, CAgrListDescriptor>) {
    return "Agreement";
  } else if constexpr (std::is_same_v<D, CAgrListHistoryDescriptor>) {
    return "AgreementHistory";
  } else if constexpr (std::is_same_v<D, CAgrStatusDescriptor>) {
    return "AgrStatus";
  } else if constexpr (std::is_same_v<D, CFreedocShortDescriptor>) {
    return "FreedocShort";
  } else if constexpr (std::is_same_v<D, CFreedocShortHistoryDescriptor>) {
    return "FreedocShortHistory";
  } else if constexpr (std::is_same_v<D, CParamDescriptor>) {
    return "Param";
  } else if constexpr (std::is_same_v<D, CArchParamDescriptor>) {
    return "ArchParam";
  } else {
    return D::kTableName;
  }
}

inline void AddRecordsetFamily(CDatabase::RecordsetMap& map) {
  AllDescriptors::ForEach([&]<class D>() {
    if constexpr (RecordsetFactoryName<D>() != nullptr)
      map.emplace(RecordsetFactoryName<D>(), &MakeAccessor<CRecordset<D>, IRecordset>);
  });
}

}  // namespace tav::db
