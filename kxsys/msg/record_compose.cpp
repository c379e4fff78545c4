// Rows of records through composer and parser objects: each field encoded
// by its own type item from the scheme.
#include <cstring>
#include <vector>

#include "kxsys/kx_record.h"
#include "kxsys/msg/codes.h"
#include "kxsys/msg/type_item.h"

namespace kxsys::msg {
namespace {

// Bytes of a field's full value for its type; 0 for a letter outside the table.
uint32_t FullSize(const KxSchemeFieldInfo& f) {
  switch (f.type[0]) {
    case 'a':
      return 1;
    case 'i':
    case 'u':
      return f.size == 1 || f.size == 2 || f.size == 4 || f.size == 8 ? f.size : 0;
    case 'f':
      return 8;
    case 't':
      return 10;
    case 'd':
    case 's':
      return DecimalLength(f.size, f.scale);
    case 'b':
      return f.size;
    case 'c':
      return f.size + 1;
    case 'w':
      return 2 * f.size + 2;
    case 'z':
      return (f.size + 3) / 4 * 4 + 4;
    default:
      return 0;
  }
}

struct SchemeOf {
  KxDBTableScheme* t = nullptr;
  ~SchemeOf() { KxSchemeFreeTableScheme(t); }
};

}  // namespace
}  // namespace kxsys::msg

using namespace kxsys::msg;

KxERR KxSysComposeFieldEx(IKxSysComposer* c, KxDBRecord* r, uint32_t index, uint32_t* is_null) {
  if (c == nullptr || r == nullptr || is_null == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (index == 0xFFFFFFFFu) return kBufferTooLarge;
  SchemeOf s;
  KxERR e = r->GetScheme(&s.t);
  if (e != KxERR_OK) return e;
  KxSchemeFieldInfo info;
  if ((e = KxSchemeGetFieldInfoByIndex(s.t, index, &info)) != KxERR_OK) return e;
  const uint32_t full = FullSize(info);
  if (full == 0 && info.type[0] != 'b') return kInvalidType;
  std::vector<uint8_t> buf(full + 8, 0);
  uint32_t size = full;
  *is_null = 0;
  if ((e = r->GetFieldByIndex(index, buf.data(), &size, is_null)) != KxERR_OK) return e;
  const uint8_t* b = buf.data();
  switch (info.type[0]) {
    case 'a':
      return KxSysCompose(c, info.type, static_cast<int>(b[0]));
    case 'i':
    case 'u': {
      if (info.size == 8) {
        uint64_t v;
        std::memcpy(&v, b, 8);
        return KxSysCompose(c, info.type, v);
      }
      uint32_t v = 0;
      std::memcpy(&v, b, info.size);
      if (info.type[0] == 'i' && info.size < 4)
        v = static_cast<uint32_t>(info.size == 1 ? int32_t(int8_t(v)) : int32_t(int16_t(v)));
      return KxSysCompose(c, info.type, static_cast<int>(v));
    }
    case 'f': {
      double v;
      std::memcpy(&v, b, 8);
      return KxSysCompose(c, info.type, v);
    }
    case 'b':
      return KxSysCompose(c, info.type, b, size);
    case 'c':
    case 'w':
    case 'z':
    case 'd':
    case 's':
    case 't':
      return KxSysCompose(c, info.type, b);
    default:
      return kInvalidType;
  }
}

KxERR KxSysComposeField(IKxSysComposer* c, KxDBRecord* r, uint32_t index) {
  uint32_t is_null = 0;
  return KxSysComposeFieldEx(c, r, index, &is_null);
}

KxERR KxSysComposeFromRecord(IKxSysComposer* c, KxDBRecord* r) {
  if (c == nullptr || r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  SchemeOf s;
  KxERR e = r->GetScheme(&s.t);
  uint32_t count = 0;
  if (e == KxERR_OK) e = KxSchemeGetFieldCount(s.t, &count);
  for (uint32_t i = 0; e == KxERR_OK && i < count; ++i) e = KxSysComposeField(c, r, i);
  return e;
}

KxERR KxSysParseToRecord(IKxSysParser* p, KxDBRecord* r) {
  if (p == nullptr || r == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  SchemeOf s;
  KxERR e = r->GetScheme(&s.t);
  uint32_t count = 0;
  if (e == KxERR_OK) e = KxSchemeGetFieldCount(s.t, &count);
  for (uint32_t i = 0; e == KxERR_OK && i < count; ++i) {
    KxSchemeFieldInfo info;
    if ((e = KxSchemeGetFieldInfoByIndex(s.t, i, &info)) != KxERR_OK) break;
    const char letter = info.type[0];
    const uint32_t full = FullSize(info);
    if (full == 0 && letter != 'b') return kInvalidType;
    // A variable item of limit 0 is unbounded: it cannot be read into a field.
    if (info.size == 0 && (letter == 'b' || letter == 'c' || letter == 'w' || letter == 'z'))
      return KxERR_COMMON_WRONG_ARGUMENTS;
    std::vector<uint8_t> buf(full + 8, 0);
    uint32_t size = full, parsed = 0;
    if (letter == 'b') {
      e = KxSysParse(p, info.type, buf.data(), &parsed);
      size = parsed;
    } else {
      e = KxSysParse(p, info.type, buf.data());
      if (letter == 'z' && e == KxERR_OK) {
        std::memcpy(&parsed, buf.data(), 4);
        size = parsed + 4;
      }
    }
    if (e == KxERR_OK) e = r->SetFieldByIndex(i, buf.data(), size);
  }
  return e;
}
