#include "common/log/log_tally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;
namespace fs = std::filesystem;

namespace {

TEST(LogTallyTest, FirstLineOfAKindThenItsCountEveryMinuteAndAtTheEnd) {
  char tmpl[] = "/tmp/tav_tally_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  platform::ManualClock clock{SYSTEMTIME{2024, 5, 4, 23, 9, 5, 7, 0}};
  platform::ScopedClock scoped{clock};
  CLogger logger;
  ASSERT_EQ(logger.Open(dir.c_str(), "tav"), S_OK);
  const CLogHandle h{&logger, kLogTransport};
  CLogTally tally;
  const std::string bad = "bad message [%1] from %2";
  EXPECT_TRUE(tally.Write(h, kLogError, bad, "67108865", "u"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(tally.Write(h, kLogError, bad, std::to_string(i), "u"));
  // Another kind has a first line of its own; the same pattern at another level is another kind.
  EXPECT_TRUE(tally.Write(h, kLogWarning, "refused [%1]", "5"));
  EXPECT_TRUE(tally.Write(h, kLogWarning, bad, "1", "u"));
  EXPECT_FALSE(tally.Write(h, kLogWarning, "refused [%1]", "6"));
  clock.Advance(59999);
  EXPECT_FALSE(tally.Write(h, kLogError, bad, "x", "u"));
  clock.Advance(1);
  EXPECT_TRUE(tally.Write(h, kLogError, bad, "2", "u")) << "a minute after the kind's last line";
  EXPECT_FALSE(tally.Write(h, kLogError, bad, "3", "u"));
  tally.Flush(h);
  tally.Flush(h);  // nothing more to count
  logger.Close();
  std::ifstream in(dir / "tav2024.05.23.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string e = "2024/05/23 09:05:07 Error   Transport ";
  const std::string e2 = "2024/05/23 09:06:07 Error   Transport ";
  const std::string w = "2024/05/23 09:05:07 Warning Transport ";
  const std::string w2 = "2024/05/23 09:06:07 Warning Transport ";
  const std::string again(std::string_view("Сообщение повторилось ещё %1 раз: %2"_cp));
  EXPECT_EQ(text.str(), e + "bad message [67108865] from u\r\n" + w + "refused [5]\r\n" + w +
                            "bad message [1] from u\r\n" +
                            e2 + FormatArgs(again, "1001", "bad message [67108865] from u") + "\r\n" + e2 +
                            "bad message [2] from u\r\n" + e2 +
                            FormatArgs(again, "1", "bad message [67108865] from u") + "\r\n" + w2 +
                            FormatArgs(again, "1", "refused [5]") + "\r\n");
  fs::remove_all(dir);
}

TEST(LogTallyTest, AnAddressKeepsItsTallyAcrossSessionsAndATextIsItsOwnKind) {
  const CLogHandle none{};
  const std::shared_ptr<CLogTally> first = CLogTally::ForAddress("192.0.2.7", none);
  EXPECT_EQ(CLogTally::ForAddress("192.0.2.7", none), first) << "another session of the address";
  EXPECT_NE(CLogTally::ForAddress("192.0.2.8", none), first);
  // Texts with a per cent sign are kinds of their own, written as they are.
  EXPECT_TRUE(first->WriteText(none, kLogError, "user a: 100% wrong"));
  EXPECT_FALSE(first->WriteText(none, kLogError, "user a: 100% wrong"));
  EXPECT_TRUE(first->WriteText(none, kLogError, "user b: 100% wrong"));
  // The addresses seen last are kept: one pushed out starts afresh.
  for (size_t i = 0; i < CLogTally::kMaxAddresses; ++i) (void)CLogTally::ForAddress("10.0.0." + std::to_string(i), none);
  EXPECT_NE(CLogTally::ForAddress("192.0.2.7", none), first);
}

}  // namespace
