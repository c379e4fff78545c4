#include "velmix/api/context.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tav_version.h"
#include "velmix/api/export_support.h"

namespace Quoryx {

namespace {

constexpr int kDefaultPort = 12069;
constexpr size_t kMaxPath = 4096;

// Process-wide state; never destroyed, so that threads ending after the
// library's static objects are gone still find it.
struct Module {
  // Guards both containers and the lastError of contexts in use. It is not recursive, so
  // RecordLastError and DestroyContext must not be called while it is held.
  std::mutex lock;
  std::vector<VelmixDLLContext*> registry;
  // Errors recorded without a context, keyed by kernel thread id.
  std::map<uint32_t, LastErrorRecord> threads;
};

Module& module() {
  static Module* m = new Module;
  return *m;
}

// Removes the thread's last-error entry when the thread ends.
struct ThreadEntry {
  // Set when RecordLastError files an entry for this thread, so a thread without one ends without
  // taking the lock. The system reuses thread ids; an entry left behind would show up as the error
  // of a later thread.
  bool present = false;
  ~ThreadEntry() {
    if (!present) return;
    Module& m = module();
    std::lock_guard<std::mutex> guard(m.lock);
    m.threads.erase(CurrentThreadId());
  }
};
thread_local ThreadEntry t_entry;

// Head of this thread's chain of running exports, innermost first; null outside them.
thread_local DiagnosticFrame* t_innermost = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
std::once_flag g_terminateOnce;

[[noreturn]] void OnTerminate() {
  std::string text = ExportFrame::FrameText();
  // No export is running on this thread, so the matter belongs to the handler that was there
  // before. A terminate handler must not return, hence the abort if that one does or if there is
  // none.
  if (text.empty()) {
    if (g_previousTerminate) g_previousTerminate();
    abort();
  }
  text += "\r\nTerminating\r\n";
  fprintf(stderr, "%s: %s\n", text.c_str(), strerror(errno));
  fflush(stderr);
  abort();
}

// Environment setting read as the library always has: the value counts
// only with 1 to 15 characters.
bool ReadSetting(const char* name, std::string& value) {
  const char* v = getenv(name);
  if (!v) return false;
  // The limit is one more than the longest accepted value, which tells 15 from too long: a
  // 40-character value gives 16 and is refused, not cut.
  size_t n = strnlen(v, 16);
  if (n == 0 || n > 15) return false;
  value.assign(v, n);
  return true;
}

// The fallback covers an unset variable or a length that ReadSetting refuses, not text without a
// number, which atoi turns into 0.
int SettingInt(const char* name, int fallback) {
  std::string v;
  return ReadSetting(name, v) ? atoi(v.c_str()) : fallback;
}

double SettingSeconds(const char* name, double fallback) {
  std::string v;
  if (!ReadSetting(name, v)) return fallback;
  double d = strtod(v.c_str(), nullptr);
  // Zero, negative and non-numeric values all end in the fallback, so "0" does not switch a
  // timeout off.
  return d > 0 ? d : fallback;
}

// Four numbers of a version text such as "26.0.3.21".
bool ParseVersion(const std::string& text, int (&parts)[4]) {
  const char* s = text.c_str();
  const char* p = s;
  while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return false;
  parts[0] = atoi(p);
  for (int i = 1; i < 4; ++i) {
    const char* dot = strchr(p, '.');
    if (!dot) return false;
    const char* q = dot + 1;
    while (*q && !isdigit(static_cast<unsigned char>(*q))) ++q;
    if (!*q) return false;
    parts[i] = atoi(q);
    p = q;
  }
  return true;
}

void* DefaultAllocate(unsigned int size) { return malloc(size); }

void DestroyContext(VelmixDLLContext* ctx) {
  {
    // Waits for a call still running on another thread before the client goes. The block ends
    // before the delete because the lock is a member of ctx.
    std::lock_guard<Quoryx::TurnLock> guard(ctx->callLock);
    ctx->client.reset();
  }
  {
    Module& m = module();
    std::lock_guard<std::mutex> guard(m.lock);
    // Finding nothing is normal here: VelmixUnload has already taken its contexts out of the
    // registry.
    for (auto it = m.registry.begin(); it != m.registry.end(); ++it) {
      if (*it == ctx) {
        m.registry.erase(it);
        break;
      }
    }
  }
  delete ctx;
}

// The modules of this process for the service's report: the executable,
// then this library, then every other loaded object in load order.
struct ModuleInventory {
  std::string exePath;
  std::string exeVersion;
  std::vector<std::pair<std::string, std::string>> modules;
};

std::string VersionOfFile(const std::string& path) {
  // A shared object's version is the number after ".so." in its name.
  size_t so = path.rfind(".so.");
  if (so == std::string::npos) return "0.0.0.0";
  int parts[4] = {0, 0, 0, 0};
  const char* p = path.c_str() + so + 4;
  for (int i = 0; i < 4 && isdigit(static_cast<unsigned char>(*p)); ++i) {
    parts[i] = atoi(p);
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p != '.') break;
    ++p;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return buf;
}

ModuleInventory CollectModuleInventory() {
  ModuleInventory inv;
  char exe[kMaxPath + 1];
  ssize_t n = readlink("/proc/self/exe", exe, kMaxPath);
  if (n > 0) {
    // readlink writes no terminating NUL, so the length has to come from its result.
    inv.exePath.assign(exe, static_cast<size_t>(n));
    inv.exeVersion = "0.0.0.0";
  }
  std::string self;
  Dl_info info;
  // The address of a function in this library makes dladdr name the object that holds it.
  if (dladdr(reinterpret_cast<void*>(&InitContext), &info) && info.dli_fname) self = info.dli_fname;
  std::vector<std::string> others;
  dl_iterate_phdr(
      [](dl_phdr_info* i, size_t, void* data) {
        // Only absolute names are kept, which drops the main program's empty name and the kernel's
        // virtual object. Returning 0 keeps the iteration going.
        if (i->dlpi_name && i->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->push_back(i->dlpi_name);
        return 0;
      },
      &others);
  if (!self.empty()) {
    char real[kMaxPath + 1];
    // Resolved so that the comparison below still recognises this library when it was loaded
    // through a symbolic link.
    if (realpath(self.c_str(), real)) self = real;
    inv.modules.emplace_back(self, TAV_VERSION_TEXT4);
  }
  for (const std::string& path : others) {
    char real[kMaxPath + 1];
    std::string resolved = realpath(path.c_str(), real) ? std::string(real) : path;
    if (resolved == self || resolved == inv.exePath) continue;
    // The path is reported as the loader knows it, but the version comes from the resolved name:
    // "libz.so.1" may link to "libz.so.1.2.13", and only the latter has the full number.
    inv.modules.emplace_back(path, VersionOfFile(resolved));
  }
  return inv;
}

std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(all.substr(start, end - start));
  // The kernel ends each argument with a NUL; this takes a last piece that has none.
  if (start < all.size()) args.push_back(all.substr(start));
  return MaskedCommandLine(args);
}

std::string CurrentDirectory() {
  std::vector<char> buf(kMaxPath + 1);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    // Only a short buffer is worth another try. The size doubles from 4097 up to 1048832, the
    // first above 1 MiB, and if that fails too the result is empty.
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string MaskedCommandLine(const std::vector<std::string>& args) {
  static const char* const kSecretNames[] = {"password", "passwd", "passphrase", "secret", "pin"};
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // The program's own path is never masked.
    if (i > 0) {
      const size_t cut = arg.find_first_of("=:");
      std::string name = arg.substr(0, cut);
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      // Tested on the argument as typed, since the capital P matters: "-Pabc" becomes "-P***",
      // while "-port" is no match and a bare "-P" has nothing to hide.
      bool secret = arg.size() > 2 && arg[0] == '-' && arg[1] == 'P';
      // A name counts only with a value after its separator, and a part of the name is enough:
      // "--DbPassword=abc" becomes "--DbPassword=***", "--pin=" stays.
      if (!secret && cut != std::string::npos && cut + 1 < arg.size())
        for (const char* word : kSecretNames) secret = secret || name.find(word) != std::string::npos;
      if (secret) arg = (arg[1] == 'P' && arg[0] == '-' ? arg.substr(0, 2) : arg.substr(0, cut + 1)) + "***";
    }
    if (i > 0) out += ' ';
    out += arg;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

void ReportModules(VelmixDLLContext* ctx) {
  ModuleInventory inv = CollectModuleInventory();
  XmlRpcVariant params;
  params.push(XmlRpcVariant(ctx->contextId));
  params.push(inv.exePath);
  params.push(inv.exeVersion);
  params.push(CommandLine());
  params.push(CurrentDirectory());
  // The count goes ahead of the path and version pairs, which close the list and vary in number.
  params.push(XmlRpcVariant(static_cast<int32_t>(inv.modules.size())));
  params.push(XmlRpcVariant(static_cast<int32_t>(getpid())));
  for (const auto& [path, version] : inv.modules) {
    params.push(path);
    params.push(version);
  }
  XmlRpcVariant reply;
  // The result is ignored, so a report that returns false does not stop the context from being
  // created; an exception still passes through.
  ctx->Call("ReportModules", params, reply);
}

VelmixDLLContext* CreateContext(const char* configPath, VelmixAllocateFunction allocate) {
  const std::string path = configPath ? configPath : "";
  // Any throw below frees the context through this pointer; it is not in the registry yet, so
  // nothing else has to be undone.
  std::unique_ptr<VelmixDLLContext> ctx(new VelmixDLLContext);
  // Stamped now with an empty text, so that an error this thread recorded earlier counts as older
  // and is not shown for the new context.
  ctx->lastError = {NextStamp(), std::string(), CurrentThreadId()};
  ctx->processId = static_cast<uint32_t>(getpid());

  const int port = SettingInt("XMLRPCPORT", kDefaultPort);
  setVerbosity(SettingInt("XMLRPCVERBOSITY", 0));
  XmlRpcTimeouts timeouts;
  timeouts.connectSeconds = SettingSeconds("XMLRPCCONNECTTIMEOUT", timeouts.connectSeconds);
  timeouts.replySeconds = SettingSeconds("XMLRPCREPLYTIMEOUT", timeouts.replySeconds);
  ctx->client = std::make_unique<XmlRpcClient>("127.0.0.1", port, "/RPC2", timeouts);
  ctx->allocate = allocate ? allocate : &DefaultAllocate;

  XmlRpcVariant none, reply;
  if (!ctx->Call("system.version", none, reply)) {
    // This record vanishes with ctx when the throw unwinds. The caller gets the text from the
    // exception, which InitContext files under the thread.
    RecordLastError("Failed to get service version", ctx.get());
    throw std::runtime_error("Failed to get service version");
  }
  const std::string version = reply[0].asText();
  int parts[4];
  if (!ParseVersion(version, parts)) {
    RecordLastError("Failed to parse service version info", ctx.get());
    throw std::runtime_error("Failed to parse service version info");
  }
  if (parts[0] < 26) {
    std::string text = "Incompatible service version " + version;
    RecordLastError(text, ctx.get());
    throw std::runtime_error(text);
  }

  // The service is another process with a working directory of its own, so a relative path would
  // mean something else there. A null or empty configPath gives an empty result and ends in the
  // exception below.
  const std::string absolute = MakeAbsolutePath(path.c_str(), ctx.get());
  if (absolute.empty()) {
    std::string text = "Can't get absolute path from " + path;
    RecordLastError(text, nullptr);
    throw std::invalid_argument(text);
  }

  XmlRpcVariant params;
  params.push(absolute);
  reply.reset();
  if (!ctx->Call("InitContext", params, reply)) {
    RecordLastError("RPC call InitContext failed", ctx.get());
    throw std::runtime_error("RPC call InitContext failed");
  }
  // The reply holds the context id, an error text and an error code; id 0 means that the service
  // refused.
  ctx->contextId = reply[0].asInt();
  const std::string errorText = reply[1].asText();
  const int errorCode = reply[2].asInt();
  if (ctx->contextId == 0) RecordLastError(errorText, nullptr);
  const std::error_code code(errorCode, std::generic_category());

  // Sent even after a refusal, with id 0, before the failure is thrown.
  ReportModules(ctx.get());

  if (ctx->contextId == 0) {
    if (errorText.empty()) throw std::system_error(code);
    // The code travels in the exception: a 2 from the service becomes 2 in InitContext's *err.
    throw std::system_error(code, errorText);
  }
  Module& m = module();
  std::lock_guard<std::mutex> guard(m.lock);
  // Registering comes last, so the registry holds only finished contexts. Ownership is released
  // after push_back, which can throw and would otherwise leak the context.
  m.registry.push_back(ctx.get());
  return ctx.release();
}

}  // namespace

// Gives strictly rising stamps across threads, even when the clock has not moved: with last at
// 100, a clock of 100 gives 101 and a clock of 250 gives 250. A failed exchange reloads prev and
// the value is worked out again.
uint64_t NextStamp() {
  static std::atomic<uint64_t> last{0};
  uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  uint64_t prev = last.load();
  uint64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

uint32_t CurrentThreadId() {
  thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

int RecordLastError(const std::string& text, VelmixDLLContext* ctx) {
  // An empty text means no error and leaves older records as they are. The 2 for any other text
  // lets exports test the result directly.
  if (text.empty()) return 0;
  const uint32_t tid = CurrentThreadId();
  Module& m = module();
  std::lock_guard<std::mutex> guard(m.lock);
  if (ctx) {
    ctx->lastError = {NextStamp(), text, tid};
    // The context's error replaces whatever this thread had filed without a context.
    m.threads.erase(tid);
  } else {
    m.threads[tid] = {NextStamp(), text, tid};
    t_entry.present = true;
  }
  return 2;
}

// Returns an empty string only on failure or for an empty path. With "/srv/app" as the current
// directory, "../cfg/./a.ini" becomes "/srv/cfg/a.ini"; links are not followed and the file need
// not exist.
std::string MakeAbsolutePath(const char* path, VelmixDLLContext* ctx) {
  if (!path || !*path) return {};
  std::string joined;
  if (path[0] == '/') {
    joined.assign(path, strnlen(path, kMaxPath));
  } else {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
      RecordLastError("Can't covert relative file path to absolute path", ctx);
      return {};
    }
    if (cwd.size() > kMaxPath) {
      RecordLastError("Too long file path", ctx);
      return {};
    }
    joined = cwd;
    if (joined.back() != '/') joined += '/';
    joined += path;
  }
  // Resolve "." and ".." by the text alone, as the original path functions did.
  std::vector<std::string> parts;
  size_t i = 0;
  // The end position is let in as well, so the text after the last slash is handled; after a
  // trailing slash that part is empty and is dropped.
  while (i <= joined.size()) {
    size_t slash = joined.find('/', i);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(i, slash - i);
    if (part == "..") {
      // At the root there is nothing to go up to, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

ExportFrame::ExportFrame(const char* file, int line, const char* signature, const char* name)
    : frame_{file, line, signature, name, t_innermost} {
  // The handler is installed by the first export that runs, once for the process.
  std::call_once(g_terminateOnce, [] { g_previousTerminate = std::set_terminate(&OnTerminate); });
  t_innermost = &frame_;
}

// Restores the enclosing frame, also when an exception unwinds. Frames must therefore end in the
// reverse order of their start, as local objects do.
ExportFrame::~ExportFrame() { t_innermost = frame_.outer; }

std::string ExportFrame::FrameText() {
  std::string text;
  for (const DiagnosticFrame* f = t_innermost; f; f = f->outer) {
    if (!text.empty()) text += "\r\n";
    text += f->file;
    text += " line ";
    text += std::to_string(f->line);
    text += " call ";
    text += f->signature;
    text += " ";
    text += f->label;
    // Stays as literal text: OnTerminate prints the result as an argument of "%s", not as a
    // format.
    text += " code %X";
  }
  return text;
}

}  // namespace Quoryx

using namespace Quoryx;

bool VelmixDLLContext::Call(const char* method, const XmlRpcVariant& params, XmlRpcVariant& reply) {
  if (!client) {
    RecordLastError("No XmlRpc client initialised", this);
    return false;
  }
  // Calls on one context share its client and so run one at a time. A plain false from execute
  // records no error; callers that want a text record their own.
  std::unique_lock<TurnLock> guard(callLock);
  try {
    return client->execute(method, params, reply);
  } catch (...) {
    // Released first, so that the call lock and the process-wide lock are never held together
    // here.
    guard.unlock();
    RecordLastError("XmlRpc exception", this);
    throw;
  }
}

// ---------------------------------------------------------------- exports

VELMIX_API VelmixDLLContext* InitContext(const char* configPath, VelmixAllocateFunction allocate, int* err) {
  VELMIX_EXPORT_FRAME("InitContext");
  if (err) *err = 0;
  int code;
  std::string text;
  try {
    return CreateContext(configPath, allocate);
  } catch (const std::system_error& e) {
    // std::system_error derives from std::runtime_error, so its handler has to come first or the
    // service's code would turn into -1.
    code = e.code().value();
    text = e.what();
  } catch (const std::bad_alloc& e) {
    code = -2;
    text = std::string("No memory ") + e.what();
  } catch (const std::runtime_error& e) {
    code = -1;
    text = e.what();
  } catch (const std::exception& e) {
    // Reached for an unusable configPath, among others, since std::invalid_argument is no
    // runtime_error.
    code = -3;
    text = e.what();
  } catch (...) {
    code = -4;
    text = "Error inside InitContext";
  }
  if (err) *err = code;
  // The half-built context is gone by now, so the text is kept for the thread, where
  // GetLastVelmixError finds it with a null context.
  RecordLastError(text, nullptr);
  return nullptr;
}

VELMIX_API void FreeContext(VelmixDLLContext* ctx) {
  VELMIX_EXPORT_FRAME("FreeContext");
  if (!ctx) return;
  XmlRpcVariant params, reply;
  params.push(XmlRpcVariant(ctx->contextId));
  // Has to come before DestroyContext, which drops the client. The result is ignored: a service
  // that does not answer must not keep the local context alive.
  ctx->Call("FreeContext", params, reply);
  DestroyContext(ctx);
  const std::string text = reply.asText();
  // ctx no longer exists here, so the service's error text goes to the thread.
  if (!text.empty()) RecordLastError(text, nullptr);
}

VELMIX_API const char* GetLastVelmixError(VelmixDLLContext* ctx) {
  static const char kEmpty[] = "";
  const uint32_t tid = CurrentThreadId();
  Module& m = module();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.threads.find(tid);
  if (ctx) {
    // The newer record wins. The pointer leads into the stored text, so it holds only until that
    // record is replaced or erased, or its context is freed; callers should copy it before the
    // next call.
    if (it != m.threads.end() && it->second.stamp >= ctx->lastError.stamp) return it->second.text.c_str();
    return ctx->lastError.text.c_str();
  }
  return it != m.threads.end() ? it->second.text.c_str() : kEmpty;
}

VELMIX_API int GetServiceVersion(VelmixDLLContext* ctx, int* major, int* minor, int* build, int* revision) {
  VELMIX_EXPORT_FRAME("GetServiceVersion");
  if (!ctx) return RecordInvalid("Invalid context pointer", nullptr, 1);
  if (!major || !minor || !build || !revision) return RecordInvalid("Invalid version number pointers", ctx, 1);
  XmlRpcVariant none, reply;
  if (!ctx->Call("system.version", none, reply)) return RecordInvalid("Failed to get service version", ctx, 2);
  // Parsed into a local array, so a failure leaves the caller's four numbers untouched.
  int parts[4];
  if (!ParseVersion(reply[0].asText(), parts)) return RecordInvalid("Failed to parse service version info", ctx, 2);
  *major = parts[0];
  *minor = parts[1];
  *build = parts[2];
  *revision = parts[3];
  return 0;
}

VELMIX_API int GetLocaleCharset(VelmixDLLContext* ctx, char** charset) {
  VELMIX_EXPORT_FRAME("GetLocaleCharset");
  if (!ctx) return RecordInvalid("Invalid context pointer", nullptr, 1);
  if (!charset) return RecordInvalid("Invalid return value pointer", ctx, 1);
  XmlRpcVariant none, reply;
  if (!ctx->Call("GetLocaleCharset", none, reply)) return RecordInvalid("RPC call GetLocaleCharset failed", ctx, 3);
  const std::string value = reply[1].asText();
  return CopyOut(ctx, value, charset, /*evenEmpty=*/true);
}

int32_t RpcPort = 0;
void* hDLLModule = nullptr;

// Process attach: the module handle of the library itself.
__attribute__((constructor)) static void VelmixLoad() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&VelmixLoad), &info) == 0 || info.dli_fname == nullptr) return;
  // Asking for a module that is loaded already gives its handle; the
  // reference that takes is given back at once.
  if (void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
    hDLLModule = self;
    dlclose(self);
  }
}

// Process detach: contexts of this process still alive when the library
// unloads are destroyed without telling the service.
__attribute__((destructor)) static void VelmixUnload() {
  // Collected under the lock but destroyed after it is released, because DestroyContext takes the
  // same lock.
  std::vector<VelmixDLLContext*> mine;
  {
    Module& m = module();
    std::lock_guard<std::mutex> guard(m.lock);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    for (auto it = m.registry.begin(); it != m.registry.end();) {
      // A forked child inherits a copy of the registry; contexts made by its parent carry the
      // parent's id and are left alone.
      if ((*it)->processId == pid) {
        mine.push_back(*it);
        it = m.registry.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (VelmixDLLContext* ctx : mine) DestroyContext(ctx);
}
