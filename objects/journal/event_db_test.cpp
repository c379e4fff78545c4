// Journal events on the real server: a new row and its fields, the archive
// twin with the main database's participant code, the latest event of a
// document, the events of one document kind or of given event codes,
// numbers with quotes as data.
#include <gtest/gtest.h>

#include <string>

#include "common/errors/exceptions.h"
#include "objects/base/object_test_support.h"
#include "objects/journal/event.h"

namespace tav {
namespace {

class EventDbTest : public test::ObjectDbTest {
 protected:
  void SetUp() override {
    test::ObjectDbTest::SetUp();
    // The two databases get different codes, so a test can tell which one the participant came
    // from.
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id'; "
        "INSERT INTO archsystem (name, value) VALUES ('zul_id', 'ARCH');");
  }
  // Writes one event the way a request does.
  void Write(CTavEvent& ev, int32_t kind, const std::string& number, uint32_t code, const std::string& text) {
    // Create comes first because it starts a new record; fields set earlier would be lost.
    ev.Create(kind, text);
    ev.SetAgrNum(number);
    ev.SetEvent(code);
    ev.SetUser("operator");
    ev.SetMsgId("M-" + number);
    ev.Insert();
  }
};

TEST_F(EventDbTest, CreateFillsANewRowAndInsertStoresIt) {
  CTavEvent ev;
  ev.Create(0, "");
  // An empty description still takes one byte for its zero, which the 102 already include.
  EXPECT_EQ(ev.GetSize(), 102u);
  EXPECT_EQ(ev.GetDescription(), "");
  // The key is drawn by Create, not by Insert. This event is never stored, yet the next one gets
  // 2.
  EXPECT_EQ(ev.GetRecord()->id, 1);
  EXPECT_EQ(std::string(ev.GetRecord()->participant), "AB1");
  EXPECT_GE(ev.GetRecord()->time.wYear, 2024);
  // The quote in the number must reach the table unchanged, and 0x10000021 reads back as
  // 268435489.
  Write(ev, 0, "O'Neil.1", 0x10000021, "first change");
  EXPECT_EQ(ev.GetSize(), 102u + 12u);
  EXPECT_EQ(Sql("SELECT id || '|' || object || '|' || event || '|' || participant || '|' || msg_id || '|' || "
                "\"user\" || '|' || agrnum || '|' || description FROM event;"),
            "2|0|268435489|AB1|M-O'Neil.1|operator|O'Neil.1|first change");
  CTavEvent read;
  ASSERT_TRUE(read.Load(2));
  EXPECT_EQ(read.GetDescription(), "first change");
  EXPECT_FALSE(read.Load(99));
}

TEST_F(EventDbTest, TheArchiveTwinTakesTheMainParticipantCode) {
  CTavEvent ev;
  ev.UseArchiveDb();
  EXPECT_EQ(ev.GetTableName(), "EventHistory");
  // Create has to leave the archive binding for the participant code and return to it, or Insert
  // would miss the archive table.
  Write(ev, 2, "D1", 5, "archived");
  EXPECT_EQ(ev.GetDb(), archive_.get()) << "bound back to the archive";
  EXPECT_EQ(Sql("SELECT participant || ' ' || agrnum FROM eventhistory;"), "AB1 D1");
  EXPECT_EQ(Sql("SELECT count(*) FROM event;"), "0");
}

TEST_F(EventDbTest, FindLatestAndTheListsOfOneDocument) {
  // Rows 1 and 2 differ only in time and msg_id, row 3 is the latest but has another code, and row
  // 4 has code 7 under another kind.
  Sql("INSERT INTO event (id, object, event, time, agrnum, msg_id) VALUES "
      "(1, 0, 7, '2024-01-01 10:00', 'N''1', 'a'), (2, 0, 7, '2024-01-03 10:00', 'N''1', 'b'), "
      "(3, 0, 8, '2024-01-04 10:00', 'N''1', 'c'), (4, 2, 7, '2024-01-02 10:00', 'N''1', 'd');");
  CTavEvent ev;
  // Code 7 occurs on the 1st, 2nd and 3rd of January; the 3rd is row 2. Row 3 is later but has
  // code 8.
  ASSERT_TRUE(ev.FindLatest("N'1", 7));
  EXPECT_EQ(ev.GetRecord()->id, 2);
  // Quoted as a whole, the text is just a number no row has; spliced in raw, its OR would match
  // rows.
  EXPECT_FALSE(ev.FindLatest("N'1' OR '1'='1", 7));
  CTavEventList list;
  ASSERT_TRUE(list.LoadByObject(0, "N'1"));
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetText(0), "a");
  EXPECT_EQ(list.GetText(2), "c") << "in time order";
  // With three rows the valid indexes are 0 to 2.
  EXPECT_THROW(list.GetRow(3), eutil::CArgumentOutOfRangeException);
  ASSERT_TRUE(list.LoadByObject(2, "N'1"));
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetRow(0)->id, 4);
  ASSERT_TRUE(list.LoadByEventAndAgrNum(7, "N'1"));
  // Rows 1, 4 and 2: this query ignores the kind, so the freedoc event counts too.
  EXPECT_EQ(list.GetCount(), 3);
  list.UseArchiveDb();
  EXPECT_EQ(list.GetTableName(), "EventHistory");
  // The archive table is empty, so the load answers false although the main table has matching
  // rows.
  EXPECT_FALSE(list.LoadByObject(0, "N'1"));
}

TEST_F(EventDbTest, TheJournalQueriesByEventCode) {
  // 16785441 is 0x1002021 and 8396866 is 0x802042, the two codes the query looks for.
  Sql("INSERT INTO event (id, object, event, time, agrnum, msg_id) VALUES "
      "(1, 0, 16785441, '2024-01-02 10:00', 'A1', 'offer'), (2, 0, 8396866, '2024-01-03 10:00', 'A1', 'accept'), "
      "(3, 0, 7, '2024-01-01 10:00', 'A1', 'other'), (4, 0, 16785441, '2024-01-01 10:00', 'A2', 'elsewhere');");
  CTavEventList list;
  // Row 3 is the earliest of A1 and would come first if its code were let in; row 4 has a wanted
  // code but belongs to A2.
  ASSERT_TRUE(list.LoadOfferOrAcceptReceived("A1"));
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetText(0), "offer");
  EXPECT_EQ(list.GetText(1), "accept");
  EXPECT_FALSE(list.LoadOfferOrAcceptReceived("A3"));
  // A load without matches empties the list instead of keeping the two rows read before.
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.LoadOfferOrAcceptReceived("A1' OR agrnum <> '"));
  // A2 has an offer event only, so the number alone is not enough to match.
  EXPECT_FALSE(list.LoadByEventAndAgrNum(0x802042, "A2"));
  EXPECT_EQ(list.GetCount(), 0);
  ASSERT_TRUE(list.LoadByEventAndAgrNum(0x1002021, "A2"));
  EXPECT_EQ(list.GetText(0), "elsewhere");
}

}  // namespace
}  // namespace tav
