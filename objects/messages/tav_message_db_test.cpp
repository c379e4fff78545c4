// The message journal as a business object on the real server: rows
// written with the database's id and handed back, merged by msg_id, found
// by id or msg_id on the binding's table, deleted; the text area's bounds.
#include <gtest/gtest.h>

#include <string>

#include "common/errors/exceptions.h"
#include "common/records/records.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/tav_message.h"

namespace tav {
namespace {

class TavMessageDbTest : public test::ObjectDbTest {
 protected:
  // A received message as a handler stores it.
  static void Fill(CTavMessage& m, const std::string& msg_id, const std::string& text) {
    m.AllocText(static_cast<uint32_t>(text.size()));
    m.SetMsgId(msg_id);
    m.SetAgrNum("AB1__.3");
    m.SetType(598);
    m.SetSubtype(101);
    m.SetIncoming(1);
    m.StampDate();
    m.SetText(text);
  }
};

TEST_F(TavMessageDbTest, InsertHandsBackTheRowWithTheIdTheDatabaseGave) {
  Sql("SELECT setval(pg_get_serial_sequence('message', 'id'), 40);");
  CTavMessage m;
  Fill(m, "M'1", "first body");
  m.AssignNewKey();
  m.Insert();
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(m.GetOutput()->id, 41);
  EXPECT_STREQ(m.GetOutput()->msg_id, "M'1");
  EXPECT_EQ(Sql("SELECT id || ' ' || agrnum || ' ' || encode(text, 'escape') FROM message;"),
            "41 AB1__.3 first body\\000")
      << "the text is stored with the zero byte behind it";

  CTavMessage read;
  ASSERT_TRUE(read.LoadByMsgId("M'1"));
  EXPECT_EQ(read.GetRecord()->id, 41);
  EXPECT_EQ(read.GetText(), "first body");
  EXPECT_EQ(read.GetDate().GetYear(), m.GetDate().GetYear());
  EXPECT_FALSE(read.LoadByMsgId("M'1' OR '1'='1"));
  ASSERT_TRUE(read.LoadById(41));
  EXPECT_STREQ(read.GetRecord()->msg_id, "M'1");
  EXPECT_FALSE(read.LoadById(42));
}

// A merge stores a message the first time (1) and modifies the row of the
// same msg_id afterwards (2), its id unchanged.
TEST_F(TavMessageDbTest, MergeInsertsOnceThenUpdatesTheRowOfTheSameMsgId) {
  CTavMessage m;
  Fill(m, "R1", "v1");
  m.Merge();
  ASSERT_EQ(m.GetCount(), 1);
  const int32_t id = m.GetOutput()->id;
  auto action = [&] { return static_cast<const tavdata::CLongStruct*>(m.GetActions()->GetData())->m_long; };
  EXPECT_EQ(action(), 1);
  Fill(m, "R1", "version 2");
  m.SetIncoming(3);
  m.Merge();
  EXPECT_EQ(m.GetCount(), 1) << "the output holds the last write only";
  EXPECT_EQ(action(), 2);
  EXPECT_EQ(m.GetOutput()->id, id);
  EXPECT_EQ(Sql("SELECT count(*) || ' ' || incoming || ' ' || encode(text, 'escape') FROM message GROUP BY incoming, "
                "text;"),
            "1 3 version 2\\000");
  m.GetRecord()->id = id;
  m.Delete();
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
}

TEST_F(TavMessageDbTest, TheBindingNamesTheTable) {
  Sql("INSERT INTO messagehistory (id, msg_id, date, type, subtype, agrnum, incoming, text) VALUES "
      "(5, 'H5', '2026-01-02 03:04:05', 598, 107, 'AB1__.1', 1, 'archived\\000'::bytea);");
  CTavMessage m;
  EXPECT_EQ(m.GetTableName(), "Message");
  EXPECT_FALSE(m.LoadById(5));
  EXPECT_FALSE(m.LoadByMsgId("H5"));
  m.UseArchiveDb();
  EXPECT_EQ(m.GetTableName(), "MessageHistory");
  ASSERT_TRUE(m.LoadById(5));
  EXPECT_EQ(m.GetText(), "archived");
  ASSERT_TRUE(m.LoadByMsgId("H5"));
  // Into the archive table a merge keeps the id it is given.
  Fill(m, "H6", "kept id");
  m.GetRecord()->id = 77;
  m.Merge();
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || msg_id, ',' ORDER BY id) FROM messagehistory;"), "5:H5,77:H6");
  m.UseMainDb();
  EXPECT_EQ(m.GetTableName(), "Message");
}

TEST_F(TavMessageDbTest, TheTextAreaIsWhatAllocTextMade) {
  CTavMessage m;
  EXPECT_EQ(m.GetSize(), 64u);
  m.AllocText(0);
  EXPECT_EQ(m.GetSize(), 64u);
  m.AllocText(10);
  ASSERT_EQ(m.GetSize(), 74u);
  const auto* bytes = static_cast<const uint8_t*>(m.GetBuffer());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 74), std::string(74, '\0'));
  m.SetText("0123456789");
  EXPECT_EQ(bytes[63 + 10], 0) << "a zero byte follows the text";
  EXPECT_EQ(m.GetText(), "0123456789");
  try {
    m.SetText("0123456789A");
    ADD_FAILURE() << "a text longer than its room";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_INVALIDARG);
  }
  EXPECT_EQ(m.GetText(), "0123456789") << "nothing copied";
  m.SetMsgId("0123456789abcdefXYZ");
  m.SetAgrNum("AB1__.12345678901");
  EXPECT_STREQ(m.GetRecord()->msg_id, "0123456789abcdef");
  EXPECT_STREQ(m.GetRecord()->agrnum, "AB1__.1234567890");
  // Without a record every accessor and write refuses.
  m.SetData(nullptr);
  EXPECT_THROW(m.SetType(1), CTavException);
  EXPECT_THROW(m.Insert(), CTavException);
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
}

}  // namespace
}  // namespace tav
