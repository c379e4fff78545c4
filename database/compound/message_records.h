// The record-output accessors of the EDI message journal.
//
//   CMessageRecOutput         "Message" (main database): the database gives a
//                             new row its id, so the insert leaves the id out
//                             and hands back the row with the id assigned; a
//                             merge matches the row by msg_id, updates every
//                             column but id and msg_id of a stored one, and
//                             inserts a new one under an assigned id.
//   CMessageHistoryRecOutput  "MessageHistory" (archive): rows keep the id
//                             they had in Message; a merge matches by id and
//                             writes every column, id included.
// Both hand back the written rows (the text not fetched) and, for a merge,
// 1 (inserted) or 2 (updated) per row. Threads: as CRecordOutput.
#pragma once

#include "database/compound/record_output.h"
#include "database/schema/descriptors.h"

namespace tav::db {

class CMessageRecOutput : public CRecordOutput<CMessageDescriptor> {
  using Base = CRecordOutput<CMessageDescriptor>;

 public:
  using Base::Base;

  // SQL Server: MERGE ... ON [Target].[msg_id] = [Source].[msg_id];
  // PostgreSQL: INSERT ... ON CONFLICT ([msg_id]) DO UPDATE.
  void BuildMerge() override {
    const std::string match = BracketedName(CMessageDescriptor::kAltKeyName);
    if (ForPostgreSql()) {
      this->sql_ = "INSERT INTO " + QuotedTable() + " (" + this->BuildColumnList("", ",", 1, 0) + ") VALUES (" +
                   Placeholders(kColumnCount - 1, ",") + ") ON CONFLICT (" + match + ") DO UPDATE SET " +
                   ExcludedList(2) + " RETURNING " + AllColumns() + record_output_detail::kPostgreSqlAction;
      return;
    }
    this->sql_ = "MERGE INTO " + QuotedTable() + " AS Target " + "USING (SELECT " +
                 this->BuildPrefixedColumnList("", ",", " ? AS ", 1, 0) + ") AS Source " + "ON [Target]." + match +
                 " = [Source]." + match + " WHEN MATCHED THEN UPDATE SET " +
                 this->BuildColumnPairList("Target", "Source", "=", ",", 2, 0) + " WHEN NOT MATCHED THEN INSERT (" +
                 this->BuildColumnList("", ",", 1, 0) + ") VALUES (" +
                 this->BuildPrefixedColumnList("", ",", "[Source].", 1, 0) + ") " + "OUTPUT " +
                 this->BuildOutputColumnList("INSERTED.", ",") + record_output_detail::kSqlServerAction;
  }

 protected:
  // The id is the database's: neither the insert nor the merge sends it.
  Markers InsertMarkers() override { return {1, kColumnCount, false}; }
  Markers MergeMarkers() override { return {1, kColumnCount, false}; }
};

class CMessageHistoryRecOutput : public CRecordOutput<CMessageHistoryDescriptor> {
  using Base = CRecordOutput<CMessageHistoryDescriptor>;

 public:
  using Base::Base;

  // The template's merge over every column, the id bound first.
  ResultCode Merge(IData* rows, IData* actions) override { return Write(kMerge, rows, actions, nullptr); }
};

}  // namespace tav::db
