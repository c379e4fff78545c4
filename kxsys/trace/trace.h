// Trace points and the OS-error rate limiter.
//
// A trace store is the shared-memory table of trace-point switches of one
// process and one trace INI: a lock word, then entries (state, severity,
// three text fields) ended by an entry whose state is -2. Callers cache the
// pointer to a switch and test it before each message; another process of
// the same user may flip a switch while the program runs. The store is
// created for the owner only, and every entry read from it is checked
// against the mapping's bounds before use. The trace registry owns the
// stores of the process (one per trace INI); stores are created by log Open
// under the registry's lock and live until the library is unloaded.
//
// SysLogSpamFilter limits the reports of operating-system errors of one log
// object to one system-log entry per minute. Safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/rc.h"
#include "kxsys/kx_ini.h"
#include "platform/shared_memory.h"

namespace kxsys::trace {

inline constexpr size_t kStoreSize = 0x20000;
inline constexpr int32_t kEndOfList = -2;
inline constexpr uint64_t kHashSeed = 0xA1AC311A;

KX_INTERNAL uint64_t MurmurHash64A(const void* key, size_t length, uint64_t seed);

class KX_INTERNAL KxTraceStore {
 public:
  KxError Open(const std::string& name, const std::string& ini_path);
  // Pointer to the state of entry (category, key, section), or null.
  int32_t* Find(std::string_view category, std::string_view key, std::string_view section, int32_t* severity);
  // Stores an entry (or updates the state of an existing one). Returns its
  // state's address, or the fallback switch when the store is full or
  // damaged (*full set).
  int32_t* Store(std::string_view category, std::string_view key, std::string_view section, int32_t state,
                 int32_t severity, bool* full);
  // Loads every "<section>:trace<:category>" section of the INI; only while
  // the store is empty.
  KxError Preload(KxIniHandle ini);
  bool IsEmpty();

  const std::string& Name() const { return name_; }
  const std::string& IniPath() const { return ini_path_; }
  int32_t* Fallback() { return &fallback_; }
  uint8_t* Base() const { return static_cast<uint8_t*>(memory_.Data()); }

 private:
  struct Cursor;
  void Lock();
  void Unlock();
  // Walks the entries under the lock; returns the offset of the matching
  // entry, or of the terminator (*at_end), or 0 when the list is damaged.
  size_t Walk(std::string_view category, std::string_view key, std::string_view section, bool* at_end);
  int32_t* Append(size_t at, std::string_view category, std::string_view key, std::string_view section, int32_t state,
                  int32_t severity, bool* full);

  platform::SharedMemory memory_;
  std::string name_;
  std::string ini_path_;
  int32_t fallback_ = 1;
};

class KX_INTERNAL KxTraceRegistry {
 public:
  // The store of a trace INI file, created on first use.
  KxError GetStore(const char* ini_file_name, KxTraceStore** store);
  static KxTraceRegistry& Get();
  // Unmaps and removes every store (library unload).
  static void Destroy();
  // Store name for an absolute INI path in this process.
  static std::string StoreName(const std::string& absolute_path);

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<KxTraceStore>> stores_;
};

// Fixed switches besides those of the stores.
KX_INTERNAL int32_t* AlwaysOn();
KX_INTERNAL int32_t* AlwaysOff();

// A format text that cannot be a trace key.
KX_INTERNAL bool IsRefusedFormat(const char* format);

class KX_INTERNAL SysLogSpamFilter {
 public:
  SysLogSpamFilter();
  void Report(int system_error, const char* text, int severity);
  void ReportLastError(const char* text, int severity);

 private:
  std::mutex mutex_;
  int64_t last_report_ms_;
  uint32_t count_ = 0;
};

}  // namespace kxsys::trace
