// The message journal on the real server: a received message stored field
// by field and told inserted or updated by its merge, the text area and its
// terminator, the archive twin's keys, a deletion that hands back the row,
// message ids compared as data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/tav_message.h"

namespace tav {
namespace {

using MessageDbTest = test::ObjectDbTest;

// A received message as the handlers store it.
void Fill(CTavMessage& m, const std::string& msg_id, const std::string& body) {
  // Comes first because it replaces the record; fields set before it would be lost.
  m.AllocText(static_cast<uint32_t>(body.size()));
  m.SetAgrNum("AGR-0001");
  m.SetMsgId(msg_id);
  m.SetText(body);
  m.SetDate(eutil::CSystemTime(2024, 3, 4, 5, 6, 7));
  m.SetType(512);
  m.SetSubtype(3);
  m.SetIncoming(1);
}

// Plain TEST without the database fixture: only the in-memory record is exercised.
TEST(MessageRecord, TheTextAreaAndItsTerminator) {
  CTavMessage m;
  m.AllocText(0);
  // Zero takes the default record, which is the bare 64-byte head.
  EXPECT_EQ(m.GetSize(), 64u);
  m.AllocText(10);
  ASSERT_EQ(m.GetSize(), 74u);
  const auto* bytes = static_cast<const uint8_t*>(m.GetBuffer());
  // A fresh record must be all zero, because SetText writes no terminator of its own.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 74), std::vector<uint8_t>(74, 0));
  m.SetText("0123456789");
  // Text starts at offset 63, so ten characters fill 63 to 72 and index 73 is the last byte of the
  // record.
  EXPECT_EQ(bytes[63 + 10], 0) << "the zero right after the body";
  EXPECT_EQ(m.GetText(), "0123456789");
  m.AllocText(4);
  // Six bytes meet a room of four: the copy stops at "abcd" and the record stays at 68 bytes.
  m.SetTextBytes({'a', 'b', 'c', 'd', 'e', 'f'});
  EXPECT_EQ(m.GetSize(), 68u);
  EXPECT_EQ(m.GetText(), "abcd") << "the text stays inside its area";
  // 21 characters go in and 16 come back, as the seventeenth byte of the field is kept for the
  // zero.
  m.SetMsgId("0123456789ABCDEF-over");
  m.SetAgrNum(std::string(40, 'N'));
  EXPECT_EQ(m.GetMsgId(), "0123456789ABCDEF");
  EXPECT_EQ(m.GetAgrNum(), std::string(16, 'N'));
  EXPECT_THROW(m.GetMergeAction(), eutil::CArgumentOutOfRangeException) << "nothing written yet";
  // With the payload dropped, a setter must throw instead of writing through a null pointer.
  m.SetData(nullptr);
  EXPECT_THROW(m.SetType(1), CTavException);
}

TEST_F(MessageDbTest, AMergeInsertsTheMessageOnceAndUpdatesItAfterwards) {
  CTavMessage m;
  // The quote in the id checks that it reaches the SQL text as data.
  Fill(m, "MSG'1", "{1:F01 body}");
  m.AssignNewKey();
  m.Merge();
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(m.GetMergeAction(), 1);
  // rtrim takes the trailing zero bytes off the stored text before it is decoded, so the
  // comparison sees the body alone.
  EXPECT_EQ(Sql("SELECT msg_id || '|' || date || '|' || type || '|' || subtype || '|' || agrnum || '|' || "
                "incoming || '|' || convert_from(rtrim(text, '\\x00'::bytea), 'WIN1251') FROM message;"),
            "MSG'1|2024-03-04 05:06:07|512|3|AGR-0001|1|{1:F01 body}");
  // Kept to show below that the second merge changed this same row and did not replace it with a
  // new one.
  const std::string id = Sql("SELECT id FROM message;");

  CTavMessage again;
  // A separate object that never learned the row's id, so only the msg_id can lead the merge to
  // it.
  Fill(again, "MSG'1", "{1:F01 changed body}");
  again.SetSubtype(4);
  again.Merge();
  // 1 reported the insert above; 2 reports an update.
  EXPECT_EQ(again.GetMergeAction(), 2);
  EXPECT_EQ(
      Sql("SELECT id || '|' || subtype || '|' || convert_from(rtrim(text, '\\x00'::bytea), 'WIN1251') FROM message;"),
      id + "|4|{1:F01 changed body}");

  CTavMessage read;
  ASSERT_TRUE(read.LoadByMsgId("MSG'1"));
  EXPECT_EQ(read.GetText(), "{1:F01 changed body}");
  EXPECT_EQ(read.GetType(), 512);
  EXPECT_EQ(read.GetIncoming(), 1);
  EXPECT_EQ(read.GetDate().wYear, 2024);
  // Were the quote not escaped, this condition would be true for the stored row and the load would
  // succeed.
  EXPECT_FALSE(read.LoadByMsgId("x' OR '1'='1"));
  // A prefix of the stored id must not match: the comparison is for equality.
  EXPECT_FALSE(read.LoadByMsgId("MSG"));
}

TEST_F(MessageDbTest, DeleteHandsBackTheDeletedRow) {
  CTavMessage m;
  Fill(m, "M-DEL", "gone");
  m.Merge();
  CTavMessage d;
  ASSERT_TRUE(d.LoadByMsgId("M-DEL"));
  d.Delete();
  EXPECT_EQ(d.GetCount(), 1);
  EXPECT_EQ(std::string(d.GetOutput()->msg_id), "M-DEL");
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
  // The row is already gone, so this delete succeeds with nothing handed back and resets the count
  // from 1 to 0.
  d.Delete();
  EXPECT_EQ(d.GetCount(), 0) << "the count is the last write's";
  // No row handed back means there is no action to report, hence the exception.
  EXPECT_THROW(d.GetMergeAction(), eutil::CArgumentOutOfRangeException);
}

TEST_F(MessageDbTest, TheArchiveTwinGivesEachNewMessageItsOwnKey) {
  // The repeated "A-1" is the point: its third pass finds the stored row's id and updates it, so
  // three merges leave two rows.
  for (const char* msg_id : {"A-1", "A-2", "A-1"}) {
    CTavMessage m;
    // The binding must be chosen before Merge, which reads it to pick the table and to settle the
    // id. Fill replaces only the record, not the binding.
    m.UseArchiveDb();
    EXPECT_EQ(m.GetTableName(), "MessageHistory");
    Fill(m, msg_id, std::string("text of ") + msg_id);
    m.Merge();
  }
  EXPECT_EQ(Sql("SELECT string_agg(msg_id || '=' || convert_from(rtrim(text, '\\x00'::bytea), 'WIN1251'), ',' ORDER BY "
                "msg_id) "
                "FROM messagehistory;"),
            "A-1=text of A-1,A-2=text of A-2");
  // Two distinct ids show that the new messages drew different keys instead of both keeping 0.
  EXPECT_EQ(Sql("SELECT count(DISTINCT id) FROM messagehistory;"), "2");
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
}

TEST_F(MessageDbTest, AnInsertHandsBackTheRowWithTheIdTheDatabaseGave) {
  // Puts the sequence at 40, so the next id drawn is 41 and can be checked exactly.
  Sql("SELECT setval(pg_get_serial_sequence('message', 'id'), 40);");
  CTavMessage m;
  Fill(m, "M'1", "first body");
  m.AssignNewKey();
  m.Insert();
  EXPECT_EQ(m.GetCount(), 1);
  // The id is read from the output row, since the record that was sent carried 0.
  EXPECT_EQ(m.GetOutput()->id, 41);
  EXPECT_STREQ(m.GetOutput()->msg_id, "M'1");
  EXPECT_EQ(Sql("SELECT string_agg(id || ' ' || agrnum, ',') FROM message;"), "41 AGR-0001");

  CTavMessage read;
  ASSERT_TRUE(read.LoadById(41));
  EXPECT_EQ(read.GetMsgId(), "M'1");
  EXPECT_EQ(read.GetText(), "first body");
  EXPECT_FALSE(read.LoadById(42));
}

// The history table holds what was moved out of the main one: an id found
// only there is found once the object is bound to the archive.
TEST_F(MessageDbTest, AnIdOnlyInTheHistoryIsFoundOnTheArchiveBinding) {
  // The octal escape adds a zero byte after the text, the terminator at which GetText stops.
  Sql("INSERT INTO messagehistory (id, msg_id, date, type, subtype, agrnum, incoming, text) VALUES "
      "(5, 'H5', '2026-01-02 03:04:05', 598, 107, 'AB1__.1', 1, 'archived\\000'::bytea);");
  CTavMessage m;
  // Both lookups miss while the object is bound to the main table, although the row exists in the
  // history.
  EXPECT_FALSE(m.LoadById(5));
  EXPECT_FALSE(m.LoadByMsgId("H5"));
  m.UseArchiveDb();
  ASSERT_TRUE(m.LoadById(5));
  EXPECT_EQ(m.GetMsgId(), "H5");
  EXPECT_EQ(m.GetText(), "archived");
  // Binding back must switch the table name too, so the same id is missing again.
  m.UseMainDb();
  EXPECT_EQ(m.GetTableName(), "Message");
  EXPECT_FALSE(m.LoadById(5));
}

}  // namespace
}  // namespace tav
