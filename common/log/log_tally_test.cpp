#include "common/log/log_tally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;
namespace fs = std::filesystem;

namespace {

// A log of its own in a folder of its own, on a clock that stands still.
class TallyLog {
 public:
  TallyLog() : clock_{SYSTEMTIME{2024, 5, 4, 23, 9, 5, 7, 0}}, scoped_{clock_} {
    char tmpl[] = "/tmp/tav_tally_XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (logger_.Open(dir_.c_str(), "tav") != S_OK) ADD_FAILURE() << "the log did not open";
  }
  ~TallyLog() {
    logger_.Close();
    fs::remove_all(dir_);
  }
  CLogHandle Handle(uint16_t category = kLogTransport) { return {&logger_, category}; }
  CLogger& Logger() { return logger_; }
  platform::ManualClock& Clock() { return clock_; }
  // The lines written so far, without their headers (date, time, level, category: 38 characters).
  std::vector<std::string> Lines() {
    logger_.Flush();
    std::ifstream in(dir_ / "tav2024.05.23.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 38 ? line.substr(38) : line);
    }
    return lines;
  }
  std::string Text() {
    logger_.Flush();
    std::ifstream in(dir_ / "tav2024.05.23.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  platform::ManualClock clock_;
  platform::ScopedClock scoped_;
  fs::path dir_;
  CLogger logger_;
};

constexpr auto kWrongPassword = "Введен неверный пароль"_cp;
constexpr auto kAdminFailed = "Пользователю admin не удалось войти в систему."_cp;

// A failed login of admin from the address, as a login writes it: two
// lines, the second ending the try. How many were written.
int FailedLoginFrom(const CLogHandle& kept, const std::string& address) {
  const std::shared_ptr<CLogTally> tally = CLogTally::ForAddress(address);
  const std::string wrong(kWrongPassword);
  const int written = tally->WriteAs(kept, kLogError, wrong + "\nadmin", wrong, "admin");
  return written + tally->WriteText(kept, kLogError, kAdminFailed, "admin", true);
}

std::string Again(const std::string& count, const std::string& first) {
  return FormatArgs("Сообщение повторилось ещё %1 раз: %2"_cp, count, first);
}

TEST(LogTallyTest, FirstLineOfAKindThenItsCountWrittenAMinuteLaterByTheTimer) {
  TallyLog log;
  const CLogHandle h = log.Handle();
  CLogTally tally;
  const std::string bad = "bad message [%1] from %2";
  EXPECT_TRUE(tally.Write(h, kLogError, bad, "67108865", "u"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tally.Write(h, kLogError, bad, "67108865", "u"));
  // Another text is another kind, and so is the same text at another level.
  EXPECT_TRUE(tally.Write(h, kLogError, bad, "67108866", "u"));
  EXPECT_TRUE(tally.Write(h, kLogWarning, bad, "67108865", "u"));
  EXPECT_FALSE(tally.Write(h, kLogWarning, bad, "67108865", "u"));
  log.Clock().Advance(59999);
  CLogTally::WriteDue();
  EXPECT_EQ(log.Lines().size(), 3u) << "nothing is due before the minute";
  log.Clock().Advance(1);
  // No line of the kinds came again: the timer writes their counts.
  CLogTally::WriteDue();
  CLogTally::WriteDue();  // nothing more to count
  EXPECT_FALSE(tally.Write(h, kLogError, bad, "67108865", "u")) << "the count was the kind's line of this minute";
  tally.Flush();
  tally.Flush();
  const std::string e = "2024/05/23 09:05:07 Error   Transport ";
  const std::string w = "2024/05/23 09:05:07 Warning Transport ";
  const std::string e2 = "2024/05/23 09:06:07 Error   Transport ";
  const std::string w2 = "2024/05/23 09:06:07 Warning Transport ";
  EXPECT_EQ(log.Text(), e + "bad message [67108865] from u\r\n" + e + "bad message [67108866] from u\r\n" + w +
                            "bad message [67108865] from u\r\n" + e2 + Again("5", "bad message [67108865] from u") +
                            "\r\n" + w2 + Again("1", "bad message [67108865] from u") + "\r\n" + e2 +
                            Again("1", "bad message [67108865] from u") + "\r\n");
}

// A flood, then a user's second failed login from the address that logged
// the first: its count is written within the minute without another try,
// and a count still held is written at the stop.
TEST(LogTallyTest, AnAddressCountOfAFailedLoginIsWrittenWithinAMinuteAndAtTheStop) {
  TallyLog log;
  const CLogHandle kept = log.Handle(kLogKernel).Kept();
  const std::shared_ptr<CLogTally> address = CLogTally::ForAddress("127.0.0.9");
  CLogTally session;
  for (int i = 0; i < 100000; ++i) session.Write(log.Handle().ByClient(), kLogError, "class 4 [%1]", "67108865");
  const std::string failed = "Пользователю chief не удалось войти в систему."_cp.data();
  log.Clock().Advance(1000);
  EXPECT_TRUE(address->WriteText(kept, kLogError, failed, "chief"));
  log.Clock().Advance(5000);
  EXPECT_FALSE(address->WriteText(kept, kLogError, failed, "chief")) << "the same address, the same user";
  log.Clock().Advance(54000);
  CLogTally::WriteDue();  // the flood's count
  EXPECT_EQ(log.Lines().size(), 3u);
  log.Clock().Advance(1000);
  CLogTally::WriteDue();
  const std::string count =
      FormatArgs("Сообщение повторилось ещё %1 раз с адреса %2: %3"_cp, "1", "127.0.0.9", failed);
  std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), count) << "within a minute of the first try";
  // Another try, counted, and the stop before its minute.
  log.Clock().Advance(1000);
  EXPECT_FALSE(address->WriteText(kept, kLogError, failed, "chief"));
  CLogTally::StopTimer();
  lines = log.Lines();
  EXPECT_EQ(lines.back(), count) << "the stop writes what the address's tally holds";
  EXPECT_EQ(lines, (std::vector<std::string>{"class 4 [67108865]", failed, Again("99999", "class 4 [67108865]"), count,
                                             count}));
}

// The timer thread itself: a count due by the clock is written within a
// tick or two, with no other line of its kind.
TEST(LogTallyTest, TheTimerThreadWritesACountThatIsDue) {
  TallyLog log;
  CLogTally tally;
  CLogTally::StartTimer();
  EXPECT_TRUE(tally.WriteText(log.Handle(), kLogError, "bad"));
  EXPECT_FALSE(tally.WriteText(log.Handle(), kLogError, "bad"));
  log.Clock().Advance(CLogTally::kCountEveryMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.Lines().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CLogTally::StopTimer();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"bad", Again("1", "bad")}));
}

TEST(LogTallyTest, AThousandKindsFromOneSourceLeaveSixteenLinesAndOneCountOfTheRest) {
  TallyLog log;
  const CLogHandle h = log.Handle(kLogKernel).ByClient();
  const std::string pattern = "От пользователя %1 получено недопустимое сообщение [%2]"_cp.data();
  CLogTally tally;
  int written = 0;
  for (int code = 0; code < 1000; ++code) written += tally.Write(h, kLogError, pattern, "oper", std::to_string(code));
  EXPECT_EQ(written, 16);
  // The lines that matter are kinds apart: a refusal of a right is still written.
  EXPECT_TRUE(tally.Write(h.Kept(), kLogWarning, "Пользователь %1 не имеет права подписи Депозитных Договоров"_cp,
                          "oper"));
  log.Clock().Advance(60000);
  CLogTally::WriteDue();
  for (int code = 0; code < 3; ++code) tally.Write(h, kLogError, pattern, "oper", std::to_string(2000 + code));
  tally.Flush();
  std::vector<std::string> expected;
  for (int code = 0; code < 16; ++code) expected.push_back(FormatArgs(pattern, "oper", std::to_string(code)));
  expected.push_back("Пользователь oper не имеет права подписи Депозитных Договоров"_cp.data());
  expected.push_back(FormatArgs("Не записано сообщений других видов: %1 (видов: %2)"_cp, "984", "984"));
  expected.push_back(FormatArgs("Не записано сообщений других видов: %1 (видов: %2)"_cp, "3", "3"));
  EXPECT_EQ(log.Lines(), expected);
}

// Strangers from 2,000 addresses, a new user name each: the burst, then a
// few lines a second, then one count a minute of how many lines from how
// many addresses and names; a known user's lines pass beside them.
TEST(LogTallyTest, StrangersShareOneBudgetWhateverTheirAddressesAndNames) {
  TallyLog log;
  const CLogHandle h = log.Handle(kLogKernel);
  int written = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string address = "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    const std::shared_ptr<CLogTally> tally = CLogTally::ForAddress(address);
    written += tally->WriteText(h.Kept().ByStranger(), kLogError,
                                FormatArgs("Пользователю %1 не удалось войти в систему."_cp, "x" + std::to_string(i)),
                                "x" + std::to_string(i));
  }
  EXPECT_EQ(written, 2000) << "each address's first line of its kind goes to the budget";
  EXPECT_TRUE(CLogTally::ForAddress("127.0.0.1")->WriteText(h.Kept(), kLogError,
                                                            "Пользователю chief не удалось войти в систему."_cp.data()));
  log.Clock().Advance(1000);
  for (int i = 0; i < 100; ++i)
    CLogTally::WriteStranger(h, kLogWarning, "Соединение закрыто: вход в систему не выполнен за 10 с"_cp.data());
  log.Clock().Advance(59000);
  CLogTally::WriteDue();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), size_t(CLogTally::kStrangerBurst + CLogTally::kStrangerLinesPerSecond + 2));
  EXPECT_EQ(lines[CLogTally::kStrangerBurst], "Пользователю chief не удалось войти в систему."_cp.data());
  EXPECT_EQ(lines.back(),
            FormatArgs("Сообщения клиентов до входа в систему не записаны: %1 (адресов: %2, имён пользователей: %3)"_cp,
                       std::to_string(2000 + 100 - CLogTally::kStrangerBurst - CLogTally::kStrangerLinesPerSecond),
                       std::to_string(2000 - CLogTally::kStrangerBurst),
                       std::to_string(2000 - CLogTally::kStrangerBurst)));
  // A stranger's line is never one that matters: past the day's limit it is not written.
  log.Logger().SetDailyLimit(log.Text().size() / 2);
  log.Clock().Advance(60000);
  EXPECT_TRUE(CLogTally::ForAddress("127.2.0.1")->WriteText(h.Kept().ByStranger(), kLogError, "stranger"));
  EXPECT_TRUE(CLogTally::ForAddress("127.0.0.1")->WriteText(h.Kept(), kLogError, "known"));
  const std::string text = log.Text();
  EXPECT_EQ(text.find("stranger"), std::string::npos);
  EXPECT_NE(text.find("known"), std::string::npos);
}

// A login's reads below (the user's row, its update) are a stranger's
// until the password proves right; from then on they are the user's and
// cost the strangers' budget nothing, so an operator who logs in often is
// never counted as a stranger.
TEST(LogTallyTest, ALoginWhosePasswordWasRightLeavesTheStrangersBudget) {
  TallyLog log;
  const CLogHandle h = log.Handle(kLogDatabase);
  const auto read = [&](int i) { h.Info("Запись [name = 'admin'] из таблицы User успешно прочитана %1"_cp, std::to_string(i)); };
  {
    const CLogTally::StrangerScope stranger("127.0.0.1", "admin");
    for (int i = 0; i < CLogTally::kStrangerBurst; ++i) read(i);
    read(-1);  // past the budget: counted
    CLogTally::StrangerScope::LeaveCurrent();
    CLogTally::StrangerScope::LeaveCurrent();  // once is enough
    for (int i = 0; i < 50; ++i) read(100 + i);
  }
  read(200);  // outside any scope
  log.Clock().Advance(60000);
  CLogTally::WriteDue();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), size_t(CLogTally::kStrangerBurst + 50 + 1 + 1));
  EXPECT_EQ(lines[CLogTally::kStrangerBurst].find(" -1"), std::string::npos) << lines[CLogTally::kStrangerBurst];
  EXPECT_EQ(lines.back(),
            FormatArgs("Сообщения клиентов до входа в систему не записаны: 1 (адресов: 1, имён пользователей: 1)"_cp));
}

// Failed logins of a name that exists from 2,000 addresses, each address
// trying again every minute, for twenty minutes on a day's limit of 64 KB:
// the failed logins' burst, then a few lines and one count a minute of the
// tries and addresses left out, whatever the number of addresses; the
// name's own user, whose password proved right from his address, has his
// failed login there written, and the reserve still takes his lines.
TEST(LogTallyTest, FailedLoginsOfANameFromManyAddressesTakeAFewLinesAMinute) {
  TallyLog log;
  log.Logger().SetDailyLimit(64 * 1024);
  const CLogHandle kept = log.Handle(kLogKernel).Kept();
  const std::string wrong(kWrongPassword);
  const std::string failed(kAdminFailed);
  auto try_from = [&](const std::string& address) { return FailedLoginFrom(kept, address); };
  auto address = [](int i) { return "127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
  int first_minute = 0;
  for (int i = 0; i < 2000; ++i) first_minute += try_from(address(i));
  EXPECT_EQ(first_minute, CLogTally::kFailedLoginBurst);
  log.Clock().Advance(60000);
  CLogTally::WriteDue();
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), size_t(CLogTally::kFailedLoginBurst + 1));
  // Its addresses, each with one try, are told in the count's own test.
  EXPECT_EQ(lines.back().rfind(
                FormatArgs("Неудачные попытки входа в систему не записаны: %1 (адресов: %2, имён пользователей: %3); "
                           "больше всего с адресов: "_cp,
                           "1996", "1996", "1"),
                0),
            0u)
      << lines.back();
  // Nineteen more minutes: a try from every address each minute.
  for (int minute = 0; minute < 19; ++minute) {
    for (int i = 0; i < 2000; ++i) try_from(address(i));
    log.Clock().Advance(60000);
    CLogTally::WriteDue();
  }
  const size_t flood_lines = log.Lines().size() - lines.size();
  EXPECT_LE(flood_lines, size_t(19 * (CLogTally::kFailedLoginLinesPerMinute + 1))) << "a few lines a minute";
  EXPECT_GE(flood_lines, 19u) << "a count a minute";
  // The user logs in from his own address; a failed login of his there is his.
  {
    const CLogTally::StrangerScope login("127.0.0.1", "admin");
    CLogTally::StrangerScope::LeaveCurrent();
  }
  kept.Info("Пользователь admin вошел в систему."_cp);
  EXPECT_EQ(try_from("127.0.0.1"), 2);
  lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"Пользователь admin вошел в систему."_cp.data(), wrong, failed}));
  EXPECT_EQ(log.Text().find("исчерпал запас"_cp), std::string::npos) << "the reserve was not spent";
}

// The count of the failed logins not written names, beside its totals,
// the ten addresses with the most of them, each with its count: of twelve
// addresses the ten with the most; and a brute force from one address
// after a flood of one try each from 5,000 others (more than the count
// tells apart) comes first, with every try of its own, in the same line.
TEST(LogTallyTest, TheFailedLoginsCountNamesTheAddressesWithTheMost) {
  TallyLog log;
  const CLogHandle kept = log.Handle(kLogKernel).Kept();
  auto try_from = [&](const std::string& address) { return FailedLoginFrom(kept, address); };
  // Tries from one address, its tally's count at once (as at its end).
  auto tries_from = [&](const std::string& address, int n) {
    for (int i = 0; i < n; ++i) try_from(address);
    CLogTally::ForAddress(address)->Flush();
  };
  auto count_line = [&] {
    log.Clock().Advance(60000);
    CLogTally::WriteDue();
    return log.Lines().back();
  };
  const auto totals = [](const char* tries, const char* addresses) {
    return FormatArgs(
        "Неудачные попытки входа в систему не записаны: %1 (адресов: %2, имён пользователей: %3); "
        "больше всего с адресов: "_cp,
        tries, addresses, "1");
  };
  // The budget's lines are spent first.
  int spent = 0;
  for (int i = 1; spent < CLogTally::kFailedLoginBurst; ++i) spent += try_from("192.0.2." + std::to_string(i));
  for (int i = 1; i <= 12; ++i) tries_from("10.0.0." + std::to_string(i), i);
  EXPECT_EQ(count_line(), totals("78", "12") +
                              "10.0.0.12 (12), 10.0.0.11 (11), 10.0.0.10 (10), 10.0.0.9 (9), 10.0.0.8 (8), "
                              "10.0.0.7 (7), 10.0.0.6 (6), 10.0.0.5 (5), 10.0.0.4 (4), 10.0.0.3 (3)");

  // The minute's two lines, then the flood and the brute force.
  for (int i = 1; spent < CLogTally::kFailedLoginBurst + CLogTally::kFailedLoginLinesPerMinute; ++i)
    spent += try_from("192.0.3." + std::to_string(i));
  for (int i = 0; i < 5000; ++i) try_from("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  tries_from("10.9.9.9", 40);
  const std::string line = count_line();
  const std::string first = totals("5040", "5001") + "10.9.9.9 (40), ";
  EXPECT_EQ(line.substr(0, first.size()), first);
  EXPECT_EQ(std::count(line.begin(), line.end(), '('), 11) << "the totals and ten addresses: " << line;
}

TEST(LogTallyTest, AnAddressKeepsItsTallyAcrossSessionsAndATextIsItsOwnKind) {
  const CLogHandle none{};
  const std::shared_ptr<CLogTally> first = CLogTally::ForAddress("192.0.2.7");
  EXPECT_EQ(CLogTally::ForAddress("192.0.2.7"), first) << "another session of the address";
  EXPECT_NE(CLogTally::ForAddress("192.0.2.8"), first);
  // Texts with a per cent sign are kinds of their own, written as they are.
  EXPECT_TRUE(first->WriteText(none, kLogError, "user a: 100% wrong"));
  EXPECT_FALSE(first->WriteText(none, kLogError, "user a: 100% wrong"));
  EXPECT_TRUE(first->WriteText(none, kLogError, "user b: 100% wrong"));
  // The addresses seen last are kept: one pushed out starts afresh.
  for (size_t i = 0; i < CLogTally::kMaxAddresses; ++i) (void)CLogTally::ForAddress("10.0.0." + std::to_string(i));
  EXPECT_NE(CLogTally::ForAddress("192.0.2.7"), first);
}

}  // namespace
