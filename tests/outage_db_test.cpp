// The database restarted under load: a PostgreSQL cluster of the test's
// own serves the real tavserver while 32 workstations read and insert over
// TCP, a REST client calls with curl and the centre's agreement states
// arrive through the stand-in mail service. The cluster is restarted once
// with pg_ctl's fast shutdown and once with the immediate one and five
// seconds away. Every request gets an answer, a success or the
// no-connection code (E_DB_NO_CONNECTION; for REST 200 or 503), never a
// refused right; the server serves every kind of request again within a
// few seconds of the database being back, without a restart of its own;
// psql finds no half-written agreement and every received mail applied
// once.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "mail/velmixer.h"
#include "tests/support/own_cluster.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavtest::TavServerProcess;
using trstest::RawClient;

const char* const kOwnCode = "ZUL01";
const char* const kPassword = "Oper-pass1";
const char* const kCentreTicker = "TAV";
const char* const kCentreMail = "centre@tav.test";
constexpr int kWorkstations = 32;
// A reply that takes this long means the server hangs.
constexpr int kReplyBound = 60;
// How soon after the database is back each kind of request must be served.
constexpr std::chrono::seconds kResumeBound{10};

using tavtest::CommandOutput;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

using tavtest::OwnCluster;

std::string MailSettings(const std::string& ticker, const std::string& email, const std::string& mailbox,
                         const std::string& key) {
  return "[self]\nticker=" + ticker + "\nservice=TAV\nemail=" + email + "\n[recvParam]\nurl=imap://standin/" + ticker +
         "\nmailbox=" + mailbox + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + ticker +
         ",O=Member,SNILS=12345678901\nticker=" + ticker + "\nready=1\nsignTreasury=ST\nkey=" + key + "\n";
}

std::string TestData(const std::string& name) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/formats/testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the load saw, by outcome.
struct Outcomes {
  std::mutex mutex;
  size_t ok = 0;
  size_t no_connection = 0;
  std::map<std::string, size_t> wrong;  // any other answer, by what it was
  std::set<std::string> inserted;       // numbers of the inserts answered with success
  void Wrong(const std::string& what) {
    std::lock_guard lock(mutex);
    ++wrong[what];
  }
};

// The time of the last success of each kind of request.
struct LastSuccess {
  std::atomic<int64_t> read{0}, insert{0}, rest{0};
  static int64_t Now() { return Clock::now().time_since_epoch().count(); }
};

class DatabaseOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    cluster_ = std::make_unique<OwnCluster>();
    ASSERT_TRUE(cluster_->ok()) << "the test's own PostgreSQL cluster did not start";
    ASSERT_EQ(cluster_->Psql(tavtest::FullSchemaScript(kOwnCode)).find("ERROR"), std::string::npos);
    // A commit answered is a commit kept, also through an immediate stop.
    ASSERT_EQ(cluster_->Psql("ALTER DATABASE tav SET synchronous_commit = on;"), "");
    const std::string hash = tav::security::HashPassword(kPassword);
    std::string users;
    for (int i = 0; i <= kWorkstations; ++i) {
      const std::string name = i < kWorkstations ? "load" + std::to_string(i) : std::string("rest");
      users += "INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, modify_time, is_frozen, "
               "pwd_modify_time, login_errors) VALUES (" +
               std::to_string(100 + i) + ", '" + name + "', '" + hash +
               "', 3, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);\n";
    }
    ASSERT_EQ(cluster_->Psql(users), "");
    service_ = std::make_unique<velmixtest::StandIn>();
    ASSERT_TRUE(service_->ok());
    const std::string own = service_->WriteSettings(MailSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
    const std::string centre =
        service_->WriteSettings(MailSettings(kCentreTicker, kCentreMail, kCentreMail, "c0"), "centre.ini");
    ASSERT_EQ(centre_.Init(centre), 0) << centre_.GetLastErrorText();
    cluster_->UseItsSources();
    server_ = std::make_unique<TavServerProcess>("tav", own);
    // Short poll and retry periods, so that the mails come soon.
    const std::string ini = server_->Dir() + "/TavServer.ini";
    std::stringstream text;
    text << std::ifstream(ini, std::ios::binary).rdbuf();
    std::string settings = text.str();
    ReplaceAll(settings, "[Common]\r\n",
               "[Common]\r\nTAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\n");
    std::ofstream(ini, std::ios::binary) << settings;
    ASSERT_TRUE(server_->Start()) << "status " << server_->StartStatus() << "\n" << server_->Output() << server_->Log();
  }
  void TearDown() override {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    server_.reset();
    service_.reset();
    cluster_.reset();
  }

  // An agreement state from the centre, signed by it, in the own mailbox.
  void SendFromCentre(int n) {
    char id[17];
    std::snprintf(id, sizeof id, "70000000%08d", n);
    const std::string number = "INC" + std::to_string(100000 + n);
    std::string body = TestData("mt598_107.mt");
    ReplaceAll(body, ":20:2021030509070320", std::string(":20:") + id);
    ReplaceAll(body, "AGR2021000001", number);
    ReplaceAll(body, "BUY01", kOwnCode);
    body += '\0';
    std::unique_ptr<tav::MailMessage> m = centre_.CreateMessage(kOwnCode, "TAV", "", "MT598_107_0", false);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->AttachBuffer(std::string(id) + "tav.txt", std::vector<char>(body.begin(), body.end())), 0);
    ASSERT_EQ(centre_.Send(m.get(), false), 0) << centre_.GetLastErrorText();
    mails_[id] = {number, centre_.GetLastPostedId()};
  }
  // The status of every mail at the service, by its id.
  std::map<std::string, std::string> MailStatus() {
    std::map<std::string, std::string> status;
    for (const std::string& line : service_->Posted()) {
      std::istringstream in(line);
      std::string id, box, name, state;
      in >> id >> box >> name >> state;
      status[id] = state;
    }
    return status;
  }
  size_t MailsConfirmed() {
    const auto status = MailStatus();
    size_t n = 0;
    for (const auto& [id, mail] : mails_) {
      const auto it = status.find(mail.mail_id);
      n += it != status.end() && it->second == "10000";
    }
    return n;
  }

  static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  // One workstation: logs in, waits for the others, then reads the company
  // code and every 8th time inserts a draft agreement, one request at a
  // time, until the stop.
  void Workstation(int i) {
    RawClient ws(server_->Port());
    ws.SetReceiveTimeout(kReplyBound);
    uint32_t cookie = 1;
    // Asks and reads up to the reply (notices are skipped); false: none came.
    auto ask = [&](uint32_t type, const std::string& payload, trstest::RawPackage& reply) {
      if (!ws.Write(RawClient::Request(cookie, type, payload))) return false;
      while (ws.Read(reply))
        if ((reply.header.type >> 24) == trs::scReply && reply.header.cookie == cookie) return true;
      return false;
    };
    trstest::RawPackage reply;
    if (!ask(trs::eLoginQuery, TavServerProcess::LoginPayload("load" + std::to_string(i), kPassword), reply) ||
        reply.header.rc != 0) {
      outcomes_.Wrong("login of load" + std::to_string(i) + " failed");
      return;
    }
    ++logged_in_;
    // The load starts once every workstation is in: the requests of the
    // first ones would hold up the logins of the last ones on a slow
    // machine.
    while (!stop_ && logged_in_ < kWorkstations) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tavdata::CAgreementStruct draft = TavServerProcess::DraftAgreement(kOwnCode);
    const std::string record(reinterpret_cast<const char*>(&draft), sizeof draft);
    const std::string param = std::string("zul_id") + '\0';
    while (!stop_) {
      ++cookie;
      const bool insert = cookie % 8 == 0;
      if (!ask(insert ? trs::eInsertAgrQuery : trs::eGetParamQuery, insert ? record : param, reply)) {
        outcomes_.Wrong("no reply");
        return;
      }
      const ResultCode rc = reply.header.rc;
      std::lock_guard lock(outcomes_.mutex);
      if (rc == 0) {
        ++outcomes_.ok;
        (insert ? last_.insert : last_.read) = LastSuccess::Now();
        if (insert) outcomes_.inserted.insert(reply.payload.c_str());
      } else if (rc == E_DB_NO_CONNECTION) {
        ++outcomes_.no_connection;
      } else {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", rc);
        ++outcomes_.wrong[std::string(insert ? "insert" : "read") + " answered " + code];
      }
    }
  }

  // The REST client: the company code with Basic credentials, a login each
  // time, until the stop.
  void RestClient() {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' -u rest:" + std::string(kPassword) +
                                " 'http://127.0.0.1:" + std::to_string(server_->HttpPort()) + "/sys/parameter/zul_id'";
    while (!stop_) {
      const std::string status = CommandOutput(command);
      if (status == "200") {
        last_.rest = LastSuccess::Now();
        std::lock_guard lock(outcomes_.mutex);
        ++outcomes_.ok;
      } else if (status == "503") {
        std::lock_guard lock(outcomes_.mutex);
        ++outcomes_.no_connection;
      } else {
        outcomes_.Wrong("REST answered " + status);
      }
    }
  }

  // After the database is back: every kind of request is served again.
  void ExpectResumed(const char* how) {
    const int64_t back = LastSuccess::Now();
    const auto start = Clock::now();
    const bool served = WaitUntil(
        [&] { return last_.read > back && last_.insert > back && last_.rest > back; }, kResumeBound);
    EXPECT_TRUE(served) << how << ": read " << (last_.read > back) << ", insert " << (last_.insert > back)
                        << ", REST " << (last_.rest > back) << "\n"
                        << server_->Log();
    std::printf("%s: served again %lld ms after the database was back\n", how,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    EXPECT_TRUE(server_->Running()) << how;
  }

  std::unique_ptr<OwnCluster> cluster_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<TavServerProcess> server_;
  tav::Velmixer centre_;
  struct Mail {
    std::string number;
    std::string mail_id;
  };
  std::map<std::string, Mail> mails_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logged_in_{0};
  Outcomes outcomes_;
  LastSuccess last_;
};

TEST_F(DatabaseOutage, RestartsUnderLoadAnswerEveryRequestTrulyAndTheServerResumesByItself) {
  for (int i = 0; i < kWorkstations; ++i) threads_.emplace_back([this, i] { Workstation(i); });
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(outcomes_.mutex);
        return logged_in_ == kWorkstations || !outcomes_.wrong.empty();
      },
      std::chrono::seconds(kReplyBound)));
  threads_.emplace_back([this] { RestClient(); });
  int mail = 0;
  for (; mail < 2; ++mail) SendFromCentre(mail);
  ExpectResumed("at the start");

  // A fast shutdown ends every session; the mails keep coming meanwhile.
  SendFromCentre(mail++);
  ASSERT_TRUE(cluster_->Restart("fast", 0));
  SendFromCentre(mail++);
  ExpectResumed("after the fast restart");

  // An immediate shutdown, five seconds away; mails arrive while it is.
  std::thread away([&] { EXPECT_TRUE(cluster_->Restart("immediate", 5)); });
  EXPECT_TRUE(WaitUntil([&] { return cluster_->Psql("SELECT 1") != "1"; }, std::chrono::seconds(kReplyBound)))
      << "the cluster did not go away";
  SendFromCentre(mail++);
  SendFromCentre(mail++);
  away.join();
  ExpectResumed("after the immediate restart");

  stop_ = true;
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  EXPECT_TRUE(server_->Running());
  std::printf("%zu answered with success, %zu with no connection\n", outcomes_.ok, outcomes_.no_connection);
  EXPECT_GT(outcomes_.no_connection, 0u) << "the outages were met";
  for (const auto& [what, count] : outcomes_.wrong) ADD_FAILURE() << count << " x " << what;

  // No half-written agreement: every one is in all six of its tables.
  EXPECT_EQ(cluster_->Psql("SELECT count(*) FROM (SELECT agrnum FROM agr UNION SELECT agrnum FROM address UNION "
                           "SELECT agrnum FROM buyer UNION SELECT agrnum FROM seller UNION SELECT agrnum FROM option "
                           "UNION SELECT agrnum FROM goods) n WHERE agrnum NOT IN (SELECT agrnum FROM agr) OR agrnum "
                           "NOT IN (SELECT agrnum FROM address) OR agrnum NOT IN (SELECT agrnum FROM buyer) OR agrnum "
                           "NOT IN (SELECT agrnum FROM seller) OR agrnum NOT IN (SELECT agrnum FROM option) OR agrnum "
                           "NOT IN (SELECT agrnum FROM goods)"),
            "0");
  // Every insert answered with success is kept.
  std::string numbers;
  for (const std::string& n : outcomes_.inserted) numbers += (numbers.empty() ? "('" : "'),('") + n;
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(cluster_->Psql("SELECT count(*) FROM (VALUES " + numbers + "')) v(n) WHERE n NOT IN (SELECT agrnum FROM agr)"),
            "0");
  // Each received mail applied once, with its one event, and confirmed.
  // The operators' requests go first: the mails are taken once they are
  // served.
  EXPECT_TRUE(WaitUntil([&] { return MailsConfirmed() == mails_.size(); }, std::chrono::seconds(kReplyBound)))
      << MailsConfirmed() << " of " << mails_.size() << " mails applied\n"
      << server_->Log();
  const auto status = MailStatus();
  const auto confirmations = service_->Confirmations();
  for (const auto& [id, m] : mails_) {
    EXPECT_EQ(status.count(m.mail_id) ? status.at(m.mail_id) : "", "10000") << id;
    EXPECT_EQ(confirmations.count(m.mail_id) ? confirmations.at(m.mail_id) : 0, 1) << id << " confirmed once";
    EXPECT_EQ(cluster_->Psql("SELECT count(*) FROM agr WHERE agrnum = '" + m.number + "'"), "1") << id;
    EXPECT_EQ(cluster_->Psql("SELECT count(*) FROM event WHERE msg_id = '" + id + "'"), "1") << id;
  }
  EXPECT_EQ(cluster_->Psql("SELECT count(*) FROM trash"), "0");
  const std::string log = server_->Log();
  EXPECT_EQ(log.find("E_ACCESSDENIED"), std::string::npos);
}

}  // namespace
