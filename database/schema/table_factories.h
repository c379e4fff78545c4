// The table family of the connection's accessor registry: one DDL accessor
// per physical table, under the table name, except System ("Param") and
// ArchSystem ("ArchParam").
#pragma once

#include <string_view>

#include "database/connection/registry.h"
#include "database/schema/descriptors.h"
#include "database/recordset/accessor_instances.h"

namespace tav::db {

template <class D>
constexpr const char* TableFactoryName() {
  if (std::string_view(D::kTableName) == "System") return "Param";
  if (std::string_view(D::kTableName) == "ArchSystem") return "ArchParam";
  return D::kTableName;
}

inline void AddTableFamily(CDatabase::TableMap& map) {
  TableDescriptors::ForEach([&]<class D>() { map.emplace(TableFactoryName<D>(), &MakeAccessor<CTable<D>, ITable>); });
}

}  // namespace tav::db
