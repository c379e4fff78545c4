/*
 * Exercises the statistics registry through its exports, its text queries and its reply messages.
 * The fixture registers modules under the addresses of its own members and unregisters them
 * afterwards, because the registry is shared by the whole process. Expected texts are built from
 * the key and number the registry gave each module, as numbers depend on what was registered
 * earlier. Helpers either ask the registry directly or wrap a query in a message to check the
 * reply's body and addressing.
 */
#include "kxsys/mq/stat_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kxsys/kx_msg.h"
#include "kxsys/kx_time.h"

namespace {

uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Counts references without ever deleting itself, so it can live on the stack. The count starts at
// 1 for the test's own reference; a registry that announced it brings it to 2.
class TextFunctor : public IStatFunctor {
 public:
  explicit TextFunctor(const char* text) : text_(text) {}
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override { return --refs_; }
  const char* GetValueText() override { return text_; }
  void FreeValueText(const char*) override { ++freed_; }
  std::atomic<int32_t> refs_{1};
  int freed_ = 0;
  const char* text_;
};

// A query message of the given type and body; the text body keeps its zero.
KxMsgHandle Query(uint32_t type, const void* body, uint32_t size, const char* category = "Kx_MQ_STAT") {
  KxMsgHandle m = nullptr;
  EXPECT_EQ(KxMsgCreateMessage(&m), 0u);
  // A null category leaves the message without one, which is a different case from a wrong
  // category.
  if (category) KxMsgSetCategory(m, category);
  KxMsgSetType(m, type);
  // The send id and both addresses are what the reply is checked against: 77 comes back as the
  // reply id and nodeA.app1 as the receiver.
  KxMsgSetSendId(m, 77);
  KxMsgSetAddrFrom(m, "nodeA.app1");
  KxMsgSetAddrTo(m, "nodeA.router");
  if (size) KxMsgSetBody(m, body, size);
  return m;
}

// The size counts the terminating zero, so "GET STATS A" makes a body of 12 bytes.
KxMsgHandle TextQuery(const std::string& text) {
  return Query(0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

// Skips the message layer, so the answer ends in one zero byte, where the body of a reply ends in
// two.
std::string Ask(const std::string& text, KxERR* code = nullptr) {
  std::string out;
  KxERR e = NS_Stat::Registry()->RunTextQuery(text.c_str(), &out, 1);
  if (code) *code = e;
  return out;
}

class Stats : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that unregisters its modules itself clears modules_, so the freed handles are not
    // passed in again here.
    for (KxMQStatModule* m : modules_) KxMQStatUnregisterModule(m);
  }
  KxMQStatModule* Register(const char* name, const void* key) {
    KxMQStatModule* m = nullptr;
    EXPECT_EQ(KxMQStatRegisterModule(Key(key), name, &m), 0u);
    modules_.push_back(m);
    return m;
  }
  std::string Prefix(KxMQStatModule* m) {
    char key[32];
    // Keys print as 16 uppercase hex digits with leading zeros: 0x7ffc10 becomes
    // 0x00000000007FFC10.
    std::snprintf(key, sizeof key, "0x%016lX", static_cast<unsigned long>(m->key));
    return m->name + "; " + key + "; " + std::to_string(m->number);
  }
  std::vector<KxMQStatModule*> modules_;
  int a_ = 0, b_ = 0;
};

TEST_F(Stats, RegistrationRules) {
  KxMQStatModule* first = Register("Cache", &a_);
  KxMQStatModule* m = nullptr;
  // The same name and key are refused, while the next call shows that the same name with another
  // key is accepted.
  EXPECT_EQ(KxMQStatRegisterModule(Key(&a_), "Cache", &m), KxERR_MQSTAT_ALREADY_REGISTERED);
  KxMQStatModule* second = Register("Cache", &b_);
  EXPECT_EQ(KxMQStatRegisterModule(Key(&a_), "Ca\"che", &m), KxERR_MQSTAT_INVALID_NAME);
  EXPECT_EQ(KxMQStatRegisterModule(0, "Cache", &m), 2u);
  // Both modules appear in the order of registration. The final zero is added as a char, because a
  // "\0" literal would append nothing.
  EXPECT_EQ(Ask("GET MODULES Cache"),
            "<ModuleName>; <pModule>; <ModuleIndex>\n" + Prefix(first) + "\n" + Prefix(second) + "\n" + '\0');

  int32_t v = 1;
  KxMQStatStatistic* hits = nullptr;
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "hits", 6, &v, 4, 0, &hits), 0u);
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "hits", 6, &v, 4, 0, nullptr), KxERR_MQSTAT_ALREADY_ANNOUNCED);
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "h\"x", 6, &v, 4, 0, nullptr), KxERR_MQSTAT_INVALID_NAME);
  // Type 9 is a gap between the accepted 8 and 10, and 16 lies just past the last accepted type.
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "t9", 9, &v, 4, 0, nullptr), KxERR_MQSTAT_NOT_REGISTERED);
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "t16", 16, &v, 4, 0, nullptr), KxERR_MQSTAT_NOT_REGISTERED);
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "big", 10, &v, -1, 0, nullptr), 8u);
  // Only "hits" holds a slot: the refused announcements before this line left none behind.
  EXPECT_EQ(first->statistics.size(), 1u);
  // "hits" was announced with lockable 0, so there is no lock to take.
  EXPECT_EQ(KxMQStatLockStatisticData(first, hits), KxERR_MQSTAT_LAME_STATISTIC);
  EXPECT_EQ(KxMQStatRevokeStatisticData(first, hits), 0u);
  // The statistic is already freed, but its handle is only compared with the slots, and the slot
  // is now null.
  EXPECT_EQ(KxMQStatRevokeStatisticData(first, hits), KxERR_MQSTAT_NOT_ANNOUNCED);
  KxMQStatStatistic* misses = nullptr;
  EXPECT_EQ(KxMQStatAnnounceStatisticForUserData(first, "misses", 6, &v, 4, 1, &misses), 0u);
  EXPECT_EQ(misses->index, 0u);  // the emptied slot is reused
  EXPECT_EQ(KxMQStatLockStatisticData(first, misses), 0u);
  EXPECT_EQ(KxMQStatUnlockStatisticData(first, misses), 0u);

  KxMQStatUnregisterModule(first);
  KxMQStatUnregisterModule(second);
  modules_.clear();
  EXPECT_EQ(Ask("GET MODULES Cache"), std::string("<ModuleName>; <pModule>; <ModuleIndex>\n") + '\0');
  // The module was freed above; its address is looked up among the registered modules and not
  // read.
  EXPECT_EQ(KxMQStatPurgeStatistics(first), KxERR_MQSTAT_NOT_REGISTERED);
}

TEST_F(Stats, TextFormsOfEveryType) {
  KxMQStatModule* m = Register("Types", &a_);
  uint8_t c = 'Q';
  uint16_t u16 = 65535;
  int16_t i16 = -2;
  uint32_t u32 = 4000000000u;
  int32_t i32 = -5;
  uint64_t u64 = 18000000000000000000ull;
  int64_t i64 = -9000000000ll;
  // The byte 1 is not printable and is expected as a dot, so the value reads a.bc.
  char bytes[4] = {'a', 1, 'b', 'c'};
  // Seven letters and the terminating zero fill the 8 bytes announced, and the answer stops before
  // the zero.
  char text[8] = "inplace";
  const char* pointed = "pointed";
  KxTIME t{2026, 12, 17, 4, 5, 6, 0, 7};
  // A functor that gives a null text is expected to print as NULL.
  TextFunctor plain("fun"), masked("secret"), empty(nullptr);
  // Size 0 is enough for types with a fixed size, as the registry fills in its own. "ptr" passes
  // the address of the pointer and not of the text, so the query has to follow it once to reach
  // "pointed".
  struct {
    const char* name;
    uint32_t type;
    const void* data;
    int32_t size;
  } user[] = {{"c", 1, &c, 0},       {"u16", 3, &u16, 0},      {"i16", 4, &i16, 0}, {"u32", 5, &u32, 0},
              {"i32", 6, &i32, 0},   {"u64", 7, &u64, 0},      {"i64", 8, &i64, 0}, {"bytes", 10, bytes, 4},
              {"text", 11, text, 8}, {"ptr", 12, &pointed, 0}, {"time", 13, &t, 0}};
  for (const auto& u : user)
    ASSERT_EQ(KxMQStatAnnounceStatisticForUserData(m, u.name, u.type, u.data, u.size, 1, nullptr), 0u) << u.name;
  ASSERT_EQ(KxMQStatAnnounceFunctor(m, "fun", &plain, 0, 0, nullptr), 0u);
  ASSERT_EQ(KxMQStatAnnounceFunctor(m, "pin", &masked, 0, 1, nullptr), 0u);
  ASSERT_EQ(KxMQStatAnnounceFunctor(m, "none", &empty, 0, 0, nullptr), 0u);
  // One reference is the test's own and the other was taken by the announcement.
  EXPECT_EQ(plain.refs_, 2);
  const std::string p = Prefix(m) + "; ";
  // Keywords are accepted in lower case. The index column runs from 0 to 13 in the order of
  // announcement, and "pin" shows *** because * does not name it.
  EXPECT_EQ(Ask("get stats Types *"),
            "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n" + p +
                "c; 0; 1; Q\n" + p + "u16; 1; 3; 65535\n" + p + "i16; 2; 4; -2\n" + p + "u32; 3; 5; 4000000000\n" + p +
                "i32; 4; 6; -5\n" + p + "u64; 5; 7; 18000000000000000000\n" + p + "i64; 6; 8; -9000000000\n" + p +
                "bytes; 7; 10; a.bc\n" + p + "text; 8; 11; inplace\n" + p + "ptr; 9; 12; pointed\n" + p +
                "time; 10; 13; 2026/12/17 04:05:06.007\n" + p + "fun; 11; 14; fun\n" + p + "pin; 12; 15; ***\n" + p +
                "none; 13; 14; NULL\n" + '\0');
  // Asking for the masked statistic by name gives its text.
  EXPECT_EQ(Ask("GET STATS Types pin"),
            "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n" + p +
                "pin; 12; 15; secret\n" + '\0');
  // Here the module is chosen by its number in place of its name.
  EXPECT_EQ(Ask("GET STATS " + std::to_string(m->number) + " u16"),
            "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n" + p +
                "u16; 1; 3; 65535\n" + '\0');
  // The functors are locals of this test, so they must be released before it returns; TearDown
  // runs later, when they are already destroyed.
  KxMQStatUnregisterModule(m);
  modules_.clear();
  EXPECT_EQ(plain.refs_, 1);  // the registry's reference went back
}

TEST_F(Stats, QueryGrammar) {
  KxMQStatModule* m = Register("My Cache", &a_);
  KxMQStatModule* x = Register("x", &b_);
  int32_t v = 3;
  KxMQStatAnnounceStatisticForUserData(m, "n", 6, &v, 4, 0, nullptr);
  const std::string invalid = "Invalid query... \n";
  // A number in place of a statistic name, an unclosed quote and a missing or unknown object make
  // a query invalid. "getaway" passes, so a word that merely begins with GET is enough, and words
  // after the module name are tolerated in GET MODULES.
  struct {
    const char* text;
    bool valid;
  } cases[] = {{"GET", false},
               {"GET FOO", false},
               {"GET STATS x 12", false},
               {"   ", false},
               {"GET STATS \"My Cache", false},
               {"get modules", true},
               {"GET MODULES 0", true},
               {"GET MODULES x y", true},
               {"getaway modules *", true},
               {"GET STATS", true},
               {"GET STATS \"My Cache\" *", true}};
  for (const auto& c : cases) {
    KxERR code = 0;
    std::string out = Ask(c.text, &code);
    EXPECT_EQ(code, c.valid ? 0u : KxERR_MQSTAT_INVALID_QUERY) << c.text;
    if (!c.valid) {
      EXPECT_EQ(out, invalid) << c.text;
    }
  }
  // The extra word y changes nothing: the answer lists module x alone.
  EXPECT_EQ(Ask("GET MODULES x y"), "<ModuleName>; <pModule>; <ModuleIndex>\n" + Prefix(x) + "\n" + '\0');
  // The quotes group the words in the query only; the name is printed without them.
  EXPECT_EQ(Ask("GET STATS \"My Cache\" *"),
            "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n" + Prefix(m) +
                "; n; 0; 6; 3\n" + '\0');
  EXPECT_NE(Ask("get modules").find(Prefix(x) + "\n"), std::string::npos);
  // Number 0 selects the same modules as giving no selector.
  EXPECT_EQ(Ask("get modules"), Ask("GET MODULES 0"));
}

TEST_F(Stats, BinaryModulesOfHostAndLibrary) {
  std::string out = Ask("GET STATS BinaryModule");
  EXPECT_NE(out.find("kxsys_tests"), std::string::npos) << out;
  EXPECT_NE(out.find("libkxsys.so"), std::string::npos) << out;
  // Version stands at index 1 after Name, with type 10. Only the beginning of the version text is
  // matched.
  EXPECT_NE(out.find("; Version; 1; 10; 3.15"), std::string::npos) << out;
}

TEST_F(Stats, RepliesToTextAndV2Queries) {
  KxMQStatModule* a = Register("A", &a_);
  int32_t minus5 = -5;
  KxMQStatAnnounceStatisticForUserData(a, "v", 6, &minus5, 4, 0, nullptr);

  KxMsgHandle q = TextQuery("GET STATS A");
  KxMsgHandle reply = nullptr;
  ASSERT_EQ(KxMQStatInternalCreateReply(q, &reply), 0u);
  const void* body = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(KxMsgGetBody(reply, &body, &size), 0u);
  std::string text(static_cast<const char*>(body), size);
  // One zero belongs to the text answer and the second is added in the message body; both count in
  // the size.
  EXPECT_EQ(text, "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n" + Prefix(a) +
                      "; v; 0; 6; -5\n" + std::string(2, '\0'));
  uint64_t reply_id = 0;
  KxMsgGetReplyId(reply, &reply_id);
  EXPECT_EQ(reply_id, 77u);
  const char* to = nullptr;
  KxMsgGetAddrTo(reply, &to);
  EXPECT_STREQ(to, "nodeA.app1");
  const char* category = nullptr;
  KxMsgGetCategory(reply, &category);
  EXPECT_STREQ(category, "Kx_MQ_STAT");
  KxMsgFreeMessage(reply);
  KxMsgFreeMessage(q);

  // v2: A is registered, B is not.
  std::string request;
  // An item is a four-byte length that includes the terminating zero, followed by the name. "A"
  // gives length 2 and takes 6 bytes, so the two items make 12.
  auto item = [&request](const char* name) {
    uint32_t n = static_cast<uint32_t>(std::strlen(name) + 1);
    request.append(reinterpret_cast<const char*>(&n), 4);
    request.append(name, n);
  };
  item("A");
  item("B");
  q = Query(2, request.data(), static_cast<uint32_t>(request.size()));
  ASSERT_EQ(KxMQStatInternalCreateReply(q, &reply), 0u);
  ASSERT_EQ(KxMsgGetBody(reply, &body, &size), 0u);
  // Integers are expected in little-endian order, so -5 appears as FB FF FF FF after its type 6.
  // The unregistered B is still answered, with its name followed by four zero bytes, and does not
  // fail the query.
  const uint8_t expected[] = {2,   0, 0, 0,    'A',  0,    1,    0, 0, 0, 1, 0,   0, 0, 2, 0, 0, 0,
                              'v', 0, 6, 0xFB, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'B', 0, 0, 0, 0, 0};
  ASSERT_EQ(size, sizeof expected);
  EXPECT_EQ(std::memcmp(body, expected, size), 0);
  KxMsgFreeMessage(reply);
  KxMsgFreeMessage(q);
}

TEST_F(Stats, RefusedQueriesGiveTheirCodes) {
  // Three bytes are too few for an item's four-byte length. The next two arrays hold a length of
  // zero and a text without its terminating zero.
  const uint8_t three[] = {1, 0, 0};
  const uint8_t zero_size[] = {0, 0, 0, 0};
  const char unterminated[] = {'G', 'E', 'T'};
  struct {
    KxMsgHandle query;
    KxERR code;
  } cases[] = {
      {Query(2, three, 3), KxERR_MQSTAT_INVALID_QUERY},
      {Query(2, zero_size, 4), KxERR_MQSTAT_INVALID_QUERY},
      {Query(2, nullptr, 0), KxERR_MQSTAT_INVALID_QUERY},
      {Query(0, unterminated, 3), KxERR_MQSTAT_INVALID_QUERY},
      {Query(0, nullptr, 0), KxERR_MQSTAT_INVALID_QUERY},
      {TextQuery("GET STATS x 12"), KxERR_MQSTAT_INVALID_QUERY},
      {Query(0, "GET", 4, "Other"), KxERR_MQSTAT_INVALID_QUERY},
      {Query(0, "GET", 4, nullptr), 0x10007},
  };
  // A wrong category gives the invalid-query code, while a message with no category gets 0x10007,
  // meaning it is not a statistics query at all.
  for (auto& c : cases) {
    // Reset for each case, so the check below shows that a refused query hands out no reply to
    // free.
    KxMsgHandle reply = nullptr;
    EXPECT_EQ(KxMQStatInternalCreateReply(c.query, &reply), c.code);
    EXPECT_EQ(reply, nullptr);
    KxMsgFreeMessage(c.query);
  }
}

}  // namespace
