// File output of a log: the file writer and flusher, naming by day, hour
// or number, rotation, clean-up of old files and the secondary error log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "kxsys/core/format.h"
#include "kxsys/kx_system_log.h"
#include "kxsys/log/log_impl.h"
#include "kxsys/log/remote_log.h"

namespace kxsys::log {

namespace fs = std::filesystem;

namespace {
// An empty text does not count as digits, so a file name without a date is not taken for a dated
// one.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

// Writes a line to the log's file and copies errors and fatal errors to the secondary log. The
// result is that of the main file alone. AcquireForWriter is used because lines may still arrive
// after the handle has left the registry's set.
KxERR FileWriter(KxLogHandle handle, const KxLogTime* time, int severity, const char* line) {
  RcRef<KxLogImpl> log(AcquireForWriter(handle));
  if (!log) return kLogInvalidHandle;
  KxError r = log->WriteFile(time, severity, line);
  if (severity == 2 || severity == 3) log->WriteSecondary(time, severity, line);
  return r;
}

KxERR FileFlusher(KxLogHandle handle) {
  RcRef<KxLogImpl> log(AcquireForWriter(handle));
  if (!log) return kLogInvalidHandle;
  KxError r = log->FlushFile();
  log->FlushSecondary();
  return r;
}

void KxLogImpl::WriteSecondary(const KxLogTime* time, int severity, const char* line) {
  if (secondary_ != nullptr) secondary_->CallWriter(time, severity, line);
}

void KxLogImpl::FlushSecondary() {
  if (secondary_ != nullptr) secondary_->CallFlusher();
}

// Sends a line to the system log (fatal only), the console and the file, all under file_lock_, so
// lines keep one order everywhere. A failed write is not returned here: it sets lines_lost_, which
// the next FlushFile reports.
KxError KxLogImpl::WriteFile(const KxLogTime* time, int severity, const char* line) {
  if (time == nullptr || line == nullptr) return kWrongArguments;
  platform::CriticalSectionGuard guard(file_lock_);
  if (severity == 3) KxSystemLogEx(3, "", 0, "%s", line);
  if (settings_.console != 0) {
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
  }
  if (no_file_) return kOk;
  // Comes before the line is buffered: when the date changes, RotateFile writes the waiting lines
  // to the old file, and this one belongs in the new file.
  if (!RotateFile(*time) || fd_ < 0) return kInternalError;
  const size_t length = std::strlen(line);
  // Empties the buffer first if the line and its two end characters do not fit: with a buffer of
  // 100 and 90 waiting, a line of 20 makes 112, so the 90 go out and 22 are kept. A buffer size of
  // 0 writes each line at once.
  if (!pending_.empty() && pending_.size() + length + 2 > buffer_size_) WritePending("fputs failed (1)");
  pending_.append(line, length);
  pending_.append("\r\n", 2);
  // Errors and fatal errors reach the file at once.
  if (pending_.size() >= buffer_size_ || severity == 2 || severity == 3)
    WritePending(severity == 2 || severity == 3 ? "fflush failed" : "fputs failed (1)");
  return kOk;
}

// Writes the whole buffer, going on after short writes. The buffer is emptied even on failure, so
// lost lines are not tried again; true also means that there was nothing to write.
bool KxLogImpl::WritePending(const char* what) {
  if (pending_.empty() || fd_ < 0) return true;
  // Negative on a pipe, which has no position; the cut below is then skipped.
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  int err = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  const size_t size = pending_.size();
  pending_.clear();
  if (done == size) return true;
  // A line cut short is taken off again, unless someone else wrote after it.
  struct stat st {};
  // With 1000 bytes before and 300 of 500 written, a size of 1300 proves nobody else wrote, and
  // the file goes back to 1000. The cut removes all of this batch, not only its last line.
  if (done > 0 && before >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == before + static_cast<off_t>(done))
    (void)!::ftruncate(fd_, before);
  lines_lost_ = true;
  Report(err, what, 2);
  return false;
}

// Reports a loss since the previous flush once, even if this flush wrote everything, and then
// forgets it.
KxError KxLogImpl::FlushFile() {
  platform::CriticalSectionGuard guard(file_lock_);
  WritePending("fflush failed (2)");
  const bool lost = lines_lost_;
  lines_lost_ = false;
  return lost ? kSyscallFailed : kOk;
}

// Runs with file_lock_ held. Returns false if lines have been lost since the last flush, and true
// when no file was open.
bool KxLogImpl::CloseFile() {
  bool written = true;
  if (fd_ >= 0) {
    WritePending("fflush failed (2)");
    if (::close(fd_) != 0 && !lines_lost_) {
      lines_lost_ = true;
      ReportLastError("close failed", 2);
    }
    written = !lines_lost_;
  }
  // lines_lost_ stays for the next flush: a rotation closes files too.
  fd_ = -1;
  pending_.clear();
  pending_.shrink_to_fit();
  file_name_.clear();
  return written;
}

std::string KxLogImpl::CurrentFileName() {
  platform::CriticalSectionGuard guard(file_lock_);
  return file_name_;
}

// With path_ ending in srv and the extension .log, 0 gives srv.log and 2 gives srv.2.log. An empty
// result means the name is too long to use.
std::string KxLogImpl::NumberedName(int n) const {
  char name[kMaxNameBuffer];
  int len = n == 0 ? Format(name, sizeof name, "%s%s", path_.c_str(), ext_.c_str())
                   : Format(name, sizeof name, "%s.%d%s", path_.c_str(), n, ext_.c_str());
  if (len <= 0 || static_cast<size_t>(len) >= 259) return {};
  return name;
}

namespace {
enum class Entry { kNone, kRegular, kOther };
// What a name is, without following a symbolic link.
Entry EntryOf(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return Entry::kNone;
  return S_ISREG(st.st_mode) ? Entry::kRegular : Entry::kOther;
}
}  // namespace

// Makes sure the right file is open for the time t and returns whether one is. Needs file_lock_.
bool KxLogImpl::RotateFile(const KxLogTime& t) {
  if (settings_.per_day == 0) {
    if (fd_ >= 0) return true;
    // Numbered files are shifted only when they are plain files: a device,
    // a FIFO or a link the log is configured on is written as it is and
    // never renamed or removed.
    const std::string current = NumberedName(0);
    const bool shift = !current.empty() && EntryOf(current) != Entry::kOther;
    // Goes from the highest number down, so each target is free before it is needed. With depth 3,
    // srv.2.log is removed, srv.1.log becomes srv.2.log and srv.log becomes srv.1.log. With depth
    // 1 the current file itself is removed.
    for (int n = settings_.depth - 1; shift && n >= 0; --n) {
      std::string name = NumberedName(n);
      if (name.empty()) continue;
      if (n == settings_.depth - 1) {
        if (EntryOf(name) == Entry::kRegular && ::remove(name.c_str()) != 0) {
          std::string text = "remove " + name + " failed";
          ReportLastError(text.c_str(), 2);
        }
        continue;
      }
      std::string next = NumberedName(n + 1);
      if (next.empty() || EntryOf(name) != Entry::kRegular) continue;
      const Entry target = EntryOf(next);
      // A rename would replace a link or device standing at the target name.
      if (target == Entry::kOther) continue;
      if (target == Entry::kRegular && ::remove(next.c_str()) != 0) {
        std::string text = "remove " + next + " failed";
        ReportLastError(text.c_str(), 2);
      }
      if (::rename(name.c_str(), next.c_str()) != 0) ReportLastError("rename failed", 2);
    }
    if (!current.empty()) OpenFile(current);
    return fd_ >= 0;
  }
  bool hourly = settings_.per_day == 2;
  // An open file is kept while its day, and hour if hourly, is unchanged. After a failed open fd_
  // is still negative, so the next line tries again.
  if (fd_ >= 0 && file_year_ == t.year && file_month_ == t.month && file_day_ == t.day &&
      (!hourly || file_hour_ == t.hour))
    return true;
  CloseFile();
  // The error log changes files together with this one. Its lock is taken while this log's is
  // held, so the order is main log first, then secondary.
  if (secondary_ != nullptr) {
    platform::CriticalSectionGuard guard(secondary_->file_lock_);
    secondary_->CloseFile();
  }
  file_year_ = t.year;
  file_month_ = t.month;
  file_day_ = t.day;
  file_hour_ = t.hour;
  char date[32];
  if (hourly)
    Format(date, sizeof date, "%04u%02u%02u%02u", t.year, t.month, t.day, t.hour);
  else
    Format(date, sizeof date, "%04u%02u%02u", t.year, t.month, t.day);
  char name[kMaxNameBuffer];
  int len = Format(name, sizeof name, "%s.%s%s", path_.c_str(), date, ext_.c_str());
  if (len >= 1 && len <= 258) OpenFile(name);
  DeleteOldLogFiles(date);
  return fd_ >= 0;
}

// Sets fd_ and file_name_ only on success. A directory that cannot be created is reported, and the
// open is still tried and reports its own failure.
bool KxLogImpl::OpenFile(const std::string& name) {
  std::error_code ec;
  fs::path dir = fs::absolute(name, ec).parent_path();
  if (!ec && dir.string().size() > 2 && !fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      std::string text = "Couldn't create directory for '" + name + "'";
      Report(ec.value(), text.c_str(), 3);
    }
  }
  // Not blocking on a FIFO that nobody reads: such a log cannot open.
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    Report(errno, "open log file failed", 2);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The buffer of logfilecache: -1 the usual stream buffer, 0 none.
  buffer_size_ = settings_.file_cache > 0    ? static_cast<size_t>(settings_.file_cache)
                 : settings_.file_cache == 0 ? 0
                                             : static_cast<size_t>(BUFSIZ);
  pending_.reserve(buffer_size_);
  fd_ = fd;
  file_name_ = name;
  return true;
}

// Keeps depth dated files including the current one, and removes the error file of each date it
// removes. date_text is the current date, in the form used in the names.
void KxLogImpl::DeleteOldLogFiles(const std::string& date_text) {
  fs::path log_path(path_);
  fs::path dir = log_path.has_parent_path() ? log_path.parent_path() : fs::current_path();
  std::string base = log_path.filename().string();
  const std::string prefixes[2] = {base + ".", base + ".error."};
  // Keyed by date; digits of equal width sort in time order, so begin() is the oldest.
  std::map<std::string, std::string> found[2];
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    std::string text = "DeleteOldLogFiles failed: " + ec.message();
    Report(ec.value(), text.c_str(), 2);
    return;
  }
  for (const fs::directory_entry& entry : it) {
    // is_regular_file follows links, so links need a test of their own.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::string name = entry.path().filename().string();
    for (int k = 0; k < 2; ++k) {
      const std::string& prefix = prefixes[k];
      if (!name.starts_with(prefix)) continue;
      // For "srv." and an 8-digit date, srv.20240115.log fits with 16 characters.
      // srv.error.20240115.log has 22 and fits only the second prefix.
      if (name.size() != prefix.size() + date_text.size() + ext_.size()) continue;
      if (!ext_.empty() && name.find(ext_) != prefix.size() + date_text.size()) continue;
      std::string date = name.substr(prefix.size(), date_text.size());
      // Leaves out the current file and any with a later date.
      if (!AllDigits(date) || date >= date_text) continue;
      found[k].emplace(date, entry.path().string());
    }
  }
  if (found[0].size() < static_cast<size_t>(settings_.depth)) return;
  // Five older files at depth 3 give 5 - 3 + 1 = 3 to remove; two stay beside the current one.
  size_t remove_count = found[0].size() - static_cast<size_t>(settings_.depth) + 1;
  for (auto e = found[0].begin(); e != found[0].end() && remove_count > 0; ++e, --remove_count) {
    for (int k = 0; k < 2; ++k) {
      auto f = k == 0 ? e : found[1].find(e->first);
      if (k == 1 && f == found[1].end()) continue;
      if (::remove(f->second.c_str()) != 0) {
        std::string text = "remove log file failed: " + f->second;
        ReportLastError(text.c_str(), 2);
      }
    }
  }
}

// Creates the error log named by err_log_section; with no such section there is none, and that is
// a success. secondary_ is set last, so a failure leaves it null.
KxError KxLogImpl::OpenSecondary() {
  char section[128];
  KxIniCustGetStr(ini_, section, sizeof section, section_.c_str(), "err_log_section", "");
  if (section[0] == '\0') return kOk;
  KxLogImpl* s = new (std::nothrow) KxLogImpl(false);
  if (s == nullptr) return kNoMemory;
  s->is_secondary_ = true;
  s->ini_ = ini_;
  s->section_ = section;
  s->no_file_ = no_file_;
  if (!no_file_) {
    // Yields names such as srv.error.20240115.log, which DeleteOldLogFiles looks for as its second
    // prefix.
    s->path_ = path_ + ".error";
    if (s->path_.size() > 259) {
      s->Release();
      return kBufferTooSmall;
    }
  }
  s->settings_ = settings_;
  // The main log has already printed the line, and its writer passes lines on directly, so the
  // copy has no console and no thread of its own.
  s->settings_.console = 0;
  s->settings_.async = 0;
  s->settings_.remote_mode = 0;
  s->ext_ = ext_;
  s->no_trace_ = no_trace_;
  s->warn_once_ = false;
  // Runs after ini_ and section_ are set and the inherited remote mode is cleared.
  if (KxError e = s->ReadRemoteSettings(); e != kOk) {
    s->Release();
    return e;
  }
  s->opened_ = 1;
  secondary_ = s;
  return kOk;
}

}  // namespace kxsys::log
