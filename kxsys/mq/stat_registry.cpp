/*
 * Keeps named modules and their statistics for the process, and exposes them through exported
 * functions that forward to one shared registry object. A module has to be registered before
 * statistics are announced in it; revoking, purging or unregistering undoes that and gives back
 * references held on functors. Changes to modules and slots run under the registry's recursive
 * lock, while a caller updating a value takes that statistic's own lock. Announced values are kept
 * as pointers and not copied, so a query sees the owner's current data. The last function
 * registers a loaded binary as a module by using the same exports.
 */
#include "kxsys/mq/stat_registry.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <sstream>

#include "kxsys/core/text_util.h"
#include "kxsys/kx_log.h"
#include "tav_version.h"

namespace NS_Stat {

namespace {

std::atomic<CMQStat*> g_registry{nullptr};

// Sizes of the statistic types; -2 for the types refused at announcement.
int32_t TypeSize(uint32_t type, int32_t given) {
  // Types 10 and 11 keep the caller's size; the other accepted types ignore it. Type 6 announced
  // with size 0 is stored with size 4, while types 9 and 16 fall to the default and are refused.
  switch (type) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    case 3:
    case 4:
      return 2;
    case 5:
    case 6:
      return 4;
    case 7:
    case 8:
      return 8;
    case 10:
    case 11:
      return given;
    case 12:
    case 14:
    case 15:
      return static_cast<int32_t>(sizeof(void*));
    case 13:
      return 10;
    default:
      return -2;
  }
}

// Queries put names holding spaces between double quotes, as in GET STATS "My Cache" *, so a name
// with a quote inside could not be asked for.
bool BadName(const char* name) { return std::strchr(name, '"') != nullptr; }

}  // namespace

CMQStat* Registry() { return g_registry.load(); }

KxERR KxMQStatCreate() {
  // A repeated call succeeds and keeps the existing registry with its registrations.
  if (g_registry.load() != nullptr) return 0;
  CMQStat* r = new (std::nothrow) CMQStat;
  if (r == nullptr) return KxERR_COMMON_NO_MEMORY;
  g_registry = r;
  return 0;
}

// The pointer is cleared before the destructor runs, so Registry() already gives null during the
// teardown. A second call deletes null, which does nothing.
void KxMQStatDestroy() { delete g_registry.exchange(nullptr); }

// Frees modules that were never unregistered, going through Delete so that their functors are
// released too. It takes no lock, so no other thread may still be inside the registry.
CMQStat::~CMQStat() {
  for (auto& [name, list] : modules_)
    for (KxMQStatModule* m : list) {
      for (KxMQStatStatistic* s : m->statistics)
        if (s != nullptr) Delete(s);
      delete m;
    }
}

// The handle is compared with the registered modules before it is read, so
// an unregistered (freed) module is reported as such instead of being read.
bool CMQStat::Registered(KxMQStatModule* module) const {
  // Callers hold lock_ during this walk and go on holding it while they use the module, so it
  // cannot be unregistered in between.
  for (const auto& [name, list] : modules_)
    for (const KxMQStatModule* m : list)
      if (m == module) return true;
  return false;
}

// A module is unique by name and key together: "Cache" may be registered under two different keys,
// but a second "Cache" with the same key is refused.
KxERR CMQStat::RegisterModule(uintptr_t key, const char* name, KxMQStatModule** out) {
  if (key == 0 || name == nullptr || *name == '\0' || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (BadName(name)) return KxERR_MQSTAT_INVALID_NAME;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = modules_.find(name);
  if (it != modules_.end())
    for (KxMQStatModule* m : it->second)
      if (m->key == key) return KxERR_MQSTAT_ALREADY_REGISTERED;
  try {
    auto* m = new KxMQStatModule{key, name, {}, next_number_};
    modules_[name].push_back(m);
    // The number moves on only after the module is listed, so a refused registration uses none up.
    // Numbers start at 1 and are not handed back when a module is unregistered.
    ++next_number_;
    *out = m;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
  return 0;
}

KxERR CMQStat::UnregisterModule(KxMQStatModule* module) {
  if (module == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // PurgeStatistics takes the same lock again, which works because it is recursive. Its
  // registration check must pass before module->name is read below, since a stale handle may point
  // to freed memory.
  KxERR e = PurgeStatistics(module);
  if (e != 0) return e;
  auto it = modules_.find(module->name);
  if (it == modules_.end()) return KxERR_MQSTAT_NOT_REGISTERED;
  auto& list = it->second;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == module) {
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  if (list.empty()) modules_.erase(it);
  delete module;
  return 0;
}

// Releases only the reference that Announce took. Data announced by AnnounceStatisticForUserData
// stays with its owner, even under type 14 or 15, because functor_held is false for it.
void CMQStat::Delete(KxMQStatStatistic* s) {
  if (s->functor_held) static_cast<IStatFunctor*>(const_cast<void*>(s->value))->Release();
  delete s;
}

KxERR CMQStat::Announce(KxMQStatModule* module, const char* name, uint32_t type, const void* value, int32_t size,
                        bool lockable, IStatFunctor* functor, KxMQStatStatistic** out) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!Registered(module)) return KxERR_MQSTAT_NOT_REGISTERED;
  for (KxMQStatStatistic* s : module->statistics)
    if (s != nullptr && s->name == name) return KxERR_MQSTAT_ALREADY_ANNOUNCED;
  const int32_t type_size = TypeSize(type, size);
  // An unsupported type is answered with the same code as an unknown module, so callers cannot
  // tell the two apart by the code.
  if (type_size == -2) return KxERR_MQSTAT_NOT_REGISTERED;
  // Declared outside the try block so that the handler can free the statistic when growing the
  // slot vector throws; if the allocation itself failed, it deletes null.
  KxMQStatStatistic* s = nullptr;
  try {
    s = new KxMQStatStatistic{value, type, type_size, 0, std::string(name).substr(0, 255), {}, lockable, false};
    // Takes the lowest empty slot before growing the vector. With slots {A, null, C} the new
    // statistic gets index 1; with {A, B} it gets index 2. The index must equal the slot's
    // position, as queries print it.
    size_t slot = 0;
    while (slot < module->statistics.size() && module->statistics[slot] != nullptr) ++slot;
    if (slot == module->statistics.size()) module->statistics.push_back(nullptr);
    s->index = static_cast<uint32_t>(slot);
    module->statistics[slot] = s;
  } catch (const std::bad_alloc&) {
    delete s;
    return KxERR_COMMON_NO_MEMORY;
  }
  // The reference is taken after the last step that can fail, so a refused announcement has none
  // to give back.
  if (functor != nullptr) {
    functor->AddRef();
    s->functor_held = true;
  }
  if (out != nullptr) *out = s;
  return 0;
}

KxERR CMQStat::AnnounceStatisticForUserData(KxMQStatModule* module, const char* name, uint32_t type, const void* data,
                                            int32_t size, uint32_t lockable, KxMQStatStatistic** out) {
  if (module == nullptr || name == nullptr || *name == '\0' || data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (BadName(name)) return KxERR_MQSTAT_INVALID_NAME;
  // Size -1 is refused for any type, even those whose size is fixed: type 6 with -1 also returns
  // 8.
  if (size == -1) return 8;
  // Only the value 1 makes a statistic lockable; 2, for instance, counts as not lockable. The data
  // must outlive the announcement because just its address is stored.
  return Announce(module, name, type, data, size, lockable == 1, nullptr, out);
}

KxERR CMQStat::AnnounceFunctor(KxMQStatModule* module, const char* name, IStatFunctor* functor, uint32_t lockable,
                               uint32_t masked, KxMQStatStatistic** out) {
  if (module == nullptr || name == nullptr || *name == '\0' || functor == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (BadName(name)) return KxERR_MQSTAT_INVALID_NAME;
  // Type 15 hides the functor's text as *** in a listing by *, while a query naming the statistic
  // shows it.
  return Announce(module, name, masked == 1 ? 15 : 14, functor, 0, lockable == 1, functor, out);
}

// On success the lock stays held until UnlockStatisticData. The handle is read without a lookup,
// so it must still be announced, and it must be unlocked before it is revoked or purged, since
// that destroys the mutex. The same thread may lock repeatedly if it unlocks as often.
KxERR CMQStat::LockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  if (module == nullptr || statistic == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (!statistic->lockable) return KxERR_MQSTAT_LAME_STATISTIC;
  statistic->lock.lock();
  return 0;
}

KxERR CMQStat::UnlockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  if (module == nullptr || statistic == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (!statistic->lockable) return KxERR_MQSTAT_LAME_STATISTIC;
  // Must run on the thread that took the lock, as the standard requires for a recursive mutex.
  statistic->lock.unlock();
  return 0;
}

KxERR CMQStat::RevokeStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  if (module == nullptr || statistic == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!Registered(module)) return KxERR_MQSTAT_NOT_REGISTERED;
  // The handle is looked for among the module's slots before it is read, so
  // a statistic revoked before (its memory freed) is reported, not touched.
  for (KxMQStatStatistic*& slot : module->statistics)
    if (slot == statistic) {
      if (statistic->index >= module->statistics.size()) return KxERR_MQSTAT_LAME_STATISTIC;
      Delete(slot);
      // The slot is emptied and not erased, so the other statistics keep their indexes. Null
      // handles were refused above, so an empty slot cannot match.
      slot = nullptr;
      return 0;
    }
  return KxERR_MQSTAT_NOT_ANNOUNCED;
}

KxERR CMQStat::PurgeStatistics(KxMQStatModule* module) {
  if (module == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!Registered(module)) return KxERR_MQSTAT_NOT_REGISTERED;
  // The vector keeps its length: after purging three statistics it holds three empty slots, and
  // the next announcement gets index 0.
  for (KxMQStatStatistic*& s : module->statistics) {
    if (s != nullptr) Delete(s);
    s = nullptr;
  }
  return 0;
}

KxERR CMQStat::OnRouterStarted(IMsgRouter* router) {
  // Without a handler set through SetRouterStartedHandler the call is logged and answered with 13.
  if (router_handler_ == nullptr) {
    KxLogErrorEx(kStatCategory, "Functiom CMQStat::OnRouterStarted is fictitious and incorrect used");
    return 13;
  }
  return router_handler_->OnRouterStarted(router);
}

void CMQStat::LogBinaryModules() {
  std::string text;
  RunTextQuery("GET stats BinaryModule", &text, 0);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 2047) line.resize(2047);
    // The answer ends with a newline and a zero byte, so the last line read holds only that zero
    // and is skipped here. The path is passed as an argument to "%s" so that a percent sign in it
    // is not taken as a format.
    if (!line.empty() && line[0] != '\0') KxLog("%s", line.c_str());
  }
}

}  // namespace NS_Stat

using NS_Stat::Registry;

// Reads the pointer once, so the null check and the call use the same registry. The macro returns
// from the enclosing function, with the no-memory code when there is no registry.
#define KX_REGISTRY_CALL(call) \
  do { \
    NS_Stat::CMQStat* r = Registry(); \
    if (r == nullptr) return KxERR_COMMON_NO_MEMORY; \
    return r->call; \
  } while (0)

KxERR KxMQStatRegisterModule(uintptr_t key, const char* name, KxMQStatModule** out) {
  KX_REGISTRY_CALL(RegisterModule(key, name, out));
}
KxERR KxMQStatUnregisterModule(KxMQStatModule* module) { KX_REGISTRY_CALL(UnregisterModule(module)); }
KxERR KxMQStatAnnounceStatisticForUserData(KxMQStatModule* module, const char* name, uint32_t type, const void* data,
                                           int32_t size, uint32_t lockable, KxMQStatStatistic** out) {
  KX_REGISTRY_CALL(AnnounceStatisticForUserData(module, name, type, data, size, lockable, out));
}
KxERR KxMQStatAnnounceFunctor(KxMQStatModule* module, const char* name, IStatFunctor* functor, uint32_t lockable,
                              uint32_t masked, KxMQStatStatistic** out) {
  KX_REGISTRY_CALL(AnnounceFunctor(module, name, functor, lockable, masked, out));
}
KxERR KxMQStatLockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  KX_REGISTRY_CALL(LockStatisticData(module, statistic));
}
KxERR KxMQStatUnlockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  KX_REGISTRY_CALL(UnlockStatisticData(module, statistic));
}
KxERR KxMQStatRevokeStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) {
  KX_REGISTRY_CALL(RevokeStatisticData(module, statistic));
}
KxERR KxMQStatPurgeStatistics(KxMQStatModule* module) { KX_REGISTRY_CALL(PurgeStatistics(module)); }

// The caller's version and file_name buffers become the values of the two statistics, so they must
// stay in place until the module is unregistered. If an announcement fails after registration,
// *out still holds the module.
KxERR KxMQStatSetBinaryModuleVersion(void* module, uintptr_t* key, const char** module_name, KxMQStatModule** out,
                                     char* version, uint32_t version_size, char* file_name, uint32_t file_name_size) {
  if (key == nullptr || module_name == nullptr || out == nullptr || version == nullptr || version_size == 0 ||
      file_name == nullptr || file_name_size == 0)
    return KxERR_COMMON_WRONG_ARGUMENTS;
  // A module is named by an address inside it; null names the program,
  // whose key is the address of its program headers.
  char path[PATH_MAX] = {};
  Dl_info info{};
  if (module == nullptr) {
    *key = static_cast<uintptr_t>(getauxval(AT_PHDR));
    // readlink adds no terminating zero, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return KxERR_COMMON_SYSCALL_FAILED;
    path[n] = '\0';
  } else {
    // An address anywhere in a library leads to the same load base, so a second call for that
    // library gets the same key and is refused as already registered.
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return KxERR_COMMON_SYSCALL_FAILED;
    *key = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (std::strlen(info.dli_fname) >= 260) return KxERR_COMMON_BUFFER_TOO_SMALL;
    kxsys::CopyCut(path, sizeof path, info.dli_fname);
  }
  if (std::strlen(path) >= 260) return KxERR_COMMON_BUFFER_TOO_SMALL;
  *module_name = "BinaryModule";
  // Registration comes before the copies, so a refused module leaves both text buffers as they
  // were.
  KxERR e = KxMQStatRegisterModule(*key, "BinaryModule", out);
  if (e != 0) return e;
  kxsys::CopyCut(file_name, file_name_size, path);
  // The build's one project version stands in for the file's version resource.
  kxsys::CopyCut(version, version_size, TAV_VERSION_TEXT4);
  // The length is taken from the copy, which may have been cut to fit the buffer, and leaves out
  // the terminating zero. Name is announced first and so gets index 0, Version index 1.
  e = KxMQStatAnnounceStatisticForUserData(*out, "Name", KxMQSTAT_BYTES, file_name,
                                           static_cast<int32_t>(std::strlen(file_name)), 0, nullptr);
  if (e == 0)
    e = KxMQStatAnnounceStatisticForUserData(*out, "Version", KxMQSTAT_BYTES, version,
                                             static_cast<int32_t>(std::strlen(version)), 0, nullptr);
  return e;
}
