/*
 * Checks how the connection pool spreads notices over its sinks, looks them up by user name and
 * owns them. The fixture lists three recording sinks in a fresh pool; a broadcast calls SendReply
 * on the listed sinks, which store copies that the tests then compare byte for byte. The pool
 * deletes sinks still listed when it is destroyed, so a test that keeps ownership of a sink must
 * remove it from the pool first.
 */
#include "transport/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "common/records/records.h"
#include "transport/package.h"

namespace {

// One SendReply call, copied out so that it can be read after the header and payload are gone.
struct Sent {
  uint32_t cookie;
  uint32_t type;
  uint16_t subtype;
  ResultCode rc;
  std::string bytes;
};

class RecordingSink : public trs::ConnectionSink {
 public:
  RecordingSink(std::string name, int* deleted = nullptr) : name_(std::move(name)), deleted_(deleted) {}
  ~RecordingSink() override {
    if (deleted_) ++*deleted_;
  }
  std::string GetUserName() const override { return name_; }
  void SendReply(const trs::DataHeader* h, IData* p, bool release) override {
    Sent s{h->cookie, h->type, h->subtype, h->rc, {}};
    if (p) s.bytes.assign(static_cast<const char*>(p->GetData()), p->GetSize());
    // One payload goes to several sinks, so none of them may be told to release it.
    EXPECT_FALSE(release);
    sent.push_back(s);
  }
  std::vector<Sent> sent;

 private:
  std::string name_;
  int* deleted_;
};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"first", "second", "third"}) {
      sinks.push_back(new RecordingSink(name));
      pool.AddSink(sinks.back());
    }
  }
  void TearDown() override {
    // Removal comes before the delete: a sink left listed would be deleted again by the pool's
    // destructor.
    for (RecordingSink* s : sinks) pool.RemoveSink(s), delete s;
  }
  CConnectionPool pool;
  std::vector<RecordingSink*> sinks;
};

TEST_F(PoolTest, ANoticeReachesEveryoneButItsSource) {
  // Zeroed in full because the whole struct is compared bytewise below.
  SYSTEMTIME time{};
  time.wYear = 2026;
  time.wDay = 17;
  ASSERT_EQ(pool.BroadcastUpdateAgreementNotify(sinks[0], "AGR-1", time), S_OK);
  EXPECT_TRUE(sinks[0]->sent.empty());
  for (RecordingSink* s : {sinks[1], sinks[2]}) {
    ASSERT_EQ(s->sent.size(), 1u);
    const Sent& n = s->sent[0];
    EXPECT_EQ(n.cookie, 0u);
    EXPECT_EQ(n.type, 0x07010002u);
    EXPECT_EQ(n.subtype, 0);
    EXPECT_EQ(n.rc, 0u);
    ASSERT_EQ(n.bytes.size(), sizeof(tavdata::CObjnumNotifyStruct));
    tavdata::CObjnumNotifyStruct record;
    ASSERT_EQ(tavdata::RecordFromBytes(n.bytes.data(), n.bytes.size(), record), S_OK);
    EXPECT_STREQ(record.agrnum, "AGR-1");
    EXPECT_EQ(std::memcmp(&record.time, &time, sizeof time), 0);
  }
}

TEST_F(PoolTest, NoticesWithoutASourceAndOfEveryKind) {
  pool.BroadcastNetConnectNotify(1);
  pool.BroadcastUpdateBankNotify(nullptr);
  pool.BroadcastDeleteAgreementNotify(nullptr, "AB");
  for (RecordingSink* s : sinks) {
    ASSERT_EQ(s->sent.size(), 3u);
    EXPECT_EQ(s->sent[0].type, 0x07000001u);
    // The number 1 travels as four bytes, lowest first; the explicit length keeps the zero bytes
    // in the string.
    EXPECT_EQ(s->sent[0].bytes, std::string("\1\0\0\0", 4));
    EXPECT_EQ(s->sent[1].type, 0x070B0001u);
    EXPECT_EQ(s->sent[1].bytes, "");
    EXPECT_EQ(s->sent[2].type, 0x07010003u);
    // The text travels with its terminator: two letters and a zero make 3 bytes.
    EXPECT_EQ(s->sent[2].bytes, std::string("AB\0", 3));
  }
  // The caller's payload, left out sink skipped, not released.
  trs::GeneralData attributes;
  ASSERT_EQ(attributes.Allocate(2), S_OK);
  pool.SendSignatureAttributesReply(sinks[2], 0, 0, &attributes);
  EXPECT_EQ(sinks[0]->sent.back().type, 0x06000012u);
  // Still the three notices from above: the sink passed as the source was skipped.
  EXPECT_EQ(sinks[2]->sent.size(), 3u);
  // AddRef gives 2 only if the count was still 1, so the broadcast left the caller's reference
  // alone. The Release below undoes this one.
  EXPECT_EQ(attributes.AddRef(), 2);
  attributes.Release();
}

TEST_F(PoolTest, FindsSinksByTheirExactUserName) {
  EXPECT_EQ(pool.FindSinkByUser("second"), sinks[1]);
  EXPECT_EQ(pool.FindSinkByUser("Second"), nullptr);
  // Removing only unlists the sink: it is read again below, and TearDown removes it a second time
  // before deleting it.
  pool.RemoveSink(sinks[1]);
  EXPECT_EQ(pool.FindSinkByUser("second"), nullptr);
  EXPECT_FALSE(pool.ContainsSink(sinks[1]));
  pool.BroadcastUpdateParamsNotify(nullptr);
  EXPECT_TRUE(sinks[1]->sent.empty());
  EXPECT_EQ(pool.SinkCount(), 2u);
}

// A sink whose send waits for its peer: while it waits, a connection comes
// and goes on another thread.
class WaitingSink : public trs::ConnectionSink {
 public:
  explicit WaitingSink(CConnectionPool& pool) : pool_(pool) {}
  void SendReply(const trs::DataHeader*, IData*, bool) override {
    RecordingSink other("other");
    // The async policy forces a second thread; a deferred task would not start during the timed
    // wait, and changed would stay false.
    auto change = std::async(std::launch::async, [&] {
      pool_.AddSink(&other);
      pool_.RemoveSink(&other);
      return pool_.SinkCount();
    });
    // Bounded only so that a walk holding the list's lock fails instead of
    // hanging; the change finishes at once when the list is free.
    changed = change.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    change.wait();
  }
  bool changed = false;

 private:
  CConnectionPool& pool_;
};

TEST_F(PoolTest, ASlowSendHoldsUpNoConnectOrDisconnect) {
  WaitingSink slow(pool);
  pool.AddSink(&slow);
  EXPECT_EQ(pool.BroadcastUpdateParamsNotify(nullptr), S_OK);
  EXPECT_TRUE(slow.changed);
  for (RecordingSink* s : sinks) EXPECT_EQ(s->sent.size(), 1u);
  // The sink is a local and the pool outlives it, so it must not stay listed.
  pool.RemoveSink(&slow);
}

TEST(Pool, DeletesTheSinksStillListed) {
  int deleted = 0;
  {
    // The inner scope ends the pool before the count is read.
    CConnectionPool pool;
    pool.AddSink(new RecordingSink("a", &deleted));
    pool.AddSink(new RecordingSink("b", &deleted));
  }
  EXPECT_EQ(deleted, 2);
}

}  // namespace
