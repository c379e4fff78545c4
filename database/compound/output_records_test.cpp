// The accessors over tables whose keys the database assigns, the message
// journal and the trash, on the real server: their texts in both dialects,
// the rows they write and hand back, and their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/text/cp1251.h"
#include "database/compound/identity_records.h"
#include "database/compound/message_records.h"
#include "database/compound/output_test_support.h"
#include "database/compound/trash_record.h"

using namespace tav::literals;

namespace tav::db {
namespace {

using test::Fill;
using test::kErrorDb;
using test::kInfoDb;
using test::kWarnDb;
namespace want = test::want;

// Exercises the accessors in two ways. The text tests pick a dialect with SetTextDialect, call a
// Build method and compare GetSql, executing nothing, so SQL Server texts can be checked on a
// PostgreSQL connection. The row tests fill a payload, pass it through SetData, run one write and
// then compare three views of the result: the rows handed back, the table as psql sees it, and the
// server log. SetData has to come before a write, because the statements bind the accessor's own
// row. Accessors come from db_ and are ended with Release.
class OutputRecordsTest : public test::SchemaTest {};

TEST_F(OutputRecordsTest, IdentityInsertTexts) {
  auto* bank = dynamic_cast<CBankRec*>(db_->CreateRecord("Bank"));
  auto* depo = dynamic_cast<CDepoRec*>(db_->CreateRecord("Depo"));
  auto* message = dynamic_cast<CMessageRec*>(db_->CreateRecord("Message"));
  // The casts check that the factory maps each table name to its own class; the assertion must
  // precede the first use, since a failed cast leaves a null pointer.
  ASSERT_TRUE(bank && depo && message);
  bank->SetTextDialect(Dialect::kSqlServer);
  depo->SetTextDialect(Dialect::kSqlServer);
  message->SetTextDialect(Dialect::kSqlServer);
  bank->BuildInsert();
  // The column list starts at code: no id is sent, so eight columns go with eight markers.
  EXPECT_EQ(bank->GetSql(),
            "INSERT INTO [Bank] ([code],[name],[ru_bic],[swift_bic],[cor_acc],[modify_time],[active],[system]) VALUES "
            "(?,?,?,?,?,?,?,?)");
  depo->BuildInsert();
  EXPECT_EQ(depo->GetSql(),
            "INSERT INTO [Depo] ([code],[name],[account],[modify_time],[active],[system]) VALUES (?,?,?,?,?,?)");
  message->BuildInsert();
  EXPECT_EQ(message->GetSql(),
            "INSERT INTO [Message] ([msg_id],[date],[type],[subtype],[agrnum],[incoming],[text]) VALUES "
            "(?,?,?,?,?,?,?)");
  // Only the PostgreSQL insert text asks for the id, through RETURNING. The names keep their
  // square brackets, because the text is read here as built, before any adaptation to the server.
  depo->SetTextDialect(Dialect::kPostgreSql);
  depo->BuildInsert();
  EXPECT_EQ(depo->GetSql(),
            "INSERT INTO [Depo] ([code],[name],[account],[modify_time],[active],[system]) VALUES (?,?,?,?,?,?) "
            "RETURNING [id]");
  bank->Release();
  depo->Release();
  message->Release();
}

// Whatever the record's id holds is sent nowhere: the database assigns it,
// the row hands it back, and the log line names the record's own value.
TEST_F(OutputRecordsTest, IdentityRecordsInsertAndReturnTheirIds) {
  CData<tavdata::CBankStruct> bank;
  ASSERT_EQ(bank.Allocate(kDefaultRecordSize), S_OK);
  auto* b = static_cast<tavdata::CBankStruct*>(bank.GetData());
  std::strcpy(b->code, "B1");
  std::strcpy(b->name, "Банк"_cp.data());
  // The date is required here: the refused insert further down is provoked by clearing exactly
  // this field.
  b->modify_time.wYear = 2026;
  b->modify_time.wMonth = 1;
  b->modify_time.wDay = 2;
  b->active = 1;
  IRecord* r = db_->CreateRecord("Bank");
  // The first pass sends B1 with id 999, the second B2 with id 0. Both values are ignored, and the
  // rows come out as 1 and 2.
  for (int32_t id : {999, 0}) {
    b->id = id;
    std::strcpy(b->code, id ? "B1" : "B2");
    ASSERT_EQ(r->SetData(&bank), S_OK);
    EXPECT_EQ(r->Insert(), S_OK);
    // The line carries 999 and then 0, the ids the caller loaded, not the 1 and 2 that were
    // stored.
    EXPECT_TRUE(Logged(kInfoDb, Fill(want::kInserted, std::to_string(id), "Bank")));
  }
  // On a failure the server's log is printed, as it may hold the database's own message.
  if (HasFailure())
    for (const std::string& l : log_.Lines()) std::cerr << l << "\n";
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || code || ':' || name, ',' ORDER BY id) FROM bank"),
            "1:B1:Банк,2:B2:Банк"_cp);
  // The row now holds the id the database gave it; an update on the same
  // accessor addresses that row, its parameters bound as CRecord binds them.
  CData<tavdata::CBankStruct> back;
  ASSERT_EQ(back.Allocate(kDefaultRecordSize), S_OK);
  ASSERT_EQ(r->GetData(&back), S_OK);
  // The caller's last id was 0, so a 2 here can only have come from the database.
  EXPECT_EQ(int32_t(static_cast<tavdata::CBankStruct*>(back.GetData())->id), 2);
  // Only the code changes; the id 2 fetched into this payload is what directs the update to the
  // second row.
  std::strcpy(static_cast<tavdata::CBankStruct*>(back.GetData())->code, "B9");
  ASSERT_EQ(r->SetData(&back), S_OK);
  ASSERT_EQ(r->Update(), S_OK);
  EXPECT_EQ(Sql("SELECT code FROM bank WHERE id = 2"), "B9");
  // An insert-or-update of a new row sends the eight columns and inserts.
  b->id = 0;
  std::strcpy(b->code, "B3");
  ASSERT_EQ(r->SetData(&bank), S_OK);
  ASSERT_EQ(r->InsertOrUpdate(), S_OK);
  // Two rows exist already, so the new one is given id 3.
  EXPECT_EQ(Sql("SELECT id FROM bank WHERE code = 'B3'"), "3");
  // A refused insert (no modify_time) fails and leaves the accessor as a record.
  b->modify_time = {};
  std::strcpy(b->code, "B4");
  ASSERT_EQ(r->SetData(&bank), S_OK);
  EXPECT_EQ(r->Insert(), E_FAIL);
  EXPECT_TRUE(Logged(kErrorDb, Fill("Не удалось добавить запись %1 в таблицу %2"_cp, "0", "Bank")));
  // The payload still carries id 2, so the delete takes that row and leaves ids 1 and 3, hence the
  // count of 2. It also shows that the accessor works after a failed insert.
  ASSERT_EQ(r->SetData(&back), S_OK);
  EXPECT_EQ(r->Delete(), S_OK);
  EXPECT_EQ(Sql("SELECT count(*) FROM bank"), "2");
  r->Release();

  // A message's id likewise comes from the database.
  RData<tavdata::CMessageStruct> msg;
  auto* m = static_cast<tavdata::CMessageStruct*>(msg.GetData());
  m->id = 0;
  std::strcpy(m->msg_id, "MSG1");
  m->date.wYear = 2026;
  m->date.wMonth = 5;
  m->date.wDay = 6;
  m->type = 3;
  IRecord* mr = db_->CreateRecord("Message");
  ASSERT_EQ(mr->SetData(&msg), S_OK);
  ASSERT_EQ(mr->Insert(), S_OK);
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kInserted, "0", "Message")));
  // Message numbers its rows apart from Bank: its first row gets 1 although Bank has already
  // reached 3.
  EXPECT_EQ(Sql("SELECT id || ':' || msg_id FROM message"), "1:MSG1");
  mr->Release();
  if (HasFailure())
    for (const std::string& l : log_.Lines()) std::cerr << l << "\n";
}

// Builds a message payload whose variable text starts at byte 63, the last byte of the fixed
// record. The size is 63 plus the text length, but at least 64: "body" gives 67 bytes, an empty
// text 64. The length matters because the accessor takes the long value's extent from the payload
// size.
void MakeMessage(RData<tavdata::CMessageStruct>& data, int32_t id, const char* msg_id, std::string_view text,
                 int32_t type) {
  EXPECT_EQ(data.Allocate(static_cast<uint32_t>(63 + std::max<size_t>(text.size(), 1))), S_OK);
  auto* m = static_cast<tavdata::CMessageStruct*>(data.GetData());
  m->id = id;
  std::snprintf(m->msg_id, sizeof m->msg_id, "%s", msg_id);
  m->date.wYear = 2026;
  m->date.wMonth = 7;
  m->date.wDay = 8;
  m->type = type;
  m->subtype = 1;
  std::strcpy(m->agrnum, "AGR1");
  // No terminator is copied; the payload's size alone marks the end of the text.
  if (!text.empty()) std::memcpy(reinterpret_cast<uint8_t*>(m) + 63, text.data(), text.size());
}

TEST_F(OutputRecordsTest, MessageMergeTexts) {
  auto* m = dynamic_cast<CMessageRecOutput*>(db_->CreateRecordOutput("Message"));
  ASSERT_NE(m, nullptr);
  IRecordOutput* history = db_->CreateRecordOutput("MessageHistory");
  // The archive table has an accessor class of its own, which the archive steps of the next test
  // depend on.
  EXPECT_NE(dynamic_cast<CMessageHistoryRecOutput*>(history), nullptr);
  history->Release();
  m->SetTextDialect(Dialect::kSqlServer);
  m->BuildMerge();
  // Rows are matched on msg_id, not on the key as in the template's merge. The id is absent from
  // the source, the update and the insert, and appears only in the output, which is how the caller
  // learns it.
  EXPECT_EQ(m->GetSql(),
            "MERGE INTO [Message] AS Target USING (SELECT  ? AS [msg_id], ? AS [date], ? AS [type], ? AS [subtype], ? "
            "AS [agrnum], ? AS [incoming], ? AS [text]) AS Source ON [Target].[msg_id] = [Source].[msg_id] WHEN "
            "MATCHED THEN UPDATE SET [Target].[date]=[Source].[date],[Target].[type]=[Source].[type],[Target]."
            "[subtype]=[Source].[subtype],[Target].[agrnum]=[Source].[agrnum],[Target].[incoming]=[Source]."
            "[incoming],[Target].[text]=[Source].[text] WHEN NOT MATCHED THEN INSERT ([msg_id],[date],[type],"
            "[subtype],[agrnum],[incoming],[text]) VALUES ([Source].[msg_id],[Source].[date],[Source].[type],"
            "[Source].[subtype],[Source].[agrnum],[Source].[incoming],[Source].[text]) OUTPUT INSERTED.[id],"
            "INSERTED.[msg_id],INSERTED.[date],INSERTED.[type],INSERTED.[subtype],INSERTED.[agrnum],"
            "INSERTED.[incoming],INSERTED.[text], CASE WHEN $action = 'INSERT' THEN 1 ELSE 2 END AS output;");
  // The insert leaves the id to the database too.
  m->BuildInsert();
  // The two spaces before OUTPUT belong to the expected text: the template ends the column list
  // with one and starts the clause with another.
  EXPECT_EQ(m->GetSql(),
            "INSERT INTO [Message] ([msg_id],[date],[type],[subtype],[agrnum],[incoming],[text])  OUTPUT "
            "INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[type],INSERTED.[subtype],INSERTED.[agrnum],"
            "INSERTED.[incoming],INSERTED.[text] VALUES (?,?,?,?,?,?,?)");
  m->SetTextDialect(Dialect::kPostgreSql);
  m->BuildMerge();
  // Adaptation turns bracketed names into lower-case double-quoted ones. In PostgreSQL xmax is 0
  // for a freshly inserted row, so the last column gives 1 for an insert and 2 for an update.
  EXPECT_EQ(AdaptSqlFor(Dialect::kPostgreSql, m->GetSql()),
            "INSERT INTO \"message\" (\"msg_id\",\"date\",\"type\",\"subtype\",\"agrnum\",\"incoming\",\"text\") "
            "VALUES (?,?,?,?,?,?,?) ON CONFLICT (\"msg_id\") DO UPDATE SET \"date\"=EXCLUDED.\"date\",\"type\"="
            "EXCLUDED.\"type\",\"subtype\"=EXCLUDED.\"subtype\",\"agrnum\"=EXCLUDED.\"agrnum\",\"incoming\"=EXCLUDED."
            "\"incoming\",\"text\"=EXCLUDED.\"text\" RETURNING \"id\",\"msg_id\",\"date\",\"type\",\"subtype\","
            "\"agrnum\",\"incoming\",\"text\", CASE WHEN xmax = 0 THEN 1 ELSE 2 END AS output");
  m->Release();
}

TEST_F(OutputRecordsTest, MessagesAreMergedByMsgIdAndKeepTheirIdInTheArchive) {
  CDataVector<tavdata::CMessageStruct> rows;
  CDataVector<tavdata::CLongStruct> actions;
  // A new msg_id is inserted under an id the database draws; the same
  // msg_id again updates that row and keeps its id, whatever id the record
  // holds. (PostgreSQL draws an id for the attempt that turns into an
  // update too: ids come from one source, with gaps.)
  struct Case {
    const char* msg_id;
    int32_t type;
    int32_t action;
  };
  std::vector<int32_t> ids;
  // N1 is inserted (action 1), N1 again with type 2 is updated (action 2), and N2 is inserted
  // (action 1). The id 500 loaded each time must never show up.
  for (const Case& c : {Case{"N1", 1, 1}, Case{"N1", 2, 2}, Case{"N2", 3, 1}}) {
    RData<tavdata::CMessageStruct> data;
    MakeMessage(data, 500, c.msg_id, "body", c.type);
    IRecordOutput* m = db_->CreateRecordOutput("Message");
    ASSERT_EQ(m->SetData(&data), S_OK);
    // SQL_NO_DATA is the success answer of a write: it is the end of data that stopped the fetch
    // loop.
    ASSERT_EQ(m->Merge(&rows, &actions), SQL_NO_DATA);
    // The count stays 1 on every pass although the vector is shared, because a write frees its
    // output vectors before appending.
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(int32_t(actions[0].m_long), c.action) << c.msg_id;
    ids.push_back(int32_t(rows[0].id));
    EXPECT_EQ(int32_t(rows[0].type), c.type);
    // A merge takes its log key after the fetch, so the line names the id the database returned,
    // not 500.
    EXPECT_TRUE(Logged(kInfoDb, Fill(want::kMerged, std::to_string(ids.back()), "Message")));
    m->Release();
  }
  EXPECT_EQ(ids[1], ids[0]);
  // Compared as greater rather than as the next number, since the update in between may have used
  // up an id.
  EXPECT_GT(ids[2], ids[1]);
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || msg_id || ':' || type || ':' || encode(text, 'escape'), ',' ORDER BY "
                "id) FROM message"),
            std::to_string(ids[0]) + ":N1:2:body," + std::to_string(ids[2]) + ":N2:3:body");

  // The template insert of Message hands back the id the database assigned.
  RData<tavdata::CMessageStruct> fresh;
  MakeMessage(fresh, 7, "N3", "x", 4);
  IRecordOutput* ins = db_->CreateRecordOutput("Message");
  ASSERT_EQ(ins->SetData(&fresh), S_OK);
  ASSERT_EQ(ins->Insert(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  const int32_t n3 = int32_t(rows[0].id);
  EXPECT_GT(n3, ids[2]);
  EXPECT_EQ(Sql("SELECT id FROM message WHERE msg_id = 'N3'"), std::to_string(n3));
  // An insert takes its log key before the statement runs, so the line shows the caller's 7 and
  // not the assigned id; a merge does the opposite.
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kInserted, "7", "Message")));
  // A missing message is no news: nothing is logged.
  ins->SetWhere("msg_id = 'NONE'");
  RData<tavdata::CMessageStruct> out;
  // Absence is not a failure code. Read would normally log a warning for it, but leaves that out
  // when the table is Message.
  EXPECT_EQ(ins->Read(&out), S_DB_RECORD_IS_ABSENT);
  EXPECT_FALSE(Logged(kWarnDb, Fill(want::kReadAbsent, "msg_id = 'NONE'", "Message")));
  // To the archive: deleted from Message, merged into MessageHistory under
  // the same id; back again it is matched by msg_id and takes a new id.
  ins->SetWhere("msg_id = 'N1'");
  ASSERT_EQ(ins->Read(&out), S_OK);
  // Read only fills the accessor's row and uses its argument for nothing but a null check; GetData
  // is what moves the row into the payload.
  ASSERT_EQ(ins->GetData(&out), S_OK);
  ins->Release();
  IRecordOutput* del = db_->CreateRecordOutput("Message");
  // This accessor has no WHERE text, so the delete is addressed by the key in the payload, the id
  // N1 was read with.
  ASSERT_EQ(del->SetData(&out), S_OK);
  ASSERT_EQ(del->Delete(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  del->Release();
  IRecordOutput* arch = db_->CreateRecordOutput("MessageHistory");
  ASSERT_EQ(arch->SetData(&out), S_OK);
  ASSERT_EQ(arch->Merge(&rows, &actions), SQL_NO_DATA);
  // The archive is still empty, so the merge reports an insert.
  EXPECT_EQ(int32_t(actions[0].m_long), 1);
  arch->Release();
  EXPECT_EQ(Sql("SELECT id || ':' || msg_id || ':' || encode(text, 'escape') FROM messagehistory"),
            std::to_string(ids[0]) + ":N1:body");
  IRecordOutput* back = db_->CreateRecordOutput("Message");
  ASSERT_EQ(back->SetData(&out), S_OK);
  ASSERT_EQ(back->Merge(&rows, &actions), SQL_NO_DATA);
  EXPECT_EQ(int32_t(actions[0].m_long), 1);
  // The payload still holds the old id, yet the returned one lies beyond that of N3, the latest
  // message inserted: the archived id is not restored.
  EXPECT_GT(int32_t(rows[0].id), n3);
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id = 'N1'"), "1");
  back->Release();
}

TEST_F(OutputRecordsTest, TrashTexts) {
  auto* t = dynamic_cast<CTrashRecOutput*>(db_->CreateRecordOutput("Trash"));
  ASSERT_NE(t, nullptr);
  t->SetTextDialect(Dialect::kSqlServer);
  t->BuildInsert();
  // The insert is written as a MERGE with no WHEN MATCHED branch, so a known msg_id leaves the
  // stored row alone. Unlike in Message, the id is sent by the caller.
  EXPECT_EQ(t->GetSql(),
            "MERGE INTO [Trash] AS Target USING (SELECT  ? AS [id], ? AS [msg_id], ? AS [date], ? AS [e_mail], ? AS "
            "[incoming], ? AS [reason], ? AS [text]) AS Source ON [Target].[msg_id] = [Source].[msg_id] WHEN NOT "
            "MATCHED THEN INSERT ([id],[msg_id],[date],[e_mail],[incoming],[reason],[text]) VALUES ([Source].[id],"
            "[Source].[msg_id],[Source].[date],[Source].[e_mail],[Source].[incoming],[Source].[reason],[Source]."
            "[text]) OUTPUT INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[e_mail],INSERTED.[incoming],"
            "INSERTED.[reason],INSERTED.[text], CASE WHEN $action = 'INSERT' THEN 1 ELSE 2 END AS output;");
  t->BuildUpdate();
  // The update is addressed by id, and msg_id is set like any other column.
  EXPECT_EQ(t->GetSql(),
            "UPDATE [Trash] SET [msg_id]=?,[date]=?,[e_mail]=?,[incoming]=?,[reason]=?,[text]=? OUTPUT "
            "INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[e_mail],INSERTED.[incoming],INSERTED.[reason],"
            "INSERTED.[text] WHERE id = ?");
  t->SetTextDialect(Dialect::kPostgreSql);
  t->BuildInsert();
  // DO NOTHING returns no row on a conflict, so a repeated msg_id yields an empty result, not an
  // error.
  EXPECT_EQ(t->GetSql(),
            "INSERT INTO [Trash] ([id],[msg_id],[date],[e_mail],[incoming],[reason],[text]) VALUES (?,?,?,?,?,?,?) ON "
            "CONFLICT ([msg_id]) DO NOTHING RETURNING [id],[msg_id],[date],[e_mail],[incoming],[reason],[text]");
  t->Release();
}

// Same scheme as MakeMessage with the text at byte 326: the payload is 326 bytes plus the text,
// and at least 327.
void MakeTrash(RData<tavdata::CTrashStruct>& data, int32_t id, const char* msg_id, std::string_view text,
               const char* reason) {
  EXPECT_EQ(data.Allocate(static_cast<uint32_t>(326 + std::max<size_t>(text.size(), 1))), S_OK);
  auto* t = static_cast<tavdata::CTrashStruct*>(data.GetData());
  t->id = id;
  std::snprintf(t->msg_id, sizeof t->msg_id, "%s", msg_id);
  t->date.wYear = 2026;
  t->date.wMonth = 9;
  t->date.wDay = 10;
  std::strcpy(t->e_mail, "centre@example.org");
  t->incoming = 1;
  std::snprintf(t->reason, sizeof t->reason, "%s", reason);
  if (!text.empty()) std::memcpy(reinterpret_cast<uint8_t*>(t) + 326, text.data(), text.size());
}

// A message is kept in the trash once: the same msg_id again, under any id,
// adds nothing, changes nothing, hands back no row and still succeeds.
TEST_F(OutputRecordsTest, TrashRowsAreAddedOncePerMessage) {
  CDataVector<tavdata::CTrashStruct> rows;
  RData<tavdata::CTrashStruct> first, again, bare;
  MakeTrash(first, 1, "T1", "Текст сообщения"_cp, "unknown");
  MakeTrash(again, 2, "T1", "other", "other reason");
  MakeTrash(bare, 3, "T2", "", "bare");  // exactly 327 bytes, the last zero
  ASSERT_EQ(bare.GetSize(), 327u);
  struct Case {
    RData<tavdata::CTrashStruct>* data;
    uint32_t rows;
    const char* key;
  };
  // T1 is added under id 1, T1 again under id 2 yields no row, and T2 is added under id 3.
  for (const Case& c : {Case{&first, 1, "1"}, Case{&again, 0, "2"}, Case{&bare, 1, "3"}}) {
    IRecordOutput* t = db_->CreateRecordOutput("Trash");
    ASSERT_EQ(t->SetData(c.data), S_OK);
    EXPECT_EQ(t->Insert(&rows), SQL_NO_DATA) << c.key;
    EXPECT_EQ(rows.Count(), c.rows) << c.key;
    // The log line follows the result code, not the row count, so key 2 is reported like the
    // others.
    EXPECT_TRUE(Logged(kInfoDb, Fill(want::kInserted, c.key, "Trash")));
    t->Release();
  }
  // Id 2 is missing and T1 keeps its first reason and text. T2 shows NULL because a long text
  // consisting of a lone zero byte is stored as no text; coalesce is needed, as one NULL would
  // blank the whole concatenated entry.
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || msg_id || ':' || reason || ':' || coalesce(text, 'NULL'), ',' ORDER "
                "BY id) FROM trash"),
            "1:T1:unknown:Текст сообщения,3:T2:bare:NULL"_cp);
  // The row reads back by its id, text and all.
  IRecordOutput* t = db_->CreateRecordOutput("Trash");
  // A bare value as the WHERE text selects by the key.
  t->SetWhere("1");
  RData<tavdata::CTrashStruct> out;
  ASSERT_EQ(t->Read(&out), S_OK);
  ASSERT_EQ(t->GetData(&out), S_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(out.GetData()) + 326), "Текст сообщения"_cp);
  t->Release();
}

}  // namespace
}  // namespace tav::db
