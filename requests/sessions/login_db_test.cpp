// Operator sessions on the real server with a stand-in of the network
// module: password logins under the policy (wrong password, lockout,
// expiry, inactivity, version, a second session), the certificate step,
// and the logout; the exact log lines, and the reply and the stored row
// never holding the password.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "common/security/password_hash.h"
#include "common/security/proven_logins.h"
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/users/profile.h"
#include "platform/clock.h"
#include "requests/frame/net_module.h"
#include "requests/sessions/login.h"
#include "requests/sessions/password_checks.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

// Login passes this as the server's expected version and, unless a test gives another, also writes
// it into the payload, so CheckVersion lets the login through.
constexpr SProductVersion kVersion{3, 15, 7};

using tav::test::Noon;

// Each test runs queries directly on capturing sinks, with no dispatcher between: Login builds a
// payload, executes the query and reads the answer from the sink. What a real main loop would do
// next, popping the queue and running the queued step or Resume, the tests do by hand. Settings,
// pool, queue, lock manager and profile are process-wide, so SetUp and TearDown must leave them as
// they found them.
class SessionDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    // Drops the user cache left by an earlier test, whose rows are not this test's.
    tav::Profile::Destroy();
    saved_ = *CSettings::Instance();
    SetRequestNet(&net_);
    // Pool membership matters: CheckSingleSession searches the pool for the user name, and the
    // certificate step ignores a sink the pool does not contain.
    CConnectionPool::Instance()->AddSink(&sink_);
    source_.sink = &sink_;
    // One hash serves all users that AddUser inserts, so "s3cret" is the right password for each
    // of them.
    hash_ = tav::security::HashPassword("s3cret");
    // The default user takes the shortest path: no snils, so no certificate step, and perms 0x2
    // without the 0x100 bit, so the single-session rule applies to her.
    AddUser(1, "anna", "", 0x2, "NULL");
  }
  void TearDown() override {
    // The pool holds pointers to the fixture's own sinks, so they leave it before the fixture is
    // destroyed.
    CConnectionPool::Instance()->RemoveSink(&sink_);
    CConnectionPool::Instance()->RemoveSink(&other_);
    CLockManager::Instance().Clear();
    SetRequestNet(nullptr);
    tav::Profile::Destroy();
    // Only these four settings are put back. A test that changes another one must have it added
    // here, or the change reaches the tests that follow.
    CSettings& s = *CSettings::Instance();
    s.PasswordLifeTime = saved_.PasswordLifeTime;
    s.MaxInactiveAccountTime = saved_.MaxInactiveAccountTime;
    s.MaxLoginFailures = saved_.MaxLoginFailures;
    s.AllowMultipleLogins = saved_.AllowMultipleLogins;
    // An entry left in the queue would carry a pointer to this test's sink into the next test's
    // Pop.
    CMainQueue::Instance().Clear();
    tav::test::ObjectDbTest::TearDown();
  }
  void AddUser(int id, const std::string& name, const std::string& snils, uint32_t perms,
               const std::string& pwd_modify) {
    // pwd_modify goes into the statement as it is, so the caller brings the quotes: NULL is passed
    // bare, a time as '2026-03-08 12:00:00' with its own.
    Sql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
        "pwd_modify_time, login_errors) VALUES (" +
        std::to_string(id) + ", '" + name + "', '" + hash_ + "', " + std::to_string(perms) + ", '" + snils +
        "', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, " + pwd_modify + ", 0);");
  }
  // A login payload as the workstation sends it.
  CData<tavdata::CLoginStruct>* Payload(const std::string& name, const std::string& password,
                                        SProductVersion v = kVersion) {
    // A payload serves one login: the query's destructor wipes the password inside this very
    // record, so a second query on it would offer an empty password.
    auto* data = new CData<tavdata::CLoginStruct>();
    EXPECT_EQ(data->Allocate(kDefaultRecordSize), S_OK);
    auto* record = static_cast<tavdata::CLoginStruct*>(data->GetData());
    std::strncpy(record->name, name.c_str(), sizeof(record->name) - 1);
    std::strncpy(record->password, password.c_str(), sizeof(record->password) - 1);
    record->majVer = v.major;
    record->minVer = v.minor;
    record->buildNo = v.build;
    // The query does not own its payload. The fixture keeps it to the end of the test, and callers
    // use the returned pointer without releasing it.
    payloads_.emplace_back(data);
    return data;
  }
  // Runs one login on the sink; returns the reply's result code.
  ResultCode Login(const std::string& name, const std::string& password, CCapturingSink* sink = nullptr,
                   SProductVersion v = kVersion) {
    // Without a sink argument the login runs on sink_. The version v only goes into the payload,
    // while the expected version stays kVersion, which is how a mismatch is made.
    CSignalSource source;
    source.sink = sink ? sink : &sink_;
    CCapturingSink& s = sink ? *sink : sink_;
    // Comparing the count of sent messages tells a login that was not answered from an older reply
    // still last in the list. Such a login returns 0xFFFFFFFF: its certificate step was queued or
    // its check went to the workers.
    const size_t before = s.sent.size();
    // The cookie is raised first, so after the call cookie_ is still the one of this login (101
    // for the first) and tests can compare queued entries with it.
    CLoginQuery query(&source, ++cookie_, Payload(name, password, v), kVersion);
    query.Execute();
    if (s.sent.size() == before) return 0xFFFFFFFFu;  // no reply
    EXPECT_EQ(s.sent.back().header.cookie, cookie_);
    EXPECT_EQ(s.sent.back().header.type, trs::eLoginReply);
    return s.sent.back().header.rc;
  }
  tavdata::CLoginReplyStruct LastReply() {
    // Reads sink_ only, and the newest message at that; a reply needed later must be copied before
    // the next login on it.
    tavdata::CLoginReplyStruct reply;
    EXPECT_GE(sink_.sent.back().bytes.size(), sizeof(reply));
    std::memcpy(static_cast<void*>(&reply), sink_.sent.back().bytes.data(), sizeof(reply));
    return reply;
  }
  bool LogHas(const std::string& text) {
    // Compares the whole message text, without level or group. An expected absence therefore rules
    // out this exact text, not a longer line containing it.
    for (const std::string& t : instance_log_.Texts())
      if (t == text) return true;
    return false;
  }

  // An IData is given up through Release, so the unique_ptr needs this in place of its default
  // delete.
  struct PayloadRelease {
    void operator()(IData* d) const { d->Release(); }
  };
  // Time stands still at 2026-03-10 12:00, from which the password lifetimes in the tests are
  // counted. The clock is declared before use_clock_, which refers to it, so it is built first and
  // destroyed last.
  platform::ManualClock clock_{Noon()};
  platform::ScopedClock use_clock_{clock_};
  tav::test::InstanceLogCapture instance_log_;
  tav::test::CRecordingNet net_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CSignalSource source_;
  CSettings saved_;
  std::string hash_;
  uint32_t cookie_ = 100;
  std::vector<std::unique_ptr<IData, PayloadRelease>> payloads_;
};

TEST_F(SessionDbTest, AGoodPasswordOpensTheSessionAndTheReplyHoldsNoPassword) {
  ASSERT_EQ(Login("anna", "s3cret"), S_OK);
  EXPECT_EQ(sink_.GetUserName(), "anna");
  EXPECT_EQ(sink_.closed, 0);
  ASSERT_EQ(sink_.sent.back().bytes.size(), sizeof(tavdata::CLoginReplyStruct));
  tavdata::CLoginReplyStruct reply;
  std::memcpy(static_cast<void*>(&reply), sink_.sent.back().bytes.data(), sizeof(reply));
  EXPECT_STREQ(reply.m_user.name, "anna");
  // The comparison covers the full width of the field. A string comparison would stop at the first
  // zero and miss password bytes left behind it.
  EXPECT_EQ(std::string(reply.m_user.password, sizeof(reply.m_user.password)),
            std::string(sizeof(reply.m_user.password), '\0'));
  EXPECT_EQ(std::string(reply.m_user.passwords, sizeof(reply.m_user.passwords)),
            std::string(sizeof(reply.m_user.passwords), '\0'));
  EXPECT_TRUE(LogHas(std::string("Пользователь anna вошел в систему."_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = 16777217;"), "1") << "revision of eLoginQuery";
  const std::string stored = Sql("SELECT password FROM \"user\" WHERE id = 1;");
  // rfind with position 0 can match only at the start, so this asks whether the stored text begins
  // with the prefix.
  EXPECT_EQ(stored.rfind("$p2$", 0), 0u) << "only the salted form is stored";
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_TRUE(net_.calls.empty()) << "a user without a certificate asks the mail service nothing";
}

TEST_F(SessionDbTest, RefusalsAreLoggedAnsweredAndCloseTheConnection) {
  CSettings& s = *CSettings::Instance();
  // The limit is the number of failures still tolerated: with 3, the fourth failure freezes the
  // login. That fourth attempt is itself answered as a wrong password, and only the fifth, with
  // the right one, learns of the freeze.
  s.MaxLoginFailures = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("anna", "wrong"), E_K_WRONG_PASSWORD) << i;
  EXPECT_EQ(Sql("SELECT is_frozen FROM \"user\" WHERE id = 1;"), "0") << "three failures leave the login usable";
  EXPECT_EQ(Login("anna", "wrong"), E_K_WRONG_PASSWORD);
  EXPECT_EQ(Login("anna", "s3cret"), E_K_LOGIN_FROZEN) << "the fourth failure froze the login";
  // Each of the five refusals closes the connection once; the capturing sink merely counts and
  // goes on accepting logins.
  EXPECT_EQ(sink_.closed, 5);
  EXPECT_EQ(sink_.GetUserName(), "");
  EXPECT_TRUE(LogHas(std::string("Введен неверный пароль"_cp)));
  EXPECT_TRUE(LogHas(std::string("Логин пользователя заблокирован"_cp)));
  EXPECT_TRUE(LogHas(std::string("Пользователю anna не удалось войти в систему."_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM notify;"), "0") << "a refusal records no revision";

  // anna is frozen by now, yet the answer is the version's: CheckVersion runs before the user is
  // looked up, so her state has no part in it.
  const SProductVersion older{3, 14, 7};
  EXPECT_EQ(Login("anna", "s3cret", nullptr, older), E_K_VERSION_MISMATCH);
  EXPECT_TRUE(LogHas(std::string("Несоответствующие версии ПО Midserver и клиента"_cp)));

  // Set on 8 March at 12:00 with a lifetime of 24 hours, the password ran out on 9 March at 12:00,
  // a day before the test's clock. It is refused although it is right.
  AddUser(2, "oleg", "", 0x2, "'2026-03-08 12:00:00'");
  s.PasswordLifeTime = 24;
  EXPECT_EQ(Login("oleg", "s3cret"), E_K_PWD_EXPIRED);
  EXPECT_TRUE(LogHas(std::string("Пароль пользователя требует смены"_cp)));
  // Now it lasts until 11 March 11:00, which is 23 hours after the clock's 10 March 12:00. The row
  // is changed by SQL behind the profile, and the next login must still see it.
  Sql("UPDATE \"user\" SET pwd_modify_time = '2026-03-10 11:00:00' WHERE id = 2;");
  ASSERT_EQ(Login("oleg", "s3cret"), S_OK);
  tavdata::CLoginReplyStruct reply;
  std::memcpy(static_cast<void*>(&reply), sink_.sent.back().bytes.data(), sizeof(reply));
  const int32_t hours_left = reply.m_policy.m_passwordLifeTimeLeft;
  EXPECT_EQ(hours_left, 23);
}

TEST_F(SessionDbTest, AnUnknownNameIsAnsweredAsAWrongPassword) {
  EXPECT_EQ(Login("anna", "wrong"), E_K_WRONG_PASSWORD);
  const tavdata::CLoginReplyStruct wrong = LastReply();
  EXPECT_EQ(Login("nobody", "wrong"), E_K_WRONG_PASSWORD);
  const tavdata::CLoginReplyStruct unknown = LastReply();
  // A byte comparison of the whole record: a difference in any field would let a peer find out
  // which names exist.
  EXPECT_EQ(std::memcmp(&wrong, &unknown, sizeof wrong), 0) << "the same reply record";
  EXPECT_EQ(sink_.closed, 2);
  size_t lines = 0;
  // Counts the lines, since LogHas could not tell one from two; the unknown name must leave the
  // same text as the wrong password.
  for (const std::string& t : instance_log_.Texts()) lines += t == std::string("Введен неверный пароль"_cp);
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\";"), "1") << "nothing stored for the unknown name";
}

// With the password checks' workers the derivation leaves the calling
// thread: the login is answered once its check came back through the main
// queue, after the row was written there, and what the session sent
// meanwhile waits for the answer; a session that closed meanwhile gets none.
TEST_F(SessionDbTest, WithWorkersALoginIsAnsweredWhenItsCheckComesBackAndTheSessionWaits) {
  CPasswordChecks& checks = CPasswordChecks::Instance();
  // Once started, Check submits the derivation and Execute returns without an answer.
  checks.Start();
  // A failed ASSERT returns from the test at once; the destructor stops the workers on that path
  // too, and before TearDown takes down what they use.
  struct StopChecks {
    ~StopChecks() { CPasswordChecks::Instance().Stop(); }
  } stop;
  CMainQueue& queue = CMainQueue::Instance();
  struct Entry {
    ResultCode rc;
    uint32_t type = 0, cookie = 0;
    CMainQueueSource source;
  };
  const auto pop = [&] {
    Entry e{};
    IData* payload = nullptr;
    std::string text;
    e.rc = queue.Pop(e.type, e.source, e.cookie, payload, text);
    if (payload) payload->Release();
    return e;
  };
  EXPECT_EQ(Login("anna", "wrong"), 0xFFFFFFFFu) << "no answer yet";
  // Kept aside because the outcome's queue entry carries the check's id in its cookie field, not
  // the operator's cookie; the latter travels inside the check.
  const uint32_t login_cookie = cookie_;
  // Plays the session's next request, sent while its login is still being checked.
  ASSERT_EQ(queue.PostFromConnection(3, nullptr, &sink_, trs::eGetParamQuery, 77, nullptr, "", sink_.RequestShare()),
            S_OK);
  const Entry outcome = pop();
  ASSERT_EQ(outcome.rc, S_OK);
  EXPECT_EQ(outcome.type, trs::eLoginQuery) << "the check's outcome before the session's next request";
  EXPECT_EQ(outcome.source.dwSource, kSourceServer);
  EXPECT_EQ(Sql("SELECT login_errors FROM \"user\" WHERE id = 1;"), "0") << "the row is written on the main thread";
  // Resume takes the check by its id, lets FinishLogin write the row and answers under the
  // original cookie. Before this call login_errors is 0, after it 1.
  CLoginQuery::Resume(outcome.cookie, kVersion);
  ASSERT_FALSE(sink_.sent.empty());
  const uint32_t answered = sink_.sent.back().header.cookie;
  const ResultCode rc = sink_.sent.back().header.rc;
  EXPECT_EQ(answered, login_cookie);
  EXPECT_EQ(rc, E_K_WRONG_PASSWORD);
  EXPECT_EQ(Sql("SELECT login_errors FROM \"user\" WHERE id = 1;"), "1");
  const Entry next = pop();
  EXPECT_EQ(next.type, trs::eGetParamQuery);
  EXPECT_EQ(next.cookie, 77u);

  // Closed while its check ran: no answer, nothing written.
  const size_t sent = sink_.sent.size();
  EXPECT_EQ(Login("anna", "s3cret"), 0xFFFFFFFFu);
  // Stands for the session closing. Whether the worker had finished or not, the result is the
  // same: either no entry comes, or Resume finds no check under the id and returns.
  checks.Cancel(&sink_);
  const Entry late = pop();  // the outcome, unless the worker saw the cancel first
  if (late.rc == S_OK) CLoginQuery::Resume(late.cookie, kVersion);
  EXPECT_EQ(sink_.sent.size(), sent);
  EXPECT_EQ(sink_.GetUserName(), "");
  // Still the 1 of the first login: FinishLogin did not run for the cancelled one.
  EXPECT_EQ(Sql("SELECT login_errors FROM \"user\" WHERE id = 1;"), "1");
}

// With the workers, a login of a name whose password proved right from its
// address goes before a pile of other names' checks from that address,
// answered while most of the pile still waits; a login of a name no user
// has takes its turn as any other name's wrong password does: behind the
// pile's names that came before it.
TEST_F(SessionDbTest, HisOwnNameFromHisAddressWaitsBehindNoPileANameNoUserHasWaitsItsTurn) {
  // The proven names are process-wide; cleared here and at the end, so that neither an earlier
  // test nor this one decides another's order.
  tav::security::ProvenLogins::Instance().Clear();
  CPasswordChecks& checks = CPasswordChecks::Instance();
  checks.Start();
  struct StopChecks {
    ~StopChecks() { CPasswordChecks::Instance().Stop(); }
  } stop;
  AddUser(2, "oleg", "", 0x2, "NULL");
  const std::string address = "127.0.0.9";
  // Pops the next outcome and concludes its login.
  auto conclude_next = [&] {
    // Returns false when nothing could be popped or the entry is not a login's outcome, which ends
    // the counting loop below.
    uint32_t type = 0, id = 0;
    CMainQueueSource source;
    IData* payload = nullptr;
    std::string text;
    if (Failed(CMainQueue::Instance().Pop(type, source, id, payload, text)) || type != trs::eLoginQuery) return false;
    if (payload) payload->Release();
    CLoginQuery::Resume(id, kVersion);
    return true;
  };
  {
    // He has logged in from his workstation before.
    CCapturingSink before;
    before.SetPeerAddress(address);
    // This success is what proves the name oleg from this address; without it his later login
    // would queue like the others.
    ASSERT_EQ(Login("oleg", "s3cret", &before), 0xFFFFFFFFu);
    ASSERT_TRUE(conclude_next());
    ASSERT_EQ(before.GetUserName(), "oleg");
  }
  // A hundred wrong passwords of other names from his address, all queued at once.
  constexpr size_t kPile = 100;
  std::vector<std::unique_ptr<CCapturingSink>> pile;
  for (size_t i = 0; i < kPile; ++i) {
    pile.push_back(std::make_unique<CCapturingSink>());
    pile.back()->SetPeerAddress(address);
  }
  for (size_t i = 0; i < kPile; ++i) {
    // The checks are submitted directly, without rows for p0 to p99. Marking them known and giving
    // them the stored hash makes each an ordinary user's wrong password, with a full derivation to
    // run.
    auto check = std::make_unique<CPasswordChecks::Check>();
    check->sink = pile[i].get();
    check->cookie = uint32_t(i);
    check->login = "p" + std::to_string(i);
    const IData* record = Payload(check->login, "wrong");
    check->record.assign(static_cast<const char*>(record->GetData()), sizeof(tavdata::CLoginStruct));
    check->begun.known = true;
    check->begun.stored = hash_;
    checks.Submit(std::move(check), "wrong");
  }
  CCapturingSink nobody, oleg;
  nobody.SetPeerAddress(address);
  oleg.SetPeerAddress(address);
  // Both logins are submitted after the pile, so in plain order of arrival they would come out
  // 101st and 102nd.
  EXPECT_EQ(Login("nobody", "wrong", &nobody), 0xFFFFFFFFu);
  EXPECT_EQ(Login("oleg", "s3cret", &oleg), 0xFFFFFFFFu);
  // The outcomes in their order: how many of the pile's come after each.
  size_t concluded = 0, nobody_at = 0, oleg_at = 0;
  while (concluded < kPile + 2 && conclude_next()) {
    ++concluded;
    // Places count from 1, so 0 means not answered yet. One outcome is concluded per turn, and the
    // first turn that finds a message in the sink is that login's place.
    if (nobody_at == 0 && !nobody.sent.empty()) nobody_at = concluded;
    if (oleg_at == 0 && !oleg.sent.empty()) oleg_at = concluded;
  }
  ASSERT_EQ(concluded, kPile + 2);
  ASSERT_FALSE(nobody.sent.empty());
  ASSERT_FALSE(oleg.sent.empty());
  const ResultCode refused = nobody.sent.back().header.rc, admitted = oleg.sent.back().header.rc;
  EXPECT_EQ(refused, E_K_WRONG_PASSWORD);
  EXPECT_EQ(admitted, S_OK);
  // The bounds are half the pile, not exact places: workers already take checks while the rest are
  // being submitted, so some of the pile is done before oleg arrives.
  EXPECT_GT(nobody_at, kPile / 2) << "the unknown name was answered after only " << nobody_at - 1 << " others";
  EXPECT_LT(oleg_at, kPile / 2) << "his login was answered after " << oleg_at - 1 << " others";
  tav::security::ProvenLogins::Instance().Clear();
}

// A login while the mail service cannot be reached (restarting, its session
// being opened again) is told there is no connection, with a line of its
// own, not that the user or password was wrong.
TEST_F(SessionDbTest, ALoginWhileTheMailServiceIsAwayIsToldThereIsNoConnection) {
  struct AwayNet : tav::test::CRecordingNet {
    ResultCode LoadCertificates(int32_t engine) override {
      calls.push_back("LoadCertificates " + std::to_string(engine));
      return E_N_MAIL_NOTINITED;
    }
  } away;
  // The snils makes vera a certificate user, so a right password leads Conclude to
  // LoadCertificates, the call that this net refuses.
  AddUser(4, "vera", "11223344595", 0x2, "NULL");
  SetRequestNet(&away);
  EXPECT_EQ(Login("vera", "s3cret"), E_DB_NO_CONNECTION);
  EXPECT_TRUE(LogHas(std::string("Нет связи с почтовой службой: вход пользователя vera не выполнен"_cp)));
  EXPECT_FALSE(LogHas(std::string("Неверный пользователь или логин"_cp)));
  EXPECT_EQ(sink_.GetUserName(), "");
  EXPECT_EQ(sink_.closed, 1);
  // The net is a local of this test and is gone before TearDown runs, so the request layer must
  // let go of it here.
  SetRequestNet(nullptr);
}

// The crypto engine refusing its certificates ends a login at once; without
// a network module a certificate user's step finds no ready certificate.
TEST_F(SessionDbTest, ACertificateLoginFailsClosedWithoutTheCryptoEngine) {
  struct RefusingNet : tav::test::CRecordingNet {
    ResultCode LoadCertificates(int32_t engine) override {
      calls.push_back("LoadCertificates " + std::to_string(engine));
      return E_NET_ERROR;
    }
  } refusing;
  AddUser(4, "vera", "11223344595", 0x2, "NULL");
  // The certificate is made ready so that the refusal can only come from the engine.
  tav::Profile::Instance()->SetCertificate(false, "11223344595", true, true, 2, "SIGN");
  SetRequestNet(&refusing);
  EXPECT_EQ(Login("vera", "s3cret"), E_NET_ERROR);
  EXPECT_TRUE(LogHas(std::string("Неверный пользователь или логин"_cp)));
  EXPECT_EQ(sink_.GetUserName(), "");
  EXPECT_EQ(sink_.closed, 1);

  // Without a net LoadCertificates has nothing to ask and lets the login go on, so the refusal has
  // to come from the step itself. Destroying the profile drops the ready certificate set above.
  SetRequestNet(nullptr);
  tav::Profile::Destroy();
  EXPECT_EQ(Login("vera", "s3cret"), 0xFFFFFFFFu) << "the certificate step is queued";
  uint32_t type = 0, cookie = 0;
  CMainQueueSource source;
  IData* payload = nullptr;
  std::string text;
  ASSERT_EQ(CMainQueue::Instance().Pop(type, source, cookie, payload, text), S_OK);
  {
    // The inner scope ends the step before the payload is released, because the query's destructor
    // still wipes the password in that payload.
    CLoginCertQuery step(&source, cookie, payload, kVersion);
    step.Execute();
  }
  if (payload) payload->Release();
  EXPECT_EQ(sink_.sent.back().header.rc, E_K_CERT_UNAVAILABLE);
  EXPECT_EQ(sink_.GetUserName(), "");
}

TEST_F(SessionDbTest, ASecondSessionOfAUserIsRefusedUnlessAllowedOrAdministrator) {
  CSettings::Instance()->AllowMultipleLogins = false;
  CConnectionPool::Instance()->AddSink(&other_);
  ASSERT_EQ(Login("anna", "s3cret"), S_OK);
  // The pool finds sink_ already holding the name anna, so the right password does not help.
  EXPECT_EQ(Login("anna", "s3cret", &other_), E_K_ALREADY_LOGGEDIN);
  EXPECT_TRUE(LogHas(std::string("Пользователь уже в системе"_cp)));
  EXPECT_EQ(other_.closed, 1);

  // 0x100 is the administrator bit, which CheckSingleSession lets through before it looks into the
  // pool.
  AddUser(3, "root", "", 0x100, "NULL");
  CCapturingSink third;
  CConnectionPool::Instance()->AddSink(&third);
  ASSERT_EQ(Login("root", "s3cret", &third), S_OK);
  EXPECT_EQ(Login("root", "s3cret", &other_), S_OK) << "an administrator may hold several sessions";
  // third is a local, so the pool must forget it before the test ends; other_ is removed by
  // TearDown.
  CConnectionPool::Instance()->RemoveSink(&third);
  CSettings::Instance()->AllowMultipleLogins = true;
  EXPECT_EQ(Login("anna", "s3cret", &other_), S_OK);
}

TEST_F(SessionDbTest, ACertificateUserFinishesInTheQueuedStep) {
  AddUser(4, "vera", "11223344595", 0x2, "NULL");
  EXPECT_EQ(Login("vera", "s3cret"), 0xFFFFFFFFu) << "no reply to the password step";
  // Does the main loop's part for one certificate step: the entry must bear the login's own cookie
  // and sink, since the final answer goes out under them.
  auto run_step = [&](CCapturingSink& sink) {
    uint32_t type = 0, cookie = 0;
    CMainQueueSource source;
    IData* payload = nullptr;
    std::string text;
    EXPECT_EQ(CMainQueue::Instance().Pop(type, source, cookie, payload, text), S_OK);
    EXPECT_EQ(type, trs::eLoginCertQuery);
    EXPECT_EQ(cookie, cookie_);
    EXPECT_EQ(source.sink, &sink);
    {
      CLoginCertQuery step(&source, cookie, payload, kVersion);
      step.Execute();
    }
    if (payload) payload->Release();
  };
  // The certificate is not ready: refused, the connection closed.
  run_step(sink_);
  ASSERT_FALSE(sink_.sent.empty());
  EXPECT_EQ(sink_.sent.back().header.rc, E_K_CERT_UNAVAILABLE);
  EXPECT_EQ(sink_.sent.back().header.cookie, cookie_);
  EXPECT_TRUE(LogHas(std::string("Недоступен сертификат"_cp)));
  EXPECT_TRUE(LogHas(std::string("Пользователю vera не удалось войти в систему с сертификатом."_cp)));

  // The same user passes once the certificate is ready; the 2 given here is the engine number that
  // the last net call below must carry.
  tav::Profile::Instance()->SetCertificate(false, "11223344595", true, true, 2, "SIGN");
  EXPECT_EQ(Login("vera", "s3cret"), 0xFFFFFFFFu);
  run_step(sink_);
  EXPECT_EQ(sink_.sent.back().header.rc, S_OK);
  EXPECT_EQ(sink_.GetUserName(), "vera");
  EXPECT_TRUE(LogHas(std::string("Обработка LoginCertQuery"_cp)));
  EXPECT_TRUE(LogHas(std::string("Пользователь vera вошел в систему. Сертификат подтвержден."_cp)));
  EXPECT_EQ(net_.calls.back(), "LoadUserCertificate 2");

  // The operator left before the step: nothing happens.
  CCapturingSink gone;
  // gone was never added to the pool. The password step does not ask for membership and queues as
  // usual, but the certificate step does, and returns without a reply or a close.
  EXPECT_EQ(Login("vera", "s3cret", &gone), 0xFFFFFFFFu);
  run_step(gone);
  EXPECT_TRUE(gone.sent.empty());
  EXPECT_EQ(gone.closed, 0);
}

TEST_F(SessionDbTest, LogoutReleasesTheLocksBeforeItRepliesAndEndsTheSession) {
  ASSERT_EQ(Login("anna", "s3cret"), S_OK);
  // Gives the session a lock that the logout has to release.
  CLockManager::Instance().LockHandbook(0, &sink_);
  CLogoutQuery logout(&source_, 55);
  logout.Execute();
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(0), nullptr);
  EXPECT_EQ(sink_.sent.back().header.type, trs::eLogoutReply);
  EXPECT_EQ(sink_.sent.back().header.cookie, 55u);
  EXPECT_EQ(sink_.closed, 1);
  bool session_line = false;
  // Lines carries the level and group columns that Texts leaves out, so this also checks that the
  // logout is logged under the session group.
  for (const std::string& line : instance_log_.Lines())
    session_line |= line == "Info    Session   " + std::string("Пользователь anna вышел из системы"_cp);
  EXPECT_TRUE(session_line);
  // CLogoutQuery has no LogSatisfied of its own, so this is the general line naming the class.
  EXPECT_TRUE(LogHas(std::string("Запрос class CLogoutQuery удовлетворён."_cp)));
}

}  // namespace
