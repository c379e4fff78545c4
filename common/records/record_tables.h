// How a record that is stored over several tables maps onto them: the
// agreement and the amendment records each spread their fields over six
// physical tables (with archive twins) and are listed whole by a logical
// table. The layouts are constant data; the column lists are derived from
// the record's field table, so no field list is written twice.
// Read-only: safe on any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/records/record_fields.h"

namespace tavdata {

// One physical table: the record's fields whose offsets lie in [begin, end),
// after the key field, which every table of the record holds.
struct StoredTable {
  std::string_view table;         // live database
  std::string_view archiveTable;  // archive database
  uint32_t begin;
  uint32_t end;
};

struct CompoundLayout {
  const RecordInfo* record;
  std::string_view key;             // primary key field of every table
  std::string_view logical;         // logical table listing every stored field
  std::string_view logicalArchive;  // its archive twin
  std::span<const StoredTable> tables;
  std::span<const std::string_view> required;         // NOT NULL in the logical table
  std::span<const std::string_view> requiredArchive;  // NOT NULL in its archive twin
};

// The table that stores a field (the key: the first table), or null for a
// field that is stored nowhere.
const StoredTable* TableOf(const CompoundLayout& layout, const FieldInfo& field);

// The columns of one table in record order: the key, then the table's fields.
std::vector<const FieldInfo*> TableColumns(const CompoundLayout& layout, const StoredTable& table);

// The columns of the logical table: every stored field, in record order.
std::vector<const FieldInfo*> LogicalColumns(const CompoundLayout& layout);

// The table of that live or archive name, or null.
const StoredTable* FindTable(const CompoundLayout& layout, std::string_view name);

}  // namespace tavdata
