// CTrashRecOutput: the record-output accessor "Trash", the store of received
// messages that could not be processed.
//
// Its insert adds the row only when no row with the same msg_id is stored
// and hands back the row it added: none when the message was stored before,
// which leaves the stored row unchanged and still answers success. The id
// is the caller's (all seven columns are bound). Every other operation is
// the template's. Threads: as CRecordOutput.
#pragma once

#include "database/compound/record_output.h"
#include "database/schema/descriptors.h"

namespace tav::db {

class CTrashRecOutput : public CRecordOutput<CTrashDescriptor> {
  using Base = CRecordOutput<CTrashDescriptor>;

 public:
  using Base::Base;

  // SQL Server: MERGE ... WHEN NOT MATCHED THEN INSERT; PostgreSQL: INSERT
  // ... ON CONFLICT ([msg_id]) DO NOTHING.
  void BuildInsert() override {
    const std::string match = BracketedName(CTrashDescriptor::kAltKeyName);
    if (ForPostgreSql()) {
      this->sql_ = "INSERT INTO " + QuotedTable() + " (" + AllColumns() + ") VALUES (" +
                   Placeholders(kColumnCount, ",") + ") ON CONFLICT (" + match + ") DO NOTHING RETURNING " +
                   AllColumns();
      return;
    }
    this->sql_ = "MERGE INTO " + QuotedTable() + " AS Target " + "USING (SELECT " +
                 this->BuildPrefixedColumnList("", ",", " ? AS ", 0, 0) + ") AS Source " + "ON [Target]." + match +
                 " = [Source]." + match + " WHEN NOT MATCHED THEN INSERT (" + AllColumns() + ") VALUES (" +
                 this->BuildPrefixedColumnList("", ",", "[Source].", 0, 0) + ") " + "OUTPUT " +
                 this->BuildOutputColumnList("INSERTED.", ",") + record_output_detail::kSqlServerAction;
  }
};

}  // namespace tav::db
