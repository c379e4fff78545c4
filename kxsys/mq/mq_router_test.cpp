// The message-queue client against the stand-in router over TCP on
// loopback: connect and login, router states, posts, sends with replies,
// time-outs and failures, services, user LLMsgs, pings, statistics access,
// broken frames and reconnects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kxsys/kx_mq.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_scheme.h"
#include "kxsys/mq/router_fixture.h"

namespace {

using kxsys::mq::testing::AllLog;
using kxsys::mq::testing::Logged;
using kxsys::mq::testing::RouterTest;

// Owns one message handle for a scope: the default form creates a message, the explicit form takes
// over a handle received from GetMsg or SendMsg, and the destructor frees it. A null handle is
// allowed, so a failed receive can be wrapped first and checked afterwards. Copying is deleted
// because two owners would free the same handle twice.
struct Msg {
  KxMsgHandle m = nullptr;
  Msg() { KxMsgCreateMessage(&m); }
  explicit Msg(KxMsgHandle h) : m(h) {}
  ~Msg() {
    if (m) KxMsgFreeMessage(m);
  }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
};

// Copies the whole body by its length, so embedded and terminating zeros count in comparisons. A
// missing body and a failed call both come back as an empty string.
std::string Body(KxMsgHandle m) {
  const void* b = nullptr;
  uint32_t n = 0;
  if (KxMsgGetBody(m, &b, &n) != 0 || b == nullptr) return {};
  return std::string(static_cast<const char*>(b), n);
}

// Reads the u32 code that a failed reply carries as its body. A body under four bytes leaves
// 0xFFFFFFFF, which no test expects, so a missing code can't pass for success. The memcpy avoids
// assuming that the body is aligned.
uint32_t BodyCode(KxMsgHandle m) {
  uint32_t code = 0xFFFFFFFF;
  const void* b = nullptr;
  uint32_t n = 0;
  if (KxMsgGetBody(m, &b, &n) == 0 && n >= 4) std::memcpy(&code, b, 4);
  return code;
}

// An absent field and an empty one look the same here: both give "".
std::string Field(KxMsgHandle m, const char* name) {
  const char* t = nullptr;
  return KxMsgGetStrField(m, name, &t) == 0 && t ? t : "";
}

// The next message that GetMsg hands out within the time (null if none).
KxMsgHandle NextMessage(uint32_t h, uint32_t ms = 2000) {
  // GetMsg may return 0 with a null message when it used the call for internal work, such as
  // dropping a late reply, so a null is not the end of the wait. Errors are retried in the same
  // way. With the default argument each round waits up to 200 ms.
  for (int i = 0; i < 50; ++i) {
    KxMsgHandle m = nullptr;
    if (KxMQGetMsg(h, &m, ms / 10) != 0) continue;
    if (m != nullptr) return m;
  }
  return nullptr;
}

TEST_F(RouterTest, ConnectLoginAndLogout) {
  const uint32_t h = Connect("alpha", ";PASSWORD=secret");
  uint32_t status = 0;
  ASSERT_EQ(KxMQGetStatus(h, &status), 0u);
  // The status joins two values: the low part is the state of the connection (2 here, 1 once
  // disconnected) and the high part is the last router state, 0x40000.
  EXPECT_EQ(status, 2u | 0x40000u);
  // The size query: a null buffer of length 0 fails with 15 but sets the length needed, 7 for
  // "router" and its terminating zero.
  uint32_t len = 0;
  EXPECT_EQ(KxMQGetNodeName(h, nullptr, &len), 15u);
  EXPECT_EQ(len, 7u);
  char node[64];
  len = sizeof node;
  ASSERT_EQ(KxMQGetNodeName(h, node, &len), 0u);
  EXPECT_STREQ(node, "router");
  len = sizeof node;
  ASSERT_EQ(KxMQGetAppName(h, node, &len), 0u);
  EXPECT_STREQ(node, "alpha");
  EXPECT_TRUE(Logged("PASSWORD=***")) << AllLog();
  EXPECT_FALSE(Logged("secret")) << AllLog();  // the password is never logged
  uint32_t id = 0;
  ASSERT_EQ(KxMQLogin(h, "operator", &id), 0u);
  EXPECT_GT(id, 100u);
  uint32_t last = 0;
  KxMQGetLastLoginId(h, &last);
  EXPECT_EQ(last, id);
  // The 5 is a marker: a refused login must leave the caller's variable alone, and the last login
  // id must stay that of the login that succeeded.
  uint32_t other = 5;
  EXPECT_EQ(KxMQLogin(h, "denied", &other), 0x601Cu);
  EXPECT_EQ(other, 5u);
  KxMQGetLastLoginId(h, &last);
  EXPECT_EQ(last, id);
  EXPECT_EQ(KxMQLogin(h, "short", &other), 0x6005u);
  EXPECT_EQ(KxMQLogout(h), 0u);
  // A second connect on a live handle.
  int fatal = 0;
  EXPECT_EQ(KxMQConnectEx(h, ConnString("alpha").c_str(), 1000, &fatal), 0x6002u);
  EXPECT_EQ(fatal, 1);
  EXPECT_EQ(KxMQDisconnect(h), 0u);
  ASSERT_EQ(KxMQGetStatus(h, &status), 0u);
  EXPECT_EQ(status, 1u);
  // After a disconnect the handle still exists, but operations on it answer 0x6003.
  EXPECT_EQ(KxMQLogin(h, "operator", &id), 0x6003u);
}

// Runs connect against prepared router behaviour and checks three results each time: the code, the
// fatal flag and the status left behind. A connect that fails ends in status 1, whatever the
// cause.
TEST_F(RouterTest, LoginRefusalsAndRouterStates) {
  // login_result is the code the router answers the login with: 24578 is 0x6002, and here it is
  // not fatal, while the same code for a second connect on a live handle is. The third case puts
  // login_result back to 0 and the cases after it don't name it, so their order matters. With
  // WAITROUTER=1 connect goes past 0x20000 and returns at 0x40000; state 0x100000 ends it with 27,
  // and no state at all runs into the 1500 ms time-out, 0x6004.
  struct Case {
    const char* set;
    const char* extra;
    uint32_t code;
    int fatal;
    uint32_t status;
  } cases[] = {
      {R"({"cmd":"set","login_result":10})", "", 10, 1, 1},
      {R"({"cmd":"set","login_result":24578})", "", 0x6002, 0, 1},
      {R"({"cmd":"set","login_result":0,"initial_states":[524288]})", "", 0, 0, 2 | 0x80000},
      {R"({"cmd":"set","initial_states":[131072,262144]})", ";WAITROUTER=1", 0, 0, 2 | 0x40000},
      {R"({"cmd":"set","initial_states":[1048576]})", ";WAITROUTER=1", 27, 0, 1},
      {R"({"cmd":"set","initial_states":[]})", ";WAITROUTER=1", 0x6004, 0, 1},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Command(c.set).find("true"), std::string::npos);
    // Each case gets a new handle, so nothing carries over from the connect before it.
    uint32_t h = 0;
    ASSERT_EQ(KxMQCreateConnection(&h), 0u);
    // Neither 0 nor 1, so the check below also proves that connect wrote the flag.
    int fatal = -1;
    EXPECT_EQ(KxMQConnectEx(h, ConnString("s", c.extra).c_str(), 1500, &fatal), c.code) << c.set;
    EXPECT_EQ(fatal, c.fatal) << c.set;
    uint32_t status = 0;
    KxMQGetStatus(h, &status);
    EXPECT_EQ(status, c.status) << c.set;
    KxMQFreeConnection(h);
  }
  EXPECT_TRUE(Logged("received router state is 'noconnect'")) << AllLog();
  EXPECT_TRUE(Logged("Connect failed; couldn't receive router state")) << AllLog();
  // A wrong password is refused by the router; retrying may help.
  Command(R"({"cmd":"set","initial_states":[262144]})");
  uint32_t h = 0;
  KxMQCreateConnection(&h);
  int fatal = -1;
  EXPECT_EQ(KxMQConnectEx(h, ConnString("s", ";PASSWORD=wrong").c_str(), 1000, &fatal), 0x601Cu);
  EXPECT_EQ(fatal, 0);
}

// A status notice changes the connection when a reader takes it off the channel, not when the
// router sends it. The test therefore fetches each notice with GetMsg before it looks at the
// status, login id, admins or node login.
TEST_F(RouterTest, RouterStateChangesReachGetMsg) {
  const uint32_t h = Connect("alpha");
  Command(R"({"cmd":"status","app":"alpha","state":131072,"admins":"ops, audit","login_id":9})");
  Msg notice(NextMessage(h));
  ASSERT_NE(notice.m, nullptr);
  uint32_t state = 0;
  EXPECT_EQ(KxMsgCopyFieldUINT32(notice.m, "Kx_RouterState", &state), 0u);
  EXPECT_EQ(state, 0x20000u);
  uint32_t status = 0;
  KxMQGetStatus(h, &status);
  EXPECT_EQ(status, 2u | 0x20000u);
  uint32_t id = 0;
  KxMQGetStateLoginId(h, &id);
  EXPECT_EQ(id, 9u);
  // The admin list "ops, audit" is split at the comma and the blank is dropped, so "audit"
  // matches; names are compared with their case, so "OPS" does not.
  EXPECT_EQ(KxMQIsAdmin("ops", h), 1);
  EXPECT_EQ(KxMQIsAdmin("OPS", h), 0);
  EXPECT_EQ(KxMQIsAdmin("audit", h), 1);
  Command(R"({"cmd":"status","app":"alpha","state":262144,"node":"oper@host"})");
  // The message itself is not examined: fetching it makes the connection take in the new node
  // name, and the holder frees it.
  Msg second(NextMessage(h));
  char login[32];
  uint32_t len = sizeof login;
  ASSERT_EQ(KxMQGetNodeLogin(h, login, &len), 0u);
  // The node login is the part of the node name before the "@": "oper@host" gives "oper", and the
  // length 5 counts the terminating zero.
  EXPECT_STREQ(login, "oper");
  EXPECT_EQ(len, 5u);
}

TEST_F(RouterTest, PostsAndConfirmedPosts) {
  const uint32_t a = Connect("alpha");
  const uint32_t b = Connect("beta");
  Msg m;
  KxMsgSetAddrTo(m.m, "router.beta");
  KxMsgSetAddrFrom(m.m, "forged.admin");  // the router stamps the real sender
  KxMsgSetCategory(m.m, "app");
  KxMsgSetType(m.m, 1);
  KxMsgSetBody(m.m, "hello", 5);
  ASSERT_EQ(KxMQPostMsg(a, m.m), 0u);
  Msg got(NextMessage(b));
  ASSERT_NE(got.m, nullptr);
  EXPECT_EQ(Body(got.m), "hello");
  EXPECT_EQ(Field(got.m, "Kx_From"), "router.alpha");
  // Type 3 makes the post wait for the router's result, type 1 does not. That is why the unknown
  // addressee below is reported as 0x6015 for type 3, yet the same message passes with 0 once its
  // type is back to 1.
  KxMsgSetType(m.m, 3);
  EXPECT_EQ(KxMQPostMsg(a, m.m), 0u);
  Msg confirmed(NextMessage(b));
  ASSERT_NE(confirmed.m, nullptr);
  KxMsgSetAddrTo(m.m, "router.nobody");
  EXPECT_EQ(KxMQPostMsg(a, m.m), 0x6015u);
  Msg nowhere;
  // A message without an addressee is refused with the same 0x6015 as an unknown one.
  EXPECT_EQ(KxMQPostMsg(a, nowhere.m), 0x6015u);
  // The first and third entries are the same handle, so the type set on the next line applies to
  // both.
  KxMsgHandle list[3] = {m.m, nowhere.m, m.m};
  KxMsgSetType(m.m, 1);
  // The nines show that each slot is written. A failure in the middle does not stop the list: the
  // third message is still posted, and the call as a whole answers 0x601D.
  int results[3] = {9, 9, 9};
  EXPECT_EQ(KxMQPostMultipleMsgs(a, list, 3, results), 0x601Du);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0x6015);
  EXPECT_EQ(results[2], 0);
}

TEST_F(RouterTest, RequestReplyBetweenClients) {
  const uint32_t a = Connect("alpha");
  const uint32_t b = Connect("beta");
  // SendMsg blocks the main thread until the answer is there, so the other client has to be served
  // from a second thread. PostReplyMsg takes the address and the reply id from the request, which
  // is why the reply sets neither.
  std::thread server([&] {
    Msg req(NextMessage(b));
    if (req.m == nullptr) return;
    Msg reply;
    KxMsgSetBody(reply.m, "pong", 4);
    KxMsgSetCategory(reply.m, "app");
    KxMQPostReplyMsg(b, req.m, reply.m);
  });
  Msg m;
  KxMsgSetAddrTo(m.m, "router.beta");
  KxMsgSetCategory(m.m, "app");
  KxMsgSetBody(m.m, "ping", 4);
  KxMsgHandle r = nullptr;
  ASSERT_EQ(KxMQSendMsg(a, m.m, &r, 3000), 0u);
  Msg reply(r);
  server.join();
  EXPECT_EQ(Body(reply.m), "pong");
  EXPECT_EQ(Field(reply.m, "Kx_From"), "router.beta");
  // Replying to a message that was never sent.
  Msg plain, answer;
  // A message that did not go through a send has no send id to answer, hence 0x6007.
  EXPECT_EQ(KxMQPostReplyMsg(b, plain.m, answer.m), 0x6007u);
}

// A send that gets no good answer still returns 0 and hands out a reply: a failed one of category
// Kx_System and type 0, with the code in its body. Callers must look at the reply, not just at the
// return value.
TEST_F(RouterTest, RepliesFailedLateAndTimedOut) {
  const uint32_t a = Connect("alpha");
  auto send = [&](uint32_t timeout, uint64_t* send_id) {
    Msg m;
    KxMsgSetAddrTo(m.m, "router.@echo");
    KxMsgSetCategory(m.m, "app");
    KxMsgSetBody(m.m, "data", 4);
    KxMsgHandle r = nullptr;
    EXPECT_EQ(KxMQSendMsg(a, m.m, &r, timeout), 0u);
    // SendMsg stamps the id into the caller's message, so it can be read back after the call and
    // compared with the reply id.
    KxMsgCopyFieldUINT64(m.m, "Kx_SendId", send_id);
    return r;
  };
  uint64_t id = 0;
  {
    Msg r(send(2000, &id));
    EXPECT_EQ(Body(r.m), "data");
    uint64_t reply_id = 0;
    KxMsgGetReplyId(r.m, &reply_id);
    EXPECT_EQ(reply_id, id);
    // Send ids have their top bit set.
    EXPECT_NE(id & 0x8000000000000000ULL, 0u);
  }
  // The code 24597 is 0x6015 and comes through unchanged; short_fail turns into 0x6005; with no
  // echo at all the 300 ms run out and the client makes the 0x6004 reply itself.
  struct Case {
    const char* mode;
    uint32_t code;
  } cases[] = {
      {R"({"cmd":"set","echo":{"mode":"fail","code":24597}})", 0x6015},
      {R"({"cmd":"set","echo":{"mode":"short_fail"}})", 0x6005},
      {R"({"cmd":"set","echo":{"mode":"none"}})", 0x6004},
  };
  for (const Case& c : cases) {
    Command(c.mode);
    Msg r(send(300, &id));
    EXPECT_EQ(BodyCode(r.m), c.code) << c.mode;
    // Starts at 9 because the expected type is 0, which an untouched variable must not imitate.
    uint32_t type = 9;
    KxMsgGetType(r.m, &type);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(Field(r.m, "Kx_From"), ".router");
    EXPECT_EQ(Field(r.m, "Kx_Category"), "Kx_System");
    uint64_t reply_id = 0;
    KxMsgGetReplyId(r.m, &reply_id);
    EXPECT_EQ(reply_id, id);
  }
  // A reply that comes after its sender gave up reaches GetMsg and is dropped.
  Command(R"({"cmd":"set","echo":{"mode":"late","delay_ms":400}})");
  // The sender gives up after 100 ms and the echo comes after 400 ms, so the reply finds no
  // waiter.
  Msg r(send(100, &id));
  EXPECT_EQ(BodyCode(r.m), 0x6004u);
  // A non-null start value proves that GetMsg stores a null when it drops the reply. The value is
  // not a real message and must never be freed.
  KxMsgHandle none = reinterpret_cast<KxMsgHandle>(1);
  ASSERT_EQ(KxMQGetMsg(a, &none, 2000), 0u);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Logged("Too late reply skipped")) << AllLog();
}

// What an asynchronous callback saw. The callback raises calls last, so a test that sees it above
// zero can read code and body.
struct AsyncSeen {
  std::atomic<int> calls{0};
  uint32_t code = 0;
  std::string body;
};

// Type 0 marks a failed reply, whose body is a code; for other types the code is set to 0. The
// function copies what it needs and does not free the reply.
void OnAsync(KxMsgHandle reply, void* context) {
  auto* s = static_cast<AsyncSeen*>(context);
  uint32_t type = 1;
  KxMsgGetType(reply, &type);
  s->code = type == 0 ? BodyCode(reply) : 0;
  s->body = Body(reply);
  s->calls++;
}

// Covers the ways an asynchronous send can end: a reply, a time-out, a reply without callback, and
// a disconnect. Callbacks for replies and time-outs run inside GetMsg, so the test has to keep
// calling it for them to happen.
TEST_F(RouterTest, AsynchronousSends) {
  const uint32_t a = Connect("alpha");
  Msg m;
  KxMsgSetAddrTo(m.m, "router.@echo");
  KxMsgSetCategory(m.m, "app");
  KxMsgSetBody(m.m, "async", 5);
  AsyncSeen ok;
  ASSERT_EQ(KxMQAsyncSendMsg(a, m.m, 2000, &OnAsync, &ok), 0u);
  // Pumps GetMsg for at most 40 rounds of 50 ms, about the 2000 ms the send allows.
  for (int i = 0; i < 40 && ok.calls == 0; ++i) {
    KxMsgHandle x = nullptr;
    KxMQGetMsg(a, &x, 50);
    if (x) KxMsgFreeMessage(x);
  }
  EXPECT_EQ(ok.calls, 1);
  EXPECT_EQ(ok.body, "async");
  // Nothing sent: the entry expires and GetMsg reports the time-out.
  AsyncSeen expired;
  ASSERT_EQ(KxMQAsyncSendMsg(a, nullptr, 100, &OnAsync, &expired), 0u);
  for (int i = 0; i < 40 && expired.calls == 0; ++i) {
    KxMsgHandle x = nullptr;
    KxMQGetMsg(a, &x, 1000);
  }
  EXPECT_EQ(expired.calls, 1);
  EXPECT_EQ(expired.code, 0x6004u);
  // Without a callback the reply comes out of GetMsg.
  ASSERT_EQ(KxMQAsyncSendMsg(a, m.m, 2000, nullptr, nullptr), 0u);
  Msg reply(NextMessage(a));
  ASSERT_NE(reply.m, nullptr);
  EXPECT_EQ(Body(reply.m), "async");
  // Disconnecting answers what is pending with 0x6003, once each.
  Command(R"({"cmd":"set","echo":{"mode":"none"}})");
  // The 5000 ms time-out is long enough that the entries are still pending at the disconnect, so
  // the code must be 0x6003 and not 0x6004.
  AsyncSeen p1, p2;
  ASSERT_EQ(KxMQAsyncSendMsg(a, m.m, 5000, &OnAsync, &p1), 0u);
  ASSERT_EQ(KxMQAsyncSendMsg(a, m.m, 5000, &OnAsync, &p2), 0u);
  EXPECT_EQ(KxMQDisconnect(a), 0u);
  // Checked without any GetMsg in between: the callbacks have run by the time Disconnect returns.
  EXPECT_EQ(p1.calls, 1);
  EXPECT_EQ(p2.calls, 1);
  EXPECT_EQ(p1.code, 0x6003u);
  EXPECT_EQ(KxMQAsyncSendMsg(a, m.m, 5000, &OnAsync, &p1), 0x6003u);
}

TEST_F(RouterTest, ReaderRoleAndTheLimitOfReaders) {
  const uint32_t a = Connect("alpha", ";READERS=2");
  Command(R"({"cmd":"set","echo":{"mode":"late","delay_ms":1500}})");
  // Sorts the outcome into one number: 0 for the right reply, 1 for a call that succeeded with a
  // missing or wrong reply, otherwise the error code. The holder is destroyed after the return
  // value is worked out, so reading the body there is valid.
  auto send = [&](uint32_t timeout) {
    Msg m;
    KxMsgSetAddrTo(m.m, "router.@echo");
    KxMsgSetCategory(m.m, "app");
    KxMsgSetBody(m.m, "x", 1);
    KxMsgHandle r = nullptr;
    const KxERR e = KxMQSendMsg(a, m.m, &r, timeout);
    Msg reply(r);
    return e == 0 && r != nullptr && Body(r) == "x" ? 0u : e == 0 ? 1u : e;
  };
  std::atomic<int> started{0};
  // 99 stands for a thread that stored no result.
  std::vector<uint32_t> results(2, 99);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      started++;
      results[i] = send(5000);
    });
  while (started < 2) std::this_thread::yield();
  WaitForFrames("alpha", "16405, 16405");  // both sends are out, so both slots are taken
  // The echoes are held back for 1500 ms, so both reader slots are still in use and the third send
  // is turned away with 29 instead of waiting.
  EXPECT_EQ(send(1000), 29u);
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], 0u);  // each waiter got its own reply, whoever read it
  EXPECT_EQ(results[1], 0u);
  EXPECT_TRUE(Logged("The limit of concurrent readers is exceeded; max readers 2")) << AllLog();
}

TEST_F(RouterTest, ServicesRegisterResolveAndRefuse) {
  const uint32_t a = Connect("alpha");
  ASSERT_EQ(KxMQServiceRegister(a, "Quotes", 1), 0u);
  char addr[64];
  uint32_t len = sizeof addr;
  ASSERT_EQ(KxMQServiceResolve(a, "Quotes", addr, &len, nullptr, 0), 0u);
  EXPECT_STREQ(addr, "router.alpha");
  // 12 characters and the terminating zero. With a buffer of 8 the call fails with 15 and reports
  // the same 13, so a caller can grow its buffer and ask again.
  EXPECT_EQ(len, 13u);
  len = 8;
  EXPECT_EQ(KxMQServiceResolve(a, "Quotes", addr, &len, nullptr, 0), 15u);
  EXPECT_EQ(len, 13u);
  len = sizeof addr;
  EXPECT_EQ(KxMQServiceResolve(a, "Unknown", addr, &len, nullptr, 0), 0x6015u);
  // A null among the texts is an invalid argument, 2, even if the entries before it are good.
  const char* texts[2] = {"x", nullptr};
  EXPECT_EQ(KxMQServiceResolve(a, "Quotes", addr, &len, texts, 2), 2u);
  texts[1] = "y";
  len = sizeof addr;
  EXPECT_EQ(KxMQServiceResolve(a, "Quotes", addr, &len, texts, 2), 0u);
  EXPECT_EQ(KxMQServiceRegister(a, "", 0), 2u);
  // A refused registration is withdrawn again.
  Command(R"({"cmd":"set","refuse":{"Taken":19}})");
  // The router's code 19 is returned to the caller as it is.
  EXPECT_EQ(KxMQServiceRegister2(a, "Taken", 0x101), 19u);
  EXPECT_EQ(KxMQServiceUnregister(a, "Quotes"), 0u);
  len = sizeof addr;
  // Unregister may return before the router has dropped the name, so the resolve is repeated until
  // it fails. The length is both input and output and has to be set back to the buffer size each
  // time.
  for (int i = 0; i < 50 && KxMQServiceResolve(a, "Quotes", addr, &len, nullptr, 0) == 0; ++i) len = sizeof addr;
  EXPECT_EQ(KxMQServiceResolve(a, "Quotes", addr, &len, nullptr, 0), 0x6015u);
  const std::string frames = Command(R"({"cmd":"frames","app":"alpha"})");
  EXPECT_NE(frames.find("16397, 16398"), std::string::npos) << frames;  // register, then unregister
  // Asynchronous resolve: the answer reaches the callback through GetMsg.
  ASSERT_EQ(KxMQServiceRegister(a, "Quotes", 0), 0u);
  AsyncSeen seen;
  ASSERT_EQ(KxMQServiceAsyncResolve(a, "Quotes", &OnAsync, &seen, nullptr, 0), 0u);
  for (int i = 0; i < 40 && seen.calls == 0; ++i) {
    KxMsgHandle x = nullptr;
    KxMQGetMsg(a, &x, 50);
  }
  // The address arrives as the body with its terminating zero, so 13 bytes are compared.
  EXPECT_EQ(seen.body, std::string("router.alpha", 13));
}

// The main thread calls no GetMsg until the first ping has been answered, so the answer can come
// only from the thread that waits inside SendMsg.
TEST_F(RouterTest, PingsAreAnsweredByTheReader) {
  const uint32_t a = Connect("alpha");
  Command(R"({"cmd":"set","echo":{"mode":"late","delay_ms":1500}})");
  std::thread sender([&] {
    Msg m;
    KxMsgSetAddrTo(m.m, "router.@echo");
    KxMsgSetCategory(m.m, "app");
    KxMsgHandle r = nullptr;
    KxMQSendMsg(a, m.m, &r, 3000);
    if (r) KxMsgFreeMessage(r);
  });
  // Without this wait the ping could arrive before the sender is reading.
  WaitForFrames("alpha", "16405");
  // The sending thread holds the reader role and answers the ping.
  const std::string sent = Command(R"({"cmd":"ping","app":"alpha","body_hex":"0102"})");
  sender.join();
  std::string answers = Command(R"({"cmd":"answers"})");
  // The answer travels back through the router, so it is polled for, up to 20 times 50 ms.
  for (int i = 0; i < 20 && answers.find("KxMQPing_RecvTime") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answers = Command(R"({"cmd":"answers"})");
  }
  EXPECT_NE(answers.find("KxMQPing_RecvTime"), std::string::npos) << answers;
  EXPECT_NE(answers.find(R"("body": "0102")"), std::string::npos) << answers;
  EXPECT_NE(answers.find(R"("to": "router.@ping")"), std::string::npos) << answers;
  // Cuts the number out of the JSON text: "send_id" with its closing quote, colon and blank takes
  // 10 characters, and the next line stops at the brace, so {"send_id": 42} gives 42.
  const std::string id = sent.substr(sent.find("send_id") + 10);
  EXPECT_NE(answers.find("\"reply_id\": " + id.substr(0, id.find('}'))), std::string::npos) << answers << sent;
  // A ping of another type is refused with a line and no answer.
  Command(R"({"cmd":"ping","app":"alpha","type":5})");
  KxMsgHandle x = nullptr;
  // The sending thread is gone, so this thread has to read the ping itself.
  KxMQGetMsg(a, &x, 300);
  EXPECT_TRUE(Logged("Incorrect PING message received")) << AllLog();
}

TEST_F(RouterTest, StatisticsAccessFollowsTheRouterStampedSender) {
  const uint32_t a = Connect("alpha");
  Command(R"({"cmd":"status","app":"alpha","state":262144,"admins":"ops, audit"})");
  KxMsgHandle x = nullptr;
  KxMQGetMsg(a, &x, 1000);  // the notice
  if (x) KxMsgFreeMessage(x);
  // The part before the dot decides. "foreign" is no admin, "nodot" has no such part, "ops" is in
  // the list, and "router" passes although it isn't listed because it is the name of the node.
  struct Case {
    const char* from;
    bool allowed;
  } cases[] = {{"foreign.tool", false}, {"nodot", false}, {"ops.tool", true}, {"router.peer", true}};
  // The text query "GET MODULES" with its terminating zero.
  const std::string query = R"(,"body_hex":"474554204d4f44554c455300"})";
  for (const Case& c : cases) {
    // The log lines and answers of the case before must not count for this one, so both are
    // cleared out before the query goes in.
    kxsys::mq::testing::g_log_lines.clear();
    Command(R"({"cmd":"answers"})");
    const std::string sent = Command(std::string(R"({"cmd":"stat","app":"alpha","from":")") + c.from + "\"" + query);
    KxMQGetMsg(a, &x, 300);
    EXPECT_EQ(Logged(std::string("Couldn't process stat request from '") + c.from + "'"), !c.allowed)
        << c.from << AllLog();
    std::string answers = Command(R"({"cmd":"answers"})");
    // An allowed query is answered by a reader, so GetMsg is called between the polls, and the
    // answers are appended so that none fetched earlier is lost. A refused case skips the loop, as
    // there is nothing to wait for.
    for (int i = 0; i < 20 && c.allowed && answers.find("Kx_MQ_STAT") == std::string::npos; ++i) {
      KxMQGetMsg(a, &x, 50);
      answers += Command(R"({"cmd":"answers"})");
    }
    EXPECT_EQ(answers.find("Kx_MQ_STAT") != std::string::npos, c.allowed) << c.from << answers << AllLog();
    if (c.allowed) {
      // The answer must carry the query's send id as its reply id and go back to the address that
      // asked.
      const std::string id = sent.substr(sent.find("send_id") + 10);
      EXPECT_NE(answers.find("\"reply_id\": " + id.substr(0, id.find('}'))), std::string::npos) << answers;
      EXPECT_NE(answers.find(std::string("\"to\": \"") + c.from + "\""), std::string::npos) << answers;
    }
  }
  // An admin list of "*" lets any sender in: "foreign.tool", refused above, no longer causes the
  // refusal line.
  Command(R"({"cmd":"status","app":"alpha","state":262144,"admins":"*"})");
  KxMQGetMsg(a, &x, 1000);
  if (x) KxMsgFreeMessage(x);
  kxsys::mq::testing::g_log_lines.clear();
  Command(R"({"cmd":"stat","app":"alpha","body_hex":"00","from":"foreign.tool"})");
  KxMQGetMsg(a, &x, 300);
  EXPECT_FALSE(Logged("Couldn't process stat request")) << AllLog();
}

struct UserSeen {
  std::atomic<int> calls{0};
  uint32_t connection = 0;
  std::string data;
};

// The data is copied inside the call, so the test does not depend on how long the pointer stays
// valid. The counter is raised last, once the other members are set.
void OnUser(uint32_t connection, const void* data, uint32_t size, void* context) {
  auto* s = static_cast<UserSeen*>(context);
  s->connection = connection;
  s->data.assign(static_cast<const char*>(data), size);
  s->calls++;
}

// Handlers registered with handle 0 serve connections made later and are told which connection the
// message came from; those registered with a real handle belong to that connection. The router
// echoes what is posted, so one client tests both directions.
TEST_F(RouterTest, UserLLMsgs) {
  UserSeen global;
  ASSERT_EQ(KxMQRegisterLLMsgHandler(0, 0x12001, &OnUser, &global), 0u);  // before connecting
  const uint32_t a = Connect("alpha");
  UserSeen own;
  ASSERT_EQ(KxMQRegisterLLMsgHandler(a, 0x12003, &OnUser, &own), 0u);
  ASSERT_EQ(KxMQPostLLMsg(a, 0x12001, 7, "abc", 3), 0u);  // echoed by the router
  ASSERT_EQ(KxMQPostLLMsg(a, 0x12003, 0, nullptr, 0), 0u);
  // Nobody handles 0x12002 or 0x12004. The line about a missing handler appears for the first of
  // them and is not repeated for the second.
  ASSERT_EQ(KxMQPostLLMsg(a, 0x12002, 0, "z", 1), 0u);
  ASSERT_EQ(KxMQPostLLMsg(a, 0x12004, 0, "s", 1), 0u);
  // A null pointer with a size of 1 is refused with 2, while null with size 0 above is a valid
  // empty message.
  EXPECT_EQ(KxMQPostLLMsg(a, 0x12001, 0, nullptr, 1), 2u);
  // The four echoes are dispatched within GetMsg, which hands out no message for them; eight
  // rounds leave room to spare.
  for (int i = 0; i < 8; ++i) {
    KxMsgHandle x = nullptr;
    KxMQGetMsg(a, &x, 100);
  }
  EXPECT_EQ(global.calls, 1);
  EXPECT_EQ(global.data, "abc");
  EXPECT_EQ(global.connection, a);
  EXPECT_EQ(own.calls, 1);
  EXPECT_EQ(own.data, "");
  EXPECT_TRUE(Logged("no registered llmsg handler")) << AllLog();
  EXPECT_TRUE(Logged("handler'; system_type 0x12002")) << AllLog();
  EXPECT_FALSE(Logged("handler'; system_type 0x12004")) << AllLog();
}

// The client without TIMESYNC must drop the time-sync message and the other must deliver it.
// Frames arrive in the order sent, so when the plain "1" is the first message out, the sync before
// it was dropped and not merely delayed.
TEST_F(RouterTest, RouterNoticesAndTimeSync) {
  const uint32_t plain = Connect("alpha");
  const uint32_t synced = Connect("beta", ";TIMESYNC=1");
  // 4101 is 0x1005, the number in the expected log line; 4098 is 0x1002, which gives the line
  // about another application of the same name.
  Command(R"({"cmd":"llmsg","app":"alpha","type":4101})");  // notice skipped
  Command(R"({"cmd":"llmsg","app":"alpha","type":4098})");  // router validating
  Command(R"({"cmd":"message","app":"alpha","system_type":65537,"category":"sync"})");
  Command(R"({"cmd":"message","app":"alpha","body_hex":"31"})");
  Msg first(NextMessage(plain));
  ASSERT_NE(first.m, nullptr);
  EXPECT_EQ(Body(first.m), "1");  // the time-sync LLMsg was dropped before it
  EXPECT_TRUE(Logged("LLMsg skipped;  system_type 0x1005")) << AllLog();
  EXPECT_TRUE(Logged("another application with this name('alpha')")) << AllLog();
  Command(R"({"cmd":"message","app":"beta","system_type":65537,"category":"sync"})");
  Msg sync(NextMessage(synced));
  ASSERT_NE(sync.m, nullptr);
  EXPECT_EQ(Field(sync.m, "Kx_Category"), "sync");
}

// The first read after the damage reports its cause; from then on reads and posts answer 0x6009,
// and connect answers 0x6002 until the handle is disconnected. One handle serves all cases, so
// each new round also proves that it can connect again.
TEST_F(RouterTest, BadFramesBreakTheChannelUntilReconnect) {
  // The head case announces 16777197 bytes. With the 20 bytes of the frame header that makes
  // 16777217, one more than 16 MiB, and it is refused as 0x6013 from the header, without the body
  // having to arrive.
  struct Case {
    const char* inject;
    uint32_t code;
  } cases[] = {
      {R"({"cmd":"raw","app":"alpha","type":16388,"signature":1})", 0x6014},
      {R"({"cmd":"raw","app":"alpha","type":0})", 0x6014},
      {R"({"cmd":"head","app":"alpha","type":16388,"length":16777197})", 0x6013},
      {R"({"cmd":"close","app":"alpha"})", 0x6011},
  };
  uint32_t h = 0;
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  for (const Case& c : cases) {
    int fatal = -1;
    ASSERT_EQ(KxMQConnectEx(h, ConnString("alpha").c_str(), 3000, &fatal), 0u) << AllLog();
    Command(c.inject);
    KxMsgHandle x = nullptr;
    EXPECT_EQ(KxMQGetMsg(h, &x, 3000), c.code) << c.inject;
    uint32_t status = 0;
    KxMQGetStatus(h, &status);
    // State 6 marks the broken channel, while the router state 0x40000 stays as last reported.
    EXPECT_EQ(status, 6u | 0x40000u) << c.inject;
    EXPECT_EQ(KxMQGetMsg(h, &x, 10), 0x6009u);
    Msg m;
    KxMsgSetAddrTo(m.m, "router.x");
    EXPECT_EQ(KxMQPostMsg(h, m.m), 0x6009u);
    EXPECT_EQ(KxMQConnectEx(h, ConnString("alpha").c_str(), 1000, &fatal), 0x6002u);
    ASSERT_EQ(KxMQDisconnect(h), 0u);  // then the handle connects afresh
  }
  EXPECT_TRUE(Logged("socket closed by peer")) << AllLog();
}

TEST_F(RouterTest, LargeFramesAndHostNames) {
  // "localhost" is resolved; TCP_NODELAY=0 is accepted as well.
  const uint32_t a = Connect("alpha", ";HOST=localhost;TCP_NODELAY=0");
  // The smaller 4050 follows 5000 on purpose for the check: their fill letters differ ("u" for
  // 4050 % 26 = 20, "i" for 5000 % 26 = 8), so bytes left over from the longer reply would show
  // up.
  for (uint32_t n : {5000u, 4050u, 200000u}) {
    Msg m;
    KxMsgSetAddrTo(m.m, "router.@echo");
    KxMsgSetCategory(m.m, "app");
    const std::string body(n, static_cast<char>('a' + n % 26));
    KxMsgSetBody(m.m, body.data(), n);
    KxMsgHandle r = nullptr;
    ASSERT_EQ(KxMQSendMsg(a, m.m, &r, 5000), 0u);
    Msg reply(r);
    EXPECT_EQ(Body(reply.m), body) << n;
  }
  // The two other connect forms.
  uint32_t h = 0;
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  int fatal = -1;
  // This form builds a connection string from its arguments. The log line below shows the order of
  // the parts, with the password masked.
  ASSERT_EQ(KxMQConnect(h, "gamma", port_, 3000, "127.0.0.1", "pw", &fatal), 0u) << AllLog();
  EXPECT_TRUE(Logged("'APPNAME=gamma;PORT=" + std::to_string(port_) + ";HOST=127.0.0.1;PASSWORD=***'")) << AllLog();
  ASSERT_EQ(KxMQDisconnect(h), 0u);
  // This form has no time-out argument; it is given as TIMEOUT in the string.
  ASSERT_EQ(KxMQConnectEx2(h, ConnString("gamma", ";TIMEOUT=2500").c_str(), &fatal), 0u);
  char login[16];
  uint32_t len = sizeof login;
  ASSERT_EQ(KxMQGetNodeLogin(h, login, &len), 0u);
  // A node name without "@" is its own login.
  EXPECT_STREQ(login, "router");
}

// An in-memory channel for the plug-in test: it gives one router status to read and keeps a copy
// of each frame written. The count starts at 1 for whoever creates it, and the Release that
// reaches 0 deletes the object, so it must live on the heap.
struct LoopTransport final : public IMQTransport {
  std::atomic<int32_t> refs{1};
  bool connected = false;
  std::vector<std::vector<uint8_t>> written;
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override {
    const int32_t n = --refs;
    if (n == 0) delete this;
    return n;
  }
  KxERR Connect(const char*, uint32_t) override {
    connected = true;
    return 0;
  }
  void Disconnect() override { connected = false; }
  // Hands out one router status notice, then nothing.
  KxERR Read(KxLLMsgHolder* h, uint32_t) override {
    // The holder is reused between reads, so the previous message is freed and both members are
    // cleared first. A time-out then leaves an empty holder and not a stale pointer.
    if (h->message) KxMsgFreeMessage(h->message);
    h->message = nullptr;
    h->system_type = 0;
    if (sent_status) return 0x6004;
    sent_status = true;
    // This notice takes the place of the one a router sends after login: it supplies the state
    // that shows up in the connection's status, and the node name.
    KxMsgCreateMessage(&h->message);
    KxMsgSetCategory(h->message, "Kx_System");
    KxMsgSetType(h->message, 1);
    KxMsgSetFieldUINT32(h->message, "Kx_RouterState", 0x40000);
    KxMsgSetFieldUINT32(h->message, "Kx_LoginId", 0);
    KxMsgSetFieldStr(h->message, "Kx_RouterName", "plug");
    h->system_type = 0x5002;
    return 0;
  }
  // The frame comes without a size, so it is worked out from the header: the body length is the
  // u32 at offset 8 and the header takes 20 bytes. Two bytes of data thus give 22. The bytes are
  // copied, so the test can look at them after the call.
  KxERR Write(const void* frame) override {
    uint32_t length = 0;
    std::memcpy(&length, static_cast<const uint8_t*>(frame) + 8, 4);
    const auto* b = static_cast<const uint8_t*>(frame);
    written.emplace_back(b, b + 20 + length);
    return 0;
  }
  bool IsConnected() override { return connected; }
  bool sent_status = false;
};

// Set by the plug-in factory, so the test can reach the object the connection uses.
LoopTransport* g_loop = nullptr;

TEST_F(RouterTest, PluginTransport) {
  ASSERT_EQ(KxMQRegisterPlugin("loop",
                               []() -> IMQTransport* {
                                 g_loop = new LoopTransport;
                                 // Raises the count to 2. The frames can then be examined, and the
                                 // object survives the connection's own release until the test
                                 // gives up its reference at the end.
                                 g_loop->AddRef();  // kept by the test
                                 return g_loop;
                               }),
            0u);
  uint32_t h = 0;
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  int fatal = -1;
  ASSERT_EQ(KxMQConnectEx(h, "PLUGIN_NAME=loop", 1000, &fatal), 0u) << AllLog();  // no APPNAME needed
  uint32_t status = 0;
  KxMQGetStatus(h, &status);
  EXPECT_EQ(status, 2u | 0x40000u);
  ASSERT_EQ(KxMQPostLLMsg(h, 0x12005, 9, "xy", 2), 0u);
  // The posted message is the only frame, so connecting through a plug-in wrote nothing, no login
  // either.
  ASSERT_EQ(g_loop->written.size(), 1u);
  EXPECT_EQ(g_loop->written[0].size(), 22u);
  KxMQIoctlArgs args{3, nullptr, 0, 0, 0};
  EXPECT_EQ(KxMQIoctl(h, &args), 16u);
  EXPECT_TRUE(Logged("Ioctl 3('SET_INCOMPLETE_SEND_HANDLER') is not supported on MqPlugin connection")) << AllLog();
  KxMQDisconnect(h);
  KxMQGetStatus(h, &status);
  EXPECT_EQ(status, 1u);
  g_loop->Release();
}

// The service sends pairs of key pattern and value; the client keeps them in a cache and answers
// lookups by the first pattern that matches. The test covers the matching rules, the number
// conversions, the life of the cache and replies that must be rejected as a whole.
TEST_F(RouterTest, ConfigurationService) {
  // Entries trade.* = 1, trade.limit = 2, n = " 42x", big = 4294967296, a+ = p,
  // neg = -1, (a+)+b = q, *x*y*z = r, (a+)+$ = s.
  auto item = [](const std::string& s) {
    std::string out;
    const uint32_t n = static_cast<uint32_t>(s.size() + 1);
    out.append(reinterpret_cast<const char*>(&n), 4);
    out.append(s);
    out.push_back('\0');
    return out;
  };
  std::string body = item("trade.*") + item("1") + item("trade.limit") + item("2") + item("n") + item(" 42x") +
                     item("big") + item("4294967296") + item("a+") + item("p") + item("neg") + item("-1") +
                     item("(a+)+b") + item("q") + item("*x*y*z") + item("r") + item("(a+)+$") + item("s");
  // A length of 0xFFFFFFFF ends the list.
  body.append("\xFF\xFF\xFF\xFF", 4);
  auto hex_of = [](const std::string& bytes) {
    std::string hex;
    for (unsigned char ch : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", ch);
      hex += two;
    }
    return hex;
  };
  Command(R"({"cmd":"set","config_hex":")" + hex_of(body) + "\"}");
  const uint32_t h = Connect("alpha");
  char value[16];
  // 24 means that the cache is empty, which differs from 32, no matching key in a filled cache.
  EXPECT_EQ(KxMQConfigGet("trade.limit", value, sizeof value), 24u);
  ASSERT_EQ(KxMQConfigRequest(reinterpret_cast<void*>(static_cast<uintptr_t>(h))), 0u) << AllLog();
  ASSERT_EQ(KxMQConfigGet("trade.limit", value, sizeof value), 0u);
  EXPECT_STREQ(value, "1");  // the first match wins
  // The dot in "trade.*" must match a dot, so the "x" in its place finds nothing.
  EXPECT_EQ(KxMQConfigGet("tradexlimit", value, sizeof value), 32u);
  // ( ) + ? are operators; "." and "$" stand for themselves.
  const struct {
    const char* key;
    uint32_t result;
    const char* value;
  } keys[] = {{"a", 0, "p"},      {"aa", 0, "p"},     {"aaa", 0, "p"},     {"a+", 32, ""},     {"aab", 0, "q"},
              {"ab", 0, "q"},     {"b", 32, ""},      {"aa$", 0, "s"},     {"$", 32, ""},
              {"xyz", 0, "r"},    {"axbycz", 0, "r"}, {"xxyyzz", 0, "r"},  {"xyzz", 0, "r"},   {"xzy", 32, ""},
              {"xyza", 32, ""},   {"x\ryz", 32, ""},   {"(a+)+b", 32, ""}, {"trade.", 0, "1"}};
  for (const auto& k : keys) {
    // Emptied so that a value from the key before can't satisfy the comparison.
    value[0] = '\0';
    EXPECT_EQ(KxMQConfigGet(k.key, value, sizeof value), k.result) << k.key;
    if (k.result == 0) {
      EXPECT_STREQ(value, k.value) << k.key;
    }
  }
  // A pattern that takes a backtracking engine exponential time on a long
  // key that fails it is answered at once.
  const std::string long_key = std::string(10000, 'a') + "!";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KxMQConfigGet(long_key.c_str(), value, sizeof value), 32u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  // The value "1" needs two bytes with its zero: a size of 1 fails with 7 and a size of 2 is just
  // enough.
  EXPECT_EQ(KxMQConfigGet("trade.x", value, 1), 7u);
  EXPECT_EQ(KxMQConfigGet("trade.x", value, 2), 0u);
  uint32_t n = 0;
  // The conversion skips the leading blank and stops at the first character that is no digit, so "
  // 42x" gives 42. 4294967296 is one more than a u32 holds and fails with 23, while "-1" wraps to
  // 0xFFFFFFFF.
  ASSERT_EQ(KxMQConfigGetUInt32("n", &n), 0u);
  EXPECT_EQ(n, 42u);
  EXPECT_EQ(KxMQConfigGetUInt32("big", &n), 23u);
  ASSERT_EQ(KxMQConfigGetUInt32("neg", &n), 0u);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  // A later request with the cache filled sends nothing.
  Command(R"({"cmd":"set","config_hex":"00000000"})");
  EXPECT_EQ(KxMQConfigRequest(reinterpret_cast<void*>(static_cast<uintptr_t>(h))), 0u);
  KxMQConfigClear();
  EXPECT_EQ(KxMQConfigRequest(reinterpret_cast<void*>(static_cast<uintptr_t>(h))), 0x1003u);
  EXPECT_EQ(KxMQConfigGet("trade.limit", value, sizeof value), 24u);
  // A key that does not compile fails the whole reply: the cache stays empty.
  for (const char* bad : {"a(b", "a)b", "+a", "a++", "(?i)a", "(?=a)a"}) {
    // The good item "x" comes before the bad one, so the lookup below shows that items already
    // parsed are not kept. As the cache stays empty, each round sends a new request.
    Command(R"({"cmd":"set","config_hex":")" + hex_of(item("x") + item("1") + item(bad) + item("v") +
                                                     std::string("\xFF\xFF\xFF\xFF", 4)) +
            "\"}");
    EXPECT_EQ(KxMQConfigRequest(reinterpret_cast<void*>(static_cast<uintptr_t>(h))), 3u) << bad;
    EXPECT_TRUE(Logged(std::string("kxconfig_service|Couldn't parse reply item '") + bad + ":v': ")) << AllLog();
    EXPECT_EQ(KxMQConfigGet("x", value, sizeof value), 24u) << bad;
  }
}

// Builds a small scheme, lets the router serve it as a block, loads it back by URL and compares
// the two. The URL names the service and then the scheme, separated by bars.
TEST_F(RouterTest, SchemeRepositoryOverTheQueue) {
  // Each list ends with a pair of nulls, as no counts are passed along.
  KxSchemeStringItem scheme_items[] = {{"table", "t"}, {nullptr, nullptr}};
  KxSchemeStringItem table_items[] = {{"field", "id,i4"}, {"field", "name,c20"}, {nullptr, nullptr}};
  KxSchemeStringSection sections[] = {{"dbscheme:s1", scheme_items}, {"table:s1:t", table_items}, {nullptr, nullptr}};
  KxSchemeStrings strings{sections};
  KxDBScheme* scheme = nullptr;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&scheme, &strings, "s1"), 0u);
  uint32_t size = 0;
  // The first call, without a buffer, reports the size; the second fills the block.
  KxSchemeSaveSchemeToBlock(scheme, nullptr, &size);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(KxSchemeSaveSchemeToBlock(scheme, block.data(), &size), 0u);
  std::string hex;
  for (unsigned char ch : block) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  Command(R"({"cmd":"set","scheme":"s1","block_hex":")" + hex + "\"}");
  const uint32_t h = Connect("alpha");
  void* connection = reinterpret_cast<void*>(static_cast<uintptr_t>(h));
  KxDBScheme* got = nullptr;
  ASSERT_EQ(KxSchemeCreateSchemeFromUrl(&got, "|MQ|SchemaRepo|s1", connection, 2000), 0u) << AllLog();
  EXPECT_EQ(KxSchemeEqualSchemesEx(scheme, got, 0), 1);
  KxSchemeFreeScheme(got);
  // Cleared because the scheme it pointed to has just been freed.
  got = nullptr;
  // The two failures come from different steps: 0x8008 when the repository is reached but has no
  // such scheme, 0x6015 when the service name itself can't be resolved.
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&got, "|MQ|SchemaRepo|nope", connection, 2000), 0x8008u);
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&got, "|MQ|NoRepo|s1", connection, 2000), 0x6015u);
  KxSchemeFreeScheme(scheme);
}

}  // namespace
