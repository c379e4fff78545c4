// What one source of input (an operator session, or a remote address that
// many short sessions share) has made the log say of each kind of bad
// input: the first line of a kind is written, later ones are only counted,
// and a kind's count is written as a line of its own a minute after the
// kind's last line (by the tally timer, whether or not the kind comes
// again), when the source ends (Flush, and the tally's end) and at the
// server's stop (StopTimer). So a source that sends the same bad input
// without end costs the log a line a minute, whatever its rate.
//
// A kind is the line's whole text (or a text of its own, WriteAs) with its
// level and the handle's marks. A source keeps kMaxKinds kinds apart (of
// the lines that matter, kLogKept, and of the others, each on their own);
// the lines of any further kind are not written: one line says, a minute
// after the first of them, how many lines of how many other kinds were left
// out. The count line names the first line of its kind and carries its
// marks; an address's count line names the address too.
//
// What strangers cause (the lines marked kLogStranger: peers that have not
// logged in) has one budget for the whole process, whatever the number of
// their addresses and names: kStrangerLinesPerSecond lines a second (with a
// burst of kStrangerBurst); past it, lines are counted, and one line a
// minute says how many lines from how many addresses and user names were
// left out. Such lines are never kept (kLogKept), so they never draw on the
// day's reserve.
//
// A kept line an address's tally writes about a user name (WriteText,
// WriteAs with a name: a failed login of a user that exists) is one of
// that name's failed logins. Where the name's password has proved right
// from that address (StrangerScope::LeaveCurrent notes the pair among the
// proven logins, tav::security::ProvenLogins), it is written as the
// address's other lines are. From any other address, it has one budget for
// the whole process, whatever the number of addresses and names:
// kFailedLoginLinesPerMinute lines a minute (with a burst of
// kFailedLoginBurst); past it, its lines are counted, and one line a
// minute (kept) says how many tries from how many addresses and of how
// many names were left out, and names the kTopAddresses addresses with the
// most of those tries, each with its count (told apart among the
// kMaxAddresses addresses with the most, so a flood from many addresses
// hides no address that tries more than they do). So a flood of wrong
// passwords under a real name takes a few hundred bytes a minute of the
// day's reserve, its user still has his own lines there, and the address
// of a brute force beside it is in the log.
//
// The process keeps the tallies of the kMaxAddresses addresses seen last
// (ForAddress), so a peer that reconnects for every attempt is counted as
// one; an address pushed out has its counts written.
//
// Each kind keeps the handle its lines came through; the logger of a
// handle must outlive the counts a tally holds (a logger that ends drops
// them: ForgetLogger).
//
// Threads: any; a tally keeps its state under its own mutex and writes
// outside it. The timer is one thread of the process (StartTimer,
// StopTimer); WriteDue does its work once, for tests that move the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/log/logger.h"

class CLogTally {
 public:
  // How long after a kind's last line its count is written.
  static constexpr int64_t kCountEveryMs = 60000;
  // Kinds a source keeps apart (of kept lines, and of others).
  static constexpr size_t kMaxKinds = 16;
  static constexpr size_t kMaxAddresses = 1024;
  // The strangers' budget for the whole process.
  static constexpr int64_t kStrangerLinesPerSecond = 4;
  static constexpr int64_t kStrangerBurst = 20;
  // The failed logins' budget for the whole process (kept lines).
  static constexpr int64_t kFailedLoginLinesPerMinute = 2;
  static constexpr int64_t kFailedLoginBurst = 8;
  // Addresses the failed logins' count names.
  static constexpr size_t kTopAddresses = 10;
  // Addresses, names and kinds a count tells apart; past it the figure ends with "+".
  static constexpr size_t kMaxDistinct = 65536;
  // How often the timer looks for counts that are due.
  static constexpr int64_t kTimerTickMs = 1000;

  CLogTally();
  ~CLogTally();  // writes what it still counts
  CLogTally(const CLogTally&) = delete;
  CLogTally& operator=(const CLogTally&) = delete;

  // The peer's address of the source: told in the strangers' count (and,
  // for an address's tally, in its count lines).
  void SetAddress(const std::string& address);

  // The line of pattern and arguments through log at level (LogLevel with
  // its marks), when it is the first of its kind or its kind was quiet for
  // a minute; otherwise counted. True when the line was written (or, for a
  // stranger's line, handed to the strangers' budget).
  bool Write(const CLogHandle& log, uint32_t level, std::string_view pattern, std::string_view a1 = {},
             std::string_view a2 = {}, std::string_view a3 = {});
  // The same for a whole text, and for a text of a kind named apart (kind:
  // any text that tells the kinds apart). name: the user name the line is
  // about, told apart in the strangers' count (with a kept line of an
  // address's tally: a failed login of that name).
  // ends_try: the line is the last of a failed login (its tries are
  // counted by these lines).
  bool WriteText(const CLogHandle& log, uint32_t level, std::string_view text, std::string_view name = {},
                 bool ends_try = false);
  bool WriteAs(const CLogHandle& log, uint32_t level, std::string_view kind, std::string_view text,
               std::string_view name = {}, bool ends_try = false);
  // Writes every count the tally holds.
  void Flush();

  // The tally of a remote address, shared by its sessions.
  static std::shared_ptr<CLogTally> ForAddress(const std::string& address);

  // A line a stranger caused, outside any tally: through the strangers'
  // budget (the handle's marks made a stranger's).
  static void WriteStranger(const CLogHandle& log, uint32_t level, std::string_view text,
                            std::string_view address = {}, std::string_view name = {});

  // While one lives, the lines its thread writes that are not kept (those
  // of the layers below, such as the database's reads of a login's user)
  // are a stranger's of that address and name. One thread's, on its stack.
  class StrangerScope {
   public:
    StrangerScope(std::string_view address, std::string_view name);
    ~StrangerScope();
    StrangerScope(const StrangerScope&) = delete;
    StrangerScope& operator=(const StrangerScope&) = delete;
    // Ends the thread's innermost scope before its end: the peer has just
    // shown who it is (a login's password was right), and what the rest
    // of its work logs is a user's, no stranger's; the scope's name has
    // logged in from its address: the pair is a proven login's
    // (tav::security::ProvenLogins), and its failed logins there are its
    // user's.
    static void LeaveCurrent();

   private:
    friend class CLogTally;
    std::string address_;
    std::string name_;
    const StrangerScope* outer_;
    bool left_ = false;
  };
  // The logger's question for each line: false when the line is a
  // stranger's (by its marks or the thread's scope) and the strangers'
  // budget is spent, so it is only counted.
  static bool AdmitLine(const ILogger* logger, uint16_t category, uint32_t level);

  // Writes every count that is due now (by the process clock).
  static void WriteDue();
  // Writes every count of every tally and the strangers' count.
  static void WriteAll();
  // The timer thread: started once the log is open; StopTimer ends it and
  // writes every count still held (the server's stop).
  static void StartTimer();
  static void StopTimer();
  // Drops every count whose lines went to logger (a logger that ends).
  static void ForgetLogger(const ILogger* logger);
  // Writes this tally's counts due at now (every one when all).
  void WriteDueAt(int64_t now, bool all);

 private:
  struct Kind {
    std::string key;  // the kind's text
    uint32_t level = 0;
    CLogHandle log;
    std::string first;  // the first line's text, cut to kFirstChars
    std::string name;
    bool ends_try = false;
    uint64_t count = 0;
    int64_t last_ms = 0;  // when its last line was written
  };
  // The lines of kinds past kMaxKinds, of one class (kept or not).
  struct Others {
    uint64_t lines = 0;
    std::unordered_set<uint64_t> kinds;
    bool saturated = false;
    uint32_t level = 0;
    CLogHandle log;
    int64_t since_ms = 0;  // when the first of them came
  };
  // A line to write once the tally's lock is left.
  struct Line {
    CLogHandle log;
    uint32_t level = 0;
    std::string text;
    std::string name;
    uint64_t lines = 1;  // the lines it stands for (a count line: its count)
    bool ends_try = false;
  };
  static constexpr size_t kFirstChars = 200;

  bool Note(const CLogHandle& log, uint32_t level, std::string_view key, std::string_view name, bool ends_try,
            const std::function<std::string()>& line);
  // Takes the counts that are due at now (all of them when all), as lines.
  void TakeCounts(int64_t now, bool all, std::vector<Line>& out);
  Line CountLine(const Kind& kind) const;
  Line OthersLine(const Others& others) const;
  void Emit(const std::vector<Line>& lines) const;
  // shared: the line comes from an address's tally.
  // False when the line was only counted.
  static bool Emit(const Line& line, const std::string& address, bool shared);

  mutable std::mutex mutex_;
  std::string address_;
  bool shared_ = false;  // an address's tally
  std::vector<Kind> kinds_;
  Others others_[2];  // [0] lines that are not kept, [1] kept lines
};
