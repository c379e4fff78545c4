// One log of the library (KxLogImpl): its settings read from an INI
// section, Open and Close, the line format, the write path up to the
// writer, the file output with naming by day, hour or number, rotation and
// clean-up, the secondary error log, trace-point checks and, in
// asynchronous mode, its writer thread (AsyncWorker). The default log is
// owned by the log registry; custom logs by their handles. Any thread may
// call any operation; the log lock guards open state and time stamps, the
// file lock the file in synchronous mode. Writers never run under the log
// lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/rc.h"
#include "kxsys/kx_ini.h"
#include "kxsys/kx_log_types.h"
#include "kxsys/trace/trace.h"
#include "platform/critical_section.h"

namespace kxsys::log {

class AsyncWorker;
class RemoteLogImpl;

inline constexpr size_t kLineBuffer = 16384;
inline constexpr size_t kMaxNameBuffer = 1024;

struct LogSettings {
  int32_t file_name_type = 1;
  int32_t per_day = 2;
  int32_t thread_id = 0;
  int32_t console = 0;
  int32_t depth = 168;
  int32_t async = 0;
  int32_t file_cache = -1;
  int32_t pool_size = 2048;
  int32_t time_form = 3;
  int32_t remote_mode = 0;  // 0 none, 1 only, 2 both
  uint64_t thread_affinity = 0;
};

class KX_INTERNAL KxLogImpl final : public RcImpl<IRc>, public trace::SysLogSpamFilter {
 public:
  explicit KxLogImpl(bool is_default = false);
  ~KxLogImpl() override;

  KxError Open(const char* section, KxIniHandle ini, const KxLogOption* options);
  // kSyscallFailed when lines could not be written to the file.
  KxError Close();
  KxError Shutdown();
  KxError Write(int severity, const char* category, const char* format, va_list args);
  KxError WriteComposer(int severity, const char* category, ILogComposer* composer);
  KxError Flush();
  bool IsOpened();
  KxLogWriterFn SetWriter(KxLogWriterFn writer);
  KxLogFlusherFn SetFlusher(KxLogFlusherFn flusher);
  KxLogCustLoggerFn SetCustLogger(KxLogCustLoggerFn logger);

  // The handle callers address this log by: -1 for the default log.
  KxLogHandle Handle() const { return is_default_ ? KX_LOG_DEFAULT : reinterpret_cast<KxLogHandle>(this); }

  // File output (the default writer and flusher call these). FlushFile
  // answers kSyscallFailed when lines since the last flush were lost.
  KxError WriteFile(const KxLogTime* time, int severity, const char* line);
  KxError FlushFile();
  // The secondary error log's writer and flusher, when one is configured.
  void WriteSecondary(const KxLogTime* time, int severity, const char* line);
  void FlushSecondary();
  // Executed by the writer thread for queued lines and flushes.
  KxError CallWriter(const KxLogTime* time, int severity, const char* line);
  KxError CallFlusher();
  // Builds and writes a composer's line (synchronously or on the writer thread).
  KxError ComposeAndWrite(const KxLogTime& time, int64_t counter_us, int severity, uint32_t thread_id,
                          const char* category, ILogComposer* composer);

  // Trace points: pointer to the switch of a message.
  int32_t* CheckTrace(unsigned severity, const char* category, const char* format, unsigned initial);
  KxIniHandle TraceIni() const { return trace_ini_handle(); }
  bool NoTrace() const { return no_trace_; }

  RemoteLogImpl* AcquireRemote();
  int RemoteMode() const { return settings_.remote_mode; }
  const LogSettings& Settings() const { return settings_; }
  std::string CurrentFileName();                         // for tests and diagnostics
  AsyncWorker* Worker() const { return worker_.get(); }  // tests

  // Writes one line through Write.
  void Line(int severity, const char* category, const char* format, ...);

  // Reads the clock into a time record.
  static KxLogTime Now();

 private:
  // Open's steps, in this order: the file path, the number settings, the
  // traces, the time form, the writer and remote settings, the name's
  // extension, the writer thread, the file and the secondary log, the
  // opening lines.
  KxError OpenLocked(const char* section, KxIniHandle ini, const KxLogOption* options);
  int32_t ReadInt(const char* key, int32_t default_value) const;
  KxError BeforeOpen(int severity, const char* category, const char* text, bool to_stdout);
  size_t Stamp(char* buffer, size_t size, const KxLogTime& time, int64_t counter_us, bool wide_count) const;
  size_t AppendThreadId(char* buffer, size_t room, uint32_t thread_id);
  void FinishCall();
  KxError ReadRemoteSettings();
  KxError OpenSecondary();
  KxError ReadFilePath(std::string* path);
  KxError ReadIntSettings(bool* default_buffer_warning);
  KxError OpenTraces();
  KxError ReadTimeForm(const char** warning);
  void SplitExtension(std::string path);
  KxError StartWriter();
  KxError OpenOutputs();
  void AnnounceOpen(const char* form_warning, bool default_buffer_warning);
  bool RotateFile(const KxLogTime& time);
  bool OpenFile(const std::string& name);
  // Writes the pending lines; false (lines dropped, reported) on failure.
  bool WritePending(const char* what);
  // Writes what is pending and closes; false when anything was lost.
  bool CloseFile();
  void DeleteOldLogFiles(const std::string& date_text);
  std::string NumberedName(int n) const;
  KxIniHandle trace_ini_handle() const { return trace_ini_ != 0 ? trace_ini_ : ini_; }
  KxError Queue(int severity, const KxLogTime& time, const char* line, size_t length, bool* waited);

  const bool is_default_;
  platform::CriticalSection lock_;
  std::atomic<int32_t> opened_{0};
  KxIniHandle ini_ = KX_INI_PROCESS;
  KxIniHandle trace_ini_ = 0;
  std::string section_ = "kxsyslog";
  const KxLogOption* options_ = nullptr;
  std::string path_;
  std::string ext_;
  LogSettings settings_;
  bool no_file_ = false;
  bool no_trace_ = false;
  bool warn_once_ = true;
  bool overflow_protection_ = false;
  bool is_secondary_ = false;
  bool stats_registered_ = false;
  std::atomic<int32_t> in_use_{0};
  std::mutex close_mutex_;
  std::condition_variable close_cv_;

  std::atomic<KxLogWriterFn> writer_;
  std::atomic<KxLogFlusherFn> flusher_;
  std::atomic<KxLogCustLoggerFn> cust_logger_{nullptr};
  RemoteLogImpl* remote_ = nullptr;
  KxLogImpl* secondary_ = nullptr;

  platform::CriticalSection file_lock_;
  // The open file and the complete lines not yet written to it: the file
  // only ever grows by whole lines (a write cut short is cut off again).
  int fd_ = -1;
  std::string pending_;
  size_t buffer_size_ = 0;   // 0: every line is written at once
  bool lines_lost_ = false;  // since the last flush
  std::string file_name_;
  uint16_t file_year_ = 0, file_month_ = 0, file_day_ = 0, file_hour_ = 0;

  std::unique_ptr<AsyncWorker> worker_;
  trace::KxTraceStore* store_ = nullptr;

  std::mutex tid_mutex_;
  std::map<uint32_t, std::string> tid_cache_;
};

// The log behind a handle that a writer or flusher receives (the default
// log for -1, otherwise the object itself), with a reference held.
KX_INTERNAL KxLogImpl* AcquireForWriter(KxLogHandle handle);
// The registry's default log (null when it could not be created).
KX_INTERNAL KxLogImpl* DefaultLog();

KX_INTERNAL KxERR FileWriter(KxLogHandle log, const KxLogTime* time, int severity, const char* line);
KX_INTERNAL KxERR FileFlusher(KxLogHandle log);

KX_INTERNAL uint32_t CurrentThreadId();
// Error and fatal lines counted by open logs of the process (statistics).
KX_INTERNAL uint32_t LogErrorCount();
// The program's base name ("srv" for /bin/srv.x64) or an error code.
KX_INTERNAL KxError ProgramBaseName(std::string* name);

}  // namespace kxsys::log
