/*
 * Keeps modules in a map behind one mutex and reaches it through an atomic pointer; while that
 * pointer is null, calls return an error or an empty text. KxMQStatRegisterModule hands out the id
 * that the announce, read and unregister calls take. KxMQStatSetBinaryModuleVersion chains the
 * steps: it fills the caller's record, registers it, then announces its name and version as text.
 */
#include "kxsys/core/mq_stat.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "kxsys/core/text_util.h"
#include "tav_version.h"

namespace kxsys::mq {

namespace {

struct Statistic {
  std::string name;
  int type;
  // The caller's pointer as given; only type 0 also has its bytes copied, into text.
  const void* data;
  int32_t size;
  std::string text;  // text statistics keep their own copy
};

struct Module {
  const void* key;
  std::string name;
  std::vector<Statistic> statistics;
};

struct Registry {
  std::mutex mutex;
  uint32_t next_id = 1;
  std::map<uint32_t, Module> modules;
};

std::atomic<Registry*> g_registry{nullptr};

bool ValidName(const char* name) { return std::strpbrk(name, "*;\r\n") == nullptr; }

}  // namespace

void CreateStatRegistry() {
  if (g_registry.load() == nullptr) g_registry = new (std::nothrow) Registry;
}

void DestroyStatRegistry() { delete g_registry.exchange(nullptr); }

KxError KxMQStatRegisterModule(const void* key, const char* name, uint32_t* module) {
  if (key == nullptr || name == nullptr || *name == '\0' || module == nullptr) return kWrongArguments;
  Registry* r = g_registry.load();
  if (r == nullptr) return kNoMemory;
  if (!ValidName(name)) return kStatInvalidName;
  std::lock_guard<std::mutex> lock(r->mutex);
  // Only the pair of key and name must be unique, so one key may register several names. On a
  // duplicate *module is left unwritten.
  for (const auto& [id, m] : r->modules)
    if (m.key == key && m.name == name) return kStatAlreadyRegistered;
  uint32_t id = r->next_id++;
  r->modules.emplace(id, Module{key, name, {}});
  *module = id;
  return kOk;
}

KxError KxMQStatAnnounceStatisticForUserData(uint32_t module, const char* name, int type, const void* data,
                                             int32_t size) {
  if (name == nullptr || data == nullptr) return kWrongArguments;
  if (size == -1) return kBufferTooSmall + 1;
  if (!ValidName(name)) return kStatInvalidName;
  Registry* r = g_registry.load();
  if (r == nullptr) return kNoMemory;
  std::lock_guard<std::mutex> lock(r->mutex);
  auto it = r->modules.find(module);
  if (it == r->modules.end()) return kWrongArguments;
  Statistic s{name, type, data, size, {}};
  // The copy lets KxMQStatReadText answer without touching the caller's memory again.
  if (type == 0) s.text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
  it->second.statistics.push_back(std::move(s));
  return kOk;
}

KxError KxMQStatUnregisterModule(uint32_t module) {
  Registry* r = g_registry.load();
  if (r == nullptr) return kNoMemory;
  std::lock_guard<std::mutex> lock(r->mutex);
  // An unknown id erases nothing and still gives kOk.
  r->modules.erase(module);
  return kOk;
}

KxError KxMQStatSetBinaryModuleVersion(const char* file, ModuleRecord* record) {
  char path[PATH_MAX];
  if (file == nullptr) {
    // readlink does not terminate its result, so one byte is held back for the zero.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return kSyscallFailed;
    path[n] = '\0';
    file = path;
  }
  // A long path is refused rather than cut: 259 characters fit the 260-byte field, 260 do not. The
  // record is still unchanged at this point.
  if (std::strlen(file) >= sizeof record->name) return kBufferTooSmall;
  CopyCut(record->name, sizeof record->name, file);
  // The version resource's "FileVersion" and "SpecialBuild" texts stand in
  // as the project version.
  CopyCut(record->version, sizeof record->version, TAV_VERSION_TEXT4);
  // The record's own address keeps records apart although they share one type name; registering
  // the same record twice gives kStatAlreadyRegistered.
  record->key = record;
  record->type_name = "BinaryModule";
  KxError e = KxMQStatRegisterModule(record->key, record->type_name, &record->module_id);
  if (e != kOk) return e;
  KxMQStatAnnounceStatisticForUserData(record->module_id, "Name", 0, record->name,
                                       static_cast<int32_t>(std::strlen(record->name)));
  KxMQStatAnnounceStatisticForUserData(record->module_id, "Version", 0, record->version,
                                       static_cast<int32_t>(std::strlen(record->version)));
  return kOk;
}

std::string KxMQStatReadText(uint32_t module, const char* name) {
  Registry* r = g_registry.load();
  if (r == nullptr) return {};
  std::lock_guard<std::mutex> lock(r->mutex);
  auto it = r->modules.find(module);
  if (it == r->modules.end()) return {};
  // Announcing does not check for repeated names, so the first match wins.
  for (const Statistic& s : it->second.statistics)
    if (s.name == name) return s.type == 0 ? s.text : std::string();
  return {};
}

}  // namespace kxsys::mq
