#include "common/log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/errors/exceptions.h"
#include "common/log/log_tally.h"
#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;

namespace {

constexpr const char* kLevelWords[] = {"Info    ", "Warning ", "Error   ", "Fatal   "};
constexpr const char* kUnknownLevel = "??????? ";
constexpr const char* kCategoryWords[] = {"Common    ", "Kernel    ", "Queue     ", "Database  ",
                                          "Net       ", "Transport ", "Notify    ", "GUI       ",
                                          "Data      ", "Log       ", "DBMS      ", "Session   "};
constexpr const char* kUnknownCategory = "????????? ";

std::atomic<CLogger*> g_instance{nullptr};
std::mutex g_instance_mutex;

const char* OrEmpty(const char* s) { return s ? s : ""; }

// Expands the pattern with the first `count` arguments.
std::string Expand(std::string_view pattern, const std::string_view* args, int count) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char next = pattern[i + 1];
    if (next == '%') {
      out += '%';
    } else if (next >= '1' && next < '1' + count) {
      out.append(args[next - '1']);
    } else {
      out += c;
      out += next;
    }
    ++i;
  }
  return out;
}

void AppendTwo(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// "YYYY/MM/DD HH:MM:SS", as a line's header starts.
void AppendStamp(std::string& line, const SYSTEMTIME& now) {
  const unsigned year = now.wYear;
  if (year > 9999) {
    line += std::to_string(year);
  } else {
    AppendTwo(line, year / 100);
    AppendTwo(line, year % 100);
  }
  line += '/';
  AppendTwo(line, now.wMonth);
  line += '/';
  AppendTwo(line, now.wDay);
  line += ' ';
  AppendTwo(line, now.wHour);
  line += ':';
  AppendTwo(line, now.wMinute);
  line += ':';
  AppendTwo(line, now.wSecond);
}

size_t CountLineEnds(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

CLogger::CLogger() = default;

CLogger::~CLogger() {
  // No tally keeps a count for this logger any more.
  CLogTally::ForgetLogger(this);
  {
    std::lock_guard signal(flush_mutex_);
    stopping_ = true;
  }
  flush_signal_.notify_one();
  if (flusher_.joinable()) flusher_.join();
  CLockGuard guard(&lock_);
  CloseFile();
}

CLogger* CLogger::Instance() {
  CLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger) return logger;
  std::lock_guard guard(g_instance_mutex);
  logger = g_instance.load(std::memory_order_relaxed);
  if (!logger) {
    logger = new CLogger();
    g_instance.store(logger, std::memory_order_release);
    // A process that ends without Release still writes its last lines.
    static const bool at_exit = (std::atexit([] {
                                   if (CLogger* l = g_instance.load(std::memory_order_acquire)) l->Flush();
                                 }),
                                 true);
    (void)at_exit;
  }
  return logger;
}

void CLogger::Release() {
  std::lock_guard guard(g_instance_mutex);
  CLogger* logger = g_instance.exchange(nullptr);
  if (logger) {
    logger->Close();
    delete logger;
  }
}

std::string CLogger::BuildFileName(const eutil::CSystemTime& today) {
  file_date_ = today;
  return prefix_ + today.Format("%Y.%m.%d") + ".log";
}

ResultCode CLogger::OpenFile(const std::string& path) {
  CLockGuard guard(&lock_);
  if (file_) return S_OK;
  // Binary append: the line ends are written as CR LF explicitly.
  file_ = std::fopen(path.c_str(), "ab");
  if (!file_) {
    open_error_ = errno;
    return E_L_CANNOT_OPEN_LOG;
  }
  open_error_ = 0;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  std::fseek(file_, 0, SEEK_END);
  const long size = std::ftell(file_);
  file_size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  kept_size_ = 0;
  detail_stopped_ = all_stopped_ = kept_stopped_ = false;
  return S_OK;
}

void CLogger::CloseFile() {
  WritePending();
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void CLogger::WritePending() {
  if (pending_.empty()) return;
  if (!file_) {
    pending_.clear();
    return;
  }
  // What an earlier refused write left: a cut line that could not be taken
  // back marked and ended, the loss told.
  std::string head;
  if (cut_line_) head = " [cut: the rest of this line could not be written]\r\n";
  if (lost_lines_ > 0) {
    const SYSTEMTIME now = platform::Clock::Get().LocalTime();
    std::string since;
    AppendStamp(since, lost_since_);
    AppendLine(
        head, now, kLogWarning, kLogLog,
        FormatArgs("Не записано строк журнала из-за ошибки записи: %1 (с %2)"_cp, std::to_string(lost_lines_), since));
  }
  const size_t lines = CountLineEnds(pending_);
  if (!head.empty()) pending_.insert(0, head);
  // The stream is unbuffered: the gathered lines go out in one write,
  // continued while the file takes part of it.
  const int fd = ::fileno(file_);
  size_t done = 0;
  write_error_ = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      write_error_ = n < 0 ? errno : EIO;
      ++failed_writes_;
      failed_write_error_ = write_error_;
      break;
    }
  }
  file_size_ += done;
  if (done > 0 && done < pending_.size() && pending_[done - 1] != '\n') {
    // A line the file took only part of is taken back whole, so the file
    // holds no torn line: it ends where the last whole line did (the file
    // offset is its end, whatever else changed its size). A line that
    // cannot be taken back is marked as cut when the file takes lines
    // again.
    const size_t whole = pending_.rfind('\n', done - 1);
    const size_t part = whole == std::string::npos ? done : done - whole - 1;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(part) && ::ftruncate(fd, end - static_cast<off_t>(part)) == 0) {
      done -= part;
      file_size_ -= std::min<uint64_t>(file_size_, part);
      // Back to a line end of this write, or to where the file stood before
      // it (a line an earlier write cut stays to be marked).
      if (whole != std::string::npos) cut_line_ = false;
    } else {
      cut_line_ = true;
    }
  } else if (done > 0) {
    cut_line_ = pending_[done - 1] != '\n';
  }
  const uint64_t lost_before = lost_lines_;
  if (done < head.size()) {
    lost_lines_ += lines;
  } else {
    const std::string_view body = std::string_view(pending_).substr(head.size(), done - head.size());
    lost_lines_ = lines - CountLineEnds(body);
  }
  // The count of an earlier stretch of lost lines is in the file: that
  // stretch has ended. A stretch that begins here notes when, for the line
  // that will count it, and says once on the standard error stream (the
  // service's journal) that the log cannot be written, since the log
  // itself cannot say it.
  const bool head_written = done >= head.size();
  if (lost_before > 0 && head_written) loss_told_ = false;
  if (lost_lines_ > 0 && (lost_before == 0 || head_written)) lost_since_ = platform::Clock::Get().LocalTime();
  if (lost_lines_ > 0 && !loss_told_ && tell_losses_) {
    loss_told_ = true;
    std::string since;
    AppendStamp(since, lost_since_);
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(directory_ + file_name_, ec);
    const std::string text = std::string(program_invocation_short_name) + ": the log file " +
                             (ec ? directory_ + file_name_ : file.lexically_normal().string()) +
                             " cannot be written (" + std::strerror(write_error_ ? write_error_ : EIO) + ") since " +
                             since + ": its lines are lost until it can be, then the log says how many\n";
    (void)!::write(2, text.data(), text.size());
  }
  pending_.clear();
}

void CLogger::SetDailyLimit(uint64_t bytes) {
  CLockGuard guard(&lock_);
  daily_limit_ = bytes;
}

void CLogger::AppendLine(std::string& line, const SYSTEMTIME& now, uint32_t level, uint16_t category,
                         std::string_view text) const {
  AppendStamp(line, now);
  line += ' ';
  const uint32_t level_index = level & 0xFFu;
  line += level_index < 4 ? kLevelWords[level_index] : kUnknownLevel;
  line += category < 12 ? kCategoryWords[category] : kUnknownCategory;
  const size_t text_start = line.size();
  line += text;
  for (size_t i = text_start; i < line.size(); ++i)
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
  line += "\r\n";
}

bool CLogger::FitsDailyLimit(const SYSTEMTIME& now, uint32_t level, size_t size) {
  if (daily_limit_ == 0) return true;
  // The first refusal of a kind says once that the kind stops for the day.
  const auto stop = [&](bool& stopped, std::string_view text) {
    if (stopped) return false;
    stopped = true;
    AppendLine(pending_, now, kLogWarning, kLogLog, text);
    WritePending();
    return false;
  };
  if (level & kLogKept) {
    if (kept_size_ + size > daily_limit_)
      return stop(kept_stopped_,
                  "Журнал за день исчерпал запас для важных сообщений: они не записываются до следующего дня"_cp);
    kept_size_ += size;
    return true;
  }
  // The kept lines are not counted against the others' limit.
  const uint64_t after = file_size_ + pending_.size() + size - std::min(kept_size_, file_size_ + pending_.size());
  const bool detail = (level & 0xFFu) < kLogError || (level & kLogClient) != 0;
  if (after <= daily_limit_ || (!detail && after <= 2 * daily_limit_)) return true;
  if (detail)
    return stop(detail_stopped_,
                FormatArgs("Журнал за день достиг предела в %1 байт: сообщения ниже уровня Error не записываются до "
                           "следующего дня"_cp,
                           std::to_string(daily_limit_)));
  return stop(all_stopped_, "Журнал за день достиг предела: запись остановлена до следующего дня"_cp);
}

void CLogger::Flush() {
  CLockGuard guard(&lock_);
  WritePending();
}

uint64_t CLogger::FailedWrites(int* last_error) const {
  CLockGuard guard(&lock_);
  if (last_error) *last_error = failed_write_error_;
  return failed_writes_;
}

void CLogger::TellLossesOnStderr(bool tell) {
  CLockGuard guard(&lock_);
  tell_losses_ = tell;
}

int CLogger::LastWriteError() const {
  CLockGuard guard(&lock_);
  return write_error_;
}

void CLogger::RequestFlush() {
  {
    std::lock_guard signal(flush_mutex_);
    flush_due_ = true;
    if (!flusher_.joinable()) flusher_ = std::thread([this] { RunFlusher(); });
  }
  flush_signal_.notify_one();
}

void CLogger::RunFlusher() {
  std::unique_lock signal(flush_mutex_);
  while (true) {
    flush_signal_.wait(signal, [this] { return stopping_ || flush_due_; });
    if (stopping_) return;
    // Lines of a busy moment gather for one interval and go out together.
    flush_signal_.wait_for(signal, kFlushInterval, [this] { return stopping_; });
    if (stopping_) return;
    // Lines added from here on are either written by this flush or find the
    // buffer empty and ask again.
    flush_due_ = false;
    signal.unlock();
    Flush();
    signal.lock();
  }
}

ResultCode CLogger::Open(const char* directory, const char* prefix) {
  CLockGuard guard(&lock_);
  prefix_ = OrEmpty(prefix);
  directory_ = OrEmpty(directory);
  if (!directory_.empty() && directory_.back() != '/' && directory_.back() != '\\') directory_ += '/';
  file_name_ = BuildFileName(eutil::CSystemTime::Today());
  reopen_pending_ = false;
  const ResultCode rc = OpenFile(directory_ + file_name_);
  if (Succeeded(rc) && holding_) {
    holding_ = false;
    pending_.insert(0, held_);
    held_.clear();
    held_.shrink_to_fit();
    WritePending();
  }
  return rc;
}

void CLogger::HoldUntilOpen() {
  CLockGuard guard(&lock_);
  holding_ = true;
}

void CLogger::Close() {
  CLockGuard guard(&lock_);
  CloseFile();
  reopen_pending_ = false;
}

void CLogger::Reserved(uint32_t) {}

void CLogger::SetLevelMask(uint8_t mask) {
  CLockGuard guard(&lock_);
  level_mask_ = mask;
}

void CLogger::SetCategoryMask(uint32_t mask) {
  CLockGuard guard(&lock_);
  category_mask_ = mask;
}

uint8_t CLogger::GetLevelMask() const {
  CLockGuard guard(&lock_);
  return level_mask_;
}

uint32_t CLogger::GetCategoryMask() const {
  CLockGuard guard(&lock_);
  return category_mask_;
}

bool CLogger::IsEnabled(uint32_t level, uint16_t category) const {
  CLockGuard guard(&lock_);
  level &= ~uint32_t(kLogKept | kLogClient | kLogStranger);
  const uint32_t levels = level_mask_ & 0xFFu;
  return level < 32 && (levels >> level & 1u) != 0 && category < 32 && (category_mask_ >> category & 1u) != 0;
}

bool CLogger::IsOutdated(const eutil::CSystemTime& today) const {
  return (today - file_date_).GetTotalHours() / 24 > 0;
}

bool CLogger::IsOutdated() const {
  CLockGuard guard(&lock_);
  return IsOutdated(eutil::CSystemTime::Today());
}

std::string CLogger::GetFilePath() const {
  CLockGuard guard(&lock_);
  return directory_ + file_name_;
}

int CLogger::LastOpenError() const {
  CLockGuard guard(&lock_);
  return open_error_;
}

void CLogger::Rotate(const eutil::CSystemTime& today) {
  CloseFile();
  file_name_ = BuildFileName(today);
  reopen_pending_ = Failed(OpenFile(directory_ + file_name_));
}

namespace {
thread_local CLineHold* t_hold = nullptr;
}  // namespace

CLineHold::CLineHold(size_t maxLines) : max_(maxLines), outer_(t_hold) { t_hold = this; }
CLineHold::~CLineHold() {
  Release();
  t_hold = outer_;
}
CLineHold* CLineHold::Current() { return t_hold; }

void CLineHold::Keep(ILogger* logger, uint32_t level, uint16_t category, const char* text) {
  if (lines_.size() < max_) lines_.push_back(Line{logger, level, category, OrEmpty(text)});
}

void CLineHold::DropUnkept() {
  std::erase_if(lines_, [](const Line& line) { return (line.level & kLogKept) == 0; });
}

CLineHold::LineList CLineHold::Take() {
  LineList lines = std::move(lines_);
  lines_.clear();
  return lines;
}

void CLineHold::Put(LineList lines) {
  for (Line& line : lines) {
    if (lines_.size() >= max_) break;
    lines_.push_back(std::move(line));
  }
}

void CLineHold::Release() {
  // Written past this hold (to the one around it, if any).
  CLineHold* const self = t_hold;
  t_hold = outer_;
  std::vector<Line> lines = std::move(lines_);
  lines_.clear();
  for (const Line& line : lines) (void)line.logger->Write(line.level, line.category, line.text.c_str());
  t_hold = self;
}

ResultCode CLogger::Write(uint32_t level, uint16_t category, const char* text) {
  if (CLineHold* hold = CLineHold::Current(); hold != nullptr && (level & 0xFFu) < kLogFatal) {
    hold->Keep(this, level, category, text);
    return S_OK;
  }
  CLockGuard guard(&lock_);
  // One reading of the clock, under the lock, serves the day test and the
  // line's header, so lines reach the files in the order of their times.
  const SYSTEMTIME now = platform::Clock::Get().LocalTime();
  const eutil::CSystemTime today(now.wYear, now.wMonth, now.wDay);
  if (holding_) {
    if (!IsEnabled(level, category)) return S_OK;
    line_.clear();
    AppendLine(line_, now, level, category, OrEmpty(text));
    if (held_.size() + line_.size() <= kHeldBytes) held_ += line_;
    return S_OK;
  }
  if (IsOutdated(today)) {
    Rotate(today);
  } else if (!file_ && reopen_pending_) {
    reopen_pending_ = Failed(OpenFile(directory_ + file_name_));
  }
  if (!file_) return E_L_LOG_NOT_OPENED;
  if (!IsEnabled(level, category)) return S_OK;
  // What strangers cause has one budget; past it, lines are counted.
  if (!CLogTally::AdmitLine(this, category, level)) return S_OK;

  std::string& line = line_;
  line.clear();
  AppendLine(line, now, level, category, OrEmpty(text));
  if (!FitsDailyLimit(now, level, line.size())) return S_OK;
  const bool first = pending_.empty();
  pending_ += line;
  // Errors and fatal errors reach the file at once, after the lines before them.
  if ((level & 0xFFu) >= kLogError || pending_.size() >= kFlushBytes)
    WritePending();
  else if (first)
    RequestFlush();
  return S_OK;
}

ResultCode CLogger::Write1(uint32_t level, uint16_t category, const char* pattern, const char* a1) {
  const std::string_view args[] = {OrEmpty(a1)};
  return Write(level, category, Expand(OrEmpty(pattern), args, 1).c_str());
}

ResultCode CLogger::Write2(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2) {
  const std::string_view args[] = {OrEmpty(a1), OrEmpty(a2)};
  return Write(level, category, Expand(OrEmpty(pattern), args, 2).c_str());
}

ResultCode CLogger::Write3(uint32_t level, uint16_t category, const char* pattern, const char* a1, const char* a2,
                           const char* a3) {
  const std::string_view args[] = {OrEmpty(a1), OrEmpty(a2), OrEmpty(a3)};
  return Write(level, category, Expand(OrEmpty(pattern), args, 3).c_str());
}

ResultCode CLogger::OpenString(const std::string& directory, const std::string& prefix) {
  return Open(directory.c_str(), prefix.c_str());
}

ResultCode CLogger::WriteString(uint32_t level, uint16_t category, const std::string& text) {
  return Write(level, category, text.c_str());
}

std::string FormatArgs(std::string_view pattern, std::string_view a1, std::string_view a2, std::string_view a3) {
  const std::string_view args[] = {a1, a2, a3};
  return Expand(pattern, args, 3);
}

namespace {
void WriteThrough(const CLogHandle& h, uint32_t level, std::string_view pattern, std::string_view a1,
                  std::string_view a2, std::string_view a3) {
  if (!h.logger) return;
  const std::string text = FormatArgs(pattern, a1, a2, a3);
  (void)h.logger->Write(level | h.marks, h.category, text.c_str());  // a line that cannot be written is lost
}
}  // namespace

void CLogHandle::Info(std::string_view p, std::string_view a1, std::string_view a2, std::string_view a3) const {
  WriteThrough(*this, kLogInfo, p, a1, a2, a3);
}
void CLogHandle::Warning(std::string_view p, std::string_view a1, std::string_view a2, std::string_view a3) const {
  WriteThrough(*this, kLogWarning, p, a1, a2, a3);
}
void CLogHandle::Error(std::string_view p, std::string_view a1, std::string_view a2, std::string_view a3) const {
  WriteThrough(*this, kLogError, p, a1, a2, a3);
}
void CLogHandle::Fatal(std::string_view p, std::string_view a1, std::string_view a2, std::string_view a3) const {
  WriteThrough(*this, kLogFatal, p, a1, a2, a3);
}

void OpenServerLog(const std::string& directory, const std::string& prefix) {
  const ResultCode rc = CLogger::Instance()->OpenString(directory, prefix);
  if (Succeeded(rc)) return;
  const std::string text = "Can not open LOG file " + directory + " " + prefix;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  throw CTavException(rc, text);
}
