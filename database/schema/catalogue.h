// The catalogue of all table descriptors as run-time data, for code that
// walks every table (schema checks, the installer's scripts, diagnostics)
// rather than instantiating a template per descriptor. Built at compile time;
// read-only, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "database/schema/descriptor_tools.h"

namespace tav::db {

struct DescriptorInfo {
  std::string_view descriptor;  // class name, "CAgrDescriptor"
  std::string_view table;       // SQL table name
  std::string_view key;         // key column; empty for CurrentRevision
  std::string_view alt_key;     // merge/output match column; often empty
  std::span<const SColumn> columns;
  int32_t record_size;
  int32_t indicator_slots;
  int32_t timestamp_slots;
  int32_t row_size;
  bool has_table;  // a physical table with a DDL accessor
};

// All 61 descriptors, ordered by class name.
std::span<const DescriptorInfo> DescriptorCatalogue();

// The descriptor of that class name, or null.
const DescriptorInfo* FindDescriptor(std::string_view descriptor);

}  // namespace tav::db
