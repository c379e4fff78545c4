// The operator session's sink: the rights checks against the user
// directory, the refusal of packages of a foreign class, the priorities of
// the queued requests, and replies written as packages.
#include "transport/tav_connection_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/queue/main_queue.h"
#include "common/security/proven_logins.h"
#include "common/text/cp1251.h"
#include "transport/connection.h"
#include "transport/message_types.h"
#include "transport/package.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;
using tav::test::CFakeUserDirectory;

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { TAVConnectionSink::SetUserDirectory(&users_); }
  void TearDown() override {
    TAVConnectionSink::SetUserDirectory(nullptr);
    CMainQueue::Instance().Clear();
  }
  tav::test::InstanceLogCapture log_;
  CFakeUserDirectory users_;
  CCapturingSink sink_;
};

TEST_F(SinkTest, RightsFollowTheUsersRecord) {
  EXPECT_FALSE(sink_.CheckEditRight()) << "no login yet: no user";
  users_.Add("editor", TAVConnectionSink::kEditRight | TAVConnectionSink::kViewRight);
  users_.Add("frozen", 0xFFFFFFFFu).is_frozen = 1;
  users_.Add("newpwd", 0xFFFFFFFFu).need_to_change_pwd = 1;
  users_.Add("viewer", TAVConnectionSink::kViewRight);

  sink_.SetUserName("editor");
  EXPECT_TRUE(sink_.CheckEditRight());
  EXPECT_TRUE(sink_.CheckViewRight());
  EXPECT_FALSE(sink_.CheckArchiveRight());
  sink_.SetUserName("frozen");
  EXPECT_FALSE(sink_.CheckEditRight());
  EXPECT_FALSE(sink_.CheckViewRight());
  sink_.SetUserName("newpwd");
  EXPECT_TRUE(sink_.CheckEditRight()) << "a demanded password change takes no right away";
  EXPECT_TRUE(sink_.CheckAdminRight(true));
  sink_.SetUserName("viewer");
  EXPECT_FALSE(sink_.CheckAdminRight(true));
  EXPECT_FALSE(sink_.CheckAdminRight(false));
  sink_.SetUserName("stranger");
  EXPECT_FALSE(sink_.CheckViewRight());

  // Only refusals of a known, active user are logged, the quiet admin check not.
  const std::vector<std::string> expected = {std::string("Пользователь editor не имеет права на архивирование БД"_cp),
                                             std::string("Пользователь viewer не имеет прав администратора"_cp)};
  EXPECT_EQ(log_.Texts(), expected);
}

// A directory that tells its changes by a stamp and counts its look-ups.
class CStampedDirectory : public CFakeUserDirectory {
 public:
  bool FindUser(const std::string& name, tavdata::CUserStruct& user) const override {
    ++lookups;
    return CFakeUserDirectory::FindUser(name, user);
  }
  bool ChangeStamp(uint64_t& value) const override {
    value = stamp;
    return true;
  }
  mutable int lookups = 0;
  uint64_t stamp = 1;
};

// The session keeps its user's record between checks while the directory
// reports no change; a change of the stamp (a user written, the
// certificates, a new connection) or of the session's user reads it anew.
TEST_F(SinkTest, TheUsersRecordIsKeptUntilTheDirectoryChanges) {
  CStampedDirectory users;
  TAVConnectionSink::SetUserDirectory(&users);
  users.Add("editor", TAVConnectionSink::kEditRight | TAVConnectionSink::kViewRight);
  users.Add("viewer", TAVConnectionSink::kViewRight);
  sink_.SetUserName("editor");
  EXPECT_TRUE(sink_.CheckViewRight());
  EXPECT_TRUE(sink_.CheckEditRight());
  EXPECT_TRUE(sink_.CheckViewRight());
  EXPECT_EQ(users.lookups, 1);

  users.Add("editor", TAVConnectionSink::kViewRight).is_frozen = 1;
  EXPECT_TRUE(sink_.CheckEditRight()) << "the change is not reported yet";
  users.stamp = 2;
  EXPECT_FALSE(sink_.CheckViewRight()) << "frozen";
  EXPECT_FALSE(sink_.CheckEditRight());
  EXPECT_EQ(users.lookups, 2);

  sink_.SetUserName("viewer");
  EXPECT_TRUE(sink_.CheckViewRight());
  EXPECT_FALSE(sink_.CheckEditRight());
  EXPECT_EQ(users.lookups, 3);
  sink_.SetUserName("stranger");
  EXPECT_FALSE(sink_.CheckViewRight());
  EXPECT_FALSE(sink_.CheckViewRight());
  EXPECT_EQ(users.lookups, 5) << "an unknown user is looked up each time";
  TAVConnectionSink::SetUserDirectory(&users_);
}

TEST_F(SinkTest, CertificateCheckNamesWhatIsMissing) {
  users_.Add("nocert", 0);
  tavdata::CUserStruct& cannot_sign = users_.Add("nosign", 0);
  cannot_sign.ready = 1;
  tavdata::CUserStruct& signer = users_.Add("signer", 0);
  signer.ready = 1;
  signer.can_sign_fk = 1;
  sink_.SetUserName("nocert");
  EXPECT_FALSE(sink_.CheckCertificate());
  sink_.SetUserName("nosign");
  EXPECT_FALSE(sink_.CheckCertificate());
  sink_.SetUserName("signer");
  EXPECT_TRUE(sink_.CheckCertificate());
  const std::vector<std::string> expected = {
      std::string("Недоступен сертификат пользователя nocert"_cp),
      std::string("Пользователь nosign не имеет права подписи Депозитных Договоров"_cp)};
  EXPECT_EQ(log_.Texts(), expected);
}

TEST_F(SinkTest, RequestsAreQueuedWithTheirPriorityAndForeignClassesRefused) {
  struct Case {
    uint32_t code;
    uint32_t priority;
  };
  const Case cases[] = {{trs::eLogoutQuery, 1},           {trs::eArchiveAgrPutQuery, 1}, {trs::eArchiveAgrGetQuery, 1},
                        {trs::eArchiveAgrDeleteQuery, 1}, {trs::eSysShutdownQuery, 1},   {trs::eSysDisconnectQuery, 1},
                        {trs::eLoginCertQuery, 4},        {trs::eLoginQuery, 3},         {0x01010007u, 3}};
  for (const Case& c : cases) EXPECT_EQ(GetRequestPriority(c.code), c.priority) << std::hex << c.code;

  sink_.SetUserName("op");
  const trs::DataHeader refused(7, 0x04000004u, 0, 0);  // a net-class code from an operator
  sink_.OnPackage(&refused, new CData<tavdata::CLongStruct>());
  const trs::DataHeader accepted(9, 0x01010007u, 0, 0);
  sink_.OnPackage(&accepted, nullptr);

  uint32_t type = 0, cookie = 0;
  CMainQueueSource source;
  IData* payload = nullptr;
  std::string text;
  ASSERT_EQ(CMainQueue::Instance().Pop(type, source, cookie, payload, text), S_OK);
  EXPECT_EQ(type, 0x01010007u);
  EXPECT_EQ(cookie, 9u);
  EXPECT_EQ(source.sink, &sink_);
  std::ostringstream rest;
  CMainQueue::Instance().Dump(rest, "");
  EXPECT_EQ(rest.str(), "") << "the refused package is not queued";
  const std::vector<std::string> expected = {
      std::string("От пользователя op получено недопустимое сообщение [67108868]"_cp)};
  EXPECT_EQ(log_.Texts(), expected);
}

// Before login a connection has one request in the main queue at a time,
// and that a login: the others are answered E_ACCESSDENIED, the first
// refusal logged and their count when the connection closes; nothing longer
// than a login record is read. The close drops what is still queued. After
// a logout nothing more is queued.
TEST_F(SinkTest, BeforeLoginOneLoginAtATimeAndAfterLogoutNothing) {
  CMainQueue& queue = CMainQueue::Instance();
  const uint32_t login_size = sizeof(tavdata::CLoginStruct);
  EXPECT_TRUE(sink_.AdmitPackage(trs::DataHeader(1, trs::eLoginQuery, 0, 0), login_size));
  EXPECT_FALSE(sink_.AdmitPackage(trs::DataHeader(1, trs::eLoginQuery, 0, 0), login_size + 1));
  EXPECT_FALSE(sink_.AdmitPackage(trs::DataHeader(1, trs::eGetParamQuery, 0, 0), 1 << 20));

  for (uint32_t cookie = 1; cookie <= 3; ++cookie) {
    const trs::DataHeader login(cookie, trs::eLoginQuery, 0, 0);
    sink_.OnPackage(&login, new CData<tavdata::CLoginStruct>());
  }
  const trs::DataHeader read(4, trs::eGetParamQuery, 0, 0);
  sink_.OnPackage(&read, nullptr);
  ASSERT_EQ(sink_.sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink_.sent[i].header.cookie, i + 2);
    EXPECT_EQ(sink_.sent[i].header.rc, E_ACCESSDENIED);
  }
  sink_.OnClose(0);
  uint32_t type = 0, cookie = 0;
  CMainQueueSource source;
  IData* payload = nullptr;
  std::string text;
  ASSERT_EQ(queue.Pop(type, source, cookie, payload, text), S_OK);
  EXPECT_EQ(type, trs::eSysDisconnectQuery) << "the queued login was dropped";
  std::ostringstream rest;
  queue.Dump(rest, "");
  EXPECT_EQ(rest.str(), "");
  const std::vector<std::string> expected = {
      "Login packet received.", std::string("Запрос [16777217] до входа в систему отклонён"_cp),
      std::string("Соединение закрыто; запросов до входа в систему отклонено: 3"_cp)};
  EXPECT_EQ(log_.Texts(), expected);

  CCapturingSink op;
  op.SetUserName("op");
  const trs::DataHeader logout(5, trs::eLogoutQuery, 0, 0);
  op.OnPackage(&logout, nullptr);
  const trs::DataHeader late(6, trs::eGetParamQuery, 0, 0);
  op.OnPackage(&late, nullptr);
  ASSERT_EQ(queue.Pop(type, source, cookie, payload, text), S_OK);
  EXPECT_EQ(cookie, 5u);
  std::ostringstream after;
  queue.Dump(after, "");
  EXPECT_EQ(after.str(), "") << "the request after the logout is not queued";
  queue.Clear();  // the consumer is done with the logout before its sink goes
}

// What a right password proves is the pair of address and name: a login
// of that name from that address goes before the other strangers' logins
// and its connection after theirs when room is made; another name's login
// from the same address, and the same name's from another address, are
// strangers' like any other. Before its login is read, a connection has
// the standing of its address.
TEST_F(SinkTest, ALoginGoesFirstOnlyUnderTheNameThatProvedRightFromItsAddress) {
  tav::security::ProvenLogins& proven = tav::security::ProvenLogins::Instance();
  proven.Clear();
  proven.Note("127.0.0.9", "chief");
  struct Case {
    const char* address;
    const char* name;
    bool before;  // the standing before the login is read
    bool after;
  };
  const Case cases[] = {
      {"127.0.0.9", "s0n1", true, false},     // another name from his address
      {"127.0.0.9", "chief", true, true},     // him
      {"127.0.0.10", "chief", false, false},  // his name from elsewhere
  };
  std::vector<std::unique_ptr<CCapturingSink>> sinks;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    sinks.push_back(std::make_unique<CCapturingSink>());
    CCapturingSink& sink = *sinks.back();
    sink.SetPeerAddress(cases[i].address);
    EXPECT_EQ(sink.Proven(), cases[i].before) << i;
    auto* login = new CData<tavdata::CLoginStruct>();
    ASSERT_EQ(login->Allocate(kDefaultRecordSize), S_OK);
    std::strcpy(static_cast<tavdata::CLoginStruct*>(login->GetData())->name, cases[i].name);
    const trs::DataHeader header(i, trs::eLoginQuery, 0, 0);
    sink.OnPackage(&header, login);
    EXPECT_EQ(sink.Proven(), cases[i].after) << i;
  }
  // His login first, the others in their order.
  std::vector<uint32_t> order;
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint32_t type = 0, cookie = 0;
    CMainQueueSource source;
    IData* payload = nullptr;
    std::string text;
    ASSERT_EQ(CMainQueue::Instance().Pop(type, source, cookie, payload, text), S_OK);
    if (payload) payload->Release();
    order.push_back(cookie);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 0, 2}));
  for (auto& sink : sinks) sink->OnClose(0);
  CMainQueue::Instance().Clear();
  proven.Clear();
}

// A directory whose user read fails, as with the database away.
class CUnreadableDirectory : public trs::UserDirectory {
 public:
  bool FindUser(const std::string&, tavdata::CUserStruct&) const override { ThrowResult(E_DB_NO_CONNECTION); }
};

TEST_F(SinkTest, AUserThatCannotBeReadIsNoRefusedRight) {
  CUnreadableDirectory unreadable;
  TAVConnectionSink::SetUserDirectory(&unreadable);
  sink_.SetUserName("op");
  // The request is answered with why its check could not be made.
  for (bool (*check)(TAVConnectionSink&) :
       {+[](TAVConnectionSink& s) { return s.CheckViewRight(); }, +[](TAVConnectionSink& s) { return s.CheckEditRight(); },
        +[](TAVConnectionSink& s) { return s.CheckAdminRight(true); },
        +[](TAVConnectionSink& s) { return s.CheckCertificate(); }}) {
    try {
      (void)check(sink_);
      ADD_FAILURE() << "answered as if the user had been read";
    } catch (const CTavException& e) {
      EXPECT_EQ(e.GetCode(), E_DB_NO_CONNECTION);
    }
  }
  // An administrator's request checked on arrival: answered, not queued.
  const trs::DataHeader admin(5, trs::eSysShutdownQuery, 0, 0);
  sink_.OnPackage(&admin, nullptr);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.cookie, 5u);
  EXPECT_EQ(sink_.sent[0].header.rc, E_DB_NO_CONNECTION);
  std::ostringstream queued;
  CMainQueue::Instance().Dump(queued, "");
  EXPECT_EQ(queued.str(), "");
  EXPECT_TRUE(log_.Texts().empty()) << "no refusal logged";
}

TEST_F(SinkTest, AReplyWithoutConnectionIsLoggedAsNotSent) {
  TAVConnectionSink plain;
  plain.SetUserName("op");
  const trs::DataHeader header(1, 0x06000006u, 0, 0);
  plain.SendReply(&header, new CData<tavdata::CLongStruct>(), true);  // released, not leaked
  EXPECT_THROW(plain.ReplyOk(nullptr), eutil::CArgumentNullException);
  const std::vector<std::string> expected = {std::string("Не удалось отослать ответ на запрос пользователя op"_cp)};
  EXPECT_EQ(log_.Texts(), expected);
  // A notice to an operator already gone is nobody's missed answer.
  plain.SendNotice(&header, new CData<tavdata::CLongStruct>(), true);
  EXPECT_EQ(log_.Texts(), expected);
}

// A binary connection without a socket that keeps the packages sent.
class KeptPackages final : public trs::BinaryTRSConnection {
 public:
  using BinaryTRSConnection::BinaryTRSConnection;
  ResultCode Send(std::unique_ptr<trs::Package> package) override {
    sent.push_back(std::move(package));
    return S_OK;
  }
  void SelectEvents() override {}
  bool IsReady() const override { return true; }
  std::vector<std::unique_ptr<trs::Package>> sent;
};

// A reply that gives its rows away when asked.
class GivenRows final : public trs::Reply {
 public:
  explicit GivenRows(IData* rows) : rows_(rows) {}
  ~GivenRows() override {
    if (rows_) rows_->Release();
  }
  uint32_t GetReplyCookie() const override { return 9; }
  uint32_t GetReplyCode() const override { return trs::eALockedReply; }
  void SetReplyResult(ResultCode) override {}
  ResultCode GetReplyResult() const override { return S_OK; }
  IData* GetReplyPayload() override { return rows_; }
  IData* TakeReplyBytes() override { return std::exchange(rows_, nullptr); }

 private:
  IData* rows_;
};

// A binary session's large reply goes out as the rows its reply gave away;
// a small one is copied; both carry the rows' bytes.
TEST_F(SinkTest, ALargeReplyGoesOutAsTheRowsItsReplyGaveAway) {
  TAVConnectionSink sink;
  KeptPackages connection(&sink);
  for (const uint32_t size : {trs::kSharedPayloadBytes, 100u}) {
    auto* rows = new CData<tavdata::CGeneralDataStruct>();
    ASSERT_EQ(rows->Allocate(size), S_OK);
    std::memset(rows->GetData(), 'r', size);
    sink.ReplyOk(new GivenRows(rows));
    ASSERT_EQ(connection.sent.size(), 1u);
    const trs::Package& package = *connection.sent.back();
    EXPECT_EQ(dynamic_cast<const trs::SharedBinPackage*>(&package) != nullptr, size >= trs::kSharedPayloadBytes) << size;
    ASSERT_EQ(package.Size(), trs::kPackageHeadersSize + size);
    const std::span<const uint8_t> bytes = package.From(trs::kPackageHeadersSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::string(size, 'r'));
    EXPECT_EQ(uint32_t(package.GetDataHeader()->cookie), 9u);
    connection.sent.clear();
  }
}

}  // namespace
