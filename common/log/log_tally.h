// What one source of input (an operator connection) has made the log say
// of each kind of bad input: the first line of a kind is written, later
// ones are only counted, and the count is written as a line of its own
// when the kind comes again a minute or more after its last line, and
// when the source ends (Flush). So a source that sends the same bad input
// without end costs the log a line a minute, whatever its rate.
//
// A kind is the line's pattern (or a text of its own, WriteText and
// WriteAs) with its level and the handle's marks; the
// count line names the first line of its kind and carries its marks.
//
// A source may also be a remote address that many short sessions share
// (ForAddress): the process keeps the tallies of the addresses seen last,
// so a peer that reconnects for every attempt is counted as one.
//
// Threads: any; the tally keeps its state under its own mutex and writes
// outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/logger.h"

class CLogTally {
 public:
  // How long after a kind's last line its next one writes the count.
  static constexpr int64_t kCountEveryMs = 60000;
  // Kinds a source keeps apart; more share the last one's count.
  static constexpr size_t kMaxKinds = 16;

  // The line of pattern and arguments through log at level (LogLevel with
  // its marks), when it is the first of its kind or its count is due;
  // otherwise counted. True when the line was written.
  bool Write(const CLogHandle& log, uint32_t level, std::string_view pattern, std::string_view a1 = {},
             std::string_view a2 = {}, std::string_view a3 = {});
  // The same for a line whose whole text is its kind (a failed login of
  // each user name is a kind of its own), and for a text of a kind named
  // apart (kind: any text that tells the kinds apart).
  bool WriteText(const CLogHandle& log, uint32_t level, std::string_view text);
  bool WriteAs(const CLogHandle& log, uint32_t level, std::string_view kind, std::string_view text);
  // Writes the count of every kind that has one (with the marks its lines had).
  void Flush(const CLogHandle& log);

  // The tally of a remote address, shared by its sessions and kept while
  // it is among the kMaxAddresses seen last (an address pushed out has its
  // counts written through log).
  static std::shared_ptr<CLogTally> ForAddress(const std::string& address, const CLogHandle& log);
  static constexpr size_t kMaxAddresses = 1024;

 private:
  struct Kind {
    std::string key;  // the pattern, or the kind's text
    uint32_t level = 0;
    std::string first;  // the first line's text, cut to kFirstChars
    uint64_t count = 0;
    int64_t last_ms = 0;
  };
  static constexpr size_t kFirstChars = 200;
  // The line (made by line() only when it is written) of the kind key.
  bool Note(const CLogHandle& log, uint32_t level, std::string_view key, const std::function<std::string()>& line);
  static void WriteCount(const CLogHandle& log, uint32_t level, uint64_t count, const std::string& first);

  std::mutex mutex_;
  std::vector<Kind> kinds_;
};
