// The configuration-service client: one request over an open connection
// fills a process-wide cache of key patterns and values; reads match a key
// against the patterns in the order the service sent them. An entry's key is
// a regular expression of the ECMAScript kind in which "*" stands for any
// run of characters and ( ) + ? keep their meaning. One lock serialises the
// four exports.
#include <cerrno>
#include <cstdlib>
#include <re2/re2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxsys/kx_ini.h"
#include "kxsys/kx_mq.h"
#include "kxsys/mq/llmsg.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"
#include "platform/critical_section.h"

namespace kxsys::mq {
namespace {

constexpr const char* kConfigCategory = "kxconfig_service";

struct ConfigEntry {
  std::string key;  // the pattern as the service sent it
  std::shared_ptr<const re2::RE2> pattern;
  std::string value;
};

struct ConfigCache {
  platform::CriticalSection lock;
  std::vector<ConfigEntry> entries;
  bool initialised = false;
};

ConfigCache& Cache() {
  static ConfigCache* c = new ConfigCache;  // lives until the process ends
  return *c;
}

// The entry's key as a regular expression: "*" is ".*", the nine characters
// . $ ^ { } [ ] | and backslash stand for themselves, everything else is
// copied (so ( ) + ? are operators). The patterns come from the service:
// they are compiled by a matcher whose time is linear in the key, never by a
// backtracking engine, so no pattern can make a read slow. It reads bytes
// (the keys are cp1251), and a form it does not take (a lookahead) is a
// pattern that does not compile, as are the group forms "(?" that
// ECMAScript refuses and this matcher would take (flags, named groups).
std::shared_ptr<const re2::RE2> CompileKey(const std::string& key, std::string* error) {
  std::string pattern;
  pattern.reserve(key.size() * 2);
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '(' && i + 1 < key.size() && key[i + 1] == '?' &&
        (i + 2 >= key.size() || std::strchr(":=!", key[i + 2]) == nullptr || key[i + 2] == '\0')) {
      *error = "invalid group: " + key;
      return nullptr;
    }
    if (c == '*') {
      pattern += "[^\\n\\r]*";  // ECMAScript's ".*": no line terminator
    } else {
      if (std::strchr(".$^{}[]|\\", c) != nullptr && c != '\0') pattern += '\\';
      pattern += c;
    }
  }
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) {
    *error = re->error();
    return nullptr;
  }
  return re;
}

KxError ParseReply(const uint8_t* body, uint32_t size, std::vector<ConfigEntry>* out) {
  uint32_t pos = 0;
  while (size - pos >= 4) {
    const uint32_t k = Le32(body + pos);
    pos += 4;
    if (k == 0xFFFFFFFFu) return kOk;
    if (k == 0 || k > size - pos || body[pos + k - 1] != 0) return kBadParseBlock;
    const std::string key(reinterpret_cast<const char*>(body + pos), k - 1);
    pos += k;
    if (size - pos < 4) return kBadParseBlock;
    const uint32_t v = Le32(body + pos);
    pos += 4;
    if (v == 0 || v > size - pos || body[pos + v - 1] != 0) return kBadParseBlock;
    const std::string value(reinterpret_cast<const char*>(body + pos), v - 1);
    pos += v;
    std::string error;
    std::shared_ptr<const re2::RE2> pattern = CompileKey(key, &error);
    if (pattern == nullptr) {
      KXMQ_LOG(KxLogErrorEx, kConfigCategory, "Couldn't parse reply item '%s:%s': %s ", key.c_str(), value.c_str(),
               error.c_str());
      return kxsys::kInternalError;
    }
    out->push_back(ConfigEntry{key, std::move(pattern), value});
  }
  return kBadParseBlock;
}

}  // namespace
}  // namespace kxsys::mq

using namespace kxsys::mq;
using kxsys::KxError;

KxERR KxMQConfigRequest(void* connection) {
  ConfigCache& cache = Cache();
  platform::CriticalSectionGuard g(cache.lock);
  if (cache.initialised) return kxsys::kOk;
  const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(connection));
  char service[4096];
  KxIniCustGetStr(KX_INI_PROCESS, service, sizeof service, "options:mq", "config_service", "ConfigService");
  const int32_t timeout = KxIniCustGetInt(KX_INI_PROCESS, "options:mq", "config_request_timeout", 10000);
  char address[128] = {};
  uint32_t length = sizeof address;
  KxError e = KxMQServiceResolve(handle, service, address, &length, nullptr, 0);
  if (e != kxsys::kOk) {
    KXMQ_LOG(KxLogErrorWithCodeEx, e, kConfigCategory, "Couldn't resolve configuration service '%s'", service);
    return e;
  }
  address[sizeof address - 1] = '\0';
  KxMsgHandle request = nullptr;
  KxMsgHandle reply = nullptr;
  e = KxMsgCreateMessage(&request);
  if (e == kxsys::kOk) e = KxMsgSetCategory(request, "config_service");
  if (e == kxsys::kOk) e = KxMsgSetAddrTo(request, address);
  if (e == kxsys::kOk) {
    e = KxMQSendMsg(handle, request, &reply, static_cast<uint32_t>(timeout));
    if (e == kxsys::kOk) {
      // A reply the library made for a failure (type 0 from ".router") is the failure.
      uint32_t type = 1;
      const char* category = nullptr;
      KxMsgGetType(reply, &type);
      KxMsgGetCategory(reply, &category);
      const void* body = nullptr;
      uint32_t size = 0;
      KxMsgGetBody(reply, &body, &size);
      if (type == 0 && category != nullptr && std::strcmp(category, "Kx_System") == 0) {
        e = size >= 4 ? Le32(static_cast<const uint8_t*>(body)) : kMqIncorrectLLMsg;
        if (e == kxsys::kOk) e = kMqIncorrectLLMsg;
      }
    }
    if (e != kxsys::kOk) {
      KXMQ_LOG(KxLogErrorWithCodeEx, e, kConfigCategory, "Couldn't send msg to configuration service %s", address);
    } else {
      KXMQ_LOG(KxLogInfoEx, kConfigCategory, "Sucessfully received reply from configuration service %s", address);
      const void* body = nullptr;
      uint32_t size = 0;
      e = KxMsgGetBody(reply, &body, &size);
      std::vector<ConfigEntry> entries;
      if (e == kxsys::kOk) e = ParseReply(static_cast<const uint8_t*>(body), body ? size : 0, &entries);
      if (e == kxsys::kOk) {
        cache.entries.swap(entries);
        cache.initialised = true;
      }
    }
  }
  if (request != nullptr) KxMsgFreeMessage(request);
  if (reply != nullptr) KxMsgFreeMessage(reply);
  return e;
}

KxERR KxMQConfigGet(const char* key, char* buffer, uint32_t size) {
  ConfigCache& cache = Cache();
  platform::CriticalSectionGuard g(cache.lock);
  if (key == nullptr || *key == '\0' || buffer == nullptr) return kxsys::kWrongArguments;
  if (!cache.initialised) {
    KXMQ_LOG(KxLogErrorWithCodeEx, kxsys::kNotInitialized, kConfigCategory, "Service is not initialized");
    return kxsys::kNotInitialized;
  }
  for (const ConfigEntry& entry : cache.entries) {
    if (!re2::RE2::FullMatch(key, *entry.pattern)) continue;
    if (size < entry.value.size() + 1) return kxsys::kBufferTooSmall;
    KXMQ_TRACE(KxLogInfoEx, kConfigCategory, "Use config entry '%s : %s' for key '%s'", entry.key.c_str(),
               entry.value.c_str(), key);
    std::memcpy(buffer, entry.value.c_str(), entry.value.size() + 1);
    return kxsys::kOk;
  }
  return kNoSuchItem;
}

KxERR KxMQConfigGetUInt32(const char* key, uint32_t* value) {
  if (key == nullptr || value == nullptr) return kxsys::kWrongArguments;
  char text[64];
  KxError e = KxMQConfigGet(key, text, sizeof text);
  if (e != kxsys::kOk) return e;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  errno = 0;
  const unsigned long long magnitude = *p >= '0' && *p <= '9' ? std::strtoull(p, nullptr, 10) : 0;
  if (!(*p >= '0' && *p <= '9') || errno == ERANGE || magnitude > 0xFFFFFFFFull) {
    KXMQ_LOG(KxLogErrorEx, kConfigCategory, "Couldn't parse config value '%s' as uint32", text);
    return kxsys::kWrongIniParameter;
  }
  const uint32_t v = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
  *value = v;
  return kxsys::kOk;
}

void KxMQConfigClear(void) {
  ConfigCache& cache = Cache();
  platform::CriticalSectionGuard g(cache.lock);
  cache.initialised = false;
  cache.entries.clear();
}
