/*
 * Tests the statistics endpoint through its public entry points, with one fake object playing the
 * host, the reply poster and the router. A test builds a query with StatBlock, delivers it to the
 * registered connection and calls RunDedicated, which runs the queued replies on a real thread;
 * only then does posted hold anything to check. The fixture takes the single endpoint in SetUp and
 * gives it back in TearDown.
 */
#include "kxsys/mq/stat_router.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The router program's side, as a local router provides it: replies are
// posted from its own thread, which the test runs on demand.
class FakeRouter : public IStatRouterHost, public IStatReplyPoster, public IMsgRouter {
 public:
  uint64_t GetConnectionId() override { return 42; }
  void CallInDedicatedThread(ICallInDedicatedThread* object) override {
    // The endpoint drops its own reference right after this call, so the queue needs one to keep
    // the object alive until RunDedicated.
    object->AddRef();
    queued.push_back(object);
  }
  IStatReplyPoster* GetReplyPoster() override { return this; }
  KxERR PostReply(KxMsgHandle reply) override {
    KxMsgHandle copy = nullptr;
    // Copied because the original is freed with its ReplyPostStruct, which RunDedicated releases
    // right after the call.
    KxMsgCopyMessage(&copy, reply);
    posted.push_back(copy);
    return 0;
  }
  void GetNodeName(char* buffer) override { std::strcpy(buffer, "nodeA"); }
  bool IsAdmin(const char* node) override { return std::strcmp(node, "admin") == 0; }
  KxERR RegisterConnection(IMsgConnection* c, const char* address) override {
    registered = c;
    address_ = address;
    return 0;
  }
  // The dedicated thread: runs and releases every queued call.
  void RunDedicated() {
    std::thread t([this] {
      for (ICallInDedicatedThread* q : queued) {
        q->Call();
        q->Release();
      }
    });
    t.join();
    queued.clear();
  }
  ~FakeRouter() {
    for (KxMsgHandle m : posted) KxMsgFreeMessage(m);
  }
  std::vector<ICallInDedicatedThread*> queued;
  std::vector<KxMsgHandle> posted;
  IMsgConnection* registered = nullptr;
  std::string address_;
};

// A size of 0 leaves the body unset. The message is freed here and the caller gets only its saved
// block, the form that SendData parses.
std::string StatBlock(const char* from, uint32_t type, const void* body, uint32_t size) {
  KxMsgHandle m = nullptr;
  KxMsgCreateMessage(&m);
  KxMsgSetCategory(m, "Kx_MQ_STAT");
  KxMsgSetAddrFrom(m, from);
  KxMsgSetAddrTo(m, "@MQ_STAT@");
  KxMsgSetSendId(m, 5);
  KxMsgSetType(m, type);
  if (size) KxMsgSetBody(m, body, size);
  uint32_t n = 0;
  KxMsgGetMessageBlockSize(m, &n);
  std::string block(n, '\0');
  KxMsgSaveMessageToBlock(m, block.data(), n);
  KxMsgFreeMessage(m);
  return block;
}

class StatRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KxMQStatGetService(&router_, &service_), 1);
    // Reaches the endpoint through the handler that KxMQStatGetService installed, which makes it
    // register with router_.
    ASSERT_EQ(service_->OnRouterStarted(&router_), 0u);
    ASSERT_NE(router_.registered, nullptr);
    endpoint_ = router_.registered;
    KxMQStatRegisterModule(reinterpret_cast<uintptr_t>(this), "RouterProbe", &module_);
    KxMQStatAnnounceStatisticForUserData(module_, "routed", KxMQSTAT_UINT32, &routed_, 4, 0, nullptr);
  }
  void TearDown() override {
    KxMQStatUnregisterModule(module_);
    // Without this the next SetUp would fail, as KxMQStatGetService returns 0 while an endpoint
    // exists.
    KxMQStatFreeService(service_);
  }
  KxERR Deliver(const std::string& block, uint32_t type = 0x4008) {
    return endpoint_->SendData(type, block.data(), static_cast<uint32_t>(block.size()), 0);
  }
  uint32_t ReplyType(size_t i) {
    uint32_t t = 0;
    KxMsgGetType(router_.posted.at(i), &t);
    return t;
  }
  std::string ReplyBody(size_t i) {
    const void* b = nullptr;
    uint32_t n = 0;
    if (KxMsgGetBody(router_.posted.at(i), &b, &n) != 0) return {};
    return std::string(static_cast<const char*>(b), n);
  }

  FakeRouter router_;
  IStat* service_ = nullptr;
  IMsgConnection* endpoint_ = nullptr;
  KxMQStatModule* module_ = nullptr;
  uint32_t routed_ = 1234;
};

TEST_F(StatRouter, AnswersTheRoutersNodeFromItsOwnThread) {
  EXPECT_EQ(router_.address_, "@MQ_STAT@");
  IStat* again = nullptr;
  EXPECT_EQ(KxMQStatGetService(&router_, &again), 0);
  EXPECT_EQ(again, nullptr);
  const char q[] = "GET STATS RouterProbe routed";
  ASSERT_EQ(Deliver(StatBlock("nodeA.app", 0, q, sizeof q)), 0u);
  EXPECT_TRUE(router_.posted.empty());  // never from inside the delivery
  router_.RunDedicated();
  ASSERT_EQ(router_.posted.size(), 1u);
  EXPECT_EQ(ReplyType(0), 0u);
  EXPECT_NE(ReplyBody(0).find("; routed; 0; 5; 1234\n"), std::string::npos) << ReplyBody(0);
  const char* to = nullptr;
  KxMsgGetAddrTo(router_.posted[0], &to);
  EXPECT_STREQ(to, "nodeA.app");
  // Administrators of other nodes are answered too.
  ASSERT_EQ(Deliver(StatBlock("admin.tool", 0, q, sizeof q)), 0u);
  router_.RunDedicated();
  EXPECT_EQ(router_.posted.size(), 2u);
}

TEST_F(StatRouter, RefusesOtherNodesAndNonQueries) {
  const char q[] = "GET MODULES";
  EXPECT_EQ(Deliver(StatBlock("nodeB.app", 0, q, sizeof q)), 0x601Cu);
  // Type 0x4004 is accepted with 0 but its body is not parsed, hence no reply below.
  EXPECT_EQ(Deliver(StatBlock("nodeA.app", 0, q, sizeof q), 0x4004), 0u);
  // The size limit is tested before the null pointer, so this gives 8 and not 3.
  EXPECT_EQ(endpoint_->SendData(0x4008, nullptr, 0x7FFFFFFF, 0), 8u);
  EXPECT_EQ(endpoint_->SendData(0x4008, nullptr, 0, 0), 3u);
  router_.RunDedicated();
  EXPECT_TRUE(router_.posted.empty());
  char buffer[16];
  endpoint_->GetAddress(buffer, 5);
  EXPECT_STREQ(buffer, "@MQ_");
  // Eleven characters and the terminator fill 12 bytes exactly, so nothing is cut.
  endpoint_->GetPeerName(buffer, 12);
  EXPECT_STREQ(buffer, "(127.0.0.1)");
  EXPECT_EQ(endpoint_->GetConnectionId(), 42u);
}

TEST_F(StatRouter, InvalidQueriesAreAnsweredWithTheirCode) {
  const char bad[] = "GET FOO";
  // Delivery succeeds although the query is bad: the failure travels as the type of the reply.
  ASSERT_EQ(Deliver(StatBlock("nodeA.x", 0, bad, sizeof bad)), 0u);
  const uint8_t v2[] = {1, 0, 0};
  ASSERT_EQ(Deliver(StatBlock("nodeA.x", 2, v2, sizeof v2)), 0u);
  router_.RunDedicated();
  ASSERT_EQ(router_.posted.size(), 2u);
  EXPECT_EQ(ReplyType(0), 0x10005u);
  EXPECT_EQ(ReplyBody(0), std::string("Invalid query... \n") + '\0');
  EXPECT_EQ(ReplyType(1), 0x10005u);
  // A failed type 2 query has its answer emptied, while the text answer above keeps its message
  // and the added zero byte.
  EXPECT_EQ(ReplyBody(1), "");
}

TEST(StatRegistry, RouterStartWithoutEndpointIsRefused) {
  // Relies on no endpoint being installed; the fixture's TearDown clears the handler after its
  // tests.
  EXPECT_EQ(NS_Stat::Registry()->OnRouterStarted(nullptr), 13u);
}

}  // namespace
