// The REST API of the real tavserver on the real database at its bounds,
// shortened through the test seam TAVSERVER_TEST_REST_BOUNDS (a request's
// bound 1 or 2 s where it is 20 s, the further wait for a request the main
// thread has begun 2 s where it is 120 s): a POST whose insert waits on a
// row another session holds is never told to try again, and is stored at
// most once (not at all when its answer said it failed); a request queued
// behind it is answered 503 and never runs; the server's own database
// sessions stopped (SIGSTOP): Basic and cookie requests answered 503 within
// their bound, 200 once the sessions run again; a client that does not take
// its answers, cut, is answered with the failure's own text. curl is the
// client.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "tests/support/curl_call.h"
#include "tests/support/private_db.h"
#include "tests/support/row_holder.h"
#include "tests/support/tavserver_process.h"

namespace {

using tavtest::CurlAnswer;
using tavtest::TavServerProcess;
using Clock = std::chrono::steady_clock;

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Oper-pass1";

class RestBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("rbounds");
    tavtest::Psql(db_, tavtest::FullSchemaScript(kOwnCode));
    const std::string hash = tav::security::HashPassword(kPassword);
    TavServerProcess::AddUser(db_, 1, "first", hash, 0x3);
    TavServerProcess::AddUser(db_, 2, "second", hash, 0x3);
  }
  void TearDown() override { server_.reset(); }

  // The server with the bounds (milliseconds) and more [Common] lines.
  void StartServer(const std::string& bounds, const std::string& common) {
    ::setenv("TAVSERVER_TEST_REST_BOUNDS", bounds.c_str(), 1);
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_));
    server_->AddCommonSettings(common);
    ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  }
  CurlAnswer Call(const std::string& method, const std::string& path, const std::string& options,
                  const std::string& body = "") const {
    // Each call its own files: calls run side by side.
    static std::atomic<int> calls{0};
    const std::string dir = server_->Dir() + "/call" + std::to_string(++calls);
    std::filesystem::create_directory(dir);
    return tavtest::CurlCall(dir, method, "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path, options,
                             body);
  }
  static std::string Basic(const char* user) { return std::string("-u ") + user + ":" + kPassword; }
  // A draft agreement of the own participant as REST takes it, told apart
  // by its count of units.
  static std::string DraftJson(int units) {
    return std::string(R"({"agrtype":1,"status":"asDraft","issuec":"GAZP","unitsn":)") + std::to_string(units) +
           R"(,"unitpr":5,"dealpr":50,"trdcur":"RUB","paycur":"RUB","bzulcd":")" + kOwnCode +
           R"(","szulcd":"CD2","paydat_d":"20261217 00:00:00","deldat_t":30,"delfro":"A"})";
  }
  int Stored(int units) const {
    return std::atoi(
        tavtest::Psql(db_, "SELECT count(*) FROM agreement WHERE unitsn = " + std::to_string(units) + ";").c_str());
  }
  static bool Has(const CurlAnswer& a, const std::string& text) { return a.head.find(text) != std::string::npos; }
  static double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Whether the server's log holds the text within a few seconds.
  bool LogShows(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (server_->Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string db_;
  std::unique_ptr<TavServerProcess> server_;
};

// Another session holds the agreement counter's row (a lock the server
// waits for without end: LockTimeout=0) while an agreement is POSTed, and
// a second user's POST waits in the queue behind it. The queued one is
// answered 503 with Retry-After at its bound and never runs. The begun one
// is answered by what is known: within the running wait its result (the
// number: stored once); past it 500 without Retry-After, saying the outcome
// is not known yet and where to look, and once the holder ends it is
// stored once, its result logged. With a lock time-out shorter than the
// holder the insert fails: its answer says so, and nothing is stored.
TEST_F(RestBounds, APostThatWaitsOnALockIsNeverToldToTryAgainAndIsStoredAtMostOnce) {
  struct Case {
    const char* name;
    int lock_timeout;  // seconds; 0: waited for without end
    int hold;          // seconds the row is held
    const char* bounds;
  };
  const Case cases[] = {
      {"past every bound", 0, 6, "1000,2000"},
      {"within the running wait", 0, 2, "1000,4000"},
      {"refused by the lock time-out", 2, 6, "1000,4000"},
  };
  int units = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.bounds, "LockTimeout=" + std::to_string(c.lock_timeout) + "\r\n");
    const int first = ++units, second = ++units;
    // Both users have their sessions, confirmed since the last login: their
    // requests pass without a read of the users' table (which waits for the
    // main thread's connection while its insert waits for the row).
    const std::string jar1 = server_->Dir() + "/first.txt", jar2 = server_->Dir() + "/second.txt";
    ASSERT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("first") + " -c " + jar1).status, 200);
    ASSERT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("second") + " -c " + jar2).status, 200);
    for (const std::string& jar : {jar1, jar2}) ASSERT_EQ(Call("GET", "/sys/parameter/zul_id", "-b " + jar).status, 200);
    // The holder: the row taken, then a sleep, then its end.
    auto holder = tavtest::HoldRows(db_, "SELECT value FROM system WHERE name = 'max_agr_num'", c.hold);
    const auto start = Clock::now();
    auto begun =
        std::async(std::launch::async, [&] { return Call("POST", "/docs/agreement", "-b " + jar1, DraftJson(first)); });
    // The second waits in the queue behind it (the main thread is held).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const CurlAnswer queued = Call("POST", "/docs/agreement", "-b " + jar2, DraftJson(second));
    EXPECT_EQ(queued.status, 503) << queued.head << queued.body << server_->Log();
    EXPECT_TRUE(Has(queued, "\r\nRetry-After: 1\r\n")) << queued.head;
    EXPECT_FALSE(Has(queued, "Set-Cookie")) << queued.head;
    EXPECT_EQ(queued.body,
              R"({"m_str":"The server did not take the request up within 1 s: it was not run; try again later"})");
    const CurlAnswer answer = begun.get();
    const double took = Seconds(start);
    // Whatever it says, never "try again".
    EXPECT_NE(answer.status, 503) << answer.body;
    EXPECT_FALSE(Has(answer, "Retry-After")) << answer.head;
    holder.get();
    if (c.lock_timeout == 0 && c.hold == 6) {
      EXPECT_EQ(answer.status, 500) << answer.head << answer.body << server_->Log();
      EXPECT_EQ(answer.body,
                R"({"m_str":"The outcome is not known yet: the server began the request and did not finish it within )"
                R"(3 s, so it may still be stored. Look for the new agreement in the list of agreements )"
                R"((GET /docs/agreements) before creating it again: if it is there, it was stored."})");
      EXPECT_LT(took, 6.0) << "answered before the holder ended";
      // Once the holder ends, the insert goes on, and its result is logged.
      EXPECT_TRUE(LogShows("REST request POST /docs/agreement of user first ended after its answer said its outcome "
                           "was not known yet: 200 {\"m_str\":\"ZUL01"))
          << server_->Log();
    }
    if (c.lock_timeout == 0 && c.hold == 2) {
      EXPECT_EQ(answer.status, 200) << answer.head << answer.body << server_->Log();
      EXPECT_EQ(answer.body.rfind(R"({"m_str":"ZUL01)", 0), 0u) << answer.body;
    }
    if (c.lock_timeout != 0) {
      EXPECT_EQ(answer.status / 100, 4) << answer.head << answer.body << server_->Log();
    }
    // At most once, and not at all when the answer said it failed; the
    // queued one never.
    const int expected = answer.status / 100 == 4 ? 0 : 1;
    for (int i = 0; i < 100 && Stored(first) != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Stored(first), expected) << answer.body;
    EXPECT_EQ(Stored(second), 0);
    // The server serves on.
    EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("first")).status, 200);
    std::printf("%s: answered %d after %.2f s: %s\n", c.name, answer.status, took, answer.body.c_str());
    server_.reset();
  }
}

// The server's own database sessions stopped (SIGSTOP of their PostgreSQL
// backends) while other sessions work: a Basic login and a cookie request
// after somebody's login (so its session is read again) are each answered
// within the request's bound and a margin, 503 with Retry-After, a body
// that says the database did not answer, and no cookie; nothing is
// changed (no failed login counted). Once the sessions run again both get
// 200.
TEST_F(RestBounds, LoginsAndSessionsAreAnsweredWithinTheBoundWhileTheDatabaseSessionIsStopped) {
  StartServer("2000,2000", "");
  const std::string jar = server_->Dir() + "/cookies.txt";
  ASSERT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("first") + " -c " + jar).status, 200);
  // Somebody's login: every session's user is read again at its next use.
  ASSERT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("second")).status, 200);
  const std::string errors = "SELECT login_errors FROM \"user\" WHERE name = 'first';";
  const std::string errors_before = tavtest::Psql(db_, errors);
  std::vector<int> stopped;
  std::istringstream pids(tavtest::Psql(
      "postgres", "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE datname = '" + db_ +
                      "' AND backend_type = 'client backend' AND pid <> pg_backend_pid();"));
  struct Resume {
    std::vector<int>& pids;
    ~Resume() {
      for (const int pid : pids) ::kill(pid, SIGCONT);
    }
  } resume{stopped};
  for (int pid; pids >> pid;) {
    if (::kill(pid, SIGSTOP) != 0) {
      if (errno == EPERM) GTEST_SKIP() << "the test may not stop PostgreSQL's backends";
      continue;
    }
    stopped.push_back(pid);
  }
  ASSERT_FALSE(stopped.empty()) << "no session of the server";
  struct Case {
    const char* name;
    std::string options;
    std::string body;
  };
  const Case cases[] = {
      {"Basic", Basic("first"),
       R"({"m_str":"The database did not answer within 2 s: the login could not be checked; try again later"})"},
      {"cookie", "-b " + jar,
       R"({"m_str":"The database did not answer within 2 s: the session could not be checked; try again later"})"},
      {"a wrong password", "-u first:wrong",
       R"({"m_str":"The database did not answer within 2 s: the login could not be checked; try again later"})"},
  };
  const auto stall = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    const CurlAnswer a = Call("GET", "/sys/parameter/zul_id", c.options);
    const double took = Seconds(start);
    EXPECT_EQ(a.status, 503) << a.head << a.body << server_->Log();
    EXPECT_TRUE(Has(a, "\r\nRetry-After: 1\r\n")) << a.head;
    EXPECT_FALSE(Has(a, "Set-Cookie")) << a.head;
    EXPECT_EQ(a.body, c.body);
    // The bound and a margin for a loaded machine.
    EXPECT_LT(took, 2.0 + 3.0);
    std::printf("%s: answered %d after %.2f s\n", c.name, a.status, took);
  }
  // Stopped for longer than the three bounds together.
  std::this_thread::sleep_for(std::chrono::seconds(8) - (Clock::now() - stall));
  for (const int pid : stopped) ::kill(pid, SIGCONT);
  stopped.clear();
  // Once the sessions run again the checks left behind end, and both are
  // served.
  int cookie = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && cookie != 200;) {
    cookie = Call("GET", "/sys/parameter/zul_id", "-b " + jar).status;
    if (cookie != 200) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(cookie, 200) << server_->Log();
  // The wrong password that could not be checked was no try: the one
  // checked now is the first counted.
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", "-u first:wrong").status, 401);
  EXPECT_EQ(tavtest::Psql(db_, errors), std::to_string(std::atoi(errors_before.c_str()) + 1));
  EXPECT_EQ(Call("GET", "/sys/parameter/zul_id", Basic("first")).status, 200) << server_->Log();
  EXPECT_TRUE(LogShows("REST answers 503 Service Unavailable: The database did not answer within 2 s")) << server_->Log();
}

}  // namespace
