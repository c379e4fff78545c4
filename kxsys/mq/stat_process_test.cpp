// Statistics queries an application answers on its own connection, through
// the stand-in router: a sender of the router's node gets the reply with the
// real counter, a sender of another node gets nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kxsys/kx_mq.h"
#include "kxsys/kx_mq_stat.h"
#include "kxsys/mq/router_fixture.h"

namespace {

using kxsys::mq::testing::RouterTest;

KxMsgHandle NextQuery(uint32_t h) {
  for (int i = 0; i < 50; ++i) {
    KxMsgHandle m = nullptr;
    if (KxMQGetMsg(h, &m, 100) != 0 || m == nullptr) continue;
    const char* category = nullptr;
    if (KxMsgGetCategory(m, &category) == 0 && category != nullptr && std::string(category) == "Kx_MQ_STAT") return m;
    KxMsgFreeMessage(m);
  }
  return nullptr;
}

TEST_F(RouterTest, AnApplicationAnswersStatisticsQueriesOfItsNode) {
  const uint32_t asker = Connect("asker");
  const uint32_t app = Connect("counted");
  KxMQStatModule* module = nullptr;
  uint32_t orders = 4711;
  ASSERT_EQ(KxMQStatRegisterModule(reinterpret_cast<uintptr_t>(&orders), "Orders", &module), 0u);
  ASSERT_EQ(KxMQStatAnnounceStatisticForUserData(module, "done", KxMQSTAT_UINT32, &orders, 4, 1, nullptr), 0u);
  int answered = -1;
  std::thread server([&] {
    KxMsgHandle q = NextQuery(app);
    if (q == nullptr) return;
    answered = KxMQStatProcessMsg(app, q);
    KxMsgFreeMessage(q);
  });
  KxMsgHandle query = nullptr;
  KxMsgCreateMessage(&query);
  KxMsgSetCategory(query, "Kx_MQ_STAT");
  KxMsgSetAddrTo(query, "router.counted");
  const char text[] = "GET STATS Orders done";
  KxMsgSetBody(query, text, sizeof text);
  KxMsgHandle reply = nullptr;
  EXPECT_EQ(KxMQSendMsg(asker, query, &reply, 5000), 0u);
  server.join();
  EXPECT_EQ(answered, 1);
  ASSERT_NE(reply, nullptr);
  const void* body = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KxMsgGetBody(reply, &body, &size), 0u);
  EXPECT_NE(std::string(static_cast<const char*>(body), size).find("; done; 0; 5; 4711\n"), std::string::npos);
  KxMsgFreeMessage(reply);
  KxMsgFreeMessage(query);
  // A query that is not a statistics query, or none at all.
  KxMsgHandle other = nullptr;
  KxMsgCreateMessage(&other);
  KxMsgSetCategory(other, "app");
  EXPECT_EQ(KxMQStatProcessMsg(app, other), 0);
  EXPECT_EQ(KxMQStatProcessMsgFromBlock(app, "xx", 2), 0);
  KxMsgFreeMessage(other);
  KxMQStatUnregisterModule(module);
  KxMQDisconnect(asker);
  KxMQDisconnect(app);
  KxMQFreeConnection(asker);
  KxMQFreeConnection(app);
}

}  // namespace
