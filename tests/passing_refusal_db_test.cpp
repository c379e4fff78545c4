// The buyer's database refuses for a while for causes that pass, while
// agreements flow between two real tavservers through the stand-in mail
// service and centre: a full disk (53100) for 25 s on the offer's
// signature row, on the agreement's row or on the received message's row
// of one agreement, the others' mails coming meanwhile; a statement
// cancelled (57014) once; a write refused as read-only (25006) once; the
// whole database read-only for 12 s with its sessions ended, as a
// switch-over does. Within 30 s of the cause's end every agreement is
// registered on both sides, without a restart, and nothing is trashed.
// A cause of one mail's own holds that mail alone: the later agreements
// arrive while it lasts. When it lasts (57014 on one offer's signature row
// for 150 s, 53100 on one agreement's row for 90 s) the mail is tried at a
// slowing pace (the log grows at most 2 MB an hour for it) and is stored
// within 60 s of the cause's end; when it is the seller's write of an
// acceptance (53100 for 25 s), the centre's notice that registers that
// agreement waits behind it and is applied after it.
// One CTest entry per cause, each over a cluster of its own, so they run
// side by side.
//
// Besides, the seller's part cache on a file system smaller than one part
// of the handbook it asks for at its start: the parts are refused (kept in
// the trash) and the agreements after them settle on both sides.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exchange_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavtest::TavServerProcess;

// From the signing to the first refusal: the offer's way through the
// centre on a slow machine.
constexpr std::chrono::seconds kFirstRefusalBound{90};
// The log's growth for one mail tried again and again: 2 MB an hour.
constexpr double kLogBytesPerSecond = 2.0 * 1024 * 1024 / 3600;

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
  // meanwhile.
  bool othersTaken;
  int agreements = 5;
  // From the cause's end to every agreement registered on both sides.
  int registeredBound = 30;
  // A cause of the first agreement's own: the later agreements arrive
  // while it lasts (stored at the buyer; registered at the seller), and the
  // first within blockerBound s of its end; the log grows at most
  // kLogBytesPerSecond while only the refused mail is tried.
  bool alone = false;
  int blockerBound = 0;
  bool logBound = false;
  // The trigger is the seller's, refusing the acceptance's write of the
  // agreement (its status ACCEPT_RECEIVED): the centre's notice that
  // registers it comes later, waits behind it and is applied after it.
  bool seller = false;
};

constexpr const char* kDiskFull = "could not extend file: No space left on device";
constexpr const char* kTimeOut = "canceling statement due to statement timeout";

const Cause kCauses[] = {
    {"OfferRowDiskFull", "offer", "obj_num", "53100", kDiskFull, 25, true},
    {"AgreementRowDiskFull", "agr", "agrnum", "53100", kDiskFull, 25, true},
    {"MessageRowDiskFull", "message", "agrnum", "53100", kDiskFull, 25, true},
    {"OfferRowStatementCancelledOnce", "offer", "obj_num", "57014", kTimeOut, 0, false},
    {"OfferRowReadOnlyOnce", "offer", "obj_num", "25006", "cannot execute INSERT in a read-only transaction", 0, false},
    {"DatabaseReadOnly", nullptr, nullptr, nullptr, nullptr, 12, false},
    {.name = "AcceptanceRowDiskFullAtTheSeller",
     .table = "agr",
     .column = "agrnum",
     .sqlstate = "53100",
     .text = kDiskFull,
     .seconds = 25,
     .othersTaken = true,
     .alone = true,
     .seller = true},
};

// The long ones, each an entry that starts early.
const Cause kLongCauses[] = {
    {.name = "OfferRowStatementTimeOutOfItsOwn",
     .table = "offer",
     .column = "obj_num",
     .sqlstate = "57014",
     .text = kTimeOut,
     .seconds = 150,
     .othersTaken = true,
     .agreements = 3,
     .registeredBound = 90,
     .alone = true,
     .blockerBound = 60},
    {.name = "AgreementRowDiskFullOfItsOwn",
     .table = "agr",
     .column = "agrnum",
     .sqlstate = "53100",
     .text = kDiskFull,
     .seconds = 90,
     .othersTaken = true,
     .agreements = 6,
     .registeredBound = 90,
     .alone = true,
     .blockerBound = 60,
     .logBound = true},
};

void PrintTo(const Cause& c, std::ostream* os) { *os << c.name; }

// Whether a line of the log holds both texts.
bool LineWith(const std::string& log, const std::string& a, const std::string& b) {
  for (size_t at = log.find(a); at != std::string::npos; at = log.find(a, at + 1)) {
    const size_t begin = log.rfind('\n', at) + 1, end = log.find('\n', at);
    if (log.substr(begin, end - begin).find(b) != std::string::npos) return true;
  }
  return false;
}

class PassingRefusal : public ::testing::TestWithParam<Cause> {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    // Retries enough for a cause the module waits out instead of giving up.
    x_.Start(30);
  }

  // The side whose database refuses.
  tavtest::ExchangeSide& Refusing(const Cause& c) { return c.seller ? x_.seller : x_.buyer; }
  // The refusing trigger on the side's table, for rows of one agreement
  // (at the seller: its acceptance's); a sequence counts the refusals (it
  // is not rolled back with them).
  void InstallTrigger(const Cause& c, const std::string& number) {
    const std::string raise = std::string("RAISE EXCEPTION USING ERRCODE = '") + c.sqlstate + "', MESSAGE = '" +
                              c.text + "';";
    // Once: the first refusal only (the sequence counts this agreement's
    // rows alone).
    const std::string refuse = c.seconds == 0 ? "IF nextval('refused') = 1 THEN " + raise + " END IF;"
                                              : "PERFORM nextval('refused'); " + raise;
    const std::string acceptance =
        c.seller ? " AND NEW.status = " + std::to_string(tav::agr_status::ACCEPT_RECEIVED) : std::string();
    ASSERT_EQ(x_.Sql(Refusing(c), std::string("CREATE SEQUENCE refused;\n"
                                              "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN\n"
                                              "IF NEW.") +
                                      c.column + " = '" + number + "'" + acceptance + " THEN " + refuse +
                                   " END IF;\nRETURN NEW;\nEND$$;\n"
                                   "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON \"" +
                                   c.table + "\" FOR EACH ROW EXECUTE FUNCTION refuse();"),
              "");
  }
  int Refusals(const Cause& c) {
    return std::atoi(
        x_.Sql(Refusing(c), "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM refused;").c_str());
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
  // The side's log in bytes so far.
  static size_t LogSize(const tavtest::ExchangeSide& side) { return side.server->Log().size(); }

  tavtest::ExchangePair x_;
};

TEST_P(PassingRefusal, EveryAgreementRegisteredOnBothSidesSoonAfterTheCauseEndsWithNothingTrashed) {
  const Cause& cause = GetParam();
  const std::chrono::seconds registeredBound{cause.registeredBound};
  std::vector<std::string> numbers;
  x_.Draft(cause.agreements, numbers);
  ASSERT_FALSE(HasFatalFailure());
  if (cause.table) InstallTrigger(cause, numbers[0]);
  ASSERT_FALSE(HasFatalFailure());
  tavtest::ExchangeSide& side = Refusing(cause);
  // An agreement as far as the refused mail would have brought it.
  const std::string registered = std::to_string(tav::agr_status::AGREEMENT_REGISTERED);
  auto arrived = [&](const std::string& number) {
    const std::string status = x_.Status(side, number);
    return cause.seller ? status == registered : !status.empty();
  };
  auto laterStored = [&] {
    for (size_t i = 1; i < numbers.size(); ++i)
      if (!arrived(numbers[i])) return false;
    return true;
  };
  auto laterRegistered = [&] {
    return x_.AllRegistered(std::vector<std::string>(numbers.begin() + 1, numbers.end()));
  };

  // The seller signs them all; then the cause strikes and ends while both
  // operators keep working.
  const Clock::time_point signing = Clock::now();
  x_.Act(numbers);
  Clock::time_point struck{}, ended{}, blockerStored{};
  std::string taken, stored;  // the later agreements the side took and stored while the cause lasted
  // The window in which only the refused mail was left to try: its start
  // and the log's size then, and the growth per second over it.
  Clock::time_point quiet{};
  size_t quietSize = 0;
  double perSecond = -1, quietSeconds = 0;
  if (!cause.table) {
    ReadOnly(true);
    ASSERT_FALSE(HasFatalFailure());
    struck = Clock::now();
  }
  auto cause_over = [&] { return ended != Clock::time_point{}; };
  while (!(cause_over() && x_.AllRegistered(numbers))) {
    const Clock::time_point now = Clock::now();
    if (cause_over() && now > ended + registeredBound) break;
    if (struck == Clock::time_point{}) {
      ASSERT_LT(now, signing + kFirstRefusalBound) << side.code << "'s database was never asked for the first agreement\n"
                                                   << x_.Statuses(numbers) << side.server->Log();
      if (Refusals(cause) > 0) struck = now;
    }
    // Measured once the tries have slowed to their pace (from 30 s on)
    // and the later agreements are done with, for at least 30 s.
    if (cause.logBound && struck != Clock::time_point{} && !cause_over() && quiet == Clock::time_point{} &&
        now >= struck + std::chrono::seconds(30) &&
        now + std::chrono::seconds(30) < struck + std::chrono::seconds(cause.seconds) && laterRegistered()) {
      quiet = Clock::now();
      quietSize = LogSize(side);
    }
    if (struck != Clock::time_point{} && !cause_over() && now >= struck + std::chrono::seconds(cause.seconds)) {
      if (quiet != Clock::time_point{}) {
        quietSeconds = std::chrono::duration<double>(Clock::now() - quiet).count();
        perSecond = static_cast<double>(LogSize(side) - quietSize) / quietSeconds;
      }
      const std::string log = side.server->Log();
      for (size_t i = 1; i < numbers.size(); ++i) {
        if (log.find("[objnum: '" + numbers[i] + "']") != std::string::npos) taken += numbers[i] + " ";
        if (arrived(numbers[i])) stored += numbers[i] + " ";
      }
      if (cause.alone) {
        EXPECT_TRUE(laterStored()) << "arrived meanwhile: " << stored << "\n" << x_.Statuses(numbers);
        EXPECT_FALSE(arrived(numbers[0])) << "the refused agreement arrived all the same";
      }
      if (cause.seller) {
        EXPECT_TRUE(LineWith(log, "сообщение 596_", "[objnum: '" + numbers[0] + "']"))
            << "the notice of the refused agreement did not come while the cause lasted";
      }
      if (cause.table) {
        EXPECT_EQ(x_.Sql(side, "DROP TRIGGER refuse ON \"" + std::string(cause.table) + "\";"), "");
      } else {
        ReadOnly(false);
      }
      ended = Clock::now();
    }
    if (cause_over() && blockerStored == Clock::time_point{} && arrived(numbers[0])) blockerStored = Clock::now();
    x_.Act(numbers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double after = std::chrono::duration<double>(Clock::now() - ended).count();
  std::printf("%s: %.1f s from the cause's end to the last look; taken meanwhile: %s; stored: %s; %d tries\n",
              cause.name, after, taken.c_str(), stored.c_str(), Refusals(cause));
  if (cause.othersTaken) {
    EXPECT_NE(taken, "") << "no later mail was taken while the cause lasted\n" << side.server->Log();
  }
  if (!cause.table) {
    EXPECT_NE(x_.buyer.server->Log().find("in a read-only transaction"), std::string::npos)
        << "no write met the read-only database";
  } else {
    EXPECT_GE(Refusals(cause), 1);
  }
  if (cause.blockerBound > 0) {
    ASSERT_NE(blockerStored, Clock::time_point{}) << "the refused agreement never reached " << side.code;
    const double late = std::chrono::duration<double>(blockerStored - ended).count();
    std::printf("%s: the refused agreement at %s %.1f s after the cause's end\n", cause.name, side.code.c_str(), late);
    EXPECT_LE(late, cause.blockerBound);
  }
  if (cause.logBound) {
    std::printf("%s: %s's log grew %.0f bytes a second over the last %.0f s of the cause\n", cause.name,
                side.code.c_str(), perSecond, quietSeconds);
    EXPECT_GE(quietSeconds, 30) << "the later agreements were not registered early enough to measure";
    EXPECT_LE(perSecond, kLogBytesPerSecond);
  }
  if (cause.seller) {
    // The acceptance was applied first, the notice that registers the
    // agreement after it.
    EXPECT_EQ(x_.Sql(side, "SELECT string_agg(event::text, ' ' ORDER BY id) FROM event WHERE agrnum = '" + numbers[0] +
                               "' AND event IN (" + std::to_string(tav::agr_status::ACCEPT_RECEIVED) + ", " +
                               registered + ");"),
              std::to_string(tav::agr_status::ACCEPT_RECEIVED) + " " + registered);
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
  EXPECT_TRUE(tavtest::WaitFor([&] { return x_.Settled(numbers); }, std::chrono::seconds(30)))
      << x_.service->Confirmations().size() << " of " << x_.service->Posted().size() << " mails confirmed; rows "
      << "not marked confirmed: SELL01 "
      << x_.Sql(x_.seller, "SELECT string_agg(msg_id || '/' || incoming, ' ') FROM message WHERE incoming IN (2, 3);")
      << ", BUY01 "
      << x_.Sql(x_.buyer, "SELECT string_agg(msg_id || '/' || incoming, ' ') FROM message WHERE incoming IN (2, 3);")
      << "\nSELL01:\n"
      << x_.seller.server->Log() << "BUY01:\n"
      << x_.buyer.server->Log();
}

INSTANTIATE_TEST_SUITE_P(Causes, PassingRefusal, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<Cause>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LongCauses, PassingRefusal, ::testing::ValuesIn(kLongCauses),
                         [](const ::testing::TestParamInfo<Cause>& info) { return std::string(info.param.name); });

// The seller asks the centre for its handbooks at its start, and the
// countries come in two parts of 360,000 bytes each, while the seller's
// part cache lies on a file system of 256 KB: no part can ever be kept.
// Each is refused (kept in the trash, the cached message dropped), and the
// three agreements made after it settle on both sides within 90 s.
TEST(CacheSmallerThanAPart, TheAgreementsAfterTheRefusedPartsSettleOnBothSides) {
  if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
  // A mount namespace of the test's own, which the servers it starts share.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  tavtest::ExchangePair x;
  char tmpl[] = "/tmp/tavhandbooks_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path handbooks = std::filesystem::path(tmpl) / "handbooks.json";
  {
    // 8,000 countries of 90 bytes each as records: two parts of 4,000.
    std::ofstream out(handbooks);
    out << "{\"dict 4\": [";
    for (int i = 0; i < 8000; ++i) out << (i ? "," : "") << "[\"Z" << (i % 100) << "\", \"Country\"]";
    out << "]}";
  }
  x.centreOptions = {"--handbooks", handbooks.string(), "--part-size", "4000"};
  std::string mounted;
  x.Start(30, [&](tavtest::ExchangeSide& side) {
    if (side.code != "SELL01") return;
    side.server->AddCommonSettings("RequestHandbooksOnStart=1\r\n");
    const std::filesystem::path cache = std::filesystem::path(side.server->Dir()) / "cache";
    std::filesystem::create_directories(cache);
    if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=256k") == 0) mounted = cache.string();
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(mounted.empty()) << "the seller's cache was not mounted";
  struct Unmount {
    std::string path, dir;
    ~Unmount() {
      (void)::umount2(path.c_str(), MNT_DETACH);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } unmount{mounted, tmpl};

  std::vector<std::string> numbers;
  x.Draft(3, numbers);
  ASSERT_FALSE(HasFatalFailure());
  const Clock::time_point start = Clock::now();
  while (!x.AllRegistered(numbers) && Clock::now() < start + std::chrono::seconds(90)) {
    x.Act(numbers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("registered on both sides %.1f s after the drafts\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_TRUE(x.AllRegistered(numbers)) << x.Statuses(numbers) << "SELL01:\n" << x.seller.server->Log();
  const std::string log = x.seller.server->Log();
  EXPECT_NE(log.find("is larger than the cache's file system of 262144 bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find("The message stays unconfirmed."), std::string::npos);
  // The two refused parts are kept in the seller's trash, and answered.
  EXPECT_TRUE(tavtest::WaitFor([&] { return x.Sql(x.seller, "SELECT count(*) FROM trash;") == "2"; },
                               std::chrono::seconds(30)))
      << x.Sql(x.seller, "SELECT msg_id || ' ' || reason FROM trash;");
  EXPECT_EQ(x.Sql(x.buyer, "SELECT count(*) FROM trash;"), "0");
  EXPECT_TRUE(tavtest::WaitFor([&] { return x.Settled(numbers); }, std::chrono::seconds(30)))
      << x.service->Confirmations().size() << " of " << x.service->Posted().size() << " mails confirmed";
  EXPECT_TRUE(x.seller.server->Running());
}

}  // namespace
