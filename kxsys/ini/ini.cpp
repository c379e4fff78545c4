/*
 * Serves INI settings through reference-counted objects and C exports. An export passes its handle
 * to Resolve, which looks the object up in a process-wide registry and holds a reference during
 * the call; the object's method then takes its own lock and gives the stored path to the IniFile
 * routines. Values are not cached in the object, so an open object is mainly a checked path and a
 * flag. The process INI and the custom handles share one options word, read when a file is opened.
 * Text read by GetStr, GetInt and EnumKeys can contain environment references, which
 * SubstituteEnvironment expands.
 */
#include "kxsys/ini/ini.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kxsys/core/error_codes.h"
#include "kxsys/core/text_util.h"
#include "kxsys/ini/ini_file.h"
#include "kxsys/kx_system_log.h"
#include "platform/critical_section.h"

namespace kxsys::ini {

namespace {

constexpr std::string_view kEnvOpen = "{{env.";
constexpr std::string_view kEnvClose = "}}";
// Includes the terminator: Open refuses a path of 260 characters and accepts one of 259.
constexpr size_t kMaxPath = 260;
constexpr size_t kGetIntBuffer = 4096;
constexpr size_t kEnumKeysBuffer = 0x7FFF;
constexpr size_t kEnumSectionsBuffer = 0x10000;
// Budget for all section names together, each counted with a terminator. It is 3 bytes below the
// buffer size, so the capacity passed on stays inside the buffer.
constexpr size_t kEnumSectionsRoom = 0xFFFD;
constexpr size_t kMaxSectionText = 32765;
constexpr KxError kBufferTooLarge = 8;

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// The IniFile routines take an int capacity. A uint32_t size above INT_MAX would turn negative in
// a plain cast, so it is clamped.
int Capacity(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

class CIniImpl final : public RcImpl<IKxIni> {
 public:
  ~CIniImpl() override { opened_ = false; }

  // Resolves the path to an absolute one first, so a later change of the working directory does
  // not redirect reads and writes. opened_ is set last: on any failure the object stays closed and
  // Open can be tried again.
  KxERR Open(const char* file_name, uint32_t options) override {
    if (Empty(file_name)) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    if (opened_) return kIniAlreadyStarted;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(file_name, ec);
    if (ec) return kSyscallFailed;
    std::string path = full.lexically_normal().string();
    if (path.size() >= kMaxPath) return kInternalError;
    path_ = path;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) {
      // Bit 0 of options allows a missing file to be created, with its directories. Without it a
      // file that cannot be opened is reported as not found.
      if ((options & 1) == 0) return kIniFileNotFound;
      std::filesystem::path dir = std::filesystem::path(path_).parent_path();
      // The error code is not examined here; if the directory could not be made, the fopen below
      // fails and gives the write error.
      if (!dir.empty()) std::filesystem::create_directories(dir, ec);
      // Append mode creates the file without truncating it, should another process have created it
      // in the meantime.
      f = std::fopen(path_.c_str(), "ab");
      if (f == nullptr) return kIniWriteError;
      std::fclose(f);
      f = std::fopen(path_.c_str(), "rb");
      if (f == nullptr) return kIniWriteError;
    }
    unsigned char sig[2] = {0, 0};
    size_t n = std::fread(sig, 1, 2, f);
    std::fclose(f);
    // FF FE and FE FF are the UTF-16 byte order marks. The n == 2 test lets empty and one-byte
    // files pass, including a file just created above.
    if (n == 2 && ((sig[0] == 0xFF && sig[1] == 0xFE) || (sig[0] == 0xFE && sig[1] == 0xFF))) {
      KxSystemLogEx(3, "ini", 1, "Unsupported ini file encoding UTF16");
      return kNotSupported;
    }
    opened_ = true;
    return kOk;
  }

  int IsOpened() override {
    platform::CriticalSectionGuard guard(lock_);
    return opened_ ? 1 : 0;
  }

  KxERR Close() override {
    platform::CriticalSectionGuard guard(lock_);
    // path_ is kept, so GetFileName still answers after Close.
    opened_ = false;
    return kOk;
  }

  int32_t GetInt(const char* section, const char* key, int32_t default_value) override {
    if (Empty(section) || Empty(key)) return default_value;
    platform::CriticalSectionGuard guard(lock_);
    if (!opened_) return default_value;
    std::vector<char> buffer(kGetIntBuffer);
    IniFileGetString(section, key, "", buffer.data(), Capacity(buffer.size()), path_.c_str());
    int references = 0;
    bool ok = true;
    std::string text = SubstituteEnvironment(TrimSpaceTab(buffer.data()), section, key, &references, &ok);
    // With exactly one environment reference the expanded text is parsed: "{{env.PORT}}" with
    // PORT=8080 gives 8080. If that variable is unset, the default is returned. With no reference,
    // or several, the number is read straight from the file.
    if (references == 1) return ok ? ParseInt32(text.c_str()) : default_value;
    return IniFileGetInt(section, key, default_value, path_.c_str());
  }

  uint32_t GetStr(char* buffer, uint32_t size, const char* section, const char* key,
                  const char* default_text) override {
    if (buffer == nullptr || size == 0) return 0;
    const char* def = default_text ? default_text : "";
    // On this path and the next the default is copied as it stands, without trimming or
    // substitution; text that went through the file routine gets both.
    if (Empty(section) || Empty(key)) return static_cast<uint32_t>(CopyCut(buffer, size, def));
    platform::CriticalSectionGuard guard(lock_);
    if (!opened_) return static_cast<uint32_t>(CopyCut(buffer, size, def));
    IniFileGetString(section, key, def, buffer, Capacity(size), path_.c_str());
    int references = 0;
    bool ok = true;
    std::string text = SubstituteEnvironment(TrimSpaceTab(buffer), section, key, &references, &ok);
    return static_cast<uint32_t>(CopyCut(buffer, size, text));
  }

  KxERR GetSection(char* buffer, uint32_t* size, const char* section) override {
    if (buffer == nullptr || size == nullptr) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    int capacity = Capacity(*size);
    int length = IniFileGetSection(section, buffer, capacity, path_.c_str());
    // Trim every entry and drop those that become empty, moving the rest up.
    size_t out = 0;
    for (size_t in = 0; in < static_cast<size_t>(length);) {
      size_t entry_len = std::strlen(buffer + in);
      std::string_view entry = TrimSpaceTab(std::string_view(buffer + in, entry_len));
      if (!entry.empty()) {
        // Compacts in place. out never passes in, but the source and target may overlap, hence
        // memmove. For example " a=1 ", "  ", "b=2" becomes "a=1", "b=2", and the size is 8 with
        // both terminators.
        std::memmove(buffer + out, entry.data(), entry.size());
        out += entry.size();
        buffer[out++] = '\0';
      }
      in += entry_len + 1;
    }
    // The list ends with an extra NUL when there is room. It is not counted in the returned size.
    if (out < static_cast<size_t>(capacity)) buffer[out] = '\0';
    // An empty section still yields two NULs, so a caller that scans for a double NUL stops at
    // once.
    if (out == 0 && capacity > 1) buffer[1] = '\0';
    *size = static_cast<uint32_t>(out);
    return kOk;
  }

  KxERR WriteInt(const char* section, const char* key, int32_t value) override {
    if (Empty(section) || Empty(key)) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    if (!opened_) return kIniNotStarted;
    return IniFileWriteInt(section, key, value, path_.c_str()) ? kOk : kIniWriteError;
  }

  KxERR WriteStr(const char* section, const char* key, const char* value) override {
    if (Empty(section) || Empty(key)) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    if (!opened_) return kIniNotStarted;
    return IniFileWriteString(section, key, value, path_.c_str()) ? kOk : kIniWriteError;
  }

  KxERR WriteSection(const char* section, const char* text) override {
    if (Empty(section) || text == nullptr) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    if (!opened_) return kIniNotStarted;
    // Entries NUL-terminated, a second NUL closes the list.
    std::string lines;
    const char* p = text;
    if (*p == '\0') {
      // Empty text is turned into a single line break and still written, not rejected.
      lines = "\n";
    } else {
      while (*p != '\0') {
        size_t n = std::strlen(p);
        lines.append(p, n);
        lines += '\n';
        // Steps over the entry and its terminator, so "a=1\0b=2\0\0" becomes "a=1\nb=2\n" and the
        // loop stops at the second NUL.
        p += n + 1;
      }
    }
    // A longer text is refused as a whole rather than cut.
    if (lines.size() > kMaxSectionText) return kBufferTooLarge;
    return IniFileWriteSection(section, lines.c_str(), path_.c_str()) ? kOk : kIniWriteError;
  }

  KxERR EnumKeys(const char* section, KxIniKeyCallback callback, void* param) override {
    if (section == nullptr || callback == nullptr) return kWrongArguments;
    while (*section == ' ') ++section;
    if (*section == '\0') return kWrongArguments;
    std::vector<char> list(kEnumKeysBuffer);
    int length = 0;
    {
      // The lock covers only the read into a private buffer. Callbacks run after it is released,
      // so they may take long or call back into this object without holding others up.
      platform::CriticalSectionGuard guard(lock_);
      if (!opened_) return kIniNotStarted;
      length = IniFileGetSection(section, list.data(), Capacity(list.size()), path_.c_str());
    }
    for (size_t at = 0; at < static_cast<size_t>(length);) {
      size_t n = std::strlen(list.data() + at);
      std::string_view entry = TrimSpaceTab(std::string_view(list.data() + at, n));
      at += n + 1;
      if (entry.empty()) continue;
      size_t eq = entry.find('=');
      std::string key(entry.substr(0, eq));
      // An entry without '=' is reported with its whole text as key and an empty value. The entry
      // is trimmed as a whole; spaces next to '=' are not removed here.
      std::string raw = eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1));
      int references = 0;
      bool ok = true;
      std::string value = SubstituteEnvironment(raw, section, key.c_str(), &references, &ok);
      int r = callback(section, key.c_str(), value.c_str(), param);
      // A non-zero callback result stops the enumeration and becomes the return value, so
      // callbacks should return either 0 or a code the caller can interpret.
      if (r != 0) return static_cast<KxERR>(r);
    }
    return kOk;
  }

  KxERR EnumSections(KxIniSectionCallback callback, void* param) override {
    if (callback == nullptr) return kWrongArguments;
    std::vector<std::string> names;
    {
      platform::CriticalSectionGuard guard(lock_);
      if (!opened_) return kIniNotStarted;
      std::vector<char> name(kEnumSectionsBuffer);
      size_t used = 0;
      // Asks for names by position until none comes back or the budget is used up. A name "main"
      // costs 5, and the capacity for the next one shrinks by as much.
      for (int position = 0; used < kEnumSectionsRoom; ++position) {
        int n = IniFileGetSectionName(position, name.data(), Capacity(kEnumSectionsRoom - used), path_.c_str());
        if (n <= 0) break;
        names.emplace_back(name.data(), static_cast<size_t>(n));
        used += static_cast<size_t>(n) + 1;
      }
    }
    // Works on the copied names with no lock held, so a callback may change the file without
    // disturbing the loop.
    for (const std::string& n : names) {
      int r = callback(n.c_str(), param);
      if (r != 0) return static_cast<KxERR>(r);
    }
    return kOk;
  }

  KxERR GetFileName(char* buffer, uint32_t* size) override {
    if (size == nullptr) return kWrongArguments;
    platform::CriticalSectionGuard guard(lock_);
    // The needed size counts the terminator and is stored before either early return: for a
    // 10-character path the caller gets 11 and can retry with that.
    uint32_t needed = static_cast<uint32_t>(path_.size() + 1);
    uint32_t capacity = *size;
    *size = needed;
    if (buffer == nullptr) return kRealSizeReturned;
    if (capacity < needed) return kBufferTooSmall;
    std::memcpy(buffer, path_.c_str(), needed);
    return kOk;
  }

 private:
  platform::CriticalSection lock_;
  bool opened_ = false;
  std::string path_;
};

// The registry of INI objects: the process-wide INI and the custom handles.
// Its lock may be held while an object's lock is taken, never the reverse.
struct CIniRegistry {
  platform::CriticalSection lock;
  uint32_t options = 0;
  IKxIni* default_object = CreateIniImpl();
  IKxIni* installed = nullptr;  // a caller's object from KxIniOpenEx
  // Each member holds one reference. The set also validates handles: a value is looked up here
  // before it is used as a pointer.
  std::set<IKxIni*> handles;
  // Counts KxIniOpen calls on the default object only; an installed object is opened and closed
  // without it.
  std::atomic<int32_t> open_count{0};
  std::string name;

  IKxIni* Current() const { return installed != nullptr ? installed : default_object; }

  ~CIniRegistry() {
    for (IKxIni* o : handles) {
      o->Close();
      o->Release();
    }
    if (installed != nullptr) {
      installed->Close();
      installed->Release();
    }
    default_object->Close();
    default_object->Release();
  }
};

// Built at library load (or first use) and torn down explicitly at unload,
// after the logs that still hold INI handles.
std::atomic<CIniRegistry*> g_registry{nullptr};
// Taken only while no registry is published. The second check under it keeps two threads from each
// building one.
std::mutex g_registry_create;

CIniRegistry& Registry() {
  CIniRegistry* r = g_registry.load(std::memory_order_acquire);
  if (r != nullptr) return *r;
  std::lock_guard<std::mutex> lock(g_registry_create);
  if (g_registry.load() == nullptr) g_registry = new CIniRegistry;
  return *g_registry.load();
}

// The object behind a handle with a reference held for the call.
RcRef<IKxIni> Resolve(KxIniHandle handle) {
  CIniRegistry& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  IKxIni* o = nullptr;
  if (handle == KX_INI_PROCESS) {
    o = r.Current();
  } else if (handle != 0) {
    auto it = r.handles.find(reinterpret_cast<IKxIni*>(handle));
    if (it != r.handles.end()) o = *it;
  }
  if (o != nullptr) o->AddRef();
  return RcRef<IKxIni>(o);
}

}  // namespace

// Returns null when memory runs out instead of throwing. The object starts with the creator's
// reference.
IKxIni* CreateIniImpl() { return new (std::nothrow) CIniImpl; }

void CreateIniRegistry() { Registry(); }

// The pointer is cleared before the delete. A later call that needs the registry would build a
// new, empty one, so this belongs after the last user.
void DestroyIniRegistry() { delete g_registry.exchange(nullptr); }

// Expands each "{{env.NAME}}" in a single pass: "{{env.HOME}}/logs" with HOME=/root becomes
// "/root/logs". references counts the markers found, including those of unset variables; ok turns
// false as soon as one variable is unset.
std::string SubstituteEnvironment(std::string_view text, const char* section, const char* key, int* references,
                                  bool* ok) {
  std::string out;
  *references = 0;
  *ok = true;
  size_t at = 0;
  for (;;) {
    size_t open = text.find(kEnvOpen, at);
    if (open == std::string_view::npos) break;
    size_t close = text.find(kEnvClose, open + kEnvOpen.size());
    // An opening marker without a closing one is ordinary text; it is appended with the rest after
    // the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    ++*references;
    std::string name(text.substr(open + kEnvOpen.size(), close - open - kEnvOpen.size()));
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
    } else {
      // An unset variable leaves its reference in the output unchanged and logs a warning, and the
      // scan goes on.
      out.append(text.substr(open, close + kEnvClose.size() - open));
      *ok = false;
      KxSystemLogEx(1, "ini", 1, "Failed to substitute environment variable '%s' in to ini section:key '%s:%s'",
                    name.c_str(), section ? section : "", key ? key : "");
    }
    // Continues behind the marker in the source text, so a value that itself contains a marker is
    // not expanded again and cannot cause a loop.
    at = close + kEnvClose.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace kxsys::ini

using kxsys::RcRef;
using kxsys::ini::Registry;
using kxsys::ini::Resolve;
using namespace kxsys;

// Opens the process INI on the default object and counts repeated opens. Each success has to be
// matched by one KxIniClose.
KxERR KxIniOpen(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return kWrongArguments;
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  if (r.open_count.load() > 0) {
    // Compares the name as given, not the resolved path: with "a.ini" open, "./a.ini" is refused
    // although it names the same file.
    if (r.name != file_name) return kAlreadyDefined;
    r.open_count.fetch_add(1);
    return kOk;
  }
  // With no counted open, an object installed by KxIniOpenEx is closed and dropped, and the
  // default object takes over.
  if (r.installed != nullptr) {
    r.installed->Close();
    r.installed->Release();
    r.installed = nullptr;
  }
  if (r.default_object == nullptr) return kNoMemory;
  KxERR e = r.default_object->Open(file_name, r.options);
  if (e != kOk) return e;
  r.name = file_name;
  r.open_count.store(1);
  return kOk;
}

KxERR KxIniOpenEx(const char* file_name, IKxIni* object) {
  if (file_name == nullptr || *file_name == '\0' || object == nullptr) return kWrongArguments;
  auto& r = Registry();
  // This reference becomes the registry's on success, so the caller keeps its own. Every failure
  // after this point has to release it.
  object->AddRef();
  uint32_t options;
  {
    platform::CriticalSectionGuard guard(r.lock);
    if (r.Current()->IsOpened() != 0) {
      object->Release();
      return kIniAlreadyStarted;
    }
    options = r.options;
  }
  // Open runs without the registry lock, so a caller's implementation may itself use these
  // exports.
  KxERR e = object->Open(file_name, options);
  if (e != kOk) {
    object->Release();
    return e;
  }
  platform::CriticalSectionGuard guard(r.lock);
  if (r.installed != nullptr) r.installed->Release();
  r.installed = object;
  return kOk;
}

KxERR KxIniClose(void) {
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  // An installed object goes at the first close, whatever its use; the open count concerns the
  // default object alone.
  if (r.installed != nullptr) {
    r.installed->Close();
    r.installed->Release();
    r.installed = nullptr;
    return kOk;
  }
  if (r.open_count.load() == 0) return kNotInitialized;
  // fetch_sub returns the old value, so 1 marks the last close. With two opens, the first close
  // takes 2 to 1 and leaves the file open.
  if (r.open_count.fetch_sub(1) == 1) return r.default_object->Close();
  return kOk;
}

int KxIniIsOpened(void) {
  RcRef<IKxIni> o = Resolve(KX_INI_PROCESS);
  return o ? o->IsOpened() : 0;
}

KxERR KxIniGetFileName(KxIniHandle handle, char* buffer, uint32_t* size) {
  RcRef<IKxIni> o = Resolve(handle);
  if (!o) return kIniInvalidHandle;
  KxERR e = o->GetFileName(buffer, size);
  // An object that reports success without giving a name, by a null buffer or an empty text, is
  // turned into an error.
  if (e == kOk && (buffer == nullptr || *buffer == '\0')) return kNotImplemented;
  return e;
}

KxERR KxIniGetOpt(uint32_t* options) {
  if (options == nullptr) return kWrongArguments;
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  *options = r.options;
  return kOk;
}

KxERR KxIniSetOpt(uint32_t options) {
  // Bit 0, create a missing file, is the only option, so values above 1 are refused. A change
  // affects later opens, not objects already open.
  if (options > 1) return kWrongArguments;
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  r.options = options;
  return kOk;
}

KxERR KxIniCustOpen(KxIniHandle* handle, const char* file_name) {
  if (handle == nullptr) return kWrongArguments;
  *handle = 0;
  IKxIni* o = kxsys::ini::CreateIniImpl();
  if (o == nullptr) return kNoMemory;
  uint32_t options = 0;
  KxIniGetOpt(&options);
  KxERR e = o->Open(file_name, options);
  if (e != kOk) {
    // The object is not in the registry yet, so this drops the sole reference and deletes it. On
    // success that reference passes to the handle set.
    o->Release();
    return e;
  }
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  r.handles.insert(o);
  *handle = reinterpret_cast<KxIniHandle>(o);
  return kOk;
}

KxERR KxIniCustOpenEx(KxIniHandle* handle, const char* file_name, IKxIni* object) {
  if (handle == nullptr || object == nullptr) return kWrongArguments;
  object->AddRef();
  *handle = 0;
  uint32_t options = 0;
  KxIniGetOpt(&options);
  KxERR e = object->Open(file_name, options);
  if (e != kOk) {
    object->Release();
    return e;
  }
  auto& r = Registry();
  platform::CriticalSectionGuard guard(r.lock);
  r.handles.insert(object);
  *handle = reinterpret_cast<KxIniHandle>(object);
  return kOk;
}

KxERR KxIniCustClose(KxIniHandle handle) {
  // The process INI also has a handle value; closing it must follow the counted path and not the
  // set.
  if (handle == KX_INI_PROCESS) return KxIniClose();
  if (handle == 0) return kOk;
  auto& r = Registry();
  IKxIni* o = reinterpret_cast<IKxIni*>(handle);
  bool found;
  {
    platform::CriticalSectionGuard guard(r.lock);
    // Only the thread whose erase succeeds closes and releases, so two closes of one handle cannot
    // drop the reference twice. An unknown handle still returns kOk.
    found = r.handles.erase(o) > 0;
  }
  if (found) {
    // Done outside the registry lock. Calls already running hold their own reference, so the
    // object outlives them, though they may find it closed.
    o->Close();
    o->Release();
  }
  return kOk;
}

uint32_t KxIniCustGetStr(KxIniHandle handle, char* buffer, uint32_t size, const char* section, const char* key,
                         const char* default_text) {
  RcRef<IKxIni> o = Resolve(handle);
  // The return value has no room for an error code, so an invalid handle looks like a missing key:
  // the caller gets the default text.
  if (!o) return static_cast<uint32_t>(CopyCut(buffer, size, default_text ? default_text : ""));
  return o->GetStr(buffer, size, section, key, default_text);
}

int32_t KxIniCustGetInt(KxIniHandle handle, const char* section, const char* key, int32_t default_value) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->GetInt(section, key, default_value) : default_value;
}

KxERR KxIniCustGetSection(KxIniHandle handle, char* buffer, uint32_t* size, const char* section) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->GetSection(buffer, size, section) : kIniInvalidHandle;
}

KxERR KxIniCustEnumKeys(KxIniHandle handle, const char* section, KxIniKeyCallback callback, void* param) {
  // The reference lasts for the whole enumeration, so a callback may close this very handle
  // without the object vanishing beneath the loop.
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->EnumKeys(section, callback, param) : kIniInvalidHandle;
}

KxERR KxIniCustEnumSections(KxIniHandle handle, KxIniSectionCallback callback, void* param) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->EnumSections(callback, param) : kIniInvalidHandle;
}

KxERR KxIniCustWriteStr(KxIniHandle handle, const char* section, const char* key, const char* value) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->WriteStr(section, key, value) : kIniInvalidHandle;
}

KxERR KxIniCustWriteInt(KxIniHandle handle, const char* section, const char* key, int32_t value) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->WriteInt(section, key, value) : kIniInvalidHandle;
}

KxERR KxIniCustWriteSection(KxIniHandle handle, const char* section, const char* text) {
  RcRef<IKxIni> o = Resolve(handle);
  return o ? o->WriteSection(section, text) : kIniInvalidHandle;
}
