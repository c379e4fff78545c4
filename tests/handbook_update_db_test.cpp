// The centre's countries handbook delivered to the running tavserver (its
// network module on the stand-in mail and crypto service, a real process)
// while another database session holds one country row, as a report tool
// or an administrator's psql does: every merge meets the lock time-out
// (55P03), a cause that passes. The lists are neither lost nor confirmed
// before they are applied: they wait, the later lists of the handbook
// behind the first, also across a stop and a start and across a kill -9
// and a start (a list in two parts among them, its joined parts kept in the
// part cache), and once the session ends they are applied in their order
// within a minute, each mail confirmed after its list is in the handbook.
// One CTest entry per case, each with a database and a server of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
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

using Clock = std::chrono::steady_clock;
using tavtest::StandInSettings;
using tavtest::TavServerProcess;

const char* const kOwnCode = "ZUL01";
// The centre as TavServerProcess's settings name it.
const char* const kCentreTicker = "TAV";
const char* const kCentreMail = "centre@tav.test";
// The row the other session holds.
const char* const kHeldCode = "C05";

// One list of countries: its records (code, name) as the centre cuts it,
// all in one part or in parts.
struct CountryList {
  std::string id;      // the first part's message id; part n adds n - 1
  std::string answer;  // the request it answers (REFMSG)
  std::vector<std::pair<std::string, std::string>> records;
};

// The bodies of the list's parts (parts of about equal size).
std::vector<std::string> Parts(const CountryList& list, size_t parts) {
  std::vector<std::string> out;
  const size_t each = (list.records.size() + parts - 1) / parts;
  for (size_t p = 0; p < parts; ++p) {
    const size_t from = p * each, to = std::min(list.records.size(), from + each);
    std::string id = list.id;
    id.back() = static_cast<char>(id.back() + p);
    std::string text = ":MT:598\n:20:" + id + "\n:12:630\n:77E:\n|DICTID|4\n|DATETO|\n|REFMSG|" + list.answer +
                       "\n|MSGNUM|" + std::to_string(p + 1) + "\n|MTOTAL|" + std::to_string(parts) + "\n|RECNUM|" +
                       std::to_string(to - from) + "\n";
    for (size_t i = from; i < to; ++i) text += "|REC|" + list.records[i].first + "|" + list.records[i].second + "\n";
    out.push_back(text + "-\n");
  }
  return out;
}

// The list's records: the countries C01 to C10 named after the list (but
// the held one, unless withHeld), and the codes of its own.
CountryList List(int n, std::vector<std::string> own = {}, bool withHeld = true) {
  CountryList list;
  list.id = "202612180" + std::to_string(n) + "000000";
  list.answer = "202612170" + std::to_string(n) + "000000";
  for (int c = 1; c <= 10; ++c) {
    const std::string code = std::string(c < 10 ? "C0" : "C") + std::to_string(c);
    if (code != kHeldCode || withHeld) list.records.emplace_back(code, "L" + std::to_string(n) + " " + code);
  }
  for (const std::string& code : own) list.records.emplace_back(code, "L" + std::to_string(n) + " " + code);
  return list;
}

enum class Restart { kNone, kStop, kKill };

struct Case {
  const char* name;
  Restart restart;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandbookUpdate : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!TavServerProcess::Exists()) GTEST_SKIP() << "tavserver is not built";
    tavtest::PrivateDb();
    db_ = tavtest::CreateSchemaDatabase("handbook", kOwnCode);
    TavServerProcess::AddUser(db_, 1, "oper", tav::security::HashPassword("Oper-pass1"), 0x3);
    service_ = std::make_unique<velmixtest::StandIn>();
    ASSERT_TRUE(service_->ok());
    const std::string own = service_->WriteSettings(StandInSettings(kOwnCode, "", kOwnCode, "z0"), "own.ini");
    centre_ = service_->WriteSettings(StandInSettings(kCentreTicker, kCentreMail, kCentreMail, "c0"), "centre.ini");
    server_ = std::make_unique<TavServerProcess>(tavtest::ConnectionString(db_), own);
    server_->AddCommonSettings(
        "TAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\nLockTimeout=1\r\n");
  }

  std::string Sql(const std::string& sql) { return tavtest::TrimEnd(tavtest::Psql(db_, sql)); }

  // Posts the body to the own mailbox as the centre, signed by it; the
  // mail's id at the service.
  std::string Post(const std::string& body) {
    tav::Velmixer centre;
    EXPECT_EQ(centre.Init(centre_), 0) << centre.GetLastErrorText();
    std::unique_ptr<tav::MailMessage> m = centre.CreateMessage(kOwnCode, "TAV", "", "handbook", false);
    std::vector<char> bytes(body.begin(), body.end());
    bytes.push_back('\0');
    EXPECT_EQ(m->AttachBuffer("body.txt", bytes), 0);
    EXPECT_EQ(centre.Send(m.get(), false), 0) << centre.GetLastErrorText();
    return centre.GetLastPostedId();
  }

  int Status(const std::string& id) {
    tav::Velmixer centre;
    if (centre.Init(centre_) != 0) return -1;
    return centre.GetMessageStatus(id);
  }

  // The handbook's names, "code=name" in code order.
  std::string Countries() { return Sql("SELECT string_agg(code || '=' || name, ' ' ORDER BY code) FROM country;"); }
  static std::string NamesOf(const std::vector<CountryList>& applied) {
    std::map<std::string, std::string> names;
    for (const CountryList& list : applied)
      for (const auto& [code, name] : list.records) names[code] = name;
    std::string out;
    for (const auto& [code, name] : names) out += (out.empty() ? "" : " ") + code + "=" + name;
    return out;
  }

  size_t Count(const std::string& text) {
    const std::string log = server_->Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::string db_;
  std::string centre_;
  std::unique_ptr<velmixtest::StandIn> service_;
  std::unique_ptr<TavServerProcess> server_;
};

TEST_P(HandbookUpdate, ListsMeetingAHeldRowWaitUnconfirmedAndAreAppliedInOrderOnceItIsFree) {
  const Case& c = GetParam();
  ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
  // The first list is applied at once.
  const CountryList first = List(1);
  const std::string firstMail = Post(Parts(first, 1)[0]);
  ASSERT_TRUE(tavtest::WaitFor([&] { return Status(firstMail) == 10000; }, std::chrono::seconds(60)))
      << server_->Log();
  ASSERT_EQ(Countries(), NamesOf({first}));

  // Another session holds a country row; three more lists come: the second
  // without that row (applied at once), the third in two parts and the
  // fourth with it. C13 is in the second and the third (the third's name
  // shows it came after the second), C11 in the third alone, the common
  // codes take the last applied list's names.
  auto other = std::make_unique<tavtest::HeldSession>(db_);
  ASSERT_TRUE(other->Run(std::string("BEGIN; SELECT code FROM country WHERE code = '") + kHeldCode + "' FOR UPDATE;"));
  const std::vector<CountryList> lists = {List(2, {"C13"}, false), List(3, {"C11", "C13"}), List(4)};
  const std::string second = Post(Parts(lists[0], 1)[0]);
  ASSERT_TRUE(tavtest::WaitFor([&] { return Status(second) == 10000; }, std::chrono::seconds(60))) << server_->Log();
  ASSERT_EQ(Countries(), NamesOf({first, lists[0]}));
  const std::vector<std::string> thirdsParts = Parts(lists[1], 2);
  const std::string thirdsFirstPart = Post(thirdsParts[0]);
  // The mails whose lists wait: the third's last part, the fourth.
  const std::vector<std::string> mails = {Post(thirdsParts[1]), Post(Parts(lists[2], 1)[0])};
  for (const std::string& id : mails) ASSERT_FALSE(id.empty());
  const std::string lockTimeOut = "55P03";
  // The third list meets the held row (its joined parts stay in the part
  // cache, which a restart finds).
  ASSERT_TRUE(tavtest::WaitFor([&] { return Count(lockTimeOut) >= 1; }, std::chrono::seconds(60))) << server_->Log();
  // While the row is held: neither the third nor the fourth is applied,
  // and neither mail is confirmed (the fourth waits behind the third); the
  // third's first part is, once the part cache keeps it.
  auto noneConfirmed = [&] {
    for (const std::string& id : mails) EXPECT_LT(Status(id), 10000) << id << " confirmed before it was applied";
    EXPECT_EQ(Countries(), NamesOf({first, lists[0]}));
  };
  std::this_thread::sleep_for(std::chrono::seconds(5));
  noneConfirmed();
  EXPECT_EQ(Status(thirdsFirstPart), 10000);

  if (c.restart != Restart::kNone) {
    if (c.restart == Restart::kStop)
      EXPECT_EQ(server_->Stop(), 0);
    else
      server_->Kill();
    const size_t before = Count(lockTimeOut);
    ASSERT_TRUE(server_->Start()) << server_->Output() << server_->Log();
    // The lists come again and meet the held row again.
    ASSERT_TRUE(tavtest::WaitFor([&] { return Count(lockTimeOut) > before; }, std::chrono::seconds(60)))
        << server_->Log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    noneConfirmed();
  }

  // The session ends: within a minute every list is applied, in order, and
  // each mail confirmed.
  other.reset();
  const Clock::time_point ended = Clock::now();
  const std::string expected = NamesOf({first, lists[0], lists[1], lists[2]});
  const bool applied = tavtest::WaitFor(
      [&] {
        if (Countries() != expected) return false;
        for (const std::string& id : mails)
          if (Status(id) != 10000) return false;
        return true;
      },
      std::chrono::seconds(60));
  std::printf("%s: the last list's names in the handbook %.1f s after the row was let go\n", c.name,
              std::chrono::duration<double>(Clock::now() - ended).count());
  EXPECT_TRUE(applied) << Countries() << "\n" << server_->Log();
  EXPECT_EQ(Countries(), expected);
  for (const std::string& id : mails) EXPECT_EQ(Status(id), 10000) << id;
  EXPECT_EQ(Sql("SELECT count(*) FROM trash;"), "0");
  EXPECT_TRUE(server_->Running()) << server_->Log();
  // No line promised what did not happen: every give-back came again.
  EXPECT_EQ(server_->Log().find("Фатальная ошибка"), std::string::npos) << server_->Log();
  // The part cache forgot the third list once its mail was answered.
  EXPECT_TRUE(tavtest::WaitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(server_->Dir() + "/cache", ec))
          if (e.path().extension() == ".msg") return false;
        return true;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(server_->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandbookUpdate,
                         ::testing::Values(Case{"WhileTheServerRuns", Restart::kNone},
                                           Case{"AcrossAStopAndAStart", Restart::kStop},
                                           Case{"AcrossAKillAndAStart", Restart::kKill}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
