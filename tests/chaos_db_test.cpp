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

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "objects/documents/agreement_status.h"
#include "tests/support/centre_process.h"
#include "tests/support/free_port.h"
#include "tests/support/own_cluster.h"
#include "tests/support/private_db.h"
#include "tests/support/stand_in_mail.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

using tavtest::TavServerProcess;
using trstest::RawClient;
namespace as = tav::agr_status;

const char* const kPassword = "Oper-pass1";
constexpr std::chrono::seconds kSettleBound{240};
constexpr int kFaults = 6;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Side {
  std::string code;
  std::string db;
  std::string mailIni;
  std::unique_ptr<TavServerProcess> server;
};

class Chaos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Setting("TAV_CHAOS_FAULTS", kFaults) <= 0) GTEST_SKIP() << "TAV_CHAOS_FAULTS=0 skips the chaos run";
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    char tmpl[] = "/tmp/tavchaos_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cluster_ = std::make_unique<tavtest::OwnCluster>(std::vector<std::string>{"sell", "buy"});
    ASSERT_TRUE(cluster_->ok()) << "the test's own PostgreSQL cluster did not start";
    servicePort_ = tavtest::FreePort();
    StartService();
    ASSERT_TRUE(service_->ok()) << "the stand-in mail service did not start";
    StartCentre();
    ASSERT_TRUE(centre_->ok()) << "the stand-in centre did not start";
    cluster_->UseItsSources();
    const std::string hash = tav::security::HashPassword(kPassword);
    for (auto [side, code, db] : {std::tuple{&seller_, "SELL01", "sell"}, std::tuple{&buyer_, "BUY01", "buy"}}) {
      side->code = code;
      side->db = db;
      ASSERT_EQ(cluster_->Psql(tavtest::FullSchemaScript(code), db).find("ERROR"), std::string::npos);
      // A commit answered is a commit kept, also through an immediate stop.
      ASSERT_EQ(cluster_->Psql(std::string("ALTER DATABASE ") + db + " SET synchronous_commit = on;", db), "");
      ASSERT_EQ(cluster_->Psql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, "
                               "modify_time, is_frozen, pwd_modify_time, login_errors) VALUES (1, 'oper', '" +
                                   hash + "', 43, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);",
                               db),
                "");
      side->mailIni = dir_ + "/" + code + ".ini";
      std::ofstream(side->mailIni)
          << "[self]\nticker=" << code << "\nservice=TAV\nemail=\ncountersign=1\n[recvParam]\nurl=imap://standin/"
          << code << "\nmailbox=" << code << "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN="
          << code << ",O=Member,SNILS=12345678901\nticker=" << code << "\nready=1\nsignTreasury=ST\nkey=k" << code
          << "\n";
      side->server = std::make_unique<TavServerProcess>(db, side->mailIni);
      // Every second a look for mail and a retry; enough retries to outlast
      // a restart of the service on a slow machine.
      side->server->AddCommonSettings(
          "TAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\nSendAttemptsNum=30\r\n"
          "RecvAttemptsNum=30\r\n");
      ASSERT_TRUE(side->server->Start()) << side->server->Output() << side->server->Log();
    }
  }
  void TearDown() override {
    for (Side* s : {&seller_, &buyer_}) s->server.reset();
    centre_.reset();
    service_.reset();
    cluster_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void StartService() {
    service_ = std::make_unique<velmixtest::StandIn>(
        std::vector<std::string>{"--port", std::to_string(servicePort_), "--state", dir_ + "/service.db"});
  }
  void StartCentre() {
    centre_ = std::make_unique<tavtest::CentreProcess>(
        velmixtest::Python(),
        std::vector<std::string>{"--journal", dir_ + "/journal.txt", "--state", dir_ + "/centre.json"});
  }

  // One operator request on a fresh connection, logged in first; false
  // when the connection or the login failed.
  bool Ask(Side& side, const std::vector<std::pair<uint32_t, std::string>>& requests, std::vector<trstest::RawPackage>* replies) {
    RawClient ws(side.server->Port());
    if (!ws.ok()) return false;
    ws.SetReceiveTimeout(60);
    uint32_t cookie = 1;
    auto ask = [&](uint32_t type, const std::string& payload, trstest::RawPackage& reply) {
      const uint32_t c = ++cookie;
      if (!ws.Write(RawClient::Request(c, type, payload))) return false;
      while (ws.Read(reply))
        if ((reply.header.type >> 24) == trs::scReply && reply.header.cookie == c) return true;
      return false;
    };
    trstest::RawPackage login;
    if (!ask(trs::eLoginQuery, TavServerProcess::LoginPayload("oper", kPassword), login) || login.header.rc != 0)
      return false;
    for (const auto& [type, payload] : requests) {
      trstest::RawPackage reply;
      if (!ask(type, payload, reply)) return false;
      if (replies) replies->push_back(reply);
    }
    return true;
  }
  // Moves an agreement through the statuses under the operator's lock.
  bool ChangeStatus(Side& side, const std::string& number, std::initializer_list<int32_t> statuses) {
    std::vector<std::pair<uint32_t, std::string>> requests = {{trs::eLockAgrQuery, number + '\0'}};
    for (int32_t status : statuses) {
      tavdata::CChangeStatusStruct s{};
      std::strncpy(s.objnum, number.c_str(), sizeof s.objnum - 1);
      s.status = status;
      requests.emplace_back(trs::eChangeAgrStatusQuery, std::string(reinterpret_cast<const char*>(&s), sizeof s));
    }
    requests.emplace_back(trs::eReleaseAgrQuery, number + '\0');
    std::vector<trstest::RawPackage> replies;
    if (!Ask(side, requests, &replies)) return false;
    for (size_t i = 1; i + 1 < replies.size(); ++i)
      if (replies[i].header.rc != 0) return false;
    return true;
  }
  std::string Sql(const Side& side, const std::string& query) { return cluster_->Psql(query, side.db); }
  std::string Status(const Side& side, const std::string& number) {
    return Sql(side, "SELECT status FROM agr WHERE agrnum = '" + number + "';");
  }

  // The fault thread's work: one fault, chosen by the draw.
  std::string Strike(int fault) {
    switch (fault) {
      case 0:
      case 1: {
        Side& side = fault == 0 ? seller_ : buyer_;
        side.server->Kill();
        const bool started = side.server->Start();
        EXPECT_TRUE(started) << side.code << side.server->Output();
        return "kill -9 " + side.code;
      }
      case 2:
        service_->Kill();
        service_.reset();
        StartService();
        EXPECT_TRUE(service_->ok()) << "the mail service did not start again";
        return "kill -9 the mail service";
      case 3:
        centre_->Kill();
        centre_.reset();
        StartCentre();
        EXPECT_TRUE(centre_->ok()) << "the centre did not start again";
        return "kill -9 the centre";
      default:
        EXPECT_TRUE(cluster_->Restart("immediate", 1));
        return "PostgreSQL immediate stop";
    }
  }

  std::string dir_;
  int servicePort_ = 0;
  std::unique_ptr<tavtest::OwnCluster> cluster_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<tavtest::CentreProcess> centre_;
  Side seller_;
  Side buyer_;
  // Held while an operator's request is answered; the faults wait for it.
  std::mutex acting_;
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
  for (int i = 0; i < agreements; ++i) {
    tavdata::CAgreementStruct a = tavtest::CentreOfferTerms("SELL01", "BUY01");
    std::vector<trstest::RawPackage> replies;
    ASSERT_TRUE(Ask(seller_, {{trs::eInsertAgrQuery, std::string(reinterpret_cast<const char*>(&a), sizeof a)}},
                    &replies));
    const ResultCode rc = replies[0].header.rc;  // a copy: the header is packed
    ASSERT_EQ(rc, 0u) << replies[0].payload;
    numbers.push_back(replies[0].payload.c_str());
  }

  // What the fault thread starts again are its children, which are told
  // to stop when the thread that started them ends: it stays until the
  // test is over.
  std::atomic<bool> struckAll{false}, over{false};
  std::vector<std::string> struck;
  std::thread faulter([&] {
    std::mt19937 local(draw());
    for (int i = 0; i < faults; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + local() % 1500));
      std::lock_guard<std::mutex> lock(acting_);
      struck.push_back(Strike(static_cast<int>(local() % 5)));
    }
    // And once the mail service away for 10 s, within the module's retries:
    // both servers wait for it instead of giving up.
    {
      std::lock_guard<std::mutex> lock(acting_);
      service_->Kill();
      service_.reset();
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    {
      std::lock_guard<std::mutex> lock(acting_);
      StartService();
      EXPECT_TRUE(service_->ok()) << "the mail service did not start again";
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

  // The seller signs each offer; the buyer accepts each that arrived. A
  // request whose server was down meanwhile is made again.
  std::map<std::string, bool> offered, accepted;
  auto allAccepted = [&] {
    for (const std::string& number : numbers)
      if (!accepted[number]) return false;
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + kSettleBound;
  while (!allAccepted() && std::chrono::steady_clock::now() < until) {
    for (const std::string& number : numbers) {
      std::lock_guard<std::mutex> lock(acting_);
      if (!offered[number])
        offered[number] = Status(seller_, number) != std::to_string(as::OFFER_PRESIGN) ||
                          ChangeStatus(seller_, number, {as::OFFER_SIGNED});
      if (accepted[number]) continue;
      const std::string status = Status(buyer_, number);
      if (status == std::to_string(as::OFFER_RECEIVED))
        accepted[number] = ChangeStatus(buyer_, number, {as::ACCEPT_PRESIGN, as::ACCEPT_SIGNED});
      else if (status == std::to_string(as::ACCEPT_PRESIGN))  // the second change was not made
        accepted[number] = ChangeStatus(buyer_, number, {as::ACCEPT_SIGNED});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(tavtest::WaitFor([&] { return struckAll.load(); }, kSettleBound));
  std::string faultList;
  for (const std::string& f : struck) faultList += f + "; ";
  std::printf("chaos: struck %s\n", faultList.c_str());
  ASSERT_TRUE(allAccepted()) << faultList << seller_.server->Log() << buyer_.server->Log();
  for (Side* s : {&seller_, &buyer_})
    EXPECT_TRUE(s->server->Running()) << s->code << " stopped (" << faultList << ")\n" << s->server->Log();

  // Everything settles: both sides registered, nothing waiting.
  auto settled = [&] {
    for (const std::string& number : numbers)
      for (Side* s : {&seller_, &buyer_})
        if (Status(*s, number) != std::to_string(as::AGREEMENT_REGISTERED)) return false;
    for (Side* s : {&seller_, &buyer_})
      if (Sql(*s, "SELECT count(*) FROM message WHERE incoming IN (2, 3);") != "0") return false;
    const std::map<std::string, int> confirmed = service_->Confirmations();
    for (const std::string& line : service_->Posted())
      if (confirmed.count(line.substr(0, line.find(' '))) == 0) return false;
    return true;
  };
  EXPECT_TRUE(tavtest::WaitFor(settled, kSettleBound)) << faultList << "\n" << seller_.server->Log() << buyer_.server->Log();

  const std::string fields =
      "SELECT agrnum, agrtype, status, vernum, issuec, unitsn, unitpr, dealpr, trdcur, paycur, bzulcd, szulcd, "
      "paydat_t, payfro, regist_c FROM agr ORDER BY agrnum;";
  EXPECT_EQ(Sql(seller_, fields), Sql(buyer_, fields));
  for (Side* s : {&seller_, &buyer_}) {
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
  std::ifstream journal(dir_ + "/journal.txt");
  for (std::string line; std::getline(journal, line);) ++handled[line];
  for (const std::string& number : numbers) {
    EXPECT_EQ(handled["598_102 " + number + " offered"], 1) << number;
    EXPECT_EQ(handled["598_102 " + number + " registered"], 1) << number;
  }
  for (const auto& [id, count] : service_->Confirmations()) EXPECT_EQ(count, 1) << id << " (" << faultList << ")";
  if (HasFailure()) std::printf("%s\n%s\n", seller_.server->Log().c_str(), buyer_.server->Log().c_str());
}

}  // namespace
