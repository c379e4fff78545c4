// The server log: one process-wide logger that appends cp1251 text lines,
// each ended by CR LF, to one file per local calendar day named
// prefix + "YYYY.MM.DD" + ".log" in the log directory, and filters them by
// level and category masks. Components write through a CLogHandle (the
// logger and their own category), whose front-ends expand "%1".."%3".
//
// Lines are gathered in memory and written in one piece: at once for an
// Error or Fatal line (with every line before it), when the gathered text
// passes a size limit, at a rotation, at Flush, Close and process exit, and
// otherwise by the logger's own flushing thread about a quarter of a second
// after the first line of a batch, so that a quiet server's file is never
// stale for longer than that. A process killed outright (kill -9) loses at
// most the lines of that last interval that were below Error.
//
// A write the file refuses (a full disk) loses the lines it held: the first
// such loss says so once on the standard error stream (the service's
// journal; the log itself cannot), and the next write that the file takes
// starts on a line of its own and first says how many were lost since when. A
// day's file takes lines below Error, and the lines a client's input
// caused (kLogClient) at any level, up to a size limit (one line says when
// they stop), and the server's own Error and Fatal lines up to twice that
// size (one line again). The lines that matter (kLogKept: logins and their
// refusals, refusals of rights, ended sessions, start, stop, outages) have
// a reserve of their own, the size of the limit again, so no flood of
// other lines keeps them out; the next day's file starts afresh. A line
// that is a stranger's (kLogStranger, or written inside a
// CLogTally::StrangerScope) and not kept is written only while the
// strangers' budget allows (CLogTally::AdmitLine); otherwise it is counted.
//
// Threads: every operation may be called from any thread; the logger keeps
// all its state under one re-entrant lock, so lines never interleave and a
// day change switches the file once. CLogger::Instance is first called
// during static initialisation; CLogger::Release is the last step of the
// server's clean-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/sync/lock.h"
#include "common/time/date_time.h"

enum LogLevel : uint32_t { kLogInfo = 0, kLogWarning = 1, kLogError = 2, kLogFatal = 3 };

// Marks added to a level (its low byte is the level): how the day's limit
// counts the line.
inline constexpr uint32_t kLogKept = 0x100;    // a line that matters: written past the limit, out of its own reserve
inline constexpr uint32_t kLogClient = 0x200;  // caused by a client's input: stops at the limit whatever its level
// Caused by a peer that has not logged in (with kLogClient, never kLogKept):
// the tallies pass such lines through the strangers' budget of the whole
// process (CLogTally).
inline constexpr uint32_t kLogStranger = 0x400;

enum LogCategory : uint16_t {
  kLogCommon = 0,
  kLogKernel = 1,
  kLogQueue = 2,
  kLogDatabase = 3,
  kLogNet = 4,
  kLogTransport = 5,
  kLogNotify = 6,
  kLogGui = 7,
  kLogData = 8,
  kLogLog = 9,
  kLogDbms = 10,
  kLogSession = 11,
};

class ILogger {
 public:
  [[nodiscard]] virtual ResultCode Open(const char* directory, const char* prefix) = 0;
  virtual void Close() = 0;
  virtual void Reserved(uint32_t value) = 0;
  virtual void SetLevelMask(uint8_t mask) = 0;
  virtual void SetCategoryMask(uint32_t mask) = 0;
  virtual uint8_t GetLevelMask() const = 0;
  virtual uint32_t GetCategoryMask() const = 0;
  // One line: header, the text with any CR or LF inside it replaced by a
  // blank (so a text can never start a line of its own), CR LF.
  [[nodiscard]] virtual ResultCode Write(uint32_t level, uint16_t category, const char* text) = 0;
  // The pattern with "%1" (and "%2", "%3") replaced, then Write.
  virtual ResultCode Write1(uint32_t level, uint16_t category, const char* pattern, const char* a1) = 0;
  virtual ResultCode Write2(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2) = 0;
  virtual ResultCode Write3(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2,
                            const char* a3) = 0;

 protected:
  ~ILogger() = default;
};

class CLogger : public ILogger {
 public:
  CLogger();
  virtual ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // The process-wide logger, created on the first call.
  static CLogger* Instance();
  // Closes and destroys the process-wide logger.
  static void Release();

  [[nodiscard]] ResultCode Open(const char* directory, const char* prefix) override;
  void Close() override;
  void Reserved(uint32_t value) override;
  void SetLevelMask(uint8_t mask) override;
  void SetCategoryMask(uint32_t mask) override;
  uint8_t GetLevelMask() const override;
  uint32_t GetCategoryMask() const override;
  [[nodiscard]] ResultCode Write(uint32_t level, uint16_t category, const char* text) override;
  ResultCode Write1(uint32_t level, uint16_t category, const char* pattern, const char* a1) override;
  ResultCode Write2(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2) override;
  ResultCode Write3(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2,
                    const char* a3) override;

  [[nodiscard]] ResultCode OpenString(const std::string& directory, const std::string& prefix);
  [[nodiscard]] ResultCode WriteString(uint32_t level, uint16_t category, const std::string& text);

  bool IsEnabled(uint32_t level, uint16_t category) const;
  // True when the file's date lies one whole day or more before today.
  bool IsOutdated() const;
  // Directory + name of the file in use (or to be used).
  std::string GetFilePath() const;
  // The system's error number of the last open of a file that failed
  // (0 when the last open succeeded).
  int LastOpenError() const;
  // Writes the gathered lines to the file now.
  void Flush();
  // The system's error number of the last write to the file that fell
  // short (no space left, say); 0 when the last write took every byte.
  // The next write tries again (a failed one is told as the header says).
  int LastWriteError() const;
  // Writes the file refused so far (each cost lines); never lowered. With
  // last_error, the system's error number of the last of them.
  uint64_t FailedWrites(int* last_error = nullptr) const;
  // Whether the first lost line of a stretch is said on the standard error
  // stream (from the start; a program that reports a failed write of its
  // own, as a start does, turns it off until then).
  void TellLossesOnStderr(bool tell);
  // The size in bytes past which a day's file takes no more lines below
  // Error; 0: no limit.
  void SetDailyLimit(uint64_t bytes);
  // From now until the first Open that succeeds, lines are held in memory
  // (up to kHeldBytes) instead of starting a file named by the date alone
  // in the working folder, and go to the head of the opened file. For a
  // program that reads its settings, and so may log, before it knows where
  // its log goes.
  void HoldUntilOpen();

  // How long a line below Error may wait in memory, and how much text may
  // gather before it is written regardless.
  static constexpr std::chrono::milliseconds kFlushInterval{250};
  static constexpr size_t kFlushBytes = 64 * 1024;
  static constexpr uint64_t kDefaultDailyLimit = 500ull * 1024 * 1024;
  static constexpr size_t kHeldBytes = 64 * 1024;

 private:
  std::string BuildFileName(const eutil::CSystemTime& today);
  [[nodiscard]] ResultCode OpenFile(const std::string& path);
  void CloseFile();
  bool IsOutdated(const eutil::CSystemTime& today) const;
  void Rotate(const eutil::CSystemTime& today);
  void WritePending();
  void AppendLine(std::string& out, const SYSTEMTIME& now, uint32_t level, uint16_t category,
                  std::string_view text) const;
  // Whether a line of that size and level still fits today's file; the
  // first refusal of each kind gathers the line that says so.
  bool FitsDailyLimit(const SYSTEMTIME& now, uint32_t level, size_t size);
  void RequestFlush();
  void RunFlusher();

  std::string directory_;
  std::string prefix_;
  std::string file_name_;
  eutil::CSystemTime file_date_;
  uint8_t level_mask_ = 0xFF;
  uint32_t category_mask_ = 0xFFFFFFFFu;
  std::FILE* file_ = nullptr;
  // A day change whose file could not be opened: every later write tries
  // again, so the log does not stay closed for the rest of the day.
  bool reopen_pending_ = false;
  int open_error_ = 0;
  int write_error_ = 0;
  std::string line_;     // the line being written, kept to reuse its storage
  uint64_t daily_limit_ = kDefaultDailyLimit;
  uint64_t file_size_ = 0;  // bytes in the file of the day
  uint64_t kept_size_ = 0;  // of them, the kept lines' (written since the file was opened)
  bool detail_stopped_ = false;
  bool all_stopped_ = false;
  bool kept_stopped_ = false;
  // After a refused write: lines lost, and whether the file ends inside a line.
  uint64_t lost_lines_ = 0;
  bool cut_line_ = false;
  SYSTEMTIME lost_since_{};  // when the first of the lost lines was refused
  bool loss_told_ = false;   // the standard error stream has said so
  bool tell_losses_ = true;
  uint64_t failed_writes_ = 0;
  int failed_write_error_ = 0;

  std::string pending_;  // lines not yet in the file
  bool holding_ = false;  // HoldUntilOpen, until an Open succeeds
  std::string held_;      // the lines written meanwhile
  mutable CLock lock_;

  // The flushing thread, started with the first gathered line. Its flag and
  // signal have their own mutex, taken after lock_ and never before it.
  std::mutex flush_mutex_;
  std::condition_variable flush_signal_;
  bool flush_due_ = false;
  bool stopping_ = false;
  std::thread flusher_;
};

// The pattern scanned left to right: "%1", "%2", "%3" become a1, a2, a3,
// "%%" becomes "%", any other "%x" and a final "%" are copied.
std::string FormatArgs(std::string_view pattern, std::string_view a1 = {}, std::string_view a2 = {},
                       std::string_view a3 = {});

// A component's way into the log: the logger (not owned), its category
// and the marks (kLogKept, kLogClient) its lines carry.
struct CLogHandle {
  ILogger* logger = nullptr;
  uint16_t category = kLogCommon;
  uint32_t marks = 0;

  // The same handle for lines that matter, for lines a client caused, or for
// lines a peer caused before it logged in (to write through a tally).
  CLogHandle Kept() const { return {logger, category, marks | kLogKept}; }
  CLogHandle ByClient() const { return {logger, category, marks | kLogClient}; }
  CLogHandle ByStranger() const { return {logger, category, (marks & ~kLogKept) | kLogClient | kLogStranger}; }

  void Info(std::string_view pattern, std::string_view a1 = {}, std::string_view a2 = {},
            std::string_view a3 = {}) const;
  void Warning(std::string_view pattern, std::string_view a1 = {}, std::string_view a2 = {},
               std::string_view a3 = {}) const;
  void Error(std::string_view pattern, std::string_view a1 = {}, std::string_view a2 = {},
             std::string_view a3 = {}) const;
  void Fatal(std::string_view pattern, std::string_view a1 = {}, std::string_view a2 = {},
             std::string_view a3 = {}) const;
};

// While one lives, the lines its thread writes through a CLogger (below
// a fatal error) are held in it instead of written: its owner writes them
// as they were (Release) or leaves them out, having said what they said in
// a line of its own (Drop). At most its bound of lines (kMaxLines unless
// told) are held; later ones are left out. One thread's, on its stack; the
// destructor releases what it still holds. What it holds may be taken out
// (Take) and handed to another hold, of this thread or another (Put), to be
// written or left out there.
class CLineHold {
 public:
  static constexpr size_t kMaxLines = 16;
  struct Line {
    ILogger* logger;
    uint32_t level;
    uint16_t category;
    std::string text;
  };
  using LineList = std::vector<Line>;
  explicit CLineHold(size_t maxLines = kMaxLines);
  ~CLineHold();
  CLineHold(const CLineHold&) = delete;
  CLineHold& operator=(const CLineHold&) = delete;
  void Release();
  void Drop() { lines_.clear(); }
  // Leaves out what it holds but the lines that matter (kLogKept: an
  // outage, a stop), which stay to be written.
  void DropUnkept();
  // What it holds, taken out of it.
  LineList Take();
  // Lines taken from a hold, held after what this one holds (within its
  // bound).
  void Put(LineList lines);
  // The hold of the calling thread, or null.
  static CLineHold* Current();
  // Takes a line (the logger's Write).
  void Keep(ILogger* logger, uint32_t level, uint16_t category, const char* text);
  // The lines held so far, in their order: for an owner that writes them
  // in a way of its own (through a tally) before it drops them.
  const LineList& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
  size_t max_;
  CLineHold* outer_;
};

// Opens the process-wide log. On failure prints "Can not open LOG file "
// + directory + " " + prefix on standard output and throws CTavException
// with the result code and that text.
void OpenServerLog(const std::string& directory, const std::string& prefix);
