#include "kxsys/kx_errors.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

struct ErrorGroup {
  const char* fallback;
  unsigned count;
  const char* const* names;
};

#include "kxsys/errors/kx_error_table.inc"

constexpr unsigned kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);
static_assert(kGroupCount == 23);

// Texts registered by programs for codes from KxERR_USER_FIRST up. The map
// owns the texts; a node's string stays where it is until it is replaced.
struct ErrorRegistry {
  std::shared_mutex mutex;
  std::unordered_map<KxERR, std::string> texts;
};

ErrorRegistry& GetRegistry() {
  static ErrorRegistry* registry = new ErrorRegistry;  // lives until the library is unloaded
  return *registry;
}

}  // namespace

KX_API const char* KxErrGetDescrStr(KxERR code) {
  if (code < KxERR_USER_FIRST) {
    const ErrorGroup& group = kGroups[code >> 12];
    const unsigned index = code & 0xFFFu;
    return index < group.count ? group.names[index] : group.fallback;
  }
  ErrorRegistry& registry = GetRegistry();
  std::shared_lock lock(registry.mutex);
  auto it = registry.texts.find(code);
  return it == registry.texts.end() ? "No description" : it->second.c_str();
}

KX_API KxERR KxErrRegisterDescr(KxERR code, const char* text) {
  if (code < KxERR_USER_FIRST || text == nullptr) return KxERR_COMMON_NOT_OK;
  try {
    std::string copy(text);
    ErrorRegistry& registry = GetRegistry();
    std::unique_lock lock(registry.mutex);
    registry.texts[code].swap(copy);
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NOT_OK;
  }
}
