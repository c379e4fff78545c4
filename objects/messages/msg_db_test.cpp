// The network module's view of the message table on the real server: ids
// for queued messages, lookup by msg_id (a msg_id with quotes as data), the
// rows still to be handled, the processing states, renaming after posting,
// deletion; two threads, each on its own connection, queueing messages at
// once without drawing an id twice; the network thread on the main
// database object while the main thread holds transactions on it; and the
// reads of the start (the rows still to be handled, and what restoring a
// queued one looks up) going through their indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/exceptions.h"
#include "database/connection/odbc_api.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"

namespace tav {
namespace {

class MsgDbTest : public test::ObjectDbTest {
 protected:
  // Queues a message the way the network module does: a head with id 0,
  // the text behind it.
  static void Queue(CMsg& msg, const std::string& msg_id, uint8_t incoming, uint16_t day, const std::string& text) {
    msg.AllocateText(static_cast<uint32_t>(text.size()));
    tavdata::CMessageStruct* m = msg.GetRecord();
    std::strncpy(m->msg_id, msg_id.c_str(), sizeof m->msg_id - 1);
    m->date = {2026, 12, 0, day, 10, 0, 0, 0};
    m->type = 598;
    m->subtype = 101;
    std::strncpy(m->agrnum, "AB1__.7", sizeof m->agrnum - 1);
    m->incoming = incoming;
    std::memcpy(reinterpret_cast<char*>(m) + sizeof *m - 1, text.data(), text.size());
    msg.Insert();
  }
  std::string Rows() { return Sql("SELECT string_agg(msg_id || ':' || incoming, ',' ORDER BY msg_id) FROM message;"); }
};

TEST_F(MsgDbTest, InsertDrawsAnIdAndTheRowIsFoundByItsMsgId) {
  CMsg msg(main_db_);
  EXPECT_EQ(msg.GetRecord()->id, 0);
  Queue(msg, "O'Q1", CMsg::kQueued, 1, "MT598 body");
  EXPECT_EQ(msg.GetRecord()->id, 1) << "drawn on an empty table before the insert";
  EXPECT_EQ(Sql("SELECT count(*) || ' ' || min(id) || ' ' || min(encode(text, 'escape')) FROM message;"),
            "1 1 MT598 body\\000");

  CMsg read(main_db_);
  ASSERT_TRUE(read.LoadByMsgId("O'Q1"));
  EXPECT_EQ(read.GetRecord()->incoming, CMsg::kQueued);
  EXPECT_STREQ(read.GetRecord()->agrnum, "AB1__.7");
  EXPECT_EQ(read.GetText(), "MT598 body");
  EXPECT_FALSE(read.LoadByMsgId("O'Q1' OR '1'='1"));
  EXPECT_TRUE(read.IsEmpty()) << "a missing row leaves no data";
  EXPECT_THROW(read.GetRecord(), CTavException);
  // A msg_id filling its field without a terminator never reaches the table.
  msg.AllocateText(1);
  std::memcpy(msg.GetRecord()->msg_id, "M2345678901234567", sizeof msg.GetRecord()->msg_id);
  try {
    msg.Insert();
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_INVALIDARG);
  }
  EXPECT_EQ(Rows(), "O'Q1:2");
}

TEST_F(MsgDbTest, PendingRowsAreTheQueuedAndTheUnconfirmedOldestFirst) {
  CMsg msg(main_db_);
  Queue(msg, "sent", CMsg::kSent, 1, "a");
  Queue(msg, "late", CMsg::kAwaitingConfirmation, 9, "b");
  Queue(msg, "done", CMsg::kConfirmed, 2, "c");
  Queue(msg, "early", CMsg::kQueued, 3, "d");
  Queue(msg, "mid", CMsg::kAwaitingConfirmation, 5, "e");
  std::string order;
  for (const tavdata::CMessageStruct& m : msg.LoadPending()) order += std::string(m.msg_id) + ",";
  EXPECT_EQ(order, "early,mid,late,");
  Sql("UPDATE message SET incoming = 1;");
  EXPECT_TRUE(msg.LoadPending().empty()) << "the list is rebuilt, not appended to";
}

// Two thousand messages in every state (and none), their dates in no order
// of their ids: the rows still to be handled come oldest first, as psql
// orders the rows of states 2 and 3, also after a third of the rows moved
// into or out of those states, and the same once the index that serves
// the read is gone (the order the read had without it).
TEST_F(MsgDbTest, PendingRowsFollowTheirDatesWithAndWithoutTheirIndex) {
  Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) "
      "SELECT 'm' || g, timestamp '2026-01-01' + (g * 7919 % 2003) * interval '1 minute', 598, 101, 'A' || g, "
      "NULLIF(g % 5, 4), 'x' FROM generate_series(1, 2000) g;");
  const auto expected = [this] {
    return Sql("SELECT string_agg(msg_id, ',' ORDER BY date) FROM message WHERE incoming IN (2, 3);");
  };
  const auto loaded = [this] {
    CMsg msg(main_db_);
    std::string ids;
    for (const tavdata::CMessageStruct& m : msg.LoadPending()) ids += (ids.empty() ? "" : ",") + std::string(m.msg_id);
    return ids;
  };
  ASSERT_EQ(Sql("SELECT count(*) FROM message WHERE incoming IN (2, 3);"), "800");
  EXPECT_EQ(loaded(), expected());
  Sql("UPDATE message SET incoming = CASE incoming WHEN 2 THEN 0 WHEN 3 THEN 1 WHEN 1 THEN 3 ELSE 2 END "
      "WHERE id % 3 = 0;");
  ASSERT_NE(Sql("SELECT count(*) FROM message WHERE incoming IN (2, 3);"), "800");
  EXPECT_EQ(loaded(), expected());
  Sql("DROP INDEX message_date_pending;");
  EXPECT_EQ(loaded(), expected());
}

// Forwards to the driver manager and keeps every text sent to it.
class TextKeepingApi : public db::OdbcApi {
 public:
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    Keep(text, length);
    return OdbcApi::ExecDirect(stmt, text, length);
  }
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override {
    Keep(text, length);
    return OdbcApi::Prepare(stmt, text, length);
  }
  std::vector<std::string> texts;

 private:
  void Keep(const SQLCHAR* text, SQLINTEGER length) {
    const char* t = reinterpret_cast<const char*>(text);
    texts.emplace_back(length == SQL_NTS ? std::string(t) : std::string(t, static_cast<size_t>(length)));
  }
};

// What the start reads of the message and offer tables (the rows still to
// be handled; for a queued document, its stored offer and the messages of
// the document of that type), each text as the server sends it with its
// bound values written in, as the driver sends them, planned by PostgreSQL
// with every way other than an index made the last resort: none reads its
// table whole or sorts, each reads its own index.
TEST_F(MsgDbTest, TheStartsReadsGoThroughTheirIndexesWithoutASort) {
  TextKeepingApi api;
  db::IDatabase* db = nullptr;
  ASSERT_EQ(db::CreateDatabase(&db, &api), S_OK);
  db->SetDSN(tavtest::ConnectionString(name_).c_str());
  ASSERT_EQ(db->Open(db->GetDSN().c_str()), S_OK);
  struct Case {
    std::function<void()> run;
    std::string table;                // as the text names it after FROM
    std::vector<std::string> values;  // the bound values, in order
    std::string index;
  };
  const Case cases[] = {
      {[db] { CMsg(db).LoadPending(); }, R"("message")", {"1"}, "message_date_pending"},
      {[db] { CMsg(db).HasCopyOf("q1", "AB1__.7", 598, 102, "offer"); },
       R"("message")",
       {"'AB1__.7'", "598", "102", "'q1'"},
       "message_agrnum_type_subtype"},
      {[db] { COffer(db).ExistsByObject(1, "AB1__.7"); }, R"("offer")", {"1", "'AB1__.7'"}, "offer_obj_type_obj_num"},
      {[db] { COffer(db).LoadByObject(1, "AB1__.7"); }, R"("offer")", {"1", "'AB1__.7'"}, "offer_obj_type_obj_num"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    api.texts.clear();
    c.run();
    std::vector<std::string> reads;
    for (const std::string& text : api.texts)
      if (text.find(" FROM " + c.table) != std::string::npos) reads.push_back(text);
    ASSERT_EQ(reads.size(), 1u);
    std::string sql = reads.front();
    size_t at = 0;
    for (const std::string& value : c.values) {
      at = sql.find('?', at);
      ASSERT_NE(at, std::string::npos) << sql;
      sql.replace(at, 1, value);
      at += value.size();
    }
    ASSERT_EQ(sql.find('?', at), std::string::npos) << sql;
    SCOPED_TRACE(sql);
    const std::string plan = Sql("SET enable_seqscan = off; SET enable_sort = off; SET enable_bitmapscan = off; "
                                 "EXPLAIN " + sql + ";");
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Scan using " + c.index + " on"), std::string::npos) << plan;
  }
  db->Close();
  db->Release();
}

// The life of a message through its states, and the answers for one that
// has no row.
TEST_F(MsgDbTest, StatesRenamingAndDeletion) {
  CMsg msg(main_db_);
  Queue(msg, "7", CMsg::kQueued, 1, "out");
  Queue(msg, "in1", CMsg::kSent, 2, "in");
  EXPECT_TRUE(CMsg::RenameMessage("7", main_db_, "<mail@1>"));
  EXPECT_TRUE(CMsg::SetAwaitingConfirmation(main_db_, "in1"));
  EXPECT_EQ(Rows(), "<mail@1>:0,in1:3");
  EXPECT_TRUE(msg.IsAwaitingConfirmation("in1"));
  EXPECT_TRUE(CMsg::SetConfirmed(main_db_, "in1"));
  EXPECT_FALSE(msg.IsAwaitingConfirmation("in1"));
  EXPECT_FALSE(msg.IsAwaitingConfirmation("absent"));
  EXPECT_TRUE(msg.SetIncoming("absent", CMsg::kQueued)) << "no row is no failure";
  EXPECT_TRUE(CMsg::RenameMessage("absent", main_db_, "x"));
  // A new msg_id is cut to the column's 16 characters.
  EXPECT_TRUE(msg.ReplaceMsgId("<mail@1>", "<0123456789abcdef-tail>"));
  EXPECT_EQ(Rows(), "<0123456789abcde:0,in1:1");
  // A failure inside is answered, not thrown: the table is gone.
  Sql("ALTER TABLE message RENAME TO message_gone;");
  EXPECT_FALSE(msg.SetIncoming("in1", CMsg::kSent));
  EXPECT_FALSE(CMsg::RenameMessage("in1", main_db_, "y"));
  Sql("ALTER TABLE message_gone RENAME TO message;");

  ASSERT_TRUE(msg.LoadByMsgId("in1"));
  EXPECT_THROW(msg.DeleteByMsgId("in1' OR '1'='1"), CTavException) << "no such row to delete";
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "2") << "the msg_id is data";
  msg.DeleteByMsgId("in1");
  const std::string id = Sql("SELECT id FROM message;");
  msg.DeleteById(std::stoi(id));
  EXPECT_EQ(Sql("SELECT count(*) FROM message;"), "0");
}

// The network module's command thread and the main thread each queue
// messages on their own connection to one database at the same time.
TEST_F(MsgDbTest, TwoThreadsOnTheirOwnConnectionsNeverDrawTheSameId) {
  constexpr int kEach = 150;
  db::IDatabase* second_db = test::OpenConnection(name_, nullptr);
  std::vector<int32_t> drawn[2];
  auto run = [&](int who, db::IDatabase* db) {
    CMsg msg(db);
    for (int i = 0; i < kEach; ++i) {
      Queue(msg, "t" + std::to_string(who) + "-" + std::to_string(i), CMsg::kQueued, 1, "body");
      drawn[who].push_back(msg.GetRecord()->id);
    }
  };
  std::thread a(run, 0, main_db_);
  std::thread b(run, 1, second_db);
  a.join();
  b.join();
  std::set<int32_t> all(drawn[0].begin(), drawn[0].end());
  all.insert(drawn[1].begin(), drawn[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(Sql("SELECT count(DISTINCT id) || ' ' || count(DISTINCT msg_id) FROM message;"),
            std::to_string(2 * kEach) + " " + std::to_string(2 * kEach));
  CMsg msg(second_db);
  EXPECT_EQ(msg.LoadPending().size(), 2u * kEach);
  second_db->Close();
  second_db->Release();
}

// The network module's command thread works on the main database object
// while the main thread runs one transaction after another on it, half of
// them rolled back. The thread's statements wait for each transaction's
// end, so none of them is taken into one and lost by its rollback.
TEST_F(MsgDbTest, TheNetworkThreadOnTheMainDatabaseIsNeverPartOfTheMainThreadsTransaction) {
  constexpr int kNet = 120;
  constexpr int kMain = 60;
  std::vector<std::string> faults;
  std::thread net([&] {
    try {
      CMsg msg(main_db_);
      for (int i = 0; i < kNet; ++i) {
        const std::string id = "n" + std::to_string(i);
        Queue(msg, id, CMsg::kQueued, 2, "net " + std::to_string(i));
        CMsg read(main_db_);
        if (!read.LoadByMsgId(id) || read.GetText() != "net " + std::to_string(i)) faults.push_back(id + " not read");
        if (i % 3 == 0 && !CMsg::SetAwaitingConfirmation(main_db_, id)) faults.push_back(id + " state");
      }
    } catch (const std::exception& e) {
      faults.push_back(e.what());
    }
  });
  CMsg mine(main_db_);
  for (int i = 0; i < kMain; ++i) {
    ASSERT_EQ(main_->BeginTransaction(), S_OK);
    Queue(mine, "m" + std::to_string(i), CMsg::kSent, 1, "main");
    if (i % 2 == 0) {
      ASSERT_EQ(main_->Commit(), S_OK);
    } else {
      ASSERT_EQ(main_->Rollback(), S_OK);
    }
  }
  net.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(Sql("SELECT count(*) || ' ' || count(DISTINCT id) FROM message WHERE msg_id LIKE 'n%';"),
            std::to_string(kNet) + " " + std::to_string(kNet));
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id LIKE 'n%' AND incoming = 3;"),
            std::to_string((kNet + 2) / 3));
  EXPECT_EQ(Sql("SELECT count(*) FROM message WHERE msg_id LIKE 'm%';"), std::to_string(kMain / 2))
      << "only the committed transactions' rows";
  EXPECT_EQ(Sql("SELECT count(*) = count(DISTINCT id) FROM message;"), "t");
}

}  // namespace
}  // namespace tav
