#include "database/compound/record_output_factories.h"

#include "database/compound/message_records.h"
#include "database/compound/revision_records.h"
#include "database/compound/trash_record.h"
#include "database/connection/registry.h"
#include "database/recordset/accessor_instances.h"

namespace tav::db {

void AddRecordOutputFamily(CDatabase::RecordOutputMap& map) {
  map.emplace("Notify", &MakeAccessor<CRevisionRec, IRecordOutput>);
  map.emplace("Message", &MakeAccessor<CMessageRecOutput, IRecordOutput>);
  map.emplace("MessageHistory", &MakeAccessor<CMessageHistoryRecOutput, IRecordOutput>);
  map.emplace("Trash", &MakeAccessor<CTrashRecOutput, IRecordOutput>);
}

}  // namespace tav::db
