// Stored offers on the real server: written and found by document kind and
// number (a number with quotes as data), replaced, deleted; the network
// module's object used from a second thread while the main thread holds a
// transaction on the same connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/errors/exceptions.h"
#include "objects/base/object_test_support.h"
#include "objects/messages/offer.h"

namespace tav {
namespace {

class OfferDbTest : public test::ObjectDbTest {
 protected:
  void Write(COffer& offer, const std::string& msg_id, uint8_t kind, const std::string& number,
             const std::string& body) {
    offer.AllocBody(static_cast<uint32_t>(body.size()));
    tavdata::COfferStruct* o = offer.GetRecord();
    std::strncpy(o->msg_id, msg_id.c_str(), sizeof o->msg_id - 1);
    o->date = {2024, 5, 0, 6, 10, 20, 30, 0};
    o->obj_type = kind;
    std::strncpy(o->obj_num, number.c_str(), sizeof o->obj_num - 1);
    std::memcpy(o->body, body.data(), body.size());
    offer.Insert();
  }
};

TEST_F(OfferDbTest, WrittenFoundReplacedAndDeletedByDocument) {
  COffer offer(main_db_);
  Write(offer, "m1", 1, "AB1__.7", "signed agreement");
  Write(offer, "m2", 3, "O'Neil/1", "signed amendment");
  COffer read(main_db_);
  ASSERT_TRUE(read.LoadByObject(3, "O'Neil/1"));
  EXPECT_STREQ(read.GetRecord()->msg_id, "m2");
  EXPECT_EQ(read.GetBody(), "signed amendment");
  EXPECT_FALSE(read.LoadByObject(3, "AB1__.7")) << "kind 3 without an offer";
  EXPECT_TRUE(read.IsEmpty());
  EXPECT_FALSE(read.LoadByObject(3, "O'Neil/1' OR '1'='1"));
  // The business record of the main database sees the same rows.
  CTavOffer tav;
  ASSERT_TRUE(tav.LoadByObject(1, "AB1__.7"));
  EXPECT_STREQ(tav.GetRecord()->msg_id, "m1");
  EXPECT_FALSE(tav.LoadByObject(4, "AB1__.7"));
  // A number longer than the column is refused before the table.
  COffer longer(main_db_);
  try {
    Write(longer, "m3", 4, "N234567890123456789", "x");
    ADD_FAILURE();
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_INVALIDARG);
  }
  ASSERT_TRUE(read.LoadByObject(1, "AB1__.7"));
  read.GetRecord()->state = 1;
  read.Update();
  EXPECT_EQ(Sql("SELECT state FROM offer WHERE msg_id = 'm1';"), "1");
  read.DeleteByObject(3, "O'Neil/1");
  EXPECT_EQ(Sql("SELECT string_agg(msg_id, ',') FROM offer;"), "m1");
}

TEST_F(OfferDbTest, ASecondThreadWaitsForTheMainThreadsTransaction) {
  ASSERT_EQ(main_->BeginTransaction(), S_OK);
  COffer mine(main_db_);
  Write(mine, "main", 1, "A1", "from the main thread");
  std::atomic<bool> done{false};
  bool found_own = false, found_main = false;
  std::thread net([&] {
    COffer offer(main_db_);
    Write(offer, "net", 4, "D1", "from the network thread");
    found_own = offer.LoadByObject(4, "D1");
    found_main = offer.LoadByObject(1, "A1");
    done = true;
  });
  // The network thread's statements wait for the transaction to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  ASSERT_EQ(main_->Commit(), S_OK);
  net.join();
  EXPECT_TRUE(found_own);
  EXPECT_TRUE(found_main) << "committed before the thread went on";
  EXPECT_EQ(Sql("SELECT string_agg(msg_id, ',' ORDER BY msg_id) FROM offer;"), "main,net");
}

}  // namespace
}  // namespace tav
