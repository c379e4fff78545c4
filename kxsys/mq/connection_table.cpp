// The process-wide table of MQ connection handles and the KxMQ exports that
// look a handle up and forward to its connection object.
#include "kxsys/mq/connection_table.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kxsys/core/rc.h"
#include "kxsys/kx_mq.h"
#include "kxsys/mq/conn_string.h"
#include "kxsys/mq/connection.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"
#include "platform/critical_section.h"

namespace kxsys::mq {

namespace {

// The stand-by objects: process-wide, never freed.
template <bool kInvalid>
class StandbyConnection final : public IMQConnection {
 public:
  // The stand-by objects aren't counted, so one object can fill many table slots and be released
  // any number of times.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  // KxMQConnectEx replaces the stand-by object first and calls Connect on the new one, so that
  // path doesn't come here.
  KxERR Connect(const char*, uint32_t, int*) override { return kInternalError; }
  void Disconnect() override {}
  KxERR Login(const char*, uint32_t*) override { return Code(); }
  KxERR Logout() override { return Code(); }
  KxERR GetMsg(KxMsgHandle*, uint32_t) override { return Code(); }
  KxERR PostMsg(KxMsgHandle) override { return Code(); }
  KxERR AsyncSendMsg(KxMsgHandle, uint32_t, KxMQAsyncReplyCallback, void*) override { return Code(); }
  KxERR SendMsg(KxMsgHandle, KxMsgHandle*, uint32_t) override { return Code(); }
  KxERR PostReplyMsg(KxMsgHandle, KxMsgHandle) override { return Code(); }
  // Status 1 is what KxMQConnectEx looks for to accept a handle. The 4 doesn't come out of
  // KxMQGetStatus, which returns an error for an unknown handle instead.
  uint32_t GetStatus() override { return kInvalid ? 4 : 1; }
  uint32_t GetLastLoginId() override { return 0; }
  uint32_t GetStateLoginId() override { return 0; }
  KxERR GetNodeName(char*, uint32_t*) override { return Code(); }
  KxERR GetAppName(char*, uint32_t*) override { return Code(); }
  KxERR ServiceRegister(const char*, uint8_t) override { return Code(); }
  KxERR ServiceUnregister(const char*) override { return Code(); }
  KxERR ServiceResolve(const char*, char*, uint32_t*, const char**, uint32_t, KxMQAsyncReplyCallback, void*) override {
    return Code();
  }
  bool IsAdmin(const char*) override { return false; }
  KxERR RegisterLLMsgHandler(uint32_t, const LLMsgHandlerEntry*) override { return Code(); }
  KxERR PostLLMsg(uint32_t, uint32_t, const void*, uint32_t) override { return Code(); }
  KxERR Ioctl(KxMQIoctlArgs*) override { return Code(); }

 private:
  static KxERR Code() { return kInvalid ? kMqInvalidConnHandle : kMqNotConnectedYet; }
};

StandbyConnection<false> g_null;
StandbyConnection<true> g_invalid;

// The lock guards every other field. The handlers are the defaults that each new connection
// receives; plugins and handlers outlive KxMQCleanup.
struct ConnectionTable {
  platform::CriticalSection lock;
  bool initialised = false;
  std::map<uint32_t, IMQConnection*> connections;  // each holds one reference
  // Incremented before use, so the first handle is 1; 0 is left free to mean "all connections" in
  // KxMQRegisterLLMsgHandler. Cleanup doesn't reset it, so old handles aren't given out again
  // after a restart.
  uint32_t last_handle = 0;
  std::map<std::string, KxMQPluginFactory> plugins;
  std::map<uint32_t, LLMsgHandlerEntry> handlers;
};

ConnectionTable& Table() {
  // Never destroyed, so calls made while static objects are torn down still find a valid table.
  static ConnectionTable* t = new ConnectionTable;  // lives until the process ends
  return *t;
}

std::atomic<int32_t> g_startups{0};

// The object of a handle with one reference for the caller.
IMQConnection* Lookup(uint32_t handle) {
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  auto it = t.connections.find(handle);
  IMQConnection* c = it == t.connections.end() ? InvalidHandleConnection() : it->second;
  // The reference must be taken under the lock; otherwise Detach on another thread could release
  // the last one between the search and this line.
  c->AddRef();
  return c;
}

// Keeps a connection alive for one call without holding the table lock, so a blocking GetMsg or
// SendMsg doesn't stop other handles. Used as a temporary, it releases at the end of the full
// expression, after the call has returned. It is not meant to be copied, as a copy takes no
// reference of its own.
struct Ref {
  explicit Ref(uint32_t handle) : c(Lookup(handle)) {}
  ~Ref() { c->Release(); }
  IMQConnection* operator->() const { return c; }
  IMQConnection* c;
};

// The copy-out protocol of texts: length := needed; null buffer 15; short 7.
KxERR CopyOut(const std::string& text, char* buffer, uint32_t* length) {
  // The capacity must be saved before the needed size replaces it. For "n.app" the need is 6: a
  // capacity of 5 gives kBufferTooSmall with 6 left in length, and the buffer isn't touched.
  const uint32_t previous = *length;
  *length = static_cast<uint32_t>(text.size() + 1);
  if (buffer == nullptr) return kRealSizeReturned;
  if (previous < *length) return kBufferTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kOk;
}

}  // namespace

IMQConnection* NullConnection() { return &g_null; }
IMQConnection* InvalidHandleConnection() { return &g_invalid; }
void SilentLLMsgHandler(uint32_t, const void*, uint32_t, void*) {}

KxMQPluginFactory FindPlugin(const std::string& name) {
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  auto it = t.plugins.find(name);
  return it == t.plugins.end() ? nullptr : it->second;
}

}  // namespace kxsys::mq

using namespace kxsys::mq;
using kxsys::KxError;

KxERR KxMQStartup(void) {
  // fetch_add returns the earlier count, so only the call that moves it from 0 to 1 does the
  // set-up; each later call just adds to the count that KxMQCleanup takes down.
  if (g_startups.fetch_add(1) > 0) return kxsys::kOk;
  // Sockets need no library start here; SIGPIPE is avoided per send.
  ConnectionTable& t = Table();
  {
    platform::CriticalSectionGuard g(t.lock);
    if (!t.initialised) {
      t.initialised = true;
      // Runs again on a restart after cleanup and then puts the silent handler back in place of
      // any other default set for this type.
      t.handlers[kSilentUserType] = LLMsgHandlerEntry{&SilentLLMsgHandler, nullptr};
    }
  }
  KXMQ_LOG(KxLogInfoEx, kCategory, "MQ library started.");
  return kxsys::kOk;
}

void KxMQCleanup(void) {
  int32_t n = g_startups.load();
  do {
    // Surplus cleanups stop here, so the count can't go below zero. A failed exchange reloads n,
    // and the test is repeated with the fresh value.
    if (n <= 0) return;
  } while (!g_startups.compare_exchange_weak(n, n - 1));
  // n is the count before the decrement, so 1 means this call ended the last use.
  if (n != 1) return;
  ConnectionTable& t = Table();
  std::map<uint32_t, IMQConnection*> taken;
  {
    platform::CriticalSectionGuard g(t.lock);
    // The connections are moved out under the lock and closed after it is released, so a slow
    // Disconnect doesn't block the table. From here on other threads get the invalid-handle object
    // for these handles.
    taken.swap(t.connections);
    t.initialised = false;
  }
  for (auto& [handle, c] : taken) {
    c->Disconnect();
    c->Release();
  }
  KXMQ_LOG(KxLogInfoEx, kCategory, "MQ library stopped");
}

KxERR KxMQCreateConnection(uint32_t* handle) {
  if (handle == nullptr) return kxsys::kWrongArguments;
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  if (!t.initialised) return kMqNotInitializedYet;
  const uint32_t h = ++t.last_handle;
  // No reference is added for the table, because the stand-by object ignores counting.
  t.connections[h] = NullConnection();
  *handle = h;
  return kxsys::kOk;
}

// Swaps the handle's stand-by object for a new connection under the lock, then connects outside
// it. After the null check, fatal reads 1 for every refusal made before Connect; it is set to 0
// just before Connect, which may change it.
KxERR KxMQConnectEx(uint32_t handle, const char* s, uint32_t timeout_ms, int* fatal) {
  if (s == nullptr) return kxsys::kWrongArguments;
  if (fatal != nullptr) *fatal = 1;
  ConnectionTable& t = Table();
  IMQConnection* created = nullptr;
  {
    platform::CriticalSectionGuard g(t.lock);
    auto it = t.connections.find(handle);
    if (it == t.connections.end()) return kMqInvalidConnHandle;
    // Detach puts the null object back into the slot, so a handle can be connected again after
    // KxMQDisconnect.
    if (it->second->GetStatus() != 1) return kMqAlreadyConnected;
    KxERR e = CreateConnectionObject(s, handle, &created);
    if (e != kxsys::kOk) return e;
    it->second->Release();
    // The creation reference now belongs to the table. The one added next is for this function,
    // since another thread may detach the handle while Connect is running.
    it->second = created;
    created->AddRef();
    // Handlers are installed before Connect, so they are in place before any traffic. Doing it
    // under the lock means a default registered meanwhile by another thread is either in this map
    // already or is applied to the new slot afterwards.
    for (const auto& [type, entry] : t.handlers) created->RegisterLLMsgHandler(type, &entry);
  }
  if (fatal != nullptr) *fatal = 0;
  // When Connect fails, the new object stays in the table; the handle isn't returned to the null
  // object here.
  KxERR e = created->Connect(s, timeout_ms, fatal);
  created->Release();
  return e;
}

// Builds the string form and shares the path of KxMQConnectEx: app "a", port 80 and host "h" give
// "APPNAME=a;PORT=80;HOST=h". A null or empty host or password is left out altogether.
KxERR KxMQConnect(uint32_t handle, const char* app_name, uint16_t port, uint32_t timeout_ms, const char* host,
                  const char* password, int* fatal) {
  if (app_name == nullptr || *app_name == '\0') return kxsys::kWrongArguments;
  std::string s = std::string("APPNAME=") + app_name + ";PORT=" + std::to_string(port);
  if (host != nullptr && *host != '\0') s += std::string(";HOST=") + host;
  if (password != nullptr && *password != '\0') s += std::string(";PASSWORD=") + password;
  return KxMQConnectEx(handle, s.c_str(), timeout_ms, fatal);
}

KxERR KxMQConnectEx2(uint32_t handle, const char* s, int* fatal) {
  if (s == nullptr) return kxsys::kWrongArguments;
  const std::string v = ConnOption(s, "TIMEOUT");
  // An absent or empty TIMEOUT gives 3000 ms. Text without digits reads as 0, and -1 becomes
  // 4294967295.
  const uint32_t timeout = v.empty() ? 3000u : static_cast<uint32_t>(ConnOptionInt(s, "TIMEOUT"));
  return KxMQConnectEx(handle, s, timeout, fatal);
}

namespace {
// Takes the table's reference out of the slot, then erases the handle or resets it to the null
// object. Calls already running on other threads hold their own references, so the object lives
// until the last of them returns.
KxERR Detach(uint32_t handle, bool free_handle) {
  ConnectionTable& t = Table();
  IMQConnection* old = nullptr;
  {
    platform::CriticalSectionGuard g(t.lock);
    auto it = t.connections.find(handle);
    if (it == t.connections.end()) return kMqInvalidConnHandle;
    old = it->second;
    if (free_handle)
      t.connections.erase(it);
    else
      it->second = NullConnection();
  }
  // Done outside the lock so that closing one connection doesn't hold up the others. For a handle
  // that was never connected this does nothing, and the result is still kOk.
  old->Disconnect();
  old->Release();
  return kxsys::kOk;
}
}  // namespace

KxERR KxMQDisconnect(uint32_t handle) { return Detach(handle, false); }
KxERR KxMQFreeConnection(uint32_t handle) { return Detach(handle, true); }

KxERR KxMQLogin(uint32_t handle, const char* login, uint32_t* login_id) { return Ref(handle)->Login(login, login_id); }
KxERR KxMQLogout(uint32_t handle) { return Ref(handle)->Logout(); }
KxERR KxMQGetMsg(uint32_t handle, KxMsgHandle* msg, uint32_t timeout_ms) {
  return Ref(handle)->GetMsg(msg, timeout_ms);
}
KxERR KxMQPostMsg(uint32_t handle, KxMsgHandle msg) { return Ref(handle)->PostMsg(msg); }

KxERR KxMQPostMultipleMsgs(uint32_t handle, KxMsgHandle* msgs, uint32_t count, int* results) {
  if (results == nullptr || count == 0 || msgs == nullptr) return kxsys::kWrongArguments;
  // All messages are checked before the first is posted, so a null in the list can't leave part of
  // it sent.
  for (uint32_t i = 0; i < count; ++i)
    if (msgs[i] == nullptr) return kxsys::kWrongArguments;
  KxERR first = Ref(handle)->PostMsg(msgs[0]);
  // These codes mean the handle has no usable connection, so the call ends with the code itself
  // and results stays unwritten.
  if (first == kMqNotConnectedYet || first == kMqInvalidConnection || first == kMqInvalidConnHandle) return first;
  results[0] = static_cast<int>(first);
  bool all = first == kxsys::kOk;
  for (uint32_t i = 1; i < count; ++i) {
    // Each message looks the handle up afresh, and a failure doesn't stop the rest. If just the
    // second of three fails, results holds its code between two zeros and the call returns
    // kMqNotAllPosted.
    KxERR e = Ref(handle)->PostMsg(msgs[i]);
    results[i] = static_cast<int>(e);
    all = all && e == kxsys::kOk;
  }
  return all ? kxsys::kOk : kMqNotAllPosted;
}

KxERR KxMQSendMsg(uint32_t handle, KxMsgHandle msg, KxMsgHandle* reply, uint32_t timeout_ms) {
  return Ref(handle)->SendMsg(msg, reply, timeout_ms);
}
KxERR KxMQAsyncSendMsg(uint32_t handle, KxMsgHandle msg, uint32_t timeout_ms, KxMQAsyncReplyCallback callback,
                       void* context) {
  return Ref(handle)->AsyncSendMsg(msg, timeout_ms, callback, context);
}
KxERR KxMQPostReplyMsg(uint32_t handle, KxMsgHandle received, KxMsgHandle reply) {
  return Ref(handle)->PostReplyMsg(received, reply);
}
KxERR KxMQPostLLMsg(uint32_t handle, uint32_t system_type, uint32_t param, const void* data, uint32_t size) {
  return Ref(handle)->PostLLMsg(system_type, param, data, size);
}

KxERR KxMQRegisterLLMsgHandler(uint32_t handle, uint32_t system_type, KxMQLLMsgHandlerFunc function, void* context) {
  if (system_type < kUserTypeFirst || system_type > kUserTypeLast) return kConnLLInvalidSysType;
  // A null function is replaced by the silent handler, so the stored entry is always callable.
  const LLMsgHandlerEntry entry{function != nullptr ? function : &SilentLLMsgHandler, context};
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  if (handle != 0) {
    auto it = t.connections.find(handle);
    if (it == t.connections.end()) return kMqInvalidConnHandle;
    // With a handle the entry goes to that connection alone. On a handle not yet connected the
    // null object refuses it, and nothing is kept for a later connect.
    return it->second->RegisterLLMsgHandler(system_type, &entry);
  }
  // Handle 0 sets the default for future connections and also applies it to the present ones;
  // refusals from slots holding the null object are ignored.
  t.handlers[system_type] = entry;
  for (auto& [h, c] : t.connections) c->RegisterLLMsgHandler(system_type, &entry);
  return kxsys::kOk;
}

namespace {
// Turns an unknown handle into an error by comparing the object's address, because these getters
// return plain words with no room for a code. A created but unconnected handle passes and reads
// status 1 and login ids 0.
template <class F>
KxERR StoreWord(uint32_t handle, uint32_t* out, F f) {
  if (out == nullptr) return kxsys::kWrongArguments;
  Ref r(handle);
  if (r.c == InvalidHandleConnection()) return kMqInvalidConnHandle;
  *out = f(r.c);
  return kxsys::kOk;
}
}  // namespace

KxERR KxMQGetStatus(uint32_t handle, uint32_t* status) {
  return StoreWord(handle, status, [](IMQConnection* c) { return c->GetStatus(); });
}
KxERR KxMQGetLastLoginId(uint32_t handle, uint32_t* id) {
  return StoreWord(handle, id, [](IMQConnection* c) { return c->GetLastLoginId(); });
}
KxERR KxMQGetStateLoginId(uint32_t handle, uint32_t* id) {
  return StoreWord(handle, id, [](IMQConnection* c) { return c->GetStateLoginId(); });
}
KxERR KxMQGetAppName(uint32_t handle, char* buffer, uint32_t* length) {
  return Ref(handle)->GetAppName(buffer, length);
}
KxERR KxMQGetNodeName(uint32_t handle, char* buffer, uint32_t* length) {
  return Ref(handle)->GetNodeName(buffer, length);
}

// Cuts the node name at the first "@": "bob@host" gives "bob" and length 4. The buffer needs room
// for the whole node name, which is written there first. A name without "@", or starting with it,
// is returned whole.
KxERR KxMQGetNodeLogin(uint32_t handle, char* buffer, uint32_t* length) {
  KxERR e = KxMQGetNodeName(handle, buffer, length);
  if (e != kxsys::kOk) return e;
  const char* at = std::strchr(buffer, '@');
  if (at != nullptr && at != buffer) {
    const size_t n = static_cast<size_t>(at - buffer);
    buffer[n] = '\0';
    *length = static_cast<uint32_t>(n + 1);
  }
  return kxsys::kOk;
}

int KxMQIsAdmin(const char* login, uint32_t handle) {
  Ref r(handle);
  return r->IsAdmin(login) ? 1 : 0;
}

KxERR KxMQIoctl(uint32_t handle, KxMQIoctlArgs* args) { return Ref(handle)->Ioctl(args); }

KxERR KxMQServiceRegister(uint32_t handle, const char* service, int flag) {
  return Ref(handle)->ServiceRegister(service, flag != 0 ? 1 : 0);
}
KxERR KxMQServiceRegister2(uint32_t handle, const char* service, uint32_t flags) {
  // Only the low eight bits pass on, so 0x102 arrives as 2, whereas the int form above reduces any
  // non-zero flag to 1.
  return Ref(handle)->ServiceRegister(service, static_cast<uint8_t>(flags & 0xFF));
}
KxERR KxMQServiceUnregister(uint32_t handle, const char* service) { return Ref(handle)->ServiceUnregister(service); }
KxERR KxMQServiceResolve(uint32_t handle, const char* service, char* buffer, uint32_t* length, const char** texts,
                         uint32_t count) {
  return Ref(handle)->ServiceResolve(service, buffer, length, texts, count, nullptr, nullptr);
}
KxERR KxMQServiceAsyncResolve(uint32_t handle, const char* service, KxMQAsyncReplyCallback callback, void* context,
                              const char** texts, uint32_t count) {
  // The same virtual method serves both forms: here the callback takes the place of the buffer,
  // which is passed as null.
  return Ref(handle)->ServiceResolve(service, nullptr, nullptr, texts, count, callback, context);
}

KxERR KxMQRegisterPlugin(const char* name, KxMQPluginFactory factory) {
  if (name == nullptr || factory == nullptr) return kxsys::kWrongArguments;
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  // "DEFAULT" is reserved in any case because CreateConnectionObject reads it as the built-in
  // devices. Other names are compared exactly, so "Abc" and "abc" are two plugins.
  if (strcasecmp(name, "DEFAULT") == 0 || t.plugins.count(name) != 0) return kxsys::kAlreadyDefined;
  t.plugins[name] = factory;
  return kxsys::kOk;
}

KxERR KxMQUnregisterPlugin(const char* name) {
  if (name == nullptr) return kxsys::kWrongArguments;
  ConnectionTable& t = Table();
  platform::CriticalSectionGuard g(t.lock);
  // An unknown name is not an error. Existing connections aren't touched, as the map is consulted
  // just when one is created.
  t.plugins.erase(name);
  return kxsys::kOk;
}

// Registers nothing: it logs a warning that points to the connection string option and reports
// success, so callers carry on.
KxERR KxMQRegisterTimeSync(void) {
  KXMQ_LOG(KxLogWarningEx, kCategory, " KxMQRegisterTimeSync is not supported. Use '%s' connect-str option",
           "TIMESYNC");
  return kxsys::kOk;
}
KxERR KxMQUnRegisterTimeSync(void) {
  KXMQ_LOG(KxLogWarningEx, kCategory, " KxMQUnRegisterTimeSync is not supported. Use '%s' connect-str option",
           "TIMESYNC");
  return kxsys::kOk;
}

KxERR KxMQAddrCompose(const char* node, const char* app, char* buffer, uint32_t* length) {
  if (node == nullptr || app == nullptr || length == nullptr) return kxsys::kWrongArguments;
  return CopyOut(std::string(node) + "." + app, buffer, length);
}

KxERR KxMQGetNodeNameFromAddr(const char* address, char* buffer, uint32_t* length) {
  if (address == nullptr || length == nullptr) return kxsys::kWrongArguments;
  const char* dot = std::strchr(address, '.');
  // The node ends at the first dot, so "n.a.b" gives "n"; an address without a dot is all node.
  const std::string node = dot ? std::string(address, static_cast<size_t>(dot - address)) : std::string(address);
  return CopyOut(node, buffer, length);
}

KxERR KxMQGetAppNameFromAddr(const char* address, char* buffer, uint32_t* length) {
  if (address == nullptr || length == nullptr) return kxsys::kWrongArguments;
  const char* dot = std::strchr(address, '.');
  const uint32_t previous = *length;
  // Without a dot there is no application part: length becomes 0 and the buffer is left untouched,
  // not even terminated. By contrast "n." has an empty part, which gives length 1 and a NUL.
  if (dot == nullptr) {
    *length = 0;
    return buffer == nullptr ? kxsys::kRealSizeReturned : kxsys::kOk;
  }
  // Everything after the first dot belongs to the application, so "n.a.b" gives "a.b" and length
  // 4.
  const std::string app(dot + 1);
  *length = static_cast<uint32_t>(app.size() + 1);
  if (buffer == nullptr) return kxsys::kRealSizeReturned;
  if (previous < *length) return kxsys::kBufferTooSmall;
  std::memcpy(buffer, app.c_str(), app.size() + 1);
  return kxsys::kOk;
}
