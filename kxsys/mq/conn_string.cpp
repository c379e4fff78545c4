/*
 * Searches the connection string in place, without building a table of entries. Find does the
 * matching for both the option readers and the masking, and hands back pointers into the caller's
 * string, so an Entry is valid only while that string lives.
 */
#include "kxsys/mq/conn_string.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace kxsys::mq {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSep(char c) { return c == ';' || c == ','; }

// Walks the entries; calls f(key_begin, after_key, value_begin, value_end) per
// entry that carries the key, stops at the first f that returns true.
struct Entry {
  const char* value = nullptr;
  size_t value_len = 0;
  const char* value_end = nullptr;
};

bool Find(const char* s, const char* key, Entry* out) {
  if (s == nullptr || key == nullptr) return false;
  const size_t klen = std::strlen(key);
  const char* p = s;
  while (*p) {
    while (IsBlank(*p)) ++p;
    const char* entry = p;
    const char* end = entry;
    while (*end && !IsSep(*end)) ++end;
    if (static_cast<size_t>(end - entry) >= klen && strncasecmp(entry, key, klen) == 0) {
      const char* q = entry + klen;
      while (IsBlank(*q)) ++q;
      // The key must be followed by "=" or the entry's end, so "PORTX=1" doesn't match PORT. A
      // bare "PORT" counts as present with an empty value.
      if (q == end || *q == '=') {
        if (q != end) {
          ++q;
          while (IsBlank(*q) && q < end) ++q;
        }
        out->value = q;
        // Blanks before the value are skipped but trailing ones stay: "PORT= 80 ;" yields "80 ".
        out->value_len = static_cast<size_t>(end - q);
        out->value_end = end;
        return true;
      }
    }
    p = *end ? end + 1 : end;
  }
  return false;
}

}  // namespace

std::string ConnOption(const char* s, const char* key, bool* present) {
  Entry e;
  const bool found = Find(s, key, &e);
  if (present != nullptr) *present = found;
  if (!found) return {};
  return std::string(e.value, e.value_len);
}

int32_t ConnOptionInt(const char* s, const char* key) {
  const std::string v = ConnOption(s, key);
  return static_cast<int32_t>(std::atoi(v.c_str()));
}

std::string MaskPassword(const char* s) {
  if (s == nullptr) return {};
  Entry e;
  if (!Find(s, "PASSWORD", &e)) return s;
  std::string out(s, static_cast<size_t>(e.value - s));
  // "PASSWORD=xy;PORT=1" becomes "PASSWORD=***;PORT=1"; the fixed mask doesn't show the length,
  // and an empty value stays visibly empty.
  out.append(e.value_len == 0 ? "" : "***");
  out.append(e.value_end);
  return out;
}

}  // namespace kxsys::mq
