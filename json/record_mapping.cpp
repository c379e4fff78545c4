#include "json/record_mapping.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/payload/record_json.h"
#include "json/doc_status.h"
#include "json/json_values.h"

namespace tav::json {
namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;
using tavdata::FieldKind;
using tavdata::RecordInfo;

struct MappingEntry {
  const RecordInfo* info;
  std::span<const JsonKey> keys;
  std::span<const uint16_t> order;  // key positions in byte order of the keys
};

#define TAV_JSON_MAPPING_ENTRY(X) \
  MappingEntry{&tavdata::InfoOf<tavdata::X>(), kJsonMapping<tavdata::X>, kJsonKeyOrder<tavdata::X>},
constexpr MappingEntry kMappings[] = {TAV_ALL_RECORDS(TAV_JSON_MAPPING_ENTRY)};
#undef TAV_JSON_MAPPING_ENTRY

// The most keys of any record.
constexpr size_t kMaxKeys = [] {
  size_t n = 0;
  for (const MappingEntry& e : kMappings) n = std::max(n, e.keys.size());
  return n;
}();

const MappingEntry& EntryOf(const RecordInfo& info) {
  for (const MappingEntry& e : kMappings)
    if (e.info == &info) return e;
  throw Poco::InvalidArgumentException("no JSON form for record", std::string(info.name));
}

// ---- reading one value by the kind's rule ----------------------------------

bool IsContainer(const Var& v) { return v.isArray() || v.isStruct() || v.type() == typeid(Object::Ptr); }

// A key's value as text: a string as it is, a number or a flag as its text;
// missing, null, an array or an object: the empty text.
std::string ReadText(const Var& v) {
  if (v.isEmpty()) return {};
  if (v.type() == typeid(std::string)) return v.extract<std::string>();
  if (IsContainer(v)) return {};
  try {
    return v.convert<std::string>();
  } catch (const Poco::Exception&) {
    return {};
  }
}

// A key's value as a number of type T by the library's conversion (numbers,
// numeric texts and flags convert; a number out of T's range does not);
// anything else: 0.
template <class T>
T ReadNumber(const Var& v) {
  if (v.isEmpty() || IsContainer(v)) return T{};
  try {
    return v.convert<T>();
  } catch (const Poco::Exception&) {
    return T{};
  }
}

Object::Ptr TakeObject(const Var& value) {
  // Empty: InvalidAccessException; another type: BadCastException.
  Object::Ptr object = value.extract<Object::Ptr>();
  if (object.isNull()) throw Poco::NullPointerException("JSON object");
  return object;
}

// The tail a read produced, written only once every field has been read.
struct PendingTail {
  const JsonKey* key = nullptr;
  std::string bytes;  // cp1251 text, or the decoded binary data
};

// Reads every key of keys from object into the fixed record at out (zeroed
// by the caller). A tail key is left in tail.
void ReadFields(const MappingEntry& mapping, const Object& object, unsigned char* out, PendingTail* tail) {
  // The value of each key, found in one walk over both sorted key lists;
  // unknown members are passed over.
  static const Var kMissing;
  const Var* values[kMaxKeys] = {};
  auto member = object.begin();
  for (size_t i = 0; i < mapping.order.size() && member != object.end();) {
    const uint16_t at = mapping.order[i];
    const int c = mapping.keys[at].key.compare(member->first);
    if (c == 0) values[at] = &member->second;
    if (c <= 0) ++i;
    if (c >= 0) ++member;
  }
  for (size_t i = 0; i < mapping.keys.size(); ++i) {
    const JsonKey& k = mapping.keys[i];
    const Var& v = values[i] ? *values[i] : kMissing;
    unsigned char* field = out + k.offset;
    switch (k.kind) {
      case FieldKind::kText:
        WriteFixedText(reinterpret_cast<char*>(field), k.width, Utf8ToCp1251(ReadText(v)));
        break;
      case FieldKind::kChar: {
        const std::string text = Utf8ToCp1251(ReadText(v));
        field[0] = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        break;
      }
      case FieldKind::kInt32: {
        const int32_t n = ReadNumber<int32_t>(v);
        std::memcpy(field, &n, sizeof n);
        break;
      }
      case FieldKind::kUInt32:
      case FieldKind::kInt32Json: {
        const uint32_t n = ReadNumber<uint32_t>(v);
        std::memcpy(field, &n, sizeof n);
        break;
      }
      case FieldKind::kUInt8:
        field[0] = ReadNumber<uint8_t>(v);
        break;
      case FieldKind::kBool:
        field[0] = ReadNumber<bool>(v) ? 1 : 0;
        break;
      case FieldKind::kDouble: {
        const double d = ReadNumber<double>(v);
        std::memcpy(field, &d, sizeof d);
        break;
      }
      case FieldKind::kTime: {
        SYSTEMTIME t{};
        CDateFieldSetter{&t}(ReadText(v));
        std::memcpy(field, &t, sizeof t);
        break;
      }
      case FieldKind::kStatus: {
        const int32_t code = DocStatusFromName(ReadText(v));
        std::memcpy(field, &code, sizeof code);
        break;
      }
      case FieldKind::kDocType: {
        const int32_t type = FreedocTypeFromName(ReadText(v));
        std::memcpy(field, &type, sizeof type);
        break;
      }
      case FieldKind::kTextTail:
        tail->key = &k;
        tail->bytes = Utf8ToCp1251(ReadText(v));
        break;
      case FieldKind::kBinaryTail:
        tail->key = &k;
        tail->bytes = Base64Decode(ReadText(v));
        break;
      case FieldKind::kRecord: {
        // The nested value must itself be an object; a missing key fails here.
        const Object::Ptr nested = TakeObject(v);
        ReadFields(EntryOf(*k.nested), *nested, field, nullptr);
        break;
      }
    }
  }
}

// ---- writing ----------------------------------------------------------------

Var WriteFields(std::span<const JsonKey> keys, const unsigned char* in, uint32_t tail_capacity) {
  Object::Ptr object = new Object();
  for (const JsonKey& k : keys) {
    const unsigned char* field = in + k.offset;
    std::string key(k.key);
    switch (k.kind) {
      case FieldKind::kText:
        if (k.secret) {
          object->set(key, std::string());
        } else {
          const char* text = reinterpret_cast<const char*>(field);
          object->set(key, Cp1251ToUtf8({text, ::strnlen(text, k.width - 1)}));
        }
        break;
      case FieldKind::kChar:
        object->set(key, field[0] == 0 ? std::string() : Cp1251ToUtf8({reinterpret_cast<const char*>(field), 1}));
        break;
      case FieldKind::kInt32: {
        int32_t n;
        std::memcpy(&n, field, sizeof n);
        object->set(key, n);
        break;
      }
      case FieldKind::kUInt32:
      case FieldKind::kInt32Json: {
        uint32_t n;
        std::memcpy(&n, field, sizeof n);
        object->set(key, n);
        break;
      }
      case FieldKind::kUInt8:
        object->set(key, static_cast<int>(field[0]));
        break;
      case FieldKind::kBool:
        object->set(key, field[0] != 0);
        break;
      case FieldKind::kDouble: {
        double d;
        std::memcpy(&d, field, sizeof d);
        object->set(key, d);
        break;
      }
      case FieldKind::kTime: {
        SYSTEMTIME t;
        std::memcpy(&t, field, sizeof t);
        object->set(key, FormatDateField(t));
        break;
      }
      case FieldKind::kStatus: {
        int32_t code;
        std::memcpy(&code, field, sizeof code);
        object->set(key, DocStatusToName(code));
        break;
      }
      case FieldKind::kDocType: {
        int32_t type;
        std::memcpy(&type, field, sizeof type);
        object->set(key, FreedocTypeToName(type));
        break;
      }
      case FieldKind::kTextTail: {
        // Up to the terminator, never past the payload's end.
        const char* text = reinterpret_cast<const char*>(field);
        object->set(key, Cp1251ToUtf8({text, ::strnlen(text, size_t(tail_capacity) + 1)}));
        break;
      }
      case FieldKind::kBinaryTail: {
        // Every byte to the payload's end, zero bytes included; a lone zero
        // byte is no data.
        const size_t n = size_t(tail_capacity) + 1;
        const bool none = n == 1 && field[0] == 0;
        object->set(key, none ? std::string() : Base64Encode({reinterpret_cast<const char*>(field), n}));
        break;
      }
      case FieldKind::kRecord:
        object->set(key, WriteFields(EntryOf(*k.nested).keys, field, 0));
        break;
    }
  }
  return object;
}

Var HookToJson(const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  return RecordToJson(info, record, tail_capacity);
}
void HookFromJson(const RecordInfo& info, void* record, const Var& value, uint32_t tail_capacity) {
  RecordFromJson(info, record, value, tail_capacity);
}

constexpr tav::payload::RecordJsonMapping kHooks{&HookToJson, &HookFromJson};

[[maybe_unused]] const bool kInstalled = (InstallRecordJson(), true);

}  // namespace

std::span<const JsonKey> JsonMappingOf(const RecordInfo& info) {
  for (const MappingEntry& e : kMappings)
    if (e.info == &info) return e.keys;
  return {};
}

Var RecordToJson(const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  if (record == nullptr) throw Poco::NullPointerException("record");
  if (info.tail == tavdata::TailKind::kNone) tail_capacity = 0;
  return WriteFields(EntryOf(info).keys, static_cast<const unsigned char*>(record), tail_capacity);
}

void RecordFromJson(const RecordInfo& info, void* record, const Var& value, uint32_t tail_capacity) {
  if (record == nullptr) throw Poco::NullPointerException("record");
  // A stored message's text and an event's description are read with no
  // room behind the record, whatever room the payload has: only their empty
  // texts come from JSON.
  if (&info == &tavdata::InfoOf<tavdata::CMessageStruct>() || &info == &tavdata::InfoOf<tavdata::CEventStruct>())
    tail_capacity = 0;
  const MappingEntry& mapping = EntryOf(info);
  const Object::Ptr object = TakeObject(value);
  // Every field is read into a zeroed copy first, so that a failure leaves
  // the record as it was.
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[info.size]());
  PendingTail tail;
  ReadFields(mapping, *object, scratch.get(), &tail);
  auto* out = static_cast<unsigned char*>(record);
  if (tail.key == nullptr) {
    std::memcpy(out, scratch.get(), info.size);
    return;
  }
  unsigned char* tail_start = out + tail.key->offset;
  if (tail.key->kind == FieldKind::kTextTail) {
    if (tail.bytes.size() > tail_capacity) throw dynamic_object_size_too_small(tail.bytes.size() - tail_capacity);
    std::memcpy(out, scratch.get(), tail.key->offset);
    std::memcpy(tail_start, tail.bytes.data(), tail.bytes.size());
    tail_start[tail.bytes.size()] = 0;
  } else {
    if (tail.bytes.size() > uint64_t(tail_capacity) + 1)
      throw dynamic_object_size_too_small(tail.bytes.size() - (uint64_t(tail_capacity) + 1));
    std::memcpy(out, scratch.get(), tail.key->offset);
    CTailBinSetter(tail_start, tail_capacity)(tail.bytes);
  }
}

void InstallRecordJson() { tav::payload::InstallRecordJsonMapping(&kHooks); }

}  // namespace tav::json

// ---- the per-record functions -------------------------------------------------

namespace tavdata {

#define TAV_DEFINE_RECORD_JSON(X) \
  Poco::Dynamic::Var X##ToJson(const X& record) { return X##ToJson(record, 0); } \
  Poco::Dynamic::Var X##ToJson(const X& record, uint32_t tailCapacity) { \
    return tav::json::RecordToJson(InfoOf<X>(), &record, tailCapacity); \
  } \
  void X##FromJson(const Poco::Dynamic::Var& value, X& record, uint32_t tailCapacity) { \
    tav::json::RecordFromJson(InfoOf<X>(), &record, value, tailCapacity); \
  }
TAV_ALL_RECORDS(TAV_DEFINE_RECORD_JSON)
#undef TAV_DEFINE_RECORD_JSON

}  // namespace tavdata
