/*
 * Turns log calls into stamped text lines and passes them to a replaceable writer, in the calling
 * thread or through a worker's queue. Open reads the settings from options and INI, starts the
 * worker and opens the file and the secondary log, all under lock_. Write does not take lock_ for
 * an open log: it raises in_use_ and then looks at opened_, while Close clears opened_ and waits
 * for in_use_ to reach zero before it tears anything down. Flush travels through the same queue as
 * the lines. Until the log is open, lines go to the standard streams through BeforeOpen.
 */
#include "kxsys/log/log_impl.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "kxsys/core/format.h"
#include "kxsys/core/text_util.h"
#include "kxsys/kx_mq_stat.h"
#include "kxsys/kx_system_log.h"
#include "kxsys/log/async_worker.h"
#include "kxsys/log/remote_log.h"
#include "platform/clock.h"

namespace kxsys::log {

namespace fs = std::filesystem;

namespace {

// Counts the closing NUL: the longest accepted path has 259 characters.
constexpr size_t kMaxPath = 260;

// Severity 0 and unknown values give an empty word, so an info line reads "stamp;category;;text".
const char* SeverityWord(int severity) {
  switch (severity) {
    case 1:
      return "WARNING";
    case 2:
      return "ERROR";
    case 3:
      return "FATAL";
    default:
      return "";
  }
}

// Microseconds of the monotonic counter since its origin (system start).
int64_t CounterMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Writes value as exactly `width` zero-padded digits; a value that does not
// fit leaves a NUL in the first place, which ends the stamp.
char* Digits(char* p, uint64_t value, int width) {
  // With width 3, a value of 7 becomes "007" and 1234 is refused, since the limit works out at
  // 1000.
  uint64_t limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value >= limit) {
    *p = '\0';
    return nullptr;
  }
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

bool IsNul(const char* s) { return EqualNoCase(s, "NUL"); }

// Log statistics: errors and warnings of every open log, published with
// the MQ statistics while at least one log is open.
struct LogStats {
  // The counters are atomic and change without the mutex, which guards open_logs and module.
  std::atomic<uint32_t> errors{0};
  std::atomic<uint32_t> warnings{0};
  std::mutex mutex;
  int open_logs = 0;
  KxMQStatModule* module = nullptr;
};

LogStats& Stats() {
  static LogStats* stats = new LogStats;  // lives until the library is unloaded
  return *stats;
}

KxError RegisterStats() {
  LogStats& s = Stats();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The open is counted even if the registration below fails, so the matching UnregisterStats
  // still balances it. Only the step from 0 to 1 registers.
  if (s.open_logs++ > 0) return kOk;
  static int key;
  KxError e = KxMQStatRegisterModule(reinterpret_cast<uintptr_t>(&key), "Log", &s.module);
  if (e == kOk)
    e = KxMQStatAnnounceStatisticForUserData(s.module, "errors", KxMQSTAT_UINT32, &s.errors, sizeof s.errors, 0,
                                             nullptr);
  if (e == kOk)
    e = KxMQStatAnnounceStatisticForUserData(s.module, "warnings", KxMQSTAT_UINT32, &s.warnings, sizeof s.warnings, 0,
                                             nullptr);
  return e;
}

void UnregisterStats() {
  LogStats& s = Stats();
  std::lock_guard<std::mutex> lock(s.mutex);
  // With two logs open the first close takes the count to 1 and returns; the second takes it to 0
  // and unregisters the module.
  if (s.open_logs == 0 || --s.open_logs > 0) return;
  if (s.module != nullptr) KxMQStatUnregisterModule(s.module);
  s.module = nullptr;
}

}  // namespace

uint32_t LogErrorCount() { return Stats().errors.load(); }

uint32_t CurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

KxError ProgramBaseName(std::string* name) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return kSyscallFailed;
  if (static_cast<size_t>(n) >= kMaxPath) return kInternalError;
  std::string_view path(exe, static_cast<size_t>(n));
  size_t slash = path.find_last_of("/\\:");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Cut at the first dot, not the last: "srv.test.bin" gives "srv". A name that begins with a dot
  // leaves nothing and is refused.
  base = base.substr(0, base.find('.'));
  if (base.empty()) return kInternalError;
  *name = std::string(base);
  return kOk;
}

KxLogTime KxLogImpl::Now() {
  KxLogTime t{};
  const platform::Clock& clock = platform::Clock::Get();
  // Only the system clock delivers microseconds here. Another clock leads to a microsecond field
  // of -1, and Stamp then prints three digits instead of six.
  if (dynamic_cast<const platform::SystemClock*>(&clock) != nullptr) {
    // The system clock: microseconds are available.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The calendar conversion runs once per second and thread.
    thread_local time_t cached_secs = -1;
    thread_local tm local{};
    if (ts.tv_sec != cached_secs) {
      time_t secs = ts.tv_sec;
      localtime_r(&secs, &local);
      cached_secs = secs;
    }
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    t.microsecond = static_cast<int32_t>(ts.tv_nsec / 1000);
    return t;
  }
  SYSTEMTIME s = clock.LocalTime();
  t.year = s.wYear;
  t.month = s.wMonth;
  t.day = s.wDay;
  t.hour = s.wHour;
  t.minute = s.wMinute;
  t.second = s.wSecond;
  t.millisecond = s.wMilliseconds;
  t.microsecond = -1;
  return t;
}

KxLogImpl::KxLogImpl(bool is_default) : is_default_(is_default), writer_(FileWriter), flusher_(FileFlusher) {}

KxLogImpl::~KxLogImpl() { Shutdown(); }

// The first option with the same key decides. With force 1 its value is final; otherwise it only
// replaces the default, which counts when the INI lacks the key.
int32_t KxLogImpl::ReadInt(const char* key, int32_t default_value) const {
  for (const KxLogOption* o = options_; o != nullptr && o->key != nullptr; ++o) {
    if (std::strcmp(o->key, key) != 0) continue;
    int32_t v = ParseInt32(o->value);
    if (o->force == 1) return v;
    default_value = v;
    break;
  }
  return KxIniCustGetInt(ini_, section_.c_str(), key, default_value);
}

void KxLogImpl::Line(int severity, const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(severity, category, format, args);
  va_end(args);
}

KxError KxLogImpl::Open(const char* section, KxIniHandle ini, const KxLogOption* options) {
  // lock_ has to be reentrant: a failing OpenOutputs calls Close, which enters it again while Open
  // still holds it.
  platform::CriticalSectionGuard guard(lock_);
  if (opened_.load() != 0) return kLogAlreadyOpened;
  KxError e = OpenLocked(section, ini, options);
  options_ = nullptr;
  if (e != kOk && opened_.load() == 0) {
    // Undo what a failed Open started.
    if (worker_) worker_.reset();
    CloseFile();
    if (remote_ != nullptr) {
      remote_->Release();
      remote_ = nullptr;
    }
    store_ = nullptr;
  }
  return e;
}

KxError KxLogImpl::OpenLocked(const char* section, KxIniHandle ini, const KxLogOption* options) {
  ini_ = ini;
  section_ = (section == nullptr || *section == '\0') ? "kxsyslog" : section;
  options_ = options;
  settings_ = LogSettings{};
  no_file_ = no_trace_ = false;
  ext_.clear();

  // The order matters: the time form depends on logfileperday, the split of the path on
  // logfilenametype, and the worker on the pool size.
  std::string path;
  if (KxError e = ReadFilePath(&path); e != kOk) return e;
  bool default_buffer_warning = false;
  if (KxError e = ReadIntSettings(&default_buffer_warning); e != kOk) return e;
  if (KxError e = OpenTraces(); e != kOk) return e;
  const char* form_warning = nullptr;
  if (KxError e = ReadTimeForm(&form_warning); e != kOk) return e;
  writer_ = FileWriter;
  flusher_ = FileFlusher;
  if (KxError e = ReadRemoteSettings(); e != kOk) return e;
  SplitExtension(std::move(path));
  if (KxError e = StartWriter(); e != kOk) return e;
  // Set before the outputs open, because Line writes to the log only when it is open and Close
  // returns at once when it is not.
  opened_ = 1;
  if (KxError e = OpenOutputs(); e != kOk) return e;
  AnnounceOpen(form_warning, default_buffer_warning);
  return kOk;
}

// "logfile", made absolute; the program's name with ".log" when empty; NUL
// for no file at all.
KxError KxLogImpl::ReadFilePath(std::string* out) {
  char text[kMaxPath];
  KxIniCustGetStr(ini_, text, sizeof text, section_.c_str(), "logfile", "");
  std::string path = text;
  if (path.empty()) {
    std::string base;
    KxError e = ProgramBaseName(&base);
    if (e != kOk) return e;
    if (base.size() + 4 > kMaxPath - 1) return kBufferTooSmall;
    path = base + ".log";
  }
  if (IsNul(path.c_str())) {
    no_file_ = true;
  } else {
    std::error_code ec;
    // Made absolute now, so a later change of the working directory does not move the log. The
    // normalisation works on the text alone and does not resolve symbolic links.
    path = fs::absolute(path, ec).lexically_normal().string();
    if (ec) return kSyscallFailed;
    if (path.size() >= kMaxPath) return kInternalError;
  }
  *out = std::move(path);
  return kOk;
}

KxError KxLogImpl::ReadIntSettings(bool* default_buffer_warning) {
  // A row names the key, the field it fills, the default and the accepted range. Casting to
  // unsigned turns -1 into 4294967295, so one comparison refuses negative values too.
  struct IntSetting {
    const char* key;
    int32_t* target;
    int32_t def;
    bool (*ok)(int32_t);
  } ints[] = {
      {"logfilenametype", &settings_.file_name_type, 1, [](int32_t v) { return static_cast<uint32_t>(v) <= 1; }},
      {"logfileperday", &settings_.per_day, 2, [](int32_t v) { return static_cast<uint32_t>(v) <= 2; }},
      {"addthreadid", &settings_.thread_id, 1, [](int32_t v) { return static_cast<uint32_t>(v) <= 1; }},
      {"logtoconsole", &settings_.console, 0, [](int32_t v) { return static_cast<uint32_t>(v) <= 1; }},
      {"logfiledepth", &settings_.depth, 168, [](int32_t v) { return v >= 1; }},
      {"logasync", &settings_.async, 1, [](int32_t) { return true; }},
      {"logfilecache", &settings_.file_cache, -1,
       [](int32_t v) { return v == -1 || v == 0 || (v >= 64 && v <= 32767); }},
  };
  for (const IntSetting& s : ints) {
    *s.target = ReadInt(s.key, s.def);
    if (!s.ok(*s.target)) {
      if (std::strcmp(s.key, "logfiledepth") != 0)
        std::printf("Bad value for '%s' variable. Check the section [%s] of ini file\n", s.key, section_.c_str());
      return kLogInvalidIniValue;
    }
  }
  *default_buffer_warning = false;
  // A queue without a file buffer is not offered; the default buffer is used, and the warning has
  // to wait until the log is open.
  if (settings_.async != 0 && settings_.file_cache == 0) {
    settings_.file_cache = -1;
    *default_buffer_warning = true;
  }
  if (settings_.async != 0) {
    // Read straight from the INI, so options have no effect on it; values below 1 become 2048.
    settings_.pool_size = KxIniCustGetInt(ini_, section_.c_str(), "msg_pool_size", 2048);
    if (settings_.pool_size < 1) settings_.pool_size = 2048;
  }
  return kOk;
}

// The trace INI ("traceini": NUL for none, empty for the log's own INI)
// and its store.
KxError KxLogImpl::OpenTraces() {
  char text[kMaxPath];
  KxIniCustGetStr(ini_, text, sizeof text, section_.c_str(), "traceini", "");
  std::string trace_name;
  if (IsNul(text)) {
    no_trace_ = true;
  } else if (text[0] == '\0') {
    char name[kMaxPath + 8];
    uint32_t size = sizeof name;
    KxError e = KxIniGetFileName(ini_, name, &size);
    if (e != kOk) return e;
    trace_name = name;
  } else {
    // The handle outlives Close and is released in Shutdown, so a second Open uses the trace INI
    // again without opening it.
    if (trace_ini_ == 0) {
      uint32_t opt = 0;
      KxError e = KxIniGetOpt(&opt);
      // The option word is changed for this one open and put back afterwards, even when the open
      // failed. The open's error is reported ahead of the restore's.
      if (e == kOk) e = KxIniSetOpt(opt | 1);
      if (e != kOk) return e;
      e = KxIniCustOpen(&trace_ini_, text);
      KxError r = KxIniSetOpt(opt);
      if (e != kOk) return e;
      if (r != kOk) return r;
    }
    char name[kMaxPath + 8];
    uint32_t size = sizeof name;
    KxError e = KxIniGetFileName(trace_ini_, name, &size);
    if (e != kOk) return e;
    trace_name = name;
  }
  if (no_trace_) return kOk;
  KxError e = trace::KxTraceRegistry::Get().GetStore(trace_name.c_str(), &store_);
  if (e != kOk) return e;
  int32_t preload = ReadInt("preload_traces", 1);
  if (static_cast<uint32_t>(preload) > 1) {
    std::printf("Bad value for '%s' variable. Check the section [%s] of ini file\n", "preload_traces",
                section_.c_str());
    return kLogInvalidIniValue;
  }
  if (preload == 1) store_->Preload(trace_ini_handle());
  return kOk;
}

KxError KxLogImpl::ReadTimeForm(const char** warning) {
  // Dated files default to time-only stamps because the name has the date; numbered files need the
  // full date.
  int32_t form = ReadInt("logtime", settings_.per_day == 1 || settings_.per_day == 2 ? 3 : 2);
  *warning = nullptr;
  if (static_cast<uint32_t>(form) > 6) {
    std::printf("Bad value for '%s' variable. Check the section [%s] of ini file\n", "logtime", section_.c_str());
    return kLogInvalidIniValue;
  }
  if (form == 0 || form == 1) {
    form = 2;
    *warning = "Incorrect value of logtime parameter. Values 0 and 1 are forbidden. The value 2 will be used instead";
  } else if (form == 4) {
    form = 5;
    *warning = "Incorrect value of logtime parameter. Value 4 is forbidden. The value 5 will be used instead";
  }
  // Forms 3 and 6 carry no date, and neither does the name of a numbered file, so a line could not
  // be dated. The check follows the replacements above and sees the final form.
  if ((form == 3 || form == 6) && settings_.per_day == 0) {
    std::printf(
        "Incorrect log settings combination: logtime=3/6 cannot be set without logfileperday=1 or logfileperday=2 "
        "option\n");
    return kLogInvalidIniValue;
  }
  settings_.time_form = form;
  return kOk;
}

// With logfilenametype=1 the extension of the last path part goes after
// the date or number.
void KxLogImpl::SplitExtension(std::string path) {
  if (!no_file_ && settings_.file_name_type == 1) {
    size_t dot = path.rfind('.');
    // "/var/log/srv.log" splits into "/var/log/srv" and ".log". In "/var/log.d/srv" a separator
    // follows the last dot, so the dot belongs to a directory and the path stays whole.
    if (dot != std::string::npos && path.find_first_of("\\/:", dot) == std::string::npos) {
      ext_ = path.substr(dot);
      path.resize(dot);
    }
  }
  if (!path.empty() && path.back() == '.') path.pop_back();
  path_ = std::move(path);
}

KxError KxLogImpl::StartWriter() {
  settings_.thread_affinity = static_cast<uint32_t>(ReadInt("logthread_affinity", 0));
  if (settings_.async == 0) return kOk;
  // worker_ also tells Write, WriteComposer and Flush which way to go: null means the calling
  // thread does the work.
  worker_ = std::make_unique<AsyncWorker>(this, static_cast<size_t>(settings_.pool_size));
  KxError e = worker_->Start(settings_.thread_affinity);
  if (e != kOk) {
    std::printf("Couldn't start kxsyslog thread; affinity 0x%X", static_cast<unsigned>(settings_.thread_affinity));
    worker_.reset();
  }
  return e;
}

KxError KxLogImpl::OpenOutputs() {
  if (!no_file_) {
    KxLogTime now = Now();
    platform::CriticalSectionGuard file_guard(file_lock_);
    if (!RotateFile(now) || fd_ < 0) {
      Close();
      return kObjectNotInited;
    }
  }
  if (KxError e = OpenSecondary(); e != kOk) {
    // Written before Close, while the main log can still take the reason.
    Line(2, "kxsyslog", "%s;Secondary log open failed", KxErrGetDescrStr(e));
    Close();
    return e;
  }
  return kOk;
}

void KxLogImpl::AnnounceOpen(const char* form_warning, bool default_buffer_warning) {
  auto info = [this](int sev, const char* fmt, auto... args) { Line(sev, "kxsyslog", fmt, args...); };
  if (secondary_ != nullptr) info(0, "Secondary log opened");
  if (settings_.async != 0)
    info(0, "Use async writing mode; msg_pool_size: %d; logthread_affinity 0x%x; logthread TID: %u",
         settings_.pool_size, static_cast<unsigned>(settings_.thread_affinity), worker_->ThreadId());
  if (dynamic_cast<const platform::SystemClock*>(&platform::Clock::Get()) != nullptr)
    info(0, "Precise system time supported");
  if (form_warning != nullptr) info(1, "%s", form_warning);
  if (default_buffer_warning) info(1, "Use default buffer size");
  if (settings_.file_cache == 0) info(1, "Buffering is not used");
  if (store_ != nullptr) {
    info(0, "Trace name: '%s'", store_->IniPath().c_str());
    info(0, "Trace shmem name: '%s'", store_->Name().c_str());
  }
  // Armed again so that the first call after the next Close prints the reminder once more.
  warn_once_ = true;
  // Set regardless of the result, because RegisterStats counts the log even when it fails.
  stats_registered_ = true;
  if (KxError e = RegisterStats(); e != kOk) info(1, "Cannot init log stats; err '%s'", KxErrGetDescrStr(e));
}

KxError KxLogImpl::Close() {
  platform::CriticalSectionGuard guard(lock_);
  // The exchange lets one caller do the closing; a second Close finds 0 and returns kOk.
  if (opened_.exchange(0) == 0) return kOk;
  {
    std::unique_lock<std::mutex> lock(close_mutex_);
    // New calls see the cleared flag and turn away; those that were counted before it finish with
    // the worker, file and store still in place.
    close_cv_.wait(lock, [this] { return in_use_.load() == 0; });
  }
  if (worker_) {
    // The worker stops before the file closes, since its thread may still be writing.
    worker_->Stop();
    worker_.reset();
  }
  bool written;
  {
    platform::CriticalSectionGuard file_guard(file_lock_);
    written = CloseFile();
    lines_lost_ = false;
  }
  if (remote_ != nullptr) {
    remote_->Release();
    remote_ = nullptr;
  }
  store_ = nullptr;
  if (stats_registered_) UnregisterStats();
  stats_registered_ = false;
  return written ? kOk : kSyscallFailed;
}

// Goes through all steps even after an error and returns the first one. The trace INI and the
// secondary log are released here and not in Close.
KxError KxLogImpl::Shutdown() {
  KxError e = Close();
  platform::CriticalSectionGuard guard(lock_);
  if (trace_ini_ != 0) {
    KxError t = KxIniCustClose(trace_ini_);
    if (e == kOk) e = t;
    trace_ini_ = 0;
  }
  if (secondary_ != nullptr) {
    KxError s = secondary_->Shutdown();
    if (e == kOk) e = s;
    secondary_->Release();
    secondary_ = nullptr;
  }
  return e;
}

bool KxLogImpl::IsOpened() {
  platform::CriticalSectionGuard guard(lock_);
  return opened_.load() != 0;
}

// Null leaves the current writer in place. Otherwise the previous one is returned, so the caller
// can chain to it or restore it.
KxLogWriterFn KxLogImpl::SetWriter(KxLogWriterFn writer) {
  if (writer == nullptr) return nullptr;
  platform::CriticalSectionGuard guard(lock_);
  return writer_.exchange(writer);
}

KxLogFlusherFn KxLogImpl::SetFlusher(KxLogFlusherFn flusher) {
  if (flusher == nullptr) return nullptr;
  platform::CriticalSectionGuard guard(lock_);
  return flusher_.exchange(flusher);
}

// Once set, the function receives Write's calls ahead of the opened check. Null is ignored, so it
// can be exchanged but not removed.
KxLogCustLoggerFn KxLogImpl::SetCustLogger(KxLogCustLoggerFn logger) {
  if (logger == nullptr) return nullptr;
  platform::CriticalSectionGuard guard(lock_);
  return cust_logger_.exchange(logger);
}

// Expects lock_ to be held, which protects warn_once_. For three calls at severities 0, 0 and 2,
// the first prints the reminder and its line, the second prints nothing, and the third prints its
// line only.
KxError KxLogImpl::BeforeOpen(int severity, const char* category, const char* text, bool to_stdout) {
  FILE* out = to_stdout ? stdout : stderr;
  bool warned = warn_once_;
  if (warn_once_) std::fputs("You've forgotten to make KxLogOpen function call!\n", stderr);
  if (severity == 2 || severity == 3 || warned) {
    std::fprintf(out, ";%s;%s;%s\n", category, SeverityWord(severity), text);
    warn_once_ = false;
  }
  std::fflush(out);
  return kLogNotOpenedYet;
}

// Builds the time part and returns its length, 0 meaning failure. For 13:59:59.999 on 2024-01-15,
// form 2 gives "2024-01-15 13:59:59.999", form 3 "13:59:59.999", form 5 just the counter and form
// 6 the time, a bar and the counter.
size_t KxLogImpl::Stamp(char* buffer, size_t size, const KxLogTime& t, int64_t counter_us, bool wide_count) const {
  char stamp[64];
  char* p = stamp;
  auto fraction = [&](char* q) -> char* {
    if (q == nullptr) return nullptr;
    *q++ = '.';
    return t.microsecond >= 0 ? Digits(q, static_cast<uint64_t>(t.microsecond), 6) : Digits(q, t.millisecond, 3);
  };
  auto clock_part = [&](char* q) -> char* {
    if ((q = Digits(q, t.hour, 2)) == nullptr) return nullptr;
    *q++ = ':';
    if ((q = Digits(q, t.minute, 2)) == nullptr) return nullptr;
    *q++ = ':';
    if ((q = Digits(q, t.second, 2)) == nullptr) return nullptr;
    return fraction(q);
  };
  switch (settings_.time_form) {
    case 2:
      if ((p = Digits(p, t.year, 4)) == nullptr) break;
      *p++ = '-';
      if ((p = Digits(p, t.month, 2)) == nullptr) break;
      *p++ = '-';
      if ((p = Digits(p, t.day, 2)) == nullptr) break;
      *p++ = ' ';
      p = clock_part(p);
      break;
    case 5:
      p = Digits(p, static_cast<uint64_t>(counter_us), wide_count ? 20 : 14);
      break;
    case 6:
      if ((p = clock_part(p)) == nullptr) break;
      *p++ = '|';
      if (char* q = Digits(p, static_cast<uint64_t>(counter_us), 14)) p = q;
      break;
    default:
      p = clock_part(p);
      break;
  }
  // A field that did not fit left a NUL where it would have started.
  const size_t n = p == nullptr ? std::strlen(stamp) : static_cast<size_t>(p - stamp);
  if (n == 0 || n + 1 > size) return 0;
  std::memcpy(buffer, stamp, n);
  buffer[n] = '\0';
  return n;
}

// room includes the NUL. When the suffix does not fit, 0 is returned and the line stays as it was,
// with no partial id left behind.
size_t KxLogImpl::AppendThreadId(char* buffer, size_t room, uint32_t thread_id) {
  // The calling thread's own text needs no lock.
  thread_local uint32_t own_id = 0;
  thread_local char own_text[24] = {};
  thread_local size_t own_length = 0;
  if (thread_id == CurrentThreadId()) {
    if (own_id != thread_id) {
      own_length = static_cast<size_t>(std::snprintf(own_text, sizeof own_text, ";TID %u", thread_id));
      own_id = thread_id;
    }
    if (own_length + 1 > room) return 0;
    std::memcpy(buffer, own_text, own_length + 1);
    return own_length;
  }
  std::lock_guard<std::mutex> lock(tid_mutex_);
  auto it = tid_cache_.find(thread_id);
  if (it != tid_cache_.end()) {
    if (it->second.size() + 1 > room) return 0;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return it->second.size();
  }
  int n = std::snprintf(buffer, room, ";TID %u", thread_id);
  if (n <= 0 || static_cast<size_t>(n) >= room) {
    if (room > 0) buffer[0] = '\0';
    return 0;
  }
  // Emptied as a whole before a 27th id is added, which bounds the cache to 26 entries however
  // many threads come and go.
  if (tid_cache_.size() > 25) tid_cache_.clear();
  tid_cache_.emplace(thread_id, std::string(buffer, static_cast<size_t>(n)));
  return static_cast<size_t>(n);
}

void KxLogImpl::FinishCall() {
  // fetch_sub returns the old value, so 1 marks the last call in flight. Taking the mutex before
  // the notify keeps it from falling between Close's test of in_use_ and its sleep, where it would
  // be lost.
  if (in_use_.fetch_sub(1) == 1 && opened_.load() == 0) {
    std::lock_guard<std::mutex> lock(close_mutex_);
    close_cv_.notify_all();
  }
}

KxError KxLogImpl::Queue(int severity, const KxLogTime& time, const char* line, size_t length, bool* waited) {
  *waited = false;
  Request* r = worker_->Allocate(time, severity, line, length);
  if (r == nullptr) return kOk;  // no memory: the line is lost
  AsyncWorker::PushResult p = worker_->Push(r);
  if (p == AsyncWorker::PushResult::Refused) return CallWriter(&time, severity, line);
  *waited = p == AsyncWorker::PushResult::Waited;
  return kOk;
}

KxError KxLogImpl::Write(int severity, const char* category, const char* format, va_list args) {
  if (format == nullptr) return kWrongArguments;
  if (category == nullptr) category = "";
  // A custom logger replaces everything below: no stamp, counters or opened check.
  if (KxLogCustLoggerFn custom = cust_logger_.load()) return custom(severity, category, format, args);
  char line[kLineBuffer];
  // The call counts as in flight before it looks at the opened flag, so
  // Close (which clears the flag, then waits for calls in flight) never
  // frees what an open call still uses; no lock is needed on this path.
  in_use_.fetch_add(1);
  if (opened_.load() == 0) {
    // Leave the count before taking lock_: Close holds lock_ while it waits for the count to reach
    // zero, and the two would block each other.
    FinishCall();
    platform::CriticalSectionGuard guard(lock_);
    va_list copy;
    va_copy(copy, args);
    FormatV(line, sizeof line, format, copy);
    va_end(copy);
    return BeforeOpen(severity, category, line, false);
  }
  if (severity == 2 || severity == 3) Stats().errors.fetch_add(1, std::memory_order_relaxed);
  if (severity == 1) Stats().warnings.fetch_add(1, std::memory_order_relaxed);
  KxLogTime time = Now();
  int64_t counter = CounterMicroseconds();
  size_t n = Stamp(line, sizeof line, time, counter, false);
  if (n == 0) {
    FinishCall();
    return kInternalError;
  }
  int w = std::snprintf(line + n, sizeof line - n, ";%s;%s;", category, SeverityWord(severity));
  if (w < 0 || n + static_cast<size_t>(w) + 2 > sizeof line) {
    FinishCall();
    return kBufferTooSmall;
  }
  n += static_cast<size_t>(w);
  size_t room = sizeof line - n;
  va_list copy;
  va_copy(copy, args);
  int t = FormatV(line + n, room, format, copy);
  va_end(copy);
  if (t < 0) {
    FinishCall();
    return kInternalError;
  }
  // A message that fills the room up to the NUL counts as cut. With a buffer of 16384 the mark
  // takes indexes 16380 to 16382 and the NUL stays at 16383; the thread id is left out.
  if (static_cast<size_t>(t) == room - 1 && room > 4) {
    std::memcpy(line + sizeof line - 4, "..>", 3);
    n = sizeof line - 1;
  } else {
    n += static_cast<size_t>(t);
    if (settings_.thread_id != 0) n += AppendThreadId(line + n, sizeof line - n, CurrentThreadId());
  }
  KxError result = kOk;
  if (worker_) {
    bool waited = false;
    result = Queue(severity, time, line, n, &waited);
    // The flag is set before Line, which comes back into Write: if that call has to wait as well,
    // it does not report again. A push that did not wait re-arms the warning.
    if (waited && !overflow_protection_) {
      overflow_protection_ = true;
      Line(1, "kxsyslog", "Sync mode protection");
    } else if (!waited) {
      overflow_protection_ = false;
    }
    // A fatal line is flushed before the caller goes on. The count is given back first because
    // Flush takes lock_, which a waiting Close may hold.
    if (severity == 3) {
      FinishCall();
      return Flush();
    }
  } else {
    result = CallWriter(&time, severity, line);
  }
  FinishCall();
  return result;
}

// time and counter were taken when the call was made, so a line composed later in another thread
// still has its caller's moment. The counter is printed with 20 digits in form 5, against 14 in
// Write.
KxError KxLogImpl::ComposeAndWrite(const KxLogTime& time, int64_t counter_us, int severity, uint32_t thread_id,
                                   const char* category, ILogComposer* composer) {
  char line[kLineBuffer];
  size_t n = Stamp(line, sizeof line, time, counter_us, true);
  if (n == 0) return kInternalError;
  int w = std::snprintf(line + n, sizeof line - n, ";%s;%s;", category ? category : "", SeverityWord(severity));
  if (w < 0 || n + static_cast<size_t>(w) + 2 > sizeof line) return kBufferTooSmall;
  n += static_cast<size_t>(w);
  int c = composer->Compose(line + n, static_cast<int>(sizeof line - n));
  if (c < 0) return kInternalError;
  // Compose may report more than the room it was given; the length is limited to what the buffer
  // holds.
  n += std::min(static_cast<size_t>(c), sizeof line - n - 1);
  line[n] = '\0';
  if (thread_id != 0) n += AppendThreadId(line + n, sizeof line - n, thread_id);
  return CallWriter(&time, severity, line);
}

KxError KxLogImpl::WriteComposer(int severity, const char* category, ILogComposer* composer) {
  if (composer == nullptr) return kWrongArguments;
  if (category == nullptr) category = "";
  lock_.Enter();
  if (opened_.load() == 0) {
    char text[kLineBuffer];
    int c = composer->Compose(text, sizeof text);
    text[c < 0 ? 0 : std::min(static_cast<size_t>(c), sizeof text - 1)] = '\0';
    KxError e = BeforeOpen(severity, category, text, true);
    lock_.Leave();
    return e;
  }
  // Raised under lock_, so Close cannot clear the flag between the test and the count.
  in_use_.fetch_add(1);
  KxLogTime time = Now();
  int64_t counter = CounterMicroseconds();
  uint32_t tid = settings_.thread_id != 0 ? CurrentThreadId() : 0;
  lock_.Leave();
  KxError result = kOk;
  if (worker_) {
    Request* r = worker_->AllocateComposer(time, counter, severity, tid, category, composer);
    // A null request means the line is dropped with kOk; a refused one is composed here instead.
    if (r != nullptr && worker_->Push(r) == AsyncWorker::PushResult::Refused)
      result = ComposeAndWrite(time, counter, severity, tid, category, composer);
  } else {
    result = ComposeAndWrite(time, counter, severity, tid, category, composer);
  }
  FinishCall();
  return result;
}

KxError KxLogImpl::Flush() {
  lock_.Enter();
  if (opened_.load() == 0) {
    if (warn_once_) std::fputs("You've forgotten to make KxLogOpen function call!\n", stderr);
    warn_once_ = false;
    lock_.Leave();
    return kLogNotOpenedYet;
  }
  in_use_.fetch_add(1);
  lock_.Leave();
  KxError result = kOk;
  if (worker_) {
    auto waiter = std::make_shared<FlushWaiter>();
    // The flush is queued like a line, and its outcome comes back through the waiter.
    // kSyscallFailed stands for a request that could not be allocated or a wait that failed.
    Request* r = worker_->AllocateFlush(waiter);
    if (r == nullptr) {
      result = kSyscallFailed;
    } else if (worker_->Push(r) == AsyncWorker::PushResult::Refused) {
      result = CallFlusher();  // the writer thread is gone: flush here
    } else if (!waiter->Wait(*worker_)) {
      result = kSyscallFailed;
    } else {
      result = waiter->result;
    }
  } else {
    result = CallFlusher();
  }
  FinishCall();
  return result;
}

KxError KxLogImpl::CallWriter(const KxLogTime* time, int severity, const char* line) {
  // Loaded once, so an exchange by SetWriter in between cannot mix the test and the call. Without
  // a writer the line is dropped and counts as written.
  KxLogWriterFn w = writer_.load();
  return w != nullptr ? w(Handle(), time, severity, line) : kOk;
}

KxError KxLogImpl::CallFlusher() {
  KxLogFlusherFn f = flusher_.load();
  return f != nullptr ? f(Handle()) : kOk;
}

}  // namespace kxsys::log
