// The JSON form of every payload record, derived from the record's own field
// table: one key per field, the key being the field's name, so the JSON form
// cannot drift from the layout. JsonMappingOf<X>() is that table with the
// JSON rule of each key; the XToJson / XFromJson functions declared with the
// records (common/records/record_conversions.h) and the hooks through which
// the payload wrappers convert are defined on it.
//
// Writing: a new JSON object with every key (keys come out in byte order);
// texts cp1251 -> UTF-8, dates "YYYYMMDD hh:mm:ss", states and free-document
// types by name, flags true/false, small numbers and integers as numbers,
// binary tails Base64, nested records as objects. Password and password-hash
// fields are written as empty strings.
// Reading: every field is written from its key; a key that is missing, null
// or not convertible gives the field's empty value; unknown keys are
// ignored; texts are cut to the field by cp1251 bytes. A value that holds
// no object, a date that does not read, Base64 that does not decode and a
// tail longer than its capacity (dynamic_object_size_too_small) throw, and
// then the record is left exactly as it was.
//
// Stateless; safe on any thread as long as no other thread changes the
// record meanwhile.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/records/record_conversions.h"
#include "common/records/records.h"

namespace tav::json {

// One key of a record's JSON form.
struct JsonKey {
  std::string_view key;  // the field's name
  tavdata::FieldKind kind;
  uint32_t offset;
  uint32_t width;
  const tavdata::RecordInfo* nested;  // for kRecord
  bool secret;                        // written empty, never with its content
};

// Fields whose content never leaves the server in JSON: passwords and the
// stored password hashes.
constexpr bool IsSecretField(std::string_view record, std::string_view field) {
  return (record == "CUserStruct" && (field == "password" || field == "passwords")) ||
         (record == "CLoginStruct" && field == "password");
}

template <tavdata::Record X>
constexpr auto MakeJsonMapping() {
  constexpr auto& fields = tavdata::RecordTraits<X>::kFields;
  std::array<JsonKey, std::size(fields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) {
    const tavdata::FieldInfo& f = fields[i];
    keys[i] = {f.name, f.kind, f.offset, f.width, f.nested, IsSecretField(tavdata::InfoOf<X>().name, f.name)};
  }
  return keys;
}

template <tavdata::Record X>
inline constexpr auto kJsonMapping = MakeJsonMapping<X>();

// The positions of a mapping's keys in byte order of the keys, so that a
// JSON object (whose members are kept in that order) is matched in one walk.
template <tavdata::Record X>
constexpr auto MakeJsonKeyOrder() {
  constexpr auto& keys = kJsonMapping<X>;
  std::array<uint16_t, keys.size()> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
  std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) { return keys[a].key < keys[b].key; });
  return order;
}

template <tavdata::Record X>
inline constexpr auto kJsonKeyOrder = MakeJsonKeyOrder<X>();

template <tavdata::Record X>
constexpr std::span<const JsonKey> JsonMappingOf() {
  return kJsonMapping<X>;
}

// The mapping of a record layout; null for a layout that is not one of the records.
std::span<const JsonKey> JsonMappingOf(const tavdata::RecordInfo& info);

// The conversions on a record of the given layout. tail_capacity: payload
// bytes behind the fixed record (0 for a record alone).
Poco::Dynamic::Var RecordToJson(const tavdata::RecordInfo& info, const void* record, uint32_t tail_capacity);
void RecordFromJson(const tavdata::RecordInfo& info, void* record, const Poco::Dynamic::Var& value,
                    uint32_t tail_capacity);

// The same conversions on JSON text without an object in between. The text
// written is exactly what the stringifier makes of RecordToJson's object;
// a text read gives exactly what RecordFromJson gives for the parsed text,
// and fails as it fails (a text that does not parse fails as the parser
// does).
void AppendRecordJson(std::string& out, const tavdata::RecordInfo& info, const void* record, uint32_t tail_capacity);
std::string RecordToJsonText(const tavdata::RecordInfo& info, const void* record, uint32_t tail_capacity);
void RecordFromJsonText(const tavdata::RecordInfo& info, void* record, std::string_view text, uint32_t tail_capacity);

// Installs the mapping for the payload wrappers (CData, RData, CDataVector).
// Idempotent; also done during static initialisation of this layer, but a
// program calls it at start-up so that the linker keeps the mapping.
void InstallRecordJson();

}  // namespace tav::json
