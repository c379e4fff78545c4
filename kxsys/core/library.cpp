#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/message_cell_pool.h"
#include "kxsys/core/text_util.h"
#include "kxsys/ini/ini.h"
#include "kxsys/kx_library.h"
#include "kxsys/log/log_api.h"
#include "kxsys/mq/stat_registry.h"
#include "kxsys/trace/trace.h"
#include "platform/process_atoms.h"

namespace {

constexpr const char* kMajorVersion = "229";
constexpr const char* kFullVersion = "229.1.0.0-tav";

// The thread's last loader failure and errno right after it. A later
// loader success clears it, and a system error after it (errno changed)
// is the newer one.
thread_local std::string t_last_dl_error;
thread_local int t_errno_at_dl_error = 0;

void RememberDlError(const char* fallback) {
  const char* e = dlerror();
  t_last_dl_error = e ? e : fallback;
  t_errno_at_dl_error = errno;
}

// The two "BinaryModule" records: the host program and this library.
struct ModuleRecord {
  uintptr_t key = 0;
  const char* name = nullptr;
  KxMQStatModule* module = nullptr;
  char version[255] = {};
  char file[260] = {};
};
ModuleRecord g_host_record;
ModuleRecord g_library_record;

void SetModuleVersion(void* module, ModuleRecord* r) {
  if (KxMQStatSetBinaryModuleVersion(module, &r->key, &r->name, &r->module, r->version, sizeof r->version, r->file,
                                     sizeof r->file) != 0)
    r->module = nullptr;
}

// The modules that warn when a copy of them is already in the process (a
// second copy of the library loaded from another path): each keeps the atom
// of its name that it added, or 0 when the name was there before it.
enum Guard { kIni, kLog, kMsg, kParser, kRecord, kRecordParser, kScheme, kStructParser, kTypes, kMQStat, kGuards };
constexpr const char* kGuardNames[kGuards] = {"KxSysIni",    "KxSysLog",          "KxSysMsg",
                                              "KxSysParser", "KxSysRecord",       "KxSysRecordParser",
                                              "KxSysScheme", "KxSysStructParser", "KxSysTypes",
                                              "KxMQStat"};
uint16_t g_guard_atoms[kGuards] = {};

// The message box of a duplicate module: its caption (the module's name) and
// text go to standard error as one line, and loading goes on.
void WarnAlreadyLoaded(const char* module) {
  const std::string line = std::string(module) + ": Module has already been loaded\n";
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

void TakeGuards(Guard from, Guard to) {
  for (int g = from; g < to; ++g) {
    if (platform::FindAtom(kGuardNames[g]) != 0) {
      WarnAlreadyLoaded(kGuardNames[g]);
      g_guard_atoms[g] = 0;
    } else {
      g_guard_atoms[g] = platform::AddAtom(kGuardNames[g]);
    }
  }
}

void ReleaseGuards() {
  for (int g = kGuards - 1; g >= 0; --g) {
    if (g_guard_atoms[g] != 0) platform::DeleteAtom(g_guard_atoms[g]);
    g_guard_atoms[g] = 0;
  }
}

// Load: the guards and the registries in their order; nothing here may
// wait for a thread.
__attribute__((constructor)) void KxSysLibraryAttach() {
  TakeGuards(kIni, kLog);
  kxsys::ini::CreateIniRegistry();
  TakeGuards(kLog, kParser);
  kxsys::MessageCellPool::Create();
  TakeGuards(kParser, kGuards);
  kxsys::log::CreateLogRegistry();
  kxsys::trace::KxTraceRegistry::Get();
  NS_Stat::KxMQStatCreate();
  SetModuleVersion(nullptr, &g_host_record);
  SetModuleVersion(reinterpret_cast<void*>(&KxSysLibraryAttach), &g_library_record);
}

// Unload: the module records, then the logs, then the statistics registry.
__attribute__((destructor)) void KxSysLibraryDetach() {
  if (g_library_record.module != nullptr) KxMQStatUnregisterModule(g_library_record.module);
  if (g_host_record.module != nullptr) KxMQStatUnregisterModule(g_host_record.module);
  kxsys::log::DestroyLogRegistry();
  kxsys::trace::KxTraceRegistry::Destroy();
  NS_Stat::KxMQStatDestroy();
  kxsys::MessageCellPool::Destroy();
  kxsys::ini::DestroyIniRegistry();
  ReleaseGuards();
}

}  // namespace

using namespace kxsys;

void* KxDLLoadLibrary(const char* name, int) {
  if (name == nullptr) return nullptr;
  std::string file = name;
  if (file.find('.') == std::string::npos) file += ".so";
  void* module = dlopen(file.c_str(), RTLD_NOW);
  if (module == nullptr)
    RememberDlError("");
  else
    t_last_dl_error.clear();
  return module;
}

KxERR KxDLLFreeLibrary(void* module) {
  if (module == nullptr || dlclose(module) != 0) {
    RememberDlError("invalid module handle");
    return kSyscallFailed;
  }
  t_last_dl_error.clear();
  return kOk;
}

void* KxDLLGetProcAddress(void* module, const char* function) {
  if (module == nullptr || function == nullptr) return nullptr;
  dlerror();
  void* p = dlsym(module, function);
  if (p == nullptr)
    RememberDlError("");
  else
    t_last_dl_error.clear();
  return p;
}

const char* KxDLLGetLastError(char* buffer, uint32_t size) {
  if (size == 0 || buffer == nullptr) return "";
  const bool loader = !t_last_dl_error.empty() && errno == t_errno_at_dl_error;
  std::string text = loader ? t_last_dl_error : std::strerror(errno);
  CopyCut(buffer, size, text);
  return buffer;
}

KxERR KxGetMajorVersion(const char** text) {
  if (text == nullptr) return kWrongArguments;
  *text = kMajorVersion;
  return kOk;
}

KxERR KxGetVersion(const char** text) {
  if (text == nullptr) return kWrongArguments;
  *text = kFullVersion;
  return kOk;
}

KxERR InitializeProcessParamsFromIni(pid_t process, const char* section) {
  char affinity[65];
  KxIniCustGetStr(KX_INI_PROCESS, affinity, sizeof affinity, section, "affinity", "");
  if (affinity[0] != '\0') {
    uint64_t mask = static_cast<uint64_t>(ParseInt64(affinity));
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < 64; ++cpu)
      if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
    if (mask == 0 || sched_setaffinity(process, sizeof set, &set) != 0) return kSyscallFailed;
  }
  char priority[64];
  KxIniCustGetStr(KX_INI_PROCESS, priority, sizeof priority, section, "priority", "");
  if (priority[0] == '\0') return kOk;
  // Priority classes as nice values of the process.
  struct Class {
    const char* name;
    int nice;
  } classes[] = {{"below", 5}, {"normal", 0}, {"above", -5}, {"high", -10}};
  for (const Class& c : classes) {
    if (std::strcmp(priority, c.name) != 0) continue;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(process), c.nice) == 0 ? kOk : kSyscallFailed;
  }
  return kWrongIniParameter;
}
