// The application's start-up checks and handlers on the real server: the
// database versions, the participant code, the two document counters
// raised but never lowered, the revision loaded, the handbook requests of
// start-up and of the daily refresh with a recording network module, the
// parameter requests and the resynchronisation check.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "net/message_context.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/messages/trash.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "objects/system/param.h"
#include "platform/clock.h"
#include "requests/frame/net_module.h"
#include "requests/frame/replies.h"
#include "server/brasko_app.h"
#include "server/brasko_app_db_fixture.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/message_types.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::AppDbTest;
using tav::test::CCapturingSink;

// The fixture's main and archive databases are stamped 3.15, so both checks pass before any case
// alters them. LogHas matches a whole captured entry byte for byte, which is why the expected
// version lines carry their four leading spaces.
TEST_F(AppDbTest, DatabaseVersionMustEqualTheProgramsMajorAndMinor) {
  CBraskoApp app;
  EXPECT_NO_THROW(app.CheckMainDb());
  EXPECT_NO_THROW(app.CheckArchiveDb());
  EXPECT_TRUE(LogHas(std::string("Проверка Основной Базы Данных"_cp)));
  EXPECT_TRUE(LogHas(std::string("    Версия Базы Данных - 3.15"_cp)));
  struct Case {
    const char* major;
    const char* minor;
    bool ok;
  };
  // Both parts have to be equal; a database newer than the program is refused as well. So 4.15
  // fails on its major part although its minor part matches, 3.14 fails on the minor part alone,
  // and an empty minor part does not count as a match for 15.
  const Case cases[] = {{"3", "15", true}, {"3", "14", false}, {"4", "15", false}, {"3", "", false}};
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(app.CheckDbVersion(c.major, c.minor, "t"));
    } else
      EXPECT_THROW(app.CheckDbVersion(c.major, c.minor, "t"), CTavException) << c.major << "." << c.minor;
  }
  EXPECT_TRUE(LogHas(std::string("    Версия Базы Данных должна быть - 3.15"_cp)));
  EXPECT_TRUE(LogHas(std::string("    Некорректная База Данных"_cp)));
  // A stored minor of zeros reads as empty and compares as 0.
  Sql("UPDATE archsystem SET value = '000' WHERE name = 'minor';");
  EXPECT_EQ(ReadSystemParam(ParamDb::kArchive, "minor"), "");
  EXPECT_THROW(app.CheckArchiveDb(), CTavException);
  // This row goes only after the archive part is done. The check of the main database then fails
  // while reading, not while comparing, and the test tells the two apart by the exception's code,
  // which EXPECT_THROW could not inspect.
  Sql("DELETE FROM system WHERE name = 'major';");
  try {
    app.CheckMainDb();
    ADD_FAILURE() << "a missing row must throw";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_ABSENT);
  }
}

TEST_F(AppDbTest, ParticipantCodeFromTheCommandLineOrTheDatabase) {
  CBraskoApp app;
  // SetUp has emptied CompanyCode, and an empty code makes the call read zul_id from the database,
  // here ZUL01. A code that is already set takes the other direction: it is written over the
  // stored zul_id and logged as new.
  app.InitCompanyCode();
  EXPECT_EQ(CSettings::Instance()->CompanyCode, "ZUL01");
  CSettings::Instance()->CompanyCode = "NEW0007";
  app.InitCompanyCode();
  EXPECT_EQ(Param("zul_id"), "NEW0007");
  EXPECT_TRUE(LogHas(std::string("Новое значение кода в ЗУЛ - NEW0007"_cp)));
  // The setting has to be emptied again as well as the row deleted. With NEW0007 still in place
  // the call would have a code to work with, and the case where neither source gives one would not
  // be reached.
  CSettings::Instance()->CompanyCode.clear();
  Sql("DELETE FROM system WHERE name = 'zul_id';");
  EXPECT_THROW(app.InitCompanyCode(), CTavException);
  EXPECT_TRUE(LogHas(std::string("Не удалось прочитать/записать код ЗУЛ"_cp)));
}

TEST_F(AppDbTest, CountersAreRaisedNeverLowered) {
  struct Case {
    const char* stored;
    const char* option;
    const char* after;
    bool logged;
  };
  // Option 500 against a stored 400 raises the counter, and against 600 it changes nothing. Option
  // 7abc beats 000 and is stored as typed, letters included, so the value is not reduced to its
  // number. An empty option means none was given and leaves 400 alone.
  const Case cases[] = {{"400", "500", "500", true},
                        {"600", "500", "600", false},
                        {"000", "7abc", "7abc", true},
                        {"400", "", "400", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // One statement resets both counters, so each case starts from the same stored value in the
    // two rows and does not inherit what the previous case wrote.
    Sql(std::string("UPDATE system SET value = '") + c.stored + "' WHERE name IN ('max_agr_num', 'max_doc_num');");
    CBraskoApp app;
    app.SetAgreementCounterText(c.option);
    app.SetFreedocCounterText(c.option);
    // The captured log keeps growing over the cases, so the entries are counted as a difference. A
    // raised pair adds two entries, one per counter; a pair left alone adds none.
    const size_t before = log_capture_.Texts().size();
    app.InitAgreementCounter();
    app.InitFreedocCounter();
    EXPECT_EQ(Param("max_agr_num"), c.after);
    EXPECT_EQ(Param("max_doc_num"), c.after);
    EXPECT_EQ(log_capture_.Texts().size() - before, c.logged ? 2u : 0u);
  }
  EXPECT_TRUE(LogHas(std::string("Новое значение счетчика договоров - 500"_cp)));
  EXPECT_TRUE(LogHas(std::string("Новое значение счетчика договоров свободного формата - 500"_cp)));
}

TEST_F(AppDbTest, RevisionIsLoadedIntoTheProcessState) {
  CBraskoApp app;
  app.InitRevision();
  // The expected number is read from the process state after loading. The test therefore checks
  // that the logged revision and the one kept in CRevisionState agree, without depending on a
  // fixed number.
  EXPECT_TRUE(LogHas(std::string("Новое значение ревизии - "_cp) +
                     std::to_string(tav::CRevisionState::Instance().GetCurrent().revision)));
}

TEST_F(AppDbTest, HandbookRequestsAtStartAndInTheDailyRefresh) {
  // The third SYSTEMTIME field is the day of the week, so this reads Tuesday 10 March 2026,
  // 10:00:00. The manual clock stays there until Set moves it, and the intervals below depend on
  // that.
  SYSTEMTIME day1{2026, 3, 2, 10, 10, 0, 0, 0};
  platform::ManualClock clock(day1);
  platform::ScopedClock use(clock);
  Sql("UPDATE system SET value = '20990101000000' WHERE name = 'last_part_date';");
  CBraskoApp app;
  app.RequestHandbooks();
  // Seven handbooks are requested in this fixed order, and each composed request is posted before
  // the next one is composed, which gives fourteen calls.
  const std::vector<std::string> expected = {"RequestParticipants",   "PostCommand", "RequestIssues",    "PostCommand",
                                             "RequestSecurityIssues", "PostCommand", "RequestCountries", "PostCommand",
                                             "RequestCurrencies",     "PostCommand", "RequestDepos",     "PostCommand",
                                             "RequestBanks",          "PostCommand"};
  std::vector<std::string> names;
  // A recorded call is its name, then a space and its arguments. Only the name is compared; for a
  // call without a space, find gives npos and substr keeps the whole text.
  for (const std::string& call : net_.calls) names.push_back(call.substr(0, call.find(' ')));
  EXPECT_EQ(names, expected);

  // Within five minutes the centre queries refuse every handbook; the
  // daily task runs on the next day at its time.
  net_.calls.clear();
  // At 10:00 the 07:00 run of this day has already passed, so adding the task does not make it due
  // at once. The lambda holds app by reference, so app has to outlive its last run.
  app.AddDailyTask(eutil::CSystemTime::Today(), "07:00:00", [&app] { app.RequestHandbooks(); });
  app.RunDailyTasks();
  EXPECT_TRUE(net_.calls.empty());
  // This is Wednesday 11 March, 07:00:05: five seconds after the task's time and 21 hours after
  // the first requests, so both the schedule and the five-minute limit let all fourteen calls
  // through again.
  clock.Set(SYSTEMTIME{2026, 3, 3, 11, 7, 0, 5, 0});
  app.RunDailyTasks();
  EXPECT_EQ(net_.calls.size(), expected.size());
}

TEST_F(AppDbTest, ParameterRequests) {
  CBraskoApp app;
  sink_.SetUserName("viewer");
  std::string name = "max_agr_num";
  auto* text = new CData<tavdata::CObjnumStruct>();
  ASSERT_EQ(text->Allocate(static_cast<uint32_t>(name.size())), S_OK);
  std::memcpy(text->GetData(), name.data(), name.size());  // no terminating zero
  // Dispatch returning 0 says only that the message was handled. The outcome for the operator is
  // in the reply the sink captured, in header.rc, so the tests check both.
  EXPECT_EQ(app.Dispatch(trs::eGetParamQuery, &source_, 3, text), 0u);
  text->Release();
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eGetParamReply);
  EXPECT_EQ(sink_.sent[0].header.rc, 0u);
  ASSERT_EQ(sink_.sent[0].bytes.size(), sizeof(tavdata::CParamStruct));
  // The reply is a whole CParamStruct with the name at its start, so c_str() reads up to the
  // name's terminating zero and ignores the rest of the record.
  EXPECT_STREQ(sink_.sent[0].bytes.c_str(), "max_agr_num");
  EXPECT_TRUE(LogHas(std::string("Получен запрос параметра max_agr_num от пользователя viewer"_cp)));

  // Changes: only an administrator, only the five names.
  auto set = [&](const char* param, const char* value) {
    auto* record = new CData<tavdata::CParamStruct>();
    EXPECT_EQ(record->Allocate(sizeof(tavdata::CParamStruct)), S_OK);
    auto* r = static_cast<tavdata::CParamStruct*>(record->GetData());
    // strncpy fills the remainder of the field with zeros up to the given count, so these short
    // names do not carry over earlier bytes of the buffer.
    std::strncpy(r->name, param, sizeof r->name - 1);
    std::strncpy(r->value, value, sizeof r->value - 1);
    // Emptying the sink first makes the returned copy hold only what this one request caused, and
    // the copy stays valid when the next call empties the sink again.
    sink_.sent.clear();
    (void)app.Dispatch(trs::eSetParamQuery, &source_, 4, record);
    record->Release();
    return sink_.sent;
  };
  auto refused = set("inn", "123");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back().header.rc, E_ACCESSDENIED);
  sink_.SetUserName("admin");
  // Administrator rights do not widen the set of names: max_agr_num can be read, as above, but not
  // changed here. The match is case-sensitive, so Inn is refused where inn is accepted.
  EXPECT_EQ(set("max_agr_num", "1").back().header.rc, E_ACCESSDENIED);
  EXPECT_EQ(set("Inn", "1").back().header.rc, E_ACCESSDENIED);
  const auto done = set("inn", "7701");
  ASSERT_EQ(done.size(), 2u);  // the notice to every operator, the requester too, then the reply
  EXPECT_EQ(done[0].header.type, trs::eUpdateParamsNotify);
  EXPECT_EQ(done[1].header.type, trs::eUpdateReply);
  EXPECT_EQ(done[1].header.rc, 0u);
  EXPECT_EQ(Param("inn"), "7701");

  // Preamble texts by number; an unknown number answers an empty text.
  CSettings::Instance()->BuyerSuretyText = "buyer surety";
  // Selector 4 picks BuyerSuretyText: twelve characters and the terminating zero, 13 bytes.
  // Selectors 0 and 10 name no text and are answered by a single zero byte, still as a normal
  // reply.
  for (int32_t selector : {4, 0, 10}) {
    auto* id = new CData<tavdata::CLongStruct>();
    ASSERT_EQ(id->Allocate(4), S_OK);
    std::memcpy(id->GetData(), &selector, 4);
    sink_.sent.clear();
    EXPECT_EQ(app.Dispatch(trs::eParamStringQuery, &source_, 5, id), 0u);
    id->Release();
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.type, trs::eParamStringReply);
    EXPECT_EQ(sink_.sent[0].bytes, selector == 4 ? std::string("buyer surety", 13) : std::string(1, '\0'));
  }
  EXPECT_TRUE(LogHas(std::string("Получен запрос параметра invalid argument от пользователя admin"_cp)));
  // CSettings is shared by the whole process and the fixture restores only CompanyCode, so the
  // text set above has to be emptied here or later tests would see it.
  CSettings::Instance()->BuyerSuretyText.clear();
}

TEST_F(AppDbTest, RevisionCheckTellsOperatorsWhatOthersChanged) {
  // A change to agreements or freedocs is told as the code of the list query, a change to a
  // handbook as that handbook's notice. Zero means the request changes nothing that operators have
  // to be told about.
  EXPECT_EQ(RevisionNoticeValue(trs::eInsertAgrQuery), trs::eAgrsQuery);
  EXPECT_EQ(RevisionNoticeValue(trs::eArchiveFreedocGetQuery), trs::eFreedocsQuery);
  EXPECT_EQ(RevisionNoticeValue(trs::eUpdateBankQuery), trs::eUpdateBankNotify);
  EXPECT_EQ(RevisionNoticeValue(trs::eDeleteStationQuery), trs::eUpdateStationNotify);
  EXPECT_EQ(RevisionNoticeValue(trs::eLoginQuery), 0u);

  CBraskoApp app;
  // Loading the revision first sets the starting point, so the check below reports only the rows
  // registered after it.
  app.InitRevision();
  // Other writers' changes: revision log rows drawn outside this process,
  // several of them naming the same kind of data. Each kind is told once.
  for (uint32_t signal : {trs::eUpdateBankQuery, trs::eInsertAgrQuery, trs::eInsertBankQuery, trs::eUpdateAgrQuery,
                          trs::eChangeAgrStatusQuery, trs::eDeleteBankQuery})
    tav::CRevision().Register(static_cast<int32_t>(signal));
  tav::CRevisionState::Instance().TakeOwnChanges();  // as if another process had written them
  CSignalSource server;
  server.dwSource = kSourceServer;
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eSysRevisionCheck, &server, 0, nullptr), 0u);
  std::vector<uint32_t> told;
  for (const auto& p : sink_.sent) {
    EXPECT_EQ(p.header.type, trs::eSysRevisionCheck);
    ASSERT_EQ(p.bytes.size(), 4u);
    uint32_t value = 0;
    std::memcpy(&value, p.bytes.data(), 4);
    told.push_back(value);
  }
  // The order of the notices is not part of the rule, so they are sorted before comparing. Six
  // rows give two values: three agreement signals become eAgrsQuery and three bank signals become
  // eUpdateBankNotify.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<uint32_t>{trs::eAgrsQuery, trs::eUpdateBankNotify}));
  // Nothing new: nothing told.
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eSysRevisionCheck, &server, 0, nullptr), 0u);
  EXPECT_TRUE(sink_.sent.empty());
  // An own change is left out.
  tav::CRevision own;
  // Register also notes the revision as this process's own. TakeOwnChanges is not called this
  // time, so the check finds the row, recognises it and tells nobody.
  own.Register(static_cast<int32_t>(trs::eUpdateBankQuery));
  EXPECT_EQ(app.Dispatch(trs::eSysRevisionCheck, &server, 0, nullptr), 0u);
  EXPECT_TRUE(sink_.sent.empty());
}

}  // namespace

namespace {

TEST_F(AppDbTest, NetModuleEvents) {
  CBraskoApp app;
  CSignalSource net;
  net.dwSource = kSourceNet;

  // The connection state goes to every operator; nothing from another source.
  auto* state = new CData<tavdata::CLongStruct>();
  ASSERT_EQ(state->Allocate(4), S_OK);
  const int32_t value = 3;
  std::memcpy(state->GetData(), &value, 4);
  EXPECT_EQ(app.Dispatch(trs::eNetConnectChange, &net, 0, state), 0u);
  // The same payload from an operator's source is also answered with 0 but not passed on, so the
  // sink still holds the single notice caused by the module.
  EXPECT_EQ(app.Dispatch(trs::eNetConnectChange, &source_, 0, state), 0u);
  state->Release();
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eNetConnectNotify);

  // An unrecognised message is stored and announced.
  sink_.sent.clear();
  auto* trash = new CData<tavdata::CTrashStruct>();
  ASSERT_EQ(trash->Allocate(sizeof(tavdata::CTrashStruct)), S_OK);
  auto* t = static_cast<tavdata::CTrashStruct*>(trash->GetData());
  std::strcpy(t->msg_id, "M0001");
  std::strcpy(t->reason, "bad header");
  std::strcpy(t->e_mail, "centre@tav.test");
  EXPECT_EQ(app.Dispatch(trs::eNetTrashQuery, &net, 0, trash), 0u);
  trash->Release();
  // The streamed lambda runs only when the comparison fails. It then prints both logs, converted
  // from CP1251 to UTF-8 so that the Russian text can be read in the test output.
  EXPECT_EQ(Sql("SELECT msg_id || '|' || reason FROM trash;"), "M0001|bad header") << [&] {
    std::string all;
    for (const std::string& line : log_capture_.Texts()) all += line + "\n";
    for (const std::string& line : log_.Lines()) all += line + "\n";
    return tav::text::Cp1251ToUtf8(all);
  }();
  EXPECT_TRUE(LogHas(std::string("Нераспознанное сообщение сохранено в базе данных"_cp)));
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eAddTrashNotify);
  // Mail whose header could not be read carries no message id: each one
  // is kept all the same, under its sender.
  for (const char* reason : {"no header", "no header again"}) {
    auto* unread = new CData<tavdata::CTrashStruct>();
    ASSERT_EQ(unread->Allocate(sizeof(tavdata::CTrashStruct)), S_OK);
    auto* u = static_cast<tavdata::CTrashStruct*>(unread->GetData());
    std::strcpy(u->reason, reason);
    std::strcpy(u->e_mail, "-");
    EXPECT_EQ(app.Dispatch(trs::eNetTrashQuery, &net, 0, unread), 0u);
    unread->Release();
  }
  // In SQL a NULL operand makes the whole concatenation NULL, so coalesce is needed to see the
  // rows without a message id. Ordering by id keeps them in order of arrival.
  EXPECT_EQ(Sql("SELECT coalesce(msg_id, '<null>') || '|' || e_mail || '|' || reason FROM trash ORDER BY id;"),
            "M0001|centre@tav.test|bad header\n<null>|-|no header\n<null>|-|no header again");
  EXPECT_EQ(sink_.sent.size(), 3u);
  // A record shorter than its fixed part is not read.
  CData<tavdata::CLongStruct> tiny;
  ASSERT_EQ(tiny.Allocate(4), S_OK);
  // The four-byte payload is far shorter than CTrashStruct. The dispatch still returns 0, and the
  // rejection shows only in the log entry checked next.
  EXPECT_EQ(app.Dispatch(trs::eNetTrashQuery, &net, 0, &tiny), 0u);
  EXPECT_TRUE(LogHas(std::string("Нераспознанное сообщение не удалось сохранить в базе данных"_cp)));

  // The closing part of an issues delivery records how far the handbook is known.
  auto context = std::make_unique<SInMsg>();
  context->type = 598;
  context->subtype = 630;
  context->infoType = 16;
  context->partNumber = context->partCount = 2;
  context->time2 = SYSTEMTIME{2026, 3, 2, 10, 9, 30, 0, 0};
  // The registry takes ownership of the context and gives back a handle, which travels as the
  // message's cookie. The handler has to take the context out again, or it would stay registered;
  // the Peek below checks that it is gone.
  const uint32_t handle = CNetContextRegistry::Add(std::move(context));
  EXPECT_EQ(app.Dispatch(kNetIssuesUpdated, &net, handle, nullptr), 0u);
  // The stored value is the context's time2 written as digits: 10 March 2026, 09:30:00 becomes
  // 20260310093000. It is recorded because partNumber equals partCount, which marks the last part.
  EXPECT_EQ(Param("issues_updated_till"), "20260310093000");
  EXPECT_EQ(CNetContextRegistry::Peek(handle), nullptr);

  // A fatal error of the module stops the server.
  EXPECT_EQ(app.Dispatch(trs::eNetFatalError, &net, 0, nullptr), 0u);
  EXPECT_TRUE(LogHas(std::string("Фатальная ошибка в модуле Net."_cp)));
  // The fatal error is itself handled with 0; the stop becomes visible on the next turn of the
  // main loop, which returns S_K_SHUTDOWN.
  EXPECT_EQ(app.RunOnce(), S_K_SHUTDOWN);

  EXPECT_EQ(app.Dispatch(trs::eNetArbitraryQuery, &net, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(app.Dispatch(trs::eSysLoadedCertsQuery, &net, 0, nullptr), E_FAIL);  // refused, answered
}

}  // namespace

namespace {

// The notices of a sent document's signatures only show the stored rows to
// the operators: with the database away (no session let in, its own ended)
// they are answered by a Warning, as any handler meets an outage, and no
// dispatch fails.
TEST_F(AppDbTest, SentSignaturesMeetingTheDatabaseAwayAreNoUncaughtFailure) {
  CBraskoApp app;
  CSignalSource net;
  net.dwSource = kSourceNet;
  // The destructor opens the database again even when an ASSERT leaves the test early, so the
  // fixture's TearDown does not meet a closed database.
  struct Closed {
    std::string name;
    explicit Closed(std::string n) : name(std::move(n)) {
      // New connections are refused before the existing sessions are ended; in the reverse order a
      // session could reconnect in between. Both statements run in the postgres database, since
      // the closed one lets nobody in.
      tavtest::Psql("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
      tavtest::Psql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
    }
    ~Closed() { tavtest::Psql("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"); }
  } closed(name_);
  for (const uint32_t code : {trs::eNetAddSentSignAttrs, trs::eNetSaveSentSignAttrs}) {
    auto* rows = new CData<tavdata::CSignatureAttributeStruct>();
    ASSERT_EQ(rows->Allocate(sizeof(tavdata::CSignatureAttributeStruct)), S_OK);
    auto* row = static_cast<tavdata::CSignatureAttributeStruct*>(rows->GetData());
    row->obj_type = 1;
    std::strcpy(row->obj_num, "AGR2021000001");
    std::strcpy(row->attribute, "ticker");
    std::strcpy(row->value, "ZUL01");
    EXPECT_EQ(app.Dispatch(code, &net, 1, rows), 0u) << trs::GetMessageTypeName(code);
    rows->Release();
  }
  // The entries are joined into one text because the phrases searched for may be only part of an
  // entry, while LogHas compares whole ones.
  std::string all;
  for (const std::string& line : log_capture_.Texts()) all += line + "\n";
  EXPECT_EQ(all.find("Uncaught exception"), std::string::npos) << tav::text::Cp1251ToUtf8(all);
  size_t told = 0;
  // Each search starts one position after the previous hit, so every occurrence is counted. Two
  // are expected, one for each of the two notice codes.
  for (size_t at = all.find("Подписи отправленного документа [AGR2021000001] не прочитаны из базы данных"_cp);
       at != std::string::npos;
       at = all.find("Подписи отправленного документа [AGR2021000001] не прочитаны из базы данных"_cp, at + 1))
    ++told;
  EXPECT_EQ(told, 2u) << tav::text::Cp1251ToUtf8(all);
}

TEST_F(AppDbTest, AdministratorsListAndClearHandbookLocks) {
  CBraskoApp app;
  // The lock itself knows only the holder's sink and its user name. The full name in the reply,
  // Anna K, comes from this user row.
  Sql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
      "pwd_modify_time, login_errors) VALUES (7, 'anna', 'x', 2, '', 'e', 'Anna K', 'p', '2026-01-01', 0, NULL, 0);");
  CCapturingSink holder{nullptr};
  holder.SetUserName("anna");
  // Banks are locked before participants, yet the reply lists index 0 before index 5: the order
  // follows the handbook index, not the time of locking.
  CLockManager::Instance().LockHandbook(kBankHandbook, &holder);
  CLockManager::Instance().LockHandbook(kParticipantHandbook, &holder);

  sink_.SetUserName("viewer");
  EXPECT_EQ(app.Dispatch(trs::eLockedHandbooksQuery, &source_, 1, nullptr), 0u);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.rc, E_ACCESSDENIED);

  sink_.SetUserName("admin");
  sink_.sent.clear();
  EXPECT_EQ(app.Dispatch(trs::eLockedHandbooksQuery, &source_, 2, nullptr), 0u);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eHLockedReply);
  ASSERT_EQ(sink_.sent[0].bytes.size(), 2 * sizeof(tavdata::CHLockedStruct));
  tavdata::CHLockedStruct r[2];
  std::memcpy(static_cast<void*>(r), sink_.sent[0].bytes.data(), sizeof r);
  const int32_t first = r[0].handbook, second = r[1].handbook;
  EXPECT_EQ(first, 0);  // participants
  EXPECT_STREQ(r[0].name, "anna");
  EXPECT_STREQ(r[0].fio, "Anna K");
  EXPECT_EQ(second, 5);  // banks

  // Index 5 (banks) is cleared whoever holds it; an index outside 0-7 clears nothing.
  for (int32_t index : {5, 9, -1}) {
    CData<tavdata::CLongStruct> id;
    ASSERT_EQ(id.Allocate(4), S_OK);
    std::memcpy(id.GetData(), &index, 4);
    sink_.sent.clear();
    EXPECT_EQ(app.Dispatch(trs::eUnlockHandbookQuery, &source_, 3, &id), 0u);
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.type, trs::eUnlockReply);
    // An index that clears nothing is still answered with success, so the reply alone does not
    // show whether a lock was removed. The two holder checks after the loop do: banks are free and
    // participants are still held by anna.
    EXPECT_EQ(sink_.sent[0].header.rc, 0u);
  }
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kBankHandbook), nullptr);
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kParticipantHandbook), &holder);
  // The lock manager is shared by the process and still points to the local holder. AppDbTest's
  // TearDown does not clear locks, so this must happen before holder goes out of scope.
  CLockManager::Instance().Clear();
  EXPECT_EQ(app.Dispatch(trs::eNetStateChange, &source_, 0, nullptr), 0u);
  EXPECT_EQ(app.Dispatch(trs::eMbConnectQuery, &source_, 0, nullptr), 0u);
}

}  // namespace
