/*
 * Keeps one process-wide dictionary pointer in an atomic; the release store pairs with the acquire
 * load, so readers see a fully built dictionary.
 */
#include "common/payload/message_type_name.h"

#include <atomic>

namespace {
std::atomic<const IMessageTypeDictionary*> g_dictionary{nullptr};
}

void SetMessageTypeDictionary(const IMessageTypeDictionary* dictionary) {
  g_dictionary.store(dictionary, std::memory_order_release);
}

std::string GetMessageTypeName(uint32_t code) {
  const IMessageTypeDictionary* d = g_dictionary.load(std::memory_order_acquire);
  return d ? d->GetName(code) : std::string();
}
