#include "json/record_mapping.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <Poco/JSON/Parser.h>
#include <Poco/NumberFormatter.h>

#include <bitset>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <limits>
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

Var WriteFields(std::span<const JsonKey> keys, const unsigned char* in, uint32_t tail_capacity);
void AppendFields(std::string& out, const MappingEntry& mapping, const unsigned char* in, uint32_t tail_capacity);

// Hands the value of one field to the sink by the kind's rule: cp1251 texts,
// UTF-8 texts, numbers, flags and nested records.
template <class Sink>
void EmitField(const JsonKey& k, const unsigned char* field, uint32_t tail_capacity, Sink& sink) {
  switch (k.kind) {
    case FieldKind::kText: {
      const char* text = reinterpret_cast<const char*>(field);
      sink.Cp1251(k.secret ? std::string_view() : std::string_view(text, ::strnlen(text, k.width - 1)));
      break;
    }
    case FieldKind::kChar:
      sink.Cp1251(field[0] == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(field), 1));
      break;
    case FieldKind::kInt32: {
      int32_t n;
      std::memcpy(&n, field, sizeof n);
      sink.Number(n);
      break;
    }
    case FieldKind::kUInt32:
    case FieldKind::kInt32Json: {
      uint32_t n;
      std::memcpy(&n, field, sizeof n);
      sink.Number(n);
      break;
    }
    case FieldKind::kUInt8:
      sink.Number(static_cast<int>(field[0]));
      break;
    case FieldKind::kBool:
      sink.Flag(field[0] != 0);
      break;
    case FieldKind::kDouble: {
      double d;
      std::memcpy(&d, field, sizeof d);
      sink.Number(d);
      break;
    }
    case FieldKind::kTime: {
      SYSTEMTIME t;
      std::memcpy(&t, field, sizeof t);
      sink.Utf8(FormatDateField(t));
      break;
    }
    case FieldKind::kStatus: {
      int32_t code;
      std::memcpy(&code, field, sizeof code);
      sink.Utf8(DocStatusToName(code));
      break;
    }
    case FieldKind::kDocType: {
      int32_t type;
      std::memcpy(&type, field, sizeof type);
      sink.Utf8(FreedocTypeToName(type));
      break;
    }
    case FieldKind::kTextTail: {
      // Up to the terminator, never past the payload's end.
      const char* text = reinterpret_cast<const char*>(field);
      sink.Cp1251({text, ::strnlen(text, size_t(tail_capacity) + 1)});
      break;
    }
    case FieldKind::kBinaryTail: {
      // Every byte to the payload's end, zero bytes included; a lone zero
      // byte is no data.
      const size_t n = size_t(tail_capacity) + 1;
      const bool none = n == 1 && field[0] == 0;
      sink.Utf8(none ? std::string() : Base64Encode({reinterpret_cast<const char*>(field), n}));
      break;
    }
    case FieldKind::kRecord:
      sink.Nested(EntryOf(*k.nested), field);
      break;
  }
}

// Sets the key's member of a JSON object.
struct ObjectSink {
  Object& object;
  std::string key;
  void Cp1251(std::string_view text) { object.set(key, Cp1251ToUtf8(text)); }
  void Utf8(std::string text) { object.set(key, std::move(text)); }
  template <class T>
  void Number(T n) {
    object.set(key, n);
  }
  void Flag(bool b) { object.set(key, b); }
  void Nested(const MappingEntry& mapping, const unsigned char* field) {
    object.set(key, WriteFields(mapping.keys, field, 0));
  }
};

// Appends the value's JSON text: the stringifier's text of what ObjectSink
// sets, written directly (numbers by the library's number formatter).
struct TextSink {
  std::string& out;
  void Cp1251(std::string_view text) { AppendJsonStringFromCp1251(out, text); }
  void Utf8(const std::string& text) { AppendJsonStringFromUtf8(out, text); }
  template <class T>
  void Number(T n) {
    Poco::NumberFormatter::append(out, n);
  }
  void Flag(bool b) { out += b ? "true" : "false"; }
  void Nested(const MappingEntry& mapping, const unsigned char* field) { AppendFields(out, mapping, field, 0); }
};

Var WriteFields(std::span<const JsonKey> keys, const unsigned char* in, uint32_t tail_capacity) {
  Object::Ptr object = new Object();
  ObjectSink sink{*object, {}};
  for (const JsonKey& k : keys) {
    sink.key.assign(k.key);
    EmitField(k, in + k.offset, tail_capacity, sink);
  }
  return object;
}

// The keys in byte order, as the stringifier writes an object's members.
void AppendFields(std::string& out, const MappingEntry& mapping, const unsigned char* in, uint32_t tail_capacity) {
  TextSink sink{out};
  out += '{';
  for (size_t i = 0; i < mapping.order.size(); ++i) {
    const JsonKey& k = mapping.keys[mapping.order[i]];
    if (i != 0) out += ',';
    out += '"';
    out.append(k.key);
    out += "\":";
    EmitField(k, in + k.offset, tail_capacity, sink);
  }
  out += '}';
}

// ---- reading text directly ---------------------------------------------------
// A walk over the text that reads the plain forms clients send: an object of
// strings, integers, numbers, flags and nulls (nested objects for nested
// records). Whatever it does not take up with certainty (a malformed text,
// a duplicate key, a key with escapes, a value of another kind than its
// field's, a number out of range) makes it give up, and the text is then
// read through the parser and the object reading above, whose result and
// failures are the rule.

struct TextValue {
  enum Kind : uint8_t { kNull, kString, kInteger, kNumber, kTrue, kFalse, kObject } kind = kNull;
  std::string text;         // a string's UTF-8 content
  std::string_view object;  // a nested object's text
  int64_t integer = 0;
  double number = 0;
};

// True for UTF-8 of one- to three-byte sequences only, well formed.
bool PlainUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
    } else if (*p >= 0xC2 && *p <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      const unsigned cp = unsigned(*p & 0x0F) << 12 | unsigned(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

class TextWalk {
 public:
  explicit TextWalk(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool AtEnd() {
    SkipBlanks();
    return p_ == end_;
  }

  // The members of an object into values (by key position); false to give up.
  bool ReadObject(const MappingEntry& mapping, TextValue* values) {
    std::bitset<kMaxKeys> seen;
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string_view key;
      if (!RawString(key) || !Take(':')) return false;
      const int at = Find(mapping, key);
      if (at < 0) {
        if (!SkipValue(0)) return false;
        continue;
      }
      if (seen[size_t(at)]) return false;
      seen[size_t(at)] = true;
      if (!ReadValue(values[at])) return false;
    } while (Take(','));
    return Take('}');
  }

 private:
  static int Find(const MappingEntry& mapping, std::string_view key) {
    size_t lo = 0, hi = mapping.order.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const int c = mapping.keys[mapping.order[mid]].key.compare(key);
      if (c == 0) return mapping.order[mid];
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return -1;
  }

  void SkipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    SkipBlanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string without escapes, as it stands.
  bool RawString(std::string_view& out) {
    if (!Take('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, size_t(p_ - start));
    ++p_;
    return true;
  }

  bool String(std::string& out) {
    // the opening quote is taken by the caller
    out.clear();
    while (p_ < end_) {
      const char* start = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(start, size_t(p_ - start));
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return PlainUtf8(out);
      }
      if (*p_ != '\\' || end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (end_ - p_ < 4 || std::from_chars(p_, p_ + 4, cp, 16).ptr != p_ + 4) return false;
          p_ += 4;
          if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // A number by the JSON grammar: an integer of up to 15 digits, or a
  // number with a fraction or an exponent.
  bool Number(TextValue& v) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ == digits) return false;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      const char* f = ++p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == f) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* x = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == x) return false;
    }
    if (integer) {
      if (p_ - digits > 15) return false;
      v.kind = TextValue::kInteger;
      return std::from_chars(start, p_, v.integer).ptr == p_;
    }
    v.kind = TextValue::kNumber;
    const auto r = std::from_chars(start, p_, v.number);
    return r.ptr == p_ && r.ec == std::errc();
  }

  bool ReadValue(TextValue& v) {
    SkipBlanks();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        v.kind = TextValue::kString;
        return String(v.text);
      case '{': {
        const char* start = p_;
        if (!SkipValue(0)) return false;
        v.kind = TextValue::kObject;
        v.object = std::string_view(start, size_t(p_ - start));
        return true;
      }
      case 't':
        v.kind = TextValue::kTrue;
        return TakeWord("true");
      case 'f':
        v.kind = TextValue::kFalse;
        return TakeWord("false");
      case 'n':
        v.kind = TextValue::kNull;
        return TakeWord("null");
      default:
        return Number(v);
    }
  }

  // Passes over one value of any form, nesting at most a few levels.
  bool SkipValue(int depth) {
    SkipBlanks();
    if (p_ == end_ || depth > 16) return false;
    const char c = *p_;
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      if (Take(close)) return true;
      do {
        if (c == '{') {
          std::string key;
          if (!Take('"') || !String(key) || !Take(':')) return false;
        }
        if (!SkipValue(depth + 1)) return false;
      } while (Take(','));
      return Take(close);
    }
    TextValue ignored;
    return ReadValue(ignored);
  }

  const char* p_;
  const char* end_;
};

// A text value for a text-like field: a string's content, the empty text
// for null; false for anything else.
bool TextOf(const TextValue& v, std::string_view& out) {
  if (v.kind == TextValue::kNull) {
    out = {};
    return true;
  }
  if (v.kind != TextValue::kString) return false;
  out = v.text;
  return true;
}

bool Cp1251Of(const TextValue& v, std::string& out) {
  std::string_view text;
  if (!TextOf(v, text)) return false;
  out = Utf8ToCp1251(text);
  return true;
}

template <class T>
bool IntegerOf(const TextValue& v, T& out) {
  if (v.kind == TextValue::kNull) {
    out = T{};
    return true;
  }
  if (v.kind != TextValue::kInteger || v.integer < int64_t(std::numeric_limits<T>::min()) ||
      v.integer > int64_t(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(v.integer);
  return true;
}

bool ReadFieldsFromText(const MappingEntry& mapping, std::string_view text, unsigned char* out, PendingTail* tail,
                        bool whole);

// Writes the values into the zeroed record at out in the order of the
// record's fields (the order in which the object reading fails); false to
// give up.
bool ApplyValues(const MappingEntry& mapping, const TextValue* values, unsigned char* out, PendingTail* tail) {
  std::string text;
  for (size_t i = 0; i < mapping.keys.size(); ++i) {
    const JsonKey& k = mapping.keys[i];
    const TextValue& v = values[i];
    unsigned char* field = out + k.offset;
    switch (k.kind) {
      case FieldKind::kText:
        if (!Cp1251Of(v, text)) return false;
        WriteFixedText(reinterpret_cast<char*>(field), k.width, text);
        break;
      case FieldKind::kChar:
        if (!Cp1251Of(v, text)) return false;
        field[0] = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        break;
      case FieldKind::kInt32: {
        int32_t n;
        if (!IntegerOf(v, n)) return false;
        std::memcpy(field, &n, sizeof n);
        break;
      }
      case FieldKind::kUInt32:
      case FieldKind::kInt32Json: {
        uint32_t n;
        if (!IntegerOf(v, n)) return false;
        std::memcpy(field, &n, sizeof n);
        break;
      }
      case FieldKind::kUInt8:
        if (!IntegerOf(v, field[0])) return false;
        break;
      case FieldKind::kBool:
        if (v.kind != TextValue::kNull && v.kind != TextValue::kTrue && v.kind != TextValue::kFalse) return false;
        field[0] = v.kind == TextValue::kTrue ? 1 : 0;
        break;
      case FieldKind::kDouble: {
        double d = 0;
        if (v.kind == TextValue::kInteger)
          d = static_cast<double>(v.integer);
        else if (v.kind == TextValue::kNumber)
          d = v.number;
        else if (v.kind != TextValue::kNull)
          return false;
        std::memcpy(field, &d, sizeof d);
        break;
      }
      case FieldKind::kTime: {
        std::string_view date;
        if (!TextOf(v, date)) return false;
        SYSTEMTIME t{};
        CDateFieldSetter{&t}(date);
        std::memcpy(field, &t, sizeof t);
        break;
      }
      case FieldKind::kStatus: {
        std::string_view name;
        if (!TextOf(v, name)) return false;
        const int32_t code = DocStatusFromName(name);
        std::memcpy(field, &code, sizeof code);
        break;
      }
      case FieldKind::kDocType: {
        std::string_view name;
        if (!TextOf(v, name)) return false;
        const int32_t type = FreedocTypeFromName(name);
        std::memcpy(field, &type, sizeof type);
        break;
      }
      case FieldKind::kTextTail:
        if (!Cp1251Of(v, text)) return false;
        tail->key = &k;
        tail->bytes = std::move(text);
        break;
      case FieldKind::kBinaryTail: {
        std::string_view base64;
        if (!TextOf(v, base64)) return false;
        tail->key = &k;
        tail->bytes = Base64Decode(base64);
        break;
      }
      case FieldKind::kRecord:
        if (v.kind != TextValue::kObject || !ReadFieldsFromText(EntryOf(*k.nested), v.object, field, nullptr, false))
          return false;
        break;
    }
  }
  return true;
}

bool ReadFieldsFromText(const MappingEntry& mapping, std::string_view text, unsigned char* out, PendingTail* tail,
                        bool whole) {
  TextValue values[kMaxKeys];
  TextWalk walk(text);
  if (!walk.ReadObject(mapping, values)) return false;
  if (whole && !walk.AtEnd()) return false;
  return ApplyValues(mapping, values, out, tail);
}

Var HookToJson(const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  return RecordToJson(info, record, tail_capacity);
}
void HookFromJson(const RecordInfo& info, void* record, const Var& value, uint32_t tail_capacity) {
  RecordFromJson(info, record, value, tail_capacity);
}

void HookAppendText(std::string& out, const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  AppendRecordJson(out, info, record, tail_capacity);
}

constexpr tav::payload::RecordJsonMapping kHooks{&HookToJson, &HookFromJson, &HookAppendText};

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

namespace {

// A stored message's text and an event's description are read with no
// room behind the record, whatever room the payload has: only their empty
// texts come from JSON.
uint32_t ReadTailCapacity(const RecordInfo& info, uint32_t tail_capacity) {
  if (&info == &tavdata::InfoOf<tavdata::CMessageStruct>() || &info == &tavdata::InfoOf<tavdata::CEventStruct>())
    return 0;
  return tail_capacity;
}

// Puts the fields read into scratch, and the tail, into the record.
void CommitRead(const RecordInfo& info, const unsigned char* scratch, const PendingTail& tail, void* record,
                uint32_t tail_capacity) {
  auto* out = static_cast<unsigned char*>(record);
  if (tail.key == nullptr) {
    std::memcpy(out, scratch, info.size);
    return;
  }
  unsigned char* tail_start = out + tail.key->offset;
  if (tail.key->kind == FieldKind::kTextTail) {
    if (tail.bytes.size() > tail_capacity) throw dynamic_object_size_too_small(tail.bytes.size() - tail_capacity);
    std::memcpy(out, scratch, tail.key->offset);
    std::memcpy(tail_start, tail.bytes.data(), tail.bytes.size());
    tail_start[tail.bytes.size()] = 0;
  } else {
    if (tail.bytes.size() > uint64_t(tail_capacity) + 1)
      throw dynamic_object_size_too_small(tail.bytes.size() - (uint64_t(tail_capacity) + 1));
    std::memcpy(out, scratch, tail.key->offset);
    CTailBinSetter(tail_start, tail_capacity)(tail.bytes);
  }
}

}  // namespace

void RecordFromJson(const RecordInfo& info, void* record, const Var& value, uint32_t tail_capacity) {
  if (record == nullptr) throw Poco::NullPointerException("record");
  tail_capacity = ReadTailCapacity(info, tail_capacity);
  const MappingEntry& mapping = EntryOf(info);
  const Object::Ptr object = TakeObject(value);
  // Every field is read into a zeroed copy first, so that a failure leaves
  // the record as it was.
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[info.size]());
  PendingTail tail;
  ReadFields(mapping, *object, scratch.get(), &tail);
  CommitRead(info, scratch.get(), tail, record, tail_capacity);
}

void AppendRecordJson(std::string& out, const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  if (record == nullptr) throw Poco::NullPointerException("record");
  if (info.tail == tavdata::TailKind::kNone) tail_capacity = 0;
  AppendFields(out, EntryOf(info), static_cast<const unsigned char*>(record), tail_capacity);
}

std::string RecordToJsonText(const RecordInfo& info, const void* record, uint32_t tail_capacity) {
  std::string out;
  out.reserve(1024);
  AppendRecordJson(out, info, record, tail_capacity);
  return out;
}

void RecordFromJsonText(const RecordInfo& info, void* record, std::string_view text, uint32_t tail_capacity) {
  if (record == nullptr) throw Poco::NullPointerException("record");
  const MappingEntry& mapping = EntryOf(info);
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[info.size]());
  PendingTail tail;
  if (ReadFieldsFromText(mapping, text, scratch.get(), &tail, true)) {
    CommitRead(info, scratch.get(), tail, record, ReadTailCapacity(info, tail_capacity));
    return;
  }
  Poco::JSON::Parser parser;
  RecordFromJson(info, record, parser.parse(std::string(text)), tail_capacity);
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
