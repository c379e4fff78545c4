#include "platform/profile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

std::mutex g_write_mutex;

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Line {
  enum Kind { Other, Section, Entry } kind = Other;
  std::string text;   // the line as it stands in the file
  std::string name;   // section name or key, trimmed
  std::string value;  // entry value, trimmed and unquoted
};

std::vector<Line> Parse(const std::string& content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(pos, end - pos);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    pos = end + 1;
    Line line;
    line.text = raw;
    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      line.kind = Line::Section;
      line.name = std::string(Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    } else if (!t.empty() && t.front() != ';') {
      size_t eq = t.find('=');
      line.kind = Line::Entry;
      if (eq == std::string_view::npos) {
        line.name = std::string(t);
      } else {
        line.name = std::string(Trim(t.substr(0, eq)));
        std::string_view v = Trim(t.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
          v = v.substr(1, v.size() - 2);
        }
        line.value = std::string(v);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ReadFile(const char* file_name, std::string& out) {
  if (!file_name) return false;
  std::ifstream in(file_name, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Copies a list of NUL-terminated names with the list rules.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  uint32_t used = 0;
  for (const auto& n : names) {
    if (used + n.size() + 1 > size - 1) {
      // Cut: fill what fits and end with two NULs.
      uint32_t room = size - 2 - used;
      std::memcpy(buffer + used, n.data(), room);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + used, n.data(), n.size());
    used += static_cast<uint32_t>(n.size());
    buffer[used++] = '\0';
  }
  buffer[used] = '\0';
  return used;
}

uint32_t CopyValue(std::string_view value, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  uint32_t n = static_cast<uint32_t>(value.size());
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

// Finds the value of a key; false when the file, section or key is missing.
bool Lookup(const std::vector<Line>& lines, std::string_view section, std::string_view key, std::string& value) {
  bool in_section = false, seen_section = false;
  for (const auto& l : lines) {
    if (l.kind == Line::Section) {
      if (in_section) return false;  // only the first matching section counts
      in_section = !seen_section && EqualNoCase(l.name, section);
      seen_section = seen_section || in_section;
    } else if (in_section && l.kind == Line::Entry && EqualNoCase(l.name, key)) {
      value = l.value;
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                                 uint32_t size, const char* file_name) {
  std::string content;
  const bool have_file = ReadFile(file_name, content);
  std::vector<Line> lines = have_file ? Parse(content) : std::vector<Line>{};

  if (!section) {
    std::vector<std::string> names;
    for (const auto& l : lines)
      if (l.kind == Line::Section) names.push_back(l.name);
    return CopyList(names, buffer, size);
  }
  if (!key) {
    std::vector<std::string> names;
    bool in_section = false, seen = false;
    for (const auto& l : lines) {
      if (l.kind == Line::Section) {
        if (in_section) break;
        in_section = !seen && EqualNoCase(l.name, section);
        seen = seen || in_section;
      } else if (in_section && l.kind == Line::Entry) {
        names.push_back(l.name);
      }
    }
    return CopyList(names, buffer, size);
  }

  std::string value;
  if (Lookup(lines, Trim(section), Trim(key), value)) return CopyValue(value, buffer, size);
  std::string_view def = default_value ? std::string_view(default_value) : std::string_view();
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return CopyValue(def, buffer, size);
}

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t default_value, const char* file_name) {
  if (!section || !key) return default_value;
  std::string content;
  if (!ReadFile(file_name, content)) return default_value;
  std::string value;
  if (!Lookup(Parse(content), Trim(section), Trim(key), value) || value.empty()) return default_value;
  const char* p = value.c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t acc = 0;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  for (; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (acc > 0xFFFFFFFFull) acc &= 0xFFFFFFFFull;  // wraps like the 32-bit original
  }
  uint32_t u = static_cast<uint32_t>(acc);
  if (negative) u = 0u - u;
  return static_cast<int32_t>(u);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file_name) {
  if (!section || !file_name) return false;
  std::lock_guard lock(g_write_mutex);
  std::string content;
  ReadFile(file_name, content);
  std::vector<Line> lines = Parse(content);

  // Locate the section's line range [first, last).
  size_t first = lines.size(), last = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Section) continue;
    if (first == lines.size()) {
      if (EqualNoCase(lines[i].name, Trim(section))) first = i;
    } else {
      last = i;
      break;
    }
  }
  std::vector<std::string> out;
  auto emit_range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out.push_back(lines[i].text);
  };
  if (first == lines.size()) {
    emit_range(0, lines.size());
    if (key && value) {
      if (!out.empty() && !out.back().empty()) out.push_back("");
      out.push_back(std::string("[").append(section).append("]"));
      out.push_back(std::string(key) + "=" + value);
    }
  } else if (!key) {
    emit_range(0, first);
    emit_range(last, lines.size());
  } else {
    emit_range(0, first + 1);
    bool done = false;
    size_t insert_at = out.size();
    for (size_t i = first + 1; i < last; ++i) {
      const Line& l = lines[i];
      if (!done && l.kind == Line::Entry && EqualNoCase(l.name, Trim(key))) {
        done = true;
        if (value) out.push_back(l.name + "=" + value);
        continue;
      }
      out.push_back(l.text);
      if (l.kind == Line::Entry) insert_at = out.size();
    }
    if (!done && value) out.insert(out.begin() + static_cast<long>(insert_at), std::string(key) + "=" + value);
    emit_range(last, lines.size());
  }

  std::string text;
  for (const auto& l : out) text += l + "\r\n";
  std::string tmp = std::string(file_name) + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), file_name) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

std::string GetProfileText(const std::string& section, const std::string& key, const std::string& default_value,
                           const std::string& file_name) {
  std::string content;
  std::string value;
  if (ReadFile(file_name.c_str(), content) && Lookup(Parse(content), Trim(section), Trim(key), value)) return value;
  std::string_view def = default_value;
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return std::string(def);
}

}  // namespace platform
