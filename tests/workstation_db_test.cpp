// The workstation a person types at (tav-workstation) against the real
// tavserver: a request refused before its handler runs is answered and
// ends the run with exit 1 (the session is given back, so the next login
// works); a server that never answers ends it after --timeout with exit 2;
// two users added one after the other each get a key of their own; an
// amendment and a free document are made, read, listed and moved through
// their statuses; a list filter takes status names; a text payload goes out
// with `send`; with the exchange switched off a signing is refused in words
// and a restart refuses nothing that was queued; a new agreement whose
// commit loses its answer is answered by what became of it, and one whose
// insert waits past the workstation's time-out is said not to be known yet.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "tests/support/pg_cut_proxy.h"
#include "tests/support/private_db.h"
#include "tests/support/row_holder.h"
#include "tests/support/tavserver_process.h"

namespace {

using tavtest::TavServerProcess;

using Ran = tavtest::CommandResult;

// The refusal of a request that needs the centre while the exchange is off.
const std::string kSwitchedOff =
    "Обмен документами с сервером ТАВ выключен (TurnNetOff): запрос, требующий отправки на сервер, не выполнен";

// tav-workstation with the arguments (a shell line), its exit code and what
// it printed on both outputs.
Ran Workstation(const std::string& args) {
  return tavtest::RunCommand("ASAN_OPTIONS=detect_leaks=0 " + std::string(TAV_BINARY_DIR) +
                             "/tools/workstation/tav-workstation " + args + " 2>&1");
}

class WorkstationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("ws");
    tavtest::Psql(db_, tavtest::FullSchemaScript("LOC01"));
    TavServerProcess::AddUser(db_, 1, "admin", tav::security::HashPassword("Adm1n-pass"), 0x311FF);
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_));
    ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  }
  std::string As(const std::string& verb) const {
    return "--port " + std::to_string(server_->Port()) + " --user admin --password Adm1n-pass " + verb;
  }
  std::string File(const std::string& name, const std::string& text) const {
    const std::string path = server_->Dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string db_;
  std::unique_ptr<TavServerProcess> server_;
};

TEST_F(WorkstationTest, ARefusalIsAnsweredAndNoAnswerEndsTheRunAfterTheTimeOut) {
  // Not logged in: refused before any handler, with the request's own type.
  const Ran refused = Workstation("--port " + std::to_string(server_->Port()) + " agreements");
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_NE(refused.out.find("error "), std::string::npos) << refused.out;
  const Ran after = Workstation(As("users"));
  EXPECT_EQ(after.code, 0) << after.out;

  // A listener that takes the connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const Ran silent = Workstation("--port " + std::to_string(ntohs(a.sin_port)) + " --timeout 1 users");
  ::close(fd);
  EXPECT_EQ(silent.code, 2) << silent.out;
  EXPECT_NE(silent.out.find("no answer to eUsersQuery within 1 s"), std::string::npos) << silent.out;
}

// A login the server cannot record (its database turned read-only) is
// refused with E_FAIL, whose reply carries no text: the workstation says
// what that code means at a login, the same for the right password and a
// wrong one, and the run ends with exit 1.
TEST_F(WorkstationTest, ALoginTheServerCannotRecordIsSaidInWords) {
  const std::string alter = "ALTER DATABASE \"" + db_ + "\" ";
  tavtest::Psql("postgres", alter + "SET default_transaction_read_only = on");
  tavtest::Psql("postgres",
                "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + db_ + "'");
  const std::string said =
      "error 0x80004005: the server could not check or record the login (its database refuses writes now, for "
      "example a read-only database); its log says why\n";
  const std::string port = "--port " + std::to_string(server_->Port());
  for (const char* password : {"Adm1n-pass", "wrong-pass"}) {
    SCOPED_TRACE(password);
    // The server's sessions end with the terminated backends: a login that
    // meets the reconnection is refused for that, then the moment holds.
    Ran login;
    for (int i = 0; i < 50; ++i) {
      login = Workstation(port + " --user admin --password " + password + " users");
      if (login.out.rfind("error 0x80004005", 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(login.code, 1) << login.out;
    EXPECT_EQ(login.out, said);
  }
  tavtest::Psql("postgres", alter + "RESET default_transaction_read_only");
}

// What a newcomer meets says what happened: a port that is not a number,
// a new document before the login, and a login after a logout on standard
// input.
TEST_F(WorkstationTest, EachMessageSaysWhatHappened) {
  const std::string port = "--port " + std::to_string(server_->Port());
  const std::string offer = std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json";
  struct Case {
    std::string args;
    int code;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"--port abc agreements", 2, {"wrong port abc"}},
      {"--port 70000 agreements", 2, {"wrong port 70000"}},
      {port + " new-agreement " + offer, 1, {"error E_ACCESSDENIED"}},
      {port + " < " + File("verbs", "login admin Adm1n-pass\nlogout\nlogin admin Adm1n-pass\nagreements\n"),
       0,
       {"logged in as admin\nlogged out\nlogged in as admin\n"}},
      {port + " < " + File("after", "login admin Adm1n-pass\nlogout\nagreements\n"),
       1,
       {"logged out\nerror E_ACCESSDENIED"}},
  };
  for (const Case& c : cases) {
    const Ran ran = Workstation(c.args);
    EXPECT_EQ(ran.code, c.code) << c.args << "\n" << ran.out;
    for (const std::string& text : c.said)
      EXPECT_NE(ran.out.find(text), std::string::npos) << c.args << "\n" << ran.out;
    EXPECT_EQ(ran.out.find("cannot resolve"), std::string::npos) << c.args << "\n" << ran.out;
    EXPECT_EQ(ran.out.find("closed the connection"), std::string::npos) << c.args << "\n" << ran.out;
  }
}

TEST_F(WorkstationTest, UsersAddedOneAfterTheOtherEachGetTheirOwnKey) {
  for (const char* name : {"anna", "boris"}) {
    const Ran added = Workstation(As(std::string("add-user ") + name + " Str0ng-pass-1 3 Full Name"));
    EXPECT_EQ(added.code, 0) << added.out;
    EXPECT_NE(added.out.find(std::string("user ") + name + " added"), std::string::npos) << added.out;
  }
  EXPECT_EQ(tavtest::Psql(db_, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM \"user\";"),
            "1:admin,2:anna,3:boris");
  const Ran login = Workstation("--port " + std::to_string(server_->Port()) + " --user boris --password Str0ng-pass-1 users");
  EXPECT_EQ(login.code, 1) << "boris has no administrator right: " << login.out;
  EXPECT_EQ(login.out.find("E_K_WRONG_PASSWORD"), std::string::npos) << login.out;
}

// PERMS that is not a non-negative number, or that names a bit of no
// right, is refused by the tool with the list of the bits (a usage error:
// exit code 2), and no user is added; the sum of every right listed is
// taken.
TEST_F(WorkstationTest, PermsThatAreNotASumOfTheRightsBitsAreRefusedBeforeAnythingIsSent) {
  const std::string bits =
      "0x1 view, 0x2 edit, 0x8 sign, 0x20 handbooks, 0x80 archive, 0x100 administrator, 0x1000 execution marks, "
      "0x10000 FK agreements, 0x20000 FK statements";
  for (const char* perms : {"-5", "abc", "0x40000000", "0xZZ", "0x", "3.5", "+3", "4", "0x311FF", "99999999999"}) {
    SCOPED_TRACE(perms);
    const Ran added = Workstation(As(std::string("add-user u Str0ng-pass-1 ") + perms));
    EXPECT_EQ(added.code, 2) << added.out;
    EXPECT_NE(added.out.find("PERMS " + std::string(perms) + " is not a sum of the rights' bits: " + bits),
              std::string::npos)
        << added.out;
  }
  EXPECT_EQ(tavtest::Psql(db_, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM \"user\";"), "1:admin");
  const Ran all = Workstation(As("add-user every Str0ng-pass-1 0x311AB"));
  EXPECT_EQ(all.code, 0) << all.out;
  EXPECT_EQ(tavtest::Psql(db_, "SELECT perms FROM \"user\" WHERE name = 'every';"), std::to_string(0x311AB));
}

// The first administrator that tav-first-admin makes has every right of
// the users' table and no other bit, so add-user takes its rights for
// another administrator.
TEST_F(WorkstationTest, AddUserTakesTheRightsOfTheFirstAdministrator) {
  const std::string fresh = tavtest::CreateTestDatabase("wsfirst");
  tavtest::Psql(fresh, tavtest::FullSchemaScript("LOC01"));
  const std::string ini = File("first.ini", "[Common]\r\nDSN=" + tavtest::ConnectionString(fresh) + "\r\n");
  const Ran made = tavtest::RunCommand("ASAN_OPTIONS=detect_leaks=0 " + std::string(TAV_BINARY_DIR) +
                                       "/tools/first-admin/tav-first-admin '" + ini + "' 2>&1");
  ASSERT_EQ(made.code, 0) << made.out;
  const std::string perms = tavtest::Psql(fresh, "SELECT perms FROM \"user\" WHERE name = 'admin';");
  // The sum of the table's rights: 0x1 0x2 0x8 0x20 0x80 0x100 0x1000 0x10000 0x20000.
  EXPECT_EQ(perms, "201131");
  const Ran added = Workstation(As("add-user second Str0ng-pass-1 " + perms));
  EXPECT_EQ(added.code, 0) << added.out;
  EXPECT_EQ(tavtest::Psql(db_, "SELECT perms FROM \"user\" WHERE name = 'second';"), perms);
}

TEST_F(WorkstationTest, AnAmendmentAndAFreeDocumentGoThroughTheirStatuses) {
  const Ran agreement = Workstation(As("new-agreement " + std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json"));
  ASSERT_EQ(agreement.code, 0) << agreement.out;
  const std::string number = agreement.out.substr(0, agreement.out.find('\n'));
  const Ran listed = Workstation(As("agreements \"status = OFFER_PRESIGN AND szulcd = 'LOC01'\""));
  EXPECT_EQ(listed.out, number + " OFFER_PRESIGN LOC01->LOC02 GAZP 10 x 5 RUB\n") << listed.out;
  EXPECT_EQ(Workstation(As("agreements \"status = OFFER_SIGNED\"")).out, "");

  const std::string amendment_file = File("amendment.json", R"({"agrnum": ")" + number +
                                                                R"(", "agrtype": 1, "amdtag": 1, "initiator": "S",
      "status": "dsOfferPresign", "unitsn": 20, "unitpr": 5, "dealpr": 100, "trdcur": "RUB", "paycur": "RUB"})");
  const Ran amendment = Workstation(As("new-amendment " + amendment_file));
  ASSERT_EQ(amendment.code, 0) << amendment.out;
  const std::string amdnum = amendment.out.substr(0, amendment.out.find('\n'));
  const Ran amendments = Workstation(As("amendments " + number));
  EXPECT_EQ(amendments.out, amdnum + " OFFER_PRESIGN " + number + "\n") << amendments.out;
  const Ran read = Workstation(As("amendment " + amdnum));
  EXPECT_NE(read.out.find("\"unitsn\": 20"), std::string::npos) << read.out;
  // The exchange is switched off here (TurnNetOff=1): an offer that would
  // go to the centre is refused in words and the amendment stays.
  const Ran sent = Workstation(As("amendment-status " + amdnum + " OFFER_SENT"));
  EXPECT_EQ(sent.code, 1) << sent.out;
  EXPECT_NE(sent.out.find("error E_NET_ERROR (0x80040001): " + kSwitchedOff), std::string::npos) << sent.out;
  EXPECT_EQ(Workstation(As("amendments " + number)).out, amdnum + " OFFER_PRESIGN " + number + "\n");

  const std::string freedoc_file =
      File("freedoc.json", R"({"status": "fsDraft", "partinit": "LOC01", "partconf": "LOC02", "twosign": true,
      "subject": "Письмо", "letter": "text", "type": "eFreedoc"})");
  const Ran freedoc = Workstation(As("new-freedoc " + freedoc_file));
  ASSERT_EQ(freedoc.code, 0) << freedoc.out;
  const std::string docnum = freedoc.out.substr(0, freedoc.out.find('\n'));
  const Ran moved = Workstation(As("freedoc-status " + docnum + " OFFER_PRESIGN DRAFT"));
  EXPECT_EQ(moved.out, docnum + " OFFER_PRESIGN\n" + docnum + " DRAFT\n") << moved.out;
  const Ran freedocs = Workstation(As("freedocs"));
  EXPECT_EQ(freedocs.out, docnum + " DRAFT LOC01->LOC02 Письмо\n") << freedocs.out;
  const Ran shown = Workstation(As("freedoc " + docnum));
  EXPECT_NE(shown.out.find("\"letter\": \"text\""), std::string::npos) << shown.out;

  // A text payload: the agreement read by `send` with its number.
  const Ran by_send = Workstation(As("send eReadAgrQuery '\"" + number + "\"'"));
  EXPECT_EQ(by_send.code, 0) << by_send.out;
  EXPECT_EQ(by_send.out.rfind("eAgrReply\n", 0), 0u) << by_send.out;
}

// With the exchange switched off (TurnNetOff=1) nothing reaches the centre
// and nothing is refused by it: signing an offer is refused in words and
// the agreement stays as it was; an offer that a run with the exchange on
// left queued (its agreement OFFER_SENT, its Message row waiting to be
// sent) stays so across a plain restart, still switched off: the
// restart's resume of pending sends leaves it for a start with the
// exchange on, and no agreement becomes OFFER_REJECTED.
TEST_F(WorkstationTest, WithTheExchangeSwitchedOffASigningIsRefusedAndARestartRejectsNothing) {
  const std::string offer = std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json";
  std::vector<std::string> numbers;
  for (int i = 0; i < 2; ++i) {
    const Ran made = Workstation(As("new-agreement " + offer));
    ASSERT_EQ(made.code, 0) << made.out;
    numbers.push_back(made.out.substr(0, made.out.find('\n')));
  }
  const std::string& signing = numbers[0];
  const std::string& queued = numbers[1];

  const Ran signed_now = Workstation(As("status " + signing + " OFFER_SIGNED"));
  EXPECT_EQ(signed_now.code, 1) << signed_now.out;
  EXPECT_NE(signed_now.out.find("error E_NET_ERROR (0x80040001): " + kSwitchedOff), std::string::npos)
      << signed_now.out;
  EXPECT_EQ(tavtest::Psql(db_, "SELECT count(*) FROM message WHERE agrnum = '" + signing + "';"), "0");

  // Left by a run with the exchange on: the own offer sent, its row pending.
  tavtest::Psql(db_, "UPDATE agr SET status = " + std::to_string(0x1020042) + " WHERE agrnum = '" + queued +
                         "'; INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) VALUES "
                         "('Q1', now(), 598, 102, '" +
                         queued + "', 2, 'MT598 offer'::bytea);");
  server_->Stop();
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  // The restart's resume has handled the pending row: the line that says it
  // was not sent, or a refusal in the agreement's name.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto handled = [&] {
    const std::string log = server_->Log();
    return log.find("msg_id: 'Q1'") != std::string::npos || log.find("отвергнут сервером") != std::string::npos;
  };
  while (!handled() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(handled()) << server_->Log();

  const std::string log = server_->Log();
  EXPECT_EQ(log.find("отвергнут сервером"), std::string::npos) << log;
  EXPECT_EQ(log.find("[Модуль Net отключён]"), std::string::npos) << "no refusal told to the application\n" << log;
  const Ran listed = Workstation(As("agreements \"szulcd = 'LOC01'\""));
  EXPECT_NE(listed.out.find(signing + " OFFER_PRESIGN "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(queued + " OFFER_SENT "), std::string::npos) << listed.out;
  EXPECT_EQ(tavtest::Psql(db_, "SELECT incoming FROM message WHERE msg_id = 'Q1';"), "2");
  EXPECT_EQ(tavtest::Psql(db_, "SELECT count(*) FROM event WHERE event = " + std::to_string(0x1004022) + ";"), "0")
      << "no OFFER_REJECTED journalled";
}

// The server's connections through a proxy that cuts them at the COMMIT
// of a new agreement: what the operator at the workstation is told, and
// what psql finds. Stored with its answer lost: its number, as for any
// insert. Never committed: refused as a lost connection, nothing stored,
// and sent again it is made once. Not learned within the bound: told so,
// with the number to look for, which the list then shows.
TEST(WorkstationThroughACut, TheOperatorIsToldWhatBecameOfTheCommit) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  const auto& pg = tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("wscut");
  tavtest::Psql(db, tavtest::FullSchemaScript("LOC01"));
  TavServerProcess::AddUser(db, 1, "admin", tav::security::HashPassword("Adm1n-pass"), 0x311FF);
  tavtest::PgCutProxy proxy(pg.dir + "/.s.PGSQL." + pg.port);
  ASSERT_TRUE(proxy.ok());
  TavServerProcess server(proxy.ConnectionText(pg.main_dsn, db));
  server.AddCommonSettings("DbHostTimeout=2\r\n");
  ASSERT_TRUE(server.Start()) << server.Output() << server.Log();
  const std::string as = "--port " + std::to_string(server.Port()) + " --user admin --password Adm1n-pass ";
  const std::string offer = std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json";
  auto stored = [&] { return tavtest::Psql(db, "SELECT count(*) FROM agr;"); };

  proxy.Arm("INSERT INTO \"agr\"", tavtest::PgCutProxy::Cut::kAfterCommit);
  const Ran done = Workstation(as + "new-agreement " + offer);
  EXPECT_EQ(done.code, 0) << done.out;
  const std::string number = done.out.substr(0, done.out.find('\n'));
  EXPECT_EQ(tavtest::Psql(db, "SELECT string_agg(agrnum, ',') FROM agr;"), number);

  proxy.Arm("INSERT INTO \"agr\"", tavtest::PgCutProxy::Cut::kBeforeCommit);
  const Ran refused = Workstation(as + "new-agreement " + offer);
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_EQ(refused.out.rfind("error E_DB_NO_CONNECTION (0x80030001)", 0), 0u) << refused.out;
  EXPECT_EQ(refused.out.find("not known"), std::string::npos) << refused.out;
  EXPECT_EQ(stored(), "1");
  EXPECT_EQ(Workstation(as + "new-agreement " + offer).code, 0);
  EXPECT_EQ(stored(), "2");

  proxy.Arm("INSERT INTO \"agr\"", tavtest::PgCutProxy::Cut::kAfterCommit);
  proxy.RefuseNew(true);
  const Ran unknown = Workstation(as + "new-agreement " + offer);
  proxy.RefuseNew(false);
  EXPECT_EQ(unknown.code, 1) << unknown.out;
  EXPECT_NE(unknown.out.find("error E_DB_NO_CONNECTION (0x80030001)"), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.out.find(": The outcome is not known: the commit was sent to the database, but the connection "
                             "was lost before its answer, and within 2 s it could not be learned whether it was "
                             "stored (no session could be opened). Look for agreement "),
            std::string::npos)
      << unknown.out;
  const size_t at = unknown.out.find("Look for agreement ");
  ASSERT_NE(at, std::string::npos);
  const std::string named = unknown.out.substr(at + 19, unknown.out.find(' ', at + 19) - at - 19);
  EXPECT_EQ(stored(), "3");
  const Ran looked = Workstation(as + "agreement " + named);
  EXPECT_EQ(looked.code, 0) << looked.out;
  EXPECT_NE(looked.out.find("\"agrnum\": \"" + named + "\""), std::string::npos) << looked.out;
  EXPECT_EQ(proxy.Cuts(), 3);
}

// A new agreement whose insert waits for a row another session holds (the
// agreement counter's, with LockTimeout=0 a wait without end): the
// workstation's own time-out comes first, and it says the outcome is not
// known and where to look, never to send it again; the request goes on and
// is stored once the holder ends. With a time-out longer than the wait the
// operator gets the server's answer, which says it was stored: its number.
TEST(WorkstationWaitingOnALock, ItsTimeOutSaysTheOutcomeIsNotKnownAndALongerWaitGetsTheAnswer) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  tavtest::PrivateDb();
  const std::string db = tavtest::CreateTestDatabase("wslock");
  tavtest::Psql(db, tavtest::FullSchemaScript("LOC01"));
  TavServerProcess::AddUser(db, 1, "admin", tav::security::HashPassword("Adm1n-pass"), 0x311FF);
  TavServerProcess server(tavtest::ConnectionString(db));
  server.AddCommonSettings("LockTimeout=0\r\n");
  ASSERT_TRUE(server.Start()) << server.Output() << server.Log();
  const std::string as = "--port " + std::to_string(server.Port()) + " --user admin --password Adm1n-pass ";
  const std::string offer = std::string(TAV_SOURCE_DIR) + "/tools/workstation/offer.json";
  auto stored = [&] { return tavtest::Psql(db, "SELECT count(*) FROM agr;"); };
  // Holds the counter's row for the seconds, from its return on.
  auto hold = [&](int seconds) {
    return tavtest::HoldRows(db, "SELECT value FROM system WHERE name = 'max_agr_num'", seconds);
  };

  auto holder = hold(5);
  const Ran waited = Workstation(as + "--timeout 1 new-agreement " + offer);
  EXPECT_EQ(waited.code, 2) << waited.out;
  EXPECT_NE(waited.out.find("no answer to eInsertAgrQuery within 1 s: the outcome is not known: the server may still "
                            "be running the request, and it may be stored. Look for the new agreement in the list of "
                            "agreements (agreements) before creating it again: if it is there, it was stored."),
            std::string::npos)
      << waited.out;
  EXPECT_EQ(stored(), "0") << "the holder holds it";
  holder.get();
  // It was under way: stored once the row is free.
  for (int i = 0; i < 100 && stored() != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stored(), "1");
  const Ran listed = Workstation(as + "agreements");
  EXPECT_EQ(listed.code, 0) << listed.out;
  EXPECT_NE(listed.out.find("LOC01.0"), std::string::npos) << listed.out;

  holder = hold(3);
  const Ran answered = Workstation(as + "--timeout 20 new-agreement " + offer);
  holder.get();
  EXPECT_EQ(answered.code, 0) << answered.out;
  EXPECT_EQ(answered.out, "LOC01.1\n");
  EXPECT_EQ(stored(), "2");
}

}  // namespace
