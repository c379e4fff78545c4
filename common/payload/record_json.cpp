/*
 * Converts text and message codes for record JSON and keeps the one mapping pointer that the
 * record templates fetch on every call, so a replaced mapping takes effect at the next conversion.
 */
#include "common/payload/record_json.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <atomic>
#include <cstring>

#include "common/payload/message_type_name.h"
#include "common/text/cp1251.h"

namespace tav::payload {
namespace {

std::atomic<const RecordJsonMapping*> g_mapping{nullptr};

}  // namespace

void InstallRecordJsonMapping(const RecordJsonMapping* mapping) { g_mapping.store(mapping, std::memory_order_release); }

const RecordJsonMapping& InstalledRecordJsonMapping() {
  const RecordJsonMapping* mapping = g_mapping.load(std::memory_order_acquire);
  if (mapping == nullptr) throw Poco::IllegalStateException("the JSON mapping of the records is not installed");
  return *mapping;
}

Poco::Dynamic::Var MessageCodeJson(uint32_t code) {
  const std::string name = GetMessageTypeName(code);
  if (name.empty()) return {};
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
  object->set("m_long", name);
  return object;
}

}  // namespace tav::payload

dynamic_object_size_too_small::dynamic_object_size_too_small()
    : std::length_error("size of dynamic object lacks enough size to fit its data in."), missing_(0) {}

dynamic_object_size_too_small::dynamic_object_size_too_small(size_t missing)
    : std::length_error("size of dynamic object lacks " + std::to_string(missing) + " bytes to fit its data in."),
      missing_(missing) {}

void CTailStrSetter::operator()(std::string_view utf8) const {
  const std::string text = tav::text::Utf8ToCp1251(utf8);
  // Measured after conversion, because a Cyrillic letter takes two bytes in UTF-8 but one in
  // cp1251; throwing here leaves the tail untouched.
  if (text.size() > capacity_) throw dynamic_object_size_too_small(text.size() - capacity_);
  std::memcpy(tail_, text.data(), text.size());
  // Index capacity_ is reachable because the fixed record already includes one tail byte: a
  // 102-byte row in a 106-byte block has capacity 4 and fits "done" plus its terminator.
  tail_[text.size()] = '\0';
}
