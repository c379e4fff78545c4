#include "common/records/record_tables.h"

namespace tavdata {

const StoredTable* TableOf(const CompoundLayout& layout, const FieldInfo& field) {
  if (field.name == layout.key) return layout.tables.empty() ? nullptr : &layout.tables.front();
  for (const StoredTable& t : layout.tables)
    if (field.offset >= t.begin && field.offset < t.end) return &t;
  return nullptr;
}

std::vector<const FieldInfo*> TableColumns(const CompoundLayout& layout, const StoredTable& table) {
  std::vector<const FieldInfo*> columns;
  const FieldInfo* key = layout.record->Find(layout.key);
  if (key != nullptr) columns.push_back(key);
  for (const FieldInfo& f : layout.record->Fields())
    if (&f != key && f.offset >= table.begin && f.offset < table.end) columns.push_back(&f);
  return columns;
}

std::vector<const FieldInfo*> LogicalColumns(const CompoundLayout& layout) {
  std::vector<const FieldInfo*> columns;
  for (const FieldInfo& f : layout.record->Fields())
    if (TableOf(layout, f) != nullptr) columns.push_back(&f);
  return columns;
}

const StoredTable* FindTable(const CompoundLayout& layout, std::string_view name) {
  for (const StoredTable& t : layout.tables)
    if (t.table == name || t.archiveTable == name) return &t;
  return nullptr;
}

}  // namespace tavdata
