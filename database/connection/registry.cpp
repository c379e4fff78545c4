#include "database/connection/registry.h"

#if __has_include("database/recordset/recordset_factories.h")
#include "database/recordset/recordset_factories.h"
#define TAV_HAVE_RECORDSET_FAMILY 1
#endif
#if __has_include("database/record/record_factories.h")
#include "database/record/record_factories.h"
#define TAV_HAVE_RECORD_FAMILY 1
#endif
#if __has_include("database/schema/table_factories.h")
#include "database/schema/table_factories.h"
#define TAV_HAVE_TABLE_FAMILY 1
#endif
#if __has_include("database/compound/record_output_factories.h")
#include "database/compound/record_output_factories.h"
#define TAV_HAVE_RECORD_OUTPUT_FAMILY 1
#endif
#if __has_include("database/compound/merge_factories.h")
#include "database/compound/merge_factories.h"
#define TAV_HAVE_MERGE_FAMILY 1
#endif

namespace tav::db {

void AddRecordsetFactories([[maybe_unused]] CDatabase::RecordsetMap& map) {
#ifdef TAV_HAVE_RECORDSET_FAMILY
  AddRecordsetFamily(map);
#endif
}

void AddRecordFactories([[maybe_unused]] CDatabase::RecordMap& map) {
#ifdef TAV_HAVE_RECORD_FAMILY
  AddRecordFamily(map);
#endif
}

void AddTableFactories([[maybe_unused]] CDatabase::TableMap& map) {
#ifdef TAV_HAVE_TABLE_FAMILY
  AddTableFamily(map);
#endif
}

void AddRecordOutputFactories([[maybe_unused]] CDatabase::RecordOutputMap& map) {
#ifdef TAV_HAVE_RECORD_OUTPUT_FAMILY
  AddRecordOutputFamily(map);
#endif
}

void AddMergeFactories([[maybe_unused]] CDatabase::MergeMap& map) {
#ifdef TAV_HAVE_MERGE_FAMILY
  AddMergeFamily(map);
#endif
}

}  // namespace tav::db
