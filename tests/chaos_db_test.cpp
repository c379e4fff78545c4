// Kills and outages of every process while agreements flow: two
// participants, each a real tavserver over its own database in a
// PostgreSQL cluster of this test alone, the stand-in mail service and the
// stand-in centre, both keeping their state on disk. The seller's operator
// offers agreements and the buyer's accepts each one that arrives, while a
// fault thread, at random moments, kills (-9) a server, the mail service or
// the centre and starts it again, or stops the cluster at once and starts
// it again a second later. The faults wait while an operator's request is
// answered, so they strike the mail on its way. Once the faults are over
// and everything settled: every agreement is registered on both sides
// with the same fields, each journal holds each step once, no message row
// waits, the centre handled each offer and acceptance once, and every mail
// at the service was confirmed, once.
//
// By default a short run: 3 agreements and 6 faults, then the mail service
// away for 10 s (under a minute on fifteen cores, a few on two). TAV_CHAOS_FAULTS sets the number of faults
// (0 skips the test), TAV_CHAOS_AGREEMENTS and TAV_CHAOS_SEED the rest; the
// seed is printed, so a run can be repeated.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/exchange_pair.h"
#include "tests/support/private_db.h"

namespace {

using tavtest::TavServerProcess;
constexpr std::chrono::seconds kSettleBound{240};
constexpr int kFaults = 6;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class Chaos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Setting("TAV_CHAOS_FAULTS", kFaults) <= 0) GTEST_SKIP() << "TAV_CHAOS_FAULTS=0 skips the chaos run";
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    // Enough retries to outlast a restart of the service on a slow machine.
    x_.Start(30);
  }

  std::string Sql(const tavtest::ExchangeSide& side, const std::string& query) { return x_.Sql(side, query); }

  // The fault thread's work: one fault, chosen by the draw.
  std::string Strike(int fault) {
    switch (fault) {
      case 0:
      case 1: {
        tavtest::ExchangeSide& side = fault == 0 ? x_.seller : x_.buyer;
        side.server->Kill();
        const bool started = side.server->Start();
        EXPECT_TRUE(started) << side.code << side.server->Output();
        return "kill -9 " + side.code;
      }
      case 2:
        x_.service->Kill();
        x_.service.reset();
        x_.StartService();
        EXPECT_TRUE(x_.service->ok()) << "the mail service did not start again";
        return "kill -9 the mail service";
      case 3:
        x_.centre->Kill();
        x_.centre.reset();
        x_.StartCentre();
        EXPECT_TRUE(x_.centre->ok()) << "the centre did not start again";
        return "kill -9 the centre";
      default:
        EXPECT_TRUE(x_.cluster->Restart("immediate", 1));
        return "PostgreSQL immediate stop";
    }
  }

  tavtest::ExchangePair x_;
};

TEST_F(Chaos, AgreementsFlowThroughKillsAndOutagesAndEndRegisteredOnceOnBothSides) {
  const int agreements = Setting("TAV_CHAOS_AGREEMENTS", 3);
  const int faults = Setting("TAV_CHAOS_FAULTS", kFaults);
  const unsigned seed = static_cast<unsigned>(
      Setting("TAV_CHAOS_SEED", static_cast<int>(std::random_device{}() & 0x7FFFFFFF)));
  std::printf("chaos: %d agreements, %d faults, TAV_CHAOS_SEED=%u\n", agreements, faults, seed);
  std::mt19937 draw(seed);

  // The seller offers them all.
  std::vector<std::string> numbers;
  x_.Draft(agreements, numbers);
  ASSERT_FALSE(HasFatalFailure());

  // What the fault thread starts again are its children, which are told
  // to stop when the thread that started them ends: it stays until the
  // test is over.
  std::atomic<bool> struckAll{false}, over{false};
  std::vector<std::string> struck;
  std::thread faulter([&] {
    std::mt19937 local(draw());
    for (int i = 0; i < faults; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + local() % 1500));
      std::lock_guard<std::mutex> lock(x_.acting);
      struck.push_back(Strike(static_cast<int>(local() % 5)));
    }
    // And once the mail service away for 10 s, within the module's retries:
    // both servers wait for it instead of giving up.
    {
      std::lock_guard<std::mutex> lock(x_.acting);
      x_.service->Kill();
      x_.service.reset();
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    {
      std::lock_guard<std::mutex> lock(x_.acting);
      x_.StartService();
      EXPECT_TRUE(x_.service->ok()) << "the mail service did not start again";
      struck.push_back("the mail service away for 10 s");
    }
    struckAll = true;
    while (!over) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  struct Join {
    std::atomic<bool>& over;
    std::thread& thread;
    ~Join() {
      over = true;
      thread.join();
    }
  } join{over, faulter};

  // The seller signs each offer; the buyer accepts each that arrived.
  const auto until = std::chrono::steady_clock::now() + kSettleBound;
  while (!x_.AllAccepted(numbers) && std::chrono::steady_clock::now() < until) {
    x_.Act(numbers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(tavtest::WaitFor([&] { return struckAll.load(); }, kSettleBound));
  std::string faultList;
  for (const std::string& f : struck) faultList += f + "; ";
  std::printf("chaos: struck %s\n", faultList.c_str());
  ASSERT_TRUE(x_.AllAccepted(numbers)) << faultList << x_.seller.server->Log() << x_.buyer.server->Log();
  for (tavtest::ExchangeSide* s : {&x_.seller, &x_.buyer})
    EXPECT_TRUE(s->server->Running()) << s->code << " stopped (" << faultList << ")\n" << s->server->Log();

  // Everything settles: both sides registered, nothing waiting.
  EXPECT_TRUE(tavtest::WaitFor([&] { return x_.Settled(numbers); }, kSettleBound))
      << faultList << "\n" << x_.seller.server->Log() << x_.buyer.server->Log();

  const std::string fields =
      "SELECT agrnum, agrtype, status, vernum, issuec, unitsn, unitpr, dealpr, trdcur, paycur, bzulcd, szulcd, "
      "paydat_t, payfro, regist_c FROM agr ORDER BY agrnum;";
  EXPECT_EQ(Sql(x_.seller, fields), Sql(x_.buyer, fields));
  for (tavtest::ExchangeSide* s : {&x_.seller, &x_.buyer}) {
    EXPECT_EQ(Sql(*s, "SELECT agrnum || ' ' || event || ' x' || count(*) FROM event GROUP BY agrnum, event "
                      "HAVING count(*) > 1;"),
              "")
        << s->code << ": a step journalled more than once (" << faultList << ")\n"
        << Sql(*s, "SELECT id || '/' || agrnum || '/' || event || '/' || coalesce(msg_id, '') FROM event ORDER BY id;");
    // Every agreement went the same road: each side journalled the same
    // steps for each (a step missed, such as an older mail refused after
    // a newer one, shows here).
    EXPECT_EQ(Sql(*s, "SELECT count(DISTINCT steps) FROM (SELECT string_agg(event::text, ' ' ORDER BY event) AS "
                      "steps FROM event GROUP BY agrnum) AS road;"),
              "1")
        << s->code << ": "
        << Sql(*s, "SELECT agrnum || ': ' || string_agg(id || '/' || event || '/' || coalesce(msg_id, ''), ' ' "
                   "ORDER BY id) FROM event GROUP BY agrnum ORDER BY agrnum;");
    EXPECT_EQ(Sql(*s, "SELECT count(*) FROM trash;"), "0") << s->code << Sql(*s, "SELECT reason FROM trash;");
  }
  std::map<std::string, int> handled;
  std::ifstream journal(x_.dir + "/journal.txt");
  for (std::string line; std::getline(journal, line);) ++handled[line];
  for (const std::string& number : numbers) {
    EXPECT_EQ(handled["598_102 " + number + " offered"], 1) << number;
    EXPECT_EQ(handled["598_102 " + number + " registered"], 1) << number;
  }
  for (const auto& [id, count] : x_.service->Confirmations()) EXPECT_EQ(count, 1) << id << " (" << faultList << ")";
  if (HasFailure()) std::printf("%s\n%s\n", x_.seller.server->Log().c_str(), x_.buyer.server->Log().c_str());
}

}  // namespace
