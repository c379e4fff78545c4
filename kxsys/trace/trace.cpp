/*
 * Keeps the on/off switches of trace points in a shared-memory list and limits how often
 * operating-system errors reach the system log. The registry turns an INI path into a hash and
 * opens one store per hash; Preload then fills an empty store from the INI, Store adds or updates
 * entries and Find looks them up. These go through Walk, which checks the list as it reads it, and
 * hand out addresses inside the mapping, so a pointer is valid only as long as its store. The lock
 * word guards the shape of the list, while states are read and written as separate atomics.
 */
#include "kxsys/trace/trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kxsys/core/text_util.h"
#include "kxsys/kx_system_log.h"
#include "platform/clock.h"

namespace kxsys::trace {

namespace {

// Five 32-bit integers at offsets 0, 4, 8, 12 and 16: state, severity and the sizes of the three
// text fields that follow.
constexpr size_t kHeader = 20;
// The lock word takes the first four bytes. No entry can therefore sit at offset 0, which leaves 0
// free as Walk's sign of a damaged list.
constexpr size_t kFirstEntry = 4;

// The const_cast only satisfies atomic_ref; nothing is written. The address must be a multiple of
// 4, which holds within the list because the header and the field sizes are.
int32_t Load(const uint8_t* p) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(const_cast<uint8_t*>(p))).load();
}
void StoreInt(uint8_t* p, int32_t v) { std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(p)).store(v); }

// Room for the text and at least one NUL, rounded up to a multiple of 4: length 0 or 3 gives 4,
// length 4 gives 8.
uint32_t FieldSize(std::string_view text) { return static_cast<uint32_t>((text.size() + 4) & ~size_t{3}); }

// The text of a field, or false when the field holds no NUL.
bool FieldText(const uint8_t* field, size_t size, std::string_view* text) {
  // The search stops at the field's end, so a text without its NUL cannot lead the reader into the
  // next entry or past the mapping.
  const void* nul = std::memchr(field, 0, size);
  if (nul == nullptr) return false;
  *text = std::string_view(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
  return true;
}

int32_t g_always_on = 1;
int32_t g_always_off = 0;

}  // namespace

// Callers share this one address, so a write through it would change the switch for all of them.
int32_t* AlwaysOn() { return &g_always_on; }
int32_t* AlwaysOff() { return &g_always_off; }

// Hashes whole 8-byte blocks, then the 1 to 7 bytes left over, with multiplication wrapping at 64
// bits. The result goes into shared-memory names, so changing any step changes those names.
uint64_t MurmurHash64A(const void* key, size_t length, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (length * m);
  const unsigned char* data = static_cast<const unsigned char*>(key);
  size_t blocks = length / 8;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k;
    // memcpy because the key need not be aligned for a 64-bit read.
    std::memcpy(&k, data + i * 8, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  const unsigned char* tail = data + blocks * 8;
  // The cases fall through to pick up the remaining bytes: for 11 bytes the value is 3, so
  // tail[2], tail[1] and tail[0] are mixed in, followed by one multiplication. A length divisible
  // by 8 enters no case.
  switch (length & 7) {
    case 7:
      h ^= uint64_t(tail[6]) << 48;
      [[fallthrough]];
    case 6:
      h ^= uint64_t(tail[5]) << 40;
      [[fallthrough]];
    case 5:
      h ^= uint64_t(tail[4]) << 32;
      [[fallthrough]];
    case 4:
      h ^= uint64_t(tail[3]) << 24;
      [[fallthrough]];
    case 3:
      h ^= uint64_t(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint64_t(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= uint64_t(tail[0]);
      h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

bool IsRefusedFormat(const char* format) {
  if (format == nullptr) return true;
  std::string_view f(format);
  if (f.find_first_of("=\r\n\t") != std::string_view::npos) return true;
  // The whole text is compared, so "Error" is refused but "error %d" is not.
  if (EqualNoCase(f, "error") || EqualNoCase(f, "warning") || EqualNoCase(f, "info")) return true;
  size_t first = f.find_first_not_of(' ');
  // Empty and all-blank texts end here. The npos test must come first, as it guards the index.
  return first == std::string_view::npos || f[first] == '[';
}

// ---- store ----

KxError KxTraceStore::Open(const std::string& name, const std::string& ini_path) {
  platform::SharedMemory::Result r = memory_.Create(name, kStoreSize);
  // A mapping that already bears the name is refused, not adopted, so the list starts from
  // contents written here.
  if (r == platform::SharedMemory::Result::AlreadyExists) return kOpenFileMappingFailed;
  if (r != platform::SharedMemory::Result::Ok) return kSyscallFailed;
  name_ = name;
  ini_path_ = ini_path;
  // Lock word free, then the end marker at the first entry: an empty list.
  StoreInt(Base(), 0);
  StoreInt(Base() + kFirstEntry, kEndOfList);
  return kOk;
}

// Spins until the word goes from 0 to 1. It is not recursive: a holder that calls Lock again waits
// forever, so Append relies on its caller's lock. A failed exchange overwrites expected with the
// value found, hence the reset to 0.
void KxTraceStore::Lock() {
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(Base()));
  uint32_t expected = 0;
  while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
}

void KxTraceStore::Unlock() {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(Base())).store(0, std::memory_order_release);
}

size_t KxTraceStore::Walk(std::string_view category, std::string_view key, std::string_view section, bool* at_end) {
  *at_end = false;
  const uint8_t* base = Base();
  size_t at = kFirstEntry;
  for (;;) {
    // The complete header must fit before any part of it is read, even for the end marker. Append
    // leaves room for this.
    if (at + kHeader > kStoreSize) return 0;
    // The marker sits where a state would be, so storing -2 as a state would cut off the rest of
    // the list.
    if (Load(base + at) == kEndOfList) {
      *at_end = true;
      return at;
    }
    // Each size is read once into a local, so the values checked are the values used even if the
    // memory changes meanwhile.
    int32_t l1 = Load(base + at + 8), l2 = Load(base + at + 12), l3 = Load(base + at + 16);
    for (int32_t l : {l1, l2, l3})
      if (l < 4 || (l & 3) != 0 || static_cast<size_t>(l) > kStoreSize) return 0;
    // An accepted entry takes at least 20 + 3 * 4 = 32 bytes, so the walk moves forward and must
    // end.
    size_t end = at + kHeader + size_t(l1) + size_t(l2) + size_t(l3);
    if (end > kStoreSize) return 0;
    std::string_view c, k, s;
    const uint8_t* f = base + at + kHeader;
    if (!FieldText(f, size_t(l1), &c) || !FieldText(f + l1, size_t(l2), &k) || !FieldText(f + l1 + l2, size_t(l3), &s))
      return 0;
    if (c == category && k == key && s == section) return at;
    at = end;
  }
}

int32_t* KxTraceStore::Find(std::string_view category, std::string_view key, std::string_view section,
                            int32_t* severity) {
  if (Base() == nullptr) return nullptr;
  Lock();
  bool at_end = false;
  size_t at = Walk(category, key, section, &at_end);
  Unlock();
  // Damaged and not found look the same to the caller.
  if (at == 0 || at_end) return nullptr;
  // Reading after Unlock works because entries are never moved or removed.
  if (severity != nullptr) *severity = Load(Base() + at + 4);
  return reinterpret_cast<int32_t*>(Base() + at);
}

int32_t* KxTraceStore::Append(size_t at, std::string_view category, std::string_view key, std::string_view section,
                              int32_t state, int32_t severity, bool* full) {
  uint32_t l1 = FieldSize(category), l2 = FieldSize(key), l3 = FieldSize(section);
  size_t size = kHeader + l1 + l2 + l3;
  // The extra kHeader is the space Walk demands at the next terminator.
  if (at + size + kHeader > kStoreSize) {
    *full = true;
    return &fallback_;
  }
  uint8_t* e = Base() + at;
  StoreInt(e + 4, severity);
  StoreInt(e + 8, static_cast<int32_t>(l1));
  StoreInt(e + 12, static_cast<int32_t>(l2));
  StoreInt(e + 16, static_cast<int32_t>(l3));
  uint8_t* f = e + kHeader;
  // Zeroing supplies the NUL and the padding after each text.
  std::memset(f, 0, l1 + l2 + l3);
  std::memcpy(f, category.data(), category.size());
  std::memcpy(f + l1, key.data(), key.size());
  std::memcpy(f + l1 + l2, section.data(), section.size());
  StoreInt(e + size, kEndOfList);  // the new terminator before the entry's state
  // Until this write the old end marker still stands here, so the entry joins the list only once
  // it is complete.
  StoreInt(e, state);
  return reinterpret_cast<int32_t*>(e);
}

int32_t* KxTraceStore::Store(std::string_view category, std::string_view key, std::string_view section, int32_t state,
                             int32_t severity, bool* full) {
  *full = false;
  if (Base() == nullptr) return &fallback_;
  Lock();
  bool at_end = false;
  size_t at = Walk(category, key, section, &at_end);
  int32_t* result = &fallback_;
  if (at == 0) {
    *full = true;  // a damaged list is not extended
  } else if (!at_end) {
    uint8_t* e = Base() + at;
    StoreInt(e, state);
    // Preload stores -1 because the INI gives no severity; the first later Store with a real one
    // fills it in, and after that it stays.
    if (Load(e + 4) == -1) StoreInt(e + 4, severity);
    result = reinterpret_cast<int32_t*>(e);
  } else {
    result = Append(at, category, key, section, state, severity, full);
  }
  Unlock();
  return result;
}

bool KxTraceStore::IsEmpty() { return Base() != nullptr && Load(Base() + kFirstEntry) == kEndOfList; }

KxError KxTraceStore::Preload(KxIniHandle ini) {
  if (!IsEmpty()) return kOk;
  std::vector<std::string> sections;
  // Names are collected first and their keys read afterwards, so the two enumerations do not nest.
  KxIniCustEnumSections(
      ini,
      [](const char* s, void* p) {
        if (std::strstr(s, ":trace") != nullptr) static_cast<std::vector<std::string>*>(p)->push_back(s);
        return 0;
      },
      &sections);
  struct Context {
    KxTraceStore* store;
    std::string section;
    std::string category;
  } ctx{this, {}, {}};
  for (const std::string& s : sections) {
    // For "kxsyslog:trace:MQ" pos is 8: the section is "kxsyslog", the rest ":MQ", and the
    // category "MQ" once the colon is gone. "kxsyslog:trace" gives an empty category.
    size_t pos = s.find(":trace");
    ctx.section = s.substr(0, pos);
    ctx.category = s.substr(pos + 6);
    if (!ctx.category.empty() && ctx.category.front() == ':') ctx.category.erase(0, 1);
    KxError e = KxIniCustEnumKeys(
        ini, s.c_str(),
        [](const char*, const char* key, const char* value, void* p) -> int {
          auto* c = static_cast<Context*>(p);
          int32_t v = ParseInt32(value);
          // Values outside 0 to 2 count as 1.
          if (v < 0 || v > 2) v = 1;
          bool full = false;
          c->store->Store(c->category, key, c->section, v, -1, &full);
          return full ? static_cast<int>(kCancelEnum) : 0;
        },
        &ctx);
    // A full store ends the loading early, yet Preload still reports success and keeps what was
    // stored.
    if (e == kCancelEnum) break;
  }
  return kOk;
}

// ---- registry ----

namespace {
std::atomic<KxTraceRegistry*> g_trace_registry{nullptr};
std::mutex g_trace_registry_create;
}  // namespace

KxTraceRegistry& KxTraceRegistry::Get() {
  KxTraceRegistry* r = g_trace_registry.load(std::memory_order_acquire);
  if (r != nullptr) return *r;
  std::lock_guard<std::mutex> lock(g_trace_registry_create);
  // Checked again under the mutex, since another thread may have created the registry while this
  // one waited.
  if (g_trace_registry.load() == nullptr) g_trace_registry = new KxTraceRegistry;
  return *g_trace_registry.load();
}

// The exchange lets only one caller delete the object. References from an earlier Get become
// invalid, and a later Get builds a new registry.
void KxTraceRegistry::Destroy() { delete g_trace_registry.exchange(nullptr); }

std::string KxTraceRegistry::StoreName(const std::string& absolute_path) {
  std::string upper = ToUpperAscii(absolute_path);
  // Must use the same upper-casing and seed as GetStore, so that name and map key agree. Paths
  // differing only in ASCII case share a store.
  uint64_t h = MurmurHash64A(upper.data(), upper.size(), kHashSeed);
  char text[96];
  std::snprintf(text, sizeof text, "KxTrace_Shmem_3_%llx_%d", static_cast<unsigned long long>(h),
                static_cast<int>(getpid()));
  return text;
}

KxError KxTraceRegistry::GetStore(const char* ini_file_name, KxTraceStore** store) {
  *store = nullptr;
  std::error_code ec;
  std::string path;
  if (ini_file_name != nullptr && *ini_file_name != '\0') {
    // "a.ini" and "./a.ini" become the same path; symbolic links are not resolved.
    path = std::filesystem::absolute(ini_file_name, ec).lexically_normal().string();
    if (ec || path.size() > 1039) path.clear();
  }
  if (path.empty()) {
    std::printf("ERROR: Cannot generate shared memory name for trace storage; ini: '%s'\n",
                ini_file_name ? ini_file_name : "");
    return kWrongArguments;
  }
  std::string upper = ToUpperAscii(path);
  uint64_t h = MurmurHash64A(upper.data(), upper.size(), kHashSeed);
  // Held until the store is in the map. Otherwise two threads could both open the same name, and
  // the second would fail because it already exists.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stores_.find(h);
  if (it != stores_.end()) {
    *store = it->second.get();
    return kOk;
  }
  auto s = std::make_unique<KxTraceStore>();
  std::string name = StoreName(path);
  KxError e = s->Open(name, path);
  if (e != kOk) {
    std::printf("%s;Couldn't create shmem for traces; name: '%s'; osErr: %s\n", "ERROR", name.c_str(),
                std::strerror(errno));
    std::printf("ERROR: Cannot create shared memory trace storage\n");
    return e;
  }
  *store = s.get();
  // After the move s is null, which is why the raw pointer was taken before it.
  stores_.emplace(h, std::move(s));
  return kOk;
}

// ---- OS-error rate limiter ----

SysLogSpamFilter::SysLogSpamFilter() : last_report_ms_(platform::Clock::Get().EpochMilliseconds() - 60000) {}

void SysLogSpamFilter::Report(int system_error, const char* text, int severity) {
  int64_t now = platform::Clock::Get().EpochMilliseconds();
  uint32_t count;
  int64_t since;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    since = now - last_report_ms_;
    // A report that comes too early is still counted and shows up in the next message's total.
    if (since < 60000) return;
    count = count_;
    last_report_ms_ = now;
    count_ = 0;
  }
  // Written after the mutex is released, so a slow system log does not hold up other reporting
  // threads.
  KxSystemLogEx(severity, "KxSysLog", 1, "OS-err occurred %d times in %u sec; last err %r; msg '%s'",
                static_cast<int>(count), static_cast<unsigned>(since / 1000), system_error, text ? text : "");
}

// errno is read as an argument, before any call inside Report can change it.
void SysLogSpamFilter::ReportLastError(const char* text, int severity) { Report(errno, text, severity); }

}  // namespace kxsys::trace
