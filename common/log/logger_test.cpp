/*
 * Runs real loggers against a fresh temporary folder and compares the day files, mostly whole and
 * byte for byte, with the expected cp1251 text. A manual clock that starts at 2024/05/23 09:05:07
 * supplies the line stamps and file names, so a test crosses midnight or a day by moving it. Lines
 * below Error may still be in memory after a write, so a test makes them reach the file before
 * reading it: by Flush, Close, a later Error or Fatal line, the logger's destruction, or a wait
 * for the flushing thread. A full disk is imitated with the process's file size limit.
 */
#include "common/log/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "platform/clock.h"
#include "tests/support/captured_stderr.h"

using namespace tav::literals;
namespace fs = std::filesystem;

namespace {

// Binary mode hands over the bytes as stored, which the comparisons of CR LF and cp1251 text rely
// on. A file that cannot be opened reads as an empty string, so a comparison with "" does not tell
// an empty file from an absent one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own folder and clock. Loggers are locals of the test bodies, so they are
// closed and their flushing threads ended before TearDown removes the folder.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tav_logger_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Dir() const { return dir_.string(); }

  fs::path dir_;
  // SYSTEMTIME takes the day of the week before the day of the month: 4 is Thursday and 23 the
  // date. The clock is declared before scoped_, which is built from it and must be destroyed
  // first.
  platform::ManualClock clock_{SYSTEMTIME{2024, 5, 4, 23, 9, 5, 7, 0}};
  platform::ScopedClock scoped_{clock_};
};

// Pins the line layout: stamp, level padded to 7 characters, category padded to 9, text, CR LF.
// The first line carries second 07 and the rest 08, since the stamp is taken at the write and not
// at the flush.
TEST_F(LoggerTest, LogHandleWritesExactCp1251LinesWithCrLf) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const CLogHandle session{&logger, kLogSession};
  const CLogHandle db{&logger, kLogDatabase};
  session.Info("--- Старт ---------------------------------------------------"_cp);
  clock_.Advance(1000);
  // "%%" must come out as a single "%", and the byte 0x98, which cp1251 leaves unassigned, must
  // pass through unchanged.
  db.Warning("Ошибка %1 в таблице [%2]: 100%% (%3)"_cp, "E_DB_FAIL", "Участники"_cp, "\x98");
  session.Error("e");
  session.Fatal("f %1", "x");
  logger.Close();

  const std::string expected =
      std::string("2024/05/23 09:05:07 Info    Session   ") +
      std::string("--- Старт ---------------------------------------------------"_cp) + "\r\n" +
      "2024/05/23 09:05:08 Warning Database  " + std::string("Ошибка E_DB_FAIL в таблице [Участники]: 100% ("_cp) +
      "\x98)\r\n" + "2024/05/23 09:05:08 Error   Session   e\r\n" + "2024/05/23 09:05:08 Fatal   Session   f x\r\n";
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"), expected);
}

// A hold keeps its thread's lines out of the file until they are released
// (then in their order) or dropped; another thread's lines and a fatal
// error are written at once; an inner hold releases into the outer one.
TEST_F(LoggerTest, AHoldKeepsItsThreadsLinesUntilReleasedOrDropped) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const CLogHandle h{&logger, kLogDatabase};
  const fs::path file = dir_ / "tav2024.05.23.log";
  {
    // Held from here on this thread, so even an Error line, which normally goes to the file at
    // once, has to wait.
    CLineHold hold;
    h.Error("held one");
    std::thread([&] { h.Info("other thread"); }).join();
    h.Fatal("fatal");
    {
      // When this inner hold ends, the outer one is the current hold again and takes "held two".
      // That puts it between "held one" and "held three" when the outer hold is released.
      CLineHold inner;
      h.Warning("held two");
    }
    h.Info("held three");
    // Without this Flush, absent lines might merely be waiting in the logger's memory; after it,
    // their absence shows that they never reached the logger's buffer.
    logger.Flush();
    EXPECT_EQ(ReadFile(file),
              "2024/05/23 09:05:07 Info    Database  other thread\r\n"
              "2024/05/23 09:05:07 Fatal   Database  fatal\r\n");
    // Released before the next hold exists, so the three lines go to the logger itself. A hold
    // still alive around them would take them instead.
    hold.Release();
    CLineHold dropped;
    h.Error("dropped");
    dropped.Drop();
  }
  logger.Close();
  EXPECT_EQ(ReadFile(file),
            "2024/05/23 09:05:07 Info    Database  other thread\r\n"
            "2024/05/23 09:05:07 Fatal   Database  fatal\r\n"
            "2024/05/23 09:05:07 Error   Database  held one\r\n"
            "2024/05/23 09:05:07 Warning Database  held two\r\n"
            "2024/05/23 09:05:07 Info    Database  held three\r\n");
}

// The independent reading of a cp1251 file: iconv's UTF-8 form of it.
std::string LogIconvToUtf8(const fs::path& p) {
  std::string out;
  // If the pipe does not open, the result stays empty and the caller's comparison fails, so a
  // machine without a working iconv does not pass unnoticed.
  if (FILE* pipe = popen(("iconv -f CP1251 -t UTF-8 " + p.string()).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

TEST_F(LoggerTest, RussianLinesReadBackThroughIconv) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  CLogHandle{&logger, kLogSession}.Info("Разорвано соединение с пользователем %1"_cp, "Ёлкин"_cp);
  logger.Close();
  EXPECT_EQ(LogIconvToUtf8(dir_ / "tav2024.05.23.log"),
            "2024/05/23 09:05:07 Info    Session   Разорвано соединение с пользователем Ёлкин\r\n");
}

// A user name or other outside text could carry a line break followed by a well-formed header. CR
// and LF become one blank each, so "bob\r\n2024" turns into "bob", two blanks and "2024" on the
// same line.
TEST_F(LoggerTest, TextCannotForgeASecondLine) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const CLogHandle h{&logger, kLogNet};
  h.Info("user %1 logged in", "bob\r\n2024/05/23 09:05:07 Info    Session   admin logged in");
  (void)logger.Write(kLogInfo, kLogNet, "a\nb\rc %1 %%");
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"),
            "2024/05/23 09:05:07 Info    Net       user bob  2024/05/23 09:05:07 Info    Session   admin logged in "
            "logged in\r\n"
            "2024/05/23 09:05:07 Info    Net       a b c %1 %%\r\n");
}

// The clock starts half a second before the new year, and 600 ms later it reads 00:00:00.100 on
// 2025/01/01. Day, month and year all change, so comparing just the day number would not be enough
// to detect a later date.
TEST_F(LoggerTest, WritesOnEitherSideOfMidnightLandInTwoFiles) {
  clock_.Set(SYSTEMTIME{2024, 12, 0, 31, 23, 59, 59, 500});
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "before"), S_OK);
  clock_.Advance(600);
  // Moving the clock does not switch the file; the next write does. IsOutdated is therefore true
  // here and false again after that write.
  EXPECT_TRUE(logger.IsOutdated());
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "after"), S_OK);
  EXPECT_FALSE(logger.IsOutdated());
  EXPECT_EQ(logger.GetFilePath(), Dir() + "/tav2025.01.01.log");
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.12.31.log"), "2024/12/31 23:59:59 Info    Common    before\r\n");
  EXPECT_EQ(ReadFile(dir_ / "tav2025.01.01.log"), "2025/01/01 00:00:00 Info    Common    after\r\n");
}

// Rotation needs a file date before today. With the clock two days back the file of the 23rd lies
// in the future, so writing goes on there and no file of the 21st is started.
TEST_F(LoggerTest, AClockSetBackNeverRotates) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  clock_.Advance(-2 * 86400000LL);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "x"), S_OK);
  EXPECT_EQ(logger.GetFilePath(), Dir() + "/tav2024.05.23.log");
}

// An open that fails during rotation must not close the log for the rest of the day. The write
// that meets the failure returns an error and its line is gone; the following write opens the file
// of the same date and succeeds.
TEST_F(LoggerTest, FailedReopenAtDayChangeIsRetriedOnTheNextWrite) {
  const fs::path sub = dir_ / "log";
  fs::create_directory(sub);
  CLogger logger;
  ASSERT_EQ(logger.Open(sub.c_str(), "tav"), S_OK);
  // The open file can be unlinked on this platform, and with its folder gone the file for the 24th
  // has nowhere to be created.
  fs::remove_all(sub);  // the next day's file cannot be created
  clock_.Advance(86400000LL);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "lost"), E_L_LOG_NOT_OPENED);
  fs::create_directory(sub);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "kept"), S_OK) << "same day, the log opens again";
  logger.Close();
  EXPECT_EQ(ReadFile(sub / "tav2024.05.24.log"), "2024/05/24 09:05:07 Info    Common    kept\r\n");
}

// An explicit Close differs from a failed rotation: writes on the same day are refused and do not
// reopen the file, while a change of date opens the next one.
TEST_F(LoggerTest, AfterCloseTheSameDayStaysClosedAndALaterDayReopens) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  logger.Close();
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "x"), E_L_LOG_NOT_OPENED);
  clock_.Advance(86400000LL);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "y"), S_OK);
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"), "");
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.24.log"), "2024/05/24 09:05:07 Info    Common    y\r\n");
}

// A second Open succeeds without switching files. It replaces the directory and prefix used to
// build names, so GetFilePath already reports the new name while lines still go to the old file,
// and the new names take effect at the next rotation.
TEST_F(LoggerTest, OpenWhileOpenKeepsTheOpenFile) {
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  EXPECT_EQ(logger.Open(other.c_str(), "srv"), S_OK);
  EXPECT_EQ(logger.GetFilePath(), other.string() + "/srv2024.05.23.log") << "the names are updated";
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "still here"), S_OK);
  clock_.Advance(86400000LL);
  EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "next day"), S_OK);
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"), "2024/05/23 09:05:07 Info    Common    still here\r\n");
  EXPECT_FALSE(fs::exists(other / "srv2024.05.23.log"));
  EXPECT_EQ(ReadFile(other / "srv2024.05.24.log"), "2024/05/24 09:05:07 Info    Common    next day\r\n");
}

TEST_F(LoggerTest, DirectoryFormsAndWriteBeforeOpen) {
  const fs::path cwd = fs::current_path();
  // Relative directories resolve against the working folder, so it is moved into the temporary
  // one, and moved back at the end before TearDown removes that folder.
  fs::current_path(dir_);
  fs::create_directory("log");
  {
    // The inner scope destroys the loggers, which writes out "early" before the file is read
    // below.
    CLogger a, b;
    ASSERT_EQ(a.Open("log", "tav"), S_OK);
    ASSERT_EQ(b.Open("log/", "tav"), S_OK);
    EXPECT_EQ(a.GetFilePath(), "log/tav2024.05.23.log");
    EXPECT_EQ(b.GetFilePath(), "log/tav2024.05.23.log");
    CLogger c;
    ASSERT_EQ(c.Open("", "tav"), S_OK);
    EXPECT_EQ(c.GetFilePath(), "tav2024.05.23.log");
    // With no directory and no prefix the name is just the date and extension, created in the
    // working folder. HoldUntilOpen exists to avoid this file, as the next test shows.
    CLogger d;  // never opened: the first write names the file by the date alone
    EXPECT_EQ(d.Write(kLogInfo, kLogCommon, "early"), S_OK);
    EXPECT_EQ(d.GetFilePath(), "2024.05.23.log");
  }
  EXPECT_TRUE(fs::exists("log/tav2024.05.23.log"));
  EXPECT_TRUE(fs::exists("tav2024.05.23.log"));
  EXPECT_EQ(ReadFile("2024.05.23.log"), "2024/05/23 09:05:07 Info    Common    early\r\n");
  fs::current_path(cwd);
}

TEST_F(LoggerTest, LinesHeldUntilOpenGoToTheHeadOfTheOpenedFile) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  fs::create_directory("log");
  {
    CLogger logger;
    logger.HoldUntilOpen();
    EXPECT_EQ(logger.Write(kLogFatal, kLogKernel, "early"), S_OK);
    EXPECT_FALSE(fs::exists("2024.05.23.log")) << "no file of the date alone";
    // A failed Open must neither end the holding nor discard what is held; the next line is still
    // accepted and kept behind the first.
    ASSERT_NE(logger.Open("no/such/folder", "tav"), S_OK);
    EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "still held"), S_OK);
    ASSERT_EQ(logger.Open("log", "tav"), S_OK);
    EXPECT_EQ(logger.Write(kLogInfo, kLogCommon, "opened"), S_OK);
  }
  EXPECT_EQ(ReadFile("log/tav2024.05.23.log"),
            "2024/05/23 09:05:07 Fatal   Kernel    early\r\n"
            "2024/05/23 09:05:07 Info    Common    still held\r\n"
            "2024/05/23 09:05:07 Info    Common    opened\r\n");
  EXPECT_FALSE(fs::exists("2024.05.23.log"));
  fs::current_path(cwd);
}

TEST_F(LoggerTest, LevelAndCategoryWordsAndMasks) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  EXPECT_EQ(logger.GetLevelMask(), 0xFF);
  EXPECT_EQ(logger.GetCategoryMask(), 0xFFFFFFFFu);
  struct Case {
    uint32_t level;
    uint16_t category;
  };
  // The masks have one bit per value: 8 for levels, 32 for categories. Level 5 and categories 12
  // and 31 have a bit but no name, so they are written with question marks; levels 8, 31 and 32
  // and categories 32 and 999 have no bit and are filtered out. A filtered line still returns
  // S_OK.
  const Case cases[] = {{5, kLogCommon}, {8, kLogCommon}, {31, kLogCommon}, {32, kLogCommon},    {0, 12},
                        {0, 31},         {0, 32},         {0, 999},         {kLogInfo, kLogDbms}};
  for (const auto& c : cases) EXPECT_EQ(logger.Write(c.level, c.category, "m"), S_OK);
  const uint32_t mask = logger.GetCategoryMask();
  // Bit 10, 0x400, belongs to kLogDbms (10), so clearing it hides that category and leaves
  // Database visible.
  logger.SetCategoryMask(mask & ~0x400u);
  (void)logger.Write(kLogInfo, kLogDbms, "hidden");
  (void)logger.Write(kLogInfo, kLogDatabase, "shown");
  logger.SetCategoryMask(mask);
  // Keeps bit 0, Info, alone; a Warning needs bit 1.
  logger.SetLevelMask(0x01);
  (void)logger.Write(kLogWarning, kLogCommon, "hidden");
  logger.Reserved(7);
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"),
            "2024/05/23 09:05:07 ??????? Common    m\r\n"
            "2024/05/23 09:05:07 Info    ????????? m\r\n"
            "2024/05/23 09:05:07 Info    ????????? m\r\n"
            "2024/05/23 09:05:07 Info    DBMS      m\r\n"
            "2024/05/23 09:05:07 Info    Database  shown\r\n");
}

TEST(FormatArgsTest, Expansion) {
  struct Case {
    const char* pattern;
    std::string expected;
  };
  // The scan takes two characters at a time after a "%": in "%%1" the pair "%%" gives "%" and the
  // "1" is then plain text, hence "%1" and not "%X".
  const Case cases[] = {
      {"a%1b%%c%4%", "aXb%c%4%"}, {"%1%2%3", "XYZ"}, {"%3-%1", "Z-X"}, {"%", "%"}, {"%%1", "%1"},
      {"100%", "100%"},           {"", ""},          {"%0%a", "%0%a"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatArgs(c.pattern, "X", "Y", "Z"), c.expected) << c.pattern;
  EXPECT_EQ(FormatArgs("%1", "%2", "no"), "%2") << "arguments are not expanded again";
}

// A placeholder beyond the arguments given stays as text: Write1 leaves "%2" standing and does not
// blank it. A null pattern with a null argument gives a line with an empty text and a full header.
TEST_F(LoggerTest, PositionalWritesUseOnlyTheirArguments) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  logger.Write1(kLogInfo, kLogKernel, "%1 and %2", "x");
  logger.Write2(kLogInfo, kLogKernel, "%1 and %2 and %3", "x", "y");
  logger.Write3(kLogInfo, kLogKernel, "%3%2%1%", "x", "y", "z");
  logger.Write1(kLogInfo, kLogKernel, nullptr, nullptr);
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"),
            "2024/05/23 09:05:07 Info    Kernel    x and %2\r\n"
            "2024/05/23 09:05:07 Info    Kernel    x and y and %3\r\n"
            "2024/05/23 09:05:07 Info    Kernel    zyx%\r\n"
            "2024/05/23 09:05:07 Info    Kernel    \r\n");
}

// The fixed clock makes the start of every line the same, so a torn or mixed line shows at its
// head or tail. The total of 4 * 500 = 2000 also catches lost lines; the order between threads is
// left open.
TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&logger, t] {
      const CLogHandle h{&logger, kLogTransport};
      for (int i = 0; i < kLines; ++i) h.Info("thread %1 line %2 ..........", std::to_string(t), std::to_string(i));
    });
  for (auto& th : threads) th.join();
  logger.Close();
  std::istringstream in(ReadFile(dir_ / "tav2024.05.23.log"));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // Checked before the tail: a matching head guarantees at least 12 characters, without which
    // size() - 12 would wrap round and substr would throw.
    ASSERT_EQ(line.rfind("2024/05/23 09:05:07 Info    Transport thread ", 0), 0u) << line;
    // getline removes the LF and leaves the CR, so the tail is a blank, ten dots and CR: 12
    // characters.
    ASSERT_EQ(line.substr(line.size() - 12), " ..........\r") << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Lines below Error reach the file of a log that stays open and idle, in
// their order; an Error or Fatal line is there as soon as it is written,
// after every line before it.
TEST_F(LoggerTest, LinesReachTheOpenFileInOrderErrorsAtOnce) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const fs::path file = dir_ / "tav2024.05.23.log";
  const CLogHandle h{&logger, kLogQueue};
  h.Info("one");
  h.Warning("two");
  h.Error("three");
  const std::string three =
      "2024/05/23 09:05:07 Info    Queue     one\r\n"
      "2024/05/23 09:05:07 Warning Queue     two\r\n"
      "2024/05/23 09:05:07 Error   Queue     three\r\n";
  EXPECT_EQ(ReadFile(file), three);
  h.Info("four");
  h.Fatal("five");
  const std::string five = three +
                           "2024/05/23 09:05:07 Info    Queue     four\r\n"
                           "2024/05/23 09:05:07 Fatal   Queue     five\r\n";
  EXPECT_EQ(ReadFile(file), five);

  h.Info("six");
  h.Warning("seven");
  const std::string seven = five +
                            "2024/05/23 09:05:07 Info    Queue     six\r\n"
                            "2024/05/23 09:05:07 Warning Queue     seven\r\n";
  // The idle log writes them on its own: waited for, never slept on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(file) != seven && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(file), seven);
}

// The file size limit of the process stands in for a full disk: a write
// past it is cut short, the next ones fail, until the limit is raised.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG instead, so
    // it has to be set before the limit is lowered and restored after the limit is raised.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Lowers the soft limit and leaves the hard one, since an unprivileged process could not raise
    // a lowered hard limit again. The limit holds for every file the process writes while it
    // lasts.
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { Lift(); }
  // May run twice, once by the test and once by the destructor; the second call sets the same
  // values again.
  void Lift() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

using tavtest::CapturedStderr;

// The file refuses writes from 09:05:07 until 09:07:07 and takes them again
// twice: the loss is said once on the standard error stream per stretch,
// and the file's next line counts the lines lost and says since when. The
// line the file took only the start of is taken back: no torn line stays.
TEST_F(LoggerTest, AfterAFailedWriteTheNextLineStartsOnItsOwnAndTheLossIsCountedAndToldOnce) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const CLogHandle h{&logger, kLogNet};
  const std::string one = "2024/05/23 09:05:07 Error   Net       one\r\n";
  CapturedStderr err;
  {
    // Room for the whole first line and 10 bytes of the second, so the write of "two is cut" falls
    // short and does not fail outright.
    FileSizeLimit full(one.size() + 10);
    h.Error("one");
    h.Error("two is cut");
    clock_.Advance(60000);
    // As an Info line it is gathered and then refused together with "four". The count goes by
    // lines, not by writes: "two is cut", "three" and "four" make 3.
    h.Info("three");
    h.Error("four");
    clock_.Advance(60000);
    full.Lift();
    h.Error("five");
  }
  const std::string said_first = err.Read();
  {
    // With the limit at the file's present size not one byte fits, so this stretch begins with a
    // write refused whole. The size is exact because "five" is an Error line and already in the
    // file.
    FileSizeLimit full(ReadFile(dir_ / "tav2024.05.23.log").size());
    h.Error("six");
    h.Error("seven");
    full.Lift();
    h.Error("eight");
  }
  logger.Close();
  const std::string said = said_first + err.Read();
  err.Restore();
  // "File too large" is the system's text for EFBIG, the error a write past RLIMIT_FSIZE gives.
  const std::string head = std::string(program_invocation_short_name) + ": the log file " + Dir() +
                           "/tav2024.05.23.log cannot be written (File too large) since ";
  const std::string tail = ": its lines are lost until it can be, then the log says how many\n";
  EXPECT_EQ(said_first, head + "2024/05/23 09:05:07" + tail);
  EXPECT_EQ(said, said_first + head + "2024/05/23 09:07:07" + tail);
  // The loss report is stamped with the time writing resumed, 09:07:07, and names the time of the
  // first lost line in its text, 09:05:07 for the first stretch.
  const std::string lost = "2024/05/23 09:07:07 Warning Log       " +
                           std::string("Не записано строк журнала из-за ошибки записи: "_cp);
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"),
            one + lost + std::string("3 (с 2024/05/23 09:05:07)"_cp) + "\r\n" +
                "2024/05/23 09:07:07 Error   Net       five\r\n" + lost +
                std::string("2 (с 2024/05/23 09:07:07)"_cp) + "\r\n" +
                "2024/05/23 09:07:07 Error   Net       eight\r\n");
}

TEST_F(LoggerTest, PastTheDailyLimitDetailStopsWithOneLineAndTheNextDayStartsAfresh) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const std::string line = "2024/05/23 09:05:07 Info    Common    0123456789\r\n";  // 50 bytes
  // The limit is 4 * 50 = 200 bytes. Four lines fill it exactly and are taken; the fifth is
  // refused and brings the stop line, and the other five vanish without a word.
  logger.SetDailyLimit(4 * line.size());
  const CLogHandle h{&logger, kLogCommon};
  for (int i = 0; i < 10; ++i) h.Info("0123456789");
  h.Error("still written");
  h.Warning("not written");
  logger.Flush();
  const std::string stop = "2024/05/23 09:05:07 Warning Log       " +
                           std::string("Журнал за день достиг предела в 200 байт: сообщения ниже уровня Error "
                                       "не записываются до следующего дня"_cp) +
                           "\r\n";
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"),
            line + line + line + line + stop + "2024/05/23 09:05:07 Error   Common    still written\r\n");
  // Errors stop too once the file holds twice the limit.
  for (int i = 0; i < 20; ++i) h.Error("0123456789");
  logger.Flush();
  const std::string full = ReadFile(dir_ / "tav2024.05.23.log");
  // The line announcing the full stop is itself written past the doubled limit of 400 bytes, so
  // 200 spare bytes are allowed for it.
  EXPECT_LE(full.size(), 2 * 4 * line.size() + 200);
  // Cuts out the last line: the closing CR LF begins at size() - 2, so a search back from size() -
  // 3 finds the one that ends the line before.
  EXPECT_EQ(full.substr(full.rfind("\r\n", full.size() - 3) + 2),
            "2024/05/23 09:05:07 Warning Log       " +
                std::string("Журнал за день достиг предела: запись остановлена до следующего дня"_cp) + "\r\n");
  clock_.Advance(86400000LL);
  h.Info("next day");
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.24.log"), "2024/05/24 09:05:07 Info    Common    next day\r\n");
}

TEST_F(LoggerTest, ClientLinesStopAtTheLimitAndTheLinesThatMatterHaveAReserveOfTheirOwn) {
  CLogger logger;
  ASSERT_EQ(logger.Open(Dir().c_str(), "tav"), S_OK);
  const std::string head = "2024/05/23 09:05:07 ";
  const std::string client = head + "Error   Common    0123456789\r\n";  // 50 bytes
  const std::string kept = head + "Warning Common    0123456789\r\n";
  logger.SetDailyLimit(4 * client.size());
  const CLogHandle h{&logger, kLogCommon};
  // These are Error lines, yet they stop at 200 bytes like detail because a client caused them.
  // The server's own Error after them is still written.
  for (int i = 0; i < 10; ++i) h.ByClient().Error("0123456789");
  h.Error("still written");
  // The reserve is another 200 bytes, counted apart from the rest of the file: four kept lines of
  // 50 bytes fit although the file is already past its limit, and the fifth brings the reserve's
  // own stop line.
  for (int i = 0; i < 10; ++i) h.Kept().Warning("0123456789");
  h.Info("not written");
  h.ByClient().Error("not written");
  logger.Flush();
  const std::string detail_stop = head + "Warning Log       " +
                                  std::string("Журнал за день достиг предела в 200 байт: сообщения ниже уровня "
                                              "Error не записываются до следующего дня"_cp) +
                                  "\r\n";
  const std::string kept_stop = head + "Warning Log       " +
                                std::string("Журнал за день исчерпал запас для важных сообщений: они не "
                                            "записываются до следующего дня"_cp) +
                                "\r\n";
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"), client + client + client + client + detail_stop + head +
                                                      "Error   Common    still written\r\n" + kept + kept + kept +
                                                      kept + kept_stop);
  // The next day both budgets start afresh.
  clock_.Advance(86400000LL);
  h.Kept().Info("next day");
  h.ByClient().Warning("next day");
  logger.Close();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.24.log"),
            "2024/05/24 09:05:07 Info    Common    next day\r\n2024/05/24 09:05:07 Warning Common    next day\r\n");
}

TEST_F(LoggerTest, OpenServerLogFailureThrowsAndPrints) {
  const std::string missing = Dir() + "/no/such/dir";
  testing::internal::CaptureStdout();
  try {
    OpenServerLog(missing, "tav");
    ADD_FAILURE() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_L_CANNOT_OPEN_LOG);
    EXPECT_EQ(std::string(e.what()), "Can not open LOG file " + missing + " tav");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not open LOG file " + missing + " tav\n");
  // The file it tried and the system's reason, for the start-up's own line.
  EXPECT_EQ(CLogger::Instance()->GetFilePath(), missing + "/tav2024.05.23.log");
  EXPECT_EQ(CLogger::Instance()->LastOpenError(), ENOENT);

  OpenServerLog(Dir(), "tav");
  EXPECT_EQ(CLogger::Instance()->LastOpenError(), 0);
  CLogHandle{CLogger::Instance(), kLogSession}.Info("up");
  // Closes the process-wide logger, so the Info line is in the file before it is read and no
  // logger is left pointing into the folder TearDown removes.
  CLogger::Release();
  EXPECT_EQ(ReadFile(dir_ / "tav2024.05.23.log"), "2024/05/23 09:05:07 Info    Session   up\r\n");
}

}  // namespace
