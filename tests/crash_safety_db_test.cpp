// kill -9 of the real tavserver at random points while it sends what its
// committed outbox rows hold and takes in the centre's documents, then a
// restart, run after run; before each restart one more document waits to
// be sent and one more comes from the centre. At the end every document
// went to the centre once, every received one is stored once with its
// event and confirmed at the mail service, every sent document has the
// signatures of its sent body stored, and no row is left half way.
// The stand-in mail and crypto service lives through all runs, as the real
// one outlives the server.
//
// TAV_CRASH_RUNS (default 20) and TAV_CRASH_SEED (default: from the clock,
// printed) choose the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/security/password_hash.h"
#include "mail/velmixer.h"
#include "tests/support/private_db.h"
#include "tests/support/stand_in_mail.h"
#include "tests/support/tavserver_process.h"
#include "velmix/api/stand_in.h"

namespace {

using tavtest::StandInSettings;
using tavtest::TavServerProcess;
using tavtest::TrimEnd;

const char* const kOwnCode = "ZUL01";
// The centre as TavServerProcess's settings name it.
const char* const kCentreTicker = "TAV";
const char* const kCentreMail = "centre@tav.test";

std::string TestData(const std::string& name) {
  std::ifstream in(std::string(TAV_SOURCE_DIR) + "/formats/testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// A message of the test data with its own header id and document number,
// the own participant as the buyer.
std::string Message(const std::string& file, const std::string& oldId, const std::string& id,
                    const std::string& number) {
  std::string text = TestData(file);
  ReplaceAll(text, ":20:" + oldId, ":20:" + id);
  ReplaceAll(text, "AGR2021000001", number);
  ReplaceAll(text, "BUY01", kOwnCode);
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// How long a run whose work is done stays up at rest before its kill.
constexpr std::chrono::milliseconds kAtRest{300};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateTestDatabase("crash");
    tavtest::Psql(db_, tavtest::FullSchemaScript(kOwnCode));
    TavServerProcess::AddUser(db_, 1, "oper", tav::security::HashPassword("Oper-pass1"), 0x3);
    service_ = std::make_unique<velmixtest::StandIn>();
    ASSERT_TRUE(service_->ok());
    const std::string own = service_->WriteSettings(StandInSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
    centreSettings_ =
        service_->WriteSettings(StandInSettings(kCentreTicker, kCentreMail, kCentreMail, "c0"), "centre.ini");
    // In the build tree: the folder lives through every run of the test.
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), own, "", "", TAV_BINARY_DIR);
    // Short poll and retry periods, so that each run gets work done.
    const std::string ini = server_->Dir() + "/TavServer.ini";
    std::string text;
    {
      std::ifstream in(ini, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    ReplaceAll(text, "[Common]\r\n",
               "[Common]\r\nTAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\n");
    std::ofstream(ini, std::ios::binary) << text;
    ASSERT_EQ(centre_.Init(centreSettings_), 0) << centre_.GetLastErrorText();
  }

  std::string Sql(const std::string& sql) { return TrimEnd(tavtest::Psql(db_, sql)); }

  // A document whose row the operator's committed transaction left to be
  // sent (the post itself did not happen yet).
  void AddPending(int n) {
    char id[17];
    std::snprintf(id, sizeof id, "50000000%08d", n);
    const std::string number = "OUT" + std::to_string(100000 + n);
    const std::string body = Message("mt598_101.mt", "2021030509070317", id, number) + '\0';
    Sql("INSERT INTO message (msg_id, date, type, subtype, agrnum, incoming, text) VALUES ('" + std::string(id) +
        "', now(), 598, 101, '" + number + "', 2, decode('" + Hex(body) + "', 'hex'))");
    sent_.push_back(id);
  }

  // An agreement state from the centre, signed by it, in the own mailbox.
  void AddFromCentre(int n) {
    char id[17];
    std::snprintf(id, sizeof id, "70000000%08d", n);
    const std::string number = "INC" + std::to_string(100000 + n);
    const std::string body = Message("mt598_107.mt", "2021030509070320", id, number) + '\0';
    std::unique_ptr<tav::MailMessage> m = centre_.CreateMessage(kOwnCode, "TAV", "", "MT598_107_0", false);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->AttachBuffer(std::string(id) + "tav.txt", std::vector<char>(body.begin(), body.end())), 0);
    ASSERT_EQ(centre_.Send(m.get(), false), 0) << centre_.GetLastErrorText();
    received_[id] = {number, centre_.GetLastPostedId()};
  }

  // Posts at the service: the number of mails to the centre by the name of
  // their body, and the status of every mail by its id.
  void ReadPosted(std::map<std::string, int>& toCentre, std::map<std::string, std::string>& status) {
    for (const std::string& line : service_->Posted()) {
      std::istringstream in(line);
      std::string id, box, name, state;
      in >> id >> box >> name >> state;
      if (box == kCentreMail) ++toCentre[name];
      status[id] = state;
    }
  }

  // Whether every document went out and every received one is confirmed
  // at the service.
  bool AllDone() {
    if (Sql("SELECT count(*) FROM message WHERE incoming = 2") != "0") return false;
    std::map<std::string, int> posted;
    std::map<std::string, std::string> status;
    ReadPosted(posted, status);
    for (const auto& [id, r] : received_)
      if (status[r.mailId] != "10000") return false;
    return true;
  }

  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    return tavtest::WaitFor(done, bound);
  }

  std::string db_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<TavServerProcess> server_;
  std::string centreSettings_;
  tav::Velmixer centre_;
  std::vector<std::string> sent_;
  struct Received {
    std::string number;
    std::string mailId;
  };
  std::map<std::string, Received> received_;
};

TEST_F(CrashSafety, KilledAtRandomPointsSendsEachDocumentOnceAndAppliesEachReceivedOnce) {
  const int runs = EnvInt("TAV_CRASH_RUNS", 20);
  const unsigned seed = static_cast<unsigned>(
      EnvInt("TAV_CRASH_SEED", static_cast<int>(std::chrono::system_clock::now().time_since_epoch().count() % 100000)));
  std::printf("crash safety: %d runs, TAV_CRASH_SEED=%u\n", runs, seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(200, 5000);

  for (int n = 0; n < 4; ++n) AddPending(n);
  AddFromCentre(0);
  // Documents whose post the service had taken when the kill came before
  // the row was marked sent: the protocol cannot tell the restart of them.
  std::set<std::string> inDoubt;
  std::set<std::string> confirmInDoubt;
  for (int run = 0; run < runs; ++run) {
    // The kill comes at any point from the start of the program on:
    // during the restoring of the queue, a send, a receive, a processing.
    // A run whose work is all done before its point comes is killed a
    // little later at rest: waiting on at rest would find no other point.
    ASSERT_TRUE(server_->Launch());
    const int ms = delay(random);
    const auto launched = std::chrono::steady_clock::now();
    const auto point = launched + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < point && !AllDone())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_until(std::min(point, std::chrono::steady_clock::now() + kAtRest));
    const auto killedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count();
    ASSERT_TRUE(server_->Running()) << "run " << run << "\n" << server_->Output() << server_->Log();
    server_->Kill();
    const std::string pending = Sql("SELECT msg_id FROM message WHERE incoming = 2 ORDER BY msg_id");
    std::map<std::string, int> posted;
    std::map<std::string, std::string> status;
    ReadPosted(posted, status);
    std::istringstream rows(pending);
    int waiting = 0;
    for (std::string id; std::getline(rows, id);) {
      ++waiting;
      if (posted.count(id + "tav.txt") != 0) inDoubt.insert(id);
    }
    int unconfirmed = 0;
    for (const auto& [id, r] : received_) {
      unconfirmed += status[r.mailId] != "10000";
      // Confirmed at the service, the kill came before the row was marked:
      // that mail never comes again; a later start finishes the row.
      if (status[r.mailId] == "10000" && Sql("SELECT incoming FROM message WHERE msg_id = '" + id + "'") == "3")
        confirmInDoubt.insert(id);
    }
    std::printf("run %2d: killed after %4lld ms (point %4d ms), %d to send, %d to confirm\n", run,
                static_cast<long long>(killedAfter), ms, waiting, unconfirmed);
    for (int k = 0; k < 3; ++k) AddPending(4 + 3 * run + k);
    AddFromCentre(1 + run);
  }

  // The last start runs to the end of the work and stops normally.
  ASSERT_TRUE(server_->Start()) << "status " << server_->StartStatus() << "\n" << server_->Output() << server_->Log();
  const bool done = WaitUntil([&] { return AllDone(); }, std::chrono::seconds(180));
  // A row whose confirmation a kill left unmarked is finished once a
  // collection finds the mailbox empty: no row waits for good.
  const bool finished = WaitUntil([&] { return Sql("SELECT count(*) FROM message WHERE incoming = 3") == "0"; },
                                  std::chrono::seconds(60));
  EXPECT_EQ(server_->Stop(), 0);
  ASSERT_TRUE(done) << server_->Log();
  EXPECT_TRUE(finished) << server_->Log();

  std::map<std::string, int> posted;
  std::map<std::string, std::string> status;
  ReadPosted(posted, status);
  std::printf(
      "%zu sent, %zu received; kills between a post and its mark: %zu, between a confirmation and its mark: %zu\n",
      sent_.size(), received_.size(), inDoubt.size(), confirmInDoubt.size());
  for (const std::string& id : sent_) {
    const int expected = inDoubt.count(id) != 0 ? 2 : 1;
    EXPECT_EQ(posted[id + "tav.txt"], expected) << "document " << id;
    EXPECT_EQ(Sql("SELECT incoming FROM message WHERE msg_id = '" + id + "'"), "0") << id;
    // The signatures of the sent body were stored with the row marked
    // sent: a kill right after the post loses none of them.
    EXPECT_EQ(Sql("SELECT count(DISTINCT s.signature) FROM signatureattribute s JOIN message m ON s.obj_type = 1 AND "
                  "s.obj_num = m.agrnum WHERE m.msg_id = '" +
                  id + "'"),
              "1")
        << "signatures of " << id;
  }
  for (const auto& [id, r] : received_) {
    EXPECT_EQ(status[r.mailId], "10000") << id;
    EXPECT_EQ(Sql("SELECT count(*) FROM agr WHERE agrnum = '" + r.number + "'"), "1") << id;
    EXPECT_EQ(Sql("SELECT count(*) FROM event WHERE msg_id = '" + id + "'"), "1") << id;
    EXPECT_EQ(Sql("SELECT incoming FROM message WHERE msg_id = '" + id + "'"), "1") << id;
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM trash"), "0");
}

}  // namespace
