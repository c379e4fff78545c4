// The load driver of a crowd of waiting mails: the network module (in this
// process, over a database of its own and the stand-in mail service)
// receives N offers that wait for lasting causes of their own (their Offer
// rows refused at every try by a statement time-out), then an honest offer
// H whose Offer row meets a row another session holds (55P03) for 30 s
// after its first try; from H's first try on, another peer's offers arrive,
// one every 2 s for 90 s. For each size (0, the reference, then 500 and
// 1,000 unless the arguments give others) it prints one line:
//   waiting <N>: honest offer stored <s> s after its cause's end (bound 90 s);
//   new offers delivered in <mean> s (median <m>, longest <l>) after their
//   posting; <t> tries of waiting mails a second, <p> % of the command
//   thread (at their slowest pace: <t'> a second, <p'> %); log <b> bytes an
//   hour
// and, in the ratio form of the benchmarks (speed of ours / speed of the
// reference, both beside it; a speed is one over a delay), against the run
// without a crowd:
//   new_offers_behind_<N>_waiting  the new offers' mean delay
//   honest_offer_behind_<N>_waiting  H's delay after its cause's end
// A ratio of the new offers near 1: they flow at the pace they have with
// nothing waiting. --kept-bytes=N sets the module's bound of the answers it
// keeps of owed mails (1: none kept, every try reads its mail from the
// service again). Starts its own PostgreSQL server (or uses TAV_PG_DIR).
// Run it from a Release build; each size takes minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "net/module/net_module_db_fixture.h"

using namespace net_module_test;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> g_sizes;
size_t g_keptBytes = 0;  // 0: the module's own bound

struct Figures {
  double honestLate = 0;  // s after its cause's end
  double newMean = 0, newMedian = 0, newLongest = 0;
  double triesPerSecond = 0;
  double retryShare = 0;  // of the command thread's time
  // The same a minute long once every waiting mail tries at its slowest.
  double steadyTriesPerSecond = 0;
  double steadyShare = 0;
  double logPerHour = 0;
};
std::map<int, Figures> g_figures;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool WaitLong(const std::function<bool()>& done, std::chrono::seconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class WaitingLoad : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

TEST_P(WaitingLoad, Run) {
  const int n = GetParam();
  const std::string honest = "GDS2021000500";
  ASSERT_NO_FATAL_FAILURE(PostACrowdAndAnHonestOffer(n, honest));
  const std::string peer = service_->WriteSettings(Ini("SELL02", "SELL02", "q0"), "peer.ini");
  auto honestTries = [&] {
    return std::atoi(Sql("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM honest").c_str());
  };
  auto deliveredAt = [&](const std::string& number, Clock::time_point& at) {
    for (const CapturingSink::Delivery& d : sink_.Deliveries())
      if (d.what == "OnNetOffer" && d.detail == number) {
        at = d.at;
        return true;
      }
    return false;
  };
  auto logBytes = [&] {
    size_t bytes = 0;
    for (const std::string& l : log_.Lines()) bytes += l.size() + 22;  // with its time and CR LF
    return bytes;
  };

  const Clock::time_point start = Clock::now();
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), S_OK);
  if (g_keptBytes > 0) net->SetKeptLimit(g_keptBytes);
  ASSERT_EQ(net->Start(0), S_OK);
  net->StartThreads();
  ConfirmingApplication answerer(sink_, net);
  ASSERT_TRUE(WaitLong([&] { return honestTries() >= 1; }, std::chrono::minutes(30)));
  const Clock::time_point struck = Clock::now();
  const uint64_t triesBefore = net->FailedTries();
  const std::chrono::microseconds busyBefore = net->RetryTime();

  // Another peer's offers, one every 2 s for 90 s from H's first try.
  constexpr int kNewOffers = 45;
  std::vector<std::string> numbers;
  std::vector<Clock::time_point> posted;
  std::atomic<bool> cancelled{false};
  std::thread newMail([&] {
    SignedPoster poster(peer, centre_);
    for (int i = 0; i < kNewOffers && !cancelled; ++i) {
      std::this_thread::sleep_until(struck + std::chrono::seconds(2 * i));
      const std::string number = "GDS2022" + std::to_string(1000000 + i).substr(1);
      posted.push_back(Clock::now());
      numbers.push_back(number);
      if (!poster.Post(SellersOffer(number, "2021030514" + std::to_string(1000000 + i).substr(1), "SELL02")))
        ADD_FAILURE() << "not posted: " << number;
    }
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& cancelled;
    ~Join() {
      cancelled = true;
      if (t.joinable()) t.join();
    }
  } join{newMail, cancelled};

  std::this_thread::sleep_until(struck + std::chrono::seconds(30));
  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  const Clock::time_point ended = Clock::now();
  Clock::time_point stored;
  ASSERT_TRUE(WaitLong([&] { return deliveredAt(honest, stored); }, std::chrono::minutes(15)));
  std::this_thread::sleep_until(struck + std::chrono::seconds(90));
  const Clock::time_point windowEnd = Clock::now();
  const uint64_t tries = net->FailedTries() - triesBefore;
  const std::chrono::microseconds busy = net->RetryTime() - busyBefore;
  newMail.join();
  std::vector<double> delays;
  ASSERT_TRUE(WaitLong(
      [&] {
        delays.clear();
        for (size_t i = 0; i < numbers.size(); ++i) {
          Clock::time_point at;
          if (!deliveredAt(numbers[i], at)) return false;
          delays.push_back(Seconds(at - posted[i]));
        }
        return true;
      },
      std::chrono::minutes(10)));
  // Two minutes after H's first try every waiting mail is at its slowest
  // pace: a minute of it.
  std::this_thread::sleep_until(struck + std::chrono::seconds(120));
  const Clock::time_point steadyFrom = Clock::now();
  const uint64_t steadyTries = net->FailedTries();
  const std::chrono::microseconds steadyBusy = net->RetryTime();
  std::this_thread::sleep_until(struck + std::chrono::seconds(180));
  const double steadyWindow = Seconds(Clock::now() - steadyFrom);
  const double seconds = Seconds(Clock::now() - start);

  Figures f;
  f.honestLate = Seconds(stored - ended);
  std::sort(delays.begin(), delays.end());
  for (double d : delays) f.newMean += d / static_cast<double>(delays.size());
  f.newMedian = delays[delays.size() / 2];
  f.newLongest = delays.back();
  const double window = Seconds(windowEnd - struck);
  f.triesPerSecond = static_cast<double>(tries) / window;
  f.retryShare = static_cast<double>(busy.count()) / 1e6 / window;
  f.logPerHour = static_cast<double>(logBytes()) * 3600 / seconds;
  f.steadyTriesPerSecond = static_cast<double>(net->FailedTries() - steadyTries) / steadyWindow;
  f.steadyShare = static_cast<double>((net->RetryTime() - steadyBusy).count()) / 1e6 / steadyWindow;
  g_figures[n] = f;
  std::printf(
      "waiting %d: honest offer stored %.1f s after its cause's end (bound 90 s); new offers delivered in %.2f s "
      "(median %.2f, longest %.2f) after their posting; %.1f tries of waiting mails a second, %.1f %% of the command "
      "thread (at their slowest pace: %.1f a second, %.1f %%); log %.0f bytes an hour\n",
      n, f.honestLate, f.newMean, f.newMedian, f.newLongest, f.triesPerSecond, 100 * f.retryShare,
      f.steadyTriesPerSecond, 100 * f.steadyShare, f.logPerHour);
  std::fflush(stdout);
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(Crowd, WaitingLoad, ::testing::ValuesIn(g_sizes),
                         [](const ::testing::TestParamInfo<int>& i) { return "Of" + std::to_string(i.param); });

void PrintRatio(const std::string& name, double ours, double reference) {
  std::printf("ratio %s %.3f ours=%.4f/s reference=%.4f/s\n", name.c_str(), ours / reference, ours, reference);
}

}  // namespace

int main(int argc, char** argv) {
  // The sizes before the test framework reads its flags: it makes the runs
  // of them then.
  g_sizes = {0};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--kept-bytes=", 0) == 0) {
      g_keptBytes = std::strtoull(arg.c_str() + 13, nullptr, 10);
    } else if (const int n = std::atoi(argv[i]); n > 0) {
      g_sizes.push_back(n);
    }
  }
  if (g_sizes.size() == 1) g_sizes.insert(g_sizes.end(), {500, 1000});
  ::testing::InitGoogleTest(&argc, argv);
  tavbench::PrivateServer server;
  if (!server.ok()) return 1;
  const int rc = RUN_ALL_TESTS();
  const auto reference = g_figures.find(0);
  if (reference == g_figures.end()) return rc == 0 ? 1 : rc;
  for (const auto& [n, f] : g_figures) {
    if (n == 0) continue;
    PrintRatio("new_offers_behind_" + std::to_string(n) + "_waiting", 1 / f.newMean, 1 / reference->second.newMean);
    PrintRatio("honest_offer_behind_" + std::to_string(n) + "_waiting", 1 / f.honestLate,
               1 / reference->second.honestLate);
  }
  return rc;
}
