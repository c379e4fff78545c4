// The handle table and its exports, the connection string and the LLMsg
// frame, without a router.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxsys/kx_mq.h"
#include "kxsys/kx_msg.h"
#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/llmsg.h"

namespace {

using namespace kxsys::mq;

// Walks one process-wide state through its life, so the order of the calls matters. Two starts and
// one clean-up leave the library running; the next clean-up ends it, and creating a connection
// fails again until a new start.
TEST(MqApi, StartupCountsAndHandles) {
  uint32_t h = 0;
  EXPECT_EQ(KxMQCreateConnection(&h), 0x6001u);
  EXPECT_EQ(KxMQCreateConnection(nullptr), 2u);
  ASSERT_EQ(KxMQStartup(), 0u);
  ASSERT_EQ(KxMQStartup(), 0u);
  KxMQCleanup();
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);  // still started
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  EXPECT_EQ(h, 2u);
  uint32_t status = 0;
  ASSERT_EQ(KxMQGetStatus(h, &status), 0u);
  EXPECT_EQ(status, 1u);
  // The value 77 is a marker: it must survive the call, which proves that an unknown handle leaves
  // the output alone.
  status = 77;
  EXPECT_EQ(KxMQGetStatus(99, &status), 0x600Au);
  EXPECT_EQ(status, 77u);
  EXPECT_EQ(KxMQGetStatus(h, nullptr), 2u);
  KxMsgHandle m = nullptr;
  // A known handle without a connection and an unknown handle give different codes, 0x6003 and
  // 0x600A.
  EXPECT_EQ(KxMQGetMsg(h, &m, 0), 0x6003u);
  EXPECT_EQ(KxMQGetMsg(99, &m, 0), 0x600Au);
  // This export answers yes or no, so an unknown handle comes out as "no" instead of an error
  // code.
  EXPECT_EQ(KxMQIsAdmin("x", 99), 0);
  KxMQCleanup();
  KxMQCleanup();  // unmatched: nothing
  EXPECT_EQ(KxMQCreateConnection(&h), 0x6001u);
  ASSERT_EQ(KxMQStartup(), 0u);
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  EXPECT_EQ(h, 3u);  // numbering goes on after a clean-up
  EXPECT_EQ(KxMQFreeConnection(h), 0u);
  EXPECT_EQ(KxMQFreeConnection(h), 0x600Au);
  KxMQCleanup();
}

// The strings in the table are refused for their content, with code 2 and the fatal flag set, so
// no router is needed.
TEST(MqApi, ConnectionStringChoosesTheKind) {
  ASSERT_EQ(KxMQStartup(), 0u);
  uint32_t h = 0;
  ASSERT_EQ(KxMQCreateConnection(&h), 0u);
  int fatal = 0;
  struct Case {
    const char* s;
    KxERR code;
  } cases[] = {
      {"APPNAME=a", 2},                      // both ports empty
      {"APPNAME=a;PORT=1;LRPCQ_PORT=x", 2},  // both given
      {"PORT=1", 2},                         // no application name
      {"APPNAME=a;PORT=1;PLUGIN_NAME=nope", 2},
  };
  for (const Case& c : cases) {
    // Reset in each round, so that a flag left at 1 by the previous case cannot satisfy the check.
    fatal = 0;
    EXPECT_EQ(KxMQConnectEx(h, c.s, 100, &fatal), c.code) << c.s;
    EXPECT_EQ(fatal, 1) << c.s;
  }
  EXPECT_EQ(KxMQConnectEx(h, nullptr, 100, &fatal), 2u);
  EXPECT_EQ(KxMQConnectEx(42, "APPNAME=a;PORT=1", 100, &fatal), 0x600Au);
  EXPECT_EQ(KxMQConnect(h, "", 1, 100, nullptr, nullptr, &fatal), 2u);
  KxMQCleanup();
}

TEST(MqApi, OptionLookup) {
  // Mixes the awkward forms in one string: blanks around names, lower case, both separators, an
  // option without a value, and the longer names LRPCQ_PORTX and PORTAL, which must not match
  // LRPCQ_PORT or PORT.
  const char* s = " appname = one , Port=7;TCP_NODELAY;password=;LRPCQ_PORTX=9;PORTAL=3";
  bool present = false;
  EXPECT_EQ(ConnOption(s, "APPNAME"), "one ");  // trailing blanks belong to the value
  EXPECT_EQ(ConnOptionInt(s, "PORT"), 7);
  // An option without "=", one with an empty value and a missing one all read as empty text; only
  // the present flag tells the missing one apart.
  EXPECT_EQ(ConnOption(s, "TCP_NODELAY", &present), "");
  EXPECT_TRUE(present);
  EXPECT_EQ(ConnOption(s, "PASSWORD", &present), "");
  EXPECT_TRUE(present);
  EXPECT_EQ(ConnOption(s, "LRPCQ_PORT", &present), "");
  EXPECT_FALSE(present);
  // Reading a number stops at the first character that does not fit, and text without digits gives
  // 0.
  EXPECT_EQ(ConnOptionInt("BUFSZ=-5x", "BUFSZ"), -5);
  EXPECT_EQ(ConnOptionInt("READERS=abc", "READERS"), 0);
  EXPECT_EQ(MaskPassword("APPNAME=a;PASSWORD=secret;PORT=1"), "APPNAME=a;PASSWORD=***;PORT=1");
}

// The length goes in as capacity and comes out as the size needed with the terminator: "n.app"
// needs 5 + 1 = 6.
TEST(MqApi, AddressFunctions) {
  char buf[16];
  uint32_t len = sizeof buf;
  ASSERT_EQ(KxMQAddrCompose("n", "app", buf, &len), 0u);
  EXPECT_STREQ(buf, "n.app");
  EXPECT_EQ(len, 6u);
  // Too small a buffer gives 7 and a null buffer 15; after the first the length already holds the
  // 6 bytes needed.
  len = 3;
  EXPECT_EQ(KxMQAddrCompose("n", "app", buf, &len), 7u);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(KxMQAddrCompose("n", "app", nullptr, &len), 15u);
  len = sizeof buf;
  ASSERT_EQ(KxMQGetAppNameFromAddr("n.app", buf, &len), 0u);
  EXPECT_STREQ(buf, "app");
  EXPECT_EQ(len, 4u);
  len = sizeof buf;
  std::strcpy(buf, "keep");
  // Text without a dot is all node name, so the application part has length 0 and the buffer keeps
  // its old content.
  ASSERT_EQ(KxMQGetAppNameFromAddr("node", buf, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(buf, "keep");
  len = sizeof buf;
  ASSERT_EQ(KxMQGetNodeNameFromAddr("node", buf, &len), 0u);
  EXPECT_STREQ(buf, "node");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(KxMQGetNodeNameFromAddr(nullptr, buf, &len), 2u);
}

TEST(MqApi, PluginRegistry) {
  // Registration alone is tested, so the factory never has to produce a transport.
  auto factory = []() -> IMQTransport* { return nullptr; };
  EXPECT_EQ(KxMQRegisterPlugin("default", factory), 19u);
  EXPECT_EQ(KxMQRegisterPlugin("p1", factory), 0u);
  EXPECT_EQ(KxMQRegisterPlugin("p1", factory), 19u);
  EXPECT_EQ(KxMQUnregisterPlugin("p1"), 0u);
  // Removing a name that was not registered counts as success.
  EXPECT_EQ(KxMQUnregisterPlugin("never"), 0u);
  EXPECT_EQ(KxMQRegisterPlugin(nullptr, factory), 2u);
  // The two calls sit on either side of the first user type: 0x11FFF is refused and 0x12000
  // accepted.
  EXPECT_EQ(KxMQRegisterLLMsgHandler(0, 0x11FFF, nullptr, nullptr), 0x2017u);
  EXPECT_EQ(KxMQRegisterLLMsgHandler(0, 0x12000, nullptr, nullptr), 0u);
}

TEST(MqFrame, LoginBlock) {
  // Cuts off the 6-byte prefix and the final zero, leaving the text between them.
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin() + 6, b.end() - 1); };
  std::vector<uint8_t> b = BuildLoginBlock("app", "");
  ASSERT_GE(b.size(), 7u);
  // The explicit length 6 keeps the zero byte after "Local", which a plain literal would lose.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), std::string("Local\0", 6));
  EXPECT_EQ(text(b), "APPNAME=app;VERSION=229");
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(text(BuildLoginBlock("app", "pw")), "APPNAME=app;PASSWORD=pw;VERSION=229");
  // 6 + "APPNAME=" 8 + n + ";" 1 + "VERSION=229" 11 + 1 = 27 + n bytes.
  EXPECT_EQ(BuildLoginBlock(std::string(484, 'a'), "").size(), 511u);
  EXPECT_EQ(BuildLoginBlock(std::string(485, 'a'), ""), std::vector<uint8_t>{0});
}

TEST(MqFrame, StreamHeaderChecks) {
  // The header takes 20 bytes, so the largest data length is 0x1000000 - 20. The 0xFFFFFFFF case
  // catches a check that adds 20 in 32 bits, since that sum wraps round to 19 and would look
  // small.
  struct Case {
    uint32_t signature, length, type;
    KxERR code;
  } cases[] = {
      {kLLSignature, 0, 0x12001, 0},
      {kLLSignature, 0x1000000 - 20, 0x4004, 0},
      {kLLSignature, 0x1000000 - 19, 0x4004, 0x6013},
      {kLLSignature, 0xFFFFFFFF, 0x4004, 0x6013},
      {kLLSignature, 0, 0, 0x6014},
      {0x29292D3C, 0, 0x4004, 0x6014},
  };
  for (const Case& c : cases) {
    LLMsgHeader h{c.signature, 1, c.length, c.type, 0};
    EXPECT_EQ(CheckStreamHeader(h), c.code) << std::hex << c.length << " " << c.type;
  }
}

TEST(MqFrame, TakeAndIds) {
  // A failed reply shorter than 8 data bytes has id 0; a result carries its request id.
  uint8_t frame[32] = {};
  LLMsgHeader h = MakeHeader(0x4009, 4);
  std::memcpy(frame, &h, sizeof h);
  LLMsgHolder holder;
  holder.Take(frame);
  EXPECT_EQ(holder.system_type, 0x4009u);
  EXPECT_EQ(holder.Id(), 0u);
  h = MakeHeader(0x5000, 8);
  std::memcpy(frame, &h, sizeof h);
  const uint32_t id = 7, code = 0;
  // Data starts right after the 20-byte header: the request id lies at offset 20 and the result
  // code at 24, which makes 8 raw bytes.
  std::memcpy(frame + 20, &id, 4);
  std::memcpy(frame + 24, &code, 4);
  holder.Take(frame);
  EXPECT_EQ(holder.Id(), 7u);
  EXPECT_EQ(holder.RawSize(), 8u);
  // A block kind whose data is no message is dropped (system type 0).
  h = MakeHeader(0x4004, 4);
  std::memcpy(frame, &h, sizeof h);
  holder.Take(frame);
  EXPECT_EQ(holder.system_type, 0u);
  // A message block is taken into a message.
  KxMsgHandle m = nullptr;
  ASSERT_EQ(KxMsgCreateMessage(&m), 0u);
  KxMsgSetCategory(m, "c");
  FrameSource f;
  ASSERT_EQ(FrameSource::Block(0x4004, 3, m, &f), 0u);
  // Total gives the size of the whole frame, header included, so the buffer can be allocated
  // before Fill writes it.
  std::vector<uint8_t> bytes(f.Total());
  ASSERT_EQ(f.Fill(bytes.data()), 0u);
  holder.Take(bytes.data());
  ASSERT_NE(holder.message, nullptr);
  const char* category = nullptr;
  ASSERT_EQ(KxMsgGetCategory(holder.message, &category), 0u);
  EXPECT_STREQ(category, "c");
  EXPECT_EQ(reinterpret_cast<const LLMsgHeader*>(bytes.data())->param, 3u);
  KxMsgFreeMessage(m);
}

}  // namespace
