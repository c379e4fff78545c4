// The buyer's database refuses for a while for causes that pass, while
// five agreements flow between two real tavservers through the stand-in
// mail service and centre: a full disk (53100) for 25 s on the offer's
// signature row, on the agreement's row or on the received message's row
// of one agreement, the others' mails coming meanwhile; a statement
// cancelled (57014) once; a write refused as read-only (25006) once; the
// whole database read-only for 12 s with its sessions ended, as a
// switch-over does. Within 30 s of the cause's end every agreement is
// registered on both sides, without a restart, and nothing is trashed.
// One CTest entry per cause, each over a cluster of its own, so they run
// side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exchange_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavtest::TavServerProcess;

constexpr int kAgreements = 5;
// From the cause's end to every agreement registered on both sides.
constexpr std::chrono::seconds kRegisteredBound{30};
// From the signing to the first refusal: the offer's way through the
// centre on a slow machine.
constexpr std::chrono::seconds kFirstRefusalBound{90};

struct Cause {
  const char* name;
  // The buyer's table and column a refusing trigger watches for the first
  // agreement's number; none for the read-only database.
  const char* table;
  const char* column;
  const char* sqlstate;
  const char* text;
  // How long the refusals last from the first; 0: once.
  int seconds;
  // The mails behind the refused one are taken from the service
  // meanwhile: the application gives the refused one back and the module
  // goes on (applying them only after it, in order). An offer whose
  // signature row the module could not store waits first in line instead.
  bool othersTaken;
};

const Cause kCauses[] = {
    {"OfferRowDiskFull", "offer", "obj_num", "53100", "could not extend file: No space left on device", 25, false},
    {"AgreementRowDiskFull", "agr", "agrnum", "53100", "could not extend file: No space left on device", 25, true},
    {"MessageRowDiskFull", "message", "agrnum", "53100", "could not extend file: No space left on device", 25, true},
    {"OfferRowStatementCancelledOnce", "offer", "obj_num", "57014", "canceling statement due to statement timeout", 0,
     false},
    {"OfferRowReadOnlyOnce", "offer", "obj_num", "25006", "cannot execute INSERT in a read-only transaction", 0, false},
    {"DatabaseReadOnly", nullptr, nullptr, nullptr, nullptr, 12, false},
};

void PrintTo(const Cause& c, std::ostream* os) { *os << c.name; }

class PassingRefusal : public ::testing::TestWithParam<Cause> {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    // Retries enough for a cause the module waits out instead of giving up.
    x_.Start(30);
  }

  // The refusing trigger on the buyer's table, for rows of one agreement;
  // a sequence counts the refusals (it is not rolled back with them).
  void InstallTrigger(const Cause& c, const std::string& number) {
    const std::string raise = std::string("RAISE EXCEPTION USING ERRCODE = '") + c.sqlstate + "', MESSAGE = '" +
                              c.text + "';";
    // Once: the first refusal only (the sequence counts this agreement's
    // rows alone).
    const std::string refuse = c.seconds == 0 ? "IF nextval('refused') = 1 THEN " + raise + " END IF;"
                                              : "PERFORM nextval('refused'); " + raise;
    ASSERT_EQ(x_.Sql(x_.buyer, std::string("CREATE SEQUENCE refused;\n"
                                           "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN\n"
                                           "IF NEW.") +
                                   c.column + " = '" + number + "' THEN " + refuse +
                                   " END IF;\nRETURN NEW;\nEND$$;\n"
                                   "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON \"" +
                                   c.table + "\" FOR EACH ROW EXECUTE FUNCTION refuse();"),
              "");
  }
  int Refusals() {
    return std::atoi(x_.Sql(x_.buyer, "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM refused;").c_str());
  }
  void ReadOnly(bool on) {
    // From another database: a session of the buyer's own would be
    // read-only itself.
    ASSERT_EQ(x_.cluster->Psql(std::string("ALTER DATABASE buy ") +
                                   (on ? "SET default_transaction_read_only = on;" : "RESET default_transaction_read_only;"),
                               "postgres"),
              "");
    if (on) {
      ASSERT_NE(x_.cluster->Psql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = 'buy';",
                                 "postgres"),
                "0");
    }
  }

  tavtest::ExchangePair x_;
};

TEST_P(PassingRefusal, EveryAgreementRegisteredOnBothSidesSoonAfterTheCauseEndsWithNothingTrashed) {
  const Cause& cause = GetParam();
  std::vector<std::string> numbers;
  x_.Draft(kAgreements, numbers);
  ASSERT_FALSE(HasFatalFailure());
  if (cause.table) InstallTrigger(cause, numbers[0]);
  ASSERT_FALSE(HasFatalFailure());

  // The seller signs all five; then the cause strikes and ends while both
  // operators keep working.
  const Clock::time_point signing = Clock::now();
  x_.Act(numbers);
  Clock::time_point struck{}, ended{};
  std::string taken, stored;  // the later agreements the buyer took and stored while the cause lasted
  if (!cause.table) {
    ReadOnly(true);
    ASSERT_FALSE(HasFatalFailure());
    struck = Clock::now();
  }
  auto cause_over = [&] { return ended != Clock::time_point{}; };
  while (!(cause_over() && x_.AllRegistered(numbers))) {
    const Clock::time_point now = Clock::now();
    if (cause_over() && now > ended + kRegisteredBound) break;
    if (struck == Clock::time_point{}) {
      ASSERT_LT(now, signing + kFirstRefusalBound) << "the buyer's database was never asked for the first offer\n"
                                                   << x_.Statuses(numbers) << x_.buyer.server->Log();
      if (Refusals() > 0) struck = now;
    }
    if (struck != Clock::time_point{} && !cause_over() && now >= struck + std::chrono::seconds(cause.seconds)) {
      const std::string log = x_.buyer.server->Log();
      for (size_t i = 1; i < numbers.size(); ++i) {
        if (log.find("[objnum: '" + numbers[i] + "']") != std::string::npos) taken += numbers[i] + " ";
        if (!x_.Status(x_.buyer, numbers[i]).empty()) stored += numbers[i] + " ";
      }
      if (cause.table) {
        EXPECT_EQ(x_.Sql(x_.buyer, "DROP TRIGGER refuse ON \"" + std::string(cause.table) + "\";"), "");
      } else {
        ReadOnly(false);
      }
      ended = Clock::now();
    }
    x_.Act(numbers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double after = std::chrono::duration<double>(Clock::now() - ended).count();
  std::printf("%s: %.1f s from the cause's end to the last look; taken meanwhile: %s; stored: %s\n", cause.name,
              after, taken.c_str(), stored.c_str());
  if (cause.othersTaken) {
    EXPECT_NE(taken, "") << "no later mail was taken while the cause lasted\n" << x_.buyer.server->Log();
  }
  if (!cause.table) {
    EXPECT_NE(x_.buyer.server->Log().find("in a read-only transaction"), std::string::npos)
        << "no write met the read-only database";
  } else {
    EXPECT_GE(Refusals(), 1);
  }
  EXPECT_TRUE(x_.AllRegistered(numbers)) << x_.Statuses(numbers) << "SELL01:\n"
                                         << x_.seller.server->Log() << "BUY01:\n"
                                         << x_.buyer.server->Log();
  for (tavtest::ExchangeSide* s : {&x_.seller, &x_.buyer}) {
    EXPECT_TRUE(s->server->Running()) << s->code << " stopped\n" << s->server->Log();
    EXPECT_EQ(x_.Sql(*s, "SELECT count(*) FROM trash;"), "0")
        << s->code << ": " << x_.Sql(*s, "SELECT msg_id || ' ' || reason FROM trash;");
  }
  // And the service was answered for every mail.
  EXPECT_TRUE(tavtest::WaitFor([&] { return x_.Settled(numbers); }, kRegisteredBound))
      << x_.service->Confirmations().size() << " of " << x_.service->Posted().size() << " mails confirmed";
}

INSTANTIATE_TEST_SUITE_P(Causes, PassingRefusal, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<Cause>& info) { return std::string(info.param.name); });

}  // namespace
