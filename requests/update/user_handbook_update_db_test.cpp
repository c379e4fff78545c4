// The user and handbook update requests on the real server, driven with
// capturing sinks: every handbook's row written with what its rule takes
// and its modified flag raised; the refusals (right, absent row, a lock of
// another operator, a payload of the wrong size) that change nothing; the
// user's password under its policy (salted form, history, reuse rule, an
// empty password that changes nothing), an own-record update that changes
// only the password and the full name, and the row found by its login,
// never by the key the payload carries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/security/password_hash.h"
#include "common/settings/settings.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/users/profile.h"
#include "requests/update/handbook_update.h"
#include "requests/update/user_update.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;
using tav::test::CCapturingSink;

template <size_t N>
void PutUserText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string S(std::string_view cp) { return std::string(cp); }

void ClearAllFlags() {
  tav::CParticipant::ClearChanged();
  tav::CIssue::ClearChanged();
  tav::CBank::ClearChanged();
  tav::CStation::ClearChanged();
  tav::CDepo::ClearChanged();
  tav::CClient::ClearChanged();
  tav::CCurrency::ClearChanged();
  tav::CCountry::ClearChanged();
  tav::CClientAgr::ClearChanged();
  tav::CBankAccount::ClearChanged();
  tav::CDepoAccount::ClearChanged();
  tav::CSchema::ClearChanged();
}

class UpdateRowDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    TAVConnectionSink::SetUserDirectory(&users_);
    users_.Add("hb", TAVConnectionSink::kHandbookEditRight);
    users_.Add("admin", TAVConnectionSink::kAdminRight);
    users_.Add("plain", TAVConnectionSink::kEditRight);
    sink_.SetUserName("hb");
    other_.SetUserName("plain");
    CConnectionPool::Instance()->AddSink(&sink_);
    CConnectionPool::Instance()->AddSink(&other_);
    source_.sink = &sink_;
    ClearAllFlags();
    CSettings::Instance()->CheckOldPasswords = false;
    CSettings::Instance()->MinPasswordLength = 0;
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& line : log_capture_.Lines()) std::cerr << tav::text::Cp1251ToUtf8(line) << "\n";
    CSettings::Instance()->CheckOldPasswords = false;
    CSettings::Instance()->MinPasswordLength = 0;
    CConnectionPool::Instance()->RemoveSink(&sink_);
    CConnectionPool::Instance()->RemoveSink(&other_);
    CLockManager::Instance().Clear();
    TAVConnectionSink::SetUserDirectory(nullptr);
    tav::Profile::Destroy();
    ClearAllFlags();
    tav::test::ObjectDbTest::TearDown();
  }

 public:
  template <class Query>
  CapturedPackage Run(IData* payload, uint32_t cookie = 9) {
    const size_t before = sink_.sent.size();
    Query query(&source_, cookie, payload);
    query.Execute();
    EXPECT_EQ(sink_.sent.size(), before + 1);
    return sink_.sent.empty() ? CapturedPackage{} : sink_.sent.back();
  }
  // The stored row as the object reads it, edited, as the payload.
  template <class Query, class Object>
  CapturedPackage Edit(const std::function<bool(Object&)>& load,
                       const std::function<void(typename Query::Record&)>& edit) {
    Object row;
    EXPECT_TRUE(load(row));
    CData<typename Query::Record> payload;
    EXPECT_EQ(payload.Allocate(sizeof(typename Query::Record)), S_OK);
    std::memcpy(payload.GetData(), row.GetRecord(), sizeof(typename Query::Record));
    edit(*static_cast<typename Query::Record*>(payload.GetData()));
    return Run<Query>(&payload);
  }
  bool LogHas(const std::string& text) {
    for (const std::string& t : log_capture_.Texts())
      if (t == text) return true;
    return false;
  }

  tav::test::InstanceLogCapture log_capture_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CSignalSource source_;
};

// ---- handbooks ----------------------------------------------------------------

const char* const kSeed =
    "INSERT INTO part (id, code, name, modify_time, active) VALUES (1, 'P1', 'old', '2020-01-01', 1);"
    "INSERT INTO issue (id, zul_id, name, type, modify_time, active) VALUES (1, 'I1', 'old', 1, '2020-01-01', 6);"
    "INSERT INTO currency (id, code, name, modify_time, active) VALUES (1, 'USD', 'old', '2020-01-01', 1);"
    "INSERT INTO country (id, code, name, modify_time, active) VALUES (1, 'US', 'old', '2020-01-01', 1);"
    "INSERT INTO bank (id, code, name, modify_time, active, system) VALUES (1, 'B1', 'old', '2020-01-01', 1, 1),"
    " (2, 'B2', 'old', '2020-01-01', 1, 0);"
    "INSERT INTO depo (id, code, name, modify_time, active, system) VALUES (1, 'D', 'old', '2020-01-01', 1, 1),"
    " (2, 'E', 'old', '2020-01-01', 1, 0);"
    "INSERT INTO station (id, code, name, active) VALUES (1, 'ST1', 'old', 1);"
    "INSERT INTO client (id, code, name, modify_time, active) VALUES (1, 'C1', 'old', '2020-01-01', 1);"
    "INSERT INTO clientagr (id, client_id, client_agr) VALUES (1, 1, 'old');"
    "INSERT INTO bankacc (id, client_id, bank, name, bank_acc) VALUES (1, 1, 1, '1', 'old');"
    "INSERT INTO depoacc (id, client_id, depo, name, depo_acc) VALUES (1, 1, 1, '1', 'old');"
    "INSERT INTO schema (id, name, client_id, bank_id, depo_id, modify_time) VALUES (1, 'old', 1, 1, 1, "
    "'2020-01-01');";

struct SHandbookRow {
  const char* what;
  std::function<CapturedPackage(UpdateRowDbTest&)> run;
  const char* check;     // the row after the update
  const char* expected;  // its answer
  std::function<bool()> flag;
};

// The label "new", active 0 and the other changes of every edit.
template <class R>
void Relabel(R& r) {
  PutUserText(r.name, "new");
  r.active = 0;
}

TEST_F(UpdateRowDbTest, EveryHandbookRowIsWrittenByItsRuleAndItsFlagRaised) {
  Sql(kSeed);
  using namespace tav;
  const std::vector<SHandbookRow> rows = {
      {"participants: active only",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdatePartQuery, CParticipant>([](CParticipant& o) { return o.LoadByCode("P1"); },
                                                       Relabel<tavdata::CParticipantStruct>);
       },
       "SELECT name || '|' || active || '|' || (modify_time > '2021-01-01') FROM part", "old|0|true",
       CParticipant::IsChanged},
      {"issues: bit 0 only",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateIssueQuery, CIssue>([](CIssue& o) { return o.LoadByZulId("I1"); },
                                                  [](tavdata::CIssueStruct& r) {
                                                    PutUserText(r.name, "new");
                                                    r.active = 1;
                                                  });
       },
       "SELECT name || '|' || active || '|' || (modify_time > '2021-01-01') FROM issue", "old|7|true",
       CIssue::IsChanged},
      {"currencies: active only",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateCurrencyQuery, CCurrency>([](CCurrency& o) { return o.LoadByCode("USD"); },
                                                        Relabel<tavdata::CCurrencyStruct>);
       },
       "SELECT name || '|' || active || '|' || (modify_time > '2021-01-01') FROM currency", "old|0|true",
       CCurrency::IsChanged},
      {"countries: active only",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateCountryQuery, CCountry>([](CCountry& o) { return o.LoadByCode("US"); },
                                                      Relabel<tavdata::CCountryStruct>);
       },
       "SELECT name || '|' || active || '|' || (modify_time > '2021-01-01') FROM country", "old|0|true",
       CCountry::IsChanged},
      {"banks: a system row takes active only, another row whole",
       [](UpdateRowDbTest& t) {
         t.Edit<CUpdateBankQuery, CBank>([](CBank& o) { return o.LoadById(1); }, Relabel<tavdata::CBankStruct>);
         return t.Edit<CUpdateBankQuery, CBank>([](CBank& o) { return o.LoadById(2); }, Relabel<tavdata::CBankStruct>);
       },
       "SELECT string_agg(name || '|' || active || '|' || (modify_time > '2021-01-01'), ' ' ORDER BY id) FROM bank",
       "old|0|true new|0|true", CBank::IsChanged},
      {"depositories: as banks",
       [](UpdateRowDbTest& t) {
         t.Edit<CUpdateDepoQuery, CDepo>([](CDepo& o) { return o.LoadById(1); }, Relabel<tavdata::CDepoStruct>);
         return t.Edit<CUpdateDepoQuery, CDepo>([](CDepo& o) { return o.LoadById(2); }, Relabel<tavdata::CDepoStruct>);
       },
       "SELECT string_agg(name || '|' || active || '|' || (modify_time > '2021-01-01'), ' ' ORDER BY id) FROM depo",
       "old|0|true new|0|true", CDepo::IsChanged},
      {"stations: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateStationQuery, CStation>([](CStation& o) { return o.LoadById(1); },
                                                      Relabel<tavdata::CStationStruct>);
       },
       "SELECT name || '|' || active FROM station", "new|0", CStation::IsChanged},
      {"clients: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateClientQuery, CClient>([](CClient& o) { return o.LoadById(1); },
                                                    Relabel<tavdata::CClientStruct>);
       },
       "SELECT name || '|' || active || '|' || (modify_time > '2021-01-01') FROM client", "new|0|true",
       CClient::IsChanged},
      {"client agreements: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateClientAgrQuery, CClientAgr>(
             [](CClientAgr& o) { return o.LoadById(1); },
             [](tavdata::CClientAgrStruct& r) { PutUserText(r.client_agr, "new"); });
       },
       "SELECT client_agr FROM clientagr", "new", CClientAgr::IsChanged},
      {"bank accounts: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateBankAccQuery, CBankAccount>(
             [](CBankAccount& o) { return o.LoadById(1); },
             [](tavdata::CBankAccountStruct& r) { PutUserText(r.bank_acc, "new"); });
       },
       "SELECT bank_acc FROM bankacc", "new", CBankAccount::IsChanged},
      {"depository accounts: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateDepoAccQuery, CDepoAccount>(
             [](CDepoAccount& o) { return o.LoadById(1); },
             [](tavdata::CDepoAccountStruct& r) { PutUserText(r.depo_acc, "new"); });
       },
       "SELECT depo_acc FROM depoacc", "new", CDepoAccount::IsChanged},
      {"schemas: whole",
       [](UpdateRowDbTest& t) {
         return t.Edit<CUpdateSchemaQuery, CSchema>([](CSchema& o) { return o.LoadById(1); },
                                                    [](tavdata::CSchemaStruct& r) { PutUserText(r.name, "new"); });
       },
       "SELECT name || '|' || (modify_time > '2021-01-01') FROM schema", "new|true", CSchema::IsChanged},
  };
  for (const SHandbookRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(row.flag());
    const CapturedPackage reply = row.run(*this);
    EXPECT_EQ(reply.header.type, trs::eUpdateReply);
    EXPECT_EQ(reply.header.rc, S_OK);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_EQ(Sql(std::string(row.check) + ";"), row.expected);
    EXPECT_TRUE(row.flag());
  }
  EXPECT_TRUE(other_.sent.empty()) << "announced when the handbook's lock is released, not here";
  EXPECT_TRUE(LogHas(S("Получен запрос на обновление информации о банке от пользователя hb."_cp)));
  EXPECT_TRUE(LogHas(S("Информация о банке обновлена."_cp)));
  EXPECT_TRUE(LogHas(S("Получен запрос на обновление расчетной схемы [new] от пользователя hb."_cp)));
  EXPECT_TRUE(LogHas(S("Расчетная схема [new] обновлена."_cp)));
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE signal = " + std::to_string(trs::eUpdateBankQuery) + ";"), "1");
}

TEST_F(UpdateRowDbTest, HandbookRefusalsGetTheirCodeAndChangeNothing) {
  Sql(kSeed);
  using namespace tav;
  // Without the handbook edit right.
  sink_.SetUserName("plain");
  CapturedPackage refused =
      Edit<CUpdateBankQuery, CBank>([](CBank& o) { return o.LoadById(2); }, Relabel<tavdata::CBankStruct>);
  EXPECT_EQ(refused.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(refused.bytes, S("Не достаточно прав для редактирования справочников."_cp) + '\0');
  EXPECT_TRUE(LogHas(S("Не удалось обновить информацию о банке."_cp)));
  sink_.SetUserName("hb");

  // A row that is not there.
  CData<tavdata::CCurrencyStruct> absent;
  ASSERT_EQ(absent.Allocate(sizeof(tavdata::CCurrencyStruct)), S_OK);
  PutUserText(static_cast<tavdata::CCurrencyStruct*>(absent.GetData())->code, "XXX");
  refused = Run<CUpdateCurrencyQuery>(&absent);
  EXPECT_EQ(refused.header.rc, E_ABSENT);
  EXPECT_EQ(refused.bytes, S("Валюта отсутствует в БД."_cp) + '\0');
  EXPECT_TRUE(LogHas(S("Валюта отсутствует в БД."_cp)));

  // The banks' lock, and the clients' lock over an account, held by another.
  CBank().Lock(&other_);
  refused = Edit<CUpdateBankQuery, CBank>([](CBank& o) { return o.LoadById(2); }, Relabel<tavdata::CBankStruct>);
  EXPECT_EQ(refused.header.rc, E_LOCK);
  EXPECT_NE(refused.bytes.find("'plain'"), std::string::npos) << refused.bytes;
  CClient().Lock(&other_);
  refused =
      Edit<CUpdateBankAccQuery, CBankAccount>([](CBankAccount& o) { return o.LoadById(1); },
                                              [](tavdata::CBankAccountStruct& r) { PutUserText(r.bank_acc, "new"); });
  EXPECT_EQ(refused.header.rc, E_LOCK);

  // Payloads of another size than the record.
  CData<tavdata::CBankStruct> longer;
  ASSERT_EQ(longer.Allocate(sizeof(tavdata::CBankStruct) + 1), S_OK);
  EXPECT_THROW(CUpdateBankQuery(&source_, 1, &longer), eutil::CArgumentNullException);
  EXPECT_THROW(CUpdateSchemaQuery(&source_, 1, nullptr), eutil::CArgumentNullException);
  CData<tavdata::CUserStruct> short_user;
  ASSERT_EQ(short_user.Allocate(sizeof(tavdata::CUserStruct) - 1), S_OK);
  EXPECT_THROW(CUpdateUserQuery(&source_, 1, &short_user), eutil::CArgumentNullException);

  EXPECT_EQ(Sql("SELECT string_agg(name, ' ' ORDER BY id) FROM bank;"), "old old");
  EXPECT_EQ(Sql("SELECT bank_acc FROM bankacc;"), "old");
  EXPECT_FALSE(CBank::IsChanged());
  EXPECT_FALSE(CCurrency::IsChanged());
  EXPECT_FALSE(CBankAccount::IsChanged());
  EXPECT_TRUE(other_.sent.empty());
}

// ---- users --------------------------------------------------------------------

class UserUpdateDbTest : public UpdateRowDbTest {
 protected:
  // A user row with the password's stored form; its id.
  int32_t AddUser(const std::string& name, const std::string& password, int32_t perms) {
    tav::CUser user;
    user.AssignNewKey();
    tavdata::CUserStruct* r = user.GetUserStruct();
    PutUserText(r->name, name);
    PutUserText(r->fio, name + " fio");
    PutUserText(r->e_mail, name + "@firm");
    if (!password.empty()) PutUserText(r->password, tav::security::HashPassword(password));
    r->perms = perms;
    user.StampModifyTime();
    user.Insert();
    return user.GetId();
  }
  tavdata::CUserStruct Stored(const std::string& name) {
    const auto user = tav::Profile::Instance()->FindUser(name);
    EXPECT_TRUE(user.has_value()) << name;
    return user.value_or(tavdata::CUserStruct{});
  }
  // An update request of the user's stored record, edited.
  CapturedPackage Update(const std::string& name, const std::function<void(tavdata::CUserStruct&)>& edit) {
    tavdata::CUserStruct record = Stored(name);
    std::memset(record.password, 0, sizeof record.password);
    edit(record);
    CData<tavdata::CUserStruct> payload;
    EXPECT_EQ(payload.Allocate(sizeof record), S_OK);
    std::memcpy(payload.GetData(), &record, sizeof record);
    return Run<CUpdateUserQuery>(&payload);
  }
  static std::string Text(const char* field, size_t n) { return std::string(field, ::strnlen(field, n)); }
  static std::string Password(const tavdata::CUserStruct& u) { return Text(u.password, sizeof u.password); }
  static std::string History(const tavdata::CUserStruct& u, int i) { return Text(u.passwords + i * 44, 44); }
  void ExpectNoSecretIn(const std::vector<std::string>& secrets) {
    for (const std::string& line : log_capture_.Texts())
      for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const CapturedPackage& p : sink_.sent)
      for (const std::string& secret : secrets) EXPECT_EQ(p.bytes.find(secret), std::string::npos);
  }
};

TEST_F(UserUpdateDbTest, AnAdministratorChangesAUserUnderTheStoredKeyAndThePasswordPolicy) {
  sink_.SetUserName("admin");
  const int32_t admin_id = AddUser("admin", "root-pass", TAVConnectionSink::kAdminRight);
  const int32_t id = AddUser("ivan", "first-pass", TAVConnectionSink::kEditRight);
  const std::string first_hash = Password(Stored("ivan"));
  tav::CUser().Lock(&sink_);

  const CapturedPackage ok = Update("ivan", [&](tavdata::CUserStruct& u) {
    PutUserText(u.password, "second-pass");
    u.perms = TAVConnectionSink::kEditRight | TAVConnectionSink::kSignRight;
    u.id = admin_id;  // a key that names another row is not followed
  });
  EXPECT_EQ(ok.header.rc, S_OK);
  EXPECT_EQ(ok.bytes, "");
  const tavdata::CUserStruct after = Stored("ivan");
  EXPECT_EQ(after.id, id);
  EXPECT_EQ(after.perms, static_cast<int32_t>(TAVConnectionSink::kEditRight | TAVConnectionSink::kSignRight));
  EXPECT_TRUE(tav::security::IsPasswordHash(Password(after)));
  EXPECT_TRUE(tav::security::VerifyPassword("second-pass", Password(after)));
  EXPECT_EQ(History(after, 0), first_hash) << "the previous password heads the history";
  EXPECT_EQ(History(after, 1), "");
  EXPECT_EQ(Sql("SELECT pwd_modify_time IS NOT NULL FROM \"user\" WHERE name = 'ivan';"), "t");
  EXPECT_TRUE(tav::security::VerifyPassword("root-pass", Password(Stored("admin")))) << "the other row is untouched";
  EXPECT_EQ(tav::CUser::GetLockHolder(), nullptr) << "the users' lock is released";
  EXPECT_TRUE(LogHas(S("Получен запрос на обновление информации о пользователе от администратора admin."_cp)));
  EXPECT_TRUE(LogHas(S("Информация о пользователе ivan обновлена."_cp)));

  // An empty password leaves the stored form and the history as they are.
  const CapturedPackage same = Update("ivan", [](tavdata::CUserStruct& u) { PutUserText(u.fio, "Ivan Petrov"); });
  EXPECT_EQ(same.header.rc, S_OK);
  const tavdata::CUserStruct unchanged = Stored("ivan");
  EXPECT_EQ(Password(unchanged), Password(after));
  EXPECT_EQ(History(unchanged, 0), first_hash);
  EXPECT_EQ(Text(unchanged.fio, sizeof unchanged.fio), "Ivan Petrov");
  // So does the stored password offered again.
  EXPECT_EQ(Update("ivan", [](tavdata::CUserStruct& u) { PutUserText(u.password, "second-pass"); }).header.rc, S_OK);
  EXPECT_EQ(Password(Stored("ivan")), Password(after));

  ExpectNoSecretIn({"first-pass", "second-pass", first_hash, Password(after)});
}

TEST_F(UserUpdateDbTest, TheHistoryKeepsTenAndRefusesAReusedPasswordWhenThePolicySaysSo) {
  sink_.SetUserName("admin");
  AddUser("admin", "root-pass", TAVConnectionSink::kAdminRight);
  AddUser("olga", "p0", TAVConnectionSink::kViewRight);
  for (int i = 1; i <= 11; ++i) {
    const std::string next = "p" + std::to_string(i);
    ASSERT_EQ(Update("olga", [&](tavdata::CUserStruct& u) { PutUserText(u.password, next); }).header.rc, S_OK) << next;
  }
  const tavdata::CUserStruct u = Stored("olga");
  EXPECT_TRUE(tav::security::VerifyPassword("p11", Password(u)));
  EXPECT_TRUE(tav::security::VerifyPassword("p10", History(u, 0)));
  EXPECT_TRUE(tav::security::VerifyPassword("p1", History(u, 9)));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(tav::security::VerifyPassword("p0", History(u, i))) << "dropped";

  CSettings::Instance()->CheckOldPasswords = true;
  const CapturedPackage reused = Update("olga", [](tavdata::CUserStruct& u) { PutUserText(u.password, "p3"); });
  const std::string reason = S("Выбранный пароль использовался ранее."_cp);
  EXPECT_EQ(reused.header.rc, E_INVALIDARG);
  EXPECT_EQ(reused.bytes, reason + '\0');
  EXPECT_TRUE(LogHas(S("Не удалось обновить информацию о пользователе olga ("_cp) + reason + ")."));
  EXPECT_TRUE(tav::security::VerifyPassword("p11", Password(Stored("olga"))));
  EXPECT_EQ(Update("olga", [](tavdata::CUserStruct& u) { PutUserText(u.password, "p0"); }).header.rc, S_OK)
      << "an entry that dropped out may come back";
  CSettings::Instance()->CheckOldPasswords = false;
  EXPECT_EQ(Update("olga", [](tavdata::CUserStruct& u) { PutUserText(u.password, "p3"); }).header.rc, S_OK);
  ExpectNoSecretIn({"p3", "p11"});
}

TEST_F(UserUpdateDbTest, APasswordShorterThanThePolicysMinimumIsRefused) {
  AddUser("admin", "root-pass", TAVConnectionSink::kAdminRight);
  AddUser("anna", "anna-pass", TAVConnectionSink::kViewRight);
  CSettings::Instance()->MinPasswordLength = 8;
  const std::string reason = S("Длина пароля должна быть не меньше 8."_cp);
  struct Case {
    const char* session;  // the administrator, or the user herself
    const char* password;
    ResultCode rc;
  };
  for (const Case& c : {Case{"admin", "seven77", E_INVALIDARG}, Case{"admin", "eight888", S_OK},
                        Case{"anna", "x", E_INVALIDARG}, Case{"anna", "1234567", E_INVALIDARG},
                        Case{"anna", "12345678", S_OK}}) {
    SCOPED_TRACE(std::string(c.session) + " " + c.password);
    sink_.SetUserName(c.session);
    const std::string before = Password(Stored("anna"));
    const CapturedPackage reply = Update("anna", [&](tavdata::CUserStruct& u) { PutUserText(u.password, c.password); });
    EXPECT_EQ(reply.header.rc, c.rc);
    if (c.rc == S_OK) {
      EXPECT_TRUE(tav::security::VerifyPassword(c.password, Password(Stored("anna"))));
      continue;
    }
    EXPECT_EQ(reply.bytes, reason + '\0');
    EXPECT_TRUE(LogHas(S("Не удалось обновить информацию о пользователе anna ("_cp) + reason + ")."));
    EXPECT_EQ(Password(Stored("anna")), before) << "nothing is written";
  }
  // Without a new password the rule has nothing to judge.
  sink_.SetUserName("admin");
  EXPECT_EQ(Update("anna", [](tavdata::CUserStruct& u) { PutUserText(u.fio, "Anna"); }).header.rc, S_OK);
  ExpectNoSecretIn({"seven77", "1234567"});
}

TEST_F(UserUpdateDbTest, AUserChangesOnlyHisOwnPasswordAndName) {
  AddUser("admin", "root-pass", TAVConnectionSink::kAdminRight);
  const int32_t id = AddUser("petr", "old-pass", TAVConnectionSink::kViewRight);
  users_.Add("petr", TAVConnectionSink::kViewRight).need_to_change_pwd = 1;
  Sql("UPDATE \"user\" SET need_to_change_pwd = 1 WHERE name = 'petr';");
  sink_.SetUserName("petr");

  const CapturedPackage own = Update("petr", [&](tavdata::CUserStruct& u) {
    PutUserText(u.password, "new-pass");
    PutUserText(u.fio, "Petr Sidorov");
    PutUserText(u.e_mail, "elsewhere@mail");
    PutUserText(u.snils, "99999999999");
    u.perms = TAVConnectionSink::kAdminRight;
    u.need_to_change_pwd = 0;
    u.id = id + 100;
  });
  EXPECT_EQ(own.header.rc, S_OK);
  const tavdata::CUserStruct after = Stored("petr");
  EXPECT_EQ(after.id, id);
  EXPECT_EQ(after.perms, static_cast<int32_t>(TAVConnectionSink::kViewRight)) << "rights are not his to change";
  EXPECT_EQ(Text(after.fio, sizeof after.fio), "Petr Sidorov");
  EXPECT_EQ(Text(after.e_mail, sizeof after.e_mail), "petr@firm");
  EXPECT_EQ(Text(after.snils, sizeof after.snils), "");
  EXPECT_TRUE(tav::security::VerifyPassword("new-pass", Password(after)));
  EXPECT_EQ(after.need_to_change_pwd, 0) << "the new password clears the demand";
  EXPECT_EQ(Sql("SELECT count(*) FROM \"user\";"), "2");

  // Another user's record is not his.
  const CapturedPackage other = Update("admin", [](tavdata::CUserStruct& u) { PutUserText(u.password, "mine-now"); });
  EXPECT_EQ(other.header.rc, E_ACCESSDENIED);
  EXPECT_EQ(other.bytes, S("E_ACCESSDENIED доступ запрещён"_cp) + '\0') << "no text of its own";
  EXPECT_TRUE(tav::security::VerifyPassword("root-pass", Password(Stored("admin"))));
  ExpectNoSecretIn({"new-pass", "mine-now", "old-pass"});
}

TEST_F(UserUpdateDbTest, UnknownUsersLocksAndFreezingAreHandled) {
  sink_.SetUserName("admin");
  AddUser("admin", "root-pass", TAVConnectionSink::kAdminRight);
  AddUser("frozen", "pass", TAVConnectionSink::kEditRight);
  Sql("UPDATE \"user\" SET is_frozen = 1, last_login_time = '2025-05-05 10:00:00' WHERE name = 'frozen';");

  // A user that is not there.
  CData<tavdata::CUserStruct> ghost;
  ASSERT_EQ(ghost.Allocate(sizeof(tavdata::CUserStruct)), S_OK);
  PutUserText(static_cast<tavdata::CUserStruct*>(ghost.GetData())->name, "ghost");
  const CapturedPackage absent = Run<CUpdateUserQuery>(&ghost);
  const std::string reason = S("Попытка изменить несуществующего пользователя."_cp);
  EXPECT_EQ(absent.header.rc, E_INVALIDARG);
  EXPECT_EQ(absent.bytes, reason + '\0');
  EXPECT_TRUE(LogHas(S("Не удалось обновить информацию о пользователе ghost ("_cp) + reason + ")."));
  EXPECT_TRUE(LogHas(S("Не удалось обновить информацию о пользователе ghost."_cp)));

  // The users' lock of another connection.
  tav::CUser().Lock(&other_);
  EXPECT_EQ(Update("frozen", [](tavdata::CUserStruct& u) { u.is_frozen = 0; }).header.rc, E_LOCK);
  EXPECT_EQ(Sql("SELECT is_frozen FROM \"user\" WHERE name = 'frozen';"), "1");
  EXPECT_EQ(tav::CUser::GetLockHolder(), &other_);
  tav::CUser().Unlock();

  // Unfreezing clears the last login time; a user that stays frozen keeps it.
  EXPECT_EQ(Update("frozen", [](tavdata::CUserStruct& u) { PutUserText(u.fio, "still"); }).header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT last_login_time FROM \"user\" WHERE name = 'frozen';"), "2025-05-05 10:00:00");
  EXPECT_EQ(Update("frozen", [](tavdata::CUserStruct& u) { u.is_frozen = 0; }).header.rc, S_OK);
  EXPECT_EQ(Sql("SELECT is_frozen || ' ' || coalesce(last_login_time::text, 'none') FROM \"user\" WHERE name = "
                "'frozen';"),
            "0 none");
}

}  // namespace
