// The user profile cache on the real server: the password login rules
// (frozen accounts, password lifetime, inactivity, the failure counter)
// with what they leave in the User row, the certificate state merged into
// looked-up users, and look-ups by eight threads while the main thread
// changes users and certificates.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "database/connection/database.h"
#include "objects/base/object_test_support.h"
#include "objects/users/certificate_list.h"
#include "objects/users/profile.h"
#include "platform/clock.h"

namespace tav {
namespace {

using test::Noon;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

struct UserRow {
  int id;
  std::string name;
  std::string stored;  // the password column as stored
  std::string snils;
  int frozen = 0;
  std::string pwd_modify = "NULL";  // SQL literal
  std::string last_login = "NULL";
  int errors = 0;
};

class ProfileDbTest : public test::ObjectDbTest {
 protected:
  void SetUp() override {
    test::ObjectDbTest::SetUp();
    Profile::Destroy();
    CSettings* s = CSettings::Instance();
    saved_[0] = s->PasswordLifeTime;
    saved_[1] = s->MaxInactiveAccountTime;
    saved_[2] = s->MaxLoginFailures;
  }
  void TearDown() override {
    Profile::Destroy();
    CSettings* s = CSettings::Instance();
    s->PasswordLifeTime = saved_[0];
    s->MaxInactiveAccountTime = saved_[1];
    s->MaxLoginFailures = saved_[2];
    test::ObjectDbTest::TearDown();
  }
  static void Policy(int lifetime_hours, int inactive_days, int max_failures) {
    CSettings* s = CSettings::Instance();
    s->PasswordLifeTime = lifetime_hours;
    s->MaxInactiveAccountTime = inactive_days;
    s->MaxLoginFailures = max_failures;
  }
  void AddUser(const UserRow& u) {
    Sql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
        "pwd_modify_time, last_login_time, login_errors) VALUES (" +
        std::to_string(u.id) + ", " + Quoted(u.name) + ", " + Quoted(u.stored) + ", 7, " + Quoted(u.snils) +
        ", 'gen 0', 'gen 0', 'gen 0', '2026-01-01 00:00:00', " + std::to_string(u.frozen) + ", " + u.pwd_modify + ", " +
        u.last_login + ", " + std::to_string(u.errors) + ");");
  }
  // is_frozen|login_errors|last_login_time of a row, as psql shows them.
  std::string State(int id) {
    return Sql(
        "SELECT is_frozen || '|' || login_errors || '|' || coalesce(last_login_time::text, '-') FROM \"user\" "
        "WHERE id = " +
        std::to_string(id) + ";");
  }

  platform::ManualClock clock_{Noon()};
  platform::ScopedClock use_clock_{clock_};
  int saved_[3] = {};
};

TEST_F(ProfileDbTest, PasswordLoginRules) {
  const std::string hash = security::HashPassword("s3cret");
  struct Case {
    const char* what;
    int lifetime, inactive, max_failures;
    UserRow row;
    const char* login;  // null: the row's name
    const char* password;
    ResultCode want;
    const char* state;  // is_frozen|login_errors|last_login_time afterwards
  };
  const char* kStamp = "2026-03-10 12:00:00";
  const std::vector<Case> cases = {
      {"right password", 0, 0, 0, {1, "anna", hash, "", 0, "NULL", "NULL", 2}, nullptr, "s3cret", S_OK, "0|0|"},
      {"right password of a user with a SNILS",
       0,
       0,
       0,
       {2, "boris", hash, "11223344595"},
       nullptr,
       "s3cret",
       S_K_NEED_CERT_LOGIN,
       "0|0|"},
      {"wrong password", 0, 0, 0, {3, "vera", hash, ""}, nullptr, "S3cret", E_K_WRONG_PASSWORD, "0|1|-"},
      {"unknown login answers as a frozen account",
       0,
       0,
       0,
       {4, "gleb", hash, ""},
       "nobody",
       "s3cret",
       E_K_LOGIN_FROZEN,
       "0|0|-"},
      {"frozen account", 0, 0, 0, {5, "dina", hash, "", 1}, nullptr, "s3cret", E_K_LOGIN_FROZEN, "1|0|-"},
      {"password past its lifetime",
       24,
       0,
       0,
       {6, "egor", hash, "", 0, "'2026-03-09 11:59:59'", "NULL", 1},
       nullptr,
       "s3cret",
       E_K_PWD_EXPIRED,
       "0|1|-"},
      {"password within its lifetime",
       24,
       0,
       0,
       {7, "zoya", hash, "", 0, "'2026-03-09 12:00:01'"},
       nullptr,
       "s3cret",
       S_OK,
       "0|0|"},
      {"lifetime 0 never expires",
       0,
       0,
       0,
       {8, "ivan", hash, "", 0, "'2000-01-01 00:00:00'"},
       nullptr,
       "s3cret",
       S_OK,
       "0|0|"},
      {"no change time never expires", 24, 0, 0, {9, "kira", hash, ""}, nullptr, "s3cret", S_OK, "0|0|"},
      {"inactive too long freezes",
       0,
       30,
       0,
       {10, "lev", hash, "", 0, "NULL", "'2026-02-08 11:00:00'"},
       nullptr,
       "s3cret",
       E_ACCESSDENIED,
       "1|0|2026-02-08 11:00:00"},
      {"inactive not long enough",
       0,
       30,
       0,
       {11, "mila", hash, "", 0, "NULL", "'2026-02-09 12:00:00'"},
       nullptr,
       "s3cret",
       S_OK,
       "0|0|"},
      {"never logged in is never inactive", 0, 30, 0, {12, "nina", hash, ""}, nullptr, "s3cret", S_OK, "0|0|"},
      {"third failure of three allowed",
       0,
       0,
       3,
       {13, "oleg", hash, "", 0, "NULL", "NULL", 2},
       nullptr,
       "x",
       E_K_WRONG_PASSWORD,
       "0|3|-"},
      {"fourth failure of three allowed freezes",
       0,
       0,
       3,
       {14, "pavel", hash, "", 0, "NULL", "NULL", 3},
       nullptr,
       "x",
       E_K_WRONG_PASSWORD,
       "1|4|-"},
      {"no failure limit",
       0,
       0,
       0,
       {15, "rita", hash, "", 0, "NULL", "NULL", 100},
       nullptr,
       "x",
       E_K_WRONG_PASSWORD,
       "0|101|-"},
      {"a text credential of old is compared as text",
       0,
       0,
       0,
       {16, "semen", "plain old", ""},
       nullptr,
       "plain old",
       S_OK,
       "0|0|"},
      {"a text credential of old, wrong",
       0,
       0,
       0,
       {17, "taras", "plain old", ""},
       nullptr,
       "plain ol",
       E_K_WRONG_PASSWORD,
       "0|1|-"},
      {"an empty credential never matches", 0, 0, 0, {18, "uma", "", ""}, nullptr, "", E_K_WRONG_PASSWORD, "0|1|-"},
      {"a login with an apostrophe is data", 0, 0, 0, {19, "o'hara", hash, ""}, nullptr, "s3cret", S_OK, "0|0|"},
      {"a login that tries to widen the condition",
       0,
       0,
       0,
       {20, "fedor", hash, ""},
       "x' OR name <> 'x",
       "s3cret",
       E_K_LOGIN_FROZEN,
       "0|0|-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Policy(c.lifetime, c.inactive, c.max_failures);
    AddUser(c.row);
    EXPECT_EQ(Profile::Instance()->CheckLogin(c.login ? c.login : c.row.name, c.password), c.want);
    std::string want_state = c.state;
    if (want_state.back() == '|') want_state += kStamp;
    EXPECT_EQ(State(c.row.id), want_state);
  }
  // A matched text credential is replaced by the salted form.
  const std::string upgraded = Sql("SELECT password FROM \"user\" WHERE id = 16;");
  EXPECT_TRUE(security::IsPasswordHash(upgraded)) << upgraded;
  EXPECT_TRUE(security::VerifyPassword("plain old", upgraded));
  EXPECT_EQ(Sql("SELECT password FROM \"user\" WHERE id = 17;"), "plain old") << "a failed login rewrites nothing";
  EXPECT_EQ(Profile::Instance()->CheckLogin("semen", "plain old"), S_OK) << "the salted form verifies";
}

// The stamp a session's kept user record is checked against: it stays
// while nothing changes and moves with a user row written through the
// objects, with the certificate registry and with a reopened connection.
TEST_F(ProfileDbTest, TheChangeStampMovesWithWhatALookUpWouldAnswer) {
  AddUser({1, "anna", security::HashPassword("right"), "11223344595"});
  Profile* profile = Profile::Instance();
  uint64_t stamp = profile->ChangeStamp();
  ASSERT_TRUE(profile->FindUser("anna").has_value());
  EXPECT_EQ(profile->ChangeStamp(), stamp) << "a look-up changes nothing";
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a failed login writes the row", [&] { EXPECT_EQ(profile->CheckLogin("anna", "wrong"), E_K_WRONG_PASSWORD); }},
      {"a certificate entry", [&] { profile->SetCertificate(false, "11223344595", true, true, 4, "sig"); }},
      {"a logout clears it", [&] { profile->ClearCertificate("anna"); }},
      {"a reopened connection", [&] {
         main_db_->Close();
         ASSERT_EQ(main_db_->Open(main_db_->GetDSN().c_str()), S_OK);
       }},
  };
  for (const auto& c : changes) {
    c.change();
    EXPECT_NE(profile->ChangeStamp(), stamp) << c.what;
    stamp = profile->ChangeStamp();
  }
}

// A login whose caller gave up waiting for it (wanted false from some
// point on) is no try: nothing of it is written from then on, whatever its
// password, and the account left inactive is not frozen by it.
TEST_F(ProfileDbTest, ALoginNobodyWaitsForAnyMoreWritesNothing) {
  Policy(0, 30, 3);
  AddUser({1, "anna", security::HashPassword("right"), "", 0, "NULL", "NULL", 2});
  AddUser({2, "boris", security::HashPassword("right"), "", 0, "NULL", "'2025-01-01 12:00:00'", 0});
  Profile* profile = Profile::Instance();
  struct Case {
    const char* what;
    const char* login;
    const char* password;
    int wanted_calls;  // how many times wanted() is true before it turns false
  };
  const Case cases[] = {
      {"a wrong password given up at once", "anna", "wrong", 0},
      {"a wrong password given up during its derivation", "anna", "wrong", 2},
      {"a right password given up during its derivation", "anna", "right", 2},
      {"an inactive account given up at once", "boris", "right", 0},
      {"a name no user has given up at once", "nobody", "wrong", 0},
  };
  for (const Case& c : cases) {
    const std::string anna = State(1), boris = State(2);
    int calls = 0;
    const Profile::Wanted wanted = [&] { return calls++ < c.wanted_calls; };
    EXPECT_EQ(profile->CheckLogin(c.login, c.password, wanted), E_Q_ERROR_CONNABORTED) << c.what;
    EXPECT_EQ(State(1), anna) << c.what;
    EXPECT_EQ(State(2), boris) << c.what;
  }
  EXPECT_EQ(State(1), "0|2|-");
  EXPECT_EQ(State(2), "0|0|2025-01-01 12:00:00");
  // Waited for, the same logins write as ever.
  EXPECT_EQ(profile->CheckLogin("anna", "wrong", [] { return true; }), E_K_WRONG_PASSWORD);
  EXPECT_EQ(State(1), "0|3|-");
  EXPECT_EQ(profile->CheckLogin("boris", "right", [] { return true; }), E_ACCESSDENIED);
  EXPECT_EQ(State(2).substr(0, 2), "1|") << "frozen for inactivity";
}

TEST_F(ProfileDbTest, TheFourthWrongPasswordInARowFreezesTheAccount) {
  Policy(0, 0, 3);
  AddUser({1, "anna", security::HashPassword("right"), ""});
  Profile* profile = Profile::Instance();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(profile->CheckLogin("anna", "wrong"), E_K_WRONG_PASSWORD) << i;
  EXPECT_EQ(State(1), "0|3|-");
  std::optional<tavdata::CUserStruct> anna = profile->FindUser("anna");
  EXPECT_FALSE(Profile::IsFrozen(&*anna));
  EXPECT_EQ(profile->CheckLogin("anna", "wrong"), E_K_WRONG_PASSWORD);
  EXPECT_EQ(State(1), "1|4|-");
  EXPECT_EQ(profile->CheckLogin("anna", "right"), E_K_LOGIN_FROZEN) << "the right password no longer helps";
  anna = profile->FindUser("anna");
  EXPECT_TRUE(Profile::IsFrozen(&*anna));
  EXPECT_TRUE(Profile::IsFrozen(nullptr));
}

TEST_F(ProfileDbTest, LookedUpUsersCarryOnlyTheirOwnCertificateState) {
  // The network module's start flags the registry before the databases are
  // bound; look-ups still reach the main database afterwards.
  CDbObject::SetDatabases(nullptr, nullptr);
  ApplyCertificateList(true, "");
  CDbObject::SetDatabases(main_.get(), archive_.get());
  AddUser({1, "anna", "", "11223344595"});
  AddUser({2, "boris", "", "12345678901"});
  AddUser({3, "o'hara", "", ""});
  const std::string long_sign(200, 's');
  ApplyCertificateList(false, "3-11223344595:1:ST:4:" + long_sign + "::1:ST:9:no owner:55555555555:1:ST:2:x:");
  Profile* profile = Profile::Instance();

  auto anna = profile->FindUser("anna");
  ASSERT_TRUE(anna.has_value());
  EXPECT_EQ(int32_t(anna->id), 1);
  EXPECT_EQ(anna->ready, 1);
  EXPECT_EQ(anna->can_sign_fk, 1);
  EXPECT_EQ(int32_t(anna->engine), 4);
  EXPECT_EQ(std::string(anna->sign), long_sign.substr(0, 96));
  // Right after a user whose certificate may sign: one without an entry,
  // and one without a SNILS (the list had a certificate without one).
  for (const char* login : {"boris", "o'hara"}) {
    const auto other = profile->FindUser(login);
    ASSERT_TRUE(other.has_value()) << login;
    EXPECT_EQ(other->ready, 0) << login;
    EXPECT_EQ(other->can_sign_fk, 0) << login;
    EXPECT_EQ(int32_t(other->engine), -1) << login;
    EXPECT_STREQ(other->sign, "") << login;
  }
  EXPECT_EQ(int32_t(anna->engine), 4) << "a copy, untouched by later look-ups";
  EXPECT_FALSE(profile->FindUser("nobody").has_value());

  // A reload under way: every user shows no usable certificate.
  ApplyCertificateList(true, "");
  EXPECT_EQ(int32_t(profile->FindUser("anna")->engine), -1);
  EXPECT_EQ(profile->FindUser("anna")->ready, 1);
  ApplyCertificateList(false, "1-12345678901:1:ST:6:b:");
  EXPECT_EQ(int32_t(profile->FindUser("boris")->engine), 6);
  EXPECT_EQ(int32_t(profile->FindUser("anna")->engine), -1) << "not in the new list";

  // Logout clears the user's two flags and nobody else's.
  profile->ClearCertificate("boris");
  profile->ClearCertificate("o'hara");
  profile->ClearCertificate("nobody");
  const auto boris = profile->FindUser("boris");
  EXPECT_EQ(boris->ready, 0);
  EXPECT_EQ(boris->can_sign_fk, 0);
  EXPECT_EQ(int32_t(boris->engine), 6);
  EXPECT_EQ(profile->FindCertificate("11223344595")->ready, 1);
  EXPECT_EQ(profile->FindCertificate("")->can_sign_fk, 1);
}

// Eight threads look users up (and fail logins of one user) while the main
// thread rewrites the users' certificates as fast as it can and now and
// then their rows. Generation g gives a user the certificate engine g with
// both flags g % 2 and a sign naming g (long enough to live on the heap,
// so a copy racing a write is also caught by the address checks), and
// every 2000th one fio, phone and e_mail "gen g" in one row write: a record
// put together from two states, or from another user, shows.
TEST_F(ProfileDbTest, LookUpsByEightThreadsSeeWholeRecordsWhileUsersChange) {
  constexpr int kUsers = 4;
  constexpr int kReaders = 8;
  constexpr int kGenerations = 20000;
  constexpr long kLookups = 3000;  // at least, while the certificates change
  const auto sign_of = [](int32_t g) { return "certificate generation " + std::to_string(g) + " of the list"; };
  constexpr int kFailedLoginsEach = 3;
  Policy(0, 0, 0);
  const std::string hash = security::HashPassword("pw");
  std::vector<UserRow> users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back({i + 1, "user" + std::to_string(i), hash, "1000000000" + std::to_string(i)});
    AddUser(users.back());
  }
  AddUser({100, "target", hash, ""});
  Profile* profile = Profile::Instance();

  std::atomic<bool> stop{false};
  std::atomic<long> lookups{0};
  std::mutex fault_mutex;
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) {
    std::lock_guard<std::mutex> guard(fault_mutex);
    if (faults.size() < 10) faults.push_back(text);
  };
  auto reader = [&](int who) {
    int failed_logins = 0;
    for (long n = 0; !stop.load() || failed_logins < kFailedLoginsEach; ++n) {
      try {
        if (n % 40 == 0 && failed_logins < kFailedLoginsEach) {
          if (profile->CheckLogin("target", "not it") != E_K_WRONG_PASSWORD) fault("failed login answered otherwise");
          ++failed_logins;
          continue;
        }
        const UserRow& u = users[(who + n) % kUsers];
        const auto got = profile->FindUser(u.name);
        lookups.fetch_add(1);
        if (!got) {
          fault(u.name + " not found");
          continue;
        }
        const tavdata::CUserStruct r = *got;
        const std::string fio = r.fio, phone = r.phone, e_mail = r.e_mail, sign = r.sign;
        if (r.id != u.id || std::string(r.name) != u.name || std::string(r.snils) != u.snils)
          fault(u.name + " came back as " + r.name);
        if (fio != phone || fio != e_mail) fault(u.name + ": row mixed: " + fio + "/" + phone + "/" + e_mail);
        const int32_t engine = r.engine;
        if (engine != -1 && (sign != sign_of(engine) || r.ready != engine % 2))
          fault(u.name + ": certificate mixed: " + std::to_string(engine) + "/" + sign);
        if (r.ready != r.can_sign_fk) fault(u.name + ": flags mixed");
      } catch (const std::exception& e) {
        fault(std::string("thrown: ") + e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader, i);

  // The main thread changes rows through the object layer inside a
  // transaction, as a request does, and the certificates as the list does.
  struct UserRec : CRec<tavdata::CUserStruct> {
    std::string GetTableName() override { return "User"; }
    void AssignNewKey() override {}
  } writer;
  bool written = true;
  try {
    for (int g = 1; written && (g <= kGenerations || lookups.load() < kLookups); ++g) {
      for (const UserRow& u : users) {
        profile->SetCertificate(false, u.snils, g % 2, g % 2, g, sign_of(g));
        if (g % 2000 != 0) continue;
        written = writer.ReadRecord("User", writer.GetData(), "name = " + SqlText(u.name), "", false);
        tavdata::CUserStruct* row = writer.GetRecord();
        const std::string text = "gen " + std::to_string(g);
        CopyField(row->fio, 127, text);
        CopyField(row->phone, 32, text);
        CopyField(row->e_mail, 254, text);
        written = written && main_db_->BeginTrans() == S_OK;
        writer.Update();
        written = written && main_db_->CommitTrans() == S_OK;
      }
      if (g % 5000 == 0) ApplyCertificateList(true, "");
    }
  } catch (const std::exception& e) {
    written = false;
    ADD_FAILURE() << e.what();
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_TRUE(written) << "a row write of the main thread failed";
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_GT(lookups.load(), 0);
  EXPECT_EQ(State(100), "0|" + std::to_string(kReaders * kFailedLoginsEach) + "|-") << "no failure lost";
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\" WHERE fio = phone AND fio = e_mail AND fio <> 'gen 0';"), "4");
}

}  // namespace
}  // namespace tav
