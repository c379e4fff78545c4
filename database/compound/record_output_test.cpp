// The record-output template on the real server, over the MessageHistory
// descriptor (every column type a record output meets, a long binary tail):
// its texts in both dialects, the rows each write hands back, reads,
// existence tests, refusals and failures with their log lines.
#include "database/compound/record_output.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/payload/data_vector.h"
#include "database/compound/output_test_support.h"
#include "database/schema/descriptors.h"

namespace tav::db {
namespace {

using test::Fill;
using test::kErrorDb;
using test::kInfoDb;
using test::kWarnDb;
namespace want = test::want;

using History = CRecordOutput<CMessageHistoryDescriptor>;

// A message payload: the 63-byte head, then the text's bytes.
struct Message {
  explicit Message(int32_t id, const char* msg_id, std::string_view text = {}, int32_t type = 5) {
    EXPECT_EQ(data.Allocate(static_cast<uint32_t>(63 + std::max<size_t>(text.size(), 1))), S_OK);
    auto* m = static_cast<tavdata::CMessageStruct*>(data.GetData());
    m->id = id;
    std::snprintf(m->msg_id, sizeof m->msg_id, "%s", msg_id);
    m->date.wYear = 2026;
    m->date.wMonth = 3;
    m->date.wDay = 14;
    m->date.wHour = 9;
    m->type = type;
    m->subtype = 2;
    m->incoming = 1;
    if (!text.empty()) std::memcpy(reinterpret_cast<uint8_t*>(m) + 63, text.data(), text.size());
  }
  tavdata::CMessageStruct* head() { return static_cast<tavdata::CMessageStruct*>(data.GetData()); }
  RData<tavdata::CMessageStruct> data;
};

class RecordOutputTest : public test::SchemaTest {
 protected:
  History* New() { return new History(db_); }
};

// The texts as built, before the connection's dialect adapts them: the
// SQL Server forms, with the key and the WHERE text's values as markers,
// and the PostgreSQL forms of the same statements.
TEST_F(RecordOutputTest, TextsOfBothDialects) {
  History* h = New();
  h->SetTextDialect(Dialect::kSqlServer);
  const std::string cols = "[id],[msg_id],[date],[type],[subtype],[agrnum],[incoming],[text]";
  h->BuildSelect();
  EXPECT_EQ(h->GetSql(), "SELECT " + cols + " FROM [MessageHistory] WHERE id = ?");
  h->BuildInsert();
  EXPECT_EQ(h->GetSql(),
            "INSERT INTO [MessageHistory] (" + cols +
                ")  OUTPUT INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[type],INSERTED.[subtype],"
                "INSERTED.[agrnum],INSERTED.[incoming],INSERTED.[text] VALUES (?,?,?,?,?,?,?,?)");
  h->BuildUpdate();
  EXPECT_EQ(h->GetSql(),
            "UPDATE [MessageHistory] SET [msg_id]=?,[date]=?,[type]=?,[subtype]=?,[agrnum]=?,[incoming]=?,[text]=? "
            "OUTPUT INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[type],INSERTED.[subtype],"
            "INSERTED.[agrnum],INSERTED.[incoming],INSERTED.[text] WHERE id = ?");
  h->BuildMerge();
  EXPECT_EQ(h->GetSql(),
            "MERGE INTO [MessageHistory] AS t1 USING (SELECT ? AS [id],? AS [msg_id],? AS [date],? AS [type],? AS "
            "[subtype],? AS [agrnum],? AS [incoming],? AS [text]) AS t2 ON [t1].[id] = [t2].[id] WHEN MATCHED THEN "
            "UPDATE SET [t1].[id]=[t2].[id],[t1].[msg_id]=[t2].[msg_id],[t1].[date]=[t2].[date],[t1].[type]=[t2]."
            "[type],[t1].[subtype]=[t2].[subtype],[t1].[agrnum]=[t2].[agrnum],[t1].[incoming]=[t2].[incoming],[t1]."
            "[text]=[t2].[text] WHEN NOT MATCHED THEN INSERT ([id],[msg_id],[date],[type],[subtype],[agrnum],"
            "[incoming],[text]) VALUES (t2.[id],t2.[msg_id],t2.[date],t2.[type],t2.[subtype],t2.[agrnum],"
            "t2.[incoming],t2.[text]) OUTPUT INSERTED.[id],INSERTED.[msg_id],INSERTED.[date],INSERTED.[type],"
            "INSERTED.[subtype],INSERTED.[agrnum],INSERTED.[incoming],INSERTED.[text], CASE WHEN $action = 'INSERT' "
            "THEN 1 ELSE 2 END AS output;");
  h->SetWhere("msg_id = 'M1' AND type = 5");
  h->BuildDelete();
  EXPECT_EQ(h->GetSql(),
            "DELETE FROM [MessageHistory] OUTPUT DELETED.[id],DELETED.[msg_id],DELETED.[date],DELETED.[type],"
            "DELETED.[subtype],DELETED.[agrnum],DELETED.[incoming],DELETED.[text] WHERE [msg_id]=? AND [type]=?");
  h->BuildSelect();
  EXPECT_EQ(h->GetSql(), "SELECT " + cols + " FROM [MessageHistory] WHERE [msg_id]=? AND [type]=?");
  h->BuildUpdate();  // the update always names the key
  EXPECT_EQ(h->GetSql().substr(h->GetSql().size() - 13), " WHERE id = ?");

  h->SetTextDialect(Dialect::kPostgreSql);
  h->BuildDelete();
  EXPECT_EQ(h->GetSql(), "DELETE FROM [MessageHistory] WHERE [msg_id]=? AND [type]=? RETURNING " + cols);
  h->SetWhere("");
  h->BuildInsert();
  EXPECT_EQ(h->GetSql(), "INSERT INTO [MessageHistory] (" + cols + ") VALUES (?,?,?,?,?,?,?,?) RETURNING " + cols);
  h->BuildUpdate();
  EXPECT_EQ(h->GetSql(),
            "UPDATE [MessageHistory] SET [msg_id]=?,[date]=?,[type]=?,[subtype]=?,[agrnum]=?,[incoming]=?,[text]=? "
            "WHERE id = ? RETURNING " +
                cols);
  h->BuildMerge();
  EXPECT_EQ(h->GetSql(),
            "INSERT INTO [MessageHistory] (" + cols +
                ") VALUES (?,?,?,?,?,?,?,?) ON CONFLICT ([id]) DO UPDATE SET [msg_id]=EXCLUDED.[msg_id],"
                "[date]=EXCLUDED.[date],[type]=EXCLUDED.[type],[subtype]=EXCLUDED.[subtype],[agrnum]=EXCLUDED."
                "[agrnum],[incoming]=EXCLUDED.[incoming],[text]=EXCLUDED.[text] RETURNING " +
                cols + ", CASE WHEN xmax = 0 THEN 1 ELSE 2 END AS output");
  // A WHERE text the parser refuses leaves no text to run.
  for (const char* refused : {"1=1; DROP TABLE messagehistory", "nosuch = 1", "id = 1 -- x"}) {
    h->SetWhere(refused);
    h->BuildSelect();
    EXPECT_EQ(h->GetSql(), "") << refused;
    h->BuildDelete();
    EXPECT_EQ(h->GetSql(), "") << refused;
  }
  h->Release();
}

TEST_F(RecordOutputTest, WritesHandBackTheRowsTheyWrote) {
  CDataVector<tavdata::CMessageStruct> rows;
  CDataVector<tavdata::CLongStruct> actions;
  Message m(7, "M7", "hello");
  std::strcpy(m.head()->agrnum, "A1");

  History* h = New();
  ASSERT_EQ(h->SetData(&m.data), S_OK);
  EXPECT_EQ(h->Insert(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  EXPECT_EQ(int32_t(rows[0].id), 7);
  EXPECT_STREQ(rows[0].msg_id, "M7");
  EXPECT_EQ(int32_t(rows[0].date.wYear), 2026);  // the caller's, not converted back
  EXPECT_EQ(Sql("SELECT id, msg_id, date, type, agrnum, incoming, encode(text, 'escape') FROM messagehistory"),
            "7|M7|2026-03-14 09:00:00|5|A1|1|hello");
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kInserted, "7", "MessageHistory")));

  m.head()->type = 9;
  ASSERT_EQ(h->SetData(&m.data), S_OK);
  EXPECT_EQ(h->Update(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 1u);
  EXPECT_EQ(int32_t(rows[0].type), 9);
  EXPECT_EQ(Sql("SELECT type FROM messagehistory WHERE id = 7"), "9");
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kUpdated, "7", "MessageHistory")));
  h->Release();

  // A merge of a stored key updates it (action 2), of a new key inserts (1).
  struct Case {
    int32_t id;
    const char* msg_id;
    int32_t action;
  };
  for (const Case& c : {Case{7, "M7b", 2}, Case{8, "M8", 1}}) {
    Message row(c.id, c.msg_id, "merged");
    History* g = New();
    ASSERT_EQ(g->SetData(&row.data), S_OK);
    EXPECT_EQ(g->Merge(&rows, &actions), SQL_NO_DATA);
    ASSERT_EQ(rows.Count(), 1u);
    ASSERT_EQ(actions.Count(), 1u);
    EXPECT_EQ(int32_t(actions[0].m_long), c.action) << c.id;
    EXPECT_EQ(int32_t(rows[0].id), c.id);
    EXPECT_STREQ(rows[0].msg_id, c.msg_id);
    EXPECT_TRUE(Logged(kInfoDb, Fill(want::kMerged, std::to_string(c.id), "MessageHistory")));
    g->Release();
  }
  EXPECT_EQ(Sql("SELECT id || ':' || msg_id || ':' || encode(text, 'escape') FROM messagehistory ORDER BY id"),
            "7:M7b:merged\n8:M8:merged");

  // A delete hands back every row it removed; the NULL agrnum of one of
  // them keeps the caller's value, never that of the other row.
  Sql("UPDATE messagehistory SET agrnum = CASE id WHEN 7 THEN 'X7' ELSE NULL END");
  Message caller(0, "", "", 0);
  std::strcpy(caller.head()->agrnum, "CALLER");
  History* d = New();
  ASSERT_EQ(d->SetData(&caller.data), S_OK);
  d->SetWhere("type = 5");
  EXPECT_EQ(d->Delete(&rows), SQL_NO_DATA);
  ASSERT_EQ(rows.Count(), 2u);
  std::set<std::string> got;
  for (uint32_t i = 0; i < rows.Count(); ++i) got.insert(std::to_string(rows[i].id) + rows[i].agrnum);
  EXPECT_EQ(got, (std::set<std::string>{"7X7", "8CALLER"}));
  EXPECT_EQ(Sql("SELECT count(*) FROM messagehistory"), "0");
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kDeleted, "0", "MessageHistory")));
  // Nothing left to delete: success, no row. (Row 0 holds the last row
  // handed back until the caller's record is loaded again.)
  EXPECT_NE(d->GetKeyText(), "0");
  ASSERT_EQ(d->SetData(&caller.data), S_OK);
  EXPECT_EQ(d->Delete(&rows), SQL_NO_DATA);
  EXPECT_EQ(rows.Count(), 0u);
  EXPECT_EQ(CountLogged(kInfoDb, Fill(want::kDeleted, "0", "MessageHistory")), 2u);
  EXPECT_EQ(d->Merge(&rows, nullptr), E_POINTER);
  EXPECT_EQ(d->Insert(nullptr), E_POINTER);
  EXPECT_EQ(d->UpdateOutput(&rows, &rows), E_FAIL);
  d->Release();
}

TEST_F(RecordOutputTest, ReadsAndExistenceTests) {
  Sql("INSERT INTO messagehistory VALUES (3, 'M3', '2026-01-02 03:04:05', 1, 2, 'A3', 0, 'text of 3')");
  RData<tavdata::CMessageStruct> out;
  History* h = New();
  EXPECT_FALSE([&] {
    h->SetWhere("id = 4");
    return h->Exists();
  }());
  h->SetWhere("msg_id = 'M3'");
  EXPECT_TRUE(h->Exists());
  EXPECT_EQ(h->Read(&out), S_OK);
  ASSERT_EQ(h->GetData(&out), S_OK);
  const auto* m = static_cast<const tavdata::CMessageStruct*>(out.GetData());
  EXPECT_EQ(int32_t(m->id), 3);
  EXPECT_EQ(int32_t(m->date.wSecond), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m) + 63, out.GetSize() - 63), "text of 3");
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kReadOk, "msg_id = 'M3'", "MessageHistory")));

  // Absent: S_DB_RECORD_IS_ABSENT with the warning, GetData S_DB_NO_DATA.
  h->SetWhere("4");
  EXPECT_EQ(h->Read(&out), S_DB_RECORD_IS_ABSENT);
  EXPECT_EQ(h->GetData(&out), S_DB_NO_DATA);
  EXPECT_TRUE(Logged(kWarnDb, Fill(want::kReadAbsent, "4", "MessageHistory")));

  // A refused WHERE text fails the read and the delete; Exists throws.
  CDataVector<tavdata::CMessageStruct> rows;
  h->SetWhere("id = 3; DELETE FROM messagehistory");
  EXPECT_EQ(h->Read(&out), E_FAIL);
  EXPECT_EQ(h->Delete(&rows), E_FAIL);
  EXPECT_THROW(h->Exists(), CTavException);
  EXPECT_EQ(Sql("SELECT count(*) FROM messagehistory"), "1");
  EXPECT_EQ(h->Read(nullptr), E_POINTER);
  h->Release();

  // No WHERE text: the whole table counts, the read goes by the key.
  History* k = New();
  EXPECT_TRUE(k->Exists());
  Message key(3, "");
  ASSERT_EQ(k->SetData(&key.data), S_OK);
  EXPECT_EQ(k->Read(&out), S_OK);
  EXPECT_TRUE(Logged(kInfoDb, Fill(want::kReadOk, "3", "MessageHistory")));
  k->Release();
}

TEST_F(RecordOutputTest, RefusedWritesFailWithTheirLines) {
  Sql("INSERT INTO messagehistory VALUES (3, 'M3', '2026-01-02 03:04:05', 1, 2, 'A3', 0, NULL)");
  CDataVector<tavdata::CMessageStruct> rows;
  CDataVector<tavdata::CLongStruct> actions;
  Message dup(3, "M9");
  Message no_date(4, "M4");
  no_date.head()->date = {};  // NULL date: refused by NOT NULL
  History* h = New();
  ASSERT_EQ(h->SetData(&dup.data), S_OK);
  EXPECT_EQ(h->Insert(&rows), E_FAIL);
  EXPECT_TRUE(Logged(kErrorDb, Fill(want::kInsertFailed, "3", "MessageHistory")));
  ASSERT_EQ(h->SetData(&no_date.data), S_OK);
  EXPECT_EQ(h->Merge(&rows, &actions), E_FAIL);
  EXPECT_TRUE(Logged(kErrorDb, Fill(want::kMergeFailed, "4", "MessageHistory")));
  EXPECT_EQ(h->Update(&rows), SQL_NO_DATA);  // no row 4: nothing written, nothing handed back
  EXPECT_EQ(rows.Count(), 0u);
  // The accessor stays usable after its failures.
  Message ok(5, "M5");
  ASSERT_EQ(h->SetData(&ok.data), S_OK);
  EXPECT_EQ(h->Merge(&rows, &actions), SQL_NO_DATA);
  EXPECT_EQ(actions.Count(), 1u);
  EXPECT_EQ(Sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM messagehistory"), "3,5");
  h->Release();
}

}  // namespace
}  // namespace tav::db
